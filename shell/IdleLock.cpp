// SPDX-License-Identifier: MIT
#include "IdleLock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Watches the application for input and, once none has come for the set interval, covers the
// windows and blocks in a modal password dialog. An application-wide event filter stamps the time
// of input, and a single-shot timer leads to check(), which compares that stamp with the interval
// and calls lockNow(). The dialog pointer doubles as the locked flag: while it is set, input is
// not stamped, resizes move the covers and a second lock is refused. The dialog's result then
// leads either to the unlocked signal with a re-armed timer or to the quit callback.
bool isUserInput(const QEvent *event)
{
    // Only what comes from the window system: events a program sends itself (timers, the dock's
    // refresh, synthetic moves on enter) are no sign of the user.
    if (!event->spontaneous())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// The name is put in last, so a percent marker inside it is not taken as a place to fill.
QString lockedText(int userId, const QString &userName)
{
    return userName.isEmpty() ? QStringLiteral("已锁定：%1").arg(userId)
                              : QStringLiteral("已锁定：%1 %2").arg(userId).arg(userName);
}

} // namespace

// ---- LockDialog ------------------------------------------------------------------------------

LockDialog::LockDialog(int userId, const QString &userName, ShellLoginFunc unlock, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_userId(userId), m_unlock(std::move(unlock))
{
    setWindowTitle(QStringLiteral("基金核算系统 - 已锁定"));
    setObjectName(QStringLiteral("LockDialog"));
    setWindowModality(Qt::ApplicationModal);

    m_lblUser = new QLabel(lockedText(userId, userName), this);
    m_lblUser->setObjectName(QStringLiteral("lblUser"));
    QFont f = m_lblUser->font();
    f.setPointSize(f.pointSize() + 3);
    f.setBold(true);
    m_lblUser->setFont(f);
    auto *hint = new QLabel(QStringLiteral("长时间无操作，系统已锁定。请输入该用户的密码解锁；已打开的窗口及其中的内容保持不变。"),
                            this);
    hint->setWordWrap(true);

    m_edtPassword = new QLineEdit(this);
    m_edtPassword->setObjectName(QStringLiteral("edtPassword"));
    m_edtPassword->setEchoMode(QLineEdit::Password);
    m_edtCode = new QLineEdit(this);
    m_edtCode->setObjectName(QStringLiteral("edtCode"));
    m_edtCode->setMaxLength(6);
    m_edtCode->setPlaceholderText(QStringLiteral("6位数字"));
    m_edtCode->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_edtCode));
    m_lblCode = new QLabel(QStringLiteral("动态口令："), this);
    m_lblError = new QLabel(this);
    m_lblError->setObjectName(QStringLiteral("lblError"));
    m_lblError->setWordWrap(true);
    m_lblError->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_lblError->hide();

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("密码："), m_edtPassword);
    form->addRow(m_lblCode, m_edtCode);
    // The code row stays hidden until the server asks for a code; unlock() reads the field's
    // visibility as the sign that one is needed.
    m_lblCode->hide();
    m_edtCode->hide();

    auto *buttons = new QDialogButtonBox(this);
    m_btnUnlock = buttons->addButton(QStringLiteral("解锁"), QDialogButtonBox::AcceptRole);
    m_btnUnlock->setObjectName(QStringLiteral("btnUnlock"));
    m_btnUnlock->setDefault(true);
    m_btnExit = buttons->addButton(QStringLiteral("退出"), QDialogButtonBox::DestructiveRole);
    m_btnExit->setObjectName(QStringLiteral("btnExit"));
    connect(m_btnUnlock, &QPushButton::clicked, this, &LockDialog::unlock);
    // 退出 goes to done() directly, because reject() is overridden to do nothing and would leave the
    // dialog open.
    connect(m_btnExit, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lblUser);
    layout->addWidget(hint);
    layout->addSpacing(6);
    layout->addLayout(form);
    layout->addWidget(m_lblError);
    layout->addWidget(buttons);
    setMinimumWidth(420);
    m_edtPassword->setFocus();
}

void LockDialog::closeEvent(QCloseEvent *event)
{
    event->ignore();
}

void LockDialog::showError(const QString &text)
{
    m_lblError->setText(text);
    m_lblError->setVisible(!text.isEmpty());
}

