// SPDX-License-Identifier: MIT
// The gateway on a real SQLite database, embedded: log-in, both call forms, result sets,
// sibling look-up and window rights.
#include "DemoServer.h"
#include "QzExport.h"
#include "QzWorkflow.h"
#include "Recordset.h"
#include "RowsetXml.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace {
// Runs the embedded gateway against a demo database that is created once in a temporary directory
// and then shared by the tests. Each test opens or closes the session it needs, because the
// logged-in user is state of the whole process and not of an object. Calls are made with wide and
// with 8-bit text, and the XML they return is turned into recordsets to compare values. The
// remaining tests look up exported routines by library and name, and read a user's rights for a
// window.
const QString kPassword = QStringLiteral("gateway-test-pw");

// ASCII characters keep their byte values in GB18030, so method names and XML markup pass through
// unchanged and only the Chinese text differs from UTF-8.
QByteArray gb(const QString &s)
{
    QStringEncoder enc("GB18030");
    return enc.encode(s);
}
} // namespace

class TestGateway : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void closedGatewayRefuses();
    void loginRefused_data();
    void loginRefused();
    void bothFormsAlike_data();
    void bothFormsAlike();
    void badEightBitText();
    void failureFillsError();
    void xmlToRecordSet();
    void xmlToRecordSetBytes_data();
    void xmlToRecordSetBytes();
    void libProcAddress();
    void formGrant_data();
    void formGrant();

private:
    QTemporaryDir m_dir;
    // Set in initTestCase and passed to each log-in afterwards. The file lies in m_dir, which
    // removes its contents when the test object is destroyed.
    QString m_db;
};

void TestGateway::initTestCase()
{
    qztest::prepareDemoUsers(kPassword);
    QVERIFY(m_dir.isValid());
    // The Chinese file name makes each log-in also exercise a path outside ASCII.
    m_db = m_dir.filePath(QStringLiteral("账务.db"));
    QString error;
    const auto server = qztest::openDemoDatabase(m_db, &error);
    QVERIFY2(server, qPrintable(error));
    // Parameters are stored as text, so the numeric setting is converted first.
    QVERIFY2(server->setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOnOthersVerify),
                              &error),
             qPrintable(error));
}

void TestGateway::cleanupTestCase()
{
    // Closed here, while the temporary directory still exists, so that the database file is
    // released before it is deleted.
    CloseGateway();
}

void TestGateway::closedGatewayRefuses()
{
    // An earlier test may have left a session open, so the closed state is set up explicitly.
    CloseGateway();
    QVERIFY(!GatewayIsOpen());
    QCOMPARE(CurrentUserID(), 0);
    // Both outputs start with old content, so the checks below show that a refused call overwrites
    // them instead of leaving them untouched.
    QVariant result = QStringLiteral("stale");
    QString error = QStringLiteral("stale");
    QVERIFY(BussinessMethod(QStringLiteral("Get_User_List"), QString(), result, error) < 0);
    QVERIFY(result.isNull());
    QVERIFY(!error.isEmpty());
    QVERIFY(error != QStringLiteral("stale"));
}

// The rows cover a known user with a wrong and with an empty password, and an unknown user whose
// password would be right for the demo users.
void TestGateway::loginRefused_data()
{
    QTest::addColumn<int>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << 1 << QStringLiteral("wrong");
    QTest::newRow("empty password") << 1 << QString();
    QTest::newRow("unknown user") << 4242 << kPassword;
}

void TestGateway::loginRefused()
{
    QFETCH(int, user);
    QFETCH(QString, password);
    CloseGateway();
    QString error;
    QVERIFY(!OpenGateway(m_db, user, password, &error));
    QVERIFY(!error.isEmpty());
    // The message must not repeat the password. Every string contains the empty string, so for an
    // empty password a control character that no message should hold is searched instead.
    QVERIFY(!error.contains(password.isEmpty() ? QStringLiteral("\x01") : password));
    QVERIFY(!GatewayIsOpen());
    QCOMPARE(CurrentUserID(), 0);

    // A refused log-in while another user is logged in leaves that session as it was.
    QVERIFY2(OpenGateway(m_db, 1001, kPassword, &error), qPrintable(error));
    QVERIFY(!OpenGateway(m_db, user, password, &error));
    QCOMPARE(CurrentUserID(), 1001);
    CloseGateway();
}

