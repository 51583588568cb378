// SPDX-License-Identifier: MIT
#pragma once
// The edit and verify dialog of one TA carry-over days setting.
//
// Opening functions (the list frame and the export dbsx call them). Each creates the dialog,
// runs it modally and frees it, also when an exception passes; each returns true when the
// dialog was closed with OK (a successful save or verification).
//
//   bool OpenNewDialog(const QString &bookNo, QVariant &NodeID);
//       New setting on account set bookNo (a number as text). On OK NodeID becomes
//       QVariantList{account set then selected (QString), new L_BH (int), state (int)}: state 2
//       (pending creation) while the verification workflow is on, 1 while it is off.
//   bool OpenEditDialog(const QVariant &NodeID);
//   bool OpenViewDialog(const QVariant &NodeID);
//   bool OpenVerifyDialog(const QVariant &NodeID);   // the workflow is taken as on
//       True also when the change was sent back (退回) from the dialog: either way the key
//       changed and whoever opened the dialog reads it again.
//       NodeID = QVariantList{L_ZTBH, L_BH, state}; element 0 is read as text, element 1 as an
//       integer, element 2 is not read. A NodeID without an L_BH (or L_BH 0) opens an empty
//       dialog.
//
// Whether the workflow is on comes, at creation, from the property "IsVerifyEnabled" of the
// main window's active MDI child (the settings window); off when there is none.
#include "Base_DlgForm.h"
#include "Recordset.h"

#include <QFlags>
#include <QString>
#include <QVariant>

#include <memory>

class QRadioButton;
class TqzComboBook;
class TqzComboBoxValue;
class TQzEdit;
class TCurrencyEdit;
namespace Ui {
class TFrmTASZ_Edit;
}

class TFrmTASZ_Edit : public TBaseDialogForm {
    Q_OBJECT
public:
    enum TEditMode { emView = 0, emNew = 1, emEdit = 2, emVerify = 3 };
    Q_ENUM(TEditMode)
    enum TRefreshList { rlBookType = 0x1, rlBusinessType = 0x2 };
    Q_DECLARE_FLAGS(TRefreshLists, TRefreshList)

    explicit TFrmTASZ_Edit(QWidget *owner = nullptr);
    ~TFrmTASZ_Edit() override;

    // Components of the form.
    TqzComboBook *cbZT;
    TqzComboBoxValue *cbbFjjjdm;
    TqzComboBoxValue *cbbXss;
    TqzComboBoxValue *cmbywlx;
    TQzEdit *edtdyjj;
    TCurrencyEdit *edtjzts;
    TqzComboBoxValue *cbbjzrqlx;
    QFrame *VerifyPanel;
    QRadioButton *RadioButton1;
    QRadioButton *RadioButton2;
    QPushButton *BBtnReject; // in the footer beside 复核, verify mode only
    QLabel *lblZT;
    QLabel *lblFjjjdm;
    QLabel *lblXss;
    QLabel *lblYwlx;
    QLabel *lblDyjj;
    QLabel *lblJzts;
    QLabel *lblJzrqlx;
    QLabel *lblXgsj = nullptr, *edtXgsj = nullptr; // when the shown change was made
    // The values of the fields as text, to see whether the user changed any since showing.
    QString enteredValues() const;
    QString FShownValues;
    // Whether values typed into a new or edited setting would be lost on closing; the host asks by
    // this name before it logs out or exits.
    Q_INVOKABLE bool HasUnsavedInput() const;

    // Handlers.
    void FormCreate() override;
    void FormShow() override;
    // Cancel, Esc or the window's close: asks first when typed values would be lost.
    void reject() override;
    void cbZTChange();
    void cmbywlxChange();
    void RadioButton2Click();
    void BBtnOKClick();
    // Asks for the reason and sends the pending change back with the state and version shown.
    void BBtnRejectClick();

    void SetEditMode(TEditMode Mode);
    void InitLists();
    void RefreshDependentLists(TRefreshLists Parts);
    void FillFundCodes();
    bool LoadRecord();
    bool BuildSaveXml(QString &Xml);
    // The business method's return value; -1 in view mode (nothing is called).
    int SaveRecord();

    TEditMode Mode() const { return FMode; }
    bool VerifyOn() const { return FVerifyOn; }
    void SetVerifyOn(bool on) { FVerifyOn = on; }
    int ItemID() const { return FItemID; }
    void SetItemID(int id) { FItemID = id; }
    int State() const { return FState; }
    // The key's version as TAJZSZ_Item answered it; Null before a record was loaded or when the
    // answer has none. Edit and verify send it, so the server refuses a change made meanwhile.
    QVariant Version() const { return FVersion; }
    // The account set selected in cbZT, without firing the change handler (the openers
    // refresh what depends on it themselves).
    void SelectBook(const QString &bookNo);

    // The workflow flag of the main window's active MDI child ("IsVerifyEnabled"); false when
    // there is no such window or it publishes no such property.
    static bool ActiveWindowVerifyEnabled();

private:
    QList<QObject *> fieldControls() const;
    static QStringList fieldNames();

    std::unique_ptr<Ui::TFrmTASZ_Edit> ui;
    bool FVerifyOn = false;
    TEditMode FMode = emView;
    bool FLoading = false;
    RecordsetPtr FVerifyData;
    int FState = 1;
    int FItemID = 0;
    QVariant FVersion;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TFrmTASZ_Edit::TRefreshLists)

bool OpenNewDialog(const QString &bookNo, QVariant &NodeID);
bool OpenEditDialog(const QVariant &NodeID);
bool OpenViewDialog(const QVariant &NodeID);
bool OpenVerifyDialog(const QVariant &NodeID);
