#pragma once
// 待办任务: the settings waiting for this user's verification, opened one by one in the
// module's verify dialog.
#include <QVariantList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

// Opens one pending record (key [account set, number, state]); false with *error when it could
// not be opened, else *confirmed tells whether it was verified.
using PendingOpenFunc = std::function<bool(const QVariantList &key, bool *confirmed, QString *error)>;

class PendingTasksWidget : public QWidget {
    Q_OBJECT
public:
    explicit PendingTasksWidget(PendingOpenFunc open, QWidget *parent = nullptr);

    enum Column { ColBook, ColNumber, ColFundCode, ColFundName, ColAgent, ColType, ColFund, ColDays,
                  ColDateType, ColState, ColModifier, ColumnCount };

    QTableWidget *table() const { return m_table; }
    QPushButton *btnRefresh() const { return m_btnRefresh; }
    QPushButton *btnOpen() const { return m_btnOpen; }
    // Key of a row: [L_ZTBH, L_BH, state]; empty for a row that is not there.
    QVariantList keyOfRow(int row) const;

    static QString stateText(int state);
    static QString businessTypeText(int type);
    static QString dateTypeText(const QString &code);

public Q_SLOTS:
    // Re-reads the list; false (with the error shown) when the server refused.
    bool refresh();
    // Opens the current row, then re-reads the list.
    void openCurrent();

Q_SIGNALS:
    // A record was verified through the list (open windows may want to re-read).
    void recordVerified(const QVariantList &key);

private:
    PendingOpenFunc m_open;
    QTableWidget *m_table;
    QPushButton *m_btnRefresh;
    QPushButton *m_btnOpen;
    QLabel *m_lblCount;
};
