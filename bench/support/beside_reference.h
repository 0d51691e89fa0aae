#ifndef TOLVAMERE_BENCH_SUPPORT_BESIDE_REFERENCE_H
#define TOLVAMERE_BENCH_SUPPORT_BESIDE_REFERENCE_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench_support {

// The summed times of the work and of the reference run beside it, over all iterations.
struct BesideReference {
    double work_seconds = 0;
    double reference_seconds = 0;
    double iterations = 0;
};

// Runs prepare, then work (timed as the benchmark's manual time), then the reference, once
// per iteration, so that the work can be reported as a ratio to a reference measured under
// the same load.
template <typename Work, typename Reference, typename Prepare>
BesideReference TimeBesideReference(benchmark::State& state, Work work, Reference reference, Prepare prepare)
{
    using Clock = std::chrono::steady_clock;
    BesideReference times;
    for (auto _ : state) {
        prepare();
        const auto start = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.work_seconds += seconds;
        times.reference_seconds += reference();
    }
    times.iterations = double(state.iterations());
    return times;
}

}  // namespace bench_support

#endif
