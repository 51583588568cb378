// SPDX-License-Identifier: MIT
#include "qzTAJZ_List.h"

#include "Dllinterface.h"
#include "Variants.h"
#include "qzPubUtils.h"
#include "qzTAJZ_Edit.h"
#include "qzTAJZ_History.h"
#include "qzTAJZ_Import.h"
#include "qzTAJZ_Reject.h"
#include "qzexportutils.h"
#include "qziniutils.h"
#include "qzrecorddata.h"
#include "qzstrutils.h"
#include "qzmsgbox.h"
#include "qzxmloperate.h"
#include "QzWorkflow.h"

#include <QDateTime>
#include <QEvent>
#include <QPointer>

#include <memory>

namespace {

// A NodeID element as the decimal text of an integer (account-set numbers travel as texts).
QString intText(const QVariant &v)
{
    // Account-set numbers may arrive as text or as a number. Text is trimmed and parsed, so " 0012
    // " becomes "12", the form that matches the keys of the account-set column; text that is no
    // integer becomes "0".
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? QString::number(n) : QStringLiteral("0");
    }
    return QString::number(v.toLongLong());
}

// A selection is a list whose first element is the number of rows and whose rows follow from index
// 1, which is why the loops over it start at 1. A null or empty selection counts as 0.
int selectionCount(const QVariant &ASelects)
{
    const QVariantList l = ASelects.toList();
    return l.isEmpty() ? 0 : l.first().toInt();
}

// The attribute naming the version of a key as the list loaded it; nothing when it is unknown
// (the server then refuses the change as made on a stale view).
QString versionAttr(const QVariant &version)
{
    if (VarIsNull(version))
        return QString();
    // The leading space lets callers append the result straight after the previous attribute:
    // version 7 gives ` Version="7"`, an unknown one adds nothing.
    return QStringLiteral(" Version=\"%1\"").arg(version.toLongLong());
}

} // namespace

// The selection rule of the settings window appends each row's version to its NodeID; for an
// entry without one (a host's own rule) the key is looked up in the rows shown, once per call.
class TFrameTAJZ_List::VersionLookup {
public:
    // Creating a lookup costs nothing. The rows are cloned and indexed only when the first entry
    // without its own version is asked for.
    explicit VersionLookup(const TFrameTAJZ_List *frame) : m_frame(frame) {}
    QVariant of(const QVariantList &node)
    {
        const int keys = int(m_frame->LookFields.size());
        // With the three keys of this list, a node of four elements such as {12, 5, 1, 7} carries
        // its version, 7, at index 3. A node of just the keys falls through to the lookup.
        if (node.size() > keys)
            return node.at(keys);
        if (!m_built) {
            // Set before the attempt, so a list without rows or without the version column is
            // tried once and not again for each entry.
            m_built = true;
            const RecordsetPtr rs = m_frame->ADODataSet1->active() ? m_frame->ADODataSet1->recordset() : RecordsetPtr();
            m_field = rs ? rs->fieldIndex(QStringLiteral("L_VERSION")) : -1;
            if (m_field >= 0) {
                m_data = std::make_unique<TADORecordData>();
                // Locate leaves its recordset on the row it found, and value() below reads from
                // there. Working on a clone keeps that movement off the recordset of ADODataSet1.
                m_data->SetRecordset(rs->clone());
                m_data->SetIndexFields(m_frame->LookField());
            }
        }
        // Null covers each case of an unknown version: no open recordset, no version column, or no
        // row with this key. versionAttr then leaves the attribute out.
        if (!m_data || !m_data->Locate(QVariant(node.mid(0, keys)), 1))
            return QVariant();
        return m_data->Recordset()->value(m_field);
    }

private:
    const TFrameTAJZ_List *m_frame;
    std::unique_ptr<TADORecordData> m_data;
    // Stays -1 when there is no version column; m_data is then never created and of() answers
    // null.
    int m_field = -1;
    bool m_built = false;
};

