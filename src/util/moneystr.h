// Text forms of coin amounts: signed 64-bit counts of base units, 100,000,000 to a coin.
#ifndef TVR_UTIL_MONEYSTR_H
#define TVR_UTIL_MONEYSTR_H

#include <cstdint>
#include <string>

// "%d.%08d" with trailing zeros trimmed down to two decimals ("1.00", "-0.50").
std::string FormatCoinAmount(int64_t amount);
// Digits, an optional "." and at most 8 decimals, with surrounding white space; no
// sign and at most 10 whole-coin digits. out is left alone on failure.
bool ParseCoinAmount(const std::string& text, int64_t& out);

#endif // TVR_UTIL_MONEYSTR_H
