/*
 * Signs small made-up transactions and judges the results mostly by running the script interpreter
 * over them. A test fills a provider with keys and scripts, and SignScriptPubKey or a wrapper
 * around it collects signatures in a ScriptSigningData, which is applied to the input and checked
 * by Verifies. Partial records are followed from one signer to the next, through Merge or by
 * reading the input back with ExtractSigningData. Other tests pin down what is refused and how a
 * missing piece is reported. Keys are random on each run, so expectations speak of structure,
 * sizes and key ids instead of fixed signatures.
 */
#include <script/sign.h>

#include <amount.h>
#include <key.h>
#include <outputtype.h>
#include <script/curve_contexts.h>
#include <script/test_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// With false the public key has the 65-byte uncompressed form, which version 0 signing refuses.
CKey NewKey(bool compressed = true)
{
    CKey key;
    key.GenerateRandom(compressed);
    return key;
}

// Spends one output per input; the outputs are fixed.
CMutableTransaction Spending(size_t inputs, size_t outputs)
{
    CMutableTransaction tx;
    for (size_t i = 0; i < inputs; ++i) {
        CTxIn in;
        // Input i gets hash bytes i + 1 and index i. The outpoints therefore differ within a
        // transaction and can serve as map keys, and two calls give the same outpoint at the same
        // position.
        std::fill(in.prevout.hash.begin(), in.prevout.hash.end(), static_cast<unsigned char>(i + 1));
        in.prevout.n = static_cast<uint32_t>(i);
        tx.vin.push_back(in);
    }
    for (size_t i = 0; i < outputs; ++i) {
        CTxOut out;
        out.nValue = 1000;
        out.scriptPubKey = ScriptHex("51");
        tx.vout.push_back(out);
    }
    return tx;
}

// Runs the interpreter with the standard flags on the scriptSig and witness of input i. spk and
// amount must be the ones used for signing, as a version 0 digest covers the amount. The checker
// gets no PrecomputedTxData, so this helper does not suit Taproot signatures.
bool Verifies(const CMutableTransaction& tx, unsigned int i, const CScript& spk, CAmount amount,
              ScriptError* err = nullptr)
{
    const CTransaction frozen(tx);
    return VerifyInputScripts(tx.vin[i].scriptSig, spk, &tx.vin[i].scriptWitness, STANDARD_SCRIPT_FLAGS,
                              TransactionSignatureChecker(&frozen, i, amount), err);
}

// Lists the data of each operation, stopping at the end or at one that cannot be read. OP_0 gives
// an empty element, which is how the CHECKMULTISIG dummy and an absent signature show up in the
// tests.
std::vector<std::vector<unsigned char>> Pushes(const CScript& script)
{
    std::vector<std::vector<unsigned char>> out;
    CScript::const_iterator pc = script.begin();
    opcodetype op;
    std::vector<unsigned char> data;
    while (pc < script.end() && script.GetOp(pc, op, data)) out.push_back(data);
    return out;
}

// GoogleTest builds a new fixture object for each test, so provider starts empty and nothing added
// in one test is seen by another.
class SignTests : public ::testing::Test
{
protected:
    FillableSigningProvider provider;
};

