// SPDX-License-Identifier: MIT
#include "IdentityDialogs.h"

#include "qzqrcode.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Asks for a one-time code, a new password or the binding of an authenticator, and strings these
// dialogs together as the steps of a log-in. In runLoginSteps() the reply's step picks the dialog,
// the answer goes into the request, and the reply to that request picks the next step. CodeDialog
// just collects a code and closes; the other two call a submit function from accept() and stay
// open with the error until it returns true. The request is kept through the loop, so later sends
// carry the earlier answers too.
constexpr int kCodeDigits = 6;

QLabel *errorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("lblError"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #c00000;"));
    // Hidden, it takes no room in the layout until showError() gives it a text.
    label->hide();
    return label;
}

QLineEdit *codeEdit(QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("edtCode"));
    edit->setMaxLength(kCodeDigits);
    // The pattern accepts short and empty text, so the full length is left to isCode(). Its 6 is
    // written out and has to change together with kCodeDigits. The edit owns the validator.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), edit));
    edit->setPlaceholderText(QStringLiteral("6位数字"));
    return edit;
}

bool isCode(const QString &text)
{
    if (text.size() != kCodeDigits)
        return false;
    // Compares with '0' to '9' because QChar::isDigit() would also accept digits of other scripts,
    // such as full-width ones.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Builds the button row and hands both buttons back through the pointers, which have to be valid.
QDialogButtonBox *okCancel(QDialog *dialog, QPushButton **ok, QPushButton **cancel)
{
    auto *buttons = new QDialogButtonBox(dialog);
    *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    (*ok)->setObjectName(QStringLiteral("btnOK"));
    (*ok)->setDefault(true);
    *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    (*cancel)->setObjectName(QStringLiteral("btnCancel"));
    // accept() is virtual, so although QDialog's is named here, the override of the dialog passed
    // in runs and can refuse to close.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLineEdit *passwordEdit(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

// This text just informs. The dialog itself tests for empty fields, a differing repeat and, when
// the old password is asked for, an unchanged one; the other rules are left to the submit
// function.
QString passwordRulesText()
{
    return QStringLiteral("密码规则：至少8个字符，含大写字母、小写字母、数字、其他字符中的至少三种；"
                          "不能是用户ID或姓名；不能与最近5次用过的密码相同。");
}

// Puts a space before every fourth character except the first: "ABCDEFGHIJ" becomes "ABCD EFGH
// IJ". The reserve of 10 + 10 / 4 = 12 fits that exactly, and no space is left at the end.
QString groupedSecret(const QString &secret)
{
    QString out;
    out.reserve(secret.size() + secret.size() / 4);
    for (qsizetype i = 0; i < secret.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += QLatin1Char(' ');
        out += secret.at(i);
    }
    return out;
}

// ---- CodeDialog ------------------------------------------------------------------------------

CodeDialog::CodeDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("动态口令"));
    setObjectName(QStringLiteral("CodeDialog"));
    m_lblMessage = new QLabel(this);
    m_lblMessage->setObjectName(QStringLiteral("lblMessage"));
    m_lblMessage->setWordWrap(true);
    setMessage(QString());
    m_edtCode = codeEdit(this);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("动态口令："), m_edtCode);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lblMessage);
    layout->addLayout(form);
    layout->addWidget(okCancel(this, &m_btnOK, &m_btnCancel));
    setMinimumWidth(340);
    m_edtCode->setFocus();
}

// An empty text brings back the standard prompt, whereas ChangePasswordDialog::setMessage() hides
// its label.
void CodeDialog::setMessage(const QString &text)
{
    m_lblMessage->setText(text.isEmpty() ? QStringLiteral("请输入手机身份验证器上显示的6位动态口令。") : text);
}

QString CodeDialog::code() const
{
    return m_edtCode->text().trimmed();
}

// Checks the form alone. Whether the code is right shows after the dialog has closed and
// runLoginSteps() has sent it; if a code is asked for again, a new dialog opens with the server's
// text.
void CodeDialog::accept()
{
    if (!isCode(code())) {
        m_lblMessage->setText(QStringLiteral("动态口令是6位数字，请重新输入。"));
        m_edtCode->setFocus();
        m_edtCode->selectAll();
        return;
    }
    QDialog::accept();
}

// ---- ChangePasswordDialog --------------------------------------------------------------------

