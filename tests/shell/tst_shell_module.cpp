// SPDX-License-Identifier: MIT
// The shell with the real settings module beside it: the window as an MDI child, its closing,
// message 1594, and verifying a pending task through dbsx.
#include "DisplayColors.h"
#include "Dllinterface.h"
#include "KeyVersions.h"
#include "MainWindow.h"
#include "ModalDialogs.h"
#include "ModuleLoader.h"
#include "PendingTasksWidget.h"
#include "QzWorkflow.h"
#include "Screenshots.h"
#include "ShellTestDb.h"
#include "TDBGridEh.h"
#include "qzmsgbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLibrary>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

// Runs the shell's main window against the loaded settings module and one demo database, both
// prepared in initTestCase. The gateway is opened as user 1002, who does the verifying, while a
// second server object on the same database file plays the other sessions. Database and gateway
// are shared by the tests in their declared order, and verifying takes rows off the pending list,
// so rows are searched for by content and followed by key instead of by a fixed index. Message
// boxes go to a handler that records their text and answers OK, so an empty record means that no
// message was shown.
class TestShellModule : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Path of the demo database, used by the gateway, by the windows and by the second server
    // objects alike.
    QString m_db;
    // Texts of the message boxes raised since the current test began, in order of appearance.
    QStringList m_shown;

