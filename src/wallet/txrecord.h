// The wallet's transaction history: each wallet transaction broken into rows (received,
// sent, to self, mixed), each row with its cached confirmation status and sort key, and
// its JSON form.
#ifndef TVR_WALLET_TXRECORD_H
#define TVR_WALLET_TXRECORD_H

#include <amount.h>
#include <key_io.h>
#include <mw/models/crypto/BigInteger.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <wallet/transaction.h>

#include <univalue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class CWallet;
class CWalletTx;
enum class OwnershipType : uint8_t;

// The component of a transaction a row stands for: a transparent output position, an
// MWEB output id, or a peg-out of one of the transaction's kernels.
using TxHistoryIndex = std::variant<uint32_t, mw::Hash, PegoutIndex>;

struct TxHistoryStatus {
    enum State : int32_t {
        CONFIRMED = 0,
        OPEN_UNTIL_DATE = 1,
        OPEN_UNTIL_BLOCK = 2,
        UNCONFIRMED = 3,
        CONFIRMING = 4,
        CONFLICTED = 5,
        ABANDONED = 6,
        IMMATURE = 7,
        NOT_IN_MAIN_CHAIN = 8,
    };

    bool m_counts_for_balance = false;
    std::string m_sort_key;
    int32_t m_matures_in = 0;
    State m_state = CONFIRMED;
    int64_t m_depth = 0;
    int64_t m_open_for = 0;
    // The block the status was computed for; all zero until the first computation.
    uint256 m_block_hash;
    bool m_needs_update = false;
};

// What a status computation reads of the wallet's chain tip: its height and the time of
// the wallet's last block. One reading serves every row of a listing.
struct TxHistoryTip {
    int height = 0;
    int64_t block_time = -1;
};

// One row of the history. It points into the wallet's transaction map and is valid
// while the wallet keeps that transaction.
class TxHistoryRecord
{
public:
    enum Type : int32_t {
        OTHER = 0,
        GENERATED = 1,
        SEND_TO_ADDRESS = 2,
        SEND_TO_OTHER = 3,
        RECV_WITH_ADDRESS = 4,
        RECV_FROM_OTHER = 5,
        SEND_TO_SELF = 6,
    };

    Type m_type = OTHER;
    std::string m_address;
    CAmount m_debit = 0;
    CAmount m_credit = 0;
    CAmount m_fee = 0;
    bool m_involves_watch_only = false;
    TxHistoryStatus m_status;
    const CWallet* m_pWallet = nullptr;
    const CWalletTx* m_wtx = nullptr;
    std::optional<TxHistoryIndex> m_index;

    TxHistoryRecord(const CWallet& wallet, const CWalletTx& wtx) : m_pWallet(&wallet), m_wtx(&wtx) {}
    // A row for one output: its position or MWEB output id as the index.
    TxHistoryRecord(const CWallet& wallet, const CWalletTx& wtx, const CTxOutRef& output);

    // Computes the status against the given block unless it was computed for that block
    // already; false when nothing was done, also when another thread holds the wallet
    // lock (the next call tries again).
    bool UpdateStatusIfNeeded(const uint256& block_hash);
    // The same for a caller that holds the wallet lock and read the tip once for all rows.
    bool UpdateStatusIfNeeded(const uint256& block_hash, const TxHistoryTip& tip);

    // The caller holds the wallet lock for these.
    UniValue ToJson() const;
    std::string GetTypeString() const;
    uint256 GetTxHash() const;
    int64_t GetTxTime() const;
    std::string GetTxString() const;
    std::string GetComponentIndex() const;
};

// The caller holds the wallet lock around all of these.

// The tip as the statuses of the rows read it.
TxHistoryTip ReadTxHistoryTip(const CWallet& wallet);
// The rows of every wallet transaction, in the order of the wallet's transaction map.
std::vector<TxHistoryRecord> ListWalletTransactionRecords(const CWallet& wallet, OwnershipType filter);
// The rows of one wallet transaction; with min_confirmations, received rows of a
// shallower transaction are left out; with a label, only received rows whose address
// carries that label stay.
std::vector<TxHistoryRecord> ListFilteredTransactionRecords(const CWallet& wallet, const CWalletTx& wtx,
                                                            OwnershipType filter,
                                                            std::optional<int32_t> min_confirmations,
                                                            const std::optional<std::string>& label);

// How the wallet holds the destination an output pays; none when it pays none.
OwnershipType IsOutputDestinationOwned(const CWallet& wallet, const CTxOutRef& output);
// Whom an output pays: its script, or for an MWEB output the stealth address of the
// wallet's coin (an empty script when the wallet cannot tell).
ScriptOrStealthAddress ReceiverOfOutput(const CWallet& wallet, const CTxOutRef& output);

#endif // TVR_WALLET_TXRECORD_H
