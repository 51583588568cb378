// The change history of one account set over a year beside the settings list of the same set,
// in-process on a SQLite file: 10,000 settings with five steps each (50,000 history rows, their
// times spread over 2025), written straight into the tables as the server writes them.
#include "BenchMain.h"
#include "BusinessServer.h"
#include "SqlDialect.h"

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

// The item query at the end asks for ItemID 6000, and fill() numbers the settings from 1000 up, so
// this count has to stay above 5000 for that query to find its setting.
constexpr int kSettings = 10000;
constexpr int kStepsPerSetting = 5;
// Three funds, 700 agents and five types give 10,500 different keys, enough for 10,000 settings
// without a repeat. A larger kSettings needs more agents too, or fill() starts over with keys it
// has already used.
constexpr int kAgents = 700;

// The snapshot of a setting that a history row stores as its before or after text. A null QString
// becomes an empty JSON string here, so vc_dyjj is "" in the snapshot while the settings row holds
// NULL.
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

// The member order matters: path is made from dir, and server is constructed from path.
// Destruction runs the other way, so the server is gone before the temporary folder is deleted.
struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("bench.db"));
    qz::BusinessServer server{path};
    int historyRows = 0;

    Fixture()
    {
        qputenv("QZ_PBKDF2_ITERATIONS", "1000");
        QString e;
        if (!server.initialize(true, &e))
            std::fprintf(stderr, "initialize: %s\n", qPrintable(e));
        // The codes run from B000 to B699 and must keep the form fill() builds for jgid, since the
        // settings refer to agents by this text.
        for (int i = 0; i < kAgents; ++i)
            server.addAgent(QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("代销%1").arg(i), &e);
        fill();
    }

    // Each setting: added, edited, verified, edited again and verified, on five days of 2025.
    void fill()
    {
        QString e;
        const auto dialect = qz::SqlDialect::forDatabase(path, &e);
        {
            // The inner block ends the life of db and its queries before removeDatabase is called
            // below; Qt warns about a connection still in use if a copy is left.
            QSqlDatabase db = QSqlDatabase::addDatabase(dialect->driver(), QStringLiteral("fill"));
            dialect->configure(db, path, &e);
            db.open();
            dialect->prepareConnection(db, &e);
            // One transaction holds all 60,000 inserts; without it SQLite would commit each insert
            // separately, and setup would take far longer.
            db.transaction();
            QSqlQuery q(db);
            // Account set 1 starts empty, so the list benchmark finds just the settings written
            // here.
            q.exec(QStringLiteral("DELETE FROM tajzsz WHERE l_ztbh = 1"));
            QSqlQuery row(db), step(db);
            row.prepare(QStringLiteral("INSERT INTO tajzsz (l_ztbh, l_bh, l_pending, vc_jjdm, vc_jgid, l_ywlx, vc_dyjj, "
                                       "l_jzts, vc_jzrqlx, state, vc_llr, vc_fhr, l_version, d_xgsj, d_fhsj) "
                                       "VALUES (1, ?, 0, ?, ?, ?, NULL, ?, '1', 1, '1001', '1002', 5, ?, ?)"));
            step.prepare(QStringLiteral("INSERT INTO tajzsz_history (d_time, l_user, vc_op, l_ztbh, l_bh, l_state_before, "
                                        "l_state_after, vc_before, vc_after) VALUES (?, ?, ?, 1, ?, ?, ?, ?, ?)"));
            const QStringList funds = {QStringLiteral("161001"), QStringLiteral("161002"), QStringLiteral("161003")};
            const QList<int> types = {1, 2, 3, 4, 10};
            const QDateTime start(QDate(2025, 1, 1), QTime(9, 0));
            for (int i = 0; i < kSettings; ++i) {
                const int bh = 1000 + i;
                // The fund changes fastest, then the agent, then the type. For i = 5000: fund 5000
                // % 3 = 2 gives 161003, agent 1666 % 700 = 266 gives B266, type index 5000 / 2100
                // = 2 gives 3.
                const QString jjdm = funds[i % 3];
                const QString jgid = QStringLiteral("B%1").arg((i / 3) % kAgents, 3, 10, QLatin1Char('0'));
                const int ywlx = types[(i / (3 * kAgents)) % 5];
                // Time of step k: 2000 seconds further on per setting and five days per step. The
                // last one, i = 9999 and k = 4, falls about 251 days after the start, in
                // September, so no time leaves 2025.
                const auto at = [&](int k) {
                    // Five steps a few weeks apart, the settings spread over the year.
                    return start.addSecs(qint64(i) * 2000 + qint64(k) * 5 * 86400)
                        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
                };
                struct Step { int user; const char *op; QVariant before, after; QString b, a; };
                const QString added = json(jjdm, jgid, ywlx, 1, 2, QStringLiteral("1001"), QString());
                const QString edited = json(jjdm, jgid, ywlx, 2, 2, QStringLiteral("1001"), QString());
                const QString verified = json(jjdm, jgid, ywlx, 2, 1, QStringLiteral("1001"), QStringLiteral("1002"));
                const QString modified = json(jjdm, jgid, ywlx, 3, 3, QStringLiteral("1003"), QString());
                const QString final = json(jjdm, jgid, ywlx, 3, 1, QStringLiteral("1003"), QStringLiteral("1002"));
                // The steps form a chain: the state and snapshot after one step are those before
                // the next, with states going 2, 2, 1, 3, 1. ADD has nothing before it, hence the
                // invalid variant and the empty text.
                const Step steps[kStepsPerSetting] = {
                    {1001, "ADD", QVariant(), 2, QString(), added},
                    {1001, "EDIT", 2, 2, added, edited},
                    {1002, "VERIFY", 2, 1, edited, verified},
                    {1003, "EDIT", 1, 3, verified, modified},
                    {1002, "VERIFY", 3, 1, modified, final},
                };
                for (int k = 0; k < kStepsPerSetting; ++k) {
                    const Step &s = steps[k];
                    // Values are bound by position, so this order must follow the placeholders of
                    // the history insert. A missing state or snapshot is bound as a typed Null,
                    // not as 0 or an empty text.
                    for (const QVariant &v : {QVariant(at(k)), QVariant(s.user), QVariant(QString::fromLatin1(s.op)),
                                              QVariant(bh), s.before.isValid() ? s.before : QVariant(QMetaType::fromType<int>()),
                                              s.after, s.b.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s.b),
                                              QVariant(s.a)})
                        step.addBindValue(v);
                    if (!step.exec())
                        std::fprintf(stderr, "history: %s\n", qPrintable(step.lastError().text()));
                    ++historyRows;
                }
                // The settings row shows the end of the chain: 3 days, with the time of the last
                // step as both d_xgsj and d_fhsj.
                for (const QVariant &v : {QVariant(bh), QVariant(jjdm), QVariant(jgid), QVariant(ywlx), QVariant(3),
                                          QVariant(at(4)), QVariant(at(4))})
                    row.addBindValue(v);
                if (!row.exec())
                    std::fprintf(stderr, "setting: %s\n", qPrintable(row.lastError().text()));
            }
            db.commit();
            // Gives SQLite's query planner statistics on the filled tables, so it has to follow
            // the inserts.
            q.exec(QStringLiteral("ANALYZE"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }
};

// Built on first use and shared by the benchmarks. That first use comes inside main, when the
// application object Qt needs for loading its SQL driver already exists.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void run(benchmark::State &state, const QString &method, const QString &param)
{
    // Fetched ahead of the loop, so filling the database is not counted in the first benchmark's
    // time.
    Fixture &f = fixture();
    QString xml, e;
    int rows = 0;
    for (auto _ : state) {
        // Calls as user 1. A negative result is a failure: the benchmark is marked with the error
        // text and left at once, without counters.
        const int rc = f.server.call(1, method, param, &xml, &e);
        if (rc < 0) {
            state.SkipWithError(qPrintable(e));
            return;
        }
        benchmark::DoNotOptimize(xml);
    }
    // Counted after the loop on the last answer, which keeps the search through the text out of
    // the timing.
    rows = int(xml.count(QLatin1String("<z:row")));
    state.counters["rows"] = rows;
    state.counters["MB"] = double(xml.size()) * 2 / 1e6; // the answer's UTF-16 text
}

void BM_HistoryOfTheYear(benchmark::State &state)
{
    // The range covers every time fill() writes, so all 50,000 history rows fall within it.
    run(state, QStringLiteral("TAJZSZ_History"),
        QStringLiteral("<Param FundID=\"1\" From=\"2025-01-01\" To=\"2025-12-31\"/>"));
}
BENCHMARK(BM_HistoryOfTheYear)->Unit(benchmark::kMillisecond);

void BM_ListOfTheSet(benchmark::State &state)
{
    run(state, QStringLiteral("TAJZSZ_List"), QStringLiteral("<param FundID=\"1\" Verify=\"1\"/>"));
}
BENCHMARK(BM_ListOfTheSet)->Unit(benchmark::kMillisecond);

void BM_HistoryOfOneSetting(benchmark::State &state)
{
    // Item 6000 is the setting with i = 5000, from the middle of the data; its history is five
    // rows among 50,000.
    run(state, QStringLiteral("TAJZSZ_History"), QStringLiteral("<Param FundID=\"1\" ItemID=\"6000\"/>"));
}
BENCHMARK(BM_HistoryOfOneSetting)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
