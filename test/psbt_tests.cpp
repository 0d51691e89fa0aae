/*
 * Checks how a PSBT is filled, signed, merged and turned into a final transaction. The fixture
 * funds a 2-of-3 P2WSH output and a P2PKH output, then spends both, so witness and legacy signing
 * run side by side. The main test passes the PSBT from role to role, mostly through its serialized
 * form, and ends by running the script interpreter on the result. The other tests pin down
 * refusals, index bounds and which side wins a merge. Throughout, input map i belongs to
 * transaction input i, and likewise for outputs.
 */
#include <key.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <pubkey.h>
#include <script/curve_contexts.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <util/error.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a fixed key whose secret is zero except for its last byte, so equal n gives an equal key
// wherever it is rebuilt. Keep n within 1 to 255: the cast drops higher bits, so 256 would become
// 0, which is no valid secp256k1 secret.
CKey KeyOf(unsigned n, bool compressed = true)
{
    Bytes secret(32, 0);
    secret[31] = static_cast<unsigned char>(n);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    return key;
}

// Gives each key its own path so that mixed-up origins show. The top bit marks a hardened BIP 32
// step: n = 2 gives {0x80000002, 2}.
KeyOrigin OriginOf(unsigned n)
{
    KeyOrigin origin;
    origin.fingerprint[0] = 0xaa;
    origin.path = {0x80000000 | n, n};
    return origin;
}

// Through the byte form, as a PSBT travels between the roles.
Psbt Travel(const Psbt& psbt)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    s << psbt;
    Psbt out;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a parse
    // failure the test goes on with whatever out holds.
    EXPECT_TRUE(PsbtFromBytes(out, s.ToBytes(), error)) << error;
    return out;
}

bool Verifies(const CMutableTransaction& tx, unsigned int index, const CTxOut& spent)
{
    // The amount goes into the checker because a version 0 witness signature commits to the spent
    // value. With another value, input 0 would fail to verify.
    const MutableTransactionSignatureChecker checker(&tx, index, spent.nValue);
    ScriptError error;
    return VerifyInputScripts(tx.vin[index].scriptSig, spent.scriptPubKey, &tx.vin[index].scriptWitness,
                              STANDARD_SCRIPT_FLAGS, checker, &error);
}

// A 2-of-3 P2WSH output and a P2PKH output of one previous transaction, spent together.
class PsbtFlowTest : public ::testing::Test
{
protected:
    // These numbers must match the loop in Updater(), which rebuilds the same keys from 1, 2 and
    // 3.
    CKey k1 = KeyOf(1), k2 = KeyOf(2), k3 = KeyOf(3);
    CScript m_witness_script;
    CTransactionRef m_prev;
    CMutableTransaction m_tx;

    void SetUp() override
    {
        // The key order here fixes the signature order in the witness, since OP_CHECKMULTISIG
        // matches signatures to keys in one pass.
        m_witness_script = BareMultisigScript(2, {k1.DerivePubKey(), k2.DerivePubKey(), k3.DerivePubKey()});
        CMutableTransaction prev;
        prev.vin.emplace_back(uint256(Bytes(32, 0x42)), 0);
        prev.vout.emplace_back(50000, ScriptForDestination(WitnessV0ScriptHashOf(m_witness_script)));
        prev.vout.emplace_back(30000, ScriptForDestination(PKHash(k1.DerivePubKey())));
        m_prev = MakeTransactionRef(prev);
        // The outpoints need the hash of the finished previous transaction, so its outputs must be
        // complete before this. Input 0 spends output 0 and input 1 output 1; 50000 + 30000 in and
        // 70000 out leave a fee of 10000.
        m_tx.vin.emplace_back(m_prev->GetHash(), 0);
        m_tx.vin.emplace_back(m_prev->GetHash(), 1);
        m_tx.vout.emplace_back(70000, ScriptForDestination(WitnessV0KeyHash(k3.DerivePubKey())));
    }

    // Public data only: the witness script, the keys and their origins.
    FlatSigningProvider Updater() const
    {
        // m_keys stays empty, so this provider can describe the inputs but cannot make a real
        // signature.
        FlatSigningProvider p;
        p.m_scripts.emplace(ScriptId(ScriptHash160(m_witness_script)), m_witness_script);
        for (unsigned n : {1u, 2u, 3u}) {
            const CPubKey pub = KeyOf(n).DerivePubKey();
            p.m_pubkeys.emplace(pub.ComputeKeyId(), pub);
            p.m_origins.emplace(pub.ComputeKeyId(), std::make_pair(pub, OriginOf(n)));
        }
        return p;
    }

