/*
 * Reads, writes, merges, signs and extracts partially signed transactions. Parsing runs from
 * PsbtFromBase64 through PsbtFromBytes to Psbt::ReadFrom, which reads the global map and then one
 * map per transaction input and output; parse failures travel as exceptions up to PsbtFromBytes,
 * which turns them into an error text. Signing copies an input map into a ScriptSigningData, runs
 * the script signer and stores the result back. Maps belong to inputs and outputs by position, so
 * the two vectors must keep the lengths of vin and vout. Final scripts supersede an input's
 * partial data.
 */
#include <psbt.h>

#include <serialize.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cassert>
#include <exception>
#include <set>

namespace {

constexpr unsigned char PSBT_MAGIC[5] = {'p', 's', 'b', 't', 0xff};

// Record types of the global, input and output maps.
constexpr uint8_t GLOBAL_UNSIGNED_TX = 0x00;
// A type number has meaning only within its own map: 0x00 is the unsigned transaction in the
// global map, the full previous transaction in an input map and the redeem script in an output
// map.
constexpr uint8_t IN_NON_WITNESS_UTXO = 0x00;
constexpr uint8_t IN_WITNESS_UTXO = 0x01;
constexpr uint8_t IN_PARTIAL_SIG = 0x02;
constexpr uint8_t IN_SIGHASH = 0x03;
constexpr uint8_t IN_REDEEMSCRIPT = 0x04;
constexpr uint8_t IN_WITNESSSCRIPT = 0x05;
constexpr uint8_t IN_BIP32_DERIVATION = 0x06;
constexpr uint8_t IN_SCRIPTSIG = 0x07;
constexpr uint8_t IN_SCRIPTWITNESS = 0x08;
constexpr uint8_t OUT_REDEEMSCRIPT = 0x00;
constexpr uint8_t OUT_WITNESSSCRIPT = 0x01;
constexpr uint8_t OUT_BIP32_DERIVATION = 0x02;

// Read back as a key of length zero, which is how the map readers recognize the end of a map.
constexpr uint8_t SEPARATOR = 0x00;

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(CDataStream& s)
{
    Bytes v;
    Unserialize(s, v);
    return v;
}

// A value whose bytes hold a further serialization that must use exactly the stated
// length.
template <typename ReadValue>
void ReadSizedValue(CDataStream& s, ReadValue&& read_value)
{
    // The stated length does not limit read_value; the bytes it consumed are compared afterwards.
    // If 40 is stated and the value takes 31, this throws instead of letting the other 9 bytes be
    // read as the next key.
    const uint64_t length = ReadCompactSize(s);
    const size_t before = s.size();
    read_value();
    if (before - s.size() != length) ThrowStreamFailure("Size of value was not the stated size");
}

// Keeps the key whole, type byte included, so that WriteUnknownRecords can write the record back
// unchanged. A repeated key is refused before its value is read.
void ReadUnknownRecord(CDataStream& s, const Bytes& key, PsbtUnknownRecords& unknown)
{
    if (unknown.count(key) > 0) ThrowStreamFailure("Duplicate Key, key for unknown value already provided");
    unknown.emplace(key, ReadBytes(s));
}

// Notes the whole key and refuses a repeated one, then a key longer than its type byte.
void CheckOneByteKey(std::set<Bytes>& seen, const Bytes& key, const char* duplicate, const char* too_long)
{
    // The caller's set lives for one map, so the next input may use the same key again. A second
    // {0x04} is reported as a duplicate, while {0x04, 0x01} is a different key and is reported as
    // too long.
    if (!seen.insert(key).second) ThrowStreamFailure(duplicate);
    if (key.size() != 1) ThrowStreamFailure(too_long);
}

// Both 33- and 65-byte keys, valid by their header and on the curve.
CPubKey ReadRecordPubKey(const Bytes& key)
{
    // Skips the type byte. Callers have already checked that the key has 34 or 66 bytes, so a
    // public key of 33 or 65 bytes remains.
    const CPubKey pubkey(key.begin() + 1, key.end());
    if (!pubkey.IsValidPoint()) ThrowStreamFailure("Invalid pubkey");
    return pubkey;
}

void WriteUnknownRecords(CDataStream& s, const PsbtUnknownRecords& unknown)
{
    for (const auto& [key, value] : unknown) {
        Serialize(s, key);
        Serialize(s, value);
    }
}

// Computes the length of the plain form without producing it, because the length has to be written
// first. It must agree field by field with what WriteTransaction emits under the two flags used
// below; otherwise ReadSizedValue rejects the record when it is read back.
template <typename TxType>
uint64_t StrippedTransactionSize(const TxType& tx)
{
    // Version and lock time take 4 bytes each. One input with an empty scriptSig and one output
    // with a 22-byte script give 4 + 1 + 41 + 1 + 31 + 4 = 82.
    uint64_t size = 4 + CompactSizeLength(tx.vin.size());
    for (const CTxIn& in : tx.vin) {
        size += 32 + 4 + CompactSizeLength(in.scriptSig.size()) + in.scriptSig.size() + 4;
    }
    size += CompactSizeLength(tx.vout.size());
    for (const CTxOut& out : tx.vout) {
        size += 8 + CompactSizeLength(out.scriptPubKey.size()) + out.scriptPubKey.size();
    }
    return size + 4;
}

template <typename TxType>
void WriteStrippedTransaction(CDataStream& s, const TxType& tx)
{
    PutCompactSize(s, StrippedTransactionSize(tx));
    // The flags are added to the stream's own version, so witness and MWEB data are left out
    // whatever the caller's stream would allow.
    VersionOverrideStream<CDataStream> stripped(s, s.GetType(), s.GetVersion() | STREAM_NO_WITNESS | STREAM_NO_MWEB);
    WriteTransaction(stripped, tx);
}

void WriteScriptRecord(CDataStream& s, uint8_t type, const CScript& script)
{
    WritePsbtKeyType(s, type);
    Serialize(s, script);
}

// Empties a script and gives back its storage.
void ReleaseScript(CScript& script) { CScript().swap(script); }

} // namespace

