/*
 * Decides whether a transaction input may spend its output, and computes the digests that
 * signatures commit to. VerifyInputScripts runs the input script and then the output script on one
 * stack, and continues with the redeem script or CheckWitnessProgram, which reaches the same
 * EvaluateScript loop through RunWitnessScript. Signature opcodes go through EvaluateChecksig or
 * the multisig loop to a checker, which hashes the transaction and verifies the key.
 * ScriptExecData carries the annex, leaf hash, separator position and weight budget from the
 * witness code to the digest. PrecomputedTxData::Init must have seen the spent outputs before a
 * taproot signature can verify. A false return is the verdict, and the optional ScriptError tells
 * the reason.
 */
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

// Returns false in every case, so a failing path can record its reason and leave in one statement.
// A null ret is accepted and drops the reason.
bool SetError(ScriptError* ret, ScriptError err)
{
    if (ret) *ret = err;
    return false;
}

// Overwrites the code an earlier step left behind, such as the UNKNOWN that EvaluateScript stores
// on entry.
bool SetSuccess(ScriptError* ret)
{
    if (ret) *ret = ScriptError::OK;
    return true;
}

const StackElement& TrueElement()
{
    // One shared object is handed out by reference, and push_back copies it. The single byte 1 is
    // also the script number 1 and meets the minimal argument test of OP_IF.
    static const StackElement v{1};
    return v;
}
const StackElement& FalseElement()
{
    // False is the empty element, which doubles as the number 0. Script code that compares results
    // byte by byte depends on this exact form.
    static const StackElement v;
    return v;
}

// Conditional execution state: depth and the position of the first false entry.
class BranchStack
{
    // Sentinel for "no false entry". It is the largest uint32_t, so it cannot equal a real
    // position, because a script runs out of bytes long before its nesting gets that deep.
    static constexpr uint32_t NO_FALSE = std::numeric_limits<uint32_t>::max();
    // Two integers replace a stack of booleans: code runs only if every entry is true, so the
    // lowest false entry decides, and the values above it can be forgotten. This keeps push, pop
    // and toggle at constant cost however deep the nesting.
    uint32_t m_depth{0};
    uint32_t m_first_false{NO_FALSE};

public:
    bool empty() const { return m_depth == 0; }
    bool all_true() const { return m_first_false == NO_FALSE; }
    void push(bool v)
    {
        // Records just the lowest false. After pushes of true, false, true the depth is 3 and
        // m_first_false is 1; the third push changes nothing but the depth.
        if (m_first_false == NO_FALSE && !v) m_first_false = m_depth;
        ++m_depth;
    }
    void pop()
    {
        assert(m_depth > 0);
        --m_depth;
        // After the decrement m_depth is the index of the removed entry. Continuing from depth 3
        // with the first false at 1, one pop gives depth 2 and keeps the false, and a second gives
        // depth 1 and clears it.
        if (m_first_false == m_depth) m_first_false = NO_FALSE;
    }
    void toggle_top()
    {
        assert(m_depth > 0);
        // There are three cases. With no false the top becomes the first false; if the top is the
        // first false it turns true; if a lower entry is false nothing is stored, as the top
        // cannot matter until that lower one is popped or toggled, and by then the top is gone.
        if (m_first_false == NO_FALSE) {
            m_first_false = m_depth - 1;
        } else if (m_first_false == m_depth - 1) {
            m_first_false = NO_FALSE;
        }
    }
};

// The evaluation loop asks this before it looks at the branch state, so one of these opcodes fails
// a script even inside a branch that is not taken.
bool IsDisabledOpcode(opcodetype op)
{
    return op == OP_CAT || op == OP_SUBSTR || op == OP_LEFT || op == OP_RIGHT || op == OP_INVERT || op == OP_AND ||
           op == OP_OR || op == OP_XOR || op == OP_2MUL || op == OP_2DIV || op == OP_MUL || op == OP_DIV ||
           op == OP_MOD || op == OP_LSHIFT || op == OP_RSHIFT;
}

bool IsMinimalPush(const StackElement& data, opcodetype opcode)
{
    // Opcodes above OP_PUSHDATA4 carry no data and must not be passed in; the caller checks the
    // range first.
    assert(opcode <= OP_PUSHDATA4);
    if (data.empty()) return opcode == OP_0;
    // The values 1 to 16 have one-byte opcodes of their own, OP_1 to OP_16, so a data push of them
    // is never the shortest form. The byte 0x81 on the next line is -1, which OP_1NEGATE covers.
    if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) return false;
    if (data.size() == 1 && data[0] == 0x81) return false;
    // Up to 75 bytes the opcode is itself the length. For 75 bytes it must be 75, whereas 76 bytes
    // need OP_PUSHDATA1, and 256 bytes need OP_PUSHDATA2.
    if (data.size() <= 75) return opcode == data.size();
    if (data.size() <= 255) return opcode == OP_PUSHDATA1;
    if (data.size() <= 65535) return opcode == OP_PUSHDATA2;
    return true;
}

StackElement& StackTop(ScriptStack& stack, int i)
{
    // i is negative: -1 is the top.
    if (static_cast<int64_t>(stack.size()) + i < 0) throw std::runtime_error("stacktop: out of range");
    // The negative index converts to a huge unsigned value and the sum wraps around: with 3
    // elements and i = -1 the result is 2. The range check above makes sure the wrapped result is
    // a valid index. The returned reference dies with the next push or pop.
    return stack[stack.size() + static_cast<size_t>(static_cast<int64_t>(i))];
}

// Operands are limited to 4 bytes unless the caller asks for more, while arithmetic results are
// pushed unrestricted. 2147483647 plus 1 is pushed as a 5-byte element that later arithmetic
// opcodes will not take as an operand; the lock time opcodes pass 5.
int64_t Number(const StackElement& v, bool minimal, size_t max_size = 4) { return DecodeScriptNumber(v, minimal, max_size); }

// Numbers are clamped to 32 bits when used as counts or indexes.
int ClampInt(int64_t v)
{
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Signatures are searched for in their pushed form, length prefix included, so the search finds a
// push of the signature and not a bare run of the same bytes.
CScript PushOf(const StackElement& v)
{
    CScript s;
    s.AppendPush(v);
    return s;
}

// The return value and success mean different things. False ends the whole script with an error,
// while true with success == false is an ordinary failed check that lets the script go on with a
// false on its stack.
bool EvaluateChecksigEcdsa(const StackElement& sig, const StackElement& pubkey, CScript::const_iterator code_begin,
                           CScript::const_iterator code_end, uint32_t flags, const BaseSignatureChecker& checker,
                           SigVersion sigversion, ScriptError* error, bool& success)
{
    assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);
    CScript script_code(code_begin, code_end);
    if (sigversion == SigVersion::BASE) {
        // A signature cannot sign itself, so BASE scripts drop pushes of it from the script code
        // before hashing. Witness v0 skips this step and hashes the code as it stands.
        const int found = RemoveMatchingPushes(script_code, PushOf(sig));
        if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) return SetError(error, ScriptError::SIG_IN_SCRIPTCODE);
    }
    // Encodings are examined before the checker is asked, so a malformed signature or key ends the
    // script rather than merely giving false.
    if (!ValidateSignatureEncoding(sig, flags, error) || !ValidatePubKeyEncoding(pubkey, flags, sigversion, error)) {
        return false;
    }
    success = checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion);
    // With this flag a check may fail only with an empty signature. A non-empty one that does not
    // verify ends the script, which stops third parties from swapping in other junk bytes.
    if (!success && (flags & SCRIPT_VERIFY_FAILED_SIG_EMPTY) && !sig.empty()) {
        return SetError(error, ScriptError::NONEMPTY_FAILED_SIG);
    }
    return true;
}

bool EvaluateChecksigSchnorr(const StackElement& sig, const StackElement& pubkey, ScriptExecData& execdata,
                             uint32_t flags, const BaseSignatureChecker& checker, ScriptError* error, bool& success)
{
    // In tapscript the outcome follows from the signature alone: empty gives false, and a
    // non-empty one has to verify or the script ends. A false on the stack therefore always comes
    // from an empty signature.
    success = !sig.empty();
    if (success) {
        assert(execdata.m_validation_weight_left_init);
        // The budget was set from the witness size in CheckWitnessProgram. It is charged before
        // the key is looked at, so unknown key types cost as much as known ones, and reaching
        // exactly zero is still allowed.
        execdata.m_validation_weight_left -= VALIDATION_WEIGHT_PER_SIGOP_PASSED;
        if (execdata.m_validation_weight_left < 0) return SetError(error, ScriptError::SIGOPS_WEIGHT_EXCEEDED);
    }
    // An empty key ends the script even when the signature is empty too.
    if (pubkey.empty()) return SetError(error, ScriptError::BAD_PUBKEY_TYPE);
    if (pubkey.size() == 32) {
        // Keys of a length other than 0 or 32 are left open for later rules: without the rejecting
        // flag no verification happens, and a non-empty signature counts as a success.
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
    // A key path spend runs no script, so no opcode can arrive here with this version; it falls to
    // the assert.
    case SigVersion::TAPROOT:
        break;
    }
    assert(false);
    return false;
}

} // namespace

