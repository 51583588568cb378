// SPDX-License-Identifier: MIT
#include "qzTAJZ_Container.h"

#include "qzTAJZ_History.h"
#include "qzTAJZ_List.h"

#include "Dllinterface.h"
#include "Variants.h"
#include "qzPubUtils.h"
#include "qzexportutils.h"
#include "qziniutils.h"
#include "qzwindowmessage.h"
#include "qzpubedit.h"
#include "qzrecorddata.h"
#include "qzstrutils.h"
#include "qzxmloperate.h"
#include "ui_qzTAJZ_Container.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QHideEvent>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QPainter>
#include <QShowEvent>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QTreeWidget>

using namespace qz::workflow;

namespace {

// Dynamic property of a tool button in which bindButton keeps the connection to its action's
// changed signal, so that the next binding can cut it.
const char *const kBoundConnection = "qzBoundAction";

// A strict whole number; anything else counts as the default setting (verification on).
int32_t verifySettingOf(const QString &text)
{
    // " 2 " gives 2 after trimming, while "", "2x" and "1.0" fail the conversion and give
    // WorkflowOn.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : int(WorkflowOn);
}

// A selection entry: the NodeID with the row's version after its key fields, so that the list
// sends the version it showed. The NodeID itself (the ticked keys) stays as it is.
QVariant withVersion(const QVariant &id, const QVariant &version, bool hasVersion)
{
    // An id that is not a list of key fields has no place for a version and goes back unchanged,
    // as does one from rows without a version column.
    if (!hasVersion || id.metaType().id() != QMetaType::QVariantList)
        return id;
    // Works on a copy: key {3, 12, 0} with version 5 becomes {3, 12, 0, 5}, while the caller's id
    // still matches the ticked key.
    QVariantList entry = id.toList();
    entry.append(version);
    return entry;
}

// The legend's swatch for rows waiting for verification: painted in the pending colour of the
// shared display block at each paint, as the grid reads it for its cells, so that a colour the
// host changes shows at the next repaint.
class PendingSwatch : public QObject {
public:
    // The label is both the parent and the watched object, so the filter lives exactly as long as
    // the label and no pointer to it need be kept.
    explicit PendingSwatch(QLabel *label) : QObject(label)
    {
        label->setStyleSheet(QString());
        label->installEventFilter(this);
    }

protected:
    // Returning true for a paint event keeps the label from painting over the swatch; every other
    // event passes through untouched.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *label = static_cast<QLabel *>(watched);
        QPainter p(label);
        // Three pixels are left free at the top and the bottom: a label 20 high shows a band 14
        // high.
        p.fillRect(label->rect().adjusted(0, 3, 0, -3), PendingFontColor());
        return true;
    }
};

// The user's own key of the ini file for the account sets last chosen in this window.
const char *const kBooksKey = "TAJZSZ_Books";

// The section is worked out from the current user at each call, so users sharing one ini file keep
// separate choices.
QString booksSection() { return UserIniSection(CurrentUserID()); }

// The word is put into the sentence that FrameRefusals builds, as in "不能复核".
QString operationWord(Operation op)
{
    switch (op) {
    case Operation::Edit: return QStringLiteral("编辑");
    case Operation::Delete: return QStringLiteral("删除");
    case Operation::Verify: return QStringLiteral("复核");
    case Operation::Undo: return QStringLiteral("撤回");
    }
    return QString();
}

} // namespace

