// SPDX-License-Identifier: MIT
// 用户管理, 权限设置 and 安全参数 in the shell against a real demo database: the menu items only for
// the holders of the roles, each window's list read from the server, changes sent through it
// (in force, or pending until a second holder verifies them from the dock's 管理复核), the
// server's refusals shown, the checks made before sending, export to .xlsx and print to PDF.
#include "AdminChangesWidget.h"
#include "AdminCommon.h"
#include "BusinessServer.h"
#include "GrantsWindow.h"
#include "MainWindow.h"
#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "Screenshots.h"
#include "SecurityParamsWindow.h"
#include "ShellTestDb.h"
#include "SystemParameters.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "UserAdminWindow.h"
#include "Variants.h"
#include "qzexportutils.h"
#include "qzmsgbox.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

namespace admin = qz::admin;

namespace {

// The user ids of the demo database that the tests log in as or act on. SysAdmin and SysAdmin2
// hold the same role, which the four-eyes tests need: one makes a change, the other verifies it.
// These are users, not roles: AuditAdmin is user 3003, while admin::AuditAdmin is a role code. The
// data tables wrap them in int(), because a QTest column declared as int takes exactly that type.
enum { SysAdmin = 3001, SecAdmin = 3002, AuditAdmin = 3003, SysAdmin2 = 3004, Maker = 1001, Checker = 1002 };

// Has the external unzip program write one entry to its standard output. A program that cannot be
// started, 20 seconds without an end and a non-zero exit code all give empty bytes, so on a
// machine without unzip the export test fails on its first expected text.
QByteArray unzipEntry(const QString &zip, const QString &entry)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

// A workbook keeps its cell texts in one shared table, each in a t element, so this list tells
// which texts were written but not in which cells. Empty input puts the reader in its error state,
// where atEnd() is true, and the list comes back empty.
QStringList sharedStrings(const QString &xlsx)
{
    QStringList out;
    QXmlStreamReader x(unzipEntry(xlsx, QStringLiteral("xl/sharedStrings.xml")));
    while (!x.atEnd()) {
        x.readNext();
        // readElementText() moves the reader on to the closing tag, so the next readNext()
        // continues behind this text.
        if (x.isStartElement() && x.name() == u"t") out << x.readElementText();
    }
    return out;
}

// Runs work on the next modal dialog of type T once it is shown (the caller then opens it).
template <typename T> void onDialog(std::function<void(T *)> work)
{
    // Has to be called before the dialog opens: a modal dialog blocks its caller in an event loop
    // of its own, and the timer ticks inside that loop. The timer has no parent and deletes
    // itself, whether the dialog was found or the wait given up.
    auto *timer = new QTimer;
    timer->setInterval(20);
    int tries = 0;
    // The lambda counts in its own copy of tries, hence mutable. It looks 250 times at 20 ms,
    // about 5 seconds, and gives up on tick 251 without running work and without a message; the
    // test then notices by what work should have set.
    QObject::connect(timer, &QTimer::timeout, [timer, work, tries]() mutable {
        if (++tries > 250) {
            timer->deleteLater();
            return;
        }
        // No modal widget, or one of another type, gives null and the wait goes on. T = QDialog
        // matches whichever dialog comes first, so name the exact type where several can follow
        // each other.
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Stopped before work runs: should work enter an event loop while the dialog is still
            // up, a running timer would find the same dialog and handle it twice. deleteLater() is
            // used because the lambda being executed belongs to this timer's connection.
            timer->stop();
            timer->deleteLater();
            work(d);
        }
    });
    timer->start();
}

