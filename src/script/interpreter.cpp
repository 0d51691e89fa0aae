#include <script/interpreter.h>

#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha256.h>
#include <pubkey.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>

namespace {

bool SetError(ScriptError* ret, ScriptError err)
{
    if (ret) *ret = err;
    return false;
}

bool SetSuccess(ScriptError* ret)
{
    if (ret) *ret = ScriptError::OK;
    return true;
}

const StackElement& TrueElement()
{
    static const StackElement v{1};
    return v;
}
const StackElement& FalseElement()
{
    static const StackElement v;
    return v;
}

// Conditional execution state: depth and the position of the first false entry.
class BranchStack
{
    static constexpr uint32_t NO_FALSE = std::numeric_limits<uint32_t>::max();
    uint32_t m_depth{0};
    uint32_t m_first_false{NO_FALSE};

public:
    bool empty() const { return m_depth == 0; }
    bool all_true() const { return m_first_false == NO_FALSE; }
    void push(bool v)
    {
        if (m_first_false == NO_FALSE && !v) m_first_false = m_depth;
        ++m_depth;
    }
    void pop()
    {
        assert(m_depth > 0);
        --m_depth;
        if (m_first_false == m_depth) m_first_false = NO_FALSE;
    }
    void toggle_top()
    {
        assert(m_depth > 0);
        if (m_first_false == NO_FALSE) {
            m_first_false = m_depth - 1;
        } else if (m_first_false == m_depth - 1) {
            m_first_false = NO_FALSE;
        }
    }
};

bool IsDisabledOpcode(opcodetype op)
{
    return op == OP_CAT || op == OP_SUBSTR || op == OP_LEFT || op == OP_RIGHT || op == OP_INVERT || op == OP_AND ||
           op == OP_OR || op == OP_XOR || op == OP_2MUL || op == OP_2DIV || op == OP_MUL || op == OP_DIV ||
           op == OP_MOD || op == OP_LSHIFT || op == OP_RSHIFT;
}

bool IsMinimalPush(const StackElement& data, opcodetype opcode)
{
    assert(opcode <= OP_PUSHDATA4);
    if (data.empty()) return opcode == OP_0;
    if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) return false;
    if (data.size() == 1 && data[0] == 0x81) return false;
    if (data.size() <= 75) return opcode == data.size();
    if (data.size() <= 255) return opcode == OP_PUSHDATA1;
    if (data.size() <= 65535) return opcode == OP_PUSHDATA2;
    return true;
}

StackElement& StackTop(ScriptStack& stack, int i)
{
    // i is negative: -1 is the top.
    if (static_cast<int64_t>(stack.size()) + i < 0) throw std::runtime_error("stacktop: out of range");
    return stack[stack.size() + static_cast<size_t>(static_cast<int64_t>(i))];
}

int64_t Number(const StackElement& v, bool minimal, size_t max_size = 4) { return DecodeScriptNumber(v, minimal, max_size); }

// Numbers are clamped to 32 bits when used as counts or indexes.
int ClampInt(int64_t v)
{
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

CScript PushOf(const StackElement& v)
{
    CScript s;
    s.AppendPush(v);
    return s;
}

bool EvaluateChecksigEcdsa(const StackElement& sig, const StackElement& pubkey, CScript::const_iterator code_begin,
                           CScript::const_iterator code_end, uint32_t flags, const BaseSignatureChecker& checker,
                           SigVersion sigversion, ScriptError* error, bool& success)
{
    assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);
    CScript script_code(code_begin, code_end);
    if (sigversion == SigVersion::BASE) {
        const int found = RemoveMatchingPushes(script_code, PushOf(sig));
        if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) return SetError(error, ScriptError::SIG_IN_SCRIPTCODE);
    }
    if (!ValidateSignatureEncoding(sig, flags, error) || !ValidatePubKeyEncoding(pubkey, flags, sigversion, error)) {
        return false;
    }
    success = checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion);
    if (!success && (flags & SCRIPT_VERIFY_FAILED_SIG_EMPTY) && !sig.empty()) {
        return SetError(error, ScriptError::NONEMPTY_FAILED_SIG);
    }
    return true;
}

