// SPDX-License-Identifier: MIT
#pragma once
// 管理复核: the administration changes waiting for a second holder of the role, beside the
// settings' pending tasks in the 待办任务 dock. Another's change is verified (复核) or sent back
// with a reason (退回); one's own is withdrawn (撤回). Each goes with the version the list read,
// so that a change altered since is refused by the server, whose text is shown.
#include "TaskTableWidget.h"

class QPushButton;

class AdminChangesWidget : public TaskTableWidget {
    Q_OBJECT
public:
    explicit AdminChangesWidget(QWidget *parent = nullptr);

    enum Column {
        ColSummary,
        ColRole,
        ColTarget,
        ColMaker,
        ColMade,
        ColAddress,
        ColState,
        ColReason,
        ColumnCount
    };

    QPushButton *btnVerify() const { return m_btnVerify; }
    QPushButton *btnSendBack() const { return m_btnSendBack; }
    QPushButton *btnWithdraw() const { return m_btnWithdraw; }
    // The change's ID and version on a row; 0 / Null for a row that is not there.
    qint64 idOfRow(int row) const;
    QVariant versionOfRow(int row) const;
    int rowOfChange(qint64 id) const;
    bool isOwnRow(int row) const;

    static QString tabCaption(int count);
    // Of the list last read, the changes waiting for this user's verify (others' and pending).
    int waiting() const { return m_waiting; }

public Q_SLOTS:
    bool refresh() override;
    // Re-reads without a message on a refusal (the interval's reading).
    bool reload(bool quiet);
    // On the current row; false when refused (the server's text shown) or not asked for.
    bool verifyCurrent();
    bool sendBackCurrent(const QString &reason);
    bool withdrawCurrent();

Q_SIGNALS:
    // A change was put in force, sent back or withdrawn: the administration windows re-read.
    void changeDone();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void askReason();
    bool act(const QString &method, const QString &reason = QString());
    void updateButtons();

    QPushButton *m_btnVerify, *m_btnSendBack, *m_btnWithdraw;
    int m_waiting = 0;
};
