// The side-by-side timing of the crypto benchmarks: in every iteration ours and
// OpenSSL's run back to back on the same work, each timed on its own.
#ifndef TVR_BENCH_CRYPTO_COMPARE_H
#define TVR_BENCH_CRYPTO_COMPARE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

// Reports "ours_<unit>", "openssl_<unit>" (units_per_iteration / scale per second) and
// "vs_openssl", OpenSSL's time divided by ours: above 1, ours is faster.
template <typename Ours, typename Theirs>
void CompareWithOpenSsl(benchmark::State& state, double units_per_iteration, const std::string& unit, double scale,
                        Ours ours, Theirs theirs)
{
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> ours_time{0}, theirs_time{0};
    for (auto _ : state) {
        const auto a = Clock::now();
        ours();
        const auto b = Clock::now();
        theirs();
        const auto c = Clock::now();
        ours_time += b - a;
        theirs_time += c - b;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_" + unit] = n * units_per_iteration / ours_time.count() / scale;
    state.counters["openssl_" + unit] = n * units_per_iteration / theirs_time.count() / scale;
    state.counters["vs_openssl"] = theirs_time.count() / ours_time.count();
}

// Throughput in megabytes per second.
template <typename Ours, typename Theirs>
void CompareThroughput(benchmark::State& state, double bytes_per_iteration, Ours ours, Theirs theirs)
{
    CompareWithOpenSsl(state, bytes_per_iteration, "MB/s", 1e6, ours, theirs);
}

#endif // TVR_BENCH_CRYPTO_COMPARE_H