TEST_F(SignTests, SingleKeyTemplates)
{
    const CKey key = NewKey();
    const CPubKey pub = key.DerivePubKey();
    // Adding a compressed key also makes its P2WPKH script known, which is why the P2SH form below
    // is solved without an AddCScript call.
    provider.AddKeyPubKey(key, pub);
    const CScript p2pk = PayToPubKeyScript(pub);
    const CScript p2pkh = ScriptForDestination(PKHash(pub));
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(pub));
    const CScript p2sh_p2wpkh = ScriptForDestination(ScriptHash160(p2wpkh)); // learnt with the key
    for (const CScript& spk : {p2pk, p2pkh, p2wpkh, p2sh_p2wpkh}) {
        CMutableTransaction tx = Spending(1, 1);
        ASSERT_TRUE(SignInputWithAmount(provider, spk, tx, 0, 5000, SIGHASH_ALL)) << EncodeHex(spk.data(), spk.size());
        EXPECT_TRUE(Verifies(tx, 0, spk, 5000));
    }
    // P2SH-P2WPKH: the scriptSig is only the push of the 22-byte redeem script.
    CMutableTransaction tx = Spending(1, 1);
    ASSERT_TRUE(SignInputWithAmount(provider, p2sh_p2wpkh, tx, 0, 5000, SIGHASH_ALL));
    CScript expected;
    expected.AppendPush(std::vector<unsigned char>(p2wpkh.begin(), p2wpkh.end()));
    EXPECT_TRUE(tx.vin[0].scriptSig == expected);
    ASSERT_EQ(tx.vin[0].scriptWitness.stack.size(), 2u);
    EXPECT_EQ(tx.vin[0].scriptWitness.stack[1], pub.ToBytes());
    // Low-R signatures: at most 71 bytes with the type byte.
    EXPECT_LE(tx.vin[0].scriptWitness.stack[0].size(), 71u);
}

TEST_F(SignTests, Multisig)
{
    std::vector<CKey> keys{NewKey(), NewKey(), NewKey()};
    std::vector<CPubKey> pubs;
    for (const CKey& k : keys) pubs.push_back(k.DerivePubKey());
    const CScript multisig = BareMultisigScript(2, pubs);

    // All three keys: the dummy and the first two signatures in key order, all three recorded.
    for (const CKey& k : keys) provider.AddPrivateKey(k);
    CMutableTransaction tx = Spending(1, 1);
    const MutableTransactionSignatureCreator creator(&tx, 0, 1000, SIGHASH_ALL);
    ScriptSigningData full;
    EXPECT_TRUE(SignScriptPubKey(provider, creator, multisig, full));
    // A key that can sign leaves its signature in the record even beyond the threshold of 2; the
    // scriptSig takes just the first two.
    EXPECT_EQ(full.signatures.size(), 3u);
    const auto pushes = Pushes(full.scriptSig);
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_TRUE(pushes[0].empty());
    EXPECT_EQ(pushes[1], full.signatures.at(pubs[0].ComputeKeyId()).second);
    EXPECT_EQ(pushes[2], full.signatures.at(pubs[1].ComputeKeyId()).second);

    // One key: the dummy, one signature and an empty element; the other ids are missing.
    FillableSigningProvider one;
    one.AddPrivateKey(keys[1]);
    ScriptSigningData partial;
    EXPECT_FALSE(SignScriptPubKey(one, creator, multisig, partial));
    const auto partial_pushes = Pushes(partial.scriptSig);
    // The script is padded to dummy plus threshold, 1 + 2 = 3 elements, although one signature is
    // missing.
    ASSERT_EQ(partial_pushes.size(), 3u);
    EXPECT_TRUE(partial_pushes[0].empty());
    EXPECT_FALSE(partial_pushes[1].empty());
    EXPECT_TRUE(partial_pushes[2].empty());
    EXPECT_EQ(partial.missing_sigs, (std::vector<KeyId>{pubs[0].ComputeKeyId(), pubs[2].ComputeKeyId()}));

    // A second signer completes the record; merging keeps what both found.
    FillableSigningProvider other;
    other.AddPrivateKey(keys[2]);
    ScriptSigningData second;
    EXPECT_FALSE(SignScriptPubKey(other, creator, multisig, second));
    // A copy, because partial itself is written into another input further down.
    ScriptSigningData merged = partial;
    merged.Merge(second);
    EXPECT_EQ(merged.signatures.size(), 2u);
    // The provider holds no keys, so both signatures come from the merged record. Signing puts
    // them in the order of the keys in the script, pubs[1] before pubs[2], which CHECKMULTISIG
    // requires.
    EXPECT_TRUE(SignScriptPubKey(EMPTY_SIGNING_PROVIDER, creator, multisig, merged));
    ApplySigningDataToInput(tx.vin[0], merged);
    EXPECT_TRUE(Verifies(tx, 0, multisig, 1000));

    // Reading the partial input back finds its one valid signature.
    CMutableTransaction partial_tx = Spending(1, 1);
    ApplySigningDataToInput(partial_tx.vin[0], partial);
    CTxOut spent;
    spent.nValue = 1000;
    spent.scriptPubKey = multisig;
    // A scriptSig does not say which key made a signature; that is found by checking it against
    // the keys in the script, which takes the spent output as well as the transaction. The match
    // must be pubs[1], the key that the signer named one held.
    const ScriptSigningData extracted = ExtractSigningData(partial_tx, 0, spent);
    EXPECT_FALSE(extracted.complete);
    ASSERT_EQ(extracted.signatures.size(), 1u);
    EXPECT_EQ(extracted.signatures.begin()->first, pubs[1].ComputeKeyId());
    // And the full one is complete.
    const ScriptSigningData extracted_full = ExtractSigningData(tx, 0, spent);
    EXPECT_TRUE(extracted_full.complete);
    EXPECT_EQ(extracted_full.signatures.size(), 2u);
}

