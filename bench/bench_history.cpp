// SPDX-License-Identifier: MIT
// The change history of one account set over a year beside the settings list of the same set,
// in-process on a SQLite file (or on the empty database QZ_BENCH_DB names, e.g. a PostgreSQL
// one): n settings, the first 20,000 of them (at most) with five steps each, their times spread
// over 2025, written straight into the tables as the server writes them. Each size in an account
// set of its own: 10,000 settings in set 1 (50,000 history rows), 100,000 in set 2 (100,000 rows,
// the most one period answers). Every iteration lists the history and the list in turns
// (BenchPair); `per_row_ratio` is the history's time per row over the list's.
#include "BenchMain.h"
#include "BenchPair.h"
#include "BusinessServer.h"
#include "SqlDialect.h"
#include "QzWorkflow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Fills two account sets by plain SQL and times how long the server takes to answer history and
// list calls on them. A benchmark asks fixture() for its size; the first such call builds the
// fixtures, which in turn build the one shared server, so the tables exist before anything is
// inserted. The timed calls go through callRows(), which hands back the answer as XML. The row and
// size counters are then taken from the last answer received.
constexpr int kStepsPerSetting = 5;
constexpr int kMostWithSteps = 20000;
// Three funds, 700 agents and five types give 10,500 combinations, so the 10,000 settings of set 1
// all differ; in set 2 the combinations repeat and l_bh tells the rows apart.
constexpr int kAgents = 700;

// One state of a setting as single-line JSON. QJsonObject keeps its keys sorted, so the order
// written here has no effect on the text.
QString json(const QString &jjdm, const QString &jgid, int ywlx, int days, int state, const QString &llr,
             const QString &fhr)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("vc_jjdm"), jjdm},
                                                       {QStringLiteral("vc_jgid"), jgid},
                                                       {QStringLiteral("l_ywlx"), ywlx},
                                                       {QStringLiteral("vc_dyjj"), QString()},
                                                       {QStringLiteral("l_jzts"), days},
                                                       {QStringLiteral("vc_jzrqlx"), QStringLiteral("1")},
                                                       {QStringLiteral("state"), state},
                                                       {QStringLiteral("vc_llr"), llr},
                                                       {QStringLiteral("vc_fhr"), fhr}})
                                 .toJson(QJsonDocument::Compact));
}

// Member order matters: path may need dir, and server needs path. Destruction runs backwards, so
// the server is gone before the temporary directory is deleted.
struct Server {
    QTemporaryDir dir;
    QString path = qEnvironmentVariableIsSet("QZ_BENCH_DB") ? qEnvironmentVariable("QZ_BENCH_DB")
                                                             : dir.filePath(QStringLiteral("bench.db"));
    qz::BusinessServer server{path};

    Server()
    {
        // Set ahead of initialize(), so that anything it reads from the environment already finds
        // the value.
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QString e;
        if (!server.initialize(true, &e))
            std::fprintf(stderr, "initialize: %s\n", qPrintable(e));
        // The codes are padded to three digits, B000 to B699, the same pattern fill() uses, so the
        // agent of each filled setting is one added here.
        for (int i = 0; i < kAgents; ++i)
            server.addAgent(QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("代销%1").arg(i), &e);
    }
};

// Built on the first call, not during static initialisation, and shared by both fixtures and the
// benchmarks.
Server &server()
{
    static Server s;
    return s;
}

struct Fixture {
    int book;
    int settings;
    // Calling server() here makes sure the database is initialised before fill() opens a
    // connection of its own to it.
    QString path = server().path;
    int historyRows = 0;

    Fixture(int book, int settings) : book(book), settings(settings) { fill(); }

