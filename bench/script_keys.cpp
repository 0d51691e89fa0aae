// Key operations per second, each beside the cost of the system libsecp256k1 call that
// does the curve work of the same operation.
#include <key.h>
#include <pubkey.h>

#include <secp256k1.h>

#include <benchmark/benchmark.h>

#include "script_contexts.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times key generation, ECDSA signing and verifying, and BIP32 private and public child
// derivation, each next to a benchmark that makes the matching libsecp256k1 calls directly. Every
// benchmark first calls Ctx(), which on first use creates the library context and starts the
// shared script contexts, so that cost stays out of the timed loops. HashOf() and Secret() turn a
// counter into repeatable inputs, and Require() aborts the program when a checked call fails. What
// is made inside a loop, such as a fresh hash, counts toward the measured time.
struct Contexts {
    secp256k1_context* lib = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    // The shared contexts' static is complete before this constructor ends, so at exit it is
    // destroyed after this object.
    Contexts() { ScriptBenchCtx(); }
    ~Contexts() { secp256k1_context_destroy(lib); }
};
Contexts& Ctx()
{
    static Contexts c;
    return c;
}

void Require(int ok)
{
    if (!ok) std::abort();
}

uint256 HashOf(uint64_t n)
{
    uint256 h;
    std::mt19937_64 rng(n);
    // One generator draw per byte, of which only the low 8 bits are kept; the same n gives the
    // same 32 bytes in every run.
    for (unsigned char& b : h) b = static_cast<unsigned char>(rng());
    return h;
}

void Secret(unsigned char out[32], uint64_t n)
{
    const uint256 h = HashOf(n);
    std::memcpy(out, h.begin(), 32);
    // The order lies just below 2^256, so clearing the top bit is enough: a first byte of 0xff
    // becomes 0x7f and the number stays under 2^255.
    out[0] &= 0x7f; // below the group order
}

// Key generation: strong random bytes, the validity check and the public key.
void BM_KeyGenerate(benchmark::State& state)
{
    Ctx();
    for (auto _ : state) {
        CKey key;
        key.GenerateRandom(true);
        benchmark::DoNotOptimize(key.DerivePubKey());
    }
}
// The counter is raised before use, so the secrets come from seeds 1, 2, 3 and so on, and making
// each one is timed along with the curve work.
void BM_KeyGenerate_Library(benchmark::State& state)
{
    secp256k1_context* ctx = Ctx().lib;
    unsigned char secret[32];
    uint64_t n = 0;
    for (auto _ : state) {
        Secret(secret, ++n);
        secp256k1_pubkey pub;
        unsigned char out[33];
        size_t len = sizeof(out);
        benchmark::DoNotOptimize(secp256k1_ec_seckey_verify(ctx, secret));
        benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &pub, secret));
        secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_COMPRESSED);
    }
}

// Low-R ECDSA signing (about half the hashes need a second signature).
void BM_SignEcdsa(benchmark::State& state)
{
    Ctx();
    CKey key;
    key.GenerateRandom(true);
    std::vector<unsigned char> sig;
    uint64_t n = 0;
    // A new hash each time lets the average take in both the hashes that sign at once and those
    // that need a retry.
    for (auto _ : state) benchmark::DoNotOptimize(key.SignEcdsa(HashOf(++n), sig));
}
// Signs once per hash with the library's default nonce function and no low-R retry, then encodes
// the result as DER.
void BM_SignEcdsa_Library(benchmark::State& state)
{
    secp256k1_context* ctx = Ctx().lib;
    unsigned char secret[32];
    Secret(secret, 7);
    uint64_t n = 0;
    for (auto _ : state) {
        const uint256 hash = HashOf(++n);
        secp256k1_ecdsa_signature sig;
        unsigned char der[72];
        size_t len = sizeof(der);
        benchmark::DoNotOptimize(secp256k1_ecdsa_sign(ctx, &sig, hash.begin(), secret, nullptr, nullptr));
        secp256k1_ecdsa_signature_serialize_der(ctx, der, &len, &sig);
    }
}

