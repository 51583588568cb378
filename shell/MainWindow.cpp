// SPDX-License-Identifier: MIT
#include "MainWindow.h"

#include "AdminChangesWidget.h"
#include "AdminCommon.h"
#include "AuditWindow.h"
#include "GrantsWindow.h"
#include "QzAdmin.h"
#include "SecurityParamsWindow.h"
#include "UserAdminWindow.h"
#include "DisplayColorsDialog.h"
#include "Dllinterface.h"
#include "IdleLock.h"
#include "ModuleInterface.h"
#include "QzWorkflow.h"
#include "ModuleLoader.h"
#include "PendingTasksWidget.h"
#include "RejectedTasksWidget.h"
#include "Variants.h"
#include "qzwindowmessage.h"
#include "qziniutils.h"
#include "qzmsgbox.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QDockWidget>
#include <QInputDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// One text with four uses: the menu entry, the caption handed to the module, the title of the
// error box and the title of a window that brings none.
const QString SettingsCaption = QStringLiteral("TA结转天数设置");

// A module window closed by its own close action leaves its subwindow empty: close the
// subwindow too. The subwindow owns the window and frees it (WA_DeleteOnClose), once; a window
// that frees itself on close only leaves the subwindow to close.
class ModuleWindowWatcher : public QObject {
public:
    // Being a child of the subwindow, the watcher is freed together with it and needs no other
    // owner.
    ModuleWindowWatcher(QMdiSubWindow *sub, QWidget *window)
        : QObject(sub), m_sub(sub), m_window(window)
    {
        // Two ways of going away are watched: a close event, after which the window may live on
        // hidden, and destruction, which may come without a close.
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, &ModuleWindowWatcher::closeLater);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Whether the window accepts its close is known only after it handled it.
        if (watched == m_window && event->type() == QEvent::Close)
            closeLater();
        // False lets the close event go on to the window, which still decides for itself whether
        // to accept it.
        return false;
    }

private:
    void closeLater()
    {
        // A zero timer runs after the current event is finished, so the subwindow is not closed
        // from inside its own child's close or destructor. With m_sub as context, the call is
        // dropped if the subwindow is gone by then.
        QTimer::singleShot(0, m_sub, [sub = m_sub, window = m_window] {
            if (!sub || !sub->isVisible())
                return;
            // A null window was destroyed and a hidden one accepted its close. Minimising a
            // subwindow also hides its inner widget, so a hidden window in a minimised subwindow
            // does not count as closed. If the window refused the close, it is still visible and
            // nothing happens.
            if (!window || (!window->isVisible() && !sub->isMinimized()))
                sub->close();
        });
    }

    // Guarded pointers, because either object may be deleted between the event and the delayed
    // check.
    QPointer<QMdiSubWindow> m_sub;
    QPointer<QWidget> m_window;
};

} // namespace

