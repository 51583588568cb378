// SPDX-License-Identifier: MIT
#include "AuditWindow.h"

#include "Dllinterface.h"
#include "QzAudit.h"
#include "QzWorkflow.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "TDateTimePicker.h"
#include "Variants.h"
#include "qzexportutils.h"
#include "qzmsgbox.h"
#include "qzxmloperate.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("安全审计");
// Indexed by the tab's position, as are kMethods, m_grids, m_sets, m_sources, m_read and m_counts.
// The constructor adds the tabs in the order 0 to kTabs - 1, so m_tabs->currentIndex() can serve
// directly as the index; a tab inserted or moved has to be changed in the same place in each of
// these and in the Tab enum.
const QString kTabNames[AuditWindow::kTabs] = {QStringLiteral("安全事件"), QStringLiteral("管理日志"),
                                               QStringLiteral("变更历史"), QStringLiteral("权限变更")};
// The method query() calls for each tab, paired with kTabNames by position; a swap would fill a
// grid with rows whose fields its columns do not have.
const QString kMethods[AuditWindow::kTabs] = {qz::audit::SecurityEventsMethod, qz::audit::AdminLogMethod,
                                              qz::audit::HistoryMethod, qz::audit::GrantTrailMethod};

// The rights of a mask by name ("维护、复核"; 无 for none).
QString maskText(const QVariant &v)
{
    // A missing mask stays blank, so that it can be told from a mask of 0, which reads 无.
    if (!v.isValid() || v.isNull())
        return QString();
    const int mask = v.toInt();
    QStringList names;
    const std::pair<uint32_t, const char *> bits[] = {{qz::workflow::RightMaintain, "维护"},
                                                      {qz::workflow::RightDelete, "删除"},
                                                      {qz::workflow::RightVerify, "复核"},
                                                      {qz::workflow::RightAudit, "审计"}};
    // The table's order is the order of the names in the text. A bit that is not in the table is
    // passed over, so a mask of such bits alone also reads 无.
    for (const auto &[bit, name] : bits)
        if (mask & int(bit))
            names << QString::fromUtf8(name);
    return names.isEmpty() ? QStringLiteral("无") : names.join(QStringLiteral("、"));
}

// One grid column as buildGrid() lists it. The field is read as Latin-1 and the title as UTF-8, so
// a field name has to stay plain ASCII while the title may be Chinese.
struct ColumnDef {
    const char *field;
    const char *title;
    int width;
    Qt::Alignment align = Qt::AlignLeft;
};

// Only a valid QDateTime is formatted; a time that arrives as text, or a null one, goes through
// VarToStr unchanged. No time zone is converted here.
QString fullTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return VarToStr(v);
}

// Keeps the list's order and length, as namesOf() does: a column's key list and pick list are
// matched by position, so code i must stand beside name i.
QStringList codesOf(const QList<qz::security::Named> &list)
{
    QStringList out;
    for (const auto &n : list)
        out << n.code;
    return out;
}

QStringList namesOf(const QList<qz::security::Named> &list)
{
    QStringList out;
    for (const auto &n : list)
        out << n.name;
    return out;
}

// The user as "ID 名称" from two fields of the row.
void userText(TColumnEh *c, TColCellParamsEh &p, const char *idField, const char *nameField)
{
    // Both parts are read by the row being drawn, not from the data set's current record, which
    // would repeat one user down the whole column.
    const QString id = VarToStr(c->Grid()->FieldValueAt(p.Row, QString::fromLatin1(idField)));
    const QString name = VarToStr(c->Grid()->FieldValueAt(p.Row, QString::fromLatin1(nameField)));
    // Without a name the ID stands alone, with no trailing space: ID 7 with an empty name gives
    // "7".
    p.Text = name.isEmpty() ? id : id + QLatin1Char(' ') + name;
}

} // namespace

// Answers whether the user holds the audit right without building the window. GetFormGrantFunc
// takes a widget, so a probe that is never shown carries the same function code as the real
// window. Being a QWidget, the probe needs a running QApplication.
bool AuditWindow::UserMayAudit()
{
    QWidget probe;
    probe.setProperty("qzFuncCode", qz::workflow::FunctionCode);
    return qz::workflow::hasRight(GetFormGrantFunc(&probe), qz::workflow::RightAudit);
}

