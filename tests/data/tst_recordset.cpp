/*
 * Checks the in-memory Recordset: conversion on append, filters, sorts, cursor moves, clones, key
 * lookup, deletion and bookmarks. Most tests build a small set with fixture() or textRows() and
 * read the visible row numbers back through ids() or numbersOf(), so one comparison covers both
 * which rows are seen and their order. Filter and sort tests take expected rows from tables, while
 * the sort tests over texts and numbers work out the order with a plain comparison and
 * std::stable_sort. Two ways of counting meet throughout: absolutePosition() runs from 1, with 0
 * before the first row, while valueAt(), index results and deleteRows() use visible rows from 0.
 */
#include "Recordset.h"
#include "RowsetXml.h"
#include "Variants.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

using Ids = QList<int>;

// Five settings rows; L_BH numbers them 1..5 in store order.
RecordsetPtr fixture()
{
    // Field names mix capitals, and the tests look them up in other spellings. f_je keeps two
    // decimal places, which the rounding check in building() relies on.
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
    // The expected lists in the filter, sort and locate tables are worked out from these values,
    // so a change here means going through those tables again. Nulls are spread out: row 2 has
    // none in f_je, row 3 none in d_rq and row 5 none in vc_jjdm, while the name in row 5 is an
    // empty text, which is not Null.
    rs->appendRow({1, 1, "150001", QStringLiteral("华夏"), 5, 10.5, d1, 1});
    rs->appendRow({1, 2, "150002", "Abc", 0, QVariant(), d2, 2});
    rs->appendRow({2, 3, "150001", "abc", 7, -3.25, QVariant(), 1});
    rs->appendRow({2, 4, "O'Neil", "x%y", 12, 100, d4, 4});
    rs->appendRow({3, 5, QVariant(), "", 999, 0, d5, 3});
    return rs;
}

// A list of texts as they are written in the tables below: "<null>" stands for Null.
QVariant textValue(const QString &t)
{
    // An invalid QVariant is what the record set takes as Null. It differs from an empty text,
    // which stays a valid value.
    return t == QLatin1String("<null>") ? QVariant() : QVariant(t);
}

// One text column `t` and `n`, the row's number from 1.
RecordsetPtr textRows(const QStringList &texts)
{
    RecordsetPtr rs = Recordset::create({{"t", FieldType::String}, {"n", FieldType::Integer}});
    for (int i = 0; i < texts.size(); ++i)
        rs->appendRow({textValue(texts.at(i)), i + 1});
    return rs;
}

// Returns n of the visible rows in visible order, so the result reflects the current filter and
// sort and does not move the cursor.
Ids numbersOf(const Recordset &rs)
{
    Ids out;
    for (int r = 0; r < rs.recordCount(); ++r)
        out << rs.valueAt(r, rs.fieldIndex("n")).toInt();
    return out;
}

// The same reading for L_BH. Because that field holds the store position in fixture(), the list
// shows directly how a view differs from the store.
Ids ids(const Recordset &rs)
{
    Ids out;
    const int f = rs.fieldIndex("L_BH");
    for (int r = 0; r < rs.recordCount(); ++r)
        out << rs.valueAt(r, f).toInt();
    return out;
}

} // namespace

// Each slot builds its own record sets, so a test can run alone and none depends on what an
// earlier one left behind.
class TstRecordset : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void building();
    void filter_data();
    void filter();
    void integerCompareOverManyRows_data();
    void integerCompareOverManyRows();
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
    void wholeNumberIndex_data();
    void wholeNumberIndex();
    void deleting();
    void deleteStaysInTheCopy();
    void bookmarks();
    void cloneAtPosition();
    void textSortOrder_data();
    void textSortOrder();
    void numberSortOrder_data();
    void numberSortOrder();
    void textFilters_data();
    void textFilters();
    void textKeys_data();
    void textKeys();
};

void TstRecordset::building()
{
    RecordsetPtr rs = fixture();
    QCOMPARE(rs->recordCount(), 5);
    // Names match without regard to case. An unknown name gives -1 here, while value() with an
    // unknown name throws.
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
    // Appending leaves the cursor where it was, as the value 1 of L_BH after five appends showed
    // above, so the new row has to be moved to before it is read.
    rs->moveLast();
    QCOMPARE(rs->value("L_ZTBH"), QVariant(7));
    QCOMPARE(rs->value("vc_jjdm"), QVariant(QStringLiteral("12345")));
    // The text "1.005" must round up at two places. The nearest double lies slightly under 1.005,
    // so a conversion through double could end in 1.00.
    QCOMPARE(VarToStr(rs->value("f_je")), QStringLiteral("1.01"));
    QCOMPARE(rs->value("d_rq"), QVariant(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))));
}

