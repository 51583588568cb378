// SPDX-License-Identifier: MIT
#pragma once
// Who runs when in qzserverd: the worker threads with their bounded queue, the log-in attempts
// allowed per address, and the one-at-a-time log-ins of a user.
#include "BusinessServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qz::serverd {

using Clock = std::chrono::steady_clock;

// Each worker thread keeps its own database connection: Qt SQL connections belong to the
// thread that opened them, and the worker closes its own when it ends.
struct WorkerSlot {
    std::unique_ptr<BusinessServer> db;
};
inline thread_local WorkerSlot *t_worker = nullptr;

// The threads that run the business calls, as many as the database connections, with a
// bounded queue in front of them: beyond it a request is refused instead of piling up.
class WorkerPool {
public:
    using Job = std::function<void()>;

    WorkerPool(size_t threads, size_t limit) : m_limit(limit)
    {
        for (size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() { shutdown(); }

    // False when the queue is full (or the pool is ending).
    bool tryPost(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_shutdown || m_jobs.size() >= m_limit)
                return false;
            m_jobs.push_back(std::move(job));
            // The worker that went idle last takes it: its thread, its connection and the pages
            // it read are still warm in the processor's caches, where the one idle longest
            // (as a shared condition variable would wake) has gone cold. Woken under the lock,
            // as a worker ends only after the pool has.
            if (!m_idle.empty()) {
                Idle *w = m_idle.back();
                m_idle.pop_back();
                w->woken = true;
                w->cond.notify_one();
            }
        }
        return true;
    }
    // Finishes the jobs queued and under way, then ends the threads.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
            for (Idle *w : m_idle) {
                w->woken = true;
                w->cond.notify_one();
            }
            m_idle.clear();
        }
        for (auto &t : m_threads)
            t.join();
        m_threads.clear();
    }

    // For the metrics: jobs running and waiting now.
    int busy() const { return m_busy.load(std::memory_order_relaxed); }
    size_t queued()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_jobs.size();
    }

private:
    struct Idle {
        std::condition_variable cond;
        bool woken = false;
    };

    void work()
    {
        WorkerSlot slot;
        t_worker = &slot;
        Idle me;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (m_jobs.empty() && !m_shutdown) {
                    me.woken = false;
                    m_idle.push_back(&me);
                    me.cond.wait(lock, [&me] { return me.woken; });
                }
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_busy.fetch_add(1, std::memory_order_relaxed);
            job();
            m_busy.fetch_sub(1, std::memory_order_relaxed);
        }
        slot.db.reset();
        t_worker = nullptr;
    }

    const size_t m_limit;
    std::vector<std::thread> m_threads;
    std::deque<Job> m_jobs;
    bool m_shutdown = false;
    std::mutex m_mutex;
    std::vector<Idle *> m_idle; // waiting workers, the last to go idle at the back
    std::atomic<int> m_busy{0};
};

// Log-in attempts per source address: a token bucket of `perMinute` that refills evenly.
// Refused attempts cost nothing: no database access, no password hashing.
class LoginRateLimiter {
public:
    explicit LoginRateLimiter(int perMinute) : m_capacity(std::max(1, perMinute)), m_perSecond(m_capacity / 60.0) {}

    bool take(const std::string &address)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_buckets.size() > kSweepAt)
            sweep(now);
        auto [it, fresh] = m_buckets.try_emplace(address, Bucket{m_capacity, now});
        Bucket &b = it->second;
        if (!fresh) {
            b.tokens = std::min(m_capacity, b.tokens + std::chrono::duration<double>(now - b.last).count() * m_perSecond);
            b.last = now;
        }
        if (b.tokens < 1.0)
            return false;
        b.tokens -= 1.0;
        return true;
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    static constexpr size_t kSweepAt = 50000;

    // Forgets the addresses whose bucket has refilled: they are as new ones.
    void sweep(Clock::time_point now)
    {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            const double full = it->second.tokens + std::chrono::duration<double>(now - it->second.last).count() * m_perSecond;
            it = full >= m_capacity ? m_buckets.erase(it) : std::next(it);
        }
    }

    const double m_capacity;
    const double m_perSecond;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

// The user IDs a source address failed to log in as, within a window: an address that has
// failed on `limit` different IDs is refused further log-ins until the oldest of them leaves
// the window. A guesser sweeping IDs is stopped after `limit` of them, before it could lock
// more than a few accounts (a lock-out takes several failures on one ID); a user who mistypes
// their own ID or password fails on one or two.
class FailedIdsPerAddress {
public:
    FailedIdsPerAddress(int limit, std::chrono::seconds window) : m_limit(std::max(1, limit)), m_window(window) {}

    bool allows(const std::string &address)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_failed.find(address);
        if (it == m_failed.end())
            return true;
        expire(it->second, now);
        return int(it->second.size()) < m_limit;
    }

    void failed(const std::string &address, int userId)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed.size() > kSweepAt)
            sweep(now);
        auto &ids = m_failed[address];
        expire(ids, now);
        for (auto &f : ids)
            if (f.first == userId) {
                f.second = now;
                return;
            }
        if (int(ids.size()) < m_limit)
            ids.emplace_back(userId, now);
    }

private:
    using Ids = std::vector<std::pair<int, Clock::time_point>>; // at most m_limit
    static constexpr size_t kSweepAt = 50000;

    void expire(Ids &ids, Clock::time_point now) const
    {
        std::erase_if(ids, [&](const auto &f) { return now - f.second >= m_window; });
    }
    void sweep(Clock::time_point now)
    {
        for (auto it = m_failed.begin(); it != m_failed.end();) {
            expire(it->second, now);
            it = it->second.empty() ? m_failed.erase(it) : std::next(it);
        }
    }

    const int m_limit;
    const std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::unordered_map<std::string, Ids> m_failed;
};

// Log-ins of one user run one after the other in this instance: the check of the failures in
// the database and the hash belong together, and a flood for one user costs one hash at a
// time. The waiting attempts are parked here instead of holding worker threads.
class LoginGate {
public:
    using Job = std::function<void()>;
    static constexpr size_t kMaxWaiting = 32;

    enum class Enter { Go, Parked, Full };

    Enter enter(int userId, Job &&retry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto [it, fresh] = m_busy.try_emplace(userId);
        if (fresh)
            return Enter::Go;
        if (it->second.size() >= kMaxWaiting)
            return Enter::Full;
        it->second.push_back(std::move(retry));
        return Enter::Parked;
    }
    // The next parked attempt of the user, which then holds the gate; empty when none waits.
    Job leave(int userId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_busy.find(userId);
        if (it == m_busy.end())
            return {};
        if (it->second.empty()) {
            m_busy.erase(it);
            return {};
        }
        Job next = std::move(it->second.front());
        it->second.pop_front();
        return next;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<int, std::deque<Job>> m_busy;
};

} // namespace qz::serverd
