// SPDX-License-Identifier: MIT
// Host routines: lists, record data, texts, dates, ini, message box, shared display block.
#include "NamedSharedMemory.h"
#include "Recordset.h"
#include "Variants.h"
#include "SharedDisplayBlock.h"
#include "qzdateutils.h"
#include "qziniutils.h"
#include "qzobjutils.h"
#include "qzrecorddata.h"
#include "qzstrutils.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Qt Test runs the private slots in the order declared here, and a slot whose name ends in _data
// first fills the rows that its partner reads with QFETCH. The class has no data members, so the
// tests build their own lists, files and memory blocks. What outlives a test is process-wide: the
// QZ_INI variable, the message box handler and the named memory block. The tests that change these
// also put them back or check that they are gone.
class TestHostUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void variantListIndexOf_data();
    void variantListIndexOf();
    void variantListEditing();
    void variantListBuiltAtOnce_data();
    void variantListBuiltAtOnce();
    void variantListOfKeys_data();
    void variantListOfKeys();
    void listSort();
    void recordDataLocate();
    void strToArray_data();
    void strToArray();
    void isNumericTexts_data();
    void isNumericTexts();
    void dateTexts();
    void oleDates_data();
    void oleDates();
    void varToDateTime();
    void iniFiles();
    void msgBoxHandler();
    void msgBoxStandard_data();
    void msgBoxStandard();
    void colourValues();
    void sharedBlockCreatedAndShared();
    void sharedBlockBadName();
};

// The expected column is the position of the first equal item, or -1. The rows pin down what equal
// means: two texts must match exactly, while a number and a text are compared as numbers.
void TestHostUtils::variantListIndexOf_data()
{
    QTest::addColumn<QVariant>("probe");
    QTest::addColumn<int>("expected");
    // The list: 0: 7, 1: "abc", 2: Null, 3: [1, 25, 2], 4: "1.0", 5: 2.5, 6: ["1", 25, 3]
    QTest::newRow("integer") << QVariant(7) << 0;
    QTest::newRow("double equal to integer") << QVariant(7.0) << 0;
    QTest::newRow("numeric text against number") << QVariant(QStringLiteral(" 7 ")) << 0;
    QTest::newRow("text exact") << QVariant(QStringLiteral("abc")) << 1;
    QTest::newRow("text other case") << QVariant(QStringLiteral("ABC")) << -1;
    QTest::newRow("null") << QVariant() << 2;
    QTest::newRow("array same") << QVariant(QVariantList{1, 25, 2}) << 3;
    // Elements follow the same rules as single values, so the text "1" equals the 1 of item 3.
    // Items 3 and 6 differ by value in the last element alone, which is why it decides between
    // them.
    QTest::newRow("array with text element") << QVariant(QVariantList{QStringLiteral("1"), 25, 2}) << 3;
    QTest::newRow("array other state") << QVariant(QVariantList{1, 25, 3}) << 6;
    QTest::newRow("array shorter") << QVariant(QVariantList{1, 25}) << -1;
    // Equality does not carry over from one item to the next: the number 1 equals the text "1.0",
    // but the text "1" does not. A look-up that first turns numeric texts into numbers would
    // wrongly give 4 here.
    QTest::newRow("text 1 is not text 1.0") << QVariant(QStringLiteral("1")) << -1;
    QTest::newRow("text 1.0 exact") << QVariant(QStringLiteral("1.0")) << 4;
    QTest::newRow("number 1 against text 1.0") << QVariant(1) << 4;
    QTest::newRow("double") << QVariant(2.5) << 5;
    QTest::newRow("absent") << QVariant(99) << -1;
}

void TestHostUtils::variantListIndexOf()
{
    QFETCH(QVariant, probe);
    QFETCH(int, expected);
    TVariantList list;
    // The data rows count on these positions, so a new item may be added at the end only, and must
    // not equal a probe that expects -1.
    list.Add(7);
    list.Add(QStringLiteral("abc"));
    list.Add(QVariant());
    list.Add(QVariantList{1, 25, 2});
    list.Add(QStringLiteral("1.0"));
    list.Add(2.5);
    list.Add(QVariantList{QStringLiteral("1"), 25, 3});
    QCOMPARE(list.IndexOf(probe), expected);
}

