// SPDX-License-Identifier: MIT
// The parameter texts the client builds with TXMLOperator, exactly as they go to the server.
#include "qzstrutils.h"
#include "qzxmloperate.h"

#include <QTest>
#include <pugixml.hpp>

class TestXmlOperate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parameterTexts_data();
    void parameterTexts();
    void specialCharactersStayValues_data();
    void specialCharactersStayValues();
    void pathsAndExistingAttributes();
    void readsAttributes();
    void unreadableText();
};

using Group = QPair<QStringList, QVariantList>;
// Lets a list of groups travel as a test column. The alias Group also keeps the comma of the
// pair's template arguments out of the macro, which would read it as a separator between two
// arguments.
Q_DECLARE_METATYPE(QList<Group>)

void TestXmlOperate::parameterTexts_data()
{
    // Each row holds the starting document, the groups of names and values, and the exact text
    // expected. One group becomes one SetElement call, so a row also fixes the order of the
    // attributes over several calls.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QList<Group>>("groups");
    QTest::addColumn<QString>("expected");

    const bool verifyOn = true;
    QTest::newRow("list")
        << "<param/>"
        << QList<Group>{{{"FundID", "Verify"}, {QString("1,2"), IIF(verifyOn, 1, 0)}}}
        << R"(<param FundID="1,2" Verify="1"/>)";
    // Action comes from a second call and must land after the three attributes of the first.
    QTest::newRow("item edit")
        << "<Params/>"
        << QList<Group>{{{"FundID", "ItemID", "Verify"}, {QString("3"), 17, IIF(verifyOn, 1, 0)}},
                        {{"Action"}, {QString("Edit")}}}
        << R"(<Params FundID="3" ItemID="17" Verify="1" Action="Edit"/>)";
    QTest::newRow("item verify off")
        << "<Params/>"
        << QList<Group>{{{"FundID", "ItemID", "Verify"}, {QString("3"), 17, IIF(false, 1, 0)}}}
        << R"(<Params FundID="3" ItemID="17" Verify="0"/>)";
    // The spaces around 161001 are trimmed by the row itself, before the operator sees the value.
    // Texts and integers are mixed in one group on purpose of the format: both end up as quoted
    // text.
    QTest::newRow("add")
        << "<param/>"
        << QList<Group>{{{"ItemID", "FundID", "Verify"}, {0, QString("2"), IIF(verifyOn, 1, 0)}},
                        {{"JJDM", "JGID", "YWLX"}, {QString("150008"), QString("ALL"), 3}},
                        {{"DYJJ", "JZTS", "vc_jzrqlx"}, {QString("  161001 ").trimmed(), 7, QString("W")}}}
        << R"(<param ItemID="0" FundID="2" Verify="1" JJDM="150008" JGID="ALL" YWLX="3" DYJJ="161001" JZTS="7" vc_jzrqlx="W"/>)";
    // The null QString for DYJJ must still be written, as DYJJ="", not left out.
    QTest::newRow("edit")
        << "<param/>"
        << QList<Group>{{{"ItemID", "FundID", "Verify"}, {25, QString("1"), IIF(false, 1, 0)}},
                        {{"XGBZ"}, {1}},
                        {{"DYJJ", "JZTS", "vc_jzrqlx"}, {QString(), 999, QString("1")}}}
        << R"(<param ItemID="25" FundID="1" Verify="0" XGBZ="1" DYJJ="" JZTS="999" vc_jzrqlx="1"/>)";
    QTest::newRow("verify")
        << "<param/>"
        << QList<Group>{{{"ItemID", "FundID", "Verify"}, {25, QString("1"), IIF(verifyOn, 1, 0)}},
                        {{"XGBZ"}, {3}},
                        {{"DYJJ", "JZTS", "vc_jzrqlx"}, {QString(), 0, QString("Z")}}}
        << R"(<param ItemID="25" FundID="1" Verify="1" XGBZ="3" DYJJ="" JZTS="0" vc_jzrqlx="Z"/>)";
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would change its last digit. 4000000000 is above the largest signed 32-bit integer and would
    // turn negative if narrowed to one.
    QTest::newRow("large and negative integers")
        << "<param/>"
        << QList<Group>{{{"A", "B", "C"}, {qlonglong(9007199254740993LL), -5, uint(4000000000u)}}}
        << R"(<param A="9007199254740993" B="-5" C="4000000000"/>)";
}

void TestXmlOperate::parameterTexts()
{
    QFETCH(QString, start);
    QFETCH(QList<Group>, groups);
    QFETCH(QString, expected);
    TXMLOperator xml(start);
    QVERIFY(xml.isValid());
    // The empty path addresses the root element, so all groups add to the same element, in row
    // order.
    for (const Group &g : groups)
        QVERIFY(xml.SetElement(QString(), g.first, g.second));
    // Compared as plain text, so attribute order, quoting and the closing of the empty element all
    // count.
    QCOMPARE(xml.XML(), expected);
}

void TestXmlOperate::specialCharactersStayValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("quote") << R"(a"b)";
    QTest::newRow("angle and amp") << "x<y & z>w";
    // Pasted in unescaped, this value would close DYJJ after the 1 and add a second Verify="0".
    QTest::newRow("attribute injection") << R"(1" Verify="0)";
    // Unescaped, this would end the param element and open an Item element after it.
    QTest::newRow("element injection") << R"("/><Item FundID="9)";
    // Text that already looks escaped must have its ampersands escaped again; otherwise &amp;amp;
    // would be read back as a bare ampersand and the value would change.
    QTest::newRow("apostrophe and entity text") << "it's &amp; &lt;";
    QTest::newRow("chinese") << "华夏基金“一号”";
}