// Any non-zero byte makes the value true, with one exception for a sign bit in the last byte. The
// bytes 00 80 are negative zero and false, whereas 80 00 is true because its 0x80 is not last.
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

// Throws on an empty stack. The opcodes test the stack size first, and EvaluateScript's catch
// would turn a throw into UNKNOWN.
void popstack(ScriptStack& stack)
{
    if (stack.empty()) throw std::runtime_error("popstack(): stack empty");
    stack.pop_back();
}

// Removes the pattern where it starts at an operation boundary and returns how often it did. With
// pattern 01 aa, the script 51 01 aa 01 aa 52 becomes 51 52 and the result is 2. The same bytes
// inside pushed data stay.
int RemoveMatchingPushes(CScript& script, const CScript& pattern)
{
    int found = 0;
    // An empty pattern would match at every position without moving pc, so the inner loop would
    // never end.
    if (pattern.empty()) return found;
    CScript result;
    CScript::const_iterator pc = script.begin(), pc2 = script.begin(), end = script.end();
    opcodetype opcode;
    do {
        // Copies the operation that the last GetOp stepped over, from pc2 to pc. On the first pass
        // both are at the start and nothing is copied.
        result.insert(result.end(), pc2, pc);
        // A loop rather than a single test, so that matches standing directly next to each other
        // are removed together. The length comparison comes first to keep std::equal inside the
        // script.
        while (static_cast<size_t>(end - pc) >= pattern.size() && std::equal(pattern.begin(), pattern.end(), pc)) {
            pc = pc + static_cast<std::ptrdiff_t>(pattern.size());
            ++found;
        }
        // Marks the start of the next piece to keep, just past any removed matches.
        pc2 = pc;
    } while (script.GetOp(pc, opcode));

    // Without a match the script is left untouched. Otherwise the rest from pc2 is added as it is,
    // which also preserves a tail that GetOp could not read.
    if (found > 0) {
        result.insert(result.end(), pc2, end);
        script = std::move(result);
    }
    return found;
}

// Expected layout: 0x30, total length, 0x02, length of R, R, 0x02, length of S, S, and a hash type
// byte. The order of the tests matters, because each length is checked before it is used as an
// index.
bool IsStrictDerSignature(const std::vector<unsigned char>& sig)
{
    // The shortest form has one byte each for R and S, giving 9 bytes in all. The longest has 33
    // each: 2 + 2 + 33 + 2 + 33 + 1 = 73.
    if (sig.size() < 9 || sig.size() > 73) return false;
    if (sig[0] != 0x30) return false;
    // The length byte leaves out the 0x30, itself and the trailing hash type, hence the 3. A
    // 72-byte signature must hold 69 here.
    if (sig[1] != sig.size() - 3) return false;
    const unsigned int len_r = sig[3];
    // Makes sure that the length byte of S, at index 5 + len_r, lies inside the signature before
    // it is read.
    if (5 + len_r >= sig.size()) return false;
    const unsigned int len_s = sig[5 + len_r];
    // The seven bytes are the two outer ones, two tags, two inner lengths and the hash type. With
    // R of 33 and S of 32 bytes the size must be 72. From here on the R and S ranges are known to
    // fit.
    if (len_r + len_s + 7 != sig.size()) return false;
    if (sig[2] != 0x02) return false;
    if (len_r == 0) return false;
    // DER integers are signed, so a set top bit would make R negative.
    if (sig[4] & 0x80) return false;
    // A leading zero byte is accepted only where it is needed to keep the number positive, that is
    // when the next byte has its top bit set. The same two rules are applied to S below.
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
    // Each of the three flags implies the strict form. The low S test below relies on this, since
    // it strips the last byte and hands the rest on as DER.
    if ((flags & (SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_VALUE | SCRIPT_VERIFY_STRICT_ENCODING)) &&
        !IsStrictDerSignature(sig)) {
        return SetError(error, ScriptError::NON_STRICT_DER);
    }
    if (flags & SCRIPT_VERIFY_LOW_S_VALUE) {
        // The last byte is the hash type and not part of the DER data. The signature is not empty
        // here, so end() - 1 is valid.
        const std::vector<unsigned char> der(sig.begin(), sig.end() - 1);
        if (!CPubKey::IsLowSSignature(der)) return SetError(error, ScriptError::HIGH_S);
    }
    if (flags & SCRIPT_VERIFY_STRICT_ENCODING) {
        // Clears the ANYONECANPAY bit, then accepts 1 to 3 for ALL, NONE and SINGLE. For example
        // 0x81 gives 1 and passes, while 0x80 gives 0 and fails.
        const unsigned char base = sig.back() & ~0x80;
        if (base < 1 || base > 3) return SetError(error, ScriptError::BAD_SIGHASH_TYPE);
    }
    return true;
}

bool ValidatePubKeyEncoding(const std::vector<unsigned char>& pubkey, uint32_t flags, SigVersion sigversion,
                            ScriptError* error)
{
    // Checks just the length and the first byte; whether the bytes are a point on the curve is
    // left to the signature check.
    const bool compressed = pubkey.size() == 33 && (pubkey[0] == 0x02 || pubkey[0] == 0x03);
    const bool uncompressed = pubkey.size() == 65 && pubkey[0] == 0x04;
    if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) && !compressed && !uncompressed) {
        return SetError(error, ScriptError::BAD_PUBKEY_TYPE);
    }
    // Applies to witness v0 alone. The same uncompressed key still passes in a BASE script under
    // the same flags.
    if ((flags & SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS) && sigversion == SigVersion::WITNESS_V0 && !compressed) {
        return SetError(error, ScriptError::UNCOMPRESSED_WITNESS_KEY);
    }
    return true;
}

