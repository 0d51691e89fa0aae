/*
 * Builds a kernel whose feature bits must agree with the parts it holds, and works out what it
 * adds to or takes from the supply. The constructor checks first and computes the hash last. The
 * supply change and that hash together give the sort order of operator<.
 */
#include <mw/models/tx/Kernel.h>

#include <stdexcept>

Kernel::Kernel(uint8_t features, std::optional<int64_t> fee, std::optional<int64_t> pegin,
               std::vector<PegOutCoin> pegouts, std::optional<int32_t> lock_height,
               std::optional<PublicKey> stealth_excess, std::vector<uint8_t> extra_data, Commitment excess,
               Signature signature)
    : m_features(features),
      m_fee(std::move(fee)),
      m_pegin(std::move(pegin)),
      m_pegouts(std::move(pegouts)),
      m_lockHeight(std::move(lock_height)),
      m_stealthExcess(std::move(stealth_excess)),
      m_extraData(std::move(extra_data)),
      m_excess(std::move(excess)),
      m_signature(std::move(signature))
{
    const uint8_t announced = uint8_t(features & ALL_FEATURE_BITS);
    // Presence counts, not value: a fee of 0 still needs its bit, while empty pegouts or extra
    // data need theirs clear. The members are tested because the parameters were moved from.
    const uint8_t held = uint8_t((m_fee ? FEE_FEATURE_BIT : 0) | (m_pegin ? PEGIN_FEATURE_BIT : 0) |
                                 (!m_pegouts.empty() ? PEGOUT_FEATURE_BIT : 0) |
                                 (m_lockHeight ? HEIGHT_LOCK_FEATURE_BIT : 0) |
                                 (m_stealthExcess ? STEALTH_EXCESS_FEATURE_BIT : 0) |
                                 (!m_extraData.empty() ? EXTRA_DATA_FEATURE_BIT : 0));
    if (announced != held) throw std::invalid_argument("Kernel features do not match its parts");
    if ((m_fee && *m_fee < 0) || (m_pegin && *m_pegin < 0) || (m_lockHeight && *m_lockHeight < 0)) {
        throw std::invalid_argument("Kernel amounts and lock height must not be negative");
    }
    m_hash = ComputeHash();
}

int64_t Kernel::GetPegOutAmount() const
{
    int64_t total = 0;
    for (const PegOutCoin& pegout : m_pegouts) total = mw::CheckedAdd(total, pegout.GetAmount());
    return total;
}

mw::WideAmount Kernel::GetSupplyChangeWide() const noexcept
{
    // A pegin of 100 with a fee of 3 and pegouts of 20 and 7 gives 70. The wide type holds steps
    // that could overflow int64_t.
    mw::WideAmount change = m_pegin.value_or(0);
    change -= m_fee.value_or(0);
    for (const PegOutCoin& pegout : m_pegouts) change -= pegout.GetAmount();
    return change;
}

int64_t Kernel::GetSupplyChange() const
{
    return mw::Narrow(GetSupplyChangeWide());
}

bool Kernel::operator<(const Kernel& rhs) const noexcept
{
    const mw::WideAmount lhs_change = GetSupplyChangeWide();
    const mw::WideAmount rhs_change = rhs.GetSupplyChangeWide();
    // The larger change sorts first, so 70 comes before -3; equal changes fall back to the hash.
    // The wide values need no narrowing, which a noexcept comparison could not let fail.
    if (lhs_change != rhs_change) return lhs_change > rhs_change;
    return m_hash < rhs.m_hash;
}
