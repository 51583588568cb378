// SPDX-License-Identifier: MIT
// Module-wide services against the real gateway and siblings, and against scripted server answers
// for the result shapes the real server does not produce (no rows, a null value, a failure).
#include "DemoServer.h"
#include "NamedSharedMemory.h"
#include "QzWorkflow.h"
#include "RowsetXml.h"
#include "SharedDisplayBlock.h"
#include "qzPubUtils.h"
#include "qzmsgbox.h"
#include "qzcolors.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks shared display colours, system parameters, dictionaries, the account date and dialog
// skinning. openReal connects the gateway to a demo database that initTestCase creates once, while
// openScripted gives it a ScriptedTransport with fixed answers per method, whose calls are
// recorded in m_calls. The gateway and the shared block outlive a single call, so cleanup closes
// both after each test, empties the records and removes the ini file. A test therefore opens what
// it needs itself. Message boxes are caught for the whole run and collected in m_boxes.
const QString kPassword = QStringLiteral("pubutils-test-pw");

// One scripted reply. A negative rc stands for failure; the defaults describe a call that succeeds
// but returns no result text.
struct Answer {
    int rc = 0;
    QString xml;
    QString error;
};

// Answers each method as told and records what it was sent.
class ScriptedTransport : public IBusinessTransport {
public:
    QHash<QString, Answer> answers;
    // Points to a list owned by the test, because the transport itself is moved into the gateway
    // and can no longer be reached. The list has to outlive the transport.
    QList<QPair<QString, QString>> *calls = nullptr;

    using IBusinessTransport::login;
    // Accepts the login in a single step and returns the user id as rc, with no look at the
    // password. The using declaration above keeps the base class's other login overloads visible,
    // which this override would otherwise hide.
    LoginReply login(const LoginRequest &request) override
    {
        LoginReply r;
        r.step = LoginReply::Done;
        r.rc = request.userId;
        return r;
    }
    int changePassword(const QString &, const QString &, QString *error) override
    {
        *error = QStringLiteral("脚本不修改密码");
        return -1;
    }
    int beginEnrolment(QString *, QString *, QString *error) override
    {
        *error = QStringLiteral("脚本不登记动态口令");
        return -1;
    }
    int confirmEnrolment(const QString &, QString *error) override
    {
        *error = QStringLiteral("脚本不登记动态口令");
        return -1;
    }
    // The call is recorded before the lookup, so a method without an answer also shows up in the
    // list. Such a method fails with -3 and a text, which makes a wrong method name visible in the
    // test.
    int call(const QString &method, const QString &param, QString *resultXml, QString *error) override
    {
        if (calls)
            calls->append({method, param});
        const auto it = answers.constFind(method);
        if (it == answers.constEnd()) {
            *error = QStringLiteral("没有这个业务方法");
            return -3;
        }
        *resultXml = it->xml;
        *error = it->error;
        return it->rc;
    }
};

// Uses the WriteRowsetXml function to build scripted answers, so no rowset XML has to be written
// by hand in the tests.
QString rows(const QVector<FieldDef> &fields, const QVector<QVector<QVariant>> &data)
{
    return WriteRowsetXml(fields, data);
}

// An integer id and a text, the two columns that the dictionary tests turn into codes and
// captions.
const QVector<FieldDef> kIdName = {{QStringLiteral("l_id"), FieldType::Integer}, {QStringLiteral("vc_name"), FieldType::String}};

} // namespace

// Qt Test runs the slots in the order declared here and feeds each test that has a _data partner
// one row at a time.
class TestPubUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void blockCreatedZeroFilled();
    void blockWrittenByHost();
    void sysParamFromServer();
    void sysParamEdgeCases_data();
    void sysParamEdgeCases();
    void sysParamFailure();
    void dictionaryFromServer();
    void dictionaryCodesAndAll_data();
    void dictionaryCodesAndAll();
    void dictionaryKeepsExistingEntries();
    void accountDateOf_data();
    void accountDateOf();
    void accountDateFromServerAndIni();
    void databaseDateFromServer();
    void skinDialog();

private:
    void openScripted(const QHash<QString, Answer> &answers);
    void openReal(int user = 1);
    void writeIni(const QString &text);

    QTemporaryDir m_dir;
    QString m_db;
    QList<QPair<QString, QString>> m_calls;
    // One entry per message box, holding its text, its caption and its flags as a decimal string,
    // so that whole lists can be compared.
    QList<QStringList> m_boxes;
    QzMsgBoxHandler m_previousBox;
};