// Order matters here: the image lists and the action list come first, then the buttons made in
// code, then the signal connections, and FormCreate last, because it binds buttons and gives
// actions images from ImageList.
TFrmTAJZ_Container::TFrmTAJZ_Container(QWidget *AOwner) : QWidget(AOwner), ui(std::make_unique<Ui::TFrmTAJZ_Container>())
{
    ui->setupUi(this);
    ToolBar1 = ui->ToolBar1;
    Panel1 = ui->Panel1;
    Panel2 = ui->Panel2;
    Panel3 = ui->Panel3;
    tbHint = ui->tbHint;
    pnlClient = ui->pnlClient;
    BtnOpen = ui->BtnOpen;
    btnAdd = ui->btnAdd;
    btnEdit = ui->btnEdit;
    btnDel = ui->btnDel;
    btnVerify = ui->btnVerify;
    btnUndo = ui->btnUndo;
    btnReject = ui->btnReject;
    btnRefresh = ui->btnRefresh;
    btnExcel = ui->btnExcel;
    btnPrint = ui->btnPrint;
    btnHistory = ui->btnHistory;
    btnHistoryQuery = ui->btnHistoryQuery;
    btnClose = ui->btnClose;
    ToolButton1 = ui->ToolButton1;
    ToolButton2 = ui->ToolButton2;
    tbgap_verify = ui->tbgap_verify;
    ToolButton3 = ui->ToolButton3;
    ToolButton7 = ui->ToolButton7;
    ToolButton6 = ui->ToolButton6;
    lblZTBH = ui->lblZTBH;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label6 = ui->Label6;
    Label7 = ui->Label7;
    Label8 = ui->Label8;
    Label9 = ui->Label9;
    Label10 = ui->Label10;
    Label11 = ui->Label11;
    Label12 = ui->Label12;
    cbztbh = ui->cbztbh;
    tvYwlb = ui->tvYwlb;

    // The window's function for the host's rights of windows.
    setProperty("qzFuncCode", FunctionCode);

    ImageList = new TImageList(this, 36, 34);
    ImageList->setObjectName(QStringLiteral("ImageList"));
    ImageList->AddStrip(QPixmap(QStringLiteral(":/container/TOOLBAR")));
    ilTreeView = new TImageList(this, 20, 20);
    ilTreeView->setObjectName(QStringLiteral("ilTreeView"));
    ilTreeView->AddStrip(QPixmap(QStringLiteral(":/container/TREEVIEW")));
    // The module's own picture, for the window's title bar and the host's menu-bar corner.
    setWindowIcon(ilTreeView->Icon(3));
    new PendingSwatch(Label6);
    // Holds the actions that belong to the window itself (print, export, history query, status);
    // each frame brings its own ActionList1 for the rest.
    FReportActions = new TActionList(this);
    FReportActions->setImages(ImageList);

    // Buttons show their own images until a frame's actions take them over.
    const struct {
        QToolButton *button;
        int image;
    } images[] = {{BtnOpen, 17}, {btnAdd, 15},    {btnEdit, 8},   {btnDel, 0},     {btnVerify, 1},
                  {btnUndo, 2},  {btnReject, 4},  {btnRefresh, 20}, {btnExcel, 9},  {btnPrint, 19},
                  {btnHistory, 5}, {btnHistoryQuery, 6}, {btnClose, 3}};
    for (const auto &i : images) {
        i.button->setIcon(ImageList->Icon(i.image));
        // The index is kept beside the icon because tvYwlbChange reads it back to give a frame's
        // actions the picture of the button they take over.
        i.button->setProperty("ImageIndex", i.image);
    }

    // 查找 and 多选 beside 刷新; the frame's actions take them over like the others.
    {
        auto *bar = qobject_cast<QBoxLayout *>(ToolBar1->layout());
        // Size, icon size and style are copied from btnRefresh so that added buttons look like
        // those of the form; the given position is an index into the tool bar's layout.
        auto makeButton = [this, bar](const char *name, const QString &text, int at) {
            auto *b = new QToolButton(ToolBar1);
            b->setObjectName(QString::fromLatin1(name));
            b->setText(text);
            b->setMinimumSize(btnRefresh->minimumSize());
            b->setIconSize(btnRefresh->iconSize());
            b->setToolButtonStyle(btnRefresh->toolButtonStyle());
            b->setAutoRaise(true);
            bar->insertWidget(at, b);
            return b;
        };
        // Both positions count from btnRefresh: if it stands at 7, btnFind goes to 8 and
        // btnMultiSelect to 9, and what followed moves two places on.
        const int at = bar->indexOf(btnRefresh) + 1;
        btnFind = makeButton("btnFind", QStringLiteral("查找"), at);
        btnMultiSelect = makeButton("btnMultiSelect", QStringLiteral("多选"), at + 1);
        btnFind->setProperty("ImageIndex", 17);
        btnFind->setIcon(ImageList->Icon(17));
        // Two ticked boxes: the strip has no picture of its own for ticking.
        QPixmap ticks(36, 34);
        ticks.fill(Qt::transparent);
        {
            // The painter lives in a block of its own so that it has finished with the pixmap
            // before the icon is made from it.
            QPainter p(&ticks);
            p.setRenderHint(QPainter::Antialiasing);
            for (int i = 0; i < 2; ++i) {
                // The boxes start at (6, 5) and (16, 16) and are 13 wide and high, so the second
                // covers the lower right corner of the first.
                const QRectF box(6 + i * 10, 5 + i * 11, 13, 13);
                p.setPen(QPen(QColor(70, 70, 70), 1.2));
                p.setBrush(Qt::white);
                p.drawRect(box);
                p.setPen(QPen(QColor(0, 130, 60), 2.2));
                p.drawPolyline(QPolygonF{box.topLeft() + QPointF(3, 7), box.topLeft() + QPointF(6, 10),
                                         box.topLeft() + QPointF(11, 3)});
            }
        }
        btnMultiSelect->setIcon(QIcon(ticks));
        // 导入 before 导出, with the template and the copy in its menu.
        btnImport = makeButton("btnImport", QStringLiteral("导入"), bar->indexOf(btnExcel));
        // The button's face runs the bound action, while the arrow beside it opens the menu that
        // tvYwlbChange fills for each frame.
        btnImport->setPopupMode(QToolButton::MenuButtonPopup);
        btnImport->setMenu(new QMenu(btnImport));
        // The export picture mirrored left to right, so the strip needs no separate one for
        // import.
        QPixmap in = ImageList->Icon(9).pixmap(36, 34).transformed(QTransform().scale(-1, 1));
        btnImport->setIcon(QIcon(in));
    }

    // The tree reports a change after it has happened, so a refusal is carried out by setting the
    // earlier node again. FChanging makes the handler ignore the signal which that step itself
    // causes.
    connect(tvYwlb, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
        if (FChanging)
            return;
        // The order is: ask tvYwlbChanging, swap the two nodes' pictures, and then let
        // tvYwlbChange show the frame. On a refusal neither picture has been touched yet.
        bool allow = true;
        tvYwlbChanging(tvYwlb, current, allow);
        if (!allow) {
            // A node without a factory or frame is not selectable: go back.
            FChanging = true;
            tvYwlb->setCurrentItem(previous);
            FChanging = false;
            return;
        }
        if (auto *p = dynamic_cast<TYwlbNode *>(previous))
            applyNodeImages(p, false);
        if (auto *c = dynamic_cast<TYwlbNode *>(current))
            applyNodeImages(c, true);
        tvYwlbChange(tvYwlb, current);
    });
    connect(tvYwlb, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        // The signal arrives with the node already collapsed, so refusing means expanding it
        // again.
        bool allow = true;
        tvYwlbCollapsing(tvYwlb, item, allow);
        if (!allow)
            tvYwlb->expandItem(item);
    });
    // This handler is connected before the one that stores the choice, so on a change the list is
    // read first and the ini file written afterwards.
    connect(cbztbh, &TqzCustomComboBox::OnChange, this, [this] { cbztbhChange(); });
    // The account sets chosen are the user's own, kept for the next opening.
    connect(cbztbh, &TqzCustomComboBox::OnChange, this, [this] {
        // While RestoreBooks sets the kept value there is no point in writing the same value back,
        // and during destruction a change is not the user's choice.
        if (FRestoringBooks || FDestroying)
            return;
        TqzIniFile ini(IniFilename());
        ini.WriteString(booksSection(), QString::fromLatin1(kBooksKey), cbztbh->CodeText());
    });
    // "..." beside 账套 opens the account-set choice.
    connect(cbztbh, &TqzComboBook::OnEditButtonClick, cbztbh, &TqzComboBook::showPopup);

    // Red in the list is every row not in force as shown: pending changes and void rows.
    Label7->setText(QStringLiteral("待复核或已作废"));
    Label10->setText(QStringLiteral("已复核"));
    lblCount = new QLabel(Panel2);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    // UpdateStatus puts a link into this label; with rich text, other text shown here has to be
    // escaped first.
    lblCount->setTextFormat(Qt::RichText);
    // 清除筛选: the rows read again, all of them.
    connect(lblCount, &QLabel::linkActivated, this, [this] {
        if (TBaseListFrame *f = SelectedFrame())
            f->RefreshList();
    });
    // The stretch takes up the free room, which pushes the count to the right end of the panel.
    if (auto *row = qobject_cast<QBoxLayout *>(Panel2->layout())) {
        row->addStretch(1);
        row->addWidget(lblCount);
    }
    // Over the empty list while no account set is chosen (a first-time user sees why it is empty).
    lblChooseBook = new QLabel(QStringLiteral("请选择账套：点击上方“账套”选择要查看的账套"), pnlClient);
    lblChooseBook->setObjectName(QStringLiteral("lblChooseBook"));
    lblChooseBook->setAlignment(Qt::AlignCenter);
    // Clicks go through the label to whatever lies under it, although it covers the whole client
    // panel.
    lblChooseBook->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        QFont f = lblChooseBook->font();
        f.setPointSizeF(f.pointSizeF() * 1.3);
        lblChooseBook->setFont(f);
    }
    lblChooseBook->hide();
    // A tool button left behind takes its hover text off the status bar.
    for (QToolButton *b : ToolBar1->findChildren<QToolButton *>())
        b->installEventFilter(this);

    // Needs everything set up above, including the buttons and their ImageIndex values.
    FormCreate();
}

// Installed on the tool bar's buttons. The empty tip goes to the button and travels up its parents
// as the hover text did, so the main window clears it. The Leave event itself is not swallowed,
// and the tip passing through here again is of another type, so it sends nothing further.
bool TFrmTAJZ_Container::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Leave && qobject_cast<QToolButton *>(watched)) {
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(watched, &tip);
    }
    return QWidget::eventFilter(watched, event);
}

// Gives the first reason that applies, from the general to the particular: no account set, no
// rows, the ticks, and then the current row. The act is one of the words operationFromText knows,
// and an empty result means there is nothing to tell the user.
QString TFrmTAJZ_Container::DisabledReason(TBaseListFrame *frame, const QString &act)
{
    if (cbztbh->CodeText().isEmpty())
        return QStringLiteral("请先选择账套");
    if (!frame || !frame->DataSetHasRows())
        return QStringLiteral("列表中没有记录");
    if (frame->MultiSelect()) {
        if (frame->SelectedNodes->Count() == 0)
            return QStringLiteral("没有勾选的记录");
        // Edit stays disabled with several ticks even if each row could be edited alone, so the
        // number of ticks is named before any rule about the rows.
        if (act == QLatin1String("edit") && frame->SelectedNodes->Count() != 1)
            return QStringLiteral("编辑只能针对一条记录，请只勾选一条");
        const QString r = FrameRefusals(frame, act);
        return r.isEmpty() ? QString() : QStringLiteral("勾选的记录都不能操作：") + r;
    }
    TADODataSet *ds = frame->DataSet();
    const bool hasBook = ds->hasField(QStringLiteral("L_ZTBH")), hasState = ds->hasField(QStringLiteral("state")),
               hasLLR = ds->hasField(QStringLiteral("VC_LLR"));
    const QVariant book = hasBook ? ds->fieldValue(QStringLiteral("L_ZTBH")) : QVariant();
    // The facts are gathered as FrameMultiSelectAction gathers them, so the reason given matches
    // the decision. A state of -1 stands for a missing state column and goes with hasState false.
    const RowFacts row{rowRights(hasBook, book), hasState, hasState ? ds->fieldValue(QStringLiteral("state")).toInt() : -1,
                       hasLLR, hasLLR ? VarToStr(ds->fieldValue(QStringLiteral("VC_LLR"))) : QString()};
    const std::optional<Operation> op = operationFromText(act);
    if (!op)
        return QString();
    if (!frame->VerifyEnabled() && (*op == Operation::Verify || *op == Operation::Undo))
        return QStringLiteral("未启用复核");
    // The last argument is false because one current row is judged, not a set of ticked ones.
    QString r = RowRefusal(*op, row, RuleContext{frame->VerifyEnabled(), FVerifySetting, QString::number(CurrentUserID()), false});
    // UpdateStatus asks for a reason when the action is disabled. If the rule alone would allow
    // deleting a verified row, what remains is the check in FrameMultiSelectAction for a waiting
    // modification of the same key.
    if (r.isEmpty() && *op == Operation::Delete && frame->VerifyEnabled() && row.state == StateVerified)
        r = QStringLiteral("有待复核的修改，请先复核或撤回");
    return r.isEmpty() ? QString() : QStringLiteral("当前记录不能操作：") + r;
}

