/*
 * Computes transaction ids, renders transactions as text and hands out references to their inputs
 * and outputs. Mutable and immutable transactions share one id routine, so freezing a
 * CMutableTransaction keeps its id. A CTransaction hashes itself while it is being constructed,
 * from members that are already set, and later calls read the cached ids. The list methods give
 * transparent entries first and MWEB ids after them. The text forms cut hashes and scripts short,
 * so they cannot be parsed back.
 */
#include <primitives/transaction.h>

#include <hash.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <fmt/format.h>

#include <cassert>
#include <set>
#include <stdexcept>

namespace {

std::string ScriptHex(const CScript& script)
{
    return EncodeHex(std::span<const unsigned char>(script.data(), script.size()));
}

template <typename TxType>
uint256 ComputeTxidOf(const TxType& tx)
{
    // An MWEB-only transaction is named by its first kernel.
    if (tx.m_mweb_tx && tx.vin.empty() && tx.vout.empty() && !tx.m_mweb_tx->GetKernels().empty()) {
        const mw::Hash& kernel_id = tx.m_mweb_tx->GetKernels().front().GetKernelID();
        return uint256(std::span<const unsigned char, 32>(kernel_id.data(), 32));
    }
    // Witness and MWEB data are left out, so adding or changing a witness does not alter the id,
    // while a changed scriptSig does.
    DoubleSha256Writer w(STREAM_HASHING, STREAM_NO_WITNESS | STREAM_NO_MWEB);
    WriteTransaction(w, tx);
    return w.Digest();
}

template <typename Item>
std::string BracketedList(const std::vector<Item>& items)
{
    // Gives "[a,b]" for two items and "[]" for none.
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += ",";
        text += items[i].Describe();
    }
    return text + "]";
}

std::string MwebText(const mw::Transaction& tx)
{
    return fmt::format("tx(hash:{}, offset:{}, kernels:[{}], inputs:{}, outputs:{})", tx.GetHash().ToHex(),
                       tx.GetKernelOffset().GetBigInt().ToHex(), JoinKernelTexts(tx.GetKernels(), std::string()),
                       BracketedList(tx.GetInputs()), BracketedList(tx.GetOutputs()));
}

} // namespace

std::string COutPoint::ToText() const
{
    return tinyformat::composeText("COutPoint(%s, %u)", hash.ToHex().substr(0, 10), n);
}

std::string CTxIn::ToText() const
{
    std::string text = "CTxIn(";
    text += prevout.ToText();
    // A null prevout marks a coinbase input, whose script is printed in full; other scripts are
    // cut to 24 hex characters, which is 12 bytes.
    if (prevout.IsNull()) {
        text += tinyformat::composeText(", coinbase %s", ScriptHex(scriptSig));
    } else {
        text += tinyformat::composeText(", scriptSig=%s", ScriptHex(scriptSig).substr(0, 24));
    }
    if (nSequence != SEQUENCE_FINAL) text += tinyformat::composeText(", nSequence=%u", nSequence);
    text += ")";
    return text;
}

std::string CTxOut::ToText() const
{
    // The remainder is padded to eight digits, so a remainder of 5 prints as 00000005 and not as
    // 5.
    return tinyformat::composeText("CTxOut(nValue=%d.%08d, scriptPubKey=%s)", nValue / COIN, nValue % COIN,
                                   ScriptHex(scriptPubKey).substr(0, 30));
}

std::string FormatKernelText(const Kernel& kernel)
{
    // Peg-out amounts come from the wire; their sum is taken without 64-bit overflow.
    __int128 pegout = 0;
    for (const PegOutCoin& coin : kernel.GetPegOuts()) pegout += coin.GetAmount();
    // Sums within the int64_t range and those beyond it both print as plain decimals;
    // 9223372036854775808 is the first positive one to take the second path.
    const std::string pegout_text = pegout >= INT64_MIN && pegout <= INT64_MAX
                                        ? std::to_string(static_cast<int64_t>(pegout))
                                        : fmt::format("{}", pegout);
    // An absent peg-in or fee prints as 0, so the text does not tell it from a real zero.
    return fmt::format("kern(kernel_id:{}, commit:{}, pegin: {}, pegout: {}, fee: {})", kernel.GetKernelID().ToHex(),
                       kernel.GetExcess().ToHex(), kernel.GetPegIn().value_or(0), pegout_text,
                       kernel.GetFee().value_or(0));
}

