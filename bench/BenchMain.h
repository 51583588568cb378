// SPDX-License-Identifier: MIT
#pragma once
// The main() of a benchmark program: Google Benchmark inside a Qt application object of the given
// class (QCoreApplication, or QApplication for widgets).
#include <benchmark/benchmark.h>

template <class App>
int runQtBenchmarks(int argc, char **argv)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
