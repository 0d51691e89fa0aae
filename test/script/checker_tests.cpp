/*
 * Checks how signature checkers answer the script interpreter on lock times, sequences, ECDSA and
 * Schnorr signatures. The lock tests run tables of small transactions, and the ECDSA test signs a
 * digest and passes the signature straight to a checker over a mutable transaction and one over a
 * frozen copy. The Taproot fixture builds an output from a fixed key and sends whole witnesses
 * through VerifyInputScripts, so the reported error is tested along with the result. Taproot
 * digests cover the spent output as well as the transaction, so both must be final before the
 * cache is built and anything is signed.
 */
#include <script/interpreter.h>

#include <hash.h>
#include <key.h>
#include <script/curve_contexts.h>
#include <script/test_util.h>

#include <gtest/gtest.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <memory>
#include <string>
#include <vector>

using namespace script_test;

namespace {

using E = ScriptError;

// The three parameters are the fields the lock checks read; the rest is fixed, so digests differ
// only where a test makes them differ.
CMutableTransaction OneInOneOut(int32_t version, uint32_t locktime, uint32_t sequence)
{
    CMutableTransaction tx;
    tx.nVersion = version;
    tx.nLockTime = locktime;
    CTxIn in;
    in.prevout.hash = HashBytes(std::string(64, '3'));
    in.prevout.n = 0;
    in.nSequence = sequence;
    tx.vin.push_back(in);
    CTxOut out;
    out.nValue = 900;
    out.scriptPubKey = ScriptHex("51");
    tx.vout.push_back(out);
    return tx;
}

// Values below 500000000 are block heights, the others are times. The operand must be of the same
// kind as the transaction's lock time and not above it: 499999999 against a lock time of 500000000
// is smaller, yet refused because one is a height and the other a time.
TEST(CheckerTests, LockTime)
{
    struct {
        uint32_t tx_locktime;
        uint32_t sequence;
        int64_t operand;
        bool ok;
    } cases[] = {
        {100, 0xfffffffe, 100, true},
        {100, 0xffffffff, 100, false}, // a final input disables the lock time
        {100, 0xfffffffe, 101, false},
        {100, 0xfffffffe, 0, true},
        {499999999, 0, 500000000, false}, // height against time
        {500000000, 0, 499999999, false},
        {600000000, 0, 500000000, true},
        {600000000, 0, 600000001, false},
    };
    for (const auto& c : cases) {
        const CMutableTransaction tx = OneInOneOut(2, c.tx_locktime, c.sequence);
        const MutableTransactionSignatureChecker checker(&tx, 0, 1000);
        EXPECT_EQ(checker.CheckLockTimeValue(c.operand), c.ok) << c.tx_locktime << " " << c.operand;
    }
}

TEST(CheckerTests, Sequence)
{
    // Bit 22 marks a relative lock as time instead of blocks. Only this bit and the low 16 bits
    // are compared, so 5 with bit 16 set, against 5 with bits 24 to 30 set, is 5 against 5 and
    // passes.
    constexpr uint32_t TYPE = 0x00400000;
    struct {
        int32_t version;
        uint32_t sequence;
        int64_t operand;
        bool ok;
    } cases[] = {
        {1, 10, 5, false},
        {-1, 10, 5, true}, // read unsigned, the version passes
        {2, TYPE | 16, TYPE | 8, true},
        {2, TYPE | 16, 8, false}, // time against blocks
        {2, 16, TYPE | 8, false},
        {2, 0x80000000u | 16, 8, false}, // disabled on the input
        {2, 5 | (1u << 16), 5 | (0x7fll << 24), true}, // bits outside the mask are ignored
        {2, 5, 6, false},
        {2, 5, 5, true},
    };
    for (const auto& c : cases) {
        const CMutableTransaction tx = OneInOneOut(c.version, 0, c.sequence);
        const MutableTransactionSignatureChecker checker(&tx, 0, 1000);
        EXPECT_EQ(checker.CheckSequenceValue(c.operand), c.ok) << c.version << " " << c.sequence << " " << c.operand;
    }
}

TEST(CheckerTests, EcdsaSignatures)
{
    CMutableTransaction tx = OneInOneOut(2, 0, 0xffffffff);
    CKey key;
    // True asks for a compressed key; the prefix checks at the end of the test count on its 33
    // bytes.
    key.GenerateRandom(true);
    const CPubKey pub = key.DerivePubKey();
    const CScript code = ScriptHex("51");
    const CAmount amount = 5000;
    const MutableTransactionSignatureChecker checker(&tx, 0, amount);
    const CTransaction frozen(tx);
    const TransactionSignatureChecker frozen_checker(&frozen, 0, amount);

    for (int type : {int{SIGHASH_ALL}, SIGHASH_NONE | SIGHASH_ANYONECANPAY, 0x81}) {
        for (SigVersion version : {SigVersion::BASE, SigVersion::WITNESS_V0}) {
            std::vector<unsigned char> sig;
            // Code, input index, type, amount and version must match what the checker uses to
            // rebuild the digest, or a good signature would be refused.
            ASSERT_TRUE(key.SignEcdsa(TransactionSignatureHash(code, tx, 0, type, amount, version), sig));
            // The checker takes the last byte as the hash type, so it is added after signing.
            sig.push_back(static_cast<unsigned char>(type));
            EXPECT_TRUE(checker.CheckEcdsaSig(sig, pub.ToBytes(), code, version));
            EXPECT_TRUE(frozen_checker.CheckEcdsaSig(sig, pub.ToBytes(), code, version));
            // The hash type byte is part of what is signed.
            std::vector<unsigned char> other = sig;
            // Turns 0x01 into 0x03, 0x82 into 0x80 and 0x81 into 0x83; the signature proper is
            // unchanged, so the refusal comes from the digest.
            other.back() ^= 0x02;
            EXPECT_FALSE(checker.CheckEcdsaSig(other, pub.ToBytes(), code, version));
            // Another amount changes only the version 0 digest.
            const MutableTransactionSignatureChecker other_amount(&tx, 0, amount + 1);
            EXPECT_EQ(other_amount.CheckEcdsaSig(sig, pub.ToBytes(), code, version), version == SigVersion::BASE);
        }
    }
    std::vector<unsigned char> sig;
    ASSERT_TRUE(key.SignEcdsa(TransactionSignatureHash(code, tx, 0, 1, amount, SigVersion::BASE), sig));
    sig.push_back(1);
    std::vector<unsigned char> key04 = pub.ToBytes();
    // Prefix 04 announces a 65-byte uncompressed key and 02 a 33-byte compressed one, so in both
    // cases here the length contradicts the first byte.
    key04[0] = 0x04;
    EXPECT_FALSE(checker.CheckEcdsaSig(sig, key04, code, SigVersion::BASE)) << "33 bytes with 04";
    std::vector<unsigned char> long02(65, 0x01);
    long02[0] = 0x02;
    EXPECT_FALSE(checker.CheckEcdsaSig(sig, long02, code, SigVersion::BASE)) << "65 bytes with 02";
    // An empty signature has no type byte to take off, and must be refused without reading one.
    EXPECT_FALSE(checker.CheckEcdsaSig({}, pub.ToBytes(), code, SigVersion::BASE));
    EXPECT_FALSE(checker.CheckEcdsaSig(sig, {}, code, SigVersion::BASE));
}

// Base and dummy answers.
TEST(CheckerTests, BaseChecker)
{
    const BaseSignatureChecker base;
    ScriptExecData exec;
    EXPECT_FALSE(base.CheckEcdsaSig({1}, {2}, CScript(), SigVersion::BASE));
    EXPECT_FALSE(base.CheckSchnorrSig(std::vector<unsigned char>(64), std::vector<unsigned char>(32), SigVersion::TAPROOT,
                                      exec));
    // Operand 0 passes in the lock time table above, so this refusal comes from the base class and
    // not from the value.
    EXPECT_FALSE(base.CheckLockTimeValue(0));
    EXPECT_FALSE(base.CheckSequenceValue(0));
}

// A Taproot output of a real key, spent by its key path and by a tapscript leaf.
class TaprootSpend : public ::testing::Test
{
protected:
    // Owned by the fixture: made in SetUp, destroyed in TearDown, and needed by every key and
    // signature call between them.
    secp256k1_context* ctx{nullptr};
    secp256k1_keypair internal_pair{};
    // The internal pair with the Taproot tweak applied. It signs key-path spends, while the
    // untweaked pair signs for the leaf.
    secp256k1_keypair output_pair{};
    unsigned char internal_x[32]{};
    unsigned char output_x[32]{};
    CMutableTransaction tx;
    // The output being spent. Its amount and script enter the Taproot digest, so change it before
    // calling Cache.
    CTxOut spent;