// ---------------------------------------------------------------------------
// Input and output maps

bool PsbtInputMap::IsNull() const
{
    return !m_prev_tx && m_prev_out.IsNull() && m_partial_sigs.empty() && m_unknown.empty() && m_key_paths.empty() &&
           m_redeem_script.empty() && m_witness_script.empty();
}

// Either one is enough: a native witness spend has an empty scriptSig, and a legacy spend has an
// empty witness.
bool PsbtInputMap::HasFinalScripts() const
{
    return !m_final_script_sig.empty() || !m_final_witness.stack.empty();
}

void PsbtInputMap::CopyIntoSigningData(ScriptSigningData& sigdata) const
{
    if (!m_final_script_sig.empty()) {
        sigdata.scriptSig = m_final_script_sig;
        sigdata.complete = true;
    }
    // Tested apart from the scriptSig, because a witness script nested in P2SH needs both.
    if (!m_final_witness.IsNull()) {
        sigdata.scriptWitness = m_final_witness;
        sigdata.complete = true;
    }
    // With final scripts present the partial signatures, scripts and key paths are not handed
    // over, as there is nothing left to build from them.
    if (sigdata.complete) return;

    sigdata.signatures.insert(m_partial_sigs.begin(), m_partial_sigs.end());
    if (!m_redeem_script.empty()) sigdata.redeem_script = m_redeem_script;
    if (!m_witness_script.empty()) sigdata.witness_script = m_witness_script;
    // m_key_paths is keyed by public key and misc_pubkeys by key id. The pair carries the full key
    // along, so TakeFromSigningData can rebuild the first form from the second.
    for (const auto& [pubkey, origin] : m_key_paths) {
        sigdata.misc_pubkeys.emplace(pubkey.ComputeKeyId(), std::make_pair(pubkey, origin));
    }
}

void PsbtInputMap::TakeFromSigningData(const ScriptSigningData& sigdata)
{
    // A complete result replaces the pieces it was built from. The spent-output fields, the
    // sighash type and the unknown records stay as they are.
    if (sigdata.complete) {
        m_partial_sigs.clear();
        m_key_paths.clear();
        ReleaseScript(m_redeem_script);
        ReleaseScript(m_witness_script);
        if (!sigdata.scriptSig.empty()) m_final_script_sig = sigdata.scriptSig;
        if (!sigdata.scriptWitness.IsNull()) m_final_witness = sigdata.scriptWitness;
        return;
    }
    // An incomplete result only adds. Inserting does not replace, so a signature already held for
    // a key id is kept, and a script is taken only where none is set.
    m_partial_sigs.insert(sigdata.signatures.begin(), sigdata.signatures.end());
    if (m_redeem_script.empty() && !sigdata.redeem_script.empty()) m_redeem_script = sigdata.redeem_script;
    if (m_witness_script.empty() && !sigdata.witness_script.empty()) m_witness_script = sigdata.witness_script;
    for (const auto& [id, entry] : sigdata.misc_pubkeys) m_key_paths.emplace(entry.first, entry.second);
}