// The actions come first, then the menu items that use them, the columns, the key and the
// handlers. The saved multi-select choice is applied last because SetMultiSelectSwitch needs
// actMultiSelect to exist.
TFrameTAJZ_List::TFrameTAJZ_List(QWidget *AOwner) : TBaseListFrame(AOwner)
{
    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    dsData->setDataSet(ADODataSet1);

    // The keys operators expect besides the list's own.
    acAdd->setShortcuts({QKeySequence(Qt::Key_Insert), QKeySequence(Qt::CTRL | Qt::Key_N)});
    acEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    acUndo->setCaption(QStringLiteral("撤回"));
    acUndo->setHint(QStringLiteral("撤回"));

    actExcel = new TAction(this);
    actExcel->setObjectName(QStringLiteral("actExcel"));
    actExcel->setCaption(QStringLiteral("导出"));
    actExcel->setHint(QStringLiteral("导出"));
    actExcel->OnExecute = [this](QObject *s) { actExcelExecute(s); };
    actExcel->setActionList(ActionList1);
    addAction(actExcel);

    // Enabled by the settings window's rule (the verify request, one row), like 复核.
    acReject = new TAction(this);
    acReject->setObjectName(QStringLiteral("acReject"));
    acReject->setCaption(QStringLiteral("退回"));
    acReject->setHint(QStringLiteral("退回|把待复核的修改退回给修改人"));
    acReject->setImageIndex(4);
    acReject->setEnabled(false);
    acReject->setVisible(false);
    acReject->setShortcutContext(Qt::WindowShortcut);
    acReject->OnExecute = [this](QObject *s) { acRejectExecute(s); };
    acReject->setActionList(ActionList1);
    addAction(acReject);

    acHistory = new TAction(this);
    acHistory->setObjectName(QStringLiteral("acHistory"));
    acHistory->setCaption(QStringLiteral("变更历史"));
    acHistory->setHint(QStringLiteral("变更历史|当前设置的每一步变更"));
    acHistory->setImageIndex(5);
    acHistory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    acHistory->setShortcutContext(Qt::WindowShortcut);
    acHistory->OnExecute = [this](QObject *s) { acHistoryExecute(s); };
    acHistory->OnUpdate = [this](QObject *s) { acHistoryUpdate(s); };
    acHistory->setActionList(ActionList1);
    addAction(acHistory);

    {
        TMenuItem *root = PopupMenu1->Items();
        NacReject = new TMenuItem(PopupMenu1);
        NacReject->setObjectName(QStringLiteral("NacReject"));
        NacReject->setAction(acReject);
        // Placed relative to NacUndo's present position, so the item follows it whatever else the
        // menu holds.
        root->Insert(root->IndexOf(NacUndo) + 1, NacReject);
        NacHistory = new TMenuItem(PopupMenu1);
        NacHistory->setObjectName(QStringLiteral("NacHistory"));
        NacHistory->setAction(acHistory);
        root->Insert(root->IndexOf(NacRefresh), NacHistory);
    }

    // Import and copy: the preview and its one call are in qzTAJZ_Import.
    {
        // Creates one action, stores it in the member passed by reference and registers it with
        // the frame. run is copied into the handler because that outlives this lambda; the bool it
        // answers is not used here.
        const auto make = [this](TAction *&a, const char *name, const QString &caption, const QString &hint,
                                 std::function<bool()> run) {
            a = new TAction(this);
            a->setObjectName(QString::fromLatin1(name));
            a->setCaption(caption);
            a->setHint(hint);
            a->setShortcutContext(Qt::WindowShortcut);
            a->OnExecute = [run](QObject *) { run(); };
            a->setActionList(ActionList1);
            addAction(a);
        };
        make(acImport, "acImport", QStringLiteral("导入"), QStringLiteral("导入|从Excel或CSV文件导入设置，复核后生效"),
             [this] { return ImportSettingsFromFile(this); });
        acImport->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
        make(acImportTemplate, "acImportTemplate", QStringLiteral("下载导入模板"),
             QStringLiteral("下载导入模板|导入文件的格式：列标题与导出相同"), [this] { return DownloadImportTemplate(this); });
        make(acCopyToBooks, "acCopyToBooks", QStringLiteral("复制到其他账套"),
             QStringLiteral("复制到其他账套|把勾选的（或当前的）设置复制到所选的账套，复核后生效"),
             [this] { return CopySettingsToOtherBooks(this); });
        TMenuItem *root = PopupMenu1->Items();
        NacImport = new TMenuItem(PopupMenu1);
        NacImport->setObjectName(QStringLiteral("NacImport"));
        NacImport->setAction(acImport);
        // Each insert at NacRefresh's current index pushes that item down, so the order reads
        // 变更历史, 导入, 复制到其他账套 and then the refresh item.
        root->Insert(root->IndexOf(NacRefresh), NacImport);
        NacCopyToBooks = new TMenuItem(PopupMenu1);
        NacCopyToBooks->setObjectName(QStringLiteral("NacCopyToBooks"));
        NacCopyToBooks->setAction(acCopyToBooks);
        root->Insert(root->IndexOf(NacRefresh), NacCopyToBooks);
    }

    // Find (Ctrl+F) with the filter dialog, and the 多选 switch, off unless the user turned it on.
    acFind->setVisible(true);
    NacFind->setVisible(true);
    actMultiSelect = new TAction(this);
    actMultiSelect->setObjectName(QStringLiteral("acMultiSelect"));
    actMultiSelect->setCaption(QStringLiteral("多选"));
    actMultiSelect->setHint(QStringLiteral("多选|勾选多条记录后批量复核、删除或撤回"));
    actMultiSelect->setCheckable(true);
    // The new state is derived from MultiSelect(), not from the check mark, which
    // SetMultiSelectSwitch brings into line afterwards.
    actMultiSelect->OnExecute = [this](QObject *) { SetMultiSelectSwitch(!MultiSelect()); };
    actMultiSelect->setActionList(ActionList1);
    addAction(actMultiSelect);
    NacMultiSelect = new TMenuItem(PopupMenu1);
    NacMultiSelect->setObjectName(QStringLiteral("NacMultiSelect"));
    NacMultiSelect->setCheckable(true);
    NacMultiSelect->setAction(actMultiSelect);
    PopupMenu1->Items()->Insert(NacFind->MenuIndex() + 1, NacMultiSelect);
    SetMultiSelect(false);
    // The list has no cancel-verification command: its item never follows the action into view.
    NacUnVerify->setAction(nullptr);
    NacUnVerify->setVisible(false);
    NacUndo->setVisible(false);
    SetSortEnabled(true);
    // The column menu: the time columns start hidden and are shown from it.
    SetColVisibility(true);
    InitColumns();
    // The order of these keys is relied on throughout: element 0 of a node is the account set, 1
    // the setting's number, 2 its state. Changing it means changing the code that reads nodes by
    // index, here and in the selection rule.
    SetLookField(QStringLiteral("L_ZTBH;L_BH;state"));

    OnRefresh = [this](TADODataSet *&ds) { DoRefresh(ds); };
    SetOnOpenNode([this](const QVariant &id) { return DoOpenNode(id); });
    OnAddNode = [this](QVariant &id) { return DoAddNode(id); };
    // The edit handler works on the id it is given, while those for delete and undo ignore theirs
    // and ask MultiSelectAction which rows to take.
    OnEditNode = [this](const QVariant &id) { return DoEditNode(id); };
    OnDelNode = [this](const QVariant &id) { return DoDelNode(id); };
    OnVerifyNode = [this](const QVariant &id) { return DoVerifyNode(id); };
    OnUndoNode = [this](const QVariant &id) { return DoUndoNode(id); };

    // The choice is kept per user and counts as off when it was never saved.
    TqzIniFile ini(IniFilename());
    if (ini.ReadBool(UserIniSection(CurrentUserID()), QStringLiteral("TAJZSZ_MultiSelect"), false))
        SetMultiSelectSwitch(true);
}

