#include <script/interpreter.h>
#include <pubkey.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

class EvaluationTests : public ::testing::Test
{
    VerifyContextHandle m_handle;
};

// A checker whose answers are fixed by the test.
class FixedChecker : public BaseSignatureChecker
{
public:
    bool ecdsa{false}, schnorr{false}, locktime{false}, sequence{false};
    mutable int sequence_calls{0};
    bool CheckEcdsaSig(const Bytes&, const Bytes&, const CScript&, SigVersion) const override { return ecdsa; }
    bool CheckSchnorrSig(std::span<const unsigned char>, std::span<const unsigned char>, SigVersion, const ScriptExecData&,
                         ScriptError* error) const override
    {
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

CScript Ops(std::initializer_list<unsigned int> bytes)
{
    CScript s;
    for (unsigned int b : bytes) s.AppendOpcode(b);
    return s;
}

CScript Push(CScript s, const Bytes& data)
{
    s.AppendPush(data);
    return s;
}

CScript Cat(CScript a, const CScript& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    std::string name;
    CScript script;
    uint32_t flags;
    SigVersion sigversion;
    ScriptError expected;
};

ScriptError Evaluate(const CScript& script, uint32_t flags, SigVersion sigversion, const BaseSignatureChecker& checker,
                ScriptStack stack = {})
{
    ScriptError err = ScriptError::OK;
    ScriptExecData execdata;
    execdata.m_validation_weight_left_init = true;
    execdata.m_validation_weight_left = 75;
    const bool ok = EvaluateScript(stack, script, flags, checker, sigversion, execdata, &err);
    EXPECT_EQ(ok, err == ScriptError::OK);
    return err;
}
} // namespace

TEST_F(EvaluationTests, OpcodeTable)
{
    using E = ScriptError;
    const SigVersion B = SigVersion::BASE, W = SigVersion::WITNESS_V0, T = SigVersion::TAPSCRIPT;
    const uint32_t MIN = SCRIPT_VERIFY_MINIMAL_PUSHES;
    CScript big_push = Push(CScript(), Bytes(521, 1));
    CScript ok_push = Cat(Push(CScript(), Bytes(520, 1)), Ops({OP_DROP}));
    CScript ops201, ops202;
    for (int i = 0; i < 201; ++i) ops201.AppendOpcode(OP_NOP);
    ops202 = Cat(ops201, Ops({OP_NOP}));
    CScript stack1000;
    for (int i = 0; i < 1000; ++i) stack1000.AppendOpcode(OP_1);
    CScript stack1001 = Cat(Ops({OP_1, OP_TOALTSTACK}), stack1000);

    const Bytes nops(9600, OP_NOP);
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
    FixedChecker checker;
    for (const Case& c : cases) {
        EXPECT_EQ(Evaluate(c.script, c.flags, c.sigversion, checker), c.expected) << c.name;
    }
}

TEST_F(EvaluationTests, CheckerAnswersAndSequenceBit)
{
    FixedChecker checker;
    checker.ecdsa = true;
    const CScript checksig = Cat(Push(Push(CScript(), Bytes{1}), Bytes(33, 2)), Ops({OP_CHECKSIGVERIFY}));
    EXPECT_EQ(Evaluate(Cat(checksig, Ops({OP_1})), 0, SigVersion::BASE, checker), ScriptError::OK);
    const CScript csv = Cat(Push(CScript(), Bytes{0, 0, 0, 0x80, 0}), Ops({OP_CHECKSEQUENCEVERIFY}));
    Evaluate(csv, SCRIPT_VERIFY_SEQUENCE_OPCODE, SigVersion::BASE, checker);
    EXPECT_EQ(checker.sequence_calls, 0);
    checker.schnorr = true;
    ScriptStack stack;
    const CScript add = Cat(Ops({OP_1, OP_5}), Cat(Push(CScript(), Bytes(32, 2)), Ops({OP_CHECKSIGADD, OP_6, OP_EQUAL})));
    EXPECT_EQ(Evaluate(add, 0, SigVersion::TAPSCRIPT, checker), ScriptError::OK);
}

TEST_F(EvaluationTests, EncodingChecks)
{
    ScriptError err = ScriptError::OK;
    EXPECT_TRUE(ValidateSignatureEncoding({}, STANDARD_SCRIPT_FLAGS, &err));
    Bytes key65(65, 1);
    key65[0] = 6;
    EXPECT_FALSE(ValidatePubKeyEncoding(key65, SCRIPT_VERIFY_STRICT_ENCODING, SigVersion::BASE, &err));
    EXPECT_EQ(err, ScriptError::BAD_PUBKEY_TYPE);
    EXPECT_TRUE(ValidatePubKeyEncoding(key65, 0, SigVersion::BASE, &err));
    key65[0] = 4;
    EXPECT_FALSE(ValidatePubKeyEncoding(key65, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SigVersion::WITNESS_V0, &err));
    EXPECT_EQ(err, ScriptError::UNCOMPRESSED_WITNESS_KEY);
    EXPECT_TRUE(ValidatePubKeyEncoding(key65, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SigVersion::BASE, &err));
    // A strict DER signature (R = S = 1) with an undefined hash type.
    Bytes sig{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x84};
    EXPECT_TRUE(IsStrictDerSignature(sig));
    EXPECT_TRUE(ValidateSignatureEncoding(sig, SCRIPT_VERIFY_STRICT_DER, &err));
    EXPECT_FALSE(ValidateSignatureEncoding(sig, SCRIPT_VERIFY_STRICT_ENCODING, &err));
    EXPECT_EQ(err, ScriptError::BAD_SIGHASH_TYPE);
    Bytes padded{0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x01, 0x01};
    EXPECT_FALSE(IsStrictDerSignature(padded));
    EXPECT_FALSE(ValidateSignatureEncoding(padded, SCRIPT_VERIFY_STRICT_DER, &err));
    EXPECT_EQ(err, ScriptError::NON_STRICT_DER);
}

TEST_F(EvaluationTests, RemoveMatchingPushes)
{
    const CScript sig = Push(CScript(), Bytes{0xaa, 0xbb});
    CScript script = Cat(Cat(Cat(sig, sig), Ops({OP_CHECKSIG})), sig);
    EXPECT_EQ(RemoveMatchingPushes(script, sig), 3);
    EXPECT_EQ(script, Ops({OP_CHECKSIG}));
    // Only at opcode boundaries: inside a longer push the bytes stay.
    CScript inside = Push(CScript(), Bytes{0x02, 0xaa, 0xbb});
    EXPECT_EQ(RemoveMatchingPushes(inside, sig), 0);
    EXPECT_EQ(RemoveMatchingPushes(inside, CScript()), 0);
    EXPECT_FALSE(StackValueIsTrue(Bytes{0, 0, 0x80}));
    EXPECT_TRUE(StackValueIsTrue(Bytes{0, 0x80, 0}));
    EXPECT_FALSE(StackValueIsTrue(Bytes{}));
}