// One list goes through every step, so each expected position depends on the changes before it.
void TestHostUtils::variantListEditing()
{
    TVariantList list;
    // The middle element is the item's own index, so the items all differ and a wrong position
    // shows at once.
    for (int i = 0; i < 1000; ++i)
        list.Add(QVariantList{1, i, 1});
    QCOMPARE(list.Count(), 1000);
    QCOMPARE(list.IndexOf(QVariantList{1, 500, 1}), 500);
    // Deleting in the middle moves the later items down.
    list.Delete(10);
    QCOMPARE(list.IndexOf(QVariantList{1, 10, 1}), -1);
    QCOMPARE(list.IndexOf(QVariantList{1, 500, 1}), 499);
    QCOMPARE(list.Get(10), QVariant(QVariantList{1, 11, 1}));
    // Deleting the last one, then adding.
    list.Delete(list.Count() - 1);
    QCOMPARE(list.IndexOf(QVariantList{1, 999, 1}), -1);
    // Two deletions have left 998 items at 0 to 997, so Add must return 998, the position of the
    // new item.
    QCOMPARE(list.Add(QVariantList{1, 999, 1}), 998);
    QCOMPARE(list.IndexOf(QVariantList{1, 999, 1}), 998);
    // The first of equal items.
    list.Add(QVariantList{1, 500, 1});
    QCOMPARE(list.IndexOf(QVariantList{1, 500, 1}), 499);
    // Equal items now stand at 499 and 999. Once the first is overwritten, the look-up has to move
    // on to the second, and the new text must be found in its place.
    list.Set(499, QStringLiteral("x"));
    QCOMPARE(list.IndexOf(QVariantList{1, 500, 1}), list.Count() - 1);
    QCOMPARE(list.IndexOf(QStringLiteral("x")), 499);
    // Valid positions run from 0 to Count() - 1. Both calls lie just outside, one at each end, and
    // have to throw rather than be ignored.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.Get(list.Count()));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.Delete(-1));
    list.Clear();
    QCOMPARE(list.Count(), 0);
    // The text was in the list a moment ago, so this would fail if Clear dropped the items but
    // kept anything the look-up relies on.
    QCOMPARE(list.IndexOf(QStringLiteral("x")), -1);
}

// However a list is built (one by one, all at once, after a change that moves items), a look-up
// finds the first equal item.
void TestHostUtils::variantListBuiltAtOnce_data()
{
    // The number picks the branch of the switch in the test; 0 has no case of its own and falls to
    // the default.
    QTest::addColumn<int>("way");
    QTest::newRow("added one by one") << 0;
    QTest::newRow("added at once") << 1;
    QTest::newRow("at once after some added") << 2;
    QTest::newRow("at once after a deletion in the middle") << 3;
    QTest::newRow("room reserved, then added") << 4;
    QTest::newRow("the last one deleted and added again") << 5;
}

void TestHostUtils::variantListBuiltAtOnce()
{
    QFETCH(int, way);
    // The last three items repeat earlier ones on purpose: 7.0 at 7 equals the 7 at 0, the array
    // at 8 equals the one at 3, and the Null at 9 equals the one at 2. Each way of building must
    // still report the earlier position.
    const QVector<QVariant> items = {7, QStringLiteral("abc"), QVariant(), QVariantList{1, 25, 2}, QStringLiteral("1.0"), 2.5,
                                     QVariantList{QStringLiteral("1"), 25, 3}, 7.0, QVariantList{1, 25, 2}, QVariant()};
    TVariantList list;
    switch (way) {
    case 1: list.AddAll(QVector<QVariant>(items)); break;
    case 2:
        list.Add(items.at(0));
        list.Add(items.at(1));
        list.AddAll(items.mid(2));
        break;
    case 3:
        list.Add(QStringLiteral("gone"));
        list.Add(items.at(0));
        // The item to keep moves from 1 to 0 before the bulk add, so positions noted before the
        // deletion are out of date when AddAll runs.
        list.Delete(0);
        list.AddAll(items.mid(1));
        break;
    case 4:
        // Room for three is less than the ten items that follow: reserving must neither limit the
        // list nor change its count.
        list.Reserve(3);
        for (const QVariant &v : items)
            list.Add(v);
        break;
    case 5:
        for (const QVariant &v : items)
            list.Add(v);
        // The items removed here are the later ones of equal pairs. After each removal the first
        // of the pair must still be found, the Null at 2 and the array at 3; forgetting the value
        // altogether would give -1.
        list.Delete(list.Count() - 1);
        QCOMPARE(list.IndexOf(items.last()), 2);
        list.Delete(list.Count() - 1);
        QCOMPARE(list.IndexOf(QVariantList{1, 25, 2}), 3);
        // Put back in their old order, item 8 before item 9, so that the list equals items again
        // for the comparison below.
        list.Add(items.at(items.size() - 2));
        list.Add(items.last());
        break;
    default:
        for (const QVariant &v : items)
            list.Add(v);
    }
    QCOMPARE(list.items(), items);
    const QVariantList probes = {7, QStringLiteral(" 7 "), QStringLiteral("abc"), QVariant(), QVariantList{1, 25, 2},
                                 QVariantList{QStringLiteral("1"), 25, 3}, QStringLiteral("1.0"), 1, 2.5, 99};
    for (const QVariant &p : probes) {
        // The expected answer comes from a plain scan with VarCompareValue that stops at the first
        // hit, so the test holds IndexOf to that function's idea of equality and not to a table of
        // fixed numbers.
        int first = -1;
        for (int i = 0; i < items.size() && first < 0; ++i)
            if (VarCompareValue(items.at(i), p) == 0)
                first = i;
        QCOMPARE(list.IndexOf(p), first);
    }
}