// Runs once before the tests. If a check fails here, Qt Test skips the tests themselves, so a
// broken setup does not appear as many separate failures.
void TestPubUtils::initTestCase()
{
    qztest::prepareDemoUsers(kPassword);
    QVERIFY(m_dir.isValid());
    // Points the ini lookup into the temporary directory, so settings on the machine cannot change
    // the account date tests.
    qputenv("QZ_INI", m_dir.filePath(QStringLiteral("host.ini")).toLocal8Bit());
    m_db = m_dir.filePath(QStringLiteral("demo.db"));
    QString error;
    QVERIFY2(qztest::openDemoDatabase(m_db, &error), qPrintable(error));
    m_previousBox = setQzMsgBoxHandler([this](const QString &text, const QString &caption, int flags) {
        m_boxes << QStringList{text, caption, QString::number(flags)};
        return 1;
    });
    // Asks for the library up front, so that its absence is named here and not left to show as an
    // odd dictionary result.
    if (!GetLibProcAddress("qzCommon.dll", "FillDictionaryToItems"))
        QFAIL("qzCommon is not beside the test");
}

// Runs after every test and after each data row, so even two rows of one test share no gateway,
// block or record.
void TestPubUtils::cleanup()
{
    CloseSharedDisplaySettings();
    CloseGateway();
    m_calls.clear();
    m_boxes.clear();
    // The result is ignored, because most tests never write the file.
    QFile::remove(m_dir.filePath(QStringLiteral("host.ini")));
}

void TestPubUtils::cleanupTestCase()
{
    setQzMsgBoxHandler(m_previousBox);
}

// A failed QVERIFY in this helper returns only from the helper. The calling test carries on,
// though it is already counted as failed.
void TestPubUtils::openScripted(const QHash<QString, Answer> &answers)
{
    auto transport = std::make_unique<ScriptedTransport>();
    transport->answers = answers;
    // Must be set before the move below, after which the local pointer is empty.
    transport->calls = &m_calls;
    QString error;
    QVERIFY(OpenGatewayWith(std::move(transport), 1, QString(), &error));
}

void TestPubUtils::openReal(int user)
{
    QString error;
    QVERIFY2(OpenGateway(m_db, user, kPassword, &error), qPrintable(error));
}

