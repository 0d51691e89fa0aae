/*
 * Exercises the script interpreter and its encoding helpers against fixed expectations, with no
 * transaction behind the scripts. Small builder functions assemble each script from raw opcodes
 * and data pushes, and a stub checker supplies the verdict wherever a signature or lock time would
 * need real data. One table runs through a wrapper that reports only the final error, so it suits
 * limits, flags and failures. A second table calls the evaluator directly, because it also
 * compares the exact stack that a successful script leaves. The remaining tests call the encoding,
 * push-removal and truth-value helpers on their own, or change the stub's answers.
 */
#include <script/interpreter.h>
#include <pubkey.h>
#include <script/script_error.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// GoogleTest builds a new fixture object for each TEST_F, so the handle exists before a test body
// starts and is released after it ends. No test touches the handle directly.
class EvaluationTests : public ::testing::Test
{
    VerifyContextHandle m_handle;
};

// A checker whose answers are fixed by the test.
class FixedChecker : public BaseSignatureChecker
{
public:
    // Everything starts as false, so a checker that a test has not changed refuses every signature
    // and every lock time. The table rows for failing signatures and unmet locks rely on this.
    bool ecdsa{false}, schnorr{false}, locktime{false}, sequence{false};
    // Mutable because the overridden check is const. The count shows whether the interpreter asked
    // at all, which the returned error alone cannot tell.
    mutable int sequence_calls{0};
    // The arguments are ignored, so any signature and key bytes that get past the interpreter's
    // own encoding checks receive the same answer.
    bool CheckEcdsaSig(const Bytes&, const Bytes&, const CScript&, SigVersion) const override { return ecdsa; }
    bool CheckSchnorrSig(std::span<const unsigned char>, std::span<const unsigned char>, SigVersion, const ScriptExecData&,
                         ScriptError* error) const override
    {
        // The Schnorr callback has an error output, unlike the ECDSA one, so a refusal must name
        // its reason here. The "tapscript schnorr fails" row expects this code. The pointer is
        // tested first, so a caller may pass null.
        if (!schnorr && error) *error = ScriptError::SCHNORR_SIG_INVALID;
        return schnorr;
    }
    bool CheckLockTimeValue(int64_t) const override { return locktime; }
    bool CheckSequenceValue(int64_t) const override
    {
        ++sequence_calls;
        return sequence;
    }
};

// Each value goes in as a bare opcode and nothing is checked or completed. This allows malformed
// scripts: Ops({0x02, 0x01}) is an opcode announcing two data bytes followed by just one, which is
// the "truncated push" row.
CScript Ops(std::initializer_list<unsigned int> bytes)
{
    CScript s;
    for (unsigned int b : bytes) s.AppendOpcode(b);
    return s;
}

// Takes the script by value and returns it, so calls can nest: Push(Push(CScript(), a), b) pushes
// a first and leaves b on top. A small value stays a data push and is not turned into OP_1 to
// OP_16; the "minimal 05" row depends on that.
CScript Push(CScript s, const Bytes& data)
{
    s.AppendPush(data);
    return s;
}

// Joins raw script bytes without adding a push header, so b continues a as code. Because a is a
// copy, Cat(sig, sig) is fine: the inserted range belongs to a different object from the one that
// grows.
CScript Cat(CScript a, const CScript& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the error table. The expected value is the error alone: OK means that evaluation ran
// to the end without failing, not that a true value is on top. The "empty" row, for instance, is
// OK with nothing on the stack.
struct Case {
    std::string name;
    CScript script;
    uint32_t flags;
    SigVersion sigversion;
    ScriptError expected;
};

// Runs one script and returns its error. The stack is taken by value, so whatever the script
// leaves on it is lost to the caller; a test that needs the final stack has to call EvaluateScript
// itself.
ScriptError Evaluate(const CScript& script, uint32_t flags, SigVersion sigversion, const BaseSignatureChecker& checker,
                ScriptStack stack = {})
{
    ScriptError err = ScriptError::OK;
    ScriptExecData execdata;
    // Tapscript signature checks draw on this budget, so it has to be marked as set before
    // evaluation. With 75 units and the BIP342 cost of 50 for a check with a non-empty signature,
    // one check leaves 25 and a second would reach -25. That is why the "tapscript unknown key"
    // row passes and the "tapscript weight" row, with two checks, fails.
    execdata.m_validation_weight_left_init = true;
    execdata.m_validation_weight_left = 75;
    const bool ok = EvaluateScript(stack, script, flags, checker, sigversion, execdata, &err);
    // The boolean result and the error code must agree for every script run through here, whatever
    // error the caller expects.
    EXPECT_EQ(ok, err == ScriptError::OK);
    return err;
}
} // namespace