// Keys added as numbers behave as the same keys added as variants, through every change.
void TestHostUtils::variantListOfKeys_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("then");
    // Two widths times eight changes give sixteen rows. The texts in then are compared word for
    // word in the test, and one it does not know would run as "nothing".
    for (int width : {1, 3})
        for (const char *then : {"nothing", "add", "delete last", "delete middle", "set", "after an item", "read all",
                                 "delete all but one"}) {
            QTest::newRow(QByteArray(QByteArray::number(width) + " number(s), then " + then).constData())
                << width << QString::fromLatin1(then);
        }
}

// The same rows go into two lists, as packed numbers through AddKeys and as variants through Add.
// The second list is the reference: after the same change to both, they must agree in count,
// values, types and look-ups.
void TestHostUtils::variantListOfKeys()
{
    QFETCH(int, width);
    QFETCH(QString, then);
    // The value is 9007199254740993, and turning it into a double gives 9007199254740992. It shows
    // whether packed keys and variants still agree where a comparison through double would lose
    // the last digit.
    const qint64 big = (qint64(1) << 53) + 1; // no double holds it
    // Rows of (int, int, qlonglong), some Null, one repeated.
    const QVector<QVector<QVariant>> rows = {{1, 1, qlonglong(7)}, {1, 2, QVariant()}, {QVariant(), 3, qlonglong(-5)},
                                             {2, 4, qlonglong(big)}, {1, 1, qlonglong(7)}, {-3, 0, qlonglong(0)}};
    // The values lie row after row, width numbers to a row, while nulls has one mask for each row.
    std::vector<qint64> values;
    std::vector<quint32> nulls;
    QVector<QVariant> items;
    for (const QVector<QVariant> &r : rows) {
        quint32 n = 0;
        QVariantList parts;
        for (int i = 0; i < width; ++i) {
            // With width 1 only the third column is taken, the qlonglong one; with width 3 the
            // whole row is the key.
            const QVariant &v = r.at(width == 1 ? 2 : i);
            // Bit i is set when part i is Null. With width 3, {1, 2, Null} gives 4 and {Null, 3,
            // -5} gives 1. The number stored for a Null is 0, so the mask alone tells it from the
            // real zeros of the last row.
            n |= quint32(v.isNull()) << i;
            values.push_back(v.isNull() ? 0 : v.toLongLong());
            parts << v;
        }
        nulls.push_back(n);
        // A key of one number stands in the list as the bare value, not as an array with one
        // element.
        items << (width == 1 ? parts.first() : VarArrayOf(parts));
    }
    // This mask marks the columns that hold qlonglong rather than int: bit 0 when that column is
    // the whole key, bit 2 (value 4) when it is the third of three.
    const quint32 wide = width == 1 ? 1u : 4u;
    TVariantList keys, plain;
    if (then == QLatin1String("after an item")) {
        // An ordinary item goes in first, so that AddKeys meets a list that is not empty and the
        // keys start at position 1.
        keys.Add(QStringLiteral("x"));
        plain.Add(QStringLiteral("x"));
    }
    // Both vectors are moved from here and must not be read afterwards; items still holds the same
    // rows as variants.
    keys.AddKeys(width, std::move(values), std::move(nulls), wide);
    for (const QVariant &v : items)
        plain.Add(v);
    // Each change runs once on either list, so the lists cannot get out of step. A change must
    // therefore not use up anything it captures.
    auto both = [&](auto change) {
        change(keys);
        change(plain);
    };
    // "nothing" and "after an item" match no branch here and go straight to the comparison. "read
    // all" asks for items() first, so that the single reads and look-ups below run after a whole
    // read.
    if (then == QLatin1String("add"))
        both([](TVariantList &l) { l.Add(QStringLiteral("y")); });
    else if (then == QLatin1String("delete last"))
        both([](TVariantList &l) { l.Delete(l.Count() - 1); });
    else if (then == QLatin1String("delete middle"))
        both([](TVariantList &l) { l.Delete(1); });
    else if (then == QLatin1String("set"))
        both([](TVariantList &l) { l.Set(3, 42); });
    else if (then == QLatin1String("read all"))
        QCOMPARE(keys.items(), plain.items());
    else if (then == QLatin1String("delete all but one"))
        both([](TVariantList &l) {
            // The list shrinks from the end until the first row is left. The repeated row at 4
            // goes on the way, and the equal row at 0 must still be found.
            while (l.Count() > 1)
                l.Delete(l.Count() - 1);
        });
    QCOMPARE(keys.Count(), plain.Count());
    for (int i = 0; i < plain.Count(); ++i) {
        QCOMPARE(keys.Get(i), plain.Get(i));
        // QVariant counts an int and a qlonglong of equal value as equal, so the comparison above
        // would not notice a key that came back in the other type.
        QCOMPARE(keys.Get(i).typeId(), plain.Get(i).typeId());
        QCOMPARE(keys.IndexOf(plain.Get(i)), plain.IndexOf(plain.Get(i)));
    }
    // Equal by value in other forms, and absent ones.
    const QVariantList probes = {7, 7.0, QStringLiteral("7"), qlonglong(big), double(big), QVariant(), -5, 42,
                                 QVariantList{1, 1, 7.0}, QVariantList{1, 2, QVariant()}, QVariantList{QVariant(), 3, -5},
                                 QVariantList{2, 4, qlonglong(big)}, QVariantList{2, 4, qlonglong(big) - 1},
                                 QVariantList{1, 1}, QStringLiteral("y"), QStringLiteral("x")};
    // Some probes cannot match the key's shape, such as a two-element array against keys of three
    // numbers or a text against packed numbers. They have to get the same answer as in the plain
    // list.
    for (const QVariant &p : probes)
        QCOMPARE(keys.IndexOf(p), plain.IndexOf(p));
    QCOMPARE(keys.items(), plain.items());
    keys.Clear();
    QCOMPARE(keys.Count(), 0);
    QCOMPARE(keys.IndexOf(items.first()), -1);
}

