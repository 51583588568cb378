// SPDX-License-Identifier: MIT
#pragma once
// The settings window: a container of list frames made through its navigation tree (one
// function here, "TA结转", whose panel stays hidden), the account-set selector whose choice is
// the frames' query, the toolbar routed to the selected frame's actions, and the selection rule
// that enforces the user's rights and the maker-checker rules on every operation.
#include "Base_ListFrame.h"
#include "QzWorkflow.h"
#include "ModuleInterface.h"

#include <QPointer>
#include <QString>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QToolButton;
class QTreeWidget;
class QzWindowMessage;
class TqzComboBook;
class TADORecordData;
class Recordset;
class TRepExportExcel;
class TRepPrintAction;
namespace Ui {
class TFrmTAJZ_Container;
}

// A node of the navigation tree; it does not own its frame (the window does).
class TYwlbNode : public QTreeWidgetItem {
public:
    TYwlbNode() : QTreeWidgetItem(UserType + 1) {}
    int32_t FuncCode = 0;
    TShowFrameFunc ShowFunc = nullptr;  // null for group nodes
    QPointer<TBaseListFrame> ListFrame; // made on the node's first selection
    int ImageIndex = -1;
    int SelectedIndex = -1;
};

class TFrmTAJZ_Container : public QWidget, public IModuleWindow {
    Q_OBJECT
    Q_INTERFACES(IModuleWindow)
    Q_PROPERTY(bool IsVerifyEnabled READ IsVerifyEnabled)
public:
    explicit TFrmTAJZ_Container(QWidget *AOwner = nullptr);
    ~TFrmTAJZ_Container() override;

    // Components of the form.
    QFrame *ToolBar1, *Panel1, *Panel2, *Panel3, *tbHint;
    QWidget *pnlClient; // where the frames live, below the selector
    QToolButton *BtnOpen, *btnAdd, *btnEdit, *btnDel, *btnVerify, *btnUndo, *btnRefresh, *btnExcel, *btnPrint,
        *btnClose;
    QToolButton *btnFind = nullptr, *btnMultiSelect = nullptr; // bound to the frame's 查找 and 多选
    QToolButton *btnReject, *btnHistory, *btnHistoryQuery; // 退回, 变更历史, 变更历史查询
    QToolButton *btnImport = nullptr; // 导入, its menu 下载导入模板 and 复制到其他账套
    QFrame *ToolButton7;
    QFrame *ToolButton1, *ToolButton2, *tbgap_verify, *ToolButton3, *ToolButton6;
    QLabel *lblZTBH, *Label1, *Label2, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11, *Label12;
    TqzComboBook *cbztbh;
    QTreeWidget *tvYwlb;
    TImageList *ImageList;   // tool images, 36 x 34
    TImageList *ilTreeView;  // tree images, 20 x 20

    // Own fields.
    int32_t FVerifySetting = qz::workflow::WorkflowOn;
    TRepPrintAction *FPrintAction = nullptr;
    TRepExportExcel *FExportAction = nullptr;
    // The history of the chosen account sets over a period (the window's own, not a frame's).
    TAction *actHistoryQuery = nullptr;
    TAction *actStatus = nullptr; // hidden: its idle update runs UpdateStatus
    QLabel *lblCount = nullptr;       // "共 N 条，已勾选 M 条"
    QLabel *lblChooseBook = nullptr;  // "请选择账套…" over the list while none is chosen

    // The row and tick counts, the hint while no account set is chosen, and the tool tips that
    // say what a button does and, while it is disabled, why.
    void UpdateStatus();
    // Why the request act is not offered for the current row or the ticked ones; "" when it is.
    QString DisabledReason(TBaseListFrame *frame, const QString &act);

    bool IsVerifyEnabled() const { return qz::workflow::isWorkflowOn(FVerifySetting); }

    void FormCreate();
    void FormShow();
    void RestoreBooks();
    void ApplyVerifySetting();

    // IModuleWindow.
    int32_t GetModuleInfo() override { return 0; }
    void BuildNavigationTree() override;

    TYwlbNode *AddFunctionNode(const QString &Path, const QString &Caption, int32_t Code, TShowFrameFunc Factory);
    TYwlbNode *FindOrAddGroupNode(const QString &Name, TYwlbNode *Parent);

    void tvYwlbChanging(QObject *Sender, QTreeWidgetItem *Node, bool &AllowChange);
    void tvYwlbCollapsing(QObject *Sender, QTreeWidgetItem *Node, bool &AllowCollapse);
    void tvYwlbChange(QObject *Sender, QTreeWidgetItem *Node);
    void cbztbhChange();