// For callers with no taproot state to pass. Tapscript needs the longer overload, because its leaf
// hash, annex and weight budget travel in execdata.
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
    // Stored before any work, so that a path which leaves without naming a reason does not show a
    // stale OK.
    SetError(error, ScriptError::UNKNOWN);
    // Tapscript has neither this size limit nor the opcode limit below; its signature checks are
    // bounded by the validation weight instead.
    if (legacy && script.size() > MAX_SCRIPT_SIZE) return SetError(error, ScriptError::SCRIPT_TOO_BIG);

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    // Start of the script code that ECDSA signatures commit to. OP_CODESEPARATOR moves it forward,
    // so later checks sign only what follows the separator.
    CScript::const_iterator pbegincodehash = script.begin();
    opcodetype opcode;
    StackElement push_value;
    BranchStack branches;
    ScriptStack altstack;
    int op_count = 0;
    // Counts operations, not bytes, and includes those in branches not taken, as the loop
    // increments it for each one read.
    uint32_t opcode_pos = 0;
    const bool require_minimal = (flags & SCRIPT_VERIFY_MINIMAL_PUSHES) != 0;
    // Means that no separator has run yet. The tapscript digest includes this value, so it has to
    // be set before the first signature check.
    execdata.m_codeseparator_pos = 0xFFFFFFFFUL;
    execdata.m_codeseparator_pos_init = true;

    try {
        for (; pc < pend; ++opcode_pos) {
            // Taken before the opcode is handled, so an OP_ELSE or OP_ENDIF affects the operations
            // after it and not itself.
            const bool exec = branches.all_true();

            // Operations in skipped branches are still read in full. A truncated or oversized push
            // there ends the script as well.
            if (!script.GetOp(pc, opcode, push_value)) return SetError(error, ScriptError::BAD_OPCODE);
            if (push_value.size() > MAX_PUSH_SIZE) return SetError(error, ScriptError::PUSH_TOO_BIG);

            if (legacy) {
                // Pushes and the small number opcodes are free. Opcodes above OP_16 count whether
                // or not they run, and multisig later adds its number of keys to the same counter.
                if (opcode > OP_16 && ++op_count > MAX_OPS_PER_SCRIPT) return SetError(error, ScriptError::TOO_MANY_OPS);
            }

            if (IsDisabledOpcode(opcode)) return SetError(error, ScriptError::DISABLED_OPCODE);

            // Fails even in a branch that is not taken, since exec is not consulted here.
            if (opcode == OP_CODESEPARATOR && sigversion == SigVersion::BASE && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) {
                return SetError(error, ScriptError::CODESEPARATOR_IN_BASE);
            }

            // The minimal push rule covers executed pushes only; a push in a skipped branch is
            // read over without a complaint about its form.
            if (exec && opcode <= OP_PUSHDATA4) {
                if (require_minimal && !IsMinimalPush(push_value, opcode)) {
                    return SetError(error, ScriptError::NON_MINIMAL_PUSH);
                }
                stack.push_back(push_value);
            } else if (exec || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
                // Opcodes from OP_IF to OP_ENDIF come here even while skipping, because nested
                // conditionals must be tracked to find the matching OP_ENDIF. OP_VERIF and
                // OP_VERNOTIF lie in that range and have no case, so they reach the default and
                // fail wherever they stand.
                switch (opcode) {
                // Push value
                case OP_1NEGATE:
                case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
                case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16: {
                    // Opcode values minus 80: OP_1 is 81 and gives 1, OP_16 is 96 and gives 16,
                    // and OP_1NEGATE is 79 and gives -1.
                    const int64_t n = static_cast<int64_t>(opcode) - (static_cast<int64_t>(OP_1) - 1);
                    stack.push_back(EncodeScriptNumber(n));
                    break;
                }

                // Control
                case OP_NOP:
                    break;

                case OP_CHECKLOCKTIMEVERIFY: {
                    // Without the flag the opcode is the no-op it used to be, and touches nothing.
                    // With it the operand is read but left on the stack, so both readings leave
                    // the same stack behind.
                    if (!(flags & SCRIPT_VERIFY_LOCKTIME_OPCODE)) break;
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    // Five bytes, because a 4-byte signed number ends at 2147483647 while
                    // nLockTime uses the full unsigned 32 bits.
                    const int64_t locktime = Number(StackTop(stack, -1), require_minimal, 5);
                    if (locktime < 0) return SetError(error, ScriptError::NEGATIVE_LOCKTIME);
                    if (!checker.CheckLockTimeValue(locktime)) return SetError(error, ScriptError::LOCKTIME_UNMET);
                    break;
                }

                case OP_CHECKSEQUENCEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_SEQUENCE_OPCODE)) break;
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    // Also five bytes, since bit 31 has to be readable as part of a positive
                    // number. A negative value is refused before that bit is looked at.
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
                    // In a skipped branch nothing is taken from the stack and a false is pushed,
                    // purely to keep the depth in step with the matching OP_ENDIF. The value has
                    // no effect there, as a lower entry is already false.
                    bool value = false;
                    if (exec) {
                        if (stack.size() < 1) return SetError(error, ScriptError::UNBALANCED_IF);
                        const StackElement& vch = StackTop(stack, -1);
                        const bool minimal_arg = vch.empty() || (vch.size() == 1 && vch[0] == 1);
                        // Tapscript demands an empty element or the byte 1 without any flag;
                        // witness v0 does so under its flag, and BASE takes any value. Otherwise
                        // someone could replace the argument by another true value without
                        // invalidating the spend.
                        if (sigversion == SigVersion::TAPSCRIPT && !minimal_arg) {
                            return SetError(error, ScriptError::TAPSCRIPT_NON_MINIMAL_IF);
                        }
                        if (sigversion == SigVersion::WITNESS_V0 && (flags & SCRIPT_VERIFY_MINIMAL_IF) && !minimal_arg) {
                            return SetError(error, ScriptError::NON_MINIMAL_IF);
                        }
                        value = StackValueIsTrue(vch);
                        if (opcode == OP_NOTIF) value = !value;
                        // vch refers to the element removed here, so its value had to be read
                        // before this point.
                        popstack(stack);
                    }
                    branches.push(value);
                    break;
                }

                case OP_ELSE:
                    if (branches.empty()) return SetError(error, ScriptError::UNBALANCED_IF);
                    // Flips the top entry each time, so several OP_ELSE in one conditional are
                    // accepted and alternate between the two halves.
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
                    // The values are copied out before the first push, because push_back may move
                    // the stack's storage and leave references into it dangling. The other
                    // duplicating opcodes copy first for the same reason.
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
                    // Takes out the pair at -6 and -5, and the four elements above slide down.
                    // With a b c d e f the stack becomes c d e f a b.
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
                    // The argument is evaluated before the push, so the number does not count
                    // itself: an empty stack yields 0.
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
                    // The index is compared with the stack after the count has been popped. With
                    // three elements left, n may be 0 to 2, where 0 names the top.
                    if (n < 0 || static_cast<size_t>(n) >= stack.size()) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    StackElement v = StackTop(stack, -n - 1);
                    // The element was copied above, so OP_ROLL can erase the original before
                    // pushing it. For a b c and n = 2, OP_ROLL leaves b c a and OP_PICK leaves a b
                    // c a.
                    if (opcode == OP_ROLL) stack.erase(stack.end() - n - 1);
                    stack.push_back(std::move(v));
                    break;
                }

                case OP_ROT:
                    if (stack.size() < 3) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    // Two neighbour swaps make the rotation: a b c becomes b a c and then b c a.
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
                    // Inserted below the two top elements: a b becomes b a b.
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
                    // Compares bytes and not numbers. An empty element and a single zero byte are
                    // both false as conditions but are not equal here.
                    const bool equal = StackTop(stack, -2) == StackTop(stack, -1);
                    popstack(stack);
                    popstack(stack);
                    // The result is pushed before the VERIFY variant fails, so the stack then
                    // still shows the false. Other VERIFY variants below follow the same order.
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
                    // Decoded from at most 4 bytes into 64 bits, so neither adding one nor
                    // negating can overflow.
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
                    // a is the lower element and b the top one, so for OP_SUB the script "5 3
                    // OP_SUB" gives 2, and OP_LESSTHAN asks whether the lower is less than the
                    // top.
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
                    // The lower bound belongs to the range and the upper one does not: for the
                    // bounds 1 and 5, x = 1 is inside and x = 5 is outside.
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
                    // The digest is built in its own buffer, because vch is still the input. It
                    // replaces the stack element once hashing is done, so the stack size stays the
                    // same.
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
                    // GetOp has already moved pc past this opcode, so the script code begins right
                    // after the separator.
                    pbegincodehash = pc;
                    // Tapscript commits to this position instead of cutting the script; the cut
                    // above serves the ECDSA versions.
                    execdata.m_codeseparator_pos = opcode_pos;
                    break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    if (stack.size() < 2) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    // sig and pubkey refer into the stack, so the two pops must wait until
                    // EvaluateChecksig has returned.
                    const StackElement& sig = StackTop(stack, -2);
                    const StackElement& pubkey = StackTop(stack, -1);
                    bool success = true;
                    // False means the script has ended and the callee has dealt with the error
                    // code. A signature that merely fails returns true with success cleared.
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
                    // The counter lies between signature and key, so a chain of these opcodes can
                    // add up how many signatures were valid. It is decoded before the signature
                    // check, so a bad number ends the script first.
                    const int64_t num = Number(StackTop(stack, -2), require_minimal);
                    const StackElement& pubkey = StackTop(stack, -1);
                    bool success = true;
                    if (!EvaluateChecksig(sig, pubkey, pbegincodehash, pend, execdata, flags, checker, sigversion, error, success)) {
                        return false;
                    }
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    // An empty signature leaves the counter as it was: 1 stays 1, while a valid
                    // signature makes it 2.
                    stack.push_back(EncodeScriptNumber(num + (success ? 1 : 0)));
                    break;
                }

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    if (sigversion == SigVersion::TAPSCRIPT) return SetError(error, ScriptError::MULTISIG_IN_TAPSCRIPT);

                    // i is the distance from the top of the element being looked at. From the top
                    // down the stack holds the key count, the keys, the signature count, the
                    // signatures and one extra element.
                    int i = 1;
                    if (static_cast<int>(stack.size()) < i) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    int keys_count = ClampInt(Number(StackTop(stack, -i), require_minimal));
                    if (keys_count < 0 || keys_count > MAX_PUBKEYS_PER_MULTISIG) {
                        return SetError(error, ScriptError::BAD_PUBKEY_COUNT);
                    }
                    // Each key counts as an operation, because each may cost one signature check.
                    // The number added is the one stated on the stack, even if fewer keys end up
                    // being tried.
                    op_count += keys_count;
                    if (op_count > MAX_OPS_PER_SCRIPT) return SetError(error, ScriptError::TOO_MANY_OPS);
                    int ikey = ++i;
                    // ikey2 is the position of the last key to pop when the check fails.
                    int ikey2 = keys_count + 2;
                    i += keys_count;
                    // Also covers the signature count, which i points to now. For 2 of 3, i is 5,
                    // ikey is 2 and ikey2 is 5; afterwards isig is 6 and i is 8.
                    if (static_cast<int>(stack.size()) < i) return SetError(error, ScriptError::STACK_UNDERFLOW);

                    int sigs_count = ClampInt(Number(StackTop(stack, -i), require_minimal));
                    // More signatures than keys could never succeed and are refused as an error.
                    // Zero signatures are allowed and count as success, since the loop below does
                    // not run.
                    if (sigs_count < 0 || sigs_count > keys_count) return SetError(error, ScriptError::BAD_SIG_COUNT);
                    int isig = ++i;
                    i += sigs_count;
                    if (static_cast<int>(stack.size()) < i) return SetError(error, ScriptError::STACK_UNDERFLOW);

                    CScript script_code(pbegincodehash, pend);
                    for (int k = 0; k < sigs_count; k++) {
                        // All signatures are removed from the script code before the first one is
                        // checked, so each check hashes the same code.
                        const StackElement& sig = StackTop(stack, -isig - k);
                        if (sigversion == SigVersion::BASE) {
                            const int found = RemoveMatchingPushes(script_code, PushOf(sig));
                            if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) {
                                return SetError(error, ScriptError::SIG_IN_SCRIPTCODE);
                            }
                        }
                    }

                    bool success = true;
                    // Walks signatures and keys in one direction. A key that does not match is
                    // skipped for good, so signatures must stand in the same order as their keys:
                    // signatures of keys 1 and 3 pass, but swapped they fail.
                    while (success && sigs_count > 0) {
                        const StackElement& sig = StackTop(stack, -isig);
                        const StackElement& pubkey = StackTop(stack, -ikey);
                        // Encodings are checked pair by pair as the loop reaches them, so elements
                        // it never gets to are not examined.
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
                        // Stops once fewer keys than signatures remain. In 2 of 3, if the first
                        // two keys tried match nothing, one key is left for two signatures and the
                        // rest is not tried.
                        if (sigs_count > keys_count) success = false;
                    }

                    // Pop the counted elements; signatures of a failed check must be empty when asked.
                    while (i-- > 1) {
                        // ikey2 counts down the key count, the keys and the signature count, which
                        // may hold anything. In 2 of 3 it goes from 5 to 0 over five pops, and the
                        // two signatures popped after that are the ones tested.
                        if (!success && (flags & SCRIPT_VERIFY_FAILED_SIG_EMPTY) && !ikey2 && !StackTop(stack, -1).empty()) {
                            return SetError(error, ScriptError::NONEMPTY_FAILED_SIG);
                        }
                        if (ikey2 > 0) ikey2--;
                        popstack(stack);
                    }

                    // The extra element the opcode consumes.
                    if (stack.size() < 1) return SetError(error, ScriptError::STACK_UNDERFLOW);
                    // The extra element plays no part in the check, so without this rule anyone
                    // could change it and with it the transaction's serialized input.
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

            // Looked at after each operation, over both stacks together, so moving elements to the
            // alternate stack gives no extra room.
            if (stack.size() + altstack.size() > MAX_STACK_SIZE) return SetError(error, ScriptError::STACK_TOO_BIG);
        }
    } catch (...) {
        // StackTop and popstack report misuse by throwing. Catching everything turns an exception
        // into an ordinary failed script, so none leaves this function.
        return SetError(error, ScriptError::UNKNOWN);
    }

    // A script must close its conditionals itself. As scriptSig and scriptPubKey are evaluated in
    // separate calls, an OP_IF in one cannot swallow code of the other.
    if (!branches.empty()) return SetError(error, ScriptError::UNBALANCED_IF);
    return SetSuccess(error);
}

