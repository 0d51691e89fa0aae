// Field elements modulo p = 2^256 - 2^32 - 977.
//
// Four 64-bit limbs, least significant first, holding any value below 2^256 that is
// congruent to the element: arithmetic skips the final subtraction of p, and the tests,
// comparisons and serialization reduce into [0, p) first (branch-free).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace zkp::internal {

using u128 = unsigned __int128;

#define ZKP_INLINE inline __attribute__((always_inline))

// Carry-chain primitives; the intrinsics give clean add-with-carry sequences on x86-64.
#if defined(__x86_64__)
ZKP_INLINE unsigned char addc(unsigned char c, uint64_t a, uint64_t b, uint64_t& r) {
    unsigned long long t;
    c = _addcarry_u64(c, a, b, &t);
    r = t;
    return c;
}
ZKP_INLINE unsigned char subb(unsigned char c, uint64_t a, uint64_t b, uint64_t& r) {
    unsigned long long t;
    c = _subborrow_u64(c, a, b, &t);
    r = t;
    return c;
}
#else
ZKP_INLINE unsigned char addc(unsigned char c, uint64_t a, uint64_t b, uint64_t& r) {
    u128 t = static_cast<u128>(a) + b + c;
    r = static_cast<uint64_t>(t);
    return static_cast<unsigned char>(t >> 64);
}
ZKP_INLINE unsigned char subb(unsigned char c, uint64_t a, uint64_t b, uint64_t& r) {
    u128 t = static_cast<u128>(a) - b - c;
    r = static_cast<uint64_t>(t);
    return static_cast<unsigned char>((t >> 64) & 1);
}
#endif

ZKP_INLINE void mul64(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
    u128 t = static_cast<u128>(a) * b;
    lo = static_cast<uint64_t>(t);
    hi = static_cast<uint64_t>(t >> 64);
}

struct Fe {
    uint64_t n[4];
};

// 2^256 - p.
inline constexpr uint64_t FE_C = 0x1000003D1ULL;
inline constexpr Fe FE_P = {{0xFFFFFFFEFFFFFC2FULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL,
                             0xFFFFFFFFFFFFFFFFULL}};

inline constexpr Fe fe_const(uint64_t d3, uint64_t d2, uint64_t d1, uint64_t d0) {
    return Fe{{d0, d1, d2, d3}};
}

inline void fe_set_int(Fe& r, uint64_t v) {
    r.n[0] = v;
    r.n[1] = r.n[2] = r.n[3] = 0;
}

inline void fe_clear(Fe& r) { fe_set_int(r, 0); }

// Branch-free: r = flag ? a : r.
ZKP_INLINE void fe_cmov(Fe& r, const Fe& a, bool flag) {
    uint64_t mask = 0 - static_cast<uint64_t>(flag);
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) r.n[i] = (r.n[i] & ~mask) | (a.n[i] & mask);
}

// Adds 2^256 - p when the value (with carry bit `carry`) is at least p. Input below 2p.
ZKP_INLINE void fe_reduce_once(Fe& r, uint64_t carry) {
    Fe t;
    unsigned char c = addc(0, r.n[0], FE_C, t.n[0]);
    c = addc(c, r.n[1], 0, t.n[1]);
    c = addc(c, r.n[2], 0, t.n[2]);
    c = addc(c, r.n[3], 0, t.n[3]);
    fe_cmov(r, t, (c | carry) != 0);
}

// Brings a value below 2^256 into [0, p).
inline Fe fe_normalized(const Fe& a) {
    Fe r = a;
    fe_reduce_once(r, 0);
    return r;
}

inline bool fe_is_zero(const Fe& a) {
    Fe r = fe_normalized(a);
    return (r.n[0] | r.n[1] | r.n[2] | r.n[3]) == 0;
}

inline bool fe_is_odd(const Fe& a) { return fe_normalized(a).n[0] & 1; }

inline bool fe_equal(const Fe& a, const Fe& b) {
    Fe x = fe_normalized(a), y = fe_normalized(b);
    return ((x.n[0] ^ y.n[0]) | (x.n[1] ^ y.n[1]) | (x.n[2] ^ y.n[2]) | (x.n[3] ^ y.n[3])) == 0;
}

