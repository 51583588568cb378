// SPDX-License-Identifier: MIT
#include "qzTAJZ_Edit.h"

#include <QDateTime>
#include <QLabel>

#include "ui_qzTAJZ_Edit.h"

#include "qzTAJZ_Reject.h"

#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "TCurrencyEdit.h"
#include "Variants.h"
#include "qzaction.h"
#include "qzctrls.h"
#include "qzpubedit.h"
#include "qzmsgbox.h"
#include "qzcolors.h"
#include "qzxmloperate.h"

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStringEncoder>

#include <cmath>

namespace {

// Runs the modal dialog in which one setting is viewed, created, edited or verified. For an
// existing row the Open functions set the mode, then the account set and item id, and call
// LoadRecord before exec, because the request is built from those values. BussinessMethod carries
// small XML parameters to the server, and the record sets it returns fill lists and fields.
// FLoading is set while code fills the controls, so the change handlers stay quiet. The state and
// version read in LoadRecord go back with a save or a 退回, which ties the operation to the row that
// was shown.
const QString kYwlxTexts = QStringLiteral("申购,赎回,转入,转出,分红,赎回收益");
// Paired with kYwlxTexts by position: the third text, 转入, has the value 3 and the last, 赎回收益, has
// 11. RefreshDependentLists walks both lists with one index, so an entry added to one needs its
// partner in the other.
const QString kYwlxValues = QStringLiteral("1,2,3,4,10,11");
// Must stay identical to the entry in kYwlxTexts, because the entry is found by its text when it
// has to be removed.
const QString kYwlxRedemptionIncome = QStringLiteral("赎回收益");

// Sets FLoading for the lifetime of the guard, also when an exception passes.
class LoadingScope {
public:
    // Keeps the flag's former value instead of assuming false, so that an inner scope ending
    // inside an outer one leaves the flag set.
    explicit LoadingScope(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~LoadingScope() { m_flag = m_old; }
    // A copy would restore the flag a second time, at the wrong moment.
    LoadingScope(const LoadingScope &) = delete;
    LoadingScope &operator=(const LoadingScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};

// The 8-bit form of the gateway takes GB18030 bytes.
QByteArray ansi(const QString &text)
{
    // Not every Qt build has a GB18030 encoder, hence the validity test. Without one, or when a
    // character cannot be encoded, the Latin-1 form below is used, which loses anything outside
    // Latin-1.
    QStringEncoder enc("GB18030");
    if (enc.isValid()) {
        // The conversion happens in this assignment, since encode returns a deferred result;
        // hasError says nothing useful before it.
        QByteArray bytes = enc.encode(text);
        if (!enc.hasError())
            return bytes;
    }
    return text.toLatin1(); // the texts sent here are numbers
}

// A missing column gives an invalid QVariant rather than an error. toInt turns that into 0, so an
// answer without l_jjtzlx counts as book type 0.
QVariant fieldAt(const RecordsetPtr &rs, int row, const QString &name)
{
    const int f = rs->fieldIndex(name);
    return f < 0 ? QVariant() : rs->valueAt(row, f);
}

// The host's main window: the top-level main window that holds the MDI area.
QMainWindow *hostMainWindow()
{
    QMainWindow *fallback = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *main = qobject_cast<QMainWindow *>(w);
        // findChild searches all levels, so the MDI area need not be the central widget.
        if (!main || !main->findChild<QMdiArea *>())
            continue;
        if (main->isVisible())
            return main;
        // The first match that is not visible, returned only when no visible one turns up.
        if (!fallback)
            fallback = main;
    }
    return fallback;
}

// A hidden host window is not used as the owner. The active window replaces it and may be null, in
// which case the dialog has no parent.
QWidget *dialogOwner()
{
    QMainWindow *main = hostMainWindow();
    if (main && main->isVisible())
        return main;
    return QApplication::activeWindow();
}

// A NodeID is a list that starts with the account set and the item id, as OpenNewDialog builds it.
// An empty list, or a value that does not convert to one, gives an empty text.
QString nodeBook(const QVariant &NodeID)
{
    const QVariantList l = NodeID.toList();
    return l.isEmpty() ? QString() : VarToStr(l.at(0));
}

// A list without a second entry gives 0, which LoadRecord takes as "no record" and does not send
// to the server.
int nodeItem(const QVariant &NodeID)
{
    const QVariantList l = NodeID.toList();
    return l.size() < 2 ? 0 : l.at(1).toInt();
}

// The order counts: LoadRecord puts the workflow flag, the mode, the account set and the item id
// into its request, so all four are set before it. The result is true only when the dialog was
// accepted, that is after a save, a verification or a 退回.
bool openRecordDialog(TFrmTASZ_Edit::TEditMode mode, const QVariant &NodeID)
{
    std::unique_ptr<TFrmTASZ_Edit> dlg(new TFrmTASZ_Edit(dialogOwner()));
    if (mode == TFrmTASZ_Edit::emVerify)
        dlg->SetVerifyOn(true); // a verification is only offered while the workflow is on
    dlg->SetEditMode(mode);
    dlg->SelectBook(nodeBook(NodeID));
    dlg->SetItemID(nodeItem(NodeID));
    dlg->LoadRecord();
    return dlg->exec() == QDialog::Accepted;
}

} // namespace

TFrmTASZ_Edit::TFrmTASZ_Edit(QWidget *owner) : TBaseDialogForm(owner), ui(new Ui::TFrmTASZ_Edit)
{
    ui->setupUi(this);
    cbZT = ui->cbZT;
    cbbFjjjdm = ui->cbbFjjjdm;
    cbbXss = ui->cbbXss;
    cmbywlx = ui->cmbywlx;
    edtdyjj = ui->edtdyjj;
    edtjzts = ui->edtjzts;
    cbbjzrqlx = ui->cbbjzrqlx;
    VerifyPanel = ui->VerifyPanel;
    RadioButton1 = ui->RadioButton1;
    RadioButton2 = ui->RadioButton2;
    BBtnReject = ui->BBtnReject;
    lblZT = ui->lblZT;
    lblFjjjdm = ui->lblFjjjdm;
    lblXss = ui->lblXss;
    lblYwlx = ui->lblYwlx;
    lblDyjj = ui->lblDyjj;
    lblJzts = ui->lblJzts;
    lblJzrqlx = ui->lblJzrqlx;

    // When the shown change was made, right of 结转日期类型; read-only, not one of the fields.
    lblXgsj = new QLabel(QStringLiteral("修改时间"), this);
    lblXgsj->setObjectName(QStringLiteral("lblXgsj"));
    // Column and width come from the days row, line and height from the date-type row, so the
    // added pair follows the form when its layout changes.
    lblXgsj->setGeometry(lblJzts->x(), lblJzrqlx->y(), lblJzts->width(), lblJzrqlx->height());
    lblXgsj->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtXgsj = new QLabel(this);
    edtXgsj->setObjectName(QStringLiteral("edtXgsj"));
    edtXgsj->setGeometry(edtjzts->x(), cbbjzrqlx->y(), edtjzts->width(), cbbjzrqlx->height());
    edtXgsj->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // LoadRecord shows the pair once a row with a valid D_XGSJ has been read.
    lblXgsj->hide();
    edtXgsj->hide();

    // The radio panel lives in the footer, left of the buttons.
    VerifyPanel->setParent(PanelFoot);
    // Set after setParent, because the position now counts from the footer. The panel appears only
    // when LoadRecord finds a pending modification together with its verified row.
    VerifyPanel->setGeometry(8, 8, 265, 25);
    VerifyPanel->hide();
    // 退回 stands left of 复核 in the footer, as the footer's own buttons do.
    BBtnReject->setParent(PanelFoot);
    BBtnReject->setGeometry(BBtnOK->x() - 92, BBtnOK->y(), BBtnOK->width(), BBtnOK->height());
    BBtnReject->hide();
    // The picture of the list's 退回, as 复核 and 取消 carry theirs.
    {
        TImageList tools(nullptr, 36, 34);
        tools.AddStrip(QPixmap(QStringLiteral(":/container/TOOLBAR")));
        BBtnReject->setIcon(tools.Icon(4));
    }

    // Whole days: the edit's own limits, so that typing cannot exceed them.
    edtjzts->SetDecimalPlaces(0);
    edtjzts->SetDisplayFormat(QStringLiteral(",0;-,0"));
    edtjzts->SetMaxValue(999);
    // Agrees with the maximum: 999 is the longest number that fits. A negative entry is caught
    // separately in BBtnOKClick.
    edtjzts->SetMaxLength(3);
    edtdyjj->SetMaxLength(6);
    // Input that does not fit is refused with the field's own rule, never cut.
    edtjzts->SetRangeMessage(qz::workflow::text::DaysRange);
    edtdyjj->SetLengthMessage(qz::workflow::text::CorrespondingFundLength);
    connect(edtjzts, &TCurrencyEdit::InputRefused, this,
            [](const QString &message) { qzMsgBox(message, QStringLiteral("错误提示"), QZ_MB_ICONWARNING); });
    connect(edtdyjj, &TQzEdit::InputRefused, this,
            [](const QString &message) { qzMsgBox(message, QStringLiteral("错误提示"), QZ_MB_ICONWARNING); });
    // Input fields have the window colour by design (a drop-down list would otherwise take the
    // button face, which looks like the read-only grey).
    for (QObject *field : fieldControls())
        field->setProperty("Color", TColorToQColor(clWindow));

    // The handlers are live before FormCreate fills the lists, which is why InitLists sets
    // FLoading around its own changes.
    connect(cbZT, &TqzCustomComboBox::OnChange, this, &TFrmTASZ_Edit::cbZTChange);
    connect(cmbywlx, &TqzCustomComboBox::OnChange, this, &TFrmTASZ_Edit::cmbywlxChange);
    // Both buttons share one slot, which reads the state of RadioButton2, so it does not matter
    // which was clicked. The clicked signal, unlike toggled, is not sent when code changes the
    // check.
    connect(RadioButton1, &QRadioButton::clicked, this, &TFrmTASZ_Edit::RadioButton2Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TFrmTASZ_Edit::RadioButton2Click);
    connect(BBtnOK, &QPushButton::clicked, this, &TFrmTASZ_Edit::BBtnOKClick);
    connect(BBtnReject, &QPushButton::clicked, this, &TFrmTASZ_Edit::BBtnRejectClick);

    FormCreate();
}

TFrmTASZ_Edit::~TFrmTASZ_Edit() = default;

// Asks the window behind the dialog whether the workflow is on, through its IsVerifyEnabled
// property, so that the dialog need not know the window's class. Any missing link on the way from
// host to child window counts as off.
bool TFrmTASZ_Edit::ActiveWindowVerifyEnabled()
{
    QMainWindow *main = hostMainWindow();
    if (!main)
        return false;
    auto *mdi = qobject_cast<QMdiArea *>(main->centralWidget());
    if (!mdi)
        mdi = main->findChild<QMdiArea *>();
    if (!mdi)
        return false;
    // While another window (a dialog) is active the MDI area reports no active child; the
    // current one is the child that was active last.
    QMdiSubWindow *sub = mdi->activeSubWindow();
    if (!sub)
        sub = mdi->currentSubWindow();
    if (!sub || !sub->widget())
        return false;
    // A window without this property returns an invalid variant. The type test also keeps a text
    // or a number from being converted into a yes.
    const QVariant v = sub->widget()->property("IsVerifyEnabled");
    if (v.metaType().id() != QMetaType::Bool)
        return false;
    return v.toBool();
}

void TFrmTASZ_Edit::FormCreate()
{
    TBaseDialogForm::FormCreate();
    // Read once per dialog and then sent as Verify with the load and the save, so both work under
    // the same setting even if the window's changes meanwhile. Opening for verification overrides
    // it.
    FVerifyOn = ActiveWindowVerifyEnabled();
    InitLists();
}

void TFrmTASZ_Edit::FormShow()
{
    TBaseDialogForm::FormShow();
    Bevel2->show();
    // This form's footer keeps its buttons closer together than the base form's.
    BBtnOK->move(PanelFoot->width() - 204, BBtnOK->y());
    // The left edges of the two buttons are 92 apart (204 - 112), the same step that puts 退回 left
    // of the OK button. In a footer 500 wide the three stand at 204, 296 and 388.
    BBtnCancel->move(PanelFoot->width() - 112, BBtnCancel->y());
    // The focus starts on the first field the user can change; with none (viewing, verifying)
    // it stays with the buttons.
    for (QObject *o : fieldControls()) {
        auto *w = qobject_cast<QWidget *>(o);
        // isHidden reports an explicit hide only. isVisible would also be false while the dialog
        // itself is not yet on the screen, and no field would get the focus.
        if (!w || w->isHidden() || !w->isEnabled() || w->property("ReadOnly").toBool())
            continue;
        w->setFocus(Qt::OtherFocusReason);
        break;
    }
    // Repeated from the constructor because the OK button has just moved.
    BBtnReject->setGeometry(BBtnOK->x() - 92, BBtnOK->y(), BBtnOK->width(), BBtnOK->height());
    // Enter confirms (確定, or 复核 when verifying); what was shown is what Esc compares with.
    if (!BBtnOK->isHidden())
        BBtnOK->setDefault(true);
    // Must come after the fields are filled. The Open functions load before exec, so a loaded
    // value does not count as the user's input.
    FShownValues = enteredValues();
}

// Joins the values with a control character that is not normally typed, so that neighbours cannot
// blend: "ab" and "c" differ from "a" and "bc".
QString TFrmTASZ_Edit::enteredValues() const
{
    return QStringList{cbZT->CodeText(), cbbFjjjdm->Value(), cbbXss->Value(), cmbywlx->Value(), edtdyjj->text(),
                       QString::number(edtjzts->Value()), cbbjzrqlx->Value()}
        .join(QChar(0x1F));
}

// The result test keeps a dialog that was just saved from asking. Viewing and verifying do not ask
// either, as their fields are read-only.
bool TFrmTASZ_Edit::HasUnsavedInput() const
{
    return (FMode == emNew || FMode == emEdit) && result() != QDialog::Accepted && enteredValues() != FShownValues;
}

// Esc and closing the window both end here in Qt. The second button is the default, so a stray
// Enter keeps the input, and any answer but OK leaves the dialog open.
void TFrmTASZ_Edit::reject()
{
    // Typed values are not thrown away by a key or a click without asking.
    if (HasUnsavedInput()
        && qzMsgBox(QStringLiteral("已输入的内容尚未保存，确定放弃吗？"), windowTitle(),
                    QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2)
               != QZ_IDOK)
        return;
    TBaseDialogForm::reject();
}

// The order is shared with fieldNames, entry by entry: the fifth control, edtdyjj, belongs to
// VC_DYJJ. It is also the order in which FormShow looks for the first field to focus.
QList<QObject *> TFrmTASZ_Edit::fieldControls() const
{
    return {cbZT, cbbFjjjdm, cbbXss, cmbywlx, edtdyjj, edtjzts, cbbjzrqlx};
}

// LoadControls and MarkChangedControls receive this list beside fieldControls, so a field is added
// to both at the same position.
QStringList TFrmTASZ_Edit::fieldNames()
{
    return {QStringLiteral("l_ztbh"), QStringLiteral("vc_jjdm"), QStringLiteral("vc_JGID"), QStringLiteral("L_YWLX"),
            QStringLiteral("VC_DYJJ"), QStringLiteral("L_JZTS"), QStringLiteral("vc_jzrqlx")};
}

// With FLoading set cbZTChange does nothing, so a caller that needs the dependent lists has to
// refresh them itself, as OpenNewDialog and LoadRecord do.
void TFrmTASZ_Edit::SelectBook(const QString &bookNo)
{
    LoadingScope loading(FLoading);
    cbZT->SetCodeText(bookNo);
}

void TFrmTASZ_Edit::InitLists()
{
    {
        LoadingScope loading(FLoading);
        cmbywlx->SetItemsCommaText(kYwlxTexts);
        cmbywlx->SetValuesCommaText(kYwlxValues);
        cmbywlx->SetItemIndex(0);
        cbbjzrqlx->SetItemsCommaText(QStringLiteral("国内交易所,香港/国内交易所共同交易日,国内银行间"));
        cbbjzrqlx->SetValuesCommaText(QStringLiteral("1,W,Z"));
        cbbjzrqlx->SetItemIndex(0);
    }
    // Matches the preselected first type, whose value is 1; only the value 3 opens this field.
    SetControlReadOnly(edtdyjj, true);

    QVariant result;
    QString error;
    if (BussinessMethod(ansi(qz::workflow::AgentListMethod), QByteArray(), result, error) < 0) {
        qzMsgBox(error, QStringLiteral("填充销售商"), QZ_MB_ICONERROR);
        return;
    }
    cbbXss->Clear();
    if (const RecordsetPtr rs = XmlToRecordSet(result.toString())) {
        for (int row = 0; row < rs->recordCount(); ++row) {
            const QString code = VarToStr(fieldAt(rs, row, QStringLiteral("vc_jgdm")));
            const QString name = VarToStr(fieldAt(rs, row, QStringLiteral("VC_JGMC")));
            // The operator sees code and name, while the value is the code alone, which
            // BuildSaveXml sends as JGID.
            cbbXss->AddItemValue(code + QLatin1Char(' ') + name, code);
        }
    }
    // Added after the loop so that it stands first whatever the server returned, and is then
    // preselected.
    cbbXss->insertItem(0, qz::workflow::GeneralAgentName, qz::workflow::GeneralAgent);
    cbbXss->SetItemIndex(0);
}

// Meant to be called once per dialog: the hidden button, the changed captions and the read-only
// fields set here are not undone by a later call with another mode.
void TFrmTASZ_Edit::SetEditMode(TEditMode Mode)
{
    FMode = Mode;
    QString title, desc;
    int entryId = 0;
    switch (Mode) {
    case emView:
        title = QStringLiteral("设置TA结转天数－查看");
        desc = QStringLiteral("查看TA结转凭证的结转天数");
        BBtnOK->hide();
        BBtnCancel->setText(QStringLiteral("关闭"));
        SetAllReadOnly();
        break;
    case emNew:
        title = QStringLiteral("设置TA结转天数－新建");
        desc = QStringLiteral("维护TA结转凭证的结转天数");
        entryId = 1;
        break;
    case emEdit:
        title = QStringLiteral("设置TA结转天数－编辑");
        desc = QStringLiteral("维护TA结转凭证的结转天数");
        // These fields identify the row. For an existing one BuildSaveXml sends no JJDM, JGID or
        // YWLX, so a change to them would be lost.
        SetControlsReadOnly({cbZT, cbbFjjjdm, cbbXss, cmbywlx}, true);
        entryId = 1;
        break;
    case emVerify:
        title = QStringLiteral("设置TA结转天数－复核");
        desc = QStringLiteral("复核TA结转凭证的结转天数");
        BBtnOK->setText(QStringLiteral("复核"));
        SetAllReadOnly();
        break;
    }
    BBtnReject->setVisible(Mode == emVerify);
    LabelTitle->setText(title);
    LabelDesc->setText(desc);
    LabelDesc->adjustSize();
    {
        LoadingScope loading(FLoading);
        // 1 in the two modes that write a setting, 0 in viewing and verifying. The change handler
        // is held off meanwhile.
        cbZT->SetEntryID(entryId);
    }
    setWindowTitle(title);
}

void TFrmTASZ_Edit::cbZTChange()
{
    // Without this test each change made by code would cost up to two server requests, one for the
    // book type and one for the fund codes.
    if (FLoading || (FMode != emNew && FMode != emEdit))
        return;
    RefreshDependentLists(rlBookType);
}

void TFrmTASZ_Edit::cmbywlxChange()
{
    if (FLoading || (FMode != emNew && FMode != emEdit))
        return;
    RefreshDependentLists(rlBusinessType);
}

// rlBookType adapts the business types to the account set and refills the fund codes;
// rlBusinessType only opens or locks edtdyjj. A failed type request returns at once with the lists
// untouched.
void TFrmTASZ_Edit::RefreshDependentLists(TRefreshLists Parts)
{
    if (Parts.testFlag(rlBookType)) {
        const QString book = cbZT->CodeText();
        int bookType = 0;
        // Without an account set there is nothing to ask the server.
        if (!book.isEmpty()) {
            QVariant result;
            QString error;
            if (BussinessMethod(ansi(qz::workflow::FundTypeMethod), ansi(QStringLiteral("<Param FundID=\"%1\" />").arg(book)),
                                result, error)
                < 0) {
                if (!error.isEmpty())
                    qzMsgBox(error, QStringLiteral("获取账套类型"), QZ_MB_ICONWARNING);
                return;
            }
            const RecordsetPtr rs = XmlToRecordSet(result.toString());
            if (rs && rs->recordCount() > 0)
                bookType = fieldAt(rs, 0, QStringLiteral("l_jjtzlx")).toInt();
        }
        // Only type 5 offers 赎回收益. The whole list is rebuilt for it, since the entry may have been
        // removed for an earlier account set, and the selection returns to the first type. For
        // other types, including 0 when no account set is chosen, just that entry goes, so another
        // choice survives.
        if (bookType == 5) {
            cmbywlx->Clear();
            const QStringList texts = kYwlxTexts.split(u',');
            const QStringList values = kYwlxValues.split(u',');
            for (int i = 0; i < texts.size(); ++i)
                cmbywlx->AddItemValue(texts.at(i), values.at(i));
            cmbywlx->SetItemIndex(0);
        } else {
            const int i = cmbywlx->findText(kYwlxRedemptionIncome);
            if (i >= 0) {
                // Noted before the removal, because afterwards the index no longer tells which
                // entry was selected.
                const bool wasSelected = cmbywlx->ItemIndex() == i;
                cmbywlx->DeleteItem(i);
                // The list would move the selection to a neighbour; the user chooses anew.
                if (wasSelected)
                    cmbywlx->SetItemIndex(-1);
            }
        }
        FillFundCodes();
    }
    // The value 3 is 转入, the one type that takes a corresponding fund. LoadRecord passes this flag
    // in every mode, so the mode test is what keeps the field locked in viewing and verifying.
    if (Parts.testFlag(rlBusinessType) && (FMode == emNew || FMode == emEdit))
        SetControlReadOnly(edtdyjj, cmbywlx->Value() != QLatin1String("3"));
}

void TFrmTASZ_Edit::FillFundCodes()
{
    // Cleared before the test below, so that the codes of the former account set do not remain
    // when none is chosen.
    cbbFjjjdm->Clear();
    const QString book = cbZT->CodeText();
    if (book.isEmpty())
        return;
    QVariant result;
    QString error;
    if (BussinessMethod(ansi(qz::workflow::GradedFundListMethod), ansi(QStringLiteral("<Param FundID=\"%1\"/>").arg(book)),
                        result, error)
        < 0) {
        qzMsgBox(error, QStringLiteral("填充分级基金代码"), QZ_MB_ICONERROR);
        return;
    }
    if (const RecordsetPtr rs = XmlToRecordSet(result.toString())) {
        for (int row = 0; row < rs->recordCount(); ++row)
            cbbFjjjdm->AddItemValue(VarToStr(fieldAt(rs, row, QStringLiteral("VC_name"))),
                                    VarToStr(fieldAt(rs, row, QStringLiteral("vc_code"))));
    }
    cbbFjjjdm->SetItemIndex(cbbFjjjdm->count() > 0 ? 0 : -1);
}

// Reads the row named by cbZT and FItemID. It returns false for id 0 (without a request), for a
// failed call and for an unreadable answer. An answer without rows still gives true and leaves the
// fields as they were.
bool TFrmTASZ_Edit::LoadRecord()
{
    TXMLOperator op(QStringLiteral("<Params/>"));
    QStringList names{QStringLiteral("FundID"), QStringLiteral("ItemID"), QStringLiteral("Verify")};
    QVariantList values{cbZT->CodeText(), FItemID, FVerifyOn ? 1 : 0};
    // While the workflow is on the server is also told the purpose: Edit for editing, View for
    // viewing and verifying.
    if (FVerifyOn && FMode != emNew) {
        names << QStringLiteral("Action");
        values << (FMode == emEdit ? QStringLiteral("Edit") : QStringLiteral("View"));
    }
    op.SetElement(QString(), names, values);
    if (FItemID == 0)
        return false;

    QVariant result;
    QString error;
    if (BussinessMethod(qz::workflow::ItemMethod, op.XML(), result, error) < 0) {
        if (!error.isEmpty())
            qzMsgBox(error, QStringLiteral("获取TA结转设置"), QZ_MB_ICONWARNING);
        return false;
    }
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs)
        return false;