// Replaces the whole file, so keys from an earlier call in the same test are gone. The file is
// closed when f goes out of scope, which puts the text on disk before the next read.
void TestPubUtils::writeIni(const QString &text)
{
    QFile f(m_dir.filePath(QStringLiteral("host.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

void TestPubUtils::blockCreatedZeroFilled()
{
    // Built from the process id and a digit for each test, so parallel runs and the tests here do
    // not share a block. Process 4321 gives 43211.
    const int32_t handle = int32_t(QCoreApplication::applicationPid() * 10 + 1);
    const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(handle);
    // Clears a block left under this name by an earlier run. Otherwise the open below could find
    // old colours where zeros are expected.
    NamedSharedMemory::remove(name);
    QVERIFY(!SharedDisplaySettingsOpen());
    OpenSharedDisplaySettings(handle);
    QVERIFY(SharedDisplaySettingsOpen());
    const auto *view = SharedDisplaySettingsView();
    QVERIFY(view);
    // A block of zero bytes holds colour value 0 in each entry, and that reads as black.
    const QColor black(0, 0, 0);
    QCOMPARE(RowColor(), black);
    QCOMPARE(AltRowColor(), black);
    QCOMPARE(SelectedRowColor(), black);
    QCOMPARE(PendingFontColor(), black);
    // Opening again keeps the same view.
    OpenSharedDisplaySettings(handle + 1);
    // The second handle is ignored while a block is open; changing to another one takes a close
    // first.
    QCOMPARE(SharedDisplaySettingsView(), view);
    CloseSharedDisplaySettings();
    QVERIFY(!SharedDisplaySettingsOpen());
    QVERIFY(!SharedDisplaySettingsView());
    // A block we made ourselves goes when we close it.
    QVERIFY(!NamedSharedMemory::remove(name));
    // Without a block, the colours stay readable.
    QCOMPARE(RowColor(), QApplication::palette().color(QPalette::Base));
}

// Plays the host with a block of its own, to show how stored values are read and who owns the
// memory.
void TestPubUtils::blockWrittenByHost()
{
    const int32_t handle = int32_t(QCoreApplication::applicationPid() * 10 + 2);
    SharedDisplayBlock host;
    host.create(handle);
    // Stored values have blue in the high byte and red in the low one, so 0x00F0E0D0 reads as red
    // D0, green E0, blue F0. clWindow is a system colour and resolves to the palette's Base.
    host.setColors(0x00F0E0D0, clWindow, 0x00FF8000, 0x000000FF);
    OpenSharedDisplaySettings(handle);
    QCOMPARE(RowColor(), QColor(0xD0, 0xE0, 0xF0));
    QCOMPARE(AltRowColor(), QApplication::palette().color(QPalette::Base));
    QCOMPARE(SelectedRowColor(), QColor(0x00, 0x80, 0xFF));
    QCOMPARE(PendingFontColor(), QColor(255, 0, 0));
    // The view gives the stored number as it is; the byte order is turned only by the colour
    // functions.
    QCOMPARE(SharedDisplaySettingsView()->RowColor, 0x00F0E0D0u);
    // The host changes a colour while the module has the block open.
    host.writeColor(SharedDisplayLayout::AltRowColor, 0x00010203);
    // The new colour arrives without reopening, so colours are read from the block on each call.
    // 0x00010203 gives red 3, green 2, blue 1.
    QCOMPARE(AltRowColor(), QColor(3, 2, 1));
    // Closing on the module's side leaves the host's block alone.
    CloseSharedDisplaySettings();
    NamedSharedMemory again;
    again.openOrCreate(SharedDisplayBlockName(handle), SharedDisplayLayout::Size);
    // Finding the block instead of creating it proves that it is still there.
    QVERIFY(!again.created());
}

void TestPubUtils::sysParamFromServer()
{
    openReal();
    // The demo database has the workflow on (1); the name goes upper case.
    QCOMPARE(GetSysParam(0, QStringLiteral("jcsz_tajzszsffh"), QStringLiteral("3")), QStringLiteral("1"));
    QString value;
    // An unknown parameter is no failure: the result is not negative, the default is filled in and
    // no box appears.
    QVERIFY(ReadSysParam(0, QStringLiteral("JCSZ_没有的参数"), QStringLiteral("默认"), value) >= 0);
    QCOMPARE(value, QStringLiteral("默认"));
    QVERIFY(m_boxes.isEmpty());
}

// A row in the result always beats the default, even when its value is null or empty. The default
// is used only when there is no row to read.
void TestPubUtils::sysParamEdgeCases_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("expected");
    const QVector<FieldDef> value = {{QStringLiteral("vc_value"), FieldType::String}};
    QTest::newRow("no rows") << rows(value, {}) << "默认";
    QTest::newRow("null value") << rows(value, {{QVariant()}}) << "";
    QTest::newRow("empty text") << rows(value, {{QString("")}}) << "";
    // Only the first column is read, whatever its type, so the integer 7 comes back as text and
    // the x is ignored.
    QTest::newRow("first column only") << rows({{QStringLiteral("n"), FieldType::Integer}, value[0]}, {{7, QStringLiteral("x")}}) << "7";
    QTest::newRow("no result") << QString() << "默认";
    // A result that cannot be parsed is treated like a missing one, and the call still returns 0.
    QTest::newRow("unreadable result") << QStringLiteral("<oops") << "默认";
}

void TestPubUtils::sysParamEdgeCases()
{
    QFETCH(QString, xml);
    QFETCH(QString, expected);
    openScripted({{QStringLiteral("Get_Account_SysParam"), Answer{0, xml, QString()}}});
    // Starts with a value that none of the rows expects, so a call that left the output untouched
    // would be noticed.
    QString value = QStringLiteral("stale");
    QCOMPARE(ReadSysParam(3, QStringLiteral("jcsz_x"), QStringLiteral("默认"), value), 0);
    QCOMPARE(value, expected);
    QCOMPARE(GetSysParam(3, QStringLiteral("jcsz_x"), QStringLiteral("默认")), expected);
    // Each of the two reads reached the transport, so the value is not cached between calls.
    QCOMPARE(m_calls.size(), 2);
    QCOMPARE(m_calls[0].first, QStringLiteral("Get_Account_SysParam"));
    // The name is sent in upper case, while the fund number and the default go out as given.
    QCOMPARE(m_calls[0].second, QStringLiteral(R"(<Param FundID="3" Param="JCSZ_X" Default="默认" Desc=""/>)"));
    QVERIFY(m_boxes.isEmpty());
}

void TestPubUtils::sysParamFailure()
{
    openScripted({{QStringLiteral("Get_Account_SysParam"), Answer{-9, QString(), QStringLiteral("数据库不可用")}}});
    QString value;
    QCOMPARE(ReadSysParam(0, qz::workflow::WorkflowParam, qz::workflow::WorkflowParamDefault, value), -9);
    // The caller still gets a usable value after a failure. The negative return code is the only
    // sign in the result that it is the default.
    QCOMPARE(value, QStringLiteral("1"));
    QCOMPARE(m_boxes, (QList<QStringList>{{QStringLiteral("数据库不可用"), QStringLiteral("获取参数"), QStringLiteral("48")}}));
    // A failure without a text still says which method failed (the gateway names it); a default
    // with a quote stays one attribute.
    CloseGateway();
    // cleanup runs only when the whole test has ended, so the records are emptied by hand between
    // the two halves.
    m_boxes.clear();
    m_calls.clear();
    openScripted({{QStringLiteral("Get_Account_SysParam"), Answer{-1, QString(), QString()}}});
    QCOMPARE(GetSysParam(0, QStringLiteral("p"), QStringLiteral(R"(a" Param="B)")), QStringLiteral(R"(a" Param="B)"));
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0][0].contains(QStringLiteral("Get_Account_SysParam")));
    QCOMPARE(m_calls.size(), 1);
    // The quotes are escaped only on the way out. Left bare, the first one would end the Default
    // attribute and the rest would read as a second Param; the caller gets the text back
    // unescaped.
    QCOMPARE(m_calls[0].second, QStringLiteral(R"(<Param FundID="0" Param="P" Default="a&quot; Param=&quot;B" Desc=""/>)"));
}

// Uses the demo data, so it checks lower bounds and known entries but no exact totals, which could
// grow.
void TestPubUtils::dictionaryFromServer()
{
    openReal();
    QStringList codes, texts;
    const int n = FillDictionary(QStringLiteral("管理账套"), &codes, &texts);
    QVERIFY(n >= 3);
    QCOMPARE(codes.size(), n);
    QCOMPARE(codes.mid(0, 3), (QStringList{"1", "2", "3"}));
    // This dictionary puts the code and an underscore before each text; the user list below comes
    // without them.
    for (int i = 0; i < n; ++i)
        QVERIFY2(texts[i].startsWith(codes[i] + QLatin1Char('_')), qPrintable(texts[i]));

    QStringList userCodes, userTexts;
    const int users = FillDictionary(QStringLiteral("用户列表"), &userCodes, &userTexts);
    QVERIFY(users >= 4);
    QCOMPARE(userTexts.first(), QStringLiteral("系统管理员"));
    QVERIFY(userCodes.contains(QStringLiteral("1003")));

    QStringList none;
    // An unknown name returns 0 and adds nothing, so a caller cannot tell it from an empty
    // dictionary by the count.
    QCOMPARE(FillDictionary(QStringLiteral("没有的字典"), &none, &none), 0);
    QVERIFY(none.isEmpty());
}

void TestPubUtils::dictionaryCodesAndAll_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("showCodes");
    QTest::addColumn<bool>("addAll");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("texts");
    // An invalid QVariant leaves the choice of showing codes to the dictionary's name.
    const QVariant byName;
    QTest::newRow("管理账套 shows codes") << "管理账套" << byName << false << 2 << QStringList{"1", "2"} << QStringList{"1_A", "2_B"};
    QTest::newRow("基金账套 shows codes") << "基金账套" << byName << false << 2 << QStringList{"1", "2"} << QStringList{"1_A", "2_B"};
    QTest::newRow("用户账套 shows codes") << "用户账套" << byName << false << 2 << QStringList{"1", "2"} << QStringList{"1_A", "2_B"};
    QTest::newRow("用户列表 plain") << "用户列表" << byName << false << 2 << QStringList{"1", "2"} << QStringList{"A", "B"};
    QTest::newRow("codes switched off") << "管理账套" << QVariant(false) << false << 2 << QStringList{"1", "2"} << QStringList{"A", "B"};
    QTest::newRow("codes switched on") << "用户列表" << QVariant(true) << false << 2 << QStringList{"1", "2"} << QStringList{"1_A", "2_B"};
    // Only a real Boolean overrides the name. The number 1 is not taken as true, so the user list
    // stays without codes.
    QTest::newRow("non-Boolean show-codes goes by name") << "用户列表" << QVariant(1) << false << 2 << QStringList{"1", "2"} << QStringList{"A", "B"};
    // The return value counts the server's entries only: 2, although the extra one with code 0
    // makes three in the lists.
    QTest::newRow("add all") << "管理账套" << byName << true << 2 << QStringList{"0", "1", "2"} << QStringList{"<全部>", "1_A", "2_B"};
    // The extra entry is added only when there is more than one to choose from, so a single entry
    // stays alone.
    QTest::newRow("add all, one entry") << "管理账套" << byName << true << 1 << QStringList{"1"} << QStringList{"1_A"};
    QTest::newRow("no entries") << "用户列表" << byName << true << 0 << QStringList{} << QStringList{};
}