// "kept" lists L_BH of the rows that pass, in store order. Two rules explain the less obvious
// rows: a Null fails every comparison except <>, and NOT simply turns the result of its operand
// round.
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
    // AND binds tighter than OR, so this reads as L_ZTBH = 1 or (L_ZTBH = 2 and state = 1): rows 1
    // and 2 by the first part and row 3 by the second. Grouping from the left would lose row 2.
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
    // The percent sign in the stored "x%y" is an ordinary character; the underscore in the pattern
    // matches it as it would any other.
    QTest::newRow("like underscore matches percent") << "VC_JGNAME like 'x_y'" << Ids{4};
    // LIKE on a number field compares the number's text, so 999 matches '9%'.
    QTest::newRow("like on number") << "L_JZTS like '9%'" << Ids{5};
    QTest::newRow("not like") << "VC_JGNAME not like 'a%'" << Ids{1, 4, 5};
    // Row 5 holds Null and is kept, because <> is true for Null. In SQL that row would drop out.
    QTest::newRow("null differs") << "vc_jjdm <> '150001'" << Ids{2, 4, 5};
    QTest::newRow("null equal fails") << "f_je < 1" << Ids{3, 5};
    QTest::newRow("is null") << "vc_jjdm is null" << Ids{5};
    // "= NULL" works as IS NULL and finds row 2, although a Null fails the equality test with an
    // ordinary value.
    QTest::newRow("= null") << "f_je = NULL" << Ids{2};
    QTest::newRow("is not null") << "f_je IS NOT NULL and L_ZTBH = 1" << Ids{1};
    // The value is converted to the field's type when the filter is set, so '2' works on an
    // integer field. A text that does not convert is an error, see malformedFilter_data().
    QTest::newRow("text key to int") << "L_ZTBH = '2'" << Ids{3, 4};
    QTest::newRow("number on text field") << "vc_jjdm = 150001" << Ids{1, 3};
    QTest::newRow("decimal") << "f_je = 10.5" << Ids{1};
    QTest::newRow("negative") << "f_je <= -3.25" << Ids{3};
    QTest::newRow("date hash") << "d_rq >= #2024-02-01#" << Ids{2, 4};
    // Row 1 is at midnight and one second below the limit, so the time of day takes part in the
    // comparison. Row 3 has no date and fails.
    QTest::newRow("date text") << "d_rq < '2024-01-01 00:00:01'" << Ids{1, 5};
    QTest::newRow("bracketed field") << "[L_ZTBH] = 3" << Ids{5};
    QTest::newRow("bang equal") << "state != 1" << Ids{2, 4, 5};
    QTest::newRow("blanks") << "  state   =   1   " << Ids{1, 3};
    // Operands written text first and integer first give the same rows (the integer is tested
    // first either way): OR inside AND, NOT, Nulls on either side.
    QTest::newRow("like and or") << "vc_jjdm like '%1' and (L_ZTBH = 2 or state = 1)" << Ids{1, 3};
    QTest::newRow("or and like") << "(state = 1 or L_ZTBH = 2) and vc_jjdm like '%1'" << Ids{1, 3};
    QTest::newRow("null differs and int") << "vc_jjdm <> '150001' and L_ZTBH <> 3" << Ids{2, 4};
    QTest::newRow("int and null differs") << "L_ZTBH <> 3 and vc_jjdm <> '150001'" << Ids{2, 4};
    // Row 5 is kept: LIKE fails on its Null, and NOT turns that into true. Row 3 has L_JZTS 7 but
    // starts with 15, so it drops out.
    QTest::newRow("not like null and int") << "not vc_jjdm like '15%' and L_JZTS > 5" << Ids{4, 5};
    QTest::newRow("int and not like null") << "L_JZTS > 5 and not vc_jjdm like '15%'" << Ids{4, 5};
    QTest::newRow("like or and-group") << "VC_JGNAME like '%b%' or L_ZTBH = 3 and f_je is null" << Ids{2, 3};
    QTest::newRow("and-group or like") << "f_je is null and L_ZTBH = 3 or VC_JGNAME like '%b%'" << Ids{2, 3};
    // The first group passes rows 2, 3 and 5. Row 3 has L_ZTBH 2 and state 1, so the negated group
    // removes it.
    QTest::newRow("text or null and not group")
        << "(VC_JGNAME = 'abc' or vc_jjdm is null) and not (L_ZTBH = 2 and state = 1)" << Ids{2, 5};
    QTest::newRow("not group and text or null")
        << "not (state = 1 and L_ZTBH = 2) and (vc_jjdm is null or VC_JGNAME = 'abc')" << Ids{2, 5};
    QTest::newRow("like on number and compares") << "f_je like '1%' and f_je < 50 and L_BH > 0" << Ids{1};
    QTest::newRow("compares and like on number") << "L_BH > 0 and f_je < 50 and f_je like '1%'" << Ids{1};
    QTest::newRow("three-way or") << "d_rq is null or vc_jjdm like 'O%' or L_JZTS = 999" << Ids{3, 4, 5};
    QTest::newRow("not of and over texts") << "not (VC_JGNAME like 'a%' and L_ZTBH = 1)" << Ids{1, 3, 4, 5};
}

void TstRecordset::filter()
{
    QFETCH(QString, filter);
    QFETCH(Ids, kept);
    RecordsetPtr rs = fixture();
    rs->setFilter(filter);
    QCOMPARE(ids(*rs), kept);
    // Setting a filter puts the cursor on the first visible row, and position 0 would mean that no
    // row is visible.
    QCOMPARE(rs->absolutePosition(), kept.isEmpty() ? 0 : 1);
    rs->setFilter(QString());
    QCOMPARE(rs->recordCount(), 5);
}

// An integer column long enough to be compared many rows at a time, with Nulls among the rows
// and in the last, odd few: each row as the comparison of its value (a Null fails all but <>).
void TstRecordset::integerCompareOverManyRows_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<double>("ref");
    // The values cover both signs, zero, a fraction that no integer equals, the smallest int, and
    // 3e9, which lies beyond the int range. Cutting the reference to an int would give wrong rows
    // for the last and for 2.5.
    for (const char *op : {"=", "<>", "<", ">", "<=", ">="})
        for (const double ref : {-3.0, 0.0, 7.0, 2.5, -2147483648.0, 3e9}) {
            const QByteArray name = QByteArray(op) + " " + QByteArray::number(ref);
            QTest::newRow(name.constData()) << QString::fromLatin1(op) << ref;
        }
}

