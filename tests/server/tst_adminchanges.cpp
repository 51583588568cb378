// SPDX-License-Identifier: MIT
// Pending administration changes (four eyes): which changes wait under QZ_ADMIN_CHECK_RIGHTS and
// QZ_ADMIN_CHECK_USERS and which never do, verifying by another holder of the role with the
// version they saw and only while the target still holds what it held, send-back with a reason,
// withdrawal by the maker, the history of each, two checkers at once, and the grant trail that
// says who gave a right, who verified it and when. On SQLite or PostgreSQL (TestDatabase.h),
// in-process or through qzserverd (ServerCalls.h).
#include "BusinessServer.h"
#include "IdentityFixture.h"
#include "QzAdmin.h"
#include "QzAudit.h"
#include "QzWorkflow.h"
#include "Recordset.h"
#include "RowsetXml.h"
#include "ServerCalls.h"
#include "TestDatabase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <latch>
#include <memory>
#include <thread>

using qz::BusinessServer;
using namespace qz::workflow;
namespace admin = qz::admin;
namespace audit = qz::audit;

namespace {

// Three system administrators, two security administrators, an audit administrator, a maker of
// settings and a spare user.
enum { SysA = 30, SysB = 31, SysC = 32, SecA = 40, SecB = 41, AudA = 50, Maker = 10, Other = 11 };

// One gateway call's outcome. When the call was refused or sent no rowset, rs stays null, so
// count() is 0 and at() gives an invalid QVariant; a test can compare without testing rs first.
// The row passed to at() goes on to the recordset unchecked, which is why tests compare count()
// before reading rows that matter.
struct Answer {
    int rc = 0;
    QString error;
    RecordsetPtr rs;
    int count() const { return rs ? rs->recordCount() : 0; }
    QVariant at(int row, const char *column) const
    {
        // -1 stands both for "no recordset" and for "no such column", so a test can prove a column
        // absent by comparing with QVariant().
        const int i = rs ? rs->fieldIndex(QString::fromLatin1(column)) : -1;
        return i < 0 ? QVariant() : rs->valueAt(row, i);
    }
};

// The text in more goes in as raw attributes without XML escaping, so callers pass well-formed
// name="value" pairs. It is the last argument filled in, so a % inside it is not taken for a
// placeholder.
QString userParam(int id, const QString &more = QString())
{
    return QStringLiteral("<Param UserID=\"%1\" %2/>").arg(id).arg(more);
}

// The version is the one the caller claims to have seen, and tests pass a wrong one on purpose.
// changeParam(7, 1) gives <Param ID="7" Version="1" />.
QString changeParam(qint64 id, int version, const QString &more = QString())
{
    return QStringLiteral("<Param ID=\"%1\" Version=\"%2\" %3/>").arg(id).arg(version).arg(more);
}

} // namespace

