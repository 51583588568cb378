// SPDX-License-Identifier: MIT
// Recordset over a large settings list: reading the rowset XML, sorting, filtering, looking keys
// up, and what a row costs in memory.
#include "BenchPair.h"
#include "BenchRows.h"
#include "Recordset.h"
#include "RowsetXml.h"
#include "Variants.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>

namespace {

// The row count of the benchmarks that have one fixed size. Their per-row counters divide by it,
// while the benchmarks registered through sizes take their count from the benchmark's argument
// instead.
const int kRows = 100000;

const benchrows::Data &data()
{
    return benchrows::data(kRows);
}

// Stops the program when the XML can't be read, so callers use the result without a null check and
// no timing comes from a failed read.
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

// The second number of statm is the resident size in pages, hence the product with the page size:
// 1,000 pages of 4,096 bytes give 4,096,000. If the file can't be opened or parsed the result is
// 0.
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
        // Taken while the list is still alive. The list goes out of scope at the end of the loop
        // body, so letting go of it is part of the time measured.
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
    // Called for its effect alone: the XML has to be there before the first memory reading, or
    // building it would be counted as part of the list.
    data();
    double perRow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = rssBytes();
        state.ResumeTiming();
        RecordsetPtr rs = load();
        state.PauseTiming();
        // Read before rs is reset, so the difference still holds the whole list. Growth of
        // 30,000,000 bytes over 100,000 rows would give 300 bytes a row.
        perRow = double(rssBytes() - before) / kRows;
        rs.reset();
        state.ResumeTiming();
    }
    state.counters["rss_bytes_per_row"] = perRow;
    state.counters["text_bytes_per_row"] = double(data().textBytes) / kRows;
}
// One iteration, because a second load could reuse pages the first one had freed and show too
// little growth.
BENCHMARK(BM_ResidentPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadAndSort(benchmark::State &state)
{
    // Fetches the XML before the loop, so that making it does not fall into the first timed
    // iteration.
    data();
    for (auto _ : state) {
        RecordsetPtr rs = load();
        rs->setSort(QStringLiteral("L_ZTBH, vc_jjdm"));
        benchmark::DoNotOptimize(rs->recordCount());
    }
}
BENCHMARK(BM_LoadAndSort)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Sort, filter, locate and index at 10,000, 100,000 and 1,000,000 rows, each beside its anchor:
// the same work by a plain loop over std::vector columns of the same rows (int and
// std::u16string), in the same benchmark.

// The rows of benchrows as a recordset and as plain columns.
struct Lists {
    // The shared original. Benchmarks work on a clone, so that a sort or filter set by one is not
    // found by the next.
    RecordsetPtr rs;
    // Columns run parallel to rs as it was filled: index r in each vector is row r of the
    // unsorted, unfiltered recordset. The checks against the anchors rest on this.
    std::vector<int> ztbh, bh, state;
    std::vector<std::u16string> jjdm, jjmc;
};

// Copies the UTF-16 units, as s ends with the function. The length is counted in units, not in
// characters.
std::u16string u16(const QVariant &v)
{
    const QString s = v.toString();
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

const Lists &lists(int rows)
{
    // One entry per row count, kept until the program ends, so the returned reference stays valid
    // when other sizes are added and each size is built once.
    static std::map<int, std::unique_ptr<Lists>> cache;
    std::unique_ptr<Lists> &slot = cache[rows];
    if (!slot) {
        auto l = std::make_unique<Lists>();
        l->rs = Recordset::create(benchrows::settingsFields());
        l->rs->reserve(rows);
        benchrows::RowGenerator gen;
        for (int i = 0; i < rows; ++i) {
            // One generated row feeds both forms, which keeps them aligned. The positions taken
            // are 0 and 1 for the numbers, 2 and 3 for the texts and 10 for the state; a change of
            // field order has to be followed here.
            const QVector<QVariant> r = gen.next();
            l->rs->appendRow(r);
            l->ztbh.push_back(r.at(0).toInt());
            l->bh.push_back(r.at(1).toInt());
            l->jjdm.push_back(u16(r.at(2)));
            l->jjmc.push_back(u16(r.at(3)));
            l->state.push_back(r.at(10).toInt());
        }
        l->rs->squeeze();
        slot = std::move(l);
    }
    return *slot;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : benchrows::kSizes)
        b->Arg(n);
    // Manual time, because an iteration holds both the project's work and its anchor, and a clock
    // over the whole of it would mix the two.
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

// Reads L_BH (column 1) in the order the recordset shows after its sort or filter, to be compared
// with what bhOf makes of the anchor's row numbers.
QVector<int> visibleBh(const Recordset &rs)
{
    QVector<int> out;
    out.reserve(rs.recordCount());
    for (int r = 0; r < rs.recordCount(); ++r)
        out << rs.valueAt(r, 1).toInt();
    return out;
}

// Turns row numbers into their L_BH values: with bh {5, 6, 9}, the order {2, 0} gives {9, 5}.
QVector<int> bhOf(const Lists &l, const std::vector<int> &order)
{
    QVector<int> out;
    out.reserve(int(order.size()));
    for (int r : order)
        out << l.bh[size_t(r)];
    return out;
}

// setSort by text + integer / integer + text against std::stable_sort of row numbers.
void sortBeside(benchmark::State &state, const QString &sort, bool textFirst)
{
    const Lists &l = lists(int(state.range(0)));
    RecordsetPtr rs = l.rs->clone();
    std::vector<int> order;
    benchpair::runBeside(
        state, [&] { rs->setSort(sort); },
        [&] {
            order.resize(l.bh.size());
            // Row numbers are put back in their first order each time; otherwise later iterations
            // would sort a list already sorted.
            std::iota(order.begin(), order.end(), 0);
            if (textFirst)
                std::stable_sort(order.begin(), order.end(), [&l](int a, int b) {
                    // Text ascending, then L_BH descending, as the sort text passed with textFirst
                    // says: (A, 5), (A, 9), (B, 1) come out as A 9, A 5, B 1.
                    const int c = l.jjdm[size_t(a)].compare(l.jjdm[size_t(b)]);
                    return c != 0 ? c < 0 : l.bh[size_t(a)] > l.bh[size_t(b)];
                });
            else
                std::stable_sort(order.begin(), order.end(), [&l](int a, int b) {
                    if (l.ztbh[size_t(a)] != l.ztbh[size_t(b)])
                        return l.ztbh[size_t(a)] > l.ztbh[size_t(b)];
                    // Rows equal in both columns keep their list order through the stable sort, so
                    // setSort has to keep it as well for the check below to pass.
                    return l.jjdm[size_t(a)] < l.jjdm[size_t(b)];
                });
        });
    // Compared once after the measured runs, so the check costs no measured time, and a wrong
    // result is reported as an error instead of a speed.
    if (visibleBh(*rs) != bhOf(l, order))
        state.SkipWithError("the sort and its anchor disagree");
}

void BM_SortTextInt(benchmark::State &state)
{
    sortBeside(state, QStringLiteral("vc_jjdm, L_BH DESC"), true);
}
BENCHMARK(BM_SortTextInt)->Apply(sizes);

void BM_SortIntText(benchmark::State &state)
{
    sortBeside(state, QStringLiteral("L_ZTBH DESC, vc_jjdm"), false);
}
BENCHMARK(BM_SortIntText)->Apply(sizes);

// setFilter against a loop over the columns collecting the same rows.
template <class Test>
void filterBeside(benchmark::State &state, const QString &filter, Test test)
{
    const Lists &l = lists(int(state.range(0)));
    RecordsetPtr rs = l.rs->clone();
    std::vector<int> kept;
    benchpair::runBeside(
        state, [&] { rs->setFilter(filter); },
        [&] {
            // Emptied without giving up its capacity, so iterations after the first need no new
            // memory for the same rows.
            kept.clear();
            for (int r = 0; r < int(l.bh.size()); ++r)
                if (test(l, r))
                    kept.push_back(r);
        });
    // The anchor collects rows in ascending order, so this checks the order of the filtered rows
    // as well as which were kept.
    if (visibleBh(*rs) != bhOf(l, kept))
        state.SkipWithError("the filter and its anchor disagree");
    state.counters["kept"] = double(kept.size());
}

const std::u16string_view kFenji = u"分级A";

void BM_FilterLike(benchmark::State &state)
{
    // The pattern has a small a while the anchor searches for the capital one, so the filter has
    // to ignore case to keep the same rows.
    filterBeside(state, QStringLiteral("fjjjmc like '%分级a%'"),
                 [](const Lists &l, int r) { return l.jjmc[size_t(r)].find(kFenji) != std::u16string::npos; });
}
BENCHMARK(BM_FilterLike)->Apply(sizes);

void BM_FilterOrAndLike(benchmark::State &state)
{
    filterBeside(state, QStringLiteral("(L_ZTBH = 7 or L_ZTBH = 9) and fjjjmc like '%分级A%'"), [](const Lists &l, int r) {
        return (l.ztbh[size_t(r)] == 7 || l.ztbh[size_t(r)] == 9) && l.jjmc[size_t(r)].find(kFenji) != std::u16string::npos;
    });
}
BENCHMARK(BM_FilterOrAndLike)->Apply(sizes);

// The same filter with the text search written first; the anchor still tests the integer first.
void BM_FilterLikeAndOr(benchmark::State &state)
{
    filterBeside(state, QStringLiteral("fjjjmc like '%分级A%' and (L_ZTBH = 7 or L_ZTBH = 9)"), [](const Lists &l, int r) {
        return (l.ztbh[size_t(r)] == 7 || l.ztbh[size_t(r)] == 9) && l.jjmc[size_t(r)].find(kFenji) != std::u16string::npos;
    });
}
BENCHMARK(BM_FilterLikeAndOr)->Apply(sizes);

// NodeID-shaped keys [L_ZTBH, L_BH, state] of `count` rows spread over the list.
QVector<QVariant> nodeKeys(const Lists &l, int count)
{
    QVector<QVariant> keys;
    const int n = int(l.bh.size());
    for (int i = 0; i < count; ++i) {
        // Steps of 9973 wrap round the list: with 10,000 rows the first keys come from rows 0,
        // 9973 and 9946. Sharing no factor with 10,000, 100,000 or 1,000,000, the step repeats no
        // row until n keys are drawn. The product is 64-bit so that a large count can't overflow
        // int, and n must not be 0.
        const int row = int((qint64(i) * 9973) % n);
        keys << VarArrayOf({l.ztbh[size_t(row)], l.bh[size_t(row)], l.state[size_t(row)]});
    }
    return keys;
}

struct Key3 {
    int a, b, c;
    bool operator==(const Key3 &o) const { return a == o.a && b == o.b && c == o.c; }
};
struct Key3Hash {
    size_t operator()(const Key3 &k) const
    {
        // Widened before the first product, since int would overflow once a passes 2147. For {1,
        // 2, 3} the mixed value is 1000005 × 1000003 + 3 = 1000008000018.
        return std::hash<long long>()((qint64(k.a) * 1000003 + k.b) * 1000003 + k.c);
    }
};
// Expects a variant list of at least three values in the order of kNodeFields. The anchors call it
// for each look-up, so they too pay for unpacking the variant.
Key3 key3(const QVariant &v)
{
    const QVariantList l = v.toList();
    return {l.at(0).toInt(), l.at(1).toInt(), l.at(2).toInt()};
}

// This order is shared by nodeKeys, Key3 and the typed keys; changing it here alone would make
// keys match the wrong columns.
const QStringList kNodeFields = {QStringLiteral("L_ZTBH"), QStringLiteral("L_BH"), QStringLiteral("state")};

// 100 keys, each with locate (a walk over the rows) against a loop over the columns.
void BM_Locate(benchmark::State &state)
{
    const Lists &l = lists(int(state.range(0)));
    // Left unsorted and unfiltered, so positions in the recordset are the same as indices into the
    // columns.
    RecordsetPtr rs = l.rs->clone();
    const QVector<QVariant> keys = nodeKeys(l, 100);
    QVector<int> project, anchor;
    benchpair::runBeside(
        state,
        [&] {
            // Positions count from 1, so 1 is taken off to get the anchor's row number; a miss is
            // -1 on both sides.
            project.clear();
            for (const QVariant &k : keys)
                project << (rs->locate(kNodeFields, k) ? rs->absolutePosition() - 1 : -1);
        },
        [&] {
            anchor.clear();
            const int n = int(l.bh.size());
            for (const QVariant &k : keys) {
                const Key3 want = key3(k);
                int at = -1;
                for (int r = 0; r < n; ++r)
                    if (l.ztbh[size_t(r)] == want.a && l.bh[size_t(r)] == want.b && l.state[size_t(r)] == want.c) {
                        at = r;
                        // Stops at the first match, which is the row locate has to find too when a
                        // key occurs twice.
                        break;
                    }
                anchor << at;
            }
        });
    if (project != anchor)
        state.SkipWithError("locate and its anchor disagree");
}
BENCHMARK(BM_Locate)->Apply(sizes);

// buildIndex against filling a std::unordered_map with the first row of each key.
void BM_IndexBuild(benchmark::State &state)
{
    const Lists &l = lists(int(state.range(0)));
    RecordsetPtr rs = l.rs->clone();
    std::unordered_map<Key3, int, Key3Hash> map;
    // Each side has a preparation step before its work. Emptying the map is the anchor's, which
    // keeps it apart from the filling that is compared.
    benchpair::runBeside(
        state, benchpair::noPrepare, [&] { benchmark::DoNotOptimize(rs->buildIndex(kNodeFields)); },
        [&] { map.clear(); },
        [&] {
            map.reserve(l.bh.size());
            for (int r = 0; r < int(l.bh.size()); ++r)
                map.emplace(Key3{l.ztbh[size_t(r)], l.bh[size_t(r)], l.state[size_t(r)]}, r);
        });
}
BENCHMARK(BM_IndexBuild)->Apply(sizes);

// 10,000 look-ups of Index::find against std::unordered_map::find, the keys the same variants.
void BM_IndexFind10k(benchmark::State &state)
{
    const Lists &l = lists(int(state.range(0)));
    RecordsetPtr rs = l.rs->clone();
    // Sorted before the index and the map are built, so both hold row numbers of the sorted view.
    // The map is filled through valueAt for this reason, not from the columns, which are in list
    // order.
    rs->setSort(QStringLiteral("L_ZTBH, vc_jjdm"));
    const QVector<QVariant> keys = nodeKeys(l, 10000);
    const Recordset::Index idx = rs->buildIndex(kNodeFields);
    std::unordered_map<Key3, int, Key3Hash> map;
    map.reserve(size_t(rs->recordCount()));
    for (int r = 0; r < rs->recordCount(); ++r)
        map.emplace(Key3{rs->valueAt(r, 0).toInt(), rs->valueAt(r, 1).toInt(), rs->valueAt(r, 10).toInt()}, r);
    // Sums of the row numbers found, reset on each pass so that one pass is compared with one
    // pass. They are 64-bit because 10,000 rows numbered up to 999,999 can add up to nearly
    // 10,000,000,000.
    qint64 project = 0, anchor = 0;
    benchpair::runBeside(
        state,
        [&] {
            project = 0;
            for (const QVariant &k : keys)
                project += idx.find(k);
        },
        [&] {
            anchor = 0;
            for (const QVariant &k : keys) {
                const auto it = map.find(key3(k));
                anchor += it == map.end() ? -1 : it->second;
            }
        });
    if (project != anchor)
        state.SkipWithError("the index and its anchor disagree");
}
BENCHMARK(BM_IndexFind10k)->Apply(sizes);

// 10,000 look-ups of typed keys (the numbers of each key, converted once) against
// std::unordered_map::find of a 64-bit key computed beforehand.
void BM_IndexFindKey10k(benchmark::State &state)
{
    const Lists &l = lists(int(state.range(0)));
    RecordsetPtr rs = l.rs->clone();
    rs->setSort(QStringLiteral("L_ZTBH, vc_jjdm"));
    const QVector<QVariant> nodes = nodeKeys(l, 10000);
    std::vector<qint64> typed;
    std::vector<quint64> packed;
    for (const QVariant &k : nodes) {
        const Key3 x = key3(k);
        // Laid out flat, three numbers to a key, so key i starts at element 3 × i.
        typed.insert(typed.end(), {x.a, x.b, x.c});
        // L_ZTBH goes from bit 48 up, L_BH into bits 8 to 47 and the state into the low 8: {7,
        // 300, 2} gives 7 << 48 plus 76802. Keys stay distinct while none is negative, the state
        // is below 256 and L_ZTBH below 65536. The map below has to be packed the same way.
        packed.push_back(quint64(x.a) << 48 | quint64(x.b) << 8 | quint64(x.c));
    }
    const Recordset::Index idx = rs->buildIndex(kNodeFields);
    std::unordered_map<quint64, int> map;
    map.reserve(size_t(rs->recordCount()));
    for (int r = 0; r < rs->recordCount(); ++r)
        map.emplace(quint64(rs->valueAt(r, 0).toInt()) << 48 | quint64(rs->valueAt(r, 1).toInt()) << 8
                        | quint64(rs->valueAt(r, 10).toInt()),
                    r);
    qint64 project = 0, anchor = 0;
    benchpair::runBeside(
        state,
        [&] {
            project = 0;
            for (size_t i = 0; i < packed.size(); ++i)
                project += idx.find(typed.data() + i * 3);
        },
        [&] {
            anchor = 0;
            for (const quint64 k : packed) {
                const auto it = map.find(k);
                anchor += it == map.end() ? -1 : it->second;
            }
        });
    if (project != anchor)
        state.SkipWithError("the index and its anchor disagree");
}
BENCHMARK(BM_IndexFindKey10k)->Apply(sizes);

void BM_WriteRowset(benchmark::State &state)
{
    // Loaded once outside the loop, so the time is that of writing alone.
    RecordsetPtr rs = load();
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteRowsetXml(*rs));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteRowset)->Unit(benchmark::kMillisecond);

} // namespace

// A plain main with no QCoreApplication, so a benchmark added here can't count on there being one.
BENCHMARK_MAIN();
