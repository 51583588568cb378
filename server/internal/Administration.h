// SPDX-License-Identifier: MIT
#pragma once
// The administration's changes over a transaction, shared by qzbm admin (BusinessServer's
// members) and the administrators' business methods, and what other parts read of its settings.
#include "internal/SqlSession.h"

#include <QString>

namespace qz::business {

// The administration log's action for a system parameter (its target: the parameter's name).
inline const QString kAdminParamAction = QStringLiteral("系统参数");

// The memory of new password hashes (KiB) the system parameter QZ_ARGON2_MEMORY_KIB sets (0 unset).
int configuredArgon2MemoryKib(Db &db);

// Who makes a change, for its log row and security events: qzbm's OS user and host, or an
// administrator's user ("用户N") and source address through the gateway.
struct AdminActor {
    QString osUser = QStringLiteral("unknown");
    QString host = QStringLiteral("unknown");
    QString source = QStringLiteral("local"); // the security events' source
    int user = 0;                             // 0: qzbm
    qint64 *loggedId = nullptr;               // where the change's log row's ID goes, when asked
};

// The administration log's OS user of a change made through the gateway by user.
inline QString gatewayActorName(int user)
{
    return QStringLiteral("用户%1").arg(user);
}

// Each change refuses (Failure) on bad input and writes its log row in the caller's transaction;
// with apply false it only refuses, as it would now, and changes nothing (a change made pending).
void adminAddUser(Db &db, const AdminActor &a, int id, const QString &name, const QString &password,
                  bool apply = true);
void adminRenameUser(Db &db, const AdminActor &a, int id, const QString &name, bool apply = true);
// The password as an administrator's (changed at the next log-in), every session of the user ended;
// the rules are checked here, the history by the caller when it matters.
void adminSetPassword(Db &db, const AdminActor &a, int id, const QString &password);
void adminDisableUser(Db &db, const AdminActor &a, int id, bool apply = true);
void adminEnableUser(Db &db, const AdminActor &a, int id, bool apply = true);
void adminUnlockUser(Db &db, const AdminActor &a, int id);
void adminResetSecondFactor(Db &db, const AdminActor &a, int id);
void adminEndSessions(Db &db, const AdminActor &a, int id);
void adminGrantBook(Db &db, const AdminActor &a, int userId, int book, int mask, bool apply = true);
void adminGrantForm(Db &db, const AdminActor &a, int userId, const QString &funcCode, int mask, bool apply = true);
void adminSetParam(Db &db, const AdminActor &a, const QString &name, const QString &value, bool apply = true);
// One row of the administration log in the caller's transaction (a pending change's steps);
// before and after are JSON texts, empty for nothing.
void adminLogEntry(Db &db, const AdminActor &a, const QString &action, const QString &target, const QString &before,
                   const QString &after);

// A role (qz::admin::Role) for the user: one per user, the last holder of a role kept.
void adminSetRole(Db &db, const AdminActor &a, int id, int role, bool apply = true);

} // namespace qz::business
