/*
 * Drives the rowset reader and writer through small XML texts and checks the recordsets or error
 * messages that come out. Two helpers build the texts: one describes a column, the other wraps
 * columns and rows in a complete document whose namespace prefixes can be chosen. Some tests read
 * one text and look at fields, values and Null marks; others write a recordset, read it back and
 * compare. Where the bytes themselves matter, the same document goes through both the general
 * entry and the UTF-8 one. No state is shared between tests, so they may run in any order or
 * alone.
 */
#include "RowsetXml.h"
#include "Variants.h"

#include <QDateTime>
#include <QStringEncoder>
#include <QTest>

#include <limits>

namespace {

// A rowset text with chosen prefixes; `columns` are AttributeType elements written with those
// prefixes (S, D, R stand for the schema, datatype and rowset prefixes), `rows` z:row elements (Z).
QString rowset(const QString &columns, const QString &rows, const QString &s = QStringLiteral("s"),
               const QString &dt = QStringLiteral("dt"), const QString &rs = QStringLiteral("rs"),
               const QString &z = QStringLiteral("z"))
{
    // The capital letters are placeholders swapped for real prefixes over the whole text, row
    // values included. A capital S, D, R or Z right before a colon in a name or value would be
    // replaced too, so test data must not hold one. The prefixes passed in are lower case, so no
    // replacement feeds a later one, not even when the usual prefixes are swapped among
    // themselves.
    auto fill = [&](QString t) {
        return t.replace(QLatin1String("S:"), s + u':').replace(QLatin1String("D:"), dt + u':')
            .replace(QLatin1String("R:"), rs + u':').replace(QLatin1String("Z:"), z + u':');
    };
    // Only the header literal goes through arg; columns and rows are joined on afterwards, so a
    // percent sign in them stays as it is.
    return fill(QStringLiteral("<xml xmlns:%1='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
                               "xmlns:%2='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                               "xmlns:%3='urn:schemas-microsoft-com:rowset' xmlns:%4='#RowsetSchema'>"
                               "<S:Schema id='RowsetSchema'><S:ElementType name='row' content='eltOnly'>")
                    .arg(s, dt, rs, z)
                + columns + QStringLiteral("</S:ElementType></S:Schema><R:data>") + rows
                + QStringLiteral("</R:data></xml>"));
}

// Builds one column declaration, still with placeholder prefixes. For example, name "rowid",
// number 3, datatype "D:type='i8'" and extra "R:hidden='true'" give an AttributeType with
// name='rowid' R:number='3' R:hidden='true' around a datatype element with D:type='i8'.
QString column(const QString &name, int number, const QString &datatype, const QString &extra = QString())
{
    // The extra attributes belong to the outer element and so stand before the datatype in the
    // text, though their marker is %4. The last two markers are filled by one call, so neither
    // text is searched for markers left by the other.
    return QStringLiteral("<S:AttributeType name='%1' R:number='%2' %4><S:datatype %3/></S:AttributeType>")
        .arg(name)
        .arg(number)
        .arg(datatype, extra);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data only fills a table, and the
// slot of the same name without the ending then runs once per table row, fetching the columns by
// name.
class TstRowsetXml : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
    void namesAroundSixteenBytes();
    void declaredEncoding();
    void textBytes_data();
    void textBytes();
    void textAsText_data();
    void textAsText();
    void wireForms_data();
    void wireForms();
    void rowElements_data();
    void rowElements();
    void appendAfterReading_data();
    void appendAfterReading();
};

void TstRowsetXml::types_data()
{
    QTest::addColumn<QString>("datatype");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("int") << "D:type='int'" << "-17" << int(FieldType::Integer) << QVariant(-17);
    QTest::newRow("i4 blanks") << "D:type='i4'" << " 5 " << int(FieldType::Integer) << QVariant(5);
    // The value is 2^53 + 1, the first whole number a double cannot hold. A conversion by way of
    // double would give 9007199254740992 and fail here.
    QTest::newRow("i8") << "D:type='i8'" << "9007199254740993" << int(FieldType::BigInt)
                        << QVariant(qlonglong(9007199254740993LL));
    // The expected value is a double: a Decimal column hands out doubles here, while scale and
    // precision stay with the field.
    QTest::newRow("number") << "D:type='number' R:scale='2' R:precision='18'" << "1234.5" << int(FieldType::Decimal)
                            << QVariant(1234.5);
    QTest::newRow("float") << "D:type='float'" << "1e-3" << int(FieldType::Double) << QVariant(0.001);
    QTest::newRow("string") << "D:type='string' D:maxLength='20'" << "华夏基金" << int(FieldType::String)
                            << QVariant(QStringLiteral("华夏基金"));
    QTest::newRow("dateTime") << "D:type='dateTime'" << "2024-03-05T09:08:07" << int(FieldType::DateTime)
                              << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7)));
    // The fraction .250 must arrive as 250 milliseconds, not be dropped.
    QTest::newRow("dateTime ms") << "D:type='dateTime'" << "2024-03-05T09:08:07.250" << int(FieldType::DateTime)
                                 << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7, 250)));
    QTest::newRow("boolean 1") << "D:type='boolean'" << "1" << int(FieldType::Boolean) << QVariant(true);
    QTest::newRow("boolean False") << "D:type='boolean'" << "False" << int(FieldType::Boolean) << QVariant(false);
}

