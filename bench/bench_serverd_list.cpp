// How many TAJZSZ_List calls of 1,000 rows one application server answers per second: an
// AppServer on a SQLite file, plain HTTP on loopback, 8 worker threads, and 1 to 8 client
// threads each with its own RemoteTransport session (its own user). Beside it, the same call
// in-process (1 to 4 threads, a connection each), for the share the server and the wire add.
#include "AppServer.h"
#include <benchmark/benchmark.h>
#include "BusinessServer.h"
#include "RemoteTransport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <thread>

namespace {

constexpr int kClients = 8;
const QString kListParam = QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>");

struct Fixture {
    QTemporaryDir dir;
    QString db;
    std::unique_ptr<qz::AppServer> server;
    std::thread runner;

    Fixture()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        db = dir.filePath(QStringLiteral("list.db"));
        qz::BusinessServer s(db);
        QString e;
        bool ok = s.initialize(false, &e) && s.addBook(1, QStringLiteral("甲账套"), 1, &e)
            && s.setParam(QStringLiteral("JCSZ_TAJZSZSFFH"), QStringLiteral("1"), &e);
        for (int f = 1; ok && f <= 10; ++f)
            ok = s.addFund(1, QStringLiteral("F%1").arg(f, 2, 10, QLatin1Char('0')), QStringLiteral("分级基金%1").arg(f), &e);
        for (int a = 1; ok && a <= 19; ++a)
            ok = s.addAgent(QStringLiteral("A%1").arg(a, 2, 10, QLatin1Char('0')), QStringLiteral("代销机构%1").arg(a), &e);
        for (int u = 1; ok && u <= kClients; ++u)
            ok = s.addUser(u, QStringLiteral("操作员%1").arg(u), QStringLiteral("pw"), &e) && s.grantBook(u, 1, 7, &e);
        // 10 funds x 20 agents ("ALL" included) x 5 business types: 1,000 settings.
        const int types[] = {1, 2, 3, 4, 10};
        for (int f = 1; ok && f <= 10; ++f)
            for (int a = 0; ok && a <= 19; ++a)
                for (int t : types) {
                    const QString agent = a == 0 ? QStringLiteral("ALL") : QStringLiteral("A%1").arg(a, 2, 10, QLatin1Char('0'));
                    const QString param = QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"F%1\" JGID=\"%2\" "
                                                         "YWLX=\"%3\" DYJJ=\"\" JZTS=\"%4\" vc_jzrqlx=\"1\"/>")
                                              .arg(f, 2, 10, QLatin1Char('0'))
                                              .arg(agent)
                                              .arg(t)
                                              .arg((f * a + t) % 1000);
                    ok = s.call(1, QStringLiteral("TAJZSZ_Add"), param, nullptr, &e) > 0;
                }
        if (!ok)
            qFatal("fixture: %s", qPrintable(e));
        s.close();

        qz::AppServerConfig cfg;
        cfg.listenHost = QStringLiteral("127.0.0.1");
        cfg.port = 0;
        cfg.database = db;
        cfg.logFile = dir.filePath(QStringLiteral("server.log"));
        cfg.threads = 8;
        server = std::make_unique<qz::AppServer>(cfg, QByteArray(64, 'k'));
        if (!server->start(&e))
            qFatal("server: %s", qPrintable(e));
        runner = std::thread([this] { server->run(); });
    }
    ~Fixture()
    {
        server->stop();
        runner.join();
    }
};

Fixture *g_fixture = nullptr;

Fixture &fixture()
{
    return *g_fixture;
}

void BM_ListInProcess(benchmark::State &state)
{
    qz::BusinessServer s(fixture().db);
    QString error, xml;
    s.open(&error);
    for (auto _ : state) {
        if (s.call(1, QStringLiteral("TAJZSZ_List"), kListParam, &xml, &error) < 0)
            state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) // counters add up over the threads
        state.counters["bytes"] = double(xml.toUtf8().size());
}
BENCHMARK(BM_ListInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);

// items_per_second: calls the server answered per second, all client threads together.
void BM_ListThroughServer(benchmark::State &state)
{
    const QString url = fixture().server->url();
    RemoteTransport t(url);
    QString error, xml;
    if (t.login(state.thread_index() + 1, QStringLiteral("pw"), &error) < 0) {
        state.SkipWithError("log-in failed");
        return;
    }
    for (auto _ : state) {
        if (t.call(QStringLiteral("TAJZSZ_List"), kListParam, &xml, &error) < 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListThroughServer)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, kClients);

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
