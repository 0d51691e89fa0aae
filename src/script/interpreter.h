#pragma once

#include <amount.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/script_error.h>
#include <uint256.h>

#include <cstdint>
#include <span>
#include <vector>

// Verification flags.
enum : uint32_t {
    SCRIPT_VERIFY_NONE = 0,
    SCRIPT_VERIFY_P2SH = 1U << 0,
    SCRIPT_VERIFY_STRICT_ENCODING = 1U << 1,
    SCRIPT_VERIFY_STRICT_DER = 1U << 2,
    SCRIPT_VERIFY_LOW_S_VALUE = 1U << 3,
    SCRIPT_VERIFY_EMPTY_MULTISIG_DUMMY = 1U << 4,
    SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG = 1U << 5,
    SCRIPT_VERIFY_MINIMAL_PUSHES = 1U << 6,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS = 1U << 7,
    SCRIPT_VERIFY_CLEAN_STACK = 1U << 8,
    SCRIPT_VERIFY_LOCKTIME_OPCODE = 1U << 9,
    SCRIPT_VERIFY_SEQUENCE_OPCODE = 1U << 10,
    SCRIPT_VERIFY_WITNESS = 1U << 11,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS = 1U << 12,
    SCRIPT_VERIFY_MINIMAL_IF = 1U << 13,
    SCRIPT_VERIFY_FAILED_SIG_EMPTY = 1U << 14,
    SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS = 1U << 15,
    SCRIPT_VERIFY_CONST_SCRIPT_CODE = 1U << 16,
    SCRIPT_VERIFY_TAPROOT = 1U << 17,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_LEAF = 1U << 18,
    SCRIPT_VERIFY_REJECT_OP_SUCCESS = 1U << 19,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_PUBKEY = 1U << 20,
};

// Every flag but the push-only scriptSig rule.
constexpr uint32_t STANDARD_SCRIPT_FLAGS = 0x1fffdf;

// Script limits.
constexpr unsigned int MAX_SCRIPT_SIZE = 10000;
constexpr unsigned int MAX_PUSH_SIZE = 520;
constexpr int MAX_OPS_PER_SCRIPT = 201;
constexpr int MAX_PUBKEYS_PER_MULTISIG = 20;
constexpr unsigned int MAX_STACK_SIZE = 1000;
// Validation weight one tapscript signature costs.
constexpr int64_t VALIDATION_WEIGHT_PER_SIGOP_PASSED = 50;
// Added to a tapscript witness's serialized size to give its validation-weight budget.
constexpr int64_t VALIDATION_WEIGHT_OFFSET = 50;

enum class SigVersion {
    BASE = 0,
    WITNESS_V0 = 1,
    TAPROOT = 2,
    TAPSCRIPT = 3,
};

// Per-input evaluation data, partly filled by input verification.
struct ScriptExecData {
    bool m_tapleaf_hash_init{false};
    uint256 m_tapleaf_hash;
    bool m_codeseparator_pos_init{false};
    uint32_t m_codeseparator_pos{0};
    bool m_annex_init{false};
    bool m_annex_present{false};
    uint256 m_annex_hash;
    bool m_validation_weight_left_init{false};
    int64_t m_validation_weight_left{0};
};

using StackElement = std::vector<unsigned char>;
using ScriptStack = std::vector<StackElement>;

class BaseSignatureChecker
{
public:
    virtual bool CheckEcdsaSig(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& pubkey,
                               const CScript& script_code, SigVersion sigversion) const
    {
        return false;
    }
    virtual bool CheckSchnorrSig(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey,
                                 SigVersion sigversion, const ScriptExecData& execdata, ScriptError* error = nullptr) const
    {
        return false;
    }
    virtual bool CheckLockTimeValue(int64_t locktime) const { return false; }
    virtual bool CheckSequenceValue(int64_t sequence) const { return false; }
    virtual ~BaseSignatureChecker() = default;
};

bool StackValueIsTrue(const StackElement& value);
void popstack(ScriptStack& stack);
int RemoveMatchingPushes(CScript& script, const CScript& pattern);

