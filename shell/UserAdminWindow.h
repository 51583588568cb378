// SPDX-License-Identifier: MIT
#pragma once
// 用户管理: every user with their state, role, last log-in and lock. The system administrator adds,
// renames, disables, enables, resets a password (the temporary one shown once) and sets a role;
// the security administrator sees the list read-only and unlocks, resets the second factor and
// ends sessions. Changes made pending are drawn as pending until another holder verifies them.
#include "AdminCommon.h"

class UserAdminWindow : public AdminListWindow {
    Q_OBJECT
public:
    explicit UserAdminWindow(QWidget *parent = nullptr);

    int role() const { return m_role; }
    QPushButton *btnAdd() const { return m_btnAdd; }
    QPushButton *btnRename() const { return m_btnRename; }
    QPushButton *btnDisable() const { return m_btnDisable; }
    QPushButton *btnEnable() const { return m_btnEnable; }
    QPushButton *btnResetPassword() const { return m_btnResetPassword; }
    QPushButton *btnSetRole() const { return m_btnSetRole; }
    QPushButton *btnUnlock() const { return m_btnUnlock; }
    QPushButton *btnResetSecondFactor() const { return m_btnResetSecondFactor; }
    QPushButton *btnEndSessions() const { return m_btnEndSessions; }

    // Moves to the user's row; false when the list has none.
    bool selectUser(int id);
    // The user of the current row; 0 when none.
    int currentUser() const;
    // The pending changes for a user, one line each.
    QStringList pendingFor(int id) const;

public Q_SLOTS:
    bool refresh() override;
    // The buttons' work on the current user, after the dialog or question each asks.
    bool addUser(int id, const QString &name);
    bool renameUser(const QString &name);
    bool setRole(int role);
    bool disableUser();
    bool enableUser();
    bool resetPassword();
    bool unlockUser();
    bool resetSecondFactor();
    bool endSessions();

protected:
    QString cellTip(int row, TColumnEh *column) const override;

private:
    void askAdd();
    void askRename();
    void askRole();
    bool confirmAndCall(const QString &method, const QString &question, const QString &what);
    void showPassword(const qzadmin::Answer &answer, int id, const QString &name);
    void updateButtons();
    QString userText(int id) const;

    int m_role;
    QPushButton *m_btnAdd, *m_btnRename, *m_btnDisable, *m_btnEnable, *m_btnResetPassword, *m_btnSetRole;
    QPushButton *m_btnUnlock, *m_btnResetSecondFactor, *m_btnEndSessions;
};
