// SPDX-License-Identifier: MIT
#pragma once
// The security events of the audit trail: their types, results and reasons in one place, and
// one event as its writer hands it over. An event never carries a password, a code, a token or
// a secret: detail names a reason or a method, nothing typed by a user beyond their ID. The
// types and results are in QzAudit.h, which the shell's audit window reads too.
#include "QzAudit.h"

#include <QString>
#include <optional>

namespace qz {

namespace security {

// Why a log-in failed (detail of login_failed).
inline const QString WrongPassword = QStringLiteral("wrong_password");
inline const QString Locked = QStringLiteral("locked");
inline const QString Disabled = QStringLiteral("disabled");
inline const QString UnknownId = QStringLiteral("unknown_id");
inline const QString CodeWrong = QStringLiteral("code_wrong");

// Why sessions ended (detail of session_ended).
inline const QString ByPasswordChange = QStringLiteral("password_change");
inline const QString ByDisable = QStringLiteral("disable");
inline const QString ByIdle = QStringLiteral("idle");
inline const QString ByRestore = QStringLiteral("restore");
inline const QString ByNewerSession = QStringLiteral("newer_session");

// Longest stored texts; longer ones are cut.
constexpr int kSourceChars = 64;
constexpr int kClientHostChars = 255;
constexpr int kOsUserChars = 64;
constexpr int kObjectChars = 200;
constexpr int kDetailChars = 400;

// A text a client reported (its host or its operating-system user): control characters dropped
// and cut to at most maxChars, in one pass over at most maxChars * 4 characters of it.
QString clientText(const QString &text, int maxChars);

// The detail of a refused call, as stored: the account set (0: the window) and the right or rule
// it was refused for (RightRefusal's code), in the auditor's words ("窗口权限：任一").
QString refusalDetail(int book, const QString &code);
// A stored detail as the auditor reads it: the reasons' codes and the forms older servers wrote
// ("window right=any", "idle", "unlock by 3002") in Chinese; any other text as it is.
QString detailText(const QString &stored);

} // namespace security

struct SecurityEvent {
    QString type;               // security::LoginOk, ...
    QString result;             // security::Success or security::Failure
    std::optional<int> user;    // the user it concerns; a failed log-in's claimed ID
    QString source;             // the request's address; "local" for in-process callers
    QString clientHost;         // as the client reported it; empty when it did not
    QString osUser;             // the client's operating-system user, where reported
    QString object;             // what it acted on: a method, a user, an address
    QString detail;             // the reason or the right missing; never a secret
};

} // namespace qz
