/*
 * Runs complete input verification over a table of script, output, witness and flag combinations,
 * comparing the exact error of each. Signature checks are answered by a stub, so the outcome
 * depends on script rules and not on real signatures. Taproot outputs are the exception to the
 * stubbing: their commitments are built here with real tagged hashes and curve operations, since
 * the verifier recomputes them. After the table, a refusing checker and the base checker show how
 * signature failures are reported, and two last runs look at annex detection.
 */
#include <script/interpreter.h>

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <key.h>
#include <script/curve_contexts.h>
#include <script/test_util.h>

#include <gtest/gtest.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <string>
#include <vector>

using namespace script_test;

namespace {

using E = ScriptError;

// Answers fixed by the test; remembers the annex state of the last Schnorr check.
class FixedChecker : public BaseSignatureChecker
{
public:
    bool ecdsa{true};
    bool schnorr{true};
    // Mutable because the check methods are const and yet have to record what they saw.
    mutable bool saw_annex{false};
    bool CheckEcdsaSig(const Bytes&, const Bytes&, const CScript&, SigVersion) const override { return ecdsa; }
    bool CheckSchnorrSig(std::span<const unsigned char>, std::span<const unsigned char>, SigVersion,
                         const ScriptExecData& execdata, ScriptError* error) const override
    {
        // Recorded on every call, so the flag reflects the latest check and a later run without an
        // annex sets it back to false.
        saw_annex = execdata.m_annex_present;
        // A reason is written only on refusal and only if the caller asked for one.
        if (!schnorr && error) *error = ScriptError::SCHNORR_SIG_INVALID;
        return schnorr;
    }
};

// A single SHA-256, which is the 32-byte program of a version 0 script hash output.
Bytes Sha256Of(const Bytes& b)
{
    Bytes out(32);
    Sha256Hasher().Update(b.data(), b.size()).Finish(out.data());
    return out;
}

Bytes Hash160(const Bytes& b)
{
    const uint160 h = Hash160Of(b);
    return Bytes(h.begin(), h.end());
}

// Takes the first argument by value, so appending leaves the caller's bytes alone.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reinterprets bytes as a script and back without adding a push; use PushOf to place bytes on the
// stack as data.
CScript S(const Bytes& b) { return CScript(b.begin(), b.end()); }
Bytes B(const CScript& s) { return Bytes(s.begin(), s.end()); }

CScript PushOf(const Bytes& b)
{
    CScript s;
    s.AppendPush(b);
    return s;
}

constexpr uint32_t P2SH = SCRIPT_VERIFY_P2SH;
// Includes P2SH because witness programs can be nested in it. TAP and CLEAN both extend this set,
// but TAP does not include the clean stack flag.
constexpr uint32_t WIT = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
constexpr uint32_t TAP = WIT | SCRIPT_VERIFY_TAPROOT;
constexpr uint32_t CLEAN = WIT | SCRIPT_VERIFY_CLEAN_STACK;

// A Taproot output for one leaf with a path of `nodes` 32-byte siblings; the internal
// key is the generator's x coordinate.
struct TaprootLeaf {
    Bytes output_key;
    Bytes control;
};

const Bytes GENERATOR_X = Hex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

// A tagged hash ends in one SHA-256, so the digest must be taken with Sha256Digest although the
// writer can hash twice.
uint256 Tagged(const std::string& tag, const Bytes& data)
{
    DoubleSha256Writer w = MakeTaggedHashWriter(tag);
    w.write(data.data(), data.size());
    return w.Sha256Digest();
}

// Builds the output key and control block for spending one leaf. It hashes the leaf, folds in the
// siblings from the bottom up, then tweaks the internal key with the result. The leaf version must
// be even, as its lowest bit carries the parity in the control block.
TaprootLeaf MakeLeaf(const CScript& script, unsigned char leaf_version, size_t nodes, const Bytes& internal = GENERATOR_X)
{
    Bytes leaf_data{leaf_version};
    // The script length is written as a compact size: one byte below 253, otherwise 253 and two
    // little-endian bytes. The 501-byte drop script gives fd f5 01. Lengths above 65535 are not
    // covered.
    if (script.size() < 253) {
        leaf_data.push_back(static_cast<unsigned char>(script.size()));
    } else {
        leaf_data.push_back(253);
        leaf_data.push_back(static_cast<unsigned char>(script.size() & 0xff));
        leaf_data.push_back(static_cast<unsigned char>(script.size() >> 8));
    }
    leaf_data = Cat(leaf_data, B(script));
    uint256 k = Tagged("TapLeaf", leaf_data);
    Bytes path;
    for (size_t i = 0; i < nodes; ++i) {
        // Multiplying by the odd number 7 keeps the fill bytes distinct over 128 levels, even
        // after they wrap at 256.
        Bytes node(32, static_cast<unsigned char>(i * 7 + 1));
        path = Cat(path, node);
        const Bytes kb(k.begin(), k.end());
        // The two children are hashed in sorted order, so the control block does not have to say
        // which side each sibling is on.
        k = Tagged("TapBranch", kb < node ? Cat(kb, node) : Cat(node, kb));
    }
    // Without siblings, k is still the leaf hash, which then serves as the root.
    const uint256 tweak = Tagged("TapTweak", Cat(internal, Bytes(k.begin(), k.end())));
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_xonly_pubkey inner;
    EXPECT_TRUE(secp256k1_xonly_pubkey_parse(ctx, &inner, internal.data()));
    secp256k1_pubkey tweaked;
    EXPECT_TRUE(secp256k1_xonly_pubkey_tweak_add(ctx, &tweaked, &inner, tweak.begin()));
    secp256k1_xonly_pubkey out;
    int parity = 0;
    // The output holds only the x coordinate, so the parity of y is kept for the control block,
    // where the verifier needs it to check the tweak.
    EXPECT_TRUE(secp256k1_xonly_pubkey_from_pubkey(ctx, &out, &parity, &tweaked));
    TaprootLeaf leaf;
    leaf.output_key.resize(32);
    secp256k1_xonly_pubkey_serialize(ctx, leaf.output_key.data(), &out);
    // The length is 33 + 32 * nodes: 33 bytes for a lone leaf and 4129 for 128 siblings.
    leaf.control = Cat(Bytes{static_cast<unsigned char>(leaf_version | parity)}, Cat(internal, path));
    return leaf;
}

// 0x51 is version 1 and 0x20 pushes the 32-byte key.
CScript TaprootOutput(const Bytes& key) { return S(Cat(Hex("5120"), key)); }

struct Case {
    std::string name;
    CScript script_sig;
    CScript script_pubkey;
    std::vector<Bytes> witness;
    uint32_t flags;
    ScriptError expected;
};

// Returns the error for the caller to compare and does not look at the expected field. It does
// check that the boolean result and the error code agree.
ScriptError Verify(const Case& c, const BaseSignatureChecker& checker)
{
    CScriptWitness witness;
    witness.stack = c.witness;
    // Starts as UNKNOWN so that a failure which sets no error can be told from success.
    ScriptError err = ScriptError::UNKNOWN;
    const bool ok = VerifyInputScripts(c.script_sig, c.script_pubkey, &witness, c.flags, checker, &err);
    EXPECT_EQ(ok, err == ScriptError::OK) << c.name;
    return err;
}

} // namespace

