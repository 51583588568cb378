// SPDX-License-Identifier: MIT
#include "LoginDialog.h"

#include "qzmsgbox.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
// Asks for a user number and password, sends them through the given function and closes as
// accepted only when the log-in ends in Done. The number of the last successful log-in is kept in
// QSettings under this key: the constructor fills it in and accept() writes it back. accept()
// checks the number, makes the first request and hands its answer to runLoginSteps() for further
// steps; the reply and the user number are stored before the dialog closes.
const QString kLastUserKey = QStringLiteral("login/lastUserId");
}

LoginDialog::LoginDialog(ShellLoginFunc login, QWidget *parent)
    : QDialog(parent), m_login(std::move(login))
{
    setWindowTitle(QStringLiteral("登录 - 基金核算系统"));
    setObjectName(QStringLiteral("LoginDialog"));

    auto *title = new QLabel(QStringLiteral("基金核算系统"), this);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);

    m_edtUser = new QLineEdit(this);
    m_edtUser->setObjectName(QStringLiteral("edtUser"));
    // Nine digits at most, so a number the validator lets through fits an int. An empty field can
    // still be submitted, and accept() turns it away.
    m_edtUser->setValidator(new QIntValidator(0, 999999999, m_edtUser));
    m_edtPassword = new QLineEdit(this);
    m_edtPassword->setObjectName(QStringLiteral("edtPassword"));
    m_edtPassword->setEchoMode(QLineEdit::Password);
    m_lblDatabase = new QLabel(this);
    m_lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    m_lblDatabase->setWordWrap(true);
    m_lblDatabase->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户 ID："), m_edtUser);
    form->addRow(QStringLiteral("密码："), m_edtPassword);
    m_lblWhere = new QLabel(QStringLiteral("数据库："), this);
    form->addRow(m_lblWhere, m_lblDatabase);
    m_lblDemo = new QLabel(QStringLiteral("这是演示数据库，演示用户为 1001、1002、1003、1004，管理员 1、3001、3002、3003、3004、3005，密码 demo。"), this);
    m_lblDemo->setObjectName(QStringLiteral("lblDemo"));
    m_lblDemo->setWordWrap(true);
    m_lblDemo->setStyleSheet(QStringLiteral("color: #2060a0;"));
    m_lblDemo->hide();

    auto *buttons = new QDialogButtonBox(this);
    m_btnOK = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setDefault(true);
    m_btnCancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LoginDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addLayout(form);
    layout->addWidget(m_lblDemo);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    // Comes last because it fills and focuses the fields made above.
    setUserId(rememberedUserId());
}

int LoginDialog::rememberedUserId()
{
    bool ok = false;
    const int id = QSettings().value(kLastUserKey).toInt(&ok);
    // 0 counts as a user number; a missing, unreadable or negative value gives -1, which
    // setUserId() shows as an empty field.
    return ok && id >= 0 ? id : -1;
}

void LoginDialog::rememberUserId(int userId)
{
    QSettings settings;
    settings.setValue(kLastUserKey, userId);
}

void LoginDialog::setDemoDatabase(bool demo)
{
    m_lblDemo->setVisible(demo);
}

void LoginDialog::setUserId(int userId)
{
    m_edtUser->setText(userId >= 0 ? QString::number(userId) : QString());
    (userId >= 0 ? m_edtPassword : m_edtUser)->setFocus();
}

void LoginDialog::setConnectionText(const QString &text, bool remote)
{
    m_lblWhere->setText(remote ? QStringLiteral("应用服务器：") : QStringLiteral("数据库："));
    m_lblDatabase->setText(text);
}

void LoginDialog::accept()
{
    bool ok = false;
    const int id = m_edtUser->text().trimmed().toInt(&ok);
    if (!ok) {
        qzMsgBox(QStringLiteral("请输入用户 ID（数字）。"), QStringLiteral("登录"), QZ_MB_ICONWARNING);
        m_edtUser->setFocus();
        return;
    }
    if (!m_login)
        return;
    LoginRequest request;
    request.userId = id;
    request.password = m_edtPassword->text();
    LoginReply reply = m_login(request);
    // The hint is switched on even when the log-in is refused, and before the dialogs of any
    // further steps open over this one.
    if (reply.demo)
        setDemoDatabase(true);
    bool cancelled = false;
    reply = runLoginSteps(this, m_login, request, reply, &cancelled);
    request.password.clear();
    // The password is never kept after a refusal.
    m_edtPassword->clear();
    // Anything but Done leaves the dialog open with the number still filled in. A cancelled step
    // gets no message box, since the user ended it.
    if (reply.step != LoginReply::Done) {
        if (!cancelled)
            qzMsgBox(reply.error.isEmpty() ? QStringLiteral("登录失败。") : reply.error, QStringLiteral("登录"),
                     QZ_MB_ICONERROR);
        m_edtPassword->setFocus();
        return;
    }
    m_reply = reply;
    // The answer's number wins when it is not negative: rc 1001 is stored as 1001, while with rc
    // -1 the typed number is kept.
    m_userId = reply.rc >= 0 ? reply.rc : id;
    rememberUserId(m_userId);
    QDialog::accept();
}