void TestPubUtils::dictionaryCodesAndAll()
{
    QFETCH(QString, name);
    QFETCH(QVariant, showCodes);
    QFETCH(bool, addAll);
    QFETCH(int, entries);
    QFETCH(QStringList, codes);
    QFETCH(QStringList, texts);
    QVector<QVector<QVariant>> data;
    if (entries > 0)
        data << QVector<QVariant>{1, QStringLiteral("A")};
    if (entries > 1)
        data << QVector<QVariant>{2, QStringLiteral("B")};
    // The same answer is registered for three methods, because the dictionary names in the rows do
    // not all lead to the same one.
    const Answer answer{0, rows(kIdName, data), QString()};
    openScripted({{QStringLiteral("GetGLZT_MOM_List"), answer},
                  {QStringLiteral("Get_User_List"), answer},
                  {QStringLiteral("GetUserBookList"), answer}});
    QStringList gotCodes, gotTexts;
    QCOMPARE(FillDictionary(name, &gotCodes, &gotTexts, showCodes, addAll), entries);
    QCOMPARE(gotCodes, codes);
    QCOMPARE(gotTexts, texts);
    // Either list may be left out.
    QStringList onlyTexts;
    // A null list is simply not filled; the count and the other list stay the same.
    QCOMPARE(FillDictionary(name, nullptr, &onlyTexts, showCodes, addAll), entries);
    QCOMPARE(onlyTexts, texts);
}

