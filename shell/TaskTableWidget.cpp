// SPDX-License-Identifier: MIT
#include "TaskTableWidget.h"

#include "Dllinterface.h"
#include "qzmsgbox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

// Builds the table, count label and refresh button of a task list, and holds the helpers that fill
// them from a server list. The helpers depend on order: readList() yields the rowset, the table
// gets its row count, setRowTexts() creates the cells, and only then can setRowData() attach a
// key, because it needs a first cell to write to. The button calls the pure virtual refresh(), so
// nothing is loaded here and the first read is up to the subclass.
TaskTableWidget::TaskTableWidget(const QString &tableName, const QStringList &headers, const QString &refreshName,
                                 QWidget *parent)
    : QWidget(parent)
{
    m_table = new QTableWidget(0, int(headers.size()), this);
    m_table->setObjectName(tableName);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_btnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    m_btnRefresh->setObjectName(refreshName);
    connect(m_btnRefresh, &QPushButton::clicked, this, [this] { refresh(); });
    m_lblCount = new QLabel(this);

    m_buttons = new QHBoxLayout;
    // The stretch of 1 gives the label the spare width, so buttons added after it sit at the right
    // edge.
    m_buttons->addWidget(m_lblCount, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_table);
    layout->addLayout(m_buttons);
}

QList<int> TaskTableWidget::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
        rows << i.row();
    // The selection model does not promise row order: clicking row 5 and then adding row 2 must
    // still give 2, 5.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString TaskTableWidget::businessTypeText(int type)
{
    switch (type) {
    case 1: return QStringLiteral("申购");
    case 2: return QStringLiteral("赎回");
    case 3: return QStringLiteral("转入");
    case 4: return QStringLiteral("转出");
    case 10: return QStringLiteral("分红");
    case 11: return QStringLiteral("赎回收益");
    // An unlisted code stays visible as its number, so 7 shows as "7".
    default: return QString::number(type);
    }
}

QString TaskTableWidget::dateTypeText(const QString &code)
{
    if (code == QLatin1String("1"))
        return QStringLiteral("国内交易所");
    if (code.compare(QLatin1String("W"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("香港/国内交易所共同交易日");
    if (code.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("国内银行间");
    return code;
}

void TaskTableWidget::setCountText(const QString &text)
{
    m_lblCount->setText(text);
}

bool TaskTableWidget::readList(const QString &method, const QString &caption, const QString &fallback, bool quiet,
                               RecordsetPtr *rows, const QString &param)
{
    QVariant result;
    QString error;
    if (BussinessMethod(method, param, result, error) < 0) {
        // Old rows go as well, so a failed read cannot pass for a current list; *rows is left
        // untouched.
        m_table->setRowCount(0);
        m_lblCount->setText(QStringLiteral("读取失败"));
        if (!quiet)
            qzMsgBox(error.isEmpty() ? fallback : error, caption, QZ_MB_ICONERROR);
        return false;
    }
    *rows = XmlToRecordSet(result.toString());
    return true;
}

void TaskTableWidget::setRowTexts(int row, const QStringList &texts)
{
    // setItem() replaces the old item together with its data, so setting texts again drops a key
    // stored earlier on column 0.
    for (int c = 0; c < texts.size(); ++c)
        m_table->setItem(row, c, new QTableWidgetItem(texts[c]));
}

QVariant TaskTableWidget::rowData(int row, int role) const
{
    const QTableWidgetItem *item = m_table->item(row, 0);
    return item ? item->data(role) : QVariant();
}

void TaskTableWidget::setRowData(int row, int role, const QVariant &value)
{
    if (QTableWidgetItem *item = m_table->item(row, 0))
        item->setData(role, value);
}

QVariant TaskTableWidget::field(const RecordsetPtr &rs, const char *name)
{
    // rs is dereferenced unchecked, so callers must first rule out the null that readList() can
    // hand back.
    const int i = rs->fieldIndex(QString::fromLatin1(name));
    return i < 0 ? QVariant() : rs->value(i);
}
