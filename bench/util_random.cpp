// Costs of the random state: the one-time start-up seeding and the per-draw levels.
#include <random.h>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// The first call seeds (about 100 ms of stretching); later calls are quick mixes.
void BM_InitRandomness(benchmark::State& state)
{
    for (auto _ : state) InitRandomness();
}
BENCHMARK(BM_InitRandomness)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StrongRandomBytes32(benchmark::State& state)
{
    unsigned char buf[32];
    for (auto _ : state) {
        StrongRandomBytes(buf, 32);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_StrongRandomBytes32);

void BM_RandomBytes32(benchmark::State& state)
{
    unsigned char buf[32];
    for (auto _ : state) {
        RandomBytes(buf, 32);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_RandomBytes32);

void BM_FastRandomNext64(benchmark::State& state)
{
    FastRandomGenerator rng(true);
    for (auto _ : state) benchmark::DoNotOptimize(rng.Next64());
}
BENCHMARK(BM_FastRandomNext64);

} // namespace
