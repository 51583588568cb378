// SPDX-License-Identifier: MIT
#include "qzTAJZ_History.h"

#include "ui_qzTAJZ_History.h"

#include "Base_ListFrame.h"
#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "TDateTimePicker.h"
#include "Variants.h"
#include "qzPubUtils.h"
#include "qzctrls.h"
#include "qzexportutils.h"
#include "qzmsgbox.h"
#include "qzxmloperate.h"

#include <QApplication>
#include <QHash>
#include <QBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace {

// Shows a modal, read-only list of recorded changes, either of one setting or of several account
// sets over a period, and colours the values a step changed. The openers at the end choose the
// mode with SetSetting or SetPeriod, size the dialog and run it. Both modes load through
// LoadHistory, which sends the parameters built by HistoryParam, replaces the rows of ADODataSet1
// and has markChanges refill FChanged. The grid's callbacks read FChanged through IsChanged, so
// the marks must be rebuilt whenever the rows are replaced.
const QString kCaption = QStringLiteral("TA结转设置变更历史");

// A valid date-time is written down to the second; a value of another type, such as a time that
// arrives as text, is shown as it came.
QString fullTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return VarToStr(v);
}

// The server lists the changes of the workflow setting among the steps of a period: no account
// set, no states, the setting's values before and after in the reason.
bool isWorkflowStep(const TDBGridEh *grid, int row)
{
    return VarToStr(grid->FieldValueAt(row, QStringLiteral("VC_OP"))) == QStringLiteral("复核设置");
}

} // namespace