MainWindow::MainWindow(const QString &connectionText, const QString &iniFile, QWidget *parent, bool remote)
    : QMainWindow(parent), m_iniFile(iniFile)
{
    setObjectName(QStringLiteral("qzMainWindow"));
    setWindowTitle(QStringLiteral("基金核算系统"));

    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);

    m_pending = new PendingTasksWidget(
        [](const QVariantList &key, bool *confirmed, QString *error) {
            return TaModule::instance().verifyRecord(key, confirmed, error);
        },
        this);
    connect(m_pending, &PendingTasksWidget::recordVerified, this, &MainWindow::refreshModuleWindows);
    m_pendingDock = new QDockWidget(QStringLiteral("待办任务"), this);
    m_pendingDock->setObjectName(QStringLiteral("dockPending"));
    // The user's changes sent back by a checker, beside the verifications waiting for them.
    m_rejected = new RejectedTasksWidget(
        [](int book, int bh, QString *error) { return TaModule::instance().showHistory(book, bh, error); }, this);
    // Read with the pending tasks, so that the tab's count is current while another tab is shown.
    connect(m_pending, &PendingTasksWidget::reloaded, m_rejected, [this](bool quiet) { m_rejected->reload(quiet); });
    m_tasks = new QTabWidget(this);
    m_tasks->setObjectName(QStringLiteral("tabTasks"));
    m_tasks->addTab(m_pending, QStringLiteral("待复核"));
    m_tasks->addTab(m_rejected, QStringLiteral("被退回"));
    // The administration changes waiting for a second holder of the role, for the holders.
    m_adminChanges = new AdminChangesWidget(this);
    m_adminChanges->hide();
    connect(m_adminChanges, &AdminChangesWidget::changeDone, this, &MainWindow::refreshAdminWindows);
    // Others' changes come in at the dock's interval.
    connect(m_pending->refreshTimer(), &QTimer::timeout, this, [this] {
        if (!adminChangesShown() || QApplication::activeModalWidget())
            return;
        const auto work = [this] { m_adminChanges->reload(true); };
        if (m_calls.background)
            m_calls.background(work);
        else
            work();
    });
    m_pendingDock->setWidget(m_tasks);
    addDockWidget(Qt::BottomDockWidgetArea, m_pendingDock);
    m_pendingDock->hide();

    QMenu *system = menuBar()->addMenu(QStringLiteral("系统(&S)"));
    m_actColors = system->addAction(QStringLiteral("显示颜色设置(&C)..."), this, &MainWindow::editDisplayColors);
    system->addSeparator();
    m_actChangePassword = system->addAction(QStringLiteral("修改密码(&P)..."), this, &MainWindow::changePassword);
    m_actChangePassword->setObjectName(QStringLiteral("actChangePassword"));
    m_actEnrolment = system->addAction(QStringLiteral("动态口令绑定(&T)..."), this, &MainWindow::enrolSecondFactor);
    m_actEnrolment->setObjectName(QStringLiteral("actEnrolment"));
    system->addSeparator();
    m_actLogout = system->addAction(QStringLiteral("注销(&L)"), this, &MainWindow::logOut);
    m_actLogout->setObjectName(QStringLiteral("actLogout"));
    m_actSwitchUser = system->addAction(QStringLiteral("切换用户(&U)..."), this, &MainWindow::switchUser);
    m_actSwitchUser->setObjectName(QStringLiteral("actSwitchUser"));
    system->addSeparator();
    system->addAction(QStringLiteral("退出(&X)"), this, &QWidget::close);

    QMenu *business = menuBar()->addMenu(QStringLiteral("业务(&B)"));
    m_actSettings = business->addAction(SettingsCaption, this, &MainWindow::openSettingsWindow);
    m_actSettings->setObjectName(QStringLiteral("actTAJZSZ"));
    m_actSwitchBook = business->addAction(QStringLiteral("切换账套(&Z)..."), this, &MainWindow::chooseBook);
    m_actSwitchBook->setObjectName(QStringLiteral("actSwitchBook"));
    business->addSeparator();
    m_actPending = business->addAction(QStringLiteral("待办任务(&D)"), this, &MainWindow::showPendingTasks);
    m_actPending->setObjectName(QStringLiteral("actPending"));
    // Only for holders of the audit right; the server checks it on every call besides.
    business->addSeparator();
    m_actAudit = business->addAction(QStringLiteral("安全审计(&A)"), this, &MainWindow::openAuditWindow);
    m_actAudit->setObjectName(QStringLiteral("actAudit"));
    m_actAudit->setVisible(AuditWindow::UserMayAudit());

    // Only for the holders of the roles; the server checks the role on every call besides.
    m_adminMenu = menuBar()->addMenu(QStringLiteral("管理(&M)"));
    m_adminMenu->setObjectName(QStringLiteral("menuAdmin"));
    m_actUserAdmin = m_adminMenu->addAction(QStringLiteral("用户管理(&U)"), this, &MainWindow::openUserAdmin);
    m_actUserAdmin->setObjectName(QStringLiteral("actUserAdmin"));
    m_actGrants = m_adminMenu->addAction(QStringLiteral("权限设置(&G)"), this, &MainWindow::openGrants);
    m_actGrants->setObjectName(QStringLiteral("actGrants"));
    m_actSecurityParams = m_adminMenu->addAction(QStringLiteral("安全参数(&P)"), this, &MainWindow::openSecurityParams);
    m_actSecurityParams->setObjectName(QStringLiteral("actSecurityParams"));

    QMenu *windows = menuBar()->addMenu(QStringLiteral("窗口(&W)"));
    windows->addAction(QStringLiteral("层叠(&C)"), m_mdi, &QMdiArea::cascadeSubWindows);
    windows->addAction(QStringLiteral("平铺(&T)"), m_mdi, &QMdiArea::tileSubWindows);
    windows->addAction(QStringLiteral("全部关闭(&A)"), m_mdi, &QMdiArea::closeAllSubWindows);
    windows->addAction(m_pendingDock->toggleViewAction());

    auto updateActions = [this] { m_actSwitchBook->setEnabled(m_mdi->currentSubWindow() != nullptr); };
    connect(m_mdi, &QMdiArea::subWindowActivated, this, updateActions);
    updateActions();

    m_lblUser = new QLabel(userText(), this);
    m_lblUser->setObjectName(QStringLiteral("lblUser"));
    m_lblDatabase = new QLabel((remote ? QStringLiteral("应用服务器：") : QStringLiteral("数据库：")) + connectionText, this);
    m_lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    m_lblNotice = new QLabel(this);
    m_lblNotice->setObjectName(QStringLiteral("lblLoginNotice"));
    statusBar()->addWidget(m_lblUser);
    statusBar()->addWidget(m_lblDatabase, 1);
    statusBar()->addPermanentWidget(m_lblNotice);

    resize(1200, 760);
    m_userId = CurrentUserID();
    applyRole();
    restoreWindowState();
    showWaitingTasks();
}

