/*
 * Picks fee rates from a coin control, the wallet's settings and the chain's estimates, then
 * raises them to the floors that apply. The required rate is the common floor under
 * WalletMinimumFeeRate, and the two functions that return an amount just apply a rate to a size
 * and an MWEB weight. A zero rate stands for "not set" or "no estimate" throughout, which is why
 * it is tested before it is compared.
 */
#include <wallet/fees.h>

#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

namespace {

void SetReason(FeeCalculationDetails* details, FeeRateReason reason)
{
    if (details != nullptr) details->reason = reason;
}

bool IsZero(const CTxFeeRate& rate)
{
    return rate == CTxFeeRate(0);
}

} // namespace

CTxFeeRate WalletRequiredFeeRate(const CWallet& wallet)
{
    const CTxFeeRate relay = wallet.chain().relayMinFeeRate();
    return relay > wallet.m_minimum_fee_rate ? relay : wallet.m_minimum_fee_rate;
}

CAmount WalletRequiredFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight)
{
    return WalletRequiredFeeRate(wallet).FeeForSizeAndWeight(bytes, mweb_weight);
}

CTxFeeRate WalletMinimumFeeRate(const CWallet& wallet, const CoinControlSettings& coin_control,
                                FeeCalculationDetails* details)
{
    CTxFeeRate rate;
    // A given rate comes first. The wallet's fixed rate counts only when the coin control names no
    // confirmation target; a target leads to an estimate instead.
    if (coin_control.m_fee_rate) {
        rate = *coin_control.m_fee_rate;
        SetReason(details, FeeRateReason::PAYTXFEE);
        if (coin_control.m_override_fee_rate) return rate;
    } else if (!coin_control.m_conf_target && !IsZero(wallet.m_user_fee_rate)) {
        rate = wallet.m_user_fee_rate;
        SetReason(details, FeeRateReason::PAYTXFEE);
    } else {
        const unsigned int target = coin_control.m_conf_target.value_or(wallet.m_target_confirmations);
        bool conservative;
        if (coin_control.m_estimate_mode == EstimateMode::CONSERVATIVE) {
            conservative = true;
        } else if (coin_control.m_estimate_mode == EstimateMode::ECONOMICAL) {
            conservative = false;
        } else {
            // A replaceable transaction can be bumped later, so it may start cheaper.
            conservative = !coin_control.m_replaceable.value_or(wallet.m_opt_in_rbf);
        }
        rate = wallet.chain().estimateFeeRate(target, conservative, details);
        if (IsZero(rate)) {
            rate = wallet.m_fallback_fee_rate;
            SetReason(details, FeeRateReason::FALLBACK);
            // The assembler refuses this case when the fallback is disabled.
            if (IsZero(rate)) return rate;
        }
        // Only an estimated or fallback rate is raised to the mempool minimum. A given or fixed
        // rate skips this and meets just the required rate below.
        const CTxFeeRate mempool_min = wallet.chain().mempoolMinFeeRate();
        if (rate < mempool_min) {
            rate = mempool_min;
            SetReason(details, FeeRateReason::MEMPOOL_MIN);
        }
    }

    const CTxFeeRate required = WalletRequiredFeeRate(wallet);
    if (rate < required) {
        rate = required;
        SetReason(details, FeeRateReason::REQUIRED);
    }
    return rate;
}

CAmount WalletMinimumFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight,
                         const CoinControlSettings& coin_control, FeeCalculationDetails* details)
{
    return WalletMinimumFeeRate(wallet, coin_control, details).FeeForSizeAndWeight(bytes, mweb_weight);
}

CTxFeeRate WalletDiscardFeeRate(const CWallet& wallet)
{
    interfaces::Chain& chain = wallet.chain();
    const CTxFeeRate estimate = chain.estimateFeeRate(chain.maxEstimateTarget(), false, nullptr);
    CTxFeeRate rate = wallet.m_discard_fee_rate;
    // The estimate for the longest target can only lower the configured rate, and the dust rate
    // has the last word: configured 10000, estimate 3000 and dust 4000 give 4000.
    if (!IsZero(estimate) && !(estimate > wallet.m_discard_fee_rate)) rate = estimate;
    const CTxFeeRate dust = chain.relayDustFeeRate();
    if (rate < dust) rate = dust;
    return rate;
}
