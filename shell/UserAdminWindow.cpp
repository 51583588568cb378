// SPDX-License-Identifier: MIT
#include "UserAdminWindow.h"

#include "Dllinterface.h"
#include "QzAdmin.h"
#include "TADODataSet.h"
#include "TDBGridEh.h"
#include "Variants.h"
#include "qzmsgbox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace qz::admin;

// Shows the users in a grid and sends each administrative action on them to the server. A button
// leads to an ask method or straight to a public slot; the slot checks its input, calls the server
// and passes the answer to finish(), whose false result ends the action. Two sources feed the
// display: the user rowset and the list of pending changes, which refresh() reads in that order
// and merges. The current grid row is the shared state: the actions on an existing user take their
// target from it, and updateButtons() follows it.
const QString kCaption = QStringLiteral("用户管理");
// Shared by the input limit of the add dialog and by nameProblem(), which also covers names that
// come from the rename prompt, where no limit is set.
constexpr int kMaxNameLength = 64;

// Paired by position with roleTexts(); the role column uses the two as key list and pick list, so
// both must keep the same length and order.
QStringList roleKeys()
{
    return {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
}

// The position of a text doubles as the role number: askRole() passes the index of the chosen text
// to setRole(). Reordering this list would assign the wrong role.
QStringList roleTexts()
{
    return {roleName(NoRole), roleName(SystemAdmin), roleName(SecurityAdmin), roleName(AuditAdmin)};
}

// A user's name as the server takes it: not empty, not too long.
QString nameProblem(const QString &name)
{
    // Both tests work on the trimmed name, as do the calls that send it, so a name of spaces
    // counts as empty and outer spaces do not count towards the limit. An empty result means the
    // name is acceptable.
    if (name.trimmed().isEmpty()) return QStringLiteral("请输入用户名称");
    if (name.trimmed().size() > kMaxNameLength)
        return QStringLiteral("用户名称最多%1个字符").arg(kMaxNameLength);
    return QString();
}

// 新增: the new user's number and name.
class AddUserDialog : public QDialog {
public:
    // OK is tied to a check instead of directly to accept(), so the dialog closes as accepted only
    // when number and name both pass. The caller reads the two edits after exec(), while the
    // dialog object still exists.
    explicit AddUserDialog(QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("dlgAddUser"));
        setWindowTitle(QStringLiteral("新增用户"));
        id = new QLineEdit(this);
        id->setObjectName(QStringLiteral("edtUserID"));
        // The validator only restricts typing; an empty field or a lone 0 is an intermediate state
        // it lets stand, which is why OK tests the number again.
        id->setValidator(new QIntValidator(1, 999999999, id));
        name = new QLineEdit(this);
        name->setObjectName(QStringLiteral("edtUserName"));
        name->setMaxLength(kMaxNameLength);
        auto *form = new QFormLayout;
        form->addRow(QStringLiteral("用户编号"), id);
        form->addRow(QStringLiteral("用户名称"), name);
        auto *note = new QLabel(QStringLiteral("新用户得到一个临时密码，首次登录时须修改。"), this);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            // toInt() gives 0 for an empty field, so this one test covers both a missing number
            // and a zero.
            if (id->text().toInt() <= 0) {
                qzMsgBox(QStringLiteral("请输入用户编号（正整数）"), windowTitle(), QZ_MB_ICONWARNING);
                id->setFocus();
                return;
            }
            if (const QString p = nameProblem(name->text()); !p.isEmpty()) {
                qzMsgBox(p, windowTitle(), QZ_MB_ICONWARNING);
                name->setFocus();
                return;
            }
            accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(note);
        layout->addWidget(buttons);
    }
    QLineEdit *id;
    QLineEdit *name;
};

bool isPending(const qzadmin::Change &c)
{
    return c.state == ChangePending;
}

} // namespace