// This map wins where both hold a value: single fields are filled only when empty, and inserting
// skips keys already present. The order of merging therefore matters when two maps disagree.
void PsbtInputMap::Merge(const PsbtInputMap& other)
{
    if (!m_prev_tx && other.m_prev_tx) m_prev_tx = other.m_prev_tx;
    if (m_prev_out.IsNull() && !other.m_prev_out.IsNull()) m_prev_out = other.m_prev_out;
    m_partial_sigs.insert(other.m_partial_sigs.begin(), other.m_partial_sigs.end());
    m_key_paths.insert(other.m_key_paths.begin(), other.m_key_paths.end());
    m_unknown.insert(other.m_unknown.begin(), other.m_unknown.end());
    if (m_redeem_script.empty() && !other.m_redeem_script.empty()) m_redeem_script = other.m_redeem_script;
    if (m_witness_script.empty() && !other.m_witness_script.empty()) m_witness_script = other.m_witness_script;
    if (m_final_script_sig.empty() && !other.m_final_script_sig.empty()) m_final_script_sig = other.m_final_script_sig;
    if (m_final_witness.IsNull() && !other.m_final_witness.IsNull()) m_final_witness = other.m_final_witness;
}

void PsbtInputMap::ReadFrom(CDataStream& s)
{
    // Tracks the one-byte keys only. Partial signatures, key paths and unknown records find their
    // duplicates in the containers they are stored in.
    std::set<Bytes> seen;
    // The empty key is the only normal way out. Running out of bytes first ends the loop and
    // reaches the throw below it.
    while (!s.empty()) {
        const Bytes key = ReadBytes(s);
        if (key.empty()) return;
        switch (key[0]) {
        case IN_NON_WITNESS_UTXO:
            CheckOneByteKey(seen, key, "Duplicate Key, input non-witness utxo already provided",
                            "Non-witness utxo key is more than one byte type");
            ReadSizedValue(s, [&] {
                // Witness data is allowed here; MWEB data as the stream's version says.
                VersionOverrideStream<CDataStream> vs(s, s.GetType(), s.GetVersion() & ~STREAM_NO_WITNESS);
                ReadTransactionRef(vs, m_prev_tx);
            });
            break;
        case IN_WITNESS_UTXO:
            CheckOneByteKey(seen, key, "Duplicate Key, input witness utxo already provided",
                            "Witness utxo key is more than one byte type");
            ReadSizedValue(s, [&] { Unserialize(s, m_prev_out); });
            break;
        case IN_PARTIAL_SIG: {
            // The key is the type byte followed by a compressed or uncompressed public key, so 34
            // or 66 bytes.
            if (key.size() != CPubKey::COMPRESSED_SIZE + 1 && key.size() != CPubKey::SIZE + 1) {
                ThrowStreamFailure("Size of key was not the expected size for the type partial signature pubkey");
            }
            const CPubKey pubkey = ReadRecordPubKey(key);
            const KeyId id = pubkey.ComputeKeyId();
            // Checked before the signature is read, since emplace would otherwise silently drop
            // the second one.
            if (m_partial_sigs.count(id) > 0) {
                ThrowStreamFailure("Duplicate Key, input partial signature for pubkey already provided");
            }
            Bytes sig = ReadBytes(s);
            m_partial_sigs.emplace(id, std::make_pair(pubkey, std::move(sig)));
            break;
        }
        case IN_SIGHASH:
            CheckOneByteKey(seen, key, "Duplicate Key, input sighash type already provided",
                            "Sighash type key is more than one byte type");
            ReadSizedValue(s, [&] { Unserialize(s, m_sighash); });
            break;
        case IN_REDEEMSCRIPT:
            CheckOneByteKey(seen, key, "Duplicate Key, input redeemScript already provided",
                            "Input redeemScript key is more than one byte type");
            // The script's own length prefix doubles as the length of the record's value, so
            // ReadSizedValue is not needed here.
            Unserialize(s, m_redeem_script);
            break;
        case IN_WITNESSSCRIPT:
            CheckOneByteKey(seen, key, "Duplicate Key, input witnessScript already provided",
                            "Input witnessScript key is more than one byte type");
            Unserialize(s, m_witness_script);
            break;
        case IN_BIP32_DERIVATION:
            ReadPsbtKeyPathRecord(s, key, m_key_paths);
            break;
        case IN_SCRIPTSIG:
            CheckOneByteKey(seen, key, "Duplicate Key, input final scriptSig already provided",
                            "Final scriptSig key is more than one byte type");
            Unserialize(s, m_final_script_sig);
            break;
        case IN_SCRIPTWITNESS:
            CheckOneByteKey(seen, key, "Duplicate Key, input final scriptWitness already provided",
                            "Final scriptWitness key is more than one byte type");
            // The stack starts with an item count and not a byte length, so the record has an
            // outer length that must be checked against it.
            ReadSizedValue(s, [&] { Unserialize(s, m_final_witness.stack); });
            break;
        default:
            ReadUnknownRecord(s, key, m_unknown);
            break;
        }
    }
    ThrowStreamFailure("Separator is missing at the end of an input map");
}