// A partly signed 2-of-2 in P2WSH: the signature is read back from the witness.
TEST_F(SignTests, ExtractFromWitnessMultisig)
{
    const CKey a = NewKey(), b = NewKey();
    const CScript ws = BareMultisigScript(2, {a.DerivePubKey(), b.DerivePubKey()});
    const CScript p2wsh = ScriptForDestination(WitnessV0ScriptHashOf(ws));
    provider.AddPrivateKey(b);
    provider.AddCScript(ws);
    CMutableTransaction tx = Spending(1, 1);
    // False means incomplete, not untouched: the partial witness has been written to the input,
    // and the following checks read it from there.
    EXPECT_FALSE(SignInputWithAmount(provider, p2wsh, tx, 0, 3000, SIGHASH_ALL));
    ASSERT_EQ(tx.vin[0].scriptWitness.stack.size(), 4u); // dummy, signature, empty, script

    CTxOut spent;
    spent.nValue = 3000;
    spent.scriptPubKey = p2wsh;
    const ScriptSigningData data = ExtractSigningData(tx, 0, spent);
    EXPECT_FALSE(data.complete);
    EXPECT_TRUE(data.witness_script == ws);
    ASSERT_EQ(data.signatures.size(), 1u);
    EXPECT_EQ(data.signatures.begin()->first, b.DerivePubKey().ComputeKeyId());
    // The wrong amount makes the version 0 signature invalid: nothing is recorded.
    spent.nValue = 3001;
    EXPECT_TRUE(ExtractSigningData(tx, 0, spent).signatures.empty());

    // The other signer finishes from what the input carries.
    FillableSigningProvider other;
    other.AddPrivateKey(a);
    // The right amount has to be back before the second reading, or merged would start without b's
    // signature and stay incomplete.
    spent.nValue = 3000;
    ScriptSigningData merged = ExtractSigningData(tx, 0, spent);
    const MutableTransactionSignatureCreator creator(&tx, 0, 3000, SIGHASH_ALL);
    // This provider knows key a but was not given the witness script. The script comes from
    // merged, which took it from the last element of the witness.
    EXPECT_TRUE(SignScriptPubKey(other, creator, p2wsh, merged));
    ApplySigningDataToInput(tx.vin[0], merged);
    EXPECT_TRUE(Verifies(tx, 0, p2wsh, 3000));

    // Signing from the previous transaction takes its output.
    CMutableTransaction prev;
    prev.vout.resize(2);
    prev.vout[1] = spent;
    CMutableTransaction fresh = Spending(1, 1);
    // Selects the output copied from spent. Spending sets index 0 here, which is an empty output
    // in prev.
    fresh.vin[0].prevout.n = 1;
    FillableSigningProvider both;
    both.AddPrivateKey(a);
    both.AddPrivateKey(b);
    both.AddCScript(ws);
    EXPECT_TRUE(SignInputFromPrevTx(both, CTransaction(prev), fresh, 0, SIGHASH_ALL));
    EXPECT_TRUE(Verifies(fresh, 0, p2wsh, 3000));
}