void TFrameTAJZ_List::SetMultiSelectSwitch(bool on)
{
    // The state is read back through MultiSelect() instead of trusting the argument, so the check
    // mark and the saved value show what the list really does.
    SetMultiSelect(on);
    actMultiSelect->setChecked(MultiSelect());
    TqzIniFile ini(IniFilename());
    const QString section = UserIniSection(CurrentUserID());
    // The file is written only when the saved value differs. Restoring the choice in the
    // constructor therefore does not rewrite it.
    if (ini.ReadBool(section, QStringLiteral("TAJZSZ_MultiSelect"), false) != MultiSelect()) {
        ini.WriteBool(section, QStringLiteral("TAJZSZ_MultiSelect"), MultiSelect());
        ini.UpdateFile();
    }
}

TFrameTAJZ_List::~TFrameTAJZ_List() = default;

void TFrameTAJZ_List::InitColumns()
{
    struct Def {
        const char *field;
        QString spec;
        QString keys, texts;
    };
    // keys and texts are split at commas and paired by position: the fifth key, 10, shows 分红 and
    // the sixth, 11, shows 赎回收益. A new code needs its text at the same place in both, and no text
    // may contain a comma.
    const Def defs[] = {
        {"L_ZTBH", QStringLiteral("width=200;title=账套;align=left"), {}, {}},
        {"VC_JGID", QStringLiteral("width=80;title=销售商代码;align=left"), {}, {}},
        {"VC_JGNAME", QStringLiteral("width=120;title=销售商名称;align=left"), {}, {}},
        {"vc_jjdm", QStringLiteral("width=80;title=分级基金代码;align=left"), {}, {}},
        {"fjjjmc", QStringLiteral("width=120;title=分级基金名称;align=left"), {}, {}},
        {"L_YWLX", QStringLiteral("width=80;title=业务类型;align=left"), QStringLiteral("1,2,3,4,10,11"),
         QStringLiteral("申购,赎回,转入,转出,分红,赎回收益")},
        {"VC_DYJJ", QStringLiteral("width=80;title=对应基金;align=left"), {}, {}},
        {"L_JZTS", QStringLiteral("width=80;title=结转天数;align=right"), {}, {}},
        {"vc_jzrqlx", QStringLiteral("width=200;title=结转日期类型;align=left"), QStringLiteral("1,W,Z"),
         QStringLiteral("国内交易所,香港/国内交易所共同交易日,国内银行间")},
        {"VC_LLR", QStringLiteral("width=80;title=修改人;align=left"), {}, {}},
        {"D_XGSJ", QStringLiteral("width=130;title=修改时间;align=left"), {}, {}},
        {"D_FHSJ", QStringLiteral("width=130;title=复核时间;align=left"), {}, {}},
    };
    DBGridEh1->BeginUpdate();
    // A guard that calls EndUpdate when the method is left by any path, so the grid cannot stay
    // locked.
    struct End {
        TDBGridEh *g;
        ~End() { g->EndUpdate(); }
    } end{DBGridEh1};
    for (const Def &d : defs) {
        TColumnEh *c = FindColumn(QString::fromLatin1(d.field), true);
        ApplyColumnSpec(c, d.spec);
        if (!d.keys.isEmpty()) {
            c->setKeyList(d.keys.split(u','));
            c->setPickList(d.texts.split(u','));
        }
    }

    // Account-set names, read once.
    {
        QVariant result;
        QString error;
        const QByteArray param = QStringLiteral("<Param FundID=\"%1\"/>").arg(QString()).toLocal8Bit();
        // A failure is reported but does not stop the set-up. The account-set column is then left
        // without these lists, GetBookName finds no name, and bookLabel falls back to the number.
        if (BussinessMethod(qz::workflow::BookListMethod.toLatin1(), param, result, error) < 0) {
            qzMsgBox(error, QStringLiteral("填充账套"), QZ_MB_ICONERROR);
        } else if (const RecordsetPtr rs = XmlToRecordSet(result.toString())) {
            const int id = rs->fieldIndex(QStringLiteral("l_id"));
            const int name = rs->fieldIndex(QStringLiteral("vc_name"));
            if (id >= 0 && name >= 0) {
                QStringList keys, texts;
                for (int r = 0; r < rs->recordCount(); ++r) {
                    keys << VarToStr(rs->valueAt(r, id));
                    texts << VarToStr(rs->valueAt(r, name));
                }
                TColumnEh *c = FindColumn(QStringLiteral("L_ZTBH"), true);
                // Besides the cells of the column, these two lists serve GetBookName, and through
                // it the batch messages, the export name and the report's detail line. Entry i of
                // one belongs to entry i of the other.
                c->setKeyList(keys);
                c->setPickList(texts);
            }
        }
    }
    QStringList codes, texts;
    FillDictionary(QStringLiteral("用户列表"), &codes, &texts);
    TColumnEh *llr = FindColumn(QStringLiteral("VC_LLR"), true);
    llr->setKeyList(codes);
    llr->setPickList(texts);

    // Optional columns: hidden until chosen in the column menu; always with the time of day.
    for (const QString &name : {QStringLiteral("D_XGSJ"), QStringLiteral("D_FHSJ")}) {
        TColumnEh *c = FindColumn(name, true);
        c->setVisible(false);
        c->OnGetCellParams = [](TColumnEh *col, bool, TColCellParamsEh &p) {
            const QVariant v = col->FieldValueAt(p.Row);
            // Only a valid date-time has its text replaced; an empty cell or another type keeps
            // the text the grid prepared.
            if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
                p.Text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
    }
}

void TFrameTAJZ_List::SetVerifyEnabled(bool value)
{
    TBaseListFrame::SetVerifyEnabled(value);
    // Visibility follows VerifyEnabled() as it stands after the base class took the value, not the
    // argument itself.
    acReject->setVisible(VerifyEnabled());
    // Switching verification off must also disable the action. Switching it on leaves the action
    // as it is, because enabling depends on the selection.
    if (!VerifyEnabled())
        acReject->setEnabled(false);
    // The person columns are looked up afresh on each switch, since VC_FHR is not among the
    // columns InitColumns defines and may be absent.
    placeTimeColumns();
}

// Puts each time column directly after the person it belongs to, or at the end of the grid when
// that person's column is absent.
void TFrameTAJZ_List::placeTimeColumns()
{
    DBGridEh1->BeginUpdate();
    struct End {
        TDBGridEh *g;
        ~End() { g->EndUpdate(); }
    } end{DBGridEh1};
    const struct {
        const char *time, *person;
    } pairs[] = {{"D_XGSJ", "VC_LLR"}, {"D_FHSJ", "VC_FHR"}};
    for (const auto &p : pairs) {
        TColumnEh *time = FindColumn(QString::fromLatin1(p.time), false);
        TColumnEh *person = FindColumn(QString::fromLatin1(p.person), false);
        if (!time)
            continue;
        if (!person) {
            time->setIndex(DBGridEh1->ColumnCount() - 1);
            continue;
        }
        // Moving a column first takes it out of the order. With time at 2 and person at 6, person
        // slides to 5, so target 6 is right behind it; with time at 8 and person at 3 nothing
        // before person moves, and the target is 4.
        const int target = person->Index() + (time->Index() < person->Index() ? 0 : 1);
        if (time->Index() != target)
            time->setIndex(target);
    }
}

void TFrameTAJZ_List::DoRefresh(TADODataSet *&ADataSet)
{
    QString param;
    // Without parameters from the host ADataSet is left untouched and no request is sent.
    if (!FParamProvider(param))
        return;
    QVariant result;
    QString error;
    // A negative result is a failure: the message is shown, the rows loaded before stay in
    // ADODataSet1, and the data set is handed back all the same.
    if (BussinessMethod(qz::workflow::ListMethod, param, result, error) < 0)
        qzMsgBox(error, QStringLiteral("获取TA结转设置数据错误"), QZ_MB_ICONERROR);
    else
        ADODataSet1->setRecordset(XmlToRecordSet(result.toString()));
    ADataSet = ADODataSet1;
}

bool TFrameTAJZ_List::DoAddNode(QVariant &NodeID)
{
    QString param;
    if (!FParamProvider(param))
        return false;
    const TXMLOperator xml(param);
    // The account set comes from the host's current parameters, so the dialog for a new setting
    // starts from the set the window is showing.
    const QString book = VarToStr(xml.GetElementAttr(QString(), QStringLiteral("FundID")));
    return OpenNewDialog(book, NodeID);
}

bool TFrameTAJZ_List::DoOpenNode(const QVariant &NodeID)
{
    return OpenViewDialog(NodeID);
}

bool TFrameTAJZ_List::DoEditNode(const QVariant &NodeID)
{
    return OpenEditDialog(NodeID);
}

bool TFrameTAJZ_List::DoDelNode(const QVariant &)
{
    return deleteOrUndo(false);
}

bool TFrameTAJZ_List::DoUndoNode(const QVariant &)
{
    return deleteOrUndo(true);
}

// Asks the selection rule for the rows, has the user confirm, and sends them all in a single
// request. In a batch the summary is only stored here; RefreshData shows it once the list is read
// again.
bool TFrameTAJZ_List::deleteOrUndo(bool undo)
{
    if (!MultiSelectAction)
        return false;
    QVariant ASelects;
    MultiSelectAction(this, ASelects, undo ? QStringLiteral("undo") : QStringLiteral("delete"));
    if (VarIsNull(ASelects))
        return false;
    const QVariantList selects = ASelects.toList();
    const int n = selectionCount(ASelects);

    QString text, caption;
    // Batch wording applies when multi-select is on and the ticked count is anything but one. The
    // number shown is what the rule accepted: with five rows ticked and three of them eligible it
    // says 3.
    if (MultiSelect() && SelectedNodes->Count() != 1) {
        text = undo ? QStringLiteral("当前选择的记录有%1条可撤销修改，请确认是否批量撤销？").arg(n)
                    : QStringLiteral("当前选择的记录有%1条可删除，请确认是否批量删除？").arg(n);
        caption = undo ? QStringLiteral("批量撤销") : QStringLiteral("批量删除");
    } else {
        text = undo ? QStringLiteral("请确认是否撤销修改当前所选的记录？") : QStringLiteral("请确认是否删除当前所选的记录？");
        caption = undo ? QStringLiteral("撤销修改") : QStringLiteral("确认删除");
    }
    // The second button is the default, so pressing Enter by habit cancels.
    if (qzMsgBox(text, caption, QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) != QZ_IDOK)
        return false;

    QString param = QStringLiteral("<Param Verify=\"%1\">").arg(VerifyEnabled() ? QStringLiteral("1") : QStringLiteral("0"));
    VersionLookup versions(this);
    // The count bounds the loop and the list's size guards it, in case fewer entries came than the
    // count says.
    for (int i = 1; i <= n && i < selects.size(); ++i) {
        const QVariantList node = selects.at(i).toList();
        // A node {12, 5, 1, 7} becomes an Item with FundID 12, ItemID 5 and Version 7. The state
        // is not sent.
        param += QStringLiteral("<Item FundID=\"%1\"  ItemID=\"%2\"%3/>")
                     .arg(intText(node.value(0)))
                     .arg(node.value(1).toInt())
                     .arg(versionAttr(versions.of(node)));
    }
    param += QStringLiteral("</Param>");

    const bool batch = MultiSelect() && SelectedNodes->Count() != 1;
    const QString act = undo ? QStringLiteral("undo") : QStringLiteral("delete");
    // Collected before the request, while the list and the ticks are still those the user
    // confirmed.
    const QString refused = batch ? refusalsOf(act) : QString();
    QVariant result;
    QString error;
    if (BussinessMethod(undo ? qz::workflow::UndoMethod : qz::workflow::DelMethod, param, result, error) < 0) {
        if (!error.isEmpty())
            qzMsgBox(error, undo ? QStringLiteral("撤消TA结转数据") : QStringLiteral("删除TA结转数据"), QZ_MB_ICONWARNING);
        if (batch) {
            // The empty text means no second message after the error. finishBatch is called
            // directly because answering false brings no refresh, and it only narrows the ticks.
            m_batchEnd = BatchEnd{act, QString(), QString(), 0};
            finishBatch();
        }
        return false;
    }
    if (batch) {
        QString text = (undo ? QStringLiteral("已撤回 %1 条。") : QStringLiteral("已删除 %1 条。")).arg(n);
        if (!refused.isEmpty())
            text += QLatin1Char('\n') + refused;
        // Kept until the list has been re-read, so the ticks are worked out on the new rows and
        // the message appears over the updated list.
        m_batchEnd = BatchEnd{act, text, undo ? QStringLiteral("批量撤销") : QStringLiteral("批量删除"),
                              QZ_MB_ICONINFORMATION};
    }
    return true;
}

QString TFrameTAJZ_List::refusalsOf(const QString &act)
{
    return MultiSelectRefusals ? MultiSelectRefusals(this, act) : QString();
}

void TFrameTAJZ_List::RefreshData(const QVariant &NodeID)
{
    // The base class must re-read first: finishBatch asks the selection rule about the rows as
    // they are after the change.
    TBaseListFrame::RefreshData(NodeID);
    finishBatch();
}

void TFrameTAJZ_List::finishBatch()
{
    if (!m_batchEnd)
        return;
    // Copied and cleared before anything else runs. The message box below processes events, and a
    // refresh arriving meanwhile must not finish the same batch again.
    const BatchEnd end = *m_batchEnd;
    m_batchEnd.reset();
    // What stays ticked is what the same request would still take: the rows done have left
    // (or changed state), and rows it never took are not left for the next command to act on.
    if (MultiSelect() && MultiSelectAction) {
        QVariant ASelects;
        MultiSelectAction(this, ASelects, end.act);
        QVector<QVariant> kept;
        const QVariantList selects = ASelects.toList();
        const int n = selectionCount(ASelects);
        const int keys = int(LookFields.size());
        for (int i = 1; i <= n && i < selects.size(); ++i) {
            const QVariantList entry = selects.at(i).toList();
            // Entries from the rule may carry a version after the keys. {12, 5, 1, 8} is cut to
            // {12, 5, 1}, so the ticks hold the list's key alone and no version that will go
            // stale.
            kept << (keys > 1 && entry.size() > keys ? QVariant(entry.mid(0, keys)) : selects.at(i));
        }
        SelectedNodes->Clear();
        SelectedNodes->AddAll(std::move(kept));
        SelectAnchor = -1;
        DBGridEh1->Invalidate();
    }
    if (!end.text.isEmpty())
        qzMsgBox(end.text, end.caption, end.flags);
}

// One row goes to the verify dialog; several are verified here after one confirmation. Unlike
// delete and undo, a batch sends one request per row, so it can end partly done.
bool TFrameTAJZ_List::DoVerifyNode(const QVariant &NodeID)
{
    if (!MultiSelectAction)
        return false;
    QVariant ASelects;
    MultiSelectAction(this, ASelects, QStringLiteral("verify"));
    if (VarIsNull(ASelects))
        return false;
    if (!MultiSelect() || SelectedNodes->Count() == 1)
        return OpenVerifyDialog(NodeID);

    const QVariantList selects = ASelects.toList();
    const int n = selectionCount(ASelects);
    if (qzMsgBox(QStringLiteral("当前选择的记录有%1条可复核，请确认是否批量复核通过？").arg(n), QStringLiteral("批量复核"),
                 QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2)
        != QZ_IDOK)
        return false;
    const QString refused = refusalsOf(QStringLiteral("verify"));
    bool done = false;
    int verified = 0;
    QString failure;
    // Shared by the whole loop, so versions missing from the entries are read from a single clone
    // of the rows as they were loaded.
    VersionLookup versions(this);
    for (int i = 1; i <= n && i < selects.size(); ++i) {
        const QVariantList node = selects.at(i).toList();
        // Here the state travels with the key, unlike in the delete and undo requests.
        const QString param = QStringLiteral("<Param FundID=\"%1\"  ItemID=\"%2\" state=\"%3\"%4/>")
                                  .arg(intText(node.value(0)))
                                  .arg(node.value(1).toInt())
                                  .arg(node.value(2).toInt())
                                  .arg(versionAttr(versions.of(node)));
        QVariant result;
        QString error;
        if (BussinessMethod(qz::workflow::VerifyMethod, param, result, error) < 0) {
            // The row is named by account set and number so that the user can find it, and a
            // refusal without a reason still gets a text.
            failure = QStringLiteral("账套 %1 编号 %2 未能复核：%3")
                          .arg(bookLabel(intText(node.value(0))))
                          .arg(node.value(1).toInt())
                          .arg(error.isEmpty() ? QStringLiteral("服务器拒绝") : error);
            // With n = 5 and the third row failing, verified is 2 and 5 - 2 - 1 = 2 rows were not
            // tried. When the last row fails nothing is left, and the sentence is omitted.
            if (n - verified - 1 > 0)
                failure += QStringLiteral("\n其后的 %1 条未复核。").arg(n - verified - 1);
            // The first failure ends the batch; the rows verified before it stay verified.
            break;
        }
        done = true;
        ++verified;
    }
    // One summary at the end, after the list was read again: what was done, what stopped the
    // batch and why, and the ticked rows the batch never took.
    QString text = QStringLiteral("已复核 %1 条。").arg(verified);
    if (!failure.isEmpty())
        text += QLatin1Char('\n') + failure;
    if (!refused.isEmpty())
        text += QLatin1Char('\n') + refused;
    m_batchEnd = BatchEnd{QStringLiteral("verify"), text,
                          failure.isEmpty() ? QStringLiteral("批量复核") : QStringLiteral("批量复核股东账户操作"),
                          failure.isEmpty() ? QZ_MB_ICONINFORMATION : QZ_MB_ICONWARNING};
    if (!done)
        finishBatch(); // nothing changed: no refresh follows
    // True as soon as one row was verified, even if a later one failed, because the list has then
    // changed and must be re-read.
    return done;
}

QString TFrameTAJZ_List::bookLabel(const QString &book) const
{
    const QString name = GetBookName(book);
    // Gives the number with the name in brackets, or the bare number when the name is unknown.
    return name.isEmpty() ? book : QStringLiteral("%1（%2）").arg(book, name);
}

QString TFrameTAJZ_List::GetBookName(const QString &book) const
{
    // A comma means several account sets, which have no single name.
    if (book.isEmpty() || book.contains(u','))
        return QString();
    // The cast is needed because FindColumn is not const; with false as its second argument the
    // column may be missing, hence the test.
    TColumnEh *c = const_cast<TFrameTAJZ_List *>(this)->FindColumn(QStringLiteral("L_ZTBH"), false);
    if (!c)
        return QString();
    // The comparison is of exact text, so "012" does not find the key "12". Numbers taken from
    // nodes pass through intText first.
    const int pos = int(c->KeyList().indexOf(book));
    if (pos < 0)
        return QString();
    return c->PickList().value(pos);
}

QString TFrameTAJZ_List::ExportName(const QString &bookText) const
{
    // This marker is tested before any name is looked up, since it is no account-set number and
    // has no entry in the lists.
    if (bookText == QStringLiteral("<全部>"))
        return QStringLiteral("TA结转设置_全部");
    if (bookText.contains(u','))
        return QStringLiteral("TA结转设置");
    return QStringLiteral("TA结转设置_") + GetBookName(bookText);
}

QString TFrameTAJZ_List::ReportDetail(const QString &bookText, const QString &timeLabel) const
{
    QStringList books;
    // For "12, 15" with a name known only for 12, the parts become 12_name and 15. Blanks around a
    // number are trimmed and empty parts skipped.
    for (const QString &b : bookText.split(u',', Qt::SkipEmptyParts)) {
        const QString name = GetBookName(b.trimmed());
        books << (name.isEmpty() ? b.trimmed() : QStringLiteral("%1_%2").arg(b.trimmed(), name));
    }
    const QString name = CurrentUserName();
    const QString user = name.isEmpty() ? QString::number(CurrentUserID()) : QStringLiteral("%1 %2").arg(CurrentUserID()).arg(name);
    // All five values go into one arg call, which substitutes in a single pass, so a percent sign
    // followed by a digit inside a name is not taken for a placeholder.
    return QStringLiteral("账套：%1    操作员：%2    %3：%4    %5")
        .arg(books.isEmpty() ? QStringLiteral("（无）") : books.join(QStringLiteral("，")), user, timeLabel,
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), kPendingLegend);
}