// ---- Signature hashes -------------------------------------------------------------

const DoubleSha256Writer TAGGED_WRITER_TAPSIGHASH = MakeTaggedHashWriter("TapSighash");
// The tag prefix is hashed once at start-up. Users copy the writer and go on from there, so these
// shared objects stay constant and their tags keep leaf, branch, tweak and signature digests from
// being confused.
const DoubleSha256Writer TAGGED_WRITER_TAPLEAF = MakeTaggedHashWriter("TapLeaf");
const DoubleSha256Writer TAGGED_WRITER_TAPBRANCH = MakeTaggedHashWriter("TapBranch");
const DoubleSha256Writer TAGGED_WRITER_TAPTWEAK = MakeTaggedHashWriter("TapTweak");

// Gives a single SHA256. Taproot uses it directly, while the segwit v0 digest hashes it once more
// with Sha256OfUint256, so both can share one pass over the inputs. The two functions below work
// alike.
template <typename T>
uint256 HashAllPrevouts(const T& tx)
{
    DoubleSha256Writer w(STREAM_HASHING, 0);
    for (const CTxIn& in : tx.vin) w << in.prevout;
    return w.Sha256Digest();
}

template <typename T>
uint256 HashAllSequences(const T& tx)
{
    DoubleSha256Writer w(STREAM_HASHING, 0);
    for (const CTxIn& in : tx.vin) w << in.nSequence;
    return w.Sha256Digest();
}

template <typename T>
uint256 HashAllOutputs(const T& tx)
{
    DoubleSha256Writer w(STREAM_HASHING, 0);
    for (const CTxOut& out : tx.vout) w << out;
    return w.Sha256Digest();
}

// Commits to the amounts of the outputs being spent, in input order, which lets a taproot signer
// detect being told a wrong amount for any input.
uint256 HashSpentAmounts(const std::vector<CTxOut>& spent_outputs)
{
    DoubleSha256Writer w(STREAM_HASHING, 0);
    for (const CTxOut& out : spent_outputs) w << out.nValue;
    return w.Sha256Digest();
}

namespace {

uint256 HashSpentScripts(const std::vector<CTxOut>& spent_outputs)
{
    DoubleSha256Writer w(STREAM_HASHING, 0);
    for (const CTxOut& out : spent_outputs) w << out.scriptPubKey;
    return w.Sha256Digest();
}

// The signed input's script code without its OP_CODESEPARATORs. A separator inside
// pushed data is not one; reading stops at the first unreadable operation.
void WriteScriptCodeWithoutSeparators(DoubleSha256Writer& w, const CScript& script_code)
{
    CScript::const_iterator pc = script_code.begin();
    const CScript::const_iterator end = script_code.end();
    opcodetype opcode;
    unsigned int separators = 0;
    while (ReadScriptOp(pc, end, opcode, nullptr)) {
        if (opcode == OP_CODESEPARATOR) ++separators;
    }
    // The length is written before the bytes, so the separators have to be counted in a first
    // pass. A script of 5 bytes with one separator is announced as 4.
    PutCompactSize(w, script_code.size() - separators);
    pc = script_code.begin();
    CScript::const_iterator piece = pc;
    while (ReadScriptOp(pc, end, opcode, nullptr)) {
        if (opcode == OP_CODESEPARATOR) {
            // pc is already past the separator, so one byte less is written to leave it out. Two
            // separators in a row give a piece of zero bytes.
            w.write(&*piece, static_cast<size_t>(pc - piece - 1));
            piece = pc;
        }
    }
    if (piece != end && pc > piece) w.write(&*piece, static_cast<size_t>(pc - piece));
}

template <typename T>
uint256 LegacySignatureHash(const CScript& script_code, const T& tx, unsigned int nIn, int hash_type)
{
    // Masks off the flag bits: 0x83 gives 3, SINGLE, with ANYONECANPAY set. A base type that is
    // neither NONE nor SINGLE is treated like ALL.
    const int base_type = hash_type & 0x1f;
    const bool anyone_can_pay = (hash_type & SIGHASH_ANYONECANPAY) != 0;
    const bool hash_single = base_type == SIGHASH_SINGLE;
    const bool hash_none = base_type == SIGHASH_NONE;
    if (hash_single && nIn >= tx.vout.size()) {
        // Consensus: no output to commit to gives the number one, hashing nothing.
        uint256 one;
        one.begin()[0] = 1;
        return one;
    }

    DoubleSha256Writer w(STREAM_HASHING, 0);
    w << tx.nVersion;
    // With ANYONECANPAY the digest covers a transaction with one input, the signed one, so others
    // can add or change inputs without breaking the signature.
    const unsigned int inputs = anyone_can_pay ? 1 : static_cast<unsigned int>(tx.vin.size());
    PutCompactSize(w, inputs);
    for (unsigned int k = 0; k < inputs; ++k) {
        const unsigned int i = anyone_can_pay ? nIn : k;
        const CTxIn& in = tx.vin[i];
        w << in.prevout;
        // Just the signed input carries a script; the others are written with length 0. This also
        // marks which input the signature belongs to.
        if (i == nIn) {
            WriteScriptCodeWithoutSeparators(w, script_code);
        } else {
            PutCompactSize(w, 0);
        }
        // With NONE and SINGLE the other inputs' sequences are written as 0, which leaves their
        // owners free to change them.
        const uint32_t sequence = (i != nIn && (hash_single || hash_none)) ? 0 : in.nSequence;
        w << sequence;
    }
    // SINGLE keeps the outputs up to the signed index and blanks those before it. For input 2
    // three outputs are written: two blanks and output 2.
    const unsigned int outputs =
        hash_none ? 0 : (hash_single ? nIn + 1 : static_cast<unsigned int>(tx.vout.size()));
    PutCompactSize(w, outputs);
    for (unsigned int i = 0; i < outputs; ++i) {
        if (hash_single && i != nIn) {
            w << CTxOut();
        } else {
            w << tx.vout[i];
        }
    }
    w << tx.nLockTime;
    // The whole 32-bit type is hashed, including bits the mask above ignored, so types that behave
    // alike still give different digests.
    w << static_cast<int32_t>(hash_type);
    return w.Digest();
}

// Hashes the other inputs and outputs through three shared digests, so the cost per signature does
// not grow with the transaction when the cache is ready. Without it the same values are computed
// here, only slower.
template <typename T>
uint256 SegwitV0SignatureHash(const CScript& script_code, const T& tx, unsigned int nIn, int hash_type, CAmount amount,
                              const PrecomputedTxData* cache)
{
    const int base_type = hash_type & 0x1f;
    const bool anyone_can_pay = (hash_type & SIGHASH_ANYONECANPAY) != 0;
    const bool single_or_none = base_type == SIGHASH_SINGLE || base_type == SIGHASH_NONE;
    const bool use_cache = cache != nullptr && cache->m_bip143_ready;

    // A digest that the hash type leaves out keeps its default value but is still written, so the
    // layout is the same for every type.
    uint256 prevouts, sequences, outputs;
    if (!anyone_can_pay) {
        prevouts = use_cache ? cache->m_bip143_prevouts : Sha256OfUint256(HashAllPrevouts(tx));
        if (!single_or_none) {
            sequences = use_cache ? cache->m_bip143_sequences : Sha256OfUint256(HashAllSequences(tx));
        }
    }
    if (!single_or_none) {
        outputs = use_cache ? cache->m_bip143_outputs : Sha256OfUint256(HashAllOutputs(tx));
    } else if (base_type == SIGHASH_SINGLE && nIn < tx.vout.size()) {
        // SINGLE commits to the output with the same index. If there is none, the digest keeps its
        // default and signing goes on, unlike the legacy rule that returns the number one.
        DoubleSha256Writer ow(STREAM_HASHING, 0);
        ow << tx.vout[nIn];
        outputs = ow.Digest();
    }

    // The amount being spent is part of the digest, so a signature made for a wrong amount does
    // not verify.
    DoubleSha256Writer w(STREAM_HASHING, 0);
    w << tx.nVersion << prevouts << sequences << tx.vin[nIn].prevout << script_code << amount
      << tx.vin[nIn].nSequence << outputs << tx.nLockTime << static_cast<int32_t>(hash_type);
    return w.Digest();
}

} // namespace

