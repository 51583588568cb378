// SPDX-License-Identifier: MIT
#pragma once
// Users as the suites need them: added by the administrator, then through the first log-in at
// which every such user sets a password of their own, so that the suites' log-ins are done at
// once.
#include "BusinessServer.h"

#include <QString>

namespace qztest {

// A password the rules accept (length, three kinds of characters).
inline QString userPassword()
{
    return QStringLiteral("Pw-2024-test");
}

// The one an administrator sets before the first log-in replaces it.
inline QString administratorsPassword()
{
    return QStringLiteral("Admin-Set-2024");
}

// Adds the user and logs in once with password as the new one. False with *error.
inline bool addReadyUser(qz::BusinessServer &s, int id, const QString &name, const QString &password,
                         QString *error)
{
    if (!s.addUser(id, name, administratorsPassword(), error)) return false;
    LoginRequest request;
    request.userId = id;
    request.password = administratorsPassword();
    request.newPassword = password;
    const qz::LoginResult r = s.login(request);
    if (r.reply.step == LoginReply::Done) return true;
    if (error) *error = QStringLiteral("用户%1的首次登录未完成：%2").arg(id).arg(r.reply.error);
    return false;
}

// The suites of the business methods log in with the password alone.
inline bool withoutSecondFactor(qz::BusinessServer &s, QString *error)
{
    return s.setParam(QStringLiteral("QZ_TOTP_REQUIRED"), QStringLiteral("0"), error);
}

} // namespace qztest