void TestGateway::bothFormsAlike_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected"); // first row's value; empty: any
    // Nothing is stored under this name, so the default comes back. Name and default are both
    // Chinese, which makes the 8-bit form depend on correct decoding.
    QTest::newRow("sys param with Chinese default")
        << "Get_Account_SysParam"
        << R"(<Param FundID="0" Param="JCSZ_未设置的参数" Default="中文默认值" Desc=""/>)" << "vc_value" << "中文默认值";
    // The stored 2 wins over the default 1 given in the request.
    QTest::newRow("stored sys param")
        << "Get_Account_SysParam" << R"(<Param FundID="0" Param="JCSZ_TAJZSZSFFH" Default="1" Desc=""/>)"
        << "vc_value" << "2";
    QTest::newRow("users") << "Get_User_List" << "" << "vc_name" << "系统管理员";
    QTest::newRow("account sets") << "GetGLZT_MOM_List" << R"(<Param FundID=""/>)" << "l_id" << "1";
}

// Sends the same request as QString and as GB18030 bytes and expects the same return code, error
// text and result. Since the results are equal, only the narrow one is parsed.
void TestGateway::bothFormsAlike()
{
    QFETCH(QString, method);
    QFETCH(QString, param);
    QFETCH(QString, column);
    QFETCH(QString, expected);
    QString error;
    QVERIFY2(OpenGateway(m_db, 1, kPassword, &error), qPrintable(error));
    QCOMPARE(CurrentUserID(), 1);

    QVariant wide, narrow;
    QString wideError, narrowError;
    const int rcWide = BussinessMethod(method, param, wide, wideError);
    const int rcNarrow = BussinessMethod(gb(method), gb(param), narrow, narrowError);
    QVERIFY2(rcWide >= 0, qPrintable(wideError));
    QCOMPARE(rcNarrow, rcWide);
    QCOMPARE(narrowError, wideError);
    QCOMPARE(narrow.toString(), wide.toString());

    RecordsetPtr rs;
    // Kept in a named variable so that the pointer from constData stays valid during the call.
    const QByteArray xml = narrow.toString().toUtf8();
    XmlToRecordSet(xml.constData(), rs);
    QVERIFY(rs);
    QVERIFY(rs->recordCount() > 0);
    QVERIFY(rs->fieldIndex(column) >= 0);
    QCOMPARE(rs->valueAt(0, rs->fieldIndex(column)).toString(), expected);
}

void TestGateway::badEightBitText()
{
    QString error;
    QVERIFY2(OpenGateway(m_db, 1, kPassword, &error), qPrintable(error));
    QVariant result;
    // 0x81 0x20 is no GB18030 character.
    QVERIFY(BussinessMethod(QByteArray("Get_User_List"), QByteArray("<Param A=\"\x81\x20\"/>"), result, error) < 0);
    QVERIFY(!error.isEmpty());
    QVERIFY(result.isNull());
}

void TestGateway::failureFillsError()
{
    QString error;
    QVERIFY2(OpenGateway(m_db, 1, kPassword, &error), qPrintable(error));
    // The number and the old error text are placeholders that a failing call has to replace, the
    // first by null and the second by its own message.
    QVariant result = 5;
    error = QStringLiteral("old");
    QVERIFY(BussinessMethod(QStringLiteral("No_Such_Method"), QString(), result, error) < 0);
    QVERIFY(result.isNull());
    QVERIFY(!error.isEmpty() && error != QStringLiteral("old"));
    // Success clears an error text left by the caller.
    error = QStringLiteral("old");
    QVERIFY(BussinessMethod(QStringLiteral("Get_User_List"), QString(), result, error) >= 0);
    QVERIFY(error.isEmpty());
    QVERIFY(!result.toString().isEmpty());
}

