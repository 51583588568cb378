#include "RejectedTasksWidget.h"

#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "Variants.h"
#include "qzmsgbox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int IdRole = Qt::UserRole + 1;
constexpr int KeyRole = Qt::UserRole + 2;

QVariant field(const RecordsetPtr &rs, const char *name)
{
    const int i = rs->fieldIndex(QString::fromLatin1(name));
    return i < 0 ? QVariant() : rs->value(i);
}

QString businessTypeText(int type)
{
    switch (type) {
    case 1: return QStringLiteral("申购");
    case 2: return QStringLiteral("赎回");
    case 3: return QStringLiteral("转入");
    case 4: return QStringLiteral("转出");
    case 10: return QStringLiteral("分红");
    case 11: return QStringLiteral("赎回收益");
    default: return QString::number(type);
    }
}

QString timeText(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return VarToStr(v);
}
} // namespace

QString RejectedTasksWidget::changeText(int state)
{
    switch (state) {
    case qz::workflow::StateNew:
    case qz::workflow::StateModified:
    case qz::workflow::StateDeleted: return qz::workflow::stateName(state);
    default: return QString::number(state);
    }
}

RejectedTasksWidget::RejectedTasksWidget(HistoryOpenFunc open, QWidget *parent) : QWidget(parent), m_open(std::move(open))
{
    setObjectName(QStringLiteral("RejectedTasksWidget"));
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tblRejected"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("账套"), QStringLiteral("分级基金代码"), QStringLiteral("机构"),
                                        QStringLiteral("业务类型"), QStringLiteral("变更"), QStringLiteral("退回原因"),
                                        QStringLiteral("复核人"), QStringLiteral("时间")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { openHistory(); });

    m_btnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    m_btnRefresh->setObjectName(QStringLiteral("btnRejectedRefresh"));
    m_btnDismiss = new QPushButton(QStringLiteral("知道了"), this);
    m_btnDismiss->setObjectName(QStringLiteral("btnDismiss"));
    m_btnDismiss->setToolTip(QStringLiteral("不再列出所选的退回记录"));
    m_btnDismiss->setEnabled(false);
    m_lblCount = new QLabel(this);
    connect(m_btnRefresh, &QPushButton::clicked, this, &RejectedTasksWidget::refresh);
    connect(m_btnDismiss, &QPushButton::clicked, this, &RejectedTasksWidget::dismissSelected);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_btnDismiss->setEnabled(!selectedRows().isEmpty()); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_lblCount, 1);
    buttons->addWidget(m_btnRefresh);
    buttons->addWidget(m_btnDismiss);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
}

QVariant RejectedTasksWidget::idOfRow(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, ColBook);
    return item ? item->data(IdRole) : QVariant();
}

QVariantList RejectedTasksWidget::keyOfRow(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, ColBook);
    return item ? item->data(KeyRole).toList() : QVariantList();
}

QList<int> RejectedTasksWidget::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void RejectedTasksWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Shown again (the dock opened, the tab chosen): the checkers may have sent more back.
    if (!event->spontaneous())
        refresh();
}

bool RejectedTasksWidget::refresh()
{
    const QVariant current = idOfRow(m_table->currentRow());
    m_table->setRowCount(0);
    m_btnDismiss->setEnabled(false);

    QVariant result;
    QString error;
    if (BussinessMethod(QStringLiteral("TAJZSZ_RejectedList"), QString(), result, error) < 0) {
        m_lblCount->setText(QStringLiteral("读取失败"));
        qzMsgBox(error.isEmpty() ? QStringLiteral("读取被退回的记录失败。") : error, QStringLiteral("获取被退回的记录"),
                 QZ_MB_ICONERROR);
        return false;
    }
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    int rowToSelect = -1;
    if (rs) {
        m_table->setRowCount(rs->recordCount());
        int row = 0;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext(), ++row) {
            QString book = VarToStr(field(rs, "VC_ZTMC"));
            if (book.isEmpty())
                book = VarToStr(field(rs, "L_ZTBH"));
            QString agent = VarToStr(field(rs, "VC_JGNAME"));
            if (agent.isEmpty())
                agent = VarToStr(field(rs, "VC_JGID"));
            const QString checkerId = VarToStr(field(rs, "L_USER"));
            const QString checkerName = VarToStr(field(rs, "VC_USERNAME"));
            const QStringList texts{book,
                                    VarToStr(field(rs, "vc_jjdm")),
                                    agent,
                                    businessTypeText(field(rs, "L_YWLX").toInt()),
                                    changeText(field(rs, "L_STATE").toInt()),
                                    VarToStr(field(rs, "VC_REASON")),
                                    checkerName.isEmpty() ? checkerId : checkerId + QLatin1Char(' ') + checkerName,
                                    timeText(field(rs, "D_TIME"))};
            for (int c = 0; c < ColumnCount; ++c) {
                auto *item = new QTableWidgetItem(texts[c]);
                if (c == ColReason)
                    item->setToolTip(texts[c]); // long reasons are cut in the cell
                m_table->setItem(row, c, item);
            }
            const QVariant id = field(rs, "L_ID");
            m_table->item(row, ColBook)->setData(IdRole, id);
            m_table->item(row, ColBook)->setData(KeyRole, QVariantList{field(rs, "L_ZTBH"), field(rs, "L_BH")});
            if (!VarIsNull(current) && VarCompareValue(current, id) == 0)
                rowToSelect = row;
        }
        m_table->setRowCount(row);
    }
    m_table->resizeColumnsToContents();
    // A long reason would push the time out of sight.
    if (m_table->columnWidth(ColReason) > 320)
        m_table->setColumnWidth(ColReason, 320);
    m_lblCount->setText(QStringLiteral("共 %1 条被退回的修改").arg(m_table->rowCount()));
    if (m_table->rowCount() > 0)
        m_table->setCurrentCell(rowToSelect >= 0 ? rowToSelect : 0, 0);
    return true;
}

void RejectedTasksWidget::dismissSelected()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    for (int row : rows) {
        const QVariant id = idOfRow(row);
        if (VarIsNull(id))
            continue;
        QVariant result;
        QString error;
        const QString param = QStringLiteral("<Param ID=\"%1\"/>").arg(id.toLongLong());
        if (BussinessMethod(QStringLiteral("TAJZSZ_RejectedDismiss"), param, result, error) < 0) {
            qzMsgBox(error.isEmpty() ? QStringLiteral("无法标记为已知晓，请刷新后重试。") : error,
                     QStringLiteral("被退回的记录"), QZ_MB_ICONWARNING);
            break;
        }
    }
    refresh();
}

void RejectedTasksWidget::openHistory()
{
    const QVariantList key = keyOfRow(m_table->currentRow());
    if (key.size() < 2 || !m_open)
        return;
    QString error;
    if (!m_open(key[0].toInt(), key[1].toInt(), &error) && !error.isEmpty())
        qzMsgBox(error, QStringLiteral("变更历史"), QZ_MB_ICONERROR);
}
