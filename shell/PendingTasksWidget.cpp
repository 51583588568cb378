#include "PendingTasksWidget.h"

#include "Dllinterface.h"
#include "Variants.h"
#include "qzwinutils.h"

#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int KeyRole = Qt::UserRole + 1;

QVariant field(const RecordsetPtr &rs, const char *name)
{
    const int i = rs->fieldIndex(QString::fromLatin1(name));
    return i < 0 ? QVariant() : rs->value(i);
}
// Modifiers are stored as user numbers; the list shows "number name".
QHash<QString, QString> userNames()
{
    QHash<QString, QString> names;
    QVariant result;
    QString error;
    if (BussinessMethod(QStringLiteral("Get_User_List"), QString(), result, error) < 0)
        return names; // the numbers alone still say who
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs)
        return names;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        names.insert(VarToStr(field(rs, "l_id")), VarToStr(field(rs, "vc_name")));
    return names;
}

QString modifierText(const QHash<QString, QString> &names, const QString &user)
{
    const QString name = names.value(user);
    return name.isEmpty() ? user : user + QLatin1Char(' ') + name;
}
} // namespace

QString PendingTasksWidget::stateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("未复核");
    case 1: return QStringLiteral("复核");
    case 2: return QStringLiteral("新增");
    case 3: return QStringLiteral("修改");
    case 4: return QStringLiteral("删除");
    case 5: return QStringLiteral("作废");
    default: return QString::number(state);
    }
}

QString PendingTasksWidget::businessTypeText(int type)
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

QString PendingTasksWidget::dateTypeText(const QString &code)
{
    if (code == QLatin1String("1"))
        return QStringLiteral("国内交易所");
    if (code.compare(QLatin1String("W"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("香港/国内交易所共同交易日");
    if (code.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("国内银行间");
    return code;
}

PendingTasksWidget::PendingTasksWidget(PendingOpenFunc open, QWidget *parent)
    : QWidget(parent), m_open(std::move(open))
{
    setObjectName(QStringLiteral("PendingTasksWidget"));
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tblPending"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("账套"), QStringLiteral("编号"), QStringLiteral("分级基金代码"),
                                        QStringLiteral("分级基金名称"), QStringLiteral("销售商"), QStringLiteral("业务类型"),
                                        QStringLiteral("对应基金"), QStringLiteral("结转天数"), QStringLiteral("结转日期类型"),
                                        QStringLiteral("状态"), QStringLiteral("修改人")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { openCurrent(); });

    m_btnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    m_btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    m_btnOpen = new QPushButton(QStringLiteral("复核..."), this);
    m_btnOpen->setObjectName(QStringLiteral("btnOpen"));
    m_btnOpen->setEnabled(false);
    m_lblCount = new QLabel(this);
    connect(m_btnRefresh, &QPushButton::clicked, this, &PendingTasksWidget::refresh);
    connect(m_btnOpen, &QPushButton::clicked, this, &PendingTasksWidget::openCurrent);
    connect(m_table, &QTableWidget::currentCellChanged, this,
            [this](int row) { m_btnOpen->setEnabled(row >= 0); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_lblCount, 1);
    buttons->addWidget(m_btnRefresh);
    buttons->addWidget(m_btnOpen);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
}

QVariantList PendingTasksWidget::keyOfRow(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, ColBook);
    return item ? item->data(KeyRole).toList() : QVariantList();
}

bool PendingTasksWidget::refresh()
{
    const QVariantList current = keyOfRow(m_table->currentRow());
    m_table->setRowCount(0);
    m_btnOpen->setEnabled(false);

    QVariant result;
    QString error;
    if (BussinessMethod(QStringLiteral("TAJZSZ_PendingList"), QString(), result, error) < 0) {
        m_lblCount->setText(QStringLiteral("读取失败"));
        qzMsgBox(error.isEmpty() ? QStringLiteral("读取待办任务失败。") : error, QStringLiteral("获取待办任务"),
                 QZ_MB_ICONERROR);
        return false;
    }
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    const QHash<QString, QString> users = userNames();
    int rowToSelect = -1;
    if (rs) {
        m_table->setRowCount(rs->recordCount());
        int row = 0;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext(), ++row) {
            const int state = field(rs, "state").toInt();
            const QVariantList key{field(rs, "L_ZTBH"), field(rs, "L_BH"), state};
            QString agent = VarToStr(field(rs, "VC_JGNAME"));
            if (agent.isEmpty())
                agent = VarToStr(field(rs, "VC_JGID"));
            const QStringList texts{
                VarToStr(key[0]), VarToStr(key[1]), VarToStr(field(rs, "vc_jjdm")), VarToStr(field(rs, "fjjjmc")),
                agent, businessTypeText(field(rs, "L_YWLX").toInt()), VarToStr(field(rs, "VC_DYJJ")),
                VarToStr(field(rs, "L_JZTS")), dateTypeText(VarToStr(field(rs, "vc_jzrqlx"))), stateText(state),
                modifierText(users, VarToStr(field(rs, "VC_LLR")))};
            for (int c = 0; c < ColumnCount; ++c) {
                auto *item = new QTableWidgetItem(texts[c]);
                if (c == ColBook || c == ColNumber || c == ColDays)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(row, c, item);
            }
            m_table->item(row, ColBook)->setData(KeyRole, key);
            if (!current.isEmpty() && VarCompareValue(current[0], key[0]) == 0 && VarCompareValue(current[1], key[1]) == 0)
                rowToSelect = row;
        }
        m_table->setRowCount(row);
    }
    m_table->resizeColumnsToContents();
    m_lblCount->setText(QStringLiteral("共 %1 条待复核记录").arg(m_table->rowCount()));
    if (m_table->rowCount() > 0)
        m_table->setCurrentCell(rowToSelect >= 0 ? rowToSelect : 0, 0);
    return true;
}

void PendingTasksWidget::openCurrent()
{
    const QVariantList key = keyOfRow(m_table->currentRow());
    if (key.isEmpty() || !m_open)
        return;
    bool confirmed = false;
    QString error;
    if (!m_open(key, &confirmed, &error)) {
        qzMsgBox(error, QStringLiteral("复核待办任务"), QZ_MB_ICONERROR);
        return;
    }
    refresh();
    if (confirmed)
        Q_EMIT recordVerified(key);
}
