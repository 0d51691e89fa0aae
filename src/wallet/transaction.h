// The wallet's record of one transaction: where it stands in the chain, its times, its
// MWEB part, the cached amounts, and the stored "tx" value.
#ifndef TVR_WALLET_TRANSACTION_H
#define TVR_WALLET_TRANSACTION_H

#include <amount.h>
#include <mw/models/block/Block.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CWallet;
class CWalletTx;
struct AmountEntry;
enum class OwnershipType : uint8_t;

namespace MWEB {

// The MWEB part of a wallet transaction: the wallet's coin it received, or the wallet's
// MWEB output it spent, and the hash that names a record without canonical inputs and
// outputs. A record of a received coin alone may also hold the coin's own id as spent:
// the coin was spent by a transaction the wallet did not make, whose record would have
// the receipt's id. That spend belongs to the block that holds it (null when a file
// written before the block was kept does not say).
struct WalletTxData {
    std::optional<mw::Coin> received_coin;
    std::optional<mw::Hash> spent_output_id;
    uint256 hash;
    uint256 spend_block;

    static WalletTxData ReceivedCoin(const mw::Coin& coin);
    static WalletTxData SpentOutput(const mw::Hash& output_id);
};

// The output ids that the inputs of an MWEB block spend, in input order.
std::vector<mw::Hash> SpentOutputIdsOfBlock(const mw::Block::CPtr& block);
// The ids of the kernels of an MWEB transaction.
std::set<mw::Hash> KernelIdSetOfTransaction(const mw::Transaction::CPtr& tx);
// The ids of the kernels of an MWEB block.
std::set<mw::Hash> KernelIdSetOfBlock(const mw::Block& block);

} // namespace MWEB

// On an integrating transaction: for one of its outputs, the kernel holding the peg-out
// it pays and the peg-out's position in that kernel.
struct PegoutIndex {
    mw::Hash kernel_id;
    uint64_t index = 0;

    friend bool operator==(const PegoutIndex& a, const PegoutIndex& b)
    {
        return a.kernel_id == b.kernel_id && a.index == b.index;
    }
};

enum class ConfirmStatus : int32_t {
    UNCONFIRMED = 0,
    CONFIRMED = 1,
    CONFLICTED = 2,
    ABANDONED = 3,
};

// Where a transaction stands. For a conflicted record the block is the one whose
// transaction conflicts with it.
struct Confirmation {
    ConfirmStatus status = ConfirmStatus::UNCONFIRMED;
    int32_t block_height = 0;
    uint256 hashBlock;
    int32_t tx_index = 0;

    Confirmation() = default;
    Confirmation(ConfirmStatus s, int32_t height, const uint256& block, int32_t index)
        : status(s), block_height(height), hashBlock(block), tx_index(index)
    {
    }
};

