// Shared setup of the curve-module benchmarks: random inputs, and our context beside the
// system libsecp256k1's.
#ifndef TVR_BENCH_ZKP_BENCH_UTIL_H
#define TVR_BENCH_ZKP_BENCH_UTIL_H

#include <secp256k1.h>

#include <array>
#include <random>

#include "secp256k1_zkp.h"

namespace zkp_bench {

using Bytes = std::array<unsigned char, 32>;

// Below the group order (top bit clear), so usable as a key or a blinding factor.
inline Bytes random32() {
    static std::mt19937_64 rng(42);
    Bytes b;
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    b[0] &= 0x7f;
    return b;
}

struct Ctx {
    zkp::secp256k1_context* ours = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN | zkp::CONTEXT_VERIFY);
    ::secp256k1_context* base = ::secp256k1_context_create(SECP256K1_CONTEXT_NONE);
};
inline Ctx& ctx() {
    static Ctx c;
    return c;
}

}  // namespace zkp_bench

#endif // TVR_BENCH_ZKP_BENCH_UTIL_H
