// SPDX-License-Identifier: MIT
// The settings window against a real demo database: its tools per verification setting, the
// query it gives its frame, the selection rule, message 1594, the navigation tree, the exports.
#include "SettingsFixture.h"
#include "NamedSharedMemory.h"
#include "QzWorkflow.h"
#include "Variants.h"
#include "qzTAJZSZ.h"
#include "qzexportutils.h"
#include "qzwindowmessage.h"

#include <QLabel>
#include <QProcess>
#include <QToolButton>
#include <QTreeWidget>

using namespace settingstest;
using namespace qz::workflow;

namespace {
// Has the factory signature AddFunctionNode expects but makes no widget, so navigationGroups can
// select a node whose frame cannot be made. It differs from passing nullptr as the factory, which
// AddFunctionNode refuses outright.
QWidget *QZ_STDCALL nullFactory(QWidget *, int32_t, TGetParamCode, void *) { return nullptr; }
} // namespace

// The cases share one fixture, and so one demo database and one login, while windows are opened
// afresh by each case that needs one. Changes to the data stay for the cases after it:
// selectionAnswer raises the version of key 1/4, and exports verifies record 3/11. Expected
// versions are therefore read from the database at run time, not written as constants. Where a
// test has a _data slot, its columns are fetched by name in the slot beside it.
class TestSettingsWindow : public QObject {
    Q_OBJECT
    Fixture fx;

private Q_SLOTS:
    // Runs once before the first case; if it fails, Qt Test runs none of them. User 1003 is the
    // login the cases start from, and neither init nor cleanup restores it, so a case that logs in
    // as someone else ends by logging 1003 in again.
    void initTestCase()
    {
        QString error;
        QVERIFY2(fx.create(&error), qPrintable(error));
        QVERIFY2(fx.login(1003, &error), qPrintable(error));
    }
    // Qt Test calls this before each data row as well as each plain case. Checks such as "no
    // messages" or "the last call" rely on the records being empty at that point.
    void init()
    {
        fx.messages.clear();
        fx.calls.clear();
        fx.answer = QZ_IDOK;
    }
    // Runs after a failed case too, so windows left open by an early return are closed here. The
    // parameter is written back because toolsPerVerifySetting leaves 2 or 3 in it, while later
    // cases such as listParams expect Verify="1" in the request.
    void cleanup()
    {
        fx.closeWindows();
        QVERIFY(fx.setParam(QString::number(WorkflowOn)));
    }

