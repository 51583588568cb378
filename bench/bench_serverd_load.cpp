// SPDX-License-Identifier: MIT
// qzserverd under load, as a process on loopback (plain HTTP), with figures printed rather than
// timed by a framework: latency percentiles of many concurrent clients, and the server's
// resident memory around large answers and large bodies.
//
//   bench_serverd_load [clients...]        default: 64 256
//
// 1. The demo database; each client a session of its own (RemoteTransport, connection kept
//    between calls): TAJZSZ_List of account set 1 (14 rows) for a few seconds; then makers add
//    a setting and checkers verify it (one add+verify = both calls).
// 2. Siege: an operator's log-in + list while 16 clients send hostile parameter texts without
//    pause (100,000 attributes on one element; a batch of items filling 16 MiB).
// 3. Memory: a list of 27,500 rows fetched by 16 clients at once, and 16 bodies of 16 MiB sent
//    at once; the server's VmRSS before, at its peak, and once idle again.
#include "AppServer.h"
#include "BusinessServer.h"
#include "QzWorkflow.h"
#include "RemoteTransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The probe, the list rounds and the warm-up all send this one request, so the byte count that the
// probe prints is the size of the answer that the latency figures are about.
const QString kListParam = QStringLiteral("<Param FundID=\"1\" Verify=\"1\"/>");

struct Server {
    QProcess proc;
    QString url;
    qint64 pid = 0;

    bool start(const QString &db, const QString &secretFile, const QString &log, int threads)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_DB"), db);
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), secretFile);
        env.insert(QStringLiteral("QZ_SERVER_LOG"), log);
        env.insert(QStringLiteral("QZ_SERVER_THREADS"), QString::number(threads));
        env.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QStringLiteral("100000"));
        env.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("100000"));
        // All clients come from 127.0.0.1 here; the default of 256 per address would refuse some.
        env.insert(QStringLiteral("QZ_SERVER_MAX_CONNECTIONS_PER_ADDRESS"), QStringLiteral("4096"));
        proc.setProcessEnvironment(env);
        proc.setStandardInputFile(QProcess::nullDevice());
        proc.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qzserverd"));
        if (!proc.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && proc.state() == QProcess::Running) {
            if (proc.canReadLine() || proc.waitForReadyRead(100)) {
                const QString line = QString::fromLocal8Bit(proc.readLine()).trimmed();
                const int at = line.indexOf(QLatin1String("listening "));
                if (at >= 0) {
                    url = line.mid(at + 10).trimmed();
                    pid = proc.processId();
                    return true;
                }
            }
        }
        return false;
    }
    ~Server()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(30000))
                proc.kill();
        }
    }
    qint64 rssKiB() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        static const QRegularExpression re(QStringLiteral("VmRSS:\\s*(\\d+) kB"));
        const auto m = re.match(QString::fromLatin1(f.readAll()));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
};

// Times in milliseconds, as runClients() collects them; everything stays 0 when no call succeeded.
struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
    size_t n = 0;
};

// Takes its own copy, since it has to sort. With 250 values p50 is v[125] and p99 is v[247] (250 *
// 0.99 = 247.5, cut to 247). With 10 values p99 is v[9], the same as the maximum.
Percentiles percentiles(std::vector<double> v)
{
    Percentiles p;
    if (v.empty())
        return p;
    std::sort(v.begin(), v.end());
    p.n = v.size();
    p.p50 = v[v.size() / 2];
    p.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    p.max = v.back();
    return p;
}

// n clients, each with its own session, calling `work` for `seconds`; latencies in ms.
// Sessions are opened one after the other, as operators arrive; the load is the calls.
std::mutex g_loginMutex;