// The order matters: the filters are filled first, because the grids' pick lists are taken from
// the user and account set lists; then the grids, then the export and print actions that
// tabChanged() points at a grid, and last the first reading and the check of the chain. Both of
// these call the server, and the reading may show a message box before the constructor returns.
AuditWindow::AuditWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmAudit"));
    setWindowTitle(kCaption);
    setProperty("qzFuncCode", qz::workflow::FunctionCode);

    // Two rows, so that the window fits a main window of 1280 pixels: the period, user, type and
    // result; then the account set, the right and the buttons.
    auto *filter = new QHBoxLayout;
    filter->setSpacing(6);
    auto *filter2 = new QHBoxLayout;
    filter2->setSpacing(6);
    // Adds to the first row; label2 below does the same for the second.
    const auto label = [&](const QString &text) {
        auto *l = new QLabel(text, this);
        filter->addWidget(l);
        return l;
    };
    label(QStringLiteral("期间"));
    m_from = new TDateTimePicker(this);
    m_from->setObjectName(QStringLiteral("dtpFrom"));
    m_from->setFixedWidth(110);
    filter->addWidget(m_from);
    label(QStringLiteral("至"));
    m_to = new TDateTimePicker(this);
    m_to->setObjectName(QStringLiteral("dtpTo"));
    m_to->setFixedWidth(110);
    filter->addWidget(m_to);
    // The period opens on today and the 30 days before it: on 31 March it starts on 1 March.
    const QDate today = QDate::currentDate();
    m_to->SetDateTime(QDateTime(today, QTime(0, 0)));
    m_from->SetDateTime(QDateTime(today.addDays(-30), QTime(0, 0)));

    label(QStringLiteral("用户"));
    m_user = new QComboBox(this);
    m_user->setObjectName(QStringLiteral("cbUser"));
    m_user->setMinimumWidth(120);
    // A long name widens the list, not the window.
    m_user->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_user->setMinimumContentsLength(14);
    // The item's data, not its text, goes into the query. Empty data means no restriction, and
    // queryParam() then leaves the attribute out.
    m_user->addItem(QStringLiteral("<全部>"), QString());
    {
        QVariant result;
        QString error;
        // A refusal is not reported here: the list then holds <全部> alone and the window still
        // opens.
        if (BussinessMethod(qz::workflow::UserListMethod, QStringLiteral("<Param/>"), result, error) >= 0)
            if (const RecordsetPtr rs = XmlToRecordSet(result.toString())) {
                const int id = rs->fieldIndex(QStringLiteral("l_id"));
                const int name = rs->fieldIndex(QStringLiteral("vc_name"));
                // Without an l_id column no user is added; without vc_name the ID is listed with
                // an empty name. The text is "ID 名称" and the data the bare ID, and both are used
                // again for the pick lists of the rights' changes.
                for (int r = 0; id >= 0 && r < rs->recordCount(); ++r)
                    m_user->addItem(VarToStr(rs->valueAt(r, id)) + QLatin1Char(' ') + (name >= 0 ? VarToStr(rs->valueAt(r, name)) : QString()),
                                    VarToStr(rs->valueAt(r, id)));
            }
    }
    filter->addWidget(m_user);

    label(QStringLiteral("类型"));
    m_event = new QComboBox(this);
    m_event->setObjectName(QStringLiteral("cbEvent"));
    m_event->setMinimumWidth(110);
    filter->addWidget(m_event);

    label(QStringLiteral("结果"));
    m_result = new QComboBox(this);
    m_result->setObjectName(QStringLiteral("cbResult"));
    m_result->addItem(QStringLiteral("<全部>"), QString());
    for (const auto &r : qz::security::results())
        m_result->addItem(r.name, r.code);
    filter->addWidget(m_result);
    filter->addStretch(1);

    const auto label2 = [&](const QString &text) {
        auto *l = new QLabel(text, this);
        filter2->addWidget(l);
        return l;
    };
    label2(QStringLiteral("账套"));
    m_book = new QComboBox(this);
    m_book->setObjectName(QStringLiteral("cbBook"));
    m_book->setMinimumWidth(150);
    m_book->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_book->setMinimumContentsLength(16);
    // Here the entry for all sets carries "0" rather than empty data; the two branches of
    // queryParam() treat that value differently.
    m_book->addItem(QStringLiteral("<全部>"), QStringLiteral("0"));
    // Every account set the server lists: the audit administrator holds a right on none, and the
    // rights' changes are read for every set.
    QStringList bookKeys, bookNames;
    {
        // The two lists grow together, one key and one name for each set, and serve twice: for
        // this box and for the account set columns of two grids. A failed call leaves both empty.
        QVariant result;
        QString error;
        if (BussinessMethod(qz::workflow::BookListMethod, QStringLiteral("<Param FundID=\"\"/>"), result, error) >= 0)
            if (const RecordsetPtr rs = XmlToRecordSet(result.toString())) {
                const int id = rs->fieldIndex(QStringLiteral("l_id"));
                const int name = rs->fieldIndex(QStringLiteral("vc_name"));
                for (int r = 0; id >= 0 && r < rs->recordCount(); ++r) {
                    bookKeys << VarToStr(rs->valueAt(r, id));
                    // An account set reads "ID_名称", with an underscore where the users have a
                    // space.
                    bookNames << bookKeys.last() + QLatin1Char('_') + (name >= 0 ? VarToStr(rs->valueAt(r, name)) : QString());
                }
            }
    }
    for (int i = 0; i < bookKeys.size(); ++i)
        m_book->addItem(bookNames[i], bookKeys[i]);
    filter2->addWidget(m_book);

    label2(QStringLiteral("权限"));
    m_right = new QComboBox(this);
    m_right->setObjectName(QStringLiteral("cbRight"));
    m_right->addItem(QStringLiteral("<全部>"), QString());
    // Each right's data is its bit as a decimal number, which is sent as the Grant attribute; a
    // single right can be chosen, not a combination.
    m_right->addItem(QStringLiteral("维护"), QString::number(qz::workflow::RightMaintain));
    m_right->addItem(QStringLiteral("删除"), QString::number(qz::workflow::RightDelete));
    m_right->addItem(QStringLiteral("复核"), QString::number(qz::workflow::RightVerify));
    m_right->addItem(QStringLiteral("审计"), QString::number(qz::workflow::RightAudit));
    filter2->addWidget(m_right);

    m_btnQuery = new QPushButton(QStringLiteral("查询"), this);
    m_btnQuery->setObjectName(QStringLiteral("btnQuery"));
    filter2->addWidget(m_btnQuery);
    filter2->addStretch(1);
    m_btnExcel = new QPushButton(QStringLiteral("导出"), this);
    m_btnExcel->setObjectName(QStringLiteral("btnExcel"));
    filter2->addWidget(m_btnExcel);
    m_btnPrint = new QPushButton(QStringLiteral("打印"), this);
    m_btnPrint->setObjectName(QStringLiteral("btnPrint"));
    filter2->addWidget(m_btnPrint);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabAudit"));
    for (int t = 0; t < kTabs; ++t) {
        // Must come before addTab, since buildGrid() is what puts the grid into m_grids[t].
        buildGrid(Tab(t));
        m_tabs->addTab(m_grids[t], kTabNames[t]);
    }
    // The account sets by name in the history and the rights' changes, the users with their names.
    QStringList userKeys, userNames;
    // Starts at 1 to skip <全部>, which is no user. Item text and data are taken from the box, so
    // the server is not asked twice.
    for (int i = 1; i < m_user->count(); ++i) {
        userKeys << m_user->itemData(i).toString();
        userNames << m_user->itemText(i);
    }
    // Done after the grids exist and not in buildGrid(), which does not know the lists read above.
    // The history takes only the account set from them: its operator column is composed from the
    // row's own name field.
    for (const Tab t : {TabHistory, TabGrants})
        for (TColumnEh *c : m_grids[t]->Columns())
            if (c->FieldName() == QLatin1String("L_ZTBH") || c->FieldName() == QLatin1String("L_BOOK")) {
                c->setKeyList(bookKeys);
                c->setPickList(bookNames);
            } else if (t == TabGrants && (c->FieldName() == QLatin1String("L_USER") ||
                                          c->FieldName() == QLatin1String("L_MAKER") ||
                                          c->FieldName() == QLatin1String("L_CHECKER"))) {
                c->setKeyList(userKeys);
                c->setPickList(userNames);
            }

    auto *status = new QHBoxLayout;
    m_lblChain = new QLabel(this);
    m_lblChain->setObjectName(QStringLiteral("lblChain"));
    // Lets the position and the digest be copied from the line.
    m_lblChain->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long finding wraps rather than widening the window.
    m_lblChain->setWordWrap(true);
    status->addWidget(m_lblChain, 1);
    m_btnVerify = new QPushButton(QStringLiteral("核对审计链"), this);
    m_btnVerify->setObjectName(QStringLiteral("btnVerify"));
    status->addWidget(m_btnVerify);
    m_lblCount = new QLabel(this);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    status->addWidget(m_lblCount);

    // The filter and status rows were made without a parent; addLayout hands them to this layout,
    // which then owns them.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(filter);
    layout->addLayout(filter2);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(status);

    // One export and one print action serve the four grids; tabChanged() gives them the grid, the
    // title and the file name of the tab in front.
    m_export = new TRepExportExcel(this);
    m_export->setObjectName(QStringLiteral("actExportExcel"));
    m_export->setCaption(QStringLiteral("导出"));
    m_export->SetExportTitle(true);
    m_export->SetFreezeTitles(true);
    m_print = new TRepPrintAction(this);
    m_print->setObjectName(QStringLiteral("actReportPrint"));
    m_print->setCaption(QStringLiteral("打印"));
    m_print->SetFitToPageWidth(true);
    // A function rather than a fixed text, so that the period and the tab are those at the time it
    // is called. The rights' changes are read without a period, so their detail names the printing
    // user alone.
    m_print->SetTitleDetail([this] {
        if (m_tabs->currentIndex() == TabGrants)
            return QStringLiteral("打印人：%1").arg(QString::number(CurrentUserID()) + QLatin1Char(' ') + CurrentUserName());
        return QStringLiteral("期间：%1 至 %2　　打印人：%3")
            .arg(m_from->DateTime().date().toString(Qt::ISODate), m_to->DateTime().date().toString(Qt::ISODate),
                 QString::number(CurrentUserID()) + QLatin1Char(' ') + CurrentUserName());
    });

    connect(m_btnQuery, &QPushButton::clicked, this, &AuditWindow::query);
    connect(m_btnVerify, &QPushButton::clicked, this, &AuditWindow::verify);
    connect(m_btnExcel, &QPushButton::clicked, this, [this] { m_export->Execute(); });
    connect(m_btnPrint, &QPushButton::clicked, this, [this] { m_print->Execute(); });
    // Connected only now, because QTabWidget already emits currentChanged when its first tab is
    // added, and tabChanged() uses the actions and labels made since then.
    connect(m_tabs, &QTabWidget::currentChanged, this, &AuditWindow::tabChanged);

    resize(1100, 620);
    // No signal follows the connection above, so the first tab is set up and read by this direct
    // call.
    tabChanged();
    verify();
}