    // Settings 1 and 2 both turn the verify tools on; only 2 also shows the warning in Label12.
    // Setting 3 hides both the tools and the warning.
    void toolsPerVerifySetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("verifyOn");
        QTest::addColumn<bool>("warning");
        QTest::newRow("1 on") << "1" << true << false;
        QTest::newRow("2 on, modifier may not verify") << "2" << true << true;
        QTest::newRow("3 off") << "3" << false << false;
    }
    // The parameter is stored before the window opens, so the window comes up with the setting
    // under test. The checks then go from the window's own property to its buttons, to the frame
    // inside it, and at last to the request sent for the list.
    void toolsPerVerifySetting()
    {
        QFETCH(QString, setting);
        QFETCH(bool, verifyOn);
        QFETCH(bool, warning);
        QVERIFY(fx.setParam(setting));
        TFrmTAJZ_Container *w = fx.openWindow();
        QVERIFY(w);
        QCOMPARE(w->property("IsVerifyEnabled").toBool(), verifyOn);
        QCOMPARE(w->metaObject()->property(w->metaObject()->indexOfProperty("IsVerifyEnabled")).isWritable(), false);
        QCOMPARE(w->property("qzFuncCode").toString(), QStringLiteral("TAJZSZ"));
        // isVisibleTo(w) tells whether the button would show if the window did, so the result
        // depends on the button's own flag and not on whether the window is on screen.
        QCOMPARE(w->btnVerify->isVisibleTo(w), verifyOn);
        QCOMPARE(w->btnUndo->isVisibleTo(w), verifyOn);
        QCOMPARE(w->tbgap_verify->isVisibleTo(w), verifyOn);
        QCOMPARE(w->tbHint->isVisibleTo(w), verifyOn);
        QCOMPARE(w->Label12->isVisibleTo(w), warning);
        QVERIFY(!w->Panel1->isVisibleTo(w));

        TFrameTAJZ_List *f = frameOf(w);
        QVERIFY(f);
        QCOMPARE(f->VerifyEnabled(), verifyOn);
        QCOMPARE(bool(f->FindColumn(QStringLiteral("state"), false)), verifyOn);
        QCOMPARE(bool(f->FindColumn(QStringLiteral("VC_FHR"), false)), verifyOn);
        QCOMPARE(f->acUndo->isVisible(), verifyOn);
        // The buttons carry the frame's actions (captions from the actions), in toolbar order.
        QCOMPARE(w->btnEdit->defaultAction(), f->acEdit);
        QCOMPARE(w->btnExcel->defaultAction(), f->acExcel());
        // The cast gives both sides the type QAction *, which QCOMPARE needs to compare them as
        // the same kind of pointer.
        QCOMPARE(w->btnPrint->defaultAction(), static_cast<QAction *>(w->FPrintAction));
        QCOMPARE(w->btnUndo->text(), QStringLiteral("撤回"));
        const QStringList order = {"BtnOpen", "btnAdd", "btnEdit", "btnDel", "btnVerify", "btnUndo", "btnRefresh",
                                   "btnExcel", "btnPrint", "btnClose"};
        const QStringList captions = {"查看", "新建", "编辑", "删除", "复核", "撤回", "刷新", "导出", "打印", "关闭"};
        // Starts at -1 so that a first button at x = 0 still counts as further right. Hidden
        // buttons are skipped below: with setting 3, btnRefresh is compared with btnDel, because
        // btnVerify and btnUndo between them are not shown.
        int lastX = -1;
        for (int i = 0; i < order.size(); ++i) {
            auto *b = w->findChild<QToolButton *>(order[i]);
            QVERIFY(b);
            QCOMPARE(b->text(), captions[i]);
            if (b->isVisibleTo(w)) {
                QVERIFY2(b->x() > lastX, qPrintable(order[i]));
                lastX = b->x();
            }
        }

        // Verify and undo are never offered while the workflow is off.
        selectBooks(w, QStringLiteral("1"));
        QVERIFY(f->DataSetHasRows());
        // Row 11 is a creation by 1001, not by the logged-in 1003, so setting 2 admits it as well
        // as setting 1. The only thing left that can turn the answer below to Null is the workflow
        // being off.
        QVERIFY(gotoRow(f, 1, 11, StateNew));
        QVariant sel;
        w->FrameMultiSelectAction(f, sel, QStringLiteral("verify"));
        QCOMPARE(VarIsNull(sel), !verifyOn);
        // The list asks with the workflow flag of the window.
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_List")).last().contains(
            QStringLiteral("Verify=\"%1\"").arg(verifyOn ? 1 : 0)));
        // value(0) gives an empty entry when the list is empty, where at(0) would assert, so the
        // text can be asked for even when the check passes.
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
    }

    // A first-time checker: no account set chosen yet. The window says to choose one, and the
    // disabled buttons say why; chosen, the list counts its rows and the ticked ones.
    void firstOpeningAsksForABook()
    {
        QString error;
        QVERIFY2(fx.login(1002, &error), qPrintable(error));
        TFrmTAJZ_Container *w = fx.openWindow();
        // Enabled states, tooltips and labels follow the selection in the idle update. The case
        // forces that update after each change, since the widgets could otherwise still show the
        // state before it.
        updateActions();
        QVERIFY(w->lblChooseBook->isVisible());
        QVERIFY(w->lblChooseBook->text().startsWith(QStringLiteral("请选择账套")));
        QVERIFY(!w->btnFind->isEnabled());
        QVERIFY2(w->btnFind->toolTip().contains(QStringLiteral("不可用：请先选择账套")), qPrintable(w->btnFind->toolTip()));
        QVERIFY2(w->btnVerify->toolTip().contains(QStringLiteral("请先选择账套")), qPrintable(w->btnVerify->toolTip()));
        selectBooks(w, QStringLiteral("1"));
        updateActions();
        QVERIFY(!w->lblChooseBook->isVisible());
        TFrameTAJZ_List *f = frameOf(w);
        QCOMPARE(w->lblCount->text(), QStringLiteral("共 %1 条").arg(f->DBGridEh1->RowCount()));
        // A verified row: 复核 says why it is not offered.
        QVERIFY(gotoRow(f, 1, 5, StateVerified));
        updateActions();
        QVERIFY(!w->btnVerify->isEnabled());
        QVERIFY2(w->btnVerify->toolTip().contains(QStringLiteral("当前记录不能操作：已复核")), qPrintable(w->btnVerify->toolTip()));
        // Nothing is ticked by hand here, yet the label must count one ticked row: switching to
        // multi-select ticks the current row. Cases that need ticks of their own therefore clear
        // SelectedNodes right after the switch.
        f->SetMultiSelect(true);
        updateActions();
        QCOMPARE(w->lblCount->text(), QStringLiteral("共 %1 条，已勾选 1 条").arg(f->DBGridEh1->RowCount()));
        f->SetMultiSelect(false);
        QVERIFY2(fx.login(1003, &error), qPrintable(error));
    }

    // GetListParams reads and writes the text it is given. With no account set chosen it returns
    // false and leaves the text empty; otherwise it puts FundID and Verify into the element
    // already there, after its existing attributes, or makes a new param element if the text is
    // empty.
    void listParams()
    {
        TFrmTAJZ_Container *w = fx.openWindow();
        QString param;
        QVERIFY(!w->GetListParams(param));
        QVERIFY(param.isEmpty());
        QVERIFY(fx.callsOf(QStringLiteral("TAJZSZ_List")).isEmpty()); // nothing asked without a choice
        w->cbztbh->SetCodeText(QStringLiteral("1,2"));
        QVERIFY(w->GetListParams(param));
        QCOMPARE(param, QStringLiteral("<param FundID=\"1,2\" Verify=\"1\"/>"));
        // A text already given keeps its other attributes.
        QString given = QStringLiteral("<param Mode=\"x\"/>");
        QVERIFY(w->GetListParams(given));
        QCOMPARE(given, QStringLiteral("<param Mode=\"x\" FundID=\"1,2\" Verify=\"1\"/>"));
        // The change of the selector reloaded the list with exactly that parameter.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_List")).last(), param);
        // Collecting the numbers into a set checks two things at once: both chosen account sets
        // have rows, and no row comes from a third one. The loop walks the frame's own dataset and
        // leaves it at the end.
        QSet<int> books;
        TADODataSet *ds = frameOf(w)->DataSet();
        for (ds->first(); !ds->eof(); ds->next())
            books << ds->fieldValue(QStringLiteral("L_ZTBH")).toInt();
        QCOMPARE(books, QSet<int>({1, 2}));
    }

    // "..." beside 账套 opens the account-set choice.
    void bookButtonOpensChoice()
    {
        TFrmTAJZ_Container *w = fx.openWindow();
        // The button is looked up by type and visibility, not by name, because the selector may
        // hold tool buttons that are hidden at the moment.
        QToolButton *dots = nullptr;
        for (QToolButton *b : w->cbztbh->findChildren<QToolButton *>())
            if (b->isVisible())
                dots = b;
        QVERIFY(dots);
        QVERIFY(!w->cbztbh->view()->isVisible());
        QTest::mouseClick(dots, Qt::LeftButton);
        // Retries while events are processed, so the case does not depend on the popup being on
        // screen as soon as the click returns.
        QTRY_VERIFY(w->cbztbh->view()->isVisible());
        QVERIFY(w->cbztbh->view()->model()->rowCount() > 0);
        w->cbztbh->hidePopup();
    }

    // The window acts on the message only when its second argument is SetBookWParam; the third is
    // then the number of the account set. The first message carries 1 there, so it leaves the
    // choice empty. sendEvent delivers at once, which is why the messages can live on the stack
    // and Result can be read on the next line.
    void windowMessage()
    {
        TFrmTAJZ_Container *w = fx.openWindow();
        QzWindowMessage other(SetBookMessage, 1, 2);
        QCoreApplication::sendEvent(w, &other);
        QCOMPARE(w->cbztbh->CodeText(), QString());
        QzWindowMessage m(SetBookMessage, SetBookWParam, 2);
        QCoreApplication::sendEvent(w, &m);
        QCOMPARE(m.Result, intptr_t(0));
        QCOMPARE(w->cbztbh->CodeText(), QStringLiteral("2"));
        TADODataSet *ds = frameOf(w)->DataSet();
        // Checked first, because the loop below would pass without comparing anything if the list
        // had no rows.
        QVERIFY(ds->active() && !ds->isEmpty());
        for (ds->first(); !ds->eof(); ds->next())
            QCOMPARE(ds->fieldValue(QStringLiteral("L_ZTBH")).toInt(), 2);
        // An account set the user has no right on selects nothing.
        QzWindowMessage unknown(SetBookMessage, SetBookWParam, 12);
        // Set 2 was chosen just before, so the empty text below shows that the refused number
        // clears the old choice instead of leaving it in place.
        QCoreApplication::sendEvent(w, &unknown);
        QCOMPARE(w->cbztbh->CodeText(), QString());
    }

    void moduleInterface()
    {
        TFrmTAJZ_Container *w = fx.openWindow();
        // The cast to an interface goes by its identifier string, not by C++ type. That string is
        // the contract with a host built separately, so the next check pins it: a changed
        // identifier would make the host's cast return null.
        IModuleWindow *iface = qobject_cast<IModuleWindow *>(static_cast<QObject *>(w));
        QVERIFY(iface);
        QCOMPARE(QByteArray(qobject_interface_iid<IModuleWindow *>()),
                 QByteArray("{49ABFB68-728E-467A-95FF-FA0C042DD4B4}"));
        QCOMPARE(iface->GetModuleInfo(), 0);
        // A QPointer turns null when its object is deleted, so testing it again after the rebuild
        // shows that the old frame is still alive.
        QPointer<TBaseListFrame> first = w->SelectedFrame();
        QVERIFY(first);
        // Rebuilding makes a new frame for the new node; the old one stays a child behind it.
        iface->BuildNavigationTree();
        QVERIFY(w->SelectedFrame());
        QVERIFY(w->SelectedFrame() != first.data());
        QVERIFY(first);
        // One top-level item after a second build means the tree is emptied first; appending would
        // leave two.
        QCOMPARE(w->tvYwlb->topLevelItemCount(), 1);
        QCOMPARE(w->tvYwlb->currentItem()->text(0), QStringLiteral("TA结转"));
    }

    void navigationGroups()
    {
        TFrmTAJZ_Container *w = fx.openWindow();
        // The first argument is a group path split at "|", with blanks around it dropped. " X|Y "
        // makes X with Y below it, and "X|Z" then finds the same X and adds only Z. So X is
        // counted once, and Y and Z have the same parent.
        TYwlbNode *y = w->AddFunctionNode(QStringLiteral(" X|Y "), QStringLiteral("f1"), 7, &SHOW_TAJZSZ);
        TYwlbNode *z = w->AddFunctionNode(QStringLiteral("X|Z"), QStringLiteral("f2"), 8, &SHOW_TAJZSZ);
        QVERIFY(!w->AddFunctionNode(QStringLiteral("X"), QStringLiteral("none"), 9, nullptr));
        int xs = 0;
        for (int i = 0; i < w->tvYwlb->topLevelItemCount(); ++i)
            xs += w->tvYwlb->topLevelItem(i)->text(0) == QLatin1String("X");
        QCOMPARE(xs, 1);
        QTreeWidgetItem *gy = y->parent();
        QTreeWidgetItem *gz = z->parent();
        QVERIFY(gy && gz && gy != gz);
        QCOMPARE(gy->text(0), QStringLiteral("Y"));
        QCOMPARE(gz->text(0), QStringLiteral("Z"));
        QCOMPARE(gy->parent(), gz->parent());
        QCOMPARE(gy->parent()->text(0), QStringLiteral("X"));
        QCOMPARE(y->FuncCode, 7);
        // A group node cannot be selected; a function node makes its own frame once.
        QTreeWidgetItem *before = w->tvYwlb->currentItem();
        w->tvYwlb->setCurrentItem(gy);
        QCOMPARE(w->tvYwlb->currentItem(), before);
        // The first selection of a function node calls its factory and keeps the result in
        // ListFrame. Leaving the node and returning must find that same frame, so its rows and
        // ticks are not lost by browsing the tree.
        w->tvYwlb->setCurrentItem(y);
        QVERIFY(y->ListFrame);
        TBaseListFrame *made = y->ListFrame;
        w->tvYwlb->setCurrentItem(before);
        w->tvYwlb->setCurrentItem(y);
        QCOMPARE(y->ListFrame.data(), made);
        QCOMPARE(w->btnEdit->defaultAction(), made->acEdit);
        // Nodes never collapse.
        w->tvYwlb->expandAll();
        w->tvYwlb->collapseItem(gy->parent());
        QVERIFY(gy->parent()->isExpanded());
        // A factory that makes nothing leaves the buttons as they were.
        TYwlbNode *none = w->AddFunctionNode(QString(), QStringLiteral("空"), 3, &nullFactory);
        w->tvYwlb->setCurrentItem(none);
        QVERIFY(!none->ListFrame);
        // The buttons still carry the actions of the frame selected before, the one made for y,
        // since there is no new frame to take actions from.
        QCOMPARE(w->btnEdit->defaultAction(), made->acEdit);
    }

    // The rule table, row by row.
    void ruleTable_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<int>("rights");
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("mine"); // VC_LLR is the user
        QTest::addColumn<bool>("multi");
        QTest::addColumn<bool>("permitted");
        const int all = RightMaintain | RightDelete | RightVerify;
        struct Row {
            const char *name;
            const char *act;
            int rights, setting, state;
            bool mine, multi, permitted;
        };
        const Row rows[] = {
            {"edit verified", "edit", all, WorkflowOn, StateVerified, false, false, true},
            {"edit new", "edit", all, WorkflowOn, StateNew, false, false, true},
            {"edit pending change", "edit", all, WorkflowOn, StateModified, false, false, true},
            {"edit unverified", "edit", all, WorkflowOn, StateUnverified, false, false, true},
            {"edit pending deletion", "edit", all, WorkflowOn, StateDeleted, true, false, false},
            {"edit void", "edit", all, WorkflowOn, StateVoid, true, false, false},
            {"edit without maintain", "edit", RightDelete | RightVerify, WorkflowOn, StateVerified, true, false, false},
            {"edit off: rights only", "edit", RightMaintain, WorkflowOff, StateVoid, false, false, true},
            {"delete verified", "delete", all, WorkflowOn, StateVerified, false, false, true},
            {"delete pending", "delete", all, WorkflowOn, StateNew, true, false, false},
            {"delete pending deletion", "delete", all, WorkflowOn, StateDeleted, true, false, false},
            {"delete without right", "delete", RightMaintain | RightVerify, WorkflowOn, StateVerified, false, false, false},
            {"delete off: rights only", "delete", RightDelete, WorkflowOff, StateDeleted, false, false, true},
            {"verify new", "verify", all, WorkflowOn, StateNew, true, false, true},
            {"verify deletion", "verify", all, WorkflowOn, StateDeleted, false, false, true},
            {"verify unverified", "verify", all, WorkflowOn, StateUnverified, false, false, true},
            {"verify verified", "verify", all, WorkflowOn, StateVerified, false, false, false},
            {"verify void", "verify", all, WorkflowOn, StateVoid, false, false, false},
            {"verify without right", "verify", RightMaintain | RightDelete, WorkflowOn, StateNew, false, false, false},
            {"verify own change, setting 2", "verify", all, WorkflowOnOthersVerify, StateModified, true, false, false},
            {"verify other's change, setting 2", "verify", all, WorkflowOnOthersVerify, StateModified, false, false, true},
            {"verify own change, setting 7", "verify", all, 7, StateModified, true, false, true},
            {"verify off", "verify", all, WorkflowOff, StateNew, false, false, false},
            {"undo own new", "undo", all, WorkflowOn, StateNew, true, false, true},
            {"undo own deletion", "undo", all, WorkflowOn, StateDeleted, true, false, true},
            {"undo own change, setting 2", "undo", all, WorkflowOnOthersVerify, StateModified, true, false, true},
            {"undo other's change", "undo", all, WorkflowOn, StateModified, false, false, false},
            {"undo verified", "undo", all, WorkflowOn, StateVerified, true, false, false},
            {"undo own void, one row", "undo", all, WorkflowOn, StateVoid, true, false, false},
            {"undo own void, several rows", "undo", all, WorkflowOn, StateVoid, true, true, true},
            {"undo without maintain", "undo", RightDelete | RightVerify, WorkflowOn, StateNew, true, false, false},
            {"undo off", "undo", all, WorkflowOff, StateNew, true, false, false},
        };
        // The values are streamed in the order of the addColumn calls above; a new column has to
        // be added at the same place in both.
        for (const Row &r : rows)
            QTest::newRow(r.name) << QString::fromLatin1(r.act) << r.rights << r.setting << r.state << r.mine << r.multi
                                  << r.permitted;
    }
    void ruleTable()
    {
        QFETCH(QString, act);
        QFETCH(int, rights);
        QFETCH(int, setting);
        QFETCH(int, state);
        QFETCH(bool, mine);
        QFETCH(bool, multi);
        QFETCH(bool, permitted);
        const QString user = QStringLiteral("1003");
        // VC_LLR names the user who made the row's change. For "mine" it equals the user in the
        // context, 1003; otherwise it is 1001, which is what lets a row tell one's own change from
        // another's.
        const QString llr = mine ? user : QStringLiteral("1001");
        const std::optional<Operation> op = operationFromText(act);
        QVERIFY(op);
        using Facts = TFrmTAJZ_Container::RowFacts;
        using Context = TFrmTAJZ_Container::RuleContext;
        // RowPermitted is static and gets all it needs through these two structs, so the rule is
        // tested without a window or database. In Facts, the flag before the state and the one
        // before VC_LLR say whether the row has that column at all.
        const Context context{isWorkflowOn(setting), setting, user, multi};
        QCOMPARE(TFrmTAJZ_Container::RowPermitted(*op, Facts{uint32_t(rights), true, state, true, llr}, context),
                 permitted);
        // Without a state column every state condition fails; verify with setting 1 needs VC_LLR.
        if (isWorkflowOn(setting))
            QVERIFY(!TFrmTAJZ_Container::RowPermitted(*op, Facts{uint32_t(rights), false, state, true, llr},
                                                      Context{true, setting, user, multi}));
        // Setting 1 does not compare the owner with the user, yet verify must still be refused
        // when VC_LLR is missing. Rows that the table already refuses simply stay refused.
        if (*op == Operation::Verify && setting == WorkflowOn)
            QVERIFY(!TFrmTAJZ_Container::RowPermitted(*op, Facts{uint32_t(rights), true, state, false, QString()},
                                                      Context{true, WorkflowOn, user, multi}));
    }

    // The requests the frames send by name, in any case; anything else is no request.
    void operationNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("op"); // -1: none
        QTest::newRow("edit") << "edit" << int(Operation::Edit);
        QTest::newRow("delete upper case") << "DELETE" << int(Operation::Delete);
        QTest::newRow("verify mixed case") << "Verify" << int(Operation::Verify);
        QTest::newRow("undo") << "undo" << int(Operation::Undo);
        QTest::newRow("unknown request") << "view" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("prefix") << "edi" << -1;
    }
    // The optional is folded into an int so that "no operation" can stand in the table as -1. A
    // name that parses must also convert back to its lower-case form: "DELETE" gives Delete, which
    // gives "delete".
    void operationNames()
    {
        QFETCH(QString, text);
        QFETCH(int, op);
        const std::optional<Operation> parsed = operationFromText(text);
        QCOMPARE(parsed ? int(*parsed) : -1, op);
        if (parsed)
            QCOMPARE(operationText(*parsed), text.toLower());
    }

    // The selection answer on real rows: one row, and ticked rows with the answer's shape.
    void selectionAnswer_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<QString>("act");
        QTest::addColumn<QVariantList>("ticked"); // [book, id, state] triples
        QTest::addColumn<QVariantList>("admitted"); // indexes into ticked
        // Builds a NodeID: account set, record id and state. The state belongs to the key because
        // one record can have two rows, as record 4 has with its verified row and its pending
        // modification.
        auto key = [](int b, int id, int st) { return QVariant(QVariantList{b, id, st}); };
        // Rows of account set 1: 4/1 verified by 1003 with its modification 4/3 pending, 2/1 and 1/1
        // verified, 7/0 by 1001, 11/2 by 1001, 6/4 by 1003, 9/5 by 1001.
        QTest::newRow("delete: only the verified one without a pending change")
            << 1003 << "delete" << QVariantList{key(1, 11, StateNew), key(1, 2, StateVerified), key(1, 6, StateDeleted), key(1, 4, StateVerified)}
            << QVariantList{1};
        QTest::newRow("verify as 1002: pending ones")
            << 1002 << "verify" << QVariantList{key(1, 4, StateVerified), key(1, 7, StateUnverified), key(1, 6, StateDeleted), key(1, 9, StateVoid)}
            << QVariantList{1, 2};
        // Of the four, 6 was deleted by 1003 and so is not 1001's to undo. The void row 9 is
        // admitted only because several rows are ticked; it cannot stand first, since the first
        // key is also tried alone, where a void row is refused.
        QTest::newRow("undo as 1001: own pending and own void")
            << 1001 << "undo" << QVariantList{key(1, 7, StateUnverified), key(1, 6, StateDeleted), key(1, 9, StateVoid), key(1, 11, StateNew)}
            << QVariantList{0, 2, 3};
        QTest::newRow("edit as 1002: no maintain right") << 1002 << "edit" << QVariantList{key(1, 4, StateVerified)} << QVariantList{};
        QTest::newRow("delete as 1001: two admitted")
            << 1001 << "delete" << QVariantList{key(1, 2, StateVerified), key(1, 1, StateVerified)} << QVariantList{0, 1};
        // The refused key comes first on purpose: alone it must give Null, while among the ticked
        // rows the second key still makes an answer.
        QTest::newRow("delete as 1001: verified row whose modification is pending")
            << 1001 << "delete" << QVariantList{key(1, 4, StateVerified), key(1, 1, StateVerified)} << QVariantList{1};
        QTest::newRow("unknown request: nothing")
            << 1001 << "view" << QVariantList{key(1, 2, StateVerified), key(1, 1, StateVerified)} << QVariantList{};
    }
    void selectionAnswer()
    {
        QFETCH(int, user);
        QFETCH(QString, act);
        QFETCH(QVariantList, ticked);
        QFETCH(QVariantList, admitted);
        QString error;
        // Rows with versions of their own (4/1 deleted and withdrawn once before this case):
        // each entry is its NodeID with its own row's version.
        QVERIFY2(qztest::touchKey(fx.other(), 1, 4, &error), qPrintable(error));
        // Turns a key into the entry expected in the answer by appending the version now in the
        // database: [1, 4, 1] becomes [1, 4, 1, version]. It is used only after touchKey has
        // changed that version.
        auto entry = [this](const QVariant &key) {
            QVariantList l = key.toList();
            l << fx.version(l[0].toInt(), l[1].toInt());
            return QVariant(l);
        };
        QVERIFY2(fx.login(user, &error), qPrintable(error));
        TFrmTAJZ_Container *w = fx.openWindow();
        TFrameTAJZ_List *f = frameOf(w);
        selectBooks(w, QStringLiteral("1"));

        // One row: the current row alone, [1, NodeID with version] or Null.
        const QVariantList first = ticked.first().toList();
        QVERIFY(gotoRow(f, first[0].toInt(), first[1].toInt(), first[2].toInt()));
        QVariant sel;
        w->FrameMultiSelectAction(f, sel, act.toUpper()); // the request is read in lower case
        // The single row is the first ticked key, so index 0 among the admitted ones tells whether
        // it should be allowed on its own.
        if (admitted.contains(0)) {
            QCOMPARE(sel.toList().size(), 2);
            QCOMPARE(sel.toList()[0].toInt(), 1);
            QCOMPARE(VarCompareValue(sel.toList()[1], entry(ticked.first())), 0);
        } else {
            QVERIFY(VarIsNull(sel));
        }

        // Ticked rows: [k, admitted entries in tick order, empty...] sized to the ticks.
        f->SetMultiSelect(true);
        // Drops the tick that multi-select sets on the current row, so that the list holds just
        // this case's keys in the order given.
        f->SelectedNodes->Clear();
        for (const QVariant &k : ticked)
            f->SelectedNodes->Add(k);
        const int current = f->DataSet()->recNo();
        w->FrameMultiSelectAction(f, sel, act);
        QCOMPARE(f->DataSet()->recNo(), current); // the grid's row does not move
        if (admitted.isEmpty()) {
            QVERIFY(VarIsNull(sel));
        } else {
            // The answer keeps one place per ticked row whatever is admitted. For "undo as 1001",
            // four ticks with three admitted give five elements: 3, the entries for 7, 9 and 11,
            // then one Null.
            const QVariantList l = sel.toList();
            QCOMPARE(l.size(), ticked.size() + 1);
            QCOMPARE(l[0].toInt(), admitted.size());
            for (int i = 0; i < admitted.size(); ++i)
                QCOMPARE(VarCompareValue(l[i + 1], entry(ticked[admitted[i].toInt()])), 0);
            for (int i = admitted.size() + 1; i < l.size(); ++i)
                QVERIFY(VarIsNull(l[i]));
        }
        // The ticked keys themselves stay NodeIDs.
        QCOMPARE(f->SelectedNodes->items(), QVector<QVariant>(ticked.cbegin(), ticked.cend()));
        // Another frame, or nothing ticked, gets Null.
        TFrameTAJZ_List other;
        // sel still holds the answer from before, so Null here shows that it is overwritten and
        // not just left alone for a frame that is not the window's selected one.
        w->FrameMultiSelectAction(&other, sel, act);
        QVERIFY(VarIsNull(sel));
        f->SelectedNodes->Clear();
        w->FrameMultiSelectAction(f, sel, act);
        QVERIFY(VarIsNull(sel));
        QVERIFY2(fx.login(1003, &error), qPrintable(error));
    }

    // The buttons follow the rule through the idle updates.
    void buttonsFollowRule()
    {
        QString error;
        QVERIFY2(fx.login(1001, &error), qPrintable(error)); // maintain + delete
        TFrmTAJZ_Container *w = fx.openWindow();
        TFrameTAJZ_List *f = frameOf(w);
        updateActions();
        QVERIFY(!w->BtnOpen->isEnabled()); // no rows yet
        QVERIFY(!w->btnAdd->isEnabled());  // nothing selected: no rights
        selectBooks(w, QStringLiteral("1"));
        QVERIFY(gotoRow(f, 1, 2, StateVerified));
        updateActions();
        QVERIFY(w->BtnOpen->isEnabled());
        QVERIFY(w->btnAdd->isEnabled());
        QVERIFY(w->btnEdit->isEnabled());
        QVERIFY(w->btnDel->isEnabled());
        QVERIFY(!w->btnVerify->isEnabled());
        QVERIFY(!w->btnUndo->isEnabled()); // 1003 made it
        QVERIFY(w->btnExcel->isEnabled());
        // The verified row of a key whose modification waits: edited again, never deleted.
        QVERIFY(gotoRow(f, 1, 4, StateVerified));
        updateActions();
        QVERIFY(w->btnEdit->isEnabled());
        QVERIFY(!w->btnDel->isEnabled());
        QVERIFY(gotoRow(f, 1, 11, StateNew));
        updateActions();
        QVERIFY(!w->btnDel->isEnabled());
        QVERIFY(w->btnUndo->isEnabled()); // 1001's own creation
        // Two ticked editable rows: no edit, no view.
        f->SetMultiSelect(true);
        f->SelectedNodes->Clear();
        f->SelectedNodes->Add(QVariantList{1, 4, 1});
        f->SelectedNodes->Add(QVariantList{1, 1, 1});
        updateActions();
        QVERIFY(!w->btnEdit->isEnabled());
        QVERIFY(!w->BtnOpen->isEnabled());
        // One admitted row is enough for delete. Record 4 has a modification waiting and is
        // refused, but 1/1 is admitted, so the button stays enabled. Edit and view need a single
        // row and are off, although both rows could be edited one at a time.
        QVERIFY(w->btnDel->isEnabled());
        QVERIFY2(fx.login(1003, &error), qPrintable(error));
    }

    // Loading maps the block named from the host's process id; unloading closes it, removing
    // only a block the module had to make itself.
    void loadAndUnload_data()
    {
        QTest::addColumn<bool>("hostMadeBlock");
        QTest::newRow("host made the block") << true;
        QTest::newRow("module made the block") << false;
    }
    // The module is loaded in a process of its own, because the block's name contains the process
    // id and its fate can only be judged after unloading. The probe prints that id and a flag,
    // separated by a blank; the extra argument "host" makes it create the block before loading.
    void loadAndUnload()
    {
        QFETCH(bool, hostMadeBlock);
        const QString bin = qEnvironmentVariable("QZ_BIN_DIR", QCoreApplication::applicationDirPath());
        QProcess p;
        QStringList args{bin + QStringLiteral("/qzTAJZSZ")};
        if (hostMadeBlock)
            args << QStringLiteral("host");
        p.start(bin + QStringLiteral("/settings_loadprobe"), args);
        // Also returns false when the probe could not be started, so a missing executable fails
        // here and not at the parsing below.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).split(u' ');
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[1].trimmed(), QStringLiteral("1")); // the block was open while loaded
        const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(out[0]);
        // The host's own block outlives the module (the probe's host object never removes it);
        // the module's own block is gone with it.
        QCOMPARE(NamedSharedMemory::remove(name), hostMadeBlock);
    }

    void exports()
    {
        // TAJZSZ: 0 in the slot before anything, a new window each time, not shown.
        int32_t slot = 5;
        QWidget *a = TAJZSZ(u"TA结转设置", 0, &slot);
        QCOMPARE(slot, 0);
        QWidget *b = TAJZSZ(nullptr, 0, nullptr);
        QVERIFY(a && b && a != b);
        QVERIFY(!a->isVisible());
        // These windows come straight from the exported function, without a parent and without the
        // fixture's openWindow, so the case deletes them itself.
        QVERIFY(qobject_cast<TFrmTAJZ_Container *>(a));
        delete a;
        delete b;

        // SHOW_TAJZSZ: frames with empty names inside the parent, filling it, later on top.
        QWidget parent;
        parent.resize(500, 300);
        int asked = 0;
        struct Provider {
            int *asked;
            // The callback is a plain function pointer, so it is static and gets its object
            // through the void pointer. Both frames share one counter, which lets the case see how
            // often either of them asked.
            static bool code(void *o, QString &p)
            {
                ++*static_cast<Provider *>(o)->asked;
                p = QStringLiteral("<param FundID=\"3\" Verify=\"1\"/>");
                return true;
            }
        } provider{&asked};
        QWidget *f1 = SHOW_TAJZSZ(&parent, 1, &Provider::code, &provider);
        QWidget *f2 = SHOW_TAJZSZ(&parent, 1, &Provider::code, &provider);
        QVERIFY(f1 && f2 && f1 != f2);
        QCOMPARE(f1->objectName(), QString());
        QCOMPARE(f2->parentWidget(), &parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(f2->geometry(), parent.contentsRect());
        parent.resize(640, 420);
        QCoreApplication::processEvents();
        QCOMPARE(f1->geometry(), parent.contentsRect());
        // childAt returns the deepest widget under the point, so the loop climbs to the direct
        // child of parent. That child has to be f2, the frame made later, although f1 covers the
        // same area.
        QWidget *top = parent.childAt(100, 100);
        while (top && top->parentWidget() != &parent)
            top = top->parentWidget();
        QCOMPARE(top, f2);
        auto *list = qobject_cast<TFrameTAJZ_List *>(f2);
        list->RefreshList();
        // Creating, showing and resizing the two frames asked for no parameter; only the refresh
        // of f2 did.
        QCOMPARE(asked, 1);
        QVERIFY(list->DataSetHasRows());

        // dbsx: false when the verify dialog is cancelled, true when the record was verified.
        QString error;
        QVERIFY2(fx.login(1002, &error), qPrintable(error));
        // The account set is given as text and the record id as a number, so dbsx has to accept a
        // host's key in mixed types.
        const QVariantList key{QStringLiteral("3"), 11, 2}; // a creation by 1001
        bool pressed = false;
        // dbsx does not return until its dialog closes, so the key press is arranged beforehand
        // and runs while the dialog is open. Cancelling comes first because it leaves the record
        // pending for the second call, which really verifies it.
        whenModal([&](QWidget *) { pressed = pressInModal(QStringLiteral("取消")); });
        QVERIFY(!dbsx(0, QVariant(key), 0, 0));
        QVERIFY(pressed);
        pressed = false;
        // If the verify button cannot be pressed, the dialog is cancelled so that the test does
        // not hang. pressed stays false then, and the case fails below.
        whenModal([&](QWidget *) {
            pressed = pressInModal(QStringLiteral("复核"));
            if (!pressed)
                pressInModal(QStringLiteral("取消"));
        });
        QVERIFY(dbsx(0, QVariant(key), 0, 0));
        QVERIFY(pressed);
        QVERIFY2(fx.messages.isEmpty(), qPrintable(fx.messages.value(0).text));
        QVERIFY(fx.calls.last().method == QLatin1String("TAJZSZ_Verify") && fx.calls.last().rc >= 0);
        QVERIFY2(fx.login(1003, &error), qPrintable(error));

        // dbsx: a key that is no array is refused with an exception the host reports.
        QVERIFY_THROWS_EXCEPTION(std::exception, dbsx(0, QVariant(5), 0, 0));
        // An array with too few elements for a key is refused in the same way as a value that is
        // no array.
        QVERIFY_THROWS_EXCEPTION(std::exception, dbsx(0, QVariant(QVariantList{1}), 0, 0));
    }

    // A host's own selection rule for a frame of SHOW_TAJZSZ answers plain NodeIDs: the list
    // finds the versions of those keys in its rows, and delete and undo still carry them.
    void hostRuleWithoutVersions()
    {
        QString error;
        QVERIFY2(qztest::touchKey(fx.other(), 3, 2, &error), qPrintable(error)); // not version 1
        // Read after touchKey, so it is the version the list will load. It must be above 1, or a
        // request that always sent 1 could not be told from one that looked the version up.
        const int shown = fx.version(3, 2);
        QVERIFY(shown > 1);
        QWidget parent;
        struct Provider {
            static bool code(void *, QString &p)
            {
                p = QStringLiteral("<param FundID=\"3\" Verify=\"1\"/>");
                return true;
            }
        };
        auto *list = qobject_cast<TFrameTAJZ_List *>(SHOW_TAJZSZ(&parent, 1, &Provider::code, nullptr));
        QVERIFY(list);
        // No settings window surrounds this frame to pass the workflow flag on, so it is set by
        // hand; the requests checked below carry it as Verify="1".
        list->SetVerifyEnabled(true);
        QVariantList answer;
        // Captures answer by reference, so assigning it before each operation changes what the
        // rule returns without setting it again.
        list->MultiSelectAction = [&answer](QObject *, QVariant &sel, const QString &) { sel = answer; };
        list->RefreshList();
        QVERIFY(list->DataSetHasRows());

        // The key holds set, id and state but no version. Deleting the verified row, state 1,
        // leaves it as a pending deletion, state 4, so the undo below has to name the row by its
        // new state.
        answer = {1, QVariantList{3, 2, 1}};
        QVERIFY(list->DoDelNode(answer[1]));
        list->RefreshList(); // as the frame does after a change
        answer = {1, QVariantList{3, 2, 4}};
        QVERIFY(list->DoUndoNode(answer[1]));
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Del")),
                 QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"3\"  ItemID=\"2\" Version=\"%1\"/></Param>")
                                 .arg(shown)});
        // The deletion raised the version by one, so undo must send shown + 1. Sending the old
        // number would mean the list had kept the version from before the refresh.
        QCOMPARE(fx.callsOf(QStringLiteral("TAJZSZ_Undo")),
                 QStringList{QStringLiteral("<Param Verify=\"1\"><Item FundID=\"3\"  ItemID=\"2\" Version=\"%1\"/></Param>")
                                 .arg(shown + 1)});
        // Undo brings the record back to state 1, the state the key had before it was deleted.
        QCOMPARE(qztest::keyState(fx.other(), 3, 2).state, 1);
        QVERIFY2(fx.messages.size() == 2, qPrintable(fx.messages.value(2).text)); // the two confirmations
    }
};

// Supplies main with a QApplication, which the widgets need. The class is declared in a .cpp file,
// so its moc output has to be included after it.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settings_window.moc"