void TFrmTAJZ_Container::UpdateStatus()
{
    TBaseListFrame *frame = SelectedFrame();
    const bool noBook = cbztbh->CodeText().isEmpty();
    // The hint is sized by hand to the panel at each update, so it follows the window's size.
    lblChooseBook->setGeometry(pnlClient->rect());
    lblChooseBook->setVisible(noBook);
    // Frames are created in the same panel later than the hint and would otherwise lie over it.
    if (noBook)
        lblChooseBook->raise();
    // Without a frame or rows the count is 0, and the recordset is not touched.
    const int rows = frame && frame->DataSetHasRows() ? frame->DataSet()->recordCount() : 0;
    QString count = QStringLiteral("共 %1 条").arg(rows);
    // While a filter holds, its text takes the place of the total. It is escaped because the label
    // shows rich text, so a "<" in a condition appears as typed; the link leads to the handler set
    // in the constructor.
    if (frame && !frame->FilterText().isEmpty())
        count = frame->FilterText().toHtmlEscaped() + QStringLiteral("　<a href=\"clear\">清除筛选</a>");
    if (frame && frame->MultiSelect())
        count += QStringLiteral("，已勾选 %1 条").arg(frame->SelectedNodes->Count());
    // The method runs again and again when idle, so the label is set just when its text differs.
    if (lblCount->text() != count)
        lblCount->setText(count);
    if (!frame)
        return;
    // What a button does, and when it is disabled, why.
    const struct {
        QAction *action;
        // The word for DisabledReason, or null for an action whose reason the loop below finds
        // itself.
        const char *act;
        QString what;
    } tips[] = {
        {frame->acAdd, nullptr, QStringLiteral("新建一条结转天数设置（Ctrl+N）")},
        {frame->acEdit, "edit", QStringLiteral("编辑当前的设置（Ctrl+E）")},
        {frame->acDel, "delete", QStringLiteral("删除所选的已复核设置（Delete）")},
        {frame->acVerify, "verify", QStringLiteral("复核所选的待复核修改")},
        {frame->acUndo, "undo", QStringLiteral("撤回本人待复核的修改")},
        {frame->acRefresh, nullptr, QStringLiteral("重新读取列表（F5）")},
        {frame->acFind, nullptr, QStringLiteral("按条件筛选列表（Ctrl+F）")},
        {btnExcel->defaultAction(), nullptr, QStringLiteral("把列表导出到Excel文件")},
        {FPrintAction, nullptr, QStringLiteral("打印预览并打印列表（Ctrl+P）")},
    };
    for (const auto &t : tips) {
        // The export button may have no default action, so an entry can be null.
        if (!t.action)
            continue;
        QString tip = t.what;
        // For entries without a word the general causes are tried in turn: no account set, then
        // the missing right for acAdd, then an empty list.
        if (!t.action->isEnabled()) {
            QString why;
            if (t.act)
                why = DisabledReason(frame, QString::fromLatin1(t.act));
            else if (noBook)
                why = QStringLiteral("请先选择账套");
            else if (t.action == frame->acAdd)
                why = QStringLiteral("没有所选账套的维护权限");
            else if (!frame->DataSetHasRows())
                why = QStringLiteral("列表中没有记录");
            // When no cause is found, the tip still says what the button does and leaves the
            // second line out.
            if (!why.isEmpty())
                tip += QStringLiteral("\n不可用：") + why;
        }
        // Setting a tip makes the action report a change, which its bound button listens to, so an
        // unchanged tip is left alone.
        if (t.action->toolTip() != tip)
            t.action->setToolTip(tip);
    }
}

TFrmTAJZ_Container::~TFrmTAJZ_Container()
{
    // Set before anything is deleted: tvYwlbChange and the handler that stores the account sets
    // return at once when they see it.
    FDestroying = true;
    // Frames first: their actions' update handlers point back at this window.
    const auto frames = findChildren<TBaseListFrame *>();
    for (TBaseListFrame *f : frames)
        delete f;
}

// ---------------------------------------------------------------------------------------------
// Creation and showing

void TFrmTAJZ_Container::FormCreate()
{
    // The setting is read once per window. Later decisions use FVerifySetting, so a change of the
    // system parameter takes effect when a window is next created.
    FVerifySetting = verifySettingOf(GetSysParam(0, WorkflowParam, WorkflowParamDefault));
    ApplyVerifySetting();

    FPrintAction = new TRepPrintAction(this);
    FPrintAction->setObjectName(QStringLiteral("actReportPrint"));
    FPrintAction->setCaption(QStringLiteral("打印"));
    FPrintAction->setHint(QStringLiteral("打印|打印预览"));
    FPrintAction->setImageIndex(19);
    FPrintAction->SetFitToPageWidth(true);
    // The text is put together when the callback runs, so the account sets, the user and the time
    // are those of that moment rather than of the window's creation.
    FPrintAction->SetTitleDetail([this] {
        const QString name = CurrentUserName();
        // User 7 with a name is written as the number, a space and the name; without a name just
        // "7" appears.
        const QString user = name.isEmpty() ? QString::number(CurrentUserID())
                                             : QStringLiteral("%1 %2").arg(CurrentUserID()).arg(name);
        QStringList books;
        for (int id : cbztbh->SelectedBooks()) {
            const QString bookName = cbztbh->GetBookName(id);
            // Account set 3 with a name is written as "3_" and the name, and without one as "3".
            books << (bookName.isEmpty() ? QString::number(id) : QStringLiteral("%1_%2").arg(id).arg(bookName));
        }
        // All four values go into one arg call, which fills the places in a single pass; a "%1"
        // inside an account set's name is therefore not taken for a place to fill.
        return QStringLiteral("账套：%1    操作员：%2    打印时间：%3    %4")
            .arg(books.isEmpty() ? QStringLiteral("（无）") : books.join(QStringLiteral("，")), user,
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), kPendingLegend);
    });
    FPrintAction->setActionList(FReportActions);
    // Holds until a frame with its own acPrint is shown; tvYwlbChange then binds the button to
    // that action instead. The export button below works the same way with acExcel.
    bindButton(btnPrint, FPrintAction);

    FExportAction = new TRepExportExcel(this);
    FExportAction->setObjectName(QStringLiteral("actExportExcel"));
    FExportAction->setCaption(QStringLiteral("导出"));
    FExportAction->setHint(QStringLiteral("导出|导出到Excel文件"));
    FExportAction->setImageIndex(9);
    FExportAction->SetExportTitle(true);
    FExportAction->SetFreezeTitles(true);
    FExportAction->setActionList(FReportActions);
    bindButton(btnExcel, FExportAction);

    actHistoryQuery = new TAction(this);
    actHistoryQuery->setObjectName(QStringLiteral("actHistoryQuery"));
    actHistoryQuery->setCaption(QStringLiteral("变更历史查询"));
    actHistoryQuery->setHint(QStringLiteral("变更历史查询|所选账套一段时间内的变更"));
    actHistoryQuery->setImageIndex(6);
    // Stays disabled until the first update finds an account set chosen.
    actHistoryQuery->setEnabled(false);
    actHistoryQuery->OnExecute = [this](QObject *s) { actHistoryQueryExecute(s); };
    actHistoryQuery->OnUpdate = [this](QObject *s) { actHistoryQueryUpdate(s); };
    actHistoryQuery->setActionList(FReportActions);
    bindButton(btnHistoryQuery, actHistoryQuery);
    FPrintAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    FPrintAction->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works through a widget that holds the action. The window holds it too because
    // bindButton takes it off btnPrint once a frame brings its own print action.
    addAction(FPrintAction);

    // The counts, the hint over an empty choice and the buttons' tips follow the list when idle,
    // as the actions' own states do.
    actStatus = new TAction(this);
    actStatus->setObjectName(QStringLiteral("actStatus"));
    // No button shows this action; it exists so that the action list calls its OnUpdate.
    actStatus->setVisible(false);
    actStatus->OnUpdate = [this](QObject *) { UpdateStatus(); };
    actStatus->setActionList(FReportActions);
}

