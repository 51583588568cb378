// SPDX-License-Identifier: MIT
#pragma once
// Log-in: user ID and password, checked by the server, then the steps the server asks for (a
// code, a new password, an enrolment). A refusal keeps the dialog open for another try; Cancel
// rejects it. The last user ID that got in is remembered on this machine.
#include "IdentityDialogs.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(ShellLoginFunc login, QWidget *parent = nullptr);

    void setUserId(int userId);
    // Where the log-in goes: the database, or the application server with `remote`.
    void setConnectionText(const QString &text, bool remote = false);
    // The demo database: a hint names its users. Set from the server's answers too.
    void setDemoDatabase(bool demo);
    int userId() const { return m_userId; }
    // The server's answer that let the user in (its log-in notice, the idle limit).
    const LoginReply &reply() const { return m_reply; }

    // The user ID remembered from the last log-in on this machine; -1 when none.
    static int rememberedUserId();
    static void rememberUserId(int userId);

    QLineEdit *edtUser() const { return m_edtUser; }
    QLineEdit *edtPassword() const { return m_edtPassword; }
    QPushButton *btnOK() const { return m_btnOK; }
    QPushButton *btnCancel() const { return m_btnCancel; }
    QLabel *lblDemo() const { return m_lblDemo; }

public Q_SLOTS:
    void accept() override;

private:
    ShellLoginFunc m_login;
    QLineEdit *m_edtUser;
    QLineEdit *m_edtPassword;
    QLabel *m_lblWhere;
    QLabel *m_lblDatabase;
    QLabel *m_lblDemo;
    QPushButton *m_btnOK;
    QPushButton *m_btnCancel;
    int m_userId = -1;
    LoginReply m_reply;
};
