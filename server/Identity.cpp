// SPDX-License-Identifier: MIT
// The identity rules: the password rules and history, failed log-ins and their lock-out, the
// second factor, and the steps of a log-in that use them.
#include "internal/Identity.h"
#include "internal/Administration.h"
#include "internal/AuditChain.h"
#include "internal/BusinessServer_p.h"

#include "PasswordHash.h"
#include "QzWorkflow.h"
#include "SecondFactor.h"
#include "SecurityEvent.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace qz {

using namespace business;

namespace business {

namespace {
// Rows of failures that are neither recent nor locked are dropped once the table has grown;
// rows of IDs that do not exist are kept to this many at most, the oldest dropped first.
constexpr qint64 kFailureKeptMs = 15 * 60 * 1000;
constexpr qint64 kFailureRowsBeforeCleanup = 10000;
constexpr qint64 kUnknownFailureRowsKept = 5000;
// A password is longer than any rule needs; longer texts are refused unhashed.
constexpr int kMaxPasswordChars = 128;
// Counted in UTF-16 units and applied to a password offered for checking, at log-in and as the old
// password of a change. The 128 limit applies to new passwords, through passwordRuleProblem.
constexpr int kMaxCheckedChars = 1024;
// A session's row is kept past the longest life any of its tokens can have (session_max_hours
// is at most 31 days), so that a token never outlives the row that says it ended.
constexpr qint64 kSessionRowKeptMs = 32LL * 24 * 3600 * 1000;

int intParam(const QHash<QString, QString> &values, const QString &name, int fallback)
{
    // A missing row gives an empty string, which toInt rejects just like text that is not a
    // number, so both end in the fallback. A negative number parses and is passed on, which is why
    // users of these values clamp them with std::max or test for <= 0.
    bool ok = false;
    const int v = values.value(name).toInt(&ok);
    return ok ? v : fallback;
}

QString newSessionId()
{
    // Four 32-bit words from the system generator are 16 bytes, so the ID is 32 hex digits. It
    // becomes vc_session, the value by which a session's row is found and ended.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

} // namespace

IdentityParams readIdentityParams(Db &db)
{
    QHash<QString, QString> values;
    // The system-wide rows are few: every one of them in one query.
    for (const Row &r :
         db.select(QStringLiteral("SELECT vc_name, vc_value FROM qz_sysparam WHERE l_ztbh = ?"), {0}))
        values.insert(r[0].toString(), r[1].toString());
    // The fallbacks are the defaults that IdentityParams itself carries, so a parameter without a
    // row keeps the value set there.
    IdentityParams p;
    p.minLength = intParam(values, QStringLiteral("QZ_PASSWORD_MIN_LENGTH"), p.minLength);
    p.minKinds = intParam(values, QStringLiteral("QZ_PASSWORD_MIN_KINDS"), p.minKinds);
    p.history = intParam(values, QStringLiteral("QZ_PASSWORD_HISTORY"), p.history);
    p.maxAgeDays = intParam(values, QStringLiteral("QZ_PASSWORD_MAX_AGE_DAYS"), p.maxAgeDays);
    p.lockFailures = intParam(values, QStringLiteral("QZ_LOCKOUT_FAILURES"), p.lockFailures);
    p.lockMinutes = intParam(values, QStringLiteral("QZ_LOCKOUT_MINUTES"), p.lockMinutes);
    p.totpRequired = intParam(values, QStringLiteral("QZ_TOTP_REQUIRED"), p.totpRequired);
    p.idleMinutes = intParam(values, QStringLiteral("QZ_IDLE_MINUTES"), p.idleMinutes);
    // Only the exact value 1 turns this on; a missing row or any other number leaves several
    // sessions side by side.
    p.singleSession = intParam(values, QStringLiteral("QZ_SINGLE_SESSION"), 0) == 1;
    return p;
}

// Zero means that no idle limit applies. A positive QZ_TEST_IDLE_SECONDS wins over the parameter;
// a zero, negative or unreadable one is ignored. The multiplication is done in 64 bits.
qint64 idleLimitMs(const IdentityParams &p)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QZ_TEST_IDLE_SECONDS", &ok);
    if (ok && seconds > 0) return qint64(seconds) * 1000;
    return qint64(std::max(0, p.idleMinutes)) * 60 * 1000;
}

// With a limit of 20 minutes a quarter is 300000 ms, so the 30000 cap holds; with a test limit of
// 8 seconds the interval is 2000 ms. Staying at a quarter of the limit keeps the stored activity
// time fresh enough that a session in use is not taken for an idle one.
qint64 activityWriteIntervalMs(qint64 idleMs)
{
    // At most one write per 30 s of a session's use; a short (test) limit writes more often.
    return idleMs > 0 ? std::min<qint64>(30000, idleMs / 4) : 30000;
}

QString passwordRuleProblem(const IdentityParams &p, int userId, const QString &userName,
                            const QString &password)
{
    // A code point takes at most two UTF-16 units, so more than 256 units is surely more than 128
    // characters. This turns away huge input before it is converted; the exact count follows on
    // the code points.
    if (password.size() > kMaxPasswordChars * 2)
        return QStringLiteral("密码最多%1个字符").arg(kMaxPasswordChars);
    const QList<uint> chars = password.toUcs4();
    if (chars.size() > kMaxPasswordChars) return QStringLiteral("密码最多%1个字符").arg(kMaxPasswordChars);
    if (chars.size() < p.minLength) return QStringLiteral("密码至少需要%1个字符").arg(p.minLength);
    // Only ASCII letters and digits have classes of their own. Chinese characters, accented
    // letters, spaces and punctuation all fall under other, so "Abc123" has three kinds and
    // "Abc123密码" has four.
    bool upper = false, lower = false, digit = false, other = false;
    for (uint c : chars) {
        if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            other = true;
    }
    if (int(upper) + int(lower) + int(digit) + int(other) < p.minKinds)
        return QStringLiteral("密码至少需要包含大写字母、小写字母、数字、其他字符四类中的%1类")
            .arg(p.minKinds);
    // Only a password equal to the whole ID or name is refused, in any letter case; one that
    // merely contains them passes. An empty name is skipped here.
    const QString id = QString::number(userId);
    const QString name = userName.trimmed();
    if (password.compare(id, Qt::CaseInsensitive) == 0 ||
        (!name.isEmpty() && password.compare(name, Qt::CaseInsensitive) == 0))
        return QStringLiteral("密码不能与用户编号或用户名相同");
    return {};
}

// Returns at most history hashes, the one in use first and then the past ones from newest to
// oldest. Zero or less switches the check off by giving an empty list.
QStringList recentPasswordHashes(Db &db, int userId, int history)
{
    QStringList hashes;
    if (history <= 0) return hashes;
    const QVariant current =
        db.scalar(QStringLiteral("SELECT vc_password FROM qz_user WHERE l_id = ?"), {userId});
    // storePassword writes the current hash to qz_user and to the history as well, so the contains
    // test below keeps it from taking two places. With history 3, current H5 and rows H5, H4, H3,
    // H2, the result is H5, H4, H3.
    if (current.isValid() && !current.isNull()) hashes << current.toString();
    for (const Row &r :
         db.select(QStringLiteral("SELECT vc_password FROM qz_password_history WHERE l_user = ? "
                                  "ORDER BY l_set DESC, id DESC"),
                   {userId})) {
        if (hashes.size() >= history) break;
        if (!hashes.contains(r[0].toString())) hashes << r[0].toString();
    }
    return hashes;
}

// Each stored hash needs a full verifyPassword run, so the cost grows with the length of the
// history. Call it outside a write transaction, as login and changePassword do.
QString historyProblem(const IdentityParams &p, const QStringList &hashes, const QString &password)
{
    for (const QString &h : hashes)
        if (verifyPassword(password, h))
            return QStringLiteral("新密码不能与最近%1次使用过的密码相同").arg(p.history);
    return {};
}

void storePassword(Db &db, int userId, const QString &hash, bool byAdministrator, int history)
{
    // Read once, so that the password's age in qz_user and the history row carry the same time.
    // The caller supplies the transaction that holds these statements together, and has already
    // checked the rules, since nothing is checked here.
    const qint64 now = databaseMillis(db);
    db.exec(
        QStringLiteral(
            "UPDATE qz_user SET vc_password = ?, l_password_set = ?, l_password_admin = ? WHERE l_id = ?"),
        {hash, now, byAdministrator ? 1 : 0, userId});
    db.exec(QStringLiteral("INSERT INTO qz_password_history (l_user, vc_password, l_set) VALUES (?, ?, ?)"),
            {userId, hash, now});
    // The newest `history` rows stay (at least the current one, so that a later rise of the
    // parameter finds it).
    const QVariant oldestKept =
        db.scalar(QStringLiteral("SELECT id FROM qz_password_history WHERE l_user = ? "
                                 "ORDER BY l_set DESC, id DESC LIMIT 1 OFFSET ?"),
                  {userId, std::max(1, history) - 1});
    // With history 3 the offset is 2, so oldestKept is the third newest row and rows with a
    // smaller id go. A user with only two rows gets no value and loses nothing. History 0 gives
    // offset 0, which keeps the newest row.
    if (oldestKept.isValid())
        db.exec(QStringLiteral("DELETE FROM qz_password_history WHERE l_user = ? AND id < ?"),
                {userId, oldestKept.toLongLong()});
}

bool secondFactorRequired(Db &db, const IdentityParams &p, int userId)
{
    // Zero or less asks nobody for a second factor, 2 or more asks everybody, and 1 asks only
    // users who hold the verify right through a grant.
    if (p.totpRequired <= 0) return false;
    if (p.totpRequired >= 2) return true;
    // The verify right on any account set or window.
    const int verify = int(workflow::RightVerify);
    // One matching grant is enough, and the window grants are queried only when no account set
    // grant matched. The bit test finds the right among other rights stored in the same number.
    return db.exists(QStringLiteral("SELECT 1 FROM qz_book_grant WHERE l_user = ? AND (l_grant & ?) <> 0"),
                     {userId, verify}) ||
           db.exists(QStringLiteral("SELECT 1 FROM qz_form_grant WHERE l_user = ? AND (l_grant & ?) <> 0"),
                     {userId, verify});
}

void userEvent(Db &db, const QString &type, const QString &result, int userId, const QString &source,
               const QString &detail)
{
    // The user is recorded both as the one who acts and as the object acted on. An empty source is
    // written as "local", so the trail has no blank origin. The event goes through the caller's
    // db, next to the change it describes.
    SecurityEvent e;
    e.type = type;
    e.result = result;
    e.user = userId;
    e.source = source.isEmpty() ? QStringLiteral("local") : source;
    e.object = QString::number(userId);
    e.detail = detail;
    recordSecurityEvent(db, e);
}

void endIdleSession(Db &db, int userId, const SessionRef &session)
{
    // The condition l_ended = 0 lets a session end once: of two requests that both find it idle,
    // only the one that changed the row writes the event, and a reason stored earlier is not
    // overwritten.
    if (db.exec(QStringLiteral("UPDATE qz_session SET l_ended = ? WHERE vc_session = ? AND l_ended = 0"),
                {int(SessionEndedIdle), session.nonce}) > 0)
        userEvent(db, security::SessionEnded, security::Success, userId, session.source, security::ByIdle);
}

// Counts one failure and works out the delay and the lock-out that follow from it. Nothing waits
// in here: the delay is returned and stored as l_not_before. It makes several dependent writes, so
// call it inside a write transaction, as login and changePassword do through d->write.
FailureOutcome recordFailure(Db &db, int userId, const IdentityParams &p, int baseDelayMs, int maxDelayMs,
                             const QString &source)
{
    FailureOutcome out;
    const qint64 now = databaseMillis(db);
    const bool known = db.exists(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {userId});
    const auto row =
        db.selectOne(QStringLiteral("SELECT l_failures FROM qz_login_failure WHERE l_user = ?"), {userId});
    // No row means no earlier failures, so the first failure counts as 1.
    int failures = (row ? (*row)[0].toInt() : 0) + 1;
    out.delayMs = std::max(0, baseDelayMs);
    // The delay doubles with each failure after the first. With base 500 and maximum 8000 the
    // failures give 500, 1000, 2000, 4000, 8000 and then 8000 again. Stopping at the maximum also
    // keeps a high count from overflowing the number.
    for (int i = 1; i < failures && out.delayMs < maxDelayMs; ++i)
        out.delayMs *= 2;
    // The last doubling can overshoot: with base 3000 and maximum 10000 the third failure reaches
    // 12000 and is cut to 10000. A maximum of zero gives no delay at all, which is what
    // changePassword asks for.
    out.delayMs = std::min<qint64>(out.delayMs, std::max(0, maxDelayMs));
    // With lockFailures 5 the fifth failure locks. The clamp to 1 means that zero or a negative
    // value locks at the first failure and does not turn the lock-out off.
    if (failures >= std::max(1, p.lockFailures)) {
        // Locked: the count starts again when the lock-out ends.
        out.locked = true;
        // The lock-out lasts at least one minute, whatever the parameter says.
        out.lockedUntil = now + qint64(std::max(1, p.lockMinutes)) * 60 * 1000;
        failures = 0;
        // For an ID that does not exist too: the trail is the auditor's, and shows the guessing.
        userEvent(db, security::Lockout, security::Failure, userId, source,
                  QStringLiteral("failures=%1 minutes=%2").arg(p.lockFailures).arg(p.lockMinutes));
    }
    // The values stand in the order of the placeholders in both statements below, with l_user
    // last, so one list serves the UPDATE and the INSERT. Change a column in one statement and the
    // other and this list must follow.
    const QVariantList values = {failures,        now + out.delayMs, qint64(0),
                                 out.lockedUntil, known ? 1 : 0,     userId};
    // The UPDATE is tried only if a row was read; if it then changes nothing, the INSERT still
    // records the failure.
    if (!row ||
        db.exec(QStringLiteral(
                    "UPDATE qz_login_failure SET l_failures = ?, l_not_before = ?, l_checking_until = ?, "
                    "l_locked_until = ?, l_known = ? WHERE l_user = ?"),
                values) <= 0)
        db.exec(
            QStringLiteral(
                "INSERT INTO qz_login_failure (l_failures, l_not_before, l_checking_until, l_locked_until, "
                "l_known, l_user) VALUES (?, ?, ?, ?, ?, ?)"),
            values);
    // This count is separate from l_failures: a lock-out does not reset it. login shows it to the
    // user as the failures since the last log-in and sets it back to zero.
    if (known)
        db.exec(QStringLiteral("UPDATE qz_user SET l_failed_since = l_failed_since + 1 WHERE l_id = ?"),
                {userId});
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM qz_login_failure")).toLongLong() >=
        kFailureRowsBeforeCleanup) {
        // Both conditions must hold: the row's last waiting time ended over 15 minutes ago and its
        // lock-out is over. Dropping a row that is still locked here would lift the lock-out
        // early.
        db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_not_before < ? AND l_locked_until < ?"),
                {now - kFailureKeptMs, now});
        // Unknown IDs never hold more than their share: the oldest go, locked or not.
        const QVariant cut =
            db.scalar(QStringLiteral("SELECT l_not_before FROM qz_login_failure WHERE l_known = 0 "
                                     "ORDER BY l_not_before DESC LIMIT 1 OFFSET ?"),
                      {kUnknownFailureRowsKept});
        // The cut is the row after the 5000 newest unknown IDs, and it goes with everything as old
        // or older. Rows that share its time go too, so slightly fewer than 5000 may stay. With
        // 5000 or fewer there is no cut and nothing is deleted.
        if (cut.isValid())
            db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_known = 0 AND l_not_before <= ?"),
                    {cut.toLongLong()});
    }
    return out;
}

