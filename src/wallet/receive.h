// What wallet transactions are worth to the wallet: sent and received lines, and the
// balance breakdown by trust and maturity.
#ifndef TVR_WALLET_RECEIVE_H
#define TVR_WALLET_RECEIVE_H

#include <amount.h>
#include <primitives/transaction.h>
#include <script/standard.h>

#include <cstdint>

class CWallet;

// One sent or received line of a wallet transaction. A peg-out line carries an MWEB
// output id of 32 zero bytes.
struct AmountEntry {
    DestinationVariant destination;
    CAmount amount;
    OutputIndex index;
};

struct WalletBalance {
    CAmount m_mine_trusted = 0;
    CAmount m_mine_untrusted_pending = 0;
    CAmount m_mine_immature = 0;
    CAmount m_watchonly_trusted = 0;
    CAmount m_watchonly_untrusted_pending = 0;
    CAmount m_watchonly_immature = 0;
};

// With avoid_reuse set, a wallet flagged "avoid_reuse" leaves outputs to used
// destinations out of the trusted and pending amounts.
WalletBalance ComputeWalletBalance(const CWallet& wallet, int32_t min_depth, bool avoid_reuse);

#endif // TVR_WALLET_RECEIVE_H