    // The frames' parameter provider: false (no request) while no account set is chosen.
    bool GetListParams(QString &AParam);
    static bool GetListParamsCode(void *object, QString &AParam);

    // The selection answer for a request ("edit", "delete", "verify", "undo"): Null, or
    // [k, NodeID1..NodeIDk] (one row), or [k, NodeIDs..., empty...] sized to the ticked rows.
    // While the data has L_VERSION each entry is its NodeID with the row's version appended.
    void FrameMultiSelectAction(QObject *Sender, QVariant &ASelects, const QString &act);
    // What the rule knows of one row. hasState and hasLLR: whether the data has those columns
    // (conditions on a missing one fail).
    struct RowFacts {
        uint32_t rights = 0; // the user's mask on the row's account set (else on the window)
        bool hasState = false;
        int state = -1;
        bool hasLLR = false;
        QString llr; // the row's last modifier, as text
    };
    // Who asks and how: the workflow on, its setting, the user as text, several rows at once.
    struct RuleContext {
        bool verifyOn = false;
        int verifySetting = qz::workflow::WorkflowOn;
        QString user;
        bool multi = false;
    };
    // The rule for one row.
    static bool RowPermitted(qz::workflow::Operation op, const RowFacts &row, const RuleContext &context);
    // Why the rule leaves a row out, in a few words ("已复核", "本人修改"); "" when it is admitted.
    static QString RowRefusal(qz::workflow::Operation op, const RowFacts &row, const RuleContext &context);
    // The ticked rows a request leaves out, counted by reason, as the operator reads it
    // ("另有 2 条不能复核：已复核 2 条。"); "" when none is left out.
    QString FrameRefusals(QObject *Sender, const QString &act);

    void acOpenUpdate(QObject *Sender);
    void acAddUpdate(QObject *Sender);
    void acEditUpdate(QObject *Sender);
    void acDelUpdate(QObject *Sender);
    void acVerifyUpdate(QObject *Sender);
    void acUndoUpdate(QObject *Sender);
    void acExportUpdate(QObject *Sender);
    // 退回: the verify rule on exactly one row.
    void acRejectUpdate(QObject *Sender);
    void actHistoryQueryExecute(QObject *Sender);
    void actHistoryQueryUpdate(QObject *Sender);

    void WMSetBook(QzWindowMessage &Message);

    TYwlbNode *SelectedNode() const;
    TBaseListFrame *SelectedFrame() const;

Q_SIGNALS:
    // A change was made through the window (the host re-reads what it shows of the same data).
    void DataChanged();

public Q_SLOTS:
    // Reads the selected frame's list again (the host calls it after a verification elsewhere).
    void ParamEdtChange(QObject *Sender = nullptr);

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void bindButton(QToolButton *button, QAction *action);
    void updateVerifyGap();
    void applyNodeImages(TYwlbNode *node, bool selected);
    uint32_t rowRights(bool hasBook, const QVariant &book);
    // Each ticked row of a multi-select frame with its version and why the rule refuses it ("" when
    // admitted), in tick order.
    using TickedVisit = std::function<void(const QVariant &id, const QVariant &version, bool hasVersion, const QString &refusal)>;
    void walkTicked(TBaseListFrame *frame, qz::workflow::Operation op, const TickedVisit &visit);
    // The read-only clone of the frame's rows, indexed by its key fields.
    TADORecordData &selectData(TBaseListFrame *frame);
    // Whether the rows hold a pending modification (state 3) of the key beside its verified row;
    // moves the clone.
    bool keyHasPendingChange(TBaseListFrame *frame, const QVariant &book, const QVariant &id);

    std::unique_ptr<Ui::TFrmTAJZ_Container> ui;
    TActionList *FReportActions = nullptr; // gives the report actions their images
    // The read-only clone the rule locates ticked keys in, kept while the frame shows the same
    // rows: the idle updates ask four times at every idle moment.
    std::unique_ptr<TADORecordData> FSelectData;
    QWeakPointer<Recordset> FSelectSource;
    QString FSelectFields;
    TYwlbNode *FFirstFunctionNode = nullptr;
    QTreeWidgetItem *FPreviousNode = nullptr;
    bool FDestroying = false;
    bool FRestoringBooks = false;
    bool FShowPending = true; // FormShow runs on the next showing
    bool FChanging = false;
};
