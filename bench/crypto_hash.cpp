// Hash throughput, each measured against OpenSSL in the same run. In every iteration
// both sides do the same work back to back; "vs_openssl" is OpenSSL's time divided by
// ours (above 1: ours is faster).
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <crypto/sha256_impl.h>
#include <crypto/sha512.h>

#include "crypto_compare.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void OpenSslDigest(const EVP_MD* md, const unsigned char* data, size_t len, unsigned char* out)
{
    unsigned int n = 0;
    EVP_Digest(data, len, out, &n, md, nullptr);
}

// Runs a benchmark with the slots as it sets them, then puts them back as they were.
struct SlotGuard {
    Sha256BlockTransformFn block = Sha256BlockTransform;
    DoubleSha256Fn x1 = DoubleSha256x1, x2 = DoubleSha256x2, x4 = DoubleSha256x4, x8 = DoubleSha256x8;
    ~SlotGuard()
    {
        Sha256BlockTransform = block;
        DoubleSha256x1 = x1;
        DoubleSha256x2 = x2;
        DoubleSha256x4 = x4;
        DoubleSha256x8 = x8;
    }
};

// The portable transforms alone (the program selected the processor's at start).
void UsePortableSha256()
{
    Sha256BlockTransform = Sha256BlockTransformGeneric;
    DoubleSha256x1 = DoubleSha256x1Generic;
    DoubleSha256x2 = nullptr;
    DoubleSha256x4 = nullptr;
    DoubleSha256x8 = nullptr;
}

void Sha256OneMiB(benchmark::State& state, bool selected)
{
    SlotGuard guard;
    if (selected) {
        state.SetLabel(SelectSha256Transforms());
    } else {
        UsePortableSha256();
        state.SetLabel("standard");
    }
    const std::vector<unsigned char> data(1 << 20, 0x5a);
    unsigned char out[32];
    CompareThroughput(
        state, data.size(),
        [&] {
            Sha256Hasher().Update(data.data(), data.size()).Finish(out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            OpenSslDigest(EVP_sha256(), data.data(), data.size(), out);
            benchmark::DoNotOptimize(out);
        });
}
void BM_Sha256_1MiB_Selected(benchmark::State& state) { Sha256OneMiB(state, true); }
void BM_Sha256_1MiB_Portable(benchmark::State& state) { Sha256OneMiB(state, false); }

// Double SHA-256 of 1024 64-byte blocks (a Merkle level of 2048 hashes), through the
// slots as the selection or a test leaves them.
void DoubleSha256Blocks(benchmark::State& state, const char* label)
{
    const size_t count = 1024;
    std::vector<unsigned char> in(64 * count, 0x21), out(32 * count);
    state.SetLabel(label);
    CompareThroughput(
        state, in.size(),
        [&] {
            DoubleSha256Of64ByteBlocks(out.data(), in.data(), count);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            unsigned char first[32];
            for (size_t k = 0; k < count; ++k) {
                OpenSslDigest(EVP_sha256(), in.data() + 64 * k, 64, first);
                OpenSslDigest(EVP_sha256(), first, 32, out.data() + 32 * k);
            }
            benchmark::DoNotOptimize(out.data());
        });
}

void BM_DoubleSha256_64ByteBlocks_Selected(benchmark::State& state)
{
    SlotGuard guard;
    const std::string text = SelectSha256Transforms();
    DoubleSha256Blocks(state, text.c_str());
}

void BM_DoubleSha256_64ByteBlocks_Portable(benchmark::State& state)
{
    SlotGuard guard;
    UsePortableSha256();
    DoubleSha256Blocks(state, "standard");
}

// Each multi-lane transform on its own, where the processor has it.
void BM_DoubleSha256_64ByteBlocks_Lanes(benchmark::State& state)
{
    SlotGuard guard;
    // The SSE4.1 and AVX2 lanes whatever the selection would pick, when supported.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse4.1")) {
        state.SkipWithError("no SSE4.1");
        return;
    }
    const int lanes = static_cast<int>(state.range(0));
    if (lanes == 8 && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    DoubleSha256x2 = nullptr;
    DoubleSha256x4 = lanes == 4 ? DoubleSha256x4Sse41 : nullptr;
    DoubleSha256x8 = lanes == 8 ? DoubleSha256x8Avx2 : nullptr;
    DoubleSha256Blocks(state, lanes == 4 ? "sse41(4way)" : "avx2(8way)");
}

void BM_Sha512_1MiB(benchmark::State& state)
{
    const std::vector<unsigned char> data(1 << 20, 0x5a);
    unsigned char out[64];
    CompareThroughput(
        state, data.size(),
        [&] {
            Sha512Hasher().Update(data.data(), data.size()).Finish(out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            OpenSslDigest(EVP_sha512(), data.data(), data.size(), out);
            benchmark::DoNotOptimize(out);
        });
}

void BM_Ripemd160_1MiB(benchmark::State& state)
{
    const EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (!md) {
        state.SkipWithError("OpenSSL has no RIPEMD-160 here");
        return;
    }
    const std::vector<unsigned char> data(1 << 20, 0x5a);
    unsigned char out[20];
    CompareThroughput(
        state, data.size(),
        [&] {
            Ripemd160Hasher().Update(data.data(), data.size()).Finish(out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            OpenSslDigest(md, data.data(), data.size(), out);
            benchmark::DoNotOptimize(out);
        });
    EVP_MD_free(const_cast<EVP_MD*>(md));
}

} // namespace

BENCHMARK(BM_Sha256_1MiB_Selected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256_1MiB_Portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleSha256_64ByteBlocks_Selected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleSha256_64ByteBlocks_Lanes)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleSha256_64ByteBlocks_Portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha512_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ripemd160_1MiB)->Unit(benchmark::kMicrosecond);