TFrmTAJZ_History::TFrmTAJZ_History(QWidget *owner) : QDialog(owner), ui(std::make_unique<Ui::TFrmTAJZ_History>())
{
    ui->setupUi(this);
    pnlHead = ui->pnlHead;
    pnlFilter = ui->pnlFilter;
    pnlFoot = ui->pnlFoot;
    lblSubject = ui->lblSubject;
    lblFrom = ui->lblFrom;
    lblTo = ui->lblTo;
    lblUser = ui->lblUser;
    lblCount = ui->lblCount;
    lblMark = ui->lblMark;
    dtpFrom = ui->dtpFrom;
    dtpTo = ui->dtpTo;
    cbUser = ui->cbUser;
    btnQuery = ui->btnQuery;
    btnExcel = ui->btnExcel;
    btnPrint = ui->btnPrint;
    btnClose = ui->btnClose;
    DBGridEh1 = ui->DBGridEh1;
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    dsData = new TDataSource(this);
    dsData->setObjectName(QStringLiteral("dsData"));
    dsData->setDataSet(ADODataSet1);

    // The grid looks like the settings list's.
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    DBGridEh1->setFont(f);
    DBGridEh1->horizontalHeader()->setFont(f);
    DBGridEh1->setRowHeight(QFontMetrics(f).height() + 5);
    DBGridEh1->setDataSource(dsData);
    DBGridEh1->setFlat(true);
    DBGridEh1->setReadOnly(true);
    DBGridEh1->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs);
    DBGridEh1->setOptionsEh(dghFixed3D | dghHighlightFocus | dghRowHighlight);
    // The handler captures this, so it must not be called once the form is being destroyed; the
    // destructor clears it.
    DBGridEh1->OnGetCellParams = [this](TDBGridEh *g, TColumnEh *c, QFont &fo, QColor &fc, QColor &bg,
                                        TGridDrawState st) { DBGridEh1GetCellParams(g, c, fo, fc, bg, st); };

    FExportAction = new TRepExportExcel(this);
    FExportAction->setObjectName(QStringLiteral("actExportExcel"));
    FExportAction->setCaption(QStringLiteral("导出"));
    FExportAction->SetTargetControl(DBGridEh1);
    FExportAction->SetTitle(kCaption);
    FExportAction->SetExportTitle(true);
    FExportAction->SetFreezeTitles(true);
    FPrintAction = new TRepPrintAction(this);
    FPrintAction->setObjectName(QStringLiteral("actReportPrint"));
    FPrintAction->setCaption(QStringLiteral("打印"));
    FPrintAction->SetTargetControl(DBGridEh1);
    FPrintAction->SetTitle(kCaption);
    FPrintAction->SetFitToPageWidth(true);
    // What the report covers: the setting or the account sets, the period and operator chosen.
    const auto detail = [this] {
        QString text = lblSubject->text();
        if (FMode == hmPeriod) {
            text += QStringLiteral("　　期间：%1 至 %2").arg(dtpFrom->DateTime().date().toString(QStringLiteral("yyyy-MM-dd")),
                                                         dtpTo->DateTime().date().toString(QStringLiteral("yyyy-MM-dd")));
            text += QStringLiteral("　　操作员：%1").arg(cbUser->currentText());
            if (!filterText().isEmpty())
                text += QStringLiteral("　　") + filterText();
        }
        return text + QStringLiteral("　　红字：与该设置上一步相比有变化的内容");
    };
    FExportAction->SetTitleDetail(detail);
    FPrintAction->SetTitleDetail(detail);

    // The legend of the mark, in the mark's own colour.
    lblMark->setText(QStringLiteral("（红字：与该设置上一步相比有变化的内容）"));
    QPalette p = lblMark->palette();
    p.setColor(QPalette::WindowText, PendingFontColor());
    lblMark->setPalette(p);

    // The period narrowed to one fund code or one number, before 查询.
    {
        // The two filters go in just before the query button, and each call of add takes two
        // places. With the button at index 6, the fund label and box get 6 and 7, the number label
        // and box 8 and 9, and the button moves to 10; hence at + 2 for the second pair. The
        // filter panel must have a box layout, as the cast is not checked.
        auto *row = qobject_cast<QBoxLayout *>(pnlFilter->layout());
        const int at = row->indexOf(btnQuery);
        auto add = [&](const QString &label, const char *name, int width, int pos) {
            auto *l = new QLabel(label, pnlFilter);
            auto *e = new QLineEdit(pnlFilter);
            e->setObjectName(QString::fromLatin1(name));
            e->setFixedWidth(width);
            e->setClearButtonEnabled(true);
            connect(e, &QLineEdit::returnPressed, this, &TFrmTAJZ_History::btnQueryClick);
            row->insertWidget(pos, l);
            row->insertWidget(pos + 1, e);
            return e;
        };
        edtFund = add(QStringLiteral("分级基金代码"), "edtFund", 80, at);
        edtFund->setMaxLength(20);
        edtNumber = add(QStringLiteral("编号"), "edtNumber", 60, at + 2);
        // The upper bound of nine digits stays within a 32-bit int. The line edit is the
        // validator's parent and so frees it.
        edtNumber->setValidator(new QIntValidator(1, 999999999, edtNumber));
    }
    connect(btnQuery, &QPushButton::clicked, this, &TFrmTAJZ_History::btnQueryClick);
    connect(btnExcel, &QPushButton::clicked, this, [this] { FExportAction->Execute(); });
    connect(btnPrint, &QPushButton::clicked, this, [this] { FPrintAction->Execute(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    // Account-set names, read once.
    {
        // This must run before InitColumns, which copies both lists into the account set column. A
        // failed call gives no message: the lists stay empty, bookName finds nothing and the
        // captions fall back to the number.
        QVariant result;
        QString error;
        if (BussinessMethod(qz::workflow::BookListMethod, QStringLiteral("<Param FundID=\"\"/>"), result, error) >= 0)
            if (const RecordsetPtr rs = XmlToRecordSet(result.toString())) {
                const int id = rs->fieldIndex(QStringLiteral("l_id"));
                const int name = rs->fieldIndex(QStringLiteral("vc_name"));
                // FBookKeys and FBookNames are matched by position, so they are filled in pairs,
                // and not at all when either column is missing.
                for (int r = 0; id >= 0 && name >= 0 && r < rs->recordCount(); ++r) {
                    FBookKeys << VarToStr(rs->valueAt(r, id));
                    FBookNames << VarToStr(rs->valueAt(r, name));
                }
            }
    }
    InitColumns();
    pnlFilter->hide();
    updateButtons();
}

// The grid is a child widget, destroyed by the base class only after this body and the form's own
// members are gone. Without its handler it cannot call DBGridEh1GetCellParams on a half-destroyed
// form.
TFrmTAJZ_History::~TFrmTAJZ_History()
{
    DBGridEh1->OnGetCellParams = nullptr;
}

// The position in this list is the bit number in FChanged: markChanges sets the bits and IsChanged
// looks them up by the same order. Each row has 32 bits, so the list may grow to 32 names at most.
// A name added here also needs a grid column, since InitColumns looks each one up.
QStringList TFrmTAJZ_History::ComparedFields()
{
    return {QStringLiteral("vc_jjdm"), QStringLiteral("VC_JGID"),  QStringLiteral("VC_JGNAME"),
            QStringLiteral("L_YWLX"),  QStringLiteral("VC_DYJJ"),  QStringLiteral("L_JZTS"),
            QStringLiteral("vc_jzrqlx"), QStringLiteral("VC_LLR"), QStringLiteral("VC_FHR")};
}

// Null or empty means that no state existed and gives 无. A number outside the known states is
// shown as it is, so an unexpected value stays visible.
QString TFrmTAJZ_History::StateText(const QVariant &state)
{
    if (VarIsNull(state) || VarToStr(state).isEmpty())
        return QStringLiteral("无");
    switch (state.toInt()) {
    // The history says 已复核 where the lists say 复核.
    case qz::workflow::StateVerified: return QStringLiteral("已复核");
    case qz::workflow::StateUnverified:
    case qz::workflow::StateNew:
    case qz::workflow::StateModified:
    case qz::workflow::StateDeleted:
    case qz::workflow::StateVoid: return qz::workflow::stateName(state.toInt());
    default: return VarToStr(state);
    }
}

// If just one side is missing, the arrow is kept: an empty state before and StateVerified after
// give 无→已复核.
QString TFrmTAJZ_History::StateChangeText(const QVariant &before, const QVariant &after)
{
    // A step of no setting (a change of the workflow setting) has no states.
    if (VarToStr(before).isEmpty() && VarToStr(after).isEmpty())
        return QString();
    return StateText(before) + QStringLiteral("→") + StateText(after);
}

// The keys are compared as text, so the number is written in plain decimal first. An unknown
// account set gives an empty string, and the callers then show the number.
QString TFrmTAJZ_History::bookName(int book) const
{
    const int i = int(FBookKeys.indexOf(QString::number(book)));
    return i < 0 ? QString() : FBookNames.value(i);
}

void TFrmTAJZ_History::InitColumns()
{
    struct Def {
        const char *field;
        QString spec;
        QString keys, texts;
    };
    // Keys and texts are split at commas and paired by position: key 10 is the fifth entry and
    // shows 分红. A text containing a comma would shift all pairs after it.
    const Def defs[] = {
        {"L_ZTBH", QStringLiteral("width=150;title=账套;align=left"), {}, {}},
        {"L_BH", QStringLiteral("width=44;title=编号;align=right"), {}, {}},
        {"D_TIME", QStringLiteral("width=150;title=时间;align=left"), {}, {}},
        {"VC_OP", QStringLiteral("width=56;title=操作;align=left"), {}, {}},
        {"_USER", QStringLiteral("width=100;title=操作员;align=left"), {}, {}},
        {"_STATE", QStringLiteral("width=90;title=状态;align=center"), {}, {}},
        {"vc_jjdm", QStringLiteral("width=84;title=分级基金代码;align=left"), {}, {}},
        {"VC_JGID", QStringLiteral("width=64;title=机构代码;align=left"), {}, {}},
        {"VC_JGNAME", QStringLiteral("width=100;title=机构名称;align=left"), {}, {}},
        {"L_YWLX", QStringLiteral("width=64;title=业务类型;align=left"), QStringLiteral("1,2,3,4,10,11"),
         QStringLiteral("申购,赎回,转入,转出,分红,赎回收益")},
        {"VC_DYJJ", QStringLiteral("width=64;title=对应基金;align=left"), {}, {}},
        {"L_JZTS", QStringLiteral("width=64;title=结转天数;align=right"), {}, {}},
        {"vc_jzrqlx", QStringLiteral("width=176;title=结转日期类型;align=left"), QStringLiteral("1,W,Z"),
         QStringLiteral("国内交易所,香港/国内交易所共同交易日,国内银行间")},
        {"VC_LLR", QStringLiteral("width=64;title=修改人;align=left"), {}, {}},
        {"VC_FHR", QStringLiteral("width=64;title=复核人;align=left"), {}, {}},
        {"VC_REASON", QStringLiteral("width=200;title=说明/退回原因;align=left"), {}, {}},
    };
    QStringList userCodes, userTexts;
    FillDictionary(QStringLiteral("用户列表"), &userCodes, &userTexts);
    DBGridEh1->BeginUpdate();
    for (const Def &d : defs) {
        TColumnEh *c = DBGridEh1->AddColumn();
        c->setFieldName(QString::fromLatin1(d.field));
        c->Title()->setAlignment(Qt::AlignCenter);
        TBaseListFrame::ApplyColumnSpec(c, d.spec);
        if (!d.keys.isEmpty()) {
            c->setKeyList(d.keys.split(u','));
            c->setPickList(d.texts.split(u','));
        }
    }
    // The search ignores case and gives null for an unknown name. The calls below use the result
    // unchecked, so each name they pass must stand in the table above.
    auto column = [this](const char *field) {
        for (TColumnEh *c : DBGridEh1->Columns())
            if (c->FieldName().compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
                return c;
        return static_cast<TColumnEh *>(nullptr);
    };
    column("L_ZTBH")->setKeyList(FBookKeys);
    column("L_ZTBH")->setPickList(FBookNames);
    for (const char *f : {"VC_LLR", "VC_FHR"}) {
        column(f)->setKeyList(userCodes);
        column(f)->setPickList(userTexts);
    }
    // A change of the workflow setting belongs to no account set.
    column("L_ZTBH")->OnGetCellParams = [](TColumnEh *c, bool, TColCellParamsEh &p) {
        if (c->FieldValueAt(p.Row).toInt() == 0)
            p.Text.clear();
    };
    column("D_TIME")->OnGetCellParams = [](TColumnEh *c, bool, TColCellParamsEh &p) { p.Text = fullTime(c->FieldValueAt(p.Row)); };
    // Texts made of two fields: no field of their own, so that the export writes the texts.
    column("_USER")->OnGetCellParams = [](TColumnEh *c, bool, TColCellParamsEh &p) {
        const QString id = VarToStr(c->Grid()->FieldValueAt(p.Row, QStringLiteral("L_USER")));
        const QString name = VarToStr(c->Grid()->FieldValueAt(p.Row, QStringLiteral("VC_USERNAME")));
        // With both parts present, 12 and ABC give "12 ABC"; with one missing, the other stands
        // alone without a stray space.
        p.Text = name.isEmpty() || id.isEmpty() ? id + name : id + QLatin1Char(' ') + name;
    };
    column("_STATE")->OnGetCellParams = [](TColumnEh *c, bool, TColCellParamsEh &p) {
        // Without an open data set or a real row there are no field values to build the text from,
        // so the cell's text is left as it is.
        if (!c->Grid()->DataSetOpen() || p.Row < 0 || p.Row >= c->Grid()->RowCount())
            return;
        // A change of the workflow setting has no states; its values before and after stand here.
        if (isWorkflowStep(c->Grid(), p.Row)) {
            p.Text = VarToStr(c->Grid()->FieldValueAt(p.Row, QStringLiteral("VC_REASON")));
            return;
        }
        p.Text = StateChangeText(c->Grid()->FieldValueAt(p.Row, QStringLiteral("L_STATE_BEFORE")),
                                 c->Grid()->FieldValueAt(p.Row, QStringLiteral("L_STATE_AFTER")));
    };
    // For these steps the state column already shows the reason text, so it is cleared here to
    // avoid showing it twice.
    column("VC_REASON")->OnGetCellParams = [](TColumnEh *c, bool, TColCellParamsEh &p) {
        if (isWorkflowStep(c->Grid(), p.Row))
            p.Text.clear();
    };
    // A value the step emptied is marked like any change: an empty cell shows no colour.
    for (const QString &f : ComparedFields())
        column(f.toLatin1().constData())->OnGetCellParams = [this](TColumnEh *c, bool, TColCellParamsEh &p) {
            if (p.Text.isEmpty() && IsChanged(p.Row, c->FieldName()))
                p.Text = QStringLiteral("（空）");
        };
    DBGridEh1->EndUpdate();
}

// The mode and both keys are stored before LoadHistory, because HistoryParam reads them. The
// account set and number columns are hidden, being the same in each row and named in the subject
// line. SetPeriod does not show them again, so one dialog object serves one mode.
bool TFrmTAJZ_History::SetSetting(int book, int itemId)
{
    FMode = hmSetting;
    FBook = book;
    FItemID = itemId;
    pnlFilter->hide();
    for (const char *f : {"L_ZTBH", "L_BH"})
        for (TColumnEh *c : DBGridEh1->Columns())
            if (c->FieldName() == QLatin1String(f))
                c->setVisible(false);
    const QString name = bookName(book);
    lblSubject->setText(QStringLiteral("账套：%1　　编号：%2").arg(name.isEmpty() ? QString::number(book) : name).arg(itemId));
    setWindowTitle(QStringLiteral("TA结转设置－变更历史"));
    FExportAction->SetExportName(QStringLiteral("TA结转设置变更历史_%1_%2").arg(name.isEmpty() ? QString::number(book) : name).arg(itemId));
    return LoadHistory();
}

// The books text is a comma-separated list and is kept as given for the request; only the caption
// splits and trims it. For "3, 5" with a name known just for 3, the caption shows that name and
// then 5. The dates and the operator must be filled before the first load, which reads them.
bool TFrmTAJZ_History::SetPeriod(const QString &books)
{
    FMode = hmPeriod;
    FBooks = books;
    pnlFilter->show();
    QStringList names;
    for (const QString &b : books.split(u',', Qt::SkipEmptyParts)) {
        const QString n = bookName(b.trimmed().toInt());
        names << (n.isEmpty() ? b.trimmed() : n);
    }
    lblSubject->setText(QStringLiteral("账套：%1").arg(names.join(QStringLiteral("，"))));
    setWindowTitle(QStringLiteral("TA结转设置－变更历史查询"));
    const QDate today = DatabaseDate().date();
    dtpTo->SetDateTime(QDateTime(today, QTime(0, 0)));
    // The period starts 30 days back: on 31 March it runs from 1 March to 31 March.
    dtpFrom->SetDateTime(QDateTime(today.addDays(-30), QTime(0, 0)));
    {
        // Signals of the box are held back while it is cleared and refilled, so nothing connected
        // to it reacts to a half-filled list.
        const QSignalBlocker block(cbUser);
        cbUser->Clear();
        // The empty value behind <全部> is what makes HistoryParam leave the operator out of the
        // request.
        cbUser->AddItemValue(QStringLiteral("<全部>"), QString());
        QStringList codes, texts;
        FillDictionary(QStringLiteral("用户列表"), &codes, &texts);
        for (int i = 0; i < codes.size(); ++i)
            cbUser->AddItemValue(codes.at(i) + QLatin1Char(' ') + texts.value(i), codes.at(i));
        cbUser->SetItemIndex(0);
    }
    return LoadHistory();
}

// One setting is asked for by account set and number alone; the hidden filters play no part. A
// period sends the account sets and both dates, and adds a filter only when it is filled in. With
// all operators, no fund code and number 12, the names sent are FundID, From, To and BH. Names and
// values are parallel lists, so each addition must go to both.
QString TFrmTAJZ_History::HistoryParam() const
{
    TXMLOperator op(QStringLiteral("<Param/>"));
    if (FMode == hmSetting) {
        op.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("ItemID")}, {FBook, FItemID});
        return op.XML();
    }
    QStringList names{QStringLiteral("FundID"), QStringLiteral("From"), QStringLiteral("To")};
    QVariantList values{FBooks, dtpFrom->DateTime().date().toString(QStringLiteral("yyyy-MM-dd")),
                        dtpTo->DateTime().date().toString(QStringLiteral("yyyy-MM-dd"))};
    if (!cbUser->Value().isEmpty()) {
        names << QStringLiteral("User");
        values << cbUser->Value();
    }
    if (const QString fund = edtFund->text().trimmed(); !fund.isEmpty()) {
        names << QStringLiteral("JJDM");
        values << fund;
    }
    if (const QString number = edtNumber->text().trimmed(); !number.isEmpty()) {
        names << QStringLiteral("BH");
        values << number;
    }
    op.SetElement(QString(), names, values);
    return op.XML();
}

// Trims the boxes just as HistoryParam does, so blanks alone count as no filter here too. The
// result is empty when neither is set, and the report title then adds no separator.
QString TFrmTAJZ_History::filterText() const
{
    QStringList parts;
    if (const QString fund = edtFund->text().trimmed(); !fund.isEmpty())
        parts << QStringLiteral("分级基金代码：%1").arg(fund);
    if (const QString number = edtNumber->text().trimmed(); !number.isEmpty())
        parts << QStringLiteral("编号：%1").arg(number);
    return parts.join(QStringLiteral("　　"));
}

void TFrmTAJZ_History::btnQueryClick()
{
    // Equal dates pass and give a period of one day. A reversed period stops before the load, so
    // the rows already shown stay in place.
    if (FMode == hmPeriod && dtpTo->DateTime().date() < dtpFrom->DateTime().date()) {
        qzMsgBox(QStringLiteral("截止日期不能早于起始日期"), QStringLiteral("变更历史查询"), QZ_MB_ICONWARNING);
        return;
    }
    LoadHistory();
}

// Gives false only when the call itself fails; an answer without rows is still a success. Both
// outcomes go through the same closing steps, so marks, count and buttons match what the grid
// holds.
bool TFrmTAJZ_History::LoadHistory()
{
    QVariant result;
    QString error;
    bool ok = true;
    if (BussinessMethod(qz::workflow::HistoryMethod, HistoryParam(), result, error) < 0) {
        qzMsgBox(error.isEmpty() ? QStringLiteral("读取变更历史失败") : error, QStringLiteral("获取变更历史"),
                 QZ_MB_ICONERROR);
        // The old rows are dropped, as they would otherwise stand under a subject or filter they
        // do not belong to.
        ADODataSet1->setRecordset(RecordsetPtr());
        ok = false;
    } else {
        ADODataSet1->setRecordset(XmlToRecordSet(result.toString()));
    }
    // The marks are indexed by row and are therefore rebuilt after the new recordset is set, and
    // before the repaint that reads them.
    markChanges();
    updateButtons();
    DBGridEh1->Invalidate();
    return ok;
}

// Gives each row a bit mask of the compared fields that differ from the previous row of the same
// setting. Say rows 0 and 2 belong to 3/7, row 1 to 3/9, and L_JZTS goes from 1 to 2 in row 2. Row
// 2 is compared with row 0, and field 5 differs, so FChanged[2] becomes 1 << 5 = 32. Rows 0 and 1
// keep 0, having no earlier row of their key in the result.
void TFrmTAJZ_History::markChanges()
{
    FChanged.clear();
    if (!ADODataSet1->active())
        return;
    const RecordsetPtr rs = ADODataSet1->recordset();
    const QStringList fields = ComparedFields();
    QVector<int> idx;
    for (const QString &f : fields)
        idx << rs->fieldIndex(f);
    const int book = rs->fieldIndex(QStringLiteral("L_ZTBH")), bh = rs->fieldIndex(QStringLiteral("L_BH"));
    const int n = rs->recordCount();
    FChanged.fill(0, n);
    // The rows come in time order; in a period several settings interleave, so each row is
    // compared with the last row of its own key.
    QHash<QString, int> last;
    for (int r = 0; r < n; ++r) {
        const QVariant bookValue = book >= 0 ? rs->valueAt(r, book) : QVariant();
        // Skipping the row also leaves the hash alone, so a workflow change between two steps of a
        // setting does not disturb their comparison.
        if (VarIsNull(bookValue) || bookValue.toInt() == 0 || (bh >= 0 && VarIsNull(rs->valueAt(r, bh))))
            continue; // a change of the workflow setting: no setting's values
        const QString bookText = VarToStr(bookValue);
        const QString key = bookText + QLatin1Char('/') + VarToStr(bh >= 0 ? rs->valueAt(r, bh) : QVariant());
        const auto it = last.constFind(key);
        if (it != last.constEnd()) {
            quint32 bits = 0;
            for (int i = 0; i < idx.size(); ++i)
                if (idx.at(i) >= 0 && VarCompareValue(rs->valueAt(r, idx.at(i)), rs->valueAt(*it, idx.at(i))) != 0)
                    bits |= 1u << i;
            FChanged[r] = bits;
        }
        // Done after the comparison, since an earlier insert would make the row its own
        // predecessor. The new row replaces the old entry, so the next step is compared with this
        // one and not with the first.
        last.insert(key, r);
    }
}

// The row is used directly as an index into FChanged, so grid rows and recordset rows must be
// numbered alike. Rows out of range and fields that are not compared, such as D_TIME, count as
// unchanged.
bool TFrmTAJZ_History::IsChanged(int row, const QString &field) const
{
    if (row < 0 || row >= FChanged.size())
        return false;
    const QStringList fields = ComparedFields();
    for (int i = 0; i < fields.size(); ++i)
        if (fields.at(i).compare(field, Qt::CaseInsensitive) == 0)
            return FChanged.at(row) & (1u << i);
    return false;
}

void TFrmTAJZ_History::updateButtons()
{
    // A failed load leaves the data set inactive; it then counts as having no rows, which disables
    // export and print and shows 0.
    const bool rows = ADODataSet1->active() && !ADODataSet1->isEmpty();
    btnExcel->setEnabled(rows);
    btnPrint->setEnabled(rows);
    lblCount->setText(QStringLiteral("共 %1 条变更").arg(rows ? ADODataSet1->recordCount() : 0));
}

void TFrmTAJZ_History::DBGridEh1GetCellParams(TDBGridEh *Sender, TColumnEh *Column, QFont &, QColor &FontColor,
                                              QColor &Background, TGridDrawState State)
{
    const int row = Sender->DrawingRow();
    const bool open = ADODataSet1->active();
    // The later choice wins: the plain colour first, then the alternate one for even record
    // numbers, and the selection colour before either. The font colour is set separately, so a
    // changed value keeps its mark on a selected row.
    Background = RowColor();
    if (State.testFlag(gdSelected) && open && !ADODataSet1->isEmpty())
        Background = SelectedRowColor();
    else if (open && Sender->RecNoOfRow(row) % 2 == 0)
        Background = AltRowColor();
    FontColor = Qt::black;
    if (Column && IsChanged(row, Column->FieldName()))
        FontColor = PendingFontColor();
}

// Widens the dialog until all columns fit, within the screen. It must run after the mode is set
// and the rows are loaded, and before exec. The layout is activated first because the widths of a
// window not yet shown may be out of date.
void TFrmTAJZ_History::FitToScreen()
{
    layout()->activate();
    const QScreen *s = parentWidget() ? parentWidget()->screen() : screen();
    if (!s)
        return;
    const QRect avail = s->availableGeometry();
    const int grid = DBGridEh1->horizontalHeader()->length()
                     + (DBGridEh1->Options().testFlag(dgIndicator) ? DBGridEh1->IndicatorWidth() : 0)
                     + 2 * DBGridEh1->frameWidth() + DBGridEh1->verticalScrollBar()->sizeHint().width();
    // What surrounds the grid is kept and the grid's own width is replaced by the width needed. A
    // dialog of 1000 with a grid of 980 that needs 1500 wants 1520; on a screen 1366 wide the
    // limit is 1350, so it gets 1350.
    const int wanted = width() - DBGridEh1->width() + grid;
    // The window frame is not known before the window is shown: room left for a usual one.
    const int maxWidth = avail.width() - 16, maxHeight = avail.height() - 48;
    // The current size is the lower limit unless the screen is smaller, and the height grows to at
    // least two thirds of the screen. With 900 available and a dialog 500 high, the result is 600.
    resize(qMin(qMax(width(), wanted), maxWidth), qMin(qMax(height(), avail.height() * 2 / 3), maxHeight));
}

namespace {
// The owner may be a widget inside a window, so its top-level window is taken as the parent.
// Without an owner and without an active window the dialog has no parent, and FitToScreen uses the
// dialog's own screen.
QWidget *historyOwner(QWidget *owner)
{
    return owner ? owner->window() : QApplication::activeWindow();
}
} // namespace

// False means that the history could not be read; LoadHistory has already told the user, and no
// empty dialog opens. The dialog lives on the stack and is freed on each way out.
bool OpenHistoryDialog(QWidget *owner, int book, int itemId)
{
    TFrmTAJZ_History dlg(historyOwner(owner));
    if (!dlg.SetSetting(book, itemId))
        return false;
    dlg.FitToScreen();
    dlg.exec();
    return true;
}

bool OpenPeriodHistoryDialog(QWidget *owner, const QString &books)
{
    if (books.trimmed().isEmpty())
        return false;
    TFrmTAJZ_History dlg(historyOwner(owner));
    // The result is not used: after a failed first load the dialog still opens, and the user can
    // change the period or filters and query again. So true means here that the dialog was shown,
    // not that rows were read.
    dlg.SetPeriod(books);
    dlg.FitToScreen();
    dlg.exec();
    return true;
}