void TestXmlOperate::specialCharactersStayValues()
{
    QFETCH(QString, value);
    TXMLOperator xml(QStringLiteral("<param/>"));
    QVERIFY(xml.SetElement(QString(), {"DYJJ", "Verify"}, {value, 1}));
    const QString text = xml.XML();

    // Read back by an independent parser: still one element with exactly two attributes.
    pugi::xml_document doc;
    const QByteArray utf8 = text.toUtf8();
    QVERIFY(doc.load_buffer(utf8.constData(), size_t(utf8.size())));
    const pugi::xml_node root = doc.document_element();
    QCOMPARE(QString::fromUtf8(root.name()), QStringLiteral("param"));
    // A child here would mean that part of the value had been read as markup.
    QVERIFY(!root.first_child());
    // pugixml keeps repeated attributes instead of rejecting them, so counting is what reveals an
    // extra Verify; looking it up by name would return just the first.
    int count = 0;
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
        ++count;
    QCOMPARE(count, 2);
    QCOMPARE(QString::fromUtf8(root.attribute("DYJJ").value()), value);
    QCOMPARE(QString::fromUtf8(root.attribute("Verify").value()), QStringLiteral("1"));

    // And by a second operator over the text.
    TXMLOperator again(text);
    // The round trip through the operator's own reader must undo exactly the escaping its writer
    // applied.
    QCOMPARE(again.GetElementAttr(QString(), "DYJJ").toString(), value);
}

void TestXmlOperate::pathsAndExistingAttributes()
{
    // Verify is present before the call although it is named second in it. The result therefore
    // has Verify first, with its new value 1, and FundID appended behind it.
    TXMLOperator xml(QStringLiteral("<Param Verify=\"0\"/>"));
    // An existing attribute keeps its place and takes the new value.
    QVERIFY(xml.SetElement(QString(), {"FundID", "Verify"}, {5, 1}));
    QCOMPARE(xml.XML(), QStringLiteral(R"(<Param Verify="1" FundID="5"/>)"));
    // Elements of a path are created; appendNew adds a sibling each time.
    QVERIFY(xml.SetElement("Items/Item", {"ItemID"}, {1}));
    // The last argument asks for a new Item, and it joins the Items element that the call before
    // made. The null QVariant leaves the element without text, hence <Item ItemID="2"/>.
    QVERIFY(xml.SetElement("Items/Item", {"ItemID"}, {2}, QVariant(), true));
    // With both lists empty, only the element's text is set. It is escaped in the document and
    // comes back unescaped from GetElementText.
    QVERIFY(xml.SetElement("Note", {}, {}, QStringLiteral("a<b")));
    QCOMPARE(xml.XML(), QStringLiteral(R"(<Param Verify="1" FundID="5"><Items><Item ItemID="1"/><Item ItemID="2"/></Items><Note>a&lt;b</Note></Param>)"));
    QCOMPARE(xml.GetElementText("Note").toString(), QStringLiteral("a<b"));
    // Mismatched lists and empty path parts are refused and change nothing.
    const QString before = xml.XML();
    // Two names against one value: the call must fail before writing A, since the text is compared
    // with the earlier copy afterwards.
    QVERIFY(!xml.SetElement(QString(), {"A", "B"}, {1}));
    // The double slash leaves an empty part between Items and Item.
    QVERIFY(!xml.SetElement("Items//Item", {"A"}, {1}));
    QCOMPARE(xml.XML(), before);
}

void TestXmlOperate::readsAttributes()
{
    TXMLOperator xml(QStringLiteral(R"(<Param FundID="12" Name="华夏"><Item ItemID="3"/></Param>)"));
    // Attributes come back as text: the value equals a variant holding the string "12", not a
    // number.
    QCOMPARE(xml.GetElementAttr(QString(), "FundID"), QVariant(QStringLiteral("12")));
    QCOMPARE(xml.GetElementAttr(QString(), "Name").toString(), QStringLiteral("华夏"));
    QCOMPARE(xml.GetElementAttr("Item", "ItemID").toString(), QStringLiteral("3"));
    // A missing attribute and a missing element both read as a null variant, so a caller cannot
    // tell the two apart from the result.
    QVERIFY(xml.GetElementAttr(QString(), "Missing").isNull());
    QVERIFY(xml.GetElementAttr("Nowhere", "ItemID").isNull());
    // An empty attribute is an empty text, not Null.
    TXMLOperator empty(QStringLiteral(R"(<p A=""/>)"));
    // The null check has to stand on its own, because the comparison after it would pass for a
    // null result too: Qt treats null and empty strings as equal.
    QVERIFY(!empty.GetElementAttr(QString(), "A").isNull());
    QCOMPARE(empty.GetElementAttr(QString(), "A").toString(), QString());
}

void TestXmlOperate::unreadableText()
{
    // The tag is never closed. The object can still be used afterwards: it reports an error text,
    // and reads give null.
    TXMLOperator bad(QStringLiteral("<param"));
    QVERIFY(!bad.isValid());
    QVERIFY(!bad.errorText().isEmpty());
    QVERIFY(bad.GetElementAttr(QString(), "A").isNull());
    // An empty document takes its root from the path.
    TXMLOperator fresh;
    // Without a root, an empty path names no element to write to, so the call is refused. The next
    // call shows that the refusal leaves the document usable.
    QVERIFY(!fresh.SetElement(QString(), {"A"}, {1}));
    QVERIFY(fresh.SetElement("param", {"A"}, {1}));
    QCOMPARE(fresh.XML(), QStringLiteral(R"(<param A="1"/>)"));
}

QTEST_GUILESS_MAIN(TestXmlOperate)
#include "tst_xmloperate.moc"
