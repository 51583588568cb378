// SPDX-License-Identifier: MIT
// The host's look-up structures at the list frame's scale (100,000 rows) and the parameter
// writer: IndexOf by value, Locate by key, building a save parameter.
#include "Recordset.h"
#include "qzobjutils.h"
#include "qzrecorddata.h"
#include "qzxmloperate.h"

#include <benchmark/benchmark.h>

namespace {

// Measures look-ups in the list and record classes and the building of one XML parameter, without
// a server or a database. nodeId() makes the three-part key for row i, and the record benchmark
// fills its columns by the same formulas, so a key made for i matches row i. The containers are
// filled before the timed loop, except where adding is itself what is measured.
QVariant nodeId(int i)
{
    return QVariantList{1 + i % 3, i, 1 + i % 5};
}

void BM_VariantListAdd(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        TVariantList list;
        // The list is built anew in every iteration, so its growth is part of the time; items per
        // second are per Add.
        for (int i = 0; i < n; ++i)
            list.Add(nodeId(i));
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VariantListAdd)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_VariantListIndexOf(benchmark::State &state)
{
    const int n = int(state.range(0));
    TVariantList list;
    for (int i = 0; i < n; ++i)
        list.Add(nodeId(i));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.IndexOf(nodeId(i)));
        // 7919 is prime and shares no factor with 1000 or 100,000, so the steps visit all n
        // positions before one repeats, in a scattered order.
        i = (i + 7919) % n;
    }
}
BENCHMARK(BM_VariantListIndexOf)->Arg(1000)->Arg(100000);

void BM_RecordDataLocate(benchmark::State &state)
{
    const int n = int(state.range(0));
    RecordsetPtr rs = Recordset::create({{QStringLiteral("L_ZTBH"), FieldType::Integer},
                                         {QStringLiteral("L_BH"), FieldType::Integer},
                                         {QStringLiteral("state"), FieldType::Integer}});
    rs->reserve(n);
    for (int i = 0; i < n; ++i)
        rs->appendRow({1 + i % 3, i, 1 + i % 5});
    TADORecordData data;
    data.SetRecordset(rs);
    // The field order must be that of the parts in nodeId().
    data.SetIndexFields(QStringLiteral("L_ZTBH,L_BH,state"));
    data.Locate(nodeId(0)); // builds the index
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.Locate(nodeId(i), 1));
        i = (i + 7919) % n;
    }
}
BENCHMARK(BM_RecordDataLocate)->Arg(1000)->Arg(100000);

void BM_XmlSaveParameter(benchmark::State &state)
{
    for (auto _ : state) {
        // Starts from an empty element each time, so no iteration updates attributes left by
        // another.
        TXMLOperator xml(QStringLiteral("<param/>"));
        xml.SetElement(QString(), {QStringLiteral("ItemID"), QStringLiteral("FundID"), QStringLiteral("Verify")},
                       {0, QStringLiteral("2"), 1});
        xml.SetElement(QString(), {QStringLiteral("JJDM"), QStringLiteral("JGID"), QStringLiteral("YWLX")},
                       {QStringLiteral("150008"), QStringLiteral("ALL"), 3});
        xml.SetElement(QString(), {QStringLiteral("DYJJ"), QStringLiteral("JZTS"), QStringLiteral("vc_jzrqlx")},
                       {QString(), 7, QStringLiteral("W")});
        benchmark::DoNotOptimize(xml.XML());
    }
}
BENCHMARK(BM_XmlSaveParameter);

} // namespace

BENCHMARK_MAIN();