// The role is read once, here, and decides which buttons are visible for the life of the window;
// updateButtons() later changes only whether they are enabled. All buttons must exist before the
// data set signals are connected and refresh() runs, because updateButtons() dereferences them.
UserAdminWindow::UserAdminWindow(QWidget *parent)
    : AdminListWindow(QStringLiteral("frmUserAdmin"), kCaption, parent), m_role(qzadmin::ownRole())
{
    m_btnAdd = addButton(QStringLiteral("btnAdd"), QStringLiteral("新增"));
    m_btnRename = addButton(QStringLiteral("btnRename"), QStringLiteral("改名"));
    m_btnDisable = addButton(QStringLiteral("btnDisable"), QStringLiteral("停用"));
    m_btnEnable = addButton(QStringLiteral("btnEnable"), QStringLiteral("启用"));
    m_btnResetPassword = addButton(QStringLiteral("btnResetPassword"), QStringLiteral("重置密码"));
    m_btnSetRole = addButton(QStringLiteral("btnSetRole"), QStringLiteral("设置角色"));
    m_btnUnlock = addButton(QStringLiteral("btnUnlock"), QStringLiteral("解锁"));
    m_btnResetSecondFactor = addButton(QStringLiteral("btnResetSecondFactor"), QStringLiteral("重置双因素"));
    m_btnEndSessions = addButton(QStringLiteral("btnEndSessions"), QStringLiteral("结束会话"));
    // Each role sees its own work; the server checks the role on every call besides.
    for (QPushButton *b :
         {m_btnAdd, m_btnRename, m_btnDisable, m_btnEnable, m_btnResetPassword, m_btnSetRole})
        b->setVisible(m_role == SystemAdmin);
    for (QPushButton *b : {m_btnUnlock, m_btnResetSecondFactor, m_btnEndSessions})
        b->setVisible(m_role == SecurityAdmin);

    TDBGridEh *g = grid();
    g->BeginUpdate();
    addColumn(QStringLiteral("L_ID"), QStringLiteral("用户编号"), 70, Qt::AlignRight);
    addColumn(QStringLiteral("VC_NAME"), QStringLiteral("用户名称"), 140);
    TColumnEh *state = addColumn(QStringLiteral("L_DISABLED"), QStringLiteral("状态"), 50, Qt::AlignCenter);
    // Keys and texts pair by position: L_DISABLED 0 reads as 启用 and 1 as 停用.
    state->setKeyList({QStringLiteral("0"), QStringLiteral("1")});
    state->setPickList({QStringLiteral("启用"), QStringLiteral("停用")});
    TColumnEh *role = addColumn(QStringLiteral("L_ROLE"), QStringLiteral("角色"), 90);
    role->setKeyList(roleKeys());
    role->setPickList(roleTexts());
    addColumn(QStringLiteral("D_LAST_LOGIN"), QStringLiteral("最后登录"), 150)->OnGetCellParams =
        [](TColumnEh *c, bool, TColCellParamsEh &p) { p.Text = qzadmin::timeText(c->FieldValueAt(p.Row)); };
    addColumn(QStringLiteral("VC_LAST_ADDRESS"), QStringLiteral("最后登录地址"), 120);
    // The text is computed from two other fields of the same row. With L_LOCKED at 0 the cell is
    // blank; at 1 it shows 已锁定, followed by the end time when D_LOCKED_UNTIL yields one.
    addColumn(QStringLiteral("_LOCK"), QStringLiteral("锁定"), 190)->OnGetCellParams =
        [](TColumnEh *c, bool, TColCellParamsEh &p) {
            const bool locked = c->Grid()->FieldValueAt(p.Row, QStringLiteral("L_LOCKED")).toInt() == 1;
            const QString until =
                qzadmin::timeText(c->Grid()->FieldValueAt(p.Row, QStringLiteral("D_LOCKED_UNTIL")));
            p.Text = !locked           ? QString()
                     : until.isEmpty() ? QStringLiteral("已锁定")
                                       : QStringLiteral("已锁定至 %1").arg(until);
        };
    // Another computed column, looked up by the row's user number on each request, so it reflects
    // whatever pendingChanges() holds at that moment.
    addColumn(QStringLiteral("_PENDING"), QStringLiteral("待复核"), 260)->OnGetCellParams =
        [this](TColumnEh *c, bool, TColCellParamsEh &p) {
            p.Text = pendingFor(c->Grid()->FieldValueAt(p.Row, QStringLiteral("L_ID")).toInt())
                         .join(QStringLiteral("；"));
        };
    g->EndUpdate();
    // A user with a change waiting is drawn in the pending colours.
    g->OnGetRowStyle = [this](int row) {
        // A row without pending changes gets the default-constructed style, which leaves its
        // colours unset here.
        TRowStyleEh s;
        if (!pendingFor(grid()->FieldValueAt(row, QStringLiteral("L_ID")).toInt()).isEmpty()) {
            s.Foreground = qzadmin::pendingTextColor();
            s.Background = qzadmin::pendingBackground();
        }
        return s;
    };

    connect(m_btnAdd, &QPushButton::clicked, this, &UserAdminWindow::askAdd);
    connect(m_btnRename, &QPushButton::clicked, this, &UserAdminWindow::askRename);
    connect(m_btnSetRole, &QPushButton::clicked, this, &UserAdminWindow::askRole);
    connect(m_btnDisable, &QPushButton::clicked, this, &UserAdminWindow::disableUser);
    connect(m_btnEnable, &QPushButton::clicked, this, &UserAdminWindow::enableUser);
    connect(m_btnResetPassword, &QPushButton::clicked, this, &UserAdminWindow::resetPassword);
    connect(m_btnUnlock, &QPushButton::clicked, this, &UserAdminWindow::unlockUser);
    connect(m_btnResetSecondFactor, &QPushButton::clicked, this, &UserAdminWindow::resetSecondFactor);
    connect(m_btnEndSessions, &QPushButton::clicked, this, &UserAdminWindow::endSessions);
    connect(dataSet(), &TADODataSet::currentChanged, this, &UserAdminWindow::updateButtons);
    // A reset replaces the rows under the current position, so the button states have to be worked
    // out again, just as after a move.
    connect(dataSet(), &TADODataSet::dataReset, this, &UserAdminWindow::updateButtons);
    refresh();
}