    // Each setting: added, edited, verified, edited again and verified, on five days of 2025.
    void fill()
    {
        QString e;
        const auto dialect = qz::SqlDialect::forDatabase(path, &e);
        {
            // A named connection apart from the default one. The name can be used again by the
            // second fixture because fill() removes it at the end.
            QSqlDatabase db = QSqlDatabase::addDatabase(dialect->driver(), QStringLiteral("fill"));
            dialect->configure(db, path, &e);
            db.open();
            dialect->prepareConnection(db, &e);
            // One transaction for the whole fill; with a commit per insert, 100,000 settings would
            // take far longer.
            db.transaction();
            QSqlQuery q(db);
            q.exec(QStringLiteral("DELETE FROM tajzsz WHERE l_ztbh = %1").arg(book));
            QSqlQuery row(db), step(db);
            // The literals and the bound values describe a setting after its fifth step: state 1
            // and l_jzts 3, as in the last JSON text.
            row.prepare(QStringLiteral("INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, "
                                       "l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj, d_fhsj) "
                                       "VALUES (?, ?, 0, ?, ?, ?, NULL, ?, '1', 1, '1001', '1002', 5, ?, ?)"));
            step.prepare(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_before, "
                                        "l_state_after, vc_before, vc_after) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const QStringList funds = {QStringLiteral("161001"), QStringLiteral("161002"), QStringLiteral("161003")};
            const QList<int> types = {1, 2, 3, 4, 10};
            const QDateTime start(QDate(2025, 1, 1), QTime(9, 0));
            for (int i = 0; i < settings; ++i) {
                const int bh = 1000 + i;
                // The index is split like a mixed-radix number: fund fastest, then agent, then
                // type. For i = 6400 that is fund 6400 % 3 = 1 (161002), agent 2133 % 700 = 33
                // (B033) and type index 6400 / 2100 = 3, which is 4.
                const QString jjdm = funds[i % 3];
                const QString jgid = QStringLiteral("B%1").arg((i / 3) % kAgents, 3, 10, QLatin1Char('0'));
                const int ywlx = types[(i / (3 * kAgents)) % 5];
                // Settings start 1000 seconds apart and their steps lie five days apart. The
                // latest, i = 19,999 with k = 4, falls about 251 days after 1 January, in
                // September, so the whole history lies inside the period queried. From i = 20,000
                // the times start over.
                const auto at = [&](int k) {
                    // Five steps a few weeks apart, the settings spread over the year.
                    return start.addSecs(qint64(i % kMostWithSteps) * 1000 + qint64(k) * 5 * 86400)
                        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
                };
                // An invalid before and an empty b mean that nothing preceded the step; both are
                // stored as NULL.
                struct Step { int user; const char *op; QVariant before, after; QString b, a; };
                const QString added = json(jjdm, jgid, ywlx, 1, 2, QStringLiteral("1001"), QString());
                const QString edited = json(jjdm, jgid, ywlx, 2, 2, QStringLiteral("1001"), QString());
                const QString verified = json(jjdm, jgid, ywlx, 2, 1, QStringLiteral("1001"), QStringLiteral("1002"));
                const QString modified = json(jjdm, jgid, ywlx, 3, 3, QStringLiteral("1003"), QString());
                const QString final = json(jjdm, jgid, ywlx, 3, 1, QStringLiteral("1003"), QStringLiteral("1002"));
                // Each step begins where the one before ended, in state and in JSON: states run 2,
                // 2, 1, 3, 1 and l_jzts goes 1, 2, 2, 3, 3. Keep that chain when changing a step.
                const Step steps[kStepsPerSetting] = {
                    {1001, "ADD", QVariant(), 2, QString(), added},
                    {1001, "EDIT", 2, 2, added, edited},
                    {1002, "VERIFY", 2, 1, edited, verified},
                    {1003, "EDIT", 1, 3, verified, modified},
                    {1002, "VERIFY", 3, 1, modified, final},
                };
                for (int k = 0; k < kStepsPerSetting && i < kMostWithSteps; ++k) {
                    const Step &s = steps[k];
                    // Values are bound by position, so their order must follow the column list of
                    // the INSERT. The missing values are typed nulls, which tell the driver the
                    // column's type as well as NULL.
                    for (const QVariant &v : {QVariant(at(k)), QVariant(s.user), QVariant(QString::fromLatin1(s.op)),
                                              QVariant(book), QVariant(bh), s.before.isValid() ? s.before : QVariant(QMetaType::fromType<int>()),
                                              s.after, s.b.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s.b),
                                              QVariant(s.a)})
                        step.addBindValue(v);
                    if (!step.exec())
                        std::fprintf(stderr, "history: %s\n", qPrintable(step.lastError().text()));
                    ++historyRows;
                }
                for (const QVariant &v : {QVariant(book), QVariant(bh), QVariant(jjdm), QVariant(jgid), QVariant(ywlx), QVariant(3),
                                          QVariant(at(4)), QVariant(at(4))})
                    row.addBindValue(v);
                if (!row.exec())
                    std::fprintf(stderr, "setting: %s\n", qPrintable(row.lastError().text()));
            }
            db.commit();
            // Refreshes the planner's statistics after the bulk load, so the timed queries are
            // planned for the real table sizes.
            q.exec(QStringLiteral("ANALYZE"));
            db.close();
        }
        // Qt wants no QSqlDatabase or QSqlQuery of a connection alive when it is removed, hence
        // the inner scope that ends just above.
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }
};

