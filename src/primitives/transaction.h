// Transactions: outpoints, inputs, outputs, the mutable transaction used while building
// and the immutable CTransaction with its cached ids, with their wire format. A
// transaction may carry an MWEB part and may be the HogEx transaction of a block.
#ifndef TVR_PRIMITIVES_TRANSACTION_H
#define TVR_PRIMITIVES_TRANSACTION_H

#include <amount.h>
#include <script/script.h>
#include <serialize.h>
#include <uint256.h>

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Transaction.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

// Reference to a transparent output: the holding transaction's id and the position.
class COutPoint
{
public:
    static constexpr uint32_t NULL_INDEX = 0xFFFFFFFF;

    uint256 hash;
    uint32_t n{NULL_INDEX};

    COutPoint() = default;
    COutPoint(const uint256& hash_in, uint32_t n_in) : hash{hash_in}, n{n_in} {}

    bool IsNull() const { return hash.IsNull() && n == NULL_INDEX; }
    void SetNull()
    {
        hash.SetNull();
        n = NULL_INDEX;
    }

    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }
    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        const int cmp = a.hash.Compare(b.hash);
        return cmp < 0 || (cmp == 0 && a.n < b.n);
    }

    // "COutPoint(%s, %u)" with the first 10 display-hex characters of the hash.
    std::string ToText() const;

    SERIALIZE_METHODS(COutPoint, obj) { READWRITE(obj.hash, obj.n); }
};

// A transparent input. The witness belongs to the input but is not part of its bytes.
class CTxIn
{
public:
    static constexpr uint32_t SEQUENCE_FINAL = 0xFFFFFFFF;

    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence{SEQUENCE_FINAL};
    CScriptWitness scriptWitness;

    CTxIn() = default;
    explicit CTxIn(COutPoint prevout_in, CScript script_sig = CScript(), uint32_t sequence = SEQUENCE_FINAL)
        : prevout{prevout_in}, scriptSig{std::move(script_sig)}, nSequence{sequence}
    {
    }
    CTxIn(const uint256& hash_prev, uint32_t n_out, CScript script_sig = CScript(), uint32_t sequence = SEQUENCE_FINAL)
        : CTxIn(COutPoint(hash_prev, n_out), std::move(script_sig), sequence)
    {
    }

    // The witness is not compared.
    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }
    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }

    std::string ToText() const;

    SERIALIZE_METHODS(CTxIn, obj) { READWRITE(obj.prevout, obj.scriptSig, obj.nSequence); }
};

// A transparent output. The null output has value -1 and an empty script.
class CTxOut
{
public:
    CAmount nValue{-1};
    CScript scriptPubKey;

    CTxOut() = default;
    CTxOut(CAmount value, CScript script) : nValue{value}, scriptPubKey{std::move(script)} {}

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }
    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }

    std::string ToText() const;

    SERIALIZE_METHODS(CTxOut, obj) { READWRITE(obj.nValue, obj.scriptPubKey); }
};

// Bits of the flags byte that follows the marker in the extended form.
constexpr uint8_t TX_FLAG_WITNESS = 0x01;
constexpr uint8_t TX_FLAG_MWEB = 0x08;

struct CMutableTransaction;
class CTransaction;

// Writes either transaction type; the stream's version decides whether witness and MWEB
// data are included.
template <typename Stream, typename TxType>
void WriteTransaction(Stream& s, const TxType& tx)
{
    const bool allow_witness = !(s.GetVersion() & STREAM_NO_WITNESS);
    const bool allow_mweb = !(s.GetVersion() & STREAM_NO_MWEB);

    Serialize(s, tx.nVersion);
    uint8_t flags = 0;
    if (allow_witness && tx.HasWitness()) flags |= TX_FLAG_WITNESS;
    if (allow_mweb && (tx.m_is_hogex || tx.m_mweb_tx)) flags |= TX_FLAG_MWEB;
    if (flags) {
        // Marker: an empty input list, then the flags.
        WriteLE8(s, 0);
        WriteLE8(s, flags);
    }
    Serialize(s, tx.vin);
    Serialize(s, tx.vout);
    if (flags & TX_FLAG_WITNESS) {
        for (const CTxIn& in : tx.vin) Serialize(s, in.scriptWitness.stack);
    }
    if (flags & TX_FLAG_MWEB) {
        if (tx.m_mweb_tx) {
            WriteLE8(s, 1);
            tx.m_mweb_tx->Serialize(s);
        } else {
            WriteLE8(s, 0);
        }
    }
    Serialize(s, tx.nLockTime);
}