    // Holds one private key and the witness script, but no origins. One such signer completes the
    // P2PKH input if the key is k1, yet gives just one of the two signatures the multisig needs.
    FlatSigningProvider Signer(const CKey& key) const
    {
        FlatSigningProvider p;
        p.m_scripts.emplace(ScriptId(ScriptHash160(m_witness_script)), m_witness_script);
        p.m_keys.emplace(key.DerivePubKey().ComputeKeyId(), key);
        p.m_pubkeys.emplace(key.DerivePubKey().ComputeKeyId(), key.DerivePubKey());
        return p;
    }
};

} // namespace

TEST_F(PsbtFlowTest, CreateUpdateSignCombineFinalizeExtract)
{
    // Creator.
    Psbt created(m_tx);
    EXPECT_EQ(created.m_inputs.size(), 2u);
    EXPECT_EQ(created.m_outputs.size(), 1u);
    EXPECT_TRUE(created.m_inputs[0].IsNull() && created.m_outputs[0].IsNull());
    EXPECT_EQ(CountUnsignedPsbtInputs(created), 2u);

    // Updater: previous transactions, scripts and key origins; no signature yet.
    Psbt updated = created;
    updated.m_inputs[0].m_prev_tx = m_prev;
    updated.m_inputs[1].m_prev_tx = m_prev;
    const FlatSigningProvider updater = Updater();
    ScriptSigningData missing;
    // False means "not complete", not "nothing done": the script and key origins checked below
    // were still written to the map.
    EXPECT_FALSE(SignPsbtInput(updater, updated, 0, SIGHASH_ALL, &missing));
    EXPECT_EQ(updated.m_inputs[0].m_witness_script, m_witness_script);
    EXPECT_EQ(updated.m_inputs[0].m_key_paths.size(), 3u);
    EXPECT_EQ(updated.m_inputs[0].m_key_paths.at(k2.DerivePubKey()), OriginOf(2));
    EXPECT_TRUE(updated.m_inputs[0].m_partial_sigs.empty());
    // All three keys are reported, although two signatures would be enough.
    EXPECT_EQ(missing.missing_sigs.size(), 3u);
    // A witness spend also records the spent output, beside the previous transaction.
    EXPECT_TRUE(updated.m_inputs[0].m_prev_tx);
    EXPECT_EQ(updated.m_inputs[0].m_prev_out, m_prev->vout[0]);
    updated = Travel(updated);

    // Two signers each add one signature.
    Psbt a = updated, b = updated;
    // One of two signatures is kept as a partial one, so the call still returns false.
    EXPECT_FALSE(SignPsbtInput(Signer(k1), a, 0, SIGHASH_ALL));
    // P2PKH needs k1 alone, so this call finishes the input and stores its final scripts at once.
    EXPECT_TRUE(SignPsbtInput(Signer(k1), a, 1, SIGHASH_ALL));
    EXPECT_FALSE(SignPsbtInput(Signer(k2), b, 0, SIGHASH_ALL));
    EXPECT_EQ(a.m_inputs[0].m_partial_sigs.size(), 1u);
    EXPECT_EQ(b.m_inputs[0].m_partial_sigs.size(), 1u);
    EXPECT_TRUE(a.m_inputs[1].HasFinalScripts());
    EXPECT_EQ(CountUnsignedPsbtInputs(a), 1u);

    // Finalizing one signer's copy alone fails and leaves input 0 as it was.
    Psbt lone = Travel(b);
    CMutableTransaction unused;
    // This copy has one of two signatures for input 0 and none for input 1.
    EXPECT_FALSE(FinalizeAndExtractPsbt(lone, unused));
    EXPECT_EQ(lone.m_inputs[0].m_partial_sigs.size(), 1u);

    // Combiner, finalizer, extractor.
    Psbt combined;
    // The copies complement each other: each has a different signature for input 0, and the final
    // scripts of input 1 come from a.
    ASSERT_EQ(CombinePsbts(combined, {Travel(a), Travel(b)}), TransactionError::OK);
    EXPECT_EQ(combined.m_inputs[0].m_partial_sigs.size(), 2u);
    // No signing provider is passed: the two collected signatures and the script in the map are
    // enough.
    ASSERT_TRUE(FinalizePsbt(combined));
    const PsbtInputMap& done = combined.m_inputs[0];
    EXPECT_TRUE(done.HasFinalScripts());
    // Once the final scripts exist, the data used to build them is dropped.
    EXPECT_TRUE(done.m_partial_sigs.empty() && done.m_key_paths.empty());
    EXPECT_TRUE(done.m_witness_script.empty() && done.m_redeem_script.empty());
    EXPECT_EQ(CountUnsignedPsbtInputs(combined), 0u);

    CMutableTransaction final_tx;
    // The PSBT is already finalized here, so finalizing again must succeed without change.
    ASSERT_TRUE(FinalizeAndExtractPsbt(combined, final_tx));
    EXPECT_TRUE(Verifies(final_tx, 0, m_prev->vout[0]));
    EXPECT_TRUE(Verifies(final_tx, 1, m_prev->vout[1]));
    // Signing may fill in scriptSig and witness, but must leave outputs and outpoints as the
    // creator set them.
    EXPECT_EQ(final_tx.vout, m_tx.vout);
    EXPECT_EQ(final_tx.vin[0].prevout, m_tx.vin[0].prevout);
    EXPECT_EQ(final_tx.vin[1].prevout, m_tx.vin[1].prevout);
    // 1 + 2 + 1 = 4: the empty element that OP_CHECKMULTISIG pops in excess, two signatures, and
    // the witness script.
    EXPECT_EQ(final_tx.vin[0].scriptWitness.stack.size(), 4u);

    // Signing a finished input changes nothing.
    Psbt after = combined;
    // Returns true because the input is already complete; the third key's signature must not alter
    // the stored witness.
    EXPECT_TRUE(SignPsbtInput(Signer(k3), after, 0, SIGHASH_ALL));
    EXPECT_EQ(Travel(after).m_inputs[0].m_final_witness.stack, combined.m_inputs[0].m_final_witness.stack);
}

