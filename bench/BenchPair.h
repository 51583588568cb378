// SPDX-License-Identifier: MIT
#pragma once
// An operation of the project timed beside its anchor, the plain use of the library under it,
// in the same benchmark on the same data. Every iteration runs both, in turns which goes first;
// the benchmark's time (register it with ->UseManualTime()) is the project's, and the counters
// give the anchor's time per iteration and `ratio` = project time / anchor time.
#include <benchmark/benchmark.h>

#include <chrono>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace benchpair {

inline void noPrepare() {}

// prepareProject / prepareAnchor run before each timed call, outside the timing.
template <class PrepareProject, class Project, class PrepareAnchor, class Anchor>
void runBeside(benchmark::State &state, PrepareProject prepareProject, Project project, PrepareAnchor prepareAnchor,
               Anchor anchor)
{
#ifdef __GLIBC__
    // The heap as the benchmarks before left it (a million small blocks freed) slows later
    // allocations unevenly: each pair starts from a trimmed heap.
    malloc_trim(0);
#endif
    using Clock = std::chrono::steady_clock;
    double projectSeconds = 0, anchorSeconds = 0;
    bool anchorFirst = false;
    auto timeOf = [](auto &&f) {
        const auto t0 = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        double p = 0, a = 0;
        anchorFirst = !anchorFirst;
        if (anchorFirst) {
            prepareAnchor();
            a = timeOf(anchor);
        }
        prepareProject();
        p = timeOf(project);
        if (!anchorFirst) {
            prepareAnchor();
            a = timeOf(anchor);
        }
        projectSeconds += p;
        anchorSeconds += a;
        state.SetIterationTime(p);
    }
    const double n = double(state.iterations());
    state.counters["anchor_ms"] = anchorSeconds / n * 1e3;
    state.counters["ratio"] = anchorSeconds > 0 ? projectSeconds / anchorSeconds : 0;
}

template <class Project, class Anchor>
void runBeside(benchmark::State &state, Project project, Anchor anchor)
{
    runBeside(state, noPrepare, project, noPrepare, anchor);
}

} // namespace benchpair
