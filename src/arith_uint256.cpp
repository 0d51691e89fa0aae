/*
 * Implements modulo-2^256 arithmetic on eight 32-bit words, using 64-bit intermediates to carry
 * between words and dropping whatever passes the top one. The compound operators change the object
 * in place and return it. Division and the compact codec are built on the shifts, the comparison
 * and SignificantBits. The two conversions at the end exchange values with uint256 as
 * little-endian bytes, and ToHex goes through them.
 */
#include <arith_uint256.h>

#include <cassert>

arith_uint256& arith_uint256::operator<<=(unsigned int shift)
{
    // The result is built in a scratch array because a source word can feed two target words, and
    // writing in place would destroy words still to be read. A shift of 40 gives k = 1 and b = 8:
    // word 0 goes to word 1 moved up 8 bits, and its top 8 bits go to word 2. Shifts of 256 or
    // more leave zero.
    uint32_t r[WIDTH] = {};
    const unsigned int k = shift / 32;
    const unsigned int b = shift % 32;
    for (unsigned int i = 0; i < WIDTH; ++i) {
        if (i + k < WIDTH) r[i + k] |= pn[i] << b;
        // Without the b != 0 test a whole-word shift would shift a 32-bit value by 32, which is
        // undefined.
        if (b != 0 && i + k + 1 < WIDTH) r[i + k + 1] |= pn[i] >> (32 - b);
    }
    for (int i = 0; i < WIDTH; ++i) pn[i] = r[i];
    return *this;
}

arith_uint256& arith_uint256::operator>>=(unsigned int shift)
{
    uint32_t r[WIDTH] = {};
    const unsigned int k = shift / 32;
    const unsigned int b = shift % 32;
    for (unsigned int i = 0; i < WIDTH; ++i) {
        if (i >= k) r[i - k] |= pn[i] >> b;
        if (b != 0 && i >= k + 1) r[i - k - 1] |= pn[i] << (32 - b);
    }
    for (int i = 0; i < WIDTH; ++i) pn[i] = r[i];
    return *this;
}

arith_uint256& arith_uint256::operator+=(const arith_uint256& b)
{
    uint64_t carry = 0;
    for (int i = 0; i < WIDTH; ++i) {
        const uint64_t n = carry + pn[i] + b.pn[i];
        pn[i] = uint32_t(n);
        carry = n >> 32;
    }
    return *this;
}

arith_uint256& arith_uint256::operator-=(const arith_uint256& b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < WIDTH; ++i) {
        // The subtraction wraps in 64 bits, so bit 32 is set exactly when this word had to borrow:
        // 0 - 1 stores 0xffffffff and borrows 1 from the next word.
        const uint64_t n = uint64_t{pn[i]} - b.pn[i] - borrow;
        pn[i] = uint32_t(n);
        borrow = (n >> 32) & 1;
    }
    return *this;
}

arith_uint256& arith_uint256::operator*=(uint32_t b)
{
    uint64_t carry = 0;
    for (int i = 0; i < WIDTH; ++i) {
        const uint64_t n = carry + uint64_t{b} * pn[i];
        pn[i] = uint32_t(n);
        carry = n >> 32;
    }
    return *this;
}

arith_uint256& arith_uint256::operator*=(const arith_uint256& b)
{
    uint32_t r[WIDTH] = {};
    for (int j = 0; j < WIDTH; ++j) {
        uint64_t carry = 0;
        for (int i = 0; i + j < WIDTH; ++i) {
            // The sum cannot overflow: (2^32 - 1)^2 plus two terms of at most 2^32 - 1 is at most
            // 2^64 - 1. Writing to r keeps both operands intact, so a value can be multiplied by
            // itself.
            const uint64_t n = carry + r[i + j] + uint64_t{pn[j]} * b.pn[i];
            r[i + j] = uint32_t(n);
            carry = n >> 32;
        }
    }
    for (int i = 0; i < WIDTH; ++i) pn[i] = r[i];
    return *this;
}

arith_uint256& arith_uint256::operator/=(const arith_uint256& b)
{
    // Both operands are copied before this value is cleared, since b may be this same object.
    arith_uint256 div = b;
    arith_uint256 num = *this;
    *this = 0;
    const unsigned int num_bits = num.SignificantBits();
    const unsigned int div_bits = div.SignificantBits();
    if (div_bits == 0) throw uint_error("Division by zero");
    if (div_bits > num_bits) return *this;
    int shift = int(num_bits - div_bits);
    // Binary long division: the top bits are aligned, then one quotient bit is settled per step.
    // For 7 / 2 the shift is 1: 7 >= 4 sets bit 1 and leaves 3, then 3 >= 2 sets bit 0, giving 3.
    // The remainder left in num is discarded.
    div <<= unsigned(shift);
    while (shift >= 0) {
        if (num >= div) {
            num -= div;
            pn[shift / 32] |= 1U << (shift & 31);
        }
        div >>= 1;
        --shift;
    }
    return *this;
}

