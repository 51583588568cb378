// SPDX-License-Identifier: MIT
// Reading the rowset XML beside the plain use of the parser it stands on: pugixml's load_buffer
// plus a walk over every attribute of every row (name and value read), on the same bytes in the
// same run. Each measured iteration runs the anchor too, alternating which goes first, so the
// ratio compares times taken under the same load.
#include "BenchMain.h"
#include "BenchRows.h"
#include "Dllinterface.h"
#include "Recordset.h"
#include "RowsetXml.h"

#include <QCoreApplication>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The anchor: parse, then read every row attribute's name and value.
size_t pugixmlWalk(const QByteArray &xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default, pugi::encoding_utf8))
        std::abort();
    size_t sum = 0;
    for (pugi::xml_node row : doc.document_element().child("rs:data").children())
        for (pugi::xml_attribute a : row.attributes())
            sum += std::strlen(a.name()) + std::strlen(a.value());
    return sum;
}

const QString &xmlText(int rows)
{
    static std::map<int, QString> cache;
    QString &s = cache[rows];
    if (s.isEmpty())
        s = QString::fromUtf8(benchrows::data(rows).xml);
    return s;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times `read` (the recordset's destruction included) and, in the same iteration, the anchor.
// ratio: the median of the iterations' own ratios, each from two runs back to back, so that a
// round disturbed by the other work on the machine does not decide it.
void measure(benchmark::State &state, const std::function<RecordsetPtr()> &read, bool reportMemory)
{
    const benchrows::Data &d = benchrows::data(int(state.range(0)));
    std::vector<double> ratios, projects, anchors;
    size_t held = 0;
    int round = 0;
    for (auto _ : state) {
        const bool anchorFirst = (round++ & 1) != 0;
        double a = 0;
        if (anchorFirst) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(pugixmlWalk(d.xml));
            a = seconds(t0, Clock::now());
        }
        const auto t0 = Clock::now();
        {
            RecordsetPtr rs = read();
            if (!rs || rs->recordCount() != d.rows) {
                state.SkipWithError("rowset not read");
                return;
            }
            held = rs->memoryUsage();
        }
        const double p = seconds(t0, Clock::now());
        if (!anchorFirst) {
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(pugixmlWalk(d.xml));
            a = seconds(t1, Clock::now());
        }
        state.SetIterationTime(p);
        ratios.push_back(p / a);
        projects.push_back(p);
        anchors.push_back(a);
    }
    state.counters["ratio"] = median(ratios);
    state.counters["ms"] = median(projects) * 1e3;
    state.counters["anchor_ms"] = median(anchors) * 1e3;
    state.SetBytesProcessed(int64_t(state.iterations()) * d.xml.size());
    if (reportMemory) {
        state.counters["held_to_text"] = double(held) / double(d.textBytes);
        state.counters["held_to_value_text"] = double(held) / double(d.valueTextBytes);
        state.counters["held_bytes_per_row"] = double(held) / d.rows;
    }
}

void BM_PugixmlWalk(benchmark::State &state)
{
    const benchrows::Data &d = benchrows::data(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pugixmlWalk(d.xml));
    state.SetBytesProcessed(int64_t(state.iterations()) * d.xml.size());
    state.counters["xml_MB"] = double(d.xml.size()) / 1e6;
}

void BM_ReadRowsetXml(benchmark::State &state)
{
    const QByteArray &xml = benchrows::data(int(state.range(0))).xml;
    measure(state, [&xml] { return ReadRowsetXml(xml); }, true);
}

// The bytes as a client holds them after reading an answer: an array of its own (made in the
// timing, as the anchor's load_buffer copies its bytes), parsed in place.
void BM_ReadRowsetXmlUtf8(benchmark::State &state)
{
    const QByteArray &xml = benchrows::data(int(state.range(0))).xml;
    measure(state, [&xml] { return ReadRowsetXmlUtf8(QByteArray(xml.constData(), xml.size())); }, false);
}

void BM_XmlToRecordSetString(benchmark::State &state)
{
    const QString &text = xmlText(int(state.range(0)));
    measure(state, [&text] { return XmlToRecordSet(text); }, false);
}

void BM_XmlToRecordSetChars(benchmark::State &state)
{
    const QByteArray &xml = benchrows::data(int(state.range(0))).xml;
    measure(state, [&xml] {
        RecordsetPtr rs;
        XmlToRecordSet(xml.constData(), rs);
        return rs;
    }, false);
}

// At least three rounds of a million rows, so that the medians are not those of one or two.
void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : benchrows::kSizes)
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->MinTime(4.0);
}

BENCHMARK(BM_PugixmlWalk)->Apply(sizes);
BENCHMARK(BM_ReadRowsetXml)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_ReadRowsetXmlUtf8)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_XmlToRecordSetString)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_XmlToRecordSetChars)->Apply(sizes)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