    void SetUp() override
    {
        ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        unsigned char secret[32] = {0};
        secret[31] = 0x2a;
        ASSERT_TRUE(secp256k1_keypair_create(ctx, &internal_pair, secret));
        secp256k1_xonly_pubkey xonly;
        ASSERT_TRUE(secp256k1_keypair_xonly_pub(ctx, &xonly, nullptr, &internal_pair));
        secp256k1_xonly_pubkey_serialize(ctx, internal_x, &xonly);
        output_pair = internal_pair;
        // With no script tree the tweak commits to the internal key alone; ScriptPath adds a leaf
        // hash to the same tagged hash.
        DoubleSha256Writer w = MakeTaggedHashWriter("TapTweak");
        w.write(internal_x, 32);
        const uint256 tweak = w.Sha256Digest();
        // Tweaks the secret and public halves together, so the pair can sign for the output key.
        ASSERT_TRUE(secp256k1_keypair_xonly_tweak_add(ctx, &output_pair, tweak.begin()));
        ASSERT_TRUE(secp256k1_keypair_xonly_pub(ctx, &xonly, nullptr, &output_pair));
        secp256k1_xonly_pubkey_serialize(ctx, output_x, &xonly);

        tx = OneInOneOut(2, 0, 0xfffffffd);
        spent.nValue = 1000;
        // 51 is OP_1 and 20 pushes 32 bytes: a version 1 witness program holding the output key.
        spent.scriptPubKey = ScriptHex("5120" + EncodeHex(output_x, 32));
        // This witness is there when Cache reads tx, but it is not the one verified: VerifyWith
        // passes its own.
        tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(64)};
    }
    void TearDown() override { secp256k1_context_destroy(ctx); }