template <typename T>
PrecomputedTxData::PrecomputedTxData(const T& tx)
{
    // Without spent outputs no input can be recognised as taproot, so this prepares at most the
    // segwit v0 digests. CheckSchnorrSig then refuses, as the taproot data is not ready.
    Init(tx, {});
}

template <typename T>
void PrecomputedTxData::Init(const T& tx, std::vector<CTxOut>&& spent_outputs)
{
    // Spent outputs can be supplied once. A call without them leaves the flag alone, so a later
    // call that brings them is still accepted.
    assert(!m_spent_outputs_ready);
    m_spent_outputs = std::move(spent_outputs);
    spent_outputs.clear();
    if (!m_spent_outputs.empty()) {
        // The outputs must be in input order, one for each input, as they are looked up by input
        // index later.
        assert(m_spent_outputs.size() == tx.vin.size());
        m_spent_outputs_ready = true;
    }
    if (tx.vin.empty()) return;

    bool uses_bip143 = false;
    bool uses_bip341 = false;
    // Finds out which digests are worth computing and stops as soon as both kinds are needed.
    // Inputs without a witness need neither.
    for (size_t i = 0; i < tx.vin.size() && !(uses_bip143 && uses_bip341); ++i) {
        if (tx.vin[i].scriptWitness.IsNull()) continue;
        const CScript* spent = m_spent_outputs_ready ? &m_spent_outputs[i].scriptPubKey : nullptr;
        // Size 34 with OP_1 in front is a version 1 program of 32 bytes: one opcode, one length
        // byte and the program. Other witness inputs, and those whose spent output is not known,
        // are counted as v0.
        if (spent && spent->size() == 34 && (*spent)[0] == OP_1) {
            uses_bip341 = true;
        } else {
            uses_bip143 = true;
        }
    }
    // Both kinds start from the same single hashes, so a transaction that mixes them walks its
    // inputs and outputs once.
    if (uses_bip143 || uses_bip341) {
        m_prevouts_sha = HashAllPrevouts(tx);
        m_sequences_sha = HashAllSequences(tx);
        m_outputs_sha = HashAllOutputs(tx);
    }
    if (uses_bip143) {
        m_bip143_prevouts = Sha256OfUint256(m_prevouts_sha);
        m_bip143_sequences = Sha256OfUint256(m_sequences_sha);
        m_bip143_outputs = Sha256OfUint256(m_outputs_sha);
        m_bip143_ready = true;
    }
    // Can be true only if the spent outputs are present, so the two loops over them have data to
    // hash.
    if (uses_bip341) {
        m_spent_amounts_sha = HashSpentAmounts(m_spent_outputs);
        m_spent_scripts_sha = HashSpentScripts(m_spent_outputs);
        m_bip341_taproot_ready = true;
    }
}

// Serves BASE and v0 signatures. The amount and the cache matter for v0 alone; a legacy digest is
// computed afresh each time.
template <typename T>
uint256 TransactionSignatureHash(const CScript& script_code, const T& tx, unsigned int nIn, int hash_type,
                                 CAmount amount, SigVersion sigversion, const PrecomputedTxData* cache)
{
    assert(nIn < tx.vin.size() && "nIn < txTo.vin.size()");
    if (sigversion == SigVersion::WITNESS_V0) return SegwitV0SignatureHash(script_code, tx, nIn, hash_type, amount, cache);
    return LegacySignatureHash(script_code, tx, nIn, hash_type);
}

// Returns false for input that has no digest, namely an unknown hash type or SINGLE without a
// matching output. Missing preparation by the caller is a programming error and asserts instead.
template <typename T>
bool TaprootSignatureHash(uint256& hash_out, const ScriptExecData& execdata, const T& tx, uint32_t in_pos,
                          uint8_t hash_type, SigVersion sigversion, const PrecomputedTxData& cache)
{
    uint8_t ext_flag;
    switch (sigversion) {
    case SigVersion::TAPROOT: ext_flag = 0; break;
    case SigVersion::TAPSCRIPT: ext_flag = 1; break;
    default: assert(false); return false;
    }
    assert(in_pos < tx.vin.size() && "in_pos < tx_to.vin.size()");
    assert(cache.m_bip341_taproot_ready && cache.m_spent_outputs_ready);
    assert(execdata.m_annex_init);

    DoubleSha256Writer w = TAGGED_WRITER_TAPSIGHASH;
    w << uint8_t{0}; // epoch
    // Accepts 0 to 3 and 0x81 to 0x83. Unlike in the older digests, other values are refused
    // rather than treated as ALL.
    if (!(hash_type <= 0x03 || (hash_type >= 0x81 && hash_type <= 0x83))) return false;
    // Type 0 covers the same data as ALL, but the type byte itself is written below, so a
    // signature for 0 does not verify as one for 1.
    const uint8_t output_type = hash_type == SIGHASH_DEFAULT ? SIGHASH_ALL : (hash_type & SIGHASH_OUTPUT_MASK);
    const bool anyone_can_pay = (hash_type & SIGHASH_INPUT_MASK) == SIGHASH_ANYONECANPAY;
    w << hash_type << tx.nVersion << tx.nLockTime;
    if (!anyone_can_pay) {
        w << cache.m_prevouts_sha << cache.m_spent_amounts_sha << cache.m_spent_scripts_sha << cache.m_sequences_sha;
    }
    if (output_type == SIGHASH_ALL) w << cache.m_outputs_sha;
    // Packs the spend kind and the annex bit into one number: a key path without annex gives 0, a
    // tapscript with annex 1 * 2 + 1 = 3.
    const uint8_t spend_type = static_cast<uint8_t>(ext_flag * 2 + (execdata.m_annex_present ? 1 : 0));
    w << spend_type;
    // Having left out the joint digests above, this form names its own input in full, with the
    // amount and script it spends. The other form needs just the index, as the joint digests cover
    // the data.
    if (anyone_can_pay) {
        w << tx.vin[in_pos].prevout << cache.m_spent_outputs[in_pos] << tx.vin[in_pos].nSequence;
    } else {
        w << in_pos;
    }
    if (execdata.m_annex_present) w << execdata.m_annex_hash;
    if (output_type == SIGHASH_SINGLE) {
        // By now part of the data is in the writer, but hash_out has not been touched, so a
        // refusal leaves the caller's value as it was.
        if (in_pos >= tx.vout.size()) return false;
        DoubleSha256Writer ow(STREAM_HASHING, 0);
        ow << tx.vout[in_pos];
        w << ow.Sha256Digest();
    }
    if (sigversion == SigVersion::TAPSCRIPT) {
        assert(execdata.m_tapleaf_hash_init);
        assert(execdata.m_codeseparator_pos_init);
        // Binds the signature to one leaf and to the last executed separator, so it cannot be
        // reused in another leaf with the same key. The zero byte between them is the key version.
        w << execdata.m_tapleaf_hash << uint8_t{0} << execdata.m_codeseparator_pos;
    }
    hash_out = w.Sha256Digest();
    return true;
}

