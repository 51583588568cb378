// SPDX-License-Identifier: MIT
// The shell's transport to its embedded database in the child process qzlocald (a frame each way
// over a socket) beside the same call through the in-process transport, on the same file, in the
// same iteration: ratio = child ÷ in-process, extra_us = what the child adds to one call.
// qzlocald is started from the benchmark's own folder (build/bin).
#include "BenchListDb.h"
#include "BenchMain.h"
#include "BenchPair.h"

#include "EmbeddedServer.h"
#include "LocalServerTransport.h"
#include "QzWorkflow.h"

#include <QCoreApplication>

namespace {

struct Pair {
    std::unique_ptr<IBusinessTransport> child, inProcess;
};

bool open(const QString &db, Pair *p, QString *e)
{
    p->child = qz::OpenLocalServerTransport(db, e);
    p->inProcess = qz::OpenEmbeddedTransport(db, e);
    const QString pw = QString::fromLatin1(benchlist::kPassword);
    return p->child && p->inProcess && p->child->login(benchlist::kUser, pw, e) >= 0
        && p->inProcess->login(benchlist::kUser, pw, e) >= 0;
}

void runCall(benchmark::State &state, const QString &method, const QString &param)
{
    const benchlist::ListDb &db = benchlist::listDb(int(state.range(0)));
    Pair p;
    QString e;
    if (!open(db.path(), &p, &e)) {
        state.SkipWithError(qPrintable(e));
        return;
    }
    QString a, b;
    benchpair::runBeside(
        state,
        [&] {
            if (p.child->call(method, param, &a, &e) < 0)
                state.SkipWithError(qPrintable(e));
        },
        [&] {
            if (p.inProcess->call(method, param, &b, &e) < 0)
                state.SkipWithError(qPrintable(e));
        });
    if (a != b)
        state.SkipWithError("the answers differ");
    const double projectMs = state.counters["anchor_ms"] * state.counters["ratio"];
    state.counters["extra_us"] = (projectMs - state.counters["anchor_ms"]) * 1e3;
    state.counters["answer_kb"] = double(a.size()) * 2 / 1024;
}

// A call with a short answer: the database's date.
void BM_ShortCall(benchmark::State &state)
{
    runCall(state, qz::workflow::DatabaseDateMethod, QString());
}

// The settings list of n rows: the answer's UTF-16 copied through the socket.
void BM_List(benchmark::State &state)
{
    runCall(state, qz::workflow::ListMethod, benchlist::listParam());
}

// The log-in's open: the child started (Qt, the SQL driver, the database) beside opening the
// database in this process; paid once per shell.
void BM_Open(benchmark::State &state)
{
    const benchlist::ListDb &db = benchlist::listDb(int(state.range(0)));
    QString e;
    benchpair::runBeside(
        state,
        [&] {
            if (!qz::OpenLocalServerTransport(db.path(), &e))
                state.SkipWithError(qPrintable(e));
        },
        [&] {
            if (!qz::OpenEmbeddedTransport(db.path(), &e))
                state.SkipWithError(qPrintable(e));
        });
}

} // namespace

BENCHMARK(BM_Open)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ShortCall)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_List)->Arg(100)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