bool EvaluateChecksigSchnorr(const StackElement& sig, const StackElement& pubkey, ScriptExecData& execdata,
                             uint32_t flags, const BaseSignatureChecker& checker, ScriptError* error, bool& success)
{
    success = !sig.empty();
    if (success) {
        assert(execdata.m_validation_weight_left_init);
        execdata.m_validation_weight_left -= VALIDATION_WEIGHT_PER_SIGOP_PASSED;
        if (execdata.m_validation_weight_left < 0) return SetError(error, ScriptError::SIGOPS_WEIGHT_EXCEEDED);
    }
    if (pubkey.empty()) return SetError(error, ScriptError::BAD_PUBKEY_TYPE);
    if (pubkey.size() == 32) {
        if (success && !checker.CheckSchnorrSig(sig, pubkey, SigVersion::TAPSCRIPT, execdata, error)) return false;
    } else if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_PUBKEY) {
        return SetError(error, ScriptError::UPGRADABLE_PUBKEY_TYPE);
    }
    return true;
}

bool EvaluateChecksig(const StackElement& sig, const StackElement& pubkey, CScript::const_iterator code_begin,
                      CScript::const_iterator code_end, ScriptExecData& execdata, uint32_t flags,
                      const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* error, bool& success)
{
    switch (sigversion) {
    case SigVersion::BASE:
    case SigVersion::WITNESS_V0:
        return EvaluateChecksigEcdsa(sig, pubkey, code_begin, code_end, flags, checker, sigversion, error, success);
    case SigVersion::TAPSCRIPT:
        return EvaluateChecksigSchnorr(sig, pubkey, execdata, flags, checker, error, success);
    case SigVersion::TAPROOT:
        break;
    }
    assert(false);
    return false;
}

} // namespace

bool StackValueIsTrue(const StackElement& value)
{
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] != 0) {
            // Negative zero is false.
            if (i == value.size() - 1 && value[i] == 0x80) return false;
            return true;
        }
    }
    return false;
}

void popstack(ScriptStack& stack)
{
    if (stack.empty()) throw std::runtime_error("popstack(): stack empty");
    stack.pop_back();
}

int RemoveMatchingPushes(CScript& script, const CScript& pattern)
{
    int found = 0;
    if (pattern.empty()) return found;
    CScript result;
    CScript::const_iterator pc = script.begin(), pc2 = script.begin(), end = script.end();
    opcodetype opcode;
    do {
        result.insert(result.end(), pc2, pc);
        while (static_cast<size_t>(end - pc) >= pattern.size() && std::equal(pattern.begin(), pattern.end(), pc)) {
            pc = pc + static_cast<std::ptrdiff_t>(pattern.size());
            ++found;
        }
        pc2 = pc;
    } while (script.GetOp(pc, opcode));

    if (found > 0) {
        result.insert(result.end(), pc2, end);
        script = std::move(result);
    }
    return found;
}

bool IsStrictDerSignature(const std::vector<unsigned char>& sig)
{
    if (sig.size() < 9 || sig.size() > 73) return false;
    if (sig[0] != 0x30) return false;
    if (sig[1] != sig.size() - 3) return false;
    const unsigned int len_r = sig[3];
    if (5 + len_r >= sig.size()) return false;
    const unsigned int len_s = sig[5 + len_r];
    if (len_r + len_s + 7 != sig.size()) return false;
    if (sig[2] != 0x02) return false;
    if (len_r == 0) return false;
    if (sig[4] & 0x80) return false;
    if (len_r > 1 && sig[4] == 0x00 && !(sig[5] & 0x80)) return false;
    if (sig[len_r + 4] != 0x02) return false;
    if (len_s == 0) return false;
    if (sig[len_r + 6] & 0x80) return false;
    if (len_s > 1 && sig[len_r + 6] == 0x00 && !(sig[len_r + 7] & 0x80)) return false;
    return true;
}

