/*
 * Identifies, values and saves the transactions a wallet keeps, whether a record holds an ordinary
 * transaction, MWEB data or both. GetHash picks the id, and the reference lists merge the two
 * sides. Confirmation depth decides maturity, which in turn gates the credit amounts. Amounts are
 * cached inside const methods, so a change in what the wallet owns can stay unseen until
 * ClearCachedAmounts runs. For storage, StoredValues folds typed fields into a string map and
 * TakeStoredValues unfolds them, which works only while the encoders and decoders agree byte for
 * byte.
 */
#include <wallet/transaction.h>

#include <mweb/mweb_wallet.h>
#include <util/strencodings.h>
#include <wallet/wallet.h>

#include <cassert>
#include <span>
#include <stdexcept>

namespace {

uint256 HashToUint256(const mw::Hash& hash)
{
    return uint256(std::span<const unsigned char, 32>(hash.data(), 32));
}

CDataStream MakeValueStream()
{
    // The decoders below open their streams with the same type and version; changing one side
    // alone could make stored values unreadable.
    return CDataStream(STREAM_DISK, WIRE_PROTOCOL_VERSION);
}

} // namespace

namespace MWEB {

WalletTxData WalletTxData::ReceivedCoin(const mw::Coin& coin)
{
    WalletTxData data;
    data.received_coin = coin;
    // The output id doubles as the record's id, which GetHash returns when there is no canonical
    // transaction to hash.
    data.hash = HashToUint256(coin.output_id);
    return data;
}

WalletTxData WalletTxData::SpentOutput(const mw::Hash& output_id)
{
    WalletTxData data;
    data.spent_output_id = output_id;
    data.hash = HashToUint256(output_id);
    return data;
}

std::vector<mw::Hash> SpentOutputIdsOfBlock(const mw::Block::CPtr& block)
{
    std::vector<mw::Hash> ids;
    // A null block gives an empty list, so callers need no check of their own.
    if (!block) return ids;
    for (const Input& input : block->GetInputs()) ids.push_back(input.GetOutputID());
    return ids;
}

std::set<mw::Hash> KernelIdSetOfTransaction(const mw::Transaction::CPtr& tx)
{
    std::set<mw::Hash> ids;
    if (!tx) return ids;
    for (const Kernel& kernel : tx->GetKernels()) ids.insert(kernel.GetKernelID());
    return ids;
}

std::set<mw::Hash> KernelIdSetOfBlock(const mw::Block& block)
{
    std::set<mw::Hash> ids;
    for (const Kernel& kernel : block.GetKernels()) ids.insert(kernel.GetKernelID());
    return ids;
}

} // namespace MWEB

uint256 CWalletTx::GetHash() const
{
    // A record with canonical inputs or outputs keeps its ordinary transaction hash even when MWEB
    // data is attached. With neither a transaction nor MWEB data the result is a default uint256.
    if (!HasCanonicalInputsOrOutputs() && m_mweb_info) return m_mweb_info->hash;
    return tx ? tx->GetHash() : uint256();
}

std::vector<CTxInRef> CWalletTx::ListInputRefs() const
{
    std::vector<CTxInRef> refs;
    if (tx) refs = tx->ListInputRefs();
    if (m_mweb_info && m_mweb_info->spent_output_id) refs.emplace_back(*m_mweb_info->spent_output_id);
    return refs;
}

std::vector<CTxOutRef> CWalletTx::ListOutputRefs() const
{
    std::vector<CTxOutRef> refs;
    if (tx) refs = tx->ListOutputRefs();
    if (m_mweb_info && m_mweb_info->received_coin) refs.emplace_back(m_mweb_info->received_coin->output_id);
    return refs;
}

int CWalletTx::GetConfirmationDepth() const
{
    assert(m_wallet != nullptr);
    if (IsUnconfirmed() || IsAbandoned()) return 0;
    // The containing block counts as one confirmation: with the tip at 100 and block_height 98 the
    // depth is 3. For a conflicted transaction block_height gives the same count negated, -3, so
    // callers can tell it from the 0 of an unconfirmed or abandoned one.
    const int depth = m_wallet->GetLastBlockHeight() - m_confirm.block_height + 1;
    return IsConflicted() ? -depth : depth;
}

