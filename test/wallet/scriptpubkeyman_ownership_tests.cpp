// Which scripts and stealth addresses a legacy manager calls its own, and its signing of
// inputs, messages and PSBTs; the interface defaults of a manager that overrides nothing.
#include <wallet/scriptpubkeyman.h>

#include <crypto/sha256.h>
#include <key_io.h>
#include <psbt.h>
#include <script/sign.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/spkm_test_util.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

using namespace spkm_test;

namespace {

// Keys are random on each run, so expectations must be derived from the key objects and never
// written as fixed bytes. Passing false gives a key whose public key takes the 65-byte
// uncompressed form, which the witness cases depend on.
CKey NewKey(bool compressed = true)
{
    CKey key;
    key.GenerateRandom(compressed);
    return key;
}

CScript Multisig(int required, const std::vector<CPubKey>& keys) { return BareMultisigScript(required, keys); }

// Only the hash of the redeem script ends up in the output, so a manager can look inside it only
// if a test has also handed over the redeem script, usually through AddCScript.
CScript P2SH(const CScript& redeem) { return ScriptForDestination(ScriptHash160(redeem)); }

CScript P2WSH(const CScript& witness_script) { return ScriptForDestination(WitnessV0ScriptHashOf(witness_script)); }

// Builds a program for an uncompressed key as readily as for a compressed one, because just the
// key id goes in. Tests use this to make outputs that must be refused.
CScript P2WPKH(const CPubKey& key) { return ScriptForDestination(WitnessV0KeyHash(key.ComputeKeyId())); }

CScript P2PKH(const CPubKey& key) { return ScriptForDestination(PKHash(key.ComputeKeyId())); }

// A plain (not HD) legacy manager with a few keys.
// The keys of the fixture are made with it, so the curve context comes first.
struct SigningContextFirst {
    SigningContextFirst() { storage_test::EnsureSigningContext(); }
};

// Base classes are constructed before members, so SigningContextFirst has run by the time the key
// members below generate and derive. Doing that setup in SetUp would be too late, since the
// members are already initialised by then.
class LegacyOwnershipTest : public ::testing::Test, private SigningContextFirst
{
protected:
    // The violation counter is static and shared by all fixtures in the process, so it is zeroed
    // here to make the check in TearDown speak for the current test alone. A failed ASSERT here
    // keeps the test body from running with a half-filled manager.
    void SetUp() override
    {
        SelectChainParams("regtest");
        FakeWalletStorage::lock_order_violations = 0;
        ASSERT_TRUE(spkm.AddKeyPubKey(k1, k1.DerivePubKey()));
        ASSERT_TRUE(spkm.AddKeyPubKey(k2, k2.DerivePubKey()));
        ASSERT_TRUE(spkm.AddKeyPubKey(ku, ku.DerivePubKey()));
    }
    void TearDown() override { EXPECT_EQ(FakeWalletStorage::lock_order_violations, 0u); }

    OwnershipType Own(const CScript& script) const { return spkm.ClassifyOwnership(script); }
    // The signing data that CanSolve may fill is thrown away, and a new one is used per call so
    // nothing found for one script can influence the answer for the next.
    bool Solvable(const ScriptOrStealthAddress& receiver) const
    {
        ScriptSigningData sigdata;
        return spkm.CanSolve(receiver, sigdata);
    }