void MainWindow::applyRole()
{
    using namespace qz::admin;
    m_role = m_userId > 0 ? qzadmin::ownRole() : int(NoRole);
    m_actUserAdmin->setVisible(m_role == SystemAdmin || m_role == SecurityAdmin);
    m_actGrants->setVisible(m_role == SystemAdmin);
    m_actSecurityParams->setVisible(m_role == SecurityAdmin);
    m_adminMenu->menuAction()->setVisible(m_role == SystemAdmin || m_role == SecurityAdmin);
    const bool holder = m_role == SystemAdmin || m_role == SecurityAdmin;
    // The tab is there only for the holders: the others' dock is as it always was.
    const int tab = m_tasks->indexOf(m_adminChanges);
    if (holder && tab < 0) {
        m_tasks->addTab(m_adminChanges, AdminChangesWidget::tabCaption(0));
    } else if (!holder && tab >= 0) {
        m_tasks->removeTab(tab);
        m_adminChanges->hide();
    }
    // An administrator's own tasks come first: they hold no right on the settings.
    m_tasks->setCurrentWidget(holder ? static_cast<QWidget *>(m_adminChanges) : m_pending);
}

MainWindow::~MainWindow() = default;

void MainWindow::setIdentityCalls(ShellIdentityCalls calls)
{
    m_calls = std::move(calls);
    m_pending->setBackgroundRunner(m_calls.background);
}

QString MainWindow::loginNoticeText(const LoginReply &reply)
{
    if (!reply.lastLogin.isValid())
        return reply.failedSince > 0 ? QStringLiteral("首次登录，此前登录失败%1次").arg(reply.failedSince)
                                     : QStringLiteral("首次登录");
    const QString when = reply.lastLogin.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString text = reply.lastAddress.isEmpty() ? QStringLiteral("上次登录：%1").arg(when)
                                               : QStringLiteral("上次登录：%1（%2）").arg(when, reply.lastAddress);
    text += reply.failedSince > 0 ? QStringLiteral("，此后登录失败%1次").arg(reply.failedSince)
                                  : QStringLiteral("，此后无登录失败");
    return text;
}

void MainWindow::showLoginNotice(const LoginReply &reply)
{
    m_lblNotice->setText(loginNoticeText(reply));
    m_lblNotice->setStyleSheet(reply.failedSince > 0 ? QStringLiteral("color: #c00000;") : QString());
    if (reply.failedSince <= 0)
        return;
    QString last;
    if (reply.lastLogin.isValid()) {
        const QString when = reply.lastLogin.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        last = reply.lastAddress.isEmpty() ? QStringLiteral("上次成功登录：%1。").arg(when)
                                           : QStringLiteral("上次成功登录：%1，来自%2。").arg(when, reply.lastAddress);
    }
    qzMsgBox(QStringLiteral("自上次登录以来有%1次登录失败。%2\n如非本人操作，请立即修改密码并告知系统管理员。")
                 .arg(reply.failedSince)
                 .arg(last),
             QStringLiteral("登录提示"), QZ_MB_ICONWARNING);
}

void MainWindow::startIdleLock(const LoginReply &reply)
{
    delete m_idleLock;
    m_idleLock = new IdleLock(CurrentUserID(), CurrentUserName(), m_calls.unlock, m_calls.quit, this);
    connect(m_idleLock, &IdleLock::unlocked, this, &MainWindow::showLoginNotice);
    m_idleLock->setIdleInterval(reply.idleMinutes > 0 ? reply.idleMinutes * 60 * 1000 : 0);
}

