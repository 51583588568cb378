/*
 * Checks that rowset XML is read into a recordset with the right columns, types and values, and
 * that what the writer produces reads back the same. Most inputs are put together from column and
 * row fragments in capital placeholder prefixes, which a helper turns into real prefixes while it
 * wraps them in namespace declarations and a schema. The text or bytes then go through
 * ReadRowsetXml, which gives a null pointer and an error text on failure, so a test checks the
 * pointer before it touches the recordset. The tests share no state and can run in any order.
 */
#include "RowsetXml.h"
#include "Variants.h"

#include <QDateTime>
#include <QStringEncoder>
#include <QTest>

namespace {

// A rowset text with chosen prefixes; `columns` are AttributeType elements written with those
// prefixes (S, D, R stand for the schema, datatype and rowset prefixes), `rows` z:row elements (Z).
QString rowset(const QString &columns, const QString &rows, const QString &s = QStringLiteral("s"),
               const QString &dt = QStringLiteral("dt"), const QString &rs = QStringLiteral("rs"),
               const QString &z = QStringLiteral("z"))
{
    // The replacements run one after another and are case-sensitive. With the lower-case prefixes
    // used here, a prefix already filled in is not replaced again: with s = "z" and dt = "s", "S:"
    // becomes "z:" and "D:" becomes "s:". Attribute values go through the same replacement, so
    // test data must not contain "S:", "D:", "R:" or "Z:".
    auto fill = [&](QString t) {
        return t.replace(QLatin1String("S:"), s + u':').replace(QLatin1String("D:"), dt + u':')
            .replace(QLatin1String("R:"), rs + u':').replace(QLatin1String("Z:"), z + u':');
    };
    // arg() binds to the literal head before the concatenation, so a percent sign in columns or
    // rows is not taken for a placeholder.
    return fill(QStringLiteral("<xml xmlns:%1='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
                               "xmlns:%2='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                               "xmlns:%3='urn:schemas-microsoft-com:rowset' xmlns:%4='#RowsetSchema'>"
                               "<S:Schema id='RowsetSchema'><S:ElementType name='row' content='eltOnly'>")
                    .arg(s, dt, rs, z)
                + columns + QStringLiteral("</S:ElementType></S:Schema><R:data>") + rows
                + QStringLiteral("</R:data></xml>"));
}

QString column(const QString &name, int number, const QString &datatype, const QString &extra = QString())
{
    // extra lands on the AttributeType element, datatype on its child. column("rowid", 3,
    // "D:type='i8'", "R:hidden='true'") gives R:number='3' R:hidden='true' outside and D:type='i8'
    // inside.
    return QStringLiteral("<S:AttributeType name='%1' R:number='%2' %4><S:datatype %3/></S:AttributeType>")
        .arg(name)
        .arg(number)
        .arg(datatype, extra);
}

} // namespace

class TstRowsetXml : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row it added.
    void types_data();
    void types();
    void nullAndEmpty();
    void hiddenAndDecimalScale();
    void otherPrefixes_data();
    void otherPrefixes();
    void malformed_data();
    void malformed();
    void roundTrip();
    void columnNames();
    void rowsFollowSchemaOrder();
    void declaredEncoding();
};

void TstRowsetXml::types_data()
{
    QTest::addColumn<QString>("datatype");
    QTest::addColumn<QString>("text");
    // The enum travels as an int; types() casts the field's type the same way before comparing.
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("int") << "D:type='int'" << "-17" << int(FieldType::Integer) << QVariant(-17);
    QTest::newRow("i4 blanks") << "D:type='i4'" << " 5 " << int(FieldType::Integer) << QVariant(5);
    // This is 2^53 + 1, which a double cannot hold. A reader that went through a double would
    // return 9007199254740992.
    QTest::newRow("i8") << "D:type='i8'" << "9007199254740993" << int(FieldType::BigInt)
                        << QVariant(qlonglong(9007199254740993LL));
    // The expected value is a double, so a Decimal column has to deliver its values in that type
    // too.
    QTest::newRow("number") << "D:type='number' R:scale='2' R:precision='18'" << "1234.5" << int(FieldType::Decimal)
                            << QVariant(1234.5);
    QTest::newRow("float") << "D:type='float'" << "1e-3" << int(FieldType::Double) << QVariant(0.001);
    QTest::newRow("string") << "D:type='string' D:maxLength='20'" << "华夏基金" << int(FieldType::String)
                            << QVariant(QStringLiteral("华夏基金"));
    // No zone is written in the text, so the expected value is a QDateTime in local time.
    QTest::newRow("dateTime") << "D:type='dateTime'" << "2024-03-05T09:08:07" << int(FieldType::DateTime)
                              << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7)));
    QTest::newRow("dateTime ms") << "D:type='dateTime'" << "2024-03-05T09:08:07.250" << int(FieldType::DateTime)
                                 << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7, 250)));
    QTest::newRow("boolean 1") << "D:type='boolean'" << "1" << int(FieldType::Boolean) << QVariant(true);
    QTest::newRow("boolean False") << "D:type='boolean'" << "False" << int(FieldType::Boolean) << QVariant(false);
}

