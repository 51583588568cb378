// SPDX-License-Identifier: MIT
// The shell's windows against a real demo database: log-in, pending tasks, display colours,
// module windows in the MDI area, message 1594, a missing module.
#include "DisplayColors.h"
#include "KeyVersions.h"
#include "DisplayColorsDialog.h"
#include "Dllinterface.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "ModuleInterface.h"
#include "ModuleLoader.h"
#include "NamedSharedMemory.h"
#include "PendingTasksWidget.h"
#include "QzWorkflow.h"
#include "SharedDisplayBlock.h"
#include "ShellMain.h"
#include "ShellOptions.h"
#include "ShellTestDb.h"
#include "qzwindowmessage.h"
#include "qzmsgbox.h"

#include <QColorDialog>
#include <QDockWidget>
#include <QDialog>
#include <QTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace {

// One message box as the handler caught it. The tests read the order and number of these entries
// as well as their text, so a box that appears twice counts as two.
struct Shown {
    QString text, caption;
    int flags;
};

} // namespace

// Stands in for a module window (it implements the host's interface): records the window
// messages it receives and the requests to re-read its list.
class MessageRecorder : public QWidget, public IModuleWindow {
    Q_OBJECT
    Q_INTERFACES(IModuleWindow)
public:
    // This and the empty tree builder exist only because the interface requires them; no test
    // looks at their results.
    int32_t GetModuleInfo() override { return 0; }
    void BuildNavigationTree() override {}
    int refreshes = 0;
    // Invokable, so it can be reached by name through the meta-object. The argument is ignored and
    // only the number of calls matters, which the tests compare exactly: 1 after the first refresh
    // of all windows, 2 after the second.
    Q_INVOKABLE void ParamEdtChange(QObject *) { ++refreshes; }
    // The values are copied out of the event because the event object belongs to whoever sent it
    // and does not outlive delivery.
    struct Message {
        uint32_t Msg;
        intptr_t WParam, LParam;
    };
    QList<Message> received;
    bool refuseClose = false;

protected:
    // The type is checked before the cast, since the static cast is valid only for a real
    // QzWindowMessage. Returning true marks the message as handled; other events must reach
    // QWidget, or painting, closing and showing would stop working.
    bool event(QEvent *e) override
    {
        if (e->type() == QzWindowMessage::eventType()) {
            const auto *m = static_cast<QzWindowMessage *>(e);
            received.append({m->Msg, m->WParam, m->LParam});
            return true;
        }
        return QWidget::event(e);
    }
    // An ignored close event makes close() return false and leaves the window open, which is how a
    // module window vetoes a close. Tests that set refuseClose reset it before they end, so
    // tearing down the main window is not refused.
    void closeEvent(QCloseEvent *e) override
    {
        if (refuseClose)
            e->ignore();
        else
            QWidget::closeEvent(e);
    }
};

// A window of the host's own, with a handler of the module's name.
class PlainWindow : public QWidget {
    Q_OBJECT
public:
    int refreshes = 0;
    Q_INVOKABLE void ParamEdtChange(QObject *) { ++refreshes; }
    // Message numbers are enough here, as the test only asks whether the list stayed empty.
    QList<uint32_t> received;

protected:
    // Notes the message but still hands it to QWidget, so this window behaves like an ordinary
    // widget that happens to see the message.
    bool event(QEvent *e) override
    {
        if (e->type() == QzWindowMessage::eventType())
            received.append(static_cast<QzWindowMessage *>(e)->Msg);
        return QWidget::event(e);
    }
};

// A dialog holding typed input, as the module's edit dialog tells it by name.
class InputDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // True by default, so a test that leaves it alone gets the question about typed input; false
    // leads to the question about a dialog that is merely open.
    bool unsaved = true;
    Q_INVOKABLE bool HasUnsavedInput() const { return unsaved; }
};

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each data row. The database is made once and keeps what earlier tests added or verified, so a
// new test should use fund codes of its own and compare row counts with one taken beforehand, not
// with fixed numbers.
class TestShellWindows : public QObject {
    Q_OBJECT

private:
    // Holds the database, the ini file and the user settings. It is removed with its contents when
    // the test object goes, so a run leaves none of them behind.
    QTemporaryDir m_dir;
    QString m_db;
    QString m_ini;
    QList<Shown> m_shown;
    int m_answer = QZ_IDOK; // what the message boxes answer

