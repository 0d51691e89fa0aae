// The MWEB decisions of transaction creation: which kind of transaction the recipients
// and coins make, which coins a selection pass may use, the MWEB weight and the kernel's
// share of the fee, MWEB change, and building the MWEB part.
#ifndef TVR_MWEB_MWEB_TRANSACT_H
#define TVR_MWEB_MWEB_TRANSACT_H

#include <amount.h>
#include <mw/models/wallet/StealthAddress.h>
#include <wallet/createtx.h>

#include <cstdint>
#include <optional>
#include <vector>

class CWallet;

namespace MWEB {

// One MWEB payment for the builder.
struct MWEBReceiver {
    CAmount amount = 0;
    StealthAddress address;
};

// The recipient list must not be empty; only the first recipient decides the kind.
MWEBTxType GetMWEBTxType(const std::vector<PaymentRecipient>& recipients, const CandidateCoinSet& selected);
bool IsChangeOnMWEB(const CWallet& wallet, MWEBTxType type, const std::vector<PaymentRecipient>& recipients,
                    const CoinControlSettings& coin_control);
uint64_t EstimateMWEBWeight(MWEBTxType type, bool change_on_mweb, const std::vector<PaymentRecipient>& recipients);
// Whether the transparent transaction needs an output that carries a peg-in.
bool NeedsPegInOutput(MWEBTxType type, const CandidateCoinSet& selected);
// The transparent block space a peg-out takes, which the kernel pays for.
uint64_t PegOutOutputSize(MWEBTxType type, const std::vector<PaymentRecipient>& recipients);

// The selection passes for the recipients' kind; false when none found coins.
bool SelectCoinsForRecipients(const CWallet& wallet, TxAssembly& new_tx, CAmount target);

// Amount and address of the MWEB change; throws CreateTxError.
MWEBReceiver ComputeMWEBChange(const CWallet& wallet, const TxAssembly& new_tx, const std::optional<CAmount>& pegin,
                               CAmount canonical_change);
// Builds the MWEB part into new_tx.tx and keeps the coins it creates; throws CreateTxError.
void BuildMWEBPart(CWallet& wallet, TxAssembly& new_tx);

} // namespace MWEB

#endif // TVR_MWEB_MWEB_TRANSACT_H
