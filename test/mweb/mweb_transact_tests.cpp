// The MWEB side of transaction creation: the kind, weight and peg-out size rules, and
// peg-ins, MWEB-to-MWEB payments and peg-outs built, validated, accepted by the test
// chain and seen by the receiving wallet.
#include <mweb/mweb_transact.h>

#include <mw/models/tx/PegInCoin.h>
#include <script/standard.h>

#include "wallet/createtx_test_util.h"

#include <gtest/gtest.h>

using namespace createtx_test;

namespace {

// Builds a selection of up to two coins, each worth COIN: one output of a transparent transaction,
// one MWEB coin. With both flags false the set is empty, which the second row of the table below
// relies on.
CandidateCoinSet Coins(bool canonical, bool mweb)
{
    CandidateCoinSet coins;
    if (canonical) coins.insert(CandidateCoin(MakeTx({COutPoint(HashOf(1), 0)}, {CTxOut(COIN, ScriptOf(1))}), 0));
    if (mweb) {
        mw::Coin coin;
        coin.amount = COIN;
        coin.output_id = MWHashOf(2);
        coins.insert(CandidateCoin(coin));
    }
    return coins;
}

// Random keys suffice here because the rule tests use only the kind of recipient; nobody has to
// find or spend the output.
StealthAddress SomeStealthAddress()
{
    return StealthAddress(PublicKey::Random(), PublicKey::Random());
}

// The opcode is filler; the peg-out rules under test depend on the script's length.
CScript ScriptOfLength(size_t length)
{
    const std::vector<unsigned char> bytes(length, OP_NOP);
    return CScript(bytes.begin(), bytes.end());
}

} // namespace

TEST(MWEBTransactRules, KindOfTransactionByFirstRecipientAndSelectedCoins)
{
    const std::vector<PaymentRecipient> stealth{Pay(SomeStealthAddress(), COIN)};
    // The stealth recipient in second place must not matter: the rows using this list expect
    // CANONICAL or PEGOUT, which follow from the script in first place.
    const std::vector<PaymentRecipient> script{Pay(ScriptOf(3), COIN), Pay(SomeStealthAddress(), COIN)};
    struct Case {
        const std::vector<PaymentRecipient>* recipients;
        bool canonical;
        bool mweb;
        MWEBTxType type;
        bool pegin_output;
    };
    // With a stealth address first, one transparent coin is enough to make a PEGIN, and without
    // any the kind is MWEB_TO_MWEB, even for an empty selection. With a script first, one MWEB
    // coin is enough to make a PEGOUT. That PEGOUT needs a peg-in output too when a transparent
    // coin is selected, since its value has to enter MWEB first.
    const std::vector<Case> cases{
        {&stealth, false, true, MWEBTxType::MWEB_TO_MWEB, false},
        {&stealth, false, false, MWEBTxType::MWEB_TO_MWEB, false},
        {&stealth, true, false, MWEBTxType::PEGIN, true},
        {&stealth, true, true, MWEBTxType::PEGIN, true},
        {&script, true, false, MWEBTxType::CANONICAL, false},
        {&script, false, true, MWEBTxType::PEGOUT, false},
        {&script, true, true, MWEBTxType::PEGOUT, true},
    };
    for (const Case& c : cases) {
        const CandidateCoinSet coins = Coins(c.canonical, c.mweb);
        EXPECT_EQ(MWEB::GetMWEBTxType(*c.recipients, coins), c.type) << c.canonical << c.mweb;
        EXPECT_EQ(MWEB::NeedsPegInOutput(c.type, coins), c.pegin_output) << c.canonical << c.mweb;
    }
}