ChangePasswordDialog::ChangePasswordDialog(PasswordSubmitFunc submit, bool askOld, QWidget *parent)
    : QDialog(parent), m_submit(std::move(submit)), m_askOld(askOld)
{
    setWindowTitle(QStringLiteral("修改密码"));
    setObjectName(QStringLiteral("ChangePasswordDialog"));
    m_lblMessage = new QLabel(this);
    m_lblMessage->setObjectName(QStringLiteral("lblMessage"));
    m_lblMessage->setWordWrap(true);
    m_lblMessage->hide();
    m_edtOld = passwordEdit(QStringLiteral("edtOld"), this);
    m_edtNew = passwordEdit(QStringLiteral("edtNew"), this);
    m_edtRepeat = passwordEdit(QStringLiteral("edtRepeat"), this);
    m_lblRules = new QLabel(passwordRulesText(), this);
    m_lblRules->setObjectName(QStringLiteral("lblRules"));
    m_lblRules->setWordWrap(true);
    m_lblError = errorLabel(this);

    auto *form = new QFormLayout;
    // The old-password field exists either way, since accept() and clearFields() use it. When it
    // is not asked for, it stays hidden outside the form and submit gets an empty old password.
    if (askOld)
        form->addRow(QStringLiteral("原密码："), m_edtOld);
    else
        m_edtOld->hide();
    form->addRow(QStringLiteral("新密码："), m_edtNew);
    form->addRow(QStringLiteral("确认新密码："), m_edtRepeat);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lblMessage);
    layout->addLayout(form);
    layout->addWidget(m_lblRules);
    layout->addWidget(m_lblError);
    layout->addWidget(okCancel(this, &m_btnOK, &m_btnCancel));
    setMinimumWidth(420);
    (askOld ? m_edtOld : m_edtNew)->setFocus();
}

void ChangePasswordDialog::setMessage(const QString &text)
{
    m_lblMessage->setText(text);
    m_lblMessage->setVisible(!text.isEmpty());
}

void ChangePasswordDialog::showError(const QString &text)
{
    m_lblError->setText(text);
    m_lblError->setVisible(!text.isEmpty());
}

// The checks run in order and the first that fails sets the message. m_submit sits last in the
// chain, so it is called only with input that passed them all, and it may fill in error itself.
// Without a submit function the dialog cannot be accepted and shows the general failure text.
void ChangePasswordDialog::accept()
{
    const QString oldPassword = m_edtOld->text();
    const QString newPassword = m_edtNew->text();
    QString error;
    QLineEdit *focus = m_edtNew;
    if (m_askOld && oldPassword.isEmpty()) {
        error = QStringLiteral("请输入原密码。");
        focus = m_edtOld;
    } else if (newPassword.isEmpty()) {
        error = QStringLiteral("请输入新密码。");
    } else if (newPassword != m_edtRepeat->text()) {
        error = QStringLiteral("两次输入的新密码不一致，请重新输入。");
    } else if (m_askOld && newPassword == oldPassword) {
        error = QStringLiteral("新密码不能与原密码相同。");
    } else if (m_submit && m_submit(oldPassword, newPassword, &error)) {
        // The dialog object outlives its closing, so the passwords are taken out of the fields
        // first.
        clearFields();
        QDialog::accept();
        return;
    } else if (error.isEmpty()) {
        error = QStringLiteral("密码未能修改。");
    }
    showError(error);
    // Masked text cannot be checked by eye, so both new fields are to be typed again. When just
    // the old password is missing, they keep what was entered.
    if (focus == m_edtNew) {
        m_edtNew->clear();
        m_edtRepeat->clear();
    }
    focus->setFocus();
}

// Escape and the window's close button end here too, so the fields are emptied on those ways out
// as well.
void ChangePasswordDialog::reject()
{
    clearFields();
    QDialog::reject();
}

void ChangePasswordDialog::clearFields()
{
    m_edtOld->clear();
    m_edtNew->clear();
    m_edtRepeat->clear();
}

// ---- EnrolmentDialog -------------------------------------------------------------------------

EnrolmentDialog::EnrolmentDialog(const QString &secret, const QString &uri, CodeSubmitFunc submit, QWidget *parent)
    : QDialog(parent), m_submit(std::move(submit))
{
    setWindowTitle(QStringLiteral("动态口令绑定"));
    setObjectName(QStringLiteral("EnrolmentDialog"));
    auto *intro = new QLabel(QStringLiteral("请用手机上的身份验证器（支持基于时间的动态口令）扫描下面的二维码，"
                                            "或手工输入密钥，再输入验证器显示的6位动态口令完成绑定。\n"
                                            "密钥只显示这一次，请勿截图或转告他人。"),
                             this);
    intro->setWordWrap(true);
    m_lblQr = new QLabel(this);
    m_lblQr->setObjectName(QStringLiteral("lblQr"));
    m_lblQr->setAlignment(Qt::AlignCenter);
    m_lblSecret = new QLabel(this);
    m_lblSecret->setObjectName(QStringLiteral("lblSecret"));
    m_lblSecret->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(mono.pointSize() + 2);
    m_lblSecret->setFont(mono);
    m_edtCode = codeEdit(this);
    m_lblError = errorLabel(this);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("密钥："), m_lblSecret);
    form->addRow(QStringLiteral("动态口令："), m_edtCode);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_lblQr);
    layout->addLayout(form);
    layout->addWidget(m_lblError);
    layout->addWidget(okCancel(this, &m_btnOK, &m_btnCancel));
    setMinimumWidth(440);
    setEnrolment(secret, uri);
    m_edtCode->setFocus();
}