TEST_F(PsbtFlowTest, SpentOutputRules)
{
    // Only the spent output, for a script that gives no witness signature: refused.
    Psbt psbt(m_tx);
    // A legacy signature does not commit to the amount, so a bare output cannot be checked. The
    // full previous transaction can, through its hash.
    psbt.m_inputs[1].m_prev_out = m_prev->vout[1];
    EXPECT_FALSE(SignPsbtInput(Signer(k1), psbt, 1, SIGHASH_ALL));
    EXPECT_TRUE(psbt.m_inputs[1].m_partial_sigs.empty());
    EXPECT_FALSE(psbt.m_inputs[1].HasFinalScripts());

    // Only the spent output of a witness script: accepted.
    psbt.m_inputs[0].m_prev_out = m_prev->vout[0];
    // False again for want of a second signature; that the output was accepted shows in the
    // signature count.
    EXPECT_FALSE(SignPsbtInput(Signer(k1), psbt, 0, SIGHASH_ALL));
    EXPECT_EQ(psbt.m_inputs[0].m_partial_sigs.size(), 1u);

    // A previous transaction that is not the one the outpoint names.
    CMutableTransaction other(*m_prev);
    // Changing the lock time changes the hash but not the outputs, so nothing but the hash
    // comparison can cause the refusal.
    other.nLockTime = 99;
    Psbt wrong(m_tx);
    wrong.m_inputs[1].m_prev_tx = MakeTransactionRef(other);
    EXPECT_FALSE(SignPsbtInput(Signer(k1), wrong, 1, SIGHASH_ALL));
    EXPECT_TRUE(wrong.m_inputs[1].m_partial_sigs.empty() && !wrong.m_inputs[1].HasFinalScripts());
    CTxOut spent;
    // This lookup goes by output index in the attached transaction, so it answers even where
    // signing refused the hash mismatch.
    EXPECT_TRUE(wrong.GetInputSpentOutput(spent, 1));
    EXPECT_EQ(spent, other.vout[1]);

    // An outpoint past the previous transaction's outputs.
    CMutableTransaction far = m_tx;
    // The previous transaction has outputs 0 and 1. Its hash still matches, so here the index
    // alone is at fault.
    far.vin[1].prevout.n = 7;
    Psbt beyond(far);
    beyond.m_inputs[1].m_prev_tx = m_prev;
    EXPECT_FALSE(SignPsbtInput(Signer(k1), beyond, 1, SIGHASH_ALL));
    EXPECT_FALSE(beyond.GetInputSpentOutput(spent, 1));

    // Nothing known about the spent output.
    Psbt bare(m_tx);
    EXPECT_FALSE(SignPsbtInput(Signer(k1), bare, 0, SIGHASH_ALL));
    EXPECT_FALSE(bare.GetInputSpentOutput(spent, 0));

    // Positions outside the maps.
    EXPECT_THROW(SignPsbtInput(Signer(k1), bare, 2, SIGHASH_ALL), std::out_of_range);
    // Bad positions throw instead of returning false, which keeps them apart from an incomplete
    // input. The PSBT has two inputs and one output, so 2 and 1 are the first positions past the
    // end.
    EXPECT_THROW(SignPsbtInput(Signer(k1), bare, -1, SIGHASH_ALL), std::out_of_range);
    EXPECT_THROW(UpdatePsbtOutputMap(Signer(k1), bare, 1), std::out_of_range);
}

