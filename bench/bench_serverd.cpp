// SPDX-License-Identifier: MIT
// The application server's cost per call: token checks, and a business method called through
// the remote transport over plain loopback HTTP and over HTTPS (a TLS handshake per call, as the
// transport opens one connection per call), beside the same method called in-process.
#include "AppServer.h"
#include "BenchMain.h"
#include "BusinessServer.h"
#include "RemoteTransport.h"
#include "QzWorkflow.h"


#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

namespace {

// Compares one small business call made directly with the same call made through a running
// application server, and times session tokens by themselves. The fixture creates a database and a
// certificate, then runs two servers on that database inside this process, one plain and one with
// TLS, each on its own thread. The remote benchmarks log in through RemoteTransport and then
// repeat the call that BM_CallInProcess makes as the same user, so the difference is what the
// transport and server add.
struct Fixture {
    QTemporaryDir dir;
    QString db, cert, key;
    QByteArray secret = QByteArray(64, 'k');
    std::unique_ptr<qz::AppServer> http, https;
    std::thread httpThread, httpsThread;

    Fixture()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        // The same password callRemote logs in with; the two must change together.
        qputenv("QZ_DEMO_PASSWORD", "demo");
        db = dir.filePath(QStringLiteral("bench.db"));
        qz::BusinessServer s(db);
        QString error;
        // qFatal ends the process, so no benchmark runs on a half-built fixture.
        if (!s.initialize(true, &error))
            qFatal("database: %s", qPrintable(error));
        cert = dir.filePath(QStringLiteral("c.pem"));
        key = dir.filePath(QStringLiteral("k.pem"));
        QProcess p;
        // A self-signed certificate with an unencrypted key, valid for one day. Its subjectAltName
        // carries the address the servers listen on, which a client checking the certificate
        // compares with the host it calls.
        p.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // waitForFinished also returns false when the program could not be started, so a missing
        // openssl ends here too.
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            qFatal("openssl failed");
        http = start(false, httpThread);
        https = start(true, httpsThread);
    }
    // Both servers are told to stop before either thread is joined, since each thread ends only
    // when its run() returns. The joins cannot be dropped: destroying a joinable std::thread
    // terminates the program.
    ~Fixture()
    {
        http->stop();
        https->stop();
        httpThread.join();
        httpsThread.join();
    }
    std::unique_ptr<qz::AppServer> start(bool tls, std::thread &runner)
    {
        qz::AppServerConfig cfg;
        cfg.listenHost = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick a free port, so the two servers cannot collide; callers get
        // the real address from url().
        cfg.port = 0;
        cfg.database = db;
        cfg.logFile = dir.filePath(tls ? QStringLiteral("https.log") : QStringLiteral("http.log"));
        cfg.threads = 4;
        if (tls) {
            cfg.certFile = cert;
            cfg.keyFile = key;
        }
        auto server = std::make_unique<qz::AppServer>(cfg, secret);
        QString error;
        // Started on the calling thread, so a failure is reported here and the server is up before
        // its runner thread exists.
        if (!server->start(&error))
            qFatal("server: %s", qPrintable(error));
        // The thread holds a plain pointer. Moving the unique_ptr to the caller leaves the object
        // where it is, and the fixture keeps it until the thread is joined.
        runner = std::thread([s = server.get()] { s->run(); });
        return server;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_TokenIssueVerify(benchmark::State &state)
{
    const qz::SessionTokens tokens(QByteArray(64, 'k'));
    // Read once, so the clock call is not timed and each token is verified an hour before it
    // expires.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (auto _ : state) {
        const QString t = tokens.issue(1001, now, now + 3600);
        qz::SessionTokens::Claims c;
        benchmark::DoNotOptimize(tokens.verify(t, now, &c));
    }
}
BENCHMARK(BM_TokenIssueVerify);

// The baseline, with its own connection to the fixture's database opened before the timing.
void BM_CallInProcess(benchmark::State &state)
{
    qz::BusinessServer s(fixture().db);
    QString error, xml;
    s.open(&error);
    for (auto _ : state) {
        if (s.call(1001, qz::workflow::UserBookListMethod, QString(), &xml, &error) < 0)
            state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_CallInProcess)->Unit(benchmark::kMicrosecond);

// The log-in comes before the loop, so the timed part is the calls alone.
void callRemote(benchmark::State &state, qz::AppServer &server, const QString &ca)
{
    RemoteTransport t(server.url(), ca);
    QString error, xml;
    if (t.login(1001, QStringLiteral("demo"), &error) < 0) {
        state.SkipWithError("log-in failed");
        return;
    }
    for (auto _ : state) {
        if (t.call(qz::workflow::UserBookListMethod, QString(), &xml, &error) < 0)
            state.SkipWithError("call failed");
    }
}

void BM_CallLoopbackHttp(benchmark::State &state)
{
    callRemote(state, *fixture().http, QString());
}
BENCHMARK(BM_CallLoopbackHttp)->Unit(benchmark::kMicrosecond);

void BM_CallHttps(benchmark::State &state)
{
    // Being self-signed, the certificate serves as its own authority and is passed as the CA.
    callRemote(state, *fixture().https, fixture().cert);
}
BENCHMARK(BM_CallHttps)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
