// SPDX-License-Identifier: MIT
#pragma once
// The idle lock: after a time without the user's input (keys, mouse, wheel, touch on any window)
// the shell's windows are covered and a lock dialog asks the same user's password (and code).
// Open dialogs are left as they are: the lock dialog comes over them, and after the unlock they
// are there with what was typed in them.
#include "IdentityDialogs.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QVector>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class LockDialog : public QDialog {
    Q_OBJECT
public:
    // unlock: a fresh log-in of the user (request.unlock set).
    LockDialog(int userId, const QString &userName, ShellLoginFunc unlock, QWidget *parent = nullptr);

    // The answer that unlocked (its log-in notice).
    const LoginReply &reply() const { return m_reply; }

    QLabel *lblUser() const { return m_lblUser; }
    QLineEdit *edtPassword() const { return m_edtPassword; }
    QLineEdit *edtCode() const { return m_edtCode; }
    QLabel *lblError() const { return m_lblError; }
    QPushButton *btnUnlock() const { return m_btnUnlock; }
    QPushButton *btnExit() const { return m_btnExit; }

public Q_SLOTS:
    void unlock();
    // Only 退出 ends the dialog without an unlock; Esc and the window's close do nothing.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showError(const QString &text);

    int m_userId;
    ShellLoginFunc m_unlock;
    LoginReply m_reply;
    QLabel *m_lblUser;
    QLineEdit *m_edtPassword;
    QLabel *m_lblCode;
    QLineEdit *m_edtCode;
    QLabel *m_lblError;
    QPushButton *m_btnUnlock;
    QPushButton *m_btnExit;
};

class IdleLock : public QObject {
    Q_OBJECT
public:
    // quit: ends the session and the program (the lock's 退出).
    IdleLock(int userId, const QString &userName, ShellLoginFunc unlock, std::function<void()> quit,
             QObject *parent = nullptr);
    ~IdleLock() override;

    // The time without input before the lock; 0: never. The log-in's idle minutes in the product;
    // tests set milliseconds.
    void setIdleInterval(int milliseconds);
    int idleInterval() const { return m_interval; }
    bool isLocked() const { return m_dialog != nullptr; }
    LockDialog *lockDialog() const { return m_dialog; }

public Q_SLOTS:
    // Covers the windows and runs the lock dialog until the unlock or 退出.
    void lockNow();

Q_SIGNALS:
    void locked();
    // The user is back; reply is the unlock's log-in answer.
    void unlocked(const LoginReply &reply);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();
    void cover();
    void uncover();

    int m_userId;
    QString m_userName;
    ShellLoginFunc m_unlock;
    std::function<void()> m_quit;
    int m_interval = 0;
    QTimer *m_timer;
    QElapsedTimer m_lastInput;
    QPointer<LockDialog> m_dialog;
    QVector<QPointer<QWidget>> m_covers;
};
