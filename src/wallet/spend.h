// Spending the wallet's coins: the signed size of inputs and transactions before they
// can be signed. The coin listings and the selection driver are CWallet operations
// (wallet.h).
#ifndef TVR_WALLET_SPEND_H
#define TVR_WALLET_SPEND_H

#include <primitives/transaction.h>

#include <cstdint>

class CWallet;
class SigningProvider;

// -1 when the wallet cannot make placeholder signatures for the output's script.
int32_t EstimateMaxSignedInputSize(const CTxOut& spent, const CWallet& wallet, bool use_max_sig);
// The same through the wallet's solving provider for the output's script, which the
// caller already holds.
int32_t EstimateMaxSignedInputSize(const CTxOut& spent, const SigningProvider& provider, bool use_max_sig);
// -1 when an input spends an output the wallet does not hold. The caller holds the
// wallet lock.
int64_t EstimateMaxSignedTxSize(const CTransaction& tx, const CWallet& wallet, bool use_max_sig);

#endif // TVR_WALLET_SPEND_H