int CWalletTx::BlocksUntilMature() const
{
    const bool coinbase = IsCoinBase();
    const bool hogex = IsHogEx();
    if (!coinbase && !hogex) return 0;
    // Clamping keeps a conflicted transaction's negative depth from lengthening the wait. A
    // coinbase at depth 1 has 100 blocks left and matures at depth 101; a HogEx at depth 1 has 5
    // left and matures at 6.
    const int depth = std::max(0, GetConfirmationDepth());
    const int left = (coinbase ? 101 : 6) - depth;
    return std::max(0, left);
}

bool CWalletTx::IsFinalInChain() const
{
    assert(m_wallet != nullptr);
    return m_wallet->chain().isTransactionFinal(*tx);
}

CAmount CWalletTx::GetCachedAmount(AmountKind kind, unsigned int filter, bool recompute) const
{
    CachedAmount& cache = m_amount_cache[kind];
    // bitset::test refuses a filter above 7 with std::out_of_range.
    if (recompute || !cache.computed.test(filter)) {
        assert(m_wallet != nullptr);
        const auto ownership = static_cast<OwnershipType>(filter);
        // Every kind other than DEBIT is computed as credit. CREDIT and IMMATURE_CREDIT therefore
        // run the same calculation but keep separate cache slots, and the maturity conditions are
        // left to the callers.
        const CAmount amount = kind == DEBIT ? m_wallet->GetDebit(*tx, m_mweb_info, ownership)
                                             : m_wallet->GetCredit(*tx, m_mweb_info, ownership);
        cache.value[filter] = amount;
        cache.computed.set(filter);
        m_cache_empty = false;
    }
    return cache.value[filter];
}

CAmount CWalletTx::GetCreditIfMature(unsigned int filter) const
{
    if (BlocksUntilMature() > 0) return 0;
    CAmount credit = 0;
    const auto spendable = static_cast<unsigned int>(OwnershipType::SPENDABLE);
    const auto watch_only = static_cast<unsigned int>(OwnershipType::WATCH_ONLY);
    // Each ownership kind is fetched on its own, so both share the single-kind cache slots
    // whatever combination the filter asks for.
    if (filter & spendable) credit += GetCachedAmount(CREDIT, spendable);
    if (filter & watch_only) credit += GetCachedAmount(CREDIT, watch_only);
    // A peg-out already counted by the transaction that made it is not counted again here;
    // the balances still count it here, as the coin it is.
    if (IsHogEx() && credit != 0) {
        // The mask limits the subtraction to the kinds added above. If outputs of 7 and 3 gave a
        // credit of 10 and the 3 was counted by its maker, 7 remains.
        const OwnershipType kinds = static_cast<OwnershipType>(filter & (spendable | watch_only));
        for (size_t i = 0; i < tx->vout.size(); ++i) {
            if (m_wallet->IsPegoutCountedByItsMaker(*this, i)) credit -= m_wallet->GetCredit(tx->MakeOutputRefAt(i), kinds);
        }
    }
    return credit;
}

CAmount CWalletTx::ImmatureSpendableCredit(bool use_cache) const
{
    // Requiring a positive depth leaves out unconfirmed and abandoned transactions at 0 and
    // conflicted ones below 0.
    if (IsStillMaturing() && GetConfirmationDepth() > 0) {
        return GetCachedAmount(IMMATURE_CREDIT, static_cast<unsigned int>(OwnershipType::SPENDABLE), !use_cache);
    }
    return 0;
}

CAmount CWalletTx::ImmatureWatchOnlyCredit(bool use_cache) const
{
    if (IsStillMaturing() && GetConfirmationDepth() > 0) {
        return GetCachedAmount(IMMATURE_CREDIT, static_cast<unsigned int>(OwnershipType::WATCH_ONLY), !use_cache);
    }
    return 0;
}

