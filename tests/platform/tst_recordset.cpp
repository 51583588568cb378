/*
 * Exercises a table of rows that has a cursor, a filter and a sort order, checking which rows stay
 * visible and where the cursor lands. The tests start from a fresh copy of the same five rows, so
 * a deletion in one cannot reach another, and they mostly read results back as L_BH numbers in
 * visible order. Slots ending in _data fill a table that Qt Test feeds to the slot of the same
 * base name, one run for each entry. Two numberings meet here: absolutePosition counts visible
 * rows from 1, while valueAt, bookmarkAt, deleteRows and index results count from 0.
 */
#include "Recordset.h"
#include "RowsetXml.h"
#include "Variants.h"

#include <QDateTime>
#include <QTest>

namespace {

using Ids = QList<int>;

// Five settings rows; L_BH numbers them 1..5 in store order.
RecordsetPtr fixture()
{
    RecordsetPtr rs = Recordset::create({{"L_ZTBH", FieldType::Integer},
                                         {"L_BH", FieldType::Integer},
                                         {"vc_jjdm", FieldType::String, 20},
                                         {"VC_JGNAME", FieldType::String, 60},
                                         {"L_JZTS", FieldType::Integer},
                                         {"f_je", FieldType::Decimal, 0, 18, 2},
                                         {"d_rq", FieldType::DateTime},
                                         {"state", FieldType::Integer}});
    const QDateTime d1(QDate(2024, 1, 1), QTime(0, 0)), d2(QDate(2024, 2, 1), QTime(0, 0)),
        d4(QDate(2024, 3, 5), QTime(10, 0)), d5(QDate(2023, 12, 31), QTime(0, 0));
    // The expected lists below depend on these exact values. Rows 1 and 3 share a vc_jjdm, rows 2
    // and 3 have names that differ only in case, and nulls sit in f_je of row 2, d_rq of row 3 and
    // vc_jjdm of row 5. Row 5 also has an empty name, which is a value and not a null.
    rs->appendRow({1, 1, "150001", QStringLiteral("华夏"), 5, 10.5, d1, 1});
    rs->appendRow({1, 2, "150002", "Abc", 0, QVariant(), d2, 2});
    rs->appendRow({2, 3, "150001", "abc", 7, -3.25, QVariant(), 1});
    rs->appendRow({2, 4, "O'Neil", "x%y", 12, 100, d4, 4});
    rs->appendRow({3, 5, QVariant(), "", 999, 0, d5, 3});
    return rs;
}

// Reads through valueAt with a row number, so the cursor stays where the test put it. The result
// follows the current filter and sort, which lets one comparison check both membership and order.
Ids ids(const Recordset &rs)
{
    Ids out;
    const int f = rs.fieldIndex("L_BH");
    for (int r = 0; r < rs.recordCount(); ++r)
        out << rs.valueAt(r, f).toInt();
    return out;
}

} // namespace

class TstRecordset : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void building();
    void filter_data();
    void filter();
    void malformedFilter_data();
    void malformedFilter();
    void sort_data();
    void sort();
    void sortIsStableAndKeepsCurrent();
    void navigation();
    void clones();
    void locate_data();
    void locate();
    void index();
    void deleting();
    void deleteStaysInTheCopy();
    void bookmarks();
    void cloneAtPosition();
};

void TstRecordset::building()
{
    RecordsetPtr rs = fixture();
    QCOMPARE(rs->recordCount(), 5);
    // Field names match without regard to case; an unknown name gives -1 here, but makes value()
    // and buildIndex() raise.
    QCOMPARE(rs->fieldIndex("vc_JJDM"), 2);
    QCOMPARE(rs->fieldIndex("nosuch"), -1);
    QCOMPARE(rs->value("l_bh"), QVariant(1));
    QVERIFY(VarIsNull(rs->valueAt(1, rs->fieldIndex("f_je"))));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->value("nosuch"));
    // A value of the wrong type appends nothing.
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->appendRow({"x", 6}));
    QCOMPARE(rs->recordCount(), 5);
    // Converted to the field's type.
    rs->appendRow({"7", 6.0, 12345, QVariant(), "8", "1.005", "2024-05-06 07:08:09", QVariant()});
    rs->moveLast();
    QCOMPARE(rs->value("L_ZTBH"), QVariant(7));
    QCOMPARE(rs->value("vc_jjdm"), QVariant(QStringLiteral("12345")));
    // 1.005 has no exact binary form and the nearest double lies just below it, so rounding that
    // double to two places would give 1.00. The expected 1.01 requires rounding the decimal text
    // half up.
    QCOMPARE(VarToStr(rs->value("f_je")), QStringLiteral("1.01"));
    QCOMPARE(rs->value("d_rq"), QVariant(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))));
}