// Called by the constructor and again, with the dialog open, when the server has replaced the
// secret. The code and the text for typing have to change together, or the user would bind the
// wrong one.
void EnrolmentDialog::setEnrolment(const QString &secret, const QString &uri)
{
    // A null image means the text could not be encoded; binding still works by typing the secret.
    const QImage image = QrCodeImage(uri, 5);
    if (image.isNull()) {
        m_lblQr->setPixmap(QPixmap());
        m_lblQr->setText(QStringLiteral("无法生成二维码，请手工输入密钥。"));
    } else {
        m_lblQr->setPixmap(QPixmap::fromImage(image));
    }
    m_lblSecret->setText(groupedSecret(secret));
    // A code typed so far belongs to the earlier secret.
    m_edtCode->clear();
}

void EnrolmentDialog::showError(const QString &text)
{
    m_lblError->setText(text);
    m_lblError->setVisible(!text.isEmpty());
}

// m_submit may call setEnrolment() on this dialog before it returns false. The error is therefore
// shown afterwards, beside the new secret.
void EnrolmentDialog::accept()
{
    const QString code = m_edtCode->text().trimmed();
    QString error;
    if (!isCode(code)) {
        error = QStringLiteral("动态口令是6位数字，请重新输入。");
    } else if (m_submit && m_submit(code, &error)) {
        QDialog::accept();
        return;
    } else if (error.isEmpty()) {
        error = QStringLiteral("绑定未能完成。");
    }
    showError(error);
    m_edtCode->setFocus();
    m_edtCode->selectAll();
}

// QDialog's accept() and reject() both end in done(), so this one override covers confirming,
// cancelling and closing the window.
void EnrolmentDialog::done(int result)
{
    // Shown once: the secret leaves the screen with the dialog.
    m_lblSecret->clear();
    m_lblQr->clear();
    QDialog::done(result);
}

// ---- the steps of a log-in -------------------------------------------------------------------

LoginReply runLoginSteps(QWidget *parent, const ShellLoginFunc &send, LoginRequest request, LoginReply reply,
                         bool *cancelled)
{
    *cancelled = false;
    // Every step waits for the user, who ends it by answering or cancelling.
    for (;;) {
        switch (reply.step) {
        case LoginReply::Done:
        case LoginReply::Refused:
            return reply;
        case LoginReply::NeedCode: {
            CodeDialog dialog(parent);
            // Empty at first, which gives the standard prompt; after a rejected code it can carry
            // the server's reason.
            dialog.setMessage(reply.error);
            if (dialog.exec() != QDialog::Accepted) {
                *cancelled = true;
                // The reply still names the unanswered step, so the caller has to tell a cancelled
                // log-in by *cancelled.
                return reply;
            }
            // Stays in the request, so a password step that follows sends the code along.
            request.code = dialog.code();
            reply = send(request);
            break;
        }
        case LoginReply::NeedNewPassword: {
            // Declared before the dialog because the submit function, run inside exec(), stores
            // the server's reply here for use after closing.
            LoginReply next;
            ChangePasswordDialog dialog(
                [&](const QString &, const QString &newPassword, QString *error) {
                    request.newPassword = newPassword;
                    next = send(request);
                    // The rules' refusal: the server asks again, the dialog stays.
                    if (next.step == LoginReply::NeedNewPassword) {
                        *error = next.error;
                        return false;
                    }
                    // Any other step closes the dialog, a refusal included; the loop then deals
                    // with it.
                    return true;
                },
                false, parent);
            dialog.setMessage(reply.error.isEmpty() ? QStringLiteral("登录前请先设置新密码。") : reply.error);
            if (dialog.exec() != QDialog::Accepted) {
                *cancelled = true;
                return reply;
            }
            // An accepted dialog means the submit function returned true, so next holds a real
            // reply by now.
            reply = next;
            break;
        }
        case LoginReply::NeedEnrolment: {
            LoginReply next;
            // The submit function is built before the dialog it has to update, so it reaches it
            // through this pointer, which is null until set below.
            QPointer<EnrolmentDialog> shown;
            EnrolmentDialog dialog(reply.enrolSecret, reply.enrolUri,
                                   [&](const QString &code, QString *error) {
                                       request.code = code;
                                       next = send(request);
                                       if (next.step == LoginReply::NeedEnrolment) {
                                           // The earlier secret is void; the new one is shown.
                                           if (shown)
                                               shown->setEnrolment(next.enrolSecret, next.enrolUri);
                                           *error = next.error.isEmpty()
                                                        ? QStringLiteral("动态口令不正确，已生成新的密钥，请重新扫描二维码。")
                                                        : next.error;
                                           return false;
                                       }
                                       return true;
                                   },
                                   parent);
            // Has to be set before exec(); otherwise a replaced secret would not be shown and the
            // user would go on with the void one.
            shown = &dialog;
            if (!reply.error.isEmpty())
                dialog.showError(reply.error);
            if (dialog.exec() != QDialog::Accepted) {
                *cancelled = true;
                return reply;
            }
            reply = next;
            break;
        }
        }
    }
}