CAmount CWalletTx::GetChangeCached() const
{
    if (!m_change_cached) {
        assert(m_wallet != nullptr);
        m_change_amount = m_wallet->GetChange(*tx, m_mweb_info);
        m_change_cached = true;
    }
    return m_change_amount;
}

void CWalletTx::ClearCachedAmounts() const
{
    // Only the computed bits are cleared. The old values stay in the array but are not read until
    // a new calculation overwrites them and sets the bit again.
    for (CachedAmount& cache : m_amount_cache) cache.computed.reset();
    m_cache_empty = true;
    m_change_cached = false;
}

bool CWalletTx::SameUnsignedTransaction(const CWalletTx& other) const
{
    CMutableTransaction a(*tx);
    CMutableTransaction b(*other.tx);
    // Input scripts are blanked on copies, so two transactions that differ only there compare
    // equal and neither original changes. Both records must hold a transaction.
    for (CTxIn& in : a.vin) in.scriptSig = CScript();
    for (CTxIn& in : b.vin) in.scriptSig = CScript();
    return CTransaction(a).GetHash() == CTransaction(b).GetHash();
}

std::set<uint256> CWalletTx::ConflictingTxIds() const
{
    std::set<uint256> result;
    if (m_wallet == nullptr) return result;
    const uint256 id = GetHash();
    result = m_wallet->TxIdsSpendingSameInputs(id);
    // The transaction itself is not its own conflict, so its id is dropped if the wallet listed it
    // among the spenders.
    result.erase(id);
    return result;
}

bool CWalletTx::SubmitToMempool(std::string& err, bool relay)
{
    assert(m_wallet != nullptr);
    if (!m_wallet->m_broadcast_enabled) return false;
    // Abandoned transactions need their own test because their depth is 0, the value the depth
    // check below lets through. That check turns away both confirmed and conflicted ones. None of
    // these early returns sets err.
    if (IsAbandoned()) return false;
    if (IsCoinBase()) return false;
    if (GetConfirmationDepth() != 0) return false;

    m_wallet->LogWithWalletName("Submitting wtx %s to mempool for relay\n", GetHash().ToDisplayHex());
    const bool accepted = m_wallet->chain().submitToMemoryPool(tx, m_wallet->m_max_tx_fee, relay, err);
    if (accepted) m_in_mempool = true;
    return accepted;
}

uint256 CWalletTx::AbandonMarker()
{
    uint256 marker;
    marker.data()[0] = 1;
    return marker;
}

std::string CWalletTx::EncodePegoutIndices(const std::vector<PegoutIndex>& indices)
{
    CDataStream s = MakeValueStream();
    // The layout is an entry count, then a kernel id and a variable-length index per entry.
    // DecodePegoutIndices reads in this same order.
    PutVarInt(s, static_cast<uint64_t>(indices.size()));
    for (const PegoutIndex& entry : indices) {
        entry.kernel_id.Serialize(s);
        PutVarInt(s, entry.index);
    }
    return EncodeHex(std::span<const unsigned char>(s.data(), s.size()));
}

