// SPDX-License-Identifier: MIT
#pragma once
// What qzserverd counts for /metrics: calls, errors and latency per method, log-ins, sessions.
#include "BusinessServer.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz::serverd {

// Latencies in fixed buckets (seconds), counted without locks by the workers. The counts are
// kept per bucket and added up when written, as Prometheus wants them cumulative.
class LatencyHistogram {
public:
    // Must stay in ascending order: observe stops at the first bound the value does not exceed,
    // and write adds the buckets up in this order.
    static constexpr double kBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    static constexpr size_t kBuckets = sizeof kBounds / sizeof kBounds[0];

    // Finds the bucket by walking the bounds. A call of 30000 µs is 0.03 s: it passes 0.005, 0.01
    // and 0.025, stops at 0.05 and is counted at index 3. A value equal to a bound stays in that
    // bound's bucket, as Prometheus's "le" (less or equal) requires.
    void observe(qint64 micros)
    {
        const double seconds = double(micros) / 1e6;
        size_t i = 0;
        while (i < kBuckets && seconds > kBounds[i])
            ++i;
        m_counts[i].fetch_add(1, std::memory_order_relaxed);
        // A negative duration counts in the first bucket but adds 0 here; converted to unsigned as
        // it is, it would add a huge number to the sum.
        m_sumMicros.fetch_add(quint64(std::max<qint64>(0, micros)), std::memory_order_relaxed);
    }
    // labels comes without braces and must not be empty, since the bucket lines put a comma and
    // "le" after it.
    void write(QByteArray &out, const QByteArray &name, const QByteArray &labels) const
    {
        quint64 total = 0;
        // Runs one past the bounds, to the "+Inf" bucket. With counts 2, 1, 0 in the first three,
        // the lines read 2, 3, 3.
        for (size_t i = 0; i <= kBuckets; ++i) {
            total += m_counts[i].load(std::memory_order_relaxed);
            const QByteArray le = i < kBuckets ? QByteArray::number(kBounds[i], 'g', 6) : QByteArray("+Inf");
            out += name + "_bucket{" + labels + ",le=\"" + le + "\"} " + QByteArray::number(total) + '\n';
        }
        out += name + "_sum{" + labels + "} "
               + QByteArray::number(double(m_sumMicros.load(std::memory_order_relaxed)) / 1e6, 'f', 6) + '\n';
        // Reuses the running total rather than loading again, so that it equals the "+Inf" line
        // even while workers go on counting.
        out += name + "_count{" + labels + "} " + QByteArray::number(total) + '\n';
    }

private:
    // One more than there are bounds: the last holds what took longer than 10 seconds.
    std::atomic<quint64> m_counts[kBuckets + 1] = {};
    std::atomic<quint64> m_sumMicros{0};
};

// Log-ins that hold a token which has neither expired nor been logged out, as this instance
// issued them; a refreshed token extends its log-in. Bounded: past the cap the oldest expiring
// are not tracked and the gauge stays at the cap.
class OpenSessions {
public:
    // A refresh is recognised by the same user and log-in time, so it moves the expiry of the
    // existing entry and adds none.
    void issued(int userId, qint64 authTime, qint64 expires, qint64 now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto key = std::make_pair(userId, authTime);
        auto it = m_open.find(key);
        if (it != m_open.end()) {
            // The later expiry wins, so tokens reported out of order never shorten a log-in.
            it->second = std::max(it->second, expires);
            return;
        }
        // Expired entries are cleared only when the map is full, which spares the other calls a
        // walk over it. If none has expired, the new log-in is left out.
        if (m_open.size() >= kCap)
            prune(now);
        if (m_open.size() < kCap)
            m_open.emplace(key, expires);
    }
    // A log-in that is not tracked, or was already pruned, is simply not found and nothing
    // changes.
    void ended(int userId, qint64 authTime)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::make_pair(userId, authTime));
    }
    // Prunes first, so the size covers only unexpired log-ins; this is why it takes the time and
    // is not const.
    size_t count(qint64 now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        prune(now);
        return m_open.size();
    }

private:
    static constexpr size_t kCap = 200000;
    // The caller must hold m_mutex; locking it again here would deadlock. An expiry equal to now
    // counts as expired. The map is ordered by user, not by expiry, so the whole of it is walked.
    void prune(qint64 now)
    {
        for (auto it = m_open.begin(); it != m_open.end();)
            it = it->second <= now ? m_open.erase(it) : std::next(it);
    }
    std::mutex m_mutex;
    std::map<std::pair<int, qint64>, qint64> m_open; // (user, log-in time) -> expiry
};

// What /metrics tells. The methods are the server's fixed list (one more line, "other", for
// names it does not serve), so no client can grow the label set.
class ServerMetrics {
public:
    // Creates every entry up front. Later calls only look entries up and change their atomics, so
    // the map itself needs no lock.
    ServerMetrics()
    {
        for (const QString &m : BusinessServer::methodNames())
            m_methods.emplace(m, std::make_unique<MethodStats>());
        m_methods.emplace(QStringLiteral("other"), std::make_unique<MethodStats>());
    }