// Reads a one-column, one-row document per table row and checks the field type, the type of the
// value and the value itself.
void TstRowsetXml::types()
{
    QFETCH(QString, datatype);
    QFETCH(QString, text);
    QFETCH(int, fieldType);
    QFETCH(QVariant, value);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(rowset(column("v", 1, datatype), "<Z:row v='" + text + "'/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(int(rs->field(0).type), fieldType);
    QCOMPARE(rs->recordCount(), 1);
    // The column is declared as "v" and asked for as "V", so the lookup by name has to ignore
    // case.
    const QVariant got = rs->value("V");
    // Comparing the values alone is not enough: two QVariants holding an int and a qlonglong of
    // the same number compare equal. The type check catches a column that yields the wrong width.
    QCOMPARE(got.typeId(), value.typeId());
    QCOMPARE(got, value);
}

void TstRowsetXml::nullAndEmpty()
{
    const QString cols = column("t", 1, "D:type='string'") + column("n", 2, "D:type='int'");
    QString error;
    // The first row has both attributes empty, the second has neither, so the four cells cover
    // both cases for a text and a number column.
    const RecordsetPtr rs = ReadRowsetXml(rowset(cols, "<Z:row t='' n=''/><Z:row/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->recordCount(), 2);
    // An empty attribute is an empty text; on a number column it can only be Null.
    QVERIFY(!VarIsNull(rs->valueAt(0, 0)));
    // A null QString equals an empty one, so this comparison cannot tell Null from empty text; the
    // VarIsNull check before it does that.
    QCOMPARE(rs->valueAt(0, 0).toString(), QString());
    QVERIFY(VarIsNull(rs->valueAt(0, 1)));
    // An absent attribute is Null.
    QVERIFY(VarIsNull(rs->valueAt(1, 0)));
    QVERIFY(VarIsNull(rs->valueAt(1, 1)));

    // The writer keeps the difference.
    const RecordsetPtr back = ReadRowsetXml(WriteRowsetXml(*rs), &error);
    QVERIFY2(back, qPrintable(error));
    // The reader takes an absent attribute for Null and an empty one for empty text, so the
    // difference survives only if the writer leaves out the attribute of a Null cell and writes an
    // empty one for empty text.
    QVERIFY(!VarIsNull(back->valueAt(0, 0)));
    QVERIFY(VarIsNull(back->valueAt(1, 0)));
}

void TstRowsetXml::hiddenAndDecimalScale()
{
    // Three columns: a plain one, a decimal with explicit scale and precision, and a hidden one
    // whose mark comes through the extra attributes.
    const QString cols = column("L_ZTBH", 1, "D:type='int'")
                         + column("f_je", 2, "D:type='number' R:dbtype='numeric' R:scale='6' R:precision='20'")
                         + column("rowid", 3, "D:type='i8'", "R:hidden='true'");
    QString error;
    RecordsetPtr rs = ReadRowsetXml(rowset(cols, "<Z:row L_ZTBH='1' f_je='12.3456789' rowid='77'/>"), &error);
    QVERIFY2(rs, qPrintable(error));
    QVERIFY(!rs->field(0).hidden);
    // A hidden column is still a full field: it keeps its position, index 2, and its value can be
    // read by name below.
    QVERIFY(rs->field(2).hidden);
    QCOMPARE(rs->field(1).type, FieldType::Decimal);
    QCOMPARE(rs->field(1).scale, 6);
    QCOMPARE(rs->field(1).precision, 20);
    // Rounded to the column's scale, every digit of it kept.
    QCOMPARE(VarToStr(rs->value("F_JE")), QStringLiteral("12.345679"));

    // The second pass shows that the hidden mark and the scale are written out too. The number was
    // already rounded from 12.3456789 to 12.345679 and must not change again.
    rs = ReadRowsetXml(WriteRowsetXml(*rs), &error);
    QVERIFY2(rs, qPrintable(error));
    QVERIFY(rs->field(2).hidden);
    QCOMPARE(rs->field(1).scale, 6);
    QCOMPARE(VarToStr(rs->value("f_je")), QStringLiteral("12.345679"));
    QCOMPARE(rs->value("rowid"), QVariant(qlonglong(77)));
}

// Three spellings of the same recordset. What counts is the namespace a prefix is bound to, so all
// of them must read alike.
void TstRowsetXml::otherPrefixes_data()
{
    QTest::addColumn<QString>("xml");
    const QString cols = column("a", 1, "D:type='int'") + column("b", 2, "D:type='string'");
    const QString rows = "<Z:row a='1' b='x'/><Z:row a='2'/>";
    QTest::newRow("renamed") << rowset(cols, rows, "sch", "typ", "ado", "r");
    // Every prefix is one that usually means something else: the schema is under z, the datatypes
    // under s, the rowset under dt and the rows under rs. A reader that matched prefixes as text
    // would look in the wrong places.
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

// One set of checks serves every table row, since the texts differ only in how their namespaces
// are declared. The second row has no b, which must read as Null.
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

// Each entry breaks the document in one way: the XML itself, the namespaces, the schema or a row
// value.
void TstRowsetXml::malformed_data()
{
    QTest::addColumn<QByteArray>("xml");
    const QString cols = column("n", 1, "D:type='int'");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not xml") << QByteArray("-1 error");
    // The first 120 characters end among the namespace declarations of the root element, so its
    // start tag is never closed.
    QTest::newRow("unclosed") << rowset(cols, "<Z:row n='1'/>").left(120).toUtf8();
    // The quote of n is left open, so the closing tags that the helper adds fall inside the
    // attribute value.
    QTest::newRow("truncated row") << rowset(cols, "<Z:row n='1").toUtf8();
    QTest::newRow("bad entity") << rowset(cols, "<Z:row n='&bogus;'/>").toUtf8();
    QTest::newRow("no schema") << QByteArray("<xml><data/></xml>");
    QTest::newRow("undeclared prefix") << QByteArray("<xml><s:Schema/></xml>");
    // The usual prefix bound to a foreign namespace is not the schema.
    QTest::newRow("wrong namespace")
        << QString(rowset(cols, "<Z:row n='1'/>")).replace("uuid:BDC6E3F0", "uuid:00000000").toUtf8();
    QTest::newRow("unknown type") << rowset(column("n", 1, "D:type='hologram'"), "").toUtf8();
    QTest::newRow("text in int column") << rowset(cols, "<Z:row n='12x'/>").toUtf8();
    // 99999999999 is a well-formed number but beyond a 32-bit int; it has to be refused, not
    // wrapped or cut.
    QTest::newRow("int overflow") << rowset(cols, "<Z:row n='99999999999'/>").toUtf8();
    QTest::newRow("bad date") << rowset(column("d", 1, "D:type='dateTime'"), "<Z:row d='2024-13-45'/>").toUtf8();
    // Two columns with the same name could not be told apart by a row's attributes, so the schema
    // is refused even with no rows.
    QTest::newRow("duplicate column") << rowset(cols + column("n", 2, "D:type='int'"), "").toUtf8();
    // The explicit length of 7 is needed because the data starts with a zero byte. Without it the
    // array would end there and merely repeat the empty case.
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe<xml", 7);
}

// A refused text gives a null pointer and a message, never a partly filled recordset. The message
// must contain the fixed words that name the rowset XML as the source of the trouble.
void TstRowsetXml::malformed()
{
    QFETCH(QByteArray, xml);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(xml, &error);
    QVERIFY(rs.isNull());
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(QStringLiteral("结果集XML")), qPrintable(error));
}

// Writes one row per awkward text plus a row of Nulls, reads the result back and compares cell by
// cell.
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
    // Quotes, angle brackets and a ready-made entity must be escaped so that they come back
    // literally. Raw line breaks and tabs in an attribute are turned into blanks by XML's own
    // rules, so they need character references. The last text is empty.
    const QStringList texts = {
        QStringLiteral("say \"hi\""), QStringLiteral("it's"), QStringLiteral("<a href='x'>&amp;</a>"),
        QStringLiteral("line\nbreak\ttab\rcr"), QStringLiteral("  blanks  "), QStringLiteral("中文，全角；符号"),
        QStringLiteral("]]> --> <!--"), QString(),
    };
    QVector<QVector<QVariant>> rows;
    // Each row gets its own date and time; row 3, for example, is 4 January at 03:30. The amounts
    // move in steps of 1.25 from -3, exact in binary and with at most two decimals, while the
    // thirds have no finite decimal form.
    for (int i = 0; i < texts.size(); ++i)
        rows.push_back({i, texts.at(i), QDateTime(QDate(2024, 1, 1 + i), QTime(i, 30)), i * 1.25 - 3, i % 2 == 0,
                        i / 3.0});
    // A row of Nulls only must still be written as a row, or the count below comes out one short.
    rows.push_back({QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});

    QString error;
    const RecordsetPtr rs = ReadRowsetXml(WriteRowsetXml(fields, rows), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->recordCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < fields.size(); ++c) {
            const QVariant got = rs->valueAt(r, c);
            const QVariant want = rows.at(r).at(c);
            // Null cells fail isValid and so fall through to the last branch whatever their column
            // type. There the value read must be an invalid QVariant, not a typed zero or an empty
            // text.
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

// Column names may hold blanks, leading digits, colons, quotes or characters such as &, none of
// which can stand as they are in a plain attribute name. The writer must carry the true names in a
// form the reader restores exactly.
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
    // Columns are compared by position, because "c0" and "C0" are the same name to a lookup that
    // ignores case.
    for (int i = 0; i < fields.size(); ++i) {
        QCOMPARE(rs->field(i).name, fields.at(i).name);
        QCOMPARE(VarToStr(rs->valueAt(0, i)), VarToStr(rows.at(0).at(i)));
    }
    // The lookup works on the restored name, blank included, and ignores case.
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
    // The column numbered 1 comes first although it was declared second, so index 0 is a and index
    // 1 is b in the checks below.
    QCOMPARE(rs->fieldNames(), QStringList({"a", "b"}));
    QCOMPARE(rs->valueAt(0, 0), QVariant(5));
    QCOMPARE(rs->valueAt(0, 1), QVariant(QStringLiteral("x")));
    QCOMPARE(rs->valueAt(1, 0), QVariant(6));
}

// Column names of 14 to 17 bytes sharing their first bytes, in and out of order, beside an
// attribute of no column that shares the first sixteen: each value reaches its own column.
void TstRowsetXml::namesAroundSixteenBytes()
{
    // The lengths are 14, 15, 16, 17 and 17 bytes. The last two differ only in their seventeenth
    // byte, so a comparison that stopped at sixteen would mix them up.
    const char *names[] = {"abcdefghijklmn", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq",
                           "abcdefghijklmnopr"};
    QString cols;
    for (int i = 0; i < 5; ++i)
        cols += column(names[i], i + 1, "D:type='int'");
    // The first row follows the schema order. The second starts with the last column, leaves two
    // columns out and carries the stray name ending in z, whose 9 must turn up nowhere.
    const QString rows = QStringLiteral(
        "<Z:row abcdefghijklmn='1' abcdefghijklmno='2' abcdefghijklmnop='3' abcdefghijklmnopq='4' abcdefghijklmnopr='5'/>"
        "<Z:row abcdefghijklmnopr='50' abcdefghijklmnopz='9' abcdefghijklmnopq='40' abcdefghijklmno='20'/>");
    QString error;
    const QByteArray xml = rowset(cols, rows).toUtf8();
    // Both readers run on the same bytes before the loop body starts, and the list keeps their
    // results alive for the whole loop. The checks are thus the same for either entry.
    for (const RecordsetPtr &rs : {ReadRowsetXml(xml, &error), ReadRowsetXmlUtf8(xml, &error)}) {
        QVERIFY2(rs, qPrintable(error));
        QCOMPARE(rs->recordCount(), 2);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(rs->valueAt(0, i), QVariant(i + 1));
        // The columns of 14 and 16 bytes are missing from the second row and must be Null, even
        // though longer names beginning with theirs are present.
        QCOMPARE(rs->valueAt(1, 0), QVariant());
        QCOMPARE(rs->valueAt(1, 1), QVariant(20));
        QCOMPARE(rs->valueAt(1, 2), QVariant());
        QCOMPARE(rs->valueAt(1, 3), QVariant(40));
        QCOMPARE(rs->valueAt(1, 4), QVariant(50));
    }
}

// Bytes are decoded by the encoding they declare, while text already in a QString ignores the
// declaration. An encoding nobody knows is an error.
void TstRowsetXml::declaredEncoding()
{
    // Whether this codec exists depends on how Qt was built, so the test is skipped rather than
    // failed without it.
    QStringEncoder encoder("GB18030");
    if (!encoder.isValid())
        QSKIP("no GB18030 codec in this Qt build");
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"GB18030\"?>")
                        + rowset(column("name", 1, "D:type='string'"), QStringLiteral("<Z:row name='华夏基金'/>"));
    const QByteArray bytes = encoder(xml);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(bytes, &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->value("name"), QVariant(QStringLiteral("华夏基金")));
    // The same document as text: the declaration no longer tells how to decode.
    const RecordsetPtr fromText = ReadRowsetXml(xml, &error);
    QVERIFY2(fromText, qPrintable(error));
    QCOMPARE(fromText->value("name"), QVariant(QStringLiteral("华夏基金")));

    // The document is well formed apart from its encoding name, and the message must speak of the
    // encoding.
    QVERIFY(!ReadRowsetXml(QByteArray("<?xml version='1.0' encoding='klingon'?><xml/>"), &error));
    QVERIFY(error.contains(QStringLiteral("编码")));
}

void TstRowsetXml::textBytes_data()
{
    // Values as the bytes of the attribute, and the text they read as. Non-ASCII characters sit
    // just before and after eight-byte boundaries; the reader decodes runs of eight ASCII bytes
    // at once.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("abcdefghijklmnopq") << QStringLiteral("abcdefghijklmnopq");
    QTest::newRow("15 ascii") << QByteArray("abcdefghijklmno") << QStringLiteral("abcdefghijklmno");
    QTest::newRow("16 ascii") << QByteArray("abcdefghijklmnop") << QStringLiteral("abcdefghijklmnop");
    QTest::newRow("33 ascii") << QByteArray("abcdefghijklmnopqrstuvwxyz0123456") << QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456");
    QTest::newRow("16 ascii, cjk") << QByteArray("abcdefghijklmnop\xe4\xb8\xad") << QStringLiteral("abcdefghijklmnop中");
    QTest::newRow("empty") << QByteArray("") << QString("");
    QTest::newRow("7 ascii, cjk") << QByteArray("abcdefg\xe4\xb8\xad") << QStringLiteral("abcdefg中");
    QTest::newRow("8 ascii, cjk, ascii") << QByteArray("abcdefgh\xe4\xb8\xad" "z") << QStringLiteral("abcdefgh中z");
    // The literal is split after the last escape because a hex escape takes in every hex digit
    // that follows; unsplit, the digits would become part of it.
    QTest::newRow("cjk, 8 ascii") << QByteArray("\xe4\xb8\xad" "12345678") << QStringLiteral("中12345678");
    // The four-byte character starts at byte 15 and so crosses the sixteen-byte mark. In the
    // QString it becomes two units, a surrogate pair.
    QTest::newRow("15 ascii, 4-byte") << QByteArray("abcdefghijklmno\xf0\x9f\x98\x80")
                                      << QStringLiteral("abcdefghijklmno\U0001F600");
    QTest::newRow("2-byte") << QByteArray("caf\xc3\xa9 \xc3\x80") << QStringLiteral("café À");
    QTest::newRow("fund name") << QByteArray("\xe5\x8d\x8e\xe5\xa4\x8f\xe4\xb8\xad\xe8\xaf\x81" "500A")
                               << QStringLiteral("华夏中证500A");
    // Entities and character references are mixed with raw bytes, so the value cannot be copied in
    // one piece. The line feed written as a reference must stay a line feed.
    QTest::newRow("entities") << QByteArray("abcdefg&amp;\xe4\xb8\xad&#x4E2D;&#10;&lt;x")
                              << QStringLiteral("abcdefg&中中\n<x");
    // A byte-order mark leading a value is dropped, as Qt's UTF-8 decoding always did here.
    QTest::newRow("leading byte-order mark") << QByteArray("\xef\xbb\xbf" "abc") << QStringLiteral("abc");
    // Only a mark at the very start of a value is dropped; further in, it is an ordinary character
    // and stays.
    QTest::newRow("inner byte-order mark") << QByteArray("a\xef\xbb\xbf" "bc") << QStringLiteral("a\uFEFFbc");
    // Bytes that are no UTF-8 read as Qt's decoder replaces them.
    QTest::newRow("invalid byte") << QByteArray("abcdefgh\xff" "cd") << QString::fromUtf8("abcdefgh\xff" "cd");
    // Expected texts for broken bytes come from Qt at run time, so the number of replacement
    // characters is whatever its decoder produces.
    QTest::newRow("invalid first byte") << QByteArray("\xff" "abc") << QString::fromUtf8("\xff" "abc");
    QTest::newRow("invalid last byte") << QByteArray("abcdefghijklmno\xff") << QString::fromUtf8("abcdefghijklmno\xff");
    QTest::newRow("cut sequence at the end") << QByteArray("abcdefgh\xe4\xb8")
                                             << QString::fromUtf8("abcdefgh\xe4\xb8");
    QTest::newRow("cut sequence inside") << QByteArray("ab\xe4\xb8" "cdefghij") << QString::fromUtf8("ab\xe4\xb8" "cdefghij");
    // The three bytes would spell U+D800, a surrogate, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80" "b") << QString::fromUtf8("a\xed\xa0\x80" "b");
    // C0 AF would spell a slash, 0x2F, in two bytes where one is enough; UTF-8 forbids such longer
    // forms. The next entry does the same with three bytes between two valid characters of that
    // length.
    QTest::newRow("overlong") << QByteArray("a\xc0\xaf" "b") << QString::fromUtf8("a\xc0\xaf" "b");
    QTest::newRow("overlong three-byte in a run") << QByteArray("\xe4\xb8\xad\xe0\x80\xaf\xe4\xb8\xad" "b")
                                                << QString::fromUtf8("\xe4\xb8\xad\xe0\x80\xaf\xe4\xb8\xad" "b");
    QTest::newRow("cjk run, 2-byte, cjk") << QByteArray("\xe4\xb8\xad\xe5\x9b\xbd\xc3\xa9\xe4\xb8\xad\xe5\x9b\xbd")
                                          << QStringLiteral("中国é中国");
    QTest::newRow("cjk then a cut one") << QByteArray("\xe4\xb8\xad\xe5\x9b\xbd\xe4\xb8")
                                        << QString::fromUtf8("\xe4\xb8\xad\xe5\x9b\xbd\xe4\xb8");
    // The four bytes come to 0x110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("a\xf4\x90\x80\x80" "b") << QString::fromUtf8("a\xf4\x90\x80\x80" "b");
}

// Reads each value twice, once followed by another attribute and once as the last thing in its
// element, through both readers.
void TstRowsetXml::textBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QByteArray xml = rowset(column("t", 1, "D:type='string'") + column("n", 2, "D:type='int'"),
                            "<Z:row t='@' n='1'/><Z:row n='2' t='@'/>").toUtf8();
    // The bytes are put in after the conversion to UTF-8, since invalid ones would not survive a
    // QString. The at sign works as a marker because it occurs nowhere else in the document, and
    // the inserted bytes may hold no quote or bare angle bracket.
    xml.replace("@", bytes);
    QString error;
    for (const RecordsetPtr &rs : {ReadRowsetXml(xml, &error), ReadRowsetXmlUtf8(xml, &error)}) {
        QVERIFY2(rs, qPrintable(error));
        QCOMPARE(rs->recordCount(), 2);
        QCOMPARE(rs->valueAt(0, 0).toString(), text);
        QCOMPARE(rs->valueAt(1, 0).toString(), text);
        QCOMPARE(rs->valueAt(1, 1), QVariant(2));
    }
}

void TstRowsetXml::textAsText_data()
{
    // Text handed over as a QString: its UTF-8 is written by the reader, sixteen ASCII characters
    // at a time. Each value stands in rows after 0 to 17 ASCII characters, so that it falls on
    // every place of a sixteen-character step.
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QTest::newRow("cjk among ascii") << QStringLiteral("abcdefghijklmno中p华夏500指数分级A");
    QTest::newRow("2-byte") << QStringLiteral("café À ÿ");
    QTest::newRow("surrogate pair") << QStringLiteral("abcdefghijklmno😀xyz𠮷");
    // A lone surrogate reads as it did through QString::toUtf8.
    QTest::newRow("lone high surrogate") << QString::fromUtf16(u"abc\xD83D" u"def");
    QTest::newRow("lone low surrogate") << QString::fromUtf16(u"abcdefghijklmnop\xDE00" u"q");
    QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFabc");
}

void TstRowsetXml::textAsText()
{
    QFETCH(QString, text);
    QString rows;
    // Row k holds k letters x before the text. With "café À ÿ", for example, the é stands at
    // position 3 in row 0 and at position 16 in row 13.
    for (int k = 0; k < 18; ++k)
        rows += QStringLiteral("<Z:row n='%1' t='%2'/>").arg(k).arg(QString(k, u'x') + text);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(rowset(column("n", 1, "D:type='int'") + column("t", 2, "D:type='string'"), rows),
                                          &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->recordCount(), 18);
    for (int k = 0; k < 18; ++k) {
        QCOMPARE(rs->valueAt(k, 0), QVariant(k));
        // The expected value goes through UTF-8 and back, which replaces lone surrogates and drops
        // a leading byte-order mark. The mark leads only in row 0; from row 1 on an x stands
        // before it and it is kept.
        QCOMPARE(rs->valueAt(k, 1).toString(), QString::fromUtf8((QString(k, u'x') + text).toUtf8()));
    }
}

void TstRowsetXml::wireForms_data()
{
    // Integers and date-times the reader parses itself, and the forms beside them that it leaves
    // to the general conversion. An invalid `value` means the text is refused.
    QTest::addColumn<QString>("datatype");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("value");
    const QString i4 = QStringLiteral("D:type='int'"), i8 = QStringLiteral("D:type='i8'"),
                  dt = QStringLiteral("D:type='dateTime'");
    QTest::newRow("int -0") << i4 << "-0" << QVariant(0);
    QTest::newRow("int plus") << i4 << " +5 " << QVariant(5);
    QTest::newRow("int min") << i4 << "-2147483648" << QVariant(std::numeric_limits<int>::min());
    QTest::newRow("int max") << i4 << "2147483647" << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("int above max") << i4 << "2147483648" << QVariant();
    QTest::newRow("int below min") << i4 << "-2147483649" << QVariant();
    // The number has far more digits than any int but is only 42, so the count of digits alone
    // must not decide that it overflows.
    QTest::newRow("int many zeros") << i4 << "000000000000000000000042" << QVariant(42);
    QTest::newRow("int inner blank") << i4 << "4 2" << QVariant();
    QTest::newRow("int minus only") << i4 << "-" << QVariant();
    QTest::newRow("i8 min") << i8 << "-9223372036854775808" << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("i8 max") << i8 << "9223372036854775807" << QVariant(std::numeric_limits<qlonglong>::max());
    // Eighteen digits always fit into 64 bits, whereas nineteen may or may not: the largest value
    // itself has nineteen.
    QTest::newRow("i8 18 digits") << i8 << "-123456789012345678" << QVariant(qlonglong(-123456789012345678LL));
    QTest::newRow("i8 above max") << i8 << "9223372036854775808" << QVariant();
    QTest::newRow("date-time with blank") << dt << "2024-03-05 09:08:07"
                                          << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7)));
    // A date without a time means midnight, and blanks around it are ignored.
    QTest::newRow("date only") << dt << " 2024-03-05 " << QVariant(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    // 2024 is a leap year, so 29 February exists; the same day in 2023 is refused below. The
    // fraction .007 is 7 milliseconds, so its leading zeros count.
    QTest::newRow("milliseconds") << dt << "2024-02-29T23:59:59.007"
                                  << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 7)));
    QTest::newRow("no seconds") << dt << "2024-03-05T09:08" << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 8)));
    QTest::newRow("digits only") << dt << "20240305" << QVariant(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    QTest::newRow("no such day") << dt << "2023-02-29" << QVariant();
    QTest::newRow("minute 60") << dt << "2024-03-05T09:60:00" << QVariant();
    QTest::newRow("cut short") << dt << "2024-03" << QVariant();
}