// Runs each row with a checker that refuses everything and compares the resulting error. Many rows
// come in pairs that differ in one flag, one signature version or one unit of size, so that the
// pair pins down the exact boundary.
TEST_F(EvaluationTests, OpcodeTable)
{
    using E = ScriptError;
    const SigVersion B = SigVersion::BASE, W = SigVersion::WITNESS_V0, T = SigVersion::TAPSCRIPT;
    const uint32_t MIN = SCRIPT_VERIFY_MINIMAL_PUSHES;
    // One byte over the 520-byte element limit. Its row places the push in a branch that is not
    // taken, which shows that the limit holds for skipped pushes too.
    CScript big_push = Push(CScript(), Bytes(521, 1));
    CScript ok_push = Cat(Push(CScript(), Bytes(520, 1)), Ops({OP_DROP}));
    CScript ops201, ops202;
    // 201 is the highest permitted count of non-push opcodes, so one more OP_NOP must fail under
    // BASE. The same 202 opcodes pass as tapscript, where this limit does not apply.
    for (int i = 0; i < 201; ++i) ops201.AppendOpcode(OP_NOP);
    ops202 = Cat(ops201, Ops({OP_NOP}));
    CScript stack1000;
    // Constant pushes such as OP_1 do not count towards the 201-opcode limit, so a thousand of
    // them reach the stack limit without hitting the other one first.
    for (int i = 0; i < 1000; ++i) stack1000.AppendOpcode(OP_1);
    // One element is moved to the alt stack and 1000 more go on the main stack. Neither stack
    // exceeds 1000 by itself, so the expected failure shows that the limit covers their sum, 1001.
    CScript stack1001 = Cat(Ops({OP_1, OP_TOALTSTACK}), stack1000);

    // Used by the "too big" row: 9600 of these bytes and a 500-byte push already make 10,100,
    // above the 10,000-byte script limit. The script also holds far more than 201 opcodes, so the
    // expected error requires the size check to come first.
    const Bytes nops(9600, OP_NOP);
    // Some rows rest on less obvious rules. OP_VERIF and OP_CAT fail even in a skipped branch,
    // while OP_RESERVED fails only when executed. UNKNOWN is the error for an operand that cannot
    // be read as a number: a lone 0x00 is a minimal push but not a minimal zero, and six bytes are
    // too long for a lock time. In "pick out of range", OP_PICK takes the index 1 and then finds
    // just one element, at index 0.
    const std::vector<Case> cases{
        {"empty", CScript(), 0, B, E::OK},
        {"numbers", Ops({OP_1NEGATE, OP_1ADD, OP_NOT, OP_16, OP_16, OP_NUMEQUALVERIFY}), 0, B, E::OK},
        {"return", Ops({OP_RETURN}), 0, B, E::OP_RETURN_HIT},
        {"verif unexecuted", Ops({OP_0, OP_IF, OP_VERIF, OP_ENDIF}), 0, B, E::BAD_OPCODE},
        {"reserved unexecuted", Ops({OP_0, OP_IF, OP_RESERVED, OP_ENDIF}), 0, B, E::OK},
        {"reserved executed", Ops({OP_RESERVED}), 0, B, E::BAD_OPCODE},
        {"cat unexecuted", Ops({OP_0, OP_IF, OP_CAT, OP_ENDIF}), 0, B, E::DISABLED_OPCODE},
        {"push 521", Cat(Ops({OP_0, OP_IF}), Cat(big_push, Ops({OP_ENDIF}))), 0, B, E::PUSH_TOO_BIG},
        {"push 520", ok_push, 0, B, E::OK},
        {"201 ops", ops201, 0, B, E::OK},
        {"202 ops", ops202, 0, B, E::TOO_MANY_OPS},
        {"202 ops tapscript", ops202, 0, T, E::OK},
        {"stack 1000", Cat(stack1000, CScript()), 0, B, E::OK},
        {"stack 1001", stack1001, 0, B, E::STACK_TOO_BIG},
        {"minimal 05", Push(CScript(), Bytes{5}), MIN, B, E::NON_MINIMAL_PUSH},
        {"minimal 81", Push(CScript(), Bytes{0x81}), MIN, B, E::NON_MINIMAL_PUSH},
        {"non-minimal number", Cat(Push(CScript(), Bytes{0x00}), Ops({OP_1ADD})), MIN, B, E::UNKNOWN},
        {"non-minimal number allowed", Cat(Push(CScript(), Bytes{0x00}), Ops({OP_1ADD})), 0, B, E::OK},
        {"if 02 v0", Cat(Push(CScript(), Bytes{2}), Ops({OP_IF, OP_ENDIF})), 0, W, E::OK},
        {"if 02 v0 minimal", Cat(Push(CScript(), Bytes{2}), Ops({OP_IF, OP_ENDIF})), SCRIPT_VERIFY_MINIMAL_IF, W, E::NON_MINIMAL_IF},
        {"if 02 tapscript", Cat(Push(CScript(), Bytes{2}), Ops({OP_IF, OP_ENDIF})), 0, T, E::TAPSCRIPT_NON_MINIMAL_IF},
        {"else twice", Ops({OP_1, OP_IF, OP_ELSE, OP_ELSE, OP_ENDIF}), 0, B, E::OK},
        {"endif alone", Ops({OP_ENDIF}), 0, B, E::UNBALANCED_IF},
        {"open if", Ops({OP_1, OP_IF}), 0, B, E::UNBALANCED_IF},
        {"if empty stack", Ops({OP_IF, OP_ENDIF}), 0, B, E::UNBALANCED_IF},
        {"verify false", Ops({OP_0, OP_VERIFY}), 0, B, E::VERIFY_FAILED},
        {"equalverify", Ops({OP_1, OP_2, OP_EQUALVERIFY}), 0, B, E::EQUALVERIFY_FAILED},
        {"numequalverify", Ops({OP_1, OP_2, OP_NUMEQUALVERIFY}), 0, B, E::NUMEQUALVERIFY_FAILED},
        {"underflow", Ops({OP_DUP}), 0, B, E::STACK_UNDERFLOW},
        {"altstack underflow", Ops({OP_FROMALTSTACK}), 0, B, E::ALTSTACK_UNDERFLOW},
        {"pick out of range", Ops({OP_1, OP_1, OP_PICK}), 0, B, E::STACK_UNDERFLOW},
        {"roll", Ops({OP_1, OP_2, OP_3, OP_2, OP_ROLL, OP_1, OP_EQUALVERIFY, OP_3, OP_EQUALVERIFY, OP_2, OP_EQUAL}), 0, B, E::OK},
        {"2rot", Ops({OP_1, OP_2, OP_3, OP_4, OP_5, OP_6, OP_2ROT, OP_2, OP_EQUALVERIFY, OP_1, OP_EQUALVERIFY, OP_2DROP, OP_2DROP}), 0, B, E::OK},
        {"tuck size within", Ops({OP_1, OP_2, OP_TUCK, OP_SIZE, OP_1, OP_EQUALVERIFY, OP_2DROP, OP_2, OP_1, OP_3, OP_WITHIN}), 0, B, E::OK},
        {"hashes", Cat(Ops({OP_0, OP_SHA256, OP_SIZE}), Ops({OP_NIP, OP_0, OP_HASH160, OP_SIZE, OP_NIP, OP_ADD})), 0, B, E::OK},
        {"nop upgradable", Ops({OP_NOP4}), SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, B, E::UPGRADABLE_NOP},
        {"cltv off is a nop", Ops({OP_CHECKLOCKTIMEVERIFY}), SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, B, E::OK},
        {"cltv 6 bytes", Cat(Push(CScript(), Bytes(6, 1)), Ops({OP_CHECKLOCKTIMEVERIFY})), SCRIPT_VERIFY_LOCKTIME_OPCODE, B, E::UNKNOWN},
        {"cltv negative", Ops({OP_1NEGATE, OP_CHECKLOCKTIMEVERIFY}), SCRIPT_VERIFY_LOCKTIME_OPCODE, B, E::NEGATIVE_LOCKTIME},
        {"cltv unmet", Ops({OP_1, OP_CHECKLOCKTIMEVERIFY}), SCRIPT_VERIFY_LOCKTIME_OPCODE, B, E::LOCKTIME_UNMET},
        {"csv bit 31", Cat(Push(CScript(), Bytes{0, 0, 0, 0x80, 0}), Ops({OP_CHECKSEQUENCEVERIFY})), SCRIPT_VERIFY_SEQUENCE_OPCODE, B, E::OK},
        {"csv unmet", Ops({OP_1, OP_CHECKSEQUENCEVERIFY}), SCRIPT_VERIFY_SEQUENCE_OPCODE, B, E::LOCKTIME_UNMET},
        {"checksig empty sig", Cat(Ops({OP_0}), Push(Ops({}), Bytes(33, 2))), 0, B, E::OK},
        {"checksig nonempty failing", Cat(Push(CScript(), Bytes{1}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_CHECKSIG}))),
         SCRIPT_VERIFY_FAILED_SIG_EMPTY, B, E::NONEMPTY_FAILED_SIG},
        {"checksigverify", Cat(Ops({OP_0}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_CHECKSIGVERIFY}))), 0, B, E::CHECKSIGVERIFY_FAILED},
        {"multisig 0 of 0", Ops({OP_0, OP_0, OP_0, OP_CHECKMULTISIG}), 0, B, E::OK},
        {"multisig dummy", Ops({OP_1, OP_0, OP_0, OP_CHECKMULTISIG}), SCRIPT_VERIFY_EMPTY_MULTISIG_DUMMY, B, E::NONZERO_DUMMY},
        {"multisig no dummy", Ops({OP_0, OP_0, OP_CHECKMULTISIG}), 0, B, E::STACK_UNDERFLOW},
        {"multisig 21 keys", Cat(Push(CScript(), Bytes{21}), Ops({OP_CHECKMULTISIG})), 0, B, E::BAD_PUBKEY_COUNT},
        {"multisig m > n", Ops({OP_0, OP_0, OP_2, OP_0, OP_1, OP_CHECKMULTISIG}), 0, B, E::BAD_SIG_COUNT},
        {"multisig verify", Cat(Ops({OP_0, OP_0, OP_1}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_1, OP_CHECKMULTISIGVERIFY}))), 0, B,
         E::CHECKMULTISIGVERIFY_FAILED},
        {"multisig failing nonempty sig", Cat(Ops({OP_0, OP_1, OP_1}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_1, OP_CHECKMULTISIG}))),
         SCRIPT_VERIFY_FAILED_SIG_EMPTY, B, E::NONEMPTY_FAILED_SIG},
        {"multisig tapscript", Ops({OP_0, OP_0, OP_0, OP_CHECKMULTISIG}), 0, T, E::MULTISIG_IN_TAPSCRIPT},
        {"checksigadd base", Ops({OP_0, OP_0, OP_0, OP_CHECKSIGADD}), 0, B, E::BAD_OPCODE},
        {"codeseparator const", Ops({OP_0, OP_IF, OP_CODESEPARATOR, OP_ENDIF}), SCRIPT_VERIFY_CONST_SCRIPT_CODE, B, E::CODESEPARATOR_IN_BASE},
        {"codeseparator v0", Ops({OP_CODESEPARATOR}), SCRIPT_VERIFY_CONST_SCRIPT_CODE, W, E::OK},
        {"bad opcode ba..ff", Ops({0xbb}), 0, B, E::BAD_OPCODE},
        {"truncated push", Ops({0x02, 0x01}), 0, B, E::BAD_OPCODE},
        {"tapscript empty key", Ops({OP_1, OP_0, OP_CHECKSIG}), 0, T, E::BAD_PUBKEY_TYPE},
        {"tapscript unknown key", Cat(Ops({OP_1}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_CHECKSIG}))), 0, T, E::OK},
        {"tapscript unknown key rejected", Cat(Ops({OP_1}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_CHECKSIG}))),
         SCRIPT_VERIFY_REJECT_UPGRADABLE_PUBKEY, T, E::UPGRADABLE_PUBKEY_TYPE},
        {"tapscript schnorr fails", Cat(Ops({OP_1}), Cat(Push(CScript(), Bytes(32, 2)), Ops({OP_CHECKSIG}))), 0, T, E::SCHNORR_SIG_INVALID},
        {"tapscript weight", Cat(Cat(Ops({OP_1}), Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_CHECKSIGVERIFY, OP_1}))),
                                 Cat(Push(CScript(), Bytes(33, 2)), Ops({OP_CHECKSIG}))),
         0, T, E::SIGOPS_WEIGHT_EXCEEDED},
        {"too big", Cat(Push(CScript(), Bytes(500, 0)), CScript(nops.begin(), nops.end())), 0, B, E::SCRIPT_TOO_BIG},
    };
    // Left at its defaults, so no row that ends in OK owes this to an accepted signature. The
    // unknown tapscript key passes because a 33-byte key is not a type that gets verified.
    FixedChecker checker;
    for (const Case& c : cases) {
        // A failed EXPECT does not stop the loop, so one run reports every wrong row, and the
        // streamed name tells which one it is.
        EXPECT_EQ(Evaluate(c.script, c.flags, c.sigversion, checker), c.expected) << c.name;
    }
}

