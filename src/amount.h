// Amounts are signed 64-bit counts of base units.
#ifndef TVR_AMOUNT_H
#define TVR_AMOUNT_H

#include <cstdint>

using CAmount = int64_t;

// Base units to the coin.
constexpr CAmount COIN = 100000000;

// The largest amount any single value or total may reach.
constexpr CAmount MAX_MONEY = 100100000000000;

constexpr bool MoneyRange(CAmount value)
{
    return value >= 0 && value <= MAX_MONEY;
}

#endif // TVR_AMOUNT_H