void TFrmTAJZ_Container::ApplyVerifySetting()
{
    // Two pixels less than the tool bar's preferred height, held at 0 so that a tiny hint cannot
    // give a negative height.
    Panel3->setFixedHeight(qMax(0, ToolBar1->sizeHint().height() - 2));
    const bool on = IsVerifyEnabled();
    btnVerify->setVisible(on);
    btnUndo->setVisible(on);
    btnReject->setVisible(on);
    tbHint->setVisible(on);
    if (on)
        Label12->setVisible(FVerifySetting == WorkflowOnOthersVerify);
    // Comes last because the gap depends on the three buttons set just above.
    updateVerifyGap();
}

void TFrmTAJZ_Container::FormShow()
{
    Panel1->hide();
    // The kept account sets must be in place before the tree is built: building it selects the
    // first node, which reads its list with the chosen sets as parameters.
    RestoreBooks();
    BuildNavigationTree();
}

void TFrmTAJZ_Container::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // A spontaneous event comes from the window system, for example when a minimised window
    // returns, and does not count as an opening.
    if (e->spontaneous() || !FShowPending)
        return;
    // Cleared before FormShow because that call leads to tvYwlbChange, which processes events;
    // another show event handled there must not start the work again.
    FShowPending = false;
    FormShow();
}

void TFrmTAJZ_Container::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (e->spontaneous())
        return;
    // A multi-document area hides its child while minimised; coming back is no new showing.
    auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget());
    // isHidden is true when this window itself was hidden, not when just a parent was. The next
    // show then counts as an opening and rebuilds the tree.
    if (isHidden() && !(sub && sub->isMinimized()))
        FShowPending = true;
}

void TFrmTAJZ_Container::RestoreBooks()
{
    QString books;
    // With no entry or an empty one, the choice in the box stays as it is.
    if (!ReadIniValue(IniFilename(), booksSection(), QString::fromLatin1(kBooksKey), books) || books.isEmpty())
        return;
    if (!cbztbh->Loaded())
        cbztbh->Refresh();
    // The flag spans the one call that may report a change, and stops the storing handler while
    // leaving the refreshing one at work.
    FRestoringBooks = true;
    cbztbh->SetCodeText(books);
    FRestoringBooks = false;
}

// ---------------------------------------------------------------------------------------------
// Navigation tree

void TFrmTAJZ_Container::BuildNavigationTree()
{
    // Clearing the tree deletes its nodes, so the pointer is dropped first. AddFunctionNode then
    // fills it with the first function node added.
    FFirstFunctionNode = nullptr;
    {
        // With signals on, clearing and filling would run the change handler on a half-built tree.
        // The block ends before setCurrentItem below, whose signal is needed to create and show
        // the frame.
        const QSignalBlocker block(tvYwlb);
        tvYwlb->setUpdatesEnabled(false);
        struct End {
            QTreeWidget *t;
            // A destructor turns painting on again however the block is left; being declared after
            // the blocker, it runs before signals return.
            ~End() { t->setUpdatesEnabled(true); }
        } end{tvYwlb};
        tvYwlb->clear();
        // The empty path puts the node at the top level. The code 1 is kept in the node and handed
        // to the factory when the node is first selected.
        AddFunctionNode(QString(), QStringLiteral("TA结转"), 1, &ShowTAJZListFrame);
        tvYwlb->expandAll();
    }
    if (FFirstFunctionNode)
        tvYwlb->setCurrentItem(FFirstFunctionNode);
}

void TFrmTAJZ_Container::applyNodeImages(TYwlbNode *node, bool selected)
{
    // SelectedIndex is for the current node and ImageIndex for the others; the caller says which
    // case holds, so both nodes of a change need a call.
    const int index = selected ? node->SelectedIndex : node->ImageIndex;
    node->setIcon(0, ilTreeView->Icon(index));
}

TYwlbNode *TFrmTAJZ_Container::AddFunctionNode(const QString &Path, const QString &Caption, int32_t Code,
                                               TShowFrameFunc Factory)
{
    // Without a factory the node could show nothing, so neither it nor its groups are added.
    if (!Factory)
        return nullptr;
    TYwlbNode *parent = nullptr;
    const QString path = Path.trimmed();
    // Each part of the path becomes the parent of the next: "A|B" finds or adds A, then B under A,
    // and the function node goes under B. An empty path leaves parent null.
    if (!path.isEmpty())
        for (const QString &part : StrToArray(path, QStringLiteral("|")))
            parent = FindOrAddGroupNode(part, parent);
    auto *node = new TYwlbNode();
    // Picture 2 is for a function node at rest and 3 for the current one; applyNodeImages chooses
    // between them.
    node->ImageIndex = 2;
    node->SelectedIndex = 3;
    node->FuncCode = Code;
    node->ShowFunc = Factory;
    node->setText(0, Caption);
    applyNodeImages(node, false);
    if (parent)
        parent->addChild(node);
    else
        tvYwlb->addTopLevelItem(node);
    if (!FFirstFunctionNode)
        FFirstFunctionNode = node;
    return node;
}

TYwlbNode *TFrmTAJZ_Container::FindOrAddGroupNode(const QString &Name, TYwlbNode *Parent)
{
    // Below a parent just its direct children are compared, the last one first, so equal names
    // under different parents stay separate.
    if (Parent) {
        for (int i = Parent->childCount() - 1; i >= 0; --i)
            if (auto *n = dynamic_cast<TYwlbNode *>(Parent->child(i)); n && n->text(0) == Name)
                return n;
    } else {
        // Every node of the tree, at any depth, from the last to the first.
        QList<QTreeWidgetItem *> all;
        for (QTreeWidgetItemIterator it(tvYwlb); *it; ++it)
            all << *it;
        // For the first part of a path a nested node can match as well: with B already under A,
        // the path "B|C" puts C under that B instead of starting a new branch.
        for (int i = int(all.size()) - 1; i >= 0; --i)
            if (auto *n = dynamic_cast<TYwlbNode *>(all.at(i)); n && n->text(0) == Name)
                return n;
    }
    auto *node = new TYwlbNode();
    // Both indexes are 1, so a group looks the same in either state. It is given no factory, and
    // selecting it is refused by tvYwlbChanging.
    node->ImageIndex = 1;
    node->SelectedIndex = 1;
    node->setText(0, Name);
    applyNodeImages(node, false);
    if (Parent)
        Parent->addChild(node);
    else
        tvYwlb->addTopLevelItem(node);
    return node;
}