// Covers what the refusing checker cannot: signature opcodes that succeed, and a sequence opcode
// that must not consult the checker at all.
TEST_F(EvaluationTests, CheckerAnswersAndSequenceBit)
{
    FixedChecker checker;
    checker.ecdsa = true;
    // The one-byte signature is not valid DER, but with flags 0 its encoding is not enforced, so
    // the checker's answer decides. OP_CHECKSIGVERIFY removes its result, hence the OP_1 added
    // afterwards.
    const CScript checksig = Cat(Push(Push(CScript(), Bytes{1}), Bytes(33, 2)), Ops({OP_CHECKSIGVERIFY}));
    EXPECT_EQ(Evaluate(Cat(checksig, Ops({OP_1})), 0, SigVersion::BASE, checker), ScriptError::OK);
    // Little-endian 0x80000000, which is bit 31, the flag that disables a relative lock. The fifth
    // byte is needed because without it the top bit of 0x80 would be read as a minus sign.
    const CScript csv = Cat(Push(CScript(), Bytes{0, 0, 0, 0x80, 0}), Ops({OP_CHECKSEQUENCEVERIFY}));
    // The returned error is not used here; the call count on the next line is the point. With bit
    // 31 set the opcode acts as a no-op, so the count has to stay at 0.
    Evaluate(csv, SCRIPT_VERIFY_SEQUENCE_OPCODE, SigVersion::BASE, checker);
    EXPECT_EQ(checker.sequence_calls, 0);
    checker.schnorr = true;
    ScriptStack stack;
    // OP_CHECKSIGADD takes the key from the top, then the running count, then the signature. Here
    // the signature is the byte 1, the count is 5 and the key has 32 bytes, which selects Schnorr
    // verification. An accepted signature adds one, 5 + 1 = 6, and OP_6 is the value to compare
    // with.
    const CScript add = Cat(Ops({OP_1, OP_5}), Cat(Push(CScript(), Bytes(32, 2)), Ops({OP_CHECKSIGADD, OP_6, OP_EQUAL})));
    EXPECT_EQ(Evaluate(add, 0, SigVersion::TAPSCRIPT, checker), ScriptError::OK);
}

