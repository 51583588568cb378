// SPDX-License-Identifier: MIT
#include "AdminChangesWidget.h"

#include "AdminCommon.h"
#include "Dllinterface.h"
#include "QzAdmin.h"
#include "QzWorkflow.h"
#include "Variants.h"
#include "qzmsgbox.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>

namespace {

using namespace qz::admin;

// Each row carries its change's ID, version, ownership and state under these roles, so the buttons
// and the server calls work from the values as read and not from the translated cell texts.
constexpr int IdRole = Qt::UserRole + 1;
constexpr int VersionRole = Qt::UserRole + 2;
constexpr int OwnRole = Qt::UserRole + 3;
constexpr int StateRole = Qt::UserRole + 4;
const QString kCaption = QStringLiteral("管理复核");

} // namespace

// A count of 3 gives "管理复核 (3)"; zero gives the bare caption, so an empty list puts no number on
// the tab.
QString AdminChangesWidget::tabCaption(int count)
{
    return count > 0 ? QStringLiteral("%1 (%2)").arg(kCaption).arg(count) : kCaption;
}

// The titles stand in the order of the Column enum, because reload() fills and addresses cells by
// those indexes; a new column has to go into both at the same place and into the texts list there.
// The closing updateButtons() disables the three action buttons while no row is current.
AdminChangesWidget::AdminChangesWidget(QWidget *parent)
    : TaskTableWidget(QStringLiteral("tblAdminChanges"),
                      {QStringLiteral("变更"), QStringLiteral("角色"), QStringLiteral("对象用户"),
                       QStringLiteral("提交人"), QStringLiteral("提交时间"), QStringLiteral("来源地址"),
                       QStringLiteral("状态"), QStringLiteral("退回原因")},
                      QStringLiteral("btnAdminChangesRefresh"), parent)
{
    setObjectName(QStringLiteral("AdminChangesWidget"));
    table()->setWordWrap(false);
    m_btnVerify = new QPushButton(QStringLiteral("复核"), this);
    m_btnVerify->setObjectName(QStringLiteral("btnAdminVerify"));
    m_btnSendBack = new QPushButton(QStringLiteral("退回..."), this);
    m_btnSendBack->setObjectName(QStringLiteral("btnAdminSendBack"));
    m_btnWithdraw = new QPushButton(QStringLiteral("撤回"), this);
    m_btnWithdraw->setObjectName(QStringLiteral("btnAdminWithdraw"));
    connect(m_btnVerify, &QPushButton::clicked, this, &AdminChangesWidget::verifyCurrent);
    connect(m_btnSendBack, &QPushButton::clicked, this, &AdminChangesWidget::askReason);
    connect(m_btnWithdraw, &QPushButton::clicked, this, &AdminChangesWidget::withdrawCurrent);
    connect(table(), &QTableWidget::currentCellChanged, this, &AdminChangesWidget::updateButtons);
    buttonRow()->addWidget(btnRefresh());
    buttonRow()->addWidget(m_btnVerify);
    buttonRow()->addWidget(m_btnSendBack);
    buttonRow()->addWidget(m_btnWithdraw);
    updateButtons();
}

qint64 AdminChangesWidget::idOfRow(int row) const
{
    return rowData(row, IdRole).toLongLong();
}

QVariant AdminChangesWidget::versionOfRow(int row) const
{
    return rowData(row, VersionRole);
}

bool AdminChangesWidget::isOwnRow(int row) const
{
    return rowData(row, OwnRole).toBool();
}

// Looks through the rows one by one and gives -1 when the change is not in the list last read.
int AdminChangesWidget::rowOfChange(qint64 id) const
{
    for (int row = 0; row < table()->rowCount(); ++row)
        if (idOfRow(row) == id) return row;
    return -1;
}

void AdminChangesWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not cause a new read. The read is quiet, so merely opening the page brings
    // up no message box if the server refuses.
    if (!event->spontaneous()) reload(true);
}

bool AdminChangesWidget::refresh()
{
    return reload(false);
}