// Reads 32 big-endian bytes; false (r unspecified but reduced) when the value is >= p.
inline bool fe_set_b32(Fe& r, const unsigned char* b) {
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        _Pragma("GCC unroll 8")
        for (int j = 0; j < 8; ++j) v = (v << 8) | b[(3 - i) * 8 + j];
        r.n[i] = v;
    }
    // value >= p exactly when value + (2^256 - p) carries out.
    u128 acc = static_cast<u128>(r.n[0]) + FE_C;
    acc = (acc >> 64) + r.n[1];
    acc = (acc >> 64) + r.n[2];
    acc = (acc >> 64) + r.n[3];
    bool overflow = (acc >> 64) != 0;
    fe_reduce_once(r, 0);
    return !overflow;
}

inline void fe_get_b32(unsigned char* b, const Fe& x) {
    Fe a = fe_normalized(x);
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        uint64_t v = a.n[3 - i];
        for (int j = 7; j >= 0; --j) {
            b[i * 8 + j] = static_cast<unsigned char>(v);
            v >>= 8;
        }
    }
}

ZKP_INLINE void fe_add(Fe& r, const Fe& a, const Fe& b) {
    unsigned char c = addc(0, a.n[0], b.n[0], r.n[0]);
    c = addc(c, a.n[1], b.n[1], r.n[1]);
    c = addc(c, a.n[2], b.n[2], r.n[2]);
    c = addc(c, a.n[3], b.n[3], r.n[3]);
    // 2^256 = 2^256 - p (mod p): fold the carry, and once more if that carries too
    // (the remainder is then small).
    c = addc(0, r.n[0], FE_C & (0 - static_cast<uint64_t>(c)), r.n[0]);
    c = addc(c, r.n[1], 0, r.n[1]);
    c = addc(c, r.n[2], 0, r.n[2]);
    c = addc(c, r.n[3], 0, r.n[3]);
    r.n[0] += FE_C & (0 - static_cast<uint64_t>(c));
}

ZKP_INLINE void fe_sub(Fe& r, const Fe& a, const Fe& b) {
    unsigned char bw = subb(0, a.n[0], b.n[0], r.n[0]);
    bw = subb(bw, a.n[1], b.n[1], r.n[1]);
    bw = subb(bw, a.n[2], b.n[2], r.n[2]);
    bw = subb(bw, a.n[3], b.n[3], r.n[3]);
    // On borrow the wrapped value is a - b + 2^256; subtracting 2^256 - p gives a - b + p.
    // That can still be negative when b is not below p: then the subtraction borrows
    // again, and once more gives a - b + 2p, which is positive; it cannot borrow from the
    // upper limbs, which are then all ones.
    uint64_t sub = FE_C & (0 - static_cast<uint64_t>(bw));
    bw = subb(0, r.n[0], sub, r.n[0]);
    bw = subb(bw, r.n[1], 0, r.n[1]);
    bw = subb(bw, r.n[2], 0, r.n[2]);
    bw = subb(bw, r.n[3], 0, r.n[3]);
    r.n[0] -= FE_C & (0 - static_cast<uint64_t>(bw));
}

inline void fe_neg(Fe& r, const Fe& a) {
    Fe z;
    fe_clear(z);
    fe_sub(r, z, a);
}

// Reduces an 8-limb product modulo p.
ZKP_INLINE void fe_reduce512(Fe& r, const uint64_t t[8]) {
    // t = lo + hi * 2^256 and 2^256 = C (mod p).
    uint64_t l0, l1, l2, l3, h0, h1, h2, h3, m0, m1, m2, m3, m4;
    mul64(t[4], FE_C, l0, h0);
    mul64(t[5], FE_C, l1, h1);
    mul64(t[6], FE_C, l2, h2);
    mul64(t[7], FE_C, l3, h3);
    unsigned char c = addc(0, t[0], l0, m0);
    c = addc(c, t[1], l1, m1);
    c = addc(c, t[2], l2, m2);
    c = addc(c, t[3], l3, m3);
    m4 = h3 + c;
    c = addc(0, m1, h0, m1);
    c = addc(c, m2, h1, m2);
    c = addc(c, m3, h2, m3);
    m4 += c;  // below 2^34
    uint64_t lo, hi;
    mul64(m4, FE_C, lo, hi);
    c = addc(0, m0, lo, r.n[0]);
    c = addc(c, m1, hi, r.n[1]);
    c = addc(c, m2, 0, r.n[2]);
    c = addc(c, m3, 0, r.n[3]);
    // A carry leaves a small value behind, so one more fold cannot carry again.
    c = addc(0, r.n[0], FE_C & (0 - static_cast<uint64_t>(c)), r.n[0]);
    c = addc(c, r.n[1], 0, r.n[1]);
    c = addc(c, r.n[2], 0, r.n[2]);
    addc(c, r.n[3], 0, r.n[3]);
}

