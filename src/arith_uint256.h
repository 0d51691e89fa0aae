// Unsigned 256-bit integers for proof-of-work targets, with the 32-bit compact form that
// block headers carry. All arithmetic is modulo 2^256.
#ifndef TVR_ARITH_UINT256_H
#define TVR_ARITH_UINT256_H

#include <uint256.h>

#include <cstdint>
#include <stdexcept>
#include <string>

class uint_error : public std::runtime_error
{
public:
    explicit uint_error(const std::string& message) : std::runtime_error(message) {}
};

class arith_uint256
{
    static constexpr int WIDTH = 8;
    // Word 0 is the least significant.
    uint32_t pn[WIDTH];

public:
    constexpr arith_uint256() : pn{} {}
    constexpr arith_uint256(uint64_t b) : pn{uint32_t(b), uint32_t(b >> 32), 0, 0, 0, 0, 0, 0} {}

    uint32_t Word(int i) const { return pn[i]; }

    arith_uint256& operator<<=(unsigned int shift);
    arith_uint256& operator>>=(unsigned int shift);
    arith_uint256& operator+=(const arith_uint256& b);
    arith_uint256& operator-=(const arith_uint256& b);
    arith_uint256& operator*=(uint32_t b);
    arith_uint256& operator*=(const arith_uint256& b);
    // Throws uint_error("Division by zero"), after setting this value to zero.
    arith_uint256& operator/=(const arith_uint256& b);

    friend arith_uint256 operator+(arith_uint256 a, const arith_uint256& b) { return a += b; }
    friend arith_uint256 operator-(arith_uint256 a, const arith_uint256& b) { return a -= b; }
    friend arith_uint256 operator*(arith_uint256 a, const arith_uint256& b) { return a *= b; }
    friend arith_uint256 operator*(arith_uint256 a, uint32_t b) { return a *= b; }
    friend arith_uint256 operator/(arith_uint256 a, const arith_uint256& b) { return a /= b; }
    friend arith_uint256 operator<<(arith_uint256 a, unsigned int shift) { return a <<= shift; }
    friend arith_uint256 operator>>(arith_uint256 a, unsigned int shift) { return a >>= shift; }

    // -1, 0 or +1, comparing from the most significant word down.
    int CompareWith(const arith_uint256& b) const;
    bool EqualsUint64(uint64_t b) const;

    friend bool operator==(const arith_uint256& a, const arith_uint256& b) { return a.CompareWith(b) == 0; }
    friend bool operator!=(const arith_uint256& a, const arith_uint256& b) { return a.CompareWith(b) != 0; }
    friend bool operator<(const arith_uint256& a, const arith_uint256& b) { return a.CompareWith(b) < 0; }
    friend bool operator>(const arith_uint256& a, const arith_uint256& b) { return a.CompareWith(b) > 0; }
    friend bool operator<=(const arith_uint256& a, const arith_uint256& b) { return a.CompareWith(b) <= 0; }
    friend bool operator>=(const arith_uint256& a, const arith_uint256& b) { return a.CompareWith(b) >= 0; }

    // Position of the highest set bit plus one; 0 for zero.
    unsigned int SignificantBits() const;
    uint64_t GetLow64() const { return pn[0] | (uint64_t{pn[1]} << 32); }
    double ToDouble() const;
    std::string ToHex() const;

    // Decodes the compact form; either flag output may be null.
    arith_uint256& SetFromCompact(uint32_t compact, bool* negative = nullptr, bool* overflow = nullptr);
    uint32_t ToCompact(bool negative = false) const;

    friend uint256 Uint256FromArith(const arith_uint256& a);
    friend arith_uint256 ArithFromUint256(const uint256& a);
};

uint256 Uint256FromArith(const arith_uint256& a);
arith_uint256 ArithFromUint256(const uint256& a);

#endif // TVR_ARITH_UINT256_H