void TestGateway::xmlToRecordSet()
{
    // The pointer starts out non-null, so a null afterwards can only come from the call. It is set
    // again before the next input for the same reason.
    RecordsetPtr rs = Recordset::create({});
    XmlToRecordSet(nullptr, rs);
    QVERIFY(!rs);
    rs = Recordset::create({});
    XmlToRecordSet("", rs);
    QVERIFY(!rs);
    XmlToRecordSet("<not xml", rs);
    QVERIFY(!rs);
    QVERIFY(!XmlToRecordSet(QStringLiteral("   ")));

    // A GB18030 text with its declaration reads as such.
    QString error;
    QVERIFY2(OpenGateway(m_db, 1, kPassword, &error), qPrintable(error));
    QVariant result;
    QVERIFY(BussinessMethod(QStringLiteral("Get_User_List"), QString(), result, error) >= 0);
    QString text = result.toString();
    // An XML declaration may stand only at the very start, so an existing one is cut off,
    // including the two characters of its end mark, before another is put in front.
    const qsizetype decl = text.indexOf(QStringLiteral("?>"));
    if (text.startsWith(QStringLiteral("<?xml")) && decl > 0)
        text = text.mid(decl + 2);
    const QByteArray bytes = gb(QStringLiteral("<?xml version=\"1.0\" encoding=\"GB2312\"?>") + text);
    XmlToRecordSet(bytes.constData(), rs);
    QVERIFY(rs);
    // The user list is read here with an upper-case field name and elsewhere as vc_name, so field
    // look-up ignores case.
    QCOMPARE(rs->valueAt(0, rs->fieldIndex(QStringLiteral("VC_NAME"))).toString(), QStringLiteral("系统管理员"));
}

void TestGateway::xmlToRecordSetBytes_data()
{
    // 8-bit result texts: UTF-8 is read as it is, other bytes are decoded first. `name`: the
    // value read, empty when no recordset comes back.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    const QString xml = WriteRowsetXml({{QStringLiteral("VC_NAME"), FieldType::String, 20}},
                                       {{QStringLiteral("系统管理员")}});
    const QByteArray utf8 = xml.toUtf8();
    QTest::newRow("UTF-8") << utf8 << QStringLiteral("系统管理员");
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + utf8 << QStringLiteral("系统管理员");
    QTest::newRow("blanks first") << " \r\n\t" + utf8 << QStringLiteral("系统管理员");
    // Nothing is left to parse once the mark and blanks are skipped, so the empty name asks for a
    // null recordset.
    QTest::newRow("byte-order mark and blanks only") << QByteArray("\xEF\xBB\xBF \n") << QString();
    // Only a GB declaration changes how the bytes are read; text that is UTF-8 stays UTF-8.
    QTest::newRow("another encoding declared")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + utf8 << QStringLiteral("系统管理员");
    // Without a declaration the bytes themselves must decide: 管 begins with B9 in GB18030, which
    // cannot start a UTF-8 character, so the text is not taken as UTF-8.
    QTest::newRow("GB18030 undeclared") << gb(xml) << QStringLiteral("系统管理员");
    QTest::newRow("GB18030 declared")
        << gb(QStringLiteral("<?xml version=\"1.0\" encoding=\"GB18030\"?>") + xml) << QStringLiteral("系统管理员");
}

void TestGateway::xmlToRecordSetBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    RecordsetPtr rs = Recordset::create({});
    XmlToRecordSet(bytes.constData(), rs);
    if (name.isEmpty()) {
        QVERIFY(!rs);
        return;
    }
    QVERIFY(rs);
    QCOMPARE(rs->recordCount(), 1);
    QCOMPARE(rs->value(QStringLiteral("vc_name")).toString(), name);
}

