// SPDX-License-Identifier: MIT
#pragma once
// 待办任务: the settings waiting for this user's verification, opened one by one in the
// module's verify dialog or, several rows selected, verified as a batch. It re-reads itself at
// an interval the user sets (remembered per user), keeping the selection and the columns.
#include "TaskTableWidget.h"

#include <QVariantList>
#include <functional>

class QPushButton;
class QSpinBox;
class QTimer;

// Opens one pending record (key [account set, number, state]); false with *error when it could
// not be opened, else *confirmed tells whether it was verified.
using PendingOpenFunc = std::function<bool(const QVariantList &key, bool *confirmed, QString *error)>;
// Runs work so that its calls are no sign of the user's presence to the server (the gateway's
// background scope): the interval's re-reading must not keep an idle session alive.
using BackgroundRunner = std::function<void(const std::function<void()> &work)>;

class PendingTasksWidget : public TaskTableWidget {
    Q_OBJECT
public:
    explicit PendingTasksWidget(PendingOpenFunc open, QWidget *parent = nullptr);

    enum Column { ColBook, ColNumber, ColFundCode, ColFundName, ColAgent, ColType, ColFund, ColDays,
                  ColDateType, ColState, ColModifier, ColModified, ColumnCount };

    QPushButton *btnOpen() const { return m_btnOpen; }
    QSpinBox *spinInterval() const { return m_spinInterval; }
    QTimer *refreshTimer() const { return m_timer; }
    void setBackgroundRunner(BackgroundRunner runner) { m_background = std::move(runner); }
    // Seconds between re-readings while the list is shown; set ones are remembered for the user.
    int refreshInterval() const;
    void setRefreshInterval(int seconds);
    // The key's version as the list read it (TAJZSZ_PendingList's L_VERSION).
    QVariant versionOfRow(int row) const;
    // Key of a row: [L_ZTBH, L_BH, state]; empty for a row that is not there.
    QVariantList keyOfRow(int row) const;

    static QString stateText(int state);

public Q_SLOTS:
    bool refresh() override;
    // Opens the current row (several selected: verifies them as a batch), then re-reads the list.
    void openCurrent();

Q_SIGNALS:
    // A record was verified through the list (open windows may want to re-read).
    void recordVerified(const QVariantList &key);
    // The list was read again (quiet: by the interval, errors not shown).
    void reloaded(bool quiet);

private:
    bool reload(bool quiet);
    int rowOfKey(const QVariantList &key) const;
    void verifyBatch(const QList<int> &rows);

    PendingOpenFunc m_open;
    BackgroundRunner m_background;
    QSpinBox *m_spinInterval;
    QTimer *m_timer;
    bool m_busy = false;     // a dialog or a batch is running: the timer waits
    bool m_laidOut = false;  // the columns were sized once; later readings keep them
    QPushButton *m_btnOpen;
};