// Calls the encoding helpers directly, giving the same bytes to different flags and versions. The
// variable err is shared by all the calls, so each check of it has to follow directly after the
// call that is expected to set it.
TEST_F(EvaluationTests, EncodingChecks)
{
    ScriptError err = ScriptError::OK;
    // An empty signature passes even under the standard flags, since it is the permitted way to
    // make a signature check fail on purpose.
    EXPECT_TRUE(ValidateSignatureEncoding({}, STANDARD_SCRIPT_FLAGS, &err));
    Bytes key65(65, 1);
    // 65 bytes is the length of an uncompressed key, but the prefix must then be 4. With 6 only
    // the prefix is at fault, and without the strict flag the same key is accepted.
    key65[0] = 6;
    EXPECT_FALSE(ValidatePubKeyEncoding(key65, SCRIPT_VERIFY_STRICT_ENCODING, SigVersion::BASE, &err));
    EXPECT_EQ(err, ScriptError::BAD_PUBKEY_TYPE);
    EXPECT_TRUE(ValidatePubKeyEncoding(key65, 0, SigVersion::BASE, &err));
    // Now a well-formed uncompressed prefix, so that the only possible objection is the
    // compressed-key rule. That rule applies to witness v0: the same key and flag pass under BASE
    // below.
    key65[0] = 4;
    EXPECT_FALSE(ValidatePubKeyEncoding(key65, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SigVersion::WITNESS_V0, &err));
    EXPECT_EQ(err, ScriptError::UNCOMPRESSED_WITNESS_KEY);
    EXPECT_TRUE(ValidatePubKeyEncoding(key65, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SigVersion::BASE, &err));
    // A strict DER signature (R = S = 1) with an undefined hash type.
    Bytes sig{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x84};
    EXPECT_TRUE(IsStrictDerSignature(sig));
    // The DER flag looks at the structure only, so the odd hash type passes. The strict encoding
    // flag on the next line also examines the hash type and refuses it.
    EXPECT_TRUE(ValidateSignatureEncoding(sig, SCRIPT_VERIFY_STRICT_DER, &err));
    EXPECT_FALSE(ValidateSignatureEncoding(sig, SCRIPT_VERIFY_STRICT_ENCODING, &err));
    EXPECT_EQ(err, ScriptError::BAD_SIGHASH_TYPE);
    // R is written as 00 01, although 01 has its top bit clear and needs no leading zero. The
    // lengths still add up (7 = 4 + 3), so the padding is the only reason for refusal.
    Bytes padded{0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x01, 0x01};
    EXPECT_FALSE(IsStrictDerSignature(padded));
    EXPECT_FALSE(ValidateSignatureEncoding(padded, SCRIPT_VERIFY_STRICT_DER, &err));
    EXPECT_EQ(err, ScriptError::NON_STRICT_DER);
}