private Q_SLOTS:
    void initTestCase()
    {
        // As the shell does: the block exists before the module maps it at load.
        ensureDisplayBlock();
        // Both entry points are resolved because the tests open the settings window through one
        // and the verify dialog through the other. A skip here, in initTestCase, skips the test
        // functions too. The QLibrary object does not unload the module when it goes out of scope.
        QLibrary probe(TaModule::defaultFileName());
        if (!probe.load() || !probe.resolve("TAJZSZ") || !probe.resolve("dbsx"))
            QSKIP("the module's settings window is not built in this tree");
        QVERIFY(m_dir.isValid());
        prepareShellTestEnvironment();
        // Set before the gateway or a window is opened, so the variable already points into the
        // temporary directory by then.
        qputenv("QZ_INI", m_dir.filePath(QStringLiteral("qzshell.ini")).toLocal8Bit());
        m_db = m_dir.filePath(QStringLiteral("demo.db"));
        QString error;
        QVERIFY2(createDemoDatabase(m_db, &error), qPrintable(error));
        // Answering QZ_IDOK at once keeps a message from blocking the test, and it also confirms
        // questions: the batch verification below goes ahead on this answer.
        setQzMsgBoxHandler([this](const QString &text, const QString &, int) {
            m_shown << text;
            return int(QZ_IDOK);
        });
        // Comes last because the database file must exist first. User 1002 is the one expected as
        // verifier later on.
        QVERIFY2(OpenGateway(m_db, 1002, QString::fromLatin1(shellTestPassword()), &error), qPrintable(error));
    }
    // Qt Test calls this before each test function, so messages of an earlier test cannot decide
    // the checks of the next.
    void init() { m_shown.clear(); }

    void settingsWindowIsAnMdiChild()
    {
        MainWindow window(m_db, QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.actSettingsWindow()->trigger();
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
        QCOMPARE(window.mdiArea()->subWindowList().size(), 1);
        // QPointer turns null when its object is destroyed, which lets the checks below tell a
        // destroyed subwindow from one that is merely hidden.
        QPointer<QMdiSubWindow> sub = window.mdiArea()->currentSubWindow();
        QVERIFY(sub);
        QPointer<QWidget> settings = sub->widget();
        QVERIFY(settings);
        QCOMPARE(settings->property("qzFuncCode").toString(), QStringLiteral("TAJZSZ"));
        QVERIFY(settings->property("IsVerifyEnabled").toBool()); // demo: workflow on

        // A second window is independent of the first.
        window.actSettingsWindow()->trigger();
        QCOMPARE(window.mdiArea()->subWindowList().size(), 2);
        QVERIFY(window.switchBook(2));

        sub->close();
        // Destruction is not expected within close() itself, so this runs the event loop until the
        // pointer clears. The settings widget belongs to the subwindow, so it must be gone at the
        // same moment and needs no wait of its own.
        QTRY_VERIFY(sub.isNull());
        QVERIFY(settings.isNull());
        QCOMPARE(window.mdiArea()->subWindowList().size(), 1);

        // The window's own 关闭 closes its subwindow; the window goes with it, once.
        QPointer<QMdiSubWindow> second = window.mdiArea()->subWindowList().first();
        QPointer<QWidget> secondWindow = second->widget();
        auto *close = secondWindow->findChild<QAbstractButton *>(QStringLiteral("btnClose"));
        QVERIFY(close);
        // A mouse click on a disabled button does nothing, so the click waits until the button can
        // take it.
        QTRY_VERIFY(close->isEnabled());
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(second.isNull());
        QVERIFY(secondWindow.isNull());

        // A subwindow is left open on purpose: closing the main window has to take it along
        // without a message.
        window.actSettingsWindow()->trigger();
        QVERIFY(window.close());
        QTRY_VERIFY(window.mdiArea()->subWindowList().isEmpty());
        QVERIFY(m_shown.isEmpty());
    }

    // An import stored by a maker (the server's one call, as the preview's 确定 sends it): the
    // checker finds its changes in 待办任务 as one row and verifies them in one batch.
    void importVerifiedAsBatch()
    {
        // A second server object on the same file. The user is passed with each call, so it can
        // act as 1001 while the shell's own session stays 1002.
        qz::BusinessServer other(m_db);
        QString error;
        QVERIFY2(other.open(&error), qPrintable(error));
        QString xml;
        const QString param = QStringLiteral(
            "<param Verify=\"1\" DryRun=\"0\" Source=\"import\" Name=\"导入测试.xlsx\">"
            "<Row Line=\"3\" FundID=\"3\" JJDM=\"163001\" JGID=\"011\" YWLX=\"10\" DYJJ=\"\" JZTS=\"7\" vc_jzrqlx=\"Z\"/>"
            "<Row Line=\"4\" FundID=\"3\" JJDM=\"163002\" JGID=\"012\" YWLX=\"10\" DYJJ=\"\" JZTS=\"8\" vc_jzrqlx=\"1\"/>"
            "</param>");
        // The result counts the stored rows: two Row elements give 2.
        QCOMPARE(other.call(1001, qz::workflow::ImportMethod, param, &xml, &error), 2);

        MainWindow window(m_db, QString());
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PendingTasksWidget *list = window.pendingTasks();
        window.showPendingTasks();
        QVERIFY(list->refresh());
        // Stays -1 when no row carries the import's heading, which the check after the loop
        // catches. The heading includes the file name and the number of records, here 2.
        int group = -1;
        for (int r = 0; r < list->table()->rowCount(); ++r)
            if (list->table()->item(r, 0)->text().startsWith(QStringLiteral("导入：导入测试.xlsx，2 条")))
                group = r;
        QVERIFY(group >= 0);
        // The heading is one cell spanning the full width of the table, so the group is addressed
        // through column 0.
        QCOMPARE(list->table()->columnSpan(group, 0), int(PendingTasksWidget::ColumnCount));
        window.grab().save(qztest::screenshotPath(QStringLiteral("import-pending-dock.png")));
        // Counted before the click: both imported records sit behind one row, so verifying the two
        // must shorten the list by exactly 1.
        const int before = list->table()->rowCount();
        list->table()->setCurrentCell(group, 0);
        QTest::mouseClick(list->btnOpen(), Qt::LeftButton);
        // The question needs no button press, since the handler has already answered OK. Comparing
        // the whole list also proves that no second message followed.
        QCOMPARE(m_shown, QStringList{QStringLiteral("当前选择的记录有2条可复核，请确认是否批量复核通过？")});
        QCOMPARE(list->table()->rowCount(), before - 1);
        QVERIFY(other.call(1, QStringLiteral("TAJZSZ_List"), QStringLiteral("<param FundID=\"3\" Verify=\"1\"/>"), &xml,
                           &error) >= 0);
        const RecordsetPtr after = XmlToRecordSet(xml);
        // Each record of the import becomes one string of institution, state and verifier: 011 in
        // state 1 verified by 1002 gives "011|1|1002". The filter on type 10 and the two
        // institutions leaves out other records of the fund.
        QStringList verified;
        for (after->moveFirst(); !after->eof(); after->moveNext())
            if (after->value(QStringLiteral("L_YWLX")).toInt() == 10
                && QStringList({"011", "012"}).contains(after->value(QStringLiteral("VC_JGID")).toString()))
                verified << after->value(QStringLiteral("VC_JGID")).toString() + u'|'
                                + after->value(QStringLiteral("state")).toString() + u'|'
                                + after->value(QStringLiteral("VC_FHR")).toString();
        // Sorted so that the comparison does not depend on the order in which the server returns
        // the records.
        verified.sort();
        QCOMPARE(verified, QStringList({"011|1|1002", "012|1|1002"}));
    }

    void verifyFromPendingList()
    {
        MainWindow window(m_db, QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PendingTasksWidget *list = window.pendingTasks();
        window.showPendingTasks();
        const int rows = list->table()->rowCount();
        QVERIFY(rows > 0);
        // A row someone else changed (1002 may verify it).
        int row = -1;
        // Ends at the first match, because the condition also tests that row is still negative.
        for (int r = 0; r < rows && row < 0; ++r)
            if (!list->table()->item(r, PendingTasksWidget::ColModifier)->text().startsWith(QStringLiteral("1002")))
                row = r;
        QVERIFY(row >= 0);
        // The key is taken before anything is clicked, since row numbers shift once a record
        // leaves the list.
        const QVariantList key = list->keyOfRow(row);
        list->table()->setCurrentCell(row, 0);

        // Cancelled: nothing changes.
        bool pressed = false;
        // The click on btnOpen does not return while the modal dialog is open, so the button press
        // must be scheduled beforehand. The timer fires inside the dialog's own event loop, and
        // pressed tells afterwards whether the button was found.
        QTimer::singleShot(200, this, [this, &pressed] { qztest::pressInDialog(this, QStringLiteral("BBtnCancel"), &pressed); });
        QTest::mouseClick(list->btnOpen(), Qt::LeftButton);
        QVERIFY(pressed);
        QCOMPARE(list->table()->rowCount(), rows);

        // Confirmed: the record is verified and leaves the list.
        list->table()->setCurrentCell(row, 0);
        // Reset, or the first pass would already satisfy the check of the second.
        pressed = false;
        QTimer::singleShot(200, this, [this, &pressed] { qztest::pressInDialog(this, QStringLiteral("BBtnOK"), &pressed); });
        QTest::mouseClick(list->btnOpen(), Qt::LeftButton);
        QVERIFY(pressed);
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
        // Looks for the record by account set and number, the first two parts of the key, so
        // another row moving up into its place is not mistaken for it.
        for (int r = 0; r < list->table()->rowCount(); ++r) {
            const QVariantList k = list->keyOfRow(r);
            QVERIFY(!(k[0] == key[0] && k[1] == key[1]));
        }
    }

    // A pending task opened from the dock in the verify dialog (through dbsx) while its maker
    // saves it again in another session: 复核 is refused with the server's text, nothing is
    // changed, and the task is still listed.
    void verifyFromPendingListRefusedAfterMakerEdit()
    {
        MainWindow window(m_db, QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PendingTasksWidget *list = window.pendingTasks();
        window.showPendingTasks();
        qz::BusinessServer other(m_db);
        QString error;
        QVERIFY2(other.open(&error), qPrintable(error));
        // A creation or modification someone else made, which its maker may save again.
        int row = -1;
        // The third part of the key is the state. Only states 2 and 3 qualify here, and rows last
        // changed by 1002 are passed over as in the test above.
        for (int r = 0; r < list->table()->rowCount() && row < 0; ++r) {
            const QVariantList k = list->keyOfRow(r);
            const int state = k[2].toInt();
            if ((state == 2 || state == 3)
                && !list->table()->item(r, PendingTasksWidget::ColModifier)->text().startsWith(QStringLiteral("1002")))
                row = r;
        }
        QVERIFY(row >= 0);
        const QVariantList key = list->keyOfRow(row);
        const int book = key[0].toInt(), bh = key[1].toInt();
        // Supplies the maker's user number and the current values, from which the competing edit
        // is built.
        const qztest::KeyState before = qztest::keyState(other, book, bh);
        list->table()->setCurrentCell(row, 0);

        QString stored, makerError;
        bool pressed = false, stayed = false;
        // The order inside matters: the maker's edit is made while the dialog already shows the
        // old record, the stored rows are captured next, and the confirm button is pressed last. A
        // failed edit returns early and leaves pressed false, with the reason in makerError.
        qztest::whenDialog(this, [&](QDialog *dialog) {
            // Three days are added so that the edit really changes the record; 7 days, for
            // instance, become 10.
            if (!qztest::editPendingAs(other, before.llr.toInt(), book, bh, before.days + 3, before.rqlx, &makerError))
                return;
            stored = qztest::keyRowsText(other, book, bh);
            auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("BBtnOK"));
            pressed = ok && ok->isVisible() && ok->isEnabled();
            if (pressed)
                QTest::mouseClick(ok, Qt::LeftButton);
            // Read straight after the press: a refusal has to leave the dialog open.
            stayed = dialog->isVisible();
        });
        QSignalSpy verified(list, &PendingTasksWidget::recordVerified);
        QTest::mouseClick(list->btnOpen(), Qt::LeftButton);
        // Checked before pressed, so that a failed edit is reported with its own text.
        QVERIFY2(makerError.isEmpty(), qPrintable(makerError));
        QVERIFY(pressed);
        QVERIFY(stayed);
        QCOMPARE(m_shown, QStringList{qz::workflow::text::PendingChanged});
        QVERIFY(!stored.isEmpty());
        // The snapshot dates from after the maker's edit, so equality shows that the edit survived
        // and the refused verification wrote nothing.
        QCOMPARE(qztest::keyRowsText(other, book, bh), stored);
        QCOMPARE(verified.count(), 0);
        bool listed = false;
        for (int r = 0; r < list->table()->rowCount(); ++r) {
            const QVariantList k = list->keyOfRow(r);
            listed = listed || (k[0].toInt() == book && k[1].toInt() == bh);
        }
        QVERIFY(listed);
    }

    // A verification made in the settings window shows in the dock at once: the window reports
    // its change and the shown dock reads its list again.
    void dockFollowsSettingsWindow()
    {
        MainWindow window(m_db, QString());
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PendingTasksWidget *list = window.pendingTasks();
        window.showPendingTasks();
        QWidget *settings = window.openSettingsWindow();
        QVERIFY(settings);
        QVERIFY(window.switchBook(2));
        auto *grid = settings->findChild<TDBGridEh *>(QStringLiteral("DBGridEh1"));
        QVERIFY(grid);
        QTRY_VERIFY(grid->RowCount() > 0);
        // A pending row of account set 2 in both lists that someone else changed.
        int gridRow = -1;
        QVariantList key;
        // A usable row must appear in the dock and in the grid with the same number and the same
        // state. The key is kept with it to find the record again after verifying.
        for (int r = 0; r < list->table()->rowCount() && gridRow < 0; ++r) {
            const QVariantList k = list->keyOfRow(r);
            if (k[0].toInt() != 2 || list->table()->item(r, PendingTasksWidget::ColModifier)->text().startsWith(QStringLiteral("1002")))
                continue;
            for (int g = 0; g < grid->RowCount(); ++g)
                if (grid->FieldValueAt(g, QStringLiteral("L_BH")).toInt() == k[1].toInt()
                    && grid->FieldValueAt(g, QStringLiteral("state")).toInt() == k[2].toInt()) {
                    gridRow = g;
                    key = k;
                }
        }
        QVERIFY(gridRow >= 0);
        const int before = list->table()->rowCount();
        // The row is scrolled into view first, because a click outside the visible part of the
        // viewport would not reach it.
        static_cast<QAbstractItemView *>(grid)->scrollTo(grid->model()->index(gridRow, 0));
        // CellRect is given in the grid's coordinates, while the click is sent to the viewport,
        // hence the mapping.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->viewport()->mapFrom(grid, grid->CellRect(gridRow, 3).center()));
        auto *verify = settings->findChild<QAbstractButton *>(QStringLiteral("btnVerify"));
        QVERIFY(verify);
        QTRY_COMPARE(grid->currentIndex().row(), gridRow);
        QTRY_VERIFY(verify->isEnabled()); // the actions follow the click within their interval
        bool pressed = false;
        QTimer::singleShot(200, this, [this, &pressed] { qztest::pressInDialog(this, QStringLiteral("BBtnOK"), &pressed); });
        QTest::mouseClick(verify, Qt::LeftButton);
        QVERIFY(pressed);
        QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join('\n')));
        // Read again as the window's change was reported, not at the dock's interval.
        QVERIFY(list->refreshInterval() >= 60);
        QCOMPARE(list->table()->rowCount(), before - 1);
        for (int r = 0; r < list->table()->rowCount(); ++r) {
            const QVariantList k = list->keyOfRow(r);
            QVERIFY(!(k[0] == key[0] && k[1] == key[1]));
        }

        // Pictures: the list in multi-select with ticked rows, and the dock with a selection.
        auto *multi = settings->findChild<QToolButton *>(QStringLiteral("btnMultiSelect"));
        QVERIFY(multi);
        QTest::mouseClick(multi, Qt::LeftButton);
        QVERIFY(multi->isChecked());
        // Up to three rows are ticked, leaving out states 1 and 5. The first click is plain and
        // starts the selection; the later ones hold Ctrl to add to it.
        int ticked = 0;
        for (int g = 0; g < grid->RowCount() && ticked < 3; ++g) {
            const int st = grid->FieldValueAt(g, QStringLiteral("state")).toInt();
            if (st == 1 || st == 5)
                continue;
            static_cast<QAbstractItemView *>(grid)->scrollTo(grid->model()->index(g, 0));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, ticked ? Qt::ControlModifier : Qt::NoModifier,
                              grid->viewport()->mapFrom(grid, grid->CellRect(g, 3).center()));
            ++ticked;
        }
        QTableWidget *t = list->table();
        // The dock's table gets the same treatment, with qMin guarding against a list of fewer
        // than three rows.
        for (int r = 0; r < qMin(3, t->rowCount()); ++r)
            QTest::mouseClick(t->viewport(), Qt::LeftButton, r ? Qt::ControlModifier : Qt::NoModifier,
                              t->visualRect(t->model()->index(r, PendingTasksWidget::ColFundName)).center());
        // Lets outstanding updates run before the picture is taken.
        QCoreApplication::processEvents();
        QVERIFY(window.grab().save(qztest::screenshotPath(QStringLiteral("shell_multiselect_dock.png"))));
        QTest::mouseClick(multi, Qt::LeftButton); // back off for the user
        QVERIFY(!multi->isChecked());
    }
};

QTEST_MAIN(TestShellModule)
#include "tst_shell_module.moc"
