// SPDX-License-Identifier: MIT
// The administrators' methods: each role's methods against the tables they change and the
// administration log (who, from where, before and after, never a password), and each refusal:
// the wrong role, the caller's own account, two roles, the last holder, the audit administrator
// who changes nothing. On SQLite or PostgreSQL (see TestDatabase.h), in-process or through
// qzserverd (see ServerCalls.h).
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

#include <memory>

using qz::BusinessServer;
using namespace qz::workflow;
namespace admin = qz::admin;
namespace audit = qz::audit;
namespace security = qz::security;

namespace {

// Two system administrators, one security and one audit administrator, a maker, a spare user.
enum { SysA = 30, SysB = 31, SecA = 40, AudA = 50, Maker = 10, Other = 11 };

// What one call gives back. rs stays null for a refusal and for an answer without XML, so count()
// is then 0 and a loop over the rows does nothing. at() goes through rs without that check, so a
// test asserts rc or count() before it reads a value.
struct Answer {
    int rc = 0;
    QString error;
    RecordsetPtr rs;
    int count() const { return rs ? rs->recordCount() : 0; }
    QVariant at(int row, const char *column) const
    {
        return rs->valueAt(row, rs->fieldIndex(QString::fromLatin1(column)));
    }
};

// The text in more goes into the element as it is, so it has to be complete attributes with their
// own quotes: userParam(11, Name="x") gives <Param UserID="11" Name="x"/>.
QString userParam(int id, const QString &more = QString())
{
    return QStringLiteral("<Param UserID=\"%1\" %2/>").arg(id).arg(more);
}

} // namespace

class TestAdminMethods : public QObject {
    Q_OBJECT

private:
    // Declared before everything that keeps files in it: members are destroyed in reverse order,
    // so the directory goes last.
    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    // What create() answered for the running test, empty if it failed. The server, the calls, the
    // probe and the final drop all use this one value.
    QString m_path;
    // Goes up by one in each init(), which also runs for each data row, so database and connection
    // names do not repeat: adm1 with adminprobe-1, then adm2 with adminprobe-2.
    int m_serial = 0;
    // m_calls is given the raw pointer of this server, so the server has to outlive it. The order
    // of these two members and the resets in cleanup() both see to that.
    std::unique_ptr<BusinessServer> m_server;
    std::unique_ptr<qztest::MethodCalls> m_calls;

    // Makes one call as the given user. Whether it runs in-process or through the server is
    // decided inside m_calls, so the tests read the same for both and ask viaServer() only where
    // the outcome differs.
    Answer call(int user, const QString &method, const QString &param = QStringLiteral("<Param/>"))
    {
        Answer a;
        QString xml;
        a.rc = m_calls->call(user, method, param, &xml, &a.error);
        // Parsed for an accepted call only. A refusal thus leaves rs null, which wrongRole()
        // relies on to show that no rows were handed out.
        if (a.rc >= 0 && !xml.isEmpty()) a.rs = ReadRowsetXml(xml, nullptr);
        return a;
    }

    // A connection of the test's own, beside the server's, so the checks read what is stored in
    // the tables and not what the server answered. It is opened at the first use in a test and
    // found again by name afterwards; cleanup() closes it.
    QSqlDatabase probe()
    {
        const QString name = QStringLiteral("adminprobe-%1").arg(m_serial);
        if (QSqlDatabase::contains(name)) return QSqlDatabase::database(name);
        QString e;
        if (!qztest::TestDatabases::openConnection(name, m_path, &e)) qWarning() << "probe" << e;
        // The false keeps Qt from trying to open the connection again. After a failed open the
        // caller gets a closed connection, and its query then fails with a warning.
        return QSqlDatabase::database(name, false);
    }