// Inputs and outputs are copied, but the MWEB part is shared through its pointer. The cached ids
// are not carried over.
CMutableTransaction::CMutableTransaction(const CTransaction& tx)
    : vin(tx.vin), vout(tx.vout), nVersion(tx.nVersion), nLockTime(tx.nLockTime), m_mweb_tx(tx.m_mweb_tx),
      m_is_hogex(tx.m_is_hogex)
{
}

uint256 CMutableTransaction::CalcTxHash() const
{
    return ComputeTxidOf(*this);
}

// The ids stay zero and are not hashed, so this object is unequal to one built from an empty
// CMutableTransaction.
CTransaction::CTransaction() : vin(), vout(), nVersion(2), nLockTime(0), m_mweb_tx(), m_is_hogex(false), m_txid(), m_wtxid()
{
}

// Members are initialized in the order of their declaration: the ids must stay declared after the
// data they hash, and m_wtxid after m_txid, which it may copy.
CTransaction::CTransaction(const CMutableTransaction& tx)
    : vin(tx.vin), vout(tx.vout), nVersion(tx.nVersion), nLockTime(tx.nLockTime), m_mweb_tx(tx.m_mweb_tx),
      m_is_hogex(tx.m_is_hogex), m_txid(ComputeTxid()), m_wtxid(ComputeWtxid())
{
}

// The ids are hashed from this object's own vin and vout, since those of tx have been moved away
// by then.
CTransaction::CTransaction(CMutableTransaction&& tx)
    : vin(std::move(tx.vin)), vout(std::move(tx.vout)), nVersion(tx.nVersion), nLockTime(tx.nLockTime),
      m_mweb_tx(tx.m_mweb_tx), m_is_hogex(tx.m_is_hogex), m_txid(ComputeTxid()), m_wtxid(ComputeWtxid())
{
}

uint256 CTransaction::ComputeTxid() const
{
    return ComputeTxidOf(*this);
}

uint256 CTransaction::ComputeWtxid() const
{
    // Without a witness both ids are the same, which also covers MWEB-only transactions named by a
    // kernel.
    if (!HasWitness()) return m_txid;
    DoubleSha256Writer w(STREAM_HASHING, STREAM_NO_MWEB);
    WriteTransaction(w, *this);
    return w.Digest();
}

CAmount CTransaction::GetValueOut() const
{
    CAmount total = 0;
    for (const CTxOut& out : vout) {
        // Checking each value first keeps the running total far from overflow.
        if (!MoneyRange(out.nValue)) throw std::runtime_error("GetValueOut: value out of range");
        total += out.nValue;
        // The total is at most twice MAX_MONEY at this point, since the previous total and the new
        // value each passed the check.
        if (!MoneyRange(total)) throw std::runtime_error("GetValueOut: value out of range");
    }
    return total;
}

uint64_t CTransaction::GetTotalSize() const
{
    // Runs the normal writer against a counter, so the size follows the wire format by itself. It
    // is worked out again on each call.
    SerializedSizeCounter counter(WIRE_PROTOCOL_VERSION);
    WriteTransaction(counter, *this);
    return counter.size();
}