// Scans the whole change list on each call, and the grid calls it for cell text, row style and
// tips, so it has to stay cheap and must not call the server. Number 0 matches nothing, since that
// is what toInt() gives for a row with no user number. A change without a summary is represented
// by the name of its state.
QStringList UserAdminWindow::pendingFor(int id) const
{
    QStringList out;
    for (const qzadmin::Change &c : pendingChanges())
        if (isPending(c) && c.targetUser == id && id != 0)
            out << (c.summary.isEmpty() ? changeStateName(c.state) : c.summary);
    return out;
}

// The column is ignored: every cell of a row gives the same tip, and a row with nothing pending
// gives an empty one.
QString UserAdminWindow::cellTip(int row, TColumnEh *) const
{
    const QStringList pending = pendingFor(grid()->FieldValueAt(row, QStringLiteral("L_ID")).toInt());
    return pending.isEmpty() ? QString() : qzadmin::pendingTip(pending.join(QStringLiteral("；")));
}

// On failure the grid is emptied before the message appears, so no outdated users stand behind it.
// On success the pending changes are read before setRows(), because both the merge below and the
// drawing of the rows look them up.
bool UserAdminWindow::refresh()
{
    const qzadmin::Answer a = qzadmin::call(UsersMethod);
    if (!a.ok) {
        setRows(RecordsetPtr(), QStringLiteral("读取失败"));
        qzMsgBox(a.error, kCaption, QZ_MB_ICONERROR);
        return false;
    }
    readPendingChanges();
    RecordsetPtr rows = a.rows;
    // A user whose adding waits for verification is listed already, as pending.
    if (rows) {
        const int idField = rows->fieldIndex(QStringLiteral("L_ID"));
        const int nameField = rows->fieldIndex(QStringLiteral("VC_NAME"));
        // Holds the numbers already in the rowset, so that a pending addition is not listed twice.
        QSet<int> listed;
        for (int r = 0; idField >= 0 && r < rows->recordCount(); ++r)
            listed.insert(rows->valueAt(r, idField).toInt());
        for (const qzadmin::Change &c : pendingChanges()) {
            // Only pending additions of unlisted users get a row of their own; other changes show
            // on the row of the user they concern. Without an L_ID column nothing can be matched,
            // so nothing is added.
            if (!isPending(c) || c.method != AddUserMethod || listed.contains(c.targetUser) || idField < 0)
                continue;
            // Fields other than number and name stay null. If the server lists users 1 and 2 and
            // an addition of 7 is pending, row 7 is appended and the count reads 3.
            QVector<QVariant> values(rows->fieldCount());
            values[idField] = c.targetUser;
            if (nameField >= 0) {
                const QVariant name = c.afterValue("vc_name");
                values[nameField] = name.isValid() ? name : QVariant(c.name);
            }
            rows->appendRow(values);
            // Keeps a second pending addition with the same number from adding another row.
            listed.insert(c.targetUser);
        }
    }
    setRows(rows, QStringLiteral("共 %1 个用户").arg(rows ? rows->recordCount() : 0), QStringLiteral("L_ID"));
    updateButtons();
    return true;
}

