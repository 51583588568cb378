// SPDX-License-Identifier: MIT
// The slow-down of failed log-ins, kept in the database so that every application server on it
// counts the same failures.
#include "internal/BusinessServer_p.h"
#include "internal/Identity.h"

namespace qz {

using namespace business;
using namespace qz::workflow;

// Failures are kept per user in qz_login_failure, and the functions that touch it each run a
// transaction of their own through d. An attempt begins by asking how long the user must still
// wait, a failed one is recorded under the stored identity parameters, and clearing deletes the
// user's row. The results of type qint64 are milliseconds, with -1 for a database failure, so a
// caller must test for a negative value before using one as a delay.
qint64 BusinessServer::beginLoginAttempt(int userId, int baseDelayMs, QString *error)
{
    Q_UNUSED(baseDelayMs);
    return failedLoginDelay(userId, error);
}

qint64 BusinessServer::recordFailedLogin(int userId, int baseDelayMs, int maxDelayMs, QString *error)
{
    qint64 delay = 0;
    const bool ok = d->write([&](Db &db) {
        delay = recordFailure(db, userId, readIdentityParams(db), baseDelayMs, maxDelayMs).delayMs;
    }, error);
    // The delay counts only when the write went through; a failed write gives -1 whatever the
    // lambda had set.
    return ok ? delay : -1;
}

bool BusinessServer::clearFailedLogins(int userId, QString *error)
{
    // Most log-ins follow no failure: they take no write lock and write nothing.
    bool any = true;
    try {
        d->transact(false, [&](Db &db) {
            any = db.exists(QStringLiteral("SELECT 1 FROM qz_login_failure WHERE l_user = ?"), {userId});
        });
    } catch (const Failure &f) {
        if (error)
            *error = d->errorText(f);
        return false;
    }
    // With no row found the call succeeds without a write; otherwise its result is that of the
    // delete.
    return !any || d->write([&](Db &db) {
        db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_user = ?"), {userId});
    }, error);
}

bool BusinessServer::cancelLoginAttempt(int userId, QString *error)
{
    // Beginning an attempt only reads the wait and reserves nothing, so there is nothing to take
    // back here.
    Q_UNUSED(userId);
    Q_UNUSED(error);
    return true;
}

qint64 BusinessServer::failedLoginDelay(int userId, QString *error)
{
    qint64 wait = 0;
    try {
        d->transact(false, [&](Db &db) {
            // The present is read from the database too, so servers whose own clocks differ work
            // out the same wait.
            const qint64 now = databaseMillis(db);
            const QVariant notBefore =
                db.scalar(QStringLiteral("SELECT l_not_before FROM qz_login_failure WHERE l_user = ?"), {userId});
            // A user without a row waits 0. With l_not_before at 5000 and the clock at 3200 the
            // wait is 1800; at 6000 the difference is negative and is cut to 0.
            wait = notBefore.isValid() ? std::max<qint64>(0, notBefore.toLongLong() - now) : 0;
        });
    } catch (const Failure &f) {
        if (error)
            *error = d->errorText(f);
        return -1;
    }
    return wait;
}

} // namespace qz
