// SPDX-License-Identifier: MIT
// Business methods on a SQLite file: a list of about 650 settings, and one
// add-and-verify cycle (two write transactions with their history rows). And TAJZSZ_List of
// 10,000 to 1,000,000 rows beside its anchor: the sqlite3 C interface running the same statement
// and writing the same XML in a plain loop, both in each iteration (ratio = the list's time over
// the anchor's).
#include "BenchListDb.h"
#include "BenchMain.h"
#include "BusinessServer.h"
#include "QzWorkflow.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>

namespace {

// Measures business calls on temporary SQLite files in two separate setups. The list and
// add-and-verify benchmarks share one lazily built database with settings for account sets 1 to 3,
// so rows added by one stay visible to the other. BM_List takes its file from benchlist instead
// and times the server's list against a plain sqlite3 loop, after checking that both give the same
// text. The folder is declared before the server because the server's path comes from it, and so
// it is also destroyed after the server.
struct Fixture {
    QTemporaryDir dir;
    qz::BusinessServer server{dir.filePath(QStringLiteral("bench.db"))};
    int next = 0;

    Fixture()
    {
        // Set before initialize, the first call made on the server, so the value is in the
        // environment when the database is filled.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QString e;
        server.initialize(true, &e);
        // Agents B000 to B039, the same zero-padded form that add() builds for JGID.
        for (int i = 0; i < 40; ++i)
            server.addAgent(QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("代销%1").arg(i), &e);
        // 200 more settings per account set.
        for (int book = 1; book <= 3; ++book)
            for (int i = 0; i < 200; ++i)
                add(book, i);
    }

    // Turns i into a distinct agent and business type: i / 5 picks the agent and i % 5 the type,
    // so 0 to 199 covers 40 agents times 5 types once each. For book 1 and i = 7 that is fund
    // 161001, agent B001, YWLX 3 and JZTS 7.
    int add(int book, int i)
    {
        const QString fund = QStringLiteral("16%1").arg(book) + QStringLiteral("001");
        const QString param = QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"1\" JJDM=\"%2\" JGID=\"B%3\" "
                                             "YWLX=\"%4\" DYJJ=\"\" JZTS=\"%5\" vc_jzrqlx=\"1\"/>")
                                  .arg(book)
                                  .arg(fund)
                                  .arg((i / 5) % 40, 3, 10, QLatin1Char('0'))
                                  .arg(QList<int>{1, 2, 3, 4, 10}[i % 5])
                                  .arg(i % 999);
        QString xml, e;
        return server.call(1001, qz::workflow::AddMethod, param, &xml, &e);
    }
};

// Built on the first call and then shared, so a run filtered to BM_List alone does not pay for it.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Registered ahead of BM_AddAndVerify, which writes settings for set 1 into the same database and
// could lengthen this list.
void BM_ListThreeSets(benchmark::State &state)
{
    Fixture &f = fixture();
    QString xml, e;
    for (auto _ : state) {
        const int rc = f.server.call(1, qz::workflow::ListMethod,
                                     QStringLiteral("<param FundID=\"1,2,3\" Verify=\"1\"/>"), &xml, &e);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["bytes"] = double(xml.size());
}
BENCHMARK(BM_ListThreeSets)->Unit(benchmark::kMillisecond);

void BM_AddAndVerify(benchmark::State &state)
{
    Fixture &f = fixture();
    static int n = 0; // the benchmark runs this function several times
    for (auto _ : state) {
        // A fresh agent each time, so that every setting is a new combination.
        const QString agent = QStringLiteral("X%1").arg(n++);
        // Creating the agent is only preparation, so the clock is stopped around it.
        state.PauseTiming();
        QString e;
        f.server.addAgent(agent, QStringLiteral("临时"), &e);
        state.ResumeTiming();
        QString xml;
        // A result of zero or more is the new setting's number, which the verify call below passes
        // as ItemID. The two calls run under different user ids, 1001 and 1002.
        const int bh = f.server.call(
            1001, qz::workflow::AddMethod,
            QStringLiteral("<param ItemID=\"0\" FundID=\"1\" Verify=\"1\" JJDM=\"161001\" JGID=\"%1\" YWLX=\"2\" "
                           "DYJJ=\"\" JZTS=\"3\" vc_jzrqlx=\"1\"/>")
                .arg(agent),
            &xml, &e);
        // SkipWithError does not leave the loop by itself; without the break a negative number
        // would go on to the verify call.
        if (bh < 0) {
            state.SkipWithError(qPrintable(e));
            break;
        }
        const int rc = f.server.call(1002, qz::workflow::VerifyMethod,
                                     QStringLiteral("<Param FundID=\"1\"  ItemID=\"%1\" state=\"2\" Version=\"1\"/>").arg(bh), &xml, &e);
        if (rc < 0) {
            state.SkipWithError(qPrintable(e));
            break;
        }
    }
}
BENCHMARK(BM_AddAndVerify)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_List(benchmark::State &state)
{
    benchlist::ListDb &listDb = benchlist::listDb(int(state.range(0)));
    qz::BusinessServer server(listDb.path());
    QString xml, e;
    if (!server.open(&e) || server.call(benchlist::kUser, qz::workflow::ListMethod, benchlist::listParam(), &xml, &e) < 0) {
        state.SkipWithError(qPrintable(e));
        return;
    }
    sqlite3 *db = nullptr;
    sqlite3_open_v2(qPrintable(listDb.path()), &db, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray utf8 = xml.toUtf8();
    // The anchor is handed everything up to and including the opening data tag, taken from the
    // list's own answer; the 10 is the length of the tag with its newline.
    const std::string head(utf8.constData(), size_t(utf8.indexOf("<rs:data>\n") + 10));
    // Compared once before timing, so the ratio is only reported for two sides that produce
    // identical bytes.
    if (benchlist::anchorList(db, head) != utf8.toStdString()) {
        state.SkipWithError("the anchor's XML differs from the list's");
        sqlite3_close(db);
        return;
    }
    double listTime = 0, anchorTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string plain = benchlist::anchorList(db, head);
        const auto t1 = std::chrono::steady_clock::now();
        server.call(benchlist::kUser, qz::workflow::ListMethod, benchlist::listParam(), &xml, &e);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plain.size());
        anchorTime += seconds(t1 - t0);
        listTime += seconds(t2 - t1);
        // Only the list's share counts as the iteration's time; the anchor's goes into the
        // counters alone.
        state.SetIterationTime(seconds(t2 - t1));
    }
    sqlite3_close(db);
    state.counters["anchor_ms"] = 1000 * anchorTime / double(state.iterations());
    // A ratio of totals, not a mean of ratios: 3 s of lists over 2 s of anchors gives 1.5.
    state.counters["ratio"] = listTime / anchorTime;
    state.counters["xml_bytes"] = double(utf8.size());
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3)->Arg(10000)->Arg(100000)->Arg(1000000);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