void MainWindow::changePassword()
{
    const QString caption = QStringLiteral("修改密码");
    if (!m_calls.changePassword) {
        qzMsgBox(QStringLiteral("当前连接不能修改密码。"), caption, QZ_MB_ICONERROR);
        return;
    }
    ChangePasswordDialog dialog(m_calls.changePassword, true, this);
    if (dialog.exec() == QDialog::Accepted)
        qzMsgBox(QStringLiteral("密码已修改，下次登录请使用新密码。"), caption, QZ_MB_ICONINFORMATION);
}

void MainWindow::enrolSecondFactor()
{
    const QString caption = QStringLiteral("动态口令绑定");
    if (!m_calls.beginEnrolment || !m_calls.confirmEnrolment) {
        qzMsgBox(QStringLiteral("当前连接不能绑定动态口令。"), caption, QZ_MB_ICONERROR);
        return;
    }
    QString secret, uri, error;
    if (!m_calls.beginEnrolment(&secret, &uri, &error)) {
        qzMsgBox(error.isEmpty() ? QStringLiteral("无法开始绑定动态口令。") : error, caption, QZ_MB_ICONERROR);
        return;
    }
    EnrolmentDialog dialog(secret, uri, m_calls.confirmEnrolment, this);
    secret.clear();
    uri.clear();
    if (dialog.exec() == QDialog::Accepted)
        qzMsgBox(QStringLiteral("动态口令已绑定，此后登录请输入身份验证器上的动态口令。"), caption, QZ_MB_ICONINFORMATION);
}

QString MainWindow::userText() const
{
    // User 7 without a known name shows as the number alone; with a name, the name follows the
    // number after a space.
    const QString name = CurrentUserName();
    return name.isEmpty() ? QStringLiteral("用户：%1").arg(CurrentUserID())
                          : QStringLiteral("用户：%1 %2").arg(CurrentUserID()).arg(name);
}

QWidget *MainWindow::openSettingsWindow()
{
    QString error;
    QWidget *window = TaModule::instance().createWindow(SettingsCaption, &error);
    if (!window) {
        qzMsgBox(error, SettingsCaption, QZ_MB_ICONERROR);
        return nullptr;
    }
    if (window->windowTitle().isEmpty())
        window->setWindowTitle(SettingsCaption);
    // Maximised, the window follows the area when the dock opens or closes, so that its legend
    // and scroll bars never end up under the dock.
    addModuleWindow(window)->showMaximized();
    return window;
}

QMdiSubWindow *MainWindow::addModuleWindow(QWidget *window)
{
    // The area wraps the window in a new subwindow, which becomes its parent and so its owner.
    QMdiSubWindow *sub = m_mdi->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The module's own icon in the title bar and, maximised, in the menu-bar corner.
    if (!window->windowIcon().isNull())
        sub->setWindowIcon(window->windowIcon());
    new ModuleWindowWatcher(sub, window);
    // A module window that reports its changes keeps the pending tasks current.
    if (qobject_cast<IModuleWindow *>(window) && window->metaObject()->indexOfSignal("DataChanged()") >= 0)
        connect(window, SIGNAL(DataChanged()), this, SLOT(refreshPendingTasks()));
    // The window's own size, raised to its minimum hint, is cut to the viewport and then raised to
    // 640 x 420. In a 1180 x 500 viewport, 1600 x 900 becomes 1180 x 500 and 500 x 300 becomes 640
    // x 420. The lower limit is applied last, so it wins over a smaller viewport.
    const QSize hint = window->size().expandedTo(window->minimumSizeHint());
    sub->resize(hint.boundedTo(m_mdi->viewport()->size()).expandedTo(QSize(640, 420)));
    window->show();
    sub->show();
    m_mdi->setActiveSubWindow(sub);
    return sub;
}

QWidget *MainWindow::activeModuleWindow() const
{
    // currentSubWindow stays set while a dialog or another top-level window has the focus.
    // Only a window of a module (one that implements the host's interface) takes its messages.
    QMdiSubWindow *sub = m_mdi->currentSubWindow();
    QWidget *window = sub ? sub->widget() : nullptr;
    return qobject_cast<IModuleWindow *>(window) ? window : nullptr;
}