bool UserAdminWindow::selectUser(int id)
{
    // The active() test comes first, so locate() is not tried on a closed data set.
    return dataSet()->active() && dataSet()->locate(QStringLiteral("L_ID"), id);
}

int UserAdminWindow::currentUser() const
{
    return currentValue(QStringLiteral("L_ID")).toInt();
}

// The name is known only for the current row, so any other id gets its number alone. The name is
// inserted last, so a "%1" inside it is not taken for a placeholder.
QString UserAdminWindow::userText(int id) const
{
    const QString name = VarToStr(currentValue(QStringLiteral("VC_NAME")));
    return name.isEmpty() || currentUser() != id ? QStringLiteral("用户%1").arg(id)
                                                 : QStringLiteral("用户%1 %2").arg(id).arg(name);
}

// Add is left out because it needs no current row. Disable and enable exclude each other, and
// unlock also requires a lock. With no current row the id is 0 and every button handled here is
// disabled.
void UserAdminWindow::updateButtons()
{
    const int id = currentUser();
    const bool row = id > 0;
    // One's own account is not administered here: the server refuses it, the buttons say so first.
    const bool other = row && id != CurrentUserID();
    const bool disabled = currentValue(QStringLiteral("L_DISABLED")).toInt() == 1;
    const bool locked = currentValue(QStringLiteral("L_LOCKED")).toInt() == 1;
    m_btnRename->setEnabled(other);
    m_btnDisable->setEnabled(other && !disabled);
    m_btnEnable->setEnabled(other && disabled);
    m_btnResetPassword->setEnabled(other);
    m_btnSetRole->setEnabled(other);
    m_btnUnlock->setEnabled(other && locked);
    m_btnResetSecondFactor->setEnabled(other);
    m_btnEndSessions->setEnabled(other);
}

void UserAdminWindow::askAdd()
{
    AddUserDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) addUser(dialog.id->text().toInt(), dialog.name->text().trimmed());
}

void UserAdminWindow::askRename()
{
    const int id = currentUser();
    if (id <= 0) return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("改名"), QStringLiteral("%1的新名称：").arg(userText(id)),
                              QLineEdit::Normal, VarToStr(currentValue(QStringLiteral("VC_NAME"))), &ok);
    // ok is false on cancel, which keeps that apart from an emptied field; the latter goes on to
    // renameUser() and gets its message there.
    if (ok) renameUser(name);
}

void UserAdminWindow::askRole()
{
    const int id = currentUser();
    if (id <= 0) return;
    bool ok = false;
    const int held = currentValue(QStringLiteral("L_ROLE")).toInt();
    // The held role preselects the entry, clamped to 0..3 so that an unexpected value such as 7
    // still gives a valid index (3). The list is not editable, so the returned text is one of
    // roleTexts() and indexOf() finds it.
    const QString chosen = QInputDialog::getItem(this, QStringLiteral("设置角色"),
                                                 QStringLiteral("%1的管理角色：").arg(userText(id)),
                                                 roleTexts(), qBound(0, held, 3), false, &ok);
    if (ok) setRole(int(roleTexts().indexOf(chosen)));
}

// Checks the name itself because it is a public slot that can be called without the dialog. False
// means a bad name or an answer that finish() did not accept.
bool UserAdminWindow::addUser(int id, const QString &name)
{
    if (const QString p = nameProblem(name); !p.isEmpty()) {
        qzMsgBox(p, kCaption, QZ_MB_ICONWARNING);
        return false;
    }
    const qzadmin::Answer a = qzadmin::call(
        AddUserMethod, {{QStringLiteral("UserID"), id}, {QStringLiteral("Name"), name.trimmed()}});
    if (!finish(a, QStringLiteral("新增用户%1").arg(id))) return false;
    selectUser(id);
    // The name is passed along so the password dialog can show it without relying on the new user
    // being the current row.
    showPassword(a, id, name.trimmed());
    return true;
}