TEST_F(PsbtFlowTest, SingleWithoutMatchingOutputIsNotSigned)
{
    // Legacy input 1 with SIGHASH_SINGLE and only one output: the digest would be the
    // constant one, so no signature is made.
    Psbt psbt(m_tx);
    psbt.m_inputs[1].m_prev_tx = m_prev;
    ScriptSigningData missing;
    // SIGHASH_SINGLE pairs input i with output i, and input 1 has no output 1.
    EXPECT_FALSE(SignPsbtInput(Signer(k1), psbt, 1, SIGHASH_SINGLE, &missing));
    EXPECT_TRUE(psbt.m_inputs[1].m_partial_sigs.empty());
    EXPECT_FALSE(psbt.m_inputs[1].HasFinalScripts());
    // The key counts as missing a signature even though the provider holds it.
    EXPECT_EQ(missing.missing_sigs.size(), 1u);
    // With SIGHASH_ALL it is signed.
    EXPECT_TRUE(SignPsbtInput(Signer(k1), psbt, 1, SIGHASH_ALL));
}

TEST_F(PsbtFlowTest, PlaceholderSignatures)
{
    Psbt psbt(m_tx);
    psbt.m_inputs[1].m_prev_tx = m_prev;
    // The placeholder creator completes without keys, for size estimates.
    EXPECT_TRUE(SignPsbtInput(Updater(), psbt, 1, SIGHASH_ALL, nullptr, true));
    // HasFinalScripts() tells that scripts are present, not that they verify: no private key took
    // part here.
    EXPECT_TRUE(psbt.m_inputs[1].HasFinalScripts());
}

TEST_F(PsbtFlowTest, UpdateOutputMap)
{
    // A P2WSH output of the wallet: its witness script and key origins are gathered.
    CMutableTransaction tx = m_tx;
    tx.vout.emplace_back(1, ScriptForDestination(WitnessV0ScriptHashOf(m_witness_script)));
    Psbt psbt(tx);
    FlatSigningProvider provider = Updater();
    provider.m_keys.emplace(k1.DerivePubKey().ComputeKeyId(), k1);
    UpdatePsbtOutputMap(provider, psbt, 1);
    EXPECT_EQ(psbt.m_outputs[1].m_witness_script, m_witness_script);
    // Origins are gathered for each key in the script, not just for k1, whose private key is
    // present.
    EXPECT_EQ(psbt.m_outputs[1].m_key_paths.size(), 3u);
    UpdatePsbtOutputMap(provider, psbt, 0);
    // Output 0 pays to the hash of k3 alone, hence one origin.
    EXPECT_EQ(psbt.m_outputs[0].m_key_paths.size(), 1u);

    // A transaction without inputs: nothing is signed, so nothing needs input 0.
    CMutableTransaction no_inputs;
    no_inputs.vout.emplace_back(1, ScriptForDestination(PKHash(k1.DerivePubKey())));
    Psbt lone(no_inputs);
    UpdatePsbtOutputMap(provider, lone, 0);
    EXPECT_EQ(lone.m_outputs[0].m_key_paths.size(), 1u);
}

