// Replacing an unconfirmed, replaceable wallet transaction by one that pays the same
// recipients from at least the same inputs at a higher fee.
#ifndef TVR_WALLET_FEEBUMPER_H
#define TVR_WALLET_FEEBUMPER_H

#include <amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/translation.h>

#include <vector>

class CWallet;
class CWalletTx;
class CoinControlSettings;

enum class FeeBumpResult {
    OK = 0,
    BAD_ADDRESS_OR_KEY = 1,
    BAD_REQUEST = 2,
    BAD_PARAMETER = 3,
    WALLET_FAILURE = 4,
    OTHER_FAILURE = 5,
};

// The least increment a bump adds or demands per 1000 virtual bytes, whatever the
// node's own incremental relay rate.
constexpr CAmount WALLET_MIN_INCREMENTAL_RATE = 5000;

// The caller holds the wallet lock. A refusal appends one message.
FeeBumpResult CheckFeeBumpPreconditions(const CWallet& wallet, const CWalletTx& wtx, std::vector<BilingualText>& errors);

bool IsTxFeeBumpable(const CWallet& wallet, const uint256& txid);

// The unsigned replacement; the coin control is copied, never changed. The old fee is
// written once the recipients are known, the new fee and the replacement on success.
FeeBumpResult BuildFeeBumpTransaction(CWallet& wallet, const uint256& txid, const CoinControlSettings& coin_control,
                                      std::vector<BilingualText>& errors, CAmount& old_fee, CAmount& new_fee,
                                      CMutableTransaction& replacement);

bool SignFeeBumpTransaction(CWallet& wallet, CMutableTransaction& replacement);

// Stores and broadcasts the replacement and links the two records.
FeeBumpResult CommitFeeBumpTransaction(CWallet& wallet, const uint256& txid, CMutableTransaction&& replacement,
                                       std::vector<BilingualText>& errors, uint256& new_txid);

#endif // TVR_WALLET_FEEBUMPER_H