void TstRecordset::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Ids>("kept");
    QTest::newRow("empty") << "" << Ids{1, 2, 3, 4, 5};
    QTest::newRow("int equal") << "L_ZTBH = 1" << Ids{1, 2};
    QTest::newRow("field name case") << "l_ztbh=1" << Ids{1, 2};
    QTest::newRow("not equal") << "L_ZTBH <> 1" << Ids{3, 4, 5};
    QTest::newRow("greater") << "L_JZTS > 5" << Ids{3, 4, 5};
    QTest::newRow("range") << "L_JZTS >= 7 and L_JZTS <= 12" << Ids{3, 4};
    QTest::newRow("less or") << "L_JZTS < 5 OR state = 4" << Ids{2, 4};
    QTest::newRow("parentheses") << "(L_ZTBH = 1 or L_ZTBH = 2) and state = 1" << Ids{1, 3};
    // AND binds tighter: rows 1 and 2 pass on the left side and row 3 on the right. Strict left to
    // right reading would give only 1 and 3.
    QTest::newRow("and before or") << "L_ZTBH = 1 or L_ZTBH = 2 and state = 1" << Ids{1, 2, 3};
    QTest::newRow("nested") << "((state = 1) AND (L_JZTS > 6 OR L_JZTS < 6))" << Ids{1, 3};
    QTest::newRow("not") << "NOT state = 1" << Ids{2, 4, 5};
    QTest::newRow("text any case") << "VC_JGNAME = 'abc'" << Ids{2, 3};
    QTest::newRow("doubled quote") << "vc_jjdm = 'O''Neil'" << Ids{4};
    QTest::newRow("chinese") << "VC_JGNAME = '华夏'" << Ids{1};
    QTest::newRow("empty text") << "VC_JGNAME = ''" << Ids{5};
    QTest::newRow("like prefix") << "vc_jjdm like '1500%'" << Ids{1, 2, 3};
    QTest::newRow("like one char") << "vc_jjdm LIKE '15000_'" << Ids{1, 2, 3};
    QTest::newRow("like inner") << "vc_jjdm like '%0%2'" << Ids{2};
    QTest::newRow("like any case") << "vc_jjdm like 'o''n%'" << Ids{4};
    // The underscore in the pattern stands for the percent sign stored in row 4, so wildcard
    // characters in the data are ordinary text.
    QTest::newRow("like underscore matches percent") << "VC_JGNAME like 'x_y'" << Ids{4};
    QTest::newRow("like on number") << "L_JZTS like '9%'" << Ids{5};
    QTest::newRow("not like") << "VC_JGNAME not like 'a%'" << Ids{1, 4, 5};
    // A null counts as different from a value, so row 5 is kept. SQL's three-valued logic would
    // drop it.
    QTest::newRow("null differs") << "vc_jjdm <> '150001'" << Ids{2, 4, 5};
    // Ordering comparisons fail on null: row 2 is left out, while -3.25 and 0 pass.
    QTest::newRow("null equal fails") << "f_je < 1" << Ids{3, 5};
    QTest::newRow("is null") << "vc_jjdm is null" << Ids{5};
    QTest::newRow("= null") << "f_je = NULL" << Ids{2};
    QTest::newRow("is not null") << "f_je IS NOT NULL and L_ZTBH = 1" << Ids{1};
    // The literal is converted to the field's type, so quoted digits work on an integer field.
    // Text that cannot be converted is an error, as the malformed cases show.
    QTest::newRow("text key to int") << "L_ZTBH = '2'" << Ids{3, 4};
    QTest::newRow("number on text field") << "vc_jjdm = 150001" << Ids{1, 3};
    QTest::newRow("decimal") << "f_je = 10.5" << Ids{1};
    QTest::newRow("negative") << "f_je <= -3.25" << Ids{3};
    QTest::newRow("date hash") << "d_rq >= #2024-02-01#" << Ids{2, 4};
    QTest::newRow("date text") << "d_rq < '2024-01-01 00:00:01'" << Ids{1, 5};
    QTest::newRow("bracketed field") << "[L_ZTBH] = 3" << Ids{5};
    QTest::newRow("bang equal") << "state != 1" << Ids{2, 4, 5};
    QTest::newRow("blanks") << "  state   =   1   " << Ids{1, 3};
}