TEST_F(SignTests, WitnessScripts)
{
    const CKey key = NewKey();
    const CPubKey pub = key.DerivePubKey();
    provider.AddKeyPubKey(key, pub);

    // P2WSH over a 1-of-1 multisig, and inside P2SH.
    const CScript ws = BareMultisigScript(1, {pub});
    provider.AddCScript(ws);
    const CScript p2wsh = ScriptForDestination(WitnessV0ScriptHashOf(ws));
    // The P2SH form takes two lookups: the output leads to this program as redeem script, and the
    // program leads to the witness script. Both have to be in the provider before signing.
    provider.AddCScript(p2wsh);
    const CScript p2sh_p2wsh = ScriptForDestination(ScriptHash160(p2wsh));
    for (const CScript& spk : {p2wsh, p2sh_p2wsh}) {
        CMutableTransaction tx = Spending(1, 1);
        ASSERT_TRUE(SignInputWithAmount(provider, spk, tx, 0, 7000, SIGHASH_ALL));
        EXPECT_TRUE(Verifies(tx, 0, spk, 7000));
        EXPECT_EQ(tx.vin[0].scriptWitness.stack.back(), std::vector<unsigned char>(ws.begin(), ws.end()));
    }

    // A witness script that is itself a witness program is never solved.
    const CScript inner_wpkh = ScriptForDestination(WitnessV0KeyHash(pub));
    const CScript nested = ScriptForDestination(WitnessV0ScriptHashOf(inner_wpkh));
    // The inner script and its key are both known, so the refusal below comes from the nesting and
    // not from a missing piece.
    provider.AddCScript(inner_wpkh);
    CMutableTransaction tx = Spending(1, 1);
    EXPECT_FALSE(SignInputWithAmount(provider, nested, tx, 0, 7000, SIGHASH_ALL));

    // A missing witness script is recorded by its SHA-256.
    const CScript unknown_ws = ScriptHex("5151");
    const CScript unknown = ScriptForDestination(WitnessV0ScriptHashOf(unknown_ws));
    const MutableTransactionSignatureCreator creator(&tx, 0, 7000, SIGHASH_ALL);
    ScriptSigningData sigdata;
    EXPECT_FALSE(SignScriptPubKey(provider, creator, unknown, sigdata));
    EXPECT_EQ(sigdata.missing_witness_script, WitnessV0ScriptHashOf(unknown_ws).Hash());

    // Uncompressed keys are not used in version 0 scripts.
    const CKey loose = NewKey(false);
    const CPubKey loose_pub = loose.DerivePubKey();
    // The private key is available, yet its id ends up in missing_sigs. An entry there therefore
    // does not prove that the provider lacks the key.
    provider.AddKeyPubKey(loose, loose_pub);
    const CScript loose_wpkh = ScriptForDestination(WitnessV0KeyHash(loose_pub));
    ScriptSigningData loose_data;
    EXPECT_FALSE(SignScriptPubKey(provider, creator, loose_wpkh, loose_data));
    EXPECT_TRUE(loose_data.signatures.empty());
    EXPECT_EQ(loose_data.missing_sigs, std::vector<KeyId>{loose_pub.ComputeKeyId()});
}

