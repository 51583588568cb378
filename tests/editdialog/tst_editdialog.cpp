// SPDX-License-Identifier: MIT
// The settings edit and verify dialog, opened through its opening functions and driven with
// real clicks and keys, against a real SQLite server with the demo data.
//
// The gateway runs on a recording transport (a test fixture) that forwards every call to an
// embedded server and keeps the method and parameter text, so that the tests can check exactly
// what the dialog sent.
#include "DemoServer.h"
#include "KeyVersions.h"
#include "QzWorkflow.h"
#include "TCurrencyEdit.h"
#include "qzTAJZ_Edit.h"
#include "qzctrls.h"
#include "qzpubedit.h"
#include "qzmsgbox.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using qztest::Call;
using qztest::RecordingTransport;

// One message the dialog raised, kept as plain numbers and text so that tests can compare all
// three parts. Prompts and refusals are expected with flags 48, unreadable lists with 16 and the
// discard question with 289.
struct Message {
    QString text;
    QString caption;
    int flags;
};

// Stands for the settings window: publishes the workflow flag by name.
class VerifyFlagWindow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool IsVerifyEnabled READ IsVerifyEnabled)
public:
    explicit VerifyFlagWindow(bool on) : m_on(on) {}
    bool IsVerifyEnabled() const { return m_on; }

private:
    // Fixed for the life of the window, so a different flag takes a new window, which is how
    // showSettingsWindow() switches it.
    bool m_on;
};

// Accepts pure red in either of two palette roles, because edits draw their text with Text and
// labels with WindowText. One check therefore serves a field and its label.
bool isRed(QWidget *w)
{
    return w->palette().color(QPalette::Text) == QColor(255, 0, 0)
        || w->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
}

// Reads the flag by name, so one helper serves the combo boxes and both kinds of edit without a
// common base class. An object without the property gives an invalid QVariant, which counts as
// editable.
bool readOnly(QObject *o) { return o->property("ReadOnly").toBool(); }

} // namespace

