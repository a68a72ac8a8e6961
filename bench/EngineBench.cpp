/*
 * Times one DriftGenerator::next call per iteration at 48 kHz, so each reported time is the cost
 * of one sample.
 */
#include "DriftGenerator.h"

#include <benchmark/benchmark.h>

static void driftGeneratorNext (benchmark::State& state)
{
    DriftGenerator drift (11);
    drift.setRate (48000.0, 0.15f);
    for (auto _ : state)
        benchmark::DoNotOptimize (drift.next());
    state.SetLabel ("ns per sample");
}
BENCHMARK (driftGeneratorNext);