void TstRecordset::filter()
{
    QFETCH(QString, filter);
    QFETCH(Ids, kept);
    RecordsetPtr rs = fixture();
    rs->setFilter(filter);
    QCOMPARE(ids(*rs), kept);
    // Row 1 is current before the filter is set. If the filter hides it, as L_ZTBH <> 1 does, the
    // cursor must land on the first row that is left, here L_BH 3 at position 1.
    QCOMPARE(rs->absolutePosition(), kept.isEmpty() ? 0 : 1);
    rs->setFilter(QString());
    QCOMPARE(rs->recordCount(), 5);
}

void TstRecordset::malformedFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::newRow("no value") << "L_ZTBH =";
    QTest::newRow("no operator") << "L_ZTBH 1";
    QTest::newRow("unknown field") << "nosuch = 1";
    QTest::newRow("open parenthesis") << "(L_ZTBH = 1";
    QTest::newRow("extra parenthesis") << "L_ZTBH = 1)";
    QTest::newRow("text for int") << "L_ZTBH = 'abc'";
    QTest::newRow("open quote") << "vc_jjdm = 'abc";
    QTest::newRow("dangling and") << "L_ZTBH = 1 AND";
    QTest::newRow("unknown keyword") << "L_ZTBH = 1 XOR state = 1";
    QTest::newRow("bad date") << "d_rq = 'someday'";
    // LIKE needs a quoted pattern, even though the field on its left may be a number.
    QTest::newRow("like number") << "vc_jjdm LIKE 5";
    QTest::newRow("no field") << "= 1";
    QTest::newRow("double equal") << "L_ZTBH == 1";
    QTest::newRow("stray symbol") << "L_ZTBH = 1 ; drop";
    // The right side has to be a literal; a second field name is refused.
    QTest::newRow("field against field") << "L_ZTBH = L_BH";
}

void TstRecordset::malformedFilter()
{
    QFETCH(QString, filter);
    RecordsetPtr rs = fixture();
    rs->setFilter("L_ZTBH = 1");
    // Puts the cursor on position 2 of 2, so that a cursor wrongly reset to the first row would
    // show in the checks at the end.
    rs->moveLast();
    try {
        rs->setFilter(filter);
        // QFAIL records the failure and returns from the slot, so the checks after the catch run
        // only when the filter was refused.
        QFAIL("a malformed filter was accepted");
    } catch (const RecordsetError &e) {
        QVERIFY(!e.message().isEmpty());
        QVERIFY2(e.message().contains(QStringLiteral("筛选条件")), qPrintable(e.message()));
    }
    // The old filter and the cursor stay.
    QCOMPARE(rs->filter(), QStringLiteral("L_ZTBH = 1"));
    QCOMPARE(ids(*rs), Ids({1, 2}));
    QCOMPARE(rs->absolutePosition(), 2);
}

void TstRecordset::sort_data()
{
    QTest::addColumn<QString>("sort");
    QTest::addColumn<Ids>("order");
    QTest::newRow("none") << "" << Ids{1, 2, 3, 4, 5};
    QTest::newRow("int desc") << "L_JZTS DESC" << Ids{5, 4, 3, 1, 2};
    // The second key runs ascending although the first is descending: in L_ZTBH 2, L_JZTS 7 comes
    // before 12, and in L_ZTBH 1, 0 comes before 5.
    QTest::newRow("two fields") << "L_ZTBH desc, L_JZTS" << Ids{5, 3, 4, 2, 1};
    QTest::newRow("asc keyword") << "state ASC, L_BH DESC" << Ids{3, 1, 2, 5, 4};
    QTest::newRow("nulls first") << "vc_jjdm" << Ids{5, 1, 3, 2, 4};
    // Null ranks below every number, so it comes last when descending: 100, 10.5, 0, -3.25, null.
    QTest::newRow("decimal nulls first desc last") << "f_je desc" << Ids{4, 1, 5, 3, 2};
    // Abc and abc compare as equal, which leaves L_BH desc to decide and puts row 3 before row 2.
    QTest::newRow("text without case") << "VC_JGNAME, L_BH desc" << Ids{5, 3, 2, 4, 1};
    QTest::newRow("date") << "d_rq" << Ids{3, 5, 1, 2, 4};
}