void TstRecordset::integerCompareOverManyRows()
{
    QFETCH(QString, op);
    QFETCH(double, ref);
    RecordsetPtr rs = Recordset::create({{"L_BH", FieldType::Integer}, {"L_JZTS", FieldType::Integer}});
    Ids expected;
    // 77 is odd, so groups of any even size leave some rows over, and those have to be compared
    // correctly as well.
    for (int i = 1; i <= 77; ++i) {
        // Nulls fall on 3, 10, 17 and so on up to 73, and also on 76, so that one sits right at
        // the end among the left-over rows.
        const bool null = i % 7 == 3 || i == 76;
        // Values run from -11 to 11: row 1 gives 5 - 11 = -6. Row 40 is the exception: 200 % 23 is
        // 16, less 11 is 5, and the added term makes it the smallest int plus 16, just above the
        // reference at that end.
        const int v = (i * 5) % 23 - 11 + (i == 40 ? std::numeric_limits<int>::min() + 11 : 0);
        rs->appendRow({i, null ? QVariant() : QVariant(v)});
        // The expected result compares in double, which holds every int exactly, so 2.5 and 3e9
        // need no special treatment.
        const bool holds = null ? op == "<>"
                                : (op == "=" ? v == ref : op == "<>" ? v != ref : op == "<" ? v < ref
                                               : op == ">" ? v > ref : op == "<=" ? v <= ref : v >= ref);
        if (holds)
            expected << i;
    }
    // Fixed notation with one place writes 3e9 as 3000000000.0 and keeps exponents out of the
    // filter text.
    rs->setFilter(QStringLiteral("L_JZTS %1 %2").arg(op, QString::number(ref, 'f', 1)));
    QCOMPARE(ids(*rs), expected);
    // The same rows when the compare is one operand of several.
    rs->setFilter(QStringLiteral("L_BH > 0 and L_JZTS %1 %2 and L_BH < 1000").arg(op, QString::number(ref, 'f', 1)));
    QCOMPARE(ids(*rs), expected);
}

// Each of these must be refused when the filter is set, not quietly match nothing.
void TstRecordset::malformedFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::newRow("no value") << "L_ZTBH =";
    QTest::newRow("no operator") << "L_ZTBH 1";
    QTest::newRow("unknown field") << "nosuch = 1";
    QTest::newRow("open parenthesis") << "(L_ZTBH = 1";
    QTest::newRow("extra parenthesis") << "L_ZTBH = 1)";
    // The quotes are not the trouble, since '2' is accepted on this field; 'abc' has no integer
    // value.
    QTest::newRow("text for int") << "L_ZTBH = 'abc'";
    QTest::newRow("open quote") << "vc_jjdm = 'abc";
    QTest::newRow("dangling and") << "L_ZTBH = 1 AND";
    QTest::newRow("unknown keyword") << "L_ZTBH = 1 XOR state = 1";
    QTest::newRow("bad date") << "d_rq = 'someday'";
    // A LIKE pattern has to be a quoted text, even though the field on the left may be a number.
    QTest::newRow("like number") << "vc_jjdm LIKE 5";
    QTest::newRow("no field") << "= 1";
    QTest::newRow("double equal") << "L_ZTBH == 1";
    QTest::newRow("stray symbol") << "L_ZTBH = 1 ; drop";
    // The right side of a comparison takes a value, not the name of another field.
    QTest::newRow("field against field") << "L_ZTBH = L_BH";
}

void TstRecordset::malformedFilter()
{
    QFETCH(QString, filter);
    RecordsetPtr rs = fixture();
    // A valid filter and a cursor on its second row are set up first, so there is a state that the
    // refused filter could damage.
    rs->setFilter("L_ZTBH = 1");
    rs->moveLast();
    // The exception is caught by hand because its message is examined too. QFAIL returns from the
    // function without throwing, so the handler below does not swallow it.
    try {
        rs->setFilter(filter);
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
    // The direction belongs to one field, and ascending is the default. Under L_ZTBH 2 the values
    // 7 and 12 give rows 3, 4; under L_ZTBH 1 the values 0 and 5 give rows 2, 1.
    QTest::newRow("two fields") << "L_ZTBH desc, L_JZTS" << Ids{5, 3, 4, 2, 1};
    QTest::newRow("asc keyword") << "state ASC, L_BH DESC" << Ids{3, 1, 2, 5, 4};
    // Null comes before every value, and the two rows with 150001 stay in store order, 1 before 3.
    QTest::newRow("nulls first") << "vc_jjdm" << Ids{5, 1, 3, 2, 4};
    // Descending turns the place of Null round as well, so row 2 comes last.
    QTest::newRow("decimal nulls first desc last") << "f_je desc" << Ids{4, 1, 5, 3, 2};
    // "abc" and "Abc" count as equal, which leaves the order to L_BH descending: 3, then 2. The
    // empty text of row 5 sorts first.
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
    // The filter hides L_ZTBH 2, which is rows 3 and 4. Taking them out of the expected order
    // shows that filtering must not disturb the sort.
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
    // Both refused sorts, an unknown field and an unknown direction, have to leave the sort as it
    // was, which is none.
    QVERIFY(rs->sort().isEmpty());
    rs->setAbsolutePosition(3); // L_BH 3
    rs->setSort("L_ZTBH DESC");
    QCOMPARE(ids(*rs), Ids({5, 3, 4, 1, 2})); // ties in store order
    // The cursor follows its row and not its position: L_BH 3 was third and is second after
    // sorting.
    QCOMPARE(rs->value("L_BH"), QVariant(3));
    QCOMPARE(rs->absolutePosition(), 2);
    // Clearing the sort brings the store order back, so sorting may rearrange the view but not the
    // stored rows.
    rs->setSort(QString());
    QCOMPARE(ids(*rs), Ids({1, 2, 3, 4, 5}));
}

void TstRecordset::navigation()
{
    RecordsetPtr rs = fixture();
    QVERIFY(!rs->bof() && !rs->eof());
    QCOMPARE(rs->absolutePosition(), 1);
    // Stepping back from the first row leaves the cursor before it: position 0, no current row,
    // and value() answers Null instead of throwing.
    rs->movePrevious();
    QVERIFY(rs->bof());
    QCOMPARE(rs->absolutePosition(), 0);
    QVERIFY(VarIsNull(rs->value("L_BH")));
    rs->moveLast();
    rs->moveNext();
    QVERIFY(rs->eof());
    // Past the last row there is no current row either, which bookmark() reports as -1.
    QCOMPARE(rs->bookmark(), -1);
    rs->setAbsolutePosition(4);
    QCOMPARE(rs->value("L_BH"), QVariant(4));
    // Valid positions are 1 to 5. One outside throws and leaves the cursor on 4.
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->setAbsolutePosition(0));
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->setAbsolutePosition(6));
    QCOMPARE(rs->absolutePosition(), 4);
    // No row has state 9. An empty view is at its beginning and at its end at the same time, so
    // loops that test either one stop at once.
    rs->setFilter("state = 9");
    QVERIFY(rs->isEmpty() && rs->bof() && rs->eof());
}

