// Fee rates: transparent bytes priced per 1000 virtual bytes, MWEB weight at a fixed
// price per unit.
#ifndef TVR_POLICY_FEERATE_H
#define TVR_POLICY_FEERATE_H

#include <amount.h>
#include <util/fees.h>

#include <cstdint>
#include <string>

// Currency texts used when printing amounts and rates. Inline, so that they are set
// before any global of a unit that includes this header.
inline const std::string AMOUNT_TICKER = "TVR";
inline const std::string AMOUNT_BASE_UNIT = "sat";

// Base units charged per unit of MWEB weight, whatever the rate.
static constexpr int64_t MWEB_FEE_PER_WEIGHT = 100;

class CTxFeeRate
{
    CAmount m_rate{0};        // base units per 1000 virtual bytes
    CAmount m_fee_paid{0};    // what the rate was worked out from (0 for a plain rate)
    int64_t m_size{0};
    int64_t m_mweb_weight{0};

public:
    constexpr CTxFeeRate() = default;

    // A fixed rate in base units per 1000 virtual bytes.
    explicit constexpr CTxFeeRate(CAmount rate_per_kvb) : m_rate(rate_per_kvb) {}

    // The rate a transaction pays: fee_paid for nBytes_ virtual bytes and mweb_weight.
    CTxFeeRate(CAmount fee_paid, uint64_t nBytes_, uint64_t mweb_weight);

    CAmount GetRate() const { return m_rate; }
    CAmount GetFeePaid() const { return m_fee_paid; }
    int64_t GetSize() const { return m_size; }
    int64_t GetMWEBWeight() const { return m_mweb_weight; }

    // Fee for a virtual size; a non-zero size at a non-zero rate never costs nothing.
    CAmount FeeForSize(uint64_t nBytes_) const;
    // The MWEB fee alone: 100 base units per unit of weight.
    CAmount FeeForWeight(uint64_t mweb_weight) const;
    CAmount FeeForSizeAndWeight(uint64_t nBytes_, uint64_t mweb_weight) const;

    // Whether the fee this rate came from covers its MWEB part and the rate reaches the minimum.
    bool MeetsMinimum(const CTxFeeRate& minimum) const;

    // BASE_UNIT_PER_VB prints base units per virtual byte; every other mode whole coins
    // per 1000 virtual bytes.
    std::string ToText(EstimateMode mode = EstimateMode::COIN_PER_KVB) const;

    friend bool operator==(const CTxFeeRate& a, const CTxFeeRate& b) { return a.m_rate == b.m_rate; }
    friend auto operator<=>(const CTxFeeRate& a, const CTxFeeRate& b) { return a.m_rate <=> b.m_rate; }
};

#endif // TVR_POLICY_FEERATE_H