// setup(i) makes the state of client i, and work(i, state) does one timed step on it. From work, 0
// or more is a success whose time is kept, -1 a failure whose time is dropped, and -2 ends that
// client early. *perSecond is the number of successes divided by the time from the common start
// until the last thread has ended.
template <class Setup, class Work>
Percentiles runClients(int n, double seconds, Setup setup, Work work, double *perSecond)
{
    // One vector for each client, all made before the threads start: each thread appends only to
    // its own, so no lock is needed and no timing is disturbed by one.
    std::vector<std::vector<double>> lat(static_cast<size_t>(n));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            // The lambda is called on the spot, so the lock covers setup() alone and is released
            // before the client reports ready. The state lives on the stack of its own thread and
            // is destroyed there.
            auto state = [&] {
                std::lock_guard<std::mutex> lock(g_loginMutex);
                return setup(i);
            }();
            // The clients gather here until the last one has its session. Only then does go turn
            // true, which keeps the logins out of both the latencies and the rate.
            ++ready;
            while (!go)
                std::this_thread::yield();
            QElapsedTimer run;
            run.start();
            // The time is looked at between calls only, so a call begun just before the end still
            // runs to its end and is counted. The wall time can therefore be longer than
            // `seconds`.
            while (run.elapsed() < seconds * 1000) {
                QElapsedTimer t;
                t.start();
                const int r = work(i, state);
                if (r < 0) {
                    ++failures;
                    if (r == -2)
                        break; // nothing left to do for this client
                    continue;
                }
                // Nanoseconds to milliseconds: 2,500,000 ns are stored as 2.5.
                lat[size_t(i)].push_back(double(t.nsecsElapsed()) / 1e6);
            }
        });
    }
    while (ready < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Started before go is set, so that the first calls lie wholly inside the measured time.
    wall.start();
    go = true;
    for (auto &t : threads)
        t.join();
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    *perSecond = double(all.size()) / (double(wall.elapsed()) / 1000.0);
    if (failures)
        std::printf("  (%d calls failed)\n", int(failures));
    return percentiles(all);
}