void TstRecordset::sort()
{
    QFETCH(QString, sort);
    QFETCH(Ids, order);
    RecordsetPtr rs = fixture();
    rs->setSort(sort);
    QCOMPARE(ids(*rs), order);
    // Sort and filter together.
    rs->setFilter("L_ZTBH <> 2");
    // Hiding L_ZTBH 2 takes out rows 3 and 4 and must leave the others in their sorted order, so
    // the expected list is derived from the same data entry.
    Ids filtered = order;
    filtered.removeAll(3);
    filtered.removeAll(4);
    QCOMPARE(ids(*rs), filtered);
}

void TstRecordset::sortIsStableAndKeepsCurrent()
{
    RecordsetPtr rs = fixture();
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->setSort("nosuch"));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->setSort("L_ZTBH DOWN"));
    QVERIFY(rs->sort().isEmpty());
    rs->setAbsolutePosition(3); // L_BH 3
    rs->setSort("L_ZTBH DESC");
    QCOMPARE(ids(*rs), Ids({5, 3, 4, 1, 2})); // ties in store order
    QCOMPARE(rs->value("L_BH"), QVariant(3));
    // The cursor follows the row, not the position: L_BH 3 was third and is second in 5, 3, 4, 1,
    // 2.
    QCOMPARE(rs->absolutePosition(), 2);
    rs->setSort(QString());
    QCOMPARE(ids(*rs), Ids({1, 2, 3, 4, 5}));
}

void TstRecordset::navigation()
{
    RecordsetPtr rs = fixture();
    QVERIFY(!rs->bof() && !rs->eof());
    QCOMPARE(rs->absolutePosition(), 1);
    rs->movePrevious();
    QVERIFY(rs->bof());
    // Here the cursor really leaves the rows: position 0, and value() gives null. TADODataSet
    // differs, since its prior() on the first record sets bof but stays on that record.
    QCOMPARE(rs->absolutePosition(), 0);
    QVERIFY(VarIsNull(rs->value("L_BH")));
    rs->moveLast();
    rs->moveNext();
    QVERIFY(rs->eof());
    QCOMPARE(rs->bookmark(), -1);
    rs->setAbsolutePosition(4);
    QCOMPARE(rs->value("L_BH"), QVariant(4));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->setAbsolutePosition(0));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->setAbsolutePosition(6));
    // A refused position, below 1 or above the visible count, leaves the cursor where it was.
    QCOMPARE(rs->absolutePosition(), 4);
    rs->setFilter("state = 9");
    QVERIFY(rs->isEmpty() && rs->bof() && rs->eof());
}

void TstRecordset::clones()
{
    RecordsetPtr rs = fixture();
    rs->setFilter("L_ZTBH = 1");
    rs->setSort("L_BH desc");
    // The original shows 2, 1 in this order, so its last row is L_BH 1. That is the row deleted
    // through the clone further down.
    rs->moveLast();
    RecordsetPtr c = rs->clone();
    // Own cursor, no filter, no sort.
    QCOMPARE(ids(*c), Ids({1, 2, 3, 4, 5}));
    QCOMPARE(c->absolutePosition(), 1);
    c->setFilter("state = 1");
    c->moveLast();
    QCOMPARE(ids(*c), Ids({1, 3}));
    QCOMPARE(ids(*rs), Ids({2, 1}));
    QCOMPARE(rs->value("L_BH"), QVariant(1));

    // Rows are shared: deleting through the clone removes the row from both.
    c->moveFirst(); // L_BH 1, the original's current row
    c->deleteCurrent();
    QCOMPARE(ids(*c), Ids({3}));
    QCOMPARE(ids(*rs), Ids({2}));
    // The original's current row vanished under it, and its cursor moved to the one row still
    // visible there.
    QCOMPARE(rs->value("L_BH"), QVariant(2));
    // A clone of a clone shares the same rows.
    RecordsetPtr cc = c->clone();
    QCOMPARE(ids(*cc), Ids({2, 3, 4, 5}));
}