    // Built on request and not in SetUp, so that a test can replace the spent output first. Keep
    // the returned pointer as long as a checker made from it is in use.
    std::unique_ptr<PrecomputedTxData> Cache() const
    {
        auto cache = std::make_unique<PrecomputedTxData>();
        cache->Init(tx, {spent});
        return cache;
    }

    // Signs for a spend without an annex. The default type gives 64 bytes; any other type is
    // appended as a 65th. The checks inside are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::vector<unsigned char> SignKeyPath(uint8_t type, const PrecomputedTxData& cache) const
    {
        ScriptExecData exec;
        exec.m_annex_init = true;
        uint256 hash;
        EXPECT_TRUE(TaprootSignatureHash(hash, exec, tx, 0, type, SigVersion::TAPROOT, cache));
        std::vector<unsigned char> sig(64);
        // The null last argument means no extra randomness, so the same message gives the same
        // signature.
        EXPECT_TRUE(secp256k1_schnorrsig_sign32(ctx, sig.data(), hash.begin(), &output_pair, nullptr));
        if (type != SIGHASH_DEFAULT) sig.push_back(type);
        return sig;
    }

    // Runs a full spend with an empty scriptSig, as a native witness output requires. The error
    // starts as UNKNOWN, so a run that sets nothing cannot be mistaken for OK.
    ScriptError VerifyWith(const std::vector<std::vector<unsigned char>>& stack, const BaseSignatureChecker& checker)
    {
        CScriptWitness witness;
        witness.stack = stack;
        ScriptError err = E::UNKNOWN;
        VerifyInputScripts(CScript(), spent.scriptPubKey, &witness, STANDARD_SCRIPT_FLAGS, checker, &err);
        return err;
    }
};

