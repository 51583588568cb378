// SPDX-License-Identifier: MIT
#pragma once
// What the parts of BusinessServer share: its SQL session, and who runs the administration.
#include "BusinessServer.h"
#include "SecondFactor.h"
#include "internal/SqlSession.h"

namespace qz {

struct BusinessServer::Private : business::SqlSession {
    using SqlSession::SqlSession;

    // Who runs the administration calls, for their log.
    QString osUser = QStringLiteral("unknown");
    QString host = QStringLiteral("unknown");

    // The key of the second factor's secrets: its file (empty: the default) and, once read, the key.
    QString totpKeyFile;
    SecondFactorKey totpKey;
    // The key, read (or made) on first use; false with *error (ours) and the reason logged.
    bool secondFactorKey(const QString &path, QString *error);
    // What the last open() upgraded, for the log; empty when nothing.
    QString upgradeNote;
};

namespace business {

// Demo data (idempotent): account sets, funds, agents, the demo users and their rights, the
// workflow parameter and, once, a few settings in every state.
void addDemoData(Db &db);

// The calling user exists and, when the call comes with a session, that session is still live:
// checked inside the call's own transaction, so a session ended before it began never acts.
// Returns whether the session's last activity is to be written after the call (a call that
// counts, when the last write lies back further than the interval); written here already when
// the transaction writes.
bool requireCaller(Db &db, int userId, const SessionRef *session, bool writing = false);
// Records a session's activity now (a write of its own).
void touchSession(Db &db, int userId, const SessionRef &session);

} // namespace business
} // namespace qz
