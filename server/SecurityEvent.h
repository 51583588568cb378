#pragma once
// The security events of the audit trail: their types, results and reasons in one place, and
// one event as its writer hands it over. An event never carries a password, a code, a token or
// a secret: detail names a reason or a method, nothing typed by a user beyond their ID.
#include <QString>
#include <optional>

namespace qz {

namespace security {

// Event types (vc_event).
inline const QString LoginOk = QStringLiteral("login_ok");
inline const QString LoginFailed = QStringLiteral("login_failed");
inline const QString Logout = QStringLiteral("logout");
inline const QString SessionEnded = QStringLiteral("session_ended");
inline const QString Lockout = QStringLiteral("lockout");
inline const QString Unlock = QStringLiteral("unlock");
inline const QString PasswordChange = QStringLiteral("password_change");
inline const QString TotpEnrol = QStringLiteral("totp_enrol");
inline const QString TotpReset = QStringLiteral("totp_reset");
inline const QString RightRefused = QStringLiteral("right_refused");
inline const QString ServerStart = QStringLiteral("server_start");
inline const QString ServerStop = QStringLiteral("server_stop");

// Results (vc_result).
inline const QString Success = QStringLiteral("success");
inline const QString Failure = QStringLiteral("failure");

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