// The first call fills both sets, whichever size is asked for, because both statics are
// initialised on the way through. Repeated runs of a benchmark then reuse them.
Fixture &fixture(int settings)
{
    static Fixture small(1, 10000);
    static Fixture large(2, 100000);
    return settings <= 10000 ? small : large;
}

int callRows(const QString &method, const QString &param, QString *xml, QString *e)
{
    return server().server.call(1, method, param, xml, e);
}

// The year's history of the size's set beside its list.
void BM_HistoryBesideList(benchmark::State &state)
{
    // Taken before the measuring starts, so the fill is not timed.
    Fixture &f = fixture(int(state.range(0)));
    const QString history = QStringLiteral("<Param FundID=\"%1\" From=\"2025-01-01\" To=\"2025-12-31\"/>").arg(f.book);
    const QString list = QStringLiteral("<param FundID=\"%1\" Verify=\"1\"/>").arg(f.book);
    QString historyXml, listXml, e;
    // The lambdas cannot end the benchmark themselves; they leave a flag and the text in e, looked
    // at after runBeside().
    bool failed = false;
    benchpair::runBeside(
        state,
        [&] {
            if (callRows(qz::workflow::HistoryMethod, history, &historyXml, &e) < 0)
                failed = true;
            benchmark::DoNotOptimize(historyXml);
        },
        [&] {
            if (callRows(qz::workflow::ListMethod, list, &listXml, &e) < 0)
                failed = true;
            benchmark::DoNotOptimize(listXml);
        });
    if (failed) {
        state.SkipWithError(qPrintable(e));
        return;
    }
    const double historyRows = double(historyXml.count(QLatin1String("<z:row")));
    const double listRows = double(listXml.count(QLatin1String("<z:row")));
    state.counters["history_rows"] = historyRows;
    state.counters["list_rows"] = listRows;
    state.counters["history_MB"] = double(historyXml.size()) * 2 / 1e6; // the answers' UTF-16 text
    state.counters["list_MB"] = double(listXml.size()) * 2 / 1e6;
    // Turns the time ratio of whole calls into one per row. With 50,000 history rows against
    // 10,000 list rows, a ratio of 5 becomes 5 * 10,000 / 50,000 = 1. It has to follow
    // runBeside(), which leaves "ratio" in the counters.
    state.counters["per_row_ratio"] = state.counters["ratio"] * listRows / historyRows;
}
BENCHMARK(BM_HistoryBesideList)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Times the history of a single setting. Numbers start at 1000, so item 6000 of set 1 is the
// setting with i = 5000, which has its five steps.
void BM_HistoryOfOneSetting(benchmark::State &state)
{
    fixture(10000);
    QString xml, e;
    for (auto _ : state) {
        if (callRows(qz::workflow::HistoryMethod, QStringLiteral("<Param FundID=\"1\" ItemID=\"6000\"/>"), &xml,
                     &e) < 0) {
            state.SkipWithError(qPrintable(e));
            return;
        }
        benchmark::DoNotOptimize(xml);
    }
    state.counters["rows"] = double(xml.count(QLatin1String("<z:row")));
}
BENCHMARK(BM_HistoryOfOneSetting)->Unit(benchmark::kMillisecond);

} // namespace

// A main of its own instead of BENCHMARK_MAIN, since Qt's SQL drivers need an application object.
int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