TEST(MWEBTransactRules, ChangeOnMWEBWeightsAndPegOutSize)
{
    SelectTestChain();
    TestWallet tw;
    CWallet& w = *tw.wallet;
    const std::vector<PaymentRecipient> stealth{Pay(SomeStealthAddress(), COIN)};
    CoinControlSettings none;
    CoinControlSettings custom;
    // Any transparent destination will do; only a peg-in lets it decide where the change goes.
    custom.m_change_destination = PKHash(uint160());
    // MWEB-to-MWEB payments and peg-outs keep change on MWEB even against a custom destination. A
    // peg-in does so only when none is set, and a canonical transaction does not.
    EXPECT_TRUE(MWEB::IsChangeOnMWEB(w, MWEBTxType::MWEB_TO_MWEB, stealth, custom));
    EXPECT_TRUE(MWEB::IsChangeOnMWEB(w, MWEBTxType::PEGOUT, stealth, custom));
    EXPECT_TRUE(MWEB::IsChangeOnMWEB(w, MWEBTxType::PEGIN, stealth, none));
    EXPECT_FALSE(MWEB::IsChangeOnMWEB(w, MWEBTxType::PEGIN, stealth, custom));
    EXPECT_FALSE(MWEB::IsChangeOnMWEB(w, MWEBTxType::CANONICAL, stealth, none));

    // Peg-out scripts of 22, 42, 43 and 300 bytes.
    struct Case {
        size_t script_length;
        uint64_t pegout_weight;
        uint64_t output_size;
    };
    // The script weighs 1 for each started 42 bytes: 42 gives 1, 43 gives 2, and 300 / 42 = 7.1
    // gives 8. The transparent output size is 8 bytes of amount, the length prefix and the script:
    // 22 + 8 + 1 = 31, but 300 + 8 + 3 = 311, because lengths from 253 up take a three-byte
    // prefix.
    for (const Case& c : std::vector<Case>{{22, 1, 31}, {42, 1, 51}, {43, 2, 52}, {300, 8, 311}}) {
        const std::vector<PaymentRecipient> pegout{Pay(ScriptOfLength(c.script_length), COIN)};
        // The base is 3 without change. An MWEB change output adds 18, hence the 21 on the next
        // line.
        EXPECT_EQ(MWEB::EstimateMWEBWeight(MWEBTxType::PEGOUT, false, pegout), 3 + c.pegout_weight);
        EXPECT_EQ(MWEB::EstimateMWEBWeight(MWEBTxType::PEGOUT, true, pegout), 21 + c.pegout_weight);
        EXPECT_EQ(MWEB::PegOutOutputSize(MWEBTxType::PEGOUT, pegout), c.output_size) << c.script_length;
        EXPECT_EQ(MWEB::PegOutOutputSize(MWEBTxType::CANONICAL, pegout), 0u);
    }
    // A stealth payment weighs 3 + 18 = 21 for one output, and change adds another 18. The change
    // flag adds its 18 independently of the kind, so CANONICAL goes from 0 to 18.
    for (const bool change : {false, true}) {
        const uint64_t extra = change ? 18 : 0;
        EXPECT_EQ(MWEB::EstimateMWEBWeight(MWEBTxType::CANONICAL, change, stealth), extra);
        EXPECT_EQ(MWEB::EstimateMWEBWeight(MWEBTxType::MWEB_TO_MWEB, change, stealth), 21 + extra);
        EXPECT_EQ(MWEB::EstimateMWEBWeight(MWEBTxType::PEGIN, change, stealth), 21 + extra);
    }
}

namespace {

// Three wallets on the test chain; value moves into MWEB, within it and back out.
class MWEBOnChain : public WalletsOnChain
{
protected:
    // Must be declared before the reference below, which is bound to this holder's wallet during
    // construction in declaration order.
    LegacyTestWallet third_holder{&chain, 10};
    CWallet& third = *third_holder.wallet;

    MWEBOnChain() { Attach(third); }

    // Takes the wallet mutex itself, for as long as the coins are being read.
    static size_t MWEBCoinCount(const CWallet& wallet)
    {
        WalletLock lock(wallet.GetWalletMutex());
        return wallet.GetMWEBWallet().GetCoins().size();
    }
    // A fatal ASSERT cannot be used in a function that returns a value, so a wrong count is
    // recorded by EXPECT_EQ and at() throws if there is no peg-in to return.
    static PegInCoin OnlyPegIn(const CTransaction& tx)
    {
        const std::vector<PegInCoin> pegins = tx.m_mweb_tx->GetBody().CollectPegInCoins();
        EXPECT_EQ(pegins.size(), 1u);
        return pegins.at(0);
    }
    // The peg-in script is derived from the 32 bytes of the kernel ID, so comparing it with an
    // output's script ties that output to this very kernel.
    static CScript PegInScriptOf(const PegInCoin& pegin)
    {
        return PegInScriptForKernel(uint256(std::span<const unsigned char, 32>(pegin.GetKernelID().data(), 32)));
    }
};

} // namespace

