// The scrypt proof-of-work hash against OpenSSL's EVP_PBE_scrypt with the same
// parameters (N 1024, r 1, p 1, 32 bytes) in the same run ("vs_openssl" above 1: ours
// is faster).
#include <crypto/scrypt.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

void BM_ScryptPowHash(benchmark::State& state)
{
    unsigned char header[80];
    for (int i = 0; i < 80; ++i) header[i] = static_cast<unsigned char>(i * 7);
    unsigned char out[32];
    std::chrono::duration<double> ours_time{0}, theirs_time{0};
    for (auto _ : state) {
        const auto a = Clock::now();
        ScryptPowHash(header, out);
        benchmark::DoNotOptimize(out);
        const auto b = Clock::now();
        EVP_PBE_scrypt(reinterpret_cast<const char*>(header), 80, header, 80, 1024, 1, 1, 0, out, 32);
        benchmark::DoNotOptimize(out);
        const auto c = Clock::now();
        ours_time += b - a;
        theirs_time += c - b;
        header[76]++; // the nonce
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_hash/s"] = n / ours_time.count();
    state.counters["openssl_hash/s"] = n / theirs_time.count();
    state.counters["vs_openssl"] = theirs_time.count() / ours_time.count();
}

} // namespace

BENCHMARK(BM_ScryptPowHash)->Unit(benchmark::kMicrosecond);
