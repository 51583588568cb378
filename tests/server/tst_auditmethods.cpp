// SPDX-License-Identifier: MIT
// The auditor's methods: each filter of the security events, the administration log and the
// history against the tables themselves, the bound, the chain's verdict whole and after a row
// was changed, the audit right required (and its refusal an event), and an auditor who can
// change nothing. On SQLite or PostgreSQL (see TestDatabase.h), in-process or through
// qzserverd (see ServerCalls.h).
#include "BusinessServer.h"
#include "IdentityFixture.h"
#include "QzAudit.h"
#include "QzWorkflow.h"
#include "Recordset.h"
#include "RowsetXml.h"
#include "ServerCalls.h"
#include "TestDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using qz::BusinessServer;
using namespace qz::workflow;
namespace audit = qz::audit;
namespace security = qz::security;

namespace {

// Fixture users: a maker and a checker of every set, the auditor of sets 1 and 2, an auditor
// without any account set, and an auditor who also maintains set 1.
enum { Maker = 10, Checker = 11, Auditor = 20, AuditorNoBooks = 21, AuditorMaker = 22 };

// What one method call gave back. rs stays null when the call was refused or answered without XML;
// count() then says 0, but at() dereferences rs, so read a field only after the row count or rs
// itself has been checked.
struct Answer {
    int rc = 0;
    QString error;
    RecordsetPtr rs;
    int count() const { return rs ? rs->recordCount() : 0; }
    QVariant at(int row, const char *column) const { return rs->valueAt(row, rs->fieldIndex(QString::fromLatin1(column))); }
};

// Parameter of an addition: ItemID 0 stands where an existing row would be named. addParam(2,
// "F2", 1) gives FundID="2" JJDM="F2" YWLX="1". The chained arg() calls each fill the lowest
// marker left, so a fund code must not itself contain a marker such as %3.
QString addParam(int book, const QString &fund, int type)
{
    return QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"1\" JJDM=\"%2\" JGID=\"ALL\" YWLX=\"%3\" DYJJ=\"\" "
                          "JZTS=\"5\" vc_jzrqlx=\"1\"/>")
        .arg(book)
        .arg(fund)
        .arg(type);
}

} // namespace

// QtTest runs init() and cleanup() around each data row, so every row gets a new database, server
// and fixture, and a test may damage its tables without harming the next one. The checks go two
// ways: call() asks through the method interface, count() reads the same database directly over
// the probe connection, and the test compares the two.
class TestAuditMethods : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<qztest::TestDatabases> m_dbs;
    QString m_path;
    // Raised by init() for each data row. It names both the database (am1, am2, ...) and the probe
    // connection (auditprobe-1, ...), so a probe can never pick up the connection of an earlier
    // row.
    int m_serial = 0;
    std::unique_ptr<BusinessServer> m_server;
    // Holds a raw pointer to m_server, so it has to go first. Being declared after it, it is also
    // destroyed before it when cleanup() has not run.
    std::unique_ptr<qztest::MethodCalls> m_calls;

    // Calls the method as the given user. Rows are parsed only for a code of 0 or more, which
    // includes audit::kCut, so a shortened answer still has its rows while a refusal leaves rs
    // null.
    Answer call(int user, const QString &method, const QString &param = QStringLiteral("<Param/>"))
    {
        Answer a;
        QString xml;
        a.rc = m_calls->call(user, method, param, &xml, &a.error);
        if (a.rc >= 0 && !xml.isEmpty())
            a.rs = ReadRowsetXml(xml, nullptr);
        return a;
    }

    // Opened at the first use in a data row and kept until cleanup() closes it by name. If opening
    // fails, the connection returned is not usable and the query in count() fails with a warning.
    QSqlDatabase probe()
    {
        const QString name = QStringLiteral("auditprobe-%1").arg(m_serial);
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        QString e;
        if (!qztest::TestDatabases::openConnection(name, m_path, &e))
            qWarning() << "probe" << e;
        // The false keeps QSqlDatabase from trying to open the connection a second time after a
        // failed attempt.
        return QSqlDatabase::database(name, false);
    }

    // First column of the first row as an int, so it also serves for the MIN and MAX queries
    // below. Binds fill the ? marks in order. A failed query gives -1, which no row count equals;
    // in a "before + 1" comparison two failures do not match either, as -1 + 1 is 0.
    int count(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(probe());
        q.prepare(sql);
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (!q.exec() || !q.next()) {
            qWarning() << q.lastError().text() << sql;
            return -1;
        }
        return q.value(0).toInt();
    }

    QString today() { return QDate::currentDate().toString(Qt::ISODate); }