bool MainWindow::switchBook(int book)
{
    QWidget *window = activeModuleWindow();
    if (!window) {
        qzMsgBox(QStringLiteral("请先打开TA结转天数设置窗口。"), QStringLiteral("切换账套"), QZ_MB_ICONWARNING);
        return false;
    }
    // sendEvent delivers at once, so the message may live on the stack. The true below says that a
    // window was there to receive it; the handler's answer is not looked at.
    QzWindowMessage message(qz::workflow::SetBookMessage, qz::workflow::SetBookWParam, book);
    QCoreApplication::sendEvent(window, &message);
    return true;
}

QVector<BookEntry> MainWindow::userBooks(bool showErrors)
{
    QVector<BookEntry> books;
    QVariant result;
    QString error;
    if (BussinessMethod(qz::workflow::UserBookListMethod, QString(), result, error) < 0) {
        if (showErrors)
            qzMsgBox(error.isEmpty() ? QStringLiteral("读取账套列表失败。") : error, QStringLiteral("读取账套"),
                     QZ_MB_ICONERROR);
        return books;
    }
    const RecordsetPtr rs = XmlToRecordSet(result.toString());
    if (!rs)
        return books;
    const int id = rs->fieldIndex(QStringLiteral("l_id"));
    const int name = rs->fieldIndex(QStringLiteral("vc_name"));
    if (id < 0)
        return books;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        books.append({rs->value(id).toInt(), name < 0 ? QString() : VarToStr(rs->value(name))});
    return books;
}

void MainWindow::chooseBook()
{
    if (!activeModuleWindow()) {
        switchBook(0); // tells the user to open the window first
        return;
    }
    const QVector<BookEntry> books = userBooks();
    if (books.isEmpty()) {
        qzMsgBox(QStringLiteral("当前用户没有可用的账套。"), QStringLiteral("切换账套"), QZ_MB_ICONWARNING);
        return;
    }
    QStringList items;
    // Number 12 with name ABC is listed as 12_ABC. The items keep the order of books, so an item's
    // index is also the index of its entry.
    for (const BookEntry &b : books)
        items << QStringLiteral("%1_%2").arg(b.id).arg(b.name);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, QStringLiteral("切换账套"), QStringLiteral("账套："), items, 0,
                                                 false, &ok);
    if (!ok)
        return;
    // The dialog returns text, so the index is looked up. Labels start with the number up to the
    // first underscore, so two equal labels mean the same account set.
    const int index = int(items.indexOf(chosen));
    if (index >= 0)
        switchBook(books[index].id);
}

void MainWindow::refreshModuleWindows()
{
    // A module window re-reads its list through its published change handler, called by its
    // published name.
    const auto subs = m_mdi->subWindowList();
    for (QMdiSubWindow *sub : subs) {
        QWidget *window = sub->widget();
        if (!qobject_cast<IModuleWindow *>(window))
            continue;
        const QMetaObject *meta = window->metaObject();
        // The method is looked up before the call because a module window may offer either
        // signature or neither. The one with an argument is preferred and gets this window as the
        // sender.
        if (meta->indexOfMethod("ParamEdtChange(QObject*)") >= 0)
            QMetaObject::invokeMethod(window, "ParamEdtChange", Q_ARG(QObject *, this));
        else if (meta->indexOfMethod("ParamEdtChange()") >= 0)
            QMetaObject::invokeMethod(window, "ParamEdtChange");
    }
}

void MainWindow::refreshPendingTasks()
{
    // Skipping a hidden list loses nothing, since showPendingTasks reads it anew.
    if (m_pendingDock->isVisible())
        m_pending->refresh();
}

void MainWindow::showPendingTasks()
{
    if (m_pendingDock->isHidden())
        resizeDocks({m_pendingDock}, {height() / 3}, Qt::Vertical);
    m_pendingDock->show();
    m_pendingDock->raise();
    m_pending->refresh();
    if (adminChangesShown())
        m_adminChanges->reload(true);
}

void MainWindow::showWaitingTasks()
{
    // A holder's administration changes waiting for their verify come first: they hold no right
    // on the settings, so have nothing sent back.
    QWidget *tab = nullptr;
    if (m_tasks->indexOf(m_adminChanges) >= 0 && m_adminChanges->reload(true) && m_adminChanges->waiting() > 0)
        tab = m_adminChanges;
    if (m_rejected->reload(true) && m_rejected->count() > 0 && !tab)
        tab = m_rejected;
    if (!tab)
        return;
    if (m_pendingDock->isHidden())
        resizeDocks({m_pendingDock}, {height() / 3}, Qt::Vertical);
    m_pendingDock->show();
    m_tasks->setCurrentWidget(tab);
}