void TestPubUtils::dictionaryKeepsExistingEntries()
{
    openScripted({{QStringLiteral("GetGLZT_MOM_List"),
                   Answer{0, rows(kIdName, {{1, QStringLiteral("A")}, {2, QStringLiteral("B")}}), QString()}}});
    QStringList codes{"9"}, texts{"旧"};
    // New entries go after those already in the lists, and only the 2 new ones are counted. A
    // caller that wants a fresh list has to clear it first.
    QCOMPARE(FillDictionary(QStringLiteral("管理账套"), &codes, &texts), 2);
    QCOMPARE(codes, (QStringList{"9", "1", "2"}));
    QCOMPARE(texts, (QStringList{"旧", "1_A", "2_B"}));
}

void TestPubUtils::accountDateOf_data()
{
    QTest::addColumn<QDateTime>("database");
    QTest::addColumn<int>("step");
    QTest::addColumn<QDateTime>("expected");
    const QDate day(2024, 3, 1);
    // 2024 is a leap year, so one day back from 1 March is 29 February.
    QTest::newRow("-1 at 10:00") << QDateTime(day, QTime(10, 0)) << -1 << QDateTime(QDate(2024, 2, 29), QTime(0, 0));
    QTest::newRow("0 at 10:00") << QDateTime(day, QTime(10, 0)) << 0 << QDateTime(day, QTime(0, 0));
    // The step counts calendar days and the time is then dropped, so one second before midnight
    // still gives 2 March.
    QTest::newRow("+1 just before midnight") << QDateTime(day, QTime(23, 59, 59)) << 1 << QDateTime(QDate(2024, 3, 2), QTime(0, 0));
    // Ten days back from 10 January is 31 December, and twenty more is 11 December.
    QTest::newRow("-30 across a year") << QDateTime(QDate(2024, 1, 10), QTime(8, 0)) << -30 << QDateTime(QDate(2023, 12, 11), QTime(0, 0));
}