    // Logs in for the whole process, not for one window. A test that changes user itself calls
    // CloseGateway() first. A failed check returns from this helper only: the failure is recorded,
    // but the calling test carries on.
    void login(int user)
    {
        QString error;
        QVERIFY2(OpenGateway(m_db, user, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
    }
    // Counts boxes, not occurrences: a box holding the part twice adds one. It suits tests where
    // other boxes, such as a confirmation, appear beside the one of interest.
    int countShownContaining(const QString &part) const
    {
        int n = 0;
        for (const Shown &s : m_shown)
            n += s.text.contains(part) ? 1 : 0;
        return n;
    }

    // A new pending setting made by maker 1001 on a fund of its own; its number, 0 on failure.
    int addPending(qz::BusinessServer &server, int book, const QString &fund, int days)
    {
        QString error, xml;
        // The fund goes in first because the setting below refers to it by its code in JJDM.
        if (!server.addFund(book, fund, QStringLiteral("待办测试") + fund, &error)) {
            qWarning("%s", qPrintable(error));
            return 0;
        }
        // FundID takes the number of the account set, while the fund's own code goes into JJDM.
        // For example, addPending(other, 2, "DB0", 11) sends FundID="2", JJDM="DB0" and JZTS="11".
        const int bh = server.call(1001, QStringLiteral("TAJZSZ_Add"),
                                   QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"1\" JJDM=\"%2\" JGID=\"ALL\" "
                                                  "YWLX=\"1\" DYJJ=\"\" JZTS=\"%3\" vc_jzrqlx=\"1\"/>")
                                       .arg(book)
                                       .arg(fund)
                                       .arg(days),
                                   &xml, &error);
        if (bh <= 0)
            qWarning("%s", qPrintable(error));
        // Negative results are folded into 0, so a caller needs only one check, greater than 0,
        // for success.
        return qMax(0, bh);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every path below lies in this directory, so nothing can go on without it.
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        m_ini = m_dir.filePath(QStringLiteral("qzshell.ini"));
        // Set before any window or dialog is built, so that no code under test picks up an ini
        // file of the user running the tests.
        qputenv("QZ_INI", m_ini.toLocal8Bit());
        // The log-in dialog remembers its user in the user's settings: the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        // Each box is recorded and answered at once, so no test hangs on a modal window. The
        // lambda reads m_answer at the moment of the call, which lets a test decline the first
        // question and agree to the second.
        setQzMsgBoxHandler([this](const QString &text, const QString &caption, int flags) {
            m_shown.append({text, caption, flags});
            return m_answer;
        });
        // No module beside the test: every path that needs it reports the missing file.
        TaModule::instance().setFileName(m_dir.filePath(QStringLiteral("nomodule/qzTAJZSZ")));
        // The block has to exist before displayColorsReachBlockAndIni opens it by name, because
        // that test demands that it did not create the block itself.
        ensureDisplayBlock();
    }

    // Runs before each test and each data row. Resetting the answer matters because
    // logOutAsksWhileDialogOpen ends with it still on cancel.
    void init()
    {
        m_answer = QZ_IDOK;
        m_shown.clear();
        // Forgets the remembered user. Otherwise the log-in box could start filled, and the keys
        // typed by a test would be added to the old number.
        QSettings().remove(QStringLiteral("login"));
    }
    // Also runs after a failed test, so the next login() starts with nobody logged in.
    void cleanup() { CloseGateway(); }

    void options_data()
    {
        // The last two columns are compared only when parsing succeeds; in the refused rows they
        // are fillers.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("user");
        // With no arguments the path comes from QZ_DB, which options() sets to this value, and a
        // user of -1 means that none was given. The next row shows that --db takes precedence over
        // the variable.
        QTest::newRow("defaults") << QStringList{} << true << QStringLiteral("/env/qz.db") << -1;
        QTest::newRow("db and user") << QStringList{"--db", "/x/a.db", "--user", "1002"} << true
                                     << QStringLiteral("/x/a.db") << 1002;
        QTest::newRow("user not a number") << QStringList{"--user", "abc"} << false << QString() << -1;
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << false << QString() << -1;
        QTest::newRow("stray argument") << QStringList{"extra"} << false << QString() << -1;
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, database);
        QFETCH(int, user);
        // The old value is put back straight after parsing and before the first check, because a
        // failing check leaves the function at once and later tests would then see the made-up
        // path.
        const QByteArray saved = qgetenv("QZ_DB");
        qputenv("QZ_DB", "/env/qz.db");
        ShellOptions o;
        QString error;
        // The first entry takes the place of the program name, as in a normal argument list, so
        // the options start at the second.
        const bool parsed = ShellOptions::parse(QStringList{"qzshell"} + args, &o, &error);
        qputenv("QZ_DB", saved);
        QCOMPARE(parsed, ok);
        if (ok) {
            QCOMPARE(o.database, database);
            QCOMPARE(o.userId, user);
        } else {
            // Only the opening words are fixed; what follows them may differ with the kind of
            // error.
            QVERIFY(error.startsWith(QStringLiteral("命令行参数错误")));
        }
    }

    void defaultDatabaseFollowsDataHome()
    {
        // Both variables are saved first. QZ_DB must be unset for the call, as a value there would
        // hide the data home path this test is about.
        const QByteArray db = qgetenv("QZ_DB"), home = qgetenv("XDG_DATA_HOME");
        qunsetenv("QZ_DB");
        qputenv("XDG_DATA_HOME", "/data/home");
        const QString path = defaultDatabasePath();
        qputenv("XDG_DATA_HOME", home);
        // An unset variable reads as empty, so an empty value is left unset instead of being
        // written back as an empty string.
        if (!db.isEmpty())
            qputenv("QZ_DB", db);
        QCOMPARE(path, QStringLiteral("/data/home/qzTAJZSZ/qz.db"));
    }

