// Signing with the wallet's key managers: its own coins, PSBTs, messages, placeholder
// signatures for size estimates, and the birth times of its keys.
#include <wallet/wallet.h>

#include <key_io.h>
#include <policy/policy.h>
#include <psbt.h>
#include <script/sign.h>
#include <util/check.h>
#include <util/message.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

class SigningTest : public ::testing::Test
{
protected:
    // Its constructor installs an HD seed and fills small key pools, which is where the addresses
    // and signatures in these tests come from. It must stay above the reference, which is bound to
    // its wallet.
    LegacyTestWallet lw;
    CWallet& w = *lw.wallet;

    CScript NewScript(OutputType type)
    {
        DestinationVariant dest;
        BilingualText error;
        // A non-fatal check, because the fatal GoogleTest macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(w.GetNewReceivingDestination(type, "", dest, error)) << error.original;
        return ScriptForDestination(dest);
    }
    // A confirmed-looking wallet transaction paying the scripts.
    CTransactionRef Funding(const std::vector<CScript>& scripts)
    {
        std::vector<CTxOut> outputs;
        // Each script receives 10000 at the output index equal to its place in the list, which the
        // tests rely on when they build outpoints.
        for (const CScript& script : scripts) outputs.emplace_back(10000, script);
        const CTransactionRef tx = MakeTx({COutPoint(HashOf(0x31), 0)}, outputs);
        LoadRecord(w, tx);
        return tx;
    }
};

} // namespace

TEST_F(SigningTest, SignsItsOwnCoins)
{
    const CTransactionRef funding = Funding({NewScript(OutputType::BECH32), NewScript(OutputType::LEGACY)});
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    spend.vin.emplace_back(COutPoint(funding->GetHash(), 1));
    spend.vout.emplace_back(15000, ScriptOf(9));
    {
        // The caller holds the wallet mutex while signing. The inner block releases it before the
        // same mutex is taken again further down.
        WalletLock lock(w.GetWalletMutex());
        ASSERT_TRUE(w.SignWithWalletCoins(spend));
    }
    // A native segwit input carries its signature in the witness and a legacy input in scriptSig,
    // so each is checked in its own place.
    EXPECT_FALSE(spend.vin[0].scriptWitness.IsNull());
    EXPECT_FALSE(spend.vin[1].scriptSig.empty());

    // An input beyond the previous transaction's outputs stops before anything is signed.
    CMutableTransaction bad;
    // This input could be signed and comes first, so finding it untouched afterwards proves that
    // the inputs are looked up before signing starts. The funding has outputs 0 and 1, which makes
    // index 2 invalid.
    bad.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    bad.vin.emplace_back(COutPoint(funding->GetHash(), 2));
    bad.vout.emplace_back(1, ScriptOf(9));
    WalletLock lock(w.GetWalletMutex());
    EXPECT_FALSE(w.SignWithWalletCoins(bad));
    EXPECT_TRUE(bad.vin[0].scriptWitness.IsNull());
    EXPECT_TRUE(bad.vin[0].scriptSig.empty());
    CMutableTransaction unknown;
    unknown.vin.emplace_back(COutPoint(HashOf(0x44), 0));
    EXPECT_FALSE(w.SignWithWalletCoins(unknown));
}

TEST_F(SigningTest, FillsPartialTransactions)
{
    const CTransactionRef funding = Funding({NewScript(OutputType::BECH32)});
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    spend.vout.emplace_back(9000, ScriptOf(9));

    Psbt psbt(spend);
    bool complete = false;
    int n_signed = -1;
    // Without signing, the call only attaches the previous transaction. The same object goes into
    // the second call, which signs it and reports one signed input in place of the initial -1.
    EXPECT_EQ(w.FillPartialTransaction(psbt, complete, 1, false, false, &n_signed), TransactionError::OK);
    ASSERT_TRUE(psbt.m_inputs[0].m_prev_tx);
    EXPECT_EQ(psbt.m_inputs[0].m_prev_tx->GetHash(), funding->GetHash());
    EXPECT_FALSE(complete);

    EXPECT_EQ(w.FillPartialTransaction(psbt, complete, 1, true, false, &n_signed), TransactionError::OK);
    EXPECT_TRUE(complete);
    EXPECT_EQ(n_signed, 1);

    // Final inputs are left as they are.
    Psbt final_psbt(spend);
    // This script is no signature for the spend, yet the result is complete with signing off: a
    // final field is enough. The absent previous transaction shows that the input was skipped.
    final_psbt.m_inputs[0].m_final_script_sig = ScriptOf(1);
    EXPECT_EQ(w.FillPartialTransaction(final_psbt, complete, 1, false), TransactionError::OK);
    EXPECT_TRUE(complete);
    EXPECT_FALSE(final_psbt.m_inputs[0].m_prev_tx);
}