// Qt Test runs the slots in the order they are declared, and the database is shared by all of
// them. Several tests rely on values an earlier one stored: workflowOff() expects the 9 days that
// verifyPendingModification() verified, and verifyWithoutSettingsWindow() the 11 days it left
// pending. Moving or adding a test means checking that chain.
class TstEditDialog : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The same file is opened twice, by m_admin and by the gateway's transport, so a change made
    // on one side is seen by the other.
    QString m_db;
    // Declared after m_dir, so it is destroyed before the temporary directory that holds its
    // database is removed.
    std::unique_ptr<qz::BusinessServer> m_admin; // the other users' changes
    // Filled by the transport through a pointer, so it has to outlive the gateway. Calls made
    // through m_admin do not pass the transport and do not appear here.
    QList<Call> m_calls;
    // Names of methods the transport is to fail. A test fills it before opening the dialog, since
    // the lists are read while the dialog opens.
    QSet<QString> m_failing;
    // Filled by the message handler in the order the messages appear. Indexes used in the tests
    // count from the last clear().
    QVector<Message> m_messages;
    // init() does not reset this, so a test that changes it has to put QZ_IDOK back, as
    // escAsksEnterSaves() does before its second Esc.
    int m_answerDiscard = QZ_IDOK; // what the question before throwing typed values away gets
    std::unique_ptr<QMainWindow> m_main;
    // Owned by m_main as its central widget, so it is not deleted separately and is gone once
    // m_main is reset.
    QMdiArea *m_mdi = nullptr;
    QString m_shots;

    // Settings of the tests, made by 1001 and verified by 1002.
    int m_plain = 0;    // set 1, 161002, agent 004, 赎回, verified
    int m_transfer = 0; // set 1, 161003, agent 004, 转入 510500, verified
    // These values hold only at the start. verifyPendingModification() has the 9 days verified and
    // then leaves 11 days "W" pending, and refusedAfterChangeMeanwhile() raises the pending days
    // further.
    int m_modified = 0; // set 3, 163001, agent 005, 申购, verified 7 days "1", pending 9 days "Z"

    // Calls the server directly as the given user, past the dialog and the gateway. A negative
    // result is a refusal or failure; for TAJZSZ_Add a positive result is the number of the new
    // setting. The error text is copied out only when the caller asks for it.
    int adminCall(int user, const QString &method, const QString &param, QString *error = nullptr)
    {
        QString xml, e;
        const int rc = m_admin->call(user, method, param, &xml, &e);
        if (error)
            *error = e;
        // A failure is logged but not turned into a test failure here, so each caller has to check
        // the returned code itself.
        if (rc < 0)
            qWarning() << method << param << e;
        return rc;
    }
    // Creates a setting as user 1001 and has user 1002 verify it, because a new setting starts as
    // pending. Returns its number, the failing result of the creation, or -1 when the verification
    // fails. For set 1, 161003, 004, type 3, 510500, 6 days and "1" the text ends in YWLX="3"
    // DYJJ="510500" JZTS="6" vc_jzrqlx="1"/>.
    int addVerified(int book, const QString &fund, const QString &agent, int ywlx, const QString &dyjj, int days,
                    const QString &rqlx)
    {
        // ItemID is 0 because the number does not exist yet; the server hands it out as the
        // result.
        const int bh = adminCall(1001, QStringLiteral("TAJZSZ_Add"),
                                 QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"1\" JJDM=\"%2\" JGID=\"%3\" "
                                                "YWLX=\"%4\" DYJJ=\"%5\" JZTS=\"%6\" vc_jzrqlx=\"%7\"/>")
                                     .arg(book)
                                     .arg(fund, agent)
                                     .arg(ywlx)
                                     .arg(dyjj)
                                     .arg(days)
                                     .arg(rqlx));
        // State 2 is a pending creation, the state the row has straight after the add.
        // Verification is skipped when no number came back.
        if (bh > 0 && verifyAs(1002, book, bh, 2) < 0)
            return -1;
        return bh;
    }
    // The other users' changes carry the version the key has now.
    int version(int book, int bh) { return qztest::keyVersion(*m_admin, book, bh); }
    // Changes a setting as another user, leaving the change pending. The version is read at the
    // moment of the call, so this change is accepted, while a dialog that loaded the setting
    // earlier is left holding an outdated version.
    int editAs(int user, int book, int bh, int xgbz, const QString &dyjj, int days, const QString &rqlx)
    {
        return adminCall(user, QStringLiteral("TAJZSZ_Edit"),
                         QStringLiteral("<param ItemID=\"%1\" FundID=\"%2\" Verify=\"1\" XGBZ=\"%3\" DYJJ=\"%4\" "
                                        "JZTS=\"%5\" vc_jzrqlx=\"%6\" Version=\"%7\"/>")
                             .arg(bh)
                             .arg(book)
                             .arg(xgbz)
                             .arg(dyjj)
                             .arg(days)
                             .arg(rqlx)
                             .arg(version(book, bh)));
    }
    // Verifies with the short form that names the state. The dialog sends a longer form with the
    // values shown, as verifyPendingModification() checks.
    int verifyAs(int user, int book, int bh, int state)
    {
        return adminCall(user, QStringLiteral("TAJZSZ_Verify"),
                         QStringLiteral("<Param FundID=\"%1\"  ItemID=\"%2\" state=\"%3\" Version=\"%4\"/>")
                             .arg(book)
                             .arg(bh)
                             .arg(state)
                             .arg(version(book, bh)));
    }
    // Withdraws the pending change, after which the verified values apply again; a pending
    // creation disappears altogether. The tests call it as the user who made the change: 1003 for
    // what the dialog saved, 1001 for the changes made behind its back.
    int undoAs(int user, int book, int bh, QString *error = nullptr)
    {
        return adminCall(user, QStringLiteral("TAJZSZ_Undo"),
                         QStringLiteral("<Param Verify=\"1\"><Item FundID=\"%1\"  ItemID=\"%2\" Version=\"%3\"/></Param>")
                             .arg(book)
                             .arg(bh)
                             .arg(version(book, bh)),
                         error);
    }

    // Returns the parameter texts in the order they were sent. Comparing the whole list with a
    // single expected text checks at once that the call was made exactly once and what it carried.
    QStringList callsOf(const QString &method) const
    {
        QStringList r;
        for (const Call &c : m_calls)
            if (c.method == method)
                r << c.param;
        return r;
    }

    void clearSubWindows()
    {
        // subWindowList() returns a copy, so windows can be removed while looping.
        // removeSubWindow() takes the window out of the area without deleting it, hence the
        // delete, which also destroys the widget inside.
        for (QMdiSubWindow *s : m_mdi->subWindowList()) {
            m_mdi->removeSubWindow(s);
            delete s;
        }
    }
    // The settings window (the stub) as the main window's active MDI child.
    void showSettingsWindow(bool verifyOn)
    {
        // Clears first, so that the stub is the only child and no window of an earlier test can be
        // the active one.
        clearSubWindows();
        auto *w = new VerifyFlagWindow(verifyOn);
        QMdiSubWindow *sub = m_mdi->addSubWindow(w);
        // A child added to a visible parent stays hidden until it is shown, so this comes before
        // it is made the active window.
        sub->show();
        m_mdi->setActiveSubWindow(sub);
    }

    // Runs an opening function; body acts on the modal dialog once it is shown, and whatever
    // body leaves open is cancelled so that a failed check never hangs the test.
    bool runDialog(const std::function<bool()> &open, const std::function<void(TFrmTASZ_Edit *)> &body)
    {
        // The dialog's opening function blocks in its own event loop. The timer is therefore
        // queued before open() is called and fires inside that loop, when the dialog is up. The
        // locals captured by reference stay alive because open() has not returned yet.
        bool reached = false;
        QTimer::singleShot(0, this, [&] {
            // Message boxes are replaced by the handler set in initTestCase(), so a message raised
            // while the dialog loads does not take its place as the active modal widget.
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            reached = true;
            // Key events and the focus checks in the tests need the dialog to be the active
            // window.
            dlg->activateWindow();
            (void)QTest::qWaitForWindowActive(dlg);
            body(dlg);
            // With typed values still in the dialog, this raises the discard question, which the
            // handler answers with m_answerDiscard. requiredFieldsInOrder() counts on that last
            // message.
            if (dlg->isVisible())
                dlg->reject();
        });
        // Returns once the dialog has closed: true when OK or 复核 went through, false when it was
        // cancelled.
        const bool ok = open();
        // Reported through qFail because QVERIFY would need a function returning void. A failed
        // check inside body likewise leaves only the lambda, which is why the tests look at
        // QTest::currentTestFailed() after runDialog() before going on.
        if (!reached)
            QTest::qFail("the dialog was not shown modally", __FILE__, __LINE__);
        return ok;
    }

    void shoot(QWidget *w, const QString &name)
    {
        // Created on demand, since neither a directory named by the environment variable nor the
        // one inside m_dir has to exist yet. An existing directory is fine for mkpath().
        QDir().mkpath(m_shots);
        QVERIFY(w->grab().save(QDir(m_shots).filePath(name + QStringLiteral(".png"))));
    }

    // Moves one entry per key press, as a user would, and reads the index again each time. From 0
    // to 5 this is five Down keys; from -1 the first Down lands on entry 0. Entries passed on the
    // way are selected too, so the dialog's reactions to them run as well.
    static void chooseByKeys(QComboBox *combo, int index)
    {
        // The limit of 40 presses ends the loop when the index cannot be reached, for example on a
        // read-only combo or when findData() gave -1. The caller's next check then fails instead
        // of the test hanging.
        for (int guard = 0; guard < 40 && combo->currentIndex() != index; ++guard)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    // Replaces the whole content: click for the focus, select all, delete, then type. Without the
    // delete, the old digits would take up part of the three characters the days edit allows.
    static void typeDays(TCurrencyEdit *edit, const QString &text)
    {
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    static void clickOK(TFrmTASZ_Edit *dlg) { QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton); }

private Q_SLOTS:
    // Runs once before the tests; when a check in here fails, Qt Test runs none of them. Rights
    // and settings are stored before the gateway logs in, and the message handler is in place
    // before a dialog can open.
    void initTestCase()
    {
        qztest::prepareDemoUsers();
        QVERIFY(m_dir.isValid());
        // The variable lets the screenshots outlast the run. Without it they go into the temporary
        // directory and are removed with it.
        m_shots = qEnvironmentVariableIsSet("QZ_SCREENSHOT_DIR") ? qEnvironmentVariable("QZ_SCREENSHOT_DIR")
                                                                  : m_dir.filePath(QStringLiteral("screenshots"));
        m_db = m_dir.filePath(QStringLiteral("qz.db"));
        QString e;
        m_admin = qztest::openDemoDatabase(m_db, &e);
        QVERIFY2(m_admin, qPrintable(e));
        // Set 4 has no funds.
        QVERIFY2(m_admin->addBook(4, QStringLiteral("空账套"), 1, &e), qPrintable(e));
        using namespace qz::workflow;
        // 1003 is the user the gateway logs in as, so the right on set 4 is what lets
        // requiredFieldsInOrder() choose an account set without funds in the dialog.
        QVERIFY2(m_admin->grantBook(1003, 4, RightMaintain | RightDelete | RightVerify, &e), qPrintable(e));

        m_plain = addVerified(1, QStringLiteral("161002"), QStringLiteral("004"), 2, QString(), 4, QStringLiteral("W"));
        m_transfer = addVerified(1, QStringLiteral("161003"), QStringLiteral("004"), 3, QStringLiteral("510500"), 6,
                                 QStringLiteral("1"));
        // Verified first and changed two lines further down, so the setting has both a verified
        // row of 7 days "1" and a pending one of 9 days "Z". The verify dialog needs both to
        // compare.
        m_modified = addVerified(3, QStringLiteral("163001"), QStringLiteral("005"), 1, QString(), 7, QStringLiteral("1"));
        // addVerified() reports a failure as zero or less, and such a number would make the later
        // tests open a setting that does not exist.
        QVERIFY(m_plain > 0 && m_transfer > 0 && m_modified > 0);
        QVERIFY(editAs(1001, 3, m_modified, 1, QString(), 9, QStringLiteral("Z")) >= 0);

        // The transport keeps pointers to m_calls and m_failing, so the tests can clear and fill
        // both while the gateway stays open. The user is 1003, neither the maker 1001 nor the
        // verifier 1002 of the prepared settings.
        QVERIFY2(OpenGatewayWith(std::make_unique<RecordingTransport>(m_db, &m_calls, &m_failing), 1003, qztest::demoPassword(), &e),
                 qPrintable(e));
        // Takes the place of real message boxes, which would block the test. A message is recorded
        // before it is answered. Only the exact combination of the discard question, 1 + 32 + 256
        // = 289, gets m_answerDiscard; everything else is answered with OK.
        setQzMsgBoxHandler([this](const QString &text, const QString &caption, int flags) {
            m_messages.append({text, caption, flags});
            return flags == (QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) ? m_answerDiscard : int(QZ_IDOK);
        });

        m_main = std::make_unique<QMainWindow>();
        m_mdi = new QMdiArea;
        m_main->setCentralWidget(m_mdi);
        m_main->resize(1000, 700);
        m_main->show();
        // The active MDI child can be found only while the main window is up, so the tests wait
        // for it here.
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    }
    void cleanupTestCase()
    {
        // The windows go first. The handler captures this object and the transport points into it,
        // so both are taken away before the object is destroyed.
        m_main.reset();
        setQzMsgBoxHandler({});
        CloseGateway();
    }
    // Runs before each test and each data row. It resets the recordings and the stub window but
    // not the database, so a test has to withdraw stored changes that later tests must not see.
    void init()
    {
        m_calls.clear();
        m_failing.clear();
        m_messages.clear();
        // verifyWithoutSettingsWindow() ends with the main window hidden.
        if (!m_main->isVisible())
            m_main->show();
        showSettingsWindow(true);
    }

    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<bool>("okVisible");
        QTest::addColumn<QString>("okText");
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<QList<bool>>("readOnly"); // cbZT, cbbFjjjdm, cbbXss, cmbywlx, edtdyjj, edtjzts, cbbjzrqlx
        // View and verify change nothing, so all seven fields are read-only there.
        const QList<bool> all{true, true, true, true, true, true, true};
        QTest::newRow("view") << int(TFrmTASZ_Edit::emView) << "设置TA结转天数－查看" << "查看TA结转凭证的结转天数" << false
                              << "确定" << "关闭" << all;
        // Only edtdyjj is read-only for a new setting, because the type selected at first is 申购
        // and that field opens up for 转入 alone.
        QTest::newRow("new") << int(TFrmTASZ_Edit::emNew) << "设置TA结转天数－新建" << "维护TA结转凭证的结转天数" << true
                             << "确定" << "取消" << QList<bool>{false, false, false, false, true, false, false};
        // The edited setting is a 赎回, so edtdyjj stays locked along with the key fields and just
        // the days and the date type can be changed. The 转入 case is covered by
        // editSendsOnlyTheChangeableValues().
        QTest::newRow("edit") << int(TFrmTASZ_Edit::emEdit) << "设置TA结转天数－编辑" << "维护TA结转凭证的结转天数" << true
                              << "确定" << "取消" << QList<bool>{true, true, true, true, true, false, false};
        // A pending modification: the caption names what is verified.
        QTest::newRow("verify") << int(TFrmTASZ_Edit::emVerify) << "TA结转设置－复核修改记录" << "复核TA结转凭证的结转天数"
                                << true << "复核" << "取消" << all;
    }
    // Opens a stored setting, or a new one, in the mode of the data row, compares captions, field
    // states, values and layout, and cancels. After that no write call and no message may have
    // been recorded.
    void modes()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, desc);
        QFETCH(bool, okVisible);
        QFETCH(QString, okText);
        QFETCH(QString, cancelText);
        QFETCH(QList<bool>, readOnly);
        // The node is account set, setting number and state. The state given is 1 even for the
        // pending modification in set 3, yet the caption expected is the one for state 3, so the
        // dialog has to take the state from the loaded row.
        const QVariant node = QVariantList{mode == TFrmTASZ_Edit::emVerify ? 3 : 1,
                                           mode == TFrmTASZ_Edit::emVerify ? m_modified : m_plain, 1};
        QVariant newNode;
        const QString names[] = {"view", "new", "edit", "verify"};
        const bool ok = runDialog(
            [&] {
                // Each opening function has its own parameters: a new dialog gets the account set
                // and a node to fill, the others an existing node.
                switch (mode) {
                case TFrmTASZ_Edit::emView:
                    return OpenViewDialog(node);
                case TFrmTASZ_Edit::emNew:
                    return OpenNewDialog(QStringLiteral("1"), newNode);
                case TFrmTASZ_Edit::emEdit:
                    return OpenEditDialog(node);
                default:
                    return OpenVerifyDialog(node);
                }
            },
            [&](TFrmTASZ_Edit *dlg) {
                QCOMPARE(int(dlg->Mode()), mode);
                QCOMPARE(dlg->windowTitle(), title);
                QCOMPARE(dlg->LabelDesc->text(), desc);
                QVERIFY(dlg->LabelDesc->isVisible());
                QCOMPARE(dlg->BBtnOK->isVisible(), okVisible);
                QCOMPARE(dlg->BBtnOK->text(), okText);
                QCOMPARE(dlg->BBtnCancel->text(), cancelText);
                QVERIFY(dlg->BBtnCancel->isEnabled());
                // Has to keep the order given at the readOnly column, since the loop pairs the two
                // lists by index.
                const QList<QWidget *> fields{dlg->cbZT, dlg->cbbFjjjdm, dlg->cbbXss, dlg->cmbywlx,
                                              dlg->edtdyjj, dlg->edtjzts, dlg->cbbjzrqlx};
                for (int i = 0; i < fields.size(); ++i) {
                    // The leading :: is needed because the fetched list named readOnly hides the
                    // helper function of that name.
                    QVERIFY2(::readOnly(fields.at(i)) == readOnly.at(i), qPrintable(fields.at(i)->objectName()));
                    // A read-only field has a fixed grey background, while an editable one follows
                    // the dialog's own palette and so passes under any colour scheme.
                    QCOMPARE(fields.at(i)->palette().color(QPalette::Base),
                             readOnly.at(i) ? QColor(240, 240, 240) : QColor(dlg->palette().color(QPalette::Base)));
                }
                QCOMPARE(dlg->cbZT->CodeText(), mode == TFrmTASZ_Edit::emVerify ? QStringLiteral("3") : QStringLiteral("1"));
                QCOMPARE(dlg->cbZT->EntryID(), (mode == TFrmTASZ_Edit::emNew || mode == TFrmTASZ_Edit::emEdit) ? 1 : 0);
                // Limited to the modes that load m_plain. A new setting has nothing stored, and
                // the values of the verified setting are checked in verifyPendingModification().
                if (mode == TFrmTASZ_Edit::emView || mode == TFrmTASZ_Edit::emEdit) {
                    QCOMPARE(dlg->cbbFjjjdm->Value(), QStringLiteral("161002"));
                    QCOMPARE(dlg->cbbXss->Value(), QStringLiteral("004"));
                    QCOMPARE(dlg->cmbywlx->Value(), QStringLiteral("2"));
                    QCOMPARE(dlg->edtjzts->Value(), 4.0);
                    QCOMPARE(dlg->cbbjzrqlx->Value(), QStringLiteral("W"));
                }
                QVERIFY(dlg->Bevel2->isVisible());
                // Pins the layout in pixels. The foot panel starts at 213 of 254, leaving 41 for
                // the buttons, which sit 92 apart. Positions are relative to the parent, so the
                // buttons and the verify panel are measured inside their panel, and the last one
                // holds even while it is hidden.
                QCOMPARE(dlg->size(), QSize(632, 254));
                QCOMPARE(dlg->PanelFoot->y(), 213);
                QCOMPARE(dlg->BBtnOK->pos(), QPoint(428, 8));
                QCOMPARE(dlg->BBtnCancel->pos(), QPoint(520, 8));
                QCOMPARE(dlg->VerifyPanel->geometry(), QRect(8, 8, 265, 25));
                // The mode is used as an index, so the enum values have to run from 0 in the order
                // of names.
                shoot(dlg, QStringLiteral("mode-") + names[mode]);
                // Nothing was typed, so closing has to work without the discard question; the
                // empty message list after the dialog confirms it.
                QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
                QVERIFY(!dlg->isVisible());
            });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);
        QCOMPARE(newNode, QVariant()); // cancelled: left as it was
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_Add")).isEmpty());
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_Edit")).isEmpty());
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_Verify")).isEmpty());
        QVERIFY2(m_messages.isEmpty(), m_messages.isEmpty() ? "" : qPrintable(m_messages.first().text));
    }

    // Verify loads the setting with the action "View" as well; there is no action of its own.
    void itemParameter_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("action");
        QTest::newRow("view") << int(TFrmTASZ_Edit::emView) << "View";
        QTest::newRow("edit") << int(TFrmTASZ_Edit::emEdit) << "Edit";
        QTest::newRow("verify") << int(TFrmTASZ_Edit::emVerify) << "View";
    }
    void itemParameter()
    {
        QFETCH(int, mode);
        QFETCH(QString, action);
        // The account set is given as text here and as a number in other tests; the opening
        // functions have to take both.
        const QVariant node = QVariantList{QStringLiteral("3"), m_modified, 3};
        // The body does nothing, so runDialog() cancels the dialog at once and what remains
        // recorded are the calls made while loading.
        runDialog(
            [&] {
                return mode == TFrmTASZ_Edit::emView ? OpenViewDialog(node)
                     : mode == TFrmTASZ_Edit::emEdit ? OpenEditDialog(node)
                                                     : OpenVerifyDialog(node);
            },
            [](TFrmTASZ_Edit *) {});
        // Each comparison also fixes the number of calls: every list is read exactly once per
        // opening. The texts are compared character by character, down to the blank before the
        // slash that TASZ_JJTZLX has and TASZ_GetFjjjdmList has not.
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Item")),
                 QStringList{QStringLiteral("<Params FundID=\"3\" ItemID=\"%1\" Verify=\"1\" Action=\"%2\"/>")
                                 .arg(m_modified)
                                 .arg(action)});
        QCOMPARE(callsOf(QStringLiteral("TASZ_GetXssList")), QStringList{QString()});
        QCOMPARE(callsOf(QStringLiteral("TASZ_JJTZLX")), QStringList{QStringLiteral("<Param FundID=\"3\" />")});
        QCOMPARE(callsOf(QStringLiteral("TASZ_GetFjjjdmList")), QStringList{QStringLiteral("<Param FundID=\"3\"/>")});
    }

    // Account set 2 is of type 5 and offers 赎回收益; set 1 is not.
    void newSettingBusinessTypes()
    {
        QVariant node;
        const bool ok = runDialog([&] { return OpenNewDialog(QStringLiteral("2"), node); },
                                  [&](TFrmTASZ_Edit *dlg) {
                                      // Items and Values run in parallel: entry 5 shows 赎回收益 and
                                      // stands for "11", since the codes are not consecutive.
                                      QCOMPARE(dlg->cmbywlx->Items(), QStringList({"申购", "赎回", "转入", "转出", "分红", "赎回收益"}));
                                      QCOMPARE(dlg->cmbywlx->Values(), QStringList({"1", "2", "3", "4", "10", "11"}));
                                      QCOMPARE(dlg->cmbywlx->Value(), QStringLiteral("1"));
                                      QCOMPARE(dlg->cbbFjjjdm->Values(), QStringList({"162001", "162002", "162003"}));
                                      QCOMPARE(dlg->cbbFjjjdm->Items(), QStringList({"多元配置A", "多元配置B", "多元配置母基金"}));
                                      QCOMPARE(dlg->cbbXss->itemText(0), QStringLiteral("<通用配置>"));
                                      QCOMPARE(dlg->cbbXss->ItemValue(0), QStringLiteral("ALL"));
                                      QCOMPARE(dlg->cbbXss->itemText(1), QStringLiteral("001 中国工商银行"));
                                      QCOMPARE(dlg->cbbXss->ItemValue(1), QStringLiteral("001"));

                                      // Selects the one type that set 1 does not offer, so that
                                      // the change of account set below has something to drop.
                                      chooseByKeys(dlg->cmbywlx, 5);
                                      QCOMPARE(dlg->cmbywlx->Value(), QStringLiteral("11"));

                                      // To account set 1 (type 1): 赎回收益 is gone and nothing is selected.
                                      chooseByKeys(dlg->cbZT, 0);
                                      QCOMPARE(dlg->cbZT->CodeText(), QStringLiteral("1"));
                                      QCOMPARE(dlg->cmbywlx->Values(), QStringList({"1", "2", "3", "4", "10"}));
                                      // The value "11" has no entry in the shorter list, and the
                                      // dialog must leave the type empty instead of moving to
                                      // another one silently.
                                      QCOMPARE(dlg->cmbywlx->ItemIndex(), -1);
                                      QCOMPARE(dlg->cbbFjjjdm->Values(), QStringList({"161001", "161002", "161003"}));
                                      QCOMPARE(dlg->cbbFjjjdm->Value(), QStringLiteral("161001"));

                                      // The missing type is caught in the dialog: one message,
                                      // focus on the field to fill, and no call to the server.
                                      clickOK(dlg);
                                      QCOMPARE(m_messages.size(), 1);
                                      QCOMPARE(m_messages.at(0).text, QStringLiteral("请输入『业务类型』"));
                                      QCOMPARE(m_messages.at(0).caption, QStringLiteral("提示"));
                                      QCOMPARE(m_messages.at(0).flags, 48);
                                      QCOMPARE(QApplication::focusWidget(), dlg->cmbywlx);
                                      QVERIFY(callsOf(QStringLiteral("TAJZSZ_Add")).isEmpty());

                                      // The demo data holds 161001 / <通用配置> / 申购 already: refused, kept open.
                                      chooseByKeys(dlg->cmbywlx, 0);
                                      // With the type chosen all required fields are filled, so
                                      // this time the request goes out and it is the server that
                                      // refuses it.
                                      typeDays(dlg->edtjzts, QStringLiteral("5"));
                                      clickOK(dlg);
                                      QCOMPARE(m_messages.size(), 2);
                                      QCOMPARE(m_messages.at(1).caption, QStringLiteral("新建TA结转设置"));
                                      QCOMPARE(m_messages.at(1).flags, 48);
                                      QVERIFY(!m_messages.at(1).text.isEmpty());
                                      QVERIFY(dlg->isVisible());
                                      // After a refusal the input has to be kept, so that only the
                                      // agent needs changing for the second attempt.
                                      QCOMPARE(dlg->edtjzts->Value(), 5.0);
                                      QCOMPARE(dlg->cmbywlx->Value(), QStringLiteral("1"));

                                      // Another agent: created.
                                      chooseByKeys(dlg->cbbXss, dlg->cbbXss->findData(QStringLiteral("012")));
                                      clickOK(dlg);
                                      QVERIFY(!dlg->isVisible());
                                      QCOMPARE(dlg->result(), int(QDialog::Accepted));
                                  });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ok);
        const QStringList adds = callsOf(QStringLiteral("TAJZSZ_Add"));
        // Both attempts were sent: entry 0 is the one the server refused, entry 1 the one it
        // accepted.
        QCOMPARE(adds.size(), 2);
        QCOMPARE(adds.at(1), QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"161001\" JGID=\"012\" "
                                            "YWLX=\"1\" DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>"));
        const QVariantList n = node.toList();
        // The dialog hands back the key of the new row: the account set as text, the number the
        // server gave and state 2, a pending creation.
        QCOMPARE(n.size(), 3);
        QCOMPARE(n.at(0), QVariant(QStringLiteral("1")));
        QVERIFY(n.at(1).toInt() > 0);
        QCOMPARE(n.at(2), QVariant(2));
        // The new row is there under that key, pending creation.
        QVariant result;
        QString error;
        // Reads the row back through the gateway, so the check does not rest on what the dialog
        // reported.
        QVERIFY(BussinessMethod(QStringLiteral("TAJZSZ_Item"),
                                QStringLiteral("<Params FundID=\"1\" ItemID=\"%1\" Verify=\"1\" Action=\"View\"/>").arg(n.at(1).toInt()),
                                result, error)
                >= 0);
        const RecordsetPtr rs = XmlToRecordSet(result.toString());
        QVERIFY(rs && rs->recordCount() == 1);
        QCOMPARE(rs->value(QStringLiteral("state")).toInt(), qz::workflow::StateNew);
        QCOMPARE(rs->value(QStringLiteral("VC_JGID")).toString(), QStringLiteral("012"));
    }

    // 转入 makes 对应基金 editable; another type makes it read-only again, keeping and sending its text.
    void correspondingFund()
    {
        QVariant node;
        const bool ok = runDialog([&] { return OpenNewDialog(QStringLiteral("3"), node); },
                                  [&](TFrmTASZ_Edit *dlg) {
                                      QVERIFY(readOnly(dlg->edtdyjj));
                                      chooseByKeys(dlg->cmbywlx, 2);
                                      QCOMPARE(dlg->cmbywlx->Value(), QStringLiteral("3"));
                                      QVERIFY(!readOnly(dlg->edtdyjj));
                                      QCOMPARE(dlg->edtdyjj->palette().color(QPalette::Base),
                                               dlg->palette().color(QPalette::Base));
                                      QTest::mouseClick(dlg->edtdyjj, Qt::LeftButton);
                                      // Eight characters are typed and the field takes six: blank,
                                      // 5, 1, 0, 3, blank. The request below carries "5103", so
                                      // the blanks are trimmed when sending, not while typing.
                                      QTest::keyClicks(dlg->edtdyjj, QStringLiteral(" 5103 99"));
                                      QCOMPARE(dlg->edtdyjj->text(), QStringLiteral(" 5103 ")); // at most 6 characters
                                      chooseByKeys(dlg->cmbywlx, 1);
                                      QVERIFY(readOnly(dlg->edtdyjj));
                                      QCOMPARE(dlg->edtdyjj->palette().color(QPalette::Base), QColor(240, 240, 240));
                                      QCOMPARE(dlg->edtdyjj->text(), QStringLiteral(" 5103 "));
                                      chooseByKeys(dlg->cbbXss, dlg->cbbXss->findData(QStringLiteral("011")));
                                      // The days were not touched and stay 0, which is valid; only
                                      // negative numbers are refused.
                                      clickOK(dlg); // 0 days are accepted
                                  });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ok);
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Add")),
                 QStringList{QStringLiteral("<param ItemID=\"0\" FundID=\"3\" Verify=\"1\" JJDM=\"163001\" JGID=\"011\" "
                                            "YWLX=\"2\" DYJJ=\"5103\" JZTS=\"0\" vc_jzrqlx=\"1\"/>")});
    }

    // Edit: the key fields are fixed; the save sends the seven attributes and nothing else.
    void editSendsOnlyTheChangeableValues_data()
    {
        QTest::addColumn<bool>("transfer");
        // The two rows differ in whether edtdyjj can be edited: it is locked for 赎回 and open for
        // 转入.
        QTest::newRow("赎回") << false;
        QTest::newRow("转入") << true;
    }
    // Esc with typed values asks first: Cancel keeps the dialog and what was typed, OK closes it
    // with nothing sent; without changes it closes at once. Enter saves.
    void escAsksEnterSaves()
    {
        const int bh = m_plain;
        m_messages.clear();
        // The first question is answered with Cancel. The answer is switched inside the body,
        // between the two Esc keys, so one dialog goes through both outcomes.
        m_answerDiscard = QZ_IDCANCEL;
        bool ok = runDialog([&] { return OpenEditDialog(QVariantList{1, bh, 1}); },
                            [&](TFrmTASZ_Edit *dlg) {
                                QVERIFY(dlg->BBtnOK->isDefault());
                                typeDays(dlg->edtjzts, QStringLiteral("13"));
                                QTest::keyClick(dlg->edtjzts, Qt::Key_Escape);
                                QCOMPARE(m_messages.size(), 1);
                                QCOMPARE(m_messages[0].text, QStringLiteral("已输入的内容尚未保存，确定放弃吗？"));
                                // 289 is the combination the handler recognises: 1 for OK and
                                // Cancel, 32 for the question icon, 256 for Cancel as the default
                                // button.
                                QCOMPARE(m_messages[0].flags, 289);
                                QVERIFY(dlg->isVisible());
                                QCOMPARE(dlg->edtjzts->Value(), 13.0);
                                m_answerDiscard = QZ_IDOK;
                                QTest::keyClick(dlg->edtjzts, Qt::Key_Escape);
                                QVERIFY(!dlg->isVisible());
                            });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);
        // One question for each Esc; closing the dialog must not add a third.
        QCOMPARE(m_messages.size(), 2);
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_Edit")).isEmpty());
        m_messages.clear();
        ok = runDialog([&] { return OpenEditDialog(QVariantList{1, bh, 1}); },
                       [&](TFrmTASZ_Edit *dlg) {
                           QTest::keyClick(dlg->edtjzts, Qt::Key_Escape); // nothing typed: no question
                           QVERIFY(!dlg->isVisible());
                       });
        QVERIFY(!ok);
        QVERIFY(m_messages.isEmpty());
        const int loaded = version(1, bh);
        ok = runDialog([&] { return OpenEditDialog(QVariantList{1, bh, 1}); },
                       [&](TFrmTASZ_Edit *dlg) {
                           typeDays(dlg->edtjzts, QStringLiteral("14"));
                           // The key goes to the edit, not to the button: Enter has to reach OK
                           // because it is the default button.
                           QTest::keyClick(dlg->edtjzts, Qt::Key_Return);
                       });
        QVERIFY(ok);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Edit")).size(), 1);
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_Edit")).first().contains(QStringLiteral("JZTS=\"14\"")));
        // One save moves the version on by exactly one.
        QCOMPARE(version(1, bh), loaded + 1);
        QString e;
        // Withdrawn by 1003, the user the dialog saved as, so that m_plain is a verified setting
        // of 4 days again for the tests that follow.
        QVERIFY(undoAs(1003, 1, bh, &e) >= 0);
    }

    void editSendsOnlyTheChangeableValues()
    {
        QFETCH(bool, transfer);
        const int bh = transfer ? m_transfer : m_plain;
        // Taken before the dialog opens, since this is the version the dialog loads and has to
        // send back.
        const int loaded = version(1, bh);
        QVERIFY(loaded > 0);
        const bool ok = runDialog([&] { return OpenEditDialog(QVariantList{1, bh, 1}); },
                                  [&](TFrmTASZ_Edit *dlg) {
                                      QCOMPARE(readOnly(dlg->edtdyjj), !transfer);
                                      QCOMPARE(dlg->edtdyjj->text(), transfer ? QStringLiteral("510500") : QString());
                                      // Keys on a read-only field change nothing.
                                      const QString type = dlg->cmbywlx->Value();
                                      QTest::keyClick(dlg->cmbywlx, Qt::Key_Down);
                                      QCOMPARE(dlg->cmbywlx->Value(), type);
                                      typeDays(dlg->edtjzts, QStringLiteral("12"));
                                      if (transfer) {
                                          QTest::mouseClick(dlg->edtdyjj, Qt::LeftButton);
                                          // The stored "510500" already fills the six characters,
                                          // so the new text fits only because the selection is
                                          // replaced.
                                          QTest::keyClick(dlg->edtdyjj, Qt::Key_A, Qt::ControlModifier);
                                          QTest::keyClicks(dlg->edtdyjj, QStringLiteral("159919"));
                                      }
                                      // Entry 2 is the one with the value "Z", as the expected
                                      // request shows. It differs from both starting values, "W"
                                      // and "1", so the change is real in either row.
                                      chooseByKeys(dlg->cbbjzrqlx, 2);
                                      clickOK(dlg);
                                  });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ok);
        // The agent, the fund and the type are absent from the text: they are part of the key and
        // cannot change. For 赎回 DYJJ is sent empty.
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Edit")),
                 QStringList{QStringLiteral("<param ItemID=\"%1\" FundID=\"1\" Verify=\"1\" XGBZ=\"1\" DYJJ=\"%2\" JZTS=\"12\" "
                                            "vc_jzrqlx=\"Z\" Version=\"%3\"/>")
                                 .arg(bh)
                                 .arg(transfer ? QStringLiteral("159919") : QString())
                                 .arg(loaded)});
        QCOMPARE(version(1, bh), loaded + 1);
        // Withdraw again so that the other tests find the verified setting.
        QString e;
        QVERIFY(undoAs(1003, 1, bh, &e) >= 0);
    }

    // A pending modification: modified values shown, changed fields and labels red, the radio
    // buttons switch the values and the marks stay; 复核 sends what is shown.
    void verifyPendingModification()
    {
        // The dialog has to send this version with the verification, which ties the approval to
        // the rows it displayed.
        const int loaded = version(3, m_modified);
        QVERIFY(loaded > 0);
        const bool ok = runDialog([&] { return OpenVerifyDialog(QVariantList{QStringLiteral("3"), m_modified, 3}); },
                                  [&](TFrmTASZ_Edit *dlg) {
                                      QCOMPARE(dlg->State(), 3);
                                      QCOMPARE(dlg->LabelTitle->text(), QStringLiteral("TA结转设置－复核修改记录"));
                                      QVERIFY(dlg->VerifyPanel->isVisible());
                                      QCOMPARE(dlg->VerifyPanel->parentWidget(), dlg->PanelFoot);
                                      QVERIFY(dlg->RadioButton2->isChecked());
                                      QCOMPARE(dlg->edtjzts->Value(), 9.0);
                                      QCOMPARE(dlg->cbbjzrqlx->Value(), QStringLiteral("Z"));
                                      // Called after each switch of the radio buttons, to show
                                      // that the marks depend on the difference between the two
                                      // rows and not on the row displayed. Unchanged fields are
                                      // checked as well, so a dialog that paints everything red
                                      // fails.
                                      const auto checkMarks = [&] {
                                          QVERIFY(isRed(dlg->edtjzts));
                                          QVERIFY(isRed(dlg->lblJzts));
                                          QVERIFY(isRed(dlg->cbbjzrqlx));
                                          QVERIFY(isRed(dlg->lblJzrqlx));
                                          for (QWidget *w : QList<QWidget *>{dlg->cbZT, dlg->lblZT, dlg->cbbFjjjdm, dlg->lblFjjjdm,
                                                                             dlg->cbbXss, dlg->lblXss, dlg->cmbywlx, dlg->lblYwlx,
                                                                             dlg->edtdyjj, dlg->lblDyjj})
                                              QVERIFY2(!isRed(w), qPrintable(w->objectName()));
                                      };
                                      checkMarks();
                                      shoot(dlg, QStringLiteral("verify-modification"));

                                      // RadioButton1 shows the verified values, 7 days and "1";
                                      // RadioButton2 the pending ones, 9 days and "Z", and is
                                      // checked at first.
                                      QTest::mouseClick(dlg->RadioButton1, Qt::LeftButton);
                                      QVERIFY(dlg->RadioButton1->isChecked());
                                      QCOMPARE(dlg->edtjzts->Value(), 7.0);
                                      QCOMPARE(dlg->cbbjzrqlx->Value(), QStringLiteral("1"));
                                      checkMarks();
                                      shoot(dlg, QStringLiteral("verify-modification-original"));
                                      // Switched back before OK, because the request carries the
                                      // values on display.
                                      QTest::mouseClick(dlg->RadioButton2, Qt::LeftButton);
                                      QCOMPARE(dlg->edtjzts->Value(), 9.0);
                                      QCOMPARE(dlg->cbbjzrqlx->Value(), QStringLiteral("Z"));
                                      checkMarks();
                                      QVERIFY(callsOf(QStringLiteral("TAJZSZ_Verify")).isEmpty());
                                      clickOK(dlg);
                                  });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ok);
        // The verification sends the displayed values with XGBZ 3, where an edit sends 1.
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Verify")),
                 QStringList{QStringLiteral("<param ItemID=\"%1\" FundID=\"3\" Verify=\"1\" XGBZ=\"3\" DYJJ=\"\" JZTS=\"9\" "
                                            "vc_jzrqlx=\"Z\" Version=\"%2\"/>")
                                 .arg(m_modified)
                                 .arg(loaded)});
        QVariant result;
        QString error;
        QVERIFY(BussinessMethod(QStringLiteral("TAJZSZ_Item"),
                                QStringLiteral("<Params FundID=\"3\" ItemID=\"%1\" Verify=\"1\" Action=\"View\"/>").arg(m_modified),
                                result, error)
                >= 0);
        const RecordsetPtr rs = XmlToRecordSet(result.toString());
        QVERIFY(rs && rs->recordCount() == 1);
        // The pending row has replaced the verified one: a single record remains, now with 9 days.
        QCOMPARE(rs->value(QStringLiteral("state")).toInt(), qz::workflow::StateVerified);
        QCOMPARE(rs->value(QStringLiteral("L_JZTS")).toInt(), 9);
        // Pending again for the tests that follow.
        QVERIFY(editAs(1001, 3, m_modified, 1, QString(), 11, QStringLiteral("W")) >= 0);
        m_calls.clear();
    }

    void verifyCaptions_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("caption");
        QTest::newRow("new") << 2 << "TA结转设置－复核新建记录";
        QTest::newRow("modified") << 3 << "TA结转设置－复核修改记录";
        QTest::newRow("deleted") << 4 << "TA结转设置－复核删除记录";
    }
    void verifyCaptions()
    {
        QFETCH(int, state);
        QFETCH(QString, caption);
        // Demo rows of set 2 in that state.
        QVariant result;
        QString error;
        QVERIFY(BussinessMethod(QStringLiteral("TAJZSZ_List"), QStringLiteral("<param FundID=\"2\" Verify=\"1\"/>"), result, error) >= 0);
        const RecordsetPtr rs = XmlToRecordSet(result.toString());
        QVERIFY(rs);
        // With the filter set, value() reads from the first row in that state, so the test does
        // not depend on fixed setting numbers.
        rs->setFilter(QStringLiteral("state = %1").arg(state));
        QVERIFY(!rs->isEmpty());
        const int bh = rs->value(QStringLiteral("L_BH")).toInt();
        runDialog([&] { return OpenVerifyDialog(QVariantList{2, bh, state}); },
                  [&](TFrmTASZ_Edit *dlg) {
                      QCOMPARE(dlg->windowTitle(), caption);
                      QCOMPARE(dlg->LabelTitle->text(), caption);
                      QCOMPARE(dlg->BBtnOK->text(), QStringLiteral("复核"));
                      // Only a modification has an old and a new row to switch between; a creation
                      // or a deletion has just one.
                      QCOMPARE(dlg->VerifyPanel->isVisible(), state == 3);
                      QCOMPARE(dlg->State(), state);
                  });
        QVERIFY(m_messages.isEmpty());
    }

    void requiredFieldsInOrder()
    {
        // Stays in force for the whole test, so changing the account set later does not fill the
        // agent list either. init() removes it.
        m_failing << QStringLiteral("TASZ_GetXssList");
        const bool ok = runDialog([&] {
            QVariant node;
            // An empty account set leaves none selected, which makes it the first field to be
            // missed.
            return OpenNewDialog(QString(), node);
        },
                                  [&](TFrmTASZ_Edit *dlg) {
                                      // The agent list could not be read: said under its caption, left empty.
                                      QCOMPARE(m_messages.size(), 1);
                                      QCOMPARE(m_messages.at(0).caption, QStringLiteral("填充销售商"));
                                      QCOMPARE(m_messages.at(0).flags, 16);
                                      QCOMPARE(dlg->cbbXss->count(), 0);
                                      m_messages.clear();

                                      // From here each click on OK is stopped by the next missing
                                      // field, and the field just named is filled before the
                                      // following click. The focus shows which check answered.
                                      clickOK(dlg);
                                      QCOMPARE(QApplication::focusWidget(), dlg->cbZT);
                                      chooseByKeys(dlg->cbZT, dlg->cbZT->findData(QStringLiteral("4"))); // no funds
                                      QCOMPARE(dlg->cbZT->CodeText(), QStringLiteral("4"));
                                      QCOMPARE(dlg->cbbFjjjdm->count(), 0);
                                      clickOK(dlg);
                                      QCOMPARE(QApplication::focusWidget(), dlg->cbbFjjjdm);
                                      // A detour to empty the type: set 2 offers 赎回收益 as entry 5,
                                      // and going back to set 1 drops that entry and leaves
                                      // nothing selected.
                                      chooseByKeys(dlg->cbZT, dlg->cbZT->findData(QStringLiteral("2")));
                                      chooseByKeys(dlg->cmbywlx, 5);
                                      chooseByKeys(dlg->cbZT, dlg->cbZT->findData(QStringLiteral("1")));
                                      clickOK(dlg);
                                      QCOMPARE(QApplication::focusWidget(), dlg->cmbywlx);
                                      chooseByKeys(dlg->cmbywlx, 1);
                                      clickOK(dlg);
                                      QCOMPARE(QApplication::focusWidget(), dlg->cbbXss);
                                      // The date type list cannot be emptied by the user; as if it were.
                                      dlg->cbbXss->AddItemValue(QStringLiteral("<通用配置>"), QStringLiteral("ALL"));
                                      dlg->cbbXss->SetItemIndex(0);
                                      dlg->cbbjzrqlx->SetItemIndex(-1);
                                      clickOK(dlg);
                                      QCOMPARE(QApplication::focusWidget(), dlg->cbbjzrqlx);
                                      dlg->cbbjzrqlx->SetItemIndex(0);

                                      // A negative day count is refused before anything is sent.
                                      typeDays(dlg->edtjzts, QStringLiteral("-5"));
                                      clickOK(dlg);
                                      QVERIFY(dlg->isVisible());
                                  });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);
        // Closed with values typed: it asked before throwing them away.
        const QString discard = QStringLiteral("已输入的内容尚未保存，确定放弃吗？");
        QStringList texts;
        for (const Message &m : m_messages) {
            texts << m.text;
            // The discard question comes from runDialog() cancelling the dialog that was left open
            // with values in it.
            QCOMPARE(m.flags, m.text == discard ? 289 : 48);
        }
        // Comparing the whole list proves both the order of the checks and that each click brought
        // one message and no more.
        QCOMPARE(texts, QStringList({"请输入『账    套』", "请输入『分级基金代码』", "请输入『业务类型』", "请输入『机构代码』",
                                     "请输入『结转日期类型』", "结转天数不可为负数!!!", discard}));
        // The last message is the discard question, so the refusal of the negative days is the one
        // before it; it has a caption of its own.
        QCOMPARE(m_messages.at(m_messages.size() - 2).caption, QStringLiteral("错误提示"));
        QVERIFY(callsOf(QStringLiteral("TAJZSZ_Add")).isEmpty());
    }

    // Tab follows the rows, left to right, and passes over read-only fields.
    void tabOrder()
    {
        runDialog([&] {
            QVariant node;
            return OpenNewDialog(QStringLiteral("1"), node);
        },
                  [&](TFrmTASZ_Edit *dlg) {
                      dlg->cbZT->setFocus();
                      QList<QWidget *> seen;
                      // The focus is noted before each Tab. Seven rounds cover the six editable
                      // fields and OK; edtdyjj is missing from the expected list because it is
                      // read-only for the type selected at first.
                      for (int i = 0; i < 7; ++i) {
                          seen << QApplication::focusWidget();
                          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                      }
                      const QList<QWidget *> expected{dlg->cbZT,      dlg->cbbFjjjdm, dlg->cbbXss, dlg->cmbywlx,
                                                      dlg->edtjzts,   dlg->cbbjzrqlx, dlg->BBtnOK};
                      QCOMPARE(seen, expected);
                  });
        QVERIFY(!QTest::currentTestFailed());
    }

    // The days edit takes whole days up to 999, three characters at most.
    void daysEdit()
    {
        runDialog([&] {
            QVariant node;
            return OpenNewDialog(QStringLiteral("1"), node);
        },
                  [&](TFrmTASZ_Edit *dlg) {
                      // Input beyond the third character is dropped, so 12345 becomes 123.
                      typeDays(dlg->edtjzts, QStringLiteral("12345"));
                      QCOMPARE(dlg->edtjzts->text(), QStringLiteral("123"));
                      // The point is not accepted while the digits are, which turns 4.5 into 45.
                      typeDays(dlg->edtjzts, QStringLiteral("4.5"));
                      QCOMPARE(dlg->edtjzts->Value(), 45.0);
                      typeDays(dlg->edtjzts, QStringLiteral("999"));
                      // Leaving the field must neither change the largest value nor reformat its
                      // text.
                      QTest::keyClick(dlg->edtjzts, Qt::Key_Tab);
                      QCOMPARE(dlg->edtjzts->Value(), 999.0);
                      QCOMPARE(dlg->edtjzts->text(), QStringLiteral("999"));
                  });
        QVERIFY(!QTest::currentTestFailed());
    }

    // The server refuses: the message under the operation's caption, the dialog stays with the input.
    void serverRefusals()
    {
        // Edit: someone else changed the setting since it was loaded.
        bool ok = runDialog([&] { return OpenEditDialog(QVariantList{1, m_plain, 1}); },
                            [&](TFrmTASZ_Edit *dlg) {
                                // Made after the dialog has loaded, so the version it holds is one
                                // behind when OK is clicked.
                                QVERIFY(editAs(1001, 1, m_plain, 1, QString(), 20, QStringLiteral("1")) >= 0);
                                typeDays(dlg->edtjzts, QStringLiteral("15"));
                                clickOK(dlg);
                                QCOMPARE(m_messages.size(), 1);
                                QCOMPARE(m_messages.at(0).caption, QStringLiteral("修改TA结转设置"));
                                QCOMPARE(m_messages.at(0).flags, 48);
                                QCOMPARE(m_messages.at(0).text, qz::workflow::text::Stale);
                                QVERIFY(dlg->isVisible());
                                QCOMPARE(dlg->edtjzts->Value(), 15.0);
                            });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);
        // Withdrawn by 1001, who made it. The dialog's own 15 days were refused and left nothing
        // to undo.
        QVERIFY(undoAs(1001, 1, m_plain) >= 0);

        // Verify: the maker withdrew the creation meanwhile.
        m_messages.clear();
        const int bh = adminCall(1001, QStringLiteral("TAJZSZ_Add"),
                                 QStringLiteral("<param ItemID=\"0\" FundID=\"3\" Verify=\"1\" JJDM=\"163002\" JGID=\"006\" "
                                                "YWLX=\"4\" DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"1\"/>"));
        QVERIFY(bh > 0);
        ok = runDialog([&] { return OpenVerifyDialog(QVariantList{3, bh, 2}); },
                       [&](TFrmTASZ_Edit *dlg) {
                           QCOMPARE(dlg->windowTitle(), QStringLiteral("TA结转设置－复核新建记录"));
                           // Withdrawing a creation removes the row, so the verification finds
                           // nothing to verify. The next case opens the same number to see how the
                           // dialog loads a setting that is gone.
                           QVERIFY(undoAs(1001, 3, bh) >= 0);
                           clickOK(dlg);
                           QCOMPARE(m_messages.size(), 1);
                           QCOMPARE(m_messages.at(0).caption, QStringLiteral("复核TA结转设置"));
                           QCOMPARE(m_messages.at(0).flags, 48);
                           QVERIFY(dlg->isVisible());
                       });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);

        // Load: the setting is gone; the dialog opens empty.
        m_messages.clear();
        ok = runDialog([&] { return OpenViewDialog(QVariantList{3, bh, 2}); },
                       [&](TFrmTASZ_Edit *dlg) {
                           // The account set comes from the node and is shown even though the row
                           // could not be loaded.
                           QCOMPARE(dlg->cbZT->CodeText(), QStringLiteral("3"));
                           QCOMPARE(dlg->cbbFjjjdm->count(), 0);
                       });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).caption, QStringLiteral("获取TA结转设置"));
        QCOMPARE(m_messages.at(0).flags, 48);

        // The fund list cannot be read: said under its caption with the error icon.
        m_messages.clear();
        m_failing << QStringLiteral("TASZ_GetFjjjdmList");
        runDialog([&] {
            QVariant node;
            return OpenNewDialog(QStringLiteral("1"), node);
        },
                  [&](TFrmTASZ_Edit *dlg) { QCOMPARE(dlg->cbbFjjjdm->count(), 0); });
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).caption, QStringLiteral("填充分级基金代码"));
        QCOMPARE(m_messages.at(0).flags, 16);

        // The account-set type cannot be read: nothing depending on it is touched.
        m_messages.clear();
        m_calls.clear();
        // Assigned, not added, so the failure of the fund list set above is lifted and its missing
        // call can be put down to the unknown type.
        m_failing = {QStringLiteral("TASZ_JJTZLX")};
        runDialog([&] {
            QVariant node;
            return OpenNewDialog(QStringLiteral("2"), node);
        },
                  [&](TFrmTASZ_Edit *dlg) {
                      // All six types remain, including 赎回收益: without the type of the account set
                      // the dialog cannot tell whether to drop it. The fund list is not requested
                      // either.
                      QCOMPARE(dlg->cmbywlx->count(), 6);
                      QCOMPARE(dlg->cbbFjjjdm->count(), 0);
                      QVERIFY(callsOf(QStringLiteral("TASZ_GetFjjjdmList")).isEmpty());
                  });
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).caption, QStringLiteral("获取账套类型"));
        QCOMPARE(m_messages.at(0).flags, 48);
    }

    // The verify dialog takes the workflow as on whatever window is active, or none.
    void verifyWithoutSettingsWindow_data()
    {
        QTest::addColumn<int>("setup"); // 0 no main window shown, 1 no MDI child, 2 child without the property
        QTest::newRow("no main window") << 0;
        QTest::newRow("no active child") << 1;
        QTest::newRow("child without the flag") << 2;
    }
    void verifyWithoutSettingsWindow()
    {
        QFETCH(int, setup);
        clearSubWindows();
        if (setup == 0)
            m_main->hide();
        if (setup == 2)
            m_mdi->addSubWindow(new QWidget)->show();
        // Finds no flag in any of the three setups and reports false. The verify dialog below
        // still has VerifyOn() true, so it must not depend on this answer.
        QVERIFY(!TFrmTASZ_Edit::ActiveWindowVerifyEnabled());
        const bool ok = runDialog([&] { return OpenVerifyDialog(QVariantList{3, m_modified, 3}); },
                                  [&](TFrmTASZ_Edit *dlg) {
                                      QVERIFY(dlg->VerifyOn());
                                      QCOMPARE(dlg->windowTitle(), QStringLiteral("TA结转设置－复核修改记录"));
                                      QVERIFY(dlg->VerifyPanel->isVisible());
                                      QCOMPARE(dlg->edtjzts->Value(), 11.0);
                                  });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Item")),
                 QStringList{QStringLiteral("<Params FundID=\"3\" ItemID=\"%1\" Verify=\"1\" Action=\"View\"/>").arg(m_modified)});
        QVERIFY(m_messages.isEmpty());
        // And without any MDI area at all.
        m_main->hide();
        // Covers the remaining case: a visible window that has no MDI area to search. init() shows
        // the main window again for the next test.
        QWidget plain;
        plain.show();
        QVERIFY(!TFrmTASZ_Edit::ActiveWindowVerifyEnabled());
    }

    // With the workflow off: no Action, a two-row answer shows its first row without the
    // panel, edits go with XGBZ 1 and a new setting is found again as verified.
    void workflowOff()
    {
        QString e;
        // The workflow is switched off in two places, on the server here and in the stub window
        // below. The dialog reads the window's flag, while the server acts on its own parameter.
        QVERIFY2(m_admin->setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOff), &e),
                 qPrintable(e));
        showSettingsWindow(false);
        runDialog([&] { return OpenViewDialog(QVariantList{3, m_modified, 3}); },
                  [&](TFrmTASZ_Edit *dlg) {
                      QVERIFY(!dlg->VerifyOn());
                      QVERIFY(!dlg->VerifyPanel->isVisible());
                      QCOMPARE(dlg->edtjzts->Value(), 9.0); // the verified row, as verified above
                      // The node says 3, but with the workflow off the first row counts, and that
                      // one is verified.
                      QCOMPARE(dlg->State(), 1);
                  });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Item")),
                 QStringList{QStringLiteral("<Params FundID=\"3\" ItemID=\"%1\" Verify=\"0\"/>").arg(m_modified)});

        m_calls.clear();
        // Read before the dialog opens, to be compared with the version in the request.
        const int loaded = qztest::keyVersion(*m_admin, 1, m_transfer, false);
        QVERIFY(loaded > 0);
        bool ok = runDialog([&] { return OpenEditDialog(QVariantList{1, m_transfer, 1}); },
                            [&](TFrmTASZ_Edit *dlg) {
                                typeDays(dlg->edtjzts, QStringLiteral("30"));
                                clickOK(dlg);
                            });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ok);
        // The corresponding fund is still 510500 and the date type "1", which holds because
        // editSendsOnlyTheChangeableValues() withdrew its change to this setting.
        QCOMPARE(callsOf(QStringLiteral("TAJZSZ_Edit")),
                 QStringList{QStringLiteral("<param ItemID=\"%1\" FundID=\"1\" Verify=\"0\" XGBZ=\"1\" DYJJ=\"510500\" "
                                            "JZTS=\"30\" vc_jzrqlx=\"1\" Version=\"%2\"/>")
                                 .arg(m_transfer)
                                 .arg(loaded)});

        QVariant node;
        ok = runDialog([&] { return OpenNewDialog(QStringLiteral("1"), node); },
                       [&](TFrmTASZ_Edit *dlg) {
                           // Agent 011 gives a combination that is still free in set 1: the demo
                           // data has <通用配置> and newSettingBusinessTypes() took 012.
                           chooseByKeys(dlg->cbbXss, dlg->cbbXss->findData(QStringLiteral("011")));
                           clickOK(dlg);
                       });
        QVERIFY(ok);
        // Switched on again ahead of the last checks, because refusedAfterChangeMeanwhile() needs
        // the workflow and init() does not restore it.
        QVERIFY2(m_admin->setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOn), &e),
                 qPrintable(e));
        // State 1, verified, because there is no pending step. value(2) yields an invalid QVariant
        // for a shorter list, so a missing node fails the comparison without reading out of range.
        QCOMPARE(node.toList().value(2), QVariant(1));
        QVERIFY(m_messages.isEmpty());
    }

    // The maker saves the pending modification again while the dialog shows it: its state is
    // the same, only its version moved. The dialog's save or verification is refused with the
    // server's text, stays open, and the stored rows are the maker's.
    void refusedAfterChangeMeanwhile_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        // The same change by the maker gives a different text for each operation: a general one
        // for the edit and one about the pending change for the verification.
        QTest::newRow("edit") << int(TFrmTASZ_Edit::emEdit) << "TAJZSZ_Edit" << "修改TA结转设置"
                              << qz::workflow::text::Stale;
        QTest::newRow("verify") << int(TFrmTASZ_Edit::emVerify) << "TAJZSZ_Verify" << "复核TA结转设置"
                                << qz::workflow::text::PendingChanged;
    }
    void refusedAfterChangeMeanwhile()
    {
        QFETCH(int, mode);
        QFETCH(QString, method);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        const qztest::KeyState before = qztest::keyState(*m_admin, 3, m_modified);
        // The starting point has to be a pending modification, otherwise the maker's save would
        // change the state too and the version would not be tested on its own.
        QCOMPARE(before.state, 3);
        QString storedAfterMaker;
        const QVariant node = QVariantList{3, m_modified, 3};
        const bool ok = runDialog(
            [&] { return mode == TFrmTASZ_Edit::emEdit ? OpenEditDialog(node) : OpenVerifyDialog(node); },
            [&](TFrmTASZ_Edit *dlg) {
                // Confirms that the dialog loaded this very version before the maker moves it on.
                QCOMPARE(dlg->Version(), QVariant(qlonglong(before.version)));
                const double shown = dlg->edtjzts->Value();
                QString e;
                // The new days are derived from those on display, so each data row makes a real
                // change. In the first row 11 is shown, the maker stores 13 and the dialog gets 16
                // typed in; the second row starts from 13 and the maker stores 15.
                QVERIFY2(qztest::editPendingAs(*m_admin, 1001, 3, m_modified, int(shown) + 2, before.rqlx, &e),
                         qPrintable(e));
                // Taken between the maker's save and the dialog's attempt, so that the comparison
                // at the end detects anything the refused call might have written.
                storedAfterMaker = qztest::keyRowsText(*m_admin, 3, m_modified);
                QCOMPARE(qztest::keyState(*m_admin, 3, m_modified).state, 3);
                if (mode == TFrmTASZ_Edit::emEdit)
                    typeDays(dlg->edtjzts, QString::number(int(shown) + 5));
                clickOK(dlg);
                QCOMPARE(m_messages.size(), 1);
                QCOMPARE(m_messages.at(0).text, text);
                QCOMPARE(m_messages.at(0).caption, caption);
                QCOMPARE(m_messages.at(0).flags, 48);
                QVERIFY(dlg->isVisible());
            });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!ok);
        // The call carried the version the dialog loaded, was refused and changed nothing.
        QList<Call> sent;
        // Collects whole calls where callsOf() gives texts alone, because the result code is
        // needed below.
        for (const Call &c : m_calls)
            if (c.method == method)
                sent << c;
        QCOMPARE(sent.size(), 1);
        // Looks at the end of the text only, since the edit and the verification differ in the
        // attributes before it and both put the version last.
        QVERIFY2(sent.at(0).param.endsWith(QStringLiteral(" Version=\"%1\"/>").arg(before.version)),
                 qPrintable(sent.at(0).param));
        QVERIFY(sent.at(0).rc < 0);
        QVERIFY(!storedAfterMaker.isEmpty());
        QCOMPARE(qztest::keyRowsText(*m_admin, 3, m_modified), storedAfterMaker);
    }
};

// Creates the QApplication and runs the slots. The include after it brings in the generated code
// that classes with Q_OBJECT need when they are declared in a source file.
QTEST_MAIN(TstEditDialog)
#include "tst_editdialog.moc"
