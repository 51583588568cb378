// SPDX-License-Identifier: MIT
// The check of a business call's parameter text (qz::business::Params: the pass over the text,
// then pugixml's parse in place) beside pugixml's own parse of the same text (load_buffer,
// parse_default, the document freed), on hostile texts of about 16 MiB of UTF-8, the request
// body's limit: each shape once past a bound (refused early) and once as large as the bounds
// let it grow (parsed). Both sides get their text made before the timing (the project a
// QString, as the call receives it; pugixml the UTF-8 bytes); ratio = the project's time over
// the parse's in the same iterations.
#include "BenchMain.h"
#include "BenchPair.h"
#include "internal/CallParams.h"
#include "internal/SqlSession.h"

#include <QCoreApplication>
#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>

namespace {

using qz::business::ParamBounds;
using qz::business::Params;

constexpr size_t kBody = 16u << 20;

// Pieces repeated until the text holds about kBody bytes: head, then body pieces, then tail.
std::string fill(const std::string &head, const std::function<std::string(size_t)> &piece, const std::string &tail)
{
    std::string s = head;
    for (size_t i = 0; s.size() + tail.size() < kBody; ++i)
        s += piece(i);
    return s + tail;
}

std::string repeat(const std::string &p, size_t n)
{
    std::string s;
    s.reserve(p.size() * n);
    for (size_t i = 0; i < n; ++i)
        s += p;
    return s;
}

// An element with `count` attributes (names of nameLength, values of value).
std::string element(size_t count, size_t nameLength, const std::string &value, size_t salt)
{
    std::string s = "<e";
    for (size_t i = 0; i < count; ++i) {
        std::string name = "a" + std::to_string(i);
        name.append(nameLength > name.size() ? nameLength - name.size() : 0, 'n');
        s += " " + name + "=\"" + value + "\"";
    }
    return s + " k=\"" + std::to_string(salt) + "\"/>";
}

std::string nest(size_t levels, const std::string &inner)
{
    return repeat("<a>", levels) + inner + repeat("</a>", levels);
}

const std::string kChinese = "结转天数设置分级基金";

struct Shape {
    const char *name;
    std::function<std::string()> make;
};

const Shape kShapes[] = {
    // The attack and its kin, refused at once.
    {"attributes_on_one_element", [] { return fill("<p", [](size_t i) { return " a" + std::to_string(i) + "=\"1\""; }, "/>"); }},
    {"elements_past_the_bound", [] { return fill("<p>", [](size_t) { return std::string("<a/>"); }, "</p>"); }},
    {"nesting_past_the_bound", [] { return nest(kBody / 7, ""); }},
    {"one_long_name", [] { return fill("<p a", [](size_t) { return std::string("n"); }, "=\"1\"/>"); }},
    {"one_long_value", [] { return fill("<p a=\"", [](size_t) { return std::string("v"); }, "\"/>"); }},
    {"one_long_text", [] { return fill("<p>", [](size_t) { return std::string("t"); }, "</p>"); }},
    {"repeated_attributes", [] { return fill("<p", [](size_t) { return std::string(" a=\"1\""); }, "/>"); }},
    {"prefixed_names", [] { return fill("<p", [](size_t i) { return " q:a" + std::to_string(i) + "=\"1\""; }, "/>"); }},
    // As large as the bounds let each shape grow: parsed.
    {"batch_of_items",
     [] {
         return fill("<Param Verify=\"1\">", [](size_t i) {
             return "<Item FundID=\"1\"  ItemID=\"" + std::to_string(i + 1) + "\" Version=\"3\"/>";
         }, "</Param>");
     }},
    {"elements_at_the_bound",
     [] { return "<p>" + repeat("<a/>", ParamBounds::elements - 1) + "</p>"; }},
    {"attributes_at_the_bound",
     [] { return fill("<p>", [](size_t i) { return element(ParamBounds::attributes - 1, 1, "1", i); }, "</p>"); }},
    {"nesting_at_the_bound", // as many as the bound on elements lets through
     [] { return "<p>" + repeat(nest(ParamBounds::depth - 1, ""), (ParamBounds::elements - 1) / (ParamBounds::depth - 1)) + "</p>"; }},
    {"names_at_the_bound",
     [] {
         return fill("<p>", [](size_t i) { return element(ParamBounds::attributes - 1, ParamBounds::nameLength, "1", i); },
                     "</p>");
     }},
    {"values_at_the_bound",
     [] {
         const std::string v(ParamBounds::valueLength, 'v');
         return fill("<p>", [&](size_t i) { return element(15, 8, v, i); }, "</p>");
     }},
    {"chinese_values",
     [] {
         std::string v;
         while (v.size() + kChinese.size() <= size_t(ParamBounds::valueLength))
             v += kChinese; // 3 bytes, 1 unit each: well within the bound in units
         return fill("<p>", [&](size_t i) { return element(15, 8, v, i); }, "</p>");
     }},
    {"spaces_in_values",
     [] {
         const std::string v(ParamBounds::valueLength, ' ');
         return fill("<p>", [&](size_t i) { return element(15, 8, v, i); }, "</p>");
     }},
    {"pairs_in_values", // characters beyond U+FFFF: two units, four bytes
     [] {
         std::string v;
         while (v.size() / 2 + 2 <= size_t(ParamBounds::valueLength))
             v += "\xF0\x9F\x98\x80";
         return fill("<p>", [&](size_t i) { return element(15, 8, v, i); }, "</p>");
     }},
    {"references_in_values",
     [] {
         const std::string v = repeat("&amp;&#x4E2D;", size_t(ParamBounds::valueLength) / 13);
         return fill("<p>", [&](size_t i) { return element(15, 8, v, i); }, "</p>");
     }},
    {"texts_at_the_bound",
     [] {
         const std::string t(ParamBounds::valueLength, 't');
         return fill("<p>", [&](size_t) { return "<t>" + t + "</t>"; }, "</p>");
     }},
};

void BM_Params(benchmark::State &state, const Shape *shape)
{
    const std::string utf8 = shape->make();
    const QString text = QString::fromStdString(utf8);
    bool refused = false;
    QString message;
    benchpair::runBeside(
        state,
        [&] {
            try {
                const Params p(text);
                benchmark::DoNotOptimize(p.root());
            } catch (const qz::business::Failure &f) {
                refused = true;
                message = f.message;
            }
        },
        [&] {
            pugi::xml_document doc;
            if (!doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)) {
                state.SkipWithError("pugixml refused the text");
                return;
            }
            benchmark::DoNotOptimize(doc.document_element());
        });
    state.counters["MiB"] = double(utf8.size()) / (1 << 20);
    state.counters["refused"] = refused ? 1 : 0;
    if (refused)
        state.SetLabel(message.left(40).toStdString());
}

const bool registered = [] {
    for (const Shape &s : kShapes)
        benchmark::RegisterBenchmark((std::string("BM_Params/") + s.name).c_str(), BM_Params, &s)
            ->UseManualTime()
            ->Iterations(10) // a refusal takes microseconds: timed alone it would run the parse thousands of times
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // glibc's mmap threshold fixed, so that both sides get their large buffers alike: by default
    // it follows the sizes freed, and which side's buffer got a new mapping (paid in page faults)
    // would depend on which freed a larger one before. BENCH_MMAP_THRESHOLD=131072 is
    // qzserverd's own setting (every large buffer a new mapping); the default, 64 MiB, takes
    // them from a heap that has grown.
    const int threshold = qEnvironmentVariableIsSet("BENCH_MMAP_THRESHOLD") ? qEnvironmentVariableIntValue("BENCH_MMAP_THRESHOLD")
                                                                            : 64 << 20;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, std::max(threshold, 256 << 20));
#endif
    return runQtBenchmarks<QCoreApplication>(argc, argv);
}