TEST_F(MWEBOnChain, PegInThenMWEBToMWEBThenPegOut)
{
    Fund(sender, {COIN, 2 * COIN});

    // Into MWEB: the transparent coins pay the receiver's stealth address; the change
    // goes to the sender's MWEB change address.
    const StealthAddress receiver_address = NewStealthAddress(receiver);
    const AssemblyResult pegin = Create(sender, {Pay(receiver_address, 15 * COIN / 10)});
    const CTransaction& pegin_tx = *pegin.tx;
    // Stops the test here if there is no MWEB part, because the lines below dereference it.
    ASSERT_TRUE(pegin_tx.m_mweb_tx);
    ExpectValid(sender, pegin_tx);
    // The position refers to transparent outputs, and this change is an MWEB output, so there is
    // none to report.
    EXPECT_EQ(pegin.change_position, -1);
    ASSERT_EQ(pegin_tx.vout.size(), 1u);
    const PegInCoin pegin_coin = OnlyPegIn(pegin_tx);
    // The one transparent output carries the whole pegged-in amount and names its kernel. The two
    // MWEB outputs checked next are the payment and the change.
    EXPECT_EQ(pegin_tx.vout[0], CTxOut(pegin_coin.GetAmount(), PegInScriptOf(pegin_coin)));
    EXPECT_EQ(pegin_tx.m_mweb_tx->GetOutputs().size(), 2u);
    EXPECT_EQ(PaidFee(sender, pegin_tx), pegin.fee);
    // The kernel pays for its MWEB weight, the transparent inputs for the rest.
    const CTxFeeRate rate(TEST_FEE_RATE);
    // The weight is 3 + 2 * 18 = 39, for the payment and the change. The size is 0 because the
    // kernel's fee leaves out the transparent bytes.
    EXPECT_EQ(pegin_tx.m_mweb_tx->GetTotalFee(), rate.FeeForSizeAndWeight(0, 39));
    EXPECT_GE(pegin.fee, rate.FeeForSizeAndWeight(TransactionVirtualSize(pegin_tx) - 1, 39));
    Commit(sender, pegin.tx);
    chain.MineBlock();
    EXPECT_EQ(Trusted(receiver), 15 * COIN / 10);
    // Holds whichever coins were selected: an unspent coin stays in the balance, and the rest of a
    // spent one comes back as change.
    EXPECT_EQ(Trusted(sender), 3 * COIN - 15 * COIN / 10 - pegin.fee);
    EXPECT_EQ(MWEBCoinCount(receiver), 1u);

    // Within MWEB: no transparent part at all, and the fee is the MWEB weight's alone.
    const StealthAddress third_address = NewStealthAddress(third);
    const AssemblyResult mweb = Create(receiver, {Pay(third_address, COIN / 2)});
    const CTransaction& mweb_tx = *mweb.tx;
    EXPECT_TRUE(mweb_tx.vin.empty());
    EXPECT_TRUE(mweb_tx.vout.empty());
    ExpectValid(receiver, mweb_tx);
    // Again 3 + 2 * 18 = 39, at 100 per unit of weight: 3,900. The input spent adds no weight.
    EXPECT_EQ(mweb.fee, 100 * 39);
    EXPECT_EQ(mweb_tx.m_mweb_tx->GetTotalFee(), mweb.fee);
    EXPECT_EQ(mweb_tx.m_mweb_tx->GetInputs().size(), 1u);
    EXPECT_EQ(mweb_tx.m_mweb_tx->GetOutputs().size(), 2u);
    Commit(receiver, mweb.tx);
    chain.MineBlock();
    EXPECT_EQ(Trusted(third), COIN / 2);
    // One COIN less the 3,900 fee, kept as the starting point for the peg-out below.
    const CAmount receiver_left = 15 * COIN / 10 - COIN / 2 - mweb.fee;
    EXPECT_EQ(Trusted(receiver), receiver_left);

    // Out of MWEB: a transparent script paid from MWEB coins becomes a peg-out whose
    // kernel pays for the transparent output it makes.
    const CScript back = NewReceivingScript(sender);
    const AssemblyResult pegout = Create(receiver, {Pay(back, COIN / 4)});
    const CTransaction& pegout_tx = *pegout.tx;
    EXPECT_TRUE(pegout_tx.vin.empty());
    EXPECT_TRUE(pegout_tx.vout.empty());
    ExpectValid(receiver, pegout_tx);
    const std::vector<PegOutCoin> pegouts = pegout_tx.m_mweb_tx->GetBody().CollectPegOutCoins();
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0].GetAmount(), COIN / 4);
    EXPECT_EQ(pegouts[0].GetScriptPubKey(), back);
    // 31 is the size of a transparent output with a 22-byte script. The weight 22 is the base of
    // 3, 1 for the script and 18 for the MWEB change.
    EXPECT_EQ(pegout.fee, rate.FeeForSizeAndWeight(31, 22));
    EXPECT_EQ(pegout_tx.m_mweb_tx->GetTotalFee(), pegout.fee);
    Commit(receiver, pegout.tx);
    // Read before the block is mined, so that the peg-out is not yet part of the sender's balance.
    const CAmount sender_before = Trusted(sender);
    chain.MineBlock();
    EXPECT_EQ(Trusted(receiver), receiver_left - COIN / 4 - pegout.fee);
    // The integrating transaction pays the peg-out, which matures after six blocks.
    EXPECT_EQ(ComputeWalletBalance(sender, 0, false).m_mine_immature, COIN / 4);
    // The block that included the peg-out counts as the first of the six, so five more make it
    // spendable.
    chain.MineBlocks(5);
    EXPECT_EQ(Trusted(sender), sender_before + COIN / 4);
}