void TestHostUtils::listSort()
{
    int values[] = {5, 3, 9, 3, 1};
    QList<void *> list;
    // The loop variable must be a reference: the list takes the addresses of the array elements,
    // and the stability check below compares those addresses.
    for (int &v : values)
        list << &v;
    doListSort(list, [](void *a, void *b) { return *static_cast<int *>(a) - *static_cast<int *>(b); });
    QList<int> sorted;
    for (void *p : list)
        sorted << *static_cast<int *>(p);
    QCOMPARE(sorted, (QList<int>{1, 3, 3, 5, 9}));
    // Stable: the two 3s keep their order.
    QCOMPARE(list[1], static_cast<void *>(&values[1]));
    QCOMPARE(list[2], static_cast<void *>(&values[3]));
}

// The steps share one recordset, so cursor, filter and sort order carry over from each step to the
// next.
void TestHostUtils::recordDataLocate()
{
    RecordsetPtr rs = Recordset::create({{QStringLiteral("L_ZTBH"), FieldType::Integer},
                                         {QStringLiteral("L_BH"), FieldType::Integer},
                                         {QStringLiteral("state"), FieldType::Integer},
                                         {QStringLiteral("vc_jjdm"), FieldType::String}});
    // The three rows differ in the index fields: (1, 10, 1), (1, 10, 3) and (2, 10, 1). The last
    // column shows which row was found, and the third row has Null there.
    rs->appendRow({1, 10, 1, QStringLiteral("150001")});
    rs->appendRow({1, 10, 3, QStringLiteral("150002")});
    rs->appendRow({2, 10, 1, QVariant()});
    TADORecordData data;
    data.SetRecordset(rs);
    data.SetIndexFields(QStringLiteral("L_ZTBH,L_BH,state"));
    QCOMPARE(data.IndexFields(), (QStringList{"L_ZTBH", "L_BH", "state"}));

    QVERIFY(data.Locate(QVariantList{1, 10, 3}, 1));
    // The column was created as vc_jjdm, so this also shows that field names are matched without
    // regard to case.
    QCOMPARE(TADORecordData::GetFieldValue(rs, "VC_JJDM").toString(), QStringLiteral("150002"));
    // Key elements as texts, as a NodeID made by the dialog carries them.
    QVERIFY(data.Locate(QVariantList{QStringLiteral("2"), 10, 1}, 1));
    QVERIFY(TADORecordData::GetFieldValue(rs, "vc_jjdm").isNull());
    // No match leaves the cursor.
    QVERIFY(!data.Locate(QVariantList{3, 10, 1}, 1));
    // Positions count from 1. The last hit was the third row, and the failed search must not have
    // moved away from it.
    QCOMPARE(rs->absolutePosition(), 3);
    // A filter set afterwards is followed.
    rs->setFilter(QStringLiteral("L_ZTBH = 1"));
    QVERIFY(data.Locate(QVariantList{1, 10, 1}, 1));
    QCOMPARE(rs->absolutePosition(), 1);
    // The row is still in the recordset, but the filter hides it, so Locate must not find it
    // through anything remembered from before.
    QVERIFY(!data.Locate(QVariantList{2, 10, 1}, 1));
    rs->setSort(QStringLiteral("state DESC"));
    QVERIFY(data.Locate(QVariantList{1, 10, 3}, 1));
    // The filter is still on. Of the two rows left, the one with state 3 now comes first, so the
    // key that stood at position 2 is found at 1.
    QCOMPARE(rs->absolutePosition(), 1);
    // An unknown field throws instead of giving Null, since Null is a proper value, as in the
    // third row.
    QVERIFY_THROWS_EXCEPTION(RecordsetError, TADORecordData::GetFieldValue(rs, "nosuch"));
    // Nothing set: no match, no crash.
    TADORecordData none;
    QVERIFY(!none.Locate(1));
}

