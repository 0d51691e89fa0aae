// Partially signed transactions: an unsigned transaction with what signers need and
// produce per input and output, the roles that fill them, and their byte form.
#pragma once

#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <streams.h>
#include <util/error.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

using PsbtKeyPaths = std::map<CPubKey, KeyOrigin>;
using PsbtUnknownRecords = std::map<std::vector<unsigned char>, std::vector<unsigned char>>;

struct PsbtInputMap {
    CTransactionRef m_prev_tx;
    CTxOut m_prev_out;
    CScript m_redeem_script;
    CScript m_witness_script;
    CScript m_final_script_sig;
    CScriptWitness m_final_witness;
    PsbtKeyPaths m_key_paths;
    std::map<KeyId, std::pair<CPubKey, std::vector<unsigned char>>> m_partial_sigs;
    PsbtUnknownRecords m_unknown;
    int m_sighash{0};

    bool IsNull() const;
    bool HasFinalScripts() const;
    void CopyIntoSigningData(ScriptSigningData& sigdata) const;
    void TakeFromSigningData(const ScriptSigningData& sigdata);
    // Takes what this map lacks; on a key present in both, this map's entry stays.
    void Merge(const PsbtInputMap& other);

    // One map up to and including its separator.
    void ReadFrom(CDataStream& s);
    void WriteTo(CDataStream& s) const;
};

struct PsbtOutputMap {
    CScript m_redeem_script;
    CScript m_witness_script;
    PsbtKeyPaths m_key_paths;
    PsbtUnknownRecords m_unknown;

    bool IsNull() const;
    void CopyIntoSigningData(ScriptSigningData& sigdata) const;
    void TakeFromSigningData(const ScriptSigningData& sigdata);
    void Merge(const PsbtOutputMap& other);

    void ReadFrom(CDataStream& s);
    void WriteTo(CDataStream& s) const;
};

struct Psbt {
    std::optional<CMutableTransaction> m_tx;
    std::vector<PsbtInputMap> m_inputs;
    std::vector<PsbtOutputMap> m_outputs;
    PsbtUnknownRecords m_unknown;

    Psbt() = default;
    explicit Psbt(const CMutableTransaction& tx);

    bool IsNull() const;
    // False (nothing added) when an equal input is already there; otherwise the map's
    // signatures and final scripts are cleared before it is added.
    bool AddInput(const CTxIn& txin, PsbtInputMap& input);
    bool AddOutput(const CTxOut& txout, const PsbtOutputMap& output);
    // The spent output as the input map knows it; the previous transaction's id is not
    // compared with the outpoint here.
    bool GetInputSpentOutput(CTxOut& out, int input_index) const;
    // False, changing nothing, when the transactions differ.
    bool Merge(const Psbt& other);

    // Reads a whole PSBT into this empty one; bytes after it stay in the stream.
    void ReadFrom(CDataStream& s);

    void Serialize(CDataStream& s) const;
    void Unserialize(CDataStream& s) { ReadFrom(s); }
};

enum class PsbtRole {
    CREATOR = 0,
    UPDATER = 1,
    SIGNER = 2,
    FINALIZER = 3,
    EXTRACTOR = 4,
};

std::string PsbtRoleName(PsbtRole role);
size_t CountUnsignedPsbtInputs(const Psbt& psbt);

// Signs one input as far as the provider allows; returns whether it is complete.
bool SignPsbtInput(const SigningProvider& provider, Psbt& psbt, int index, int sighash,
                   ScriptSigningData* out_sigdata = nullptr, bool use_dummy = false);
// Gathers the scripts and key origins of one output.
void UpdatePsbtOutputMap(const SigningProvider& provider, Psbt& psbt, int index);
bool FinalizePsbt(Psbt& psbt);
bool FinalizeAndExtractPsbt(Psbt& psbt, CMutableTransaction& result);
TransactionError CombinePsbts(Psbt& out, const std::vector<Psbt>& psbts);

bool PsbtFromBytes(Psbt& psbt, std::span<const unsigned char> bytes, std::string& error);
bool PsbtFromBase64(Psbt& psbt, const std::string& base64, std::string& error);

// ---------------------------------------------------------------------------
// Byte form.

// Refuses (with a stream failure) a PSBT without its transaction, and one whose
// transaction has an MWEB part or is a HogEx transaction: the format cannot carry them.
void SerializePSBT(CDataStream& s, const Psbt& psbt);
void ReadPsbtKeyPathRecord(CDataStream& s, const std::vector<unsigned char>& key, PsbtKeyPaths& paths);
void WritePsbtKeyType(CDataStream& s, uint8_t type);
void WritePsbtKeyPaths(CDataStream& s, const PsbtKeyPaths& paths, uint8_t type);
void SerializeTransactionForPsbt(CDataStream& s, const CMutableTransaction& tx);
void SerializeTransactionForPsbt(CDataStream& s, const CTransaction& tx);
void WritePsbtWitnessStack(CDataStream& s, const CScriptWitness& witness);