void TstRowsetXml::types()
{
    QFETCH(QString, datatype);
    QFETCH(QString, text);
    QFETCH(int, fieldType);
    QFETCH(QVariant, value);
    QString error;
    // The column is declared as "v" and asked for as "V" below, which makes every row of the table
    // check the case-insensitive lookup as well.
    const RecordsetPtr rs = ReadRowsetXml(rowset(column("v", 1, datatype), "<Z:row v='" + text + "'/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(int(rs->field(0).type), fieldType);
    QCOMPARE(rs->recordCount(), 1);
    const QVariant got = rs->value("V");
    // QVariant equality converts between number types, so an int 5 would equal a qlonglong 5. The
    // type has to be compared separately.
    QCOMPARE(got.typeId(), value.typeId());
    QCOMPARE(got, value);
}

void TstRowsetXml::nullAndEmpty()
{
    const QString cols = column("t", 1, "D:type='string'") + column("n", 2, "D:type='int'");
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(rowset(cols, "<Z:row t='' n=''/><Z:row/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->recordCount(), 2);
    // An empty attribute is an empty text; on a number column it can only be Null.
    QVERIFY(!VarIsNull(rs->valueAt(0, 0)));
    // This comparison cannot tell a null QString from an empty one; the Null check before it makes
    // the distinction.
    QCOMPARE(rs->valueAt(0, 0).toString(), QString());
    QVERIFY(VarIsNull(rs->valueAt(0, 1)));
    // An absent attribute is Null.
    QVERIFY(VarIsNull(rs->valueAt(1, 0)));
    QVERIFY(VarIsNull(rs->valueAt(1, 1)));

    // The writer keeps the difference.
    const RecordsetPtr back = ReadRowsetXml(WriteRowsetXml(*rs), &error);
    QVERIFY2(back, qPrintable(error));
    QVERIFY(!VarIsNull(back->valueAt(0, 0)));
    QVERIFY(VarIsNull(back->valueAt(1, 0)));
}

void TstRowsetXml::hiddenAndDecimalScale()
{
    const QString cols = column("L_ZTBH", 1, "D:type='int'")
                         + column("f_je", 2, "D:type='number' R:dbtype='numeric' R:scale='6' R:precision='20'")
                         + column("rowid", 3, "D:type='i8'", "R:hidden='true'");
    QString error;
    // The amount has seven decimals for a scale of six: the seventh, 9, rounds the sixth up from 8
    // to 9.
    RecordsetPtr rs = ReadRowsetXml(rowset(cols, "<Z:row L_ZTBH='1' f_je='12.3456789' rowid='77'/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    QVERIFY(!rs->field(0).hidden);
    QVERIFY(rs->field(2).hidden);
    QCOMPARE(rs->field(1).type, FieldType::Decimal);
    QCOMPARE(rs->field(1).scale, 6);
    QCOMPARE(rs->field(1).precision, 20);
    // Rounded to the column's scale, every digit of it kept.
    QCOMPARE(VarToStr(rs->value("F_JE")), QStringLiteral("12.345679"));

    // The old recordset stays alive until the reader has returned, so it can be written and
    // replaced in one statement. The second pass must bring the hidden flag and the scale along,
    // and must not change the rounded amount.
    rs = ReadRowsetXml(WriteRowsetXml(*rs), &error);
    QVERIFY2(rs, qPrintable(error));
    QVERIFY(rs->field(2).hidden);
    QCOMPARE(rs->field(1).scale, 6);
    QCOMPARE(VarToStr(rs->value("f_je")), QStringLiteral("12.345679"));
    QCOMPARE(rs->value("rowid"), QVariant(qlonglong(77)));
}

void TstRowsetXml::otherPrefixes_data()
{
    QTest::addColumn<QString>("xml");
    const QString cols = column("a", 1, "D:type='int'") + column("b", 2, "D:type='string'");
    // The second row leaves out b, so otherPrefixes() can expect Null there whatever the prefixes
    // are.
    const QString rows = "<Z:row a='1' b='x'/><Z:row a='2'/>";
    QTest::newRow("renamed") << rowset(cols, rows, "sch", "typ", "ado", "r");
    // The familiar prefixes are bound to each other's namespaces: z is the schema, s the
    // datatypes, dt the rowset and rs the rows. A reader that compared prefixes instead of
    // namespace URIs would fail here.
    QTest::newRow("swapped") << rowset(cols, rows, "z", "s", "dt", "rs");
    // Schema elements in a default namespace, the row namespace declared on rs:data.
    QTest::newRow("default namespace")
        << QStringLiteral("<root xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                          "xmlns:q='urn:schemas-microsoft-com:rowset'>"
                          "<Schema xmlns='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' id='RowsetSchema'>"
                          "<ElementType name='row' content='eltOnly'>"
                          "<AttributeType name='a' q:number='1'><datatype dt:type='int'/></AttributeType>"
                          "<AttributeType name='b' q:number='2'><datatype dt:type='string'/></AttributeType>"
                          "</ElementType></Schema>"
                          "<q:data xmlns:w='#RowsetSchema'><w:row a='1' b='x'/><w:row a='2'/></q:data></root>");
}

void TstRowsetXml::otherPrefixes()
{
    QFETCH(QString, xml);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(xml, &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->fieldNames(), QStringList({"a", "b"}));
    QCOMPARE(rs->field(0).type, FieldType::Integer);
    QCOMPARE(rs->recordCount(), 2);
    QCOMPARE(rs->valueAt(0, 1), QVariant(QStringLiteral("x")));
    QCOMPARE(rs->valueAt(1, 0), QVariant(2));
    QVERIFY(VarIsNull(rs->valueAt(1, 1)));
}

void TstRowsetXml::malformed_data()
{
    // Bytes rather than text, so that input which is no valid text at all can be passed too.
    QTest::addColumn<QByteArray>("xml");
    const QString cols = column("n", 1, "D:type='int'");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not xml") << QByteArray("-1 error");
    // The first 120 characters end inside the root's start tag, among the namespace declarations.
    QTest::newRow("unclosed") << rowset(cols, "<Z:row n='1'/>").left(120).toUtf8();
    // The quote is left open, so the closing tags that rowset() appends fall into the attribute
    // value, where "<" is not allowed.
    QTest::newRow("truncated row") << rowset(cols, "<Z:row n='1").toUtf8();
    QTest::newRow("bad entity") << rowset(cols, "<Z:row n='&bogus;'/>").toUtf8();
    QTest::newRow("no schema") << QByteArray("<xml><data/></xml>");
    QTest::newRow("undeclared prefix") << QByteArray("<xml><s:Schema/></xml>");
    // The usual prefix bound to a foreign namespace is not the schema.
    QTest::newRow("wrong namespace")
        << QString(rowset(cols, "<Z:row n='1'/>")).replace("uuid:BDC6E3F0", "uuid:00000000").toUtf8();
    // There are no rows, so the failure has to come from the schema itself. The duplicate column
    // below works the same way.
    QTest::newRow("unknown type") << rowset(column("n", 1, "D:type='hologram'"), "").toUtf8();
    QTest::newRow("text in int column") << rowset(cols, "<Z:row n='12x'/>").toUtf8();
    // The value is a well-formed number, but larger than 2147483647, the most a 32-bit int holds.
    QTest::newRow("int overflow") << rowset(cols, "<Z:row n='99999999999'/>").toUtf8();
    QTest::newRow("bad date") << rowset(column("d", 1, "D:type='dateTime'"), "<Z:row d='2024-13-45'/>").toUtf8();
    QTest::newRow("duplicate column") << rowset(cols + column("n", 2, "D:type='int'"), "").toUtf8();
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe<xml", 7);
}

void TstRowsetXml::malformed()
{
    QFETCH(QByteArray, xml);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(xml, &error);
    // A failed read must give no recordset at all, not a partly filled one, and must explain
    // itself. The error text starts empty, so whatever it holds comes from this call.
    QVERIFY(rs.isNull());
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(QStringLiteral("结果集XML")), qPrintable(error));
}

void TstRowsetXml::roundTrip()
{
    const QVector<FieldDef> fields = {
        {"L_ZTBH", FieldType::Integer},
        {"vc_text", FieldType::String, 200},
        {"d_date", FieldType::DateTime},
        {"f_je", FieldType::Decimal, 0, 18, 2},
        {"b_flag", FieldType::Boolean},
        {"f_rate", FieldType::Double},
    };
    // Both kinds of quotes, markup and comment marks test the escaping. Tab, line feed and
    // carriage return would come back as blanks if written raw, because an XML parser normalises
    // them in attribute values. The empty text must stay last, since the final check finds it by
    // position.
    const QStringList texts = {
        QStringLiteral("say \"hi\""), QStringLiteral("it's"), QStringLiteral("<a href='x'>&amp;</a>"),
        QStringLiteral("line\nbreak\ttab\rcr"), QStringLiteral("  blanks  "), QStringLiteral("中文，全角；符号"),
        QStringLiteral("]]> --> <!--"), QString(),
    };
    QVector<QVector<QVariant>> rows;
    // The amounts are multiples of 0.25, from -3 for i = 0 to 5.75 for i = 7, so two decimals hold
    // them exactly. The thirds have no finite decimal form and put the double's text to the test.
    for (int i = 0; i < texts.size(); ++i)
        rows.push_back({i, texts.at(i), QDateTime(QDate(2024, 1, 1 + i), QTime(i, 30)), i * 1.25 - 3, i % 2 == 0,
                        i / 3.0});
    // A row of invalid variants, which have to come back as Null in every column type.
    rows.push_back({QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});

    QString error;
    const RecordsetPtr rs = ReadRowsetXml(WriteRowsetXml(fields, rows), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->recordCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < fields.size(); ++c) {
            const QVariant got = rs->valueAt(r, c);
            const QVariant want = rows.at(r).at(c);
            if (fields.at(c).type == FieldType::Double && want.isValid())
                QCOMPARE(got.toDouble(), want.toDouble()); // shortest text reads back the same double
            else if (fields.at(c).type == FieldType::String && want.isValid())
                QCOMPARE(got.toString(), want.toString());
            else
                QCOMPARE(got, want);
        }
    }
    // An empty text stays an empty text, not Null.
    QVERIFY(!VarIsNull(rs->valueAt(texts.size() - 1, 1)));
}

void TstRowsetXml::columnNames()
{
    // Names that are no XML names, and one that repeats another without regard to case.
    const QVector<FieldDef> fields = {{"vc name", FieldType::String}, {"1st", FieldType::Integer},
                                      {"a:b", FieldType::String}, {"x&y\"", FieldType::String},
                                      {"名称", FieldType::String}, {"c0", FieldType::String},
                                      {"C0", FieldType::String}};
    const QVector<QVector<QVariant>> rows = {{"v1", 1, "v3", "v4", "v5", "v6", "v7"}};
    const QString xml = WriteRowsetXml(fields, rows);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(xml, &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->fieldCount(), fields.size());
    // Columns are compared by position, because a lookup that ignores case could not tell "c0"
    // from "C0".
    for (int i = 0; i < fields.size(); ++i) {
        QCOMPARE(rs->field(i).name, fields.at(i).name);
        QCOMPARE(VarToStr(rs->valueAt(0, i)), VarToStr(rows.at(0).at(i)));
    }
    QCOMPARE(rs->value(QStringLiteral("VC NAME")), QVariant(QStringLiteral("v1")));
}

void TstRowsetXml::rowsFollowSchemaOrder()
{
    // Columns declared out of order (rs:number decides), row attributes in any order, an
    // attribute of no column ignored.
    const QString cols = column("b", 2, "D:type='string'") + column("a", 1, "D:type='int'");
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(rowset(cols, "<Z:row b='x' extra='?' a='5'/><Z:row a='6' b='y'/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    // "b" is declared first but numbered 2, so "a" must be column 0 here and in the value checks
    // below.
    QCOMPARE(rs->fieldNames(), QStringList({"a", "b"}));
    QCOMPARE(rs->valueAt(0, 0), QVariant(5));
    QCOMPARE(rs->valueAt(0, 1), QVariant(QStringLiteral("x")));
    QCOMPARE(rs->valueAt(1, 0), QVariant(6));
}

void TstRowsetXml::declaredEncoding()
{
    QStringEncoder encoder("GB18030");
    if (!encoder.isValid())
        QSKIP("no GB18030 codec in this Qt build");
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GB18030\"?>")
                        + rowset(column("name", 1, "D:type='string'"), QStringLiteral("<Z:row name='华夏基金'/>"));
    // The bytes are now GB18030, so the Chinese name survives only if the reader follows the
    // declaration instead of assuming UTF-8.
    const QByteArray bytes = encoder(xml);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(bytes, &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->value("name"), QVariant(QStringLiteral("华夏基金")));
    // The same document as text: the declaration no longer tells how to decode.
    const RecordsetPtr fromText = ReadRowsetXml(xml, &error);
    QVERIFY2(fromText, qPrintable(error));
    QCOMPARE(fromText->value("name"), QVariant(QStringLiteral("华夏基金")));

    // An encoding name nobody knows must fail with a message about the encoding, not fall back to
    // some default.
    QVERIFY(!ReadRowsetXml(QByteArray("<?xml version='1.0' encoding='klingon'?><xml/>"), &error));
    QVERIFY(error.contains(QStringLiteral("编码")));
}

// No widgets are used, so a QCoreApplication is enough and no display is needed. The moc output is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstRowsetXml)
#include "tst_rowsetxml.moc"