bool UserAdminWindow::renameUser(const QString &name)
{
    const int id = currentUser();
    if (id <= 0) return false;
    if (const QString p = nameProblem(name); !p.isEmpty()) {
        qzMsgBox(p, kCaption, QZ_MB_ICONWARNING);
        return false;
    }
    return finish(qzadmin::call(RenameUserMethod,
                                {{QStringLiteral("UserID"), id}, {QStringLiteral("Name"), name.trimmed()}}),
                  QStringLiteral("用户%1改名为“%2”").arg(id).arg(name.trimmed()));
}

bool UserAdminWindow::setRole(int role)
{
    const int id = currentUser();
    // Rejects a missing row or an out-of-range role silently, before any call is made.
    if (id <= 0 || role < NoRole || role > AuditAdmin) return false;
    return finish(
        qzadmin::call(SetRoleMethod, {{QStringLiteral("UserID"), id}, {QStringLiteral("Role"), role}}),
        QStringLiteral("用户%1的角色设为%2").arg(id).arg(roleName(role)));
}

// Common path of the actions that need only a user number. Both texts carry one %1: the question
// gets the user's number and name, while what gets the bare number, so 停用用户%1 becomes 停用用户12 for
// user 12. The id is taken before the question, so the call concerns the user who was named in it.
// False covers no row, a cancelled question and a failed finish().
bool UserAdminWindow::confirmAndCall(const QString &method, const QString &question, const QString &what)
{
    const int id = currentUser();
    if (id <= 0) return false;
    // Cancel is the default button, so a stray Enter does not carry out the action.
    if (qzMsgBox(question.arg(userText(id)), kCaption,
                 QZ_MB_OKCANCEL | QZ_MB_ICONQUESTION | QZ_MB_DEFBUTTON2) != QZ_IDOK)
        return false;
    const qzadmin::Answer a = qzadmin::call(method, {{QStringLiteral("UserID"), id}});
    if (!finish(a, what.arg(id))) return false;
    // Only a password reset has a password to show; the empty name makes showPassword() fall back
    // on userText().
    if (method == ResetPasswordMethod) showPassword(a, id, QString());
    return true;
}

bool UserAdminWindow::disableUser()
{
    return confirmAndCall(DisableUserMethod,
                          QStringLiteral("确定停用%1吗？停用后该用户不能登录，其会话随即结束。"),
                          QStringLiteral("停用用户%1"));
}

bool UserAdminWindow::enableUser()
{
    return confirmAndCall(EnableUserMethod, QStringLiteral("确定启用%1吗？"), QStringLiteral("启用用户%1"));
}

// The method constant passed here is what makes confirmAndCall() show the new password, so the two
// must stay in step.
bool UserAdminWindow::resetPassword()
{
    return confirmAndCall(
        ResetPasswordMethod,
        QStringLiteral("确定重置%1的密码吗？新的临时密码只显示一次，用户下次登录时须修改。"),
        QStringLiteral("重置用户%1的密码"));
}

bool UserAdminWindow::unlockUser()
{
    return confirmAndCall(UnlockMethod, QStringLiteral("确定解除%1的锁定吗？"),
                          QStringLiteral("解除用户%1的锁定"));
}

bool UserAdminWindow::resetSecondFactor()
{
    return confirmAndCall(ResetSecondFactorMethod,
                          QStringLiteral("确定重置%1的动态口令吗？该用户下次登录时须重新绑定。"),
                          QStringLiteral("重置用户%1的动态口令"));
}

bool UserAdminWindow::endSessions()
{
    return confirmAndCall(EndSessionsMethod, QStringLiteral("确定结束%1的全部会话吗？"),
                          QStringLiteral("结束用户%1的会话"));
}

// Shows nothing when the answer has no password, so callers need not know whether the change took
// effect or is pending.
void UserAdminWindow::showPassword(const qzadmin::Answer &answer, int id, const QString &name)
{
    QString password = VarToStr(answer.first("VC_PASSWORD"));
    // A pending new user gets the password when the change is verified.
    if (password.isEmpty()) return;
    const QString who = name.isEmpty() ? userText(id) : QStringLiteral("用户%1 %2").arg(id).arg(name);
    // Must be built before the fill below, or it would be handed blanks instead of the password.
    TemporaryPasswordDialog dialog(who, password, this);
    password.fill(QLatin1Char(' '));
    dialog.exec();
}