bool MainWindow::adminChangesShown() const
{
    // The tab's caption counts the changes waiting even while another tab is in front.
    return m_pendingDock->isVisible() && m_tasks->indexOf(m_adminChanges) >= 0;
}

QWidget *MainWindow::openAuditWindow()
{
    auto *window = new AuditWindow;
    addModuleWindow(window)->showMaximized();
    return window;
}

QWidget *MainWindow::openAdminWindow(AdminListWindow *window)
{
    // A change sent here may wait in the dock: its list is read again.
    connect(window, &AdminListWindow::changeMade, this, [this] {
        if (adminChangesShown())
            m_adminChanges->reload(true);
    });
    addModuleWindow(window)->showMaximized();
    return window;
}

QWidget *MainWindow::openUserAdmin()
{
    return openAdminWindow(new UserAdminWindow);
}

QWidget *MainWindow::openGrants()
{
    return openAdminWindow(new GrantsWindow);
}

QWidget *MainWindow::openSecurityParams()
{
    return openAdminWindow(new SecurityParamsWindow);
}

void MainWindow::refreshAdminWindows()
{
    for (QMdiSubWindow *sub : m_mdi->subWindowList())
        if (auto *w = qobject_cast<AdminListWindow *>(sub->widget()))
            w->refresh();
}

void MainWindow::editDisplayColors()
{
    // The dialog starts from the colours now in the shared block; unless it is accepted, neither
    // the block nor the ini changes.
    DisplayColorsDialog dialog(readDisplayColors(), this);
    if (dialog.exec() == QDialog::Accepted)
        applyDisplayColors(dialog.colors());
}

void MainWindow::applyDisplayColors(const DisplayColors &colors)
{
    // The block is written before the file, so the new colours hold for this run even when saving
    // fails.
    writeDisplayColors(colors);
    if (!colors.save(m_iniFile))
        qzMsgBox(QStringLiteral("无法保存显示颜色到“%1”，本次运行仍使用新颜色。").arg(m_iniFile),
                 QStringLiteral("显示颜色设置"), QZ_MB_ICONWARNING);
    // The grids read the block when they draw a cell.
    for (QMdiSubWindow *sub : m_mdi->subWindowList()) {
        sub->update();
        // A scroll area paints its cells on its viewport, so the viewport is what has to be
        // updated.
        const auto areas = sub->findChildren<QAbstractScrollArea *>();
        for (QAbstractScrollArea *area : areas)
            area->viewport()->update();
    }
}

namespace {

// The dialogs open over the program: visible top-level dialogs that block input (the message boxes
// of the question itself are not up yet), topmost first.
QList<QDialog *> openDialogs()
{
    QList<QDialog *> out;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        auto *d = qobject_cast<QDialog *>(w);
        if (d && d->isVisible() && d->windowModality() != Qt::NonModal)
            out.prepend(d);
    }
    // The active modal dialog first: it is the one the user looks at.
    if (auto *active = qobject_cast<QDialog *>(QApplication::activeModalWidget()); active && out.contains(active)) {
        out.removeOne(active);
        out.prepend(active);
    }
    return out;
}

// A dialog that can tell (the module's edit dialog) whether typed values would be lost.
bool holdsUnsavedInput(QWidget *w)
{
    bool unsaved = false;
    if (w->metaObject()->indexOfMethod("HasUnsavedInput()") >= 0)
        QMetaObject::invokeMethod(w, "HasUnsavedInput", Q_RETURN_ARG(bool, unsaved));
    return unsaved;
}

} // namespace

bool MainWindow::mayLeave(const QString &what, bool *closed)
{
    if (closed)
        *closed = false;
    const QList<QDialog *> dialogs = openDialogs();
    if (dialogs.isEmpty())
        return true;
    QDialog *unsaved = nullptr;
    for (QDialog *d : dialogs)
        if (!unsaved && holdsUnsavedInput(d))
            unsaved = d;
    const QString text = unsaved ? QStringLiteral("“%1”中已输入的内容尚未保存，确定放弃并%2吗？").arg(unsaved->windowTitle(), what)
                                 : QStringLiteral("“%1”尚未关闭，确定关闭它并%2吗？").arg(dialogs.first()->windowTitle(), what);
    if (qzMsgBox(text, what, QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) != QZ_IDOK)
        return false;
    // Closed as cancelled, without each asking again.
    for (const QPointer<QDialog> &d : QList<QPointer<QDialog>>(dialogs.begin(), dialogs.end()))
        if (d && d->isVisible())
            d->done(QDialog::Rejected);
    if (closed)
        *closed = true;
    return true;
}

