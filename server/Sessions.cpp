// Log-ins and the life of their sessions: the password check, whether a session is still live,
// and the end of one.
#include "internal/BusinessServer_p.h"

#include "PasswordHash.h"
#include "QzWorkflow.h"
#include "internal/Administration.h"
#include "internal/AuditChain.h"

namespace qz {

using namespace business;
using namespace qz::workflow;

namespace business {

namespace {

bool sessionEndedIn(Db &db, const SessionRef &s, const Row &user)
{
    return user[0].toInt() != 0 || s.authTime < user[1].toLongLong()
        || db.selectOne(QStringLiteral("SELECT 1 FROM qz_session_end WHERE vc_nonce = ?"), {s.nonce});
}

} // namespace

void requireCaller(Db &db, int userId, const SessionRef *session)
{
    const auto user =
        db.selectOne(QStringLiteral("SELECT l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"), {userId});
    if (!user)
        throw Failure{BusinessServer::UnknownUser, QStringLiteral("用户%1不存在").arg(userId)};
    if (session && sessionEndedIn(db, *session, *user))
        throw Failure{BusinessServer::SessionEnded, text::SessionEnded};
}

} // namespace business

LoginResult BusinessServer::login(int userId, const QString &password)
{
    LoginResult r;
    QVariant name, stored;
    bool disabled = false;
    qint64 sessionsFrom = 0;
    Argon2Cost cost;
    try {
        // Reads only: a log-in needs nothing written, so it works on a full disk too.
        d->transact(false, [&](Db &db) {
            const auto row = db.selectOne(
                QStringLiteral("SELECT vc_name, vc_password, l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"),
                {userId});
            name = row ? (*row)[0] : QVariant();
            stored = row ? (*row)[1] : QVariant();
            disabled = row && (*row)[2].toInt() != 0;
            sessionsFrom = row ? (*row)[3].toLongLong() : 0;
            // Read for every user, so that a known and an unknown one cost the same queries.
            cost = passwordCost(configuredArgon2MemoryKib(db));
        });
    } catch (const Failure &f) {
        r.error = d->errorText(f);
        r.unavailable = true;
        return r;
    }
    // The hash is checked outside the transaction: it takes a while on purpose. An unknown
    // user is checked against a stand-in hash of the same work, so that the answer's time does
    // not tell which user IDs exist.
    const bool known = stored.isValid() && !stored.isNull();
    const QString against = known ? stored.toString() : dummyPasswordHash(cost);
    const bool match = verifyPassword(password, against);
    if (!known || !match) {
        r.error = QStringLiteral("用户名或密码错误");
        r.reason = known ? security::WrongPassword : security::UnknownId;
        return r;
    }
    // Told only to whoever knows the password.
    if (disabled) {
        r.error = QStringLiteral("该用户已停用");
        r.reason = security::Disabled;
        return r;
    }
    r.rc = userId;
    r.userName = name.toString();
    r.sessionsFrom = sessionsFrom;
    return r;
}

namespace {
// Nonces of ended sessions are kept this long past their token's expiry, for servers whose
// clock runs behind the database's.
constexpr qint64 kSessionEndMarginSeconds = 300;
} // namespace

int BusinessServer::checkSession(int userId, const SessionRef &s, QString *error)
{
    int live = 0;
    try {
        d->transact(false, [&](Db &db) {
            const auto user = db.selectOne(
                QStringLiteral("SELECT l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"), {userId});
            live = user && !sessionEndedIn(db, s, *user) ? 1 : 0;
        });
    } catch (const Failure &f) {
        if (error)
            *error = d->errorText(f);
        return -1;
    }
    return live;
}

bool BusinessServer::endSession(int userId, const SessionRef &s, qint64 expires, QString *error,
                                const SecurityEvent *event)
{
    if (s.nonce.isEmpty() || s.nonce.size() > 64) {
        if (error)
            *error = QStringLiteral("会话标识无效");
        return false;
    }
    return d->write([&](Db &db) {
        const qint64 now = databaseMillis(db) / 1000;
        db.exec(QStringLiteral("DELETE FROM qz_session_end WHERE l_expires < ?"), {now - kSessionEndMarginSeconds});
        if (!db.exists(QStringLiteral("SELECT 1 FROM qz_session_end WHERE vc_nonce = ?"), {s.nonce}))
            db.exec(QStringLiteral("INSERT INTO qz_session_end (vc_nonce, l_user, l_expires) VALUES (?, ?, ?)"),
                    {s.nonce, userId, expires});
        if (event)
            business::recordSecurityEvent(db, *event);
    }, error);
}

bool BusinessServer::recordSecurityEvent(const SecurityEvent &event, QString *error)
{
    return d->write([&](Db &db) { business::recordSecurityEvent(db, event); }, error);
}

} // namespace qz