// 4x4-limb product: rows of low halves and high halves on two carry chains.
ZKP_INLINE void mul256(uint64_t t[8], const uint64_t* a, const uint64_t* b) {
    uint64_t lo[4], hi[4];
    _Pragma("GCC unroll 4")
    for (int j = 0; j < 4; ++j) mul64(a[0], b[j], lo[j], hi[j]);
    t[0] = lo[0];
    unsigned char c = addc(0, lo[1], hi[0], t[1]);
    c = addc(c, lo[2], hi[1], t[2]);
    c = addc(c, lo[3], hi[2], t[3]);
    t[4] = hi[3] + c;
    _Pragma("GCC unroll 3")
    for (int i = 1; i < 4; ++i) {
        _Pragma("GCC unroll 4")
        for (int j = 0; j < 4; ++j) mul64(a[i], b[j], lo[j], hi[j]);
        c = addc(0, t[i], lo[0], t[i]);
        c = addc(c, t[i + 1], lo[1], t[i + 1]);
        c = addc(c, t[i + 2], lo[2], t[i + 2]);
        c = addc(c, t[i + 3], lo[3], t[i + 3]);
        t[i + 4] = c;
        c = addc(0, t[i + 1], hi[0], t[i + 1]);
        c = addc(c, t[i + 2], hi[1], t[i + 2]);
        c = addc(c, t[i + 3], hi[2], t[i + 3]);
        addc(c, t[i + 4], hi[3], t[i + 4]);
    }
}

ZKP_INLINE void fe_mul(Fe& r, const Fe& a, const Fe& b) {
    uint64_t t[8];
    mul256(t, a.n, b.n);
    fe_reduce512(r, t);
}

ZKP_INLINE void fe_sqr(Fe& r, const Fe& a) {
    // The six cross products once, doubled, plus the four squares.
    uint64_t t[8], lo, hi;
    uint64_t c01l, c01h, c02l, c02h, c03l, c03h, c12l, c12h, c13l, c13h, c23l, c23h;
    mul64(a.n[0], a.n[1], c01l, c01h);
    mul64(a.n[0], a.n[2], c02l, c02h);
    mul64(a.n[0], a.n[3], c03l, c03h);
    mul64(a.n[1], a.n[2], c12l, c12h);
    mul64(a.n[1], a.n[3], c13l, c13h);
    mul64(a.n[2], a.n[3], c23l, c23h);
    uint64_t x1, x2, x3, x4, x5, x6;
    unsigned char c;
    x1 = c01l;
    c = addc(0, c01h, c02l, x2);
    c = addc(c, c02h, c03l, x3);
    c = addc(c, c03h, c13l, x4);
    c = addc(c, c13h, c23l, x5);
    x6 = c23h + c;
    c = addc(0, x3, c12l, x3);
    c = addc(c, x4, c12h, x4);
    c = addc(c, x5, 0, x5);
    x6 += c;
    uint64_t x7 = x6 >> 63;
    x6 = (x6 << 1) | (x5 >> 63);
    x5 = (x5 << 1) | (x4 >> 63);
    x4 = (x4 << 1) | (x3 >> 63);
    x3 = (x3 << 1) | (x2 >> 63);
    x2 = (x2 << 1) | (x1 >> 63);
    x1 = x1 << 1;
    mul64(a.n[0], a.n[0], lo, hi);
    t[0] = lo;
    c = addc(0, x1, hi, t[1]);
    mul64(a.n[1], a.n[1], lo, hi);
    c = addc(c, x2, lo, t[2]);
    c = addc(c, x3, hi, t[3]);
    mul64(a.n[2], a.n[2], lo, hi);
    c = addc(c, x4, lo, t[4]);
    c = addc(c, x5, hi, t[5]);
    mul64(a.n[3], a.n[3], lo, hi);
    c = addc(c, x6, lo, t[6]);
    addc(c, x7, hi, t[7]);
    fe_reduce512(r, t);
}