// Asks for the tooltip as the mouse would, by sending a help event for the centre of the cell to
// the viewport. The row and column are those of the grid's model. An empty string means that no
// tip is showing afterwards.
QString tipAt(TDBGridEh *grid, int row, int column)
{
    QToolTip::hideText();
    const QRect r = grid->visualRect(grid->model()->index(row, column));
    QHelpEvent help(QEvent::ToolTip, r.center(), grid->viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(grid->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The result serves as the model column in index(), tipAt() and CellParamsAt().
int columnIndex(TDBGridEh *grid, TColumnEh *column)
{
    return grid->ColumnIndex(column);
}

} // namespace

// Each test follows the same path: init() makes a new database, login() opens the gateway as one
// user, the windows work through that gateway, and the outcome is checked twice, in the window's
// list and with a BusinessServer opened directly on the same file. To change users, a test calls
// CloseGateway() and then login() again. Message boxes do not appear; their texts are gathered in
// m_shown and answered with OK, so questions count as confirmed.
class TestShellAdmin : public QObject {
    Q_OBJECT

private:
    // Holds the databases, the ini files and the exported files, and removes them when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    QString m_db;
    // Shared by the tests that pass it to MainWindow, so window state saved by one can reach the
    // next. A test that depends on the initial layout needs an ini of its own, as
    // dockOpensForWaitingChanges() has.
    QString m_ini;
    // Numbers the database files, so that no test meets the file of an earlier one.
    int m_serial = 0;
    // The texts of the message boxes since init() or the last clear(), oldest first. Questions are
    // in it as well as refusals: a confirmed action that the server then refuses leaves two
    // entries.
    QStringList m_shown;

    // A QVERIFY2 in a helper leaves the helper but not the test: after a failed log-in the test is
    // marked as failed and its next lines still run.
    void login(int user)
    {
        QString error;
        QVERIFY2(OpenGateway(m_db, user, QString::fromLatin1(shellTestPassword()), &error),
                 qPrintable(error));
    }

    // Administration on the database as qzbm does it (no gateway open meanwhile).
    void setUp(const std::function<bool(qz::BusinessServer &, QString *)> &work)
    {
        // The server object lives only as long as this call, so the file is released before the
        // caller logs in. If work returns false, the test fails with the text left in e.
        qz::BusinessServer s(m_db);
        QString e;
        QVERIFY2(s.open(&e), qPrintable(e));
        s.setAdministrator(QStringLiteral("test"), QStringLiteral("localhost"));
        QVERIFY2(work(s, &e), qPrintable(e));
    }

    // The mask of rights that the database holds for a user on one account set, pending changes
    // not included. -1 means that the database could not be opened or read, 0 that there is no
    // grant, so a failed read cannot pass for "no rights". Rows with a func are skipped, as they
    // are not the grant on the account set as a whole.
    int grantAtServer(int user, int book)
    {
        qz::BusinessServer s(m_db);
        QString e;
        QVector<qz::GrantEntry> rows;
        if (!s.open(&e) || !s.listGrants(user, &rows, &e)) return -1;
        for (const auto &g : rows)
            if (g.book == book && g.func.isEmpty()) return g.mask;
        return 0;
    }

    // The stored value of a parameter, asked for as the security administrator whoever is logged
    // in at the gateway, because the list is refused to other roles. A failed open, a refused call
    // and a name that is not listed all give an empty string; a null record set ends the loop
    // before its first row.
    QString paramAtServer(const QString &name)
    {
        qz::BusinessServer s(m_db);
        QString e, xml;
        if (!s.open(&e)) return QString();
        if (s.call(SecAdmin, admin::ParamsMethod, QStringLiteral("<Param/>"), &xml, &e) < 0) return QString();
        const RecordsetPtr rs = XmlToRecordSet(xml);
        for (int r = 0; rs && r < rs->recordCount(); ++r)
            if (rs->valueAt(r, rs->fieldIndex(QStringLiteral("VC_NAME"))).toString() == name)
                return rs->valueAt(r, rs->fieldIndex(QStringLiteral("VC_VALUE"))).toString();
        return QString();
    }

    // Reads the current subwindow directly after the trigger, so the action has to open its window
    // at once and make it the current one. Null means that there is no subwindow or that it holds
    // another type. The window belongs to w, and the pointer must not be used after w is gone.
    template <typename W> static W *openFrom(MainWindow &w, QAction *action)
    {
        action->trigger();
        QMdiSubWindow *sub = w.mdiArea()->currentSubWindow();
        return sub ? qobject_cast<W *>(sub->widget()) : nullptr;
    }

private Q_SLOTS:
    // Runs once, before the first init(): the demo password and the cost of hashing come from the
    // environment, so they have to be set before a database is made.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        m_ini = m_dir.filePath(QStringLiteral("qzshell.ini"));
        qputenv("QZ_INI", m_ini.toLocal8Bit());
        // Answers each box with OK without showing it. A real modal box would stop the test, as
        // there is nobody to click it.
        setQzMsgBoxHandler([this](const QString &text, const QString &, int) {
            m_shown << text;
            return int(QZ_IDOK);
        });
    }

    // Each test on a fresh demo database.
    void init()
    {
        // Qt Test calls init() for each data row too, not just for each function: the eight rows
        // of securityParams() use eight databases, and a change made by one row is unknown to the
        // next.
        m_shown.clear();
        m_db = m_dir.filePath(QStringLiteral("demo%1.db").arg(++m_serial));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
    }

    // Also runs after a test that a failed check has ended early, so the log-in does not reach the
    // next test. Tests that close the gateway themselves get here with none open, which
    // CloseGateway() has to accept.
    void cleanup() { CloseGateway(); }

    // Expected visibility of the three menu items for each user. Users' administration is open to
    // both the system and the security administrator; each of the other two items belongs to one
    // of them.
    void menuByRole_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<bool>("users");
        QTest::addColumn<bool>("grants");
        QTest::addColumn<bool>("params");
        QTest::newRow("system administrator") << int(SysAdmin) << true << true << false;
        QTest::newRow("security administrator") << int(SecAdmin) << true << false << true;
        QTest::newRow("audit administrator") << int(AuditAdmin) << false << false << false;
        QTest::newRow("maker") << int(Maker) << false << false << false;
        QTest::newRow("checker") << int(Checker) << false << false << false;
    }

    // The window is not shown here: a QAction carries its own visible flag, which can be read
    // without it.
    void menuByRole()
    {
        QFETCH(int, user);
        QFETCH(bool, users);
        QFETCH(bool, grants);
        QFETCH(bool, params);
        login(user);
        MainWindow w(m_db, m_ini);
        QCOMPARE(w.actUserAdmin()->isVisible(), users);
        QCOMPARE(w.actGrants()->isVisible(), grants);
        QCOMPARE(w.actSecurityParams()->isVisible(), params);
        // Starts as false, so a menu that is missing altogether counts as hidden.
        bool menuShown = false;
        for (QAction *a : w.menuBar()->actions())
            if (a->text().startsWith(QStringLiteral("管理"))) menuShown = a->isVisible();
        // The menu goes when none of its items is left; the maker must not see an empty 管理.
        QCOMPARE(menuShown, users || grants || params);
        QTabWidget *tabs = w.taskTabs();
        // users also stands for "holds a role that can verify changes": the tab of 管理复核 is there
        // for the same two administrators, as a third tab beside the two that each user has.
        QCOMPARE(tabs->indexOf(w.adminChanges()) >= 0, users);
        QCOMPARE(tabs->count(), users ? 3 : 2);
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
    }

    // The list for the system administrator: every user, their state, role and last log-in; the
    // buttons of the role; a change through the real server, in force at once (users' names
    // are not four-eyes by default).
    void usersForTheSystemAdministrator()
    {
        login(SysAdmin);
        MainWindow w(m_db, m_ini);
        w.resize(1280, 800);
        w.show();
        auto *u = openFrom<UserAdminWindow>(w, w.actUserAdmin());
        QVERIFY(u);
        // Taken from the server's own list, so a new demo user needs no change here.
        const int demoUsers = int(qz::BusinessServer::demoUsers().size());
        QCOMPARE(u->dataSet()->recordCount(), demoUsers);
        QCOMPARE(u->lblCount()->text(), QStringLiteral("共 %1 个用户").arg(demoUsers));
        // The system administrator's six buttons, then the security administrator's three, which
        // must be hidden. isVisible() is true only within a window that is shown, hence w.show()
        // above; securityAdministratorUnlocks() does without by asking isVisibleTo().
        for (QPushButton *b : {u->btnAdd(), u->btnRename(), u->btnDisable(), u->btnEnable(),
                               u->btnResetPassword(), u->btnSetRole()})
            QVERIFY2(b->isVisible(), qPrintable(b->text()));
        for (QPushButton *b : {u->btnUnlock(), u->btnResetSecondFactor(), u->btnEndSessions()})
            QVERIFY2(!b->isVisible(), qPrintable(b->text()));

        // Texts of codes: the roles and states by name; the own row cannot be acted on.
        QVERIFY(u->selectUser(SecAdmin));
        TDBGridEh *g = u->grid();
        // The displayed text of a field in the row that is current at the time of the call, so
        // selectUser() comes first. A field without a column gives "?", which makes the comparison
        // fail instead of matching an empty text.
        const auto text = [g](const char *field) {
            for (TColumnEh *c : g->Columns())
                if (c->FieldName() == QLatin1String(field)) return c->DisplayTextAt(g->CurrentRow());
            return QStringLiteral("?");
        };
        QCOMPARE(text("L_ROLE"), QStringLiteral("安全管理员"));
        QCOMPARE(text("L_DISABLED"), QStringLiteral("启用"));
        // An enabled account can be disabled but not enabled again; the two buttons follow the
        // state of the selected row.
        QVERIFY(u->btnDisable()->isEnabled());
        QVERIFY(!u->btnEnable()->isEnabled());
        QVERIFY(u->selectUser(SysAdmin));
        QVERIFY(!text("D_LAST_LOGIN").isEmpty()); // this very log-in
        QVERIFY(!u->btnDisable()->isEnabled());
        QVERIFY(!u->btnRename()->isEnabled());

        // 改名 through the server; the list shows the new name.
        QVERIFY(u->selectUser(Maker));
        // A change makes the window read its list again, so the test selects the user anew before
        // it looks at the row instead of relying on the old position.
        QVERIFY(u->renameUser(QStringLiteral("新名字经办员")));
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
        QVERIFY(u->selectUser(Maker));
        QCOMPARE(text("VC_NAME"), QStringLiteral("新名字经办员"));
        QCOMPARE(u->lblNote()->text(), QStringLiteral("用户%1改名为“新名字经办员”：已生效").arg(Maker));

        // 停用, then 启用.
        QVERIFY(u->disableUser());
        QVERIFY(u->selectUser(Maker));
        QCOMPARE(text("L_DISABLED"), QStringLiteral("停用"));
        QVERIFY(u->btnEnable()->isEnabled());
        QVERIFY(u->enableUser());
        QVERIFY(u->selectUser(Maker));
        QCOMPARE(text("L_DISABLED"), QStringLiteral("启用"));
        // The rename asks nothing and leaves the list empty; 停用 and 启用 each add one question, 0 +
        // 1 + 1 = 2. A refusal by the server would be a third entry.
        QVERIFY2(m_shown.size() == 2, qPrintable(m_shown.join(u'\n'))); // the two questions
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("admin-users.png"))));
    }

    // 新增 through its dialog: the temporary password shown once and copied; the new user logs in
    // with it and is asked for a new one. 重置密码 likewise.
    void addUserShowsTheTemporaryPassword()
    {
        login(SysAdmin);
        UserAdminWindow u;
        QString shownPassword;
        // Handles two dialogs in a row. The first waiter fills in and accepts the entry form, and
        // only then arms the second for the password dialog, so the second wait has its full 5
        // seconds. The first has stopped by then; as it takes a QDialog of whatever kind, it could
        // otherwise catch the password dialog as well.
        onDialog<QDialog>([](QDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("edtUserID"))->setText(QStringLiteral("1234"));
            d->findChild<QLineEdit *>(QStringLiteral("edtUserName"))->setText(QStringLiteral("新同事"));
            d->accept();
            onDialog<TemporaryPasswordDialog>([](TemporaryPasswordDialog *p) {
                p->btnCopy()->click();
                p->accept();
            });
        });
        // Emptied first, so that text left on the clipboard by something else cannot be taken for
        // the password. The waiter armed above cannot run before the click, as it needs the event
        // loop.
        QApplication::clipboard()->clear();
        QTest::mouseClick(u.btnAdd(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(u.currentUser() == 1234, 5000);
        shownPassword = QApplication::clipboard()->text();
        QVERIFY2(shownPassword.size() >= 12, qPrintable(shownPassword));
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
        CloseGateway();
        {
            qz::BusinessServer s(m_db);
            QString e;
            QVERIFY2(s.open(&e), qPrintable(e));
            // NeedNewPassword shows that the password was right and is temporary. The attempt with
            // "wrong" makes sure that this step is not simply given to whoever names the new user.
            QCOMPARE(s.login(1234, shownPassword).reply.step, LoginReply::NeedNewPassword);
            QCOMPARE(s.login(1234, QStringLiteral("wrong")).reply.step, LoginReply::Refused);
        }

        // 重置密码: a new one, which is not the old.
        login(SysAdmin);
        // A new window for the new log-in; u was filled through the gateway that has been closed
        // since.
        UserAdminWindow again;
        QVERIFY(again.selectUser(1234));
        QString second;
        // second is captured by reference and read right after resetPassword() without waiting, so
        // the dialog has to open and close within that call.
        onDialog<TemporaryPasswordDialog>([&second](TemporaryPasswordDialog *p) {
            second = p->edtPassword()->text();
            p->accept();
        });
        QVERIFY(again.resetPassword());
        QVERIFY(!second.isEmpty());
        QVERIFY(second != shownPassword);
        CloseGateway();
        qz::BusinessServer s(m_db);
        QString e;
        QVERIFY2(s.open(&e), qPrintable(e));
        QCOMPARE(s.login(1234, second).reply.step, LoginReply::NeedNewPassword);
    }

    // The security administrator sees the list read-only and unlocks a user the failures locked.
    void securityAdministratorUnlocks()
    {
        {
            // The failures are made at the server directly, and the block closes it before the
            // security administrator logs in.
            qz::BusinessServer s(m_db);
            QString e;
            QVERIFY2(s.open(&e), qPrintable(e));
            // Five failures reach the default of QZ_LOCKOUT_FAILURES, which securityParamsTexts()
            // expects to be 5. With a higher limit the account would stay open and the lock text
            // below would be missing.
            for (int i = 0; i < 5; ++i)
                s.login(Maker, QStringLiteral("wrong"));
        }
        login(SecAdmin);
        UserAdminWindow u;
        // u is not shown, so isVisible() would be false for each button. isVisibleTo(&u) tells
        // whether a button would appear if u were.
        for (QPushButton *b :
             {u.btnAdd(), u.btnRename(), u.btnDisable(), u.btnEnable(), u.btnResetPassword(), u.btnSetRole()})
            QVERIFY2(!b->isVisibleTo(&u), qPrintable(b->text()));
        for (QPushButton *b : {u.btnUnlock(), u.btnResetSecondFactor(), u.btnEndSessions()})
            QVERIFY2(b->isVisibleTo(&u), qPrintable(b->text()));
        QVERIFY(u.selectUser(Maker));
        // The text of this column is made when the cell is drawn, so it is read with
        // GetColCellParams() and not from a field of the data set.
        TColumnEh *lock = nullptr;
        for (TColumnEh *c : u.grid()->Columns())
            if (c->FieldName() == QLatin1String("_LOCK")) lock = c;
        QVERIFY(lock);
        TColCellParamsEh p;
        lock->GetColCellParams(u.grid()->CurrentRow(), p);
        // Compared up to the first two digits of the year, because the end of the lock depends on
        // when the test runs.
        QVERIFY2(p.Text.startsWith(QStringLiteral("已锁定至 20")), qPrintable(p.Text));
        QVERIFY(u.btnUnlock()->isEnabled());
        QTest::mouseClick(u.btnUnlock(), Qt::LeftButton);
        QVERIFY(u.selectUser(Maker));
        // A fresh object: text left in p from the first call could hide that the column now writes
        // none.
        TColCellParamsEh after;
        lock->GetColCellParams(u.grid()->CurrentRow(), after);
        QCOMPARE(after.Text, QString());
        QVERIFY(!u.btnUnlock()->isEnabled());
        CloseGateway();
        qz::BusinessServer s(m_db);
        QString e;
        QVERIFY2(s.open(&e), qPrintable(e));
        // Logging in with the right password shows that the lock is gone at the server and not
        // just from the list.
        QCOMPARE(s.login(Maker, QString::fromLatin1(shellTestPassword())).reply.step, LoginReply::Done);
    }

    // What the server refuses is shown in its words and changes nothing; what the window checks
    // first is not sent.
    void refusalsShown_data()
    {
        // The action is "disable", "unlock" or "rename:" followed by the new name; "rename:" alone
        // stands for an empty name. Plain literals become QString values when they are added to a
        // row, which is what the columns expect.
        QTest::addColumn<int>("caller");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("shown");
        QTest::newRow("own account") << int(SysAdmin) << int(SysAdmin) << "disable" << admin::text::NotOnSelf;
        // The first argument is the user, 3003, the second the name of the role that would be left
        // without a holder. The system administrator has a second holder, so that role would not
        // give this refusal.
        QTest::newRow("last holder") << int(SysAdmin) << int(AuditAdmin) << "disable"
                                     << admin::text::LastHolder.arg(AuditAdmin).arg(
                                            admin::roleName(admin::AuditAdmin));
        QTest::newRow("empty name") << int(SysAdmin) << int(Maker)
                                    << "rename:" << QStringLiteral("请输入用户名称");
        // 65 characters, one more than the limit of 64.
        QTest::newRow("long name") << int(SysAdmin) << int(Maker)
                                   << QStringLiteral("rename:") + QString(65, u'名')
                                   << QStringLiteral("用户名称最多64个字符");
        // The window hides these buttons from the caller's role, so this row and the next call the
        // methods directly to reach the server's own check of roles.
        QTest::newRow("security administrator renames")
            << int(SecAdmin) << int(Maker) << "rename:某某"
            << admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin));
        QTest::newRow("system administrator unlocks")
            << int(SysAdmin) << int(Maker) << "unlock"
            << admin::text::NeedRole.arg(admin::roleName(admin::SecurityAdmin));
    }

    void refusalsShown()
    {
        QFETCH(int, caller);
        QFETCH(int, target);
        QFETCH(QString, action);
        QFETCH(QString, shown);
        login(caller);
        UserAdminWindow u;
        QVERIFY(u.selectUser(target));
        const QString nameBefore = VarToStr(u.dataSet()->fieldValue(QStringLiteral("VC_NAME")));
        // Starts as true, so an action that none of the branches knows fails at QVERIFY(!ok)
        // instead of passing as a refusal.
        bool ok = true;
        if (action == QLatin1String("disable"))
            ok = u.disableUser();
        else if (action == QLatin1String("unlock"))
            ok = u.unlockUser();
        else if (action.startsWith(QLatin1String("rename:")))
            ok = u.renameUser(action.mid(7));
        // The text may follow a question, as disabling asks first, so it is looked for among the
        // entries and not compared with the whole list.
        QVERIFY(!ok);
        QVERIFY2(m_shown.contains(shown), qPrintable(m_shown.join(u'\n')));
        // Read again from the server, so that the checks below see what is stored and not what the
        // window still holds.
        QVERIFY(u.refresh());
        QVERIFY(u.selectUser(target));
        QCOMPARE(VarToStr(u.dataSet()->fieldValue(QStringLiteral("VC_NAME"))), nameBefore);
        QCOMPARE(u.dataSet()->fieldValue(QStringLiteral("L_DISABLED")).toInt(), 0);
    }

    // The grid: a tick for each right of each user on each account set and on the window, as
    // the server holds them; a double-click gives a right through the server.
    void grantsGrid()
    {
        login(SysAdmin);
        MainWindow w(m_db, m_ini);
        w.resize(1280, 800);
        w.show();
        auto *g = openFrom<GrantsWindow>(w, w.actGrants());
        QVERIFY(g);
        // Account set 0 is not among the books: in cellText() and columnOf() it stands for the
        // rights on the window itself.
        QCOMPARE(g->books(), (QList<int>{1, 2, 3}));
        QCOMPARE(g->dataSet()->recordCount(), int(qz::BusinessServer::demoUsers().size()));
        namespace wf = qz::workflow;
        QCOMPARE(g->cellText(Maker, 1, wf::RightMaintain), QStringLiteral("✓"));
        QCOMPARE(g->cellText(Maker, 1, wf::RightVerify), QString());
        QCOMPARE(g->cellText(Checker, 2, wf::RightVerify), QStringLiteral("✓"));
        QCOMPARE(g->cellText(Checker, 0, wf::RightVerify), QStringLiteral("✓"));
        QCOMPARE(g->cellText(1004, 0, wf::RightAudit), QStringLiteral("✓"));
        QVERIFY(g->columnOf(3, wf::RightDelete));
        QVERIFY(g->columnOf(0, wf::RightAudit));

        // Double-click on the maker's 复核 of account set 2.
        const int before = grantAtServer(Maker, 2);
        // Read before the double-click, so the result can be compared with the mask as it was.
        // locate() then moves the data set to the maker, and the grid's CurrentRow() follows it.
        QVERIFY(g->dataSet()->locate(QStringLiteral("L_ID"), int(Maker)));
        TColumnEh *verify = g->columnOf(2, wf::RightVerify);
        const QModelIndex cell =
            g->grid()->model()->index(g->grid()->CurrentRow(), columnIndex(g->grid(), verify));
        // With this many columns the cell can lie outside the 1280 pixel window, and a click at
        // its centre would then miss the viewport. The call goes through the base class, where
        // scrollTo() is public.
        static_cast<QAbstractItemView *>(g->grid())->scrollTo(cell);
        const QPoint at = g->grid()->visualRect(cell).center();
        QTest::mouseClick(g->grid()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(g->grid()->viewport(), Qt::LeftButton, {}, at);
        // Waits for the question, which tells that the double-click has reached the grid; the
        // texts below are compared once it is there.
        QTRY_VERIFY(!m_shown.isEmpty());
        QCOMPARE(m_shown.first(), QStringLiteral("确定授予用户%1在账套2的复核权限吗？").arg(Maker));
        const QString tip = tipAt(g->grid(), g->grid()->CurrentRow(), columnIndex(g->grid(), verify));
        // Whether a grant waits depends on the database's four-eyes setting, so the test takes the
        // branch that the window reports and holds the server to it. Pending: the stored mask is
        // still before and the cell shows "→✓". In force: the mask has gained the 复核 bit and the
        // cell shows "✓". In both cases the tip starts with the user and the account set.
        if (g->lblNote()->text().contains(QStringLiteral("待另一位"))) {
            // Pending: in force only once verified.
            QCOMPARE(grantAtServer(Maker, 2), before);
            QCOMPARE(g->cellText(Maker, 2, wf::RightVerify), QStringLiteral("→✓"));
            QVERIFY2(tip.contains(QStringLiteral("待复核")), qPrintable(tip));
        } else {
            QCOMPARE(grantAtServer(Maker, 2), before | wf::RightVerify);
            QCOMPARE(g->cellText(Maker, 2, wf::RightVerify), QStringLiteral("✓"));
            QVERIFY2(!tip.contains(QStringLiteral("待复核")), qPrintable(tip));
        }
        QVERIFY2(tip.startsWith(QStringLiteral("用户%1，账套2 ").arg(Maker)), qPrintable(tip));
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("admin-grants.png"))));

        // One's own rights are not given here.
        m_shown.clear();
        // Exactly one entry, so the refusal comes without asking first.
        QVERIFY(!g->toggle(SysAdmin, 1, wf::RightMaintain));
        QCOMPARE(m_shown, QStringList{admin::text::NotOnSelf});
    }

    // Each parameter with meaning, value, default and allowed values; a value checked as the
    // server checks it before it is sent.
    void securityParams_data()
    {
        // sent tells whether the value passes the check in the window. 7 and 65 lie just outside
        // the range for the password's length. "+5" is there because a plain conversion to a
        // number would read it as 5, while the rule takes no sign. The last row covers a parameter
        // of the workflow, which goes through the same window.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("sent");
        QTest::newRow("in range") << "QZ_LOCKOUT_MINUTES"
                                  << "45" << true;
        QTest::newRow("below") << "QZ_PASSWORD_MIN_LENGTH"
                               << "7" << false;
        QTest::newRow("above") << "QZ_PASSWORD_MIN_LENGTH"
                               << "65" << false;
        QTest::newRow("not a number") << "QZ_IDLE_MINUTES"
                                      << "十" << false;
        QTest::newRow("sign") << "QZ_IDLE_MINUTES"
                              << "+5" << false;
        QTest::newRow("a choice") << "QZ_SINGLE_SESSION"
                                  << "1" << true;
        QTest::newRow("no such choice") << "QZ_TOTP_REQUIRED"
                                        << "3" << false;
        QTest::newRow("workflow choice") << "JCSZ_TAJZSZSFFH"
                                         << "2" << true;
    }

    void securityParams()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, sent);
        login(SecAdmin);
        SecurityParamsWindow p;
        QVERIFY(p.params().size() >= 10);
        QVERIFY(p.selectParam(name));
        // Points into the window's own list, so it is used only before setValue(), after which the
        // list may have been read again.
        const SecurityParamsWindow::Param *param = nullptr;
        for (const auto &each : p.params())
            if (each.name == name) param = &each;
        QVERIFY(param);
        QVERIFY(!param->meaning.isEmpty());
        QCOMPARE(param->defaultValue, qz::findSystemParameter(name)->defaultValue);
        // The window's check says what the server's says, word for word.
        QCOMPARE(SecurityParamsWindow::valueProblem(*param, value), qz::systemParameterProblem(name, value));
        // Read now, as both a refused and a pending value must leave it as it is.
        const QString before = paramAtServer(name);
        const bool ok = p.setValue(name, value);
        QCOMPARE(ok, sent);
        if (!sent) {
            // Exactly one message, in the words of the server's check; nothing has been asked and
            // nothing sent.
            QCOMPARE(m_shown, QStringList{qz::systemParameterProblem(name, value)});
            CloseGateway();
            QCOMPARE(paramAtServer(name), before);
            return;
        }
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
        // Either outcome is right, depending on whether the parameter needs a second
        // administrator. For QZ_LOCKOUT_MINUTES and 45: pending shows "→45" while the server keeps
        // the old value; in force, the server returns "45".
        const bool pending = p.lblNote()->text().contains(QStringLiteral("待另一位"));
        QVERIFY(p.selectParam(name));
        if (pending) QCOMPARE(p.pendingValue(name), QStringLiteral("→") + value);
        CloseGateway();
        QCOMPARE(paramAtServer(name), pending ? before : value);
    }

    // The list's texts: a parameter not set shows its default; allowed values by range or choice.
    void securityParamsTexts()
    {
        login(SecAdmin);
        MainWindow w(m_db, m_ini);
        w.resize(1280, 800);
        w.show();
        auto *p = openFrom<SecurityParamsWindow>(w, w.actSecurityParams());
        QVERIFY(p);
        QVERIFY(p->selectParam(QStringLiteral("QZ_LOCKOUT_FAILURES")));
        TDBGridEh *g = p->grid();
        // Uses GetColCellParams(), because the columns add to the stored value while drawing: the
        // default 5 appears as "5（默认）", and _ALLOWED has no stored value behind it here. As in the
        // users' test, an unknown field gives "?".
        const auto text = [g](const char *field) {
            for (TColumnEh *c : g->Columns())
                if (c->FieldName() == QLatin1String(field)) {
                    TColCellParamsEh params;
                    c->GetColCellParams(g->CurrentRow(), params);
                    return params.Text;
                }
            return QStringLiteral("?");
        };
        QCOMPARE(text("VC_VALUE"), QStringLiteral("5（默认）"));
        QCOMPARE(text("VC_DEFAULT"), QStringLiteral("5"));
        QCOMPARE(text("_ALLOWED"), QStringLiteral("3～10"));
        QCOMPARE(text("VC_MEANING"), QStringLiteral("连续登录失败几次锁定账户"));
        QVERIFY(p->selectParam(QStringLiteral("QZ_TOTP_REQUIRED")));
        QCOMPARE(text("VC_VALUE"), QStringLiteral("0")); // the demo database sets it
        QCOMPARE(text("_ALLOWED"), QStringLiteral("0、1、2"));
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("admin-params.png"))));
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
    }

    // 导出 and 打印 of each window: a real workbook with the title, the column titles and the
    // texts of codes; a PDF.
    void exportAndPrint_data()
    {
        // Each text has to be the whole content of a cell, since the test looks for equal entries
        // and not for parts. The first is the title, the others are column titles and displayed
        // codes.
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("users") << "users"
                               << QStringList{"用户管理", "用户编号", "最后登录地址", "安全管理员", "启用"};
        QTest::newRow("grants") << "grants"
                                << QStringList{"权限设置", "账套1维护", "窗口审计", "✓", "审计管理员"};
        QTest::newRow("params") << "params"
                                << QStringList{"安全参数", "含义", "允许值", "3～10", "QZ_IDLE_MINUTES"};
    }

    void exportAndPrint()
    {
        QFETCH(QString, window);
        QFETCH(QStringList, texts);
        // Each window is opened by a user whose role may read it; without the rows, the Excel
        // button would be disabled.
        login(window == QLatin1String("params") ? SecAdmin : SysAdmin);
        std::unique_ptr<AdminListWindow> w;
        if (window == QLatin1String("users"))
            w.reset(new UserAdminWindow);
        else if (window == QLatin1String("grants"))
            w.reset(new GrantsWindow);
        else
            w.reset(new SecurityParamsWindow);
        QVERIFY(w->btnExcel()->isEnabled());
        const QString xlsx = m_dir.filePath(window + QStringLiteral(".xlsx"));
        // The file names are set beforehand, so the clicks write to known paths in the temporary
        // folder and LastFile() can be compared with the one asked for.
        w->exportAction()->SetFileName(xlsx);
        QTest::mouseClick(w->btnExcel(), Qt::LeftButton);
        QCOMPARE(w->exportAction()->LastFile(), xlsx);
        const QStringList strings = sharedStrings(xlsx);
        for (const QString &t : texts)
            QVERIFY2(strings.contains(t), qPrintable(t));
        const QString pdf = m_dir.filePath(window + QStringLiteral(".pdf"));
        w->printAction()->SetOutputFileName(pdf);
        QTest::mouseClick(w->btnPrint(), Qt::LeftButton);
        QFile printed(pdf);
        QVERIFY(printed.open(QIODevice::ReadOnly));
        // The signature at the start of a PDF file; it shows that a document was written, not what
        // is on its pages.
        QVERIFY(printed.read(5) == "%PDF-");
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
    }

    // A right given under the four-eyes rule waits in the grid, drawn as pending with "待复核",
    // until the second system administrator verifies it from the dock; its maker sees 撤回 only.
    void pendingGrantVerifiedFromTheDock()
    {
        namespace wf = qz::workflow;
        // The maker must not have the right yet: toggle() turns a right round, so with the right
        // in place the test would take it away instead of giving it.
        const int before = grantAtServer(Maker, 2);
        QVERIFY(!wf::hasRight(uint32_t(before), wf::RightVerify));
        login(SysAdmin);
        {
            // The block destroys the main window and its grid while their gateway is still open;
            // it is closed below, before the second administrator logs in.
            MainWindow w(m_db, m_ini);
            w.resize(1280, 800);
            w.show();
            auto *g = openFrom<GrantsWindow>(w, w.actGrants());
            QVERIFY(g);
            QVERIFY(g->toggle(Maker, 2, wf::RightVerify));
            QCOMPARE(g->lblNote()->text(),
                     QStringLiteral("授予用户%1在账套2的复核权限：已提交，待另一位同角色管理员复核后生效")
                         .arg(Maker));
            // The server still holds the old mask. The pending change carries the whole new mask
            // and not just the added bit, which is why the other rights can stay as "✓" while 复核
            // shows "→✓".
            QCOMPARE(grantAtServer(Maker, 2), before);
            QCOMPARE(g->pendingGrantOf(Maker, 2), before | wf::RightVerify);
            QCOMPARE(g->cellText(Maker, 2, wf::RightVerify), QStringLiteral("→✓"));
            // The other bits of the same grant are as they are.
            QCOMPARE(g->cellText(Maker, 2, wf::RightMaintain), QStringLiteral("✓"));
            QVERIFY(g->dataSet()->locate(QStringLiteral("L_ID"), int(Maker)));
            TColumnEh *verify = g->columnOf(2, wf::RightVerify);
            const TColCellParamsEh cell =
                g->grid()->CellParamsAt(g->grid()->CurrentRow(), columnIndex(g->grid(), verify));
            // Taken from the same functions that the windows use, so a change of the colours needs
            // no change here.
            QCOMPARE(cell.FontColor, qzadmin::pendingTextColor());
            QCOMPARE(cell.Background, qzadmin::pendingBackground());
            const QString tip = tipAt(g->grid(), g->grid()->CurrentRow(), columnIndex(g->grid(), verify));
            QVERIFY2(
                tip.contains(
                    QStringLiteral("待复核：用户%1在账套2的权限：维护、删除 → 维护、删除、复核").arg(Maker)),
                qPrintable(tip));

            // The maker's dock: the change, 撤回 only.
            w.showPendingTasks();
            w.taskTabs()->setCurrentWidget(w.adminChanges());
            AdminChangesWidget *d = w.adminChanges();
            // Waits, as the dock may fill its list only once the event loop runs.
            QTRY_COMPARE(d->table()->rowCount(), 1);
            // Whoever made a change can neither verify it nor send it back; that is the four-eyes
            // rule as the buttons show it.
            QVERIFY(d->isOwnRow(0));
            QVERIFY(!d->btnVerify()->isEnabled());
            QVERIFY(!d->btnSendBack()->isEnabled());
            QVERIFY(d->btnWithdraw()->isEnabled());
            // No number in the title: it counts the changes that wait for this user, and one's own
            // do not. The second administrator sees "(1)" for the same change.
            QCOMPARE(w.taskTabs()->tabText(w.taskTabs()->indexOf(d)), QStringLiteral("管理复核"));
            QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("admin-grants-pending.png"))));
        }
        CloseGateway();

        login(SysAdmin2);
        MainWindow w(m_db, m_ini);
        w.resize(1280, 800);
        w.show();
        w.showPendingTasks();
        w.taskTabs()->setCurrentWidget(w.adminChanges());
        AdminChangesWidget *d = w.adminChanges();
        QTRY_COMPARE(d->table()->rowCount(), 1);
        QCOMPARE(w.taskTabs()->tabText(w.taskTabs()->indexOf(d)), QStringLiteral("管理复核 (1)"));
        QCOMPARE(d->table()->item(0, AdminChangesWidget::ColMaker)->text(),
                 QStringLiteral("%1 系统管理员甲").arg(SysAdmin));
        QCOMPARE(d->table()->item(0, AdminChangesWidget::ColState)->text(), QStringLiteral("待复核"));
        QVERIFY(d->btnVerify()->isEnabled());
        QVERIFY(!d->btnWithdraw()->isEnabled());
        // Opened before the change is verified, to show further down that verifying from the dock
        // makes an open grid read its rows again.
        auto *g = openFrom<GrantsWindow>(w, w.actGrants());
        QVERIFY(g);
        QCOMPARE(g->cellText(Maker, 2, wf::RightVerify), QStringLiteral("→✓"));
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("admin-dock.png"))));
        // The question of the button is answered by the handler from initTestCase(). The verified
        // change is stored at the server, leaves the dock's list and stops being pending in the
        // grid, where -1 stands for no pending grant.
        QTest::mouseClick(d->btnVerify(), Qt::LeftButton);
        QCOMPARE(grantAtServer(Maker, 2), before | wf::RightVerify);
        QCOMPARE(d->table()->rowCount(), 0);
        // The open grid is read again: in force, not pending.
        QCOMPARE(g->cellText(Maker, 2, wf::RightVerify), QStringLiteral("✓"));
        QCOMPARE(g->pendingGrantOf(Maker, 2), -1);
    }

    // At log-in the dock opens on 管理复核 for a holder with a change waiting for their verify, as
    // 被退回 does for a maker; not for the change's maker, nor for a holder of another role.
    void dockOpensForWaitingChanges_data()
    {
        // One waiting change, seen by three users: the one who can verify it, the one who made it
        // and one whose role has no say in it.
        QTest::addColumn<int>("user");
        QTest::addColumn<bool>("opens");
        QTest::newRow("second system administrator") << int(SysAdmin2) << true;
        QTest::newRow("the change's maker") << int(SysAdmin) << false;
        QTest::newRow("security administrator") << int(SecAdmin) << false;
    }

    void dockOpensForWaitingChanges()
    {
        QFETCH(int, user);
        QFETCH(bool, opens);
        // The change is made at the server in the name of SysAdmin, before the log-in under test,
        // so it is already waiting when the main window is built. A negative result of call() is a
        // failure. The test relies on grants needing a second administrator in the demo database.
        setUp([](qz::BusinessServer &s, QString *e) {
            QString xml;
            return s.call(SysAdmin, admin::BookGrantMethod,
                          QStringLiteral("<Param UserID=\"%1\" FundID=\"1\" Grant=\"7\"/>").arg(int(Maker)), &xml, e) >= 0;
        });
        login(user);
        // An ini of its own: no dock state left by another test.
        MainWindow w(m_db, m_dir.filePath(QStringLiteral("dock%1.ini").arg(user)));
        w.show();
        // Lets the window system show the window first; before that, the visibility of the dock
        // would say little.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.pendingDock()->isVisible(), opens);
        // The menu's tick for the dock has to agree with the dock itself.
        QCOMPARE(w.pendingDock()->toggleViewAction()->isChecked(), opens);
        if (!opens)
            return;
        // The cast gives both sides the same type, which QCOMPARE requires.
        QCOMPARE(w.taskTabs()->currentWidget(), static_cast<QWidget *>(w.adminChanges()));
        QCOMPARE(w.taskTabs()->tabText(w.taskTabs()->indexOf(w.adminChanges())), QStringLiteral("管理复核 (1)"));
        QCOMPARE(w.adminChanges()->table()->rowCount(), 1);
        QCOMPARE(w.adminChanges()->waiting(), 1);
        QVERIFY(w.grab().save(qztest::screenshotPath(QStringLiteral("admin-dock-at-login.png"))));
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
    }

    // 退回 asks for a reason (none is refused before sending), the maker sees it; 撤回 by the maker;
    // a change handled meanwhile by another is refused in the server's words.
    void sendBackWithdrawAndStale()
    {
        namespace wf = qz::workflow;
        login(SysAdmin);
        {
            // Two changes in a known order, the maker's first and the checker's second, so the
            // checker's is the newest and stands in row 0 below.
            GrantsWindow g;
            QVERIFY(g.toggle(Maker, 1, wf::RightVerify));
            QVERIFY(g.toggle(Checker, 1, wf::RightMaintain));
        }
        CloseGateway();
        login(SysAdmin2);
        AdminChangesWidget d;
        QVERIFY(d.refresh());
        QCOMPARE(d.table()->rowCount(), 2);
        // Newest first: the checker's.
        d.table()->setCurrentCell(0, 0);
        QVERIFY(d.table()
                    ->item(0, AdminChangesWidget::ColSummary)
                    ->text()
                    .startsWith(QStringLiteral("用户%1在账套1").arg(Checker)));
        m_shown.clear();
        // Three blanks count as no reason at all.
        QVERIFY(!d.sendBackCurrent(QStringLiteral("   ")));
        QCOMPARE(m_shown, QStringList{qz::workflow::text::ReasonRequired});
        // One character over the limit is refused as well, and the change stays open for the valid
        // reason that follows.
        QVERIFY(!d.sendBackCurrent(QString(qz::workflow::MaxReasonLength + 1, u'长')));
        QVERIFY(d.sendBackCurrent(QStringLiteral("复核员不需要维护权限")));
        // A change sent back stays in the list with its state and reason, so there are still two
        // rows.
        QCOMPARE(d.table()->rowCount(), 2);
        const qint64 checkersChange = d.idOfRow(0);
        const int sentBack = d.rowOfChange(checkersChange);
        QVERIFY(sentBack >= 0);
        QCOMPARE(d.table()->item(sentBack, AdminChangesWidget::ColState)->text(), QStringLiteral("已退回"));
        QCOMPARE(d.table()->item(sentBack, AdminChangesWidget::ColReason)->text(),
                 QStringLiteral("复核员不需要维护权限"));

        // The other is withdrawn by its maker behind this list's back: 复核 is refused as stale.
        const int open = 1 - sentBack;
        const qint64 id = d.idOfRow(open);
        {
            // Goes round the gateway, so d is not told of the withdrawal and still shows the
            // change as open. The version is the one the list holds.
            qz::BusinessServer s(m_db);
            QString e, xml;
            QVERIFY2(s.open(&e), qPrintable(e));
            QVERIFY2(s.call(SysAdmin, admin::WithdrawChangeMethod,
                            QStringLiteral("<Param ID=\"%1\" Version=\"%2\"/>")
                                .arg(id)
                                .arg(d.versionOfRow(open).toLongLong()),
                            &xml, &e) >= 0,
                     qPrintable(e));
        }
        d.table()->setCurrentCell(open, 0);
        m_shown.clear();
        QVERIFY(!d.verifyCurrent());
        QCOMPARE(m_shown.size(), 2); // the question, then the server's text
        QVERIFY2(m_shown.last().startsWith(QStringLiteral("管理变更%1").arg(id)), qPrintable(m_shown.last()));
        // The refusal has made the list read itself again, and the withdrawn change is no longer
        // in it. The maker has not gained the right either.
        QCOMPARE(d.rowOfChange(id), -1); // the list as it is now
        QVERIFY(!wf::hasRight(uint32_t(grantAtServer(Maker, 1)), wf::RightVerify));
        CloseGateway();

        // The maker sees the send-back with its reason; withdraws it.
        login(SysAdmin);
        AdminChangesWidget own;
        QVERIFY(own.refresh());
        // One row of the two changes: the one sent back. The withdrawn one is not listed for its
        // maker any more.
        QCOMPARE(own.table()->rowCount(), 1);
        QCOMPARE(own.table()->item(0, AdminChangesWidget::ColReason)->text(),
                 QStringLiteral("复核员不需要维护权限"));
    }

    // Users' changes under their own four-eyes rule: a pending rename and a pending new user are
    // listed as pending; the verifier of the new user is shown its temporary password.
    void pendingUserChanges()
    {
        // Turns on the four-eyes rule for users' changes before anybody logs in; without it the
        // rename would be in force at once, as in usersForTheSystemAdministrator().
        setUp([](qz::BusinessServer &s, QString *e) {
            return s.setParam(admin::CheckUsersParam, QStringLiteral("1"), e);
        });
        login(SysAdmin);
        {
            UserAdminWindow u;
            QVERIFY(u.selectUser(Maker));
            QVERIFY(u.renameUser(QStringLiteral("待改的名字")));
            QVERIFY(u.selectUser(Maker));
            // The field keeps the old name until the change is verified; the pending one shows in
            // the row's colour and tip.
            QCOMPARE(VarToStr(u.dataSet()->fieldValue(QStringLiteral("VC_NAME"))), QStringLiteral("经办员"));
            QCOMPARE(u.pendingFor(Maker).size(), 1);
            const TRowStyleEh style = u.grid()->OnGetRowStyle(u.grid()->CurrentRow());
            QCOMPARE(style.Foreground, qzadmin::pendingTextColor());
            QVERIFY2(tipAt(u.grid(), u.grid()->CurrentRow(), 1)
                         .startsWith(QStringLiteral("待复核：用户%1改名").arg(Maker)),
                     qPrintable(tipAt(u.grid(), u.grid()->CurrentRow(), 1)));
            // A pending new user: listed, no password yet.
            QVERIFY(u.addUser(2345, QStringLiteral("待加的同事")));
            QVERIFY(u.selectUser(2345));
            QCOMPARE(VarToStr(u.dataSet()->fieldValue(QStringLiteral("VC_NAME"))),
                     QStringLiteral("待加的同事"));
            QCOMPARE(u.pendingFor(2345), QStringList{QStringLiteral("新增用户2345（待加的同事）")});
            // One of the two has to hold: the button is off, or the row has no state yet because
            // the user does not exist so far.
            QVERIFY(!u.btnDisable()->isEnabled() ||
                    u.dataSet()->fieldValue(QStringLiteral("L_DISABLED")).isNull());
            QVERIFY(u.grab().save(qztest::screenshotPath(QStringLiteral("admin-users-pending.png"))));
        }
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(u'\n')));
        CloseGateway();
        login(SysAdmin2);
        AdminChangesWidget d;
        QVERIFY(d.refresh());
        QCOMPARE(d.table()->rowCount(), 2);
        d.table()->setCurrentCell(0, 0); // the newest: the new user
        QCOMPARE(d.table()->item(0, AdminChangesWidget::ColSummary)->text(),
                 QStringLiteral("新增用户2345（待加的同事）"));
        QString password;
        // Armed before verifyCurrent(), which shows the password dialog before it returns;
        // password is checked straight afterwards.
        onDialog<TemporaryPasswordDialog>([&password](TemporaryPasswordDialog *p) {
            password = p->edtPassword()->text();
            p->accept();
        });
        QVERIFY(d.verifyCurrent());
        QVERIFY2(password.size() >= 12, qPrintable(password));
        CloseGateway();
        qz::BusinessServer s(m_db);
        QString e;
        QVERIFY2(s.open(&e), qPrintable(e));
        // The user exists only since the verification, and the password shown to the verifier is
        // the one that works.
        QCOMPARE(s.login(2345, password).reply.step, LoginReply::NeedNewPassword);
    }

    // Roles: the second of one user refused in the server's words; a role given waits.
    void roles()
    {
        login(SysAdmin);
        UserAdminWindow u;
        QVERIFY(u.selectUser(SecAdmin));
        // A user holds at most one role, and 3002 is the security administrator already. The
        // single entry shows that the refusal is the only box, with no question before it.
        QVERIFY(!u.setRole(admin::AuditAdmin));
        QCOMPARE(m_shown,
                 QStringList{admin::text::TwoRoles.arg(SecAdmin).arg(admin::roleName(admin::SecurityAdmin))});
        m_shown.clear();
        QVERIFY(u.selectUser(Checker));
        QVERIFY(u.setRole(admin::AuditAdmin));
        QVERIFY(u.lblNote()->text().contains(QStringLiteral("待另一位")));
        QVERIFY(u.selectUser(Checker));
        // The list keeps showing the role in force, here none, while the new one waits as a
        // pending change.
        QCOMPARE(u.dataSet()->fieldValue(QStringLiteral("L_ROLE")).toInt(), int(admin::NoRole));
        QCOMPARE(u.pendingFor(Checker).size(), 1);
    }

    // A window opened without the role (round the menu) shows the server's refusal and no rows.
    void refusedWithoutTheRole_data()
    {
        // The windows are built directly, as the menu does not offer them to these users. The one
        // for users is open to two roles, so its refusal names both, joined by 或.
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("shown");
        const QString sys = admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin));
        const QString sec = admin::text::NeedRole.arg(admin::roleName(admin::SecurityAdmin));
        QTest::newRow("users, maker")
            << "users" << int(Maker)
            << admin::text::NeedRole.arg(admin::roleName(admin::SystemAdmin) + QStringLiteral("或") +
                                         admin::roleName(admin::SecurityAdmin));
        QTest::newRow("grants, security administrator") << "grants" << int(SecAdmin) << sys;
        QTest::newRow("params, system administrator") << "params" << int(SysAdmin) << sec;
        QTest::newRow("params, audit administrator") << "params" << int(AuditAdmin) << sec;
    }

    void refusedWithoutTheRole()
    {
        QFETCH(QString, window);
        QFETCH(int, user);
        QFETCH(QString, shown);
        // The window reads its list while it is being built, so the refusal is already in m_shown
        // when the constructor returns.
        login(user);
        std::unique_ptr<AdminListWindow> w;
        if (window == QLatin1String("users"))
            w.reset(new UserAdminWindow);
        else if (window == QLatin1String("grants"))
            w.reset(new GrantsWindow);
        else
            w.reset(new SecurityParamsWindow);
        // After a refused read the data set stays closed, the count says so and there is nothing
        // to export. One entry only: the refusal is not repeated.
        QVERIFY(!w->dataSet()->active());
        QCOMPARE(w->lblCount()->text(), QStringLiteral("读取失败"));
        QVERIFY(!w->btnExcel()->isEnabled());
        QCOMPARE(m_shown, QStringList{shown});
    }
};

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_MAIN(TestShellAdmin)
#include "tst_shell_admin.moc"