TEST_F(EvaluationTests, RemoveMatchingPushes)
{
    // Serialized as 02 aa bb: the length byte belongs to the pattern, so what is matched is a
    // whole push and not just its data.
    const CScript sig = Push(CScript(), Bytes{0xaa, 0xbb});
    // Two adjacent matches, an opcode and a final match, so removal has to continue directly after
    // a match and also work at the end of the script. Three are removed and only OP_CHECKSIG is
    // left.
    CScript script = Cat(Cat(Cat(sig, sig), Ops({OP_CHECKSIG})), sig);
    EXPECT_EQ(RemoveMatchingPushes(script, sig), 3);
    EXPECT_EQ(script, Ops({OP_CHECKSIG}));
    // Only at opcode boundaries: inside a longer push the bytes stay.
    CScript inside = Push(CScript(), Bytes{0x02, 0xaa, 0xbb});
    EXPECT_EQ(RemoveMatchingPushes(inside, sig), 0);
    // An empty pattern must count as no match, since it would otherwise fit at every position.
    EXPECT_EQ(RemoveMatchingPushes(inside, CScript()), 0);
    // A sign bit in the last byte with zeros before it is negative zero, which is false. In the
    // next case the 0x80 is not in the last byte, so it is an ordinary non-zero byte and the value
    // is true.
    EXPECT_FALSE(StackValueIsTrue(Bytes{0, 0, 0x80}));
    EXPECT_TRUE(StackValueIsTrue(Bytes{0, 0x80, 0}));
    EXPECT_FALSE(StackValueIsTrue(Bytes{}));
}

