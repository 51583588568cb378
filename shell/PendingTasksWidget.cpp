// SPDX-License-Identifier: MIT
#include "PendingTasksWidget.h"

#include "Dllinterface.h"
#include "QzWorkflow.h"
#include "Variants.h"
#include "qziniutils.h"
#include "qzmsgbox.h"

#include <QApplication>
#include <QHash>
#include <QItemSelection>
#include <QSet>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {
// A single record's row fills KeyRole and VersionRole, a batch's row fills GroupRole and
// GroupKeyRole instead. openCurrent and verifyBatch tell the two apart by whether the GroupRole
// list is empty, so a row must not carry both kinds.
constexpr int KeyRole = Qt::UserRole + 1;
constexpr int VersionRole = Qt::UserRole + 2;
// A batch's row: its members as [key, version] pairs.
constexpr int GroupRole = Qt::UserRole + 3;
constexpr int GroupKeyRole = Qt::UserRole + 4;
const QString kIntervalKey = QStringLiteral("PendingRefreshSeconds");
constexpr int kDefaultInterval = 60;

// Modifiers are stored as user numbers; the list shows "number name".
QHash<QString, QString> userNames()
{
    // Asked for at each reload. A failed call gives an empty map and drops the error text, so the
    // list still appears, with numbers in place of names.
    QHash<QString, QString> names;
    QVariant result;
    QString error;
    if (BussinessMethod(qz::workflow::UserListMethod, QString(), result, error) < 0)
        return names; // the numbers alone still say who
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs)
        return names;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        names.insert(VarToStr(TaskTableWidget::field(rs, "l_id")), VarToStr(TaskTableWidget::field(rs, "vc_name")));
    return names;
}

// Account sets are shown by name (GetUserBookList); the number stays the key.
QHash<QString, QString> bookNames()
{
    QHash<QString, QString> names;
    QVariant result;
    QString error;
    if (BussinessMethod(qz::workflow::UserBookListMethod, QString(), result, error) < 0)
        return names;
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs)
        return names;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        names.insert(VarToStr(TaskTableWidget::field(rs, "l_id")), VarToStr(TaskTableWidget::field(rs, "vc_name")));
    return names;
}

QString timeText(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return VarToStr(v);
}

QString modifierText(const QHash<QString, QString> &names, const QString &user)
{
    const QString name = names.value(user);
    return name.isEmpty() ? user : user + QLatin1Char(' ') + name;
}
} // namespace

QString PendingTasksWidget::stateText(int state)
{
    return qz::workflow::stateName(state);
}

