// A caller's wishes for one transaction or one coin listing: change, the coins that
// must or may be spent, the fee rate or confirmation target, and which coins count.
#ifndef TVR_WALLET_COINCONTROL_H
#define TVR_WALLET_COINCONTROL_H

#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <util/fees.h>

#include <cstdint>
#include <optional>
#include <set>

// The deepest confirmation a coin listing accepts by default.
constexpr int32_t DEFAULT_MAX_DEPTH = 9999999;

class CoinControlSettings
{
public:
    DestinationVariant m_change_destination;
    std::optional<OutputType> m_change_type;
    // When false, only the selected coins are listed.
    bool m_add_unselected;
    // When some coins are selected and this is false, they are the whole input set.
    bool m_allow_other_inputs;
    bool m_include_watch_only;
    // A given fee rate is used without the required-fee floor.
    bool m_override_fee_rate;
    std::optional<CTxFeeRate> m_fee_rate;
    std::optional<unsigned int> m_conf_target;
    std::optional<bool> m_replaceable;
    bool m_avoid_partial_spends;
    bool m_avoid_reuse;
    EstimateMode m_estimate_mode;
    int32_t m_min_depth;
    int32_t m_max_depth;
    bool m_exclude_mweb;
    bool m_exclude_canonical;
    std::set<OutputIndex> m_selected;

    CoinControlSettings() { Reset(); }

    // Back to the defaults; "-avoidpartialspends" decides whether coins of one
    // destination are spent together.
    void Reset();

    bool HasSelected() const { return !m_selected.empty(); }
    bool IsSelected(const OutputIndex& output) const { return m_selected.count(output) != 0; }
};

#endif // TVR_WALLET_COINCONTROL_H
