#pragma once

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