TEST_F(SignTests, MissingPieces)
{
    CMutableTransaction tx = Spending(1, 1);
    const MutableTransactionSignatureCreator creator(&tx, 0, 1, SIGHASH_ALL);
    // The provider stays empty in this test. A P2PKH output holds just the key's hash, so signing
    // already stops at finding the public key and reports the id under missing_pubkeys, not
    // missing_sigs.
    const CPubKey pub = NewKey().DerivePubKey();

    ScriptSigningData pkh;
    EXPECT_FALSE(SignScriptPubKey(provider, creator, ScriptForDestination(PKHash(pub)), pkh));
    EXPECT_EQ(pkh.missing_pubkeys, std::vector<KeyId>{pub.ComputeKeyId()});

    const CScript redeem = ScriptHex("51");
    ScriptSigningData sh;
    EXPECT_FALSE(SignScriptPubKey(provider, creator, ScriptForDestination(ScriptHash160(redeem)), sh));
    EXPECT_EQ(sh.missing_redeem_script, ScriptHash160(redeem).Hash());

    // Templates that are never signed.
    for (const char* hex : {"6a0401020304", "5120" "1111111111111111111111111111111111111111111111111111111111111111",
                            "5920" "2222222222222222222222222222222222222222222222222222222222222222", "ac"}) {
        // The scripts are, in turn, OP_RETURN with four bytes of data, a Taproot output, a witness
        // program of version 9 (0x59 is OP_9) and a lone OP_CHECKSIG.
        ScriptSigningData none;
        EXPECT_FALSE(SignScriptPubKey(provider, creator, ScriptHex(hex), none)) << hex;
    }
}

TEST_F(SignTests, DummySignatures)
{
    std::vector<unsigned char> sig;
    // Works with an empty provider and a null key id, because the bytes are made up and not
    // computed from a key.
    ASSERT_TRUE(DUMMY_SIG_CREATOR.MakeSignature(EMPTY_SIGNING_PROVIDER, sig, KeyId(), CScript(), SigVersion::BASE));
    // Length 0x44 = 68 covers two integers of 2 + 32 bytes, each with the value bytes 01 and 31
    // zeros. With the first two bytes and the type byte this makes 2 + 68 + 1 = 71, the most a
    // low-R signature takes.
    std::vector<unsigned char> expected{0x30, 0x44, 0x02, 0x20, 0x01};
    expected.insert(expected.end(), 31, 0);
    for (unsigned char b : {0x02, 0x20, 0x01}) expected.push_back(b);
    expected.insert(expected.end(), 31, 0);
    expected.push_back(0x01);
    EXPECT_EQ(sig, expected);
    ASSERT_TRUE(DUMMY_MAX_SIG_CREATOR.MakeSignature(EMPTY_SIGNING_PROVIDER, sig, KeyId(), CScript(), SigVersion::BASE));
    EXPECT_EQ(sig.size(), 72u);
    // Byte 3 is the length of R, 33 instead of 32, which accounts for the 72nd byte.
    EXPECT_EQ(sig[3], 33);
    // This checker accepts even an empty signature and key but refuses both lock time checks, so a
    // script that depends on a lock time does not pass with it.
    EXPECT_TRUE(DUMMY_CHECKER.CheckEcdsaSig({}, {}, CScript(), SigVersion::BASE));
    EXPECT_FALSE(DUMMY_CHECKER.CheckLockTimeValue(0));
    EXPECT_FALSE(DUMMY_CHECKER.CheckSequenceValue(0));
    EXPECT_EQ(&DUMMY_SIG_CREATOR.SignatureCheckerRef(), &DUMMY_CHECKER);
}