// The titles stand in the order of enum Column, which reload uses for alignment and widths; a new
// column has to go into both, and into reload's texts, at the same place.
PendingTasksWidget::PendingTasksWidget(PendingOpenFunc open, QWidget *parent)
    : TaskTableWidget(QStringLiteral("tblPending"),
                      {QStringLiteral("账套"), QStringLiteral("编号"), QStringLiteral("分级基金代码"),
                       QStringLiteral("分级基金名称"), QStringLiteral("销售商"), QStringLiteral("业务类型"),
                       QStringLiteral("对应基金"), QStringLiteral("结转天数"), QStringLiteral("结转日期类型"),
                       QStringLiteral("状态"), QStringLiteral("修改人"), QStringLiteral("修改时间")},
                      QStringLiteral("btnRefresh"), parent),
      m_open(std::move(open))
{
    setObjectName(QStringLiteral("PendingTasksWidget"));
    connect(table(), &QTableWidget::cellDoubleClicked, this, [this] { openCurrent(); });

    m_btnOpen = new QPushButton(QStringLiteral("复核..."), this);
    m_btnOpen->setObjectName(QStringLiteral("btnOpen"));
    m_btnOpen->setEnabled(false);
    auto *lblInterval = new QLabel(QStringLiteral("自动刷新（秒）"), this);
    m_spinInterval = new QSpinBox(this);
    m_spinInterval->setObjectName(QStringLiteral("spinInterval"));
    m_spinInterval->setRange(1, 3600);
    m_spinInterval->setToolTip(QStringLiteral("每隔多少秒重新读取待办任务（他人的变更）"));
    lblInterval->setBuddy(m_spinInterval);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("refreshTimer"));
    {
        TqzIniFile ini(IniFilename());
        const int seconds = ini.ReadInteger(UserIniSection(CurrentUserID()), kIntervalKey, kDefaultInterval);
        m_spinInterval->setValue(seconds);
        // Read back from the spin box, which has already clamped the stored number to 1..3600: a
        // stored 0 gives 1000 ms, where a zero interval would fire on each pass of the event loop.
        m_timer->setInterval(m_spinInterval->value() * 1000);
    }
    // Connected after the stored value is in place; otherwise showing it would run
    // setRefreshInterval, which starts the timer and may write the ini file.
    connect(m_spinInterval, &QSpinBox::valueChanged, this, &PendingTasksWidget::setRefreshInterval);
    // Others' changes: re-read while shown, never behind a dialog or during a batch.
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A skipped timeout is not made up for; the next one tests the conditions again.
        if (!isVisible() || m_busy || QApplication::activeModalWidget())
            return;
        const auto work = [this] { reload(true); };
        if (m_background)
            m_background(work);
        else
            work();
    });
    m_timer->start();
    connect(m_btnOpen, &QPushButton::clicked, this, &PendingTasksWidget::openCurrent);
    connect(table(), &QTableWidget::currentCellChanged, this, [this](int row) { m_btnOpen->setEnabled(row >= 0); });

    buttonRow()->addWidget(lblInterval);
    buttonRow()->addWidget(m_spinInterval);
    buttonRow()->addWidget(btnRefresh());
    buttonRow()->addWidget(m_btnOpen);
}

QVariantList PendingTasksWidget::keyOfRow(int row) const
{
    return rowData(row, KeyRole).toList();
}

int PendingTasksWidget::refreshInterval() const
{
    return m_timer->interval() / 1000;
}

void PendingTasksWidget::setRefreshInterval(int seconds)
{
    // Setting the spin box from code re-enters this method. Going from 60 to 30, setValue(30)
    // makes a nested call that finds the box equal, starts the timer and stores 30; the outer call
    // then restarts the timer and finds 30 stored. Clamping first keeps box and argument equal, so
    // the nesting stops there.
    seconds = qBound(1, seconds, 3600);
    if (m_spinInterval->value() != seconds)
        m_spinInterval->setValue(seconds); // comes back here through valueChanged
    m_timer->start(seconds * 1000);
    TqzIniFile ini(IniFilename());
    const QString section = UserIniSection(CurrentUserID());
    if (ini.ReadInteger(section, kIntervalKey, kDefaultInterval) != seconds) {
        ini.WriteInteger(section, kIntervalKey, seconds);
        ini.UpdateFile();
    }
}

QVariant PendingTasksWidget::versionOfRow(int row) const
{
    return rowData(row, VersionRole);
}

int PendingTasksWidget::rowOfKey(const QVariantList &key) const
{
    // The state counts too: [3, 17, 1] does not match a row now at [3, 17, 2], and openCurrent
    // then reports the record as no longer waiting. A batch's row has an empty key and fails the
    // size test.
    for (int row = 0; row < table()->rowCount(); ++row) {
        const QVariantList k = keyOfRow(row);
        if (k.size() == key.size() && VarCompareValue(QVariant(k), QVariant(key)) == 0)
            return row;
    }
    return -1;
}

bool PendingTasksWidget::refresh()
{
    return reload(false);
}

