// Recordset over a large settings list: reading the rowset XML, sorting, looking keys up, and
// what a row costs in memory.
#include "Recordset.h"
#include "RowsetXml.h"
#include "Variants.h"
#include "BenchRows.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

const int kRows = 100000;

const benchrows::Data &data()
{
    return benchrows::data(kRows);
}

RecordsetPtr load()
{
    QString error;
    RecordsetPtr rs = ReadRowsetXml(data().xml, &error);
    if (!rs) {
        std::fprintf(stderr, "rowset not read: %s\n", qPrintable(error));
        std::abort();
    }
    return rs;
}

long rssBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_ReadRowset(benchmark::State &state)
{
    const benchrows::Data &d = data();
    size_t bytes = 0;
    for (auto _ : state) {
        RecordsetPtr rs = load();
        bytes = rs->memoryUsage();
        benchmark::DoNotOptimize(rs);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * d.xml.size());
    state.counters["xml_MB"] = double(d.xml.size()) / 1e6;
    state.counters["bytes_per_row"] = double(bytes) / kRows;
    state.counters["text_bytes_per_row"] = double(d.textBytes) / kRows;
    state.counters["row_to_text"] = double(bytes) / double(d.textBytes);
}
BENCHMARK(BM_ReadRowset)->Unit(benchmark::kMillisecond);

// Resident memory that a loaded list adds (the XML itself is not counted: it is built before).
void BM_ResidentPerRow(benchmark::State &state)
{
    data();
    double perRow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = rssBytes();
        state.ResumeTiming();
        RecordsetPtr rs = load();
        state.PauseTiming();
        perRow = double(rssBytes() - before) / kRows;
        rs.reset();
        state.ResumeTiming();
    }
    state.counters["rss_bytes_per_row"] = perRow;
    state.counters["text_bytes_per_row"] = double(data().textBytes) / kRows;
}
BENCHMARK(BM_ResidentPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SortTwoFields(benchmark::State &state)
{
    RecordsetPtr rs = load();
    bool flip = false;
    for (auto _ : state) {
        // Alternate so that every round really reorders.
        rs->setSort(flip ? QStringLiteral("L_ZTBH DESC, vc_jjdm") : QStringLiteral("vc_jjdm, L_BH DESC"));
        flip = !flip;
        benchmark::DoNotOptimize(rs->recordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortTwoFields)->Unit(benchmark::kMillisecond);

void BM_LoadAndSort(benchmark::State &state)
{
    data();
    for (auto _ : state) {
        RecordsetPtr rs = load();
        rs->setSort(QStringLiteral("L_ZTBH, vc_jjdm"));
        benchmark::DoNotOptimize(rs->recordCount());
    }
}
BENCHMARK(BM_LoadAndSort)->Unit(benchmark::kMillisecond);

// NodeID-shaped keys [L_ZTBH, L_BH, state] of 10,000 rows spread over the list.
QVector<QVariant> nodeKeys(const Recordset &rs)
{
    QVector<QVariant> keys;
    for (int i = 0; i < 10000; ++i) {
        const int row = (i * 9973) % kRows;
        keys << VarArrayOf({rs.valueAt(row, 0), rs.valueAt(row, 1), rs.valueAt(row, 10)});
    }
    return keys;
}

void BM_IndexBuild(benchmark::State &state)
{
    RecordsetPtr rs = load();
    for (auto _ : state)
        benchmark::DoNotOptimize(rs->buildIndex({"L_ZTBH", "L_BH", "state"}));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond);

void BM_IndexLocate10k(benchmark::State &state)
{
    RecordsetPtr rs = load();
    rs->setSort(QStringLiteral("L_ZTBH, vc_jjdm"));
    const QVector<QVariant> keys = nodeKeys(*rs);
    const Recordset::Index idx = rs->buildIndex({"L_ZTBH", "L_BH", "state"});
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const QVariant &k : keys)
            found += idx.find(k) >= 0;
        benchmark::DoNotOptimize(found);
    }
    if (found != keys.size())
        state.SkipWithError("keys not found");
    state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_IndexLocate10k)->Unit(benchmark::kMillisecond);

// The same keys by scanning locate, for comparison (a few hundred only: it is linear per key).
void BM_ScanLocate500(benchmark::State &state)
{
    RecordsetPtr rs = load();
    const QVector<QVariant> keys = nodeKeys(*rs).mid(0, 500);
    const QStringList fields = {"L_ZTBH", "L_BH", "state"};
    for (auto _ : state)
        for (const QVariant &k : keys)
            benchmark::DoNotOptimize(rs->locate(fields, k));
    state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_ScanLocate500)->Unit(benchmark::kMillisecond);

void BM_FilterLike(benchmark::State &state)
{
    RecordsetPtr rs = load();
    for (auto _ : state) {
        rs->setFilter(QStringLiteral("(L_ZTBH = 7 or L_ZTBH = 9) and fjjjmc like '%分级A%'"));
        benchmark::DoNotOptimize(rs->recordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterLike)->Unit(benchmark::kMillisecond);

void BM_WriteRowset(benchmark::State &state)
{
    RecordsetPtr rs = load();
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteRowsetXml(*rs));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteRowset)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
