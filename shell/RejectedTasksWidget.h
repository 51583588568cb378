// SPDX-License-Identifier: MIT
#pragma once
// 被退回: the current user's changes that a checker sent back in the last 30 days, with the
// reason; 知道了 dismisses the selected ones, a double-click shows the setting's history in the
// module. It reads the list again whenever it is shown and with the 待办任务 list, so that the
// count on its tab is current.
#include "TaskTableWidget.h"

#include <QList>
#include <QVariant>
#include <functional>

class QPushButton;

// Shows the history of one setting; false with *error when it could not be shown (an empty
// *error: whoever showed it already said why).
using HistoryOpenFunc = std::function<bool(int book, int bh, QString *error)>;

class RejectedTasksWidget : public TaskTableWidget {
    Q_OBJECT
public:
    explicit RejectedTasksWidget(HistoryOpenFunc open, QWidget *parent = nullptr);

    enum Column {
        ColBook,
        ColNumber,
        ColFundCode,
        ColAgent,
        ColType,
        ColFund,
        ColDays,
        ColDateType,
        ColChange,
        ColReason,
        ColChecker,
        ColTime,
        ColumnCount
    };

    QPushButton *btnDismiss() const { return m_btnDismiss; }
    // The entry's L_ID; Null for a row that is not there.
    QVariant idOfRow(int row) const;
    // [L_ZTBH, L_BH] of a row; empty for a row that is not there.
    QVariantList keyOfRow(int row) const;

    // The change that was sent back, as the lists name states ("修改", "未复核").
    static QString changeText(int state);
    // The caption of the tab holding the list: "被退回" with the count while there are some.
    static QString tabCaption(int count);

    // The entries the list holds now.
    int count() const;

public Q_SLOTS:
    bool refresh() override;
    // Re-reads the list; quiet: a refusal only empties it, without a message.
    bool reload(bool quiet);
    // Dismisses the selected entries, then re-reads the list.
    void dismissSelected();
    // Shows the history of the current row's setting.
    void openHistory();

protected:
    void showEvent(QShowEvent *event) override;

private:
    HistoryOpenFunc m_open;
    QPushButton *m_btnDismiss;
};