AuditWindow::~AuditWindow()
{
    // The grids are children and are deleted by the QWidget destructor, after this body; with the
    // handler cleared, no title click can start a sort while they are being taken down.
    for (TDBGridEh *g : m_grids)
        g->OnTitleBtnClick = nullptr;
}

// Builds one tab's grid, data set and data source, all owned by the window, and stores them under
// the tab's index. The columns come from a table for each tab; the loop after it then chooses by
// field name how a value is shown, so a field of the same name behaves alike in each grid that has
// it.
void AuditWindow::buildGrid(Tab tab)
{
    auto *grid = new TDBGridEh(this);
    // The object names count from 1: tab 0 is DBGridEh1.
    grid->setObjectName(QStringLiteral("DBGridEh%1").arg(int(tab) + 1));
    m_sets[tab] = new TADODataSet(this);
    m_sources[tab] = new TDataSource(this);
    m_sources[tab]->setDataSet(m_sets[tab]);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    grid->setFont(f);
    grid->horizontalHeader()->setFont(f);
    // The row height follows the font just set, so a change of the font's size needs no second
    // change here.
    grid->setRowHeight(QFontMetrics(f).height() + 5);
    grid->setDataSource(m_sources[tab]);
    grid->setFlat(true);
    grid->setReadOnly(true);
    grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs);
    grid->setOptionsEh(dghFixed3D | dghHighlightFocus | dghRowHighlight);
    grid->setTitleButtons(true);
    // Works on the grid it is handed, so it captures nothing. A column with no field behind it is
    // left unsorted.
    grid->OnTitleBtnClick = [](TDBGridEh *g, int, TColumnEh *c) {
        if (c && c->HasField())
            SortByField(g, c->FieldName());
    };
    m_grids[tab] = grid;

    QVector<ColumnDef> defs;
    // The field names here are also what the loop below and the constructor compare with; a
    // renamed field loses its formatting or pick list without any error.
    switch (tab) {
    case TabEvents:
        defs = {{"D_TIME", "时间", 156},          {"D_UTC", "UTC时间", 170},      {"_USER", "用户", 110},
                {"VC_EVENT", "事件类型", 90},     {"VC_RESULT", "结果", 50, Qt::AlignCenter},
                {"VC_OBJECT", "对象", 140},       {"VC_DETAIL", "说明", 200},     {"VC_SOURCE", "来源地址", 110},
                {"VC_CLIENT_HOST", "客户端主机", 110}, {"VC_OS_USER", "操作系统用户", 90},
                {"L_CHAIN", "链位置", 60, Qt::AlignRight}};
        break;
    case TabAdminLog:
        defs = {{"D_TIME", "时间", 156},      {"VC_ACTION", "操作", 90},  {"VC_TARGET", "对象", 140},
                {"VC_BEFORE", "变更前", 200}, {"VC_AFTER", "变更后", 200}, {"VC_OS_USER", "操作系统用户", 90},
                {"VC_HOST", "主机", 110},     {"L_CHAIN", "链位置", 60, Qt::AlignRight}};
        break;
    case TabHistory:
        defs = {{"D_TIME", "时间", 156},        {"L_ZTBH", "账套", 150},         {"L_BH", "编号", 44, Qt::AlignRight},
                {"VC_OP", "操作", 60},          {"_USER", "操作员", 100},        {"L_STATE_BEFORE", "原状态", 50},
                {"L_STATE_AFTER", "新状态", 50}, {"vc_jjdm", "分级基金代码", 84}, {"VC_JGID", "机构代码", 64},
                {"L_YWLX", "业务类型", 64},     {"L_JZTS", "结转天数", 64, Qt::AlignRight},
                {"vc_jzrqlx", "结转日期类型", 176}, {"VC_REASON", "说明/退回原因", 160}};
        break;
    case TabGrants:
        defs = {{"D_MADE", "提交时间", 156},       {"L_USER", "用户", 110},         {"L_BOOK", "账套", 150},
                {"L_GRANT_BEFORE", "原权限", 130}, {"L_GRANT_AFTER", "新权限", 130}, {"L_MAKER", "经办管理员", 130},
                {"VC_MAKER_ADDRESS", "来源地址", 90}, {"L_CHECKER", "复核管理员", 130},
                {"D_CHECKED", "复核时间", 156},    {"VC_VIA", "生效方式", 200},     {"L_CHANGE", "变更号", 60, Qt::AlignRight}};
        break;
    }
    grid->BeginUpdate();
    for (const ColumnDef &d : defs) {
        TColumnEh *c = grid->AddColumn();
        c->setFieldName(QString::fromLatin1(d.field));
        c->Title()->setCaption(QString::fromUtf8(d.title));
        c->Title()->setAlignment(Qt::AlignCenter);
        c->setWidth(d.width);
        c->setAlignment(d.align | Qt::AlignVCenter);
        const QString name = c->FieldName();
        // D_UTC is not in this list, so it is shown as it arrives. The handler sets the cell's
        // text and leaves the field's value as it is.
        if (name == QLatin1String("D_TIME") || name == QLatin1String("D_MADE") || name == QLatin1String("D_CHECKED"))
            c->OnGetCellParams = [](TColumnEh *col, bool, TColCellParamsEh &p) { p.Text = fullTime(col->FieldValueAt(p.Row)); };
        else if (name == QLatin1String("_USER"))
            c->OnGetCellParams = [](TColumnEh *col, bool, TColCellParamsEh &p) { userText(col, p, "L_USER", "VC_USERNAME"); };
        else if (name.startsWith(QLatin1String("L_GRANT_"))) {
            // Every mask by its rights' names, so that the export writes them too.
            QStringList keys, texts;
            // Runs from 0 to AllRights inclusive: key "0" gives 无, and the last key gives the
            // names of all four rights.
            for (int m = 0; m <= int(qz::workflow::AllRights); ++m) {
                keys << QString::number(m);
                texts << maskText(m);
            }
            c->setKeyList(keys);
            c->setPickList(texts);
        } else if (name == QLatin1String("VC_EVENT")) {
            // Events and results arrive as codes. Keys and names come from the same list in the
            // same order, which is what pairs them.
            c->setKeyList(codesOf(qz::security::eventTypes()));
            c->setPickList(namesOf(qz::security::eventTypes()));
        } else if (name == QLatin1String("VC_RESULT")) {
            c->setKeyList(codesOf(qz::security::results()));
            c->setPickList(namesOf(qz::security::results()));
        } else if (name.startsWith(QLatin1String("L_STATE"))) {
            // Serves the state before and the state after. The states are taken from AllStates, so
            // one added there gets its name here as well.
            QStringList keys, texts;
            for (const auto s : qz::workflow::AllStates) {
                keys << QString::number(s);
                texts << qz::workflow::stateName(s);
            }
            c->setKeyList(keys);
            c->setPickList(texts);
        } else if (name == QLatin1String("L_YWLX")) {
            // Six keys and six names, paired by position: 4 reads 转出, and the next key, 10, reads
            // 分红. A type added to one list has to be added at the same place in the other.
            c->setKeyList(QStringLiteral("1,2,3,4,10,11").split(u','));
            c->setPickList(QStringLiteral("申购,赎回,转入,转出,分红,赎回收益").split(u','));
        } else if (name == QLatin1String("vc_jzrqlx")) {
            c->setKeyList(QStringLiteral("1,W,Z").split(u','));
            // The text is split at commas, so a name may not contain one; W reads 香港/国内交易所共同交易日
            // because the slash does not split it.
            c->setPickList(QStringLiteral("国内交易所,香港/国内交易所共同交易日,国内银行间").split(u','));
        }
    }
    grid->EndUpdate();
}