void TFrameTAJZ_List::acRejectExecute(QObject *)
{
    if (!MultiSelectAction || !VerifyEnabled())
        return;
    QVariant ASelects;
    // Sending back uses the rule for "verify": the rows that may be verified are also those that
    // may be returned to their editor.
    MultiSelectAction(this, ASelects, QStringLiteral("verify"));
    // Exactly one row is accepted, as the action has no batch form.
    if (VarIsNull(ASelects) || selectionCount(ASelects) != 1)
        return;
    const QVariantList node = ASelects.toList().value(1).toList();
    // The account set, number and state are all sent, so a shorter node cannot be used.
    if (node.size() < 3)
        return;
    VersionLookup versions(this);
    const QVariant version = versions.of(node);
    // Taken before the dialog and the re-read, so that RefreshData gets the row that was current
    // when the command began.
    const QVariant id = GetCurrentNodeID();
    if (SendBackSetting(window(), intText(node.value(0)), node.value(1).toInt(), node.value(2).toInt(), VerifyEnabled(),
                        version)) {
        RefreshData(id);
        emit NodesChanged(); // the host's pending tasks lose the row
    }
}

void TFrameTAJZ_List::acHistoryUpdate(QObject *)
{
    acHistory->setEnabled(DataSetHasRows() && !VarIsNull(GetCurrentNodeID()));
}