void TstRecordset::locate_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<int>("found"); // L_BH, 0 = not found
    QTest::newRow("one int") << QStringList{"L_BH"} << QVariant(4) << true << 4;
    QTest::newRow("text to int") << QStringList{"L_BH"} << QVariant("4") << true << 4;
    QTest::newRow("array of one") << QStringList{"l_bh"} << VarArrayOf({3}) << true << 3;
    QTest::newRow("two fields") << QStringList{"L_ZTBH", "vc_jjdm"} << VarArrayOf({2, "150001"}) << true << 3;
    QTest::newRow("NodeID texts") << QStringList{"L_ZTBH", "L_BH", "state"} << VarArrayOf({"2", "4", "4"}) << true << 4;
    // Rows 2 and 3 both match. The test sorts by L_BH descending, so row 3 is met first and is the
    // answer.
    QTest::newRow("case insensitive") << QStringList{"VC_JGNAME"} << QVariant("aBC") << true << 3;
    QTest::newRow("case sensitive") << QStringList{"VC_JGNAME"} << QVariant("Abc") << false << 2;
    QTest::newRow("case sensitive none") << QStringList{"VC_JGNAME"} << QVariant("ABC") << false << 0;
    // A null key matches a null field.
    QTest::newRow("null key") << QStringList{"vc_jjdm"} << QVariant() << true << 5;
    QTest::newRow("decimal") << QStringList{"f_je"} << QVariant("-3.25") << true << 3;
    QTest::newRow("date text") << QStringList{"d_rq"} << QVariant("2024-02-01") << true << 2;
    // A key that cannot be converted is simply not found, where a filter with such a literal
    // raises.
    QTest::newRow("not convertible") << QStringList{"L_BH"} << QVariant("x") << true << 0;
    // Both values exist, but in different rows; a match needs them in the same row.
    QTest::newRow("missing") << QStringList{"L_ZTBH", "L_BH"} << VarArrayOf({1, 5}) << true << 0;
    // One value for two fields also counts as a miss and raises nothing.
    QTest::newRow("wrong arity") << QStringList{"L_ZTBH", "L_BH"} << QVariant(1) << true << 0;
}

void TstRecordset::locate()
{
    QFETCH(QStringList, fields);
    QFETCH(QVariant, key);
    QFETCH(bool, caseInsensitive);
    QFETCH(int, found);
    RecordsetPtr rs = fixture();
    rs->setSort("L_BH DESC"); // positions are those of the visible order
    // Starts on L_BH 1, the last row in this order. Hits lie before it, so the search has to cover
    // the whole view and not only what follows the cursor.
    rs->moveLast();
    QCOMPARE(rs->locate(fields, key, caseInsensitive), found != 0);
    QCOMPARE(rs->value("L_BH"), QVariant(found ? found : 1)); // a miss leaves the cursor
    // In descending order L_BH 4 stands at position 2, which is 6 - 4.
    if (found)
        QCOMPARE(rs->absolutePosition(), 6 - found);

    // The index answers the same.
    const Recordset::Index idx = rs->buildIndex(fields, caseInsensitive);
    const int row = idx.find(key);
    QCOMPARE(row >= 0 ? rs->valueAt(row, rs->fieldIndex("L_BH")).toInt() : 0, found);
}

void TstRecordset::index()
{
    RecordsetPtr rs = fixture();
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->buildIndex({"nosuch"}));
    QCOMPARE(Recordset::Index().find(1), -1);
    rs->appendRow({1, 6, "150001", "ABC", 1, 1, QVariant(), 1});
    const Recordset::Index idx = rs->buildIndex({"vc_jjdm", "VC_JGNAME"});
    // Rows 2 and 5, counted from 0, both match once case is ignored, and the lower one is
    // returned.
    QCOMPARE(idx.find(VarArrayOf({"150001", "aBc"})), 2); // the first match
    QCOMPARE(idx.find(VarArrayOf({QVariant(), ""})), 4);
    QCOMPARE(idx.find(VarArrayOf({"150001", "abd"})), -1);
    const Recordset::Index byKey = rs->buildIndex({"L_ZTBH", "L_BH"});
    // Key parts are brought to the field types before the lookup, so 1.0 and "6" find the integers
    // 1 and 6.
    QCOMPARE(byKey.find(VarArrayOf({1.0, "6"})), 5);
}