void TFrmTAJZ_Container::tvYwlbChanging(QObject *, QTreeWidgetItem *Node, bool &AllowChange)
{
    auto *n = dynamic_cast<TYwlbNode *>(Node);
    // A null item, or one that is not a TYwlbNode, is refused as well, since the cast then gives
    // null.
    AllowChange = n && (n->ShowFunc || n->ListFrame);
}

void TFrmTAJZ_Container::tvYwlbCollapsing(QObject *, QTreeWidgetItem *, bool &AllowCollapse)
{
    // Refused for every node; the handler in the constructor carries it out by expanding the node
    // again.
    AllowCollapse = false;
}

void TFrmTAJZ_Container::tvYwlbChange(QObject *, QTreeWidgetItem *Node)
{
    auto *node = dynamic_cast<TYwlbNode *>(Node);
    if (FDestroying || !node)
        return;
    // The frame is created at the node's first selection and kept in the node, so the wiring below
    // is done once while reading and binding further down happen at each selection.
    if (!node->ListFrame && node->ShowFunc) {
        // The factory gets this window as a plain pointer together with the static function that
        // casts it back; a frame asks for its query parameters through the two.
        QWidget *made = node->ShowFunc(pnlClient, node->FuncCode, &TFrmTAJZ_Container::GetListParamsCode, this);
        auto *frame = qobject_cast<TBaseListFrame *>(made);
        node->ListFrame = frame;
        if (frame) {
            frame->ActionList1->setImages(ImageList);
            // The window decides when these actions are enabled, because the rule needs the chosen
            // account sets and the user's rights.
            frame->acOpen->OnUpdate = [this](QObject *s) { acOpenUpdate(s); };
            frame->acAdd->OnUpdate = [this](QObject *s) { acAddUpdate(s); };
            frame->acEdit->OnUpdate = [this](QObject *s) { acEditUpdate(s); };
            frame->acDel->OnUpdate = [this](QObject *s) { acDelUpdate(s); };
            // Must come before the VerifyEnabled tests below, which decide whether the verify,
            // undo and reject rules are attached.
            frame->SetVerifyEnabled(IsVerifyEnabled());
            connect(frame, &TBaseListFrame::NodesChanged, this, &TFrmTAJZ_Container::DataChanged);
            // The host's status bar says it too, while the filter holds.
            connect(frame, &TBaseListFrame::FilterChanged, this, [this, frame] {
                // Climbs to the nearest main window and stops there. The text of an active filter
                // has no time limit, while the message that it ended goes after five seconds.
                for (QWidget *w = parentWidget(); w; w = w->parentWidget())
                    if (auto *main = qobject_cast<QMainWindow *>(w)) {
                        if (frame->FilterText().isEmpty())
                            main->statusBar()->showMessage(QStringLiteral("筛选已结束，列表显示全部记录"), 5000);
                        else
                            main->statusBar()->showMessage(frame->FilterText());
                        break;
                    }
                UpdateStatus();
            });
            // Optional actions are reached through properties of the frame. A frame without one
            // gives an empty value, the cast gives null, and the step is skipped.
            if (auto *multi = qobject_cast<TAction *>(qvariant_cast<QObject *>(frame->property("acMultiSelect"))))
                multi->setIcon(btnMultiSelect->icon());
            // The two callbacks belong together: one gives the rows an action may take, the other
            // says why the remaining ticked rows were left out. Both apply the same rule.
            frame->MultiSelectAction = [this](QObject *s, QVariant &sel, const QString &act) {
                FrameMultiSelectAction(s, sel, act);
            };
            frame->MultiSelectRefusals = [this](QObject *s, const QString &act) { return FrameRefusals(s, act); };
            if (frame->VerifyEnabled()) {
                // Undo is added to the modes the frame already has, without taking any away.
                frame->SetVerifyModes(frame->VerifyModes() | vmUndo);
                frame->acVerify->OnUpdate = [this](QObject *s) { acVerifyUpdate(s); };
                frame->acUndo->OnUpdate = [this](QObject *s) { acUndoUpdate(s); };
                frame->acUndo->setImageIndex(btnUndo->property("ImageIndex").toInt());
            }
            if (auto *a = qobject_cast<TAction *>(qvariant_cast<QObject *>(frame->property("acReject")))) {
                if (frame->VerifyEnabled())
                    a->OnUpdate = [this](QObject *s) { acRejectUpdate(s); };
                a->setImageIndex(btnReject->property("ImageIndex").toInt());
            }
            if (auto *a = qobject_cast<TAction *>(qvariant_cast<QObject *>(frame->property("acHistory"))))
                a->setImageIndex(btnHistory->property("ImageIndex").toInt());
            // Import and copy make changes as 新建 does: the same right on the chosen sets.
            if (auto *a = qobject_cast<TAction *>(qvariant_cast<QObject *>(frame->property("acImport")))) {
                a->OnUpdate = [this](QObject *s) { acAddUpdate(s); };
                a->setIcon(btnImport->icon());
            }
            if (auto *a = qobject_cast<TAction *>(qvariant_cast<QObject *>(frame->property("acCopyToBooks"))))
                a->OnUpdate = [this, frame](QObject *s) {
                    // The right is checked first and sets the state; the rows can then just take
                    // it away, so an empty list never enables copying for a user without the
                    // right.
                    acAddUpdate(s);
                    if (auto *act = qobject_cast<TAction *>(s); act && act->isEnabled())
                        act->setEnabled(frame->DataSetHasRows());
                };
            for (const char *name : {"acExcel", "acPrint"}) {
                auto *a = qobject_cast<TAction *>(qvariant_cast<QObject *>(frame->property(name)));
                if (!a)
                    continue;
                a->OnUpdate = [this](QObject *s) { acExportUpdate(s); };
                const QToolButton *b = qstrcmp(name, "acExcel") == 0 ? btnExcel : btnPrint;
                a->setImageIndex(b->property("ImageIndex").toInt());
            }
        }
    }
    // The new frame is painted before its rows are read.
    QApplication::processEvents();
    // Checked again after the events just processed. A node whose factory gave no TBaseListFrame
    // also leaves here, before any button is bound.
    if (FDestroying || !node->ListFrame)
        return;
    TBaseListFrame *frame = node->ListFrame;
    // Rows are read before the buttons are bound, so that the update of the actions at the end
    // judges the new rows.
    frame->RefreshList();
    frame->SetZOrder(true);

    // The window's print and export actions are shared by the nodes, so they are pointed at the
    // shown frame at each selection.
    FPrintAction->SetTargetControl(frame);
    // The reports carry the window's full name, not the node's short one.
    FPrintAction->SetTitle(kReportTitle);
    FExportAction->SetTargetControl(frame);
    FExportAction->SetTitle(kReportTitle);

    bindButton(BtnOpen, frame->acOpen);
    bindButton(btnAdd, frame->acAdd);
    bindButton(btnEdit, frame->acEdit);
    bindButton(btnDel, frame->acDel);
    bindButton(btnRefresh, frame->acRefresh);
    bindButton(btnFind, frame->acFind);
    // A frame without this action gives null, which unbinds the button; the next lines then hide
    // it.
    bindButton(btnMultiSelect, qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property("acMultiSelect"))));
    if (!btnMultiSelect->defaultAction())
        btnMultiSelect->hide();
    bindButton(btnClose, frame->acClose);
    // With verification off these two buttons stay unbound, and ApplyVerifySetting has already
    // hidden them.
    if (frame->VerifyEnabled()) {
        bindButton(btnVerify, frame->acVerify);
        bindButton(btnUndo, frame->acUndo);
    }
    // A frame without send-back or history leaves their buttons hidden.
    auto *reject = qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property("acReject")));
    if (reject && frame->VerifyEnabled())
        bindButton(btnReject, reject);
    else
        btnReject->hide();
    if (auto *a = qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property("acHistory"))))
        bindButton(btnHistory, a);
    else
        btnHistory->hide();
    if (auto *a = qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property("acImport")))) {
        bindButton(btnImport, a);
        // The menu belongs to the button, not to the frame, so entries from an earlier selection
        // are removed first.
        btnImport->menu()->clear();
        for (const char *name : {"acImportTemplate", "acCopyToBooks"})
            if (auto *m = qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property(name))))
                btnImport->menu()->addAction(m);
    } else {
        btnImport->hide();
    }
    // A frame's own action takes precedence; without one the button keeps the action it has.
    if (auto *a = qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property("acExcel"))))
        bindButton(btnExcel, a);
    if (auto *a = qobject_cast<QAction *>(qvariant_cast<QObject *>(frame->property("acPrint"))))
        bindButton(btnPrint, a);
    // Some buttons were hidden directly above, without the handler in bindButton, so the gap is
    // worked out again.
    updateVerifyGap();
    // The buttons show the rule for the rows just read, before the first idle moment.
    frame->ActionList1->UpdateActions();
}