TEST(PsbtTests, FinalScriptsCount)
{
    CMutableTransaction tx;
    tx.vin.resize(3);
    Psbt psbt(tx);
    // Either a witness or a scriptSig makes an input count as finished, so two of the three are
    // done.
    psbt.m_inputs[0].m_final_witness.stack = {{0x01}};
    psbt.m_inputs[1].m_final_script_sig = CScript() << OP_TRUE;
    EXPECT_TRUE(psbt.m_inputs[0].HasFinalScripts());
    EXPECT_EQ(CountUnsignedPsbtInputs(psbt), 1u);
    // One empty element is still a witness; a null one has no elements at all.
    psbt.m_inputs[2].m_final_witness.stack = {{}};
    EXPECT_EQ(CountUnsignedPsbtInputs(psbt), 0u);
    // Final scripts alone do not make a map non-null.
    EXPECT_TRUE(psbt.m_inputs[1].IsNull());
    psbt.m_inputs[1].m_sighash = 1;
    EXPECT_TRUE(psbt.m_inputs[1].IsNull());
    EXPECT_TRUE(Psbt().IsNull());
    EXPECT_FALSE(psbt.IsNull());
}

TEST(PsbtTests, AddInputAndOutput)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(uint256(Bytes(32, 1)), 0);
    Psbt psbt(tx);

    PsbtInputMap input;
    const CPubKey pub = KeyOf(5).DerivePubKey();
    // The bytes need not form a real signature, since adding an input does not check them.
    input.m_partial_sigs.emplace(pub.ComputeKeyId(), std::make_pair(pub, Bytes{0x30}));
    input.m_final_script_sig = CScript() << OP_TRUE;
    input.m_final_witness.stack = {{0x01}};
    input.m_redeem_script = CScript() << OP_2;

    // An equal input (witness not compared) is refused; nothing changes.
    CTxIn same = tx.vin[0];
    same.scriptWitness.stack = {{0x07}};
    EXPECT_FALSE(psbt.AddInput(same, input));
    EXPECT_EQ(psbt.m_tx->vin.size(), 1u);
    // The duplicate check must come before the caller's map is stripped, or a refused call would
    // lose signatures.
    EXPECT_EQ(input.m_partial_sigs.size(), 1u);
    EXPECT_FALSE(input.m_final_script_sig.empty());

    // A new one is added; the caller's map loses its signatures and final scripts.
    const CTxIn other(uint256(Bytes(32, 1)), 1);
    // Same transaction hash but output index 1, so this is a different outpoint.
    EXPECT_TRUE(psbt.AddInput(other, input));
    EXPECT_EQ(psbt.m_tx->vin.size(), 2u);
    ASSERT_EQ(psbt.m_inputs.size(), 2u);
    EXPECT_TRUE(input.m_partial_sigs.empty() && input.m_final_script_sig.empty() && input.m_final_witness.IsNull());
    // The redeem script is kept, as it does not depend on the spending transaction, while
    // signatures made for another one would not fit.
    EXPECT_EQ(psbt.m_inputs[1].m_redeem_script, CScript() << OP_2);
    EXPECT_TRUE(psbt.m_inputs[1].m_partial_sigs.empty());

    PsbtOutputMap output;
    output.m_witness_script = CScript() << OP_3;
    EXPECT_TRUE(psbt.AddOutput(CTxOut(5, CScript()), output));
    // Unlike inputs, equal outputs are allowed: an outpoint can be spent once, but two outputs may
    // pay the same script and amount.
    EXPECT_TRUE(psbt.AddOutput(CTxOut(5, CScript()), output));
    EXPECT_EQ(psbt.m_outputs.size(), 2u);
    EXPECT_EQ(psbt.m_tx->vout.size(), 2u);
}