// ---- Transaction signature checkers -----------------------------------------------

template <typename T>
bool GenericTransactionSignatureChecker<T>::VerifyEcdsa(const std::vector<unsigned char>& sig, const CPubKey& pubkey,
                                                        const uint256& hash) const
{
    return pubkey.VerifyEcdsa(hash, sig);
}

template <typename T>
bool GenericTransactionSignatureChecker<T>::VerifySchnorr(std::span<const unsigned char> sig, const XOnlyPubKey& pubkey,
                                                          const uint256& hash) const
{
    return pubkey.VerifySchnorr(hash, sig);
}

template <typename T>
bool GenericTransactionSignatureChecker<T>::CheckEcdsaSig(const std::vector<unsigned char>& sig_in,
                                                          const std::vector<unsigned char>& pubkey_in,
                                                          const CScript& script_code, SigVersion sigversion) const
{
    const CPubKey pubkey(pubkey_in);
    if (!pubkey.IsValid()) return false;
    std::vector<unsigned char> sig(sig_in);
    if (sig.empty()) return false;
    // The hash type is the last byte and must come off before verification, since the curve code
    // expects plain DER. It still enters the digest through hash_type.
    const int hash_type = sig.back();
    sig.pop_back();
    const uint256 hash = TransactionSignatureHash(script_code, *txTo, nIn, hash_type, amount, sigversion, txdata);
    return VerifyEcdsa(sig, pubkey, hash);
}

template <typename T>
bool GenericTransactionSignatureChecker<T>::CheckSchnorrSig(std::span<const unsigned char> sig_in,
                                                            std::span<const unsigned char> pubkey_in,
                                                            SigVersion sigversion, const ScriptExecData& execdata,
                                                            ScriptError* error) const
{
    assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    assert(pubkey_in.size() == 32);
    std::span<const unsigned char> sig = sig_in;
    uint8_t hash_type = SIGHASH_DEFAULT;
    // A 64-byte signature implies the default type, and a 65-byte one states its type in the last
    // byte. An explicit 0 is refused, as it would give the same signature a second spelling.
    if (sig.size() == 65) {
        hash_type = sig.back();
        sig = sig.first(64);
        if (hash_type == SIGHASH_DEFAULT) return SetError(error, ScriptError::SCHNORR_SIG_HASHTYPE);
    } else if (sig.size() != 64) {
        return SetError(error, ScriptError::SCHNORR_SIG_SIZE);
    }
    // Outside input reaches this without a cache (the library's own checkers carry
    // none): the digest cannot be made, so the signature does not verify.
    if (txdata == nullptr || !txdata->m_bip341_taproot_ready || !txdata->m_spent_outputs_ready) {
        return SetError(error, ScriptError::SCHNORR_SIG_INVALID);
    }
    const XOnlyPubKey pubkey(pubkey_in);
    uint256 hash;
    // The only ways to fail here are an unknown type and SINGLE without an output at this index,
    // so both are reported as a hash type error.
    if (!TaprootSignatureHash(hash, execdata, *txTo, nIn, hash_type, sigversion, *txdata)) {
        return SetError(error, ScriptError::SCHNORR_SIG_HASHTYPE);
    }
    if (!VerifySchnorr(sig, pubkey, hash)) return SetError(error, ScriptError::SCHNORR_SIG_INVALID);
    return true;
}

template <typename T>
bool GenericTransactionSignatureChecker<T>::CheckLockTimeValue(int64_t locktime) const
{
    const int64_t tx_locktime = static_cast<int64_t>(txTo->nLockTime);
    // Values below the threshold are block heights and the rest are times. The two kinds cannot be
    // compared, so a script asking for a height fails against a transaction that sets a time.
    if (!((tx_locktime < LOCKTIME_THRESHOLD && locktime < LOCKTIME_THRESHOLD) ||
          (tx_locktime >= LOCKTIME_THRESHOLD && locktime >= LOCKTIME_THRESHOLD))) {
        return false;
    }
    if (locktime > tx_locktime) return false;
    // The transaction's lock time is not enforced when its inputs are all final. Requiring a
    // non-final sequence here makes sure that the value just compared has an effect.
    if (txTo->vin[nIn].nSequence == CTxIn::SEQUENCE_FINAL) return false;
    return true;
}

template <typename T>
bool GenericTransactionSignatureChecker<T>::CheckSequenceValue(int64_t sequence) const
{
    constexpr uint32_t DISABLE_FLAG = 0x80000000U;
    constexpr uint32_t TYPE_FLAG = 0x00400000U;
    constexpr uint32_t MASK = 0x0040ffffU;
    const uint32_t tx_sequence = txTo->vin[nIn].nSequence;
    // Relative lock times exist from version 2 on. The cast makes a negative version a large
    // unsigned number, which passes.
    if (static_cast<uint32_t>(txTo->nVersion) < 2) return false;
    if (tx_sequence & DISABLE_FLAG) return false;
    // Keeps the unit flag and the 16-bit value and drops bits without meaning for the lock, so
    // they cannot distort the comparison.
    const uint32_t masked_tx = tx_sequence & MASK;
    const uint32_t masked = static_cast<uint32_t>(sequence) & MASK;
    // With the flag set the value counts time, otherwise blocks. A sequence of 10 meets a demand
    // for 5, but a demand of 0x00400005 fails against it because the units differ.
    if (!((masked_tx < TYPE_FLAG && masked < TYPE_FLAG) || (masked_tx >= TYPE_FLAG && masked >= TYPE_FLAG))) {
        return false;
    }
    return masked <= masked_tx;
}

template class GenericTransactionSignatureChecker<CTransaction>;
template class GenericTransactionSignatureChecker<CMutableTransaction>;

// The template bodies live in this source file, so the versions for both transaction types have to
// be instantiated here for other sources to link against them.
#define TVR_SIGHASH_INSTANCES(T)                                                                                   \
    template PrecomputedTxData::PrecomputedTxData(const T&);                                                       \
    template void PrecomputedTxData::Init(const T&, std::vector<CTxOut>&&);                                        \
    template uint256 HashAllPrevouts(const T&);                                                                    \
    template uint256 HashAllSequences(const T&);                                                                   \
    template uint256 HashAllOutputs(const T&);                                                                     \
    template uint256 TransactionSignatureHash(const CScript&, const T&, unsigned int, int, CAmount, SigVersion,    \
                                              const PrecomputedTxData*);                                           \
    template bool TaprootSignatureHash(uint256&, const ScriptExecData&, const T&, uint32_t, uint8_t, SigVersion,  \
                                       const PrecomputedTxData&);
TVR_SIGHASH_INSTANCES(CTransaction)
TVR_SIGHASH_INSTANCES(CMutableTransaction)
#undef TVR_SIGHASH_INSTANCES

// ---- Input verification -----------------------------------------------------------

