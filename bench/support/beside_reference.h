#ifndef TOLVAMERE_BENCH_SUPPORT_BESIDE_REFERENCE_H
#define TOLVAMERE_BENCH_SUPPORT_BESIDE_REFERENCE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>

namespace bench_support {

using Clock = std::chrono::steady_clock;

// The seconds since start.
inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The summed times of the work and of the reference run beside it, over all iterations,
// and the fastest single reference run: a unit read from it is not stretched by the runs
// that another process or a cold cache slowed down.
struct BesideReference {
    double work_seconds = 0;
    double reference_seconds = 0;
    double reference_min_seconds = std::numeric_limits<double>::infinity();
    double iterations = 0;
};

// Runs prepare, then work (timed as the benchmark's manual time), then the reference (which
// returns its own seconds), once per iteration, so that the work can be reported as a ratio
// to a reference measured under the same load. A work that returns a double times itself
// (it leaves its own set-up out) and returns its seconds.
template <typename Work, typename Reference, typename Prepare = void (*)()>
BesideReference TimeBesideReference(benchmark::State& state, Work work, Reference reference,
                                    Prepare prepare = [] {})
{
    BesideReference times;
    for (auto _ : state) {
        prepare();
        double seconds;
        if constexpr (std::is_same_v<std::invoke_result_t<Work&>, double>) {
            seconds = work();
        } else {
            const auto start = Clock::now();
            work();
            seconds = SecondsSince(start);
        }
        state.SetIterationTime(seconds);
        times.work_seconds += seconds;
        const double reference_seconds = reference();
        times.reference_seconds += reference_seconds;
        times.reference_min_seconds = std::min(times.reference_min_seconds, reference_seconds);
    }
    times.iterations = double(state.iterations());
    return times;
}

// The time per item of a run over that of a smaller run measured beside it: 1.0 for a cost
// that grows linearly with the items.
inline double GrowthPerItem(double seconds, double items, double small_seconds, double small_items)
{
    return (seconds / items) / (small_seconds / small_items);
}

}  // namespace bench_support

#endif