bool AdminChangesWidget::reload(bool quiet)
{
    QTableWidget *t = table();
    // Taken before the rows are rebuilt, so that the selection can follow the change itself and
    // not its row number, which may differ after the read.
    const qint64 current = idOfRow(t->currentRow());
    RecordsetPtr rs;
    if (!readList(ChangesMethod, kCaption, QStringLiteral("读取待复核的管理变更失败。"), quiet, &rs,
                  QStringLiteral("<Param/>"))) {
        // The count is reset so that waiting() does not go on reporting the number from an earlier
        // read.
        m_waiting = 0;
        updateButtons();
        return false;
    }
    // Names of users: the administrators read them from the users' list.
    QHash<int, QString> names;
    {
        // A refusal here is no failure of the list: the map stays empty and who() shows bare
        // numbers.
        const qzadmin::Answer users = qzadmin::call(UsersMethod);
        if (users.ok && users.rows)
            for (users.rows->moveFirst(); !users.rows->eof(); users.rows->moveNext())
                names.insert(users.rows->value(QStringLiteral("L_ID")).toInt(),
                             VarToStr(users.rows->value(QStringLiteral("VC_NAME"))));
    }
    // User 12 named 王 reads "12 王"; an ID without a known name reads "12".
    const auto who = [&names](int id) {
        const QString n = names.value(id);
        return n.isEmpty() ? QString::number(id) : QStringLiteral("%1 %2").arg(id).arg(n);
    };
    // Emptying the table and setting its current cell would emit currentCellChanged and run
    // updateButtons() on half-filled rows. With the table's signals blocked until the method
    // returns, updateButtons() has to be called by hand at the end.
    const QSignalBlocker block(t);
    t->setRowCount(0);
    int rowToSelect = -1;
    int waiting = 0;
    if (rs) {
        t->setRowCount(rs->recordCount());
        int row = 0;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext(), ++row) {
            const int maker = field(rs, "L_MAKER").toInt();
            const int state = field(rs, "L_STATE").toInt();
            const int target = field(rs, "L_TARGET_USER").toInt();
            // Same order as the Column enum. A change without a target user (ID 0) leaves that
            // cell blank instead of showing a 0.
            const QStringList texts{VarToStr(field(rs, "VC_SUMMARY")),
                                    roleName(field(rs, "L_ROLE").toInt()),
                                    target > 0 ? who(target) : QString(),
                                    who(maker),
                                    qzadmin::timeText(field(rs, "D_MADE")),
                                    VarToStr(field(rs, "VC_MAKER_ADDRESS")),
                                    changeStateName(state),
                                    VarToStr(field(rs, "VC_REASON"))};
            setRowTexts(row, texts);
            t->item(row, ColSummary)->setToolTip(texts[ColSummary]);
            t->item(row, ColReason)->setToolTip(texts[ColReason]);
            const qint64 id = field(rs, "L_ID").toLongLong();
            setRowData(row, IdRole, id);
            setRowData(row, VersionRole, field(rs, "L_VERSION"));
            setRowData(row, OwnRole, maker == CurrentUserID());
            setRowData(row, StateRole, state);
            // One's own pending changes are listed but not counted, since another has to verify
            // them: with three pending, one of them mine, the tab shows 2.
            if (state == ChangePending && maker != CurrentUserID()) ++waiting;
            if (id == current) rowToSelect = row;
        }
    }
    // Sized to rows only: an empty list keeps the titles readable.
    if (t->rowCount() > 0) {
        t->resizeColumnsToContents();
        // A long summary is cut to 360 pixels so that it does not push the other columns out of
        // view; the tooltip set above still holds the full text.
        if (t->columnWidth(ColSummary) > 360) t->setColumnWidth(ColSummary, 360);
    }
    m_waiting = waiting;
    setCountText(QStringLiteral("共 %1 条管理变更，%2 条待您复核").arg(t->rowCount()).arg(waiting));
    // A tab page's direct parent is the tab widget's inner stack, so the search climbs until it
    // meets a QTabWidget. It stops at the nearest one, even if this widget is not itself a page
    // there and indexOf() gives -1.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            if (const int i = tabs->indexOf(this); i >= 0) tabs->setTabText(i, tabCaption(waiting));
            break;
        }
    // When the change selected before is gone, as after a verify, the first row becomes current.
    if (t->rowCount() > 0) t->setCurrentCell(rowToSelect >= 0 ? rowToSelect : 0, 0);
    updateButtons();
    return true;
}

