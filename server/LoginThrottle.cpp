// The slow-down of failed log-ins, kept in the database so that every application server on it
// counts the same failures.
#include "internal/BusinessServer_p.h"

namespace qz {

using namespace business;
using namespace qz::workflow;

namespace {
// Rows of users who have not failed for this long are dropped once the table has grown.
constexpr qint64 kFailureKeptMs = 15 * 60 * 1000;
constexpr qint64 kFailureRowsBeforeCleanup = 10000;
} // namespace

qint64 BusinessServer::beginLoginAttempt(int userId, int baseDelayMs, QString *error)
{
    Q_UNUSED(baseDelayMs);
    return failedLoginDelay(userId, error);
}

qint64 BusinessServer::recordFailedLogin(int userId, int baseDelayMs, int maxDelayMs, QString *error)
{
    qint64 delay = 0;
    const bool ok = d->write([&](Db &db) {
        const qint64 now = databaseMillis(db);
        // An unknown ID is answered as a first failure but leaves nothing behind, so that trying
        // many IDs cannot grow the table.
        const bool known = db.exists(QStringLiteral("SELECT 1 FROM qz_user WHERE l_id = ?"), {userId});
        const int failures = known ? db.scalar(QStringLiteral("SELECT l_failures FROM qz_login_failure WHERE l_user = ?"),
                                               {userId})
                                             .toInt()
                + 1
                                   : 1;
        delay = std::max(0, baseDelayMs);
        for (int i = 1; i < failures && delay < maxDelayMs; ++i)
            delay *= 2;
        delay = std::min<qint64>(delay, std::max(0, maxDelayMs));
        if (!known)
            return;
        if (db.exec(QStringLiteral("UPDATE qz_login_failure SET l_failures = ?, l_not_before = ?, l_checking_until = ? "
                                   "WHERE l_user = ?"),
                    {failures, now + delay, qint64(0), userId})
            <= 0)
            db.exec(QStringLiteral("INSERT INTO qz_login_failure (l_user, l_failures, l_not_before, l_checking_until) "
                                   "VALUES (?, ?, ?, ?)"),
                    {userId, failures, now + delay, qint64(0)});
        if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM qz_login_failure")).toLongLong() >= kFailureRowsBeforeCleanup)
            db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_not_before < ?"), {now - kFailureKeptMs});
    }, error);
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
    return !any || d->write([&](Db &db) {
        db.exec(QStringLiteral("DELETE FROM qz_login_failure WHERE l_user = ?"), {userId});
    }, error);
}

bool BusinessServer::cancelLoginAttempt(int userId, QString *error)
{
    Q_UNUSED(userId);
    Q_UNUSED(error);
    return true;
}

qint64 BusinessServer::failedLoginDelay(int userId, QString *error)
{
    qint64 wait = 0;
    try {
        d->transact(false, [&](Db &db) {
            const qint64 now = databaseMillis(db);
            const QVariant notBefore =
                db.scalar(QStringLiteral("SELECT l_not_before FROM qz_login_failure WHERE l_user = ?"), {userId});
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