// Works on a fresh database for each test function and data row: init() builds it and cleanup()
// drops it. Tests act through call(), as a gateway user would, or straight on m_server, as qzbm
// does, and then read the tables through the separate connection of probe(), so they check what
// was stored and not just what was answered.
class TestAdminChanges : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last: the databases and the calls work with its path.
    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    QString m_path;
    // Raised by init() before use, so the first test has database chg1 and connection
    // changesprobe-1. Later tests get new names and can't pick up an earlier connection.
    int m_serial = 0;
    std::unique_ptr<BusinessServer> m_server;
    // Built on the raw pointer of m_server, so it has to be released before the server. Both
    // cleanup() and the order of these declarations see to that.
    std::unique_ptr<qztest::MethodCalls> m_calls;

    // A negative rc is a refusal or an error. The rowset is parsed only for rc >= 0, so a refused
    // call leaves the recordset empty and its text in error.
    Answer call(int user, const QString &method, const QString &param = QStringLiteral("<Param/>"))
    {
        Answer a;
        QString xml;
        a.rc = m_calls->call(user, method, param, &xml, &a.error);
        if (a.rc >= 0 && !xml.isEmpty()) a.rs = ReadRowsetXml(xml, nullptr);
        return a;
    }

    // Opened on first use in a test, then found again by name until cleanup() closes it. A
    // QSqlDatabase connection may be used only in the thread that opened it, so the threads of
    // concurrentVerifies() must not call this or the helpers built on it.
    QSqlDatabase probe()
    {
        const QString name = QStringLiteral("changesprobe-%1").arg(m_serial);
        if (QSqlDatabase::contains(name)) return QSqlDatabase::database(name);
        QString e;
        if (!qztest::TestDatabases::openConnection(name, m_path, &e)) qWarning() << "probe" << e;
        // The false keeps Qt from trying to open the connection again. After a failed open the
        // caller gets a closed handle, and its query then fails with a warning in value().
        return QSqlDatabase::database(name, false);
    }

    // First column of the first row, with binds filling the ? marks in order. No row and a failed
    // query both give an invalid QVariant; only the failure prints a warning.
    QVariant value(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(probe());
        q.prepare(sql);
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning() << q.lastError().text() << sql;
            return QVariant();
        }
        return q.next() ? q.value(0) : QVariant();
    }
    // Turns NULL and "no row" alike into an empty string, so a data row can state "nothing there
    // yet" as "".
    QString text(const QString &sql, const QVariantList &binds = {})
    {
        const QVariant v = value(sql, binds);
        return v.isNull() ? QString() : v.toString();
    }
    // Also used to read a single number such as l_version or l_checker. No row, NULL and a failed
    // query all read as 0.
    int count(const QString &sql, const QVariantList &binds = {}) { return value(sql, binds).toInt(); }
    // Counts changes in whatever state, closed ones too, so 0 means that none was recorded since
    // init().
    int changes() { return count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_change")); }
    int logRows(const QString &action, const QString &target)
    {
        return count(
            QStringLiteral("SELECT COUNT(*) FROM qz_admin_log WHERE vc_action = ? AND vc_target = ?"),
            {action, target});
    }
    // The address the server is expected to record for a caller: the loopback address through
    // qzserverd, a fixed text in-process.
    QString source() const
    {
        return m_calls->viaServer() ? QStringLiteral("127.0.0.1") : QStringLiteral("本机");
    }

    // Sets the parameters on the server itself and not through the gateway. There, switching a
    // check off would have to wait for a second administrator, as the "switch off" rows of
    // pendingThenVerified_data() show.
    void setSwitches(int rights, int users)
    {
        QString e;
        QVERIFY2(m_server->setParam(admin::CheckRightsParam, QString::number(rights), &e), qPrintable(e));
        QVERIFY2(m_server->setParam(admin::CheckUsersParam, QString::number(users), &e), qPrintable(e));
    }

    // Makes a change that has to wait; its ID and version.
    std::pair<qint64, int> pending(int maker, const QString &method, const QString &param)
    {
        const Answer a = call(maker, method, param);
        // A null L_CHANGE means the change came into force at once instead of waiting. QVERIFY
        // can't be used here, because it returns without a value; the {0, 0} answer lets callers
        // check id > 0 instead.
        if (a.rc < 0 || a.count() != 1 || a.at(0, "L_CHANGE").isNull()) {
            qWarning() << "not pending:" << a.rc << a.error;
            return {0, 0};
        }
        return {a.at(0, "L_CHANGE").toLongLong(), a.at(0, "L_VERSION").toInt()};
    }

    // The rights as a bit mask: 1 maintains, 4 verifies, so 5 is both. A user without a row reads
    // as 0, the same as one holding no right.
    int bookGrant(int user, int book)
    {
        return value(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? AND l_book = ?"),
                     {user, book})
            .toInt();
    }

    int stateOf(qint64 id)
    {
        return count(QStringLiteral("SELECT l_state FROM qz_admin_change WHERE l_id = ?"), {id});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to be set before a server hashes a password. The cost of PBKDF2 grows with its
        // iterations, and init() creates eight users for each data row.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        // Asked before problem(), so that an engine that is not available skips the whole class
        // instead of failing it.
        if (!m_dbs->skipReason().isEmpty()) QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
    }

    // Resetting a null pointer does nothing, so this also holds when initTestCase() stopped before
    // creating the databases.
    void cleanupTestCase() { m_dbs.reset(); }

    void init()
    {
        // Runs before each data row as well, so no row sees another's changes, log or switches.
        // The users, roles and grants below are made directly on the server and therefore never
        // wait for a checker.
        ++m_serial;
        QString e;
        m_path = m_dbs->create(QStringLiteral("chg%1").arg(m_serial), &e);
        QVERIFY2(!m_path.isEmpty(), qPrintable(e));
        m_server = std::make_unique<BusinessServer>(m_path);
        QVERIFY2(m_server->initialize(false, &e), qPrintable(e));
        QVERIFY2(qztest::withoutSecondFactor(*m_server, &e), qPrintable(e));
        m_calls = std::make_unique<qztest::MethodCalls>(m_server.get(), m_path, m_dir.path());
        m_calls->setPasswords({qztest::userPassword()});
        QVERIFY2(m_calls->start(&e), qPrintable(e));
        // Two account sets, so that a test can work on set 2 without touching what the fixture
        // granted on set 1.
        for (int b = 1; b <= 2; ++b)
            QVERIFY2(m_server->addBook(b, QStringLiteral("账套%1").arg(b), 1, &e), qPrintable(e));
        // System and security administrators have at least two holders, so a maker can find a
        // checker. The audit administrator is alone, which setRoleRefused() needs for its "last
        // holder" row. Other starts with no role and no grant.
        const struct {
            int id;
            int role;
        } users[] = {{SysA, admin::SystemAdmin},   {SysB, admin::SystemAdmin},   {SysC, admin::SystemAdmin},
                     {SecA, admin::SecurityAdmin}, {SecB, admin::SecurityAdmin}, {AudA, admin::AuditAdmin},
                     {Maker, admin::NoRole},       {Other, admin::NoRole}};
        for (const auto &u : users) {
            // The names matter: the log records a gateway user by name, and tests rebuild it from
            // the number, 用户30 for SysA.
            QVERIFY2(qztest::addReadyUser(*m_server, u.id, QStringLiteral("用户%1").arg(u.id),
                                          qztest::userPassword(), &e),
                     qPrintable(e));
            QVERIFY2(m_server->setRole(u.id, u.role, &e), qPrintable(e));
        }
        QVERIFY2(m_server->grantForm(Maker, RightMaintain, &e), qPrintable(e));
        // Maker starts with right 1 on set 1. So asking for Grant 1 there changes nothing, and
        // asking for 5 adds just the verify right. This grant also leaves one log row of its own,
        // which concurrentVerifies() counts.
        QVERIFY2(m_server->grantBook(Maker, 1, RightMaintain, &e), qPrintable(e));
    }

    void cleanup()
    {
        // Connections go before the database: PostgreSQL refuses to drop a database that still has
        // sessions. The probe is closed first, then the calls, which were built on the server,
        // then the server.
        qztest::TestDatabases::closeConnection(QStringLiteral("changesprobe-%1").arg(m_serial));
        m_calls.reset();
        m_server.reset();
        m_dbs->drop(m_path);
    }

    // Each change that waits: answered as pending with its version and summary, nothing in force,
    // its making logged; another holder of the role verifies it, which puts exactly it in force.
    void pendingThenVerified_data()
    {
        // In rights, -1 leaves both switches at their defaults. probe is a complete query without
        // binds; its value must be before while the change waits and after once it is verified. An
        // empty before means no row or no value.
        QTest::addColumn<int>("maker");
        QTest::addColumn<int>("checker");
        QTest::addColumn<int>("rights");
        QTest::addColumn<int>("users");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // 11 is Other, written out because the probe column carries only the text of a query.
        const QString grant =
            QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = 11 AND l_book = 1");
        // A template: param.arg(name) makes the query for one parameter's value.
        const QString param =
            QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = 0 AND vc_name = '%1'");
        QTest::newRow("account-set right (the default)")
            << int(SysA) << int(SysB) << -1 << -1 << admin::BookGrantMethod
            << userParam(Other, QStringLiteral("FundID=\"1\" Grant=\"4\"")) << grant << ""
            << "4";
        // Rights switch on and users switch off, which shows that the rights switch alone makes a
        // window right wait.
        QTest::newRow("window right")
            << int(SysA) << int(SysB) << 1 << 0 << admin::FormGrantMethod
            << userParam(Other, QStringLiteral("Grant=\"8\""))
            << QStringLiteral("SELECT l_grant FROM qz_form_grant WHERE l_user = 11") << ""
            << "8";
        QTest::newRow("role") << int(SysA) << int(SysB) << 1 << 0 << admin::SetRoleMethod
                              << userParam(Other, QStringLiteral("Role=\"3\""))
                              << QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = 11") << "0"
                              << "3";
        // Parameters belong to the security administrators, so both maker and checker change to
        // that role here.
        QTest::newRow("security parameter")
            << int(SecA) << int(SecB) << 1 << 0 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"QZ_LOCKOUT_FAILURES\" Value=\"4\"/>")
            << param.arg("QZ_LOCKOUT_FAILURES") << ""
            << "4";
        // Whatever the switches say.
        QTest::newRow("workflow off, switches off")
            << int(SecA) << int(SecB) << 0 << 0 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"%1\" Value=\"3\"/>").arg(WorkflowParam)
            << param.arg(WorkflowParam) << ""
            << "3";
        // before is "1" because setSwitches(1, 0) has stored it. If this came into force at once,
        // one administrator could switch the check off and go on alone.
        QTest::newRow("rights switch off")
            << int(SecA) << int(SecB) << 1 << 0 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"%1\" Value=\"0\"/>").arg(admin::CheckRightsParam)
            << param.arg(admin::CheckRightsParam) << "1"
            << "0";
        // Run with the rights switch off: lowering the check on users waits even though an
        // ordinary parameter would then be in force at once.
        QTest::newRow("users switch off")
            << int(SecA) << int(SecB) << 0 << 1 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"%1\" Value=\"0\"/>").arg(admin::CheckUsersParam)
            << param.arg(admin::CheckUsersParam) << "1"
            << "0";
        // The users' changes when asked.
        QTest::newRow("new user") << int(SysA) << int(SysB) << 0 << 1 << admin::AddUserMethod
                                  << userParam(77, QStringLiteral("Name=\"新人\""))
                                  << QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = 77") << ""
                                  << "新人";
        QTest::newRow("rename") << int(SysA) << int(SysB) << 0 << 1 << admin::RenameUserMethod
                                << userParam(Other, QStringLiteral("Name=\"新名\""))
                                << QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = 11") << "用户11"
                                << "新名";
        QTest::newRow("disable") << int(SysA) << int(SysB) << 0 << 1 << admin::DisableUserMethod
                                 << userParam(Other)
                                 << QStringLiteral("SELECT l_disabled FROM qz_user WHERE l_id = 11") << "0"
                                 << "1";
    }

    // Follows one change from making to history. The steps depend on each other: the checks that
    // nothing is in force must run before the verify, and the log is counted between the two so
    // that only the checker's rows are measured.
    void pendingThenVerified()
    {
        QFETCH(int, maker);
        QFETCH(int, checker);
        QFETCH(int, rights);
        QFETCH(int, users);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, probe);
        QFETCH(QString, before);
        QFETCH(QString, after);
        if (rights >= 0) setSwitches(rights, users);
        const Answer made = call(maker, method, param);
        QVERIFY2(made.rc >= 0, qPrintable(made.error));
        QCOMPARE(made.count(), 1);
        const qint64 id = made.at(0, "L_CHANGE").toLongLong();
        QVERIFY(id > 0);
        // A new change starts at version 1, and that is what the checker sends back below. The
        // verify then raises it to 2.
        QCOMPARE(made.at(0, "L_VERSION").toInt(), 1);
        QVERIFY(!made.at(0, "VC_SUMMARY").toString().isEmpty());
        // The maker gets no password, not even for a new user: it is handed out by the verify.
        QCOMPARE(made.at(0, "VC_PASSWORD"), QVariant());
        // Nothing in force yet.
        QCOMPARE(text(probe), before);
        QCOMPARE(logRows(admin::ChangeMadeAction, admin::changeTarget(id)), 1);
        // Reads the first log row with this target, so it has to run while the making is the only
        // one. The verify adds a second row for the same target.
        QCOMPARE(text(QStringLiteral("SELECT vc_os_user FROM qz_admin_log WHERE vc_target = ?"),
                      {admin::changeTarget(id)}),
                 QStringLiteral("用户%1").arg(maker));
        QCOMPARE(text(QStringLiteral("SELECT vc_maker_address FROM qz_admin_change WHERE l_id = ?"), {id}),
                 source());
        // Listed to the other holder with what it changes.
        const Answer list = call(checker, admin::ChangesMethod);
        QVERIFY2(list.rc >= 0, qPrintable(list.error));
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.at(0, "L_ID").toLongLong(), id);
        QCOMPARE(list.at(0, "VC_METHOD").toString(), method);
        QCOMPARE(list.at(0, "L_MAKER").toInt(), maker);
        QCOMPARE(list.at(0, "L_STATE").toInt(), int(admin::ChangePending));
        QCOMPARE(list.at(0, "VC_SUMMARY"), made.at(0, "VC_SUMMARY"));

        // Taken after the making, so the + 2 below covers just the verify.
        const int logBefore = count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log"));
        const Answer v = call(checker, admin::VerifyChangeMethod, changeParam(id, 1));
        QVERIFY2(v.rc >= 0, qPrintable(v.error));
        QCOMPARE(text(probe), after);
        // The new user's temporary password goes to the checker who put the user in force.
        if (method == admin::AddUserMethod) QVERIFY(v.at(0, "VC_PASSWORD").toString().size() >= 12);
        QCOMPARE(stateOf(id), int(admin::ChangeVerified));
        QCOMPARE(count(QStringLiteral("SELECT l_checker FROM qz_admin_change WHERE l_id = ?"), {id}),
                 checker);
        QCOMPARE(count(QStringLiteral("SELECT l_version FROM qz_admin_change WHERE l_id = ?"), {id}), 2);
        // The change itself and the step, both by the checker from their address.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log")), logBefore + 2);
        QCOMPARE(logRows(admin::ChangeVerifiedAction, admin::changeTarget(id)), 1);
        // Picks the two newest log rows by id: with a highest id of 40, those above 38, which are
        // 39 and 40. Both must carry the checker's name and address, the applied change as well as
        // the step.
        QCOMPARE(
            count(QStringLiteral(
                      "SELECT COUNT(*) FROM qz_admin_log WHERE id > (SELECT MAX(id) - 2 FROM qz_admin_log) "
                      "AND vc_os_user = ? AND vc_host = ?"),
                  {QStringLiteral("用户%1").arg(checker), source()}),
            2);
        // Its history: made, verified.
        const Answer h =
            call(maker, admin::ChangeHistoryMethod, QStringLiteral("<Param ID=\"%1\"/>").arg(id));
        QVERIFY2(h.rc >= 0, qPrintable(h.error));
        // One row for each state reached, oldest first, each with the user who took the step.
        QCOMPARE(h.count(), 2);
        QCOMPARE(h.at(0, "L_STATE").toInt(), int(admin::ChangePending));
        QCOMPARE(h.at(0, "L_USER").toInt(), maker);
        QCOMPARE(h.at(1, "L_STATE").toInt(), int(admin::ChangeVerified));
        QCOMPARE(h.at(1, "L_USER").toInt(), checker);
        QCOMPARE(h.at(1, "VC_ADDRESS").toString(), source());
        // Gone from the default list, there with State -1.
        QCOMPARE(call(checker, admin::ChangesMethod).count(), 0);
        // Without State the list leaves out verified changes; -1 asks for all states, and this is
        // the only change in the database.
        QCOMPARE(call(checker, admin::ChangesMethod, QStringLiteral("<Param State=\"-1\"/>")).count(), 1);
    }

    // In force at once: the switches off, the changes that never wait, and a change that would
    // change nothing.
    void inForceAtOnce_data()
    {
        // rights and users are the two switches, with -1 for the defaults. Each row must leave
        // qz_admin_change empty.
        QTest::addColumn<int>("caller");
        QTest::addColumn<int>("rights");
        QTest::addColumn<int>("users");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        // The users switch is on here, which shows that it does not hold back a change of rights.
        QTest::newRow("grant, rights switch off")
            << int(SysA) << 0 << 1 << admin::BookGrantMethod
            << userParam(Other, QStringLiteral("FundID=\"1\" Grant=\"4\""));
        QTest::newRow("parameter, rights switch off")
            << int(SecA) << 0 << 1 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"QZ_LOCKOUT_FAILURES\" Value=\"4\"/>");
        // The counterpart of the "workflow off" row above: the same parameter waits for value 3
        // whatever the switches say, but value 2 with the switches off does not.
        QTest::newRow("workflow on, rights switch off")
            << int(SecA) << 0 << 0 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"%1\" Value=\"2\"/>").arg(WorkflowParam);
        // Switching a check on needs no second person while the rights switch is off; switching it
        // off does.
        QTest::newRow("users switch on, rights switch off")
            << int(SecA) << 0 << 0 << admin::SetParamMethod
            << QStringLiteral("<Param Name=\"%1\" Value=\"1\"/>").arg(admin::CheckUsersParam);
        // With the defaults untouched, this shows that changes to users don't wait unless asked
        // for.
        QTest::newRow("rename, users switch off (the default)")
            << int(SysA) << -1 << -1 << admin::RenameUserMethod
            << userParam(Other, QStringLiteral("Name=\"新名\""));
        // Both switches are on, but Maker already holds right 1 on set 1 from init(), so there is
        // nothing for a checker to approve.
        QTest::newRow("grant as it is") << int(SysA) << 1 << 1 << admin::BookGrantMethod
                                        << userParam(Maker, QStringLiteral("FundID=\"1\" Grant=\"1\""));
        for (const QString &m : {admin::ResetPasswordMethod, admin::UnlockMethod,
                                 admin::ResetSecondFactorMethod, admin::EndSessionsMethod}) {
            // Resetting a password is called as the system administrator, the other three as the
            // security administrator, so that no row fails for want of the role.
            const bool system = m == admin::ResetPasswordMethod;
            QTest::addRow("%s, both switches on", qPrintable(m))
                << int(system ? SysA : SecA) << 1 << 1 << m << userParam(Other);
        }
    }

    void inForceAtOnce()
    {
        QFETCH(int, caller);
        QFETCH(int, rights);
        QFETCH(int, users);
        QFETCH(QString, method);
        QFETCH(QString, param);
        if (rights >= 0) setSwitches(rights, users);
        // Counted after setSwitches(), so that whatever those calls log is not taken for the work
        // of the call under test.
        const int logBefore = count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log"));
        const Answer a = call(caller, method, param);
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        // at() also gives an invalid QVariant when the answer has no rowset, so this holds for
        // methods that return none.
        QCOMPARE(a.at(0, "L_CHANGE"), QVariant());
        QCOMPARE(changes(), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log WHERE vc_action = ?"),
                       {admin::ChangeMadeAction}),
                 0);
        // Logged as made, unless it changed nothing.
        QVERIFY(count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log")) >= logBefore);
    }

    // The checker is another holder of the change's role who saw its version; each refusal in
    // Chinese, nothing in force, the change as it was.
    void verifyRefused_data()
    {
        // target is the user whose right SysA asks to change, version what the checker sends.
        // error may still hold a %1, which the test fills with the change's ID once it is known.
        QTest::addColumn<int>("checker");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("error");
        const QString sys = admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin));
        QTest::newRow("by its maker") << int(SysA) << int(Other) << 1 << admin::text::OwnChange;
        QTest::newRow("by another role") << int(SecA) << int(Other) << 1 << sys;
        // Verifying is open to two roles, so a caller with neither is told of both. A holder of
        // the wrong one of the two is told just the role this change needs.
        QTest::newRow("by a plain user")
            << int(Maker) << int(Other) << 1
            << admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin) + QStringLiteral("或") +
                                         admin::roleName(admin::SecurityAdmin));
        QTest::newRow("by the audit admin")
            << int(AudA) << int(Other) << 1 << admin::text::AuditChangesNothing;
        // The change is at version 1, so 2 can't be what the checker saw.
        QTest::newRow("stale version") << int(SysB) << int(Other) << 2 << admin::text::ChangeStale;
        // SysA is the maker, so the rule against verifying one's own change doesn't apply; the
        // refusal comes from the change being about SysB.
        QTest::newRow("of the checker's own rights") << int(SysB) << int(SysB) << 1 << admin::text::NotOnSelf;
    }

    void verifyRefused()
    {
        QFETCH(int, checker);
        QFETCH(int, target);
        QFETCH(int, version);
        QFETCH(QString, error);
        const auto [id, v] = pending(SysA, admin::BookGrantMethod,
                                     userParam(target, QStringLiteral("FundID=\"1\" Grant=\"4\"")));
        QVERIFY(id > 0);
        const int logBefore = count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log"));
        const Answer a = call(checker, admin::VerifyChangeMethod, changeParam(id, version));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        // Only a text with its placeholder left gets the ID: QString::arg() warns when there is
        // nothing to replace.
        QCOMPARE(a.error, error.contains(QLatin1String("%1")) ? error.arg(id) : error);
        QCOMPARE(bookGrant(target, 1), 0);
        QCOMPARE(stateOf(id), int(admin::ChangePending));
        // A refusal must not raise the version, or the rightful checker, who saw v, would be
        // turned away as stale.
        QCOMPARE(count(QStringLiteral("SELECT l_version FROM qz_admin_change WHERE l_id = ?"), {id}), v);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log")), logBefore);
        // The rightful checker still can.
        if (target == Other) QVERIFY(call(SysB, admin::VerifyChangeMethod, changeParam(id, v)).rc >= 0);
        // The database is new and holds this one change, so id + 100 can't exist.
        const Answer unknown = call(SysB, admin::VerifyChangeMethod, changeParam(id + 100, 1));
        QCOMPARE(unknown.error, admin::text::UnknownChange.arg(id + 100));
    }

    // A checker approves exactly what they saw: once the target holds another value than the one
    // the change was made against (an emergency grant by qzbm, or another change verified first),
    // the change is refused and stays pending until it is sent back or withdrawn.
    void changedSinceMade()
    {
        QString e;
        // Both changes are made while Maker holds 1, so both rest on that value. One asks for 5,
        // the other for 3, and two changes to the same right may wait side by side.
        const auto [first, v1] = pending(SysA, admin::BookGrantMethod,
                                         userParam(Maker, QStringLiteral("FundID=\"1\" Grant=\"5\"")));
        const auto [second, v2] = pending(SysC, admin::BookGrantMethod,
                                          userParam(Maker, QStringLiteral("FundID=\"1\" Grant=\"3\"")));
        QVERIFY(first > 0 && second > 0);
        QVERIFY(call(SysB, admin::VerifyChangeMethod, changeParam(first, v1)).rc >= 0);
        QCOMPARE(bookGrant(Maker, 1), 5);
        // The version is current and the checker is entitled, so only the value stands in the way:
        // the change was made against 1 and Maker now holds 5. Applying 3 would silently take away
        // the verify right just given.
        Answer a = call(SysB, admin::VerifyChangeMethod, changeParam(second, v2));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        // The first arg() fills the ID, the second the two values: 维护 is the 1 it was made
        // against, 维护、复核 the 5 held now.
        QCOMPARE(a.error, admin::text::ChangeValueChanged.arg(second).arg(QStringLiteral("维护"),
                                                                          QStringLiteral("维护、复核")));
        QCOMPARE(bookGrant(Maker, 1), 5);
        QCOMPARE(stateOf(second), int(admin::ChangePending));
        // qzbm's emergency grant likewise.
        const auto [third, v3] = pending(SysA, admin::BookGrantMethod,
                                         userParam(Other, QStringLiteral("FundID=\"2\" Grant=\"4\"")));
        // Sets the right directly, with no change recorded and so no version raised. The refusal
        // must therefore come from comparing the value: none when made, 1 now.
        QVERIFY2(m_server->grantBook(Other, 2, 1, &e), qPrintable(e));
        a = call(SysB, admin::VerifyChangeMethod, changeParam(third, v3));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, admin::text::ChangeValueChanged.arg(third).arg(QStringLiteral("无"),
                                                                         QStringLiteral("维护")));
        QCOMPARE(bookGrant(Other, 2), 1);
    }

    // The rules are those at the time of verifying: a role change made while another holder was
    // there is refused once its target has become the last one.
    void rulesAtVerify()
    {
        QString e;
        const auto [id, v] =
            pending(SysA, admin::SetRoleMethod, userParam(SecB, QStringLiteral("Role=\"0\"")));
        QVERIFY(id > 0);
        // When the change was made SecA was still active, so SecB could give up the role. A
        // disabled user no longer counts as a holder, which leaves SecB as the last one.
        QVERIFY2(m_server->disableUser(SecA, &e), qPrintable(e));
        const Answer a = call(SysB, admin::VerifyChangeMethod, changeParam(id, v));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, admin::text::LastHolder.arg(SecB).arg(admin::roleName(admin::SecurityAdmin)));
        QCOMPARE(count(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {int(SecB)}),
                 int(admin::SecurityAdmin));
        QCOMPARE(stateOf(id), int(admin::ChangePending));
    }

    // Admin_SetRole through the gateway: the system administrator's, never on self, one role per
    // user, the last holder kept; refused at once, nothing pending.
    void setRoleRefused_data()
    {
        // The switches stay at their defaults, under which a role change that keeps the rules
        // would wait.
        QTest::addColumn<int>("caller");
        QTest::addColumn<int>("user");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("error");
        QTest::newRow("security admin")
            << int(SecA) << int(Other) << 3 << admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin));
        QTest::newRow("own role") << int(SysA) << int(SysA) << 0 << admin::text::NotOnSelf;
        // SecA holds the security role already. Moving straight to another role is refused, not
        // treated as a replacement.
        QTest::newRow("two roles") << int(SysA) << int(SecA) << 1
                                   << admin::text::TwoRoles.arg(SecA).arg(
                                          admin::roleName(admin::SecurityAdmin));
        QTest::newRow("last holder") << int(SysA) << int(AudA) << 0
                                     << admin::text::LastHolder.arg(AudA).arg(
                                            admin::roleName(admin::AuditAdmin));
        // Role 3 is accepted elsewhere in these tests, so 4 fails for its number alone.
        QTest::newRow("no such role") << int(SysA) << int(Other) << 4 << admin::text::UnknownRole.arg(4);
    }

    void setRoleRefused()
    {
        QFETCH(int, caller);
        QFETCH(int, user);
        QFETCH(int, role);
        QFETCH(QString, error);
        const QVariant before = value(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {user});
        const Answer a =
            call(caller, admin::SetRoleMethod, userParam(user, QStringLiteral("Role=\"%1\"").arg(role)));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, error);
        // The rules are checked when the change is made, not just at verifying: a forbidden change
        // never reaches a checker.
        QCOMPARE(changes(), 0);
        QCOMPARE(value(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {user}), before);
    }

    // Sent back with a reason by another holder, withdrawn by the maker; each a step of its history.
    void sentBackThenWithdrawn_data()
    {
        // Blanks around a reason don't count: the first is stored trimmed, and three blanks are as
        // good as none. The long ones sit on both sides of the limit and use a non-ASCII
        // character, so the limit has to be in characters, not in UTF-8 bytes.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("reason") << QStringLiteral(" 账套1不归他管 ") << true;
        QTest::newRow("longest reason") << QString(admin::kReasonChars, QChar(u'因')) << true;
        QTest::newRow("empty") << QStringLiteral("   ") << false;
        QTest::newRow("too long") << QString(admin::kReasonChars + 1, QChar(u'因')) << false;
    }

    // Each step that succeeds raises the version by one: v while pending, v + 1 once sent back, v
    // + 2 once withdrawn. Refused calls leave it alone, which is why the same number is used again
    // after them.
    void sentBackThenWithdrawn()
    {
        QFETCH(QString, reason);
        QFETCH(bool, accepted);
        const auto [id, v] = pending(SysA, admin::BookGrantMethod,
                                     userParam(Other, QStringLiteral("FundID=\"1\" Grant=\"4\"")));
        QVERIFY(id > 0);
        const QString withReason = QStringLiteral("Reason=\"%1\"").arg(reason);
        // The maker is refused for being the maker even when the reason is empty or too long, so
        // that rule is checked before the reason.
        QCOMPARE(call(SysA, admin::SendBackChangeMethod, changeParam(id, v, withReason)).error,
                 admin::text::OwnChange);
        const Answer back = call(SysB, admin::SendBackChangeMethod, changeParam(id, v, withReason));
        // A bad reason ends the row here; the change must still be pending.
        if (!accepted) {
            QCOMPARE(back.rc, int(BusinessServer::Refused));
            QCOMPARE(back.error, admin::text::ChangeReason.arg(admin::kReasonChars));
            QCOMPARE(stateOf(id), int(admin::ChangePending));
            return;
        }
        QVERIFY2(back.rc >= 0, qPrintable(back.error));
        QCOMPARE(stateOf(id), int(admin::ChangeSentBack));
        QCOMPARE(text(QStringLiteral("SELECT vc_reason FROM qz_admin_change WHERE l_id = ?"), {id}),
                 reason.trimmed());
        QCOMPARE(bookGrant(Other, 1), 0);
        // Still listed, to its maker too; verifying it now is refused.
        const Answer list = call(SysA, admin::ChangesMethod);
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.at(0, "L_STATE").toInt(), int(admin::ChangeSentBack));
        QCOMPARE(list.at(0, "VC_REASON").toString(), reason.trimmed());
        // The list shows the changes of the caller's own role, so a security administrator doesn't
        // see this one.
        QCOMPARE(call(SecA, admin::ChangesMethod).count(), 0);
        // Sends the current version, so that the refusal is about the state and not about a stale
        // version.
        QCOMPARE(call(SysC, admin::VerifyChangeMethod, changeParam(id, v + 1)).error,
                 admin::text::ChangeClosed.arg(id).arg(admin::changeStateName(admin::ChangeSentBack)));
        // Only its maker withdraws it.
        QCOMPARE(call(SysB, admin::WithdrawChangeMethod, changeParam(id, v + 1)).error,
                 admin::text::NotChangeMaker.arg(id));
        // The right person with the version from before the send-back: being the maker doesn't
        // excuse an old version.
        QCOMPARE(call(SysA, admin::WithdrawChangeMethod, changeParam(id, v)).error,
                 admin::text::ChangeStale.arg(id));
        const Answer w = call(SysA, admin::WithdrawChangeMethod, changeParam(id, v + 1));
        QVERIFY2(w.rc >= 0, qPrintable(w.error));
        QCOMPARE(stateOf(id), int(admin::ChangeWithdrawn));
        QCOMPARE(call(SysA, admin::ChangesMethod).count(), 0);
        // The version is the current one again, so the answer names the closed state.
        QCOMPARE(call(SysA, admin::WithdrawChangeMethod, changeParam(id, v + 2)).error,
                 admin::text::ChangeClosed.arg(id).arg(admin::changeStateName(admin::ChangeWithdrawn)));
        const Answer h = call(SysB, admin::ChangeHistoryMethod, QStringLiteral("<Param ID=\"%1\"/>").arg(id));
        QCOMPARE(h.count(), 3);
        QCOMPARE(h.at(1, "L_STATE").toInt(), int(admin::ChangeSentBack));
        QCOMPARE(h.at(1, "L_USER").toInt(), int(SysB));
        QCOMPARE(h.at(1, "VC_REASON").toString(), reason.trimmed());
        QCOMPARE(h.at(2, "L_STATE").toInt(), int(admin::ChangeWithdrawn));
        QCOMPARE(h.at(2, "L_USER").toInt(), int(SysA));
        // The history is for the role's holders and the audit.
        QCOMPARE(call(Maker, admin::ChangeHistoryMethod, QStringLiteral("<Param ID=\"%1\"/>").arg(id)).rc,
                 int(BusinessServer::Refused));
        QCOMPARE(call(AudA, admin::ChangeHistoryMethod, QStringLiteral("<Param ID=\"%1\"/>").arg(id)).count(),
                 3);
    }

    // A pending withdrawn before anybody looked: the maker's alone.
    void withdrawnPending()
    {
        // Run with the default switches, as this parameter change waits under any setting of them.
        const auto [id, v] = pending(SecA, admin::SetParamMethod,
                                     QStringLiteral("<Param Name=\"%1\" Value=\"3\"/>").arg(WorkflowParam));
        QVERIFY(id > 0);
        QCOMPARE(call(SecB, admin::WithdrawChangeMethod, changeParam(id, v)).error,
                 admin::text::NotChangeMaker.arg(id));
        QVERIFY(call(SecA, admin::WithdrawChangeMethod, changeParam(id, v)).rc >= 0);
        // SecB sends the version seen while it was pending. The withdrawal has raised it, so the
        // answer is "stale" and not "closed": the version is compared before the state.
        QCOMPARE(call(SecB, admin::VerifyChangeMethod, changeParam(id, v)).error,
                 admin::text::ChangeStale.arg(id));
        QCOMPARE(readWorkflow(), 1);
    }

    // Not a test, though it stands among the slots: Qt Test runs only slots that return void. With
    // no row stored it gives 1, the value withdrawnPending() expects when nothing came into force.
    int readWorkflow()
    {
        const QVariant v =
            value(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = 0 AND vc_name = ?"),
                  {WorkflowParam});
        return v.isNull() ? 1 : v.toInt();
    }

    // Two checkers verifying one change at the same moment: exactly one puts it in force.
    void concurrentVerifies()
    {
        // Each checker's session first, so that the calls below run side by side.
        QVERIFY(call(SysB, admin::ChangesMethod).rc >= 0);
        QVERIFY(call(SysC, admin::ChangesMethod).rc >= 0);
        // The rounds ask for 2, 3, 4 and 5 in turn. Each differs from the right Other holds by
        // then, starting from none; asking for the right already held would come into force at
        // once and leave nothing to verify.
        for (int round = 0; round < 4; ++round) {
            const auto [id, v] =
                pending(SysA, admin::BookGrantMethod,
                        userParam(Other, QStringLiteral("FundID=\"1\" Grant=\"%1\"").arg(round + 2)));
            QVERIFY(id > 0);
            // A latch can't be used twice, so each round has its own. It lets both threads go once
            // both are ready, which makes their calls overlap as far as possible.
            std::latch start(2);
            // Each thread writes its own element, and the elements are read after join(), so no
            // lock is needed.
            Answer answers[2];
            const int checkers[2] = {SysB, SysC};
            std::thread threads[2];
            for (int i = 0; i < 2; ++i)
                threads[i] = std::thread([&, i] {
                    // In-process each checker has a server (a connection) of their own, as two
                    // shells would; through qzserverd each has their session.
                    std::unique_ptr<BusinessServer> own;
                    QString e;
                    if (!m_calls->viaServer()) {
                        own = std::make_unique<BusinessServer>(m_path);
                        // A failed open is only reported, and the thread still goes on to the
                        // latch: leaving here would keep the other one waiting for ever.
                        if (!own->open(&e)) qWarning() << e;
                    }
                    start.arrive_and_wait();
                    if (own) {
                        QString xml;
                        answers[i].rc = own->call(checkers[i], admin::VerifyChangeMethod, changeParam(id, v),
                                                  &xml, &answers[i].error);
                    } else {
                        answers[i] = call(checkers[i], admin::VerifyChangeMethod, changeParam(id, v));
                    }
                });
            // Must come before the answers are read and before the round ends: destroying a
            // std::thread that was not joined terminates the program.
            for (std::thread &t : threads)
                t.join();
            const int won = (answers[0].rc >= 0 ? 1 : 0) + (answers[1].rc >= 0 ? 1 : 0);
            QCOMPARE(won, 1);
            const Answer &lost = answers[0].rc >= 0 ? answers[1] : answers[0];
            QCOMPARE(lost.rc, int(BusinessServer::Refused));
            // The loser sent version v, which the winner has raised to v + 1, so it is told that
            // its version is stale, however the two calls overlapped.
            QCOMPARE(lost.error, admin::text::ChangeStale.arg(id));
            QCOMPARE(bookGrant(Other, 1), round + 2);
            QCOMPARE(logRows(admin::ChangeVerifiedAction, admin::changeTarget(id)), 1);
            QCOMPARE(count(QStringLiteral("SELECT l_version FROM qz_admin_change WHERE l_id = ?"), {id}),
                     v + 1);
        }
        // Four rounds with one applied grant each, plus the grant to Maker in init(). A second
        // application in some round would show here as a sixth row.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log WHERE vc_action = ?"),
                       {QStringLiteral("账套权限")}),
                 4 + 1); // and the fixture's one by qzbm
    }

    // "Who gave user X the verify right on account set Y, who verified it, when": one answer over
    // the log and the changes, for the audit; qzbm's grants with its OS user and host.
    void grantTrail()
    {
        QString e;
        // Names who is working directly on the server. The grant that follows is traced to this
        // user and host as "qzbm root@host1".
        m_server->setAdministrator(QStringLiteral("root"), QStringLiteral("host1"));
        QVERIFY2(m_server->grantBook(Other, 1, RightVerify, &e), qPrintable(e));
        // Takes Maker from 1 to 5, so the verify right, bit 4, is what the trail has to find.
        const auto [id, v] = pending(SysA, admin::BookGrantMethod,
                                     userParam(Maker, QStringLiteral("FundID=\"1\" Grant=\"5\"")));
        QVERIFY(id > 0);
        QVERIFY(call(SysB, admin::VerifyChangeMethod, changeParam(id, v)).rc >= 0);
        // Still pending: no trail yet.
        QVERIFY(pending(SysA, admin::BookGrantMethod,
                        userParam(Other, QStringLiteral("FundID=\"2\" Grant=\"4\"")))
                    .first > 0);
        // Lets the next grant on set 2 come into force at once, beside the one for the same user
        // and set that still waits.
        setSwitches(0, 0);
        QVERIFY(
            call(SysA, admin::BookGrantMethod, userParam(Other, QStringLiteral("FundID=\"2\" Grant=\"1\"")))
                .rc >= 0);

        Answer a = call(AudA, audit::GrantTrailMethod,
                        QStringLiteral("<Param UserID=\"%1\" FundID=\"1\" Grant=\"4\"/>").arg(Maker));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        // Maker's first grant on set 1, from init(), is left out: it gave bit 1, and the question
        // is about bit 4. The change from 1 to 5 is the one that touched it.
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "L_USER").toInt(), int(Maker));
        QCOMPARE(a.at(0, "L_BOOK").toInt(), 1);
        QCOMPARE(a.at(0, "L_GRANT_BEFORE").toInt(), int(RightMaintain));
        QCOMPARE(a.at(0, "L_GRANT_AFTER").toInt(), 5);
        QCOMPARE(a.at(0, "L_MAKER").toInt(), int(SysA));
        QCOMPARE(a.at(0, "VC_MAKER_ADDRESS").toString(), source());
        QCOMPARE(a.at(0, "L_CHECKER").toInt(), int(SysB));
        // The trail must give the times stored with the change, so they are compared with that row
        // and not with the clock.
        QCOMPARE(
            a.at(0, "D_MADE").toDateTime(),
            value(QStringLiteral("SELECT d_made FROM qz_admin_change WHERE l_id = ?"), {id}).toDateTime());
        QCOMPARE(
            a.at(0, "D_CHECKED").toDateTime(),
            value(QStringLiteral("SELECT d_checked FROM qz_admin_change WHERE l_id = ?"), {id}).toDateTime());
        QVERIFY(a.at(0, "D_CHECKED").toDateTime().isValid());
        QCOMPARE(a.at(0, "L_CHANGE").toLongLong(), id);
        QVERIFY(a.at(0, "VC_VIA").toString().contains(QString::number(id)));

        // Everyone's verify right: Maker's verified change and qzbm's emergency grant to Other.
        a = call(AudA, audit::GrantTrailMethod, QStringLiteral("<Param Grant=\"4\"/>"));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        // The pending grant of bit 4 on set 2 would make three; it is not counted because it never
        // came into force.
        QCOMPARE(a.count(), 2);
        QCOMPARE(a.at(1, "L_USER").toInt(), int(Other));
        // A grant by qzbm has no gateway user as maker and no checker; VC_VIA is where its origin
        // can be read.
        QCOMPARE(a.at(1, "L_MAKER"), QVariant());
        QCOMPARE(a.at(1, "L_CHECKER"), QVariant());
        QCOMPARE(a.at(1, "VC_VIA").toString(), QStringLiteral("qzbm root@host1"));
        // Account set 2: the grant in force at once, with the gateway user who made it.
        a = call(AudA, audit::GrantTrailMethod, QStringLiteral("<Param FundID=\"2\"/>"));
        // Just the grant of 1. The one waiting for 4 on the same set is still no part of the
        // trail.
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "L_MAKER").toInt(), int(SysA));
        QCOMPARE(a.at(0, "L_CHECKER"), QVariant());
        // Checked apart from the value, because toInt() gives 0 for null as well: the trail must
        // say "held nothing before", not "unknown".
        QVERIFY(!a.at(0, "L_GRANT_BEFORE").isNull());
        QCOMPARE(a.at(0, "L_GRANT_BEFORE").toInt(), 0);
        QCOMPARE(a.at(0, "VC_VIA").toString(), QStringLiteral("直接生效"));
        // The bit asked for: nobody's delete right changed.
        QCOMPARE(call(AudA, audit::GrantTrailMethod, QStringLiteral("<Param Grant=\"2\"/>")).count(), 0);
        // The audit's: a plain user and the system administrator are refused.
        for (const int user : {int(Maker), int(SysA)})
            QCOMPARE(call(user, audit::GrantTrailMethod).rc, int(BusinessServer::Refused));
        // The audit administrator may ask, so this is not a refusal for want of a role: 16 is
        // turned down as a value, with a code of its own.
        QCOMPARE(call(AudA, audit::GrantTrailMethod, QStringLiteral("<Param Grant=\"16\"/>")).rc,
                 int(BusinessServer::BadParameter));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAdminChanges)
#include "tst_adminchanges.moc"
