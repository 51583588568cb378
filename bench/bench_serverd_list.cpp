// SPDX-License-Identifier: MIT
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
#include "RowsetXml.h"
#include "SessionTokens.h"
#include "QzWorkflow.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <httplib.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 16;

struct Fixture {
    benchlist::ListDb db{1000};
    QString cert, key, url;
    QByteArray secret;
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
        const QString secretFile = dir + QStringLiteral("/server.secret");
        QFile s(secretFile);
        QByteArray raw(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        if (!s.open(QIODevice::WriteOnly) || !s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || s.write(raw.toHex() + '\n') < 0)
            fatal("cannot write the session secret");
        s.close();
        bool generated = false;
        QString error;
        if (!qz::LoadSessionSecret(secretFile, &secret, &generated, &error))
            fatal("cannot read the session secret");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_DB"), db.path());
        env.insert(QStringLiteral("QZ_SERVER_LISTEN"), QStringLiteral("127.0.0.1:0"));
        env.insert(QStringLiteral("QZ_SERVER_CERT"), cert);
        env.insert(QStringLiteral("QZ_SERVER_KEY"), key);
        env.insert(QStringLiteral("QZ_SERVER_SECRET_FILE"), secretFile);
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

// Calls per second of the in-process runs by thread count, for the runs through the server.
std::mutex g_mutex;
std::map<std::pair<bool, int>, double> g_inProcess; // (read, threads) -> calls per second

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// read: the answer read into a recordset too (ReadRowsetXmlUtf8), as the module's list does.
void inProcess(benchmark::State &state, bool read)
{
    qz::BusinessServer s(g_fixture->db.path());
    QString error;
    QByteArray xml;
    s.open(&error);
    if (state.thread_index() == 0) {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_inProcess[{read, state.threads()}] = 0; // the last of the framework's runs counts
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (s.callUtf8(state.thread_index() + 1, qz::workflow::ListMethod, benchlist::listParam(), &xml, &error) < 0)
            state.SkipWithError("call failed");
        if (read && !ReadRowsetXmlUtf8(std::move(xml)))
            state.SkipWithError("read failed");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_inProcess[{read, state.threads()}] += double(state.iterations()) / seconds;
}
void BM_ListInProcess(benchmark::State &state) { inProcess(state, false); }
void BM_ListInProcessRead(benchmark::State &state) { inProcess(state, true); }
BENCHMARK(BM_ListInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Threads(1)->Threads(4)->Threads(kClients);
BENCHMARK(BM_ListInProcessRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Threads(1)->Threads(4)->Threads(kClients);

// The client's side of an answer alone: the same bytes read from memory, CPU time per read.
double g_readCpuMs = 0;
void BM_ReadAnswer(benchmark::State &state)
{
    qz::BusinessServer s(g_fixture->db.path());
    QString error;
    QByteArray xml;
    s.open(&error);
    s.callUtf8(1, qz::workflow::ListMethod, benchlist::listParam(), &xml, &error);
    const double cpu0 = threadCpuSeconds();
    for (auto _ : state) {
        QByteArray copy(xml.constData(), xml.size());
        if (!ReadRowsetXmlUtf8(std::move(copy)))
            state.SkipWithError("read failed");
    }
    g_readCpuMs = 1000 * (threadCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["cpu_ms"] = g_readCpuMs;
    state.counters["bytes"] = double(xml.size());
}
BENCHMARK(BM_ReadAnswer)->Unit(benchmark::kMillisecond)->MinTime(2);

// The time of every call of one run, pushed by the clients as they go.
std::vector<double> g_times;
double g_clientCpu = 0; // CPU seconds of the clients' threads in their loops, all together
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

enum class Form { Rowset, RowsetRead, Json };

// One client's answer in the JSON form of earlier clients: the body parsed, the XML as text.
bool jsonCall(httplib::Client &c, const std::string &bearer, QString *xml)
{
    static const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("method"), qz::workflow::ListMethod},
                                                              {QStringLiteral("param"), benchlist::listParam()}})
                                        .toJson(QJsonDocument::Compact)
                                        .toStdString();
    const auto r = c.Post("/api/call", httplib::Headers{{"Authorization", bearer}}, body, "application/json");
    if (!r || r->status != 200)
        return false;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
    *xml = o.value(QStringLiteral("result")).toString();
    return o.value(QStringLiteral("rc")).toInt(-1) >= 0;
}

void throughServer(benchmark::State &state, Form form)
{
    if (state.thread_index() == 0) {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_times.clear();
        g_clientCpu = 0;
    }
    RemoteTransport t(g_fixture->url, g_fixture->cert);
    QString error, text;
    QByteArray xml;
    // The session and its connection are made before the timing starts.
    if (t.login(state.thread_index() + 1, QString::fromLatin1(benchlist::kPassword), &error) < 0
        || t.callUtf8(qz::workflow::ListMethod, benchlist::listParam(), &xml, &error, false) < 0) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    httplib::Client json(g_fixture->url.toStdString());
    std::string bearer;
    if (form == Form::Json) {
        json.set_ca_cert_path(g_fixture->cert.toStdString());
        json.set_keep_alive(true);
        json.set_tcp_nodelay(true);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        bearer = "Bearer " + qz::SessionTokens(g_fixture->secret).issue(state.thread_index() + 1, now, now + 600).toStdString();
        if (!jsonCall(json, bearer, &text)) {
            state.SkipWithError("JSON call failed");
            return;
        }
    }
    const double cpuBefore = state.thread_index() == 0 ? serverCpuSeconds() : 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = threadCpuSeconds();
        bool ok = true;
        if (form == Form::Json) {
            ok = jsonCall(json, bearer, &text);
        } else {
            ok = t.callUtf8(qz::workflow::ListMethod, benchlist::listParam(), &xml, &error, false) >= 0;
            if (ok && form == Form::RowsetRead)
                ok = ReadRowsetXmlUtf8(std::move(xml)) != nullptr;
        }
        if (!ok) {
            state.SkipWithError("call failed");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = threadCpuSeconds() - cpu0;
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_times.push_back(ms);
        g_clientCpu += cpu;
    }
    // Every client has left its loop here (the threads meet at its end).
    if (state.thread_index() == 0) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::lock_guard<std::mutex> lock(g_mutex);
        const double calls = double(g_times.size());
        const double perSecond = calls / seconds;
        if (state.threads() == 1 && form == Form::Rowset)
            g_oneClient = perSecond;
        state.counters["calls_per_s"] = perSecond;
        state.counters["ratio"] = g_oneClient > 0 ? perSecond / g_oneClient : 0;
        const double inProcess = g_inProcess[{form == Form::RowsetRead, state.threads()}];
        state.counters["vs_in_process"] = inProcess > 0 ? perSecond / inProcess : 0;
        state.counters["p50_ms"] = percentile(g_times, 0.50);
        state.counters["p99_ms"] = percentile(g_times, 0.99);
        state.counters["server_cpu_ms"] = 1000 * (serverCpuSeconds() - cpuBefore) / calls;
        state.counters["client_cpu_ms"] = 1000 * g_clientCpu / calls;
        if (form == Form::RowsetRead && g_readCpuMs > 0)
            state.counters["client_vs_read"] = 1000 * g_clientCpu / calls / g_readCpuMs;
    }
}
void BM_ListThroughServer(benchmark::State &state) { throughServer(state, Form::Rowset); }
void BM_ListThroughServerRead(benchmark::State &state) { throughServer(state, Form::RowsetRead); }
void BM_ListThroughServerJson(benchmark::State &state) { throughServer(state, Form::Json); }
BENCHMARK(BM_ListThroughServer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3)->Threads(1)->Threads(4)->Threads(kClients);
BENCHMARK(BM_ListThroughServerRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3)->Threads(1)->Threads(4)->Threads(kClients);
BENCHMARK(BM_ListThroughServerJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3)->Threads(1)->Threads(kClients);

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