bool ValidateSignatureEncoding(const std::vector<unsigned char>& sig, uint32_t flags, ScriptError* error)
{
    // An empty signature is a compact way to fail a check on purpose.
    if (sig.empty()) return true;
    if ((flags & (SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_VALUE | SCRIPT_VERIFY_STRICT_ENCODING)) &&
        !IsStrictDerSignature(sig)) {
        return SetError(error, ScriptError::NON_STRICT_DER);
    }
    if (flags & SCRIPT_VERIFY_LOW_S_VALUE) {
        const std::vector<unsigned char> der(sig.begin(), sig.end() - 1);
        if (!CPubKey::IsLowSSignature(der)) return SetError(error, ScriptError::HIGH_S);
    }
    if (flags & SCRIPT_VERIFY_STRICT_ENCODING) {
        const unsigned char base = sig.back() & ~0x80;
        if (base < 1 || base > 3) return SetError(error, ScriptError::BAD_SIGHASH_TYPE);
    }
    return true;
}

bool ValidatePubKeyEncoding(const std::vector<unsigned char>& pubkey, uint32_t flags, SigVersion sigversion,
                            ScriptError* error)
{
    const bool compressed = pubkey.size() == 33 && (pubkey[0] == 0x02 || pubkey[0] == 0x03);
    const bool uncompressed = pubkey.size() == 65 && pubkey[0] == 0x04;
    if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) && !compressed && !uncompressed) {
        return SetError(error, ScriptError::BAD_PUBKEY_TYPE);
    }
    if ((flags & SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS) && sigversion == SigVersion::WITNESS_V0 && !compressed) {
        return SetError(error, ScriptError::UNCOMPRESSED_WITNESS_KEY);
    }
    return true;
}

bool EvaluateScript(ScriptStack& stack, const CScript& script, uint32_t flags, const BaseSignatureChecker& checker,
                    SigVersion sigversion, ScriptError* error)
{
    ScriptExecData execdata;
    return EvaluateScript(stack, script, flags, checker, sigversion, execdata, error);
}