    // The first column of the first row, with the binds filling the question marks in order. No
    // row and a failed statement both give a null QVariant; the failed one also prints its error
    // and SQL, which is the place to look when a comparison fails for no clear reason.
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
    // Serves for any single whole number, not just COUNT(*): the tests read l_grant with it too. A
    // missing row reads as 0.
    int count(const QString &sql, const QVariantList &binds = {}) { return value(sql, binds).toInt(); }
    int adminLogRows() { return count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log")); }

    // One row of the administration log. before and after are the parsed JSON for checks by
    // column; raw is both texts joined unparsed, so a search for a password covers every key and
    // also text that would not parse.
    struct LogRow {
        QString osUser, host, action, target;
        QJsonObject before, after;
        QString raw;
    };
    // Reads the newest row by id, anew at each call, so it has to be asked before the next logged
    // change. An empty log gives a LogRow with empty fields, which then fails the comparisons in
    // checkLog().
    LogRow lastLog()
    {
        QSqlQuery q(probe());
        LogRow r;
        if (!q.exec(QStringLiteral(
                "SELECT vc_os_user, vc_host, vc_action, vc_target, vc_before, vc_after FROM qz_admin_log "
                "ORDER BY id DESC")) ||
            !q.next())
            return r;
        // Filled by position: the values have to follow the order of the members in LogRow. Four
        // neighbours are all QString, so a swap would still compile and only mix up the columns.
        r = {q.value(0).toString(),
             q.value(1).toString(),
             q.value(2).toString(),
             q.value(3).toString(),
             QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object(),
             QJsonDocument::fromJson(q.value(5).toString().toUtf8()).object(),
             q.value(4).toString() + q.value(5).toString()};
        return r;
    }
    // Where the calls come from as the server sees them.
    QString source() const
    {
        // The server process is reached over the loopback address. In-process there is no
        // connection to take an address from, and the log is expected to say 本机 instead.
        return m_calls->viaServer() ? QStringLiteral("127.0.0.1") : QStringLiteral("本机");
    }

    // Compares the newest log row with the expected actor, source, action and target. The actor is
    // expected by name, 用户30 for SysA, as init() named the users. A failing QCOMPARE here returns
    // from this helper only: the test is marked failed but its next lines still run.
    void checkLog(int actor, const QString &action, const QString &target)
    {
        const LogRow r = lastLog();
        QCOMPARE(r.osUser, QStringLiteral("用户%1").arg(actor));
        QCOMPARE(r.host, source());
        QCOMPARE(r.action, action);
        QCOMPARE(r.target, target);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any server exists, so that everything made later reads the same value. init()
        // creates six users with passwords before each data row, so the cost of one hash counts
        // many times over.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        // The environment picks the engine. A reason to skip is asked for first and ends the whole
        // run as skipped; a problem with an engine that was to be used is a failure instead.
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        if (!m_dbs->skipReason().isEmpty()) QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
    }

    void cleanupTestCase() { m_dbs.reset(); }

    // Runs before each test function and each data row, so every row starts from a new database
    // with the same users, books and grants, and no row sees what another one changed.
    void init()
    {
        ++m_serial;
        QString e;
        m_path = m_dbs->create(QStringLiteral("adm%1").arg(m_serial), &e);
        QVERIFY2(!m_path.isEmpty(), qPrintable(e));
        m_server = std::make_unique<BusinessServer>(m_path);
        // false leaves the demo data out, so the tables hold only what is added below and the
        // tests can count on exact contents. demoHoldersOfEachRole() passes true.
        QVERIFY2(m_server->initialize(false, &e), qPrintable(e));
        // Lets a log-in with the right password end in Done at once, as disableThenEnable() and
        // usersList() expect.
        QVERIFY2(qztest::withoutSecondFactor(*m_server, &e), qPrintable(e));
        m_calls = std::make_unique<qztest::MethodCalls>(m_server.get(), m_path, m_dir.path());
        // One password is enough for the calls of all users, as each one below is created with it.
        m_calls->setPasswords({qztest::userPassword()});
        // Started before the books, users and grants exist, so what is added below has to reach
        // the calls through the shared database.
        QVERIFY2(m_calls->start(&e), qPrintable(e));
        // Account sets 1 and 2 with one fund each, F1 and F2. Two are needed by
        // namesForTheRoles(), which expects a list of more than one.
        for (int b = 1; b <= 2; ++b) {
            QVERIFY2(m_server->addBook(b, QStringLiteral("账套%1").arg(b), 1, &e), qPrintable(e));
            QVERIFY2(m_server->addFund(b, QStringLiteral("F%1").arg(b), QStringLiteral("分级%1").arg(b), &e),
                     qPrintable(e));
        }
        // System administrator is the one role with two holders. roleRules() depends on this: SecA
        // is the last of its role from the start, while SysA becomes the last only once SysB is
        // gone.
        const struct {
            int id;
            int role;
        } users[] = {{SysA, admin::SystemAdmin}, {SysB, admin::SystemAdmin}, {SecA, admin::SecurityAdmin},
                     {AudA, admin::AuditAdmin},  {Maker, admin::NoRole},     {Other, admin::NoRole}};
        for (const auto &u : users) {
            // The name 用户 plus the ID is what checkLog() later expects as the actor and
            // userChanges() as the old name.
            QVERIFY2(qztest::addReadyUser(*m_server, u.id, QStringLiteral("用户%1").arg(u.id),
                                          qztest::userPassword(), &e),
                     qPrintable(e));
            QVERIFY2(m_server->setRole(u.id, u.role, &e), qPrintable(e));
        }
        QVERIFY2(m_server->grantForm(Maker, RightMaintain, &e), qPrintable(e));
        // On account set 1 only. This mask is the "before" value that grants() looks for in the
        // log.
        QVERIFY2(m_server->grantBook(Maker, 1, RightMaintain, &e), qPrintable(e));
        // Changes in force at once here; the pending ones are the tests' of their own.
        QVERIFY2(m_server->setParam(admin::CheckRightsParam, QStringLiteral("0"), &e), qPrintable(e));
        // The audit administrator even with rights granted changes nothing.
        QVERIFY2(m_server->grantForm(AudA, RightMaintain, &e), qPrintable(e));
        // With the window right and the right on account set 1 both in place, a refused change by
        // AudA comes from the role and not from a lacking right.
        QVERIFY2(m_server->grantBook(AudA, 1, RightMaintain, &e), qPrintable(e));
    }

    // Takes things down in the reverse order of their use: the probe connection, the calls that
    // point to the server, the server, and last the database. A database with open connections
    // cannot be dropped on PostgreSQL, so the drop has to come after all of them.
    void cleanup()
    {
        qztest::TestDatabases::closeConnection(QStringLiteral("adminprobe-%1").arg(m_serial));
        m_calls.reset();
        m_server.reset();
        m_dbs->drop(m_path);
    }

    // Every method refuses the other roles and plain users, in Chinese, changes nothing and
    // leaves a security event.
    void wrongRole_data()
    {
        // Thirteen methods with three callers each give 39 rows, and the list of users adds two
        // more. The parameters are well formed, so that the role is the reason for the refusal.
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("error");
        const QString sys = admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin));
        const QString sec = admin::text::NeedRole.arg(admin::roleName(admin::SecurityAdmin));
        // system tells whose method it is, the system administrator's or else the security
        // administrator's. writes matters for the audit administrator's rows only, where it picks
        // the expected text.
        const struct {
            QString method, param;
            bool system;
            bool writes;
        } methods[] = {
            {admin::AddUserMethod, userParam(77, QStringLiteral("Name=\"新人\"")), true, true},
            {admin::RenameUserMethod, userParam(Other, QStringLiteral("Name=\"改名\"")), true, true},
            {admin::DisableUserMethod, userParam(Other), true, true},
            {admin::EnableUserMethod, userParam(Other), true, true},
            {admin::ResetPasswordMethod, userParam(Other), true, true},
            {admin::GrantsMethod, QStringLiteral("<Param/>"), true, false},
            {admin::BookGrantMethod, userParam(Other, QStringLiteral("FundID=\"1\" Grant=\"4\"")), true,
             true},
            {admin::FormGrantMethod, userParam(Other, QStringLiteral("Grant=\"4\"")), true, true},
            {admin::ParamsMethod, QStringLiteral("<Param/>"), false, false},
            {admin::SetParamMethod, QStringLiteral("<Param Name=\"QZ_LOCKOUT_FAILURES\" Value=\"4\"/>"),
             false, true},
            {admin::UnlockMethod, userParam(Other), false, true},
            {admin::ResetSecondFactorMethod, userParam(Other), false, true},
            {admin::EndSessionsMethod, userParam(Other), false, true},
        };
        for (const auto &m : methods) {
            const QString need = m.system ? sys : sec;
            // The caller is the administrator of the other kind: AddUserMethod belongs to the
            // system administrator and is tried by SecA, SetParamMethod belongs to the security
            // administrator and is tried by SysA.
            QTest::addRow("%s by the %s", qPrintable(m.method), m.system ? "security admin" : "system admin")
                << int(m.system ? SecA : SysA) << m.method << m.param << need;
            QTest::addRow("%s by a maker", qPrintable(m.method)) << int(Maker) << m.method << m.param << need;
            // For a change the audit administrator is told that the role changes nothing; for the
            // two reading methods, GrantsMethod and ParamsMethod, the text names the role needed,
            // as for anybody else.
            QTest::addRow("%s by the audit admin", qPrintable(m.method))
                << int(AudA) << m.method << m.param << (m.writes ? admin::text::AuditChangesNothing : need);
        }
        // Both administrators may list the users, so the refusal names the two roles joined by 或,
        // and the rows are for a maker and the audit administrator only.
        const QString either =
            admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin) + QStringLiteral("或") +
                                      admin::roleName(admin::SecurityAdmin));
        QTest::newRow("users by a maker") << int(Maker) << admin::UsersMethod << "<Param/>" << either;
        QTest::newRow("users by the audit admin") << int(AudA) << admin::UsersMethod << "<Param/>" << either;
    }

    void wrongRole()
    {
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, error);
        const QString events =
            QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = ? AND l_user = ? "
                           "AND vc_object = ? AND vc_result = ?");
        // The event has to name this user, this method as its object, and a failure. A refusal
        // logged under another method would not be counted.
        const QVariantList key{security::RightRefused, user, method, security::Failure};
        const int eventsBefore = count(events, key);
        const int logBefore = adminLogRows();
        // The number of users shows up an account added in spite of the refusal; ID 77 of the
        // AddUserMethod rows would make it one more.
        const QVariant users = value(QStringLiteral("SELECT COUNT(*) FROM qz_user"));
        const Answer a = call(user, method, param);
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, error);
        QVERIFY(!a.rs);
        QCOMPARE(adminLogRows(), logBefore);
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM qz_user")), users);
        // Other starts without a right on any account set, so no row is found and the value reads
        // as 0. A BookGrantMethod that went through would have left 4 here.
        QCOMPARE(count(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ?"), {int(Other)}),
                 0);
        // Exactly one more: a refusal that left no event fails here, and so does one that was
        // recorded twice.
        QCOMPARE(count(events, key), eventsBefore + 1);
    }

    // Nobody acts on their own account: rights, password, state, lock.
    void notOnSelf_data()
    {
        // Each caller holds the role its method asks for, SysA for rights, name, password and
        // state, SecA for second factor, sessions and lock. The one thing left to refuse is that
        // the caller and the target are the same.
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::newRow("own window right")
            << int(SysA) << admin::FormGrantMethod << userParam(SysA, QStringLiteral("Grant=\"15\""));
        QTest::newRow("own account-set right")
            << int(SysA) << admin::BookGrantMethod
            << userParam(SysA, QStringLiteral("FundID=\"1\" Grant=\"15\""));
        QTest::newRow("own password") << int(SysA) << admin::ResetPasswordMethod << userParam(SysA);
        QTest::newRow("own name") << int(SysA) << admin::RenameUserMethod
                                  << userParam(SysA, QStringLiteral("Name=\"x\""));
        QTest::newRow("own disable") << int(SysA) << admin::DisableUserMethod << userParam(SysA);
        QTest::newRow("own second factor") << int(SecA) << admin::ResetSecondFactorMethod << userParam(SecA);
        QTest::newRow("own sessions") << int(SecA) << admin::EndSessionsMethod << userParam(SecA);
        QTest::newRow("own unlock") << int(SecA) << admin::UnlockMethod << userParam(SecA);
    }

    void notOnSelf()
    {
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(QString, param);
        const int logBefore = adminLogRows();
        const Answer a = call(user, method, param);
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, admin::text::NotOnSelf);
        QCOMPARE(adminLogRows(), logBefore);
        // Neither SysA nor SecA is given a window right in init(), so 0 means that the call stored
        // none. This is what the "own window right" row would change.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM qz_form_grant WHERE l_user = ?"), {user}), 0);
    }

    // A new user gets a temporary password, answered once and never logged, changed at the first log-in.
    void addUserWithTemporaryPassword()
    {
        // The blanks around the name are deliberate input: the table and the log are both expected
        // to hold 新人 without them.
        const Answer a = call(SysA, admin::AddUserMethod, userParam(77, QStringLiteral("Name=\" 新人 \"")));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        QCOMPARE(a.count(), 1);
        // The answer is the one place where the test can get the password in clear. It is kept to
        // search the log for it and to log in with it.
        const QString pw = a.at(0, "VC_PASSWORD").toString();
        QVERIFY(pw.size() >= 12);
        QCOMPARE(value(QStringLiteral("SELECT vc_name FROM qz_user WHERE l_id = 77")).toString(),
                 QStringLiteral("新人"));
        checkLog(SysA, QStringLiteral("新增用户"), QStringLiteral("77"));
        QCOMPARE(lastLog().after.value(QStringLiteral("vc_name")).toString(), QStringLiteral("新人"));
        QVERIFY(!lastLog().raw.contains(pw));
        // Asked of m_server directly, as the test needs the step of the log-in and not a method's
        // answer. NeedNewPassword instead of Done shows that the password is accepted but has to
        // be changed first.
        const qz::LoginResult first = m_server->login(77, pw);
        QCOMPARE(first.reply.step, LoginReply::NeedNewPassword);
        // A second add of the same ID is refused and logs nothing.
        const int rows = adminLogRows();
        const Answer again = call(SysA, admin::AddUserMethod, userParam(77, QStringLiteral("Name=\"x\"")));
        QCOMPARE(again.rc, int(BusinessServer::Refused));
        QCOMPARE(again.error, QStringLiteral("用户77已存在"));
        QCOMPARE(adminLogRows(), rows);
    }

    // A reset has to do two things at once: the old password stops working and the new one only
    // leads to choosing another. As with a new user, the password is answered to the caller and
    // kept out of the log.
    void resetPassword()
    {
        const Answer a = call(SysA, admin::ResetPasswordMethod, userParam(Maker));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        const QString pw = a.at(0, "VC_PASSWORD").toString();
        QVERIFY(!pw.isEmpty());
        checkLog(SysA, QStringLiteral("修改密码"), QString::number(Maker));
        QVERIFY(!lastLog().raw.contains(pw));
        // This failed log-in counts towards the lock-out, but one failure is below the default of
        // five, so the next line still reaches the password check.
        QCOMPARE(m_server->login(Maker, qztest::userPassword()).reply.step, LoginReply::Refused);
        QCOMPARE(m_server->login(Maker, pw).reply.step, LoginReply::NeedNewPassword);
    }

    // Rename, disable and enable, each with its values before and after.
    void userChanges_data()
    {
        // Old and new values are given as text, so that one test can compare a name and a 0/1 flag
        // alike. Enabling is not among the rows, since it needs a disabled user first;
        // disableThenEnable() covers it.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("rename") << admin::RenameUserMethod
                                << userParam(Other, QStringLiteral("Name=\"新名\"")) << "修改用户名"
                                << "vc_name"
                                << "用户11"
                                << "新名";
        QTest::newRow("disable") << admin::DisableUserMethod << userParam(Other) << "停用用户"
                                 << "l_disabled"
                                 << "0"
                                 << "1";
    }

    void userChanges()
    {
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, action);
        QFETCH(QString, column);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const Answer a = call(SysA, method, param);
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        // A column name cannot be bound as a value, so it is put into the statement itself. It
        // comes from the rows above, and the same name is the key in the logged JSON.
        QCOMPARE(value(QStringLiteral("SELECT %1 FROM qz_user WHERE l_id = ?").arg(column), {int(Other)})
                     .toString(),
                 after);
        checkLog(SysA, action, QString::number(Other));
        // Goes through QVariant because QJsonValue::toString() gives an empty text for a number,
        // and l_disabled may be logged as one. This way 0 becomes "0".
        QCOMPARE(lastLog().before.value(column).toVariant().toString(), before);
        QCOMPARE(lastLog().after.value(column).toVariant().toString(), after);
    }

    void disableThenEnable()
    {
        QVERIFY(call(SysA, admin::DisableUserMethod, userParam(Other)).rc >= 0);
        // The password is the right one, so the refusal comes from the disabled state. After
        // enabling, the same password has to lead to Done again: disabling must not touch it.
        QCOMPARE(m_server->login(Other, qztest::userPassword()).reply.step, LoginReply::Refused);
        const Answer a = call(SysA, admin::EnableUserMethod, userParam(Other));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        checkLog(SysA, QStringLiteral("启用用户"), QString::number(Other));
        QCOMPARE(lastLog().before.value(QStringLiteral("l_disabled")).toInt(), 1);
        QCOMPARE(m_server->login(Other, qztest::userPassword()).reply.step, LoginReply::Done);
    }

    // Changes a right on an account set and then a window right, checks the log after each, and
    // finds both in the list. The log is read right after its own call, since checkLog() looks at
    // the newest row only.
    void grants()
    {
        Answer a =
            call(SysA, admin::BookGrantMethod, userParam(Maker, QStringLiteral("FundID=\"1\" Grant=\"5\"")));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        QCOMPARE(count(QStringLiteral("SELECT l_grant FROM qz_book_grant WHERE l_user = ? AND l_book = 1"),
                       {int(Maker)}),
                 5);
        checkLog(SysA, QStringLiteral("账套权限"), QStringLiteral("用户%1 账套1").arg(Maker));
        // The old value is the right given in init(), so the log has to hold what was in the table
        // and not merely what was asked for.
        QCOMPARE(lastLog().before.value(QStringLiteral("l_grant")).toInt(), int(RightMaintain));
        QCOMPARE(lastLog().after.value(QStringLiteral("l_grant")).toInt(), 5);
        a = call(SysA, admin::FormGrantMethod, userParam(Maker, QStringLiteral("Grant=\"7\"")));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        checkLog(SysA, QStringLiteral("窗口权限"),
                 QStringLiteral("用户%1 功能%2").arg(Maker).arg(FunctionCode));
        // The list shows both.
        a = call(SysA, admin::GrantsMethod);
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        // The list mixes both kinds of rights and its order is not assumed, so every row of Maker
        // is looked at: one has to be book 1 with 5, another the window's function code with 7.
        bool book = false, form = false;
        for (int r = 0; r < a.count(); ++r)
            if (a.at(r, "L_USER").toInt() == Maker) {
                book = book || (a.at(r, "L_BOOK").toInt() == 1 && a.at(r, "L_GRANT").toInt() == 5);
                form = form ||
                       (a.at(r, "VC_FUNC").toString() == FunctionCode && a.at(r, "L_GRANT").toInt() == 7);
            }
        QVERIFY(book && form);
        // A mask out of range is refused by the same rule as qzbm's.
        const Answer bad =
            call(SysA, admin::BookGrantMethod, userParam(Maker, QStringLiteral("FundID=\"1\" Grant=\"16\"")));
        // 16 is the first value above the allowed 0 to 15. Only the start of the text is compared,
        // so what follows it may change without breaking the test.
        QCOMPARE(bad.rc, int(BusinessServer::Refused));
        QVERIFY(bad.error.startsWith(QStringLiteral("权限掩码必须是0到15之间的整数")));
    }

    // The list of users: state, role, last log-in and lock, for both administrators.
    void usersList()
    {
        QString e;
        // Five wrong passwords are the default number of failures that lock an account, and no
        // parameter is changed here. The lock on Other is the only one the lists below may show.
        for (int i = 0; i < 5; ++i)
            m_server->login(Other, QStringLiteral("wrong"));
        for (const int caller : {int(SysA), int(SecA)}) {
            const Answer a = call(caller, admin::UsersMethod);
            QVERIFY2(a.rc >= 0, qPrintable(a.error));
            QCOMPARE(a.count(), count(QStringLiteral("SELECT COUNT(*) FROM qz_user")));
            for (int r = 0; r < a.count(); ++r) {
                const int id = a.at(r, "L_ID").toInt();
                QCOMPARE(a.at(r, "L_LOCKED").toInt(), id == Other ? 1 : 0);
                QCOMPARE(a.at(r, "L_ROLE").toInt(),
                         value(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {id}).toInt());
                // Nothing in this test logs Maker in; the date comes from what init() did.
                if (id == Maker) QVERIFY(!a.at(r, "D_LAST_LOGIN").isNull());
            }
        }
        // The security administrator unlocks.
        const Answer u = call(SecA, admin::UnlockMethod, userParam(Other));
        QVERIFY2(u.rc >= 0, qPrintable(u.error));
        checkLog(SecA, QStringLiteral("解除锁定"), QString::number(Other));
        // Read as a double because QJsonValue::toInt() gives 0 for a number that does not fit an
        // int, and that would look like no lock at all.
        QVERIFY(lastLog().before.value(QStringLiteral("l_locked_until")).toDouble() > 0);
        // Works at once, so the unlock ends the lock itself and does not leave the user to wait
        // for its end.
        QCOMPARE(m_server->login(Other, qztest::userPassword()).reply.step, LoginReply::Done);
    }

    // Anyone logged in learns their own role, and only their own.
    void ownRole_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<int>("role");
        QTest::newRow("system") << int(SysA) << int(admin::SystemAdmin);
        QTest::newRow("security") << int(SecA) << int(admin::SecurityAdmin);
        QTest::newRow("audit") << int(AudA) << int(admin::AuditAdmin);
        QTest::newRow("maker") << int(Maker) << int(admin::NoRole);
    }

    void ownRole()
    {
        QFETCH(int, user);
        QFETCH(int, role);
        // Sent with an empty <Param/>: there is no user ID in it, so the answer can depend on the
        // caller alone.
        const Answer a = call(user, admin::OwnRoleMethod);
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "L_ROLE").toInt(), role);
    }

    // The holders of a role hold no right, yet read the users' numbers and names (the audit, the
    // lists, the dock); the system administrator lists every account set to give rights on and
    // the audit administrator to read the audit by. Answered, such a reading leaves no refusal.
    void namesForTheRoles_data()
    {
        // The security administrator is refused the account sets, the one row with answered false.
        // It shows that the holders of a role get the lists their role needs and not every list.
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("answered");
        const QString users = QStringLiteral("Get_User_List"), books = QStringLiteral("GetGLZT_MOM_List");
        QTest::newRow("users, system admin") << int(SysA) << users << true;
        QTest::newRow("users, security admin") << int(SecA) << users << true;
        QTest::newRow("users, audit admin") << int(AudA) << users << true;
        QTest::newRow("account sets, system admin") << int(SysA) << books << true;
        QTest::newRow("account sets, audit admin") << int(AudA) << books << true;
        QTest::newRow("account sets, security admin") << int(SecA) << books << false;
    }

    void namesForTheRoles()
    {
        QFETCH(int, user);
        QFETCH(QString, method);
        QFETCH(bool, answered);
        const QString events = QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = ? AND l_user = ?");
        // Without the method, unlike in wrongRole(), so any refusal of a right to this user
        // counts, whatever it was recorded for.
        const QVariantList key{security::RightRefused, user};
        const int eventsBefore = count(events, key);
        const Answer a = call(user, method, QStringLiteral("<Param FundID=\"\"/>"));
        if (!answered) {
            // The refusal is the general one about rights and not one naming a role, as these two
            // lists are methods open to ordinary users with rights.
            QCOMPARE(a.error, text::NoRightAtAll);
            QCOMPARE(count(events, key), eventsBefore + 1);
            return;
        }
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        const bool ofUsers = method == QLatin1String("Get_User_List");
        QCOMPARE(a.count(), count(ofUsers ? QStringLiteral("SELECT COUNT(*) FROM qz_user") : QStringLiteral("SELECT COUNT(*) FROM qz_book")));
        // Guards the comparison above: equal counts of 0 or 1 would say little about a full list.
        QVERIFY(a.count() > 1);
        if (ofUsers) {
            bool named = false;
            // Looks for the caller's own row and for a name in it. The right number of rows with
            // empty names would otherwise pass.
            for (a.rs->moveFirst(); !a.rs->eof(); a.rs->moveNext())
                named = named || (a.rs->value(QStringLiteral("l_id")).toInt() == user &&
                                  !a.rs->value(QStringLiteral("vc_name")).toString().isEmpty());
            QVERIFY(named);
        }
        QCOMPARE(count(events, key), eventsBefore);
    }

    // Each parameter with its meaning, default and bounds or choices, as the server checks them.
    void paramsDescribed()
    {
        const Answer a = call(SecA, admin::ParamsMethod);
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        QVERIFY(a.count() > 0);
        // From parameter name to row number, so that the checks below do not depend on the order
        // of the list.
        QHash<QString, int> row;
        for (int r = 0; r < a.count(); ++r) {
            row.insert(a.at(r, "VC_NAME").toString(), r);
            QVERIFY(!a.at(r, "VC_MEANING").toString().isEmpty());
            QVERIFY(!a.at(r, "VC_DEFAULT").toString().isEmpty());
        }
        // The -1 matters: without it a missing name would read as 0, which is a valid row, and the
        // checks would run against some other parameter.
        const int length = row.value(QStringLiteral("QZ_PASSWORD_MIN_LENGTH"), -1);
        QVERIFY(length >= 0);
        QCOMPARE(a.at(length, "VC_DEFAULT").toString(), QStringLiteral("8"));
        QCOMPARE(a.at(length, "L_MIN").toInt(), 8);
        QCOMPARE(a.at(length, "L_MAX").toInt(), 64);
        // A parameter has either bounds or a list of choices. The password length has 8 to 64 and
        // no list; the workflow setting has the list 1,2,3 and null bounds.
        QVERIFY(a.at(length, "VC_VALUES").toString().isEmpty());
        const int flow = row.value(WorkflowParam, -1);
        QVERIFY(flow >= 0);
        QCOMPARE(a.at(flow, "VC_VALUES").toString(), QStringLiteral("1,2,3"));
        QVERIFY(a.at(flow, "L_MIN").isNull());
        QCOMPARE(a.at(flow, "VC_DEFAULT").toString(), WorkflowParamDefault);
    }

    // The security parameters and the workflow setting, and only those.
    void securityParams_data()
    {
        // An empty error means that the value is taken. The second name is in lower case on
        // purpose, to show that the case of the name does not matter.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("lock-out") << "QZ_LOCKOUT_FAILURES"
                                  << "4"
                                  << "";
        QTest::newRow("password length") << "qz_password_min_length"
                                         << "10"
                                         << "";
        QTest::newRow("workflow") << WorkflowParam << "2"
                                  << "";
        // 99 is above the upper bound of 10. The whole text is compared, so the range, the meaning
        // and the default in it are all part of what is checked.
        QTest::newRow("out of range")
            << "QZ_LOCKOUT_FAILURES"
            << "99"
            << "QZ_LOCKOUT_FAILURES 只能是3到10之间的整数（连续登录失败几次锁定账户，默认5）";
        // A name that may not be set here is refused with the same text as one that does not
        // exist, so the answer does not tell the two apart.
        QTest::newRow("hash memory") << "QZ_ARGON2_MEMORY_KIB"
                                     << "65536" << admin::text::NotSecurityParam.arg("QZ_ARGON2_MEMORY_KIB");
        QTest::newRow("unknown") << "QZ_NOTHING"
                                 << "1" << admin::text::NotSecurityParam.arg("QZ_NOTHING");
    }

    void securityParams()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, error);
        const int rows = adminLogRows();
        const Answer a = call(SecA, admin::SetParamMethod,
                              QStringLiteral("<Param Name=\"%1\" Value=\"%2\"/>").arg(name, value));
        // A refused value must leave no log row; the remaining checks are for accepted values
        // only.
        if (!error.isEmpty()) {
            QCOMPARE(a.rc, int(BusinessServer::Refused));
            QCOMPARE(a.error, error);
            QCOMPARE(adminLogRows(), rows);
            return;
        }
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        // Names are kept in upper case: qz_password_min_length is stored, logged and listed as
        // QZ_PASSWORD_MIN_LENGTH.
        const QString stored = name.toUpper();
        // Written with this-> because the fetched variable value hides the helper of the same
        // name.
        QCOMPARE(
            this->value(QStringLiteral("SELECT vc_value FROM qz_sysparam WHERE l_ztbh = 0 AND vc_name = ?"),
                        {stored})
                .toString(),
            value);
        checkLog(SecA, QStringLiteral("系统参数"), stored);
        QCOMPARE(lastLog().after.value(QStringLiteral("vc_value")).toString(), value);
        // Read back through the server as well: the new value has to show in the list, and the
        // hash memory parameter has to be absent from it.
        const Answer list = call(SecA, admin::ParamsMethod);
        QVERIFY2(list.rc >= 0, qPrintable(list.error));
        bool shown = false;
        for (int r = 0; r < list.count(); ++r) {
            QVERIFY(list.at(r, "VC_NAME").toString() != QLatin1String("QZ_ARGON2_MEMORY_KIB"));
            shown = shown || (list.at(r, "VC_NAME").toString() == stored &&
                              list.at(r, "VC_VALUE").toString() == value);
        }
        QVERIFY(shown);
    }

    void secondFactorAndSessions()
    {
        Answer a = call(SecA, admin::ResetSecondFactorMethod, userParam(Maker));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        checkLog(SecA, QStringLiteral("重置动态口令"), QString::number(Maker));
        // Maker's session through the server is live, then ended.
        QVERIFY(call(Maker, "TAJZSZ_List", QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>")).rc >= 0);
        // Read before the call, as the check is that the value grows. It is taken as a 64-bit
        // number, since it may not fit an int.
        const qint64 from =
            value(QStringLiteral("SELECT l_sessions_from FROM qz_user WHERE l_id = ?"), {int(Maker)})
                .toLongLong();
        a = call(SecA, admin::EndSessionsMethod, userParam(Maker));
        QVERIFY2(a.rc >= 0, qPrintable(a.error));
        checkLog(SecA, QStringLiteral("结束会话"), QString::number(Maker));
        // Strictly greater: an equal value would leave the mark where it was and not cut off the
        // session begun before.
        QVERIFY(value(QStringLiteral("SELECT l_sessions_from FROM qz_user WHERE l_id = ?"), {int(Maker)})
                    .toLongLong() > from);
        // Only calls through the server have a session that can be ended. In-process the moved
        // mark in the table is all there is to check.
        if (m_calls->viaServer())
            QCOMPARE(call(Maker, "TAJZSZ_List", QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>")).rc,
                     int(BusinessServer::SessionEnded));
    }

    // One role per user, the last holder kept: at qzbm's setRole and at the gateway's disable.
    void roleRules()
    {
        QString e;
        // SecA is also the last of its role, yet the text is the one about two roles, so that rule
        // is expected to speak first. A user's role has to be taken away before another can be
        // given.
        QVERIFY(!m_server->setRole(SecA, admin::SystemAdmin, &e));
        QCOMPARE(e, admin::text::TwoRoles.arg(SecA).arg(admin::roleName(admin::SecurityAdmin)));
        QCOMPARE(value(QStringLiteral("SELECT l_role FROM qz_user WHERE l_id = ?"), {int(SecA)}).toInt(),
                 int(admin::SecurityAdmin));
        QVERIFY(!m_server->setRole(SecA, admin::NoRole, &e));
        QCOMPARE(e, admin::text::LastHolder.arg(SecA).arg(admin::roleName(admin::SecurityAdmin)));
        // The last security administrator is not disabled either.
        const Answer last = call(SysA, admin::DisableUserMethod, userParam(SecA));
        QCOMPARE(last.rc, int(BusinessServer::Refused));
        QCOMPARE(last.error, admin::text::LastHolder.arg(SecA).arg(admin::roleName(admin::SecurityAdmin)));
        // Of two system administrators one goes; then the other is the last.
        QVERIFY2(m_server->setRole(SysB, admin::NoRole, &e), qPrintable(e));
        QVERIFY(!m_server->setRole(SysA, admin::NoRole, &e));
        QCOMPARE(e, admin::text::LastHolder.arg(SysA).arg(admin::roleName(admin::SystemAdmin)));
        // A disabled holder does not count as the other one.
        QVERIFY2(m_server->setRole(SysB, admin::SystemAdmin, &e), qPrintable(e));
        QVERIFY2(m_server->disableUser(SysB, &e), qPrintable(e));
        QVERIFY(!m_server->setRole(SysA, admin::NoRole, &e));
        QCOMPARE(e, admin::text::LastHolder.arg(SysA).arg(admin::roleName(admin::SystemAdmin)));
        // qzbm's role changes are logged with its OS user.
        m_server->setAdministrator(QStringLiteral("root"), QStringLiteral("host1"));
        // Other has no role yet, so neither rule stands in the way and the change can be used to
        // look at the log.
        QVERIFY2(m_server->setRole(Other, admin::AuditAdmin, &e), qPrintable(e));
        const LogRow r = lastLog();
        QCOMPARE(r.osUser, QStringLiteral("root"));
        QCOMPARE(r.host, QStringLiteral("host1"));
        QCOMPARE(r.action, QStringLiteral("管理角色"));
        QCOMPARE(r.before.value(QStringLiteral("l_role")).toInt(), int(admin::NoRole));
        QCOMPARE(r.after.value(QStringLiteral("l_role")).toInt(), int(admin::AuditAdmin));
    }

    // The demo database has a holder of each role, who may act as it; its earlier users keep none.
    void demoHoldersOfEachRole()
    {
        QString e;
        // A second database beside the one from init(), which was made without demo data. It is
        // dropped at the end of this test, as cleanup() knows only m_path.
        const QString path = m_dbs->create(QStringLiteral("demo%1").arg(m_serial), &e);
        QVERIFY2(!path.isEmpty(), qPrintable(e));
        {
            // The inner block ends this server, and with it its use of the database, before the
            // drop below.
            BusinessServer demo(path);
            QVERIFY2(demo.initialize(true, &e), qPrintable(e));
            QList<int> roles;
            for (const auto &u : BusinessServer::demoUsers())
                if (u.role != admin::NoRole) {
                    roles << u.role;
                    // Compares against 1004 so that the holders of roles are accounts apart from
                    // the users with lower numbers.
                    QVERIFY(u.id > 1004);
                }
            // Two system and two security administrators, so that one verifies the other's changes.
            QCOMPARE(roles, (QList<int>{admin::SystemAdmin, admin::SecurityAdmin, admin::AuditAdmin,
                                        admin::SystemAdmin, admin::SecurityAdmin}));
            // Taken by position, so the order of demoUsers() matters: an entry put in before this
            // one would make another user the caller.
            const int sys = BusinessServer::demoUsers()[5].id;
            QString xml;
            QVERIFY2(demo.call(sys, admin::UsersMethod, QStringLiteral("<Param/>"), &xml, &e) >= 0,
                     qPrintable(e));
            // User 1 has no role and is refused the list, which shows that the demo data does not
            // hand administrators' methods to the others.
            QCOMPARE(demo.call(1, admin::UsersMethod, QStringLiteral("<Param/>"), &xml, &e),
                     int(BusinessServer::Refused));
        }
        m_dbs->drop(path);
    }

    // The audit administrator reads the trail without the audit right, every account set's
    // history, and changes nothing, rights granted or not.
    void auditAdminReadsOnly()
    {
        // Maker files an entry first, so that the history has something to read and the comparison
        // below is not one of two empty lists.
        const Answer created =
            call(Maker, "TAJZSZ_Add",
                 QStringLiteral(
                     "<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"F1\" JGID=\"ALL\" YWLX=\"1\" "
                     "DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>"));
        QVERIFY2(created.rc >= 0, qPrintable(created.error));
        // Each of these has to answer although AudA was given RightMaintain only. The method's
        // name is put before the error, so that a failure tells which one it was.
        for (const QString &m : {audit::AdminLogMethod, audit::SecurityEventsMethod, audit::VerifyMethod}) {
            const Answer a = call(AudA, m);
            QVERIFY2(a.rc >= 0, qPrintable(m + a.error));
        }
        const Answer h = call(AudA, audit::HistoryMethod);
        QVERIFY2(h.rc >= 0, qPrintable(h.error));
        QCOMPARE(h.count(), count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history")));
        const int steps = count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history"));
        // Much the same call that succeeded for Maker, by a user with the same rights on the
        // window and on account set 1. What differs is the role, and the history must not grow.
        const Answer add =
            call(AudA, "TAJZSZ_Add",
                 QStringLiteral(
                     "<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"F1\" JGID=\"ALL\" YWLX=\"2\" "
                     "DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>"));
        QCOMPARE(add.rc, int(BusinessServer::Refused));
        QCOMPARE(add.error, admin::text::AuditChangesNothing);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history")), steps);
        // The shell offers the audit window by the window right it is answered.
        const Answer grant =
            call(AudA, "Get_Form_Grant", QStringLiteral("<Param FuncCode=\"%1\"/>").arg(FunctionCode));
        QVERIFY2(grant.rc >= 0, qPrintable(grant.error));
        // The audit right is in the answer although init() never granted it to AudA, so it comes
        // from the role.
        QVERIFY(hasRight(grant.at(0, "l_grant").toUInt(), RightAudit));
        const Answer makers =
            call(Maker, "Get_Form_Grant", QStringLiteral("<Param FuncCode=\"%1\"/>").arg(FunctionCode));
        // Maker has the same RightMaintain as AudA but no role, and does not get the audit right:
        // the counterpart to the check above.
        QVERIFY(!hasRight(makers.at(0, "l_grant").toUInt(), RightAudit));
        // A maker without the audit right still may not read it.
        QCOMPARE(call(Maker, audit::AdminLogMethod).rc, int(BusinessServer::Refused));
    }
};

// Runs with a QCoreApplication, so no display is needed. The include below it is required because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestAdminMethods)
#include "tst_adminmethods.moc"