bool IsStrictDerSignature(const std::vector<unsigned char>& sig);
bool ValidateSignatureEncoding(const std::vector<unsigned char>& sig, uint32_t flags, ScriptError* error);
bool ValidatePubKeyEncoding(const std::vector<unsigned char>& pubkey, uint32_t flags, SigVersion sigversion,
                            ScriptError* error);

bool EvaluateScript(ScriptStack& stack, const CScript& script, uint32_t flags, const BaseSignatureChecker& checker,
                    SigVersion sigversion, ScriptExecData& execdata, ScriptError* error = nullptr);
bool EvaluateScript(ScriptStack& stack, const CScript& script, uint32_t flags, const BaseSignatureChecker& checker,
                    SigVersion sigversion, ScriptError* error = nullptr);

// ---- Signature hashes -------------------------------------------------------------

// Signature hash types.
enum : int {
    SIGHASH_DEFAULT = 0, // Taproot only: a 64-byte signature, treated as ALL
    SIGHASH_ALL = 1,
    SIGHASH_NONE = 2,
    SIGHASH_SINGLE = 3,
    SIGHASH_ANYONECANPAY = 0x80,
    SIGHASH_OUTPUT_MASK = 3,
    SIGHASH_INPUT_MASK = 0x80,
};

// Digests shared by the signature hashes of every input of one transaction, so that
// checking n inputs hashes the transaction once rather than n times.
struct PrecomputedTxData {
    uint256 m_prevouts_sha;
    uint256 m_sequences_sha;
    uint256 m_outputs_sha;
    uint256 m_spent_amounts_sha;
    uint256 m_spent_scripts_sha;
    bool m_bip341_taproot_ready{false};
    uint256 m_bip143_prevouts;
    uint256 m_bip143_sequences;
    uint256 m_bip143_outputs;
    bool m_bip143_ready{false};
    std::vector<CTxOut> m_spent_outputs;
    bool m_spent_outputs_ready{false};

    PrecomputedTxData() = default;
    // Without spent outputs: never ready for Taproot.
    template <typename T>
    explicit PrecomputedTxData(const T& tx);

    // Takes the spent outputs over (one per input, or none); at most once per cache.
    template <typename T>
    void Init(const T& tx, std::vector<CTxOut>&& spent_outputs);
};
using TxSighashCache = PrecomputedTxData;

// Single SHA-256 of the outpoints, sequences and outputs of a transaction, and of the
// amounts of the spent outputs.
template <typename T>
uint256 HashAllPrevouts(const T& tx);
template <typename T>
uint256 HashAllSequences(const T& tx);
template <typename T>
uint256 HashAllOutputs(const T& tx);
uint256 HashSpentAmounts(const std::vector<CTxOut>& spent_outputs);

// The legacy digest (SigVersion::BASE) or the BIP143 digest (SigVersion::WITNESS_V0).
template <typename T>
uint256 TransactionSignatureHash(const CScript& script_code, const T& tx, unsigned int nIn, int hash_type,
                                 CAmount amount, SigVersion sigversion, const PrecomputedTxData* cache = nullptr);
// The BIP341/342 digest; false for an undefined hash type or SINGLE without its output.
// The cache must hold the Taproot hashes and the spent outputs.
template <typename T>
bool TaprootSignatureHash(uint256& hash_out, const ScriptExecData& execdata, const T& tx, uint32_t in_pos,
                          uint8_t hash_type, SigVersion sigversion, const PrecomputedTxData& cache);

template <typename T>
uint256 ComputeSignatureHash(const CScript& script_code, const T& tx, unsigned int nIn, int hash_type, CAmount amount,
                             SigVersion sigversion, const PrecomputedTxData* cache = nullptr)
{
    return TransactionSignatureHash(script_code, tx, nIn, hash_type, amount, sigversion, cache);
}

// The four BIP340 tagged-hash writers; users hash on copies.
extern const DoubleSha256Writer TAGGED_WRITER_TAPSIGHASH;
extern const DoubleSha256Writer TAGGED_WRITER_TAPLEAF;
extern const DoubleSha256Writer TAGGED_WRITER_TAPBRANCH;
extern const DoubleSha256Writer TAGGED_WRITER_TAPTWEAK;