// Refills the type box for the tab in front: event types, administration actions or history
// operations. The choice falls back to <全部>, since one tab's code means nothing to another.
void AuditWindow::fillEventChoices()
{
    // Clearing and refilling would otherwise emit index changes for a list that is half built.
    const QSignalBlocker block(m_event);
    m_event->clear();
    m_event->addItem(QStringLiteral("<全部>"), QString());
    switch (m_tabs->currentIndex()) {
    case TabEvents:
        for (const auto &e : qz::security::eventTypes())
            m_event->addItem(e.name, e.code);
        break;
    case TabAdminLog:
        for (const QString &a : qz::audit::adminActions())
            m_event->addItem(a, a);
        break;
    case TabGrants:
        break;
    default:
        // The history is the remaining tab. The rights' changes, handled above, keep <全部> alone.
        for (const auto &o : qz::audit::historyOperations())
            m_event->addItem(o.name, o.code);
        break;
    }
}

// Brings the shared controls in line with the tab in front. The type box is refilled before
// query() runs, because queryParam() reads it; the count is set after, because query() stores it.
void AuditWindow::tabChanged()
{
    const int t = m_tabs->currentIndex();
    fillEventChoices();
    // The security events and the administration log belong to no account set; the rights'
    // changes are read whole (a right given long ago counts as much as one given today).
    m_book->setEnabled(t == TabHistory || t == TabGrants);
    m_right->setEnabled(t == TabGrants);
    m_from->setEnabled(t != TabGrants);
    m_to->setEnabled(t != TabGrants);
    m_event->setEnabled(t != TabGrants);
    m_result->setEnabled(t != TabGrants);
    const QString title = kCaption + QStringLiteral("－") + kTabNames[t];
    m_export->SetTargetControl(m_grids[t]);
    m_export->SetTitle(title);
    m_export->SetExportName(QStringLiteral("%1_%2").arg(title, QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    m_print->SetTargetControl(m_grids[t]);
    m_print->SetTitle(title);
    // A tab is read on its first visit only. Later visits show the rows and the count it kept,
    // until 查询 is pressed.
    if (!m_read[t])
        query();
    m_lblCount->setText(m_counts[t]);
    updateButtons();
}

// Builds the parameter for the tab in front. The rights' changes take UserID, FundID and Grant and
// no period; the other tabs take From and To, plus User, Event and Result where chosen. The user's
// attribute thus has two names, depending on the tab.
QString AuditWindow::queryParam() const
{
    if (m_tabs->currentIndex() == TabGrants) {
        QStringList names;
        QVariantList values;
        const auto add = [&](const char *name, const QString &value) {
            // Drops "0" as well as empty text, so <全部> in the account set box adds no FundID here.
            if (!value.isEmpty() && value != QLatin1String("0")) {
                names << QString::fromLatin1(name);
                values << value;
            }
        };
        add("UserID", m_user->currentData().toString());
        add("FundID", m_book->currentData().toString());
        add("Grant", m_right->currentData().toString());
        TXMLOperator op(QStringLiteral("<Param/>"));
        // With nothing chosen the parameter stays a bare <Param/>.
        if (!names.isEmpty())
            op.SetElement(QString(), names, values);
        return op.XML();
    }
    // The period is always sent, as plain dates without a time.
    QStringList names{QStringLiteral("From"), QStringLiteral("To")};
    QVariantList values{m_from->DateTime().date().toString(QStringLiteral("yyyy-MM-dd")),
                        m_to->DateTime().date().toString(QStringLiteral("yyyy-MM-dd"))};
    const auto add = [&](const char *name, const QString &value) {
        // Unlike the lambda above, this one keeps "0": the history with <全部> account sets sends
        // FundID as 0.
        if (!value.isEmpty()) {
            names << QString::fromLatin1(name);
            values << value;
        }
    };
    add("User", m_user->currentData().toString());
    add("Event", m_event->currentData().toString());
    add("Result", m_result->currentData().toString());
    // A disabled box keeps its choice, so the tab has to be tested here; otherwise a set chosen
    // for the history would also be sent for the events and the administration log.
    if (m_tabs->currentIndex() == TabHistory)
        add("FundID", m_book->currentData().toString());
    TXMLOperator op(QStringLiteral("<Param/>"));
    op.SetElement(QString(), names, values);
    return op.XML();
}

// Reads the tab in front, replacing its rows and count. False when the period is refused or the
// server fails, each with a message shown.
bool AuditWindow::query()
{
    const int t = m_tabs->currentIndex();
    // The same day at both ends passes. The rights' changes skip the test, since their period
    // boxes are disabled and not sent.
    if (t != TabGrants && m_to->DateTime().date() < m_from->DateTime().date()) {
        qzMsgBox(QStringLiteral("截止日期不能早于起始日期"), kCaption, QZ_MB_ICONWARNING);
        return false;
    }
    // Set before the call, so a failed reading counts too and coming back to the tab does not
    // repeat the message; 查询 tries again. A refused period returns above without setting it, so
    // that tab is still read on its next visit.
    m_read[t] = true;
    QVariant result;
    QString error;
    const int rc = BussinessMethod(kMethods[t], queryParam(), result, error);
    bool ok = rc >= 0;
    if (!ok) {
        // The old rows go too, so that rows of an earlier filter are not taken for the answer to
        // this one.
        m_sets[t]->setRecordset(RecordsetPtr());
        m_counts[t] = QString();
        qzMsgBox(error.isEmpty() ? QStringLiteral("读取%1失败").arg(kTabNames[t]) : error, kCaption, QZ_MB_ICONERROR);
    } else {
        m_sets[t]->setRecordset(XmlToRecordSet(result.toString()));
        // An answer that yields no active data set counts as 0 rows.
        const int n = m_sets[t]->active() ? m_sets[t]->recordCount() : 0;
        // Failures are negative, so a successful call can still say by kCut that the list was cut,
        // and the count then says so. Otherwise 12 rows read 共 12 条.
        m_counts[t] = rc == qz::audit::kCut ? qz::audit::cutNote(n) : QStringLiteral("共 %1 条").arg(n);
    }
    // The new rows have not been sorted by a title, so a marker left from an earlier click would
    // be wrong.
    for (TColumnEh *c : m_grids[t]->Columns())
        c->Title()->setSortMarker(TSortMarkerEh::smNoneEh);
    m_lblCount->setText(m_counts[t]);
    m_grids[t]->Invalidate();
    updateButtons();
    return ok;
}

// Asks the server to check the audit chain and shows its finding in the status line. True only
// when the chain was found whole: a failed call and an empty answer return false just as a damaged
// chain does, and the text tells them apart.
bool AuditWindow::verify()
{
    QVariant result;
    QString error;
    // A copy: a colour set on it shows only once setPalette() hands it back to the label.
    QPalette p = m_lblChain->palette();
    if (BussinessMethod(qz::audit::VerifyMethod, QStringLiteral("<Param/>"), result, error) < 0) {
        m_lblChain->setText(QStringLiteral("审计链未能核对：%1").arg(error));
        p.setColor(QPalette::WindowText, Qt::darkRed);
        m_lblChain->setPalette(p);
        return false;
    }
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs || rs->recordCount() < 1) {
        m_lblChain->setText(QStringLiteral("审计链未能核对：服务器没有答复"));
        return false;
    }
    // Reads from the answer's first row, which the test above has shown to exist.
    const auto value = [&](const char *f) { return rs->valueAt(0, rs->fieldIndex(QString::fromLatin1(f))); };
    const QString hash = VarToStr(value("VC_HEAD_HASH"));
    // The line shows the first 12 characters of the digest; the tooltip set below has it in full.
    const QString head = QStringLiteral("位置 %1，摘要 %2…").arg(VarToStr(value("L_HEAD_POS")), hash.left(12));
    // Anything other than 1, a null included, counts as not whole, so an unclear answer is never
    // shown in green.
    const bool whole = value("L_WHOLE").toInt() == 1;
    if (whole) {
        m_lblChain->setText(QStringLiteral("审计链完整：%1（共 %2 条记录）").arg(head, VarToStr(value("L_RECORDS"))));
        p.setColor(QPalette::WindowText, Qt::darkGreen);
    } else {
        const QString pos = VarToStr(value("L_POSITION"));
        // The three texts go into one arg() call, which replaces them in a single pass; chained
        // calls would also replace a "%1" that happened to stand in the server's text. An empty
        // position is shown as ？.
        m_lblChain->setText(QStringLiteral("审计链在位置 %1 处被改动：%2（核对的链头：%3）")
                                .arg(pos.isEmpty() ? QStringLiteral("？") : pos, VarToStr(value("VC_PROBLEM")), head));
        p.setColor(QPalette::WindowText, Qt::red);
    }
    m_lblChain->setToolTip(QStringLiteral("链头散列：%1").arg(hash));
    m_lblChain->setPalette(p);
    return whole;
}

// Called after each reading and each change of tab, since the two buttons are shared by the grids.
// A reading that found nothing leaves the set active but empty, hence both tests.
void AuditWindow::updateButtons()
{
    const int t = m_tabs->currentIndex();
    const bool rows = m_sets[t]->active() && !m_sets[t]->isEmpty();
    m_btnExcel->setEnabled(rows);
    m_btnPrint->setEnabled(rows);
}