    // Declaration order matters from here on: the storage is built on db and the manager on
    // storage, and they are destroyed in reverse, so neither outlives what it was built on.
    MemoryDatabase db;
    FakeWalletStorage storage{db};
    LegacyScriptPubKeyMan spkm{storage};
    const CKey k1 = NewKey();
    const CKey k2 = NewKey();
    const CKey ku = NewKey(false);
    // Never added in SetUp, so its scripts stand for somebody else's until a test imports the key.
    const CKey stranger = NewKey();
    // The public keys are derived from the members above and must stay declared after them,
    // otherwise they would be computed from keys not yet constructed.
    const CPubKey p1 = k1.DerivePubKey();
    const CPubKey p2 = k2.DerivePubKey();
    const CPubKey pu = ku.DerivePubKey();
    const CPubKey ps = stranger.DerivePubKey();
};

// The store is filled completely before the table is evaluated, because the same script can change
// from not ours to ours once its inner script is known. Cases expected to be refused also get
// their inner scripts where needed, so the refusal comes from the rule under test.
TEST_F(LegacyOwnershipTest, ScriptTemplates)
{
    // Scripts the store knows as redeem or witness scripts.
    const CScript multi_held = Multisig(2, {p1, p2});
    // One of two required keys is missing: with p1 held and ps not, the manager can't produce both
    // signatures, and the P2SH form is expected to be NONE.
    const CScript multi_half = Multisig(2, {p1, ps});
    const CScript p2sh_inner = P2SH(P2PKH(p1));
    // Without this entry P2SH(P2PKH(p1)) would be in the same position as the "unknown redeem"
    // case, although k1 is held.
    ASSERT_TRUE(spkm.AddCScript(P2PKH(p1)));
    ASSERT_TRUE(spkm.AddCScript(multi_held));
    ASSERT_TRUE(spkm.AddCScript(multi_half));
    ASSERT_TRUE(spkm.AddCScript(p2sh_inner)); // makes P2SH(P2SH(...)) answerable
    const CScript wsh_pk = PayToPubKeyScript(p1);
    const CScript wsh_pk_uncompressed = PayToPubKeyScript(pu);
    const CScript wsh_multi_uncompressed = Multisig(1, {p1, pu});
    // The two scripts with an uncompressed key are registered just as fully as the good one. Their
    // NONE in the table therefore shows the key form being rejected, not a failed lookup.
    for (const CScript& inner : {wsh_pk, wsh_pk_uncompressed, wsh_multi_uncompressed}) {
        ASSERT_TRUE(spkm.AddCScript(inner));
        ASSERT_TRUE(spkm.AddCScript(P2WSH(inner))); // the store holds OP_0 <hash> too
    }
    // The inner P2WSH(wsh_pk) was stored by the loop, so both levels of the nesting are known and
    // only the nesting itself can rule the script out.
    ASSERT_TRUE(spkm.AddCScript(P2WSH(P2WSH(wsh_pk))));
    // The uncompressed key's witness program, which can never be spent.
    ASSERT_TRUE(spkm.AddCScript(P2WPKH(pu)));

    CScript null_data;
    null_data << OP_RETURN;
    null_data.AppendPush(std::vector<unsigned char>(8, 1));
    // OP_1 followed by a 32-byte push has the shape of a version 1 witness program, which the
    // legacy manager is expected not to claim.
    CScript witness_v1;
    witness_v1 << OP_1;
    witness_v1.AppendPush(std::vector<unsigned char>(32, 2));
    CScript nonstandard;
    nonstandard << OP_1 << OP_ADD;

    struct Case {
        const char* name;
        CScript script;
        OwnershipType ownership;
    };
    // Note the pair around multi_held: wrapped in P2SH it is SPENDABLE, while the same script bare
    // is NONE although both keys are held. Holding the keys is not enough for a bare multisig; it
    // has to be watched to count.
    const Case cases[] = {
        {"P2PK held", PayToPubKeyScript(p1), OwnershipType::SPENDABLE},
        {"P2PK uncompressed held", PayToPubKeyScript(pu), OwnershipType::SPENDABLE},
        {"P2PK stranger", PayToPubKeyScript(ps), OwnershipType::NONE},
        {"P2PKH held", P2PKH(p1), OwnershipType::SPENDABLE},
        {"P2PKH uncompressed held", P2PKH(pu), OwnershipType::SPENDABLE},
        {"P2PKH stranger", P2PKH(ps), OwnershipType::NONE},
        {"P2WPKH learned", P2WPKH(p1), OwnershipType::SPENDABLE},
        {"P2WPKH uncompressed", P2WPKH(pu), OwnershipType::NONE}, // invalid
        {"P2WPKH stranger", P2WPKH(ps), OwnershipType::NONE},
        {"P2SH P2PKH", P2SH(P2PKH(p1)), OwnershipType::SPENDABLE},
        {"P2SH unknown redeem", P2SH(P2PKH(ps)), OwnershipType::NONE},
        {"P2SH P2WPKH", P2SH(P2WPKH(p1)), OwnershipType::SPENDABLE}, // learned with the key
        {"P2SH P2WPKH uncompressed", P2SH(P2WPKH(pu)), OwnershipType::NONE}, // invalid
        {"P2SH P2SH", P2SH(p2sh_inner), OwnershipType::NONE},    // invalid
        {"P2SH 2-of-2 both held", P2SH(multi_held), OwnershipType::SPENDABLE},
        {"P2SH 2-of-2 one held", P2SH(multi_half), OwnershipType::NONE},
        {"bare multisig", multi_held, OwnershipType::NONE},
        {"P2WSH P2PK", P2WSH(wsh_pk), OwnershipType::SPENDABLE},
        {"P2WSH P2PK uncompressed", P2WSH(wsh_pk_uncompressed), OwnershipType::NONE},     // invalid
        {"P2WSH multisig uncompressed", P2WSH(wsh_multi_uncompressed), OwnershipType::NONE}, // invalid
        {"P2WSH P2WSH", P2WSH(P2WSH(wsh_pk)), OwnershipType::NONE},                       // invalid
        {"null data", null_data, OwnershipType::NONE},
        {"witness v1", witness_v1, OwnershipType::NONE},
        {"nonstandard", nonstandard, OwnershipType::NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(Own(c.script), c.ownership) << c.name;

    // The inner classifier tells invalid apart from not-mine.
    using legacy::ClassifyScriptOwnership;
    using legacy::ScriptContext;
    using legacy::ScriptOwnership;
    // ClassifyOwnership reports these scripts as plain NONE, so the table can't tell a forbidden
    // script from an unknown one. Calling the inner function directly keeps that distinction under
    // test.
    EXPECT_EQ(ClassifyScriptOwnership(spkm, P2WPKH(pu), ScriptContext::TOP, true), ScriptOwnership::INVALID);
    EXPECT_EQ(ClassifyScriptOwnership(spkm, P2SH(p2sh_inner), ScriptContext::TOP, true), ScriptOwnership::INVALID);
    EXPECT_EQ(ClassifyScriptOwnership(spkm, P2WSH(P2WSH(wsh_pk)), ScriptContext::TOP, true),
              ScriptOwnership::INVALID);
    // At top level this script is NONE because its redeem script is unknown. Judged as the content
    // of a P2SH it is INVALID, so the context decides: P2SH inside P2SH is refused whatever the
    // store holds.
    EXPECT_EQ(ClassifyScriptOwnership(spkm, P2SH(P2PKH(ps)), ScriptContext::P2SH, true), ScriptOwnership::INVALID);
}

TEST_F(LegacyOwnershipTest, WatchOnlyAndSolvability)
{
    const CScript multi_half = Multisig(2, {p1, ps});
    ASSERT_TRUE(spkm.AddCScript(multi_half));
    CScript nonstandard;
    nonstandard << OP_1 << OP_ADD;
    int watch_signals = 0;
    bool last_signal = false;
    // The slot captures locals by reference while the manager belongs to the fixture and outlives
    // them, so nothing may change the watched scripts after this body returns. TearDown only reads
    // a counter.
    spkm.WatchOnlyChanged.connect([&](bool have) {
        ++watch_signals;
        last_signal = have;
    });
    // Being watched is enough for CanSolve to say yes, even for the nonstandard script and for a
    // key hash whose public key was never given. Each addition must also signal once and write one
    // record, which the two counts of 4 below check.
    for (const CScript& script : {multi_half, P2SH(multi_half), nonstandard, P2PKH(ps)}) {
        ASSERT_TRUE(spkm.AddWatchOnlyScript(script));
        EXPECT_EQ(Own(script), OwnershipType::WATCH_ONLY);
        EXPECT_TRUE(Solvable(script));
    }
    EXPECT_EQ(watch_signals, 4);
    EXPECT_TRUE(last_signal);
    EXPECT_EQ(db.CountOfType(DBKeys::WATCHS), 4u);

    // Not descending into a held redeem script makes it solvable though its keys are not all held.
    const CScript multi_other = Multisig(2, {p2, ps});
    ASSERT_TRUE(spkm.AddCScript(multi_other));
    // Ownership and solvability part ways here: p2 is held and ps is not, so the output isn't
    // ours, yet the known redeem script tells how an input for it would be built.
    EXPECT_EQ(Own(P2SH(multi_other)), OwnershipType::NONE);
    EXPECT_TRUE(Solvable(P2SH(multi_other)));
    // The counterpart to the watched P2PKH(ps) above: with neither a watch nor a known public key
    // for the hash, there is nothing to solve with.
    EXPECT_FALSE(Solvable(P2PKH(NewKey().DerivePubKey())));

    // A watched pay-to-pubkey script puts its key in the watched keys; an invalid key does not.
    CScript bad_p2pk;
    bad_p2pk.AppendPush(std::vector<unsigned char>(33, 0x02));
    bad_p2pk << OP_CHECKSIG;
    ASSERT_TRUE(spkm.AddWatchOnlyScript(PayToPubKeyScript(ps)));
    ASSERT_TRUE(spkm.AddWatchOnlyScript(bad_p2pk));
    CPubKey found;
    EXPECT_TRUE(spkm.LookupWatchPubKey(ps.ComputeKeyId(), found));
    EXPECT_EQ(found, ps);
    // The watch on the script stands even though its key is unusable; key validity matters only
    // for the lookup by key id.
    EXPECT_TRUE(spkm.HasWatchOnlyScript(bad_p2pk));

    // Importing the stranger's key ends the watch on both its scripts, and their records.
    std::map<KeyId, CKey> keys{{ps.ComputeKeyId(), stranger}};
    {
        // The import runs with the key store lock held by the caller, and the braces release it
        // before the checks below call into the manager again.
        ManagerLock lock = spkm.LockKeyStore();
        ASSERT_TRUE(spkm.AddImportedPrivateKeys(keys, 1700000000));
    }
    EXPECT_FALSE(spkm.HasWatchOnlyScript(P2PKH(ps)));
    EXPECT_FALSE(spkm.HasWatchOnlyScript(PayToPubKeyScript(ps)));
    // The same script was WATCH_ONLY in the loop above; holding the private key now outranks and
    // replaces the watch.
    EXPECT_EQ(Own(P2PKH(ps)), OwnershipType::SPENDABLE);
    // Four records from the loop plus two pay-to-pubkey scripts made six; the import erased the
    // two belonging to ps, leaving four.
    EXPECT_EQ(db.CountOfType(DBKeys::WATCHS), 4u);
    EXPECT_TRUE(last_signal); // others are still watched
}

TEST_F(LegacyOwnershipTest, StealthAddresses)
{
    // No keychain and no stored scan secret: nothing is ours.
    const CScript script = P2PKH(p1);
    // The first key is the scan key and the second the spend key. The spend key here is p1, which
    // the manager does hold, so NONE shows that a held spend key alone doesn't make a stealth
    // address ours.
    const StealthAddress foreign(PublicKey(std::vector<uint8_t>(p2.begin(), p2.end())),
                                 PublicKey(std::vector<uint8_t>(p1.begin(), p1.end())));
    EXPECT_EQ(spkm.ClassifyOwnership(foreign), OwnershipType::NONE);

    // An HD split wallet with its keychain.
    MemoryDatabase hd_db;
    FakeWalletStorage hd_storage{hd_db};
    // Set before the manager is built and seeded, so that the seed and its MWEB keychain come into
    // being under the HD split version.
    hd_storage.m_version = FEATURE_HD_SPLIT;
    LegacyScriptPubKeyMan hd{hd_storage};
    hd.InstallHDSeed(hd.CreateFreshSeed());
    const auto keychain = hd.GetMWEBKeychain();
    ASSERT_TRUE(keychain);
    // Index 1 is already held right after the seed is installed, with no top-up called here.
    // Deriving an address from the keychain merely computes it and doesn't register it, as index
    // 50 shows below.
    const StealthAddress mine = keychain->DeriveStealthAddress(1);
    EXPECT_EQ(hd.ClassifyOwnership(mine), OwnershipType::SPENDABLE);
    ScriptSigningData sigdata;
    EXPECT_TRUE(hd.CanSolve(mine, sigdata));

    // Right spend key, wrong scan key.
    const StealthAddress wrong_scan(keychain->DeriveStealthAddress(0).A(), mine.B());
    EXPECT_EQ(hd.ClassifyOwnership(wrong_scan), OwnershipType::NONE);
    // Derivable but never derived: the spend key is not held.
    const StealthAddress underived = keychain->DeriveStealthAddress(50);
    EXPECT_EQ(hd.ClassifyOwnership(underived), OwnershipType::NONE);
    EXPECT_FALSE(hd.CanSolve(underived, sigdata));
    // A spend key that is no curve point.
    const StealthAddress junk(mine.A(), PublicKey(std::vector<uint8_t>(33, 0x05)));
    EXPECT_EQ(hd.ClassifyOwnership(junk), OwnershipType::NONE);
    // The watched-output import skips stealth addresses.
    {
        ManagerLock lock = hd.LockKeyStore();
        // Skipping is not a failure: the call returns true although it added nothing, so success
        // here doesn't mean that a watch exists.
        ASSERT_TRUE(hd.AddWatchedOutputScripts({ScriptOrStealthAddress(underived)}, false, 5));
    }
    EXPECT_FALSE(hd.HasWatchOnlyScripts());
}

TEST_F(LegacyOwnershipTest, SolvingProviderGivesNoPrivateKey)
{
    // The manager holds k1 in full, so the refusals below come from the provider itself: it passes
    // on public keys and origins and withholds private keys, even for the script it was made for.
    const std::unique_ptr<SigningProvider> provider = spkm.MakeSolvingProvider(P2PKH(p1));
    ASSERT_TRUE(provider);
    CKey key;
    CPubKey pubkey;
    EXPECT_FALSE(provider->LookupKey(p1.ComputeKeyId(), key));
    EXPECT_FALSE(provider->HasKey(p1.ComputeKeyId()));
    EXPECT_TRUE(provider->LookupPubKey(p1.ComputeKeyId(), pubkey));
    EXPECT_EQ(pubkey, p1);
    KeyOrigin origin;
    ASSERT_TRUE(provider->LookupKeyOrigin(p1.ComputeKeyId(), origin));
    // Without metadata origin: the key id's first bytes, no path.
    EXPECT_EQ(Hex(origin.fingerprint, 4), Hex(p1.ComputeKeyId().begin(), 4));
    EXPECT_TRUE(origin.path.empty());
    // The id is a constant, a first byte of 1 and 31 zeros, and doesn't depend on keys. It differs
    // from the null id that the base class returns.
    EXPECT_EQ(spkm.ManagerId(), uint256(std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LegacyOwnershipTest, SignsInputsAndMessages)
{
    // A P2SH input can be signed only when its redeem script is known, and for P2SH(P2WPKH(p2))
    // that is the witness program of p2.
    spkm.LearnOutputTypeScripts(p2, OutputType::P2SH_SEGWIT);
    const CScript scripts[] = {P2PKH(p1), P2WPKH(p2), P2SH(P2WPKH(p2)), PayToPubKeyScript(pu)};
    CMutableTransaction tx;
    std::map<COutPoint, ChainCoin> coins;
    // Each input gets its own hash, index and amount: input 1 spends the hash of 0x11 bytes, index
    // 1, for 50001. Witness signatures commit to the amount, so mixing up coins between inputs
    // would spoil them.
    for (uint32_t i = 0; i < 4; ++i) {
        const COutPoint prevout(uint256(std::vector<unsigned char>(32, uint8_t(0x10 + i))), i);
        tx.vin.emplace_back(prevout);
        coins[prevout] = ChainCoin(CTxOut(50000 + i, scripts[i]), 10, false, false);
    }
    tx.vout.emplace_back(100000, P2WPKH(p1));
    std::map<int, std::string> errors;
    ASSERT_TRUE(spkm.SignInputs(tx, coins, 1, errors)) << (errors.empty() ? "" : errors.begin()->second);
    for (uint32_t i = 0; i < 4; ++i) {
        const CTxOut& spent = coins.at(tx.vin[i].prevout).output;
        // Completeness is read back from the signed transaction against the output it spends, so
        // the test doesn't rest on the return value of SignInputs alone.
        ScriptSigningData data = ExtractSigningData(tx, i, spent);
        EXPECT_TRUE(data.complete) << i;
    }

    // An input of a stranger's key is reported, the others still signed.
    CMutableTransaction tx2 = tx;
    const COutPoint foreign(uint256(std::vector<unsigned char>(32, 0x77)), 0);
    tx2.vin.emplace_back(foreign);
    coins[foreign] = ChainCoin(CTxOut(1000, P2PKH(ps)), 10, false, false);
    errors.clear();
    EXPECT_FALSE(spkm.SignInputs(tx2, coins, 1, errors));
    EXPECT_EQ(errors.size(), 1u);
    // Errors are keyed by input index: the inputs 0 to 3 are ours and the one appended is 4. The
    // overall result is still false when just one input fails.
    EXPECT_EQ(errors.count(4), 1u);

    std::string signature;
    const PKHash pkhash(p1.ComputeKeyId());
    ASSERT_EQ(spkm.SignTextMessage("message", pkhash, signature), SigningResult::OK);
    EXPECT_EQ(VerifyTextMessage(FormatDestination(pkhash), signature, "message"), MessageVerifyResult::OK);
    // A missing key has its own result code, distinct from the SIGNING_FAILED that a manager
    // without signing support returns.
    EXPECT_EQ(spkm.SignTextMessage("message", PKHash(ps.ComputeKeyId()), signature),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
}

TEST_F(LegacyOwnershipTest, FillsPartialTransactions)
{
    const CScript mine = P2WPKH(p1);
    const CScript theirs = P2WPKH(ps);
    CMutableTransaction prev;
    prev.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 9)), 0));
    prev.vout.emplace_back(70000, mine);
    prev.vout.emplace_back(80000, theirs);
    // Taken only after both outputs are in place, because the hash used in the prevouts below
    // covers them.
    const CTransactionRef prev_tx = MakeTransactionRef(prev);

    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(prev_tx->GetHash(), 0));
    tx.vin.emplace_back(COutPoint(prev_tx->GetHash(), 1));
    tx.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 3)), 0)); // nothing known of it
    tx.vout.emplace_back(60000, P2PKH(p2));
    tx.vout.emplace_back(60000, theirs);

    Psbt psbt(tx);
    // Giving just the spent output suffices for these witness inputs. Input 2 gets nothing, which
    // must make the manager pass over it and not fail.
    psbt.m_inputs[0].m_prev_out = prev_tx->vout[0];
    psbt.m_inputs[1].m_prev_out = prev_tx->vout[1];
    // Starts at a value no count can have, so the check also proves that the call wrote the
    // result.
    int n_signed = -1;
    // OK means no error was met, not that the transaction is fully signed: inputs 1 and 2 remain
    // unsigned here.
    ASSERT_EQ(spkm.FillPartialTransaction(psbt, 1, true, true, &n_signed), TransactionError::OK);
    EXPECT_EQ(n_signed, 1); // only our input
    // The signature may be left as a partial one or already turned into final scripts; either form
    // passes, and only the absence of both fails.
    EXPECT_FALSE(psbt.m_inputs[0].m_partial_sigs.empty() && !psbt.m_inputs[0].HasFinalScripts());
    EXPECT_TRUE(psbt.m_inputs[1].m_partial_sigs.empty());
    // The output to our key gets its key path, the stranger's nothing.
    EXPECT_EQ(psbt.m_outputs[0].m_key_paths.count(p2), 1u);
    EXPECT_TRUE(psbt.m_outputs[1].m_key_paths.empty());

    // Without signing every processed input counts; without key paths none are added.
    Psbt update(tx);
    update.m_inputs[0].m_prev_out = prev_tx->vout[0];
    ASSERT_EQ(spkm.FillPartialTransaction(update, 1, false, false, &n_signed), TransactionError::OK);
    // Of the three inputs only input 0 has a known previous output, so it alone is processed and
    // counted, though no signature is made.
    EXPECT_EQ(n_signed, 1);
    EXPECT_TRUE(update.m_inputs[0].m_partial_sigs.empty());
    EXPECT_TRUE(update.m_outputs[0].m_key_paths.empty());

    // A different sighash type named by an input refuses signing.
    Psbt mismatch(tx);
    mismatch.m_inputs[0].m_prev_out = prev_tx->vout[0];
    mismatch.m_inputs[0].m_sighash = 2;
    EXPECT_EQ(spkm.FillPartialTransaction(mismatch, 1, true, true, nullptr), TransactionError::SIGHASH_MISMATCH);
    // The same PSBT passes when signing is off, so the sighash type is compared only for signing
    // and key paths can still be added. The null pointer shows that the count is optional.
    EXPECT_EQ(spkm.FillPartialTransaction(mismatch, 1, false, true, nullptr), TransactionError::OK);

    // A previous transaction without the spent output, even beside a witness output.
    CMutableTransaction short_tx = tx;
    // Only the index changes, so the hash still matches prev_tx, which has outputs 0 and 1 and
    // therefore no output 5.
    short_tx.vin[0].prevout.n = 5;
    Psbt missing(short_tx);
    missing.m_inputs[0].m_prev_tx = prev_tx;
    // This output alone was enough to sign in the first case. Here it must not hide that the full
    // previous transaction contradicts the input.
    missing.m_inputs[0].m_prev_out = prev_tx->vout[0];
    EXPECT_EQ(spkm.FillPartialTransaction(missing, 1, true, true, nullptr), TransactionError::MISSING_INPUTS);

    // Fewer input maps than inputs is an error of the caller's PSBT.
    Psbt truncated(tx);
    // Leaves two maps for three inputs. This breaks the caller's side of the contract, so it
    // surfaces as an exception and not as a TransactionError.
    truncated.m_inputs.pop_back();
    EXPECT_THROW(spkm.FillPartialTransaction(truncated, 1, true, true, nullptr), std::out_of_range);
}

