// SPDX-License-Identifier: MIT
// Business methods that take a list of account-set numbers ("1,2,3"), on a SQLite file (or on
// the empty database QZ_BENCH_DB names, e.g. a PostgreSQL one): their cost as the list grows, up
// to the bound of distinct numbers and past it (refused), and with every number repeated. The
// cost should grow in step with the list's length.
#include "BenchMain.h"
#include "BusinessServer.h"
#include "QzWorkflow.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

namespace {

struct Fixture {
    QTemporaryDir dir;
    qz::BusinessServer server{qEnvironmentVariableIsSet("QZ_BENCH_DB") ? qEnvironmentVariable("QZ_BENCH_DB")
                                                                        : dir.filePath(QStringLiteral("bench.db"))};

    Fixture()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QString e;
        server.initialize(true, &e);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// "1,2,...,n", or n copies of "1" with repeated.
QString numbers(int n, bool repeated = false)
{
    QStringList parts;
    parts.reserve(n);
    for (int i = 1; i <= n; ++i)
        parts << QString::number(repeated ? 1 : i);
    return parts.join(QLatin1Char(','));
}

void run(benchmark::State &state, const QString &method, const QString &param, bool refused)
{
    Fixture &f = fixture();
    QString xml, e;
    for (auto _ : state) {
        const int rc = f.server.call(1, method, param, &xml, &e);
        if ((rc < 0) != refused) {
            state.SkipWithError(qPrintable(e));
            break;
        }
    }
    // Seconds per number in the list: flat when the cost grows linearly.
    state.counters["per_number"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Distinct numbers within the bound.
void BM_BookList(benchmark::State &state)
{
    const int n = int(state.range(0));
    run(state, qz::workflow::BookListMethod, QStringLiteral("<Param FundID=\"%1\"/>").arg(numbers(n)), false);
}
BENCHMARK(BM_BookList)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SettingsList(benchmark::State &state)
{
    const int n = int(state.range(0));
    run(state, qz::workflow::ListMethod, QStringLiteral("<param FundID=\"%1\" Verify=\"1\"/>").arg(numbers(n)),
        false);
}
BENCHMARK(BM_SettingsList)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Past the bound: refused after reading no more than the bound's worth of numbers.
void BM_BookListBeyondBound(benchmark::State &state)
{
    const int n = int(state.range(0));
    run(state, qz::workflow::BookListMethod, QStringLiteral("<Param FundID=\"%1\"/>").arg(numbers(n)), true);
}
BENCHMARK(BM_BookListBeyondBound)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The same number over and over: one distinct number, however long the list.
void BM_BookListRepeated(benchmark::State &state)
{
    const int n = int(state.range(0));
    run(state, qz::workflow::BookListMethod, QStringLiteral("<Param FundID=\"%1\"/>").arg(numbers(n, true)),
        false);
}
BENCHMARK(BM_BookListRepeated)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_SettingsListRepeated(benchmark::State &state)
{
    const int n = int(state.range(0));
    run(state, qz::workflow::ListMethod,
        QStringLiteral("<param FundID=\"%1\" Verify=\"1\"/>").arg(numbers(n, true)), false);
}
BENCHMARK(BM_SettingsListRepeated)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