TEST(PsbtTests, MergeRules)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(uint256(Bytes(32, 1)), 0);
    tx.vout.emplace_back(1, CScript());
    Psbt mine(tx), theirs(tx);
    const CPubKey pub = KeyOf(6).DerivePubKey();
    const CPubKey pub2 = KeyOf(7).DerivePubKey();
    // Both sides hold a value for the same key, 0x01 here and 0x02 there, so the result shows
    // which one wins.
    mine.m_inputs[0].m_partial_sigs.emplace(pub.ComputeKeyId(), std::make_pair(pub, Bytes{0x01}));
    theirs.m_inputs[0].m_partial_sigs.emplace(pub.ComputeKeyId(), std::make_pair(pub, Bytes{0x02}));
    theirs.m_inputs[0].m_partial_sigs.emplace(pub2.ComputeKeyId(), std::make_pair(pub2, Bytes{0x03}));
    mine.m_inputs[0].m_sighash = 1;
    theirs.m_inputs[0].m_sighash = 3;
    theirs.m_inputs[0].m_prev_out = CTxOut(9, CScript() << OP_TRUE);
    theirs.m_inputs[0].m_witness_script = CScript() << OP_4;
    theirs.m_inputs[0].m_final_witness.stack = {{0x05}};
    mine.m_outputs[0].m_redeem_script = CScript() << OP_5;
    theirs.m_outputs[0].m_redeem_script = CScript() << OP_6;
    theirs.m_outputs[0].m_witness_script = CScript() << OP_7;
    mine.m_unknown.emplace(Bytes{0x09}, Bytes{0x01});
    theirs.m_unknown.emplace(Bytes{0x09}, Bytes{0x02});
    theirs.m_unknown.emplace(Bytes{0x0a}, Bytes{0x03});

    // Merging goes field by field: a value already present stays, and a gap is filled from the
    // other side. So sighash stays 1 rather than 3, while the spent output, unset here, is taken
    // over.
    ASSERT_TRUE(mine.Merge(theirs));
    const PsbtInputMap& in = mine.m_inputs[0];
    EXPECT_EQ(in.m_partial_sigs.at(pub.ComputeKeyId()).second, Bytes{0x01});
    EXPECT_EQ(in.m_partial_sigs.size(), 2u);
    EXPECT_EQ(in.m_sighash, 1);
    EXPECT_EQ(in.m_prev_out.nValue, 9);
    EXPECT_EQ(in.m_witness_script, CScript() << OP_4);
    EXPECT_EQ(in.m_final_witness.stack, theirs.m_inputs[0].m_final_witness.stack);
    EXPECT_EQ(mine.m_outputs[0].m_redeem_script, CScript() << OP_5);
    // The same map keeps its own redeem script and takes the other's witness script.
    EXPECT_EQ(mine.m_outputs[0].m_witness_script, CScript() << OP_7);
    EXPECT_EQ(mine.m_unknown.at({0x09}), Bytes{0x01});
    EXPECT_EQ(mine.m_unknown.size(), 2u);

    // PSBTs of another transaction do not merge; those merged before stay.
    CMutableTransaction other = tx;
    // The maps would fit in shape; the lock time alone makes it another transaction.
    other.nLockTime = 1;
    Psbt third(tx);
    third.m_unknown.emplace(Bytes{0x0b}, Bytes{});
    Psbt out;
    EXPECT_EQ(CombinePsbts(out, {mine, third, Psbt(other), theirs}), TransactionError::PSBT_MISMATCH);
    EXPECT_EQ(DescribeTransactionError(TransactionError::PSBT_MISMATCH).original,
              "PSBTs not compatible (different transactions)");
    // The output already holds the merge of the first PSBTs when the mismatch is found, so callers
    // must check the result before using it.
    EXPECT_EQ(out.m_unknown.count({0x0b}), 1u);
    EXPECT_FALSE(mine.Merge(Psbt(other)));

    // One PSBT combines to a copy of itself.
    ASSERT_EQ(CombinePsbts(out, {third}), TransactionError::OK);
    // Entries left from the failed call are gone: combining replaces the output rather than adding
    // to it.
    EXPECT_EQ(out.m_unknown, third.m_unknown);
}

TEST(PsbtTests, RoleNames)
{
    // Names are compared literally, so a change of case or wording fails here.
    EXPECT_EQ(PsbtRoleName(PsbtRole::CREATOR), "creator");
    EXPECT_EQ(PsbtRoleName(PsbtRole::UPDATER), "updater");
    EXPECT_EQ(PsbtRoleName(PsbtRole::SIGNER), "signer");
    EXPECT_EQ(PsbtRoleName(PsbtRole::FINALIZER), "finalizer");
    EXPECT_EQ(PsbtRoleName(PsbtRole::EXTRACTOR), "extractor");
}