TEST_F(SigningTest, SignsMessagesWithItsKeys)
{
    DestinationVariant dest;
    BilingualText error;
    ASSERT_TRUE(w.GetNewReceivingDestination(OutputType::LEGACY, "", dest, error));
    std::string signature;
    // A LEGACY destination holds a PKHash; with another address type std::get would throw here.
    EXPECT_EQ(w.SignTextMessage("hello", std::get<PKHash>(dest), signature), SigningResult::OK);
    EXPECT_FALSE(signature.empty());
    std::string none;
    EXPECT_EQ(w.SignTextMessage("hello", PKHash(uint160(std::vector<unsigned char>(20, 3))), none),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
    EXPECT_TRUE(none.empty());
}

TEST_F(SigningTest, PlaceholderSignaturesEstimateTheSignedSize)
{
    const CScript mine = NewScript(OutputType::BECH32);
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(HashOf(1), 0));
    tx.vout.emplace_back(1, ScriptOf(9));
    const int64_t unsigned_size = TransactionVirtualSize(CTransaction(tx));
    // The outpoint is not in the wallet, so the output being spent is handed over in a list that
    // runs parallel to the inputs.
    const int64_t signed_size = EstimateSignedTransactionSize(CTransaction(tx), w, {CTxOut(5, mine)}, false);
    const int64_t max_size = EstimateSignedTransactionSize(CTransaction(tx), w, {CTxOut(5, mine)}, true);
    EXPECT_GT(signed_size, unsigned_size);
    EXPECT_GE(max_size, signed_size);
    // The wallet has no key for script 9 and cannot build a placeholder for it, which is reported
    // as -1 and not as a size.
    EXPECT_EQ(EstimateSignedTransactionSize(CTransaction(tx), w, {CTxOut(5, ScriptOf(9))}, false), -1);
    // Inputs beyond the list keep their scripts.
    EXPECT_EQ(EstimateSignedTransactionSize(CTransaction(tx), w, {}, false), unsigned_size);
}

TEST(KeyBirthTimes, MetadataTimesOrTheFirstBlockThatPaysTheKey)
{
    // Blocks 1000 seconds apart from time 0.
    TestChain chain(0, 1000);
    chain.MakeChain(300);
    LegacyTestWallet lw(&chain);
    CWallet& w = *lw.wallet;
    w.SetLastBlockProcessed(300, chain.BlockHashAt(300));

    // Two keys from before metadata: no creation time.
    CKey paid_key;
    paid_key.GenerateRandom(true);
    CKey idle_key;
    idle_key.GenerateRandom(true);
    ASSERT_TRUE(lw.legacy->LoadKey(paid_key, paid_key.DerivePubKey()));
    ASSERT_TRUE(lw.legacy->LoadKey(idle_key, idle_key.DerivePubKey()));
    const CScript paid_script = ScriptForDestination(PKHash(paid_key.DerivePubKey()));
    // Payments below the 144-block margin move the time back to their block; one above
    // it does not.
    LoadRecord(w, MakeTx({COutPoint(HashOf(1), 0)}, {CTxOut(1, paid_script)}), ConfirmedAt(chain, 120));
    // Loaded after the payment in block 120 but lower, so the earliest block wins whatever the
    // order. The limit is 300 - 144 = 156, which is why block 250 below has no effect.
    LoadRecord(w, MakeTx({COutPoint(HashOf(2), 0)}, {CTxOut(1, paid_script)}), ConfirmedAt(chain, 100));
    LoadRecord(w, MakeTx({COutPoint(HashOf(4), 0)}, {CTxOut(1, paid_script)}), ConfirmedAt(chain, 250));
    // Unconfirmed payments do not count.
    LoadRecord(w, MakeTx({COutPoint(HashOf(3), 0)}, {CTxOut(1, paid_script)}));

    std::map<KeyId, int64_t> times;
    {
        WalletLock lock(w.GetWalletMutex());
        w.GetKeyBirthTimes(times);
    }
    // Block 100 gives 100000 - 900 = 99100. The idle key has no payment and gets the limit, block
    // 156: 156000 - 900 = 155100.
    EXPECT_EQ(times.at(paid_key.DerivePubKey().ComputeKeyId()), 100 * 1000 - 900);
    EXPECT_EQ(times.at(idle_key.DerivePubKey().ComputeKeyId()), (300 - 144) * 1000 - 900);
    const std::map<KeyId, KeyMetadata> meta = lw.legacy->GetKeyMetadata();
    ASSERT_FALSE(meta.empty());
    for (const auto& [id, m] : meta) {
        if (m.creation_time != 0) {
            // Keys made during wallet setup have a recorded time, which is returned as it is,
            // without the 900 taken off.
            EXPECT_EQ(times.at(id), m.creation_time);
        }
    }

    // A tip lower than the margin falls back to block 0; a block the chain lost is an
    // internal error.
    w.SetLastBlockProcessed(100, chain.BlockHashAt(100));
    {
        WalletLock lock(w.GetWalletMutex());
        w.GetKeyBirthTimes(times);
    }
    // 100 - 144 is negative, so block 0 with time 0 is used and the result is 0 - 900. The map
    // still held 155100 from the first call, which had to be replaced.
    EXPECT_EQ(times.at(idle_key.DerivePubKey().ComputeKeyId()), -900);
    // With the tip at 100 the fallback is block 0, so losing exactly that block makes the time
    // lookup fail.
    chain.SetBlockUnknown(chain.BlockHashAt(0));
    WalletLock lock(w.GetWalletMutex());
    EXPECT_THROW(w.GetKeyBirthTimes(times), NonFatalCheckError);
}