// A button bound to an action shows its caption, image, hint, enabled and visible state.
void TFrmTAJZ_Container::bindButton(QToolButton *button, QAction *action)
{
    // Without cutting the old connection, rebinding at each selection would pile up handlers on
    // the button.
    const QVariant old = button->property(kBoundConnection);
    if (old.isValid())
        disconnect(old.value<QMetaObject::Connection>());
    // Setting a default action adds it to the button but leaves the earlier one in the button's
    // list, so that one is taken out here.
    if (QAction *previous = button->defaultAction(); previous && previous != action)
        button->removeAction(previous);
    button->setDefaultAction(action);
    // Null is allowed and leaves the button without an action; its visibility is then up to the
    // caller.
    if (!action)
        return;
    button->setVisible(action->isVisible());
    // The button is the connection's context, so the handler goes when either the button or the
    // action is destroyed.
    const QMetaObject::Connection c = connect(action, &QAction::changed, button, [this, button, action] {
        if (button->defaultAction() != action)
            return;
        // The two are equal exactly when they disagree in meaning: a hidden button with a visible
        // action, or a shown button with an invisible one. Changes of tip or enabled state
        // therefore pass without effect.
        if (button->isHidden() == action->isVisible()) {
            button->setVisible(action->isVisible());
            updateVerifyGap();
        }
    });
    button->setProperty(kBoundConnection, QVariant::fromValue(c));
}

void TFrmTAJZ_Container::updateVerifyGap()
{
    // Asks isHidden rather than isVisible, because a button that will be shown still counts as not
    // visible while the window itself is not on screen.
    tbgap_verify->setVisible(!btnVerify->isHidden() || !btnUndo->isHidden() || !btnReject->isHidden());
}

TYwlbNode *TFrmTAJZ_Container::SelectedNode() const
{
    return dynamic_cast<TYwlbNode *>(tvYwlb->currentItem());
}

TBaseListFrame *TFrmTAJZ_Container::SelectedFrame() const
{
    TYwlbNode *node = SelectedNode();
    // Null when no node is current or its frame has not been created yet, so callers have to test
    // the result.
    return node ? node->ListFrame.data() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Query parameters and account sets

void TFrmTAJZ_Container::cbztbhChange()
{
    ParamEdtChange(cbztbh);
}

void TFrmTAJZ_Container::ParamEdtChange(QObject *)
{
    if (TBaseListFrame *frame = SelectedFrame()) {
        // Reading comes first, so that the actions are judged by the new rows.
        frame->RefreshList();
        frame->ActionList1->UpdateActions();
    }
}

bool TFrmTAJZ_Container::GetListParams(QString &AParam)
{
    const QString books = cbztbh->CodeText();
    // False means there is nothing to query, and AParam is left untouched.
    if (books.isEmpty())
        return false;
    if (AParam.isEmpty())
        AParam = QStringLiteral("<param/>");
    TXMLOperator xml(AParam);
    // Elements already in AParam are kept and these two are added to them; with verification on,
    // Verify is 1, otherwise 0.
    xml.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("Verify")},
                   {books, IIF(IsVerifyEnabled(), 1, 0)});
    AParam = xml.XML();
    return true;
}

bool TFrmTAJZ_Container::GetListParamsCode(void *object, QString &AParam)
{
    // The pointer must be the window given to the factory in tvYwlbChange, since the cast is not
    // checked.
    return static_cast<TFrmTAJZ_Container *>(object)->GetListParams(AParam);
}

void TFrmTAJZ_Container::WMSetBook(QzWindowMessage &Message)
{
    // A message with another WParam changes nothing. LParam carries one account set's number: 12
    // is set as the text "12" and replaces the choice.
    if (Message.WParam == SetBookWParam)
        cbztbh->SetCodeText(QString::number(qlonglong(Message.LParam)));
}