void TstRowsetXml::wireForms()
{
    QFETCH(QString, datatype);
    QFETCH(QString, text);
    QFETCH(QVariant, value);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(rowset(column("v", 1, datatype), "<Z:row v='" + text + "'/>"), &error);
    // An invalid expected value marks a text that must be refused, and the reason must be the one
    // for a value that does not fit its column, not some other failure.
    if (!value.isValid()) {
        QVERIFY(!rs);
        QVERIFY2(error.contains(QStringLiteral("与列的类型不符")), qPrintable(error));
        return;
    }
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->valueAt(0, 0), value);
}

void TstRowsetXml::rowElements_data()
{
    // Rows whose attributes come in another order, elements among the rows that are no rows, and
    // namespace declarations on the row elements themselves. `rows`: "a|b" per row read, Null
    // shown as "-"; "!" when the text is refused for its second row.
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("rows");
    const QString ab = column("a", 1, "D:type='int'") + column("b", 2, "D:type='string'");
    QTest::newRow("reversed") << ab << "<Z:row b='x' a='1'/><Z:row b='y' a='2'/>" << "1|x;2|y";
    // The attributes before a and b belong to no column, one of them under the rowset prefix, and
    // must not shift the values that follow.
    QTest::newRow("extras first") << ab << "<Z:row extra='?' R:x='1' a='1' b='x'/><Z:row c='3' b='y'/>" << "1|x;-|y";
    QTest::newRow("foreign element between") << ab << "<Z:row a='1'/><other a='9'/><Z:row a='2'/>" << "1|-;2|-";
    // Rows of rs:insert blocks come after those of rs:data itself.
    QTest::newRow("insert blocks")
        << ab << "<Z:row a='1'/><R:insert><Z:row a='2'/><Z:row b='i'/></R:insert><Z:row a='3'/><R:insert><Z:row a='4'/></R:insert>"
        << "1|-;3|-;2|-;-|i;4|-";
    // The declaration takes only this one element out of the rows. Its value "bad" would be
    // refused in an int column, so the element must be recognised as foreign before its values
    // count, and the next element is a row again.
    QTest::newRow("row prefix bound elsewhere on one element")
        << ab << "<Z:row a='1' b='x'/><Z:row xmlns:z='urn:other' a='bad'/><Z:row a='3'/>" << "1|x;3|-";
    // The value of a stands before the declaration, so whether the element is a row is certain
    // only once its whole start tag has been seen.
    QTest::newRow("row prefix bound again to rows")
        << ab << "<Z:row a='1'/><Z:row a='2' xmlns:z='#RowsetSchema'/><Z:row a='3'/>" << "1|-;2|-;3|-";
    // A row may use any prefix bound to the row namespace, and declaring an unused prefix on a row
    // changes nothing.
    QTest::newRow("rows under another prefix")
        << ab << "<Z:row a='1'/><q:row xmlns:q='#RowsetSchema' a='2'/><Z:row b='z' xmlns:q='#RowsetSchema'/>"
        << "1|-;2|-;-|z";
    // The counterpart of the foreign element above: here the prefix still means rows, so the bad
    // value must not slip through.
    QTest::newRow("bad value in a row declaring its prefix")
        << ab << "<Z:row a='1'/><Z:row xmlns:z='#RowsetSchema' a='bad'/>" << "!";
    // The name begins like a namespace declaration but has no colon after it, so it is an ordinary
    // column.
    QTest::newRow("column named like a declaration")
        << column("xmlnsa", 1, "D:type='int'") + column("b", 2, "D:type='string'")
        << "<Z:row xmlnsa='1' b='x'/><Z:row b='y' xmlnsa='2'/>" << "1|x;2|y";
    // A column whose attribute binds the row prefix: the value moves the element out of the rows.
    QTest::newRow("column named as the row prefix's declaration")
        << column("b", 1, "D:type='string'") + column("xmlns:z", 2, "D:type='string'")
        << "<Z:row b='x'/><Z:row b='y' xmlns:z='#RowsetSchema'/><Z:row b='w' xmlns:z='urn:other'/>" << "x|-;y|#RowsetSchema";
}