void TestHostUtils::strToArray_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("plain") << "1,2,3" << "," << QStringList{"1", "2", "3"};
    // Four separators make five parts, with the empty ones at both ends and in the middle kept.
    QTest::newRow("empty parts kept") << ",a,,b," << "," << QStringList{"", "a", "", "b", ""};
    // Empty text gives no parts at all, not one empty part.
    QTest::newRow("empty text") << "" << "," << QStringList{};
    QTest::newRow("no separator in text") << "abc" << ";" << QStringList{"abc"};
    QTest::newRow("long separator") << "a||b|c" << "||" << QStringList{"a", "b|c"};
}

void TestHostUtils::strToArray()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, parts);
    QCOMPARE(StrToArray(text, separator), parts);
}

void TestHostUtils::isNumericTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    for (const char *t : {"0", "12", "-3.5", "+7", ".5", "5.", "1e3", "2.5E-2", " 42 "})
        QTest::newRow(t) << QString::fromLatin1(t) << true;
    for (const char *t : {"", " ", "abc", "1,000", "1.2.3", "inf", "nan", "0x10", "-", "1e", "12a"})
        QTest::newRow(*t ? t : "empty") << QString::fromLatin1(t) << false;
}

void TestHostUtils::isNumericTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(isNumeric(text), numeric);
}