void TestGateway::libProcAddress()
{
    using Fill = int32_t(QZ_STDCALL *)(const char *, QStringList *, QStringList *);
    auto fill = reinterpret_cast<Fill>(GetLibProcAddress("qzCommon.dll", "FillDictionaryToItems"));
    // The library is optional in a build, so its absence skips the test instead of failing it.
    if (!fill)
        QSKIP("qzCommon is not built");
    // A second look-up must return the same address.
    QCOMPARE(GetLibProcAddress("qzCommon.dll", "FillDictionaryToItems"), reinterpret_cast<void *>(fill));
    QVERIFY(GetLibProcAddress("qzCommon.dll", "GetDatabaseDate"));
    QVERIFY(!GetLibProcAddress("qzCommon.dll", "NoSuchRoutine"));
    QVERIFY(!GetLibProcAddress("qzNowhere.dll", "FillDictionaryToItems"));
    // A name with a directory part is refused, although the last part is a library that was found
    // above.
    QVERIFY(!GetLibProcAddress("../bin/qzCommon.dll", "FillDictionaryToItems"));
    QVERIFY(!GetLibProcAddress(nullptr, "FillDictionaryToItems"));

    QString error;
    QVERIFY2(OpenGateway(m_db, 1, kPassword, &error), qPrintable(error));
    QStringList codes, texts;
    // The routine fills two parallel lists owned by the caller, codes and display texts, and
    // returns the number of entries in each.
    const int n = fill("用户列表", &codes, &texts);
    QVERIFY(n >= 4);
    QCOMPARE(codes.size(), n);
    QCOMPARE(texts.size(), n);
    QCOMPARE(codes.first(), QStringLiteral("1"));
    QCOMPARE(texts.first(), QStringLiteral("系统管理员"));
    QVERIFY(codes.contains(QStringLiteral("1002")));
}

// The masks add up: the maker's 3 and the checker's 4 have no bit in common and together make the
// administrator's 7. A mask of 0 means no rights.
void TestGateway::formGrant_data()
{
    QTest::addColumn<int>("user");
    QTest::addColumn<QString>("funcCode");
    QTest::addColumn<uint>("mask");
    QTest::newRow("administrator") << 1 << "TAJZSZ" << 7u;
    QTest::newRow("maker") << 1001 << "TAJZSZ" << 3u;
    QTest::newRow("checker") << 1002 << "TAJZSZ" << 4u;
    QTest::newRow("no such function") << 1001 << "NOSUCH" << 0u;
    // Put into an XML attribute as it stands, this code would end the attribute and begin another.
    // The expected 0 shows that it is treated as one unknown code.
    QTest::newRow("quote in code") << 1001 << R"(TAJZSZ" FuncCode="X)" << 0u;
    QTest::newRow("no property") << 1001 << "" << 0u;
}

void TestGateway::formGrant()
{
    QFETCH(int, user);
    QFETCH(QString, funcCode);
    QFETCH(uint, mask);
    QString error;
    QVERIFY2(OpenGateway(m_db, user, kPassword, &error), qPrintable(error));
    QCOMPARE(CurrentUserID(), user);
    QWidget window;
    if (!funcCode.isEmpty())
        window.setProperty("qzFuncCode", funcCode);
    // The children are declared after their parent, so they are destroyed first and detach
    // themselves; in the opposite order the window would try to delete widgets that live on the
    // stack.
    QWidget frame(&window);
    QWidget button(&frame);
    // Found from the window itself and from anything inside it.
    QCOMPARE(GetFormGrantFunc(&window), mask);
    // The button is two levels below the window and has no property of its own, so the look-up has
    // to climb through its parents.
    QCOMPARE(GetFormGrantFunc(&button), mask);
    QCOMPARE(GetFormGrantFunc(nullptr), 0u);
}

// formGrant creates widgets, which need the QApplication that this macro sets up when Qt Widgets
// is in use.
QTEST_MAIN(TestGateway)
#include "tst_gateway.moc"
