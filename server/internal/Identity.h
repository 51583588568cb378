// SPDX-License-Identifier: MIT
#pragma once
// What the identity rules share: their system parameters, the password rules and history, the
// failed log-ins with their lock-out, and the texts a user is told.
#include "internal/SqlSession.h"

#include <QString>

namespace qz::business {

namespace identity {
inline const QString WrongPassword = QStringLiteral("用户名或密码错误");
inline const QString Disabled = QStringLiteral("该用户已停用");
inline const QString Locked = QStringLiteral("账户已锁定，请于%1后重试或联系系统管理员"); // %1: HH:mm
inline const QString CodeWrong = QStringLiteral("动态口令错误");
inline const QString CodeAsked = QStringLiteral("请输入动态口令");
inline const QString EnrolAsked =
    QStringLiteral("请用手机上的身份验证器扫描二维码（或输入密钥）登记动态口令，再输入它显示的动态口令");
inline const QString KeyUnavailable = QStringLiteral("动态口令服务不可用，请联系系统管理员");
inline const QString SecretUnreadable = QStringLiteral("动态口令数据无法读取，请联系系统管理员重置动态口令");
inline const QString NoPendingEnrolment = QStringLiteral("请先开始登记动态口令");
inline const QString PasswordTooOld = QStringLiteral("密码已超过%1天未修改，请设置新密码");
inline const QString PasswordByAdmin = QStringLiteral("密码由系统管理员设置，请设置新密码");
inline const QString OldPasswordWrong = QStringLiteral("原密码错误");
inline const QString EndedIdle = QStringLiteral("会话因长时间无操作已结束，请重新登录");
inline const QString EndedNewer = QStringLiteral("该用户已在其他地方登录，本会话已结束");
inline const QString EndedPassword = QStringLiteral("密码已修改，本会话已结束，请重新登录");
} // namespace identity

// Why a session ended (qz_session.l_ended).
enum SessionEnd : int {
    SessionLive = 0,
    SessionEndedIdle = 1,
    SessionEndedNewer = 2,
    SessionEndedPassword = 3
};

struct IdentityParams {
    int minLength = 8;
    int minKinds = 3;
    int history = 5;
    int maxAgeDays = 90;
    int lockFailures = 5;
    int lockMinutes = 30;
    int totpRequired = 1; // 0 nobody, 1 the verify right, 2 everybody
    int idleMinutes = 15;
    bool singleSession = false;
};

IdentityParams readIdentityParams(Db &db);

// The idle limit in ms (0: none). QZ_TEST_IDLE_SECONDS, for tests only, puts seconds in place
// of the parameter's minutes.
qint64 idleLimitMs(const IdentityParams &p);
// How seldom a session's last activity is written: a call within this of the last write
// changes nothing.
qint64 activityWriteIntervalMs(qint64 idleMs);

// The rules of length, kinds and the user's ID or name; the refusal naming the rule, or empty.
QString passwordRuleProblem(const IdentityParams &p, int userId, const QString &userName,
                            const QString &password);

// The stored hashes the new password may not match: the current one and the history's.
QStringList recentPasswordHashes(Db &db, int userId, int history);
// Whether password matches one of hashes (checked outside any transaction: it takes a while).
QString historyProblem(const IdentityParams &p, const QStringList &hashes, const QString &password);
// Stores a new hash as the user's password, with its time and who set it, into the history
// (only the last `history` kept).
void storePassword(Db &db, int userId, const QString &hash, bool byAdministrator, int history);

// Whether the second factor is asked of the user by the parameter.
bool secondFactorRequired(Db &db, const IdentityParams &p, int userId);

// A failed log-in of userId (known or not): the per-user delay and, at the limit, the lock-out.
struct FailureOutcome {
    qint64 delayMs = 0;
    bool locked = false; // this failure locked the account
    qint64 lockedUntil = 0;
};
// A lock-out is a security event (source: where the attempt came from).
FailureOutcome recordFailure(Db &db, int userId, const IdentityParams &p, int baseDelayMs, int maxDelayMs,
                             const QString &source = QStringLiteral("local"));

// A security event of the user's own (a lock-out, the user's new password, an enrolment, the
// end of sessions), in the caller's write transaction.
void userEvent(Db &db, const QString &type, const QString &result, int userId, const QString &source,
               const QString &detail);

// An idle session found by a call: marked ended once, with its event. Its own write.
void endIdleSession(Db &db, int userId, const SessionRef &session);

// HH:mm of a time in ms, in the server's local time.
QString clockText(qint64 ms);

} // namespace qz::business