void BM_VerifyEcdsa(benchmark::State& state)
{
    Ctx();
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pub = key.DerivePubKey();
    const uint256 hash = HashOf(1);
    std::vector<unsigned char> sig;
    key.SignEcdsa(hash, sig);
    for (auto _ : state) benchmark::DoNotOptimize(pub.VerifyEcdsa(hash, sig));
}
void BM_VerifyEcdsa_Library(benchmark::State& state)
{
    secp256k1_context* ctx = Ctx().lib;
    unsigned char secret[32];
    Secret(secret, 9);
    secp256k1_pubkey pub;
    Require(secp256k1_ec_pubkey_create(ctx, &pub, secret));
    unsigned char pub_bytes[33];
    size_t pub_len = sizeof(pub_bytes);
    secp256k1_ec_pubkey_serialize(ctx, pub_bytes, &pub_len, &pub, SECP256K1_EC_COMPRESSED);
    const uint256 hash = HashOf(1);
    secp256k1_ecdsa_signature sig;
    secp256k1_ecdsa_sign(ctx, &sig, hash.begin(), secret, nullptr, nullptr);
    unsigned char der[72];
    size_t der_len = sizeof(der);
    secp256k1_ecdsa_signature_serialize_der(ctx, der, &der_len, &sig);
    // Parsing is inside the loop, so the time includes recovering the point from its 33-byte
    // compressed form as well as the verification.
    for (auto _ : state) {
        secp256k1_pubkey parsed_pub;
        secp256k1_ecdsa_signature parsed_sig;
        Require(secp256k1_ec_pubkey_parse(ctx, &parsed_pub, pub_bytes, pub_len));
        secp256k1_ecdsa_signature_parse_der(ctx, &parsed_sig, der, der_len);
        benchmark::DoNotOptimize(secp256k1_ecdsa_verify(ctx, &parsed_sig, hash.begin(), &parsed_pub));
    }
}

// BIP32 child derivation: the HMAC, the tweak and the parent's public key (for the
// fingerprint and a normal child's hash input).
void BM_Bip32PrivateChild(benchmark::State& state)
{
    Ctx();
    const unsigned char seed[16] = {1, 2, 3};
    CExtendedKey master;
    master.SetFromSeed(seed, sizeof(seed));
    CExtendedKey child;
    uint32_t i = 0;
    // The mask keeps the index below 2^31, the range of normal (not hardened) children; after
    // 0x7fffffff the next index is 0 again.
    for (auto _ : state) benchmark::DoNotOptimize(master.DeriveChild(child, i++ & 0x7fffffff));
}
void BM_Bip32PrivateChild_Library(benchmark::State& state)
{
    secp256k1_context* ctx = Ctx().lib;
    unsigned char secret[32], tweak[32];
    Secret(secret, 3);
    uint64_t n = 0;
    for (auto _ : state) {
        // The tweak comes from Secret(), so no HMAC is part of this time.
        Secret(tweak, ++n);
        unsigned char child[32];
        // The tweak is added in place, so a copy takes it and the parent secret stays the same for
        // each iteration.
        std::memcpy(child, secret, 32);
        secp256k1_pubkey pub;
        benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &pub, secret));
        benchmark::DoNotOptimize(secp256k1_ec_seckey_tweak_add(ctx, child, tweak));
    }
}
void BM_Bip32PublicChild(benchmark::State& state)
{
    Ctx();
    const unsigned char seed[16] = {4, 5, 6};
    CExtendedKey master;
    master.SetFromSeed(seed, sizeof(seed));
    const CExtendedPubKey xpub = master.PublicPart();
    CExtendedPubKey child;
    uint32_t i = 0;
    // BIP32 allows only normal children from a public key, so the mask also keeps the index where
    // derivation is possible.
    for (auto _ : state) benchmark::DoNotOptimize(xpub.DeriveChild(child, i++ & 0x7fffffff));
}
void BM_Bip32PublicChild_Library(benchmark::State& state)
{
    secp256k1_context* ctx = Ctx().lib;
    unsigned char secret[32], tweak[32];
    Secret(secret, 5);
    secp256k1_pubkey pub;
    Require(secp256k1_ec_pubkey_create(ctx, &pub, secret));
    unsigned char bytes[33];
    size_t len = sizeof(bytes);
    secp256k1_ec_pubkey_serialize(ctx, bytes, &len, &pub, SECP256K1_EC_COMPRESSED);
    uint64_t n = 0;
    for (auto _ : state) {
        Secret(tweak, ++n);
        // Parsed anew each time, since the tweak below changes the point in place.
        secp256k1_pubkey parsed;
        Require(secp256k1_ec_pubkey_parse(ctx, &parsed, bytes, len));
        benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_add(ctx, &parsed, tweak));
        unsigned char out[33];
        size_t out_len = sizeof(out);
        secp256k1_ec_pubkey_serialize(ctx, out, &out_len, &parsed, SECP256K1_EC_COMPRESSED);
    }
}

} // namespace

BENCHMARK(BM_KeyGenerate);
BENCHMARK(BM_KeyGenerate_Library);
BENCHMARK(BM_SignEcdsa);
BENCHMARK(BM_SignEcdsa_Library);
BENCHMARK(BM_VerifyEcdsa);
BENCHMARK(BM_VerifyEcdsa_Library);
BENCHMARK(BM_Bip32PrivateChild);
BENCHMARK(BM_Bip32PrivateChild_Library);
BENCHMARK(BM_Bip32PublicChild);
BENCHMARK(BM_Bip32PublicChild_Library);