// Writes the known records in ascending type order, then the unknown ones, then the separator.
// ReadFrom does not depend on that order.
void PsbtInputMap::WriteTo(CDataStream& s) const
{
    if (m_prev_tx) {
        WritePsbtKeyType(s, IN_NON_WITNESS_UTXO);
        SerializeTransactionForPsbt(s, *m_prev_tx);
    }
    if (!m_prev_out.IsNull()) {
        WritePsbtKeyType(s, IN_WITNESS_UTXO);
        const size_t script_size = m_prev_out.scriptPubKey.size();
        // The value is an 8-byte amount and a length-prefixed script. A 22-byte script gives 8 + 1
        // + 22 = 31.
        PutCompactSize(s, 8 + CompactSizeLength(script_size) + script_size);
        Serialize(s, m_prev_out);
    }
    // Partial data can still be in memory next to final scripts, for example after a Merge, but it
    // is not written once the input is final.
    if (m_final_script_sig.empty() && m_final_witness.IsNull()) {
        for (const auto& [id, entry] : m_partial_sigs) {
            const CPubKey& pubkey = entry.first;
            // The public key is part of the record's key, behind the type byte; the signature
            // alone is the value. That lets one map hold a signature for each of several public
            // keys.
            PutCompactSize(s, 1 + pubkey.size());
            WriteLE8(s, IN_PARTIAL_SIG);
            s.write(pubkey.data(), pubkey.size());
            Serialize(s, entry.second);
        }
        // Zero stands for "not set" and writes no record. Any positive type is written as a 4-byte
        // value.
        if (m_sighash > 0) {
            WritePsbtKeyType(s, IN_SIGHASH);
            PutCompactSize(s, 4);
            Serialize(s, static_cast<int32_t>(m_sighash));
        }
        if (!m_redeem_script.empty()) WriteScriptRecord(s, IN_REDEEMSCRIPT, m_redeem_script);
        if (!m_witness_script.empty()) WriteScriptRecord(s, IN_WITNESSSCRIPT, m_witness_script);
        WritePsbtKeyPaths(s, m_key_paths, IN_BIP32_DERIVATION);
    }
    if (!m_final_script_sig.empty()) WriteScriptRecord(s, IN_SCRIPTSIG, m_final_script_sig);
    if (!m_final_witness.IsNull()) {
        WritePsbtKeyType(s, IN_SCRIPTWITNESS);
        WritePsbtWitnessStack(s, m_final_witness);
    }
    WriteUnknownRecords(s, m_unknown);
    WriteLE8(s, SEPARATOR);
}

bool PsbtOutputMap::IsNull() const
{
    return m_redeem_script.empty() && m_witness_script.empty() && m_key_paths.empty() && m_unknown.empty();
}

void PsbtOutputMap::CopyIntoSigningData(ScriptSigningData& sigdata) const
{
    if (!m_redeem_script.empty()) sigdata.redeem_script = m_redeem_script;
    if (!m_witness_script.empty()) sigdata.witness_script = m_witness_script;
    for (const auto& [pubkey, origin] : m_key_paths) {
        sigdata.misc_pubkeys.emplace(pubkey.ComputeKeyId(), std::make_pair(pubkey, origin));
    }
}

// Unlike the input version, this ignores sigdata.complete: an output map has no place for final
// scripts or signatures, so only scripts and key origins are taken.
void PsbtOutputMap::TakeFromSigningData(const ScriptSigningData& sigdata)
{
    if (m_redeem_script.empty() && !sigdata.redeem_script.empty()) m_redeem_script = sigdata.redeem_script;
    if (m_witness_script.empty() && !sigdata.witness_script.empty()) m_witness_script = sigdata.witness_script;
    for (const auto& [id, entry] : sigdata.misc_pubkeys) m_key_paths.emplace(entry.first, entry.second);
}

// Follows the same rule as for inputs: what is already here is kept, and the other map only fills
// gaps.
void PsbtOutputMap::Merge(const PsbtOutputMap& other)
{
    m_key_paths.insert(other.m_key_paths.begin(), other.m_key_paths.end());
    m_unknown.insert(other.m_unknown.begin(), other.m_unknown.end());
    if (m_redeem_script.empty() && !other.m_redeem_script.empty()) m_redeem_script = other.m_redeem_script;
    if (m_witness_script.empty() && !other.m_witness_script.empty()) m_witness_script = other.m_witness_script;
}

void PsbtOutputMap::ReadFrom(CDataStream& s)
{
    // The numbering differs from the input map: 0x02 is a key path here and a partial signature
    // there. Types from 0x03 upwards are kept as unknown records.
    std::set<Bytes> seen;
    while (!s.empty()) {
        const Bytes key = ReadBytes(s);
        if (key.empty()) return;
        switch (key[0]) {
        case OUT_REDEEMSCRIPT:
            CheckOneByteKey(seen, key, "Duplicate Key, output redeemScript already provided",
                            "Output redeemScript key is more than one byte type");
            Unserialize(s, m_redeem_script);
            break;
        case OUT_WITNESSSCRIPT:
            CheckOneByteKey(seen, key, "Duplicate Key, output witnessScript already provided",
                            "Output witnessScript key is more than one byte type");
            Unserialize(s, m_witness_script);
            break;
        case OUT_BIP32_DERIVATION:
            ReadPsbtKeyPathRecord(s, key, m_key_paths);
            break;
        default:
            ReadUnknownRecord(s, key, m_unknown);
            break;
        }
    }
    ThrowStreamFailure("Separator is missing at the end of an output map");
}