// Notes the current and selected rows as text keys and reads the list before throwing the old rows
// away, so a failed reading leaves them on screen. The new rows take two passes over the records,
// the first to collect batches; selection, current cell and scroll position are put back before
// reloaded is emitted.
bool PendingTasksWidget::reload(bool quiet)
{
    // The selection and the current row are kept by key (account set, number).
    auto bookAndNumber = [](const QVariantList &k) { return k.size() < 2 ? QString() : VarToStr(k[0]) + u'|' + VarToStr(k[1]); };
    QTableWidget *t = table();
    // A batch's row is kept by its note, time and maker.
    QHash<int, QString> groupKeys;
    // With no current row the result is an empty string, which matches no new row. The state is
    // left out, so [3, 17, 1] becomes "3|17" and a record whose state has changed stays selected.
    const auto rowKey = [&](int row) {
        return groupKeys.contains(row) ? groupKeys.value(row) : bookAndNumber(keyOfRow(row));
    };
    for (int row = 0; row < t->rowCount(); ++row)
        if (const QString g = rowData(row, GroupKeyRole).toString(); !g.isEmpty())
            groupKeys.insert(row, QStringLiteral("group|") + g);
    const QString current = rowKey(t->currentRow());
    QSet<QString> selected;
    for (int row : selectedRows())
        selected.insert(rowKey(row));

    RecordsetPtr rs;
    if (!readList(qz::workflow::PendingListMethod, QStringLiteral("获取待办任务"), QStringLiteral("读取待办任务失败。"),
                  quiet, &rs)) {
        m_btnOpen->setEnabled(false);
        return false;
    }
    const QHash<QString, QString> users = userNames();
    const QHash<QString, QString> books = bookNames();
    int rowToSelect = -1;
    QItemSelection keep;
    // Where the user had scrolled to stays in view (the rows are made anew).
    const int scrolledTo = t->verticalScrollBar()->value();
    // Painting stops until the table is whole again, so the emptied state does not flicker; there
    // must be no return before setUpdatesEnabled(true) below.
    t->setUpdatesEnabled(false);
    {
        // Without the blocker, clearing would announce row -1 and switch the open button off in
        // the middle of the reading.
        const QSignalBlocker block(t);
        t->clearSelection();
        t->setRowCount(0);
    }
    {
        const QSignalBlocker block(t);
        t->clearSpans();
    }
    if (rs) {
        // The changes one import or copy made stand as one row: its note, its size, its maker.
        const auto groupOf = [&rs] {
            // Works on the record the cursor of rs stands on. A record without a note gets an
            // empty key and a row of its own. The separator keeps the parts from running together:
            // "a" with "bc" and "ab" with "c" would otherwise give the same key.
            const QVariant source = field(rs, "VC_SOURCE");
            if (VarIsNull(source) || VarToStr(source).isEmpty())
                return QString();
            return VarToStr(source) + u'\x1f' + VarToStr(field(rs, "D_SOURCE")) + u'\x1f' + VarToStr(field(rs, "VC_LLR"));
        };
        // Collected in a pass of its own, since a batch's row states its size and is written at
        // the batch's first record, before the others have been met.
        QHash<QString, QVariantList> members;
        QStringList groupOrder;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            const QString g = groupOf();
            if (g.isEmpty())
                continue;
            if (!members.contains(g))
                groupOrder << g;
            // The outer QVariant keeps the pair together as one element; a bare QVariantList after
            // << would be appended item by item.
            members[g] << QVariant(QVariantList{
                QVariantList{field(rs, "L_ZTBH"), field(rs, "L_BH"), field(rs, "state").toInt()}, field(rs, "L_VERSION")});
        }
        // An upper bound, because a batch folds its records into one row: ten records with six in
        // one batch need five rows, and the rest are cut off by setRowCount(row) after the loop.
        t->setRowCount(rs->recordCount());
        int row = 0;
        QSet<QString> placed;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            if (const QString g = groupOf(); !g.isEmpty()) {
                if (placed.contains(g))
                    continue;
                placed.insert(g);
                const QVariantList list = members.value(g);
                QStringList texts(ColumnCount);
                texts[0] = QStringLiteral("%1，%2 条（修改人 %3，双击批量复核）")
                               .arg(VarToStr(field(rs, "VC_SOURCE")))
                               .arg(list.size())
                               .arg(modifierText(users, VarToStr(field(rs, "VC_LLR"))));
                setRowTexts(row, texts);
                QFont bold = t->item(row, 0)->font();
                bold.setBold(true);
                t->item(row, 0)->setFont(bold);
                t->setSpan(row, 0, 1, ColumnCount);
                setRowData(row, GroupRole, list);
                setRowData(row, GroupKeyRole, g);
                // Must be put together just as in groupKeys above, or the batch loses its
                // selection at each reading. The prefix sets it apart from the "3|17" kind of key.
                const QString k = QStringLiteral("group|") + g;
                if (k == current)
                    rowToSelect = row;
                if (selected.contains(k))
                    keep.select(t->model()->index(row, 0), t->model()->index(row, ColumnCount - 1));
                ++row;
                continue;
            }
            const int state = field(rs, "state").toInt();
            const QVariantList key{field(rs, "L_ZTBH"), field(rs, "L_BH"), state};
            QString agent = VarToStr(field(rs, "VC_JGNAME"));
            if (agent.isEmpty())
                agent = VarToStr(field(rs, "VC_JGID"));
            const QString bookName = books.value(VarToStr(key[0]));
            const QStringList texts{
                bookName.isEmpty() ? VarToStr(key[0]) : bookName, VarToStr(key[1]), VarToStr(field(rs, "vc_jjdm")),
                VarToStr(field(rs, "fjjjmc")), agent, businessTypeText(field(rs, "L_YWLX").toInt()),
                VarToStr(field(rs, "VC_DYJJ")), VarToStr(field(rs, "L_JZTS")),
                dateTypeText(VarToStr(field(rs, "vc_jzrqlx"))), stateText(state),
                modifierText(users, VarToStr(field(rs, "VC_LLR"))), timeText(field(rs, "D_XGSJ"))};
            setRowTexts(row, texts);
            for (const int c : {int(ColNumber), int(ColDays)})
                t->item(row, c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setRowData(row, KeyRole, key);
            setRowData(row, VersionRole, field(rs, "L_VERSION"));
            const QString k = bookAndNumber(key);
            if (k == current)
                rowToSelect = row;
            if (selected.contains(k))
                keep.select(t->model()->index(row, 0), t->model()->index(row, ColumnCount - 1));
            ++row;
        }
        t->setRowCount(row);
    }
    // The columns are sized once, to the first rows; later readings leave them as they are.
    if (!m_laidOut && t->rowCount() > 0) {
        t->resizeColumnsToContents();
        // A fund code of six characters fits whatever the first rows held.
        const int code = t->fontMetrics().horizontalAdvance(QStringLiteral("888888")) + 2 * t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
        for (int c : {int(ColFund), int(ColFundCode)})
            t->setColumnWidth(c, qMax(t->columnWidth(c), code));
        m_laidOut = true;
    }
    // Counts records, not rows: ten records folded into five rows still show 10.
    setCountText(QStringLiteral("共 %1 条待复核记录").arg(rs ? rs->recordCount() : 0));
    if (t->rowCount() > 0) {
        // The current record may be gone; then the first row of the kept selection takes its
        // place, and failing that row 0.
        if (rowToSelect < 0 && !keep.isEmpty())
            rowToSelect = keep.first().top();
        if (rowToSelect < 0)
            rowToSelect = 0;
        // NoUpdate moves the current cell without touching the selection, so that keep can replace
        // it in one step below.
        t->setCurrentCell(rowToSelect, 0, QItemSelectionModel::NoUpdate);
        if (keep.isEmpty())
            keep.select(t->model()->index(rowToSelect, 0), t->model()->index(rowToSelect, ColumnCount - 1));
        t->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    }
    // Comes after setCurrentCell, which may scroll to the current row; a position past the end of
    // a shorter list is limited by the scroll bar.
    t->verticalScrollBar()->setValue(scrolledTo);
    m_btnOpen->setEnabled(t->rowCount() > 0);
    t->setUpdatesEnabled(true);
    Q_EMIT reloaded(quiet);
    return true;
}