TEST_F(TaprootSpend, KeyPath)
{
    const auto cache = Cache();
    ASSERT_TRUE(cache->m_bip341_taproot_ready);
    const MutableTransactionSignatureChecker checker(&tx, 0, spent.nValue, *cache);

    // The default type, then ALL, NONE and SINGLE, each with and without ANYONECANPAY. SINGLE
    // works because input 0 has an output 0. In the second check of the loop the last element
    // starts with 0x50, which makes it an annex.
    for (uint8_t type : {0x00, 0x01, 0x02, 0x03, 0x81, 0x82, 0x83}) {
        const std::vector<unsigned char> sig = SignKeyPath(type, *cache);
        EXPECT_EQ(VerifyWith({sig}, checker), E::OK) << int(type);
        // With an annex the message changes.
        EXPECT_EQ(VerifyWith({sig, {0x50, 0x01}}, checker), E::SCHNORR_SIG_INVALID) << int(type);
    }
    std::vector<unsigned char> sig = SignKeyPath(SIGHASH_DEFAULT, *cache);
    std::vector<unsigned char> with_zero = sig;
    // The default type may only be expressed by leaving the byte out, so 65 bytes ending in zero
    // are refused before any signature check.
    with_zero.push_back(0x00);
    EXPECT_EQ(VerifyWith({with_zero}, checker), E::SCHNORR_SIG_HASHTYPE);
    std::vector<unsigned char> with_84 = sig;
    with_84.push_back(0x84);
    EXPECT_EQ(VerifyWith({with_84}, checker), E::SCHNORR_SIG_HASHTYPE);
    // Cut to 63 bytes, which is neither of the two valid lengths, 64 and 65.
    EXPECT_EQ(VerifyWith({std::vector<unsigned char>(sig.begin(), sig.end() - 1)}, checker), E::SCHNORR_SIG_SIZE);
    std::vector<unsigned char> tampered = sig;
    tampered[10] ^= 1;
    EXPECT_EQ(VerifyWith({tampered}, checker), E::SCHNORR_SIG_INVALID);
    // A signature of the ALL type is bound to its type byte.
    std::vector<unsigned char> all = SignKeyPath(SIGHASH_ALL, *cache);
    // The type stays a valid one and the length stays 65, so the refusal has to come from the
    // changed digest.
    all.back() = SIGHASH_NONE;
    EXPECT_EQ(VerifyWith({all}, checker), E::SCHNORR_SIG_INVALID);

    // The checkers that signing binds carry no cache: a clean refusal, no stop.
    const MutableTransactionSignatureChecker no_cache(&tx, 0, spent.nValue);
    EXPECT_EQ(VerifyWith({sig}, no_cache), E::SCHNORR_SIG_INVALID);
    const CTransaction frozen(tx);
    const TransactionSignatureChecker frozen_no_cache(&frozen, 0, spent.nValue);
    EXPECT_EQ(VerifyWith({sig}, frozen_no_cache), E::SCHNORR_SIG_INVALID);
    // Nor does a cache made without the spent outputs.
    const PrecomputedTxData partial(tx);
    const MutableTransactionSignatureChecker partial_checker(&tx, 0, spent.nValue, partial);
    EXPECT_EQ(VerifyWith({sig}, partial_checker), E::SCHNORR_SIG_INVALID);
    // Without an error output the answer is just false.
    ScriptExecData exec;
    // Called directly here, so the test has to set the annex state that the interpreter would
    // otherwise have settled.
    exec.m_annex_init = true;
    EXPECT_FALSE(no_cache.CheckSchnorrSig(sig, std::span<const unsigned char>(output_x, 32), SigVersion::TAPROOT, exec));
}