void PsbtOutputMap::WriteTo(CDataStream& s) const
{
    if (!m_redeem_script.empty()) WriteScriptRecord(s, OUT_REDEEMSCRIPT, m_redeem_script);
    if (!m_witness_script.empty()) WriteScriptRecord(s, OUT_WITNESSSCRIPT, m_witness_script);
    WritePsbtKeyPaths(s, m_key_paths, OUT_BIP32_DERIVATION);
    WriteUnknownRecords(s, m_unknown);
    WriteLE8(s, SEPARATOR);
}

// ---------------------------------------------------------------------------
// Whole PSBTs

Psbt::Psbt(const CMutableTransaction& tx) : m_tx(tx), m_inputs(tx.vin.size()), m_outputs(tx.vout.size()) {}

bool Psbt::IsNull() const
{
    return !m_tx && m_inputs.empty() && m_outputs.empty() && m_unknown.empty();
}

bool Psbt::AddInput(const CTxIn& txin, PsbtInputMap& input)
{
    assert(m_tx);
    // An equal input is refused before anything is changed, so on false both the PSBT and the
    // caller's map are as before.
    if (std::find(m_tx->vin.begin(), m_tx->vin.end(), txin) != m_tx->vin.end()) return false;
    m_tx->vin.push_back(txin);
    // A signature made for a different transaction does not fit this one. The parameter is a
    // non-const reference, so the caller's map loses its signatures and final scripts too.
    input.m_partial_sigs.clear();
    ReleaseScript(input.m_final_script_sig);
    input.m_final_witness.SetNull();
    m_inputs.push_back(input);
    return true;
}

bool Psbt::AddOutput(const CTxOut& txout, const PsbtOutputMap& output)
{
    assert(m_tx);
    // The transaction and the map vector grow together, so output i keeps its map at index i.
    // Equal outputs are allowed, unlike equal inputs.
    m_tx->vout.push_back(txout);
    m_outputs.push_back(output);
    return true;
}

bool Psbt::GetInputSpentOutput(CTxOut& out, int input_index) const
{
    assert(m_tx);
    assert(input_index >= 0 && static_cast<size_t>(input_index) < m_inputs.size());
    const PsbtInputMap& input = m_inputs[input_index];
    // The full previous transaction takes precedence over the single stored output. An output
    // number beyond its vout returns false without falling back, and out is then left untouched.
    if (input.m_prev_tx) {
        const uint32_t n = m_tx->vin[input_index].prevout.n;
        if (n >= input.m_prev_tx->vout.size()) return false;
        out = input.m_prev_tx->vout[n];
        return true;
    }
    if (!input.m_prev_out.IsNull()) {
        out = input.m_prev_out;
        return true;
    }
    return false;
}

bool Psbt::Merge(const Psbt& other)
{
    assert(m_tx && other.m_tx);
    // Equal hashes mean the same inputs and outputs in the same order, which is what allows
    // merging by index below. A mismatch returns before anything is changed.
    if (m_tx->CalcTxHash() != other.m_tx->CalcTxHash()) return false;
    for (size_t i = 0; i < m_inputs.size() && i < other.m_inputs.size(); ++i) m_inputs[i].Merge(other.m_inputs[i]);
    for (size_t i = 0; i < m_outputs.size() && i < other.m_outputs.size(); ++i) {
        m_outputs[i].Merge(other.m_outputs[i]);
    }
    m_unknown.insert(other.m_unknown.begin(), other.m_unknown.end());
    return true;
}