// One cached amount per ownership filter value 0 to 7.
struct CachedAmount {
    std::bitset<8> computed;
    CAmount value[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

using WalletTxOrder = std::multimap<int64_t, CWalletTx*>;

class CWalletTx
{
public:
    enum AmountKind { DEBIT = 0, CREDIT = 1, IMMATURE_CREDIT = 2, AVAILABLE_CREDIT = 3, AMOUNT_KIND_COUNT = 4 };

    CWallet* m_wallet;
    std::map<std::string, std::string> mapValue;
    std::vector<std::pair<std::string, std::string>> vOrderForm;
    uint32_t m_time_received_is_tx_time = 0;
    uint32_t m_time_received = 0;
    uint32_t m_time_smart = 0;
    bool m_from_me = false;
    int64_t m_order_pos = -1;
    std::optional<WalletTxOrder::iterator> m_order_entry;
    std::optional<MWEB::WalletTxData> m_mweb_info;
    std::vector<PegoutIndex> pegout_indices;
    mutable CachedAmount m_amount_cache[AMOUNT_KIND_COUNT];
    mutable bool m_cache_empty = true;
    mutable bool m_change_cached = false;
    bool m_in_mempool = false;
    mutable CAmount m_change_amount = 0;
    CTransactionRef tx;
    Confirmation m_confirm;

    CWalletTx(CWallet* wallet, CTransactionRef transaction) : m_wallet(wallet), tx(std::move(transaction)) {}
    CWalletTx(CWallet* wallet, CTransactionRef transaction, const std::optional<MWEB::WalletTxData>& mweb_info)
        : m_wallet(wallet), m_mweb_info(mweb_info), tx(std::move(transaction))
    {
    }

    // The record's id and its key in the wallet: the transaction's hash, or the MWEB
    // data's hash for a transaction without canonical inputs and outputs.
    uint256 GetHash() const;
    bool HasCanonicalInputsOrOutputs() const { return tx && (!tx->vin.empty() || !tx->vout.empty()); }
    // A record of an MWEB coin alone that also holds the coin's spend by a transaction the
    // wallet did not make.
    bool IsReceiptSpentElsewhere() const
    {
        return !HasCanonicalInputsOrOutputs() && m_mweb_info && m_mweb_info->received_coin &&
               m_mweb_info->spent_output_id;
    }
    // A record of an MWEB spend alone: the wallet knows which of its coins a block spent,
    // not the transaction that spent it.
    bool IsSpendAlone() const
    {
        return tx && !HasCanonicalInputsOrOutputs() && !tx->m_mweb_tx && m_mweb_info && !m_mweb_info->received_coin &&
               m_mweb_info->spent_output_id;
    }
    // The record spends a coin of the wallet in a transaction it does not hold, so it
    // knows neither the receivers nor the fee.
    bool SpendsWithoutTransaction() const { return IsReceiptSpentElsewhere() || IsSpendAlone(); }

    std::vector<CTxInRef> ListInputRefs() const;
    std::vector<CTxOutRef> ListOutputRefs() const;

    bool IsCoinBase() const { return tx && tx->IsCoinBase(); }
    bool IsHogEx() const { return tx && tx->IsHogEx(); }
    bool IsAbandoned() const { return m_confirm.status == ConfirmStatus::ABANDONED; }
    bool IsConflicted() const { return m_confirm.status == ConfirmStatus::CONFLICTED; }
    bool IsConfirmed() const { return m_confirm.status == ConfirmStatus::CONFIRMED; }
    bool IsUnconfirmed() const { return m_confirm.status == ConfirmStatus::UNCONFIRMED; }
    void SetAbandoned() { m_confirm = Confirmation(ConfirmStatus::ABANDONED, 0, uint256(), 0); }
    void SetUnconfirmed() { m_confirm = Confirmation(); }

    // Positive when confirmed, negative when conflicted, 0 otherwise.
    int GetConfirmationDepth() const;
    int BlocksUntilMature() const;
    bool IsStillMaturing() const { return BlocksUntilMature() > 0; }
    bool IsFinalInChain() const;
    uint32_t GetEffectiveTime() const { return m_time_smart != 0 ? m_time_smart : m_time_received; }
    bool InMempool() const { return m_in_mempool; }

    // filter is an ownership bit set 0 to 7.
    CAmount GetCachedAmount(AmountKind kind, unsigned int filter, bool recompute = false) const;
    CAmount GetCreditIfMature(unsigned int filter) const;
    CAmount ImmatureSpendableCredit(bool use_cache = true) const;
    CAmount ImmatureWatchOnlyCredit(bool use_cache = true) const;
    CAmount GetChangeCached() const;
    void ClearCachedAmounts() const;

    // What the transaction spends of the wallet's coins, the fee the wallet paid, its
    // sent and received lines, the unspent part of what it pays to the wallet, and
    // whether it can be trusted before it confirms.
    CAmount DebitAmount(OwnershipType filter) const;
    CAmount SentFee(OwnershipType filter) const;
    void GetAmounts(std::vector<AmountEntry>& received, std::vector<AmountEntry>& sent, CAmount& fee,
                    OwnershipType filter) const;
    // The caller holds the wallet lock.
    CAmount GetAvailableCredit(bool use_cache, OwnershipType filter) const;
    bool CheckTrusted() const;

    // The same transaction up to signatures.
    bool SameUnsignedTransaction(const CWalletTx& other) const;
    std::set<uint256> ConflictingTxIds() const;

    // Hands the transaction to the host's memory pool; the caller holds the wallet lock.
    bool SubmitToMempool(std::string& err, bool relay);

    template <typename Stream>
    void WriteToStream(Stream& s) const;
    // Throws the stream's errors on a short or malformed value.
    template <typename Stream>
    void ReadFromStream(Stream& s);

    // The hash stored for an abandoned record in place of its block.
    static uint256 AbandonMarker();
    // The "pegout_indices" and "mweb_info" values in their hexadecimal text form.
    static std::string EncodePegoutIndices(const std::vector<PegoutIndex>& indices);
    static std::vector<PegoutIndex> DecodePegoutIndices(const std::string& hex);
    static std::string EncodeMWEBInfo(const MWEB::WalletTxData& info);
    static MWEB::WalletTxData DecodeMWEBInfo(const std::string& hex);

private:
    std::map<std::string, std::string> StoredValues() const;
    void TakeStoredValues();
};

template <typename Stream>
void CWalletTx::WriteToStream(Stream& s) const
{
    const std::map<std::string, std::string> values = StoredValues();

    uint256 stored_block = m_confirm.hashBlock;
    int32_t stored_index = m_confirm.tx_index;
    if (m_confirm.status == ConfirmStatus::ABANDONED) {
        stored_block = AbandonMarker();
        stored_index = -1;
    } else if (m_confirm.status == ConfirmStatus::CONFLICTED) {
        stored_index = -1;
    }

    ::Serialize(s, tx);
    ::Serialize(s, stored_block);
    PutCompactSize(s, 0); // former merkle branch
    ::Serialize(s, stored_index);
    PutCompactSize(s, 0); // former previous transactions
    ::Serialize(s, values);
    ::Serialize(s, vOrderForm);
    ::Serialize(s, m_time_received_is_tx_time);
    ::Serialize(s, m_time_received);
    WriteLE8(s, m_from_me ? 1 : 0);
    WriteLE8(s, 0); // former spent flag
}

template <typename Stream>
void CWalletTx::ReadFromStream(Stream& s)
{
    mapValue.clear();
    vOrderForm.clear();
    m_time_received_is_tx_time = 0;
    m_time_received = 0;
    m_from_me = false;
    m_change_cached = false;
    m_in_mempool = false;
    m_time_smart = 0;
    m_order_pos = -1;
    m_confirm = Confirmation();
    m_mweb_info.reset();
    pegout_indices.clear();
    ClearCachedAmounts();

    ReadTransactionRef(s, tx);
    uint256 stored_block;
    ::Unserialize(s, stored_block);
    const uint64_t branch = ReadCompactSize(s);
    for (uint64_t i = 0; i < branch; ++i) {
        uint256 ignored;
        ::Unserialize(s, ignored);
    }
    int32_t stored_index;
    ::Unserialize(s, stored_index);
    const uint64_t previous = ReadCompactSize(s);
    for (uint64_t i = 0; i < previous; ++i) {
        CMutableTransaction ignored_tx;
        ReadTransaction(s, ignored_tx);
        uint256 ignored_hash;
        ::Unserialize(s, ignored_hash);
        std::vector<uint256> ignored_branch;
        ::Unserialize(s, ignored_branch);
        int32_t ignored_index;
        ::Unserialize(s, ignored_index);
    }
    ::Unserialize(s, mapValue);
    ::Unserialize(s, vOrderForm);
    ::Unserialize(s, m_time_received_is_tx_time);
    ::Unserialize(s, m_time_received);
    m_from_me = ReadLE8(s) != 0;
    (void)ReadLE8(s); // former spent flag

    if (stored_index == -1 && stored_block == AbandonMarker()) {
        m_confirm = Confirmation(ConfirmStatus::ABANDONED, 0, uint256(), 0);
    } else if (stored_index == -1) {
        m_confirm = Confirmation(ConfirmStatus::CONFLICTED, 0, stored_block, 0);
    } else if (!stored_block.IsNull()) {
        m_confirm = Confirmation(ConfirmStatus::CONFIRMED, 0, stored_block, stored_index);
    }
    TakeStoredValues();
}

#endif // TVR_WALLET_TRANSACTION_H
