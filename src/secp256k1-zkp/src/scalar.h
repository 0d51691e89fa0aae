// Scalars modulo the group order n, four 64-bit limbs, always fully reduced into [0, n).
// Every operation is branch-free on the values.
#pragma once

#include <cstdint>

#include "secp256k1-zkp/src/field.h"

namespace zkp::internal {

// d[0] holds the lowest 64 bits. Equality and zero tests compare raw limbs, so they are right only
// while values stay below n; code that fills d directly must keep to that.
struct Scalar {
    uint64_t d[4];
};

inline constexpr Scalar SC_N = {{0xBFD25E8CD0364141ULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL,
                                 0xFFFFFFFFFFFFFFFFULL}};
// 2^256 - n.
inline constexpr uint64_t SC_NC0 = 0x402DA1732FC9BEBFULL;
// Modulo n, 2^256 equals this 129-bit constant. Reductions use that in place of division: the part
// above 2^256 is multiplied by the constant and added to the low part.
inline constexpr uint64_t SC_NC1 = 0x4551231950B75FC4ULL;
inline constexpr uint64_t SC_NC2 = 1;

inline void sc_set_int(Scalar& r, uint64_t v) {
    r.d[0] = v;
    r.d[1] = r.d[2] = r.d[3] = 0;
}

inline void sc_clear(Scalar& r) { sc_set_int(r, 0); }

// The limbs are merged before the one comparison, so timing does not show which limb was nonzero.
inline bool sc_is_zero(const Scalar& a) { return (a.d[0] | a.d[1] | a.d[2] | a.d[3]) == 0; }

inline bool sc_is_one(const Scalar& a) { return ((a.d[0] ^ 1) | a.d[1] | a.d[2] | a.d[3]) == 0; }

inline bool sc_equal(const Scalar& a, const Scalar& b) {
    return ((a.d[0] ^ b.d[0]) | (a.d[1] ^ b.d[1]) | (a.d[2] ^ b.d[2]) | (a.d[3] ^ b.d[3])) == 0;
}

inline void sc_cmov(Scalar& r, const Scalar& a, bool flag) {
    // True becomes all ones and false all zeros, so both outcomes do the same reads and writes.
    uint64_t mask = 0 - static_cast<uint64_t>(flag);
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) r.d[i] = (r.d[i] & ~mask) | (a.d[i] & mask);
}