TEST_F(SignTests, Solvability)
{
    // A P2WPKH output is solvable from the public key alone, when it is compressed.
    FlatSigningProvider flat;
    const CPubKey pub = NewKey().DerivePubKey();
    const CPubKey loose = NewKey(false).DerivePubKey();
    flat.m_pubkeys[pub.ComputeKeyId()] = pub;
    flat.m_pubkeys[loose.ComputeKeyId()] = loose;
    EXPECT_TRUE(IsSolvable(flat, ScriptForDestination(WitnessV0KeyHash(pub))));
    EXPECT_FALSE(IsSolvable(flat, ScriptForDestination(WitnessV0KeyHash(loose))));
    // The compressed-key rule belongs to version 0; P2PKH accepts the same uncompressed key.
    EXPECT_TRUE(IsSolvable(flat, ScriptForDestination(PKHash(loose))));
    EXPECT_FALSE(IsSolvable(flat, ScriptHex("51")));

    // A stealth address: only with the private key of its spend key.
    const CKey spend = NewKey();
    const CPubKey spend_pub = spend.DerivePubKey();
    // The second argument is the spend key. The first key's private half is not kept, so the
    // positive answer at the end shows that it is not needed.
    const StealthAddress address(PublicKey(NewKey().DerivePubKey().data()), PublicKey(spend_pub.data()));
    EXPECT_FALSE(IsSolvable(provider, address));
    flat.m_keys[spend_pub.ComputeKeyId()] = spend; // a flat provider answers no key test
    EXPECT_FALSE(IsSolvable(flat, address));
    provider.AddPrivateKey(spend);
    EXPECT_TRUE(IsSolvable(provider, address));

    // Witness outputs, directly or inside a known P2SH script.
    const CScript wpkh = ScriptForDestination(WitnessV0KeyHash(pub));
    EXPECT_TRUE(IsWitnessOutput(provider, wpkh));
    // OP_16 with a two-byte program counts as a witness output, while the version 1 program with
    // 32 bytes below, a Taproot output, does not.
    EXPECT_TRUE(IsWitnessOutput(provider, ScriptHex("60020102")));
    EXPECT_FALSE(IsWitnessOutput(provider, ScriptHex("5120" + std::string(64, '1'))));
    const CScript sh = ScriptForDestination(ScriptHash160(wpkh));
    // A P2SH output shows just a hash, so the answer is no until the provider knows the script
    // behind it.
    EXPECT_FALSE(IsWitnessOutput(provider, sh));
    provider.AddCScript(wpkh);
    EXPECT_TRUE(IsWitnessOutput(provider, sh));
}

TEST_F(SignTests, RegisterScriptDestination)
{
    const CPubKey a = NewKey().DerivePubKey();
    const CPubKey b = NewKey().DerivePubKey();
    const CPubKey loose = NewKey(false).DerivePubKey();

    const CScript compressed = BareMultisigScript(1, {a, b});
    const CScript program = ScriptForDestination(WitnessV0ScriptHashOf(compressed));
    // The three calls use the same script and provider; the output type alone decides the
    // destination. P2SH_SEGWIT returns the hash of the witness program, not of the multisig
    // script.
    EXPECT_TRUE(RegisterScriptDestination(provider, compressed, OutputType::LEGACY) ==
                DestinationVariant(ScriptHash160(compressed)));
    EXPECT_TRUE(RegisterScriptDestination(provider, compressed, OutputType::BECH32) ==
                DestinationVariant(WitnessV0ScriptHashOf(compressed)));
    EXPECT_TRUE(RegisterScriptDestination(provider, compressed, OutputType::P2SH_SEGWIT) ==
                DestinationVariant(ScriptHash160(program)));
    EXPECT_TRUE(provider.HasScript(ScriptId(compressed)));
    // The program has to be stored next to the script, since signing a P2SH_SEGWIT output looks it
    // up as the redeem script.
    EXPECT_TRUE(provider.HasScript(ScriptId(program)));

    // With an uncompressed key the script stays a plain script hash.
    const CScript with_loose = BareMultisigScript(1, {a, loose});
    // Computed to show that it is not registered. Version 0 signing takes no uncompressed keys, so
    // the requested BECH32 type falls back to the plain script hash.
    const CScript loose_program = ScriptForDestination(WitnessV0ScriptHashOf(with_loose));
    EXPECT_TRUE(RegisterScriptDestination(provider, with_loose, OutputType::BECH32) ==
                DestinationVariant(ScriptHash160(with_loose)));
    EXPECT_TRUE(provider.HasScript(ScriptId(with_loose)));
    EXPECT_FALSE(provider.HasScript(ScriptId(loose_program)));
}