void PendingTasksWidget::openCurrent()
{
    if (m_busy || !m_open)
        return;
    const QList<int> rows = selectedRows();
    // The selection decides; the current row stands in when nothing is selected. One batch row
    // alone already goes to verifyBatch, as several selected rows do.
    const int one = rows.isEmpty() ? table()->currentRow() : rows.first();
    if (rows.size() > 1 || !rowData(one, GroupRole).toList().isEmpty()) {
        verifyBatch(rows.isEmpty() ? QList<int>{one} : rows);
        return;
    }
    // Kept by value, because the refresh below replaces the rows and their numbers.
    const QVariantList key = keyOfRow(rows.isEmpty() ? table()->currentRow() : rows.first());
    if (key.isEmpty())
        return;
    // Someone may have verified, withdrawn or changed it since the list was read: read again and
    // offer only what is still waiting.
    if (!refresh())
        return;
    const int row = rowOfKey(key);
    if (row < 0) {
        qzMsgBox(QStringLiteral("该记录已不再待复核，列表已刷新"), QStringLiteral("复核待办任务"), QZ_MB_ICONWARNING);
        return;
    }
    bool confirmed = false;
    QString error;
    // The timer and a further double click stay out while m_open runs, so the list is not rebuilt
    // under the dialog.
    m_busy = true;
    const bool opened = m_open(key, &confirmed, &error);
    m_busy = false;
    if (!opened) {
        qzMsgBox(error, QStringLiteral("复核待办任务"), QZ_MB_ICONERROR);
        return;
    }
    refresh();
    if (confirmed)
        Q_EMIT recordVerified(key);
}