void TestPubUtils::accountDateOf()
{
    QFETCH(QDateTime, database);
    QFETCH(int, step);
    QFETCH(QDateTime, expected);
    QCOMPARE(AccountDateOf(database, step), expected);
}

// The server date is fixed at 1 July 2023, 10:00, so only the ini file changes the result from one
// call to the next.
void TestPubUtils::accountDateFromServerAndIni()
{
    const QVector<FieldDef> now = {{QStringLiteral("d_now"), FieldType::DateTime}};
    openScripted({{QStringLiteral("Get_Database_Date"),
                   Answer{0, rows(now, {{QDateTime(QDate(2023, 7, 1), QTime(10, 0))}}), QString()}}});
    // DatabaseDate keeps the time of day, while GetAccountDate below cuts it to midnight.
    QCOMPARE(DatabaseDate(), QDateTime(QDate(2023, 7, 1), QTime(10, 0)));
    // No ini file, or no key: the same day.
    QCOMPARE(GetAccountDate(), QDateTime(QDate(2023, 7, 1), QTime(0, 0)));
    writeIni(QStringLiteral("[SysInfo]\nOther=5\n"));
    QCOMPARE(GetAccountDate(), QDateTime(QDate(2023, 7, 1), QTime(0, 0)));
    writeIni(QStringLiteral("[SysInfo]\nAccountDateStep=-1\n"));
    // The file was rewritten with the gateway still open, so the step is read again on each call
    // and one day back gives 30 June.
    QCOMPARE(GetAccountDate(), QDateTime(QDate(2023, 6, 30), QTime(0, 0)));
    writeIni(QStringLiteral("[SysInfo]\nAccountDateStep=abc\n"));
    // A step that is no number counts as 0 and leaves the date on the same day.
    QCOMPARE(GetAccountDate(), QDateTime(QDate(2023, 7, 1), QTime(0, 0)));
}

void TestPubUtils::databaseDateFromServer()
{
    openReal();
    // Two minutes on either side allow for the time the call takes and for small differences
    // between the clocks.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-120);
    const QDateTime server = DatabaseDate();
    const QDateTime after = QDateTime::currentDateTime().addSecs(120);
    QVERIFY2(server >= before && server <= after, qPrintable(server.toString(Qt::ISODate)));
    // The server cannot be asked: the local clock, never the OLE day 0.
    CloseGateway();
    // With the gateway closed the result still falls in the window taken above, which also bounds
    // the local clock.
    const QDateTime local = DatabaseDate();
    QVERIFY(local >= before && local <= after);
}

void TestPubUtils::skinDialog()
{
    QDialog dialog;
    QFont original = dialog.font();
    // An unusual size, so any change made by skinning shows up in the comparison.
    original.setPointSize(20);
    dialog.setFont(original);
    // Without the shared block, no skin.
    SkinDialog(&dialog, 0);
    QCOMPARE(dialog.font().pointSize(), 20);

    const int32_t handle = int32_t(QCoreApplication::applicationPid() * 10 + 3);
    // An open block is what switches skinning on; the same call before it left the font at 20
    // points.
    OpenSharedDisplaySettings(handle);
    SkinDialog(&dialog, 0);
    QCOMPARE(dialog.font().pixelSize(), 12);
    // QFontInfo names the font actually in use, which may be a substitute. Several families are
    // therefore accepted, depending on what the machine has installed.
    const QString family = QFontInfo(dialog.font()).family();
    QVERIFY2(family.contains(QStringLiteral("CJK")) || family == QStringLiteral("宋体") || family.contains(QStringLiteral("SimSun")),
             qPrintable(family));
    QCOMPARE(dialog.palette(), QApplication::palette());
    SkinDialog(nullptr, 0); // no crash
}

// The tests need a full QApplication for palettes, fonts and the dialog. The moc include has to
// stay below the class, which is declared in this source file.
QTEST_MAIN(TestPubUtils)
#include "tst_pubutils.moc"
