// The wallet's fee rules: the rate it requires at least, the rate a coin control asks
// for (given, estimated, fixed or fallback, raised to the floors), and the rate below
// which change is not worth keeping.
#ifndef TVR_WALLET_FEES_H
#define TVR_WALLET_FEES_H

#include <amount.h>
#include <policy/feerate.h>
#include <util/fees.h>

#include <cstdint>

class CWallet;
class CoinControlSettings;

using FeeRateReason = FeeReasonCode;

// One bucket of the host estimator's statistics; start and end are -1 when unset.
struct FeeEstimateBucket {
    double start = -1;
    double end = -1;
    double within_target = 0;
    double total_confirmed = 0;
    double in_mempool = 0;
    double left_mempool = 0;
};

struct FeeEstimateResult {
    FeeEstimateBucket pass;
    FeeEstimateBucket fail;
    double decay = 0;
    uint32_t scale = 0;
};

// Why a fee rate was chosen: filled by the host's estimator and by the rules below.
struct FeeCalculationDetails {
    FeeEstimateResult estimate;
    FeeRateReason reason = FeeRateReason::NONE;
    int32_t requested_target = 0;
    int32_t returned_target = 0;
};

// The wallet minimum or the host's relay minimum, whichever is higher.
CTxFeeRate WalletRequiredFeeRate(const CWallet& wallet);
CAmount WalletRequiredFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight);

// The rate for a coin control; details (when given) receive the reason. Only a given
// rate with m_override_fee_rate set is answered without asking the chain.
CTxFeeRate WalletMinimumFeeRate(const CWallet& wallet, const CoinControlSettings& coin_control,
                                FeeCalculationDetails* details);
CAmount WalletMinimumFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight,
                         const CoinControlSettings& coin_control, FeeCalculationDetails* details);

// Change worth less than its cost at this rate is given to the fee.
CTxFeeRate WalletDiscardFeeRate(const CWallet& wallet);

#endif // TVR_WALLET_FEES_H
