// SPDX-License-Identifier: MIT
// Writes on PostgreSQL as operators grow: add+verify pairs (TAJZSZ_Add, then TAJZSZ_Verify of it)
// by 1, 4 and 16 clients spread over 16 account sets, each client a BusinessServer of its own
// (its own connection, as separate application servers), on a primary with a synchronous standby
// that the program makes itself (scripts/pg-test-cluster.sh start-pair) and removes at the end.
//
// Beside each other in the same run:
//   keyed    the locks of what each change's rules read (its key, its combination, the set's next
//            number), the database's lock shared;
//   one lock every writer on the database's one lock, exclusive (QZ_PG_WRITE_LOCK=database), as
//            the writes were serialised before;
//   sync / async   commits that wait for the standby (synchronous_commit = on) or not
//            (PGOPTIONS=-c synchronous_commit=local on the same cluster).
// items_per_second is pairs per second; the README's ratios are of these figures.
#include "BenchMain.h"
#include "BusinessServer.h"
#include "QzWorkflow.h"
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr int kBooks = 16;
constexpr int kFunds = 12;   // one per benchmark, so that each finds combinations not yet taken
constexpr int kAgents = 50;  // 50 agents × 5 business types per fund
constexpr int kPairsPerClient = 200;
const int kTypes[] = {1, 2, 3, 4, 10};

struct Cluster {
    QTemporaryDir state;
    QString address;
    QString problem;

    bool script(const QString &command)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("bash"),
                {QStringLiteral(QZ_SOURCE_DIR "/scripts/pg-test-cluster.sh"), command, state.path()});
        return p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    Cluster()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        if (!script(QStringLiteral("start-pair"))) {
            problem = QStringLiteral("the cluster pair did not start");
            return;
        }
        qputenv("QZ_DB_PASSWORD_FILE", QFile::encodeName(state.filePath(QStringLiteral("password"))));
        QFile urlFile(state.filePath(QStringLiteral("url")));
        urlFile.open(QIODevice::ReadOnly);
        const QString admin = QString::fromUtf8(urlFile.readAll()).trimmed();
        const QString name = QStringLiteral("qzbench_%1").arg(QCoreApplication::applicationPid());
        address = admin.left(admin.lastIndexOf(QLatin1Char('/')) + 1) + name;
        QString e;
        {
            const auto dialect = qz::SqlDialect::forDatabase(admin, &e);
            QSqlDatabase db = QSqlDatabase::addDatabase(dialect->driver(), QStringLiteral("bench-admin"));
            if (!dialect->configure(db, admin, &e) || !db.open()) {
                problem = QStringLiteral("admin connection: %1 %2").arg(e, db.lastError().text());
                return;
            }
            QSqlQuery q(db);
            q.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(name));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
        qz::BusinessServer s(address);
        using namespace qz::workflow;
        bool ok = s.initialize(false, &e);
        for (int a = 1; ok && a <= kAgents; ++a)
            ok = s.addAgent(QStringLiteral("A%1").arg(a), QStringLiteral("代销%1").arg(a), &e);
        for (int b = 1; ok && b <= kBooks; ++b) {
            ok = s.addBook(b, QStringLiteral("账套%1").arg(b), 1, &e);
            for (int f = 0; ok && f < kFunds; ++f)
                ok = s.addFund(b, QStringLiteral("F%1").arg(f), QStringLiteral("分级%1").arg(f), &e);
            const int all = RightMaintain | RightDelete | RightVerify;
            ok = ok && s.addUser(user(b), QStringLiteral("操作员%1").arg(b), QStringLiteral("Bench-Write-2024"), &e)
                && s.grantBook(user(b), b, all, &e) && s.grantForm(user(b), all, &e);
        }
        ok = ok && s.setParam(WorkflowParam, QString::number(WorkflowOn), &e);
        if (!ok)
            problem = e;
    }
    ~Cluster() { script(QStringLiteral("stop")); }

    static int user(int book) { return 2000 + book; }
};

Cluster &cluster()
{
    static Cluster c;
    return c;
}

// Combinations drawn so far per account set and fund.
std::array<std::array<std::atomic<int>, kFunds>, kBooks + 1> g_drawn{};
std::atomic<int> g_fund{0};
int g_benchFund = 0;

enum Mode { KeyedSync, OneLockSync, KeyedAsync, OneLockAsync };

void setUp(const benchmark::State &state)
{
    const int mode = int(state.range(0));
    if (mode == OneLockSync || mode == OneLockAsync)
        qputenv("QZ_PG_WRITE_LOCK", "database");
    else
        qunsetenv("QZ_PG_WRITE_LOCK");
    if (mode == KeyedAsync || mode == OneLockAsync)
        qputenv("PGOPTIONS", "-c synchronous_commit=local");
    else
        qunsetenv("PGOPTIONS");
    g_benchFund = g_fund.fetch_add(1) % kFunds;
}

void BM_AddVerify(benchmark::State &state)
{
    Cluster &c = cluster();
    if (!c.problem.isEmpty()) {
        state.SkipWithError(qPrintable(c.problem));
        return;
    }
    const int book = 1 + state.thread_index() % kBooks;
    const int fund = g_benchFund;
    qz::BusinessServer server(c.address);
    QString e;
    if (!server.open(&e)) {
        state.SkipWithError(qPrintable(e));
        return;
    }
    const int user = Cluster::user(book);
    int failures = 0;
    for (auto _ : state) {
        const int n = g_drawn[size_t(book)][size_t(fund)].fetch_add(1);
        const QString add = QStringLiteral("<param ItemID=\"0\" FundID=\"%1\" Verify=\"1\" JJDM=\"F%2\" JGID=\"A%3\" YWLX=\"%4\" "
                                           "DYJJ=\"\" JZTS=\"5\" vc_jzrqlx=\"1\"/>")
                                .arg(book)
                                .arg(fund)
                                .arg(1 + n % kAgents)
                                .arg(kTypes[(n / kAgents) % 5]);
        QString xml;
        const int bh = server.call(user, qz::workflow::AddMethod, add, &xml, &e);
        if (bh <= 0 || server.call(user, qz::workflow::VerifyMethod,
                                   QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" state=\"2\" Version=\"1\"/>").arg(book).arg(bh),
                                   &xml, &e)
                           < 0)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = failures;
}

void modes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"mode"});
    for (int mode : {KeyedSync, OneLockSync, KeyedAsync, OneLockAsync})
        b->Arg(mode);
}

BENCHMARK(BM_AddVerify)->Apply(modes)->Setup(setUp)->Threads(1)->Threads(4)->Threads(16)->Iterations(kPairsPerClient)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