void TestHostUtils::dateTexts()
{
    const QDateTime dt(QDate(2024, 2, 29), QTime(9, 5, 7));
    QCOMPARE(qzDateToStr(dt), QStringLiteral("2024-02-29"));
    QCOMPARE(qzTimeToStr(dt), QStringLiteral("09:05:07"));
    QCOMPARE(qzDateToStr(QDateTime()), QString());
    // What qzDateToStr writes reads back; anything else gives the default.
    const QDateTime fallback(QDate(2000, 1, 1), QTime(0, 0));
    // The text carries no time, so reading it back gives midnight and not 09:05:07.
    QCOMPARE(qzStrToDateTime(qzDateToStr(dt), fallback), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
    QCOMPARE(qzStrToDateTime(qzDateTimeToStr(dt), fallback), dt);
    // A day that does not exist counts as unreadable; it is not carried over into March.
    QCOMPARE(qzStrToDateTime(QStringLiteral("2024-02-30"), fallback), fallback);
    QCOMPARE(qzStrToDateTime(QStringLiteral("29/02/2024"), fallback), fallback);
    QCOMPARE(qzStrToDateTime(QString(), fallback), fallback);
}

void TestHostUtils::oleDates_data()
{
    QTest::addColumn<double>("ole");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::newRow("epoch") << 0.0 << QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    QTest::newRow("1900-01-01") << 2.0 << QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    QTest::newRow("noon") << 45351.5 << QDateTime(QDate(2024, 2, 29), QTime(12, 0));
    QTest::newRow("six am") << 45351.25 << QDateTime(QDate(2024, 2, 29), QTime(6, 0));
    // For negative numbers the whole part counts days backwards but the fraction still counts
    // forwards within the day: -1 is 1899-12-29, and .25 makes it 06:00. Plain subtraction would
    // give 18:00 on the 28th.
    QTest::newRow("before epoch") << -1.25 << QDateTime(QDate(1899, 12, 29), QTime(6, 0));
}

void TestHostUtils::oleDates()
{
    QFETCH(double, ole);
    QFETCH(QDateTime, dateTime);
    QCOMPARE(qzOleToDateTime(ole), dateTime);
    QCOMPARE(qzDateTimeToOle(dateTime), ole);
}

void TestHostUtils::varToDateTime()
{
    const QDateTime dt(QDate(2023, 7, 1), QTime(10, 0));
    QVERIFY(!qzVarToDateTime(QVariant()).isValid());
    // Here 0.0 means no date, although qzOleToDateTime turns the same number into the epoch. The
    // check after next is the way back, where an invalid date becomes 0.0.
    QVERIFY(!qzVarToDateTime(QVariant(0.0)).isValid());
    QVERIFY(!qzVarToDateTime(QVariant(QString())).isValid());
    QCOMPARE(qzDateTimeToOle(qzVarToDateTime(QVariant())), 0.0);
    QCOMPARE(qzVarToDateTime(QVariant(dt)), dt);
    QCOMPARE(qzVarToDateTime(QVariant(QDate(2023, 7, 1))), QDateTime(QDate(2023, 7, 1), QTime(0, 0)));
    // Ten o'clock is 10/24 of a day, which no double holds exactly, so the conversion has to round
    // to get back to the same time.
    QCOMPARE(qzVarToDateTime(QVariant(qzDateTimeToOle(dt))), dt);
    QCOMPARE(qzVarToDateTime(QVariant(QStringLiteral("2023-07-01 10:00:00"))), dt);
}

void TestHostUtils::iniFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("host.ini"));

    // The 42 shows whether a failed read leaves the caller's variable alone; it is set again
    // below, after a read that succeeds.
    int value = 42;
    QVERIFY(!ReadIniValue(path, "SysInfo", "AccountDateStep", value)); // no file
    QCOMPARE(value, 42);
    {
        TqzIniFile ini(path);
        ini.WriteInteger("SysInfo", "AccountDateStep", -1);
        ini.WriteString("SysInfo", "Note", QStringLiteral("中文, 含逗号"));
        ini.WriteString("LastSelect", "FieldValue", QStringLiteral("abc"));
        ini.WriteString("LastSelect", "Bad", QStringLiteral("x1"));
        QVERIFY(ini.UpdateFile());
    }
    QVERIFY(ReadIniValue(path, "SysInfo", "AccountDateStep", value));
    QCOMPARE(value, -1);
    value = 42;
    QVERIFY(!ReadIniValue(path, "SysInfo", "Missing", value));
    QVERIFY(!ReadIniValue(path, "Other", "AccountDateStep", value));
    QVERIFY(!ReadIniValue(path, "LastSelect", "Bad", value)); // not an integer
    QCOMPARE(value, 42);

    // A new object on the same path, so the values come from the file and not from the memory of
    // the one that wrote them.
    TqzIniFile ini(path);
    QCOMPARE(ini.ReadInteger("SysInfo", "AccountDateStep", 0), -1);
    QCOMPARE(ini.ReadInteger("SysInfo", "Missing", 7), 7);
    QCOMPARE(ini.ReadInteger("LastSelect", "Bad", 7), 7);
    QCOMPARE(ini.ReadString("SysInfo", "Note", QString()), QStringLiteral("中文, 含逗号"));
    QCOMPARE(ini.ReadString("Nowhere", "Note", QStringLiteral("默认")), QStringLiteral("默认"));
    QVERIFY(ini.SectionExists("LastSelect"));
    ini.EraseSection("LastSelect");
    QVERIFY(!ini.SectionExists("LastSelect"));
    QVERIFY(ini.ValueExists("SysInfo", "Note"));
    ini.DeleteKey("SysInfo", "Note");
    QVERIFY(!ini.ValueExists("SysInfo", "Note"));

    // The file lies beside the executable, unless QZ_INI names another.
    const QByteArray saved = qgetenv("QZ_INI");
    qunsetenv("QZ_INI");
    QCOMPARE(IniFilename(), QCoreApplication::applicationDirPath() + QStringLiteral("/tst_host_utils.ini"));
    qputenv("QZ_INI", path.toLocal8Bit());
    QCOMPARE(IniFilename(), path);
    // An empty result from qgetenv stands for a variable that was not set, so it is removed again
    // rather than set to nothing.
    if (saved.isEmpty())
        qunsetenv("QZ_INI");
    else
        qputenv("QZ_INI", saved);
}

