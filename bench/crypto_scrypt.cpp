// The scrypt proof-of-work hash against OpenSSL's EVP_PBE_scrypt with the same
// parameters (N 1024, r 1, p 1, 32 bytes) in the same run ("vs_openssl" above 1: ours
// is faster).
#include <crypto/scrypt.h>

#include "crypto_compare.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

void BM_ScryptPowHash(benchmark::State& state)
{
    unsigned char header[80];
    for (int i = 0; i < 80; ++i) header[i] = static_cast<unsigned char>(i * 7);
    unsigned char out[32];
    CompareWithOpenSsl(
        state, 1, "hash/s", 1,
        [&] {
            ScryptPowHash(header, out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            EVP_PBE_scrypt(reinterpret_cast<const char*>(header), 80, header, 80, 1024, 1, 1, 0, out, 32);
            benchmark::DoNotOptimize(out);
            header[76]++; // the nonce, for the next iteration
        });
}

} // namespace

BENCHMARK(BM_ScryptPowHash)->Unit(benchmark::kMicrosecond);