// The base class can be instantiated, so a new manager type may override only what it supports.
// These defaults are what callers get for the rest: refusals, zeros, nulls or empty pointers,
// without throwing.
TEST(ScriptPubKeyManDefaults, BaseAnswersWithoutOverrides)
{
    // There is no fixture here to set up the curve context, so it is done by hand before anything
    // else.
    storage_test::EnsureSigningContext();
    MemoryDatabase db;
    FakeWalletStorage storage{db};
    ScriptPubKeyMan base{storage};
    DestinationVariant dest;
    BilingualText error;
    int64_t index = 0;
    KeyPoolEntry entry;
    ScriptSigningData sigdata;
    std::string signature;
    EXPECT_FALSE(base.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(base.ClassifyOwnership(CScript()), OwnershipType::NONE);
    EXPECT_FALSE(base.VerifyMasterKey(MasterKeyMaterial(32, 1), true));
    EXPECT_FALSE(base.EncryptKeys(MasterKeyMaterial(32, 1), nullptr));
    EXPECT_FALSE(base.TakeDestinationFromPool(OutputType::LEGACY, false, dest, index, entry));
    EXPECT_FALSE(base.TopUp());
    EXPECT_FALSE(base.InitKeyGeneration(true));
    EXPECT_FALSE(base.UsesHDKeys());
    EXPECT_FALSE(base.CanProduceAddresses(KeyPurpose::MWEB));
    EXPECT_FALSE(base.Upgrade(0, 0, error));
    EXPECT_FALSE(base.HoldsPrivateKeys());
    EXPECT_EQ(base.CountExternalPoolKeys(), 0u);
    EXPECT_EQ(base.PoolSize(), 0u);
    EXPECT_EQ(base.FirstKeyTime(), 0);
    EXPECT_EQ(base.KeyMetadataFor(dest), nullptr);
    EXPECT_EQ(base.MakeSolvingProvider(CScript()), nullptr);
    EXPECT_FALSE(base.CanSolve(CScript(), sigdata));
    EXPECT_EQ(base.SignTextMessage("m", PKHash(), signature), SigningResult::SIGNING_FAILED);
    Psbt psbt;
    EXPECT_EQ(base.FillPartialTransaction(psbt, 1, true, true, nullptr), TransactionError::INVALID_PSBT);
    EXPECT_TRUE(base.ManagerId().IsNull());
    EXPECT_FALSE(base.GetMWEBKeychain());
    // With no pool the oldest key time is the current time, not 0, so an empty manager never looks
    // as if it had very old keys. Fixing the clock makes that comparable.
    SetMockClock(1234567);
    EXPECT_EQ(base.OldestPoolKeyTime(), 1234567);
    // The clock is global to the process and would otherwise stay fixed for later tests. The
    // checks above don't abort, so this line is reached even if one fails.
    SetMockClock(0);

    // The purpose of an output type: MWEB whatever the flag, else by the flag.
    EXPECT_EQ(KeyPurposeFor(OutputType::MWEB, true), KeyPurpose::MWEB);
    EXPECT_EQ(KeyPurposeFor(OutputType::MWEB, false), KeyPurpose::MWEB);
    EXPECT_EQ(KeyPurposeFor(OutputType::BECH32, true), KeyPurpose::INTERNAL);
    EXPECT_EQ(KeyPurposeFor(OutputType::LEGACY, false), KeyPurpose::EXTERNAL);
    // Pins the numeric value, so reordering or renumbering the enum fails here even when code
    // using the names still compiles.
    EXPECT_EQ(static_cast<uint32_t>(KeyPurpose::MWEB), 100u);
}

TEST(ListKeyIdsOfOutput, ScriptsAndStealthAddresses)
{
    // Must precede NewKey, since this test has no fixture whose base class would do it.
    storage_test::EnsureSigningContext();
    const CPubKey a = NewKey().DerivePubKey();
    const CPubKey b = NewKey().DerivePubKey();
    FlatSigningProvider provider;
    // Only a is registered; b stays unknown, so the two key-hash lookups differ in nothing but the
    // provider's knowledge.
    provider.m_pubkeys[a.ComputeKeyId()] = a;
    // A key hash whose key the provider knows yields that key; one it does not, nothing.
    EXPECT_EQ(ListKeyIdsOfOutput(P2PKH(a), provider), std::vector<KeyId>{a.ComputeKeyId()});
    EXPECT_TRUE(ListKeyIdsOfOutput(P2PKH(b), provider).empty());
    // Multisig keys are in the script itself.
    const auto ids = ListKeyIdsOfOutput(Multisig(1, {a, b}), EMPTY_SIGNING_PROVIDER);
    EXPECT_EQ(ids.size(), 2u);
    const StealthAddress address(PublicKey(std::vector<uint8_t>(a.begin(), a.end())),
                                 PublicKey(std::vector<uint8_t>(b.begin(), b.end())));
    // Only the spend key b is listed; the scan key a is left out, and no provider is needed
    // because the address carries its keys.
    EXPECT_EQ(ListKeyIdsOfOutput(address, EMPTY_SIGNING_PROVIDER), std::vector<KeyId>{b.ComputeKeyId()});
}

} // namespace