TEST_F(SignTests, LegacySingleWithoutOutputIsNotSigned)
{
    const CKey key = NewKey();
    provider.AddPrivateKey(key);
    const CScript p2pkh = ScriptForDestination(PKHash(key.DerivePubKey()));
    CMutableTransaction tx = Spending(2, 1);
    // Input 1 has no output of its own: its legacy digest would be the constant one.
    for (int type : {int{SIGHASH_SINGLE}, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY}) {
        const MutableTransactionSignatureCreator creator(&tx, 1, 1000, type);
        ScriptSigningData sigdata;
        // A signature over the constant would bind to no particular transaction, so none is made.
        // The refusal is recorded in missing_sigs as an absent key would be, although the provider
        // has the key.
        EXPECT_FALSE(SignScriptPubKey(provider, creator, p2pkh, sigdata));
        EXPECT_TRUE(sigdata.signatures.empty());
        EXPECT_EQ(sigdata.missing_sigs.size(), 1u);
        EXPECT_FALSE(SignInputWithAmount(provider, p2pkh, tx, 1, 1000, type));
    }
    // Input 0 has its output; in version 0 the digest is a real one and signing goes on.
    EXPECT_TRUE(SignInputWithAmount(provider, p2pkh, tx, 0, 1000, SIGHASH_SINGLE));
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(key.DerivePubKey()));
    // Same input and type as refused above, but a version 0 digest still holds the input's
    // outpoint and amount when the outputs hash is zero.
    EXPECT_TRUE(SignInputWithAmount(provider, p2wpkh, tx, 1, 1000, SIGHASH_SINGLE));
    EXPECT_TRUE(Verifies(tx, 1, p2wpkh, 1000));
}