bool TFrmTAJZ_Container::event(QEvent *e)
{
    // Any message of this event type counts as handled, even one with another Msg, and does not
    // reach QWidget.
    if (e->type() == QzWindowMessage::eventType()) {
        auto *m = static_cast<QzWindowMessage *>(e);
        if (m->Msg == SetBookMessage)
            WMSetBook(*m);
        return true;
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------------------------------------
// Selection rule

uint32_t TFrmTAJZ_Container::rowRights(bool hasBook, const QVariant &book)
{
    // Rows with an account set are judged by the rights on that set, so rows of one list may
    // differ; without that column the rights of the window apply.
    if (hasBook)
        return cbztbh->GetBookGrant(book.toInt());
    return GetFormGrantFunc(this);
}

bool TFrmTAJZ_Container::RowPermitted(Operation op, const RowFacts &row, const RuleContext &context)
{
    // Without the VC_LLR column no row counts as the user's own.
    const bool isUser = row.hasLLR && row.llr == context.user;
    const bool verifyOn = context.verifyOn;
    switch (op) {
    // Without verification the right alone decides. With it a state column is needed too, and a
    // row waiting for deletion or void is refused.
    case Operation::Edit:
        return hasRight(row.rights, RightMaintain)
               && (!verifyOn || (row.hasState && row.state != StateDeleted && row.state != StateVoid));
    // With verification on, only a row in force can be deleted; pending and void ones are refused.
    case Operation::Delete:
        return hasRight(row.rights, RightDelete) && (!verifyOn || (row.hasState && row.state == StateVerified));
    case Operation::Verify:
        if (!verifyOn || !hasRight(row.rights, RightVerify) || !row.hasState || isSettled(row.state))
            return false;
        // WorkflowOn accepts any user once the column exists, the stricter setting wants someone
        // other than the one who made the change, and other settings ask nothing more.
        if (context.verifySetting == WorkflowOn)
            return row.hasLLR;
        if (context.verifySetting == WorkflowOnOthersVerify)
            return row.hasLLR && row.llr != context.user;
        return true;
    case Operation::Undo: {
        if (!verifyOn || !hasRight(row.rights, RightMaintain) || !row.hasState)
            return false;
        // Several rows at once may also take a void row the user made.
        const bool pending = isPending(row.state) || (context.multi && row.state == StateVoid);
        // A void row of the user's own is accepted with multi set and refused as a single current
        // row; another user's row is refused in both cases.
        return pending && isUser;
    }
    }
    return false;
}

TADORecordData &TFrmTAJZ_Container::selectData(TBaseListFrame *frame)
{
    // The lookup runs on a clone, so searching for ticked rows does not move the list's current
    // row.
    const RecordsetPtr source = frame->DataSet()->recordset();
    // The key fields may be separated in two ways: "L_ZTBH;L_BH|state" becomes
    // "L_ZTBH,L_BH,state".
    const QString fields = QString(frame->LookField()).replace(u';', u',').replace(u'|', u',');
    // The indexed clone is reused until the list has another recordset or other key fields. The
    // source is held weakly: once freed it gives null, which differs from the new recordset, so an
    // old clone is not taken for it.
    if (!FSelectData || FSelectSource.toStrongRef() != source || FSelectFields != fields) {
        FSelectData = std::make_unique<TADORecordData>();
        FSelectData->SetRecordset(source->clone());
        FSelectData->SetIndexFields(fields);
        FSelectSource = source;
        FSelectFields = fields;
    }
    return *FSelectData;
}

// A verified row whose key also has its pending modification listed is not deleted: the
// modification is verified or withdrawn first (the server refuses it too).
bool TFrmTAJZ_Container::keyHasPendingChange(TBaseListFrame *frame, const QVariant &book, const QVariant &id)
{
    if (!frame->DataSetHasRows())
        return false;
    // Called before FSelectFields is read, because this call brings that field up to date. The
    // lookup below uses the same clone as walkTicked and can move its position.
    TADORecordData &data = selectData(frame);
    // The values below are matched to the index fields by position, so the check works just for
    // these three fields in this order, in any letter case.
    if (FSelectFields.compare(QLatin1String("L_ZTBH,L_BH,state"), Qt::CaseInsensitive) != 0)
        return false;
    return data.Locate(QVariantList{book, id, int(StateModified)}, 1);
}

void TFrmTAJZ_Container::FrameMultiSelectAction(QObject *Sender, QVariant &ASelects, const QString &actText)
{
    // Null is the answer for "nothing may be done", and each early return below leaves it so.
    // Otherwise the result is a list with the count first and the entries after it.
    ASelects = QVariant();
    const std::optional<Operation> op = operationFromText(actText);
    if (!op)
        return;
    TYwlbNode *node = SelectedNode();
    auto *frame = qobject_cast<TBaseListFrame *>(Sender);
    // Answers just for the frame now shown; actions of a frame behind it therefore find no rows
    // and become disabled.
    if (!node || !frame || node->ListFrame != frame)
        return;
    if (!frame->VerifyEnabled() && (*op == Operation::Undo || *op == Operation::Verify))
        return;
    if (!frame->DataSetHasRows())
        return;
    // In multi-select mode the current row does not stand in for missing ticks.
    if (frame->MultiSelect() && frame->SelectedNodes->Count() == 0)
        return;

    TADODataSet *ds = frame->DataSet();
    const QString bookField = QStringLiteral("L_ZTBH"), stateField = QStringLiteral("state"),
                  llrField = QStringLiteral("VC_LLR"), versionField = QStringLiteral("L_VERSION");
    const bool hasBook = ds->hasField(bookField), hasState = ds->hasField(stateField), hasLLR = ds->hasField(llrField);
    const bool verifyOn = frame->VerifyEnabled();
    RuleContext context{verifyOn, FVerifySetting, QString::number(CurrentUserID()), false};
    // A verified row whose modification waits is not deleted.
    const bool deletingVerified = verifyOn && *op == Operation::Delete;

    if (!frame->MultiSelect()) {
        const QVariant book = hasBook ? ds->fieldValue(bookField) : QVariant();
        const RowFacts row{rowRights(hasBook, book), hasState, hasState ? ds->fieldValue(stateField).toInt() : -1,
                           hasLLR, hasLLR ? VarToStr(ds->fieldValue(llrField)) : QString()};
        // The cheap tests come first, so the lookup is made just for a verified row that is to be
        // deleted.
        const bool deletingModified = deletingVerified && row.state == StateVerified && hasBook
                                      && ds->hasField(QStringLiteral("L_BH"))
                                      && keyHasPendingChange(frame, book, ds->fieldValue(QStringLiteral("L_BH")));
        if (!deletingModified && RowPermitted(*op, row, context)) {
            const bool hasVersion = ds->hasField(versionField);
            const QVariant version = hasVersion ? ds->fieldValue(versionField) : QVariant();
            // One row gives the same shape as several: count 1, then the entry.
            ASelects = QVariantList{1, withVersion(frame->GetCurrentNodeID(), version, hasVersion)};
        }
        return;
    }

    QVariantList result;
    int k = 0;
    const int ticked = frame->SelectedNodes->Count();
    walkTicked(frame, *op, [&](const QVariant &id, const QVariant &version, bool hasVersion, const QString &refusal) {
        if (!refusal.isEmpty())
            return;
        // Room for all ticked rows is made at the first permitted one, so a result without any
        // stays empty.
        if (result.isEmpty()) {
            result.reserve(ticked + 1);
            for (int i = 0; i <= ticked; ++i)
                result << QVariant();
        }
        // Place 0 is kept for the count. With a, b and c ticked and b refused, the list ends as
        // {2, a, c, null}, so readers must go by the count and not by the length.
        result[++k] = withVersion(id, version, hasVersion);
    });
    if (k > 0) {
        result[0] = k;
        ASelects = result;
    }
}

// Visits each ticked key once, with an empty refusal when the operation may take the row.
// FrameMultiSelectAction collects the permitted rows through it and FrameRefusals counts the
// others, so the two cannot disagree.
void TFrmTAJZ_Container::walkTicked(TBaseListFrame *frame, Operation op, const TickedVisit &visit)
{
    TADODataSet *ds = frame->DataSet();
    const QString bookField = QStringLiteral("L_ZTBH"), stateField = QStringLiteral("state"),
                  llrField = QStringLiteral("VC_LLR"), versionField = QStringLiteral("L_VERSION");
    const bool hasBook = ds->hasField(bookField), hasState = ds->hasField(stateField), hasLLR = ds->hasField(llrField);
    const bool verifyOn = frame->VerifyEnabled();
    // The last value marks several rows at once, which lets undo take the user's void rows.
    const RuleContext context{verifyOn, FVerifySetting, QString::number(CurrentUserID()), true};
    const bool deletingVerified = verifyOn && op == Operation::Delete;
    TADORecordData &data = selectData(frame);
    // Refers to the recordset that Locate positions, so the values read in the loop are those of
    // the row just found.
    const Recordset &clone = *data.Recordset();
    // Field positions are looked up once, before the loop; a negative one means that the column is
    // missing.
    const int bookIndex = clone.fieldIndex(bookField), stateIndex = clone.fieldIndex(stateField),
              llrIndex = clone.fieldIndex(llrField), versionIndex = clone.fieldIndex(versionField),
              bhIndex = clone.fieldIndex(QStringLiteral("L_BH"));
    const QVector<QVariant> nodes = frame->SelectedNodes->items();
    uint32_t formRights = 0;
    // The window's rights are the same for every row, so they are read at most once, and not at
    // all when rows have their own account set.
    bool formRightsRead = false;
    for (const QVariant &id : nodes) {
        // A ticked key no longer in the rows is not acted on.
        if (!data.Locate(id, 1)) {
            visit(id, QVariant(), false, QStringLiteral("已不在列表中"));
            continue;
        }
        const QVariant book = hasBook ? clone.value(bookIndex) : QVariant();
        RowFacts row{0, hasState, hasState ? clone.value(stateIndex).toInt() : -1, hasLLR,
                     hasLLR ? VarToStr(clone.value(llrIndex)) : QString()};
        if (hasBook) {
            row.rights = cbztbh->GetBookGrant(book.toInt());
        } else {
            if (!formRightsRead) {
                formRights = GetFormGrantFunc(this);
                formRightsRead = true;
            }
            row.rights = formRights;
        }
        // Read before keyHasPendingChange is called below, because that lookup shares this clone
        // and can leave it on another row.
        const QVariant version = versionIndex >= 0 ? clone.value(versionIndex) : QVariant();
        QString refusal = RowRefusal(op, row, context);
        if (refusal.isEmpty() && deletingVerified && row.state == StateVerified && hasBook && bhIndex >= 0
            && keyHasPendingChange(frame, book, clone.value(bhIndex)))
            refusal = QStringLiteral("有待复核的修改");
        visit(id, version, versionIndex >= 0, refusal);
    }
}

// Finds the reason by elimination: a permitted row has left with an empty text, so each case just
// has to tell apart the ways RowPermitted can refuse. A change to one of the two methods needs the
// matching change in the other.
QString TFrmTAJZ_Container::RowRefusal(Operation op, const RowFacts &row, const RuleContext &context)
{
    if (RowPermitted(op, row, context))
        return QString();
    const bool isUser = row.hasLLR && row.llr == context.user;
    switch (op) {
    case Operation::Edit:
        if (!hasRight(row.rights, RightMaintain))
            return QStringLiteral("无维护权限");
        return row.state == StateDeleted ? QStringLiteral("待删除") : QStringLiteral("已作废");
    case Operation::Delete:
        if (!hasRight(row.rights, RightDelete))
            return QStringLiteral("无删除权限");
        // With the right present the state was the obstacle, and a state that is neither verified
        // nor void is a pending one.
        return row.state == StateVoid ? QStringLiteral("已作废") : QStringLiteral("待复核");
    case Operation::Verify:
        if (!hasRight(row.rights, RightVerify))
            return QStringLiteral("无复核权限");
        if (row.hasState && row.state == StateVerified)
            return QStringLiteral("已复核");
        if (row.hasState && row.state == StateVoid)
            return QStringLiteral("已作废");
        // Reached by a row that still waits. If the user made the change, the setting that wants
        // another person refused it; otherwise the row has no VC_LLR column.
        if (isUser)
            return QStringLiteral("本人修改");
        return QStringLiteral("无修改人");
    case Operation::Undo:
        if (!hasRight(row.rights, RightMaintain))
            return QStringLiteral("无维护权限");
        // Ownership is named before the state, so another user's verified row gives "非本人修改" and
        // the user's own verified row gives "无待复核的修改".
        if (!isUser)
            return QStringLiteral("非本人修改");
        return QStringLiteral("无待复核的修改");
    }
    return QStringLiteral("不可操作");
}

// Speaks just for the shown frame in multi-select mode; a single current row gets its reason from
// DisabledReason.
QString TFrmTAJZ_Container::FrameRefusals(QObject *Sender, const QString &actText)
{
    const std::optional<Operation> op = operationFromText(actText);
    auto *frame = qobject_cast<TBaseListFrame *>(Sender);
    if (!op || !frame || frame != SelectedFrame() || !frame->MultiSelect() || !frame->DataSetHasRows())
        return QString();
    if (!frame->VerifyEnabled() && (*op == Operation::Undo || *op == Operation::Verify))
        return QString();
    // The hash has no fixed order, so the list keeps the reasons in the order in which the rows
    // first gave them.
    QStringList order;
    QHash<QString, int> counts;
    int refused = 0;
    walkTicked(frame, *op, [&](const QVariant &, const QVariant &, bool, const QString &refusal) {
        if (refusal.isEmpty())
            return;
        ++refused;
        // Tested before the increment below, which itself adds the key to the hash.
        if (!counts.contains(refusal))
            order << refusal;
        ++counts[refusal];
    });
    if (refused == 0)
        return QString();
    QStringList parts;
    for (const QString &r : std::as_const(order))
        parts << QStringLiteral("%1 %2 条").arg(r).arg(counts.value(r));
    // Two own changes and one row without the right, on verifying, give "另有 3 条不能复核：本人修改 2 条，无复核权限
    // 1 条。"
    return QStringLiteral("另有 %1 条不能%2：%3。").arg(refused).arg(operationWord(*op), parts.join(QStringLiteral("，")));
}

// ---------------------------------------------------------------------------------------------
// Enabling

void TFrmTAJZ_Container::acOpenUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    auto *frame = qobject_cast<TBaseListFrame *>(a->parent());
    TBaseListFrame *selected = SelectedFrame();
    // Opening needs no right or state, just a row in the shown frame; in multi-select mode exactly
    // one must be ticked.
    a->setEnabled(selected && frame == selected && frame->DataSetHasRows()
                  && (!frame->MultiSelect() || frame->SelectedNodes->Count() == 1));
}

void TFrmTAJZ_Container::acAddUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    auto *frame = qobject_cast<TBaseListFrame *>(a->parent());
    TBaseListFrame *selected = SelectedFrame();
    // Asks for the right on the chosen account sets, not on a row, so adding also works with an
    // empty list.
    a->setEnabled(selected && frame == selected && hasRight(cbztbh->SelectionGrant(), RightMaintain));
}