private Q_SLOTS:
    void initTestCase()
    {
        // The cost of PBKDF2 grows with its iteration count, and init() creates five users for
        // each data row. It is set here, before the first server or user exists.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QVERIFY(m_dir.isValid());
        m_dbs = std::make_unique<qztest::TestDatabases>(qztest::engineFromEnvironment(), m_dir.path());
        // Asked before problem(), so an engine that gives a reason to skip ends the whole test as
        // skipped and not as failed.
        if (!m_dbs->skipReason().isEmpty())
            QSKIP(qPrintable(m_dbs->skipReason()));
        QVERIFY2(m_dbs->problem().isEmpty(), qPrintable(m_dbs->problem()));
    }

    void cleanupTestCase() { m_dbs.reset(); }

    // The order matters: the database before the server, the server before the callers, sets and
    // users before the grants that name them, and grants before the method calls. Several tests
    // count what is written here, so another step or refusal in the fixture can change their
    // expected numbers.
    void init()
    {
        ++m_serial;
        QString e;
        m_path = m_dbs->create(QStringLiteral("am%1").arg(m_serial), &e);
        QVERIFY2(!m_path.isEmpty(), qPrintable(e));
        m_server = std::make_unique<BusinessServer>(m_path);
        QVERIFY2(m_server->initialize(false, &e), qPrintable(e));
        QVERIFY2(qztest::withoutSecondFactor(*m_server, &e), qPrintable(e));
        m_calls = std::make_unique<qztest::MethodCalls>(m_server.get(), m_path, m_dir.path());
        // Must be the password addReadyUser() gives the users below, as the calls are made in
        // their names.
        m_calls->setPasswords({qztest::userPassword()});
        QVERIFY2(m_calls->start(&e), qPrintable(e));
        for (int b = 1; b <= 3; ++b) {
            QVERIFY2(m_server->addBook(b, QStringLiteral("账套%1").arg(b), 1, &e), qPrintable(e));
            QVERIFY2(m_server->addFund(b, QStringLiteral("F%1").arg(b), QStringLiteral("分级%1").arg(b), &e), qPrintable(e));
        }
        // The form rights go to grantForm(); each pair is a set number and the rights number for
        // grantBook(). No auditor has a grant on set 3, though it has rows, which lets the history
        // tests show that its rows are held back.
        const struct {
            int id;
            int form;
            QList<QPair<int, int>> books;
        } users[] = {
            {Maker, RightMaintain | RightDelete, {{1, 3}, {2, 3}, {3, 3}}},
            {Checker, RightVerify, {{1, 4}, {2, 4}, {3, 4}}},
            {Auditor, RightAudit, {{1, 8}, {2, 8}}},
            {AuditorNoBooks, RightAudit, {}},
            {AuditorMaker, RightAudit | RightMaintain, {{1, 9}}},
        };
        for (const auto &u : users) {
            // The names are relied on later: eventFields() expects 用户11, and adminLogFilters()
            // looks for targets that begin with 用户20 and a space.
            QVERIFY2(qztest::addReadyUser(*m_server, u.id, QStringLiteral("用户%1").arg(u.id), qztest::userPassword(), &e),
                     qPrintable(e));
            // adminLogFilters() makes no administrative change of its own, so the log rows it
            // finds come from this set-up.
            QVERIFY2(m_server->grantForm(u.id, u.form, &e), qPrintable(e));
            for (const auto &g : u.books)
                QVERIFY2(m_server->grantBook(u.id, g.first, g.second, &e), qPrintable(e));
        }
        // Steps in every set: two creations each, the first of them verified.
        for (int b = 1; b <= 3; ++b) {
            // The codes 1 and 2 repeat in every set, and later calls use these numbers as ItemID.
            // Swapping the two additions would change which row the verification and the auditor's
            // attempts refer to.
            QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(b, QStringLiteral("F%1").arg(b), 1)).rc, 1);
            QCOMPARE(call(Maker, "TAJZSZ_Add", addParam(b, QStringLiteral("F%1").arg(b), 2)).rc, 2);
            // Takes item 1 from version 1 to version 2, while item 2 stays at 1. The Version
            // values in auditorChangesNothing_data() depend on this.
            const Answer v = call(Checker, "TAJZSZ_Verify",
                                  QStringLiteral("<Param FundID=\"%1\" ItemID=\"1\" state=\"2\" Version=\"1\"/>").arg(b));
            QVERIFY2(v.rc >= 0, qPrintable(v.error));
        }
        // Refused calls: events of the maker and of the checker.
        QCOMPARE(call(Checker, "TAJZSZ_Add", addParam(1, QStringLiteral("F1"), 3)).rc, int(BusinessServer::Refused));
        QCOMPARE(call(Maker, audit::VerifyMethod).rc, int(BusinessServer::Refused));
        QCOMPARE(call(Maker, audit::AdminLogMethod).rc, int(BusinessServer::Refused));
        // Keep this after the refusal on set 1: eventFields() expects exactly two refusals of user
        // 11, newest first, so set 2 in row 0 and set 1 in row 1.
        QCOMPARE(call(Checker, "TAJZSZ_Add", addParam(2, QStringLiteral("F2"), 3)).rc, int(BusinessServer::Refused));
    }

    // Everything that uses the database is closed before the drop, since an open connection can
    // block it. m_calls goes before m_server because it points to it.
    void cleanup()
    {
        qztest::TestDatabases::closeConnection(QStringLiteral("auditprobe-%1").arg(m_serial));
        m_calls.reset();
        m_server.reset();
        m_dbs->drop(m_path);
    }

    // Each method refuses a caller without the audit right, in Chinese, and the refusal is an event.
    void auditRightRequired_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("method");
        for (const QString &m : {audit::SecurityEventsMethod, audit::AdminLogMethod, audit::HistoryMethod, audit::VerifyMethod}) {
            // Four methods for two users make eight rows. Neither user has RightAudit, though both
            // hold other form rights and grants on all three sets.
            QTest::addRow("maker %s", qPrintable(m)) << int(Maker) << m;
            QTest::addRow("checker %s", qPrintable(m)) << int(Checker) << m;
        }
    }

    void auditRightRequired()
    {
        QFETCH(int, user);
        QFETCH(QString, method);
        const QString events = QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_event = ? AND l_user = ? "
                                              "AND vc_object = ? AND vc_detail = ? AND vc_result = ?");
        const QVariantList key{security::RightRefused, user, method, QStringLiteral("窗口权限：审计"), security::Failure};
        // A difference is compared and not a fixed number, because init() already had the maker
        // refused on two of these methods: for the maker and VerifyMethod the count starts at 1
        // and must end at 2.
        const int before = count(events, key);
        const Answer a = call(user, method, QStringLiteral("<Param From=\"2000-01-01\"/>"));
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, text::NoAuditRight);
        QVERIFY(!a.rs);
        QCOMPARE(count(events, key), before + 1);
    }

    // The audit right, alone or on every set, changes nothing: each changing method is refused.
    void auditorChangesNothing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("error");
        // The expected text names the set and the right that is missing, here set 1 and the
        // maintain right, so a refusal for another reason does not pass. Business type 4 is one
        // the fixture has not used in this set.
        QTest::newRow("add") << "TAJZSZ_Add" << addParam(1, QStringLiteral("F1"), 4) << text::NoBookRightFor.arg(1).arg(text::RightMaintainName);
        // Version 2 is the current version of item 1 after the fixture's verification; item 2
        // below is still at 1. With current versions the calls are not stale, and what stops them
        // is the right.
        QTest::newRow("edit") << "TAJZSZ_Edit"
                              << "<param ItemID=\"1\" FundID=\"1\" Verify=\"1\" XGBZ=\"1\" DYJJ=\"\" JZTS=\"9\" vc_jzrqlx=\"1\" Version=\"2\"/>"
                              << text::NoBookRightFor.arg(1).arg(text::RightMaintainName);
        QTest::newRow("delete") << "TAJZSZ_Del" << "<Param Verify=\"1\"><Item FundID=\"1\" ItemID=\"1\" Version=\"2\"/></Param>"
                                << text::NoBookRightFor.arg(1).arg(text::RightDeleteName);
        QTest::newRow("verify") << "TAJZSZ_Verify" << "<Param FundID=\"1\" ItemID=\"2\" state=\"2\" Version=\"1\"/>"
                                << text::NoBookRightFor.arg(1).arg(text::RightVerifyName);
        // Undoing asks for the maintain right, while sending back, below, asks for the verify
        // right like the verification itself.
        QTest::newRow("undo") << "TAJZSZ_Undo" << "<Param Verify=\"1\"><Item FundID=\"1\" ItemID=\"2\" Version=\"1\"/></Param>"
                              << text::NoBookRightFor.arg(1).arg(text::RightMaintainName);
        QTest::newRow("send back") << "TAJZSZ_Reject"
                                   << "<Param FundID=\"1\" ItemID=\"2\" state=\"2\" Reason=\"不对\" Verify=\"1\" Version=\"1\"/>"
                                   << text::NoBookRightFor.arg(1).arg(text::RightVerifyName);
    }

    void auditorChangesNothing()
    {
        QFETCH(QString, method);
        QFETCH(QString, param);
        QFETCH(QString, error);
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM tajzsz");
        const QString steps = QStringLiteral("SELECT COUNT(*) FROM tajzsz_history");
        // Taken over all sets, not only set 1, so a row added or removed anywhere shows up.
        const int rowsBefore = count(rows), stepsBefore = count(steps);
        const Answer a = call(Auditor, method, param);
        QCOMPARE(a.rc, int(BusinessServer::Refused));
        QCOMPARE(a.error, error);
        QCOMPARE(count(rows), rowsBefore);
        QCOMPARE(count(steps), stepsBefore);
        // Row counts do not reveal a change made in place, so the version is checked as well: 2 is
        // where the fixture's verification left item 1.
        QCOMPARE(count(QStringLiteral("SELECT MAX(l_version) FROM tajzsz WHERE l_ztbh = 1 AND l_bh = 1")), 2);
        // Its reading of the settings stays.
        QVERIFY(call(Auditor, "TAJZSZ_List", QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>")).count() > 0);
    }

    // Each filter of the history against the table: only the sets the caller holds a right on.
    void historyFilters_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("param");
        // Each row pairs the method's filter with the SQL condition that should select the same
        // rows. "1 = 0" stands for an empty answer.
        QTest::addColumn<QString>("where"); // over tajzsz_history
        QTest::newRow("all of the auditor's sets") << int(Auditor) << "<Param/>" << "l_ztbh IN (1, 2)";
        QTest::newRow("all, as 0") << int(Auditor) << "<Param FundID=\"0\"/>" << "l_ztbh IN (1, 2)";
        QTest::newRow("one set") << int(Auditor) << "<Param FundID=\"2\"/>" << "l_ztbh = 2";
        // Set 3 has history rows, so an empty answer comes from the missing grant.
        // historyFilters() wants code 0 here: asking for a set without a grant is not refused, it
        // just finds nothing.
        QTest::newRow("a set without a grant") << int(Auditor) << "<Param FundID=\"3\"/>" << "1 = 0";
        QTest::newRow("no set at all") << int(AuditorNoBooks) << "<Param/>" << "1 = 0";
        QTest::newRow("one user") << int(Auditor) << "<Param User=\"11\"/>" << "l_ztbh IN (1, 2) AND l_user = 11";
        // The filter takes the stored code ADD, while the answer shows the operation as 新增;
        // historyFilters() checks both sides.
        QTest::newRow("one operation") << int(Auditor) << "<Param Event=\"ADD\"/>" << "l_ztbh IN (1, 2) AND vc_op = 'ADD'";
        // Each recorded step counts as a success, so this filter keeps all of them and the failure
        // filter below none.
        QTest::newRow("successes") << int(Auditor) << "<Param Result=\"success\"/>" << "l_ztbh IN (1, 2)";
        QTest::newRow("failures") << int(Auditor) << "<Param Result=\"failure\"/>" << "1 = 0";
        QTest::newRow("today") << int(Auditor) << "<Param From=\"%today\" To=\"%today\"/>" << "l_ztbh IN (1, 2)";
        QTest::newRow("before today") << int(Auditor) << "<Param To=\"%yesterday\"/>" << "1 = 0";
        QTest::newRow("after today") << int(Auditor) << "<Param From=\"%tomorrow\"/>" << "1 = 0";
        QTest::newRow("auditor who maintains set 1") << int(AuditorMaker) << "<Param/>" << "l_ztbh = 1";
    }

    void historyFilters()
    {
        QFETCH(int, user);
        QFETCH(QString, param);
        QFETCH(QString, where);
        const QDate d = QDate::currentDate();
        // The data rows hold placeholders and the dates are put in here, when the row runs. No
        // placeholder is the beginning of another, so the order of the replacements does not
        // matter.
        param.replace(QLatin1String("%today"), d.toString(Qt::ISODate))
            .replace(QLatin1String("%yesterday"), d.addDays(-1).toString(Qt::ISODate))
            .replace(QLatin1String("%tomorrow"), d.addDays(1).toString(Qt::ISODate));
        const Answer a = call(user, audit::HistoryMethod, param);
        QVERIFY2(a.rc == 0, qPrintable(a.error));
        const int expected = count(QStringLiteral("SELECT COUNT(*) FROM tajzsz_history WHERE ") + where);
        QCOMPARE(a.count(), expected);
        for (int r = 0; r < a.count(); ++r) {
            // No fixture auditor may see set 3, whichever filter is used. The strictly falling
            // L_ID below also rules out a row being returned twice.
            QVERIFY(a.at(r, "L_ZTBH").toInt() != 3);
            if (r > 0) // newest first
                QVERIFY(a.at(r - 1, "L_ID").toLongLong() > a.at(r, "L_ID").toLongLong());
        }
        if (param.contains(QLatin1String("ADD")))
            for (int r = 0; r < a.count(); ++r)
                QCOMPARE(a.at(r, "VC_OP").toString(), QStringLiteral("新增"));
    }

    void eventFilters_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("where"); // over qz_security_event
        QTest::newRow("all") << "<Param/>" << "1 = 1";
        QTest::newRow("one user") << "<Param User=\"11\"/>" << "l_user = 11";
        QTest::newRow("one type") << "<Param Event=\"right_refused\"/>" << "vc_event = 'right_refused'";
        QTest::newRow("failures") << "<Param Result=\"failure\"/>" << "vc_result = 'failure'";
        QTest::newRow("failures of the maker") << "<Param Result=\"failure\" User=\"10\"/>"
                                               << "vc_result = 'failure' AND l_user = 10";
        QTest::newRow("an unknown type") << "<Param Event=\"nothing\"/>" << "1 = 0";
        // Events carry a UTC time and a zone, and the UTC date can be a day off the local one. A
        // day's margin on both sides, and two days back for the empty case below, hold either way.
        QTest::newRow("around today") << "<Param From=\"%yesterday\" To=\"%tomorrow\"/>" << "1 = 1";
        QTest::newRow("before yesterday") << "<Param To=\"%before\"/>" << "1 = 0";
    }

    void eventFilters()
    {
        QFETCH(QString, param);
        QFETCH(QString, where);
        const QDate d = QDate::currentDate();
        param.replace(QLatin1String("%yesterday"), d.addDays(-1).toString(Qt::ISODate))
            .replace(QLatin1String("%tomorrow"), d.addDays(1).toString(Qt::ISODate))
            .replace(QLatin1String("%before"), d.addDays(-2).toString(Qt::ISODate));
        // Counted first: the auditor's own log-in through a server is an event too, after it.
        const Answer first = call(AuditorNoBooks, audit::SecurityEventsMethod, QStringLiteral("<Param Event=\"none\"/>"));
        QCOMPARE(first.rc, 0);
        const int expected = count(QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE ") + where);
        const Answer a = call(AuditorNoBooks, audit::SecurityEventsMethod, param);
        QVERIFY2(a.rc == 0, qPrintable(a.error));
        QCOMPARE(a.count(), expected);
        // Guards against a comparison of 0 with 0: a filter meant to find something must find at
        // least one row.
        QVERIFY(where == QLatin1String("1 = 0") || a.count() > 0);
        for (int r = 1; r < a.count(); ++r)
            QVERIFY(a.at(r - 1, "L_CHAIN").toLongLong() > a.at(r, "L_CHAIN").toLongLong());
    }

    // Details are read in Chinese: the reasons' codes, and the English forms older servers stored,
    // each as written to the chain; any other text as it is.
    void detailsInChinese_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("old window refusal") << "window right=any" << "窗口权限：任一";
        QTest::newRow("old audit refusal") << "window right=audit" << "窗口权限：审计";
        // The numbers in a stored text are carried over: book=2 becomes 账套2, and further down
        // failures=5 minutes=15 becomes 5 次 and 15 分钟.
        QTest::newRow("old account-set refusal") << "book=2 right=maintain" << "账套2权限：维护";
        // The same "window right=" prefix leads to different sentences: some values name a window
        // right, others a role or a rule of their own.
        QTest::newRow("old role refusal") << "window right=system_admin" << "需要角色：系统管理员";
        QTest::newRow("old own account") << "window right=own_account" << "不能对本人的账户操作";
        QTest::newRow("old audit admin write") << "window right=audit_admin_write" << "审计管理员只能查阅";
        QTest::newRow("wrong password") << "wrong_password" << "密码错误";
        QTest::newRow("idle") << "idle" << "空闲超时";
        QTest::newRow("by an administrator") << "admin by 3002" << "管理员 3002 操作";
        QTest::newRow("ended by a disable") << "disable by 3001" << "用户已停用（管理员 3001）";
        QTest::newRow("lockout") << "failures=5 minutes=15" << "连续失败 5 次，锁定 15 分钟";
        QTest::newRow("server") << "pid=4242" << "进程号 4242";
        QTest::newRow("already Chinese") << "窗口权限：维护" << "窗口权限：维护";
        // A known form with an unknown value: the prefix is translated and the value is left as it
        // stands.
        QTest::newRow("unknown right kept") << "window right=sideways" << "窗口权限：sideways";
        // Here the set is not a number, so the form is not recognised and the whole text stays,
        // even though right=any alone would have a translation.
        QTest::newRow("other text") << "book=x right=any" << "book=x right=any";
    }

    void detailsInChinese()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        qz::SecurityEvent e;
        // Used for every detail, also those about passwords or processes: the translation goes by
        // the text, and the query below can find them all with one Event filter.
        e.type = security::RightRefused;
        e.result = security::Failure;
        e.user = Maker;
        e.source = QStringLiteral("local");
        // Made from the data tag, so the event can be told apart from the maker's refusals that
        // init() left in the same table.
        e.object = QStringLiteral("detail-%1").arg(QTest::currentDataTag());
        e.detail = stored;
        QString error;
        QVERIFY2(m_server->recordSecurityEvent(e, &error), qPrintable(error));
        // The table must still hold the text exactly as recorded; only the answer of the method is
        // translated.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM qz_security_event WHERE vc_object = ? AND vc_detail = ?"),
                       QVariantList{e.object, stored}),
                 1);
        const Answer a = call(Auditor, audit::SecurityEventsMethod,
                              QStringLiteral("<Param User=\"%1\" Event=\"right_refused\"/>").arg(int(Maker)));
        QVERIFY2(a.rc == 0, qPrintable(a.error));
        // Stays empty if the event is not in the answer, and then fails the comparison, as no
        // expected text is empty.
        QString found;
        for (int r = 0; r < a.count(); ++r)
            if (a.at(r, "VC_OBJECT").toString() == e.object)
                found = a.at(r, "VC_DETAIL").toString();
        QCOMPARE(found, shown);
    }

    // The refused calls of the fixture with their fields, the time in the server's zone.
    void eventFields()
    {
        const Answer a = call(Auditor, audit::SecurityEventsMethod, QStringLiteral("<Param User=\"11\" Event=\"right_refused\"/>"));
        QCOMPARE(a.rc, 0);
        // The checker's two refused additions from init(). The Event filter keeps out log-ins and
        // other events of the same user.
        QCOMPARE(a.count(), 2);
        QCOMPARE(a.at(0, "VC_OBJECT").toString(), QStringLiteral("TAJZSZ_Add"));
        // Newest first.
        QCOMPARE(a.at(0, "VC_DETAIL").toString(), QStringLiteral("账套2权限：维护"));
        QCOMPARE(a.at(1, "VC_DETAIL").toString(), QStringLiteral("账套1权限：维护"));
        QCOMPARE(a.at(0, "VC_RESULT").toString(), security::Failure);
        QCOMPARE(a.at(0, "VC_USERNAME").toString(), QStringLiteral("用户11"));
        QCOMPARE(a.at(0, "VC_SOURCE").toString().isEmpty(), false);
        const QDateTime utc = QDateTime::fromString(a.at(0, "D_UTC").toString(), Qt::ISODateWithMs);
        QVERIFY(utc.isValid());
        const QDateTime local = a.at(0, "D_TIME").toDateTime();
        // D_TIME must be D_UTC plus L_ZONE seconds: with a zone of 28800, 00:00 UTC reads 08:00.
        // Both are compared as text to the second, so milliseconds and the time specification of
        // the QDateTime values play no part.
        QCOMPARE(local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")),
                 utc.toUTC().addSecs(a.at(0, "L_ZONE").toInt()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    }

    void adminLogFilters_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("where"); // over qz_admin_log
        QTest::newRow("all") << "<Param/>" << "1 = 1";
        QTest::newRow("one action") << "<Param Event=\"账套权限\"/>" << "vc_action = '账套权限'";
        // In this log User means the user an action concerns, not the one who acted. The target is
        // the bare number or a text starting with 用户20; the space before the % keeps 用户200 out.
        // The condition is used as the whole WHERE clause, so adding an AND to it would need
        // parentheses.
        QTest::newRow("concerning one user") << "<Param User=\"20\"/>" << "vc_target = '20' OR vc_target LIKE '用户20 %'";
        QTest::newRow("user and action") << "<Param User=\"20\" Event=\"新增用户\"/>" << "vc_target = '20' AND vc_action = '新增用户'";
        QTest::newRow("failures") << "<Param Result=\"failure\"/>" << "1 = 0";
        QTest::newRow("today") << "<Param From=\"%today\" To=\"%today\"/>" << "1 = 1";
        QTest::newRow("tomorrow") << "<Param From=\"%tomorrow\"/>" << "1 = 0";
    }

    void adminLogFilters()
    {
        QFETCH(QString, param);
        QFETCH(QString, where);
        const QDate d = QDate::currentDate();
        param.replace(QLatin1String("%today"), d.toString(Qt::ISODate)).replace(QLatin1String("%tomorrow"), d.addDays(1).toString(Qt::ISODate));
        const Answer a = call(Auditor, audit::AdminLogMethod, param);
        QVERIFY2(a.rc == 0, qPrintable(a.error));
        QCOMPARE(a.count(), count(QStringLiteral("SELECT COUNT(*) FROM qz_admin_log WHERE ") + where));
        QVERIFY(where == QLatin1String("1 = 0") || a.count() > 0);
        // Every action written is one the window offers.
        for (int r = 0; r < a.count(); ++r)
            QVERIFY2(audit::adminActions().contains(a.at(r, "VC_ACTION").toString()), qPrintable(a.at(r, "VC_ACTION").toString()));
    }

    // At most MaxRows, the newest, and the answer says it was cut.
    void bounded_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("table");
        QTest::newRow("events") << audit::SecurityEventsMethod << "qz_security_event";
        QTest::newRow("administration") << audit::AdminLogMethod << "qz_admin_log";
        // The text goes after FROM in both the COUNT and the MAX query, so the limit to the
        // auditor's sets can travel with the table name.
        QTest::newRow("history") << audit::HistoryMethod << "tajzsz_history WHERE l_ztbh IN (1, 2)";
    }

    void bounded()
    {
        QFETCH(QString, method);
        QFETCH(QString, table);
        // Counted after the auditor's first call: its log-in through a server is an event.
        QCOMPARE(call(Auditor, audit::VerifyMethod).rc, 0);
        const int all = count(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        // With three rows or fewer, MaxRows="3" would cut nothing and the check for kCut would
        // have no meaning.
        QVERIFY(all > 3);
        Answer a = call(Auditor, method, QStringLiteral("<Param MaxRows=\"3\"/>"));
        QCOMPARE(a.rc, audit::kCut);
        QCOMPARE(a.count(), 3);
        // The history answers with its own L_ID, the two logs with ID; the SQL column differs in
        // the same way.
        const QString idColumn = method == audit::HistoryMethod ? QStringLiteral("L_ID") : QStringLiteral("ID");
        const QString sqlId = method == audit::HistoryMethod ? QStringLiteral("l_id") : QStringLiteral("id");
        // The first row must carry the highest id in the table, which shows that the cut drops the
        // oldest rows and not the newest.
        QCOMPARE(a.at(0, qPrintable(idColumn)).toLongLong(),
                 qlonglong(count(QStringLiteral("SELECT MAX(%1) FROM %2").arg(sqlId, table))));
        // The exact limit: as many rows asked for as there are must give all of them with code 0,
        // not kCut.
        a = call(Auditor, method, QStringLiteral("<Param MaxRows=\"%1\"/>").arg(all));
        QCOMPARE(a.rc, 0);
        QCOMPARE(a.count(), all);
    }

    void badParameters_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<int>("rc");
        QTest::newRow("no rows") << "<Param MaxRows=\"0\"/>" << int(BusinessServer::BadParameter);
        // One above the largest number allowed; together with 0 above it tests both ends of the
        // range.
        QTest::newRow("too many rows") << QStringLiteral("<Param MaxRows=\"%1\"/>").arg(audit::kMaxRows + 1)
                                       << int(BusinessServer::BadParameter);
        QTest::newRow("a result of neither kind") << "<Param Result=\"maybe\"/>" << int(BusinessServer::BadParameter);
        QTest::newRow("not a date") << "<Param From=\"2025-13-01\"/>" << int(BusinessServer::BadParameter);
        QTest::newRow("a long type") << QStringLiteral("<Param Event=\"%1\"/>").arg(QString(65, QLatin1Char('x')))
                                     << int(BusinessServer::BadParameter);
        QTest::newRow("a user not a number") << "<Param User=\"x\"/>" << int(BusinessServer::BadParameter);
        // Both dates are valid by themselves and only their order is wrong, which gives Refused
        // and not BadParameter.
        QTest::newRow("period reversed") << "<Param From=\"2025-02-01\" To=\"2025-01-01\"/>" << int(BusinessServer::Refused);
    }

    void badParameters()
    {
        QFETCH(QString, param);
        QFETCH(int, rc);
        for (const QString &m : {audit::SecurityEventsMethod, audit::AdminLogMethod, audit::HistoryMethod}) {
            const Answer a = call(Auditor, m, param);
            QCOMPARE(a.rc, rc);
            QVERIFY(!a.error.isEmpty());
            // One character from U+4E00 to U+9FFF is enough: the check is that the message is in
            // Chinese, not how it is worded.
            QVERIFY2(a.error.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), qPrintable(a.error));
        }
    }

    // The same walk as qzbm audit verify: whole with the head row's position and hash, and
    // after a history row was changed around the server, that row named.
    void verify()
    {
        // Needs the audit right but no account set, as the chain runs over the tables as a whole.
        Answer a = call(AuditorNoBooks, audit::VerifyMethod);
        QCOMPARE(a.rc, 0);
        QCOMPARE(a.count(), 1);
        QCOMPARE(a.at(0, "L_WHOLE").toInt(), 1);
        QVERIFY(a.at(0, "VC_TABLE").isNull());
        qz::AuditVerdict v;
        QString e;
        // The method is asked first and the server directly afterwards, so the chain can only have
        // grown in between; hence "not beyond" for the head position below and not "equal".
        QVERIFY2(m_server->verifyAudit(nullptr, &v, &e), qPrintable(e));
        QCOMPARE(v.kind, qz::AuditVerdict::Whole);
        // The head as the walk left it (the call's own log-in may come after it through a server).
        QVERIFY(a.at(0, "L_HEAD_POS").toLongLong() > 0);
        QVERIFY(a.at(0, "L_HEAD_POS").toLongLong() <= v.head.position);
        QCOMPARE(a.at(0, "VC_HEAD_HASH").toString().size(), 64);
        // On a whole chain the number of records walked equals the head's position, as when
        // positions count from 1 without gaps.
        QCOMPARE(a.at(0, "L_RECORDS").toLongLong(), a.at(0, "L_HEAD_POS").toLongLong());

        // A row of set 2, on which the calling auditor has no right: the verdict has to name it
        // all the same.
        const int victim = count(QStringLiteral("SELECT MIN(l_id) FROM tajzsz_history WHERE l_ztbh = 2"));
        QSqlQuery q(probe());
        QStringList sql;
        // The history's triggers would stop the UPDATE. PostgreSQL can switch them off and on
        // again around it; SQLite has no such switch, so the trigger is dropped, which is harmless
        // as cleanup() drops the database. User 99 is not in the fixture, so the value does
        // change.
        if (m_dbs->postgres())
            sql << QStringLiteral("ALTER TABLE tajzsz_history DISABLE TRIGGER USER")
                << QStringLiteral("UPDATE tajzsz_history SET l_user = 99 WHERE l_id = %1").arg(victim)
                << QStringLiteral("ALTER TABLE tajzsz_history ENABLE TRIGGER USER");
        else
            sql << QStringLiteral("DROP TRIGGER IF EXISTS tajzsz_history_no_update")
                << QStringLiteral("UPDATE tajzsz_history SET l_user = 99 WHERE l_id = %1").arg(victim);
        for (const QString &s : sql)
            QVERIFY2(q.exec(s), qPrintable(q.lastError().text() + QStringLiteral(": ") + s));
        a = call(AuditorNoBooks, audit::VerifyMethod);
        // A broken chain is a result and not an error: the code stays 0 and the finding is in the
        // row, with L_WHOLE at 0.
        QCOMPARE(a.rc, 0);
        QCOMPARE(a.at(0, "L_WHOLE").toInt(), 0);
        QCOMPARE(a.at(0, "VC_KIND").toString(), QStringLiteral("changed"));
        QCOMPARE(a.at(0, "VC_TABLE").toString(), QStringLiteral("tajzsz_history"));
        QCOMPARE(a.at(0, "L_ID").toInt(), victim);
        QVERIFY(a.at(0, "VC_PROBLEM").toString().contains(QStringLiteral("已被修改")));
        // verifyAudit() also returns true for a changed row and reports it in v. Position and
        // wording must agree with what the method answered.
        QVERIFY2(m_server->verifyAudit(nullptr, &v, &e), qPrintable(e));
        QCOMPARE(a.at(0, "L_POSITION").toLongLong(), v.position);
        QCOMPARE(a.at(0, "VC_PROBLEM").toString(), v.problem);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAuditMethods)
#include "tst_auditmethods.moc"