TEST(VerifyTests, InputTable)
{
    const Bytes pubkey = Hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    // Filler, not a real signature; the checker's fixed answer decides.
    const Bytes sig(71, 0x30);
    // 0x00 is version 0 and 0x14 pushes the 20-byte key hash.
    const CScript p2wpkh = S(Cat(Hex("0014"), Hash160(pubkey)));
    const CScript p2pkh = S(Cat(Cat(Hex("76a914"), Hash160(pubkey)), Hex("88ac")));
    const CScript redeem_true = S(Hex("51"));
    const CScript p2sh_true = S(Cat(Cat(Hex("a914"), Hash160(Hex("51"))), Hex("87")));
    // The redeem script 00 pushes an empty element, which counts as false. Its hash still matches,
    // so the result depends on whether the redeem script is run.
    const CScript p2sh_false = S(Cat(Cat(Hex("a914"), Hash160(Hex("00"))), Hex("87")));
    const CScript p2sh_p2wpkh = S(Cat(Cat(Hex("a914"), Hash160(B(p2wpkh))), Hex("87")));
    const CScript p2wsh_true = S(Cat(Hex("0020"), Sha256Of(Hex("51"))));
    const CScript p2wsh_two = S(Cat(Hex("0020"), Sha256Of(Hex("5151"))));
    // Drops one element and pushes 1, so a witness element of any permitted size can be supplied
    // and the stack still ends clean.
    const CScript p2wsh_drop = S(Cat(Hex("0020"), Sha256Of(Hex("7551"))));
    const CScript p2wsh_false = S(Cat(Hex("0020"), Sha256Of(Hex("00"))));
    // 0x59 is OP_9 and 0x58 on the next line is OP_8, each followed by a 32-byte program.
    const CScript pegin = S(Cat(Hex("5920"), Bytes(32, 0x44)));
    const CScript hogex = S(Cat(Hex("5820"), Bytes(32, 0x45)));
    const CScript v1_32 = S(Cat(Hex("5120"), Bytes(32, 0x46)));
    const CScript p2sh_v1 = S(Cat(Cat(Hex("a914"), Hash160(B(v1_32))), Hex("87")));
    // Version 0 defines programs of 20 and 32 bytes, so 25 is an error and not an upgradable
    // program.
    const CScript v0_25 = S(Cat(Hex("0019"), Bytes(25, 1)));
    const CScript v16_2 = S(Hex("60020102"));
    // One byte over the 520-byte element limit.
    const Bytes big(521, 1);

    // Tapscript leaves.
    const CScript leaf_true = S(Hex("51"));
    const TaprootLeaf t_true = MakeLeaf(leaf_true, 0xc0, 0);
    // 128 siblings is the deepest path permitted, used to test the upper limit of the control
    // block size.
    const TaprootLeaf t_deep = MakeLeaf(leaf_true, 0xc0, 128);
    const CScript leaf_success = S(Hex("0050")); // OP_0, OP_SUCCESS80
    const TaprootLeaf t_success = MakeLeaf(leaf_success, 0xc0, 1);
    // 4c announces a length byte, here 5, but one byte follows. 0x50 is therefore push data and
    // must not be taken for a success opcode.
    const CScript leaf_bad_then_success = S(Hex("4c0550")); // a truncated push holding 0x50
    const TaprootLeaf t_bad = MakeLeaf(leaf_bad_then_success, 0xc0, 0);
    // Any leaf version other than 0xc0 has no rules yet, so it succeeds unless the flags reject
    // it.
    const TaprootLeaf t_future = MakeLeaf(leaf_true, 0xc2, 0);
    std::string drops;
    // Each 6d removes two elements, so 500 of them consume exactly 1000, and the final 51 leaves
    // the one true element that is required.
    for (int i = 0; i < 500; ++i) drops += "6d";
    const CScript leaf_drops = S(Hex(drops + "51"));
    const TaprootLeaf t_drops = MakeLeaf(leaf_drops, 0xc0, 0);
    // A one-byte key is of an unknown type, so tapscript accepts the signature without checking
    // it, but a non-empty signature still uses up budget.
    const CScript leaf_one_sig = S(Hex("0101ad51"));        // <1-byte key> CHECKSIGVERIFY, 1
    const CScript leaf_two_sigs = S(Hex("0101ad0101ad51")); // twice
    // With one check the witness takes 1 + 2 + 5 + 34 = 42 bytes, so the budget is 92 and 42
    // remains. With two it takes 1 + 2 + 2 + 8 + 34 = 47 bytes, and the budget of 97 is less than
    // the 100 needed.
    const TaprootLeaf t_one_sig = MakeLeaf(leaf_one_sig, 0xc0, 0);
    const TaprootLeaf t_two_sigs = MakeLeaf(leaf_two_sigs, 0xc0, 0);
    // The depth of the empty stack is 0, so 0 and 1 remain. Tapscript insists on exactly one
    // element even without the clean stack flag.
    const CScript leaf_depth = S(Hex("7451")); // DEPTH, 1: leaves two elements
    const TaprootLeaf t_depth = MakeLeaf(leaf_depth, 0xc0, 0);
    Bytes wrong_control = t_true.control;
    // Byte 0 holds the leaf version and parity, so this alters the internal key and leaves the
    // size and version valid.
    wrong_control[1] ^= 1;
    const std::vector<Bytes> stack_1000(1000, Bytes{1});
    std::vector<Bytes> w_drops = stack_1000;
    // The script and then the control block come last in the witness; what precedes them is the
    // initial stack, so the limit of 1000 does not count these two.
    w_drops.push_back(B(leaf_drops));
    w_drops.push_back(t_drops.control);
    std::vector<Bytes> w_too_many(1001, Bytes{1});
    w_too_many.push_back(B(leaf_drops));
    w_too_many.push_back(t_drops.control);

    // Some rows depend on the order of the checks. The op_success row carries a 521-byte element
    // and still passes, because a success opcode settles the result before element sizes matter.
    // The pushdata1 row pushes the right 22 bytes, but nested witness programs require the
    // scriptSig to be exactly the direct push. Without the P2SH flag, the false redeem script is
    // only compared by hash and never run. Control blocks of 32, 34 and 4130 bytes all miss the
    // form 33 + 32 * n.
    const std::vector<Case> cases = {
        // Plain scripts and the stack left behind.
        {"true sig, empty pubkey", S(Hex("51")), CScript(), {}, 0, E::OK},
        {"false result", S(Hex("00")), CScript(), {}, 0, E::FALSE_RESULT},
        {"empty stack", CScript(), CScript(), {}, 0, E::FALSE_RESULT},
        {"clean stack one", S(Hex("51")), CScript(), {}, CLEAN, E::OK},
        {"clean stack two", S(Hex("5151")), CScript(), {}, CLEAN, E::UNCLEAN_STACK},
        {"push only", S(Hex("6151")), CScript(), {}, SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG, E::SCRIPTSIG_NOT_PUSH_ONLY},
        {"scriptsig fails", S(Hex("6a")), CScript(), {}, 0, E::OP_RETURN_HIT},
        {"pubkey fails", S(Hex("51")), S(Hex("0069")), {}, 0, E::VERIFY_FAILED},
        // P2SH.
        {"p2sh true", PushOf(Hex("51")), p2sh_true, {}, P2SH, E::OK},
        {"p2sh false redeem", PushOf(Hex("00")), p2sh_false, {}, P2SH, E::FALSE_RESULT},
        {"p2sh false redeem, no p2sh", PushOf(Hex("00")), p2sh_false, {}, 0, E::OK},
        {"p2sh not push only", S(Cat(Hex("61"), B(PushOf(Hex("51"))))), p2sh_true, {}, P2SH, E::SCRIPTSIG_NOT_PUSH_ONLY},
        {"p2sh redeem leaves two, clean", S(Cat(Hex("51"), B(PushOf(Hex("51"))))), p2sh_true, {}, CLEAN, E::UNCLEAN_STACK},
        // Version 0 key hash.
        {"p2wpkh", CScript(), p2wpkh, {sig, pubkey}, WIT, E::OK},
        {"p2wpkh with scriptsig", S(Hex("51")), p2wpkh, {sig, pubkey}, WIT, E::WITNESS_WITH_SCRIPTSIG},
        {"p2wpkh three elements", CScript(), p2wpkh, {sig, pubkey, pubkey}, WIT, E::WITNESS_MISMATCH},
        {"p2wpkh other key", CScript(), p2wpkh, {sig, Cat(Hex("03"), Bytes(pubkey.begin() + 1, pubkey.end()))}, WIT,
         E::EQUALVERIFY_FAILED},
        {"p2wpkh without witness flag", CScript(), p2wpkh, {}, P2SH, E::OK},
        {"p2sh-p2wpkh", PushOf(B(p2wpkh)), p2sh_p2wpkh, {sig, pubkey}, WIT, E::OK},
        {"p2sh-p2wpkh pushdata1", S(Cat(Cat(Hex("4c16"), B(p2wpkh)), Bytes{})), p2sh_p2wpkh, {sig, pubkey}, WIT,
         E::WITNESS_P2SH_SCRIPTSIG},
        {"p2pkh with witness", S(Cat(B(PushOf(sig)), B(PushOf(pubkey)))), p2pkh, {Bytes{1}}, WIT, E::UNEXPECTED_WITNESS},
        {"p2pkh with witness, no witness flag", S(Cat(B(PushOf(sig)), B(PushOf(pubkey)))), p2pkh, {Bytes{1}}, P2SH, E::OK},
        {"v0 25 bytes", CScript(), v0_25, {Bytes{1}}, WIT, E::WITNESS_PROGRAM_LENGTH},
        // Version 0 script hash.
        {"p2wsh true", CScript(), p2wsh_true, {Hex("51")}, WIT, E::OK},
        {"p2wsh empty witness", CScript(), p2wsh_true, {}, WIT, E::WITNESS_EMPTY},
        {"p2wsh mismatch", CScript(), p2wsh_true, {Hex("52")}, WIT, E::WITNESS_MISMATCH},
        {"p2wsh unclean", CScript(), p2wsh_two, {Hex("5151")}, WIT, E::UNCLEAN_STACK},
        {"p2wsh false", CScript(), p2wsh_false, {Hex("00")}, WIT, E::FALSE_RESULT},
        {"p2wsh 520-byte element", CScript(), p2wsh_drop, {Bytes(520, 1), Hex("7551")}, WIT, E::OK},
        {"p2wsh 521-byte element", CScript(), p2wsh_drop, {big, Hex("7551")}, WIT, E::PUSH_TOO_BIG},
        // Programs left to other rules.
        {"peg-in", CScript(), pegin, {Bytes{9}}, WIT, E::OK},
        {"peg-in rejected", CScript(), pegin, {Bytes{9}}, WIT | SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS,
         E::UPGRADABLE_WITNESS_VERSION},
        {"hogex", CScript(), hogex, {}, TAP, E::OK},
        {"v16", CScript(), v16_2, {}, WIT | SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS, E::UPGRADABLE_WITNESS_VERSION},
        {"v1 in p2sh", PushOf(B(v1_32)), p2sh_v1, {Bytes{1}}, TAP, E::OK},
        {"v1 in p2sh rejected", PushOf(B(v1_32)), p2sh_v1, {Bytes{1}}, TAP | SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS,
         E::UPGRADABLE_WITNESS_VERSION},
        // Taproot.
        {"taproot flag off", CScript(), v1_32, {Bytes{1, 2, 3}}, WIT, E::OK},
        {"taproot empty witness", CScript(), v1_32, {}, TAP, E::WITNESS_EMPTY},
        {"key path", CScript(), v1_32, {Bytes(64, 1)}, TAP, E::OK},
        {"key path with annex", CScript(), v1_32, {Bytes(64, 1), Hex("50aa")}, TAP, E::OK},
        {"control block 32", CScript(), TaprootOutput(t_true.output_key), {B(leaf_true), Bytes(32, 0xc0)}, TAP,
         E::CONTROL_BLOCK_SIZE},
        {"control block 34", CScript(), TaprootOutput(t_true.output_key), {B(leaf_true), Cat(t_true.control, Bytes{1})},
         TAP, E::CONTROL_BLOCK_SIZE},
        {"control block 4130", CScript(), TaprootOutput(t_deep.output_key),
         {B(leaf_true), Cat(t_deep.control, Bytes{1})}, TAP, E::CONTROL_BLOCK_SIZE},
        {"control block 4129", CScript(), TaprootOutput(t_deep.output_key), {B(leaf_true), t_deep.control}, TAP, E::OK},
        {"script path", CScript(), TaprootOutput(t_true.output_key), {B(leaf_true), t_true.control}, TAP, E::OK},
        {"script path with annex", CScript(), TaprootOutput(t_true.output_key), {B(leaf_true), t_true.control, Hex("50")},
         TAP, E::OK},
        {"wrong internal key", CScript(), TaprootOutput(t_true.output_key), {B(leaf_true), wrong_control}, TAP,
         E::WITNESS_MISMATCH},
        {"other script", CScript(), TaprootOutput(t_true.output_key), {Hex("52"), t_true.control}, TAP,
         E::WITNESS_MISMATCH},
        {"tapscript unclean", CScript(), TaprootOutput(t_depth.output_key), {B(leaf_depth), t_depth.control}, TAP,
         E::UNCLEAN_STACK},
        {"future leaf", CScript(), TaprootOutput(t_future.output_key), {B(leaf_true), t_future.control}, TAP, E::OK},
        {"future leaf rejected", CScript(), TaprootOutput(t_future.output_key), {B(leaf_true), t_future.control},
         TAP | SCRIPT_VERIFY_REJECT_UPGRADABLE_LEAF, E::UPGRADABLE_LEAF_VERSION},
        {"op_success", CScript(), TaprootOutput(t_success.output_key), {big, B(leaf_success), t_success.control}, TAP,
         E::OK},
        {"op_success rejected", CScript(), TaprootOutput(t_success.output_key), {B(leaf_success), t_success.control},
         TAP | SCRIPT_VERIFY_REJECT_OP_SUCCESS, E::UPGRADABLE_OP_SUCCESS},
        {"unreadable before success", CScript(), TaprootOutput(t_bad.output_key), {B(leaf_bad_then_success), t_bad.control},
         TAP, E::BAD_OPCODE},
        {"tapscript 1000 elements", CScript(), TaprootOutput(t_drops.output_key), w_drops, TAP, E::OK},
        {"tapscript 1001 elements", CScript(), TaprootOutput(t_drops.output_key), w_too_many, TAP, E::STACK_TOO_BIG},
        {"tapscript 521-byte element", CScript(), TaprootOutput(t_true.output_key), {big, B(leaf_true), t_true.control},
         TAP, E::PUSH_TOO_BIG},
        // Budget: witness size + 50; each signature check costs 50.
        {"weight one check", CScript(), TaprootOutput(t_one_sig.output_key), {Bytes{1}, B(leaf_one_sig), t_one_sig.control},
         TAP, E::OK},
        {"weight two checks", CScript(), TaprootOutput(t_two_sigs.output_key),
         {Bytes{1}, Bytes{1}, B(leaf_two_sigs), t_two_sigs.control}, TAP, E::SIGOPS_WEIGHT_EXCEEDED},
    };

    FixedChecker checker;
    for (const Case& c : cases) {
        // Compares the texts so that a mismatch prints readable errors instead of enum numbers.
        EXPECT_EQ(ScriptErrorText(Verify(c, checker)), ScriptErrorText(c.expected)) << c.name;
    }

    // A refusing checker: the version 0 check leaves false (or fails with a non-empty
    // signature when that is asked); the key path reports the checker's error.
    FixedChecker refusing;
    refusing.ecdsa = false;
    refusing.schnorr = false;
    // The OK in these inline cases just fills the field; the value that counts is the second
    // argument of EXPECT_EQ.
    EXPECT_EQ(Verify({"p2wpkh refused", CScript(), p2wpkh, {sig, pubkey}, WIT, E::OK}, refusing), E::FALSE_RESULT);
    EXPECT_EQ(Verify({"p2wpkh refused", CScript(), p2wpkh, {sig, pubkey}, WIT | SCRIPT_VERIFY_FAILED_SIG_EMPTY, E::OK},
                     refusing),
              E::NONEMPTY_FAILED_SIG);
    EXPECT_EQ(Verify({"key path refused", CScript(), v1_32, {Bytes(64, 1)}, TAP, E::OK}, refusing), E::SCHNORR_SIG_INVALID);
    // A checker that refuses without saying why still leaves a failure, not OK.
    EXPECT_EQ(Verify({"key path, base checker", CScript(), v1_32, {Bytes(64, 1)}, TAP, E::OK}, BaseSignatureChecker()),
              E::UNKNOWN);

    // The annex is the last of at least two elements starting with 0x50.
    Verify({"annex", CScript(), v1_32, {Bytes(64, 1), Hex("50aa")}, TAP, E::OK}, checker);
    // Two elements, the last starting with 0x50: it is taken off as the annex and the 64-byte
    // signature remains for the key path.
    EXPECT_TRUE(checker.saw_annex);
    // 1 + 63 bytes gives a signature of valid size that happens to start with 0x50. Being the only
    // element, it must be treated as the signature. This run has to follow the previous one, so
    // that the flag is seen going from true to false.
    Verify({"lone 0x50", CScript(), v1_32, {Cat(Hex("50"), Bytes(63, 1))}, TAP, E::OK}, checker);
    EXPECT_FALSE(checker.saw_annex);
}