namespace {

constexpr unsigned int TAPROOT_CONTROL_BASE_SIZE = 33;
constexpr unsigned int TAPROOT_CONTROL_NODE_SIZE = 32;
constexpr unsigned int TAPROOT_CONTROL_MAX_NODE_COUNT = 128;
// 33 bytes for the leaf version with parity bit and the internal key, plus up to 128 path nodes:
// 33 + 32 * 128 = 4129.
constexpr unsigned int TAPROOT_CONTROL_MAX_SIZE =
    TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * TAPROOT_CONTROL_MAX_NODE_COUNT;
constexpr unsigned char TAPROOT_LEAF_MASK = 0xfe;
constexpr unsigned char TAPROOT_LEAF_TAPSCRIPT = 0xc0;
constexpr unsigned char ANNEX_TAG = 0x50;
constexpr unsigned int MAX_STACK_ELEMENTS_TAPSCRIPT = 1000;

const CScriptWitness& EmptyWitness()
{
    // Lets the verification code treat a missing witness as an empty one instead of testing the
    // pointer everywhere.
    static const CScriptWitness empty;
    return empty;
}

uint64_t CompactSizeLength(uint64_t n)
{
    // Small counts take one byte; from 253 on a marker byte is followed by 2, 4 or 8 bytes. So 252
    // takes 1 byte and 253 takes 3.
    if (n < 253) return 1;
    if (n <= 0xffff) return 3;
    if (n <= 0xffffffff) return 5;
    return 9;
}

// Serialized size of a witness stack: the count, then each element with its length.
uint64_t WitnessSerializedSize(const CScriptWitness& witness)
{
    uint64_t size = CompactSizeLength(witness.stack.size());
    for (const StackElement& e : witness.stack) size += CompactSizeLength(e.size()) + e.size();
    return size;
}

uint256 TapLeafHash(unsigned char leaf_version, const StackElement& script)
{
    DoubleSha256Writer w = TAGGED_WRITER_TAPLEAF;
    w << leaf_version;
    // The length goes in front of the script, as in its serialized form, so the hash commits to
    // where the script ends.
    PutCompactSize(w, script.size());
    w.write(script.data(), script.size());
    return w.Sha256Digest();
}

// The Merkle root of a leaf and its path, then the check that the output key commits
// to it under the internal key of the control block.
bool VerifyTaprootCommitment(const StackElement& control, const std::vector<unsigned char>& program,
                             const uint256& leaf_hash)
{
    // The caller has checked the size, so the subtraction cannot wrap and the division is exact. A
    // control block of 33 bytes has no path, and the leaf is the root itself; 97 bytes give 2
    // steps.
    const size_t path_len = (control.size() - TAPROOT_CONTROL_BASE_SIZE) / TAPROOT_CONTROL_NODE_SIZE;
    uint256 k = leaf_hash;
    for (size_t i = 0; i < path_len; ++i) {
        const unsigned char* node = control.data() + TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * i;
        DoubleSha256Writer w = TAGGED_WRITER_TAPBRANCH;
        // The smaller hash goes first, so a path needs no left or right markers and both children
        // of a branch reach the same parent.
        if (std::lexicographical_compare(k.begin(), k.end(), node, node + 32)) {
            w.write(k.begin(), 32);
            w.write(node, 32);
        } else {
            w.write(node, 32);
            w.write(k.begin(), 32);
        }
        k = w.Sha256Digest();
    }
    DoubleSha256Writer tw = TAGGED_WRITER_TAPTWEAK;
    // The tweak covers both the internal key and the root, which ties the output key to this one
    // tree. Byte 0 is skipped because it holds the leaf version and the parity bit.
    tw.write(control.data() + 1, 32);
    tw.write(k.begin(), 32);
    const uint256 tweak = tw.Sha256Digest();
    const XOnlyPubKey internal(std::span<const unsigned char>(control.data() + 1, 32));
    const XOnlyPubKey output(program);
    // The lowest bit of the control byte states the parity of the tweaked point, which the 32-byte
    // output key alone does not tell.
    return output.CheckTweakedKey(internal, tweak, (control[0] & 1) != 0);
}

} // namespace

bool RunWitnessScript(std::span<const StackElement> elements, const CScript& script, uint32_t flags,
                      SigVersion sigversion, const BaseSignatureChecker& checker, ScriptExecData& execdata,
                      ScriptError* error)
{
    // A working copy, so that running the script leaves the witness itself unchanged.
    ScriptStack stack(elements.begin(), elements.end());

    if (sigversion == SigVersion::TAPSCRIPT) {
        // The whole script is scanned before anything runs. A success opcode anywhere, even in a
        // branch never taken, accepts the spend before the stack limits are applied, but an
        // unreadable operation in front of it still fails.
        CScript::const_iterator pc = script.begin();
        while (pc < script.end()) {
            opcodetype opcode;
            if (!script.GetOp(pc, opcode)) return SetError(error, ScriptError::BAD_OPCODE);
            if (IsSuccessOpcode(opcode)) {
                if (flags & SCRIPT_VERIFY_REJECT_OP_SUCCESS) return SetError(error, ScriptError::UPGRADABLE_OP_SUCCESS);
                return SetSuccess(error);
            }
        }
        if (stack.size() > MAX_STACK_ELEMENTS_TAPSCRIPT) return SetError(error, ScriptError::STACK_TOO_BIG);
    }

    // Initial elements came from the witness and not through a push, so the limit that
    // EvaluateScript puts on pushes has not covered them.
    for (const StackElement& e : stack) {
        if (e.size() > MAX_PUSH_SIZE) return SetError(error, ScriptError::PUSH_TOO_BIG);
    }

    if (!EvaluateScript(stack, script, flags, checker, sigversion, execdata, error)) return false;

    // Exactly one element must remain, whatever the flags say; for BASE scripts this is asked only
    // under the clean stack flag.
    if (stack.size() != 1) return SetError(error, ScriptError::UNCLEAN_STACK);
    if (!StackValueIsTrue(stack.back())) return SetError(error, ScriptError::FALSE_RESULT);
    return true;
}

bool CheckWitnessProgram(const CScriptWitness& witness, int version, const std::vector<unsigned char>& program,
                         uint32_t flags, const BaseSignatureChecker& checker, ScriptError* error, bool is_p2sh)
{
    ScriptExecData execdata;
    std::span<const StackElement> elements(witness.stack);

    if (version == 0) {
        if (program.size() == 32) {
            // The last element is the script, and its single SHA256 must equal the program. The
            // elements before it become the initial stack.
            if (elements.empty()) return SetError(error, ScriptError::WITNESS_EMPTY);
            const StackElement& script_bytes = elements.back();
            uint256 hash;
            Sha256Hasher().Update(script_bytes.data(), script_bytes.size()).Finish(hash.begin());
            if (!std::equal(hash.begin(), hash.end(), program.begin())) return SetError(error, ScriptError::WITNESS_MISMATCH);
            const CScript script(script_bytes.begin(), script_bytes.end());
            return RunWitnessScript(elements.first(elements.size() - 1), script, flags, SigVersion::WITNESS_V0, checker,
                                    execdata, error);
        }
        if (program.size() == 20) {
            // A 20-byte program is a key hash and takes exactly a signature and a key. The
            // matching script is built here and run like any other, so the key hash comparison
            // happens inside it.
            if (elements.size() != 2) return SetError(error, ScriptError::WITNESS_MISMATCH);
            CScript script;
            script.AppendOpcode(OP_DUP);
            script.AppendOpcode(OP_HASH160);
            script.AppendPush(program);
            script.AppendOpcode(OP_EQUALVERIFY);
            script.AppendOpcode(OP_CHECKSIG);
            return RunWitnessScript(elements, script, flags, SigVersion::WITNESS_V0, checker, execdata, error);
        }
        // Version 0 is fully defined, so other lengths are an error and not left open as unknown
        // versions are.
        return SetError(error, ScriptError::WITNESS_PROGRAM_LENGTH);
    }

    // A version 1 program nested in P2SH is not taproot; it falls through to the handling of
    // unknown versions below.
    if (version == 1 && program.size() == 32 && !is_p2sh) {
        if (!(flags & SCRIPT_VERIFY_TAPROOT)) return SetSuccess(error);
        if (elements.empty()) return SetError(error, ScriptError::WITNESS_EMPTY);
        // An annex needs at least two elements, so a lone element is always read as a key path
        // signature, whatever its first byte is.
        if (elements.size() >= 2 && !elements.back().empty() && elements.back()[0] == ANNEX_TAG) {
            const StackElement& annex = elements.back();
            DoubleSha256Writer w(STREAM_HASHING, 0);
            PutCompactSize(w, annex.size());
            w.write(annex.data(), annex.size());
            execdata.m_annex_hash = w.Sha256Digest();
            execdata.m_annex_present = true;
            // Shortens just the view. The full witness, annex included, is still used for the
            // weight budget further down.
            elements = elements.first(elements.size() - 1);
        } else {
            execdata.m_annex_present = false;
        }
        // Set on both branches before any signature check, because TaprootSignatureHash asserts
        // that the annex question has been answered.
        execdata.m_annex_init = true;

        if (elements.size() == 1) {
            // Key path. A checker that refuses without saying why must not leave OK behind.
            SetError(error, ScriptError::UNKNOWN);
            if (!checker.CheckSchnorrSig(elements.front(), program, SigVersion::TAPROOT, execdata, error)) return false;
            return SetSuccess(error);
        }

        // Script path.
        const StackElement& control = elements[elements.size() - 1];
        // At least two elements are left: an empty witness was refused, the annex is taken off
        // only if something remains, and a single element took the key path.
        const StackElement& script_bytes = elements[elements.size() - 2];
        if (control.size() < TAPROOT_CONTROL_BASE_SIZE || control.size() > TAPROOT_CONTROL_MAX_SIZE ||
            (control.size() - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE != 0) {
            return SetError(error, ScriptError::CONTROL_BLOCK_SIZE);
        }
        // The lowest bit of this byte is the parity for the commitment check, so it is masked off:
        // 0xc1 and 0xc0 both mean tapscript.
        const unsigned char leaf_version = control[0] & TAPROOT_LEAF_MASK;
        execdata.m_tapleaf_hash = TapLeafHash(leaf_version, script_bytes);
        // The commitment is checked for unknown leaf versions too, so even a leaf left open for
        // later rules must belong to the output's tree.
        if (!VerifyTaprootCommitment(control, program, execdata.m_tapleaf_hash)) {
            return SetError(error, ScriptError::WITNESS_MISMATCH);
        }
        execdata.m_tapleaf_hash_init = true;
        if (leaf_version == TAPROOT_LEAF_TAPSCRIPT) {
            // The budget grows with the whole serialized witness, including script, control block
            // and annex, so a spend that needs more signature checks has to bring more bytes.
            execdata.m_validation_weight_left = static_cast<int64_t>(WitnessSerializedSize(witness)) + VALIDATION_WEIGHT_OFFSET;
            execdata.m_validation_weight_left_init = true;
            const CScript script(script_bytes.begin(), script_bytes.end());
            return RunWitnessScript(elements.first(elements.size() - 2), script, flags, SigVersion::TAPSCRIPT, checker,
                                    execdata, error);
        }
        if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_LEAF) return SetError(error, ScriptError::UPGRADABLE_LEAF_VERSION);
        return SetSuccess(error);
    }

    // Other versions (the MWEB programs 8 and 9 among them) are left to their own rules.
    if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS) return SetError(error, ScriptError::UPGRADABLE_WITNESS_VERSION);
    return SetSuccess(error);
}

