// How many TAJZSZ_List calls of 1,000 rows one application server answers per second over
// HTTPS: the built qzserverd as a process on a SQLite file (16 workers, a certificate made for
// the run), and 1 to 16 client threads, each a RemoteTransport session of its own user that
// keeps its connection and calls without pause. Beside it, the same call in-process (1 to 4
// threads, a connection each), for the share the server and the wire add.
//
// Counters of the runs through the server: calls_per_s (all clients together), ratio = that
// over one client's calls_per_s in the same program run, and p50_ms / p99_ms of the time each
// call took as its client saw it.
#include "BenchListDb.h"
#include "BusinessServer.h"
#include "RemoteTransport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 16;

struct Fixture {
    benchlist::ListDb db{1000};
    QString cert, key, url;
    QProcess server;

    Fixture()
    {
        const QString dir = db.folder();
        cert = dir + QStringLiteral("/server.pem");
        key = dir + QStringLiteral("/server.key");
        QProcess openssl;
        openssl.setStandardInputFile(QProcess::nullDevice());
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            fatal("openssl req failed");
        QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString secret = dir + QStringLiteral("/server.secret");
        QFile s(secret);
        QByteArray raw(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        if (!s.open(QIODevice::WriteOnly) || !s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || s.write(raw.toHex() + '\n') < 0)
            fatal("cannot write the session secret");
        s.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_DB"), db.path());
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_CERT"), cert);
        env.insert(QStringLiteral("QZ_SERVER_KEY"), key);
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), secret);
        env.insert(QStringLiteral("QZ_SERVER_LOG"), dir + QStringLiteral("/server.log"));
        env.insert(QStringLiteral("QZ_SERVER_THREADS"), QStringLiteral("16"));
        // Every run logs its clients in again, all from 127.0.0.1.
        env.insert(QStringLiteral("QZ_LOGIN_ATTEMPTS_PER_MINUTE"), QStringLiteral("100000"));
        env.insert(QStringLiteral("QZ_LOGIN_FAILED_IDS_PER_ADDRESS"), QStringLiteral("100000"));
        server.setProcessEnvironment(env);
        server.setStandardInputFile(QProcess::nullDevice());
        server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/qzserverd"));
        if (!server.waitForStarted(10000))
            fatal("qzserverd did not start");
        QElapsedTimer t;
        t.start();
        while (url.isEmpty() && t.elapsed() < 30000 && server.state() == QProcess::Running) {
            if (server.canReadLine() || server.waitForReadyRead(100)) {
                const QString line = QString::fromLocal8Bit(server.readLine()).trimmed();
                const int at = line.indexOf(QLatin1String("listening "));
                if (at >= 0)
                    url = line.mid(at + 10).trimmed();
            }
        }
        if (!url.startsWith(QLatin1String("https://")))
            fatal("qzserverd did not listen over HTTPS");
    }
    ~Fixture()
    {
        server.terminate();
        if (!server.waitForFinished(30000))
            server.kill();
    }
    [[noreturn]] static void fatal(const char *what)
    {
        std::fprintf(stderr, "fixture: %s\n", what);
        std::exit(1);
    }
};

Fixture *g_fixture = nullptr;

void BM_ListInProcess(benchmark::State &state)
{
    qz::BusinessServer s(g_fixture->db.path());
    QString error, xml;
    s.open(&error);
    for (auto _ : state) {
        if (s.call(state.thread_index() + 1, QStringLiteral("TAJZSZ_List"), benchlist::listParam(), &xml, &error) < 0)
            state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) // counters add up over the threads
        state.counters["bytes"] = double(xml.toUtf8().size());
}
BENCHMARK(BM_ListInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);

// The time of every call of one run, pushed by the clients as they go.
std::mutex g_mutex;
std::vector<double> g_times;
double g_oneClient = 0; // calls per second of the run with one client

// CPU seconds the server process has used (user and system).
double serverCpuSeconds()
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(g_fixture->server.processId()));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK)) : 0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_ListThroughServer(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_times.clear();
    }
    RemoteTransport t(g_fixture->url, g_fixture->cert);
    QString error, xml;
    // The session and its connection are made before the timing starts.
    if (t.login(state.thread_index() + 1, QString::fromLatin1(benchlist::kPassword), &error) < 0
        || t.call(QStringLiteral("TAJZSZ_List"), benchlist::listParam(), &xml, &error) < 0) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const double cpuBefore = state.thread_index() == 0 ? serverCpuSeconds() : 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (t.call(QStringLiteral("TAJZSZ_List"), benchlist::listParam(), &xml, &error) < 0) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_times.push_back(ms);
    }
    // Every client has left its loop here (the threads meet at its end).
    if (state.thread_index() == 0) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::lock_guard<std::mutex> lock(g_mutex);
        const double perSecond = double(g_times.size()) / seconds;
        if (state.threads() == 1)
            g_oneClient = perSecond;
        state.counters["calls_per_s"] = perSecond;
        state.counters["ratio"] = g_oneClient > 0 ? perSecond / g_oneClient : 0;
        state.counters["p50_ms"] = percentile(g_times, 0.50);
        state.counters["p99_ms"] = percentile(g_times, 0.99);
        state.counters["server_cpu_ms"] = 1000 * (serverCpuSeconds() - cpuBefore) / double(g_times.size());
    }
}
BENCHMARK(BM_ListThroughServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(kClients);

} // namespace

int main(int argc, char **argv)
{
    // The fixture exists before any benchmark thread starts and ends before the application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        Fixture f;
        g_fixture = &f;
        benchmark::RunSpecifiedBenchmarks();
        g_fixture = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