TEST_F(TaprootSpend, ScriptPath)
{
    // Leaf: <internal key> OP_CHECKSIG, spent with a signature of the internal key.
    CScript leaf;
    leaf.AppendPush(std::span<const unsigned char>(internal_x, 32));
    leaf.AppendOpcode(OP_CHECKSIG);
    // The leaf hash covers the leaf version 0xc0, the script length and the script. The script is
    // 1 + 32 + 1 = 34 bytes, so its length fits in one byte.
    std::vector<unsigned char> leaf_data{0xc0, static_cast<unsigned char>(leaf.size())};
    leaf_data.insert(leaf_data.end(), leaf.begin(), leaf.end());
    DoubleSha256Writer lw = MakeTaggedHashWriter("TapLeaf");
    lw.write(leaf_data.data(), leaf_data.size());
    const uint256 leaf_hash = lw.Sha256Digest();

    DoubleSha256Writer tw = MakeTaggedHashWriter("TapTweak");
    tw.write(internal_x, 32);
    // With a single leaf its hash is also the root of the tree, so no branch hashing is needed.
    tw.write(leaf_hash.begin(), 32);
    const uint256 tweak = tw.Sha256Digest();
    secp256k1_xonly_pubkey internal;
    ASSERT_TRUE(secp256k1_xonly_pubkey_parse(ctx, &internal, internal_x));
    secp256k1_pubkey tweaked;
    ASSERT_TRUE(secp256k1_xonly_pubkey_tweak_add(ctx, &tweaked, &internal, tweak.begin()));
    secp256k1_xonly_pubkey out;
    int parity = 0;
    ASSERT_TRUE(secp256k1_xonly_pubkey_from_pubkey(ctx, &out, &parity, &tweaked));
    unsigned char out_x[32];
    secp256k1_xonly_pubkey_serialize(ctx, out_x, &out);
    // Replaces the fixture's output. It must happen before Cache, because the signed digest covers
    // this script.
    spent.scriptPubKey = ScriptHex("5120" + EncodeHex(out_x, 32));

    // The low bit carries the parity of the output key, so the byte is 0xc0 or 0xc1. The internal
    // key follows, and with one leaf there is no path after it, which makes 33 bytes.
    std::vector<unsigned char> control{static_cast<unsigned char>(0xc0 | parity)};
    control.insert(control.end(), internal_x, internal_x + 32);
    const std::vector<unsigned char> leaf_bytes(leaf.begin(), leaf.end());

    const auto cache = Cache();
    // Filled by hand with what the interpreter would have recorded on reaching OP_CHECKSIG, so
    // that both compute the same digest.
    ScriptExecData exec;
    exec.m_annex_init = true;
    exec.m_tapleaf_hash_init = true;
    exec.m_tapleaf_hash = leaf_hash;
    exec.m_codeseparator_pos_init = true;
    // The value used when no OP_CODESEPARATOR has been executed.
    exec.m_codeseparator_pos = 0xffffffff;
    uint256 hash;
    ASSERT_TRUE(TaprootSignatureHash(hash, exec, tx, 0, SIGHASH_DEFAULT, SigVersion::TAPSCRIPT, *cache));
    std::vector<unsigned char> sig(64);
    // The leaf names the internal key itself, so the untweaked pair signs.
    ASSERT_TRUE(secp256k1_schnorrsig_sign32(ctx, sig.data(), hash.begin(), &internal_pair, nullptr));

    const MutableTransactionSignatureChecker checker(&tx, 0, spent.nValue, *cache);
    // Witness order matters: the script's arguments, then the script, then the control block.
    EXPECT_EQ(VerifyWith({sig, leaf_bytes, control}, checker), E::OK);
    // A key-path signature does not serve the leaf.
    std::vector<unsigned char> tampered = sig;
    // One flipped bit leaves 64 bytes, so the size is still valid and the signature itself fails.
    tampered[0] ^= 1;
    EXPECT_EQ(VerifyWith({tampered, leaf_bytes, control}, checker), E::SCHNORR_SIG_INVALID);
    // An empty signature fails the check without an error; the leaf leaves false.
    EXPECT_EQ(VerifyWith({{}, leaf_bytes, control}, checker), E::FALSE_RESULT);
    const MutableTransactionSignatureChecker no_cache(&tx, 0, spent.nValue);
    EXPECT_EQ(VerifyWith({sig, leaf_bytes, control}, no_cache), E::SCHNORR_SIG_INVALID);
}

} // namespace
