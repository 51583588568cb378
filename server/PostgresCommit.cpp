// SPDX-License-Identifier: MIT
// A commit on PostgreSQL with a synchronous standby: bounded, and never taken as done when the
// database says it may be on the primary alone.
#include "SqlDialect.h"

#include <QSqlDriver>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <libpq-fe.h>

namespace qz {

namespace {

using Clock = std::chrono::steady_clock;

// The warning a commit ends with when its wait for the standby was cancelled: committed here,
// perhaps not there. Its words follow the server's lc_messages and it has no SQLSTATE of its own
// (01000, a plain warning); seen while our own commit runs, any such warning means just that.
thread_local bool t_inCommit = false;
thread_local QString t_commitWarning;

void noticeReceived(void *previousReceiver, const PGresult *notice)
{
    const char *severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char *state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
    if (t_inCommit && severity && qstrcmp(severity, "WARNING") == 0 && state && qstrcmp(state, "01000") == 0) {
        // The log keeps one line per entry.
        QString text = QString::fromUtf8(PQresultErrorMessage(notice)).simplified();
        if (!t_commitWarning.isEmpty())
            text.prepend(t_commitWarning + QLatin1Char(' '));
        t_commitWarning = text.left(1000);
        return;
    }
    if (previousReceiver)
        reinterpret_cast<PQnoticeReceiver>(previousReceiver)(nullptr, notice);
}

// Cancels the commits still running at their deadline. PostgreSQL stops a statement's timeout
// before the transaction commits, so without this a commit waits for a lost standby for good,
// and holds its worker.
class CommitDeadlines {
public:
    // Never destroyed: a worker may still commit while the process ends.
    static CommitDeadlines &instance()
    {
        static CommitDeadlines *deadlines = new CommitDeadlines;
        return *deadlines;
    }

    quint64 watch(PGcancel *cancel, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        const quint64 id = m_nextId++;
        const bool first = m_watched.empty();
        m_watched.emplace(id, Watched{cancel, deadline});
        lock.unlock();
        // Later commits have later deadlines: only the first one changes the thread's wait.
        if (first)
            m_changed.notify_all();
        return id;
    }

    // Returns once no cancel of this commit is under way, so that none reaches a later statement.
    void unwatch(quint64 id)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_watched.at(id).cancelling; });
        m_watched.erase(id);
    }

private:
    struct Watched {
        PGcancel *cancel;
        Clock::time_point deadline;
        bool cancelling = false;
        bool cancelled = false;
    };

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            Watched *due = nullptr;
            for (auto &entry : m_watched)
                if (!entry.second.cancelled && (!due || entry.second.deadline < due->deadline))
                    due = &entry.second;
            if (!due) {
                m_changed.wait(lock);
                continue;
            }
            if (Clock::now() < due->deadline) {
                m_changed.wait_until(lock, due->deadline);
                continue;
            }
            // Sent without the lock: with the primary's machine gone it may take a while.
            due->cancelling = true;
            PGcancel *cancel = due->cancel;
            lock.unlock();
            char error[256];
            PQcancel(cancel, error, int(sizeof error));
            lock.lock();
            due->cancelling = false;
            due->cancelled = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<quint64, Watched> m_watched;
    quint64 m_nextId = 1;
    bool m_started = false;
};

PGconn *connectionOf(QSqlDatabase &db)
{
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    // PGconn is libpq's name for struct pg_conn; Qt's type names the struct.
    if (!v.isValid() || (qstrcmp(v.typeName(), "pg_conn*") != 0 && qstrcmp(v.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(v.constData());
}

} // namespace

bool PostgresDialect::watchCommitWarnings(QSqlDatabase &db, QString *error)
{
    PGconn *conn = connectionOf(db);
    if (!conn) {
        if (error)
            *error = QStringLiteral("数据库设置失败：驱动%1未提供 PostgreSQL 连接").arg(db.driverName());
        return false;
    }
    // The receiver before ours (libpq's own, which writes to stderr) gets every other notice.
    const PQnoticeReceiver previous = PQsetNoticeReceiver(conn, nullptr, nullptr);
    PQsetNoticeReceiver(conn, noticeReceived, reinterpret_cast<void *>(previous));
    return true;
}

QString PostgresDialect::commitUnconfirmed(QSqlDatabase &db, const std::function<void()> &commit) const
{
    PGconn *conn = connectionOf(db);
    PGcancel *cancel = conn ? PQgetCancel(conn) : nullptr;
    struct Watch {
        PGcancel *cancel;
        quint64 id = 0;
        ~Watch()
        {
            if (id)
                CommitDeadlines::instance().unwatch(id);
            if (cancel)
                PQfreeCancel(cancel);
            t_inCommit = false;
        }
    } watch{cancel};
    if (cancel)
        watch.id = CommitDeadlines::instance().watch(cancel, Clock::now() + std::chrono::milliseconds(m_statementTimeoutMs));
    t_commitWarning.clear();
    t_inCommit = true;
    commit();
    return t_commitWarning;
}

} // namespace qz