    // With the workflow off State is not read, so the row keeps counting as verified, and this is
    // the state a save sends as XGBZ.
    FState = qz::workflow::StateVerified;
    FVersion = QVariant();
    // Counted before a filter is set, because the number is needed again below to tell a pair from
    // a single row.
    const int rows = rs->recordCount();
    // A pending modification comes as the verified row and the modified one: show the latter.
    if (FVerifyOn && rows > 1)
        rs->setFilter(QStringLiteral("State > %1").arg(int(qz::workflow::StateVerified)));
    if (!rs->isEmpty()) {
        {
            LoadingScope loading(FLoading);
            LoadControls(rs, fieldControls(), fieldNames());
            // The lists depend on the loaded account set and type; then show the values in them.
            RefreshDependentLists(rlBookType | rlBusinessType);
            // Refilling put cbbFjjjdm, and for type 5 also cmbywlx, back on the first entry. The
            // row's values are set again now that the lists contain them.
            LoadControls(rs, fieldControls(), fieldNames());
        }
        if (FVerifyOn)
            FState = rs->value(QStringLiteral("State")).toInt();
        if (const int f = rs->fieldIndex(QStringLiteral("D_XGSJ")); f >= 0) {
            const QDateTime t = rs->value(f).toDateTime();
            edtXgsj->setText(t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString());
            lblXgsj->setVisible(t.isValid());
            edtXgsj->setVisible(t.isValid());
        }
        // Both rows of a pending modification carry the key's one version.
        if (const int f = rs->fieldIndex(QStringLiteral("L_VERSION")); f >= 0 && !VarIsNull(rs->value(f)))
            FVersion = rs->value(f).toLongLong();
        if (FVerifyOn && FMode == emVerify) {
            QString title;
            switch (FState) {
            case qz::workflow::StateNew:
                title = QStringLiteral("TA结转设置－复核新建记录");
                break;
            case qz::workflow::StateModified:
                title = QStringLiteral("TA结转设置－复核修改记录");
                break;
            case qz::workflow::StateDeleted:
                title = QStringLiteral("TA结转设置－复核删除记录");
                break;
            // Other states keep the general title from SetEditMode.
            default:
                break;
            }
            if (!title.isEmpty()) {
                setWindowTitle(title);
                LabelTitle->setText(title);
            }
        }
    }
    // The filter moves to the verified row while the fields still hold the modified one, so
    // MarkChangedControls gets both sides. The record set is kept in FVerifyData for the radio
    // buttons.
    if (FVerifyOn && rows > 1 && FState == qz::workflow::StateModified) {
        rs->setFilter(QStringLiteral("State = %1").arg(int(qz::workflow::StateVerified)));
        if (!rs->isEmpty()) {
            FVerifyData = rs;
            VerifyPanel->show();
            MarkChangedControls(rs, fieldControls(), fieldNames());
        }
    }
    return true;
}

