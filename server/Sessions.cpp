// SPDX-License-Identifier: MIT
// Log-ins and the life of their sessions: the password check, whether a session is still live,
// and the end of one.
#include "internal/BusinessServer_p.h"

#include "PasswordHash.h"
#include "QzWorkflow.h"
#include "internal/Administration.h"
#include "internal/AuditChain.h"
#include "internal/Identity.h"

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

bool requireCaller(Db &db, int userId, const SessionRef *session, bool writing)
{
    const auto user =
        db.selectOne(QStringLiteral("SELECT l_disabled, l_sessions_from FROM qz_user WHERE l_id = ?"), {userId});
    if (!user)
        throw Failure{BusinessServer::UnknownUser, QStringLiteral("用户%1不存在").arg(userId)};
    if (!session)
        return false;
    // A registered session's own end first: it says why.
    const auto row = db.selectOne(
        QStringLiteral("SELECT l_user, l_last_active, l_ended FROM qz_session WHERE vc_session = ?"), {session->nonce});
    if (row) {
        if ((*row)[0].toInt() != userId)
            throw Failure{BusinessServer::SessionEnded, text::SessionEnded};
        switch ((*row)[2].toInt()) {
        case SessionLive: break;
        case SessionEndedIdle: throw Failure{BusinessServer::SessionEnded, identity::EndedIdle};
        case SessionEndedNewer: throw Failure{BusinessServer::SessionEnded, identity::EndedNewer};
        case SessionEndedPassword: throw Failure{BusinessServer::SessionEnded, identity::EndedPassword};
        default: throw Failure{BusinessServer::SessionEnded, text::SessionEnded};
        }
    }
    if (sessionEndedIn(db, *session, *user))
        throw Failure{BusinessServer::SessionEnded, text::SessionEnded};
    // A session not registered yet (a token of an earlier build, or one an instance issued from
    // the install's secret alone) is registered by its first call. Rows outlive every token
    // that could name them, so no session comes back this way.
    if (!row) {
        if (!writing)
            return true;
        touchSession(db, userId, *session);
        return false;
    }
    const qint64 now = databaseMillis(db);
    const qint64 last = (*row)[1].toLongLong();
    const qint64 idleMs = idleLimitMs(readIdentityParams(db));
    // Sliding: from the last call that counted. Nothing is written: an idle session stays
    // ended since nothing counts for it any more.
    if (idleMs > 0 && now - last > idleMs)
        throw Failure{BusinessServer::SessionEnded, identity::EndedIdle};
    if (session->background || now - last < activityWriteIntervalMs(idleMs))
        return false;
    if (!writing)
        return true;
    touchSession(db, userId, *session);
    return false;
}

void touchSession(Db &db, int userId, const SessionRef &session)
{
    const qint64 now = databaseMillis(db);
    const auto row = db.selectOne(QStringLiteral("SELECT l_ended FROM qz_session WHERE vc_session = ?"), {session.nonce});
    if (!row) {
        db.exec(QStringLiteral("INSERT INTO qz_session (vc_session, l_user, l_started, l_last_active, l_ended) "
                               "SELECT ?, l_id, ?, ?, 0 FROM qz_user WHERE l_id = ?"),
                {session.nonce, session.authTime * 1000, now, userId});
        return;
    }
    db.exec(QStringLiteral("UPDATE qz_session SET l_last_active = ? WHERE vc_session = ? AND l_ended = 0 AND l_last_active < ?"),
            {now, session.nonce, now});
}

} // namespace business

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
            try {
                requireCaller(db, userId, &s);
                live = 1;
            } catch (const Failure &f) {
                if (f.rc != SessionEnded && f.rc != UnknownUser)
                    throw;
                if (error && f.rc == SessionEnded)
                    *error = f.message;
                live = 0;
            }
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

bool BusinessServer::recordLoginEvent(int userId, const LoginResult &r, const QString &source, const QString &clientHost,
                                      const QString &osUser, QString *error)
{
    const bool done = r.reply.step == LoginReply::Done;
    if (!done && r.reply.step != LoginReply::Refused)
        return true;
    SecurityEvent event;
    event.type = done ? security::LoginOk : security::LoginFailed;
    event.result = done ? security::Success : security::Failure;
    event.user = userId;
    event.source = source;
    event.clientHost = clientHost;
    event.osUser = osUser;
    event.detail = done ? QString() : r.reason;
    return recordSecurityEvent(event, error);
}

} // namespace qz
