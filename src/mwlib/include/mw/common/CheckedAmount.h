#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

// Amounts read from the wire can be as large as INT64_MAX each, so their sums
// and differences are computed with overflow checks instead of plain signed
// arithmetic (whose overflow is undefined). A result outside the 64-bit range
// is refused.
namespace mw {

inline int64_t CheckedAdd(int64_t a, int64_t b)
{
    int64_t result;
    if (__builtin_add_overflow(a, b, &result)) throw std::overflow_error("MWEB amount out of range");
    return result;
}

inline int64_t CheckedSub(int64_t a, int64_t b)
{
    int64_t result;
    if (__builtin_sub_overflow(a, b, &result)) throw std::overflow_error("MWEB amount out of range");
    return result;
}

// A wide sum for comparisons: no body can come near its range (at most 2^25
// peg-outs of at most 2^63 each), so it never overflows.
using WideAmount = __int128;

inline int64_t Narrow(WideAmount value)
{
    if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max()) {
        throw std::overflow_error("MWEB amount out of range");
    }
    return static_cast<int64_t>(value);
}

} // namespace mw