void TstRecordset::clones()
{
    RecordsetPtr rs = fixture();
    rs->setFilter("L_ZTBH = 1");
    rs->setSort("L_BH desc");
    rs->moveLast();
    RecordsetPtr c = rs->clone();
    // Own cursor, no filter, no sort.
    QCOMPARE(ids(*c), Ids({1, 2, 3, 4, 5}));
    QCOMPARE(c->absolutePosition(), 1);
    c->setFilter("state = 1");
    c->moveLast();
    QCOMPARE(ids(*c), Ids({1, 3}));
    QCOMPARE(ids(*rs), Ids({2, 1}));
    // The clone has been filtered and moved by now; the original still stands on L_BH 1 with its
    // own filter and order.
    QCOMPARE(rs->value("L_BH"), QVariant(1));

    // Rows are shared: deleting through the clone removes the row from both.
    c->moveFirst(); // L_BH 1, the original's current row
    c->deleteCurrent();
    QCOMPARE(ids(*c), Ids({3}));
    // The original showed 2, 1 and stood on 1. With that row gone it keeps its filter and its
    // cursor moves to the row left, L_BH 2.
    QCOMPARE(ids(*rs), Ids({2}));
    QCOMPARE(rs->value("L_BH"), QVariant(2));
    // A clone of a clone shares the same rows.
    RecordsetPtr cc = c->clone();
    // The new clone has no filter, so it shows every stored row except the deleted one.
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
    // Rows 2 and 3 both match without case. The test sorts by L_BH descending, so row 3 comes
    // first and is the answer.
    QTest::newRow("case insensitive") << QStringList{"VC_JGNAME"} << QVariant("aBC") << true << 3;
    QTest::newRow("case sensitive") << QStringList{"VC_JGNAME"} << QVariant("Abc") << false << 2;
    QTest::newRow("case sensitive none") << QStringList{"VC_JGNAME"} << QVariant("ABC") << false << 0;
    // A Null key matches a Null field, unlike a filter, where Null fails an equality test with a
    // value.
    QTest::newRow("null key") << QStringList{"vc_jjdm"} << QVariant() << true << 5;
    QTest::newRow("decimal") << QStringList{"f_je"} << QVariant("-3.25") << true << 3;
    QTest::newRow("date text") << QStringList{"d_rq"} << QVariant("2024-02-01") << true << 2;
    // A key that cannot become the field's type is simply not found. The same text in a filter
    // would throw.
    QTest::newRow("not convertible") << QStringList{"L_BH"} << QVariant("x") << true << 0;
    QTest::newRow("missing") << QStringList{"L_ZTBH", "L_BH"} << VarArrayOf({1, 5}) << true << 0;
    // A key with fewer parts than there are fields matches nothing and raises no error.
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
    // Moving to the last row puts the cursor on L_BH 1. A miss must leave it there, and a hit
    // further up shows that the search covers the rows before the cursor too.
    rs->moveLast();
    QCOMPARE(rs->locate(fields, key, caseInsensitive), found != 0);
    QCOMPARE(rs->value("L_BH"), QVariant(found ? found : 1)); // a miss leaves the cursor
    // With five rows in descending order, L_BH n stands at position 6 - n: 4 is at position 2.
    if (found)
        QCOMPARE(rs->absolutePosition(), 6 - found);

    // The index answers the same.
    const Recordset::Index idx = rs->buildIndex(fields, caseInsensitive);
    // find() returns a visible row counted from 0, or -1. Mapping it back to L_BH lets it be
    // compared with the result of locate().
    const int row = idx.find(key);
    QCOMPARE(row >= 0 ? rs->valueAt(row, rs->fieldIndex("L_BH")).toInt() : 0, found);
}

void TstRecordset::index()
{
    RecordsetPtr rs = fixture();
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->buildIndex({"nosuch"}));
    // An index that was not built from a record set answers -1 for any key tried on it.
    QCOMPARE(Recordset::Index().find(1), -1);
    // The new row repeats the key of row 3 apart from capitals, so the lookup below has two
    // candidates and must return the earlier one, visible row 2.
    rs->appendRow({1, 6, "150001", "ABC", 1, 1, QVariant(), 1});
    const Recordset::Index idx = rs->buildIndex({"vc_jjdm", "VC_JGNAME"});
    QCOMPARE(idx.find(VarArrayOf({"150001", "aBc"})), 2); // the first match
    // Null and empty text are told apart inside a key: row 4 has Null in the first field and an
    // empty text in the second.
    QCOMPARE(idx.find(VarArrayOf({QVariant(), ""})), 4);
    QCOMPARE(idx.find(VarArrayOf({"150001", "abd"})), -1);
    const Recordset::Index byKey = rs->buildIndex({"L_ZTBH", "L_BH"});
    // Key parts are converted to the field types, so 1.0 and "6" find the integers 1 and 6.
    QCOMPARE(byKey.find(VarArrayOf({1.0, "6"})), 5);
}

