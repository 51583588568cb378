#pragma once
// The host's main window: menus, an MDI area for the module windows, the list of pending tasks
// and the status bar.
#include "DisplayColors.h"

#include <QMainWindow>
#include <QPointer>
#include <QVector>

class PendingTasksWidget;
class RejectedTasksWidget;
class QDockWidget;
class QLabel;
class QMdiArea;
class QMdiSubWindow;

struct BookEntry {
    int id = 0;
    QString name;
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
    QString userText() const;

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
    // Asks the open module windows to re-read their lists (after a verification elsewhere).
    void refreshModuleWindows();
    // Re-reads the pending tasks when they are shown (after a change made in a module window).
    void refreshPendingTasks();
    void editDisplayColors();
    // Writes the colours to the shared block and the ini, and repaints the open windows.
    void applyDisplayColors(const DisplayColors &colors);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *activeModuleWindow() const;

    QString m_iniFile;
    QMdiArea *m_mdi;
    QDockWidget *m_pendingDock;
    PendingTasksWidget *m_pending;
    RejectedTasksWidget *m_rejected;
    QAction *m_actSettings;
    QAction *m_actPending;
    QAction *m_actColors;
    QAction *m_actSwitchBook;
    QLabel *m_lblUser;
    QLabel *m_lblDatabase;
};
