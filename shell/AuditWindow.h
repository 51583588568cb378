// SPDX-License-Identifier: MIT
#pragma once
// 安全审计: the auditor's window over the audit trail. Four tabs (the security events, the
// administration log, the change history of the account sets the user holds a right on, and the
// changes of account-set rights with who made and who verified them), one filter row for them, sorting by a title, export to .xlsx and print with preview as the lists
// do, and a status line saying whether the hash chain holds and which head it was held to.
// Everything it shows it reads from the server's audit methods, which check the audit right.
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class TADODataSet;
class TDBGridEh;
class TDataSource;
class TDateTimePicker;
class TRepExportExcel;
class TRepPrintAction;

class AuditWindow : public QWidget {
    Q_OBJECT
public:
    enum Tab { TabEvents = 0, TabAdminLog = 1, TabHistory = 2, TabGrants = 3 };
    static constexpr int kTabs = 4;

    explicit AuditWindow(QWidget *parent = nullptr);
    ~AuditWindow() override;

    // Whether the logged-in user holds the audit right (the menu item shows only then).
    static bool UserMayAudit();

    QTabWidget *tabs() const { return m_tabs; }
    TDBGridEh *grid(Tab tab) const { return m_grids[tab]; }
    TADODataSet *dataSet(Tab tab) const { return m_sets[tab]; }
    TDateTimePicker *dtpFrom() const { return m_from; }
    TDateTimePicker *dtpTo() const { return m_to; }
    QComboBox *cbUser() const { return m_user; }
    QComboBox *cbEvent() const { return m_event; }
    QComboBox *cbResult() const { return m_result; }
    QComboBox *cbBook() const { return m_book; }
    QComboBox *cbRight() const { return m_right; }
    QPushButton *btnQuery() const { return m_btnQuery; }
    QPushButton *btnVerify() const { return m_btnVerify; }
    QPushButton *btnExcel() const { return m_btnExcel; }
    QPushButton *btnPrint() const { return m_btnPrint; }
    QLabel *lblChain() const { return m_lblChain; }
    QLabel *lblCount() const { return m_lblCount; }
    TRepExportExcel *exportAction() const { return m_export; }
    TRepPrintAction *printAction() const { return m_print; }

    // The parameter text the current tab's method gets for the filter row.
    QString queryParam() const;

public Q_SLOTS:
    // Reads the current tab again with the filter; false (the server's text shown) when refused.
    bool query();
    // Walks the chain at the server and says what it found on the status line.
    bool verify();

private:
    void buildGrid(Tab tab);
    void tabChanged();
    void fillEventChoices();
    void updateButtons();

    QTabWidget *m_tabs;
    TDBGridEh *m_grids[kTabs] = {};
    TADODataSet *m_sets[kTabs] = {};
    TDataSource *m_sources[kTabs] = {};
    bool m_read[kTabs] = {};
    QString m_counts[kTabs];
    TDateTimePicker *m_from, *m_to;
    QComboBox *m_user, *m_event, *m_result, *m_book, *m_right;
    QPushButton *m_btnQuery, *m_btnVerify, *m_btnExcel, *m_btnPrint;
    QLabel *m_lblChain, *m_lblCount;
    TRepExportExcel *m_export;
    TRepPrintAction *m_print;
};