// An index on whole-number fields (Integer and BigInt, Nulls among them) answers every form of
// key as locate does, in sorted and filtered views; its typed keys find the same rows.
void TstRecordset::wholeNumberIndex_data()
{
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QVariant>("key");
    const QVariant null;
    // This value needs more than 32 bits, so n_id has to be kept and compared in 64.
    const qlonglong big = 5000000000LL;
    // Every key is tried in a plain, a sorted and a filtered view. The view's name goes in front
    // of the row's name to keep the names distinct.
    for (const char *view : {"", "sort", "filter"}) {
        const QString sort = QByteArray(view) == "sort" ? QStringLiteral("n_id desc, L_BH") : QString();
        const QString filter = QByteArray(view) == "filter" ? QStringLiteral("L_BH <> 2") : QString();
        auto row = [&](const char *name, const QVariant &key) {
            QTest::newRow((QByteArray(view) + ": " + name).constData()) << sort << filter << key;
        };
        row("ints", VarArrayOf({1, 3, 2}));
        row("first of a repeated key", VarArrayOf({1, 1, 7}));
        row("big value", VarArrayOf({2, 4, big}));
        row("Null field", VarArrayOf({2, 5, null}));
        row("Null where a number is", VarArrayOf({1, 3, null}));
        row("double", VarArrayOf({1.0, 3, 2.0}));
        row("fraction", VarArrayOf({1.5, 3, 2}));
        row("texts", VarArrayOf({"1", " 3", "2"}));
        row("qlonglong", VarArrayOf({qlonglong(2), qlonglong(4), big}));
        // 2 to the power 33 does not fit an int. Cut to 32 bits it would become 0, so it must be
        // handled as a value that matches no row.
        row("out of int range", VarArrayOf({qlonglong(1) << 33, 3, 2}));
        row("too few", VarArrayOf({1, 3}));
        row("not a list", QVariant(1));
        row("absent", VarArrayOf({9, 9, 9}));
        // Two stored rows have this key, and both have L_BH 2, so the filtered view has no match
        // while the other views find the earlier one in their own order.
        row("repeated row hidden by the filter", VarArrayOf({1, 2, 7}));
    }
}

void TstRecordset::wholeNumberIndex()
{
    QFETCH(QString, sort);
    QFETCH(QString, filter);
    QFETCH(QVariant, key);
    RecordsetPtr rs = Recordset::create({{"L_ZTBH", FieldType::Integer}, {"L_BH", FieldType::Integer},
                                         {"n_id", FieldType::BigInt}, {"vc_mc", FieldType::String}});
    const QVariant null;
    // The rows with 1, 1, 7 and 1, 2, 7 appear again further down under other names, so which of
    // the equal rows is returned can be checked.
    rs->appendRow({1, 1, 7, "a"});
    rs->appendRow({1, 2, 7, "b"});
    rs->appendRow({1, 3, 2, "c"});
    rs->appendRow({2, 4, 5000000000LL, "d"});
    rs->appendRow({2, 5, null, "e"});
    rs->appendRow({1, 1, 7, "f"});
    rs->appendRow({1, 2, 7, "g"});
    rs->setSort(sort);
    rs->setFilter(filter);
    const QStringList fields{"L_ZTBH", "L_BH", "n_id"};
    const Recordset::Index idx = rs->buildIndex(fields);
    QVERIFY(idx.wholeNumbers());
    // The walker is a clone with its own cursor and must get the same sort and filter, since a
    // clone starts without them and its positions would otherwise mean other rows.
    RecordsetPtr walker = rs->clone();
    walker->setSort(sort);
    walker->setFilter(filter);
    // locate() leaves a position counted from 1 and the index counts from 0, hence the
    // subtraction. A miss becomes -1 on both sides.
    const int located = walker->locate(fields, key) ? walker->absolutePosition() - 1 : -1;
    QCOMPARE(idx.find(key), located);
    // Each visible row's typed key finds the first row of that key.
    const int n = rs->recordCount();
    // Values lie row by row, three to a row, so row r starts at r * 3. The second buffer has one
    // entry per row.
    std::vector<qint64> values(size_t(n) * 3);
    std::vector<quint32> nulls(static_cast<size_t>(n));
    QVERIFY(rs->wholeKeysAt({0, 1, 2}, 0, n, values.data(), nulls.data()));
    for (int r = 0; r < n; ++r) {
        QVariantList parts;
        for (int f = 0; f < 3; ++f)
            parts << rs->valueAt(r, f);
        // The typed key and the same key as a list of QVariants must give the same row. For a
        // repeated key that is the first of the equal rows, not necessarily r.
        QCOMPARE(idx.find(values.data() + r * 3, nulls[size_t(r)]), idx.find(VarArrayOf(parts)));
        QVERIFY(walker->locate(fields, VarArrayOf(parts)));
        QCOMPARE(idx.find(values.data() + r * 3, nulls[size_t(r)]), walker->absolutePosition() - 1);
    }
    // Not whole numbers: a text field among the keys.
    QVERIFY(!rs->buildIndex({"L_ZTBH", "vc_mc"}).wholeNumbers());
    QVERIFY(!rs->wholeKeysAt({0, 3}, 0, n, values.data(), nulls.data()));
    // Starting at row 1 and asking for n rows would run one past the end, so the call must refuse.
    QVERIFY(!rs->wholeKeysAt({0, 1}, 1, n, values.data(), nulls.data()));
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
    // After a delete the cursor stands on the row that moved up into the place. When the last row
    // goes, it falls back to the new last one.
    QCOMPARE(rs->value("L_BH"), QVariant(3)); // the next row
    rs->moveLast();
    rs->deleteCurrent();
    QCOMPARE(rs->value("L_BH"), QVariant(4)); // the new last row
    // Visible rows are 1, 3, 4 at this point; taking out 0 and 2 leaves L_BH 3. Both numbers refer
    // to the view before the call, so the second is not shifted by the first removal.
    rs->deleteRows({0, 2});
    QCOMPARE(ids(*rs), Ids({3}));
    QCOMPARE(rs->value("L_BH"), QVariant(3));
    // One row is left and its number is 0, so 1 is out of range and throws.
    QVERIFY_THROWS_EXCEPTION(RecordsetError, rs->deleteRows({1}));
    rs->deleteCurrent();
    QVERIFY(rs->isEmpty() && rs->bof() && rs->eof());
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
    // The even numbers remain in order, so row 9999 holds 2 * 9999 = 19998.
    QCOMPARE(big->valueAt(9999, 0), QVariant(19998));
}