void TFrmTAJZ_Container::acEditUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    auto *frame = qobject_cast<TBaseListFrame *>(a->parent());
    QVariant sel;
    FrameMultiSelectAction(frame, sel, QStringLiteral("edit"));
    // Both tests are needed: with two rows ticked and one of them editable, the count in sel is 1
    // although two are ticked. A null frame leaves sel null, which ends the test before the frame
    // is used.
    a->setEnabled(!VarIsNull(sel) && sel.toList().value(0).toInt() == 1
                  && (!frame->MultiSelect() || frame->SelectedNodes->Count() == 1));
}

void TFrmTAJZ_Container::acDelUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    QVariant sel;
    FrameMultiSelectAction(a->parent(), sel, QStringLiteral("delete"));
    // One permitted row among the ticked ones is enough; the refused ones are not in the
    // selection.
    a->setEnabled(!VarIsNull(sel));
}

void TFrmTAJZ_Container::acVerifyUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    QVariant sel;
    FrameMultiSelectAction(a->parent(), sel, QStringLiteral("verify"));
    // As for deleting, a partly permitted selection enables the action.
    a->setEnabled(!VarIsNull(sel));
}

void TFrmTAJZ_Container::acUndoUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    QVariant sel;
    FrameMultiSelectAction(a->parent(), sel, QStringLiteral("undo"));
    a->setEnabled(!VarIsNull(sel));
}

void TFrmTAJZ_Container::acRejectUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    auto *frame = qobject_cast<TBaseListFrame *>(a->parent());
    QVariant sel;
    // Sending back follows the verify rule, since the same person decides either way, but it takes
    // one row at a time as editing does.
    FrameMultiSelectAction(frame, sel, QStringLiteral("verify"));
    a->setEnabled(!VarIsNull(sel) && sel.toList().value(0).toInt() == 1
                  && (!frame->MultiSelect() || frame->SelectedNodes->Count() == 1));
}

void TFrmTAJZ_Container::actHistoryQueryUpdate(QObject *Sender)
{
    if (auto *a = qobject_cast<TAction *>(Sender))
        a->setEnabled(!cbztbh->CodeText().isEmpty());
}

void TFrmTAJZ_Container::actHistoryQueryExecute(QObject *)
{
    const QString books = cbztbh->CodeText();
    // Tested again here because the enabled state dates from the last update and the choice may
    // have changed since.
    if (books.isEmpty())
        return;
    OpenPeriodHistoryDialog(this, books);
}

void TFrmTAJZ_Container::acExportUpdate(QObject *Sender)
{
    auto *a = qobject_cast<TAction *>(Sender);
    if (!a)
        return;
    TBaseListFrame *frame = SelectedFrame();
    // Without an OnExecute handler the action would do nothing when clicked, so it stays disabled
    // even if there are rows.
    a->setEnabled(SelectedNode() && frame && frame->DataSetHasRows() && bool(a->OnExecute));
}