void TestHostUtils::msgBoxHandler()
{
    QStringList calls;
    // The handler notes its calls in a local list by reference, so it must not stay installed when
    // this function ends. It answers 2 so that its answer differs from the 1 of the next handler.
    QzMsgBoxHandler first = [&](const QString &text, const QString &caption, int flags) {
        calls << QStringLiteral("%1|%2|%3").arg(text, caption).arg(flags);
        return 2;
    };
    const QzMsgBoxHandler original = setQzMsgBoxHandler(first);
    QVERIFY(original);
    QCOMPARE(qzMsgBox(QStringLiteral("记录已被他人修改"), QStringLiteral("修改TA结转设置"), QZ_MB_ICONWARNING), 2);
    QCOMPARE(calls, QStringList{QStringLiteral("记录已被他人修改|修改TA结转设置|%1").arg(QZ_MB_ICONWARNING)});

    // The previous handler comes back to the caller and can be put back.
    const QzMsgBoxHandler previous = setQzMsgBoxHandler([](const QString &, const QString &, int) { return 1; });
    // Calling the returned handler directly reaches the first one, which answers 2 and adds a
    // second entry. The qzMsgBox call after it goes to the new handler, so the list stays at two.
    QCOMPARE(previous(QStringLiteral("t"), QStringLiteral("c"), QZ_MB_ICONERROR), 2);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(qzMsgBox(QStringLiteral("x"), QStringLiteral("y"), QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2), 1);
    QCOMPARE(calls.size(), 2);
    setQzMsgBoxHandler(original);

    // An empty handler restores the standard box, which is never returned empty.
    setQzMsgBoxHandler(first);
    setQzMsgBoxHandler(QzMsgBoxHandler());
    // The swap returns the handler that was active after the empty one was passed, and puts the
    // original back in the same step.
    QVERIFY(setQzMsgBoxHandler(original));
}

void TestHostUtils::msgBoxStandard_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("expected");
    const QStringList ok{QStringLiteral("确定")};
    const QStringList okCancel{QStringLiteral("确定"), QStringLiteral("取消")};
    QTest::newRow("error, enter") << 16 << int(Qt::Key_Return) << ok << "确定" << int(QMessageBox::Critical) << 1;
    // With one button there is no cancel answer to give, so Escape returns 1 as well.
    QTest::newRow("warning, escape") << 48 << int(Qt::Key_Escape) << ok << "确定" << int(QMessageBox::Warning) << 1;
    QTest::newRow("confirm, enter takes cancel") << 289 << int(Qt::Key_Return) << okCancel << "取消" << int(QMessageBox::Question) << 2;
    QTest::newRow("confirm, escape") << 289 << int(Qt::Key_Escape) << okCancel << "取消" << int(QMessageBox::Question) << 2;
    // 33 and 289 differ by 256 alone, which moves the default button from the first to the second.
    // That is why Enter answers 1 here and 2 above, with the same buttons and icon.
    QTest::newRow("ok/cancel, ok default") << 33 << int(Qt::Key_Return) << okCancel << "确定" << int(QMessageBox::Question) << 1;
}

void TestHostUtils::msgBoxStandard()
{
    QFETCH(int, flags);
    QFETCH(int, key);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(int, icon);
    QFETCH(int, expected);

    QStringList seenButtons;
    QString seenDefault, seenTitle, seenText;
    int seenIcon = -1;
    // The timer has to be set before qzMsgBox, which does not return until the box is closed. It
    // fires in the box's own event loop, when the box is the active modal widget, and may use the
    // locals by reference because this function is still waiting.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *b : box->buttons())
            seenButtons << b->text();
        seenDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
        seenIcon = int(box->icon());
        seenTitle = box->windowTitle();
        seenText = box->text();
        // The key closes the box and lets qzMsgBox return, so everything to be checked has to be
        // read before it.
        QTest::keyClick(box, Qt::Key(key));
    });
    const int answer = qzMsgBox(QStringLiteral("确认删除选中的记录吗？"), QStringLiteral("删除TA结转数据"), flags);
    // The order of the buttons depends on the platform's style, so both lists are sorted before
    // they are compared.
    seenButtons.sort();
    QStringList sortedButtons = buttons;
    sortedButtons.sort();
    QCOMPARE(seenButtons, sortedButtons);
    QCOMPARE(seenDefault, defaultButton);
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenTitle, QStringLiteral("删除TA结转数据"));
    QCOMPARE(seenText, QStringLiteral("确认删除选中的记录吗？"));
    QCOMPARE(answer, expected);
}

