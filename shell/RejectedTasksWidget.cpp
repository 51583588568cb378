// SPDX-License-Identifier: MIT
#include "RejectedTasksWidget.h"

#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "Variants.h"
#include "qzmsgbox.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>

namespace {
// IdRole holds L_ID, which names one rejection and is what dismissing sends; KeyRole holds
// [L_ZTBH, L_BH], the setting whose history is opened.
constexpr int IdRole = Qt::UserRole + 1;
constexpr int KeyRole = Qt::UserRole + 2;

QString timeText(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return VarToStr(v);
}
} // namespace

QString RejectedTasksWidget::changeText(int state)
{
    // A state without a name is shown as its number, so the cell does not stay blank.
    const QString name = qz::workflow::stateName(state);
    return name.isEmpty() ? QString::number(state) : name;
}

QString RejectedTasksWidget::tabCaption(int count)
{
    // Three rejections give "被退回 (3)"; with none the caption carries no number.
    return count > 0 ? QStringLiteral("被退回 (%1)").arg(count) : QStringLiteral("被退回");
}

// The titles and the texts list in reload must keep one order, since cells are filled by position
// and ColReason, ColNumber and ColDays index into it.
RejectedTasksWidget::RejectedTasksWidget(HistoryOpenFunc open, QWidget *parent)
    : TaskTableWidget(QStringLiteral("tblRejected"),
                      {QStringLiteral("账套"), QStringLiteral("编号"), QStringLiteral("分级基金代码"),
                       QStringLiteral("销售商"), QStringLiteral("业务类型"), QStringLiteral("对应基金"),
                       QStringLiteral("结转天数"), QStringLiteral("结转日期类型"), QStringLiteral("变更"), QStringLiteral("退回原因"), QStringLiteral("复核人"),
                       QStringLiteral("时间")},
                      QStringLiteral("btnRejectedRefresh"), parent),
      m_open(std::move(open))
{
    setObjectName(QStringLiteral("RejectedTasksWidget"));
    QTableWidget *t = table();
    t->setWordWrap(false);
    connect(t, &QTableWidget::cellDoubleClicked, this, [this] { openHistory(); });

    m_btnDismiss = new QPushButton(QStringLiteral("知道了"), this);
    m_btnDismiss->setObjectName(QStringLiteral("btnDismiss"));
    m_btnDismiss->setToolTip(QStringLiteral("不再列出所选的退回记录"));
    m_btnDismiss->setEnabled(false);
    connect(m_btnDismiss, &QPushButton::clicked, this, &RejectedTasksWidget::dismissSelected);
    // The selection drives the button, also after a reload, where setCurrentCell selects a row and
    // so switches it on again.
    connect(t, &QTableWidget::itemSelectionChanged, this,
            [this] { m_btnDismiss->setEnabled(!selectedRows().isEmpty()); });

    buttonRow()->addWidget(btnRefresh());
    buttonRow()->addWidget(m_btnDismiss);
}

QVariant RejectedTasksWidget::idOfRow(int row) const
{
    return rowData(row, IdRole);
}

QVariantList RejectedTasksWidget::keyOfRow(int row) const
{
    return rowData(row, KeyRole).toList();
}

void RejectedTasksWidget::showEvent(QShowEvent *event)
{
    // Shows that come from the window system, such as restoring a minimised window, are
    // spontaneous and cause no reading.
    QWidget::showEvent(event);
    // Shown again (the dock opened, the tab chosen): the checkers may have sent more back.
    if (!event->spontaneous())
        refresh();
}

int RejectedTasksWidget::count() const
{
    return table()->rowCount();
}

bool RejectedTasksWidget::refresh()
{
    return reload(false);
}