// The arithmetic, comparison, stack, hash and branch opcodes, each with the exact stack it
// leaves (or its error). Numbers are minimal little-endian with a sign bit: 0 is empty,
// -1 is 0x81, 128 is 0x80 0x00. The digests are the published ones of "" and "abc".
TEST_F(EvaluationTests, OpcodeResults)
{
    using E = ScriptError;
    const SigVersion B = SigVersion::BASE, T = SigVersion::TAPSCRIPT;
    const Bytes abc{'a', 'b', 'c'};
    // DER signature with R = 1 and S = n - 1 (high), hash type ALL.
    Bytes high_s{0x30, 0x26, 0x02, 0x01, 0x01, 0x02, 0x21, 0x00};
    const Bytes n_minus_1 = HexToBytes("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
    high_s.insert(high_s.end(), n_minus_1.begin(), n_minus_1.end());
    // The hash type follows the DER structure and is not counted in its length byte.
    high_s.push_back(0x01);
    // The 33 bytes of 2 begin with the prefix 0x02 of a compressed key. The two rows using this
    // script differ only in their flags, so the low-S rule alone decides between them.
    const CScript check_high_s = Cat(Push(Push(CScript(), high_s), Bytes(33, 2)), Ops({OP_CHECKSIG}));

    // The expected stack is listed from bottom to top. In the rows {{}} means one empty element,
    // which is zero or false, whereas {} means no elements. Error rows also carry {}, but there it
    // is not compared.
    struct StackCase {
        std::string name;
        CScript script;
        uint32_t flags;
        SigVersion sigversion;
        ScriptStack stack;
        ScriptError error;
    };
    // Several rows trace number encoding. 0x7f plus 1 is 128, whose byte 0x80 needs a 0x00 after
    // it to stay positive. Operands are limited to four bytes but results are not: 2147483647
    // added to itself gives 4294967294, stored in five bytes as fe ff ff ff 00. OP_NUMEQUAL
    // compares values, so 0x80, negative zero, equals an empty element, while OP_EQUAL compares
    // bytes, so 01 and 01 00 differ.
    const std::vector<StackCase> cases{
        // Unary arithmetic.
        {"1add", Ops({OP_5, OP_1ADD}), 0, B, {{6}}, E::OK},
        {"1add carries into a sign byte", Cat(Push(CScript(), {0x7f}), Ops({OP_1ADD})), 0, B, {{0x80, 0x00}}, E::OK},
        {"1sub to zero", Ops({OP_1, OP_1SUB}), 0, B, {{}}, E::OK},
        {"1sub to negative", Ops({OP_0, OP_1SUB}), 0, B, {{0x81}}, E::OK},
        {"negate", Ops({OP_5, OP_NEGATE}), 0, B, {{0x85}}, E::OK},
        {"negate negative", Ops({OP_1NEGATE, OP_NEGATE}), 0, B, {{0x01}}, E::OK},
        {"negate zero", Ops({OP_0, OP_NEGATE}), 0, B, {{}}, E::OK},
        {"abs", Cat(Push(CScript(), {0x80, 0x80}), Ops({OP_ABS})), 0, B, {{0x80, 0x00}}, E::OK},
        {"abs positive", Ops({OP_3, OP_ABS}), 0, B, {{3}}, E::OK},
        {"not zero", Ops({OP_0, OP_NOT}), 0, B, {{1}}, E::OK},
        {"not non-zero", Ops({OP_5, OP_NOT}), 0, B, {{}}, E::OK},
        {"0notequal non-zero", Ops({OP_5, OP_0NOTEQUAL}), 0, B, {{1}}, E::OK},
        {"0notequal zero", Ops({OP_0, OP_0NOTEQUAL}), 0, B, {{}}, E::OK},
        {"operand of 5 bytes", Cat(Push(CScript(), {1, 0, 0, 0, 0}), Ops({OP_1ADD})), 0, B, {}, E::UNKNOWN},
        {"1sub underflow", Ops({OP_1SUB}), 0, B, {}, E::STACK_UNDERFLOW},
        // Binary arithmetic and comparisons.
        {"add", Ops({OP_2, OP_3, OP_ADD}), 0, B, {{5}}, E::OK},
        {"add to zero", Ops({OP_1NEGATE, OP_1, OP_ADD}), 0, B, {{}}, E::OK},
        {"add beyond 4 bytes", Cat(Push(Push(CScript(), {0xff, 0xff, 0xff, 0x7f}), {0xff, 0xff, 0xff, 0x7f}), Ops({OP_ADD})),
         0, B, {{0xfe, 0xff, 0xff, 0xff, 0x00}}, E::OK},
        {"sub", Ops({OP_2, OP_5, OP_SUB}), 0, B, {{0x83}}, E::OK},
        {"booland", Ops({OP_2, OP_3, OP_BOOLAND}), 0, B, {{1}}, E::OK},
        {"booland with zero", Ops({OP_2, OP_0, OP_BOOLAND}), 0, B, {{}}, E::OK},
        {"boolor", Ops({OP_0, OP_7, OP_BOOLOR}), 0, B, {{1}}, E::OK},
        {"boolor zeros", Ops({OP_0, OP_0, OP_BOOLOR}), 0, B, {{}}, E::OK},
        {"numequal", Ops({OP_3, OP_3, OP_NUMEQUAL}), 0, B, {{1}}, E::OK},
        {"numequal differs", Ops({OP_3, OP_4, OP_NUMEQUAL}), 0, B, {{}}, E::OK},
        {"numequal negative zero", Cat(Push(CScript(), {0x80}), Ops({OP_0, OP_NUMEQUAL})), 0, B, {{1}}, E::OK},
        {"numequalverify", Ops({OP_7, OP_3, OP_3, OP_NUMEQUALVERIFY}), 0, B, {{7}}, E::OK},
        {"numnotequal", Ops({OP_3, OP_4, OP_NUMNOTEQUAL}), 0, B, {{1}}, E::OK},
        {"numnotequal same", Ops({OP_4, OP_4, OP_NUMNOTEQUAL}), 0, B, {{}}, E::OK},
        {"lessthan", Ops({OP_2, OP_3, OP_LESSTHAN}), 0, B, {{1}}, E::OK},
        {"lessthan reversed", Ops({OP_3, OP_2, OP_LESSTHAN}), 0, B, {{}}, E::OK},
        {"lessthan negative", Ops({OP_1NEGATE, OP_0, OP_LESSTHAN}), 0, B, {{1}}, E::OK},
        {"greaterthan", Ops({OP_3, OP_2, OP_GREATERTHAN}), 0, B, {{1}}, E::OK},
        {"greaterthan equal", Ops({OP_3, OP_3, OP_GREATERTHAN}), 0, B, {{}}, E::OK},
        {"lessthanorequal", Ops({OP_3, OP_3, OP_LESSTHANOREQUAL}), 0, B, {{1}}, E::OK},
        {"lessthanorequal above", Ops({OP_4, OP_3, OP_LESSTHANOREQUAL}), 0, B, {{}}, E::OK},
        {"greaterthanorequal", Ops({OP_2, OP_3, OP_GREATERTHANOREQUAL}), 0, B, {{}}, E::OK},
        {"greaterthanorequal equal", Ops({OP_3, OP_3, OP_GREATERTHANOREQUAL}), 0, B, {{1}}, E::OK},
        {"min", Ops({OP_1NEGATE, OP_4, OP_MIN}), 0, B, {{0x81}}, E::OK},
        {"max", Ops({OP_1NEGATE, OP_4, OP_MAX}), 0, B, {{4}}, E::OK},
        {"within", Ops({OP_2, OP_1, OP_3, OP_WITHIN}), 0, B, {{1}}, E::OK},
        {"within lower bound", Ops({OP_1, OP_1, OP_3, OP_WITHIN}), 0, B, {{1}}, E::OK},
        {"within upper bound excluded", Ops({OP_3, OP_1, OP_3, OP_WITHIN}), 0, B, {{}}, E::OK},
        {"add underflow", Ops({OP_1, OP_ADD}), 0, B, {}, E::STACK_UNDERFLOW},
        {"within underflow", Ops({OP_1, OP_2, OP_WITHIN}), 0, B, {}, E::STACK_UNDERFLOW},
        // Stack operations.
        {"alt stack", Ops({OP_1, OP_2, OP_TOALTSTACK, OP_3, OP_FROMALTSTACK}), 0, B, {{1}, {3}, {2}}, E::OK},
        {"2drop", Ops({OP_1, OP_2, OP_3, OP_2DROP}), 0, B, {{1}}, E::OK},
        {"2dup", Ops({OP_1, OP_2, OP_2DUP}), 0, B, {{1}, {2}, {1}, {2}}, E::OK},
        {"3dup", Ops({OP_1, OP_2, OP_3, OP_3DUP}), 0, B, {{1}, {2}, {3}, {1}, {2}, {3}}, E::OK},
        {"2over", Ops({OP_1, OP_2, OP_3, OP_4, OP_2OVER}), 0, B, {{1}, {2}, {3}, {4}, {1}, {2}}, E::OK},
        {"2rot", Ops({OP_1, OP_2, OP_3, OP_4, OP_5, OP_6, OP_2ROT}), 0, B, {{3}, {4}, {5}, {6}, {1}, {2}}, E::OK},
        {"2swap", Ops({OP_1, OP_2, OP_3, OP_4, OP_2SWAP}), 0, B, {{3}, {4}, {1}, {2}}, E::OK},
        {"ifdup true", Ops({OP_5, OP_IFDUP}), 0, B, {{5}, {5}}, E::OK},
        {"ifdup false", Ops({OP_0, OP_IFDUP}), 0, B, {{}}, E::OK},
        {"depth", Ops({OP_1, OP_2, OP_DEPTH}), 0, B, {{1}, {2}, {2}}, E::OK},
        {"depth of nothing", Ops({OP_DEPTH}), 0, B, {{}}, E::OK},
        {"drop", Ops({OP_1, OP_2, OP_DROP}), 0, B, {{1}}, E::OK},
        {"dup", Ops({OP_7, OP_DUP}), 0, B, {{7}, {7}}, E::OK},
        {"nip", Ops({OP_1, OP_2, OP_NIP}), 0, B, {{2}}, E::OK},
        {"over", Ops({OP_1, OP_2, OP_OVER}), 0, B, {{1}, {2}, {1}}, E::OK},
        {"pick", Ops({OP_1, OP_2, OP_3, OP_2, OP_PICK}), 0, B, {{1}, {2}, {3}, {1}}, E::OK},
        {"pick 0", Ops({OP_1, OP_2, OP_0, OP_PICK}), 0, B, {{1}, {2}, {2}}, E::OK},
        {"roll", Ops({OP_1, OP_2, OP_3, OP_2, OP_ROLL}), 0, B, {{2}, {3}, {1}}, E::OK},
        {"rot", Ops({OP_1, OP_2, OP_3, OP_ROT}), 0, B, {{2}, {3}, {1}}, E::OK},
        {"swap", Ops({OP_1, OP_2, OP_SWAP}), 0, B, {{2}, {1}}, E::OK},
        {"tuck", Ops({OP_1, OP_2, OP_TUCK}), 0, B, {{2}, {1}, {2}}, E::OK},
        {"size", Cat(Push(CScript(), abc), Ops({OP_SIZE})), 0, B, {abc, {3}}, E::OK},
        {"size of empty", Ops({OP_0, OP_SIZE}), 0, B, {{}, {}}, E::OK},
        {"equal", Ops({OP_2, OP_2, OP_EQUAL}), 0, B, {{1}}, E::OK},
        {"equal compares bytes", Cat(Push(Push(CScript(), {1}), {1, 0}), Ops({OP_EQUAL})), 0, B, {{}}, E::OK},
        {"pick negative", Ops({OP_1, OP_1NEGATE, OP_PICK}), 0, B, {}, E::STACK_UNDERFLOW},
        {"roll past the bottom", Ops({OP_1, OP_1, OP_ROLL}), 0, B, {}, E::STACK_UNDERFLOW},
        {"2dup underflow", Ops({OP_1, OP_2DUP}), 0, B, {}, E::STACK_UNDERFLOW},
        {"3dup underflow", Ops({OP_1, OP_2, OP_3DUP}), 0, B, {}, E::STACK_UNDERFLOW},
        {"2over underflow", Ops({OP_1, OP_2, OP_3, OP_2OVER}), 0, B, {}, E::STACK_UNDERFLOW},
        {"2rot underflow", Ops({OP_1, OP_2, OP_3, OP_4, OP_5, OP_2ROT}), 0, B, {}, E::STACK_UNDERFLOW},
        {"2swap underflow", Ops({OP_1, OP_2, OP_3, OP_2SWAP}), 0, B, {}, E::STACK_UNDERFLOW},
        {"rot underflow", Ops({OP_1, OP_2, OP_ROT}), 0, B, {}, E::STACK_UNDERFLOW},
        {"swap underflow", Ops({OP_1, OP_SWAP}), 0, B, {}, E::STACK_UNDERFLOW},
        {"nip underflow", Ops({OP_1, OP_NIP}), 0, B, {}, E::STACK_UNDERFLOW},
        {"tuck underflow", Ops({OP_1, OP_TUCK}), 0, B, {}, E::STACK_UNDERFLOW},
        {"ifdup underflow", Ops({OP_IFDUP}), 0, B, {}, E::STACK_UNDERFLOW},
        {"size underflow", Ops({OP_SIZE}), 0, B, {}, E::STACK_UNDERFLOW},
        // Hashes.
        {"ripemd160", Ops({OP_0, OP_RIPEMD160}), 0, B, {HexToBytes("9c1185a5c5e9fc54612808977ee8f548b2258d31")}, E::OK},
        {"sha1", Cat(Push(CScript(), abc), Ops({OP_SHA1})), 0, B,
         {HexToBytes("a9993e364706816aba3e25717850c26c9cd0d89d")}, E::OK},
        {"sha256", Cat(Push(CScript(), abc), Ops({OP_SHA256})), 0, B,
         {HexToBytes("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")}, E::OK},
        {"hash160", Ops({OP_0, OP_HASH160}), 0, B, {HexToBytes("b472a266d0bd89c13706a4132ccfb16f7c3b9fcb")}, E::OK},
        {"hash256", Ops({OP_0, OP_HASH256}), 0, B,
         {HexToBytes("5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456")}, E::OK},
        {"sha1 underflow", Ops({OP_SHA1}), 0, B, {}, E::STACK_UNDERFLOW},
        {"hash256 underflow", Ops({OP_HASH256}), 0, B, {}, E::STACK_UNDERFLOW},
        // Branches.
        {"notif false", Ops({OP_0, OP_NOTIF, OP_2, OP_ELSE, OP_3, OP_ENDIF}), 0, B, {{2}}, E::OK},
        {"notif true", Ops({OP_1, OP_NOTIF, OP_2, OP_ELSE, OP_3, OP_ENDIF}), 0, B, {{3}}, E::OK},
        {"if false", Ops({OP_0, OP_IF, OP_2, OP_ELSE, OP_3, OP_ENDIF}), 0, B, {{3}}, E::OK},
        {"notif nested", Ops({OP_1, OP_IF, OP_0, OP_NOTIF, OP_5, OP_ENDIF, OP_ENDIF}), 0, B, {{5}}, E::OK},
        {"notif inside a skipped branch", Ops({OP_0, OP_IF, OP_NOTIF, OP_ENDIF, OP_ENDIF, OP_6}), 0, B, {{6}}, E::OK},
        {"notif empty stack", Ops({OP_NOTIF, OP_ENDIF}), 0, B, {}, E::UNBALANCED_IF},
        {"notif 02 tapscript", Cat(Push(CScript(), {2}), Ops({OP_NOTIF, OP_ENDIF})), 0, T, {}, E::TAPSCRIPT_NON_MINIMAL_IF},
        {"verify true", Ops({OP_1, OP_1, OP_VERIFY}), 0, B, {{1}}, E::OK},
        // A signature with a high S: refused under the low-S rule, else handed to the checker.
        {"high s", check_high_s, SCRIPT_VERIFY_LOW_S_VALUE, B, {}, E::HIGH_S},
        {"high s allowed", check_high_s, SCRIPT_VERIFY_STRICT_DER, B, {{}}, E::OK},
    };
    // Refuses every signature, so in "high s allowed" the check runs and pushes an empty element
    // instead of raising an error.
    FixedChecker checker;
    for (const StackCase& c : cases) {
        // Stack, error and execution data are created anew for each row, so nothing left by one
        // script can affect the next.
        ScriptStack stack;
        ScriptError err = ScriptError::OK;
        // No validation weight is set here, unlike in Evaluate. The single tapscript row uses
        // OP_NOTIF and no signature opcode; a row that checks a tapscript signature would need the
        // budget filled in first.
        ScriptExecData execdata;
        const bool ok = EvaluateScript(stack, c.script, c.flags, checker, c.sigversion, execdata, &err);
        EXPECT_EQ(err, c.error) << c.name << ": " << ScriptErrorText(err);
        EXPECT_EQ(ok, c.error == ScriptError::OK) << c.name;
        // A failing script can leave elements behind, so the stack is compared only on success.
        // "add underflow", for example, has already pushed its 1 when OP_ADD fails.
        if (c.error == ScriptError::OK) {
            EXPECT_EQ(stack, c.stack) << c.name;
        }
    }
}