std::vector<PegoutIndex> CWalletTx::DecodePegoutIndices(const std::string& hex)
{
    const std::vector<unsigned char> bytes = HexToBytes(hex);
    CDataStream s(bytes, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    const uint64_t count = ReadVarInt<uint64_t>(s);
    std::vector<PegoutIndex> indices;
    for (uint64_t i = 0; i < count; ++i) {
        PegoutIndex entry;
        entry.kernel_id.Unserialize(s);
        entry.index = ReadVarInt<uint64_t>(s);
        indices.push_back(std::move(entry));
    }
    return indices;
}

std::string CWalletTx::EncodeMWEBInfo(const MWEB::WalletTxData& info)
{
    CDataStream s = MakeValueStream();
    if (info.received_coin) {
        WriteLE8(s, 1);
        info.received_coin->Serialize(s);
        // Readers stop after the coin; a spend of it by another transaction follows, with
        // the block that holds the spend.
        if (info.spent_output_id) {
            info.spent_output_id->Serialize(s);
            // The block is written only behind a spent id, because the decoder recognises trailing
            // fields by the bytes left and would take a lone block hash for the spent id.
            if (!info.spend_block.IsNull()) ::Serialize(s, info.spend_block);
        }
    } else {
        WriteLE8(s, 0);
        const mw::Hash spent = info.spent_output_id ? *info.spent_output_id : mw::Hash();
        spent.Serialize(s);
    }
    std::string hex = EncodeHex(std::span<const unsigned char>(s.data(), s.size()));
    return hex;
}

MWEB::WalletTxData CWalletTx::DecodeMWEBInfo(const std::string& hex)
{
    const std::vector<unsigned char> bytes = HexToBytes(hex);
    CDataStream s(bytes, STREAM_DISK, WIRE_PROTOCOL_VERSION);
    if (ReadLE8(s) != 0) {
        mw::Coin coin;
        coin.Unserialize(s);
        MWEB::WalletTxData data = MWEB::WalletTxData::ReceivedCoin(coin);
        // Both trailing fields are optional: 64 bytes left hold the spent id and its block, 32
        // hold the spent id alone, and fewer than 32 are ignored.
        if (s.size() >= mw::Hash::size()) {
            mw::Hash spent;
            spent.Unserialize(s);
            data.spent_output_id = spent;
            if (s.size() >= uint256::size()) ::Unserialize(s, data.spend_block);
        }
        return data;
    }
    mw::Hash spent;
    spent.Unserialize(s);
    return MWEB::WalletTxData::SpentOutput(spent);
}

std::map<std::string, std::string> CWalletTx::StoredValues() const
{
    std::map<std::string, std::string> values = mapValue;
    values["fromaccount"] = "";
    // The values -1 and 0 mean unset and are not stored; TakeStoredValues restores them when the
    // keys are absent.
    if (m_order_pos != -1) values["n"] = std::to_string(m_order_pos);
    if (m_time_smart != 0) values["timesmart"] = tinyformat::composeText("%u", m_time_smart);
    if (!pegout_indices.empty()) values["pegout_indices"] = EncodePegoutIndices(pegout_indices);
    if (m_mweb_info) {
        // Working on a copy leaves the in-memory coin unchanged when its stored form differs.
        MWEB::WalletTxData stored = *m_mweb_info;
        // An encrypted wallet keeps coin spend keys in memory only.
        if (stored.received_coin && m_wallet != nullptr) {
            stored.received_coin = m_wallet->GetMWEBWallet().StoredForm(*stored.received_coin);
        }
        values["mweb_info"] = EncodeMWEBInfo(stored);
    }
    return values;
}

void CWalletTx::TakeStoredValues()
{
    auto it = mapValue.find("n");
    m_order_pos = it != mapValue.end() ? StringToInt64(it->second) : -1;
    it = mapValue.find("timesmart");
    m_time_smart = it != mapValue.end() ? static_cast<uint32_t>(StringToInt64(it->second)) : 0;
    it = mapValue.find("pegout_indices");
    if (it != mapValue.end()) {
        std::vector<PegoutIndex> indices = DecodePegoutIndices(it->second);
        // Decoded entries are appended to those already present, whereas the other fields are
        // overwritten.
        pegout_indices.insert(pegout_indices.end(), indices.begin(), indices.end());
    }
    it = mapValue.find("mweb_info");
    if (it != mapValue.end()) {
        m_mweb_info = DecodeMWEBInfo(it->second);
    } else {
        m_mweb_info.reset();
    }
    // The keys now live in typed fields, so they leave the map. Calling this again without
    // reloading the map would find none of them and reset the order position, the time and the
    // MWEB data.
    for (const char* key : {"fromaccount", "spent", "n", "timesmart", "mweb_info", "pegout_indices"}) {
        mapValue.erase(key);
    }
}