void TFrameTAJZ_List::acHistoryExecute(QObject *)
{
    // History follows the current row, not the ticks. Two elements suffice because the state is
    // not passed on.
    const QVariantList node = GetCurrentNodeID().toList();
    if (node.size() < 2)
        return;
    OpenHistoryDialog(window(), intText(node.value(0)).toInt(), node.value(1).toInt());
}

void TFrameTAJZ_List::actExcelExecute(QObject *)
{
    QString param;
    if (!FParamProvider(param))
        return;
    QString book;
    {
        const TXMLOperator xml(param);
        if (xml.isValid())
            book = VarToStr(xml.GetElementAttr(QString(), QStringLiteral("FundID")));
    }
    // The frame is the parent, yet the pointer deletes the exporter when this method ends, and Qt
    // then removes it from the frame's children. Nothing may keep using it after Execute returns.
    std::unique_ptr<TRepExportExcel> exporter(new TRepExportExcel(this));
    exporter->SetTargetControl(DBGridEh1);
    exporter->SetExportName(ExportName(book));
    exporter->SetTitle(kReportTitle);
    // Passed as a function, so the time in the detail line is that of the call; book is captured
    // by value.
    exporter->SetTitleDetail([this, book] { return ReportDetail(book, QStringLiteral("导出时间")); });
    exporter->SetExportTitle(true);
    exporter->SetFreezeTitles(true);
    exporter->Execute();
}