// Adds 2^256 - n (that is, subtracts n) when the value with carry bit `carry` is >= n.
// Returns whether it did. Input below 2n.
inline bool sc_reduce_once(Scalar& r, uint64_t carry) {
    Scalar t;
    u128 acc = static_cast<u128>(r.d[0]) + SC_NC0;
    t.d[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.d[1] + SC_NC1;
    t.d[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.d[2] + SC_NC2;
    t.d[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.d[3];
    t.d[3] = static_cast<uint64_t>(acc);
    // A carry out of the addition means r was at least n. With `carry` already set, the addition
    // does not overflow again for input below 2n, hence the OR. Example: r = n + 5 wraps to t = 5,
    // and t is kept.
    uint64_t over = static_cast<uint64_t>(acc >> 64) | carry;
    sc_cmov(r, t, over != 0);
    return over != 0;
}

// Reads 32 big-endian bytes; reports whether the value was >= n, and reduces it.
inline void sc_set_b32(Scalar& r, const unsigned char* b, int* overflow) {
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        _Pragma("GCC unroll 8")
        for (int j = 0; j < 8; ++j) v = (v << 8) | b[(3 - i) * 8 + j];
        r.d[i] = v;
    }
    // Any 32-byte value is below 2n, so one subtraction is enough. Bytes encoding n + 5 give 5
    // with overflow 1; n itself gives 0 with overflow 1.
    bool over = sc_reduce_once(r, 0);
    if (overflow) *overflow = over;
}

// Reads 32 bytes; true only when the value is below n and not zero.
inline bool sc_set_b32_seckey(Scalar& r, const unsigned char* b) {
    int overflow;
    sc_set_b32(r, b, &overflow);
    // Joined with & instead of && so that both tests run without a branch. r receives the reduced
    // value even when the result is false.
    return static_cast<bool>(static_cast<int>(!overflow) & static_cast<int>(!sc_is_zero(r)));
}

inline void sc_get_b32(unsigned char* b, const Scalar& a) {
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        // The highest limb goes out first, and its lowest byte lands last, giving big-endian
        // order.
        uint64_t v = a.d[3 - i];
        for (int j = 7; j >= 0; --j) {
            b[i * 8 + j] = static_cast<unsigned char>(v);
            v >>= 8;
        }
    }
}

inline void sc_add(Scalar& r, const Scalar& a, const Scalar& b) {
    u128 acc = static_cast<u128>(a.d[0]) + b.d[0];
    r.d[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + a.d[1] + b.d[1];
    r.d[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + a.d[2] + b.d[2];
    r.d[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + a.d[3] + b.d[3];
    r.d[3] = static_cast<uint64_t>(acc);
    // Both inputs are below n, so the sum is below 2n as sc_reduce_once needs, with bit 256 passed
    // as the carry. r may alias a or b, because each limb is read before it is written.
    sc_reduce_once(r, static_cast<uint64_t>(acc >> 64));
}

inline void sc_negate(Scalar& r, const Scalar& a) {
    // For a = 0 the subtraction would give n, which is outside [0, n); the mask turns it into 0.
    uint64_t nonzero = 0 - static_cast<uint64_t>(!sc_is_zero(a));
    uint64_t borrow = 0;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 t = static_cast<u128>(SC_N.d[i]) - a.d[i] - borrow;
        r.d[i] = static_cast<uint64_t>(t) & nonzero;
        // A negative difference wraps in 128 bits, so bit 64 is set exactly when this limb has to
        // borrow from the next.
        borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
}

inline void sc_sub(Scalar& r, const Scalar& a, const Scalar& b) {
    Scalar nb;
    sc_negate(nb, b);
    sc_add(r, a, nb);
}

inline void sc_cond_negate(Scalar& r, bool flag) {
    // The negation is computed whatever the flag says and then selected by mask, so a secret flag
    // causes no branch.
    Scalar n;
    sc_negate(n, r);
    sc_cmov(r, n, flag);
}

// Whether a > n/2.
inline bool sc_is_high(const Scalar& a) {
    static constexpr Scalar half = {{0xDFE92F46681B20A0ULL, 0x5D576E7357A4501DULL, 0xFFFFFFFFFFFFFFFFULL,
                                     0x7FFFFFFFFFFFFFFFULL}};
    // half - a borrows exactly when a > half.
    uint64_t borrow = 0;
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 t = static_cast<u128>(half.d[i]) - a.d[i] - borrow;
        borrow = static_cast<uint64_t>(t >> 64) & 1;
    }
    // n is odd, so half is (n - 1) / 2 and a equal to it is not high. For nonzero a, exactly one
    // of a and n - a is high.
    return borrow != 0;
}

inline void sc_mul(Scalar& r, const Scalar& a, const Scalar& b) {
    // The full 512-bit product is collected here before r is written, so r may alias either
    // factor. Three folds then shrink it to 256 bits plus at most one carry.
    uint64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        _Pragma("GCC unroll 8")
        for (int j = 0; j < 4; ++j) {
            // Cannot overflow: (2^64 - 1)^2 + 2·(2^64 - 1) is exactly 2^128 - 1.
            carry += static_cast<u128>(a.d[i]) * b.d[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    static constexpr uint64_t nc[3] = {SC_NC0, SC_NC1, SC_NC2};
    // Fold 1: m = t_lo + t_hi * (2^256 - n), below 2^386 (7 limbs).
    uint64_t m[7] = {t[0], t[1], t[2], t[3], 0, 0, 0};
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        _Pragma("GCC unroll 8")
        for (int j = 0; j < 3; ++j) {
            carry += static_cast<u128>(t[4 + i]) * nc[j] + m[i + j];
            m[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        _Pragma("GCC unroll 8")
        for (int k = i + 3; k < 7; ++k) {
            // The constant has only three limbs, so the carry of each row still has to travel up
            // through the remaining limbs.
            carry += m[k];
            m[k] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
    }
    // Fold 2: p = m_lo + m_hi * (2^256 - n), below 2^260 (5 limbs).
    uint64_t p[5] = {m[0], m[1], m[2], m[3], 0};
    _Pragma("GCC unroll 8")
    for (int i = 0; i < 3; ++i) {
        u128 carry = 0;
        _Pragma("GCC unroll 8")
        for (int j = 0; j < 3; ++j) {
            if (i + j > 4) break;
            carry += static_cast<u128>(m[4 + i]) * nc[j] + p[i + j];
            p[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        _Pragma("GCC unroll 8")
        for (int k = i + 3; k < 5; ++k) {
            // m_hi is below 2^130, so the total stays under 2^260 and p[4] below 16. That small
            // p[4] is what makes a third fold sufficient.
            carry += p[k];
            p[k] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
    }
    // Fold 3: r = p_lo + p4 * (2^256 - n), below 2^256 + 2^133.
    u128 acc = static_cast<u128>(p[4]) * nc[0] + p[0];
    r.d[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + static_cast<u128>(p[4]) * nc[1] + p[1];
    r.d[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + static_cast<u128>(p[4]) * nc[2] + p[2];
    r.d[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + p[3];
    r.d[3] = static_cast<uint64_t>(acc);
    uint64_t carry = static_cast<uint64_t>(acc >> 64);
    // A carry leaves a small remainder: add 2^256 - n once more without further carry.
    uint64_t mask = 0 - carry;
    acc = static_cast<u128>(r.d[0]) + (SC_NC0 & mask);
    r.d[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.d[1] + (SC_NC1 & mask);
    r.d[1] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.d[2] + (SC_NC2 & mask);
    r.d[2] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + r.d[3];
    r.d[3] = static_cast<uint64_t>(acc);
    // The value now fits in 256 bits but can still lie between n and 2^256, so a last conditional
    // subtraction brings it into range.
    sc_reduce_once(r, 0);
}

inline void sc_sqr(Scalar& r, const Scalar& a) { sc_mul(r, a, a); }

// a^(n-2); the inverse of zero is zero. The exponent is public, so the operation
// sequence never depends on a.
inline void sc_inverse(Scalar& r, const Scalar& a) {
    static constexpr uint64_t e[4] = {0xBFD25E8CD036413FULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL,
                                      0xFFFFFFFFFFFFFFFFULL};
    // Holds a^0 to a^15, so the exponent can be processed four bits at a time: 64 digits, with
    // four squarings between neighbours.
    Scalar table[16];
    sc_set_int(table[0], 1);
    table[1] = a;
    _Pragma("GCC unroll 8")
    for (int i = 2; i < 16; ++i) sc_mul(table[i], table[i - 1], a);
    Scalar acc;
    sc_set_int(acc, 1);
    for (int i = 63; i >= 0; --i) {
        // acc is still 1 at the top digit, so squaring it would change nothing.
        if (i != 63) {
            _Pragma("GCC unroll 8")
            for (int k = 0; k < 4; ++k) sc_sqr(acc, acc);
        }
        // Digit i sits in limb i / 16. For i = 63 this is the top four bits of e[3], and for i = 0
        // the low digit of e[0]; both are 15.
        unsigned nib = static_cast<unsigned>((e[i / 16] >> ((i % 16) * 4)) & 15);
        if (nib) sc_mul(acc, acc, table[nib]);
    }
    r = acc;
}

// Runs the same fixed sequence as sc_inverse, so it is no faster and does not depend on the value
// either.
inline void sc_inverse_var(Scalar& r, const Scalar& a) { sc_inverse(r, a); }

// round(a·b / 2^384), for the endomorphism split. Constant time.
inline void sc_mul_shift_384(Scalar& r, const Scalar& a, const Scalar& b) {
    uint64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    _Pragma("GCC unroll 4")
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        _Pragma("GCC unroll 4")
        for (int j = 0; j < 4; ++j) {
            carry += static_cast<u128>(a.d[i]) * b.d[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    // Bit 383 is the highest bit dropped by the shift; adding it rounds to nearest instead of
    // down. Limbs 6 and 7 are the quotient, so the result has at most 128 bits.
    uint64_t round = t[5] >> 63;
    u128 acc = static_cast<u128>(t[6]) + round;
    r.d[0] = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + t[7];
    r.d[1] = static_cast<uint64_t>(acc);
    r.d[2] = 0;
    r.d[3] = 0;
}

// k = r1 + r2·lambda (mod n) with r1 and r2 of at most about 128 bits in absolute value
// (as signed values: either may come out as n minus a small number). Constant time.
inline void sc_split_lambda(Scalar& r1, Scalar& r2, const Scalar& k) {
    static constexpr Scalar minus_lambda = {{0xE0CFC810B51283CFULL, 0xA880B9FC8EC739C2ULL, 0x5AD9E3FD77ED9BA4ULL,
                                             0xAC9C52B33FA3CF1FULL}};
    static constexpr Scalar minus_b1 = {{0x6F547FA90ABFE4C3ULL, 0xE4437ED6010E8828ULL, 0, 0}};
    static constexpr Scalar minus_b2 = {{0xD765CDA83DB1562CULL, 0x8A280AC50774346DULL, 0xFFFFFFFFFFFFFFFEULL,
                                         0xFFFFFFFFFFFFFFFFULL}};
    static constexpr Scalar g1 = {{0xE893209A45DBB031ULL, 0x3DAA8A1471E8CA7FULL, 0xE86C90E49284EB15ULL,
                                   0x3086D221A7D46BCDULL}};
    static constexpr Scalar g2 = {{0x1571B4AE8AC47F71ULL, 0x221208AC9DF506C6ULL, 0x6F547FA90ABFE4C4ULL,
                                   0xE4437ED6010E8828ULL}};
    Scalar c1, c2;
    // c1 and c2 are k·g1 / 2^384 and k·g2 / 2^384, each rounded to the nearest integer. Their
    // quality decides only how small r1 and r2 come out.
    sc_mul_shift_384(c1, k, g1);
    sc_mul_shift_384(c2, k, g2);
    sc_mul(c1, c1, minus_b1);
    sc_mul(c2, c2, minus_b2);
    sc_add(r2, c1, c2);
    sc_mul(r1, r2, minus_lambda);
    // r1 = k - r2·lambda, so the split adds up to k modulo n whatever c1 and c2 are. k is read
    // after r2 and r1 have been written, so it must not alias either output.
    sc_add(r1, r1, k);
}

// Bits [offset, offset + count) of a, count <= 32, offset + count <= 256.
inline uint32_t sc_get_bits(const Scalar& a, unsigned offset, unsigned count) {
    unsigned limb = offset >> 6, shift = offset & 63;
    uint64_t v = a.d[limb] >> shift;
    // A window that crosses a limb boundary takes its upper bits from the next limb. For offset 60
    // and count 8, the low four bits come from the top of d[0] and the high four from the bottom
    // of d[1]. Crossing needs a nonzero shift, as count is at most 32, so the left shift stays
    // below 64.
    if (shift + count > 64 && limb < 3) v |= a.d[limb + 1] << (64 - shift);
    return static_cast<uint32_t>(v & ((count == 32) ? 0xFFFFFFFFULL : ((1ULL << count) - 1)));
}

}  // namespace zkp::internal