int arith_uint256::CompareWith(const arith_uint256& b) const
{
    for (int i = WIDTH - 1; i >= 0; --i) {
        if (pn[i] < b.pn[i]) return -1;
        if (pn[i] > b.pn[i]) return 1;
    }
    return 0;
}

bool arith_uint256::EqualsUint64(uint64_t b) const
{
    for (int i = WIDTH - 1; i >= 2; --i) {
        if (pn[i] != 0) return false;
    }
    return pn[1] == uint32_t(b >> 32) && pn[0] == uint32_t(b);
}

unsigned int arith_uint256::SignificantBits() const
{
    for (int i = WIDTH - 1; i >= 0; --i) {
        if (pn[i] == 0) continue;
        for (int bit = 31; bit >= 0; --bit) {
            if (pn[i] & (1U << bit)) return 32 * unsigned(i) + unsigned(bit) + 1;
        }
    }
    return 0;
}

double arith_uint256::ToDouble() const
{
    double ret = 0.0;
    double fact = 1.0;
    for (int i = 0; i < WIDTH; ++i) {
        ret += fact * pn[i];
        fact *= 4294967296.0;
    }
    return ret;
}

std::string arith_uint256::ToHex() const
{
    return Uint256FromArith(*this).ToHex();
}

arith_uint256& arith_uint256::SetFromCompact(uint32_t compact, bool* negative, bool* overflow)
{
    // The top byte is the length in bytes and the low 23 bits are the mantissa. For 0x1d00ffff the
    // size is 29, so 0xffff is shifted left by 8 * 26 = 208 bits.
    const int size = int(compact >> 24);
    const uint32_t word = compact & 0x007fffff;
    if (size <= 3) {
        *this = word >> (8 * (3 - size));
    } else {
        *this = word;
        *this <<= unsigned(8 * (size - 3));
    }
    // The flags look at the mantissa as encoded, before it is shifted into place.
    if (negative) *negative = word != 0 && (compact & 0x00800000) != 0;
    // A shorter mantissa allows a larger size before bits pass 256: at size 34 the shift is 248,
    // which a one-byte mantissa just fits.
    if (overflow) {
        *overflow = word != 0 && (size > 34 || (word > 0xff && size > 33) || (word > 0xffff && size > 32));
    }
    return *this;
}

uint32_t arith_uint256::ToCompact(bool negative) const
{
    // Rounds the bit length up to whole bytes. Only the top three bytes are kept, so larger values
    // lose their low bits.
    int nSize = int((SignificantBits() + 7) / 8);
    uint32_t nCompact;
    if (nSize <= 3) {
        nCompact = uint32_t(GetLow64() << (8 * (3 - nSize)));
    } else {
        const arith_uint256 shifted = *this >> unsigned(8 * (nSize - 3));
        nCompact = uint32_t(shifted.GetLow64());
    }
    // The mantissa never carries the sign bit.
    if (nCompact & 0x00800000) {
        // Moves one byte from the mantissa to the size. The value 0x80 first gives 0x800000 with
        // size 1, then 0x8000 with size 2, encoded as 0x02008000.
        nCompact >>= 8;
        nSize++;
    }
    assert((nCompact & ~0x007fffff) == 0);
    assert(nSize < 256);
    nCompact |= uint32_t(nSize) << 24;
    if (negative && (nCompact & 0x007fffff) != 0) nCompact |= 0x00800000;
    return nCompact;
}

uint256 Uint256FromArith(const arith_uint256& a)
{
    uint256 b;
    for (int i = 0; i < arith_uint256::WIDTH; ++i) {
        const uint32_t w = a.pn[i];
        // Explicit shifts fix the byte order whatever the byte order of the host.
        b.data()[4 * i] = uint8_t(w);
        b.data()[4 * i + 1] = uint8_t(w >> 8);
        b.data()[4 * i + 2] = uint8_t(w >> 16);
        b.data()[4 * i + 3] = uint8_t(w >> 24);
    }
    return b;
}

arith_uint256 ArithFromUint256(const uint256& a)
{
    arith_uint256 b;
    for (int i = 0; i < arith_uint256::WIDTH; ++i) {
        const uint8_t* p = a.data() + 4 * i;
        b.pn[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    return b;
}