void PendingTasksWidget::verifyBatch(const QList<int> &rows)
{
    // A batch's row stands for its members.
    QList<QPair<QVariantList, QVariant>> items;
    // Gathers keys and versions up front, so nothing after the question depends on row numbers. A
    // single row and a batch of six make seven items, and the question names seven.
    for (int row : rows) {
        const QVariantList group = rowData(row, GroupRole).toList();
        if (group.isEmpty()) {
            items << qMakePair(keyOfRow(row), versionOfRow(row));
            continue;
        }
        for (const QVariant &m : group)
            items << qMakePair(m.toList().value(0).toList(), m.toList().value(1));
    }
    if (qzMsgBox(QStringLiteral("当前选择的记录有%1条可复核，请确认是否批量复核通过？").arg(items.size()),
                 QStringLiteral("批量复核"), QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2)
        != QZ_IDOK)
        return;
    m_busy = true;
    QVariantList lastDone;
    // In list order; the first refusal stops the batch and the rest stay as they are.
    for (const auto &item : items) {
        const QVariantList &key = item.first;
        const QVariant &version = item.second;
        // The conversions turn a missing part into 0, and only numbers reach the text, so no XML
        // escaping is needed. Key [3, 17, 1] with version 5 gives FundID 3, ItemID 17, state 1 and
        // Version 5.
        QString param = QStringLiteral("<Param FundID=\"%1\"  ItemID=\"%2\" state=\"%3\"")
                            .arg(key.value(0).toLongLong())
                            .arg(key.value(1).toLongLong())
                            .arg(key.value(2).toInt());
        // A null version leaves the attribute out; toLongLong would turn it into a 0 that the list
        // never read.
        if (!VarIsNull(version))
            param += QStringLiteral(" Version=\"%1\"").arg(version.toLongLong());
        param += QStringLiteral("/>");
        QVariant result;
        QString error;
        if (BussinessMethod(qz::workflow::VerifyMethod, param, result, error) < 0) {
            qzMsgBox(error.isEmpty() ? QStringLiteral("复核失败。") : error, QStringLiteral("批量复核"), QZ_MB_ICONWARNING);
            break;
        }
        lastDone = key;
    }
    m_busy = false;
    refresh();
    // One signal serves the whole batch and carries the last record verified; if the first was
    // refused, lastDone is empty and none is sent.
    if (!lastDone.isEmpty())
        Q_EMIT recordVerified(lastDone);
}