// Expects an empty object. Maps are appended to m_inputs and m_outputs and the totals are compared
// with the transaction, so entries from before would make the counts fail.
void Psbt::ReadFrom(CDataStream& s)
{
    unsigned char magic[5];
    s.read(magic, 5);
    if (!std::equal(magic, magic + 5, PSBT_MAGIC)) ThrowStreamFailure("Invalid PSBT magic bytes");

    std::set<Bytes> seen;
    while (true) {
        if (s.empty()) ThrowStreamFailure("Separator is missing at the end of the global map");
        const Bytes key = ReadBytes(s);
        if (key.empty()) break;
        if (key[0] == GLOBAL_UNSIGNED_TX) {
            CheckOneByteKey(seen, key, "Duplicate Key, unsigned tx already provided",
                            "Global unsigned tx key is more than one byte type");
            CMutableTransaction tx;
            // Read in the plain form only. With witness parsing on, the zero count of a
            // transaction without inputs could be taken for the marker of the extended format.
            ReadSizedValue(s, [&] {
                VersionOverrideStream<CDataStream> vs(s, s.GetType(), s.GetVersion() | STREAM_NO_WITNESS | STREAM_NO_MWEB);
                ReadTransaction(vs, tx);
            });
            for (const CTxIn& in : tx.vin) {
                if (!in.scriptSig.empty() || !in.scriptWitness.IsNull()) {
                    ThrowStreamFailure("Unsigned tx does not have empty scriptSigs and scriptWitnesses.");
                }
            }
            m_tx = std::move(tx);
        } else {
            ReadUnknownRecord(s, key, m_unknown);
        }
    }
    // Checked only after the whole global map, since the transaction may come after unknown
    // records. Everything below needs its input and output counts.
    if (!m_tx) ThrowStreamFailure("No unsigned transcation was provided");

    size_t i = 0;
    // Ends when the data runs out or each input has its map. With two inputs and data for one, a
    // single map is stored and the count check below throws.
    while (!s.empty() && i < m_tx->vin.size()) {
        PsbtInputMap input;
        input.ReadFrom(s);
        m_inputs.push_back(input);
        // Ties the supplied transaction to the outpoint it is meant to describe. A map that holds
        // only a witness UTXO has no hash to compare.
        if (input.m_prev_tx && input.m_prev_tx->GetHash() != m_tx->vin[i].prevout.hash) {
            ThrowStreamFailure("Non-witness UTXO does not match outpoint hash");
        }
        ++i;
    }
    if (m_inputs.size() != m_tx->vin.size()) {
        ThrowStreamFailure("Inputs provided does not match the number of inputs in transaction.");
    }

    i = 0;
    // Bytes after the last output map are left in the stream for the caller to judge.
    while (!s.empty() && i < m_tx->vout.size()) {
        PsbtOutputMap output;
        output.ReadFrom(s);
        m_outputs.push_back(output);
        ++i;
    }
    if (m_outputs.size() != m_tx->vout.size()) {
        ThrowStreamFailure("Outputs provided does not match the number of outputs in transaction.");
    }
}

void Psbt::Serialize(CDataStream& s) const { SerializePSBT(s, *this); }

void SerializePSBT(CDataStream& s, const Psbt& psbt)
{
    // These checks come before the first write, so a PSBT refused by them leaves the stream
    // unchanged.
    if (!psbt.m_tx) ThrowStreamFailure("No unsigned transcation was provided");
    // The format has no place for MWEB data; writing would silently drop it.
    if (psbt.m_tx->HasMWEBTx() || psbt.m_tx->m_is_hogex) {
        ThrowStreamFailure("A PSBT cannot hold a transaction with MWEB data or a HogEx transaction");
    }
    s.write(PSBT_MAGIC, sizeof(PSBT_MAGIC));
    WritePsbtKeyType(s, GLOBAL_UNSIGNED_TX);
    SerializeTransactionForPsbt(s, *psbt.m_tx);
    WriteUnknownRecords(s, psbt.m_unknown);
    WriteLE8(s, SEPARATOR);
    // No map counts are written. The reader derives them from the unsigned transaction, so the
    // vectors must match vin and vout or the result cannot be read back.
    for (const PsbtInputMap& input : psbt.m_inputs) input.WriteTo(s);
    for (const PsbtOutputMap& output : psbt.m_outputs) output.WriteTo(s);
}

void ReadPsbtKeyPathRecord(CDataStream& s, const std::vector<unsigned char>& key, PsbtKeyPaths& paths)
{
    if (key.size() != CPubKey::COMPRESSED_SIZE + 1 && key.size() != CPubKey::SIZE + 1) {
        ThrowStreamFailure("Size of key was not the expected size for the type BIP32 keypath");
    }
    const CPubKey pubkey = ReadRecordPubKey(key);
    // The map that receives the path also serves as the duplicate check, so both map readers can
    // call this without a set of seen keys.
    if (paths.count(pubkey) > 0) ThrowStreamFailure("Duplicate Key, pubkey derivation path already provided");
    const uint64_t length = ReadCompactSize(s);
    // The value is a 4-byte fingerprint and 4 bytes per step: 12 means two steps, 4 means an empty
    // path, and 0 or 10 is refused.
    if (length == 0 || length % 4 != 0) ThrowStreamFailure("Invalid length for HD key path");
    KeyOrigin origin;
    s.read(origin.fingerprint, 4);
    // Steps are appended as they arrive, so a false length allocates nothing ahead.
    for (uint64_t i = 4; i < length; i += 4) origin.path.push_back(ReadLE32(s));
    paths.emplace(pubkey, std::move(origin));
}