void TestHostUtils::colourValues()
{
    QCOMPARE(TColorToQColor(0x000000FF), QColor(255, 0, 0));      // clRed is 0x00BBGGRR
    // The lowest byte is red: 0x00F0E0D0 has red D0, green E0 and blue F0.
    QCOMPARE(TColorToQColor(0x00F0E0D0), QColor(0xD0, 0xE0, 0xF0));
    QCOMPARE(TColorToQColor(clWindow), QApplication::palette().color(QPalette::Base));
    QCOMPARE(TColorToQColor(clBtnFace), QApplication::palette().color(QPalette::Button));
    QCOMPARE(TColorToQColor(clHighlight), QApplication::palette().color(QPalette::Highlight));
    QVERIFY(!TColorToQColor(clNone).isValid());
    QCOMPARE(QColorToTColor(QColor(0xD0, 0xE0, 0xF0)), 0x00F0E0D0u);
}

void TestHostUtils::sharedBlockCreatedAndShared()
{
    // The process id goes into the handle so that two test runs at the same time do not share a
    // block; process 1234 uses 12347.
    const qint64 handle = QCoreApplication::applicationPid() * 10 + 7;
    const QString name = SharedDisplayBlockName(handle);
    QCOMPARE(name, QStringLiteral("GlobalMemoryVariantOf%1").arg(handle));
    // A block left by a run that broke off would keep its old values and fail the check for zeros
    // below.
    NamedSharedMemory::remove(name);
    {
        // The braces end the host's life before the last check, which needs the block to be gone.
        SharedDisplayBlock host;
        host.create(handle);
        QVERIFY(host.isOpen());
        // A new block is zero-filled.
        for (std::size_t off : {SharedDisplayLayout::RowColor, SharedDisplayLayout::AltRowColor,
                                SharedDisplayLayout::SelectedRowColor, SharedDisplayLayout::PendingFontColor})
            QCOMPARE(host.readColor(off), 0u);
        host.setColors(0x00FFFFFF, 0x00EEEEEE, 0x00CC8844, clWindow);

        // A second opener (the module) sees the host's values at the fixed offsets.
        NamedSharedMemory reader;
        reader.openOrCreate(name, SharedDisplayLayout::Size);
        QVERIFY(!reader.created());
        const auto *bytes = static_cast<const unsigned char *>(reader.data());
        auto at = [&](std::size_t off) { uint32_t v; memcpy(&v, bytes + off, 4); return v; };
        // The offsets are written as plain numbers because the other side reads at these places.
        // Moving a field in SharedDisplayLayout has to fail here instead of going unnoticed.
        QCOMPARE(at(256), 0x00FFFFFFu);
        QCOMPARE(at(260), 0x00EEEEEEu);
        QCOMPARE(at(268), 0x00CC8844u);
        QCOMPARE(at(308), clWindow);
        // These four bytes lie between two colours that setColors has written, and they must stay
        // zero.
        QCOMPARE(at(264), 0u);
        // Writes after opening are seen at once.
        host.writeColor(SharedDisplayLayout::RowColor, 0x00123456);
        QCOMPARE(at(256), 0x00123456u);
    }
    // The host's block goes with it.
    QVERIFY(!NamedSharedMemory::remove(name));
}

void TestHostUtils::sharedBlockBadName()
{
    NamedSharedMemory memory;
    try {
        memory.openOrCreate(QStringLiteral("bad/name"), 352);
        // This is reached only when nothing was thrown.
        QFAIL("a name with a slash was accepted");
    } catch (const NamedSharedMemoryError &e) {
        QVERIFY(e.code() != 0);
        QVERIFY(!e.message().isEmpty());
    }
    QVERIFY(!memory.isOpen());
}

QTEST_MAIN(TestHostUtils)
#include "tst_hostutils.moc"
