// SPDX-License-Identifier: MIT
#pragma once
// The host's main window: menus, an MDI area for the module windows, the list of pending tasks
// and the status bar.
#include "DisplayColors.h"
#include "IdentityDialogs.h"
#include "PendingTasksWidget.h"

#include <QMainWindow>
#include <QPointer>
#include <QVector>
#include <functional>

class AdminChangesWidget;
class IdleLock;
class RejectedTasksWidget;
class QDockWidget;
class QTabWidget;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTabWidget;

struct BookEntry {
    int id = 0;
    QString name;
};

// The gateway's identity calls the main window makes; the shell's start fills them.
struct ShellIdentityCalls {
    // The user's own change (old, new); false with the rules' refusal in *error.
    PasswordSubmitFunc changePassword;
    // Enrolment while logged in: a fresh secret and its otpauth:// URI, then the confirming code.
    std::function<bool(QString *secret, QString *uri, QString *error)> beginEnrolment;
    CodeSubmitFunc confirmEnrolment;
    // The idle lock's re-authentication: a fresh log-in of the same user (request.unlock set).
    ShellLoginFunc unlock;
    // The lock's 退出, and a log-in after 注销 cancelled: ends the session and the program.
    std::function<void()> quit;
    // The dock's interval refresh runs under it.
    BackgroundRunner background;
    // 注销 and 切换用户, after the log-out: the log-in dialog again, with this user ID in its box
    // (-1: the box empty). False when it was cancelled; *reply is the answer that let the user in.
    std::function<bool(int userId, LoginReply *reply)> relogin;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // connectionText: the database (or, with remote, the application server) the status bar
    // shows; iniFile: the shell's settings (colours).
    MainWindow(const QString &connectionText, const QString &iniFile, QWidget *parent = nullptr, bool remote = false);
    ~MainWindow() override;

    QMdiArea *mdiArea() const { return m_mdi; }
    PendingTasksWidget *pendingTasks() const { return m_pending; }
    RejectedTasksWidget *rejectedTasks() const { return m_rejected; }
    QDockWidget *pendingDock() const { return m_pendingDock; }
    QAction *actSettingsWindow() const { return m_actSettings; }
    QAction *actPendingTasks() const { return m_actPending; }
    QAction *actDisplayColors() const { return m_actColors; }
    QAction *actSwitchBook() const { return m_actSwitchBook; }
    QAction *actChangePassword() const { return m_actChangePassword; }
    QAction *actEnrolment() const { return m_actEnrolment; }
    QLabel *lblLoginNotice() const { return m_lblNotice; }
    IdleLock *idleLock() const { return m_idleLock; }
    QAction *actAudit() const { return m_actAudit; }
    QAction *actLogout() const { return m_actLogout; }
    QAction *actSwitchUser() const { return m_actSwitchUser; }
    // 管理: 用户管理, 权限设置, 安全参数, shown to the holders of the roles that use them.
    QAction *actUserAdmin() const { return m_actUserAdmin; }
    QAction *actGrants() const { return m_actGrants; }
    QAction *actSecurityParams() const { return m_actSecurityParams; }
    AdminChangesWidget *adminChanges() const { return m_adminChanges; }
    QTabWidget *taskTabs() const { return m_tasks; }
    // The logged-in user's administration role, as the server told it at log-in.
    int adminRole() const { return m_role; }
    QString userText() const;

    void setIdentityCalls(ShellIdentityCalls calls);
    // After a log-in (and an unlock): the last successful log-in and the failures since in the
    // status bar; with failures, once as a message too.
    void showLoginNotice(const LoginReply &reply);
    // The status bar's text of the notice.
    static QString loginNoticeText(const LoginReply &reply);
    // Starts the idle lock for the logged-in user (the reply's idleMinutes; 0: none).
    void startIdleLock(const LoginReply &reply);

    // The account sets the user may work on (GetUserBookList); empty with the error shown.
    static QVector<BookEntry> userBooks(bool showErrors = true);

public Q_SLOTS:
    // Loads the module and shows a new settings window; null (message shown) when it failed.
    QWidget *openSettingsWindow();
    // Shows a module window as an MDI child. The subwindow owns the window and frees it when
    // it closes; the window's own close closes the subwindow.
    QMdiSubWindow *addModuleWindow(QWidget *window);
    // Sends the set-book message to the active module window; false with a message when there
    // is none.
    bool switchBook(int book);
    void chooseBook();
    void showPendingTasks();
    // After a log-in: the administration changes waiting for this holder's verify and the user's
    // changes sent back, read into their tabs; while there are some, the dock opens on that tab.
    void showWaitingTasks();
    // Opens the auditor's window (安全审计) as an MDI child.
    QWidget *openAuditWindow();
    // The administration windows, as MDI children.
    QWidget *openUserAdmin();
    QWidget *openGrants();
    QWidget *openSecurityParams();
    // Asks the open module windows to re-read their lists (after a verification elsewhere).
    void refreshModuleWindows();
    // Re-reads the pending tasks when they are shown (after a change made in a module window).
    void refreshPendingTasks();
    void editDisplayColors();
    // Writes the colours to the shared block and the ini, and repaints the open windows.
    void applyDisplayColors(const DisplayColors &colors);
    // 系统 → 修改密码, 动态口令绑定.
    void changePassword();
    void enrolSecondFactor();
    // 系统 → 注销 (the same user ID offered again) and 切换用户 (the box empty): log out of the
    // gateway and log in again; the program ends when that log-in is cancelled. False when the
    // user kept what was open, or did not log in again.
    bool logOut();
    bool switchUser();
    // The window's size, position, dock and tool bars for the logged-in user, kept in the ini file.
    void saveWindowState() const;
    void restoreWindowState();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *activeModuleWindow() const;
    // Before the window closes or the user logs out (what: "退出", "注销", "切换用户"): with a
    // dialog open, or typed input not saved, asks first. True when nothing is open or the user
    // agreed; the dialogs are then closed (*closed says whether there were any).
    bool mayLeave(const QString &what, bool *closed = nullptr);
    bool relogin(bool sameUser);
    // Menu items and the dock's tab by the user's role.
    void applyRole();
    QWidget *openAdminWindow(class AdminListWindow *window);
    void refreshAdminWindows();
    bool adminChangesShown() const;

    int m_userId = 0;
    bool m_leaving = false; // closing after the user agreed: not asked again
    QAction *m_actLogout = nullptr;
    QAction *m_actSwitchUser = nullptr;

    QString m_iniFile;
    QMdiArea *m_mdi;
    QDockWidget *m_pendingDock;
    PendingTasksWidget *m_pending;
    RejectedTasksWidget *m_rejected;
    QTabWidget *m_tasks;
    QAction *m_actSettings;
    QAction *m_actPending;
    QAction *m_actColors;
    QAction *m_actSwitchBook;
    QAction *m_actChangePassword;
    QAction *m_actEnrolment;
    ShellIdentityCalls m_calls;
    IdleLock *m_idleLock = nullptr;
    QLabel *m_lblNotice;
    QAction *m_actAudit;
    QAction *m_actUserAdmin = nullptr;
    QAction *m_actGrants = nullptr;
    QAction *m_actSecurityParams = nullptr;
    QMenu *m_adminMenu = nullptr;
    AdminChangesWidget *m_adminChanges = nullptr;
    int m_role = 0;
    QLabel *m_lblUser;
    QLabel *m_lblDatabase;
};
