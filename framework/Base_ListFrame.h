// SPDX-License-Identifier: MIT
#pragma once
// The base list frame: a grid over one data set with the list actions (new, view, edit, delete,
// verify, withdraw, cancel verification, refresh, find, close), multi-selection by ticks and the
// display of the maker-checker workflow. It knows nothing of what the rows mean: a subclass
// supplies the rows (OnRefresh), declares the columns, names the key fields (LookField) and
// handles the node events; the window around it routes its toolbar to the actions.
//
// Events are std::function members named as the frame's events; a node event returning true
// means something changed, and the frame then re-reads the rows and re-locates the row.
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "qzaction.h"
#include "qzobjutils.h"
#include "qzpopupmenu.h"

#include <QFlags>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TBaseListFrame;
}
class TSelectForm;

enum TVerifyMode { vmUndo = 0x1, vmUnVerify = 0x2 };
Q_DECLARE_FLAGS(TVerifyModes, TVerifyMode)
Q_DECLARE_OPERATORS_FOR_FLAGS(TVerifyModes)

// NodeID by reference: the handler of a new row hands back the new row's NodeID.
using TAddNodeEvent = std::function<bool(QVariant &NodeID)>;
using TEditNodeEvent = std::function<bool(const QVariant &NodeID)>;
// Receives the data set shown now (null at first) and leaves in it the data set to show, open.
using TRefreshEvent = std::function<void(TADODataSet *&ADataSet)>;
using TCanSelectEvent = std::function<void(const QVariant &NodeID, bool &CanSelect)>;
// Leaves in ASelects Null or [k, NodeID1, ..., NodeIDk, ...] for the request act.
using TMultiSelectAction = std::function<void(QObject *Sender, QVariant &ASelects, const QString &act)>;

class TBaseListFrame : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString ID READ ID WRITE setID)
    Q_PROPERTY(QString LookField READ LookField WRITE SetLookField)
    Q_PROPERTY(bool SortEnabled READ SortEnabled WRITE SetSortEnabled)
    Q_PROPERTY(bool ColVisibility READ ColVisibility WRITE SetColVisibility)
    Q_PROPERTY(bool bShowSerialNO READ bShowSerialNO WRITE SetShowSerialNO)
    Q_PROPERTY(bool FindEnabled READ FindEnabled WRITE SetFindEnabled)
    Q_PROPERTY(bool MultiSelect READ MultiSelect WRITE SetMultiSelect)
    Q_PROPERTY(bool MultiSelectEx READ MultiSelectEx WRITE setMultiSelectEx)
    Q_PROPERTY(bool VerifyEnabled READ VerifyEnabled WRITE SetVerifyEnabled)
    Q_PROPERTY(int VerifyModes READ verifyModesValue WRITE setVerifyModesValue)