    void loginRefusesThenAccepts_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("badPassword");
        QTest::newRow("wrong password") << QStringLiteral("1002") << QStringLiteral("wrong");
        // The password is the right one here, so the refusal can come only from the user number.
        QTest::newRow("unknown user") << QStringLiteral("4711") << QString::fromLatin1(shellTestPassword());
        QTest::newRow("empty password") << QStringLiteral("1002") << QString();
    }
    void loginRefusesThenAccepts()
    {
        QFETCH(QString, user);
        QFETCH(QString, badPassword);
        // The dialog does not log in by itself but calls the function it is given. This one works
        // on the real database, so a success also opens the gateway, which is checked further
        // down.
        LoginDialog dialog(shellDatabaseLogin(m_db));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(dialog.edtUser(), user);
        QTest::keyClicks(dialog.edtPassword(), badPassword);
        QTest::mouseClick(dialog.btnOK(), Qt::LeftButton);

        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].caption, QStringLiteral("登录"));
        // Only the icon bits under 0xF0 are compared, which leaves the choice of buttons out of
        // the test.
        QCOMPARE(m_shown[0].flags & 0xF0, int(QZ_MB_ICONERROR));
        QVERIFY(!m_shown[0].text.isEmpty());
        QVERIFY(dialog.isVisible());
        // Rejected is also the result of a QDialog that has not finished, so it takes this check
        // together with the visible one to show that the dialog is still waiting for another try.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.edtPassword()->text().isEmpty()); // not kept after a refusal
        QVERIFY(!GatewayIsOpen());

        // The retry with the right user and password gets in.
        dialog.edtUser()->clear();
        QTest::keyClicks(dialog.edtUser(), QStringLiteral("1002"));
        QTest::keyClicks(dialog.edtPassword(), QString::fromLatin1(shellTestPassword()));
        // The retry uses the Return key where the first attempt used the mouse, so both ways of
        // submitting are covered.
        QTest::keyClick(dialog.edtPassword(), Qt::Key_Return);
        // Still the one box from the refusal: a successful log-in shows no message.
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.userId(), 1002);
        QCOMPARE(CurrentUserID(), 1002);
        QVERIFY(dialog.edtPassword()->text().isEmpty());
    }

    void loginCancel()
    {
        // The log-in function only counts its calls. A user is typed first, so that a cancel which
        // still tried to log in would be noticed.
        int calls = 0;
        LoginDialog dialog([&calls](const LoginRequest &) {
            ++calls;
            return LoginReply();
        });
        dialog.show();
        QTest::keyClicks(dialog.edtUser(), QStringLiteral("1"));
        QTest::mouseClick(dialog.btnCancel(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(calls, 0);
    }

    void pendingListFillsFromServer()
    {
        login(1002); // verifier on every demo account set
        // Nothing is opened in this test, so the callback that would open a record just reports
        // failure.
        PendingTasksWidget list([](const QVariantList &, bool *, QString *) { return false; });
        QVERIFY(list.refresh());
        QTableWidget *t = list.table();
        QCOMPARE(t->horizontalHeaderItem(PendingTasksWidget::ColBook)->text(), QStringLiteral("账套"));
        QCOMPARE(t->horizontalHeaderItem(PendingTasksWidget::ColState)->text(), QStringLiteral("状态"));
        // The demo data must bring at least one pending row, or the loop below would pass without
        // checking anything.
        const int before = t->rowCount();
        QVERIFY(before > 0);
        const QStringList pendingTexts{QStringLiteral("未复核"), QStringLiteral("新增"), QStringLiteral("修改"),
                                       QStringLiteral("删除")};
        for (int r = 0; r < before; ++r) {
            QVERIFY2(pendingTexts.contains(t->item(r, PendingTasksWidget::ColState)->text()),
                     qPrintable(t->item(r, PendingTasksWidget::ColState)->text()));
            // A key has three parts: the account set, the number of the setting and its state. The
            // state must translate to the text the row shows, so the hidden key and the visible
            // cell cannot drift apart.
            const QVariantList key = list.keyOfRow(r);
            QCOMPARE(key.size(), 3);
            QCOMPARE(PendingTasksWidget::stateText(key[2].toInt()), t->item(r, PendingTasksWidget::ColState)->text());
        }

        // A maker's new setting, made in another connection, shows up as 新增 on refresh.
        qz::BusinessServer maker(m_db);
        QString error;
        QVERIFY2(maker.open(&error), qPrintable(error));
        QVERIFY2(maker.addFund(1, QStringLiteral("SHL01"), QStringLiteral("测试分级"), &error), qPrintable(error));
        QString xml;
        // The raw codes sent here come back as words in the checks below: YWLX 2 as 赎回, vc_jzrqlx
        // Z as 国内银行间 and JGID ALL as <通用配置>. FundID 1 is the account set.
        const int bh = maker.call(1001, QStringLiteral("TAJZSZ_Add"),
                                  QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"SHL01\" JGID=\"ALL\" "
                                                 "YWLX=\"2\" DYJJ=\"\" JZTS=\"7\" vc_jzrqlx=\"Z\"/>"),
                                  &xml, &error);
        QVERIFY2(bh > 0, qPrintable(error));
        QTest::mouseClick(list.btnRefresh(), Qt::LeftButton);
        QCOMPARE(t->rowCount(), before + 1);
        // The new row is looked up by key because its place in the table is not fixed. Account set
        // and number are compared together, as both belong to the key.
        int found = -1;
        for (int r = 0; r < t->rowCount(); ++r) {
            const QVariantList key = list.keyOfRow(r);
            if (key[0].toInt() == 1 && key[1].toInt() == bh)
                found = r;
        }
        QVERIFY(found >= 0);
        QCOMPARE(list.keyOfRow(found)[2].toInt(), 2);
        QCOMPARE(t->item(found, PendingTasksWidget::ColState)->text(), QStringLiteral("新增"));
        QCOMPARE(t->item(found, PendingTasksWidget::ColFundCode)->text(), QStringLiteral("SHL01"));
        QCOMPARE(t->item(found, PendingTasksWidget::ColType)->text(), QStringLiteral("赎回"));
        QCOMPARE(t->item(found, PendingTasksWidget::ColDays)->text(), QStringLiteral("7"));
        QCOMPARE(t->item(found, PendingTasksWidget::ColDateType)->text(), QStringLiteral("国内银行间"));
        QCOMPARE(t->item(found, PendingTasksWidget::ColAgent)->text(), QStringLiteral("<通用配置>"));
        // The maker by number and name.
        const QString modifier = t->item(found, PendingTasksWidget::ColModifier)->text();
        // The prefix "1001 " is five characters long, so a size above 5 proves that a name follows
        // the number.
        QVERIFY2(modifier.startsWith(QStringLiteral("1001 ")) && modifier.size() > 5, qPrintable(modifier));
        QVERIFY(m_shown.isEmpty());

        // A maker without the verify right has nothing to verify.
        CloseGateway();
        login(1001);
        QVERIFY(list.refresh());
        // The same widget is used for the second user, so this also shows that a refresh drops the
        // rows of the previous one.
        QCOMPARE(t->rowCount(), 0);
    }

    void pendingOpenPassesKeyAndRefreshes()
    {
        login(1002);
        QVariantList opened;
        int calls = 0;
        // Stands in for the module's edit dialog after a successful verification: it sets the
        // confirmed flag and returns true. Nothing changes in the database, so the row is still
        // listed after the re-read.
        PendingTasksWidget list([&](const QVariantList &key, bool *confirmed, QString *) {
            opened = key;
            ++calls;
            *confirmed = true;
            return true;
        });
        QSignalSpy verified(&list, &PendingTasksWidget::recordVerified);
        QVERIFY(list.refresh());
        // Row 1 is used below, so at least two rows are needed. It is chosen over row 0 because a
        // list that jumped back to the top would otherwise go unnoticed.
        QVERIFY(list.table()->rowCount() > 1);
        list.table()->setCurrentCell(1, 0);
        // Taken before the click, because the re-read afterwards may move the row.
        const QVariantList expected = list.keyOfRow(1);
        QTest::mouseClick(list.btnOpen(), Qt::LeftButton);
        QCOMPARE(calls, 1);
        QCOMPARE(opened, expected);
        QCOMPARE(verified.count(), 1);
        // Re-read after the dialog, keeping the row the user was on.
        QCOMPARE(list.keyOfRow(list.table()->currentRow()).mid(0, 2), expected.mid(0, 2));
    }

    // Several rows verified as a batch, each with the version the list showed: the one changed
    // meanwhile is refused with the server's text, the ones before stay verified, the rest pending.
    void pendingBatchStopsAtFirstRefusal()
    {
        login(1002);
        // A second connection plays the other users, so the list learns of their changes only by
        // reading again.
        qz::BusinessServer other(m_db);
        QString error;
        QVERIFY2(other.open(&error), qPrintable(error));
        QList<int> made;
        for (int i = 0; i < 3; ++i) {
            // Makes DB0, DB1 and DB2 in account set 2 with 11, 12 and 13 days. A failed addition
            // gives 0 and stops the test here.
            made << addPending(other, 2, QStringLiteral("DB%1").arg(i), 11 + i);
            QVERIFY(made.last() > 0);
        }
        int opened = 0;
        // The comma expression counts the call and then returns true, so any dialog opened by
        // mistake shows up in the counter.
        PendingTasksWidget list([&](const QVariantList &, bool *, QString *) { return ++opened, true; });
        // Real mouse clicks need a laid-out, visible table, so the widget is sized and exposed
        // before any row is clicked.
        list.resize(900, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(list.refresh());
        QTableWidget *t = list.table();
        QList<int> rows;
        // The outer loop runs over the made numbers, so rows[i] belongs to made[i] wherever the
        // table puts it. The state checks below rely on the batch reaching made[0] before made[1].
        for (int bh : made)
            for (int r = 0; r < t->rowCount(); ++r)
                if (list.keyOfRow(r).value(0).toInt() == 2 && list.keyOfRow(r).value(1).toInt() == bh)
                    rows << r;
        QCOMPARE(rows.size(), 3);
        // Clicked with Ctrl, as a user picks them.
        for (int i = 0; i < rows.size(); ++i) {
            // A row outside the viewport cannot be hit by a click, so each one is scrolled into
            // view before its rectangle is computed.
            t->scrollTo(t->model()->index(rows[i], 0));
            // The first click has no modifier and so replaces whatever was selected before; the
            // Ctrl clicks add to it.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                              t->visualRect(t->model()->index(rows[i], PendingTasksWidget::ColFundName)).center());
        }
        QCOMPARE(list.selectedRows().size(), 3);
        // The middle one is saved again by its maker: the version the list holds is stale.
        QVERIFY2(qztest::touchKey(other, 2, made[1], &error), qPrintable(error));
        QTest::mouseClick(list.btnOpen(), Qt::LeftButton);
        QCOMPARE(opened, 0); // no dialog for a batch
        // The question names the number of rows, so it also proves that all three clicks counted.
        QVERIFY(countShownContaining(QStringLiteral("当前选择的记录有3条可复核，请确认是否批量复核通过？")) == 1);
        QCOMPARE(countShownContaining(qz::workflow::text::PendingChanged), 1);
        // State 1 is verified and 2 is a new setting still pending. The first row keeps its
        // verification although the batch stopped at the second, and the third was never reached.
        QCOMPARE(qztest::keyState(other, 2, made[0]).state, 1);
        QCOMPARE(qztest::keyState(other, 2, made[1]).state, 2);
        QCOMPARE(qztest::keyState(other, 2, made[2]).state, 2);
        // Re-read: the verified one is gone, the other two stay listed and selected.
        QCOMPARE(list.selectedRows().size(), 2);
        // made.mid(1) leaves out the verified first setting, so both selected rows must be the
        // refused one and the one after it.
        for (int r : list.selectedRows())
            QVERIFY(made.mid(1).contains(list.keyOfRow(r).value(1).toInt()));
    }

    // A row verified elsewhere since the list was read is not opened: the list is read again.
    void pendingRowNoLongerPendingIsRefused()
    {
        login(1002);
        qz::BusinessServer other(m_db);
        QString error;
        QVERIFY2(other.open(&error), qPrintable(error));
        QString xml;
        const int bh = addPending(other, 2, QStringLiteral("DN1"), 21);
        QVERIFY(bh > 0);
        int opened = 0;
        PendingTasksWidget list([&](const QVariantList &, bool *, QString *) { return ++opened, true; });
        QVERIFY(list.refresh());
        // Counted with the new row included, so one row fewer is expected at the end.
        const int before = list.table()->rowCount();
        int row = -1;
        for (int r = 0; r < before; ++r)
            if (list.keyOfRow(r).value(0).toInt() == 2 && list.keyOfRow(r).value(1).toInt() == bh)
                row = r;
        QVERIFY(row >= 0);
        list.table()->setCurrentCell(row, 0);
        // The version is read from the database at this moment, so the other verification goes
        // through. The list keeps the row it read earlier and knows nothing of it.
        const QString param = QStringLiteral("<Param FundID=\"2\"  ItemID=\"%1\" state=\"2\" Version=\"%2\"/>")
                                  .arg(bh)
                                  .arg(qztest::keyVersion(other, 2, bh));
        // Here 0 already counts as success, unlike the call that adds a setting, which must return
        // a number above 0.
        QVERIFY2(other.call(1002, QStringLiteral("TAJZSZ_Verify"), param, &xml, &error) >= 0, qPrintable(error));
        QTest::mouseClick(list.btnOpen(), Qt::LeftButton);
        QCOMPARE(opened, 0);
        QCOMPARE(countShownContaining(QStringLiteral("该记录已不再待复核，列表已刷新")), 1);
        QCOMPARE(list.table()->rowCount(), before - 1);
    }

    // Others' changes appear at the interval the user set, remembered for the user; the rows
    // selected stay selected, the columns keep their widths, account sets show by name.
    void pendingRefreshesAtInterval()
    {
        login(1002);
        {
            // The inner scope destroys this list before the next one is built, so the value of 1
            // found there can only come from storage.
            PendingTasksWidget list([](const QVariantList &, bool *, QString *) { return false; });
            QCOMPARE(list.refreshInterval(), 60); // the default
            list.spinInterval()->setValue(1);
        }
        PendingTasksWidget list([](const QVariantList &, bool *, QString *) { return false; });
        QCOMPARE(list.refreshInterval(), 1);
        QCOMPARE(list.spinInterval()->value(), 1);
        list.resize(900, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(list.refresh());
        QTableWidget *t = list.table();
        QVERIFY(t->rowCount() > 2);
        const QVector<BookEntry> books = MainWindow::userBooks(false);
        QVERIFY(!books.isEmpty());
        // Every listed account set must be among the user's own, since a row without a match
        // leaves the name empty and fails the check.
        for (int r = 0; r < t->rowCount(); ++r) {
            const int book = list.keyOfRow(r).value(0).toInt();
            QString name;
            for (const BookEntry &b : books)
                if (b.id == book)
                    name = b.name;
            QVERIFY(!name.isEmpty());
            QCOMPARE(t->item(r, PendingTasksWidget::ColBook)->text(), name);
        }
        // Selects every column of row 2 through the selection model. The current cell is then
        // moved with NoUpdate, so that setting it does not disturb the selection; both are checked
        // separately after the re-read.
        t->selectionModel()->select(QItemSelection(t->model()->index(2, 0), t->model()->index(2, PendingTasksWidget::ColumnCount - 1)),
                                    QItemSelectionModel::ClearAndSelect);
        t->setCurrentCell(2, 0, QItemSelectionModel::NoUpdate);
        const QVariantList chosen = list.keyOfRow(2);
        // An arbitrary odd width, unlikely to come about by chance if the columns were sized
        // afresh.
        t->horizontalHeader()->resizeSection(PendingTasksWidget::ColFundName, 321);
        // Scrolled to the end: the re-reading leaves the view where it is.
        list.resize(900, 160);
        // Lets the table take its smaller height first; the scroll range read below would
        // otherwise still belong to the taller one.
        QCoreApplication::processEvents();
        QVERIFY(t->verticalScrollBar()->maximum() > 0);
        t->verticalScrollBar()->setValue(t->verticalScrollBar()->maximum());
        const int scrolled = t->verticalScrollBar()->value();

        qz::BusinessServer maker(m_db);
        QString error;
        QVERIFY2(maker.open(&error), qPrintable(error));
        const int before = t->rowCount();
        QVERIFY(addPending(maker, 1, QStringLiteral("DT1"), 9) > 0);
        // The list re-reads each second, and this macro keeps the event loop running so that its
        // timer can fire. The 15 seconds are only an upper limit for slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(t->rowCount(), before + 1, 15000);
        QCOMPARE(list.selectedRows().size(), 1);
        QCOMPARE(list.keyOfRow(list.selectedRows().first()), chosen);
        // Compared by key and not by row index, as the added row may push the chosen one down.
        QCOMPARE(list.keyOfRow(t->currentRow()), chosen);
        QCOMPARE(t->horizontalHeader()->sectionSize(PendingTasksWidget::ColFundName), 321);
        // The extra row may lengthen the scroll range, so the value must stay where it was and not
        // follow the new end.
        QCOMPARE(t->verticalScrollBar()->value(), scrolled);
        // The interval is remembered, so it goes back to the default; lists made by later tests
        // would otherwise re-read each second and could change under them.
        list.spinInterval()->setValue(60);
    }

    void pendingOpenWithoutModuleSaysSo()
    {
        login(1002);
        // Goes through the real module loader, which initTestCase() pointed at a file that does
        // not exist.
        PendingTasksWidget list([](const QVariantList &key, bool *confirmed, QString *error) {
            return TaModule::instance().verifyRecord(key, confirmed, error);
        });
        QVERIFY(list.refresh());
        const int rows = list.table()->rowCount();
        QVERIFY(rows > 0);
        list.table()->setCurrentCell(0, 0);
        QTest::mouseClick(list.btnOpen(), Qt::LeftButton);
        QCOMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown[0].text.contains(QStringLiteral("找不到模块文件")), qPrintable(m_shown[0].text));
        // Nothing was verified, so the list must be as long as before.
        QCOMPARE(list.table()->rowCount(), rows);
    }

    void missingModuleIsReported()
    {
        login(1);
        MainWindow window(m_db, m_ini);
        window.show();
        window.actSettingsWindow()->trigger();
        QCOMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown[0].text.contains(QStringLiteral("找不到模块文件")), qPrintable(m_shown[0].text));
        // The message must name the missing file, so that the user can tell what to look for.
        QVERIFY(m_shown[0].text.contains(QStringLiteral("qzTAJZSZ")));
        QCOMPARE(m_shown[0].flags & 0xF0, int(QZ_MB_ICONERROR));
        // A failed load must not leave an empty subwindow behind.
        QVERIFY(window.mdiArea()->subWindowList().isEmpty());
    }

    void statusBarShowsUserAndDatabase()
    {
        login(1002);
        MainWindow window(m_db, m_ini);
        QCOMPARE(window.windowTitle(), QStringLiteral("基金核算系统"));
        // The labels are found by object name, so renaming them in the window breaks this test.
        const QString user = window.findChild<QLabel *>(QStringLiteral("lblUser"))->text();
        QVERIFY2(user.contains(QStringLiteral("1002")), qPrintable(user));
        QVERIFY(user.contains(CurrentUserName()));
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("lblDatabase"))->text().contains(m_db));
    }

    // The subwindow owns the module window; whichever side closes, it is freed once and the
    // subwindow goes.
    void moduleWindowClosing_data()
    {
        // The number picks the side that closes first: 0 and 1 the module window, 2 the subwindow,
        // 3 the main window.
        QTest::addColumn<int>("how");
        QTest::newRow("window closes itself") << 0;
        QTest::newRow("window frees itself on close") << 1;
        QTest::newRow("subwindow closed") << 2;
        QTest::newRow("main window closed") << 3;
    }
    void moduleWindowClosing()
    {
        QFETCH(int, how);
        login(1);
        // Created on the heap so that the test decides when it goes. It must outlive its own
        // close, because the MDI area is inspected afterwards.
        auto *window = new MainWindow(m_db, m_ini);
        window->show();
        // A QPointer turns null when its object is destroyed, which is how the test sees that the
        // window was really freed and not just hidden.
        QPointer<MessageRecorder> child = new MessageRecorder;
        if (how == 1)
            child->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QMdiSubWindow> sub = window->addModuleWindow(child);
        QVERIFY(sub);
        QCOMPARE(sub->widget(), child.data());
        QVERIFY(child->isVisible());
        if (how <= 1)
            child->close();
        else if (how == 2)
            sub->close();
        else
            QVERIFY(window->close());
        // Widgets may be deleted later, from the event loop, so the check is repeated until the
        // subwindow is gone. By then the module window must be gone too.
        QTRY_VERIFY(sub.isNull());
        QVERIFY(child.isNull());
        QVERIFY(window->mdiArea()->subWindowList().isEmpty());
        delete window;
    }

    void moduleWindowMayRefuseClose()
    {
        login(1);
        MainWindow window(m_db, m_ini);
        window.show();
        auto *child = new MessageRecorder;
        child->refuseClose = true;
        QPointer<QMdiSubWindow> sub = window.addModuleWindow(child);
        // The module window's refusal has to travel up through its subwindow and make the main
        // window's close() return false.
        QVERIFY(!window.close());
        // Gives delayed deletions a chance to run, so the checks below would catch a window that
        // was refused but freed anyway.
        QTest::qWait(20);
        QVERIFY(sub);
        QVERIFY(child->isVisible());
        child->refuseClose = false;
    }

    // Size, position and dock come back for the same user after a restart; another user gets
    // the defaults, or the window as they left it.
    void windowStateKeptPerUser()
    {
        login(1001);
        QRect shown;
        {
            MainWindow window(m_db, m_ini);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(QRect(QPoint(70, 60), QSize(900, 620)));
            window.showPendingTasks();
            QTRY_VERIFY(window.pendingDock()->isVisible());
            // Lets the dock and the frame settle, so that the geometry read next is the final one.
            QTest::qWait(20);
            // The actual geometry is kept instead of the requested one, since the window system
            // may adjust it.
            shown = window.geometry();
            QVERIFY(window.close());
        }
        CloseGateway();
        login(1002);
        {
            MainWindow window(m_db, m_ini);
            // These are the defaults, so no test placed before this one may leave a stored window
            // state for user 1002.
            QCOMPARE(window.size(), QSize(1200, 760));
            // Before the window is shown nothing in it is visible, so isVisible() would prove
            // nothing yet. isHidden() tells whether the dock itself was hidden.
            QVERIFY(window.pendingDock()->isHidden());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(!window.pendingDock()->isVisible());
            QVERIFY(window.close());
        }
        CloseGateway();
        login(1001);
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.geometry(), shown);
        QVERIFY(window.pendingDock()->isVisible());
        QCOMPARE(window.dockWidgetArea(window.pendingDock()), Qt::BottomDockWidgetArea);
    }

    // 注销 offers the same user ID again, 切换用户 an empty box; both log out of the gateway
    // first, hide the window meanwhile and come back as whoever logged in.
    void logOutAndLogInAgain_data()
    {
        QTest::addColumn<bool>("switching");
        // The user number handed to the log-in; -1 asks for an empty box.
        QTest::addColumn<int>("offered");
        QTest::newRow("注销") << false << 1001;
        QTest::newRow("切换用户") << true << -1;
    }
    void logOutAndLogInAgain()
    {
        QFETCH(bool, switching);
        QFETCH(int, offered);
        login(1001);
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<MessageRecorder> child = new MessageRecorder;
        window.addModuleWindow(child);
        QCOMPARE(window.actLogout()->text(), QStringLiteral("注销(&L)"));
        QCOMPARE(window.actSwitchUser()->text(), QStringLiteral("切换用户(&U)..."));
        // The value -2 is neither of the expected ones, 1001 and -1, so a log-in that was never
        // requested cannot pass. The two flags start as true for the same reason: only the
        // callback can turn them false.
        int asked = -2;
        bool openDuring = true, shownDuring = true;
        ShellIdentityCalls calls;
        // Takes the place of the log-in dialog. It notes the state at the moment of the call and
        // then logs in as 1002 whatever was offered, so the checks below can tell the new user
        // from the old one.
        calls.relogin = [&](int userId, LoginReply *reply) {
            asked = userId;
            openDuring = GatewayIsOpen();
            shownDuring = window.isVisible();
            QString error;
            if (!OpenGateway(m_db, 1002, QString::fromLatin1(shellTestPassword()), &error))
                return false;
            // The reply has to look like that of a finished log-in: the step is Done and rc
            // carries the user number.
            reply->step = LoginReply::Done;
            reply->rc = 1002;
            return true;
        };
        window.setIdentityCalls(calls);
        (switching ? window.actSwitchUser() : window.actLogout())->trigger();
        QCOMPARE(asked, offered);
        QVERIFY(!openDuring);
        QVERIFY(!shownDuring);
        QTRY_VERIFY(child.isNull()); // the module windows were closed first
        QVERIFY(window.isVisible());
        QCOMPARE(CurrentUserID(), 1002);
        // The label must have been written again for the new user, as it was built for 1001.
        QVERIFY2(window.findChild<QLabel *>(QStringLiteral("lblUser"))->text().startsWith(QStringLiteral("用户：1002")),
                 qPrintable(window.findChild<QLabel *>(QStringLiteral("lblUser"))->text()));

        // A log-in cancelled leaves nobody logged in and the window hidden, and the program ends.
        calls.relogin = [&](int, LoginReply *) { return false; };
        // Supplying a quit function lets the test see that the program would end, while the test
        // run itself continues.
        bool quit = false;
        calls.quit = [&] { quit = true; };
        window.setIdentityCalls(calls);
        QVERIFY(!window.logOut());
        QVERIFY(quit);
        QVERIFY(!GatewayIsOpen());
        QVERIFY(!window.isVisible());
    }

    // A module window that refuses to close keeps the user logged in.
    void logOutStopsAtRefusingWindow()
    {
        login(1001);
        MainWindow window(m_db, m_ini);
        window.show();
        auto *child = new MessageRecorder;
        child->refuseClose = true;
        window.addModuleWindow(child);
        bool called = false;
        ShellIdentityCalls calls;
        // The assignment is also the return value, so a call would be recorded and would count as
        // a successful log-in.
        calls.relogin = [&](int, LoginReply *) { return called = true; };
        window.setIdentityCalls(calls);
        QVERIFY(!window.switchUser());
        QVERIFY(!called);
        // The gateway is still open because the module windows are asked before anyone is logged
        // out. In the other order a refusal would come too late.
        QVERIFY(GatewayIsOpen());
        QCOMPARE(CurrentUserID(), 1001);
        QVERIFY(window.isVisible());
        child->refuseClose = false;
    }

    // Closing the window (or logging out) while a dialog is open asks first: declined, both stay;
    // agreed, the dialog is closed and the window after it.
    void closeAsksWhileDialogOpen_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("question");
        QTest::newRow("typed input") << true << QStringLiteral("“修改TA结转设置”中已输入的内容尚未保存，确定放弃并退出吗？");
        QTest::newRow("dialog open") << false << QStringLiteral("“修改TA结转设置”尚未关闭，确定关闭它并退出吗？");
    }
    void closeAsksWhileDialogOpen()
    {
        QFETCH(bool, typed);
        QFETCH(QString, question);
        login(1001);
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The main window is the parent, which ties the dialog to the window being closed.
        InputDialog dialog(&window);
        dialog.unsaved = typed;
        dialog.setWindowTitle(QStringLiteral("修改TA结转设置"));
        bool closedWhileOpen = true, dialogStayed = false;
        int asked = 0;
        // exec() blocks, so the closing is done from a timer that fires inside the dialog's own
        // event loop. The first close is declined; the second is agreed to and must take the
        // dialog down with it.
        QTimer::singleShot(50, this, [&] {
            m_answer = QZ_IDCANCEL;
            closedWhileOpen = window.close();
            // Read between the two closes, so it counts only the first question; the second brings
            // the total to 2.
            asked = int(m_shown.size());
            dialogStayed = dialog.isVisible();
            m_answer = QZ_IDOK;
            window.close();
        });
        // Should the dialog not be closed, this ends it with Accepted, and the check for Rejected
        // then fails instead of the test hanging. The dialog is the timer's context, so nothing
        // fires once it is gone.
        QTimer::singleShot(3000, &dialog, &QDialog::accept); // never left hanging
        const int result = dialog.exec();
        QVERIFY(!closedWhileOpen);
        QVERIFY(dialogStayed);
        QCOMPARE(asked, 1);
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown[0].caption, QStringLiteral("退出"));
        QCOMPARE(m_shown[0].text, question);
        QCOMPARE(result, int(QDialog::Rejected));
        // The window may close only after exec() has returned, so the check waits for it.
        QTRY_VERIFY(!window.isVisible());
    }

    void logOutAsksWhileDialogOpen()
    {
        login(1001);
        MainWindow window(m_db, m_ini);
        window.show();
        bool called = false;
        ShellIdentityCalls calls;
        calls.relogin = [&](int, LoginReply *) { return called = true; };
        window.setIdentityCalls(calls);
        InputDialog dialog(&window);
        dialog.setWindowTitle(QStringLiteral("新增TA结转设置"));
        bool loggedOut = true;
        QTimer::singleShot(50, this, [&] {
            m_answer = QZ_IDCANCEL;
            loggedOut = window.logOut();
            // After the declined log-out the dialog is still open, so the test has to end it to
            // get out of exec().
            dialog.reject();
        });
        QTimer::singleShot(3000, &dialog, &QDialog::accept);
        dialog.exec();
        QVERIFY(!loggedOut);
        QVERIFY(!called);
        QVERIFY(GatewayIsOpen());
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].caption, QStringLiteral("注销"));
        // The same question as on closing, but its last verb, like the caption, is 注销 instead of
        // 退出. The input counts as unsaved by the dialog's default.
        QCOMPARE(m_shown[0].text, QStringLiteral("“新增TA结转设置”中已输入的内容尚未保存，确定放弃并注销吗？"));
    }

    void switchBookSendsMessage1594()
    {
        login(1);
        MainWindow window(m_db, m_ini);
        window.show();
        QVERIFY(!window.switchBook(2)); // nothing open yet
        QCOMPARE(m_shown.size(), 1);
        QVERIFY(m_shown[0].text.contains(QStringLiteral("请先打开")));

        auto *first = new MessageRecorder;
        auto *second = new MessageRecorder;
        window.addModuleWindow(first);
        QMdiSubWindow *secondSub = window.addModuleWindow(second);
        // The message goes to the active subwindow only, so the test activates one explicitly and
        // does not rely on the order in which they were added.
        window.mdiArea()->setActiveSubWindow(secondSub);
        QVERIFY(window.switchBook(3));
        QCOMPARE(first->received.size(), 0);
        QCOMPARE(second->received.size(), 1);
        QCOMPARE(second->received[0].Msg, uint(qz::workflow::SetBookMessage));
        QCOMPARE(second->received[0].WParam, intptr_t(qz::workflow::SetBookWParam));
        // LParam carries the number of the account set, here 3, while WParam is a fixed value.
        QCOMPARE(second->received[0].LParam, intptr_t(3));

        // After a verification from the pending list every open window re-reads.
        window.refreshModuleWindows();
        QCOMPARE(first->refreshes, 1);
        QCOMPARE(second->refreshes, 1);

        // A window that is not a module's (no IModuleWindow) is neither sent the message nor
        // asked to re-read, even with a handler of that name.
        auto *plain = new PlainWindow;
        // Being active makes this window the natural target, so only the missing interface can
        // keep the message away from it.
        window.mdiArea()->setActiveSubWindow(window.addModuleWindow(plain));
        m_shown.clear();
        QVERIFY(!window.switchBook(3));
        QCOMPARE(m_shown.size(), 1);
        QVERIFY(plain->received.isEmpty());
        window.refreshModuleWindows();
        QCOMPARE(plain->refreshes, 0);
        // Up from 1, which shows that the refresh did run and just passed over the plain window.
        QCOMPARE(first->refreshes, 2);

        const QVector<BookEntry> books = MainWindow::userBooks();
        // The test switched to account set 3 above, so the demo data must offer at least three.
        QVERIFY(books.size() >= 3);
        QCOMPARE(books[0].id, 1);
        QVERIFY(!books[0].name.isEmpty());
    }

    void displayColorsDialog()
    {
        const DisplayColors defaults = DisplayColors::defaults();
        QVERIFY(!(defaults == DisplayColors{}));
        DisplayColors start = defaults;
        // One colour differs from the defaults, so the last check proves that the defaults button
        // really put it back.
        start.rowColor = 0x00123456;
        DisplayColorsDialog dialog(start);
        dialog.show();
        // The lowest byte is red: 0x00123456 has red 0x56, green 0x34 and blue 0x12, which the web
        // notation writes in the opposite order.
        QCOMPARE(dialog.colorButton(0)->text(), QStringLiteral("#563412")); // 0x00BBGGRR

        // The picker is a real colour dialog; answer it with a colour.
        QTimer::singleShot(0, this, [] {
            // The click further down blocks in the picker's event loop, so this runs from a timer
            // started beforehand and finds the picker as the active modal window.
            auto *picker = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            QVERIFY(picker);
            picker->setCurrentColor(QColor(0x11, 0x22, 0x33));
            picker->accept();
        });
        QTest::mouseClick(dialog.colorButton(3), Qt::LeftButton);
        // Button 3 is the pending font colour. Red 0x11 lands in the lowest byte and blue 0x33 in
        // the third, giving 0x00332211, and the row colour must stay untouched.
        QCOMPARE(dialog.colors().pendingFontColor, 0x00332211u);
        QCOMPARE(dialog.colors().rowColor, 0x00123456u);

        // A cancelled picker changes nothing.
        QTimer::singleShot(0, this, [] {
            auto *picker = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            QVERIFY(picker);
            picker->setCurrentColor(Qt::red);
            picker->reject();
        });
        QTest::mouseClick(dialog.colorButton(1), Qt::LeftButton);
        QCOMPARE(dialog.colors().altRowColor, defaults.altRowColor);

        QTest::mouseClick(dialog.btnDefaults(), Qt::LeftButton);
        QVERIFY(dialog.colors() == defaults);
    }

    void displayColorsReachBlockAndIni()
    {
        login(1);
        // Starts without a file, so the colours loaded below can only be those this window saved.
        QFile::remove(m_ini);
        MainWindow window(m_db, m_ini);
        DisplayColors c;
        // All twelve colour bytes differ, so two swapped fields or a wrong byte order would show
        // up in the comparison.
        c.rowColor = 0x00010203;
        c.altRowColor = 0x00040506;
        c.selectedRowColor = 0x00070809;
        c.pendingFontColor = 0x000A0B0C;
        window.applyDisplayColors(c);

        // What a module sees: the process's block, opened by name.
        NamedSharedMemory seen;
        // The name is derived from the process number and leads to the block that already exists;
        // created() must therefore be false, or the reads below would look at a fresh block.
        seen.openOrCreate(SharedDisplayBlockName(QCoreApplication::applicationPid()), SharedDisplayLayout::Size);
        QVERIFY(!seen.created());
        const auto *bytes = static_cast<const uchar *>(seen.data());
        // Reads each field as a little-endian number at its offset, whatever the byte order of the
        // machine.
        auto at = [bytes](std::size_t off) { return qFromLittleEndian<quint32>(bytes + off); };
        QCOMPARE(at(SharedDisplayLayout::RowColor), 0x00010203u);
        QCOMPARE(at(SharedDisplayLayout::AltRowColor), 0x00040506u);
        QCOMPARE(at(SharedDisplayLayout::SelectedRowColor), 0x00070809u);
        QCOMPARE(at(SharedDisplayLayout::PendingFontColor), 0x000A0B0Cu);
        seen.close();

        QVERIFY(DisplayColors::load(m_ini) == c);
        // The next start writes the saved colours over the defaults.
        writeDisplayColors(DisplayColors::defaults());
        // The block was set to the defaults just before, so the saved colours can be back in it
        // only if this call read the ini file.
        startDisplayBlock(m_ini);
        QVERIFY(readDisplayColors() == c);
        // The block is shared by the whole process, so it is returned to the defaults for the
        // tests that follow.
        writeDisplayColors(DisplayColors::defaults());
    }

    void badIniColoursFallBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("hex") << QStringLiteral("0x00ABCDEF") << true;
        QTest::newRow("decimal") << QStringLiteral("255") << true;
        QTest::newRow("not a number") << QStringLiteral("blue") << false;
        // This is a valid number that still has to be refused, because its top byte is not zero as
        // it is in a plain 0x00BBGGRR colour.
        QTest::newRow("system colour") << QStringLiteral("0x80000005") << false;
        QTest::newRow("negative") << QStringLiteral("-1") << false;
    }
    void badIniColoursFallBack()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        {
            QSettings ini(m_ini, QSettings::IniFormat);
            // Leaves a single key in the file, so the row colour is missing and must fall back to
            // its default while the key under test is judged by itself.
            ini.clear();
            ini.setValue(QStringLiteral("Display/SelectedRowColor"), text);
        }
        const DisplayColors c = DisplayColors::load(m_ini);
        QCOMPARE(c.rowColor, DisplayColors::defaults().rowColor);
        // Base 0 lets the prefix decide: "0x00ABCDEF" is read as hexadecimal and "255" as decimal,
        // which is 0x000000FF, pure red.
        if (kept)
            QCOMPARE(c.selectedRowColor, uint32_t(text.toULongLong(nullptr, 0)));
        else
            QCOMPARE(c.selectedRowColor, DisplayColors::defaults().selectedRowColor);
    }
};

// Supplies main() with an application object and runs the slots above. The generated moc file is
// included after it because the classes with Q_OBJECT are declared in this source file and not in
// a header.
QTEST_MAIN(TestShellWindows)
#include "tst_shell_windows.moc"