bool EvaluateScript(ScriptStack& stack, const CScript& script, uint32_t flags, const BaseSignatureChecker& checker,
                    SigVersion sigversion, ScriptExecData& execdata, ScriptError* error)
{
    assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0 || sigversion == SigVersion::TAPSCRIPT);
    const bool legacy = sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0;
    SetError(error, ScriptError::UNKNOWN);
    if (legacy && script.size() > MAX_SCRIPT_SIZE) return SetError(error, ScriptError::SCRIPT_TOO_BIG);

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    CScript::const_iterator pbegincodehash = script.begin();
    opcodetype opcode;
    StackElement push_value;
    BranchStack branches;
    ScriptStack altstack;
    int op_count = 0;
    uint32_t opcode_pos = 0;
    const bool require_minimal = (flags & SCRIPT_VERIFY_MINIMAL_PUSHES) != 0;
    execdata.m_codeseparator_pos = 0xFFFFFFFFUL;
    execdata.m_codeseparator_pos_init = true;

    try {
        for (; pc < pend; ++opcode_pos) {
            const bool exec = branches.all_true();

            if (!script.GetOp(pc, opcode, push_value)) return SetError(error, ScriptError::BAD_OPCODE);
            if (push_value.size() > MAX_PUSH_SIZE) return SetError(error, ScriptError::PUSH_TOO_BIG);

            if (legacy) {
                if (opcode > OP_16 && ++op_count > MAX_OPS_PER_SCRIPT) return SetError(error, ScriptError::TOO_MANY_OPS);
            }

            if (IsDisabledOpcode(opcode)) return SetError(error, ScriptError::DISABLED_OPCODE);

            if (opcode == OP_CODESEPARATOR && sigversion == SigVersion::BASE && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) {
                return SetError(error, ScriptError::CODESEPARATOR_IN_BASE);
            }

            if (exec && opcode <= OP_PUSHDATA4) {
                if (require_minimal && !IsMinimalPush(push_value, opcode)) {
                    return SetError(error, ScriptError::NON_MINIMAL_PUSH);
                }
                stack.push_back(push_value);
            } else if (exec || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
                switch (opcode) {
                // Push value
                case OP_1NEGATE:
                case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
                case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16: {
                    const int64_t n = static_cast<int64_t>(opcode) - (static_cast<int64_t>(OP_1) - 1);
                    stack.push_back(EncodeScriptNumber(n));
                    break;
                }

                // Control
                case OP_NOP:
                    break;

                case OP_CHECKLOCKTIMEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_LOCKTIME_OPCODE)) break;
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const int64_t locktime = Number(StackTop(stack, -1), require_minimal, 5);
                    if (locktime < 0) return SetError(error, ScriptError::NEGATIVE_LOCKTIME);
                    if (!checker.CheckLockTimeValue(locktime)) return SetError(error, ScriptError::LOCKTIME_UNMET);
                    break;
                }

                case OP_CHECKSEQUENCEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_SEQUENCE_OPCODE)) break;
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const int64_t sequence = Number(StackTop(stack, -1), require_minimal, 5);
                    if (sequence < 0) return SetError(error, ScriptError::NEGATIVE_LOCKTIME);
                    // Bit 31 set: no relative lock time is asked.
                    if ((sequence & (1LL << 31)) != 0) break;
                    if (!checker.CheckSequenceValue(sequence)) return SetError(error, ScriptError::LOCKTIME_UNMET);
                    break;
                }

                case OP_NOP1: case OP_NOP4: case OP_NOP5: case OP_NOP6: case OP_NOP7: case OP_NOP8: case OP_NOP9:
                case OP_NOP10:
                    if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS) return SetError(error, ScriptError::UPGRADABLE_NOP);
                    break;

                case OP_IF:
                case OP_NOTIF: {
                    bool value = false;
                    if (exec) {
                        if (stack.size() < 1) return SetError(error, ScriptError::UNBALANCED_IF);
                        const StackElement& vch = StackTop(stack, -1);
                        const bool minimal_arg = vch.empty() || (vch.size() == 1 && vch[0] == 1);
                        if (sigversion == SigVersion::TAPSCRIPT && !minimal_arg) {
                            return SetError(error, ScriptError::TAPSCRIPT_NON_MINIMAL_IF);
                        }
                        if (sigversion == SigVersion::WITNESS_V0 && (flags & SCRIPT_VERIFY_MINIMAL_IF) && !minimal_arg) {
                            return SetError(error, ScriptError::NON_MINIMAL_IF);
                        }
                        value = StackValueIsTrue(vch);
                        if (opcode == OP_NOTIF) value = !value;
                        popstack(stack);
                    }
                    branches.push(value);
                    break;
                }

                case OP_ELSE:
                    if (branches.empty()) return SetError(error, ScriptError::UNBALANCED_IF);
                    branches.toggle_top();
                    break;

                case OP_ENDIF:
                    if (branches.empty()) return SetError(error, ScriptError::UNBALANCED_IF);
                    branches.pop();
                    break;

                case OP_VERIFY: {
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    if (!StackValueIsTrue(StackTop(stack, -1))) return SetError(error, ScriptError::VERIFY_FAILED);
                    popstack(stack);
                    break;
                }

                case OP_RETURN:
                    return SetError(error, ScriptError::OP_RETURN_HIT);

                // Stack operations
                case OP_TOALTSTACK:
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    altstack.push_back(StackTop(stack, -1));
                    popstack(stack);
                    break;

                case OP_FROMALTSTACK:
                    if (altstack.size() < 1) return SetError(error, ScriptError::ALTSTACK_UNDERFLOW);
                    stack.push_back(StackTop(altstack, -1));
                    popstack(altstack);
                    break;

                case OP_2DROP:
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    popstack(stack);
                    popstack(stack);
                    break;

                case OP_2DUP: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v1 = StackTop(stack, -2), v2 = StackTop(stack, -1);
                    stack.push_back(std::move(v1));
                    stack.push_back(std::move(v2));
                    break;
                }

                case OP_3DUP: {
                    if (stack.size() < 3) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v1 = StackTop(stack, -3), v2 = StackTop(stack, -2), v3 = StackTop(stack, -1);
                    stack.push_back(std::move(v1));
                    stack.push_back(std::move(v2));
                    stack.push_back(std::move(v3));
                    break;
                }

                case OP_2OVER: {
                    if (stack.size() < 4) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v1 = StackTop(stack, -4), v2 = StackTop(stack, -3);
                    stack.push_back(std::move(v1));
                    stack.push_back(std::move(v2));
                    break;
                }

                case OP_2ROT: {
                    if (stack.size() < 6) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v1 = StackTop(stack, -6), v2 = StackTop(stack, -5);
                    stack.erase(stack.end() - 6, stack.end() - 4);
                    stack.push_back(std::move(v1));
                    stack.push_back(std::move(v2));
                    break;
                }

                case OP_2SWAP:
                    if (stack.size() < 4) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    std::swap(StackTop(stack, -4), StackTop(stack, -2));
                    std::swap(StackTop(stack, -3), StackTop(stack, -1));
                    break;

                case OP_IFDUP: {
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    if (StackValueIsTrue(StackTop(stack, -1))) {
                        StackElement v = StackTop(stack, -1);
                        stack.push_back(std::move(v));
                    }
                    break;
                }

                case OP_DEPTH:
                    stack.push_back(EncodeScriptNumber(static_cast<int64_t>(stack.size())));
                    break;

                case OP_DROP:
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    popstack(stack);
                    break;

                case OP_DUP: {
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v = StackTop(stack, -1);
                    stack.push_back(std::move(v));
                    break;
                }

                case OP_NIP:
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    stack.erase(stack.end() - 2);
                    break;

                case OP_OVER: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v = StackTop(stack, -2);
                    stack.push_back(std::move(v));
                    break;
                }

                case OP_PICK:
                case OP_ROLL: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const int n = ClampInt(Number(StackTop(stack, -1), require_minimal));
                    popstack(stack);
                    if (n < 0 || static_cast<size_t>(n) >= stack.size()) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v = StackTop(stack, -n - 1);
                    if (opcode == OP_ROLL) stack.erase(stack.end() - n - 1);
                    stack.push_back(std::move(v));
                    break;
                }

                case OP_ROT:
                    if (stack.size() < 3) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    std::swap(StackTop(stack, -3), StackTop(stack, -2));
                    std::swap(StackTop(stack, -2), StackTop(stack, -1));
                    break;

                case OP_SWAP:
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    std::swap(StackTop(stack, -2), StackTop(stack, -1));
                    break;

                case OP_TUCK: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v = StackTop(stack, -1);
                    stack.insert(stack.end() - 2, std::move(v));
                    break;
                }

                case OP_SIZE: {
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    stack.push_back(EncodeScriptNumber(static_cast<int64_t>(StackTop(stack, -1).size())));
                    break;
                }

                // Bitwise logic
                case OP_EQUAL:
                case OP_EQUALVERIFY: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const bool equal = StackTop(stack, -2) == StackTop(stack, -1);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(equal ? TrueElement() : FalseElement());
                    if (opcode == OP_EQUALVERIFY) {
                        if (!equal) return SetError(error, ScriptError::EQUALVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                // Numeric
                case OP_1ADD: case OP_1SUB: case OP_NEGATE: case OP_ABS: case OP_NOT: case OP_0NOTEQUAL: {
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    int64_t n = Number(StackTop(stack, -1), require_minimal);
                    switch (opcode) {
                    case OP_1ADD: n += 1; break;
                    case OP_1SUB: n -= 1; break;
                    case OP_NEGATE: n = -n; break;
                    case OP_ABS: if (n < 0) n = -n; break;
                    case OP_NOT: n = (n == 0); break;
                    case OP_0NOTEQUAL: n = (n != 0); break;
                    default: assert(false);
                    }
                    popstack(stack);
                    stack.push_back(EncodeScriptNumber(n));
                    break;
                }

                case OP_ADD: case OP_SUB: case OP_BOOLAND: case OP_BOOLOR: case OP_NUMEQUAL: case OP_NUMEQUALVERIFY:
                case OP_NUMNOTEQUAL: case OP_LESSTHAN: case OP_GREATERTHAN: case OP_LESSTHANOREQUAL:
                case OP_GREATERTHANOREQUAL: case OP_MIN: case OP_MAX: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const int64_t a = Number(StackTop(stack, -2), require_minimal);
                    const int64_t b = Number(StackTop(stack, -1), require_minimal);
                    int64_t n = 0;
                    switch (opcode) {
                    case OP_ADD: n = a + b; break;
                    case OP_SUB: n = a - b; break;
                    case OP_BOOLAND: n = (a != 0 && b != 0); break;
                    case OP_BOOLOR: n = (a != 0 || b != 0); break;
                    case OP_NUMEQUAL: n = (a == b); break;
                    case OP_NUMEQUALVERIFY: n = (a == b); break;
                    case OP_NUMNOTEQUAL: n = (a != b); break;
                    case OP_LESSTHAN: n = (a < b); break;
                    case OP_GREATERTHAN: n = (a > b); break;
                    case OP_LESSTHANOREQUAL: n = (a <= b); break;
                    case OP_GREATERTHANOREQUAL: n = (a >= b); break;
                    case OP_MIN: n = std::min(a, b); break;
                    case OP_MAX: n = std::max(a, b); break;
                    default: assert(false);
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(EncodeScriptNumber(n));
                    if (opcode == OP_NUMEQUALVERIFY) {
                        if (!StackValueIsTrue(StackTop(stack, -1))) return SetError(error, ScriptError::NUMEQUALVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                case OP_WITHIN: {
                    if (stack.size() < 3) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const int64_t x = Number(StackTop(stack, -3), require_minimal);
                    const int64_t lo = Number(StackTop(stack, -2), require_minimal);
                    const int64_t hi = Number(StackTop(stack, -1), require_minimal);
                    const bool value = lo <= x && x < hi;
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(value ? TrueElement() : FalseElement());
                    break;
                }

                // Crypto
                case OP_RIPEMD160: case OP_SHA1: case OP_SHA256: case OP_HASH160: case OP_HASH256: {
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement& vch = StackTop(stack, -1);
                    StackElement hash((opcode == OP_RIPEMD160 || opcode == OP_SHA1 || opcode == OP_HASH160) ? 20 : 32);
                    if (opcode == OP_RIPEMD160) {
                        Ripemd160Hasher().Update(vch.data(), vch.size()).Finish(hash.data());
                    } else if (opcode == OP_SHA1) {
                        Sha1Hasher().Update(vch.data(), vch.size()).Finish(hash.data());
                    } else if (opcode == OP_SHA256) {
                        Sha256Hasher().Update(vch.data(), vch.size()).Finish(hash.data());
                    } else if (opcode == OP_HASH160) {
                        unsigned char sha[32];
                        Sha256Hasher().Update(vch.data(), vch.size()).Finish(sha);
                        Ripemd160Hasher().Update(sha, 32).Finish(hash.data());
                    } else {
                        unsigned char sha[32];
                        Sha256Hasher().Update(vch.data(), vch.size()).Finish(sha);
                        Sha256Hasher().Update(sha, 32).Finish(hash.data());
                    }
                    vch = std::move(hash);
                    break;
                }

                case OP_CODESEPARATOR:
                    pbegincodehash = pc;
                    execdata.m_codeseparator_pos = opcode_pos;
                    break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const StackElement& sig = StackTop(stack, -2);
                    const StackElement& pubkey = StackTop(stack, -1);
                    bool success = true;
                    if (!EvaluateChecksig(sig, pubkey, pbegincodehash, pend, execdata, flags, checker, sigversion, error, success)) {
                        return false;
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(success ? TrueElement() : FalseElement());
                    if (opcode == OP_CHECKSIGVERIFY) {
                        if (!success) return SetError(error, ScriptError::CHECKSIGVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                case OP_CHECKSIGADD: {
                    if (sigversion != SigVersion::TAPSCRIPT) return SetError(error, ScriptError::BAD_OPCODE);
                    if (stack.size() < 3) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    const StackElement& sig = StackTop(stack, -3);
                    const int64_t num = Number(StackTop(stack, -2), require_minimal);
                    const StackElement& pubkey = StackTop(stack, -1);
                    bool success = true;
                    if (!EvaluateChecksig(sig, pubkey, pbegincodehash, pend, execdata, flags, checker, sigversion, error, success)) {
                        return false;
                    }
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(EncodeScriptNumber(num + (success ? 1 : 0)));
                    break;
                }

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    if (sigversion == SigVersion::TAPSCRIPT) return SetError(error, ScriptError::MULTISIG_IN_TAPSCRIPT);

                    int i = 1;
                    if (static_cast<int>(stack.size()) < i) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    int keys_count = ClampInt(Number(StackTop(stack, -i), require_minimal));
                    if (keys_count < 0 || keys_count > MAX_PUBKEYS_PER_MULTISIG) {
                        return SetError(error, ScriptError::BAD_PUBKEY_COUNT);
                    }
                    op_count += keys_count;
                    if (op_count > MAX_OPS_PER_SCRIPT) return SetError(error, ScriptError::TOO_MANY_OPS);
                    int ikey = ++i;
                    // ikey2 is the position of the last key to pop when the check fails.
                    int ikey2 = keys_count + 2;
                    i += keys_count;
                    if (static_cast<int>(stack.size()) < i) return SetError(error, ScriptError::STACK_UNDERFLOW);

                    int sigs_count = ClampInt(Number(StackTop(stack, -i), require_minimal));
                    if (sigs_count < 0 || sigs_count > keys_count) return SetError(error, ScriptError::BAD_SIG_COUNT);
                    int isig = ++i;
                    i += sigs_count;
                    if (static_cast<int>(stack.size()) < i) return SetError(error, ScriptError::STACK_UNDERFLOW);

                    CScript script_code(pbegincodehash, pend);
                    for (int k = 0; k < sigs_count; k++) {
                        const StackElement& sig = StackTop(stack, -isig - k);
                        if (sigversion == SigVersion::BASE) {
                            const int found = RemoveMatchingPushes(script_code, PushOf(sig));
                            if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) {
                                return SetError(error, ScriptError::SIG_IN_SCRIPTCODE);
                            }
                        }
                    }

                    bool success = true;
                    while (success && sigs_count > 0) {
                        const StackElement& sig = StackTop(stack, -isig);
                        const StackElement& pubkey = StackTop(stack, -ikey);
                        if (!ValidateSignatureEncoding(sig, flags, error) ||
                            !ValidatePubKeyEncoding(pubkey, flags, sigversion, error)) {
                            return false;
                        }
                        if (checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion)) {
                            isig++;
                            sigs_count--;
                        }
                        ikey++;
                        keys_count--;
                        if (sigs_count > keys_count) success = false;
                    }

                    // Pop the counted elements; signatures of a failed check must be empty when asked.
                    while (i-- > 1) {
                        if (!success && (flags & SCRIPT_VERIFY_FAILED_SIG_EMPTY) && !ikey2 && !StackTop(stack, -1).empty()) {
                            return SetError(error, ScriptError::NONEMPTY_FAILED_SIG);
                        }
                        if (ikey2 > 0) ikey2--;
                        popstack(stack);
                    }

                    // The extra element the opcode consumes.
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    if ((flags & SCRIPT_VERIFY_EMPTY_MULTISIG_DUMMY) && !StackTop(stack, -1).empty()) {
                        return SetError(error, ScriptError::NONZERO_DUMMY);
                    }
                    popstack(stack);

                    stack.push_back(success ? TrueElement() : FalseElement());
                    if (opcode == OP_CHECKMULTISIGVERIFY) {
                        if (!success) return SetError(error, ScriptError::CHECKMULTISIGVERIFY_FAILED);
                        popstack(stack);
                    }
                    break;
                }

                default:
                    return SetError(error, ScriptError::BAD_OPCODE);
                }
            }

            if (stack.size() + altstack.size() > MAX_STACK_SIZE) return SetError(error, ScriptError::STACK_TOO_BIG);
        }
    } catch (...) {
        return SetError(error, ScriptError::UNKNOWN);
    }

    if (!branches.empty()) return SetError(error, ScriptError::UNBALANCED_IF);
    return SetSuccess(error);
}