// Sends the state and version that were loaded, so the server judges the row the operator saw.
// Success closes the dialog like a verification.
void TFrmTASZ_Edit::BBtnRejectClick()
{
    if (FMode != emVerify || FItemID == 0)
        return;
    if (!SendBackSetting(this, cbZT->CodeText(), FItemID, FState, FVerifyOn, FVersion))
        return; // cancelled, or refused with the server's text shown: the dialog stays
    accept();
}

// Switches between the modified and the verified row by changing the filter on the kept record
// set, without a server request. FVerifyData is null unless LoadRecord found such a pair.
void TFrmTASZ_Edit::RadioButton2Click()
{
    if (!FVerifyData)
        return;
    FVerifyData->setFilter(RadioButton2->isChecked() ? QStringLiteral("State > 1") : QStringLiteral("State = 1"));
    LoadingScope loading(FLoading);
    LoadControls(FVerifyData, fieldControls(), fieldNames());
}

void TFrmTASZ_Edit::BBtnOKClick()
{
    if (!CheckRequired({cbZT, cbbFjjjdm, cmbywlx, cbbXss, cbbjzrqlx}))
        return;
    // Zero days are allowed, and the upper limit is the edit's own. When verifying the field is
    // read-only, so it gets no focus.
    if (edtjzts->Value() < 0) {
        qzMsgBox(QStringLiteral("结转天数不可为负数!!!"), QStringLiteral("错误提示"), QZ_MB_ICONWARNING);
        if (!edtjzts->isReadOnly())
            edtjzts->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A negative result leaves the dialog open with the input intact, so the user can correct it
    // or try again.
    if (SaveRecord() >= 0)
        accept();
}

// Returns the server's result, negative on failure. For a new setting the result is the new row's
// item id, kept in FItemID so that OpenNewDialog can put it into the NodeID.
int TFrmTASZ_Edit::SaveRecord()
{
    QString method, caption;
    switch (FMode) {
    case emNew:
        method = qz::workflow::AddMethod;
        caption = QStringLiteral("新建TA结转设置");
        break;
    case emEdit:
        method = qz::workflow::EditMethod;
        caption = QStringLiteral("修改TA结转设置");
        break;
    case emVerify:
        method = qz::workflow::VerifyMethod;
        caption = QStringLiteral("复核TA结转设置");
        break;
    case emView:
        // Viewing has nothing to save; the value counts as a failure but shows no message.
        return -1;
    }
    QString xml;
    BuildSaveXml(xml);
    QVariant result;
    QString error;
    const int rc = BussinessMethod(method, xml, result, error);
    if (rc < 0) {
        if (!error.isEmpty())
            qzMsgBox(error, caption, QZ_MB_ICONWARNING);
        return rc;
    }
    if (FMode == emNew)
        FItemID = rc;
    return rc;
}

bool TFrmTASZ_Edit::BuildSaveXml(QString &Xml)
{
    // Elements are added to a text the caller passes in; SaveRecord passes an empty one and gets a
    // fresh root.
    if (Xml.isEmpty())
        Xml = QStringLiteral("<param/>");
    TXMLOperator op(Xml);
    op.SetElement(QString(), {QStringLiteral("ItemID"), QStringLiteral("FundID"), QStringLiteral("Verify")},
                  {FItemID, cbZT->CodeText(), FVerifyOn ? 1 : 0});
    // A new row is described by its identifying fields. An existing one is found by ItemID and
    // FundID and sends the state it was loaded with instead.
    if (FMode == emNew)
        op.SetElement(QString(), {QStringLiteral("JJDM"), QStringLiteral("JGID"), QStringLiteral("YWLX")},
                      {cbbFjjjdm->Value(), cbbXss->Value(), cmbywlx->Value()});
    else
        op.SetElement(QString(), {QStringLiteral("XGBZ")}, {FState});
    // The edit holds a floating-point number. Rounding makes 2.9999999 into 3, where a plain
    // conversion would cut it to 2.
    const qint64 days = std::llround(edtjzts->Value());
    op.SetElement(QString(), {QStringLiteral("DYJJ"), QStringLiteral("JZTS"), QStringLiteral("vc_jzrqlx")},
                  {edtdyjj->text().trimmed(), QString::number(days), cbbjzrqlx->Value()});
    // The version the dialog loaded: the server refuses the save or the verification when the
    // key changed since (a missing version is refused too).
    if (FMode != emNew && !VarIsNull(FVersion))
        op.SetElement(QString(), {QStringLiteral("Version")}, {FVersion});
    Xml = op.XML();
    return true;
}

// SelectBook does not trigger the change handler, so the lists are refreshed by hand before the
// dialog shows. NodeID is written only on acceptance; with the workflow on it is the account set,
// the new item id and 2.
bool OpenNewDialog(const QString &bookNo, QVariant &NodeID)
{
    std::unique_ptr<TFrmTASZ_Edit> dlg(new TFrmTASZ_Edit(dialogOwner()));
    dlg->SetEditMode(TFrmTASZ_Edit::emNew);
    dlg->SelectBook(bookNo);
    dlg->RefreshDependentLists(TFrmTASZ_Edit::rlBookType);
    if (dlg->exec() != QDialog::Accepted)
        return false;
    // The list finds the new row again under this key; with the workflow off it is verified.
    NodeID = QVariantList{dlg->cbZT->CodeText(), dlg->ItemID(), dlg->VerifyOn() ? 2 : 1};
    return true;
}

bool OpenEditDialog(const QVariant &NodeID) { return openRecordDialog(TFrmTASZ_Edit::emEdit, NodeID); }

// Normally returns false, as the button that accepts is hidden in this mode.
bool OpenViewDialog(const QVariant &NodeID) { return openRecordDialog(TFrmTASZ_Edit::emView, NodeID); }

// True after a verification and after a 退回 alike, since both accept the dialog.
bool OpenVerifyDialog(const QVariant &NodeID) { return openRecordDialog(TFrmTASZ_Edit::emVerify, NodeID); }
