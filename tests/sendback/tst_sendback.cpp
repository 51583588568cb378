// SPDX-License-Identifier: MIT
// Sending a pending change back (退回) from the verify dialog and from the list, the reason
// dialog's checks, the history window of one setting and of a period with its marks, export and
// print, and the list's optional time columns; real clicks and keys against a real demo database.
#include "KeyTyping.h"
#include "Screenshots.h"
#include "SettingsFixture.h"
#include "TDateTimePicker.h"
#include "Variants.h"
#include "qzTAJZ_Edit.h"
#include "qzTAJZ_History.h"
#include "qzTAJZ_Reject.h"
#include "qzctrls.h"
#include "qzexportutils.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

using namespace settingstest;
using namespace qz::workflow;

namespace {

// Pixels of the cell drawn in a strong red (the test's pending colour), text included.
int redPixels(TDBGridEh *grid, int row, const QString &field)
{
    // dataCol is the position among the visible columns, which CellRect wants, while the model
    // index below takes the column's own Index(). A field with no visible column gives -1, which
    // fails both the "> 0" and the "== 0" check in historyOfOneSetting, so a lost column cannot
    // pass as an unmarked cell.
    int dataCol = -1;
    const QList<TColumnEh *> cols = grid->VisibleColumns();
    for (int i = 0; i < cols.size(); ++i)
        if (cols.at(i)->FieldName().compare(field, Qt::CaseInsensitive) == 0)
            dataCol = i;
    if (dataCol < 0)
        return -1;
    // The grid is grabbed as it stands on the screen, so the cell has to be scrolled into view
    // before the picture is taken.
    static_cast<QAbstractItemView *>(grid)->scrollTo(grid->model()->index(row, cols.at(dataCol)->Index()));
    const QImage shot = grid->grab().toImage();
    // The intersection keeps pixelColor() inside the picture when the cell is cut off at the
    // grid's edge. A cell wholly outside leaves an empty rectangle, and the loops then count
    // nothing.
    const QRect r = grid->CellRect(row, dataCol).intersected(shot.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Green and blue must be low as well as red high: (255, 0, 0) counts, while white,
            // grey and a pale edge pixel such as (255, 128, 128) do not.
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++n;
        }
    return n;
}

// Searches Columns(), hidden ones included, so a caller can also ask whether a column is visible.
// The result is null when no column has the field.
TColumnEh *gridColumn(TDBGridEh *grid, const QString &field)
{
    for (TColumnEh *c : grid->Columns())
        if (c->FieldName().compare(field, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

// Gives the text the column hands to the cell for drawing, for instance "修改" for a code, where
// FieldValueAt gives the raw value. A missing column yields a marker text that is neither empty
// nor equal to an expected value, so a comparison fails and names the field.
QString cellText(TDBGridEh *grid, int row, const QString &field)
{
    TColumnEh *c = gridColumn(grid, field);
    if (!c)
        return QStringLiteral("<no column %1>").arg(field);
    TColCellParamsEh p;
    c->GetColCellParams(row, p);
    return p.Text;
}

// A failed QVERIFY leaves just this helper: the test is marked as failed, but the caller goes on,
// which lets a modal handler still close its dialogs.
void shoot(QWidget *w, const QString &name)
{
    QVERIFY(w->grab().save(qztest::screenshotPath(name)));
}

} // namespace

// Qt Test runs the slots in the order they are declared, here against one database made in
// initTestCase, so a send-back in one test is still there in the next. The tests therefore work on
// different keys: 3, 4, 6 and 11 of account set 1, 4 and 10 of set 2, 11 and 7 of set 3, besides
// the setting made by steppedSetting(). A new test that changes rows needs a key of its own.
class TestSendBack : public QObject {
    Q_OBJECT
    Fixture fx;

    // Calls the server directly as the given user, without a window. A negative result is a
    // failure; for TAJZSZ_Add a positive one is the new setting's key. The error text is handed
    // back on success too, so the caller must judge by the result.
    int serverCall(int user, const QString &method, const QString &param, QString *error = nullptr)
    {
        QString xml, e;
        const int rc = fx.other().call(user, method, param, &xml, &e);
        if (error)
            *error = e;
        // steppedSetting() reports a failure just as 0, so this log line is what tells which of
        // its steps the server refused.
        if (rc < 0)
            qWarning() << method << param << e;
        return rc;
    }

    // The steps of one setting as the server returns them, read as the supervisor. The result is
    // null when the call fails, so callers test it before use.
    RecordsetPtr history(int book, int bh)
    {
        QString xml, error;
        if (fx.other().call(qztest::kSupervisor, QStringLiteral("TAJZSZ_History"),
                            QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\"/>").arg(book).arg(bh), &xml, &error)
            < 0) {
            qWarning("%s", qPrintable(error));
            return RecordsetPtr();
        }
        return XmlToRecordSet(xml);
    }

    // The verified row's days and last modifier, which a send-back must leave as they were.
    struct Settled {
        // -1 means that no settled row has been found; settledRow() also relies on it to tell
        // whether a row was taken already.
        int days = -1;
        QString llr;
    };
    Settled settledRow(int book, int bh)
    {
        // A key may have a verified row and a pending one beside it. State 1 is taken wherever it
        // stands; state 4 counts only while nothing has been found. With rows of state 1 (5 days)
        // and state 3 (9 days) the result is 5; a lone row of state 4 gives its own days.
        Settled s;
        const RecordsetPtr rs = XmlToRecordSet(qztest::keyRowsText(fx.other(), book, bh));
        if (!rs)
            return s;
        // A pending deletion is the verified row itself, marked.
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            if (const int st = rs->value(QStringLiteral("state")).toInt(); st == 1 || (st == 4 && s.days < 0)) {
                s.days = rs->value(QStringLiteral("L_JZTS")).toInt();
                s.llr = VarToStr(rs->value(QStringLiteral("VC_LLR")));
            }
        return s;
    }

    // A setting on account set 3 (fund 163001, agent 004, 申购: free in the demo data) through
    // its steps: created by 1001, verified by 1002, modified by 1001, sent back by 1002.
    int m_stepped = 0;
    // Two tests need this setting, so it is made once and its key kept in m_stepped; either test
    // can also run alone. The result is 0 when a step fails, and then nothing is kept. The values
    // chosen here are the ones historyOfOneSetting expects in its rows.
    int steppedSetting()
    {
        if (m_stepped)
            return m_stepped;
        // Add returns the new key, which the later steps address. The setting starts with 5 days
        // and date type 1.
        const int bh = serverCall(1001, QStringLiteral("TAJZSZ_Add"),
                                  QStringLiteral("<param ItemID=\"0\" FundID=\"3\" Verify=\"1\" JJDM=\"163001\" JGID=\"004\" "
                                                 "YWLX=\"1\" DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>"));
        if (bh <= 0)
            return 0;
        // state="2" names the pending creation being verified. The version is read again for this
        // step and for the two after it, because each call must carry the version the row has at
        // that moment.
        if (serverCall(1002, QStringLiteral("TAJZSZ_Verify"),
                       QStringLiteral("<Param FundID=\"3\"  ItemID=\"%1\" state=\"2\" Version=\"%2\"/>").arg(bh).arg(fx.version(3, bh)))
            < 0)
            return 0;
        // Changes two values and leaves the others: days from 5 to 9 and date type from 1 to W.
        // These are the two cells that must be marked in the history's third row.
        if (serverCall(1001, QStringLiteral("TAJZSZ_Edit"),
                       QStringLiteral("<param ItemID=\"%1\" FundID=\"3\" Verify=\"1\" XGBZ=\"1\" DYJJ=\"\" JZTS=\"9\" "
                                      "vc_jzrqlx=\"W\" Version=\"%2\"/>")
                           .arg(bh)
                           .arg(fx.version(3, bh)))
            < 0)
            return 0;
        // Sends back the pending modification (state 3). The history row of this step still shows
        // the 9 days that were refused, so nothing in it differs from the step before.
        if (serverCall(1002, QStringLiteral("TAJZSZ_Reject"),
                       QStringLiteral("<Param FundID=\"3\" ItemID=\"%1\" state=\"3\" Reason=\"天数应为7天\" Verify=\"1\" Version=\"%2\"/>")
                           .arg(bh)
                           .arg(fx.version(3, bh)))
            < 0)
            return 0;
        // Kept only after the fourth step has succeeded, so a setting that stopped halfway is not
        // handed out as complete.
        m_stepped = bh;
        return bh;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fx.create(&error), qPrintable(error));
    }
    void init()
    {
        // Runs before each test function and each of its data rows. Message boxes are answered
        // with OK, and the recorded messages start empty so that a test can demand exactly one or
        // none.
        fx.answer = QZ_IDOK;
        fx.messages.clear();
    }
    // Qt Test calls this after a failed test too, so windows left open by an early return from a
    // QVERIFY do not reach the next test.
    void cleanup() { fx.closeWindows(); }

    // The verify dialog's 退回: the reason typed into its dialog, the pending change gone as after
    // a withdrawal, the dialog closed and the list read again, and the reason in the history.
    void sendBackFromVerifyDialog_data()
    {
        // One row for each kind of pending change: states 3, 2 and 4. A creation has no verified
        // row to fall back on, so its key disappears; the other two end in state 1.
        QTest::addColumn<int>("bh");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("after"); // the key's state afterwards; -1: gone
        QTest::addColumn<QString>("typed"); // "\n": the Return key
        QTest::addColumn<QString>("sent");  // the Reason attribute as sent
        // The typed text holds the characters that matter inside an XML attribute. "<", "&" and
        // the quote are escaped, while ">" may stay. The line break must go as &#10;, since a
        // parser would turn a bare one in an attribute into a blank.
        QTest::newRow("modification: the verified row stays")
            << 4 << 3 << 1 << QStringLiteral("数值有误 <请核对> & \"重新\"提交\n第二行")
            << QStringLiteral("数值有误 &lt;请核对> &amp; &quot;重新&quot;提交&#10;第二行");
        // 200 characters is the longest reason accepted; reasonRefused tries 201.
        QTest::newRow("creation: removed, 200 characters")
            << 3 << 2 << -1 << QString(200, QChar(0x9000)) << QString(200, QChar(0x9000));
        // The blanks at both ends are typed but must not be sent: the reason is trimmed first.
        QTest::newRow("deletion: verified again") << 6 << 4 << 1 << QStringLiteral("  不应删除  ") << QStringLiteral("不应删除");
    }
    void sendBackFromVerifyDialog()
    {
        QFETCH(int, bh);
        QFETCH(int, state);
        QFETCH(int, after);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        // The settled values and the version are read before the window acts, since the send-back
        // changes the rows. The version is later expected in the call exactly as read here.
        const Settled settled = settledRow(1, bh);
        const int version = fx.version(1, bh);
        QVERIFY(version > 0);
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        // The state belongs to the search because a modified key can show two rows, the verified
        // one and the pending one, and the pending one must be the current row.
        QVERIFY(gotoRow(f, 1, bh, state));
        // Brings the actions up to date with the row just chosen, before the button's enabled
        // state is read.
        updateActions();
        QVERIFY(w->btnVerify->isEnabled());

        // The handlers below only note what they saw, and the checks follow once the dialogs are
        // closed. A QVERIFY inside a handler would leave just the handler, with the dialog still
        // open and the click still waiting.
        QString problem, reasonCaption;
        bool closed = false, rejectBeside = false;
        // The handler has to be set up before the click on btnVerify: that click does not return
        // until the modal dialog it opens has ended.
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(m);
            if (!dlg) {
                problem = QStringLiteral("not the verify dialog");
                return;
            }
            // 退回 left of 复核, as large as it, on its line.
            rejectBeside = dlg->BBtnReject->isVisible() && dlg->BBtnReject->text() == QStringLiteral("退回")
                           && dlg->BBtnReject->size() == dlg->BBtnOK->size() && dlg->BBtnReject->y() == dlg->BBtnOK->y()
                           && dlg->BBtnReject->x() + dlg->BBtnReject->width() < dlg->BBtnOK->x()
                           && dlg->BBtnReject->parentWidget() == dlg->BBtnOK->parentWidget();
            if (QTest::currentDataTag() == QByteArray("modification: the verified row stays"))
                shoot(dlg, QStringLiteral("sendback_verify_dialog.png"));
            // The same arrangement one level deeper: the handler for the reason dialog is in place
            // before 退回 is clicked inside the verify dialog.
            whenModal(
                [&](QWidget *r) {
                    auto *reason = qobject_cast<TFrmTAJZ_Reject *>(r);
                    if (!reason) {
                        problem = QStringLiteral("not the reason dialog");
                        // Reached through the slot's name, because r is known here just as a
                        // QWidget. Closing the unexpected window lets the waiting click return,
                        // and the test fails on the noted problem instead of hanging.
                        QMetaObject::invokeMethod(r, "reject");
                        return;
                    }
                    reasonCaption = reason->windowTitle();
                    reason->memReason->setFocus();
                    // The line break is entered with the Return key, as a user would do it. A text
                    // of two lines gives two parts with one Return between them; a text without a
                    // break is typed in one go.
                    const QStringList lines = typed.split(u'\n');
                    for (int i = 0; i < lines.size(); ++i) {
                        if (i > 0)
                            QTest::keyClick(reason->memReason, Qt::Key_Return);
                        qztest::typeText(reason->memReason, lines.at(i));
                    }
                    if (QTest::currentDataTag() == QByteArray("modification: the verified row stays"))
                        shoot(reason, QStringLiteral("sendback_reason_dialog.png"));
                    // A reason dialog still visible after 确定 has refused the text. It is then
                    // cancelled so that the nested click can end.
                    if (!pressInModal(QStringLiteral("确定")) || reason->isVisible()) {
                        problem = QStringLiteral("the reason was not taken");
                        pressInModal(QStringLiteral("取消"));
                    }
                },
                dlg);
            QTest::mouseClick(dlg->BBtnReject, Qt::LeftButton);
            // Read after the click has returned, when the reason dialog is finished: a successful
            // send-back must have closed the verify dialog by itself.
            closed = !dlg->isVisible();
            // A dialog that stayed open is cancelled here, or the click on btnVerify would go on
            // waiting.
            if (!closed)
                pressInModal(QStringLiteral("取消"));
        });
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // value(0) gives a default entry when the list is empty, which is the good case here; an
        // index access would not allow that.
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        QVERIFY(rejectBeside);
        QCOMPARE(reasonCaption, QStringLiteral("退回原因"));
        QVERIFY(closed);
        // The whole list of calls is compared, so a second send-back call fails as well as a wrong
        // attribute. The server gets the state and the version along with the key.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Reject")),
                 QStringList{QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" state=\"%2\" Reason=\"%3\" Verify=\"1\" Version=\"%4\"/>")
                                 .arg(bh)
                                 .arg(state)
                                 .arg(sent)
                                 .arg(version)});
        // Going through the verify dialog must not verify the change as well.
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_Verify")).isEmpty());

        // Stored as after a withdrawal.
        const qztest::KeyState k = qztest::keyState(fx.other(), 1, bh);
        // For the creation the expected state is -1, meaning that the key has no row left.
        QCOMPARE(k.state, after);
        if (after == 1) {
            // The days must be those read before the send-back, and a single row must remain: the
            // pending one is removed and its values are not taken over.
            QCOMPARE(k.days, settled.days);
            const RecordsetPtr rows = XmlToRecordSet(qztest::keyRowsText(fx.other(), 1, bh));
            QCOMPARE(rows->recordCount(), 1);
        }
        // The list was read again: the pending row is gone, a verified one shows in its place.
        QCOMPARE(rowWithKey(f, 1, bh, state), -1);
        // Both sides are false for the creation: with the key gone, no verified row may show
        // either.
        QCOMPARE(rowWithKey(f, 1, bh, StateVerified) >= 0, after == 1);

        const RecordsetPtr h = history(1, bh);
        QVERIFY(h && !h->isEmpty());
        // The history runs from the oldest step to the newest, so the send-back just made is the
        // last row.
        h->moveLast();
        QCOMPARE(h->value(QStringLiteral("VC_OP")).toString(), QStringLiteral("退回"));
        QCOMPARE(h->value(QStringLiteral("L_USER")).toInt(), 1002);
        // The state before the step is that of the pending change, for example 4 for the deletion.
        QCOMPARE(h->value(QStringLiteral("L_STATE_BEFORE")).toInt(), state);
        const QString stored = h->value(QStringLiteral("VC_REASON")).toString();
        // Compared with the text as typed, apart from the outer blanks: the escapes were for the
        // way to the server, and the stored reason has its line break and its quotes back.
        QCOMPARE(stored, typed.trimmed());
    }

    // The reason dialog refuses an empty or too long reason with a message and stays; cancelled,
    // nothing is sent and the verify dialog stays open.
    void reasonRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("count");
        QTest::newRow("empty") << QString() << qz::workflow::text::ReasonRequired << QStringLiteral("0/200");
        // Four blanks give the message for a missing reason and the count 0/200, so the counter
        // also works on the trimmed text.
        QTest::newRow("blanks only") << QStringLiteral("    ") << qz::workflow::text::ReasonRequired << QStringLiteral("0/200");
        // One character over the limit. The input is not cut off while typing: the counter shows
        // 201/200, and the refusal comes with 确定.
        QTest::newRow("201 characters") << QString(201, QChar(0x9000))
                                        << QStringLiteral("退回原因最多200个字符，现有201个字符，请删减后再确定")
                                        << QStringLiteral("201/200");
    }
    void reasonRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, count);
        // The stored rows are compared as text before and after. Since a refusal changes nothing,
        // the three data rows can share key 4 of account set 2.
        const QString stored = qztest::keyRowsText(fx.other(), 2, 4);
        QVERIFY(!stored.isEmpty());
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("2"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, 2, 4, StateModified));
        updateActions();
        QString problem, shownCount;
        bool reasonStayed = false, verifyStayed = false;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(m);
            if (!dlg) {
                problem = QStringLiteral("not the verify dialog");
                return;
            }
            whenModal(
                [&](QWidget *r) {
                    auto *reason = qobject_cast<TFrmTAJZ_Reject *>(r);
                    if (!reason) {
                        problem = QStringLiteral("not the reason dialog");
                        QMetaObject::invokeMethod(r, "reject");
                        return;
                    }
                    reason->memReason->setFocus();
                    qztest::typeText(reason->memReason, typed);
                    // Read before 确定 is pressed, so it shows that the counter follows the typing.
                    shownCount = reason->lblCount->text();
                    // The refusal raises a message box, which the fixture answers and records. The
                    // reason dialog must still be open afterwards and is then cancelled, and after
                    // it the verify dialog.
                    pressInModal(QStringLiteral("确定"));
                    reasonStayed = reason->isVisible();
                    pressInModal(QStringLiteral("取消"));
                },
                dlg);
            QTest::mouseClick(dlg->BBtnReject, Qt::LeftButton);
            verifyStayed = dlg->isVisible();
            pressInModal(QStringLiteral("取消"));
        });
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(reasonStayed);
        QVERIFY(verifyStayed);
        QCOMPARE(shownCount, count);
        // Exactly one message: the refusal itself. Cancelling the two dialogs must not raise
        // another.
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, message);
        QCOMPARE(fx.messages[0].caption, QStringLiteral("退回原因"));
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_Reject")).isEmpty());
        QCOMPARE(qztest::keyRowsText(fx.other(), 2, 4), stored);
    }

    // The maker saves the pending change again while the checker has it open: the send-back is
    // refused with the server's text, the dialog stays and nothing changes.
    void sendBackRefusedAfterMakerEdit()
    {
        // The maker, the days and the date type are taken from the row as it was loaded, so that
        // the maker's second save can be built from them.
        const qztest::KeyState loaded = qztest::keyState(fx.other(), 2, 10);
        QCOMPARE(loaded.state, 3);
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("2"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, 2, 10, StateModified));
        updateActions();
        QString problem, storedAfterMaker;
        bool stayed = false;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTASZ_Edit *>(m);
            if (!dlg) {
                problem = QStringLiteral("not the verify dialog");
                return;
            }
            // Saves as the row's own maker while the checker's dialog is open, with the days
            // raised by 2 so that the values really differ. The dialog now holds an outdated
            // version. If the save fails, the helper's text is kept in problem and the dialog is
            // cancelled.
            if (!qztest::editPendingAs(fx.other(), loaded.llr.toInt(), 2, 10, loaded.days + 2, loaded.rqlx, &problem)) {
                pressInModal(QStringLiteral("取消"));
                return;
            }
            // The comparison at the end is against the rows after the maker's save, not those
            // loaded at first: the refused send-back must leave the maker's new values alone.
            storedAfterMaker = qztest::keyRowsText(fx.other(), 2, 10);
            whenModal(
                [&](QWidget *r) {
                    auto *reason = qobject_cast<TFrmTAJZ_Reject *>(r);
                    if (!reason) {
                        QMetaObject::invokeMethod(r, "reject");
                        return;
                    }
                    reason->memReason->setFocus();
                    qztest::typeText(reason->memReason, QStringLiteral("请重新核对"));
                    pressInModal(QStringLiteral("确定"));
                },
                dlg);
            QTest::mouseClick(dlg->BBtnReject, Qt::LeftButton);
            stayed = dlg->isVisible();
            pressInModal(QStringLiteral("取消"));
        });
        QTest::mouseClick(w->btnVerify, Qt::LeftButton);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(stayed);
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, qz::workflow::text::PendingChanged);
        QCOMPARE(fx.messages[0].caption, QStringLiteral("退回TA结转设置"));
        QCOMPARE(fx.messages[0].flags, int(QZ_MB_ICONWARNING));
        // The call did go out, so the refusal is the server's answer to the outdated version and
        // not a check made in the dialog.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Reject")).size(), 1);
        QVERIFY(!storedAfterMaker.isEmpty());
        QCOMPARE(qztest::keyRowsText(fx.other(), 2, 10), storedAfterMaker);
    }

    // The list's 退回: enabled by the verify rule on one row (toolbar and pop-up menu alike), the
    // reason asked for, the row's state and version sent, the list read again.
    void sendBackFromList()
    {
        // 1001 may not verify: offered, but not enabled.
        TFrmTAJZ_Container *w = fx.openAs(1001, QStringLiteral("3"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, 3, 11, StateNew));
        updateActions();
        // A user without the right to verify still sees the button: visibility follows the
        // workflow setting, enabling follows the right and the row.
        QVERIFY(w->btnReject->isVisibleTo(w));
        QVERIFY(!w->btnReject->isEnabled());
        // The first user's windows are closed before the checker's are opened. The old w and f are
        // not used after this point; both are set anew.
        fx.closeWindows();

        const int version = fx.version(3, 11);
        w = fx.openAs(1002, QStringLiteral("3"));
        f = frameOf(w);
        // The toolbar button and the menu item hang on the same action, acReject, which is why
        // both switch together in the checks below.
        QCOMPARE(w->btnReject->defaultAction(), static_cast<QAction *>(f->acReject));
        QCOMPARE(f->NacReject->Action(), f->acReject);
        // In the pop-up menu 退回 stands directly after NacUndo.
        QCOMPARE(f->PopupMenu1->Items()->IndexOf(f->NacReject), f->PopupMenu1->Items()->IndexOf(f->NacUndo) + 1);
        QVERIFY(gotoRow(f, 3, 1, StateVerified)); // verified: nothing to send back
        updateActions();
        QVERIFY(!w->btnReject->isEnabled());
        QVERIFY(!f->NacReject->isEnabled());
        QVERIFY(gotoRow(f, 3, 11, StateNew));
        updateActions();
        QVERIFY(w->btnReject->isEnabled());
        QVERIFY(f->NacReject->isEnabled());
        QCOMPARE(w->btnReject->text(), QStringLiteral("退回"));

        QString problem;
        whenModal([&](QWidget *r) {
            auto *reason = qobject_cast<TFrmTAJZ_Reject *>(r);
            if (!reason) {
                problem = QStringLiteral("not the reason dialog");
                QMetaObject::invokeMethod(r, "reject");
                return;
            }
            reason->memReason->setFocus();
            qztest::typeText(reason->memReason, QStringLiteral("请补充对应基金"));
            if (!pressInModal(QStringLiteral("确定")))
                problem = QStringLiteral("no OK button");
        });
        QTest::mouseClick(w->btnReject, Qt::LeftButton);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        // The list sends the same call as the verify dialog, with state 2 because a creation is
        // sent back, and with the version read before the window was opened.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Reject")),
                 QStringList{QStringLiteral("<Param FundID=\"3\" ItemID=\"11\" state=\"2\" Reason=\"请补充对应基金\" Verify=\"1\" Version=\"%1\"/>")
                                 .arg(version)});
        // A creation sent back is gone both from the list and from the database.
        QCOMPARE(rowWithKey(f, 3, 11, StateNew), -1);
        QCOMPARE(qztest::keyState(fx.other(), 3, 11).state, -1);
        // The list was read once more after the call.
        QCOMPARE(fx.calls.last().method, QStringLiteral("TAJZSZ_List"));

        // Cancelled in the reason dialog: nothing is sent.
        QVERIFY(gotoRow(f, 3, 7, StateUnverified));
        // This row has state 0, and it can be sent back too, unlike the verified row tried above.
        updateActions();
        QVERIFY(w->btnReject->isEnabled());
        // Drops the calls recorded so far, among them the successful send-back, so that the check
        // after the click sees just what the cancelled attempt did.
        fx.calls.clear();
        whenModal([&](QWidget *) { pressInModal(QStringLiteral("取消")); });
        QTest::mouseClick(w->btnReject, Qt::LeftButton);
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_Reject")).isEmpty());
        QCOMPARE(qztest::keyState(fx.other(), 3, 7).state, 0);
    }

    void sendBackFollowsWorkflow_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("shown");
        // The value is the workflow parameter as text: with 1 the send-back is offered, with 3 it
        // is hidden.
        QTest::newRow("on") << "1" << true;
        QTest::newRow("off") << "3" << false;
    }
    void sendBackFollowsWorkflow()
    {
        QFETCH(QString, setting);
        QFETCH(bool, shown);
        // Set before the window is opened, and put back right after opening, ahead of the checks:
        // a failed check returns at once and would otherwise leave the later tests without the
        // workflow. Both changes are logged as 复核设置 steps, which historyOfPeriod has to allow for.
        QVERIFY(fx.setParam(setting));
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(fx.setParam(QString::number(WorkflowOn)));
        QCOMPARE(w->btnReject->isVisibleTo(w), shown);
        QCOMPARE(f->acReject->isVisible(), shown);
        // The gap belongs to the verify buttons and has to go with them.
        QCOMPARE(w->tbgap_verify->isVisibleTo(w), shown);
        // History is there either way.
        QVERIFY(w->btnHistory->isVisibleTo(w));
        QVERIFY(w->btnHistoryQuery->isVisibleTo(w));
        QCOMPARE(w->btnHistory->defaultAction(), static_cast<QAction *>(f->acHistory));
        // The position is compared only when the button is shown, since a hidden button has no
        // meaningful place in the toolbar.
        QVERIFY(w->btnReject->x() > w->btnUndo->x() || !shown);
        QVERIFY(w->btnHistory->x() > w->btnPrint->x());
        QVERIFY(w->btnHistoryQuery->x() > w->btnHistory->x());
        QVERIFY(w->btnClose->x() > w->btnHistoryQuery->x());
    }

    // A setting's history through creation, verification, modification and send-back: one row
    // per step, the values changed since the setting's step before drawn in the pending colour,
    // export and print of what the grid shows.
    void historyOfOneSetting()
    {
        const int bh = steppedSetting();
        QVERIFY(bh > 0);
        TFrmTAJZ_Container *w = fx.openAs(1002, QStringLiteral("3"));
        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(gotoRow(f, 3, bh, StateVerified));
        updateActions();
        QVERIFY(w->btnHistory->isEnabled());
        QCOMPARE(f->acHistory->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
        QCOMPARE(f->NacHistory->Action(), f->acHistory);

        // Both files go to the fixture's own directory, and their names are handed to the export
        // and print actions before the buttons are clicked.
        const QString xlsx = fx.dir.filePath(QStringLiteral("history.xlsx"));
        const QString pdf = fx.dir.filePath(QStringLiteral("history.pdf"));
        QString problem, subject;
        QStringList ops, states, users, reasons;
        QList<QPair<QString, bool>> marks; // "row/field" and whether marked
        QList<QPair<QString, int>> reds;
        bool mode = false;
        int rows = -1, daysColumn = -1;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTAJZ_History *>(m);
            if (!dlg) {
                problem = QStringLiteral("not the history window: ") + m->metaObject()->className();
                QMetaObject::invokeMethod(m, "reject");
                return;
            }
            // The window has two forms. For one setting the filter panel must be hidden, as there
            // is neither a period nor an operator to choose.
            mode = dlg->Mode() == TFrmTAJZ_History::hmSetting && !dlg->pnlFilter->isVisible();
            subject = dlg->lblSubject->text();
            TDBGridEh *g = dlg->DBGridEh1;
            rows = g->RowCount();
            // The position among the visible columns, since the export holds what the grid shows;
            // it is turned into the sheet's column letter further down. A hidden or missing column
            // gives -1.
            daysColumn = int(g->VisibleColumns().indexOf(gridColumn(g, QStringLiteral("L_JZTS"))));
            // The texts are copied while the window is open and compared after it has closed.
            for (int r = 0; r < rows; ++r) {
                ops << cellText(g, r, QStringLiteral("VC_OP"));
                states << cellText(g, r, QStringLiteral("_STATE"));
                users << cellText(g, r, QStringLiteral("_USER"));
                reasons << cellText(g, r, QStringLiteral("VC_REASON"));
            }
            shoot(dlg, QStringLiteral("sendback_history_window.png"));
            // Each cell is compared with the step before. The verification fills in the checker
            // (1/VC_FHR), and the modification changes days and date type (2/L_JZTS, 2/vc_jzrqlx).
            // The send-back repeats the 9 days, so 3/L_JZTS is not marked. The other cells stay as
            // they were and guard against marking too much.
            const struct {
                int row;
                const char *field;
            } cells[] = {{0, "L_JZTS"}, {1, "VC_FHR"}, {1, "L_JZTS"}, {2, "L_JZTS"}, {2, "vc_jzrqlx"},
                         {2, "vc_jjdm"}, {3, "L_JZTS"}, {3, "VC_JGID"}};
            for (const auto &c : cells) {
                const QString key = QStringLiteral("%1/%2").arg(c.row).arg(QLatin1String(c.field));
                // Two separate checks for the same cell: whether the window regards it as changed,
                // and whether the grid really draws it in red.
                marks << qMakePair(key, dlg->IsChanged(c.row, QString::fromLatin1(c.field)));
                reds << qMakePair(key, redPixels(g, c.row, QString::fromLatin1(c.field)));
            }
            dlg->FExportAction->SetFileName(xlsx);
            QTest::mouseClick(dlg->btnExcel, Qt::LeftButton);
            dlg->FPrintAction->SetOutputFileName(pdf);
            QTest::mouseClick(dlg->btnPrint, Qt::LeftButton);
            QTest::mouseClick(dlg->btnClose, Qt::LeftButton);
            // If 关闭 had no effect, the window is closed here so that the key click that opened it
            // can return.
            if (dlg->isVisible()) {
                problem = QStringLiteral("关闭 left the window open");
                dlg->reject();
            }
        });
        // Opens the window with the shortcut rather than the button; the call returns once the
        // handler above has closed the window.
        QTest::keyClick(f->DBGridEh1, Qt::Key_H, Qt::ControlModifier);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        QVERIFY(mode);
        // One call in all: export and print work from the rows already loaded.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_History")),
                 QStringList{QStringLiteral("<Param FundID=\"3\" ItemID=\"%1\"/>").arg(bh)});
        QVERIFY2(subject.contains(QStringLiteral("货币市场分级基金")) && subject.contains(QString::number(bh)), qPrintable(subject));
        QCOMPARE(rows, 4);
        QCOMPARE(ops, QStringList({"新增", "复核", "修改", "退回"}));
        // Each text joins the state before and the state after. A new setting starts from 无, and
        // the send-back returns from 修改 to 已复核.
        QCOMPARE(states, QStringList({"无→新增", "新增→已复核", "已复核→修改", "修改→已复核"}));
        QCOMPARE(users, QStringList({"1001 经办员", "1002 复核员", "1001 经办员", "1002 复核员"}));
        QCOMPARE(reasons, QStringList({"", "", "", "天数应为7天"}));
        // In the same order as the cells read above. The loop below pairs both lists by index, so
        // a cell added in one place must be added in the other.
        const QList<QPair<QString, bool>> expected = {
            {"0/L_JZTS", false}, {"1/VC_FHR", true},   {"1/L_JZTS", false}, {"2/L_JZTS", true},
            {"2/vc_jzrqlx", true}, {"2/vc_jjdm", false}, {"3/L_JZTS", false}, {"3/VC_JGID", false}};
        QCOMPARE(marks, expected);
        for (int i = 0; i < reds.size(); ++i) {
            if (expected[i].second)
                QVERIFY2(reds[i].second > 0, qPrintable(reds[i].first));
            else
                QVERIFY2(reds[i].second == 0, qPrintable(reds[i].first));
        }

        // The export holds what the grid showed: titles, the texts of codes and of two fields.
        QVERIFY(QFile::exists(xlsx));
        // A workbook normally keeps its texts in one shared table and the cells just refer to it,
        // so this table shows which texts were exported, though not where they stand.
        const QStringList strings = sharedStrings(xlsx);
        for (const char *text : {"时间", "操作", "操作员", "状态", "分级基金代码", "机构代码", "机构名称", "业务类型",
                                 "对应基金", "结转天数", "结转日期类型", "修改人", "复核人", "说明/退回原因", "新增", "复核",
                                 "修改", "退回", "1001 经办员", "1002 复核员", "无→新增", "修改→已复核", "申购",
                                 "香港/国内交易所共同交易日", "天数应为7天", "163001", "004"})
            QVERIFY2(strings.contains(QString::fromUtf8(text)), text);
        QVERIFY(!strings.contains(QStringLiteral("编号"))); // the one-setting form has no key columns
        const QString sheet = unzipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml"));
        // The days are numbers in their column, below the title and the column titles.
        QVERIFY(daysColumn >= 0 && daysColumn < 26);
        // The column letter comes from the position, for example 9 gives J. A cell such as <c
        // r="J4"><v>5</v></c> yields row 4 and value 5, noted as "4=5". The attributes are
        // captured as well because they tell a text from a number.
        const QRegularExpression number(
            QStringLiteral("<c r=\"%1(\\d+)\"([^>]*)><v>([^<]*)</v></c>").arg(QChar(u'A' + daysColumn)));
        QStringList days;
        for (auto it = number.globalMatch(sheet); it.hasNext();) {
            const QRegularExpressionMatch mt = it.next();
            if (!mt.captured(2).contains(QStringLiteral(" t="))) // texts (the column's title) are no numbers
                days << mt.captured(1) + u'=' + mt.captured(3);
        }
        // Below the title, the line saying what the export covers, then the column titles.
        QVERIFY2(days == QStringList({"4=5", "5=5", "6=9", "7=9"}), qPrintable(days.join(u',')));
        bool covers = false;
        for (const QString &t : strings)
            covers = covers || (t.startsWith(QStringLiteral("账套：")) && t.contains(QStringLiteral("编号：")));
        QVERIFY2(covers, "the export does not say which setting it covers");
        // The changed values keep their colour: a font in the pending colour.
        const QString styles = unzipEntry(xlsx, QStringLiteral("xl/styles.xml"));
        // The style sheet writes colours as alpha, red, green and blue in upper-case hex. name()
        // gives "#rrggbb", so the "#" is dropped and "FF" for opaque put in front.
        QVERIFY2(styles.contains(QStringLiteral("rgb=\"FF%1\"").arg(PendingFontColor().name().mid(1).toUpper())),
                 qPrintable(styles.left(1500)));
        QFile printed(pdf);
        QVERIFY(printed.open(QIODevice::ReadOnly));
        // A PDF file begins with these five characters, so this shows that a document was written;
        // what is printed on it is not examined.
        QVERIFY(printed.read(5) == "%PDF-");
    }

    // The history of the chosen account sets over a period: the last 30 days at first, all
    // operators, then one operator's steps only.
    void historyOfPeriod()
    {
        // Makes sure that the period holds steps by both 1001 and 1002 on account set 3, even when
        // this test runs alone.
        QVERIFY(steppedSetting() > 0);
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("3"));
        updateActions();
        QVERIFY(w->btnHistoryQuery->isEnabled());
        QCOMPARE(w->btnHistoryQuery->text(), QStringLiteral("变更历史查询"));
        // The window's dates are compared with the database's date, so a differing clock on the
        // test machine does no harm.
        const QDate today = DatabaseDate().date();
        QString problem, firstUser;
        QDate from, to;
        QSet<int> allUsers, filteredUsers, books;
        int all = -1, filtered = -1, empty = -1;
        // workflowRowShown starts as true, and a single 复核设置 row with an account set, a reason or
        // a wrong state text turns it false.
        bool keyColumns = false, workflowRowShown = true;
        QRect shownAt, screenArea;
        int leastWidth = 0;
        whenModal([&](QWidget *m) {
            auto *dlg = qobject_cast<TFrmTAJZ_History *>(m);
            if (!dlg) {
                problem = QStringLiteral("not the history window");
                QMetaObject::invokeMethod(m, "reject");
                return;
            }
            if (dlg->Mode() != TFrmTAJZ_History::hmPeriod || !dlg->pnlFilter->isVisible())
                problem = QStringLiteral("not the period form");
            // The size is taken while the window is open; afterwards the dialog may no longer
            // exist.
            shownAt = dlg->geometry();
            leastWidth = dlg->minimumSizeHint().width();
            screenArea = dlg->screen()->availableGeometry();
            from = dlg->dtpFrom->DateTime().date();
            to = dlg->dtpTo->DateTime().date();
            firstUser = dlg->cbUser->itemText(0);
            TDBGridEh *g = dlg->DBGridEh1;
            keyColumns = gridColumn(g, QStringLiteral("L_ZTBH"))->Visible() && gridColumn(g, QStringLiteral("L_BH"))->Visible();
            // The rows of the first query, which the window has made by itself on opening, with
            // the dates it proposes and without an operator.
            all = g->RowCount();
            for (int r = 0; r < all; ++r) {
                allUsers << g->FieldValueAt(r, QStringLiteral("L_USER")).toInt();
                // Changes of the workflow setting (the other tests make some) belong to no set.
                if (cellText(g, r, QStringLiteral("VC_OP")) != QStringLiteral("复核设置"))
                    books << g->FieldValueAt(r, QStringLiteral("L_ZTBH")).toInt();
                else if (!cellText(g, r, QStringLiteral("L_ZTBH")).isEmpty() || !cellText(g, r, QStringLiteral("VC_REASON")).isEmpty()
                         || !QRegularExpression(QStringLiteral("^[123]→[123]$")).match(cellText(g, r, QStringLiteral("_STATE"))).hasMatch())
                    workflowRowShown = false;
            }
            // Picks the operator by code, as the list of users shows more than the number; the
            // next query must then carry User="1001".
            dlg->cbUser->SetCodeText(QStringLiteral("1001"));
            QTest::mouseClick(dlg->btnQuery, Qt::LeftButton);
            filtered = g->RowCount();
            shoot(dlg, QStringLiteral("sendback_history_period.png"));
            // The workflow's changes stay in view whoever is chosen: they change what later steps mean.
            for (int r = 0; r < filtered; ++r)
                if (cellText(g, r, QStringLiteral("VC_OP")) != QStringLiteral("复核设置"))
                    filteredUsers << g->FieldValueAt(r, QStringLiteral("L_USER")).toInt();
            // A period after today has no steps.
            dlg->dtpFrom->SetDateTime(QDateTime(today.addDays(1), QTime(0, 0)));
            dlg->dtpTo->SetDateTime(QDateTime(today.addDays(2), QTime(0, 0)));
            QTest::mouseClick(dlg->btnQuery, Qt::LeftButton);
            empty = g->RowCount();
            // An end before the start is refused here, unasked.
            dlg->dtpTo->SetDateTime(QDateTime(today, QTime(0, 0)));
            // From is still tomorrow and To is now today. The window must answer with its own
            // message, and the list of calls checked below has no fourth entry.
            QTest::mouseClick(dlg->btnQuery, Qt::LeftButton);
            QTest::mouseClick(dlg->btnClose, Qt::LeftButton);
        });
        QTest::mouseClick(w->btnHistoryQuery, Qt::LeftButton);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // No wider than its screen (here the test's own, narrow one) unless its fields need it, and
        // no taller.
        QVERIFY2(shownAt.width() <= qMax(screenArea.width(), leastWidth) && shownAt.height() <= screenArea.height(), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                              .arg(shownAt.x()).arg(shownAt.y()).arg(shownAt.width())
                                                              .arg(shownAt.height()).arg(screenArea.width()).arg(screenArea.height())));
        // The proposed period starts 30 days back and includes today.
        QCOMPARE(from, today.addDays(-30));
        QCOMPARE(to, today);
        QCOMPARE(firstUser, QStringLiteral("<全部>"));
        QVERIFY(keyColumns);
        // More rows than the four steps of the one setting, so the period form is not limited to a
        // single key.
        QVERIFY(all > 4);
        QCOMPARE(books, QSet<int>{3});
        QVERIFY(workflowRowShown); // no account set; the setting's values where the states stand
        QVERIFY(allUsers.contains(1001) && allUsers.contains(1002));
        // 1001 has at least two steps, the creation and the modification of the stepped setting.
        // The filter must also drop something, as 1002 has steps in the period.
        QVERIFY(filtered >= 2 && filtered < all);
        QCOMPARE(filteredUsers, QSet<int>{1001});
        QCOMPARE(empty, 0);
        const QString day = QStringLiteral("yyyy-MM-dd");
        // Three queries with their exact attributes: without User for <全部>, then with the operator
        // chosen, then with the future period while the operator is still selected.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_History")),
                 QStringList({QStringLiteral("<Param FundID=\"3\" From=\"%1\" To=\"%2\"/>")
                                  .arg(today.addDays(-30).toString(day), today.toString(day)),
                              QStringLiteral("<Param FundID=\"3\" From=\"%1\" To=\"%2\" User=\"1001\"/>")
                                  .arg(today.addDays(-30).toString(day), today.toString(day)),
                              QStringLiteral("<Param FundID=\"3\" From=\"%1\" To=\"%2\" User=\"1001\"/>")
                                  .arg(today.addDays(1).toString(day), today.addDays(2).toString(day))}));
        QCOMPARE(fx.messages.size(), 1);
        QCOMPARE(fx.messages[0].text, QStringLiteral("截止日期不能早于起始日期"));
    }

    // 修改时间 and 复核时间: hidden at first, beside the people they belong to, shown from the
    // list's column menu with the time of day.
    void optionalTimeColumns()
    {
        // A creation verified now carries its verification time.
        QVERIFY(serverCall(1002, QStringLiteral("TAJZSZ_Verify"),
                           QStringLiteral("<Param FundID=\"1\"  ItemID=\"11\" state=\"2\" Version=\"%1\"/>").arg(fx.version(1, 11)))
                >= 0);
        TFrmTAJZ_Container *w = fx.openAs(1003, QStringLiteral("1"));
        TFrameTAJZ_List *f = frameOf(w);
        TColumnEh *xg = f->FindColumn(QStringLiteral("D_XGSJ"), false);
        TColumnEh *fh = f->FindColumn(QStringLiteral("D_FHSJ"), false);
        QVERIFY(xg && fh);
        QVERIFY(!xg->Visible() && !fh->Visible());
        QCOMPARE(xg->Title()->Caption(), QStringLiteral("修改时间"));
        QCOMPARE(fh->Title()->Caption(), QStringLiteral("复核时间"));
        // Each time column stands directly to the right of the person it belongs to.
        QCOMPARE(xg->Index(), f->FindColumn(QStringLiteral("VC_LLR"), false)->Index() + 1);
        QCOMPARE(fh->Index(), f->FindColumn(QStringLiteral("VC_FHR"), false)->Index() + 1);
        // The list's data carries both times even while the columns are hidden.
        QVERIFY(f->DataSet()->hasField(QStringLiteral("D_XGSJ")) && f->DataSet()->hasField(QStringLiteral("D_FHSJ")));

        TDBGridEh *g = f->DBGridEh1;
        // Opens the pop-up menu the way a right click does and returns the submenu 显示, or null if
        // it is missing. The event goes to the child widget under the cell's centre, so the point
        // is converted to that widget's coordinates and to the screen's.
        auto openMenu = [&]() -> QMenu * {
            const QPoint p = g->CellRect(0, 2).center();
            QWidget *vp = g->childAt(p);
            QContextMenuEvent e(QContextMenuEvent::Mouse, vp->mapFrom(g, p), vp->mapToGlobal(vp->mapFrom(g, p)));
            QApplication::sendEvent(vp, &e);
            TMenuItem *show = f->PopupMenu1->Items()->Find(QStringLiteral("显示"));
            return show ? show->menu() : nullptr;
        };
        QMenu *sub = openMenu();
        QVERIFY(sub);
        // The main menu is hidden first, so that the submenu can be opened alone at a fixed place
        // and take a real click.
        f->PopupMenu1->hide();
        TMenuItem *item = f->PopupMenu1->Items()->Find(QStringLiteral("显示"))->Find(QStringLiteral("修改时间"));
        QVERIFY(item);
        QVERIFY(!item->Checked());
        sub->popup(QPoint(10, 10));
        // The click needs a menu that is already on the screen, where the item's geometry is
        // settled.
        QVERIFY(QTest::qWaitForWindowExposed(sub));
        QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(item).center());
        QVERIFY(xg->Visible());
        // Only the column that was clicked may appear; the other time column stays hidden.
        QVERIFY(!fh->Visible());
        QVERIFY(gotoRow(f, 1, 11, StateVerified));
        // recNo() counts from 1 and the grid's rows from 0, so record 1 is row 0.
        const int row = f->DataSet()->recNo() - 1;
        const QDateTime t = f->DataSet()->fieldValue(QStringLiteral("D_XGSJ")).toDateTime();
        QVERIFY(t.isValid());
        QCOMPARE(xg->DisplayTextAt(row).isEmpty(), false);
        TColCellParamsEh p;
        xg->GetColCellParams(row, p);
        // The text must hold date and time down to the second, not the date alone.
        QCOMPARE(p.Text, t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QVERIFY(f->DataSet()->fieldValue(QStringLiteral("D_FHSJ")).toDateTime().isValid());
        // The setting was verified after it was created, so its verification time cannot lie
        // before the modification time.
        QVERIFY(f->DataSet()->fieldValue(QStringLiteral("D_FHSJ")).toDateTime() >= t);
        // Opened a second time because the tick must follow the column's new state; the item is
        // looked up again instead of using the earlier pointer.
        openMenu();
        f->PopupMenu1->hide();
        QVERIFY(f->PopupMenu1->Items()->Find(QStringLiteral("显示"))->Find(QStringLiteral("修改时间"))->Checked());
    }
};

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSendBack)
#include "tst_sendback.moc"