void WritePsbtKeyType(CDataStream& s, uint8_t type)
{
    // The key is the type byte alone, so its length is always 1; type 0x04 is written as the bytes
    // 01 04.
    PutCompactSize(s, 1);
    WriteLE8(s, type);
}

void WritePsbtKeyPaths(CDataStream& s, const PsbtKeyPaths& paths, uint8_t type)
{
    for (const auto& [pubkey, origin] : paths) {
        // Records before the invalid key are already in the stream when this throws, so the output
        // is incomplete and must be dropped.
        if (!pubkey.IsValid()) ThrowStreamFailure("Invalid CPubKey being serialized");
        PutCompactSize(s, 1 + pubkey.size());
        WriteLE8(s, type);
        s.write(pubkey.data(), pubkey.size());
        // Fingerprint plus steps: a path of three steps gives 4 + 12 = 16 bytes.
        PutCompactSize(s, 4 + 4 * static_cast<uint64_t>(origin.path.size()));
        s.write(origin.fingerprint, 4);
        for (const uint32_t step : origin.path) WriteLE32(s, step);
    }
}

void SerializeTransactionForPsbt(CDataStream& s, const CMutableTransaction& tx) { WriteStrippedTransaction(s, tx); }

void SerializeTransactionForPsbt(CDataStream& s, const CTransaction& tx) { WriteStrippedTransaction(s, tx); }

void WritePsbtWitnessStack(CDataStream& s, const CScriptWitness& witness)
{
    // Counts the item count and each item with its prefix. Items of 72 and 33 bytes give 1 + 73 +
    // 34 = 108.
    uint64_t length = CompactSizeLength(witness.stack.size());
    for (const auto& item : witness.stack) length += CompactSizeLength(item.size()) + item.size();
    PutCompactSize(s, length);
    Serialize(s, witness.stack);
}

// ---------------------------------------------------------------------------
// Roles

std::string PsbtRoleName(PsbtRole role)
{
    switch (role) {
    case PsbtRole::CREATOR: return "creator";
    case PsbtRole::UPDATER: return "updater";
    case PsbtRole::SIGNER: return "signer";
    case PsbtRole::FINALIZER: return "finalizer";
    case PsbtRole::EXTRACTOR: return "extractor";
    }
    // Reached only for a value that is not one of the enumerators. Where assertions are disabled,
    // the caller gets an empty string.
    assert(false);
    return {};
}

// An input that holds some partial signatures still counts as unsigned; only final scripts take it
// off the count.
size_t CountUnsignedPsbtInputs(const Psbt& psbt)
{
    return static_cast<size_t>(std::count_if(psbt.m_inputs.begin(), psbt.m_inputs.end(),
                                             [](const PsbtInputMap& input) { return !input.HasFinalScripts(); }));
}

bool SignPsbtInput(const SigningProvider& provider, Psbt& psbt, int index, int sighash, ScriptSigningData* out_sigdata,
                   bool use_dummy)
{
    // A negative index becomes a huge number in the cast, so at() throws std::out_of_range for it
    // just as for one past the end.
    PsbtInputMap& input = psbt.m_inputs.at(static_cast<size_t>(index));
    assert(psbt.m_tx);
    const CMutableTransaction& tx = *psbt.m_tx;

    // A finished input is reported as complete without running the signer, and out_sigdata is not
    // filled in.
    if (input.HasFinalScripts()) return true;

    ScriptSigningData sigdata;
    // Signatures gathered by earlier calls go in as well, so a script needing several of them can
    // be completed step by step by different signers.
    input.CopyIntoSigningData(sigdata);

    CTxOut utxo;
    bool require_witness_sig = false;
    if (input.m_prev_tx) {
        const COutPoint& prevout = tx.vin[index].prevout;
        if (prevout.n >= input.m_prev_tx->vout.size()) return false;
        // ReadFrom makes the same comparison, but a PSBT put together in memory has not been
        // through it.
        if (input.m_prev_tx->GetHash() != prevout.hash) return false;
        utxo = input.m_prev_tx->vout[prevout.n];
    } else if (!input.m_prev_out.IsNull()) {
        utxo = input.m_prev_out;
        // Only a witness signature commits to the amount, which cannot be checked here.
        require_witness_sig = true;
    } else {
        return false;
    }

    // Cleared so that after the signer has run, it tells whether this run produced a witness
    // signature.
    sigdata.witness = false;
    bool complete;
    // Placeholder signatures show whether an input could be signed. They are stored in the input
    // map in the same way as real ones.
    if (use_dummy) {
        complete = SignScriptPubKey(provider, DUMMY_SIG_CREATOR, utxo.scriptPubKey, sigdata);
    } else {
        const MutableTransactionSignatureCreator creator(&tx, static_cast<unsigned int>(index), utxo.nValue, sighash);
        complete = SignScriptPubKey(provider, creator, utxo.scriptPubKey, sigdata);
    }
    // Returns before anything is stored, so a non-witness signature based on the unchecked amount
    // does not reach the input map.
    if (require_witness_sig && !sigdata.witness) return false;

    input.TakeFromSigningData(sigdata);
    // Adds the short form of the spent output for a witness spend even when it came from the full
    // previous transaction, which is kept beside it.
    if (sigdata.witness) input.m_prev_out = utxo;

    // Only the lists of what is missing are passed on; the signatures stay in the input map. They
    // are filled in for an incomplete result too.
    if (out_sigdata) {
        out_sigdata->missing_pubkeys = sigdata.missing_pubkeys;
        out_sigdata->missing_sigs = sigdata.missing_sigs;
        out_sigdata->missing_redeem_script = sigdata.missing_redeem_script;
        out_sigdata->missing_witness_script = sigdata.missing_witness_script;
    }
    return complete;
}

