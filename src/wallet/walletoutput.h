// What the wallet can spend, one entry per output: a transparent output of a wallet
// transaction, or one of the wallet's MWEB coins.
#ifndef TVR_WALLET_WALLETOUTPUT_H
#define TVR_WALLET_WALLETOUTPUT_H

#include <amount.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <primitives/transaction.h>

#include <cstdint>
#include <variant>

class CWalletTx;

// A transparent output of a wallet transaction as a coin listing found it.
struct COutput {
    const CWalletTx* m_tx;
    uint32_t m_position;
    int32_t m_depth;
    // Virtual size of the signed input; -1 when unknown.
    int32_t m_input_size;
    bool m_spendable;
    bool m_solvable;
    // The size assumes the largest signatures (watch-only coins, signed elsewhere).
    bool m_assume_max_signature;
    bool m_safe;
};

// One of the wallet's MWEB coins. The holding transaction belongs to the wallet, which
// outlives the listing.
struct MWOutput {
    mw::Coin m_coin;
    int32_t m_depth;
    StealthAddress m_address;
    const CWalletTx* m_tx;
};

using WalletOutput = std::variant<COutput, MWOutput>;

bool WalletOutputIsMWEB(const WalletOutput& output);
ScriptOrStealthAddress GetWalletOutputReceiver(const WalletOutput& output);
OutputIndex GetWalletOutputIndex(const WalletOutput& output);
CAmount GetWalletOutputAmount(const WalletOutput& output);
const CWalletTx& HoldingTransaction(const WalletOutput& output);
int32_t DepthWhenListed(const WalletOutput& output);
// Transparent entries count only when the wallet can spend them.
bool IsSpendableEntry(const WalletOutput& output);

#endif // TVR_WALLET_WALLETOUTPUT_H