QString clockText(qint64 ms)
{
    // The time is shown in the server's own time zone and without a date.
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace business

bool BusinessServer::Private::secondFactorKey(const QString &path, QString *error)
{
    // The key is loaded at first need and then kept. A failed load is not remembered, so the next
    // call tries the file again. The error pointer is written without a test and must not be null.
    if (totpKey.isValid()) return true;
    if (path.isEmpty()) {
        if (failureLog)
            failureLog(QStringLiteral("second factor: no key file is configured (QZ_TOTP_KEY_FILE)"));
        *error = identity::KeyUnavailable;
        return false;
    }
    bool generated = false;
    QString why;
    if (!SecondFactorKey::load(path, &totpKey, &generated, &why)) {
        // Its path and reason are for the log, never for a client.
        if (failureLog) failureLog(QStringLiteral("second factor key %1: %2").arg(path, why));
        *error = identity::KeyUnavailable;
        return false;
    }
    return true;
}

void BusinessServer::setSecondFactorKeyFile(const QString &path)
{
    d->totpKeyFile = path;
    // Without this reset secondFactorKey would find the old key valid and never look at the new
    // path.
    d->totpKey = SecondFactorKey();
}

QString BusinessServer::secondFactorKeyFile() const
{
    // The order is an explicitly set path, then the environment, then, for SQLite only, a file
    // beside the database, such as /data/qz.db.totpkey for /data/qz.db. With any other database
    // the result may be empty, and secondFactorKey then refuses.
    if (!d->totpKeyFile.isEmpty()) return d->totpKeyFile;
    const QString env = qEnvironmentVariable("QZ_TOTP_KEY_FILE");
    if (!env.isEmpty()) return env;
    if (d->dialect && d->dialect->name() == QLatin1String("sqlite"))
        return QFileInfo(d->database).absoluteFilePath() + QStringLiteral(".totpkey");
    return {};
}

bool BusinessServer::isDemoDatabase()
{
    // A database failure gives the same answer as a database without the demo setting.
    bool demo = false;
    try {
        d->transact(false, [&](Db &db) {
            demo = db.exists(QStringLiteral("SELECT 1 FROM qz_config WHERE vc_name = ?"),
                             {QStringLiteral("demo_settings")});
        });
    } catch (const Failure &) {
        return false;
    }
    return demo;
}

QString BusinessServer::passwordRuleProblem(int userId, const QString &userName, const QString &password)
{
    // Empty text means the password keeps the rules. If the parameters cannot be read, the
    // database error's text is returned in place of a rule's, so the caller still sees a refusal.
    // The password history is not looked at here.
    IdentityParams p;
    try {
        d->transact(false, [&](Db &db) { p = readIdentityParams(db); });
    } catch (const Failure &f) {
        return d->errorText(f);
    }
    return business::passwordRuleProblem(p, userId, userName, password);
}

namespace {

LoginResult refusedWith(LoginReply::Step step, int rc, const QString &error,
                        const QString &reason = QString())
{
    // The code and text are set twice, in the result and in the reply inside it. The reason is set
    // only in the outer result, because it can say more than the text does, for example that an ID
    // is unknown.
    LoginResult r;
    r.reason = reason;
    r.rc = rc;
    r.error = error;
    r.reply.step = step;
    r.reply.rc = rc;
    r.reply.error = error;
    return r;
}

// A code's replay found while the log-in is stored.
struct CodeTaken {};

} // namespace

LoginResult BusinessServer::login(int userId, const QString &password)
{
    // With no code and no new password in the request, an account that needs either gets the
    // answer asking for it and no session.
    LoginRequest request;
    request.userId = userId;
    request.password = password;
    return login(request);
}

// Each call runs the whole log-in from the start. When the answer asks for a code, an enrolment or
// a new password, the client calls again with everything so far plus the missing part, and the
// password is checked anew. Between calls the server keeps only the pending secret in qz_user.
// Nothing of a successful log-in is written before step 6, where it is all stored in one
// transaction.
LoginResult BusinessServer::login(const LoginRequest &request, const LoginContext &context)
{
    const int userId = request.userId;
    struct UserRow {
        bool known = false;
        QString name, stored;
        bool disabled = false;
        qint64 sessionsFrom = 0, passwordSet = 0;
        bool byAdmin = false;
        QString totp, pending;
        qint64 totpStep = -1;
    } u;
    IdentityParams params;
    bool totpNeeded = false, demo = false;
    qint64 now = 0, lockedUntil = 0;
    Argon2Cost cost;
    const auto unavailable = [&](const Failure &f) {
        LoginResult r = refusedWith(LoginReply::Refused, LoginUnavailable, d->errorText(f));
        // Set only where a database Failure ended the log-in. A missing second factor key also
        // answers LoginUnavailable, but leaves this flag alone.
        r.unavailable = true;
        return r;
    };
    try {
        // Reads only until the outcome is known; every ID, known or not, costs the same queries.
        d->transact(false, [&](Db &db) {
            // This one time serves the lock-out test, the code check and the password's age, so
            // they cannot disagree within one log-in.
            now = databaseMillis(db);
            params = readIdentityParams(db);
            cost = passwordCost(configuredArgon2MemoryKib(db));
            const auto row = db.selectOne(
                QStringLiteral("SELECT vc_name, vc_password, l_disabled, l_sessions_from, l_password_set, "
                               "l_password_admin, "
                               "vc_totp, vc_totp_pending, l_totp_step FROM qz_user WHERE l_id = ?"),
                {userId});
            if (row) {
                const Row &r = *row;
                u.known = !r[1].isNull();
                u.name = r[0].toString();
                u.stored = r[1].toString();
                u.disabled = r[2].toInt() != 0;
                u.sessionsFrom = r[3].toLongLong();
                u.passwordSet = r[4].toLongLong();
                u.byAdmin = r[5].toInt() != 0;
                u.totp = r[6].toString();
                u.pending = r[7].toString();
                u.totpStep = r[8].toLongLong();
            }
            // An ID without a failure row gives an empty value, which reads as 0 and so is never
            // later than now.
            lockedUntil =
                db.scalar(QStringLiteral("SELECT l_locked_until FROM qz_login_failure WHERE l_user = ?"),
                          {userId})
                    .toLongLong();
            totpNeeded = secondFactorRequired(db, params, userId);
            demo = db.exists(QStringLiteral("SELECT 1 FROM qz_config WHERE vc_name = ?"),
                             {QStringLiteral("demo_settings")});
        });
    } catch (const Failure &f) {
        return unavailable(f);
    }
    // 1. Locked, for an ID that exists or not: nothing is checked.
    if (lockedUntil > now)
        return refusedWith(LoginReply::Refused, LoginLocked, identity::Locked.arg(clockText(lockedUntil)),
                           security::Locked);

    // Counts the failure in a write of its own and then builds the answer. The answer is the same
    // when that write fails. A locked ID has already been turned away above, so tries during a
    // lock-out are not counted and do not lengthen it.
    const auto failed = [&](const QString &text, const QString &reason) {
        FailureOutcome outcome;
        QString e;
        d->write(
            [&](Db &db) {
                outcome = recordFailure(db, userId, params, context.baseDelayMs, context.maxDelayMs,
                                        context.source);
            },
            &e);
        return refusedWith(LoginReply::Refused, LoginRefused, text, reason);
    };

    // 2. The password. An unknown user is checked against a stand-in hash of the same work, so
    // that the answer's time does not tell which IDs exist.
    const bool bounded = request.password.size() <= kMaxCheckedChars;
    // An overlong password is replaced by an empty one, so the hash still runs and the time stays
    // alike, and bounded then makes the log-in fail whatever match says.
    const bool match =
        verifyPassword(bounded ? request.password : QString(), u.known ? u.stored : dummyPasswordHash(cost));
    // The text is the same in all these cases; only the reason, which is not put in the reply,
    // tells an unknown ID from a wrong password.
    if (!u.known || !match || !bounded)
        return failed(identity::WrongPassword, u.known ? security::WrongPassword : security::UnknownId);
    // 3. Told only to whoever knows the password.
    if (u.disabled)
        return refusedWith(LoginReply::Refused, LoginRefused, identity::Disabled, security::Disabled);

    // 4. The second factor.
    qint64 acceptedStep = -1;
    bool enrolNow = false;
    if (totpNeeded) {
        QString keyError;
        // The key is needed both to open a stored secret and to seal a new one, so it is fetched
        // before the two cases part. Users who need no second factor can log in without any key
        // file.
        if (!d->secondFactorKey(secondFactorKeyFile(), &keyError))
            return refusedWith(LoginReply::Refused, LoginUnavailable, keyError);
        if (!u.totp.isEmpty()) {
            // An empty code is how a client learns that one is needed, so it is not counted as a
            // failure.
            if (request.code.isEmpty())
                return refusedWith(LoginReply::NeedCode, LoginNeedCode, identity::CodeAsked);
            QByteArray secret;
            // A stored secret that cannot be opened is refused. Going on to enrolment would let
            // the password alone replace the second factor.
            if (!d->totpKey.open(u.totp, userId, &secret))
                return refusedWith(LoginReply::Refused, LoginRefused, identity::SecretUnreadable);
            // The last accepted step goes in and the matched one comes out in acceptedStep.
            // Nothing is stored yet: step 6 takes the code.
            const bool right = totp::verify(secret, request.code, now / 1000, u.totpStep, &acceptedStep);
            secret.fill('\0');
            if (!right) return failed(identity::CodeWrong, security::CodeWrong);
        } else {
            QByteArray secret;
            // A pending secret that cannot be opened is treated as none, and the user gets a fresh
            // one. Unlike a confirmed secret it protects nothing yet.
            const bool havePending = !u.pending.isEmpty() && d->totpKey.open(u.pending, userId, &secret);
            // A request without a code replaces the pending secret, so a code made from one shown
            // earlier no longer fits.
            if (request.code.isEmpty() || !havePending) {
                // A fresh secret with every such answer; shown once, kept sealed until confirmed.
                secret = totp::newSecret();
                const QString sealed = d->totpKey.seal(secret, userId);
                LoginResult r =
                    refusedWith(LoginReply::NeedEnrolment, LoginNeedEnrolment, identity::EnrolAsked);
                QString e;
                // The secret goes into the reply only once its sealed form is stored. Otherwise
                // the user would set up a device with a secret the server could not confirm.
                if (sealed.isEmpty() ||
                    !d->write(
                        [&](Db &db) {
                            db.exec(QStringLiteral("UPDATE qz_user SET vc_totp_pending = ? WHERE l_id = ?"),
                                    {sealed, userId});
                        },
                        &e))
                    return refusedWith(LoginReply::Refused, LoginUnavailable,
                                       e.isEmpty() ? identity::KeyUnavailable : e);
                r.reply.enrolSecret = totp::secretBase32(secret);
                r.reply.enrolUri = totp::otpauthUri(secret, userId);
                r.reply.userName = u.name;
                secret.fill('\0');
                return r;
            }
            // A wrong code counts as a failure but leaves the pending secret in place, so the user
            // can try again with the device already set up.
            const bool right = totp::verify(secret, request.code, now / 1000, u.totpStep, &acceptedStep);
            secret.fill('\0');
            if (!right) return failed(identity::CodeWrong, security::CodeWrong);
            enrolNow = true;
        }
    }

    // 5. The password's age, or an administrator's password.
    const bool tooOld =
        params.maxAgeDays > 0 && now - u.passwordSet > qint64(params.maxAgeDays) * 24 * 3600 * 1000;
    // Empty means that the password stays. Step 6 stores a new hash only if this is filled, and
    // the rehash after it runs only if it is empty.
    QString newHash;
    // With 90 days the limit is 7776000000 ms, more than 32 bits hold, hence the qint64 above. A
    // password exactly that old still passes. An age of zero or less never expires, but an
    // administrator's password must be replaced in any case.
    if (u.byAdmin || tooOld) {
        const QString asked =
            u.byAdmin ? identity::PasswordByAdmin : identity::PasswordTooOld.arg(params.maxAgeDays);
        // A code checked in step 4 has not been taken yet, so the client can send the same code
        // again with the new password while it is still valid.
        if (request.newPassword.isEmpty())
            return refusedWith(LoginReply::NeedNewPassword, LoginNeedNewPassword, asked);
        QString problem = business::passwordRuleProblem(params, userId, u.name, request.newPassword);
        if (problem.isEmpty()) {
            QStringList hashes;
            try {
                // The hashes are read in a short transaction and compared after it, so the slow
                // checks do not hold it open.
                d->transact(false,
                            [&](Db &db) { hashes = recentPasswordHashes(db, userId, params.history); });
            } catch (const Failure &f) {
                return unavailable(f);
            }
            problem = historyProblem(params, hashes, request.newPassword);
        }
        if (!problem.isEmpty())
            return refusedWith(LoginReply::NeedNewPassword, LoginNeedNewPassword, problem);
        // Hashed before the write transaction, for the same reason.
        newHash = hashPassword(request.newPassword, cost);
        if (newHash.isEmpty())
            return refusedWith(LoginReply::Refused, LoginUnavailable, QStringLiteral("无法生成密码散列"));
    }

    // 6. Done: the code taken, the new password, the notice, the session.
    LoginResult r;
    r.session = newSessionId();
    QVariant lastLogin, lastAddress;
    int failedSince = 0;
    qint64 sessionsFrom = u.sessionsFrom;
    try {
        d->transact(true, [&](Db &db) {
            const qint64 at = databaseMillis(db);
            // The UPDATE's own condition settles a race. If two log-ins both accepted step 101
            // over a stored 100, the first sets 101 and the second finds 101 < 101 false and
            // changes no row. An enrolment also requires the pending secret to be the one the code
            // was checked against, in case another log-in has replaced it.
            if (totpNeeded) {
                // Taken once, on every server: a step at or before the last taken one is refused.
                const int n =
                    enrolNow
                        ? db.exec(QStringLiteral(
                                      "UPDATE qz_user SET vc_totp = vc_totp_pending, vc_totp_pending = NULL, "
                                      "l_totp_step = ? WHERE l_id = ? AND l_totp_step < ? AND "
                                      "vc_totp_pending = ?"),
                                  {acceptedStep, userId, acceptedStep, u.pending})
                        : db.exec(
                              QStringLiteral(
                                  "UPDATE qz_user SET l_totp_step = ? WHERE l_id = ? AND l_totp_step < ?"),
                              {acceptedStep, userId, acceptedStep});
                // Thrown before the password, the session and the events are written. A type of
                // its own keeps it apart from a database Failure, so it is answered as a wrong
                // code.
                if (n <= 0) throw CodeTaken{};
            }
            if (enrolNow)
                userEvent(db, security::TotpEnrol, security::Success, userId, context.source,
                          QStringLiteral("login"));
            if (!newHash.isEmpty()) {
                // Passing false clears the administrator's mark; without that step 5 would ask for
                // a new password at every log-in.
                storePassword(db, userId, newHash, false, params.history);
                userEvent(db, security::PasswordChange, security::Success, userId, context.source,
                          u.byAdmin ? QStringLiteral("self after admin") : QStringLiteral("self after age"));
                // This must come before the INSERT of the new session below, or the session just
                // being opened would be ended with the others.
                if (db.exec(
                        QStringLiteral("UPDATE qz_session SET l_ended = ? WHERE l_user = ? AND l_ended = 0"),
                        {int(SessionEndedPassword), userId}) > 0)
                    userEvent(db, security::SessionEnded, security::Success, userId, context.source,
                              security::ByPasswordChange);
            }
            // Read before the next UPDATE overwrites these columns, so the user is shown the
            // previous log-in and the failures since then. The value of l_sessions_from is read
            // again because it may have moved since the first transaction.
            const auto row =
                db.selectOne(QStringLiteral("SELECT l_last_login, vc_last_address, l_failed_since, "
                                            "l_sessions_from FROM qz_user WHERE l_id = ?"),
                             {userId});
            if (row) {
                lastLogin = (*row)[0];
                lastAddress = (*row)[1];
                failedSince = (*row)[2].toInt();
                sessionsFrom = (*row)[3].toLongLong();
            }
            db.exec(QStringLiteral("UPDATE qz_user SET l_last_login = ?, vc_last_address = ?, l_failed_since "
                                   "= 0 WHERE l_id = ?"),
                    {at, context.address.left(255), userId});
            // With its row gone, the next failure counts as the first again and gets the base
            // delay.
            db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_user = ?"), {userId});
            if (params.singleSession) {
                // Like the password change above, this has to run before the new session is
                // inserted.
                const int ended = db.exec(
                    QStringLiteral("UPDATE qz_session SET l_ended = ? WHERE l_user = ? AND l_ended = 0"),
                    {int(SessionEndedNewer), userId});
                if (ended > 0)
                    userEvent(db, security::SessionEnded, security::Success, userId, context.source,
                              security::ByNewerSession);
                // Sessions not registered yet end too: every one that began before this log-in.
                const qint64 from = std::max(at / 1000 + 1, sessionsFrom + 1);
                // The limit is in whole seconds and always moves forward. If at is 1700000000400
                // ms it becomes 1700000001, or one more than the stored limit if that is later, so
                // two log-ins in the same second get different limits.
                db.exec(QStringLiteral("UPDATE qz_user SET l_sessions_from = ? WHERE l_id = ?"),
                        {from, userId});
                sessionsFrom = from;
            }
            db.exec(QStringLiteral("DELETE FROM qz_session WHERE l_started < ?"), {at - kSessionRowKeptMs});
            // The times are in milliseconds, unlike l_sessions_from, and l_ended 0 marks the
            // session as open.
            db.exec(QStringLiteral(
                        "INSERT INTO qz_session (vc_session, l_user, l_started, l_last_active, l_ended) "
                        "VALUES (?, ?, ?, ?, 0)"),
                    {r.session, userId, at, at});
        });
    } catch (const CodeTaken &) {
        // By now the transaction is over, so the failure is counted in a separate write.
        return failed(identity::CodeWrong, security::CodeWrong);
    } catch (const Failure &f) {
        return unavailable(f);
    }
    // An old or cheaper hash is replaced now that the password is at hand; a failure here
    // leaves the old one, which still reads, and the log-in stands.
    if (newHash.isEmpty() && passwordNeedsRehash(u.stored, cost)) {
        // The hash is made from the password that has just been verified, so the user notices
        // nothing and the password's age and history stay as they are.
        const QString rehashed = hashPassword(request.password, cost);
        QString ignored;
        // The condition on the old hash keeps a password changed in the meantime from being
        // overwritten by the old one.
        if (!rehashed.isEmpty())
            d->write(
                [&](Db &db) {
                    db.exec(QStringLiteral(
                                "UPDATE qz_user SET vc_password = ? WHERE l_id = ? AND vc_password = ?"),
                            {rehashed, userId, u.stored});
                },
                &ignored);
    }
    // Success is told by the user's ID in rc, where changePassword and the enrolment calls return
    // 0.
    r.rc = userId;
    r.userName = u.name;
    r.sessionsFrom = sessionsFrom;
    // With singleSession the limit just set lies up to a second or more ahead of now. For now at
    // 1700000000 s and a limit of 1700000001 the log-in is dated 1700000001; otherwise this
    // session would itself seem to have begun before the limit.
    r.authTime = std::max(now / 1000, sessionsFrom);
    r.reply.step = LoginReply::Done;
    r.reply.rc = userId;
    r.reply.userName = u.name;
    // At a first log-in the column is NULL and the reply's lastLogin is left unset, rather than
    // showing 1970.
    if (lastLogin.isValid() && !lastLogin.isNull())
        r.reply.lastLogin = QDateTime::fromMSecsSinceEpoch(lastLogin.toLongLong(), Qt::UTC);
    r.reply.lastAddress = lastAddress.toString();
    r.reply.failedSince = failedSince;
    const qint64 idleMs = idleLimitMs(params);
    // Zero tells the client that there is no limit, so a limit below a minute is rounded up: 8000
    // ms gives 1, while 20 minutes gives 20.
    r.reply.idleMinutes = idleMs > 0 ? int(std::max<qint64>(1, idleMs / 60000)) : 0;
    r.reply.demo = demo;
    return r;
}

// Returns 0 on success, otherwise a code with its text in error, which may be null. The work is
// split like a log-in's: read, then verify and hash outside any transaction, then check again and
// write.
int BusinessServer::changePassword(int userId, const SessionRef &session, const QString &oldPassword,
                                   const QString &newPassword, QString *error)
{
    const auto fail = [&](int rc, const QString &text) {
        if (error) *error = text;
        return rc;
    };
    IdentityParams params;
    QString stored, name;
    QStringList hashes;
    Argon2Cost cost;
    try {
        d->transact(false, [&](Db &db) {
            requireCaller(db, userId, &session);
            params = readIdentityParams(db);
            cost = passwordCost(configuredArgon2MemoryKib(db));
            const auto row = db.selectOne(
                QStringLiteral("SELECT vc_name, vc_password FROM qz_user WHERE l_id = ?"), {userId});
            name = row ? (*row)[0].toString() : QString();
            stored = row ? (*row)[1].toString() : QString();
            hashes = recentPasswordHashes(db, userId, params.history);
        });
    } catch (const Failure &f) {
        return fail(f.rc, d->errorText(f));
    }
    // An old password that is too long is refused unhashed and counts as a wrong one.
    if (oldPassword.size() > kMaxCheckedChars || !verifyPassword(oldPassword, stored)) {
        QString e;
        // The failure adds to the same count as failed log-ins and can lock the ID, but the two
        // zeros mean that no delay is set.
        d->write([&](Db &db) { recordFailure(db, userId, params, 0, 0, session.source); }, &e);
        return fail(Refused, identity::OldPasswordWrong);
    }
    QString problem = business::passwordRuleProblem(params, userId, name, newPassword);
    if (problem.isEmpty()) problem = historyProblem(params, hashes, newPassword);
    if (!problem.isEmpty()) return fail(Refused, problem);
    const QString hash = hashPassword(newPassword, cost);
    if (hash.isEmpty()) return fail(DatabaseFailure, QStringLiteral("无法生成密码散列"));
    try {
        d->transact(true, [&](Db &db) {
            // The caller is checked a second time because the session may have ended while the
            // hashes were being worked out.
            requireCaller(db, userId, &session, true);
            // Changed meanwhile by someone else: that change stands.
            if (!db.exists(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ? AND vc_password = ?"),
                           {userId, stored}))
                refuse(QStringLiteral("密码已被修改，请重新登录后再试"));
            // Reached only if the stored hash is still the one the old password was checked
            // against, so of two changes at once the later one is refused.
            storePassword(db, userId, hash, false, params.history);
            userEvent(db, security::PasswordChange, security::Success, userId, session.source,
                      QStringLiteral("self"));
            // The session that made the change stays open, thanks to the comparison with its
            // nonce; a password replaced during log-in ends them all.
            if (db.exec(QStringLiteral("UPDATE qz_session SET l_ended = ? WHERE l_user = ? AND l_ended = 0 "
                                       "AND vc_session <> ?"),
                        {int(SessionEndedPassword), userId, session.nonce}) > 0)
                userEvent(db, security::SessionEnded, security::Success, userId, session.source,
                          security::ByPasswordChange);
        });
    } catch (const Failure &f) {
        return fail(f.rc, d->errorText(f));
    }
    return 0;
}

int BusinessServer::beginEnrolment(int userId, const SessionRef &session, QString *secret, QString *uri,
                                   QString *error)
{
    QString e;
    if (!d->secondFactorKey(secondFactorKeyFile(), &e)) {
        if (error) *error = e;
        return DatabaseFailure;
    }
    QByteArray raw = totp::newSecret();
    // The user's ID goes into the sealing and is given again when the secret is opened, so seal
    // and open must be called with the same user.
    const QString sealed = d->totpKey.seal(raw, userId);
    if (sealed.isEmpty()) {
        if (error) *error = identity::KeyUnavailable;
        return DatabaseFailure;
    }
    try {
        d->transact(true, [&](Db &db) {
            requireCaller(db, userId, &session, true);
            // Only the pending column is written. A second factor already in use keeps working
            // until confirmEnrolment replaces it, and a second call here replaces the earlier
            // pending secret.
            db.exec(QStringLiteral("UPDATE qz_user SET vc_totp_pending = ? WHERE l_id = ?"),
                    {sealed, userId});
        });
    } catch (const Failure &f) {
        raw.fill('\0');
        if (error) *error = d->errorText(f);
        return f.rc;
    }
    // The secret is handed out only after its sealed form has been stored, and the raw bytes are
    // wiped on both ways out.
    if (secret) *secret = totp::secretBase32(raw);
    if (uri) *uri = totp::otpauthUri(raw, userId);
    raw.fill('\0');
    return 0;
}

int BusinessServer::confirmEnrolment(int userId, const SessionRef &session, const QString &code,
                                     QString *error)
{
    QString e;
    if (!d->secondFactorKey(secondFactorKeyFile(), &e)) {
        if (error) *error = e;
        return DatabaseFailure;
    }
    try {
        d->transact(true, [&](Db &db) {
            requireCaller(db, userId, &session, true);
            // The pending secret is read, checked and moved within one write transaction, so the
            // UPDATE needs no comparison with it as the one in login does.
            const auto row = db.selectOne(
                QStringLiteral("SELECT vc_totp_pending, l_totp_step FROM qz_user WHERE l_id = ?"), {userId});
            QByteArray secret;
            // The lines below use row and secret without another test, so they rely on refuse
            // leaving this block.
            if (!row || (*row)[0].toString().isEmpty() ||
                !d->totpKey.open((*row)[0].toString(), userId, &secret))
                refuse(identity::NoPendingEnrolment);
            qint64 accepted = -1;
            const bool right =
                totp::verify(secret, code, databaseMillis(db) / 1000, (*row)[1].toLongLong(), &accepted);
            secret.fill('\0');
            if (!right) refuse(identity::CodeWrong);
            // The accepted step is stored with the secret, so the code that confirmed the
            // enrolment cannot be used again for a log-in. Clearing the pending column makes a
            // second confirmation end in NoPendingEnrolment.
            db.exec(
                QStringLiteral(
                    "UPDATE qz_user SET vc_totp = vc_totp_pending, vc_totp_pending = NULL, l_totp_step = ? "
                    "WHERE l_id = ?"),
                {accepted, userId});
            userEvent(db, security::TotpEnrol, security::Success, userId, session.source,
                      QStringLiteral("session"));
        });
    } catch (const Failure &f) {
        if (error) *error = d->errorText(f);
        return f.rc;
    }
    return 0;
}

} // namespace qz