template <typename Stream, typename TxType>
void WriteMutableTransaction(Stream& s, const TxType& tx)
{
    WriteTransaction(s, tx);
}

template <typename Stream, typename TxType>
void WriteMutableTransactionAlt(Stream& s, const TxType& tx)
{
    WriteTransaction(s, tx);
}

// Reads into a freshly made mutable transaction; the stream's version decides which form
// is expected. Failures throw StreamFailure; the caller discards the transaction.
template <typename Stream>
void ReadTransaction(Stream& s, CMutableTransaction& tx);

// A transaction under construction; every field is writable.
struct CMutableTransaction {
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    int32_t nVersion{2};
    uint32_t nLockTime{0};
    mw::Transaction::CPtr m_mweb_tx;
    bool m_is_hogex{false};

    CMutableTransaction() = default;
    explicit CMutableTransaction(const CTransaction& tx);

    bool HasWitness() const
    {
        for (const CTxIn& in : vin) {
            if (!in.scriptWitness.IsNull()) return true;
        }
        return false;
    }
    bool HasMWEBTx() const { return m_mweb_tx != nullptr; }

    // Computed afresh on every call.
    uint256 CalcTxHash() const;
    uint256 GetHash() const { return CalcTxHash(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteTransaction(s, *this);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ReadTransaction(s, *this);
    }
};

// An output named either by outpoint or by MWEB output id. Outpoints order first.
using OutputIndex = std::variant<COutPoint, mw::Hash>;

// An output as the wallet sees it: its index and, for transparent outputs built from a
// transaction, a copy of the output.
class CTxOutRef
{
    OutputIndex m_index;
    std::optional<CTxOut> m_txout;

public:
    // A null outpoint without an output.
    CTxOutRef() = default;
    CTxOutRef(OutputIndex index, CTxOut txout) : m_index(std::move(index)), m_txout(std::move(txout)) {}
    explicit CTxOutRef(mw::Hash output_id) : m_index(std::move(output_id)) {}

    const OutputIndex& GetIndex() const { return m_index; }
    bool IsMWEB() const { return std::holds_alternative<mw::Hash>(m_index); }
    const mw::Hash& GetMWEBOutputId() const;
    const COutPoint& GetOutPoint() const;
    const CTxOut& GetTxOut() const;
    const CScript& GetOutputScript() const;
};

// An input as the wallet sees it: a whole transparent input, or the MWEB output id an
// MWEB input spends.
class CTxInRef
{
    std::variant<CTxIn, mw::Hash> m_input;

public:
    explicit CTxInRef(CTxIn input) : m_input(std::move(input)) {}
    explicit CTxInRef(mw::Hash output_id) : m_input(std::move(output_id)) {}

    bool IsMWEB() const { return std::holds_alternative<mw::Hash>(m_input); }
    const mw::Hash& GetMWEBOutputId() const;
    const CTxIn& GetCanonicalInput() const;
    OutputIndex GetSpentIndex() const;
};

// The immutable transaction, shared by pointer; both ids are computed once, at
// construction.
class CTransaction
{
public:
    const std::vector<CTxIn> vin;
    const std::vector<CTxOut> vout;
    const int32_t nVersion;
    const uint32_t nLockTime;
    const mw::Transaction::CPtr m_mweb_tx;
    const bool m_is_hogex;

private:
    const uint256 m_txid;
    const uint256 m_wtxid;

    uint256 ComputeTxid() const;
    uint256 ComputeWtxid() const;

public:
    // No inputs or outputs, version 2, both ids zero.
    CTransaction();
    explicit CTransaction(const CMutableTransaction& tx);
    explicit CTransaction(CMutableTransaction&& tx);