void TstRecordset::deleteStaysInTheCopy()
{
    RecordsetPtr source = fixture();
    const QString xml = WriteRowsetXml(*source);
    // The same XML is read twice, which gives two sets with rows of their own. A clone would share
    // them, and the deletions below would show in both.
    RecordsetPtr a = ReadRowsetXml(xml);
    RecordsetPtr b = ReadRowsetXml(xml);
    QVERIFY(a && b);
    a->setFilter("state = 1");
    // Each delete takes the row out of the filtered view and moves the cursor to what is left, so
    // the loop ends when rows 1 and 3 are gone.
    while (!a->isEmpty())
        a->deleteCurrent();
    a->setFilter(QString());
    QCOMPARE(ids(*a), Ids({2, 4, 5}));
    QCOMPARE(ids(*b), Ids({1, 2, 3, 4, 5}));
    QCOMPARE(ids(*source), Ids({1, 2, 3, 4, 5}));
}

void TstRecordset::bookmarks()
{
    RecordsetPtr rs = fixture();
    rs->setAbsolutePosition(4);
    const Recordset::Bookmark b4 = rs->bookmark();
    // bookmarkAt() counts visible rows from 0, so 1 is L_BH 2, while the position 4 set above
    // counts from 1.
    const Recordset::Bookmark b2 = rs->bookmarkAt(1);
    rs->setSort("L_BH desc");
    // A bookmark belongs to the row and not to its place: after the descending sort L_BH 4 is
    // visible row 1.
    QCOMPARE(rs->rowOfBookmark(b4), 1);
    rs->moveFirst();
    QVERIFY(rs->gotoBookmark(b2));
    QCOMPARE(rs->value("L_BH"), QVariant(2));
    rs->setFilter("L_ZTBH = 2");
    // A bookmark to a hidden row is refused without an error, and the row it marks still exists in
    // the store.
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
    // The filter hides row 2 and leaves 1, 3, 4, 5, so position 3 is L_BH 4. In an unfiltered
    // clone the same position would be L_BH 3.
    rs->setFilter("state <> 2");
    rs->setAbsolutePosition(3);
    RecordsetPtr c = rs->clone();
    c->setFilter(rs->filter());
    c->setAbsolutePosition(rs->absolutePosition());
    QCOMPARE(c->value("L_BH"), rs->value("L_BH"));
    QCOMPARE(c->value("L_BH"), QVariant(4));
}

// Texts sort as QStringView::compare without regard to case orders them, Null first, ties in
// store order; also where the order cannot be read from the first characters alone.
void TstRecordset::textSortOrder_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("desc");
    // The texts agree in their first nine letters apart from capitals and differ later, if at all.
    // "abcdefghij2" occurs twice, so a tie has to be settled as well.
    const QStringList asciiLong = {"abcdefghij2", "ABCDEFGHIJ1", "abcdefghi", "abcdefghiJ0", "abcdefghij2", "b"};
    QTest::newRow("ascii beyond nine characters") << asciiLong << false;
    QTest::newRow("ascii beyond nine characters desc") << asciiLong << true;
    // The lengths are given because fromUtf16 would otherwise stop at the embedded nul and lose
    // the rest of the text.
    QTest::newRow("ascii with nul") << QStringList{QString::fromUtf16(u"a\0b", 3), "a", QString::fromUtf16(u"a\0", 2), QString::fromUtf16(u"A\0a", 3), "<null>"} << false;
    QTest::newRow("kelvin sign folds to k") << QStringList{"K", "k", QString::fromUtf16(u"\u212A"), "j", "l", QString::fromUtf16(u"\u212Ab")} << false;
    QTest::newRow("sigma forms") << QStringList{QString::fromUtf16(u"\u03C3"), QString::fromUtf16(u"\u03A3"), QString::fromUtf16(u"\u03C2"), "ab"} << false;
    // The common beginning is four UTF-16 units long, and 500A and 500a are equal without case, so
    // these rows must keep store order.
    const QStringList cjk = {"华夏中证500A", "华夏中证500a", "华夏中证", "华夏", "嘉实", "华夏中证500A", "<null>"};
    QTest::newRow("beyond four units") << cjk << false;
    QTest::newRow("beyond four units desc") << cjk << true;
    // The first two start with a capital and a small letter that fold together and need two units
    // each, so b and a decide between them. Others hold half of a surrogate pair alone or U+FFFF,
    // the highest single unit.
    const QStringList surrogates = {QString::fromUtf16(u"\U00010400b"), QString::fromUtf16(u"\U00010428a"),
                                    QString::fromUtf16(u"\xD801\uFFFF\u0130"), QString::fromUtf16(u"\xD800x"),
                                    QString::fromUtf16(u"x\xDC00"), QString::fromUtf16(u"\uFFFFz"), QString::fromUtf16(u"\uFFFF")};
    QTest::newRow("surrogates and U+FFFF") << surrogates << false;
    QTest::newRow("surrogates and U+FFFF desc") << surrogates << true;
    QTest::newRow("nulls and empty texts desc") << QStringList{"<null>", "", "a", "<null>", ""} << true;
}