std::string CTransaction::ToText() const
{
    std::string text = tinyformat::composeText("CTransaction(hash=%s, ver=%d, vin.size=%u, vout.size=%u, nLockTime=%u)\n",
                                               GetHash().ToHex().substr(0, 10), nVersion, vin.size(), vout.size(),
                                               nLockTime);
    for (const CTxIn& in : vin) text += "    " + in.ToText() + "\n";
    // Witnesses follow in a second pass, one line per input in the same order, even for inputs
    // that have none.
    for (const CTxIn& in : vin) text += "    " + in.scriptWitness.ToText() + "\n";
    for (const CTxOut& out : vout) text += "    " + out.ToText() + "\n";
    if (m_mweb_tx) text += "    " + MwebText(*m_mweb_tx) + "\n";
    return text;
}

CTxOutRef CTransaction::MakeOutputRefAt(size_t index) const
{
    assert(vout.size() > index);
    return CTxOutRef(COutPoint(m_txid, static_cast<uint32_t>(index)), vout[index]);
}

CTxOutRef CTransaction::MakeOutputRef(const OutputIndex& index) const
{
    // An MWEB id is wrapped without looking it up in this transaction, and the result holds no
    // CTxOut, so GetTxOut must not be called on it.
    if (const mw::Hash* id = std::get_if<mw::Hash>(&index)) return CTxOutRef(*id);
    const COutPoint& outpoint = std::get<COutPoint>(index);
    // Only the position is checked, not the hash, so the caller must pass an outpoint of this
    // transaction.
    assert(vout.size() > outpoint.n);
    return CTxOutRef(outpoint, vout[outpoint.n]);
}

std::vector<CTxInRef> CTransaction::ListInputRefs() const
{
    std::vector<CTxInRef> refs;
    for (const CTxIn& in : vin) refs.emplace_back(in);
    if (m_mweb_tx) {
        // The set sorts the ids and merges duplicates, so MWEB entries come in id order and their
        // positions do not match those in GetInputs().
        std::set<mw::Hash> ids;
        for (const Input& input : m_mweb_tx->GetInputs()) ids.insert(input.GetOutputID());
        for (const mw::Hash& id : ids) refs.emplace_back(id);
    }
    return refs;
}

std::vector<CTxOutRef> CTransaction::ListOutputRefs() const
{
    std::vector<CTxOutRef> refs;
    for (size_t i = 0; i < vout.size(); ++i) refs.push_back(MakeOutputRefAt(i));
    if (m_mweb_tx) {
        // Sorted and merged as in ListInputRefs; the transparent entries before these do keep
        // their vout positions.
        std::set<mw::Hash> ids;
        for (const Output& output : m_mweb_tx->GetOutputs()) ids.insert(output.GetOutputID());
        for (const mw::Hash& id : ids) refs.emplace_back(id);
    }
    return refs;
}

const mw::Hash& CTxOutRef::GetMWEBOutputId() const
{
    // Callers must test IsMWEB() first, as the wrong kind of reference aborts here.
    assert(IsMWEB());
    return std::get<mw::Hash>(m_index);
}

const COutPoint& CTxOutRef::GetOutPoint() const
{
    assert(!IsMWEB());
    return std::get<COutPoint>(m_index);
}

const CTxOut& CTxOutRef::GetTxOut() const
{
    // Being transparent is not enough: a default-constructed reference has a null outpoint and no
    // output, and fails here as well. The result points into this object and lives only as long as
    // it does.
    assert(!IsMWEB() && !!m_txout);
    return *m_txout;
}

const CScript& CTxOutRef::GetOutputScript() const
{
    return GetTxOut().scriptPubKey;
}

const mw::Hash& CTxInRef::GetMWEBOutputId() const
{
    assert(IsMWEB());
    return std::get<mw::Hash>(m_input);
}

const CTxIn& CTxInRef::GetCanonicalInput() const
{
    assert(!IsMWEB());
    return std::get<CTxIn>(m_input);
}

OutputIndex CTxInRef::GetSpentIndex() const
{
    // Works for both kinds, so callers need no IsMWEB() test. A coinbase input yields the null
    // outpoint.
    if (IsMWEB()) return std::get<mw::Hash>(m_input);
    return std::get<CTxIn>(m_input).prevout;
}
