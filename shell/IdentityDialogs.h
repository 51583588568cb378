// SPDX-License-Identifier: MIT
#pragma once
// The dialogs of a log-in's further steps and of the user's own identity settings: the second
// factor's code, a change of password, the second factor's enrolment. Each sends through a
// function it is given and stays open, with the server's refusal shown, until the server takes
// what was entered or the user cancels.
#include "BusinessTransport.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// One log-in request to the server and its answer. The server keeps nothing between the steps:
// each step sends the whole request again with its own field filled.
using ShellLoginFunc = std::function<LoginReply(const LoginRequest &request)>;

// Sends what a dialog collected; true when the server took it, else false with *error shown in
// the dialog, which stays open.
using PasswordSubmitFunc = std::function<bool(const QString &oldPassword, const QString &newPassword, QString *error)>;
using CodeSubmitFunc = std::function<bool(const QString &code, QString *error)>;

// The rules a new password must meet, as the server's defaults have them.
QString passwordRulesText();
// A base32 secret in groups of four, as people copy it into an authenticator.
QString groupedSecret(const QString &secret);

class CodeDialog : public QDialog {
    Q_OBJECT
public:
    explicit CodeDialog(QWidget *parent = nullptr);
    // What the server said (a wrong code's refusal); empty: the usual prompt.
    void setMessage(const QString &text);
    QString code() const;

    QLineEdit *edtCode() const { return m_edtCode; }
    QLabel *lblMessage() const { return m_lblMessage; }
    QPushButton *btnOK() const { return m_btnOK; }
    QPushButton *btnCancel() const { return m_btnCancel; }

public Q_SLOTS:
    void accept() override;

private:
    QLabel *m_lblMessage;
    QLineEdit *m_edtCode;
    QPushButton *m_btnOK;
    QPushButton *m_btnCancel;
};

class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    // askOld: the old password is asked (the menu's change); a log-in's forced change has just
    // been given it.
    ChangePasswordDialog(PasswordSubmitFunc submit, bool askOld, QWidget *parent = nullptr);
    void setSubmit(PasswordSubmitFunc submit) { m_submit = std::move(submit); }
    // Why the change is asked for (the password's age); shown above the fields.
    void setMessage(const QString &text);
    void showError(const QString &text);

    QLineEdit *edtOld() const { return m_edtOld; }
    QLineEdit *edtNew() const { return m_edtNew; }
    QLineEdit *edtRepeat() const { return m_edtRepeat; }
    QLabel *lblMessage() const { return m_lblMessage; }
    QLabel *lblRules() const { return m_lblRules; }
    QLabel *lblError() const { return m_lblError; }
    QPushButton *btnOK() const { return m_btnOK; }
    QPushButton *btnCancel() const { return m_btnCancel; }

public Q_SLOTS:
    void accept() override;
    void reject() override;

private:
    void clearFields();

    PasswordSubmitFunc m_submit;
    bool m_askOld;
    QLabel *m_lblMessage;
    QLineEdit *m_edtOld;
    QLineEdit *m_edtNew;
    QLineEdit *m_edtRepeat;
    QLabel *m_lblRules;
    QLabel *m_lblError;
    QPushButton *m_btnOK;
    QPushButton *m_btnCancel;
};

class EnrolmentDialog : public QDialog {
    Q_OBJECT
public:
    EnrolmentDialog(const QString &secret, const QString &uri, CodeSubmitFunc submit, QWidget *parent = nullptr);
    void setSubmit(CodeSubmitFunc submit) { m_submit = std::move(submit); }
    // A fresh secret from the server (the earlier one is void): QR code and text replaced.
    void setEnrolment(const QString &secret, const QString &uri);
    void showError(const QString &text);

    QLabel *lblQr() const { return m_lblQr; }
    QLabel *lblSecret() const { return m_lblSecret; }
    QLineEdit *edtCode() const { return m_edtCode; }
    QLabel *lblError() const { return m_lblError; }
    QPushButton *btnOK() const { return m_btnOK; }
    QPushButton *btnCancel() const { return m_btnCancel; }

public Q_SLOTS:
    void accept() override;
    void done(int result) override;

private:
    CodeSubmitFunc m_submit;
    QLabel *m_lblQr;
    QLabel *m_lblSecret;
    QLineEdit *m_edtCode;
    QLabel *m_lblError;
    QPushButton *m_btnOK;
    QPushButton *m_btnCancel;
};

// Drives a log-in from the server's first answer through the steps it asks for (a code, a new
// password, an enrolment), each in its dialog over parent, sending request again with the step's
// field. Returns the last answer (Done or Refused); *cancelled when the user cancelled a step.
LoginReply runLoginSteps(QWidget *parent, const ShellLoginFunc &send, LoginRequest request, LoginReply reply,
                         bool *cancelled);