TEST_F(MWEBOnChain, PegInAddsTransparentCoinsToMWEBCoinsAndKeepsACustomChangeTransparent)
{
    Fund(sender, {COIN, 2 * COIN});
    // The sender pays itself, so payment and change both stay in its balance and only the fee is
    // lost.
    const AssemblyResult first = Create(sender, {Pay(NewStealthAddress(sender), 15 * COIN / 10)});
    Commit(sender, first.tx);
    chain.MineBlock();
    const CAmount total = 3 * COIN - first.fee;
    ASSERT_EQ(Trusted(sender), total);

    // The MWEB coins alone cannot pay 2.2, so transparent coins join them.
    const AssemblyResult mixed = Create(sender, {Pay(NewStealthAddress(receiver), 22 * COIN / 10)});
    const CTransaction& tx = *mixed.tx;
    ExpectValid(sender, tx);
    EXPECT_FALSE(tx.vin.empty());
    EXPECT_FALSE(tx.m_mweb_tx->GetInputs().empty());
    EXPECT_EQ(PaidFee(sender, tx), mixed.fee);
    Commit(sender, mixed.tx);
    chain.MineBlock();
    EXPECT_EQ(Trusted(receiver), 22 * COIN / 10);
    EXPECT_EQ(Trusted(sender), total - 22 * COIN / 10 - mixed.fee);

    // With a transparent change destination the change stays transparent.
    Fund(sender, {COIN});
    CoinControlSettings custom = AtRate();
    const CScript change_script = NewChangeScript(sender);
    DestinationVariant change_dest;
    ASSERT_TRUE(DestinationFromScript(change_script, change_dest));
    custom.m_change_destination = change_dest;
    CoinControlSettings transparent_only = custom;
    // About 0.8 COIN is left on MWEB, enough to pay 0.5 by itself. Such a payment would be
    // MWEB-to-MWEB, whose change stays on MWEB despite the custom destination, so the MWEB coins
    // have to be kept out.
    transparent_only.m_exclude_mweb = true;
    const AssemblyResult kept = Create(sender, {Pay(NewStealthAddress(receiver), COIN / 2)}, transparent_only);
    ExpectValid(sender, *kept.tx);
    // The position is used as an index below, where -1 would read outside the outputs.
    ASSERT_NE(kept.change_position, -1);
    EXPECT_EQ(kept.tx->vout[kept.change_position].scriptPubKey, change_script);
    // Only the payment is an MWEB output now, as the change went to the transparent side.
    EXPECT_EQ(kept.tx->m_mweb_tx->GetOutputs().size(), 1u);
    const PegInCoin pegin = OnlyPegIn(*kept.tx);
    // With two transparent outputs, 1 minus the change's index is the peg-in's: 0 gives 1 and 1
    // gives 0.
    EXPECT_EQ(kept.tx->vout[1 - kept.change_position], CTxOut(pegin.GetAmount(), PegInScriptOf(pegin)));
    EXPECT_EQ(PaidFee(sender, *kept.tx), kept.fee);
    Commit(sender, kept.tx);
}

