// Field elements modulo p = 2^256 - 2^32 - 977.
//
// Four 64-bit limbs, least significant first, always fully reduced into [0, p):
// every operation ends with a branch-free conditional subtraction, so equality,
// zero tests and serialization need no separate normalization step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkp::internal {

using u128 = unsigned __int128;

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

inline bool fe_is_zero(const Fe& a) { return (a.n[0] | a.n[1] | a.n[2] | a.n[3]) == 0; }

inline bool fe_is_odd(const Fe& a) { return a.n[0] & 1; }

inline bool fe_equal(const Fe& a, const Fe& b) {
    return ((a.n[0] ^ b.n[0]) | (a.n[1] ^ b.n[1]) | (a.n[2] ^ b.n[2]) | (a.n[3] ^ b.n[3])) == 0;
}

// Branch-free: r = flag ? a : r.
inline void fe_cmov(Fe& r, const Fe& a, bool flag) {
    uint64_t mask = 0 - static_cast<uint64_t>(flag);
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) r.n[i] = (r.n[i] & ~mask) | (a.n[i] & mask);
}

// Adds 2^256 - p when the value (with carry bit `carry`) is at least p. Input below 2p.
inline void fe_reduce_once(Fe& r, uint64_t carry) {
    Fe t;
    u128 acc = static_cast<u128>(r.n[0]) + FE_C;
    t.n[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.n[1];
    t.n[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.n[2];
    t.n[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.n[3];
    t.n[3] = static_cast<uint64_t>(acc);
    uint64_t over = static_cast<uint64_t>(acc >> 64) | carry;
    fe_cmov(r, t, over != 0);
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

inline void fe_get_b32(unsigned char* b, const Fe& a) {
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        uint64_t v = a.n[3 - i];
        for (int j = 7; j >= 0; --j) {
            b[i * 8 + j] = static_cast<unsigned char>(v);
            v >>= 8;
        }
    }
}

inline void fe_add(Fe& r, const Fe& a, const Fe& b) {
    u128 acc = static_cast<u128>(a.n[0]) + b.n[0];
    r.n[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + a.n[1] + b.n[1];
    r.n[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + a.n[2] + b.n[2];
    r.n[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + a.n[3] + b.n[3];
    r.n[3] = static_cast<uint64_t>(acc);
    fe_reduce_once(r, static_cast<uint64_t>(acc >> 64));
}

inline void fe_sub(Fe& r, const Fe& a, const Fe& b) {
    uint64_t borrow = 0;
    Fe d;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 t = static_cast<u128>(a.n[i]) - b.n[i] - borrow;
        d.n[i] = static_cast<uint64_t>(t);
        borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    // On borrow the wrapped value is a - b + 2^256; subtracting 2^256 - p gives a - b + p.
    uint64_t sub = FE_C & (0 - borrow);
    u128 t = static_cast<u128>(d.n[0]) - sub;
    r.n[0] = static_cast<uint64_t>(t);
    uint64_t bw = static_cast<uint64_t>(t >> 64) & 1;
    _Pragma("GCC unroll 8")
    for (int i = 1; i < 4; ++i) {
        t = static_cast<u128>(d.n[i]) - bw;
        r.n[i] = static_cast<uint64_t>(t);
        bw = static_cast<uint64_t>(t >> 64) & 1;
    }
}

inline void fe_neg(Fe& r, const Fe& a) {
    Fe z;
    fe_clear(z);
    fe_sub(r, z, a);
}

// Reduces an 8-limb product modulo p.
inline void fe_reduce512(Fe& r, const uint64_t t[8]) {
    // t = lo + hi * 2^256 and 2^256 = C (mod p).
    uint64_t m[5];
    u128 acc = 0;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(t[4 + i]) * FE_C + t[i];
        m[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    m[4] = static_cast<uint64_t>(acc);  // below 2^34
    acc = static_cast<u128>(m[4]) * FE_C + m[0];
    r.n[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + m[1];
    r.n[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + m[2];
    r.n[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + m[3];
    r.n[3] = static_cast<uint64_t>(acc);
    uint64_t carry = static_cast<uint64_t>(acc >> 64);
    // A carry leaves a small value behind, so one more fold cannot carry again.
    acc = static_cast<u128>(r.n[0]) + (FE_C & (0 - carry));
    r.n[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.n[1];
    r.n[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.n[2];
    r.n[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.n[3];
    r.n[3] = static_cast<uint64_t>(acc);
    fe_reduce_once(r, 0);
}

inline void fe_mul(Fe& r, const Fe& a, const Fe& b) {
    uint64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        _Pragma("GCC unroll 8")
        for (int j = 0; j < 4; ++j) {
            carry += static_cast<u128>(a.n[i]) * b.n[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    fe_reduce512(r, t);
}

inline void fe_sqr(Fe& r, const Fe& a) {
    // Off-diagonal products once, doubled, then the squares.
    uint64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 3; ++i) {
        u128 carry = 0;
        _Pragma("GCC unroll 8")
        for (int j = i + 1; j < 4; ++j) {
            carry += static_cast<u128>(a.n[i]) * a.n[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    uint64_t top = 0;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 8; ++i) {
        uint64_t v = t[i];
        t[i] = (v << 1) | top;
        top = v >> 63;
    }
    u128 carry = 0;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 sq = static_cast<u128>(a.n[i]) * a.n[i];
        carry += static_cast<u128>(t[2 * i]) + static_cast<uint64_t>(sq);
        t[2 * i] = static_cast<uint64_t>(carry);
        carry >>= 64;
        carry += static_cast<u128>(t[2 * i + 1]) + static_cast<uint64_t>(sq >> 64);
        t[2 * i + 1] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
    fe_reduce512(r, t);
}

inline void fe_mul_int(Fe& r, const Fe& a, uint32_t k) {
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

// a^e for a public exponent e (4-bit fixed window; the exponent is a constant, so the
// sequence of operations never depends on a).
inline void fe_pow(Fe& r, const Fe& a, const uint64_t e[4]) {
    Fe table[16];
    fe_set_int(table[0], 1);
    table[1] = a;
    _Pragma("GCC unroll 8")
    for (int i = 2; i < 16; ++i) fe_mul(table[i], table[i - 1], a);
    Fe acc;
    fe_set_int(acc, 1);
    for (int i = 63; i >= 0; --i) {
        if (i != 63) {
            fe_sqr(acc, acc);
            fe_sqr(acc, acc);
            fe_sqr(acc, acc);
            fe_sqr(acc, acc);
        }
        unsigned nib = static_cast<unsigned>((e[i / 16] >> ((i % 16) * 4)) & 15);
        if (nib) fe_mul(acc, acc, table[nib]);
    }
    r = acc;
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
