#pragma once
// What the parts of BusinessServer share: its SQL session, and who runs the administration.
#include "BusinessServer.h"
#include "internal/SqlSession.h"

namespace qz {

struct BusinessServer::Private : business::SqlSession {
    using SqlSession::SqlSession;

    // Who runs the administration calls, for their log.
    QString osUser = QStringLiteral("unknown");
    QString host = QStringLiteral("unknown");
};

namespace business {

// Demo data (idempotent): account sets, funds, agents, the demo users and their rights, the
// workflow parameter and, once, a few settings in every state.
void addDemoData(Db &db);

// The calling user exists and, when the call comes with a session, that session is still live:
// checked inside the call's own transaction, so a session ended before it began never acts.
void requireCaller(Db &db, int userId, const SessionRef *session);

} // namespace business
} // namespace qz