bool VerifyInputScripts(const CScript& script_sig, const CScript& script_pubkey, const CScriptWitness* witness,
                        uint32_t flags, const BaseSignatureChecker& checker, ScriptError* error)
{
    if (witness == nullptr) witness = &EmptyWitness();
    bool had_witness = false;
    SetError(error, ScriptError::UNKNOWN);

    if ((flags & SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG) && !script_sig.HasOnlyPushes()) {
        return SetError(error, ScriptError::SCRIPTSIG_NOT_PUSH_ONLY);
    }

    ScriptStack stack, stack_copy;
    if (!EvaluateScript(stack, script_sig, flags, checker, SigVersion::BASE, error)) return false;
    // The scriptPubKey consumes the redeem script while hashing it, so the stack left by the
    // scriptSig is kept for the P2SH step. It is saved only when that step can happen.
    if (flags & SCRIPT_VERIFY_P2SH) stack_copy = stack;
    if (!EvaluateScript(stack, script_pubkey, flags, checker, SigVersion::BASE, error)) return false;
    if (stack.empty() || !StackValueIsTrue(stack.back())) return SetError(error, ScriptError::FALSE_RESULT);

    int version;
    std::vector<unsigned char> program;
    if (flags & SCRIPT_VERIFY_WITNESS) {
        if (script_pubkey.ParseWitnessProgram(version, program)) {
            had_witness = true;
            // A native witness program takes its data from the witness alone. Anything in the
            // scriptSig would be unsigned bytes that others could alter.
            if (!script_sig.empty()) return SetError(error, ScriptError::WITNESS_WITH_SCRIPTSIG);
            if (!CheckWitnessProgram(*witness, version, program, flags, checker, error, /*is_p2sh=*/false)) return false;
            // Evaluating the bare program left its version and its bytes on the stack. Cutting it
            // to one element satisfies the clean stack test below, since the witness script has
            // been held to that rule already.
            stack.resize(1);
        }
    }

    if ((flags & SCRIPT_VERIFY_P2SH) && script_pubkey.IsScriptHashTemplate()) {
        // Required for P2SH whatever the flags say, as the redeem script must be the last plain
        // push and not the result of a computation.
        if (!script_sig.HasOnlyPushes()) return SetError(error, ScriptError::SCRIPTSIG_NOT_PUSH_ONLY);
        std::swap(stack, stack_copy);
        // The scriptPubKey hashed a value of this stack, so it holds one.
        assert(!stack.empty());
        // A copy rather than a reference, because the pop below destroys the element and the bytes
        // are needed again for the scriptSig comparison.
        const StackElement redeem_bytes = stack.back();
        const CScript redeem_script(redeem_bytes.begin(), redeem_bytes.end());
        popstack(stack);
        if (!EvaluateScript(stack, redeem_script, flags, checker, SigVersion::BASE, error)) return false;
        if (stack.empty() || !StackValueIsTrue(stack.back())) return SetError(error, ScriptError::FALSE_RESULT);

        if ((flags & SCRIPT_VERIFY_WITNESS) && redeem_script.ParseWitnessProgram(version, program)) {
            had_witness = true;
            CScript expected;
            expected.AppendPush(redeem_bytes);
            // The scriptSig must be exactly one push of the redeem script in its standard form.
            // Further pushes or another push opcode would be changeable without touching a
            // signature.
            if (script_sig != expected) return SetError(error, ScriptError::WITNESS_P2SH_SCRIPTSIG);
            if (!CheckWitnessProgram(*witness, version, program, flags, checker, error, /*is_p2sh=*/true)) return false;
            stack.resize(1);
        }
    }

    if (flags & SCRIPT_VERIFY_CLEAN_STACK) {
        // Callers must set all three flags together; the clean stack flag on its own aborts here.
        assert((flags & SCRIPT_VERIFY_P2SH) != 0);
        assert((flags & SCRIPT_VERIFY_WITNESS) != 0);
        if (stack.size() != 1) return SetError(error, ScriptError::UNCLEAN_STACK);
    }

    if (flags & SCRIPT_VERIFY_WITNESS) {
        // A witness on an input whose scripts never used one is refused, since nothing would have
        // checked it.
        if (!had_witness && !witness->IsNull()) return SetError(error, ScriptError::UNEXPECTED_WITNESS);
    }

    return SetSuccess(error);
}

unsigned int WitnessProgramSignatureOps(int version, const std::vector<unsigned char>& program,
                                        const CScriptWitness& witness)
{
    if (version == 0) {
        // A key hash program runs exactly one OP_CHECKSIG. For a script program the count is taken
        // from the last witness element without comparing its hash, which is left to verification.
        if (program.size() == 20) return 1;
        if (program.size() == 32 && !witness.stack.empty()) {
            const StackElement& last = witness.stack.back();
            return CScript(last.begin(), last.end()).CountSigOps(true);
        }
    }
    // Taproot and unknown versions add nothing to this count; tapscript is bounded by its weight
    // budget instead.
    return 0;
}

unsigned int CountWitnessSignatureOps(const CScript& script_sig, const CScript& script_pubkey,
                                      const CScriptWitness* witness, uint32_t flags)
{
    if (witness == nullptr) witness = &EmptyWitness();
    if ((flags & SCRIPT_VERIFY_WITNESS) == 0) return 0;
    // Callers may not ask for witness rules without P2SH, because the nested case below depends on
    // it.
    assert((flags & SCRIPT_VERIFY_P2SH) != 0);

    int version;
    std::vector<unsigned char> program;
    if (script_pubkey.ParseWitnessProgram(version, program)) return WitnessProgramSignatureOps(version, program, *witness);

    if (script_pubkey.IsScriptHashTemplate() && script_sig.HasOnlyPushes()) {
        CScript::const_iterator pc = script_sig.begin();
        std::vector<unsigned char> data;
        opcodetype opcode;
        // The empty body is intended: each round overwrites data, so the last push remains, which
        // is the redeem script. An empty scriptSig leaves data empty, which is no witness program,
        // and the result is 0.
        while (pc < script_sig.end() && script_sig.GetOp(pc, opcode, data)) {
        }
        const CScript redeem_script(data.begin(), data.end());
        if (redeem_script.ParseWitnessProgram(version, program)) {
            return WitnessProgramSignatureOps(version, program, *witness);
        }
    }
    return 0;
}