void TstRowsetXml::rowElements()
{
    QFETCH(QString, columns);
    QFETCH(QString, data);
    QFETCH(QString, rows);
    QString error;
    const RecordsetPtr rs = ReadRowsetXml(rowset(columns, data).toUtf8(), &error);
    // The refusal must name the second row, counted from one, which is where the bad value stands.
    if (rows == QLatin1String("!")) {
        QVERIFY(!rs);
        QVERIFY2(error.contains(QStringLiteral("第2行")), qPrintable(error));
        return;
    }
    QVERIFY2(rs, qPrintable(error));
    QStringList got;
    // The recordset is flattened into one string, such as "1|x;-|y" for two rows, so that a
    // missing, extra or misplaced row shows up in a single comparison.
    for (int r = 0; r < rs->recordCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 2; ++c)
            cells << (rs->isNullAt(r, c) ? QStringLiteral("-") : VarToStr(rs->valueAt(r, c)));
        got << cells.join(u'|');
    }
    QCOMPARE(got.join(u';'), rows);
}

void TstRowsetXml::appendAfterReading_data()
{
    // Rows read, then one appended: the Null marks of the read rows and of the new one stay
    // apart also where a row count ends inside a block of 64 Null marks.
    QTest::addColumn<int>("rows");
    // 63 puts the two appended rows on either side of a block's end, 64 starts them in a new
    // block, 65 leaves a single read row in the second block, and 130 reaches into a third. With 0
    // there is nothing but the appended rows.
    for (int n : {0, 1, 63, 64, 65, 130})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void TstRowsetXml::appendAfterReading()
{
    QFETCH(int, rows);
    QString data;
    // Odd rows have only a and even rows only b, so the Null marks alternate in both columns and
    // one that slips by a row is noticed.
    for (int r = 0; r < rows; ++r)
        data += r % 2 ? QStringLiteral("<Z:row a='%1'/>").arg(r) : QStringLiteral("<Z:row b='t%1'/>").arg(r);
    QString error;
    const RecordsetPtr rs =
        ReadRowsetXml(rowset(column("a", 1, "D:type='int'") + column("b", 2, "D:type='string'"), data), &error);
    QVERIFY2(rs, qPrintable(error));
    QCOMPARE(rs->recordCount(), rows);
    // The two new rows have opposite Null patterns, so a mark carried over from one to the other
    // would show.
    rs->appendRow({7, QVariant()});
    rs->appendRow({QVariant(), QStringLiteral("z")});
    QCOMPARE(rs->recordCount(), rows + 2);
    // The read rows are checked after appending, since an append that disturbed their block of
    // marks would show only now.
    for (int r = 0; r < rows; ++r) {
        QCOMPARE(rs->isNullAt(r, 0), r % 2 == 0);
        QCOMPARE(rs->isNullAt(r, 1), r % 2 == 1);
    }
    QCOMPARE(rs->valueAt(rows, 0), QVariant(7));
    QVERIFY(rs->isNullAt(rows, 1));
    QVERIFY(rs->isNullAt(rows + 1, 0));
    QCOMPARE(rs->valueAt(rows + 1, 1), QVariant(QStringLiteral("z")));
}

// Runs the tests with a core application and no GUI. The moc output is included afterwards because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TstRowsetXml)
#include "tst_rowsetxml.moc"