void TstRecordset::textSortOrder()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, desc);
    RecordsetPtr rs = textRows(texts);
    // Alone, and as the first key of two with the row number falling to the second.
    for (const bool twoKeys : {false, true}) {
        rs->setSort(QString("t%1%2").arg(desc ? " DESC" : "", twoKeys ? ", n DESC" : ""));
        Ids order;
        for (int i = 1; i <= texts.size(); ++i)
            order << i;
        // The numbers start in store order and the sort is stable, so equal texts stay as stored,
        // which is what the record set has to do too.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const QVariant x = textValue(texts.at(a - 1)), y = textValue(texts.at(b - 1));
            // Null ranks below any text, and two Nulls are equal. Only when both are texts does
            // the comparison below decide.
            int c = x.isValid() == y.isValid() ? 0 : (x.isValid() ? 1 : -1);
            if (c == 0 && x.isValid())
                c = QStringView(x.toString()).compare(QStringView(y.toString()), Qt::CaseInsensitive);
            // Descending swaps the test instead of reversing the finished list. Reversing would
            // also turn the ties round.
            if (c != 0)
                return desc ? c > 0 : c < 0;
            // With two keys, ties on the text go by n descending whichever way the text is sorted.
            return twoKeys && a > b;
        });
        QCOMPARE(numbersOf(*rs), order);
    }
}

// The extremes of each kind of number, Null and -0, in both directions.
void TstRecordset::numberSortOrder_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariantList>("values");
    const qint64 big = std::numeric_limits<qint64>::max(), small = std::numeric_limits<qint64>::min();
    // The smallest and largest 64-bit values are real data next to a Null. Comparing by
    // subtraction would overflow, and using one of them to stand for Null would mix up the two.
    QTest::newRow("bigint") << int(FieldType::BigInt)
                            << QVariantList{qlonglong(small), QVariant(), qlonglong(big), qlonglong(0), qlonglong(small), qlonglong(-1)};
    QTest::newRow("datetime") << int(FieldType::DateTime)
                              << QVariantList{QDateTime(QDate(1, 1, 1), QTime(0, 0)), QVariant(), QDateTime(QDate(2024, 1, 1), QTime(12, 0)),
                                              QDateTime(QDate(-4000, 1, 1), QTime(0, 0))};
    QTest::newRow("integer") << int(FieldType::Integer)
                             << QVariantList{std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), QVariant(), 0, -1};
    // 0.0 and -0.0 are equal as numbers, so the three zeros must keep their store order although
    // their bits differ.
    QTest::newRow("double zeros") << int(FieldType::Double) << QVariantList{0.0, -0.0, -1.5, QVariant(), 1e300, -1e300, -0.0, 2.5};
    QTest::newRow("boolean") << int(FieldType::Boolean) << QVariantList{true, QVariant(), false, true};
}

void TstRecordset::numberSortOrder()
{
    QFETCH(int, type);
    QFETCH(QVariantList, values);
    RecordsetPtr rs = Recordset::create({{"v", FieldType(type)}, {"n", FieldType::Integer}});
    for (int i = 0; i < values.size(); ++i)
        rs->appendRow({values.at(i), i + 1});
    for (const bool desc : {false, true}) {
        rs->setSort(desc ? "v DESC" : "v");
        Ids order;
        for (int i = 1; i <= values.size(); ++i)
            order << i;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            // A fresh clone has no sort, so its row a - 1 is the store row that n = a names.
            // Reading from rs would follow the sort just set.
            const QVariant x = rs->clone()->valueAt(a - 1, 0), y = rs->clone()->valueAt(b - 1, 0); // as stored
            int c = x.isValid() == y.isValid() ? 0 : (x.isValid() ? 1 : -1);
            if (c == 0 && x.isValid()) {
                // Dates and doubles compare in their own type. Integer, BigInt and Boolean all go
                // through qlonglong, which keeps the extremes exact where double would round them.
                if (type == int(FieldType::DateTime))
                    c = x.toDateTime() < y.toDateTime() ? -1 : (y.toDateTime() < x.toDateTime() ? 1 : 0);
                else if (type == int(FieldType::Double))
                    c = x.toDouble() < y.toDouble() ? -1 : (x.toDouble() > y.toDouble() ? 1 : 0);
                else
                    c = x.toLongLong() < y.toLongLong() ? -1 : (x.toLongLong() > y.toLongLong() ? 1 : 0);
            }
            return desc ? c > 0 : c < 0;
        });
        QCOMPARE(numbersOf(*rs), order);
    }
}