// ---- MWEB coins without a chain: what the builder makes of them

namespace {

// Adds nothing to the base but a suite name. Its MWEB coins are put straight into the wallet, so
// the tests build and validate transactions without committing them.
class MWEBBuildTest : public WalletsOnChain
{
};

} // namespace

TEST_F(MWEBBuildTest, PegOutWithATransparentCoinCarriesItsPegIn)
{
    Fund(sender, {COIN});
    AddUnchainedMWEBCoin(sender, chain, COIN, 3);
    const CScript to = NewReceivingScript(receiver);
    // Neither coin of 1 COIN can pay 1.5, so both are spent. The transparent one has to be pegged
    // in before the kernel can peg the payment out.
    const AssemblyResult result = Create(sender, {Pay(to, 15 * COIN / 10)});
    const CTransaction& tx = *result.tx;
    ExpectValid(sender, tx);
    ASSERT_EQ(tx.vin.size(), 1u);
    ASSERT_EQ(tx.vout.size(), 1u);
    const std::vector<PegInCoin> pegins = tx.m_mweb_tx->GetBody().CollectPegInCoins();
    ASSERT_EQ(pegins.size(), 1u);
    EXPECT_EQ(tx.vout[0].nValue, pegins[0].GetAmount());
    EXPECT_TRUE(tx.vout[0].scriptPubKey.IsPegInScript());
    const std::vector<PegOutCoin> pegouts = tx.m_mweb_tx->GetBody().CollectPegOutCoins();
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0].GetAmount(), 15 * COIN / 10);
    // The kernel's fee covers the peg-out's transparent space and the MWEB weight; the
    // transparent input pays the rest.
    EXPECT_EQ(tx.m_mweb_tx->GetTotalFee(), CTxFeeRate(TEST_FEE_RATE).FeeForSizeAndWeight(31, 22));
    // What the transparent input loses on its way into the peg-in output is its share of the fee.
    // Added to the kernel's fee, it must give the total the builder reports.
    EXPECT_EQ(COIN - tx.vout[0].nValue + tx.m_mweb_tx->GetTotalFee(), result.fee);
    EXPECT_EQ(PaidFee(sender, tx), result.fee);
}

TEST_F(MWEBBuildTest, Refusals)
{
    AddUnchainedMWEBCoin(sender, chain, COIN, 3);
    AddUnchainedMWEBCoin(sender, chain, COIN, 3);
    const CScript to = NewReceivingScript(receiver);
    // Only one transparent recipient may become a peg-out.
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 4), Pay(NewReceivingScript(receiver), COIN / 4)}), "Insufficient funds");
    // The control for the case above: the same coins and a single recipient must not run out of
    // funds.
    EXPECT_NE(Refusal(sender, {Pay(to, COIN / 4)}), "Insufficient funds");
    // The MWEB fee is taken from an amount that cannot pay it.
    EXPECT_EQ(Refusal(sender, {Pay(NewStealthAddress(receiver), 1000, true)}),
              "The transaction amount is too small to pay the fee");

    // A coin the builder cannot spend: its refusal arrives as the creation error.
    mw::Coin coin = AddUnchainedMWEBCoin(sender, chain, 5 * COIN, 3);
    // This changes a local copy; the wallet sees the missing key only once the coin is handed back
    // through RestoreCoin.
    coin.spend_key.reset();
    {
        WalletLock lock(sender.GetWalletMutex());
        sender.GetMWEBWallet().RestoreCoin(coin);
    }
    // The two other coins add up to 2 COIN, so paying 4 forces the selection to include the one
    // without a key.
    EXPECT_EQ(Refusal(sender, {Pay(NewStealthAddress(receiver), 4 * COIN)}), "Coin to spend has no spend key");
}