void AdminChangesWidget::updateButtons()
{
    const int row = table()->currentRow();
    // Without a current row all three buttons are off. A pending change of another user can be
    // verified or sent back, one's own only withdrawn, so the first two buttons are never enabled
    // together with the third.
    const bool pending = row >= 0 && rowData(row, StateRole).toInt() == ChangePending;
    const bool own = row >= 0 && isOwnRow(row);
    m_btnVerify->setEnabled(pending && !own);
    m_btnSendBack->setEnabled(pending && !own);
    m_btnWithdraw->setEnabled(pending && own);
}

// The common end of verify, send back and withdraw: sends the current row's ID and version,
// re-reads the list whether the server agreed or not, and emits changeDone() only on success.
bool AdminChangesWidget::act(const QString &method, const QString &reason)
{
    const int row = table()->currentRow();
    const qint64 id = idOfRow(row);
    // Also ends the call when no row is current, as the ID is then 0.
    if (id <= 0) return false;
    qzadmin::Attributes attributes{{QStringLiteral("ID"), id},
                                   {QStringLiteral("Version"), versionOfRow(row)}};
    // Null, not empty, means "no reason": verify and withdraw leave the argument out, and the
    // attribute is then not sent at all.
    if (!reason.isNull()) attributes.append({QStringLiteral("Reason"), reason});
    // Read before the call, because refresh() rebuilds the rows and may make another one current
    // by the time the password dialog needs this text.
    const QString summary = table()->item(row, ColSummary)->text();
    const qzadmin::Answer a = qzadmin::call(method, attributes);
    if (!a.ok) {
        // Stale or refused: the server's words, then the list as it is now.
        qzMsgBox(a.error, kCaption, QZ_MB_ICONWARNING);
        refresh();
        return false;
    }
    refresh();
    Q_EMIT changeDone();
    // A new user verified: the temporary password, once, to the verifier.
    QString password = VarToStr(a.first("VC_PASSWORD"));
    if (!password.isEmpty()) {
        TemporaryPasswordDialog dialog(summary, password, this);
        password.fill(QLatin1Char(' '));
        dialog.exec();
    }
    return true;
}

bool AdminChangesWidget::verifyCurrent()
{
    const int row = table()->currentRow();
    // Checked here as well as through the button, since this is a public slot and can be called
    // without it.
    if (row < 0 || isOwnRow(row)) return false;
    if (qzMsgBox(QStringLiteral("确定复核通过“%1”吗？复核后立即生效。")
                     .arg(table()->item(row, ColSummary)->text()),
                 kCaption, QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) != QZ_IDOK)
        return false;
    return act(VerifyChangeMethod);
}

void AdminChangesWidget::askReason()
{
    const int row = table()->currentRow();
    if (row < 0) return;
    QString reason;
    for (;;) {
        bool ok = false;
        reason = QInputDialog::getMultiLineText(
            this, QStringLiteral("退回原因"),
            QStringLiteral("退回“%1”的原因（提交人会看到）：").arg(table()->item(row, ColSummary)->text()),
            reason, &ok);
        if (!ok) return;
        // Only a blank reason brings the input box back. A reason that was sent, was too long or
        // was refused by the server ends the loop.
        if (sendBackCurrent(reason) || !reason.trimmed().isEmpty()) return;
    }
}

bool AdminChangesWidget::sendBackCurrent(const QString &reason)
{
    const int row = table()->currentRow();
    if (row < 0 || isOwnRow(row)) return false;
    // The limit applies to the trimmed text, which is also what is sent: blanks around a reason
    // neither count towards the maximum nor make an empty one pass.
    const QString r = reason.trimmed();
    if (r.isEmpty()) {
        qzMsgBox(qz::workflow::text::ReasonRequired, kCaption, QZ_MB_ICONWARNING);
        return false;
    }
    if (r.size() > qz::workflow::MaxReasonLength) {
        qzMsgBox(qz::workflow::text::ReasonTooLong.arg(qz::workflow::MaxReasonLength), kCaption,
                 QZ_MB_ICONWARNING);
        return false;
    }
    return act(SendBackChangeMethod, r);
}

bool AdminChangesWidget::withdrawCurrent()
{
    const int row = table()->currentRow();
    // The mirror image of the check in verifyCurrent(): only one's own change can be withdrawn.
    if (row < 0 || !isOwnRow(row)) return false;
    if (qzMsgBox(QStringLiteral("确定撤回“%1”吗？").arg(table()->item(row, ColSummary)->text()), kCaption,
                 QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) != QZ_IDOK)
        return false;
    return act(WithdrawChangeMethod);
}