// Remembers the current row by its id, empties the table, reads the list and fills it again; a
// failed reading returns false with the table empty and the dismiss button off.
bool RejectedTasksWidget::reload(bool quiet)
{
    QTableWidget *t = table();
    // An id, not a row number, because dismissing an earlier entry moves the later ones up: row 4
    // becomes row 3. It has to be read before the rows go.
    const QVariant current = idOfRow(t->currentRow());
    t->setRowCount(0);
    m_btnDismiss->setEnabled(false);

    RecordsetPtr rs;
    if (!readList(qz::workflow::RejectedListMethod, QStringLiteral("获取被退回的记录"),
                  QStringLiteral("读取被退回的记录失败。"), quiet, &rs))
        return false;
    int rowToSelect = -1;
    if (rs) {
        t->setRowCount(rs->recordCount());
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
                                    VarToStr(field(rs, "L_BH")),
                                    VarToStr(field(rs, "vc_jjdm")),
                                    agent,
                                    businessTypeText(field(rs, "L_YWLX").toInt()),
                                    VarToStr(field(rs, "VC_DYJJ")),
                                    VarToStr(field(rs, "L_JZTS")),
                                    dateTypeText(VarToStr(field(rs, "vc_jzrqlx"))),
                                    changeText(field(rs, "L_STATE").toInt()),
                                    VarToStr(field(rs, "VC_REASON")),
                                    checkerName.isEmpty() ? checkerId : checkerId + QLatin1Char(' ') + checkerName,
                                    timeText(field(rs, "D_TIME"))};
            setRowTexts(row, texts);
            t->item(row, ColReason)->setToolTip(texts[ColReason]); // long reasons are cut in the cell
            for (int c : {ColNumber, ColDays})
                t->item(row, c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            const QVariant id = field(rs, "L_ID");
            setRowData(row, IdRole, id);
            setRowData(row, KeyRole, QVariantList{field(rs, "L_ZTBH"), field(rs, "L_BH")});
            // With no row current before, current is null and the comparison is left out;
            // rowToSelect then stays -1 and the first row is chosen at the end.
            if (!VarIsNull(current) && VarCompareValue(current, id) == 0)
                rowToSelect = row;
        }
        t->setRowCount(row);
    }
    t->resizeColumnsToContents();
    // A long reason would push the time out of sight.
    if (t->columnWidth(ColReason) > 320)
        t->setColumnWidth(ColReason, 320);
    setCountText(QStringLiteral("共 %1 条被退回的修改").arg(t->rowCount()));
    // The tab shows the count, so that a maker sees there is something without opening it.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            // The tab widget is not the direct parent, as QTabWidget keeps its pages in a stacked
            // widget of its own. indexOf gives -1 when this widget lies deeper inside a page; the
            // caption is then left alone. The search ends at the nearest tab widget either way.
            const int i = tabs->indexOf(this);
            if (i >= 0)
                tabs->setTabText(i, tabCaption(t->rowCount()));
            break;
        }
    if (t->rowCount() > 0)
        t->setCurrentCell(rowToSelect >= 0 ? rowToSelect : 0, 0);
    return true;
}

void RejectedTasksWidget::dismissSelected()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The table is left as it is during the loop, so the row numbers stay valid until the refresh.
    for (int row : rows) {
        const QVariant id = idOfRow(row);
        if (VarIsNull(id))
            continue;
        QVariant result;
        QString error;
        const QString param = QStringLiteral("<Param ID=\"%1\"/>").arg(id.toLongLong());
        // The first failure ends the loop; entries dismissed before it stay dismissed, and the
        // refresh below shows what is left.
        if (BussinessMethod(qz::workflow::RejectedDismissMethod, param, result, error) < 0) {
            qzMsgBox(error.isEmpty() ? QStringLiteral("无法标记为已知晓，请刷新后重试。") : error,
                     QStringLiteral("被退回的记录"), QZ_MB_ICONWARNING);
            break;
        }
    }
    refresh();
}

void RejectedTasksWidget::openHistory()
{
    // Goes by the current row, not the selection; without a row the key has fewer than two parts
    // and nothing happens.
    const QVariantList key = keyOfRow(table()->currentRow());
    if (key.size() < 2 || !m_open)
        return;
    QString error;
    // An opener that returns false with an empty error gets no message here, which lets it report
    // the reason itself without a second box.
    if (!m_open(key[0].toInt(), key[1].toInt(), &error) && !error.isEmpty())
        qzMsgBox(error, QStringLiteral("变更历史"), QZ_MB_ICONERROR);
}