void TstRecordset::deleting()
{
    RecordsetPtr rs = fixture();
    int notified = 0;
    rs->setChangeListener([&] { ++notified; });
    rs->setAbsolutePosition(2);
    rs->deleteCurrent();
    QCOMPARE(notified, 1);
    QCOMPARE(ids(*rs), Ids({1, 3, 4, 5}));
    QCOMPARE(rs->value("L_BH"), QVariant(3)); // the next row
    rs->moveLast();
    rs->deleteCurrent();
    QCOMPARE(rs->value("L_BH"), QVariant(4)); // the new last row
    // Both numbers refer to the view before the call: 1, 3, 4 loses its first and third row.
    // Applied one after the other, the first removal would shift the rows and leave no row 2.
    rs->deleteRows({0, 2});
    QCOMPARE(ids(*rs), Ids({3}));
    QCOMPARE(rs->value("L_BH"), QVariant(3));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->deleteRows({1}));
    rs->deleteCurrent();
    QVERIFY(rs->isEmpty() && rs->bof() && rs->eof());
    // With no current row, deleteCurrent raises instead of doing nothing.
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->deleteCurrent());

    // A large delete stays linear and keeps the order of what is left.
    RecordsetPtr big = Recordset::create({{"n", FieldType::Integer}});
    for (int i = 0; i < 20000; ++i)
        big->appendRow({i});
    QVector<int> odd;
    for (int i = 1; i < 20000; i += 2)
        odd << i;
    big->deleteRows(odd);
    QCOMPARE(big->recordCount(), 10000);
    // The even numbers 0 to 19998 remain, 10000 of them, so the last sits at row 9999.
    QCOMPARE(big->valueAt(9999, 0), QVariant(19998));
}

void TstRecordset::deleteStaysInTheCopy()
{
    RecordsetPtr source = fixture();
    const QString xml = WriteRowsetXml(*source);
    RecordsetPtr a = ReadRowsetXml(xml);
    RecordsetPtr b = ReadRowsetXml(xml);
    QVERIFY(a && b);
    a->setFilter("state = 1");
    // Ends because each pass deletes one visible row and the cursor moves to a remaining one; rows
    // 1 and 3 go.
    while (!a->isEmpty())
        a->deleteCurrent();
    a->setFilter(QString());
    QCOMPARE(ids(*a), Ids({2, 4, 5}));
    // Two reads of the same XML own separate rows, unlike clones, which share them.
    QCOMPARE(ids(*b), Ids({1, 2, 3, 4, 5}));
    QCOMPARE(ids(*source), Ids({1, 2, 3, 4, 5}));
}

void TstRecordset::bookmarks()
{
    RecordsetPtr rs = fixture();
    rs->setAbsolutePosition(4);
    const Recordset::Bookmark b4 = rs->bookmark();
    // bookmarkAt counts from 0, so this marks L_BH 2, while setAbsolutePosition(4) above chose
    // L_BH 4.
    const Recordset::Bookmark b2 = rs->bookmarkAt(1);
    rs->setSort("L_BH desc");
    // A bookmark belongs to the row and survives sorting; only its place changes, here to row 1 of
    // 5, 4, 3, 2, 1.
    QCOMPARE(rs->rowOfBookmark(b4), 1);
    rs->moveFirst();
    QVERIFY(rs->gotoBookmark(b2));
    QCOMPARE(rs->value("L_BH"), QVariant(2));
    rs->setFilter("L_ZTBH = 2");
    QVERIFY(!rs->gotoBookmark(b2)); // filtered out
    QCOMPARE(rs->rowOfBookmark(b2), -1);
    QVERIFY(rs->gotoBookmark(b4));
    rs->deleteCurrent();
    QVERIFY(!rs->gotoBookmark(b4)); // gone
    QCOMPARE(rs->bookmarkAt(99), -1);
}

void TstRecordset::cloneAtPosition()
{
    // How a list reads the key of its current row: a clone given the same filter, at the same position.
    RecordsetPtr rs = fixture();
    rs->setFilter("state <> 2");
    rs->setAbsolutePosition(3);
    RecordsetPtr c = rs->clone();
    // The filter has to come before the position. The view is 1, 3, 4, 5, so position 3 is L_BH 4;
    // on the still unfiltered clone it would be L_BH 3. A clone does not take over the sort
    // either, so this works as written because the original has none.
    c->setFilter(rs->filter());
    c->setAbsolutePosition(rs->absolutePosition());
    QCOMPARE(c->value("L_BH"), rs->value("L_BH"));
    QCOMPARE(c->value("L_BH"), QVariant(4));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TstRecordset)
#include "tst_recordset.moc"