// Sends the password and, once asked for, the code in one request. A NeedCode answer keeps the
// password in its field and reveals the code row; any other answer goes through runLoginSteps()
// and then empties both fields, so a retry has to be typed afresh.
void LockDialog::unlock()
{
    if (m_edtPassword->text().isEmpty()) {
        showError(QStringLiteral("请输入密码。"));
        m_edtPassword->setFocus();
        return;
    }
    if (m_edtCode->isVisible() && m_edtCode->text().trimmed().isEmpty()) {
        showError(QStringLiteral("请输入动态口令。"));
        m_edtCode->setFocus();
        return;
    }
    LoginRequest request;
    request.userId = m_userId;
    request.password = m_edtPassword->text();
    request.code = m_edtCode->isVisible() ? m_edtCode->text().trimmed() : QString();
    request.unlock = true;
    LoginReply reply = m_unlock ? m_unlock(request) : LoginReply();
    if (reply.step == LoginReply::NeedCode) {
        // The code goes in this dialog with the password; both are sent again.
        m_lblCode->show();
        m_edtCode->show();
        m_edtCode->clear();
        // In the first round the code was empty, so the prompt appears even if an error came
        // along. If 123456 was then sent and refused, the server's error is shown, or the prompt
        // when it gave none.
        showError(reply.error.isEmpty() || request.code.isEmpty() ? QStringLiteral("请输入动态口令。") : reply.error);
        m_edtCode->setFocus();
        return;
    }
    bool cancelled = false;
    reply = runLoginSteps(this, m_unlock, request, reply, &cancelled);
    request.password.clear();
    m_edtPassword->clear();
    m_edtCode->clear();
    // Only the locked user gets back in.
    if (reply.step == LoginReply::Done && reply.rc == m_userId) {
        m_reply = reply;
        showError(QString());
        done(QDialog::Accepted);
        return;
    }
    // A Done answer for another user lands here too, with the general text if it carries no error.
    if (!cancelled)
        showError(reply.error.isEmpty() ? QStringLiteral("解锁失败。") : reply.error);
    m_edtPassword->setFocus();
}

// ---- IdleLock --------------------------------------------------------------------------------

IdleLock::IdleLock(int userId, const QString &userName, ShellLoginFunc unlock, std::function<void()> quit,
                   QObject *parent)
    : QObject(parent), m_userId(userId), m_userName(userName), m_unlock(std::move(unlock)), m_quit(std::move(quit))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &IdleLock::check);
    m_lastInput.start();
    qApp->installEventFilter(this);
}

// The covers are children of the windows, not of this object, so they would outlive it unless
// deleted here.
IdleLock::~IdleLock()
{
    qApp->removeEventFilter(this);
    uncover();
}

// Negative values become 0, which stops the timer. While locked the new interval is only stored;
// lockNow() starts the timer with it after the unlock.
void IdleLock::setIdleInterval(int milliseconds)
{
    m_interval = std::max(0, milliseconds);
    m_lastInput.restart();
    if (m_interval > 0 && !isLocked())
        m_timer->start(m_interval);
    else
        m_timer->stop();
}

bool IdleLock::eventFilter(QObject *watched, QEvent *event)
{
    if (isLocked()) {
        // The windows may be resized behind the lock; their covers follow.
        if (event->type() == QEvent::Resize && watched->isWidgetType()) {
            for (const QPointer<QWidget> &c : std::as_const(m_covers))
                if (c && c->parentWidget() == watched)
                    c->setGeometry(c->parentWidget()->rect());
        }
    } else if (isUserInput(event)) {
        m_lastInput.restart();
    }
    return false;
}

// Input does not touch the timer, so a timeout can come early and is then set for the rest. With
// an interval of 60000 and the last input at 45000, the timeout at 60000 finds 15000 idle and
// waits another 45000, until 105000.
void IdleLock::check()
{
    if (m_interval <= 0 || isLocked())
        return;
    const qint64 idle = m_lastInput.elapsed();
    if (idle < m_interval) {
        m_timer->start(int(m_interval - idle));
        return;
    }
    lockNow();
}

void IdleLock::cover()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        const Qt::WindowType type = window->windowType();
        if (!window->isVisible() || (type != Qt::Window && type != Qt::Dialog) || window == m_dialog)
            continue;
        // As a child of the window the cover moves and dies with it, which is why the list holds
        // guarded pointers that turn null.
        auto *cover = new QWidget(window);
        cover->setObjectName(QStringLiteral("lockCover"));
        cover->setAutoFillBackground(true);
        cover->setGeometry(window->rect());
        cover->raise();
        cover->show();
        m_covers.append(cover);
    }
}

void IdleLock::uncover()
{
    for (const QPointer<QWidget> &c : std::as_const(m_covers))
        delete c.data();
    m_covers.clear();
}

// Does not return until the lock ends, since exec() runs its own event loop here. m_dialog is set
// before the covers go up, so isLocked() already holds and eventFilter() follows their windows'
// resizes.
void IdleLock::lockNow()
{
    if (isLocked())
        return;
    m_timer->stop();
    // An open menu would stay over the lock; closing it loses nothing.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    // No parent: a dialog open now may close behind the lock without taking the lock with it.
    m_dialog = new LockDialog(m_userId, m_userName, m_unlock);
    cover();
    emit locked();
    const int result = m_dialog->exec();
    // Copied out because the next line destroys the dialog that holds it. That deletion also nulls
    // the guarded pointer, so the locked state is over before the quit callback or the unlocked
    // signal runs.
    const LoginReply reply = m_dialog ? m_dialog->reply() : LoginReply();
    delete m_dialog.data();
    uncover();
    if (result != QDialog::Accepted) {
        if (m_quit)
            m_quit();
        return;
    }
    // Input during the lock was not stamped, so without this the time spent locked would count as
    // idle.
    m_lastInput.restart();
    if (m_interval > 0)
        m_timer->start(m_interval);
    emit unlocked(reply);
}
