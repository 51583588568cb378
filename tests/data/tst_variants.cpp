/*
 * Table-driven Qt tests that pin down how variants turn into text and numbers and how they
 * compare, including arrays of variants. Each _data slot fills a table, and Qt Test runs the slot
 * of the same name once per row, so column names and types must match the QFETCH lines there. The
 * array checks have no table and run once. No state is shared between the cases.
 */
#include "Variants.h"

#include <QDateTime>
#include <QTest>

// Q_OBJECT in a .cpp file needs the .moc include at the end, or the slots' meta-object code is not
// built.
class TstVariants : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void varToStr_data();
    void varToStr();
    void variantToFloat_data();
    void variantToFloat();
    void compare_data();
    void compare();
    void arrays();
};

void TstVariants::varToStr_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("null") << QVariant() << "";
    QTest::newRow("int") << QVariant(-42) << "-42";
    // 2^53 + 1 has no exact double: a conversion through double would print 9007199254740992.
    QTest::newRow("int64") << QVariant(qlonglong(9007199254740993LL)) << "9007199254740993";
    QTest::newRow("double") << QVariant(1.25) << "1.25";
    QTest::newRow("double whole") << QVariant(3.0) << "3";
    QTest::newRow("double tenth") << QVariant(0.1) << "0.1";
    QTest::newRow("bool") << QVariant(true) << "True";
    QTest::newRow("date") << QVariant(QDate(2024, 3, 5)) << "2024-03-05";
    // A time of exactly 00:00:00 is left out of the text, so this row reads like the plain date
    // above.
    QTest::newRow("midnight") << QVariant(QDateTime(QDate(2024, 3, 5), QTime(0, 0))) << "2024-03-05";
    QTest::newRow("datetime") << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7))) << "2024-03-05 09:08:07";
    QTest::newRow("text") << QVariant(QStringLiteral("华夏")) << "华夏";
}

void TstVariants::varToStr()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(VarToStr(value), text);
}

void TstVariants::variantToFloat_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("number");
    QTest::newRow("null") << QVariant() << 0.0;
    QTest::newRow("int") << QVariant(7) << 7.0;
    QTest::newRow("double") << QVariant(-2.5) << -2.5;
    // Text is not parsed here, whereas VarCompareValue does match 12 with "12".
    QTest::newRow("numeric text gives 0") << QVariant(QStringLiteral("12.5")) << 0.0;
    QTest::newRow("bool is not a number") << QVariant(true) << 0.0;
}

void TstVariants::variantToFloat()
{
    QFETCH(QVariant, value);
    QFETCH(double, number);
    // QCOMPARE is fuzzy for doubles, but against an expected 0.0 only an exact zero passes.
    QCOMPARE(VariantToFloat(value), number);
}

void TstVariants::compare_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("null null") << QVariant() << QVariant() << true;
    // QVariant(QString()) still carries a string type, so it must differ from a variant with no
    // type.
    QTest::newRow("null empty text") << QVariant() << QVariant(QString()) << false;
    QTest::newRow("null zero") << QVariant() << QVariant(0) << false;
    QTest::newRow("int double") << QVariant(2) << QVariant(2.0) << true;
    QTest::newRow("int numeric text") << QVariant(12) << QVariant(QStringLiteral("12")) << true;
    QTest::newRow("numeric text int") << QVariant(QStringLiteral("12.0")) << QVariant(12) << true;
    QTest::newRow("int other text") << QVariant(12) << QVariant(QStringLiteral("12a")) << false;
    QTest::newRow("texts exact") << QVariant(QStringLiteral("abc")) << QVariant(QStringLiteral("abc")) << true;
    QTest::newRow("texts case differs") << QVariant(QStringLiteral("abc")) << QVariant(QStringLiteral("ABC")) << false;
    // Numeric comparison applies only when one side is a number: "12.0" equals 12, yet "1.0" and
    // "1" differ as texts.
    QTest::newRow("two numeric texts as texts") << QVariant(QStringLiteral("1.0")) << QVariant(QStringLiteral("1")) << false;
    // As doubles both would round to 9007199254740992 and wrongly match.
    QTest::newRow("big ints") << QVariant(qlonglong(9007199254740993LL)) << QVariant(qlonglong(9007199254740992LL)) << false;
}

void TstVariants::compare()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, equal);
    // Only zero or non-zero is checked, in both argument orders; the sign is left open.
    QCOMPARE(VarCompareValue(a, b) == 0, equal);
    QCOMPARE(VarCompareValue(b, a) == 0, equal);
}

void TstVariants::arrays()
{
    const QVariant a = VarArrayOf({1, 25, 2});
    QVERIFY(VarIsArray(a));
    QVERIFY(!VarIsArray(QVariant(1)));
    QVERIFY(VarIsNull(Null()));
    // Elements follow the mixed-type rules too: 25 matches "25" and 2 matches 2.0.
    QCOMPARE(VarCompareValue(a, VarArrayOf({1, QStringLiteral("25"), 2.0})), 0);
    QVERIFY(VarCompareValue(a, VarArrayOf({1, 25, 3})) != 0);
    // Equal leading elements are not enough; the lengths must match.
    QVERIFY(VarCompareValue(a, VarArrayOf({1, 25})) != 0);
    QVERIFY(VarCompareValue(a, QVariant(1)) != 0);
    QCOMPARE(VarCompareValue(VarArrayOf({QVariant(), 1}), VarArrayOf({QVariant(), 1})), 0);
}

QTEST_GUILESS_MAIN(TstVariants)
#include "tst_variants.moc"