namespace {

// Keeps a frame filling its parent's client area, as the parent resizes.
class ClientAlign : public QObject {
public:
    // As a child of the frame this object goes when the frame does, and Qt drops the event filter
    // with it.
    ClientAlign(QWidget *frame, QWidget *parent) : QObject(frame), m_frame(frame)
    {
        parent->installEventFilter(this);
        // The first placement is done here, because the parent may not be resized before the frame
        // is shown.
        m_frame->setGeometry(parent->contentsRect());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The watched widget must still be the frame's parent. After a move to another parent, the
        // old one's resizes no longer affect the frame.
        if (event->type() == QEvent::Resize && m_frame && watched == m_frame->parentWidget())
            m_frame->setGeometry(m_frame->parentWidget()->contentsRect());
        // False lets the parent handle the event as usual.
        return false;
    }

private:
    // Turns null when the frame is destroyed, which the filter tests before using it.
    QPointer<QWidget> m_frame;
};

} // namespace

// Creates the list frame for a host. A given parent owns the frame, which then fills it and is
// shown; without one the frame is returned hidden, and its lifetime is the caller's concern.
QWidget *QZ_STDCALL ShowTAJZListFrame(QWidget *parent, int32_t funcCode, TGetParamCode code, void *object)
{
    Q_UNUSED(funcCode);
    auto *frame = new TFrameTAJZ_List(parent);
    frame->setObjectName(QString());
    // The host's callback and its object supply the parameters for refreshing, adding and
    // exporting, so it is set before the frame is shown or returned.
    frame->FParamProvider = TGetParamEvent{code, object};
    if (parent) {
        // No pointer is kept because the frame owns the helper.
        new ClientAlign(frame, parent);
        frame->show();
        frame->raise();
    }
    return frame;
}