// LIKE and the text compares without regard to case, where a text holds characters that fold,
// surrogates, or the pattern's shape needs the general match.
void TstRecordset::textFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Ids>("kept");
    // 1 分级A1, 2 x分级a, 3 分级, 4 ABC, 5 𐐀分级a, 6 k and the Kelvin sign, 7 Null, 8 a lone low surrogate then 分级A
    QTest::newRow("contains") << "t like '%分级a%'" << Ids{1, 2, 5, 8};
    QTest::newRow("prefix") << "t like '分级%'" << Ids{1, 3};
    QTest::newRow("suffix") << "t like '%A'" << Ids{2, 5, 8};
    QTest::newRow("equal") << "t like 'abc'" << Ids{4};
    // The pattern matches any text, even an empty one, but row 7 is Null and LIKE fails on it.
    QTest::newRow("everything") << "t like '%%'" << Ids{1, 2, 3, 4, 5, 6, 8};
    QTest::newRow("folded capitals") << "t like 'KK'" << Ids{6};
    // An underscore stands for one UTF-16 unit. Rows 3 and 6 are two units long, and no other text
    // here is.
    QTest::newRow("one unit each") << "t like '__'" << Ids{3, 6};
    QTest::newRow("general pattern") << "t like '%级_1'" << Ids{1};
    // The pattern holds the small form and row 5 the capital. Each takes two units, so folding
    // must treat the pair as one character.
    QTest::newRow("supplementary folded") << "t like '%𐐨%'" << Ids{5};
    QTest::newRow("not like keeps Null") << "t not like '%分级%'" << Ids{4, 6, 7};
    QTest::newRow("equal without case") << "t = 'aBc'" << Ids{4};
    QTest::newRow("equal to folded capitals") << "t = 'kk'" << Ids{6};
    QTest::newRow("greater") << "t > 'x'" << Ids{1, 2, 3, 5, 8};
    QTest::newRow("not equal keeps Null") << "t <> 'abc'" << Ids{1, 2, 3, 5, 6, 7, 8};
    // Row 4 is equal without case. Row 7 is Null and fails, and the other texts sort after it.
    QTest::newRow("less or equal") << "t <= 'ABC'" << Ids{4};
}

void TstRecordset::textFilters()
{
    QFETCH(QString, filter);
    QFETCH(Ids, kept);
    RecordsetPtr rs = textRows({"分级A1", "x分级a", "分级", "ABC", QString::fromUtf16(u"\U00010400分级a"),
                                QString::fromUtf16(u"k\u212A"), "<null>", QString::fromUtf16(u"\xDC01分级A")});
    rs->setFilter(filter);
    QCOMPARE(numbersOf(*rs), kept);
    // A deleted row is not evaluated again.
    rs->setFilter(QString());
    // The filter was cleared first so that position 1 is the first stored row, whatever the filter
    // had kept.
    rs->setAbsolutePosition(1);
    rs->deleteCurrent();
    rs->setFilter(filter);
    // The expected list drops the deleted row. The other numbers stay, since n is stored data and
    // does not shift.
    kept.removeAll(1);
    QCOMPARE(numbersOf(*rs), kept);
}

// Texts as keys: locate compares as QStringView::compare without regard to case, an index and
// findKeys match QString::toCaseFolded of both; the first of equal rows wins.
void TstRecordset::textKeys_data()
{
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<int>("located"); // n of the row, 0 = none
    QTest::addColumn<int>("indexed");
    // 1 Abc, 2 abc, 3 𐐀x, 4 k and the Kelvin sign, 5 Null, 6 a lone high surrogate then a, 7 ABC
    QTest::newRow("other capitals") << QVariant("ABC") << 1 << 1;
    QTest::newRow("surrogate pair folded") << QVariant(QString::fromUtf16(u"\U00010428X")) << 3 << 3;
    QTest::newRow("kelvin sign") << QVariant("KK") << 4 << 4;
    QTest::newRow("null") << QVariant() << 5 << 5;
    // The literal is split in two because A is a hex digit and would otherwise be read as part of
    // the escape before it.
    QTest::newRow("lone surrogate") << QVariant(QString::fromUtf16(u"\xD801" u"A")) << 6 << 6;
    QTest::newRow("no such text") << QVariant("abd") << 0 << 0;
    QTest::newRow("other length") << QVariant("abcd") << 0 << 0;
}

void TstRecordset::textKeys()
{
    QFETCH(QVariant, key);
    QFETCH(int, located);
    QFETCH(int, indexed);
    // Rows 1, 2 and 7 are equal without case, so a search for "ABC" has to return 1, the first of
    // them, and not 7, which has the same capitals.
    RecordsetPtr rs = textRows({"Abc", "abc", QString::fromUtf16(u"\U00010400x"), QString::fromUtf16(u"k\u212A"), "<null>",
                                QString::fromUtf16(u"\xD801" u"a"), "ABC"});
    QCOMPARE(rs->locate({"t"}, key), located != 0);
    if (located)
        QCOMPARE(rs->value("n").toInt(), located);
    const Recordset::Index idx = rs->buildIndex({"t"});
    const int row = idx.find(key);
    QCOMPARE(row >= 0 ? rs->valueAt(row, 1).toInt() : 0, indexed);
    // findKeys answers as the index, for a key given twice and among others.
    const QVector<int> found = rs->findKeys({"t"}, {QVariant("zz"), key, QVariant(1), key});
    // Answers come back in the order of the keys, one for each, with -1 for a miss; a key given
    // twice gets its row twice.
    QCOMPARE(found, QVector<int>({idx.find(QVariant("zz")), row, idx.find(QVariant(1)), row}));
    // Two fields, one of them a number given as a text.
    const QVector<int> two = rs->findKeys({"n", "t"}, {VarArrayOf({"7", "abc"}), VarArrayOf({2, "ABC"}), VarArrayOf({2})});
    // "7" with "abc" finds the last row, number 6 from 0, and 2 with "ABC" finds row 1. The third
    // key has one part for two fields and gives -1.
    QCOMPARE(two, QVector<int>({6, 1, -1}));
}

// The guiless main creates a QCoreApplication, so these tests run without a display; nothing here
// may use widgets.
QTEST_GUILESS_MAIN(TstRecordset)
#include "tst_recordset.moc"