TEST_F(SignTests, SignAllInputs)
{
    const CKey key = NewKey();
    provider.AddPrivateKey(key);
    const CPubKey pub = key.DerivePubKey();
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(pub));
    const CScript p2pkh = ScriptForDestination(PKHash(pub));
    const CScript stranger = ScriptForDestination(PKHash(NewKey().DerivePubKey()));
    const CScript taproot = ScriptHex("5120" + std::string(64, '7'));

    // One transaction covers six situations: inputs 0 and 1 can be signed, 2 belongs to an unknown
    // key, 3 has no coin, 4 has no usable amount, and 5 spends an output type that is not signed
    // here.
    CMutableTransaction tx = Spending(6, 2);
    std::map<COutPoint, ChainCoin> coins;
    auto add = [&](size_t i, const CScript& spk, CAmount amount) {
        CTxOut out;
        out.nValue = amount;
        out.scriptPubKey = spk;
        coins[tx.vin[i].prevout] = ChainCoin(out, 1, false, false);
    };
    add(0, p2wpkh, 5000);
    add(1, p2pkh, 6000);
    add(2, stranger, 7000);
    // input 3 has no coin
    add(4, p2wpkh, MAX_MONEY);
    add(5, taproot, 9000);
    tx.vin[4].scriptWitness.stack = {{1}};
    // 64 bytes is the length of a Schnorr signature with the default type, so the witness has the
    // shape of a Taproot key path spend.
    tx.vin[5].scriptWitness.stack = {std::vector<unsigned char>(64, 1)};

    std::map<int, std::string> errors{{1, "an earlier text"}};
    // An error on one input makes the result false but does not stop the others: inputs 0 and 1
    // are signed in the same call and verify below.
    EXPECT_FALSE(SignAllInputs(tx, provider, coins, SIGHASH_ALL, errors));
    EXPECT_EQ(errors.count(0), 0u);
    EXPECT_EQ(errors.count(1), 0u) << "a success removes an earlier error";
    // With neither signature nor key available the scriptSig stays empty, so the script finds too
    // few elements on the stack.
    EXPECT_EQ(errors.at(2), "Unable to sign input, invalid stack size (possibly missing key)");
    EXPECT_EQ(errors.at(3), "Input not found or already spent");
    EXPECT_EQ(errors.at(4), "Missing amount");
    // The Taproot input is read back without a stop (its signature cannot be checked
    // without a cache), then, being unsignable here, rebuilt empty.
    EXPECT_EQ(errors.at(5), ScriptErrorText(ScriptError::WITNESS_EMPTY));
    EXPECT_TRUE(Verifies(tx, 0, p2wpkh, 5000));
    EXPECT_TRUE(Verifies(tx, 1, p2pkh, 6000));

    // SINGLE with more inputs than outputs: the extra input stays unsigned.
    CMutableTransaction single = Spending(3, 2);
    std::map<COutPoint, ChainCoin> single_coins;
    for (size_t i = 0; i < 3; ++i) {
        CTxOut out;
        out.nValue = 1000;
        out.scriptPubKey = p2pkh;
        single_coins[single.vin[i].prevout] = ChainCoin(out, 1, false, false);
    }
    std::map<int, std::string> single_errors;
    EXPECT_FALSE(SignAllInputs(single, provider, single_coins, SIGHASH_SINGLE, single_errors));
    EXPECT_EQ(single_errors.size(), 1u);
    EXPECT_EQ(single_errors.count(2), 1u);
    EXPECT_TRUE(single.vin[2].scriptSig.empty());

    // A spent coin counts as not found.
    std::map<COutPoint, ChainCoin> spent_coins{{tx.vin[0].prevout, ChainCoin()}};
    // Spending gives input 0 the same outpoint in both transactions, so the map key taken from tx
    // matches here. The coin is found, but a default ChainCoin counts as spent.
    CMutableTransaction one = Spending(1, 1);
    std::map<int, std::string> spent_errors;
    EXPECT_FALSE(SignAllInputs(one, provider, spent_coins, SIGHASH_ALL, spent_errors));
    EXPECT_EQ(spent_errors.at(0), "Input not found or already spent");
}

TEST_F(SignTests, MergeRules)
{
    ScriptSigningData a, b;
    const CPubKey pub = NewKey().DerivePubKey();
    a.witness_script = ScriptHex("51");
    b.redeem_script = ScriptHex("52");
    b.witness_script = ScriptHex("53");
    // The bytes 1 and 2 are no real signature; Merge takes them over without checking them.
    b.signatures[pub.ComputeKeyId()] = {pub, {1, 2}};
    a.Merge(b);
    // Merge fills a script that is empty and leaves one that is set: a keeps its 51 against b's 53
    // and takes 52, which it lacked.
    EXPECT_TRUE(a.witness_script == ScriptHex("51"));
    EXPECT_TRUE(a.redeem_script == ScriptHex("52"));
    EXPECT_EQ(a.signatures.size(), 1u);

    ScriptSigningData complete;
    complete.complete = true;
    complete.scriptSig = ScriptHex("5151");
    ScriptSigningData c = a;
    // A complete record replaces an incomplete one as a whole. The signature collected in c
    // disappears, and the finished scriptSig takes its place.
    c.Merge(complete);
    EXPECT_TRUE(c.complete);
    EXPECT_TRUE(c.scriptSig == ScriptHex("5151"));
    EXPECT_TRUE(c.signatures.empty());
    // The other direction: a carries scripts and a signature, but the receiver is already complete
    // and stays as it is.
    complete.Merge(a);
    EXPECT_TRUE(complete.signatures.empty()) << "a complete record takes nothing";
}

} // namespace