public:
    explicit TBaseListFrame(QWidget *AOwner = nullptr);
    ~TBaseListFrame() override;

    // Components of the form.
    TDBGridEh *DBGridEh1 = nullptr;
    TDataSource *dsData = nullptr;
    TPopupMenu *PopupMenu1 = nullptr;
    TActionList *ActionList1 = nullptr;
    TImageList *ImageList = nullptr; // 36 by 34; not attached to the action list
    TAction *acAdd = nullptr, *acOpen = nullptr, *acEdit = nullptr, *acDel = nullptr, *acUndo = nullptr,
            *acVerify = nullptr, *acUnVerify = nullptr, *acRefresh = nullptr, *acFind = nullptr, *acClose = nullptr;
    TMenuItem *NacOpen = nullptr, *NacVerify = nullptr, *Nac_Sep1 = nullptr, *NacAdd = nullptr, *NacEdit = nullptr,
              *NacDel = nullptr, *NacUndo = nullptr, *Nac_SepCheck = nullptr, *NacUnVerify = nullptr,
              *Nac_Sep2 = nullptr, *NacRefresh = nullptr, *NacFind = nullptr;

    // Events.
    TRefreshEvent OnRefresh;
    TAddNodeEvent OnAddNode;
    TEditNodeEvent OnEditNode, OnDelNode, OnVerifyNode, OnUndoNode, OnUnVerifyNode;
    TCanSelectEvent OnCanSelect;
    TMultiSelectAction MultiSelectAction; // only stored; subclasses and the window call it
    // The ticked rows the request act leaves out and why, as a text for the operator ("" when
    // none or unknown); set by whoever sets MultiSelectAction.
    std::function<QString(QObject *Sender, const QString &act)> MultiSelectRefusals;
    // OnOpenNode has a setter: assigning it shows the view action and makes its item the default.
    const TEditNodeEvent &OnOpenNode() const { return m_onOpenNode; }
    void SetOnOpenNode(const TEditNodeEvent &handler);

    // Properties.
    QString ID() const { return m_id; }
    void setID(const QString &id) { m_id = id; }
    QString LookField() const { return m_lookField; }
    void SetLookField(const QString &value);
    bool SortEnabled() const { return m_sortEnabled; }
    void SetSortEnabled(bool value);
    bool ColVisibility() const { return m_colVisibility; }
    void SetColVisibility(bool value);
    bool bShowSerialNO() const { return m_showSerialNO; }
    void SetShowSerialNO(bool value);
    bool FindEnabled() const { return m_findEnabled; }
    void SetFindEnabled(bool value);
    bool MultiSelect() const { return SelectedNodes != nullptr; }
    virtual void SetMultiSelect(bool value);
    bool MultiSelectEx() const { return m_multiSelectEx; }
    void setMultiSelectEx(bool value) { m_multiSelectEx = value; }
    bool VerifyEnabled() const { return m_verifyEnabled; }
    virtual void SetVerifyEnabled(bool value);
    TVerifyModes VerifyModes() const { return m_verifyModes; }
    virtual void SetVerifyModes(TVerifyModes value);

    // Fields.
    QStringList LookFields;          // LookField split at ";"
    bool KeysFromRecordset = false;  // recomputed after each refresh
    TVariantList *SelectedNodes = nullptr; // the ticked NodeIDs; exists exactly while MultiSelect is on
    int SelectAnchor = -1;           // record number where a Shift range starts
    TMenuItem::TNotifyEvent SavedOnPopup;

    // The data set shown (dsData's).
    TADODataSet *DataSet() const;
    bool DataSetHasRows() const; // assigned, open and not empty

    // The first column for the field (ignoring case); with Create, a new one with a centred title.
    TColumnEh *FindColumn(const QString &FieldName, bool Create);
    // Applies a column setting text ("Width=30;Title=序号;Index=0") to a column.
    static void ApplyColumnSpec(TColumnEh *Column, const QString &Spec);

    // NodeID of the current row (of the row being painted while the grid paints); Null when none.
    QVariant GetCurrentNodeID() const;
    // NodeID of the data set's current row, or of the recordset's current row when one is given.
    QVariant GetRowNodeID(TADODataSet *DataSet, const RecordsetPtr &Recordset = RecordsetPtr()) const;
    // NodeID of a visible row (0-based) of the data set shown, without moving it.
    QVariant RowNodeID(int row) const;

    // Reads the rows again and positions on NodeID (Null: stay on the current row).
    virtual void RefreshData(const QVariant &NodeID);
    void RefreshList() { RefreshData(QVariant()); }
    // Drops ticked NodeIDs that are gone or may no longer be ticked.
    void PruneSelection();
    // Brings the frame to the front; with TopMost it takes the focus and its shortcuts win.
    virtual void SetZOrder(bool TopMost);

    // Action handlers.
    void acAddExecute(QObject *Sender);
    void acOpenExecute(QObject *Sender);
    void acEditExecute(QObject *Sender);
    void acDelExecute(QObject *Sender);
    void acVerifyExecute(QObject *Sender);
    void acUndoExecute(QObject *Sender);
    void acUnVerifyExecute(QObject *Sender);
    void acRefreshExecute(QObject *Sender);
    void acCloseExecute(QObject *Sender);
    // The find command; runs FindHandler() (installed by the find unit) when there is one.
    virtual void acFindExecute(QObject *Sender);
    void acSelectUpdate(QObject *Sender);
    void acFindUpdate(QObject *Sender);

    using TFindHandler = std::function<void(TBaseListFrame *Frame)>;
    static void SetFindHandler(TFindHandler handler);
    static const TFindHandler &FindHandler();

    // The find command's body (installed as the find handler): the filter dialog, then the rows
    // failing a condition removed from the data set shown.
    void FindRows(QObject *Sender);
    // One condition test of a row's text against the entered value (codes "0" to "7"; any other
    // code holds).
    static bool MatchCondition(const QString &Value, const QString &Text, bool StripDashes, const QString &Code);
    // The codes of a code column whose texts satisfy the condition.
    static QStringList MatchingCodes(TColumnEh *Column, const QString &Code, const QString &Value);
    // The grid columns offered to the find dialog, with their types ("string", "number", "date")
    // by offered position in Types (sized to the number of grid columns + 1).
    QList<int> FindOfferedColumns(QStringList *Types) const;
    // Fills the dialog's ten field combos with the offered columns, the first one selected.
    void FillFindDialog(TSelectForm *Dialog, const QList<int> &OfferedColumns) const;
    // Removes the rows that fail the dialog's conditions, in one pass; the number removed.
    int FilterRows(TSelectForm *Dialog, const QList<int> &OfferedColumns);
    // How long (ms) the find's walk runs before its wait message is shown; a walk done sooner
    // shows neither message. 0 shows them for every walk.
    static void SetFindWaitDelay(int Milliseconds);
    static int FindWaitDelay();

    // Grid handlers.
    void GridListDblClick(QObject *Sender);
    // How a row of the grid looks: the row colours of the shared display settings, the pending
    // colour for rows awaiting verification, and the row's tick. The grid's model answers its
    // colour and check-state roles from it.
    TRowStyleEh GridRowStyle(int row) const;
    // Sets the number of a highlighted row in bold; the colours come from GridRowStyle.
    void DBGridEh1GetCellParams(TDBGridEh *Sender, TColumnEh *Column, QFont &AFont, QColor &FontColor,
                                QColor &Background, TGridDrawState State);
    void DBGridEh1KeyDown(TDBGridEh *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void GridTitleBtnClick(TDBGridEh *Sender, int ACol, TColumnEh *Column);
    void GridPopupMenuPopup(QObject *Sender);
    void ColumnVisibleClick(QObject *Sender);
    void GridTitleClick(TColumnEh *Column);
    void GridMouseDown(TDBGridEh *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void SelectColumnGetCellParams(TColumnEh *Sender, bool EditMode, TColCellParamsEh &Params);
    // Whether a visible row (0-based) is ticked.
    bool RowTicked(int row) const;
    // Whether some row is ticked and so is every row that may be.
    bool AllTickableTicked() const;

    // Whether OnCanSelect lets the row be ticked.
    bool CanSelectNode(const QVariant &NodeID) const;

    // What the find command left shown ("已筛选（…）：显示 N 条，共 M 条"); "" while the list
    // shows every row (reading the rows again ends a filter).
    QString FilterText() const { return m_filterText; }

Q_SIGNALS:
    // The list was filtered, or a filter ended.
    void FilterChanged();
    // A node event reported a change (add, edit, delete, verify, withdraw, cancel verification)
    // and the rows were read again: whoever shows the same data elsewhere may re-read it.
    void NodesChanged();

private:
    void createActions();
    void createPopupMenu();
    void recomputeKeysFromRecordset();
    void tickRange(int fromRecNo, int toRecNo); // both included, 1-based
    void tickAll(); // exactly the rows that may be ticked
    QVector<QVariant> tickableNodes() const;
    void toggleNode(const QVariant &NodeID);
    int verifyModesValue() const { return int(m_verifyModes); }
    void setVerifyModesValue(int v) { SetVerifyModes(TVerifyModes(v)); }
    void executeItem(TMenuItem *item, TAction *fallback);

    std::unique_ptr<Ui::TBaseListFrame> ui;
    QString m_id;
    QString m_lookField;
    bool m_sortEnabled = false;
    bool m_colVisibility = false;
    bool m_showSerialNO = false;
    bool m_findEnabled = true;
    bool m_multiSelectEx = false;
    bool m_verifyEnabled = false;
    TVerifyModes m_verifyModes = vmUnVerify;
    TEditNodeEvent m_onOpenNode;
    QString m_filterText;
};

// SortByField (the grid's sort by a title) is in TDBGridEh.h.
// The item at "A|B|C" of a menu, made on the way with Create; it gets Handler as its click handler.
TMenuItem *MenuItemByPath(TPopupMenu *Menu, const QString &Path, bool Create, const TMenuItem::TNotifyEvent &Handler);