void UpdatePsbtOutputMap(const SigningProvider& provider, Psbt& psbt, int index)
{
    assert(psbt.m_tx);
    const CMutableTransaction& tx = *psbt.m_tx;
    // The same index is used for the transaction's outputs and for the maps, and at() throws if
    // either vector is too short.
    const CTxOut& out = tx.vout.at(static_cast<size_t>(index));
    PsbtOutputMap& output = psbt.m_outputs.at(static_cast<size_t>(index));

    ScriptSigningData sigdata;
    output.CopyIntoSigningData(sigdata);
    // A would-be spend, run only to gather scripts and key origins. It needs no private
    // key, and with one it would hash input 0, which a transaction may not have.
    const HidingSigningProvider public_only(&provider, true, false);
    const MutableTransactionSignatureCreator creator(&tx, 0, out.nValue, SIGHASH_ALL);
    // The return value is ignored, because without private keys completion is not the aim. What
    // counts is what the run has collected in sigdata.
    SignScriptPubKey(public_only, creator, out.scriptPubKey, sigdata);
    output.TakeFromSigningData(sigdata);
}

bool FinalizePsbt(Psbt& psbt)
{
    assert(psbt.m_tx);
    bool complete = true;
    for (size_t i = 0; i < psbt.m_tx->vin.size(); ++i) {
        // The &= has no short circuit, so inputs after a failed one are still finalized. The empty
        // provider supplies no keys, so success depends on the signatures and scripts already in
        // each map. Without inputs the result is true.
        complete &= SignPsbtInput(EMPTY_SIGNING_PROVIDER, psbt, static_cast<int>(i), SIGHASH_ALL, nullptr, false);
    }
    return complete;
}

bool FinalizeAndExtractPsbt(Psbt& psbt, CMutableTransaction& result)
{
    // On false, result is untouched, but psbt may have changed: inputs that could be completed now
    // hold final scripts.
    if (!FinalizePsbt(psbt)) return false;
    result = *psbt.m_tx;
    for (size_t i = 0; i < result.vin.size(); ++i) {
        // Fills the empty script fields of the unsigned copy; the transaction inside psbt stays
        // unsigned.
        result.vin[i].scriptSig = psbt.m_inputs[i].m_final_script_sig;
        result.vin[i].scriptWitness = psbt.m_inputs[i].m_final_witness;
    }
    return true;
}

TransactionError CombinePsbts(Psbt& out, const std::vector<Psbt>& psbts)
{
    assert(!psbts.empty());
    // The first PSBT is the base, so on conflicting entries the earlier one in the list wins.
    out = psbts[0];
    for (size_t i = 1; i < psbts.size(); ++i) {
        // On a mismatch out keeps what was merged so far: if the third of three differs, it holds
        // the first two combined.
        if (!out.Merge(psbts[i])) return TransactionError::PSBT_MISMATCH;
    }
    return TransactionError::OK;
}

bool PsbtFromBytes(Psbt& psbt, std::span<const unsigned char> bytes, std::string& error)
{
    // ReadFrom appends, so it has to start from an empty object. After a failure psbt may hold the
    // part that was read before the error.
    psbt = Psbt();
    // The stream wipes its buffer when released.
    CDataStream s(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    try {
        psbt.ReadFrom(s);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // ReadFrom stops after the last output map, so trailing bytes are noticed only here.
    if (!s.empty()) {
        error = "extra data after PSBT";
        return false;
    }
    return true;
}

bool PsbtFromBase64(Psbt& psbt, const std::string& base64, std::string& error)
{
    bool invalid = false;
    const std::string bytes = Base64Decode(base64, &invalid);
    // Invalid text leaves psbt as it was, while errors found by PsbtFromBytes come after it has
    // been reset.
    if (invalid) {
        error = "invalid base64";
        return false;
    }
    return PsbtFromBytes(psbt, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                              bytes.size()),
                         error);
}