void MainWindow::saveWindowState() const
{
    if (m_userId <= 0 || m_iniFile.isEmpty())
        return;
    QSettings ini(m_iniFile, QSettings::IniFormat);
    ini.beginGroup(UserIniSection(m_userId));
    ini.setValue(QStringLiteral("MainWindowGeometry"), saveGeometry());
    ini.setValue(QStringLiteral("MainWindowState"), saveState());
}

void MainWindow::restoreWindowState()
{
    if (m_userId <= 0 || m_iniFile.isEmpty())
        return;
    QSettings ini(m_iniFile, QSettings::IniFormat);
    ini.beginGroup(UserIniSection(m_userId));
    const QByteArray geometry = ini.value(QStringLiteral("MainWindowGeometry")).toByteArray();
    const QByteArray state = ini.value(QStringLiteral("MainWindowState")).toByteArray();
    // A user seen for the first time gets the defaults, not the previous user's window.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        setWindowState(Qt::WindowNoState);
        resize(1200, 760);
    }
    if (state.isEmpty() || !restoreState(state))
        m_pendingDock->hide();
    // A dock that comes back open shows the tasks of now.
    if (!m_pendingDock->isHidden())
        QTimer::singleShot(0, this, [this] {
            if (m_pendingDock->isVisible())
                m_pending->refresh();
            if (adminChangesShown())
                m_adminChanges->reload(true);
        });
}

bool MainWindow::logOut()
{
    return relogin(true);
}

bool MainWindow::switchUser()
{
    return relogin(false);
}

bool MainWindow::relogin(bool sameUser)
{
    const QString what = sameUser ? QStringLiteral("注销") : QStringLiteral("切换用户");
    if (!m_calls.relogin) {
        qzMsgBox(QStringLiteral("当前连接不能重新登录。"), what, QZ_MB_ICONERROR);
        return false;
    }
    if (!mayLeave(what))
        return false;
    // Each module window may still refuse (e.g. while it has unsaved input).
    m_mdi->closeAllSubWindows();
    for (QMdiSubWindow *sub : m_mdi->subWindowList())
        if (sub->isVisible())
            return false;
    saveWindowState();
    const int user = m_userId;
    delete m_idleLock;
    m_idleLock = nullptr;
    hide();
    QString error;
    if (!LogoutGateway(&error))
        qzMsgBox(QStringLiteral("已退出登录，但未能通知应用服务器：%1").arg(error), what, QZ_MB_ICONWARNING);
    LoginReply reply;
    if (!m_calls.relogin(sameUser ? user : -1, &reply)) {
        m_userId = 0;
        if (m_calls.quit)
            m_calls.quit();
        return false;
    }
    // The window as the new user left it, with that user's rights and tasks.
    m_userId = CurrentUserID();
    m_lblUser->setText(userText());
    m_actAudit->setVisible(AuditWindow::UserMayAudit());
    applyRole();
    m_lblNotice->clear();
    restoreWindowState();
    showWaitingTasks();
    show();
    if (m_pendingDock->isVisible())
        m_pending->refresh();
    if (adminChangesShown())
        m_adminChanges->reload(true);
    showLoginNotice(reply);
    startIdleLock(reply);
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A dialog open over the window is not closed behind the user's back.
    bool closedDialogs = false;
    if (!m_leaving && !mayLeave(QStringLiteral("退出"), &closedDialogs)) {
        event->ignore();
        return;
    }
    if (closedDialogs) {
        // Their event loops end first; the window closes after them.
        event->ignore();
        QTimer::singleShot(0, this, [this] {
            m_leaving = true;
            close();
            m_leaving = false;
        });
        return;
    }
    // Each module window may refuse (e.g. while it has unsaved input).
    m_mdi->closeAllSubWindows();
    const auto subs = m_mdi->subWindowList();
    for (QMdiSubWindow *sub : subs) {
        if (sub->isVisible()) {
            event->ignore();
            return;
        }
    }
    saveWindowState();
    QMainWindow::closeEvent(event);
}
