#include <policy/feerate.h>

#include <tinyformat.h>

#include <cassert>
#include <limits>

namespace {

// Products of a rate and a size (or of a weight and the MWEB price) do not fit in 64
// bits for every input the interface admits; they are formed in 128 bits and clamped.
using Wide = __int128;

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

int64_t Clamp(Wide v)
{
    if (v > Wide(I64_MAX)) return I64_MAX;
    if (v < Wide(I64_MIN)) return I64_MIN;
    return static_cast<int64_t>(v);
}

Wide MwebFee(uint64_t mweb_weight)
{
    return Wide(MWEB_FEE_PER_WEIGHT) * Wide(mweb_weight);
}

Wide SizeFee(CAmount rate, uint64_t nBytes_)
{
    Wide fee = Wide(rate) * Wide(nBytes_) / 1000;
    if (fee == 0 && nBytes_ != 0) {
        if (rate > 0) fee = 1;
        if (rate < 0) fee = -1;
    }
    return fee;
}

// The sign is written once in front of the magnitude: splitting a negative rate with
// signed division would print a second sign inside the fraction ("0.-500").
std::string FormatScaled(const char* fmt, CAmount value, uint64_t scale, const std::string& unit)
{
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return (negative ? "-" : "") + tinyformat::composeText(fmt, magnitude / scale, magnitude % scale, unit);
}

} // namespace

CTxFeeRate::CTxFeeRate(CAmount fee_paid, uint64_t nBytes_, uint64_t mweb_weight)
{
    assert(nBytes_ <= uint64_t(std::numeric_limits<int64_t>::max()));
    assert(mweb_weight <= uint64_t(std::numeric_limits<int64_t>::max()));
    m_fee_paid = fee_paid;
    m_size = static_cast<int64_t>(nBytes_);
    m_mweb_weight = static_cast<int64_t>(mweb_weight);

    const Wide mweb_fee = MwebFee(mweb_weight);
    if (mweb_weight != 0 && Wide(fee_paid) < mweb_fee) {
        m_rate = 0;
    } else if (nBytes_ == 0) {
        m_rate = 0;
    } else {
        // 128-bit division truncates toward zero like the 64-bit one.
        m_rate = Clamp((Wide(fee_paid) - mweb_fee) * 1000 / Wide(nBytes_));
    }
}

CAmount CTxFeeRate::FeeForSize(uint64_t nBytes_) const
{
    assert(nBytes_ <= uint64_t(std::numeric_limits<int64_t>::max()));
    return Clamp(SizeFee(m_rate, nBytes_));
}

CAmount CTxFeeRate::FeeForWeight(uint64_t mweb_weight) const
{
    assert(mweb_weight <= uint64_t(std::numeric_limits<int64_t>::max()));
    return Clamp(MwebFee(mweb_weight));
}

CAmount CTxFeeRate::FeeForSizeAndWeight(uint64_t nBytes_, uint64_t mweb_weight) const
{
    assert(nBytes_ <= uint64_t(std::numeric_limits<int64_t>::max()));
    const Wide size_fee = SizeFee(m_rate, nBytes_);
    assert(mweb_weight <= uint64_t(std::numeric_limits<int64_t>::max()));
    return Clamp(size_fee + MwebFee(mweb_weight));
}

bool CTxFeeRate::MeetsMinimum(const CTxFeeRate& minimum) const
{
    if (m_mweb_weight == 0) return m_rate >= minimum.m_rate;
    if (Wide(m_fee_paid) < MwebFee(static_cast<uint64_t>(m_mweb_weight))) return false;
    if (m_size == 0) return true;
    return m_rate >= minimum.m_rate;
}

std::string CTxFeeRate::ToText(EstimateMode mode) const
{
    if (mode == EstimateMode::BASE_UNIT_PER_VB) return FormatScaled("%d.%03d %s/vB", m_rate, 1000, AMOUNT_BASE_UNIT);
    return FormatScaled("%d.%08d %s/kvB", m_rate, 100000000, AMOUNT_TICKER);
}