    // May run in many workers at once. A failed call counts in both calls and errors, and its time
    // enters the histogram too.
    void call(const QString &method, int rc, qint64 micros)
    {
        auto it = m_methods.find(method);
        if (it == m_methods.end())
            it = m_methods.find(QStringLiteral("other"));
        MethodStats &m = *it->second;
        m.calls.fetch_add(1, std::memory_order_relaxed);
        if (rc < 0)
            m.errors.fetch_add(1, std::memory_order_relaxed);
        m.latency.observe(micros);
    }

    // The values index m_logins and the names in render, so a new result goes before kLoginResults
    // and needs its name at the same position there.
    enum Login { LoginOk, LoginFailed, LoginThrottled, LoginRateLimited, LoginUnavailable, kLoginResults };
    void login(Login result) { m_logins[result].fetch_add(1, std::memory_order_relaxed); }

    OpenSessions sessions;

    // Values the caller collects before render, which is const and so cannot ask sessions for its
    // pruning count itself.
    struct Gauges {
        size_t sessionsOpen = 0;
        size_t httpConnections = 0;
        int workers = 0;
        int workersBusy = 0;
        size_t queued = 0;
    };

    // Each counter is loaded on its own, so a call finishing meanwhile may show in one metric and
    // not yet in another.
    QByteArray render(const Gauges &g) const
    {
        QByteArray out;
        out.reserve(64 * 1024);
        auto head = [&](const char *name, const char *type, const char *help) {
            out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
        };
        // 15 significant digits keep large counters whole: 1234567 would come out as 1.23457e+06
        // with six.
        auto line = [&](const QByteArray &name, double v) {
            out += name + ' ' + QByteArray::number(v, 'g', 15) + '\n';
        };
        // The hash map has no fixed order; sorting by name gives each scrape the same order of
        // lines.
        std::vector<std::pair<QString, const MethodStats *>> sorted;
        for (const auto &e : m_methods)
            sorted.emplace_back(e.first, e.second.get());
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

        head("qzserverd_build_info", "gauge", "Always 1; the labels tell the release and the libraries it runs with.");
        line(QByteArray("qzserverd_build_info{version=\"" QZ_VERSION "\",schema=\"")
                 + QByteArray::number(BusinessServer::schemaVersion()) + "\",qt=\"" + qVersion() + "\",sqlite=\""
                 + sqlite3_libversion() + "\"}",
             1);
        head("qzserverd_calls_total", "counter", "Business method calls answered, by method.");
        for (const auto &[name, m] : sorted)
            line("qzserverd_calls_total{method=\"" + name.toLatin1() + "\"}", double(m->calls.load(std::memory_order_relaxed)));
        head("qzserverd_call_errors_total", "counter", "Business method calls answered with a negative return code.");
        for (const auto &[name, m] : sorted)
            line("qzserverd_call_errors_total{method=\"" + name.toLatin1() + "\"}", double(m->errors.load(std::memory_order_relaxed)));
        head("qzserverd_call_duration_seconds", "histogram", "Time a business method call took in the server.");
        for (const auto &[name, m] : sorted)
            m->latency.write(out, "qzserverd_call_duration_seconds", "method=\"" + name.toLatin1() + '"');

        // In the order of the Login enum, whose values index it.
        static const char *const results[kLoginResults] = {"ok", "failed", "throttled", "rate_limited", "unavailable"};
        head("qzserverd_logins_total", "counter", "Log-in attempts by result.");
        for (int i = 0; i < kLoginResults; ++i)
            line(QByteArray("qzserverd_logins_total{result=\"") + results[i] + "\"}", double(m_logins[i].load(std::memory_order_relaxed)));
        head("qzserverd_login_failures_total", "counter", "Log-ins refused for a wrong user, password or a disabled user.");
        // The same counter as result="failed" above, under a name of its own; throttled and
        // rate-limited attempts are not in it.
        line("qzserverd_login_failures_total", double(m_logins[LoginFailed].load(std::memory_order_relaxed)));
        head("qzserverd_sessions_open", "gauge", "Log-ins of this instance whose token has neither expired nor been logged out.");
        line("qzserverd_sessions_open", double(g.sessionsOpen));
        head("qzserverd_db_retries_total", "counter", "Database transactions run again (collision, busy, lost connection).");
        line("qzserverd_db_retries_total", double(BusinessServer::databaseRetries()));
        head("qzserverd_db_connections_open", "gauge", "Database connections open in this process.");
        line("qzserverd_db_connections_open", double(BusinessServer::openConnections()));
        head("qzserverd_workers", "gauge", "Worker threads, one database connection each at most.");
        line("qzserverd_workers", double(g.workers));
        head("qzserverd_workers_busy", "gauge", "Worker threads running a request now.");
        line("qzserverd_workers_busy", double(g.workersBusy));
        head("qzserverd_queue_length", "gauge", "Requests waiting for a worker.");
        line("qzserverd_queue_length", double(g.queued));
        head("qzserverd_http_connections_open", "gauge", "Client connections open.");
        line("qzserverd_http_connections_open", double(g.httpConnections));
        return out;
    }

private:
    // Atomics can be neither copied nor moved, so the map holds each of these through a pointer.
    struct MethodStats {
        std::atomic<quint64> calls{0};
        std::atomic<quint64> errors{0};
        LatencyHistogram latency;
    };
    std::unordered_map<QString, std::unique_ptr<MethodStats>> m_methods; // fixed after construction
    std::atomic<quint64> m_logins[kLoginResults] = {};
};

} // namespace qz::serverd