bool makeLargeList(const QString &file, int rows, QString *e)
{
    // 55 funds x 100 agents x 5 business types on account set 2 of its own.
    qz::BusinessServer s(file);
    using namespace qz::workflow;
    if (!s.open(e) || !s.addBook(90, QStringLiteral("大列表账套"), 1, e)
        || !s.grantBook(1003, 90, RightMaintain | RightDelete | RightVerify, e))
        return false;
    for (int f = 0; f < 55; ++f)
        if (!s.addFund(90, QStringLiteral("L%1").arg(f, 2, 10, QLatin1Char('0')), QStringLiteral("大列表基金%1").arg(f), e))
            return false;
    for (int a = 0; a < 99; ++a)
        if (!s.addAgent(QStringLiteral("G%1").arg(a, 2, 10, QLatin1Char('0')), QStringLiteral("大列表机构%1").arg(a), e))
            return false;
    const int types[] = {1, 2, 3, 4, 10};
    int made = 0;
    for (int f = 0; f < 55 && made < rows; ++f)
        for (int a = -1; a < 99 && made < rows; ++a)
            for (int t : types) {
                const QString agent = a < 0 ? QStringLiteral("ALL") : QStringLiteral("G%1").arg(a, 2, 10, QLatin1Char('0'));
                const QString param = QStringLiteral("<param ItemID=\"0\" FundID=\"90\" Verify=\"1\" JJDM=\"L%1\" JGID=\"%2\" "
                                                     "YWLX=\"%3\" DYJJ=\"\" JZTS=\"%4\" vc_jzrqlx=\"1\"/>")
                                          .arg(f, 2, 10, QLatin1Char('0'))
                                          .arg(agent)
                                          .arg(t)
                                          .arg((f + a + t + 1000) % 1000);
                if (s.call(1003, qz::workflow::AddMethod, param, nullptr, e) <= 0)
                    return false;
                if (++made >= rows)
                    break;
            }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> clientCounts;
    for (int i = 1; i < argc; ++i)
        clientCounts.push_back(QByteArray(argv[i]).toInt());
    if (clientCounts.empty())
        clientCounts = {64, 256};
    qputenv("QZ_PBKDF2_ITERATIONS", "1000");
    qputenv("QZ_DEMO_PASSWORD", "demo");

    QTemporaryDir dir;
    // QZ_BENCH_DB: an empty PostgreSQL database to run on instead (its password from QZ_DB_PASSWORD).
    const QString db = qEnvironmentVariableIsSet("QZ_BENCH_DB") ? qEnvironmentVariable("QZ_BENCH_DB")
                                                                : dir.filePath(QStringLiteral("load.db"));
    QString e;
    {
        qz::BusinessServer s(db);
        if (!s.initialize(true, &e)
            || !s.setParam(qz::workflow::WorkflowParam, QString::number(qz::workflow::WorkflowOn), &e)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(e));
            return 1;
        }
        // A fund of its own for each maker of each round, and agents for 105 keys in each.
        for (int c = 0; c < 640; ++c)
            if (!s.addFund(1, QStringLiteral("Z%1").arg(c, 3, 10, QLatin1Char('0')), QStringLiteral("压测基金%1").arg(c), &e)) {
                std::fprintf(stderr, "fund: %s\n", qPrintable(e));
                return 1;
            }
        for (int a = 0; a < 20; ++a)
            if (!s.addAgent(QStringLiteral("Q%1").arg(a, 2, 10, QLatin1Char('0')), QStringLiteral("压测机构%1").arg(a), &e)) {
                std::fprintf(stderr, "agent: %s\n", qPrintable(e));
                return 1;
            }
    }
    const bool memory = qEnvironmentVariableIntValue("BENCH_NO_MEMORY") == 0;
    QElapsedTimer making;
    making.start();
    if (memory && !makeLargeList(db, 27500, &e)) {
        std::fprintf(stderr, "large list: %s\n", qPrintable(e));
        return 1;
    }
    std::printf("27,500 settings made in %.1f s\n", double(making.elapsed()) / 1000.0);
    const QString secretFile = dir.filePath(QStringLiteral("s.secret"));
    {
        QByteArray raw(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        QFile f(secretFile);
        f.open(QIODevice::WriteOnly);
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(raw.toHex());
    }
    Server server;
    const int workers = qEnvironmentVariableIsSet("BENCH_THREADS") ? qEnvironmentVariableIntValue("BENCH_THREADS") : 16;
    if (!server.start(db, secretFile, dir.filePath(QStringLiteral("server.log")), workers)) {
        std::fprintf(stderr, "qzserverd did not start: %s\n", server.proc.readAllStandardError().constData());
        return 1;
    }
    std::printf("qzserverd %s, %d workers, %s\n", qPrintable(server.url), workers,
                qEnvironmentVariableIsSet("QZ_BENCH_DB") ? "PostgreSQL" : "SQLite");
    {
        RemoteTransport probe(server.url);
        QString xml;
        if (probe.login(1001, QStringLiteral("demo"), &e) < 0 || probe.call(qz::workflow::ListMethod, kListParam, &xml, &e) < 0) {
            std::fprintf(stderr, "probe: %s\n", qPrintable(e));
            return 1;
        }
        std::printf("list of account set 1: %lld bytes of rowset XML\n", qint64(xml.toUtf8().size()));
    }

    if (qEnvironmentVariableIntValue("BENCH_NO_LATENCY") != 0)
        clientCounts.clear();
    for (int n : clientCounts) {
        double rate = 0;
        const Percentiles list = runClients(
            n, 5.0,
            [&](int) {
                auto t = std::make_unique<RemoteTransport>(server.url);
                t->setTimeouts(10, 60);
                QString err;
                t->login(1001 + 0, QStringLiteral("demo"), &err);
                return t;
            },
            [&](int, std::unique_ptr<RemoteTransport> &t) {
                QString xml, err;
                return t->call(qz::workflow::ListMethod, kListParam, &xml, &err) >= 0 ? 0 : -1;
            },
            &rate);
        std::printf("%3d clients  TAJZSZ_List (14 rows): n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms  %.0f calls/s\n", n, list.n,
                    list.p50, list.p99, list.max, rate);

    }
    // The changes go to account set 1 too: after the lists, so that those stay at 14 rows.
    for (int n : clientCounts) {
        double rate = 0;
        struct Pair {
            std::unique_ptr<RemoteTransport> maker, checker;
            int next = 0;
        };
        static int fundBase = 0;
        const int base = fundBase;
        fundBase += n;
        const Percentiles addVerify = runClients(
            n, 5.0,
            [&](int) {
                Pair p;
                p.maker = std::make_unique<RemoteTransport>(server.url);
                p.checker = std::make_unique<RemoteTransport>(server.url);
                p.maker->setTimeouts(10, 60);
                p.checker->setTimeouts(10, 60);
                QString err;
                p.maker->login(1001, QStringLiteral("demo"), &err);
                p.checker->login(1002, QStringLiteral("demo"), &err);
                return p;
            },
            [&](int i, Pair &p) {
                // Keys of this client's own fund: 100 agents' worth of business types.
                static const int types[] = {1, 2, 3, 4, 10};
                if (p.next >= 5 * 21)
                    return -2;
                const int k = p.next++;
                const QString agent = k < 5 ? QStringLiteral("ALL") : QStringLiteral("Q%1").arg(k / 5 - 1, 2, 10, QLatin1Char('0'));
                QString xml, err;
                const QString add = QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"Z%1\" JGID=\"%2\" YWLX=\"%3\" "
                                                   "DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"1\"/>")
                                        .arg(base + i, 3, 10, QLatin1Char('0'))
                                        .arg(agent)
                                        .arg(types[k % 5]);
                const int id = p.maker->call(qz::workflow::AddMethod, add, &xml, &err);
                if (id <= 0) {
                    static std::atomic<bool> told{false};
                    if (!told.exchange(true))
                        std::fprintf(stderr, "add: %s\n", qPrintable(err));
                    return -1;
                }
                const QString verify = QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" state=\"2\" Version=\"1\"/>").arg(id);
                if (p.checker->call(qz::workflow::VerifyMethod, verify, &xml, &err) < 0) {
                    static std::atomic<bool> told{false};
                    if (!told.exchange(true))
                        std::fprintf(stderr, "verify: %s\n", qPrintable(err));
                    return -1;
                }
                return 0;
            },
            &rate);
        std::printf("%3d clients  add+verify:           n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms  %.0f pairs/s\n", n,
                    addVerify.n, addVerify.p50, addVerify.p99, addVerify.max, rate);
    }

    // Siege: 16 clients sending hostile parameter texts without pause while an operator logs in
    // and lists (a new connection each round); the operator's time, quiet and under each siege.
    {
        QByteArray secret;
        bool generated = false;
        qz::LoadSessionSecret(secretFile, &secret, &generated, &e);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const std::string bearer = "Bearer " + qz::SessionTokens(secret).issue(1001, now, now + 600).toStdString();
        std::string attributes = "{\"method\":\"" + qz::workflow::ListMethod.toStdString() + "\",\"param\":\"<p";
        for (int i = 0; i < 100000; ++i)
            attributes += " a" + std::to_string(i) + "=\\\"1\\\"";
        attributes += " FundID=\\\"1\\\" Verify=\\\"1\\\"/>\"}";
        // The largest text the bounds let through: a batch of items filling the body.
        std::string batch =
            "{\"method\":\"" + qz::workflow::DatabaseDateMethod.toStdString() + "\",\"param\":\"<Param Verify=\\\"1\\\">";
        for (int i = 1; batch.size() < 16 * 1024 * 1024 - 100; ++i)
            batch += "<Item FundID=\\\"1\\\"  ItemID=\\\"" + std::to_string(i) + "\\\" Version=\\\"3\\\"/>";
        batch += "</Param>\"}";
        auto operatorRounds = [&](const char *what, const std::string *body) {
            std::atomic<bool> stop{false};
            std::atomic<int> answered{0}, refused{0};
            std::vector<std::thread> siege;
            for (int i = 0; body && i < 16; ++i)
                siege.emplace_back([&] {
                    httplib::Client c(server.url.toStdString());
                    c.set_read_timeout(120, 0);
                    c.set_write_timeout(120, 0);
                    while (!stop) {
                        const auto r = c.Post("/api/call", httplib::Headers{{"Authorization", bearer}}, *body,
                                              "application/json");
                        if (!r || r->status != 200)
                            break;
                        ++(r->body.find("参数格式错误") != std::string::npos ? refused : answered);
                    }
                });
            QThread::msleep(body ? 1000 : 0); // the siege under way
            std::vector<double> times;
            for (int round = 0; round < 30; ++round) {
                QElapsedTimer t;
                t.start();
                RemoteTransport client(server.url);
                client.setTimeouts(10, 60);
                QString xml, err;
                if (client.login(1001, QStringLiteral("demo"), &err) < 0
                    || client.call(qz::workflow::ListMethod, kListParam, &xml, &err) < 0) {
                    std::fprintf(stderr, "operator: %s\n", qPrintable(err));
                    break;
                }
                times.push_back(double(t.nsecsElapsed()) / 1e6);
                QThread::msleep(50);
            }
            stop = true;
            for (auto &c : siege)
                c.join();
            const Percentiles p = percentiles(times);
            std::printf("log-in + list, %s: n=%zu  p50 %.1f ms  max %.1f ms; hostile calls %d refused, %d answered\n",
                        what, p.n, p.p50, p.max, int(refused), int(answered));
        };
        operatorRounds("quiet", nullptr);
        operatorRounds("16 x 100,000 attributes (1.2 MB)", &attributes);
        operatorRounds("16 x a batch of 16 MiB", &batch);
    }

    if (!memory)
        return 0;
    // Memory: the server's resident set before, at its peak while answering, and after. Every
    // worker has its connection open first (16 small lists at once), so that "before" holds them.
    {
        std::vector<std::thread> warm;
        for (int i = 0; i < 32; ++i)
            warm.emplace_back([&] {
                RemoteTransport t(server.url);
                QString xml, err;
                if (t.login(1003, QStringLiteral("demo"), &err) >= 0)
                    t.call(qz::workflow::ListMethod, kListParam, &xml, &err);
            });
        for (auto &t : warm)
            t.join();
        QThread::msleep(500);
    }
    auto memoryRound = [&](const char *what, const std::function<bool()> &one) {
        const qint64 before = server.rssKiB();
        std::atomic<bool> done{false};
        std::atomic<qint64> peak{before};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max<qint64>(peak, server.rssKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::atomic<int> ok{0};
        QElapsedTimer t;
        t.start();
        std::vector<std::thread> clients;
        for (int i = 0; i < 16; ++i)
            clients.emplace_back([&] { ok += one() ? 1 : 0; });
        for (auto &c : clients)
            c.join();
        const double took = double(t.elapsed()) / 1000.0;
        done = true;
        sampler.join();
        QThread::msleep(1000);
        std::printf("16 x %s: %d answered in %.1f s; server VmRSS %lld MiB before, %lld MiB peak, %lld MiB 1 s after\n", what,
                    int(ok), took, before / 1024, qint64(peak) / 1024, server.rssKiB() / 1024);
    };
    memoryRound("list of 27,500 rows", [&] {
        RemoteTransport t(server.url);
        t.setTimeouts(10, 120);
        QString xml, err;
        if (t.login(1003, QStringLiteral("demo"), &err) < 0)
            return false;
        return t.call(qz::workflow::ListMethod, QStringLiteral("<Param FundID=\"90\" Verify=\"1\"/>"), &xml, &err) >= 0
            && xml.size() > 1000000;
    });
    QByteArray secret;
    bool generated = false;
    qz::LoadSessionSecret(secretFile, &secret, &generated, &e);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const std::string bearer = "Bearer " + qz::SessionTokens(secret).issue(1001, now, now + 600).toStdString();
    const std::string bulk = "{\"method\":\"" + qz::workflow::UserListMethod.toStdString() + "\",\"param\":\""
                             + std::string(16 * 1024 * 1024 - 64, 'x') + "\"}";
    memoryRound("body of 16 MiB", [&] {
        httplib::Client c(server.url.toStdString());
        c.set_read_timeout(120, 0);
        c.set_write_timeout(120, 0);
        const auto r = c.Post("/api/call", httplib::Headers{{"Authorization", bearer}}, bulk, "application/json");
        return r && r->status == 200;
    });
    return 0;
}