ZKP_INLINE void fe_mul_int(Fe& r, const Fe& a, uint32_t k) {
    uint64_t t[5];
    u128 acc = 0;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(a.n[i]) * k;
        t[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    t[4] = static_cast<uint64_t>(acc);
    acc = static_cast<u128>(t[4]) * FE_C + t[0];
    r.n[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + t[1];
    r.n[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + t[2];
    r.n[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + t[3];
    r.n[3] = static_cast<uint64_t>(acc);
    fe_reduce_once(r, static_cast<uint64_t>(acc >> 64));
}

// a^(2^k - 1) for the runs of ones in p - 2 and (p + 1) / 4: x2 .. x223.
struct FeRuns {
    Fe x2, x3, x22, x223;
};

inline void fe_sqr_n(Fe& r, const Fe& a, int n) {
    r = a;
    for (int i = 0; i < n; ++i) fe_sqr(r, r);
}

inline void fe_runs(FeRuns& k, const Fe& a) {
    Fe x6, x9, x11, x44, x88, x176, x220, t;
    fe_sqr(t, a);
    fe_mul(k.x2, t, a);
    fe_sqr(t, k.x2);
    fe_mul(k.x3, t, a);
    fe_sqr_n(t, k.x3, 3);
    fe_mul(x6, t, k.x3);
    fe_sqr_n(t, x6, 3);
    fe_mul(x9, t, k.x3);
    fe_sqr_n(t, x9, 2);
    fe_mul(x11, t, k.x2);
    fe_sqr_n(t, x11, 11);
    fe_mul(k.x22, t, x11);
    fe_sqr_n(t, k.x22, 22);
    fe_mul(x44, t, k.x22);
    fe_sqr_n(t, x44, 44);
    fe_mul(x88, t, x44);
    fe_sqr_n(t, x88, 88);
    fe_mul(x176, t, x88);
    fe_sqr_n(t, x176, 44);
    fe_mul(x220, t, x44);
    fe_sqr_n(t, x220, 3);
    fe_mul(k.x223, t, k.x3);
}

// Inverse by Fermat (a^(p-2)); the inverse of zero is zero. Constant time.
inline void fe_inv(Fe& r, const Fe& a) {
    FeRuns k;
    fe_runs(k, a);
    Fe t;
    fe_sqr_n(t, k.x223, 23);
    fe_mul(t, t, k.x22);
    fe_sqr_n(t, t, 5);
    fe_mul(t, t, a);
    fe_sqr_n(t, t, 3);
    fe_mul(t, t, k.x2);
    fe_sqr_n(t, t, 2);
    fe_mul(r, t, a);
}

// Public inputs only; the same result as fe_inv.
inline void fe_inv_var(Fe& r, const Fe& a) { fe_inv(r, a); }

// r = a^((p+1)/4); true when r^2 == a (a is a square). The root is itself a square.
inline bool fe_sqrt(Fe& r, const Fe& a) {
    FeRuns k;
    fe_runs(k, a);
    Fe root, check;
    fe_sqr_n(root, k.x223, 23);
    fe_mul(root, root, k.x22);
    fe_sqr_n(root, root, 6);
    fe_mul(root, root, k.x2);
    fe_sqr_n(root, root, 2);
    fe_sqr(check, root);
    r = root;
    return fe_equal(check, a);
}

inline bool fe_is_square_var(const Fe& a) {
    Fe r;
    return fe_sqrt(r, a);
}

// Montgomery's trick: inverts n elements with one inversion. Zero inputs are not allowed.
void fe_inv_all_var(Fe* r, const Fe* a, size_t n);

}  // namespace zkp::internal
