// SPDX-License-Identifier: MIT
// The shell's 待办任务 dock with the real module beside it: the maker's 被退回 tab lists the
// changes a checker sent back, with the reason; a double-click shows the setting's history
// through the module's export; 知道了 takes entries off the maker's own list only.
#include "DisplayColors.h"
#include "Dllinterface.h"
#include "KeyVersions.h"
#include "MainWindow.h"
#include "ModalDialogs.h"
#include "ModuleLoader.h"
#include "PendingTasksWidget.h"
#include "RejectedTasksWidget.h"
#include "Screenshots.h"
#include "ShellTestDb.h"
#include "TDBGridEh.h"
#include "qzmsgbox.h"

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLibrary>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// Drives the real main window as two makers in turn, each with a modification that a checker
// refused. Set-up runs that workflow through a BusinessServer of the test's own, which names the
// acting user on each call, while the windows work through the gateway as whoever loginAs last
// signed in. Both sides share one demo database, so what one writes the other can read. The single
// test function is a chain: each window is destroyed before the next is built, and later blocks
// rely on what earlier ones saved or dismissed.
class TestSendBackShell : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_db;
    // Texts of the message boxes caught by the handler from initTestCase. An empty list is the
    // test's proof that no box came up.
    QStringList m_shown;
    // Declared after m_dir, so it is destroyed first and has let go of the database when the
    // temporary folder is removed.
    std::unique_ptr<qz::BusinessServer> m_other;
    int m_mine = 0;   // 1001's modification that 1002 sent back
    int m_theirs = 0; // 1003's, sent back too

    // A negative result is a failure, logged here and passed on. The result XML is dropped, so
    // callers get only the number, which for TAJZSZ_Add is the new setting's ID.
    int call(int user, const QString &method, const QString &param)
    {
        QString xml, error;
        const int rc = m_other->call(user, method, param, &xml, &error);
        if (rc < 0)
            qWarning() << method << param << error;
        return rc;
    }
    int version(int book, int bh) { return qztest::keyVersion(*m_other, book, bh); }

    // A verified setting of account set 1, modified by maker and sent back by 1002.
    int sentBackModification(int maker, const QString &fund, const QString &reason)
    {
        const int bh = call(maker, QStringLiteral("TAJZSZ_Add"),
                            QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"%1\" JGID=\"004\" YWLX=\"2\" "
                                           "DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"Z\"/>")
                                .arg(fund));
        // The || chain stops at the first failed step. Each version(1, bh) is evaluated only when
        // its operand is reached, so every step sends the version left by the step before it. The
        // edit changes JZTS from 3 to 4, the value the list must show later. reason is put into
        // the XML attribute as it is, so it must hold no quotes, & or <.
        if (bh <= 0
            || call(1002, QStringLiteral("TAJZSZ_Verify"),
                    QStringLiteral("<Param FundID=\"1\"  ItemID=\"%1\" state=\"2\" Version=\"%2\"/>").arg(bh).arg(version(1, bh)))
                   < 0
            || call(maker, QStringLiteral("TAJZSZ_Edit"),
                    QStringLiteral("<param ItemID=\"%1\" FundID=\"1\" Verify=\"1\" XGBZ=\"1\" DYJJ=\"\" JZTS=\"4\" "
                                   "vc_jzrqlx=\"Z\" Version=\"%2\"/>")
                        .arg(bh)
                        .arg(version(1, bh)))
                   < 0
            || call(1002, QStringLiteral("TAJZSZ_Reject"),
                    QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" state=\"3\" Reason=\"%2\" Verify=\"1\" Version=\"%3\"/>")
                        .arg(bh)
                        .arg(reason)
                        .arg(version(1, bh)))
                   < 0)
            return 0;
        return bh;
    }

    // The gateway holds one login for the whole process, so the old one is closed first. A window
    // that is already open makes its next calls as the new user; m_other is not affected.
    bool loginAs(int user)
    {
        CloseGateway();
        QString error;
        if (!OpenGateway(m_db, user, QString::fromLatin1(shellTestPassword()), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

    // The 被退回 tab of the window's dock, chosen with a click on its tab.
    RejectedTasksWidget *showRejected(MainWindow &window)
    {
        window.showPendingTasks();
        auto *tabs = window.pendingDock()->findChild<QTabWidget *>(QStringLiteral("tabTasks"));
        // A null return, here or when the click lands on another page, fails the caller's
        // QVERIFY(list).
        if (!tabs || tabs->count() != 2)
            return nullptr;
        const QRect r = tabs->tabBar()->tabRect(1);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, r.center());
        return tabs->currentWidget() == window.rejectedTasks() ? window.rejectedTasks() : nullptr;
    }

    // Compares only the ID part of the row's key, which is enough here as both settings belong to
    // account set 1. -1 means not listed, and the test uses that as an expected result too.
    int rowOf(RejectedTasksWidget *list, int bh)
    {
        for (int r = 0; r < list->table()->rowCount(); ++r)
            if (list->keyOfRow(r).value(1).toInt() == bh)
                return r;
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        ensureDisplayBlock();
        // Looks for the export before anything is set up: a skip in initTestCase skips the whole
        // test, where a missing export would otherwise show up as a failed double-click.
        QLibrary probe(TaModule::defaultFileName());
        if (!probe.load() || !probe.resolve("SHOW_TAJZSZ_HISTORY"))
            QSKIP("the module with the history export is not built in this tree");
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        qputenv("QZ_INI", m_dir.filePath(QStringLiteral("qzshell.ini")).toLocal8Bit());
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        m_other = std::make_unique<qz::BusinessServer>(m_db);
        QVERIFY2(m_other->open(&error), qPrintable(error));
        // Answers OK at once, since a real modal box would wait for a user and hang the run.
        setQzMsgBoxHandler([this](const QString &text, const QString &, int) {
            m_shown << text;
            return int(QZ_IDOK);
        });
        // Two makers with one entry each, so that a list showing everybody's entries would have
        // two rows and be caught.
        m_mine = sentBackModification(1001, QStringLiteral("161001"), QStringLiteral("赎回天数应为4天以上，请附依据"));
        m_theirs = sentBackModification(1003, QStringLiteral("161002"), QStringLiteral("请与托管行确认"));
        QVERIFY(m_mine > 0 && m_theirs > 0);
    }
    void init() { m_shown.clear(); }

    void makerSeesAndDismisses()
    {
        QVERIFY(loginAs(1001));
        {
            // At log-in the dock opens on the sent-back change, its count on the tab, without a click.
            MainWindow window(m_db, QString());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            auto *tabs = window.pendingDock()->findChild<QTabWidget *>(QStringLiteral("tabTasks"));
            QVERIFY(tabs);
            QVERIFY(window.pendingDock()->isVisible());
            // QCOMPARE needs both sides to have the same type, hence the cast.
            QCOMPARE(tabs->currentWidget(), static_cast<QWidget *>(window.rejectedTasks()));
            QCOMPARE(tabs->tabText(1), QStringLiteral("被退回 (1)"));
            // The count follows the pending list's reading while the other tab is shown.
            tabs->setCurrentIndex(0);
            QVERIFY(window.pendingTasks()->refresh());
            QCOMPARE(tabs->tabText(1), QStringLiteral("被退回 (1)"));
            QCOMPARE(window.rejectedTasks()->count(), 1);
            // Saves the state with the dock hidden, so the next window does not owe its dock to
            // this one; showRejected opens it by itself.
            window.pendingDock()->hide();
            window.saveWindowState();
        }
        {
            MainWindow window(m_db, QString());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            RejectedTasksWidget *list = showRejected(window);
            QVERIFY(list);
            QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
            // The first tab is the pending verifications, as before.
            auto *tabs = window.pendingDock()->findChild<QTabWidget *>(QStringLiteral("tabTasks"));
            QCOMPARE(tabs->widget(0), static_cast<QWidget *>(window.pendingTasks()));
            QCOMPARE(tabs->tabText(0), QStringLiteral("待复核"));
            QCOMPARE(tabs->tabText(1), QStringLiteral("被退回 (1)"));

            QTableWidget *t = list->table();
            QStringList titles;
            for (int c = 0; c < t->columnCount(); ++c)
                titles << t->horizontalHeaderItem(c)->text();
            QCOMPARE(titles, QStringList({"账套", "编号", "分级基金代码", "销售商", "业务类型", "对应基金", "结转天数",
                                          "结转日期类型", "变更", "退回原因", "复核人", "时间"}));
            // Only 1001's own change.
            QCOMPARE(t->rowCount(), 1);
            const int row = rowOf(list, m_mine);
            QCOMPARE(row, 0);
            QCOMPARE(rowOf(list, m_theirs), -1);
            // Eleven values for twelve columns: the time differs from run to run and is checked
            // for its format below. The codes sent by sentBackModification must appear as text,
            // for instance JGID 004 as 中国建设银行 and YWLX 2 as 赎回.
            const QStringList expected = {"稳健增长分级基金", QString::number(m_mine), "161001", "中国建设银行", "赎回", "",
                                          "4", "国内银行间", "修改", "赎回天数应为4天以上，请附依据", "1002 复核员"}; // 4: the days sent back
            for (int c = 0; c < expected.size(); ++c)
                QCOMPARE(t->item(row, c)->text(), expected[c]);
            QVERIFY(QDateTime::fromString(t->item(row, RejectedTasksWidget::ColTime)->text(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        .isValid());
            QVERIFY(window.pendingDock()->grab().save(qztest::screenshotPath(QStringLiteral("sendback_rejected_tab.png"))));

            // A double-click shows the setting's history through the module.
            QString historyClass;
            // -1 tells a grid that was not found from one with no rows.
            int historyRows = -1;
            // Set up before the clicks, because the dialog opens and closes inside the
            // double-click. The lambda only records what it sees: a failing QCOMPARE in it would
            // return from the lambda, not from the test.
            qztest::whenDialog(
                this,
                [&](QDialog *dlg) {
                    historyClass = QString::fromLatin1(dlg->metaObject()->className());
                    if (auto *grid = dlg->findChild<TDBGridEh *>(QStringLiteral("DBGridEh1")))
                        historyRows = grid->RowCount();
                },
                400);
            // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not
            // to the table itself.
            const QRect cell = t->visualItemRect(t->item(row, RejectedTasksWidget::ColFundCode));
            // As the window system delivers one: a click, then the double-click event.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
            QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
            QCOMPARE(historyClass, QStringLiteral("TFrmTAJZ_History"));
            QCOMPARE(historyRows, 4); // created, verified, modified, sent back

            // 知道了: gone after the list is read again.
            t->selectRow(row);
            // The button follows the selection: enabled with a row selected, disabled again once
            // the list is empty.
            QVERIFY(list->btnDismiss()->isEnabled());
            QTest::mouseClick(list->btnDismiss(), Qt::LeftButton);
            QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
            QCOMPARE(t->rowCount(), 0);
            QVERIFY(!list->btnDismiss()->isEnabled());
            // With nothing left the tab drops the count altogether and does not show (0).
            QCOMPARE(tabs->tabText(1), QStringLiteral("被退回"));
        }
        // Still gone at the next log-in, and the history keeps the step.
        {
            MainWindow window(m_db, QString());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            RejectedTasksWidget *list = showRejected(window);
            QVERIFY(list);
            QCOMPARE(list->table()->rowCount(), 0);
        }
        // Asked as 1003, who neither made nor checked this change: the dismissal hid an entry in
        // one list and left the record whole.
        QString xml, error;
        QVERIFY(m_other->call(1003, QStringLiteral("TAJZSZ_History"),
                              QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\"/>").arg(m_mine), &xml, &error)
                >= 0);
        QVERIFY(xml.contains(QStringLiteral("赎回天数应为4天以上，请附依据")));

        // The other maker's entry is still theirs to see, and 1001 cannot take it off for them.
        QVERIFY(loginAs(1003));
        {
            MainWindow window(m_db, QString());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            RejectedTasksWidget *list = showRejected(window);
            QVERIFY(list);
            QCOMPARE(list->table()->rowCount(), 1);
            QCOMPARE(rowOf(list, m_theirs), 0);
            QCOMPARE(list->table()->item(0, RejectedTasksWidget::ColReason)->text(), QStringLiteral("请与托管行确认"));
            // Taken from 1003's own list, so the call below names an entry that exists and can be
            // refused only because of who is asking.
            const QVariant theirId = list->idOfRow(0);
            QVariant result;
            QString refusal;
            QVERIFY(loginAs(1001));
            QVERIFY(BussinessMethod(QStringLiteral("TAJZSZ_RejectedDismiss"),
                                    QStringLiteral("<Param ID=\"%1\"/>").arg(theirId.toLongLong()), result, refusal)
                    < 0);
            QVERIFY(!refusal.isEmpty());
            // Back to 1003 before the refresh; read as 1001, whose list is empty by now, the row
            // count would be 0 whether or not the refusal held.
            QVERIFY(loginAs(1003));
            QVERIFY(list->refresh());
            QCOMPARE(list->table()->rowCount(), 1);
        }
        // m_shown is cleared only before the test function starts, so this covers every window
        // above.
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp and not in a
// header.
QTEST_MAIN(TestSendBackShell)
#include "tst_sendback_shell.moc"