    const uint256& GetHash() const { return m_txid; }
    const uint256& GetWitnessHash() const { return m_wtxid; }

    bool HasWitness() const
    {
        for (const CTxIn& in : vin) {
            if (!in.scriptWitness.IsNull()) return true;
        }
        return false;
    }
    bool HasMWEBTx() const { return m_mweb_tx != nullptr; }
    bool IsHogEx() const { return m_is_hogex; }
    // An MWEB part and neither transparent inputs nor outputs.
    bool IsMWEBOnly() const { return HasMWEBTx() && vin.empty() && vout.empty(); }
    bool IsCoinBase() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }

    // Sum of the output values; throws std::runtime_error when a value or a running
    // total leaves 0..MAX_MONEY.
    CAmount GetValueOut() const;
    // Size of the full serialization, witness and MWEB data included.
    uint64_t GetTotalSize() const;

    std::string ToText() const;

    CTxOutRef MakeOutputRefAt(size_t index) const;
    CTxOutRef MakeOutputRef(const OutputIndex& index) const;
    std::vector<CTxInRef> ListInputRefs() const;
    std::vector<CTxOutRef> ListOutputRefs() const;

    friend bool operator==(const CTransaction& a, const CTransaction& b) { return a.m_txid == b.m_txid; }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return !(a == b); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteTransaction(s, *this);
    }
};

using CTransactionRef = std::shared_ptr<const CTransaction>;

template <typename Tx>
CTransactionRef MakeTransactionRef(Tx&& tx)
{
    return std::make_shared<const CTransaction>(std::forward<Tx>(tx));
}

template <typename Stream>
void ReadTransaction(Stream& s, CMutableTransaction& tx)
{
    const bool allow_witness = !(s.GetVersion() & STREAM_NO_WITNESS);
    const bool allow_mweb = !(s.GetVersion() & STREAM_NO_MWEB);

    Unserialize(s, tx.nVersion);
    uint8_t flags = 0;
    tx.vin.clear();
    tx.vout.clear();
    Unserialize(s, tx.vin);
    if (tx.vin.empty() && allow_witness) {
        // Either the marker of the extended form or an empty transaction.
        flags = ReadLE8(s);
        if (flags != 0) {
            Unserialize(s, tx.vin);
            Unserialize(s, tx.vout);
        }
    } else {
        Unserialize(s, tx.vout);
    }
    if (flags & TX_FLAG_WITNESS) {
        flags ^= TX_FLAG_WITNESS;
        for (CTxIn& in : tx.vin) Unserialize(s, in.scriptWitness.stack);
        if (!tx.HasWitness()) ThrowStreamFailure("Superfluous witness record");
    }
    if ((flags & TX_FLAG_MWEB) && allow_mweb) {
        flags ^= TX_FLAG_MWEB;
        if (ReadLE8(s) == 1) ReadMwebTransaction(s, tx.m_mweb_tx);
        if (!tx.m_mweb_tx) {
            if (tx.vout.empty()) ThrowStreamFailure("Missing HogEx output");
            tx.m_is_hogex = true;
        }
    }
    if (flags) ThrowStreamFailure("Unknown transaction optional data");
    Unserialize(s, tx.nLockTime);
}

// Reads a transaction and makes the shared immutable one; the pointer is replaced only
// after a complete read.
template <typename Stream>
void ReadTransactionRef(Stream& s, CTransactionRef& ref)
{
    CMutableTransaction tx;
    ReadTransaction(s, tx);
    ref = MakeTransactionRef(std::move(tx));
}

// Shared transactions serialize as the transaction itself, with no presence byte.
template <typename Stream>
void Serialize(Stream& s, const CTransactionRef& ref)
{
    WriteTransaction(s, *ref);
}

template <typename Stream>
void Unserialize(Stream& s, CTransactionRef& ref)
{
    ReadTransactionRef(s, ref);
}

// "kern(kernel_id:{}, commit:{}, pegin: {}, pegout: {}, fee: {})".
std::string FormatKernelText(const Kernel& kernel);

#endif // TVR_PRIMITIVES_TRANSACTION_H