// ---- Transaction signature checkers -----------------------------------------------

// Checks signatures and lock times against one input of a transaction.
template <typename T>
class GenericTransactionSignatureChecker : public BaseSignatureChecker
{
    const T* txTo;
    unsigned int nIn;
    CAmount amount;
    const PrecomputedTxData* txdata;

protected:
    virtual bool VerifyEcdsa(const std::vector<unsigned char>& sig, const CPubKey& pubkey, const uint256& hash) const;
    virtual bool VerifySchnorr(std::span<const unsigned char> sig, const XOnlyPubKey& pubkey, const uint256& hash) const;

public:
    GenericTransactionSignatureChecker(const T* tx, unsigned int in, CAmount amount_in)
        : txTo(tx), nIn(in), amount(amount_in), txdata(nullptr)
    {
    }
    GenericTransactionSignatureChecker(const T* tx, unsigned int in, CAmount amount_in, const PrecomputedTxData& data)
        : txTo(tx), nIn(in), amount(amount_in), txdata(&data)
    {
    }

    bool CheckEcdsaSig(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& pubkey,
                       const CScript& script_code, SigVersion sigversion) const override;
    // Without a cache ready for Taproot the digest cannot be made: false with
    // SCHNORR_SIG_INVALID, never a stop.
    bool CheckSchnorrSig(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey, SigVersion sigversion,
                         const ScriptExecData& execdata, ScriptError* error = nullptr) const override;
    bool CheckLockTimeValue(int64_t locktime) const override;
    bool CheckSequenceValue(int64_t sequence) const override;
};
using TransactionSignatureChecker = GenericTransactionSignatureChecker<CTransaction>;
using MutableTransactionSignatureChecker = GenericTransactionSignatureChecker<CMutableTransaction>;

// Forwards every check to another checker; subclasses replace some of them.
class DeferringSignatureChecker : public BaseSignatureChecker
{
protected:
    const BaseSignatureChecker& m_checker;

public:
    explicit DeferringSignatureChecker(const BaseSignatureChecker& checker) : m_checker(checker) {}
    bool CheckEcdsaSig(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& pubkey,
                       const CScript& script_code, SigVersion sigversion) const override
    {
        return m_checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion);
    }
    bool CheckSchnorrSig(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey, SigVersion sigversion,
                         const ScriptExecData& execdata, ScriptError* error = nullptr) const override
    {
        return m_checker.CheckSchnorrSig(sig, pubkey, sigversion, execdata, error);
    }
    bool CheckLockTimeValue(int64_t locktime) const override { return m_checker.CheckLockTimeValue(locktime); }
    bool CheckSequenceValue(int64_t sequence) const override { return m_checker.CheckSequenceValue(sequence); }
};

// ---- Input verification -----------------------------------------------------------

// Whether the scriptSig and witness spend the scriptPubKey under the flags. error ends
// as OK on success, else the first failure.
bool VerifyInputScripts(const CScript& script_sig, const CScript& script_pubkey, const CScriptWitness* witness,
                        uint32_t flags, const BaseSignatureChecker& checker, ScriptError* error = nullptr);
bool CheckWitnessProgram(const CScriptWitness& witness, int version, const std::vector<unsigned char>& program,
                         uint32_t flags, const BaseSignatureChecker& checker, ScriptError* error, bool is_p2sh);
bool RunWitnessScript(std::span<const StackElement> elements, const CScript& script, uint32_t flags,
                      SigVersion sigversion, const BaseSignatureChecker& checker, ScriptExecData& execdata,
                      ScriptError* error);
// Signature operations of the witness part of an input.
unsigned int CountWitnessSignatureOps(const CScript& script_sig, const CScript& script_pubkey,
                                      const CScriptWitness* witness, uint32_t flags);
unsigned int WitnessProgramSignatureOps(int version, const std::vector<unsigned char>& program,
                                        const CScriptWitness& witness);
