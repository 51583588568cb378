#pragma once
// Log-in: user ID and password, checked by the server. A refusal keeps the dialog open for
// another try; Cancel rejects it.
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Opens the gateway as that user; false with a Chinese *error when refused.
using ShellLoginFunc = std::function<bool(int userId, const QString &password, QString *error)>;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(ShellLoginFunc login, QWidget *parent = nullptr);

    void setUserId(int userId);
    // Where the log-in goes: the database, or the application server with `remote`.
    void setConnectionText(const QString &text, bool remote = false);
    int userId() const { return m_userId; }

    QLineEdit *edtUser() const { return m_edtUser; }
    QLineEdit *edtPassword() const { return m_edtPassword; }
    QPushButton *btnOK() const { return m_btnOK; }
    QPushButton *btnCancel() const { return m_btnCancel; }

public Q_SLOTS:
    void accept() override;

private:
    ShellLoginFunc m_login;
    QLineEdit *m_edtUser;
    QLineEdit *m_edtPassword;
    QLabel *m_lblWhere;
    QLabel *m_lblDatabase;
    QPushButton *m_btnOK;
    QPushButton *m_btnCancel;
    int m_userId = -1;
};
