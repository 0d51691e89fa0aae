// Transaction assembly on the test chain: transparent payments with change, fees, lock
// time, change positions and fees taken from amounts; every refusal; the change type;
// the create front's second, grouped build; and funding a given transaction.
#include <wallet/createtx.h>

#include <util/check.h>
#include <util/rbf.h>
#include <wallet/spend.h>

#include "createtx_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

using namespace createtx_test;

namespace {

CScript ForeignLegacyScript()
{
    CKey key;
    key.GenerateRandom(true);
    return ScriptForDestination(PKHash(key.DerivePubKey()));
}

bool IsWitnessScript(const CScript& script)
{
    int version = -1;
    std::vector<unsigned char> program;
    return script.ParseWitnessProgram(version, program);
}

class AssemblyTest : public WalletsOnChain
{
protected:
    static int64_t SignedSize(const CTransaction& tx) { return TransactionVirtualSize(tx); }

    // The size the fee pays for: every input of these wallets spends a P2WPKH output, and
    // is priced with a signature of the longest low-R form (71 bytes with its hash type)
    // and its 33-byte key. A real signature is that long unless R or S happens to begin
    // with a zero byte; a transaction without signatures is priced the same.
    static int64_t PricedSize(const CTransaction& tx)
    {
        CMutableTransaction priced(tx);
        for (CTxIn& input : priced.vin) {
            std::vector<std::vector<unsigned char>>& stack = input.scriptWitness.stack;
            EXPECT_TRUE(input.scriptSig.empty());
            EXPECT_TRUE(stack.empty() || (stack.size() == 2 && stack[0].size() <= 71 && stack[1].size() == 33));
            stack = {std::vector<unsigned char>(71), std::vector<unsigned char>(33)};
        }
        return TransactionVirtualSize(CTransaction(priced));
    }
};

} // namespace

TEST_F(AssemblyTest, PaysTransparentlyWithChangeAtTheGivenRateAndTheReceiverSeesIt)
{
    Fund(sender, {COIN, 2 * COIN, 5 * COIN});
    const CScript to = NewReceivingScript(receiver);
    LogCapture log;
    const AssemblyResult result = Create(sender, {Pay(to, 25 * COIN / 10)}, AtRate(20000));
    const CTransaction& tx = *result.tx;
    ExpectValid(sender, tx);
    EXPECT_TRUE(log.Contains(tinyformat::composeText("[test] Fee Calculation: Fee:%d Bytes:", result.fee)));
    EXPECT_TRUE(log.Contains("Reason:\"PayTxFee set\" Decay 0.00000: Estimation: (-1 - -1) 0.00% 0.0/(0.0 0 mem 0.0 out)"));

    // One output pays the receiver, the other is the sender's change at the reported place.
    ASSERT_EQ(tx.vout.size(), 2u);
    ASSERT_NE(result.change_position, -1);
    EXPECT_EQ(ChangePosition(sender, tx), result.change_position);
    EXPECT_EQ(tx.vout[1 - result.change_position], CTxOut(25 * COIN / 10, to));

    // The fee is what the inputs leave, exactly the rate for the signed size.
    EXPECT_EQ(PaidFee(sender, tx), result.fee);
    EXPECT_EQ(result.fee, CTxFeeRate(20000).FeeForSize(PricedSize(tx)));
    EXPECT_LE(SignedSize(tx), PricedSize(tx));
    EXPECT_EQ(result.fee_calc.reason, FeeRateReason::PAYTXFEE);

    // Not replaceable by default; locked to the tip or a little below it.
    for (const CTxIn& input : tx.vin) EXPECT_EQ(input.nSequence, 0xFFFFFFFEu);
    EXPECT_FALSE(HasReplaceableSequence(tx));
    EXPECT_LE(tx.nLockTime, static_cast<uint32_t>(chain.Height()));
    EXPECT_GE(tx.nLockTime, static_cast<uint32_t>(chain.Height() - 99));

    Commit(sender, result.tx);
    EXPECT_EQ(Pending(receiver), 25 * COIN / 10);
    chain.MineBlock();
    EXPECT_EQ(Trusted(receiver), 25 * COIN / 10);
    EXPECT_EQ(Trusted(sender), 8 * COIN - 25 * COIN / 10 - result.fee);
}

TEST_F(AssemblyTest, LockTimeFollowsTheTipOnlyWhileItIsCurrent)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    std::set<uint32_t> lock_times;
    for (int i = 0; i < 30; ++i) lock_times.insert(Create(sender, {Pay(to, COIN / 10)}, AtRate(), -1, false).tx->nLockTime);
    const uint32_t height = static_cast<uint32_t>(chain.Height());
    EXPECT_TRUE(lock_times.count(height));
    for (const uint32_t lock_time : lock_times) EXPECT_TRUE(lock_time <= height && lock_time + 99 >= height);

    // A tip older than eight hours sets no lock time; so does a host still syncing.
    chain.SetMockTime(chain.LookupBlock(chain.TipHash())->time + 28801);
    EXPECT_EQ(Create(sender, {Pay(to, COIN / 10)}, AtRate(), -1, false).tx->nLockTime, 0u);
    chain.SetMockTime(chain.LookupBlock(chain.TipHash())->time);
    chain.SetInitialSync(true);
    EXPECT_EQ(Create(sender, {Pay(to, COIN / 10)}, AtRate(), -1, false).tx->nLockTime, 0u);
}

TEST_F(AssemblyTest, AHostThatCannotFindTheWalletsBlockIsAnInternalError)
{
    Fund(sender, {COIN});
    chain.SetBlockUnknown(chain.TipHash());
    try {
        Create(sender, {Pay(NewReceivingScript(receiver), COIN / 10)});
        ADD_FAILURE() << "created";
    } catch (const NonFatalCheckError& e) {
        EXPECT_NE(std::string(e.what()).find("chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time))"),
                  std::string::npos);
    }
}

TEST_F(AssemblyTest, AWalletThatProcessedNoBlockYetRefusesPlainly)
{
    LegacyTestWallet fresh(&chain, 3);
    EXPECT_EQ(Refusal(*fresh.wallet, {Pay(NewReceivingScript(receiver), COIN / 10)}), "Insufficient funds");
}

TEST_F(AssemblyTest, ReplaceableWhenAskedOrWhenTheWalletSignalsIt)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    CoinControlSettings replaceable = AtRate();
    replaceable.m_replaceable = true;
    const CTransactionRef signalling = Create(sender, {Pay(to, COIN / 10)}, replaceable).tx;
    for (const CTxIn& input : signalling->vin) EXPECT_EQ(input.nSequence, 0xFFFFFFFDu);
    sender.m_opt_in_rbf = true;
    EXPECT_TRUE(HasReplaceableSequence(*Create(sender, {Pay(to, COIN / 10)}).tx));
    replaceable.m_replaceable = false;
    EXPECT_FALSE(HasReplaceableSequence(*Create(sender, {Pay(to, COIN / 10)}, replaceable).tx));
}

TEST_F(AssemblyTest, RequestedChangePositions)
{
    Fund(sender, {5 * COIN});
    const std::vector<PaymentRecipient> two{Pay(NewReceivingScript(receiver), COIN),
                                            Pay(NewReceivingScript(receiver), COIN)};
    for (const int32_t position : {0, 1, 2}) {
        const AssemblyResult result = Create(sender, two, AtRate(), position);
        EXPECT_EQ(result.change_position, position);
        EXPECT_EQ(ChangePosition(sender, *result.tx), position);
        ExpectValid(sender, *result.tx);
    }
    EXPECT_EQ(Refusal(sender, two, AtRate(), 3), "Change index out of range");
    EXPECT_EQ(Refusal(sender, two, AtRate(), -2), "Change index out of range");
}

TEST_F(AssemblyTest, FeeTakenFromAmountsIsSharedAndTheFirstPaysTheRemainder)
{
    Fund(sender, {COIN, COIN});
    const CScript a = NewReceivingScript(receiver);
    const CScript b = NewReceivingScript(receiver);

    // Sweeping everything: no change, and the two recipients split the fee.
    const AssemblyResult sweep = Create(sender, {Pay(a, COIN, true), Pay(b, COIN, true)});
    const CTransaction& tx = *sweep.tx;
    ExpectValid(sender, tx);
    EXPECT_EQ(sweep.change_position, -1);
    ASSERT_EQ(tx.vout.size(), 2u);
    EXPECT_EQ(tx.vout[0].nValue, COIN - sweep.fee / 2 - sweep.fee % 2);
    EXPECT_EQ(tx.vout[1].nValue, COIN - sweep.fee / 2);
    EXPECT_EQ(PaidFee(sender, tx), sweep.fee);
    EXPECT_EQ(sweep.fee, CTxFeeRate(TEST_FEE_RATE).FeeForSize(PricedSize(tx)));

    // Only the marked recipient pays; the other gets its amount in full.
    const AssemblyResult one = Create(sender, {Pay(a, COIN / 2), Pay(b, COIN / 2, true)}, AtRate(), 2);
    EXPECT_EQ(one.tx->vout[0].nValue, COIN / 2);
    EXPECT_EQ(one.tx->vout[1].nValue, COIN / 2 - one.fee);
    EXPECT_EQ(PaidFee(sender, *one.tx), one.fee);
    Commit(sender, sweep.tx);
    chain.MineBlock();
    EXPECT_EQ(Trusted(receiver), 2 * COIN - sweep.fee);
    EXPECT_EQ(Trusted(sender), 0);
}

TEST_F(AssemblyTest, ChangeWorthLessThanItsCostBecomesFee)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    // First the fee of a payment without change, then a payment that leaves a little less
    // than a change output is worth.
    const AssemblyResult sweep = Create(sender, {Pay(to, COIN, true)});
    const CAmount exact = COIN - sweep.fee;
    const AssemblyResult result = Create(sender, {Pay(to, exact - 200)});
    EXPECT_EQ(result.change_position, -1);
    ASSERT_EQ(result.tx->vout.size(), 1u);
    EXPECT_EQ(result.fee, sweep.fee + 200);
    EXPECT_EQ(PaidFee(sender, *result.tx), result.fee);
}

TEST_F(AssemblyTest, Refusals)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    const StealthAddress stealth = NewStealthAddress(receiver);
    CoinControlSettings stealth_change = AtRate();
    stealth_change.m_change_destination = stealth;
    CoinControlSettings below_minimum = AtRate(5000);
    CScript data;
    data << OP_RETURN;

    struct Case {
        std::string name;
        std::vector<PaymentRecipient> recipients;
        CoinControlSettings coin_control;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no recipient", {}, AtRate(), "Transaction must have at least one recipient"},
        {"negative amount", {Pay(to, -1)}, AtRate(), "Transaction amounts must not be negative"},
        {"running total beyond the largest amount",
         {Pay(to, std::numeric_limits<CAmount>::max()), Pay(to, 1)},
         AtRate(),
         "Transaction amounts must not be negative"},
        {"stealth beside another", {Pay(to, 1000), Pay(stealth, 1000)}, AtRate(),
         "Only one MWEB recipient supported at this time"},
        {"stealth change", {Pay(to, 1000)}, stealth_change, "Custom MWEB change addresses not yet supported"},
        {"more than the wallet has", {Pay(to, 2 * COIN)}, AtRate(), "Insufficient funds"},
        {"dust", {Pay(to, 100)}, AtRate(), "Transaction amount too small"},
        {"fee above the amount", {Pay(to, 1000, true)}, AtRate(), "The transaction amount is too small to pay the fee"},
        {"rate below the wallet's minimum", {Pay(to, 1000)}, below_minimum,
         "Fee rate (5.000 sat/vB) is lower than the minimum fee rate setting (10.000 sat/vB)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(sender, c.recipients, c.coin_control), c.error) << c.name;

    // What is left of an amount after the fee of the same payment is just below dust.
    const CAmount fee = Create(sender, {Pay(to, COIN / 10, true)}, AtRate(), -1, false).fee;
    EXPECT_EQ(Refusal(sender, {Pay(to, fee + 100, true)}),
              "The transaction amount is too small to send after the fee has been deducted");

    // A zero amount passes the sign check (a data output is never dust).
    EXPECT_EQ(Create(sender, {Pay(data, 0)}).tx->vout.size(), 2u);

    // A refusal is logged with the wallet's name.
    {
        LogCapture log;
        EXPECT_EQ(Refusal(sender, {Pay(to, 2 * COIN)}), "Insufficient funds");
        EXPECT_TRUE(log.Contains("[test] Insufficient funds"));
    }
}

TEST_F(AssemblyTest, FeeLimitsAndFallback)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    const CAmount fee = Create(sender, {Pay(to, COIN / 2)}, AtRate(), -1, false).fee;

    // The largest fee allowed passes, one base unit less of allowance fails.
    sender.m_max_tx_fee = fee;
    EXPECT_EQ(Create(sender, {Pay(to, COIN / 2)}, AtRate(), -1, false).fee, fee);
    sender.m_max_tx_fee = fee - 1;
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 2)}), "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    sender.m_max_tx_fee = COIN / 10;

    // Without an estimate the fallback rate pays, unless it is switched off.
    const AssemblyResult fallback = Create(sender, {Pay(to, COIN / 2)}, CoinControlSettings(), -1, false);
    EXPECT_EQ(fallback.fee_calc.reason, FeeRateReason::FALLBACK);
    sender.m_fallback_fee_allowed = false;
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 2)}, CoinControlSettings()),
              "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.");
    chain.SetFeeEstimate(6, 30000);
    const AssemblyResult estimated = Create(sender, {Pay(to, COIN / 2)}, CoinControlSettings(), -1, false);
    EXPECT_NE(estimated.fee_calc.reason, FeeRateReason::FALLBACK);
    EXPECT_EQ(estimated.fee, CTxFeeRate(30000).FeeForSize(PricedSize(*estimated.tx)));

    // Long chains of unconfirmed transactions are refused only when asked.
    chain.SetMempoolPackageLimits(1, 1);
    const AssemblyResult first = Create(sender, {Pay(to, COIN / 2)}, AtRate());
    Commit(sender, first.tx);
    g_options.ForceOption("-walletrejectlongchains", "1");
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 10)}), "Transaction has too long of a mempool chain");
    g_options.ForceOption("-walletrejectlongchains", "0");
}

TEST_F(AssemblyTest, AFeeAboveTheMaximumIsRefusedBeforeAnythingIsSigned)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    const CAmount fee = Create(sender, {Pay(to, COIN / 2)}, AtRate(), -1, false).fee;
    // Locked keys cannot sign, so the refusal that comes first shows.
    ASSERT_TRUE(sender.EncryptWithPassphrase(LockedString("passphrase")));
    ASSERT_TRUE(sender.LockWallet());
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 2)}), "Signing transaction failed");
    sender.m_max_tx_fee = fee - 1;
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 2)}), "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
}

TEST_F(AssemblyTest, MWEBChangeTypeGivesTransparentChange)
{
    Fund(sender, {COIN});
    const CScript to = ForeignLegacyScript();
    // "-changetype=mweb", and "-addresstype=mweb" with no witness recipient to follow.
    for (const bool via_change_type : {true, false}) {
        SCOPED_TRACE(via_change_type);
        if (via_change_type) {
            sender.m_change_output_type = OutputType::MWEB;
        } else {
            sender.m_change_output_type.reset();
            sender.m_default_output_type = OutputType::MWEB;
        }
        const AssemblyResult result = Create(sender, {Pay(to, COIN / 4)});
        ASSERT_NE(result.change_position, -1);
        const CScript& change = result.tx->vout[result.change_position].scriptPubKey;
        int version = -1;
        std::vector<unsigned char> program;
        EXPECT_TRUE(change.ParseWitnessProgram(version, program));
        EXPECT_EQ(version, 0);
        EXPECT_EQ(program.size(), 20u);
        EXPECT_EQ(ChangePosition(sender, *result.tx), result.change_position);
        ExpectValid(sender, *result.tx);
    }
    // So does a coin control asking for MWEB change.
    sender.m_default_output_type = OutputType::BECH32;
    CoinControlSettings coin_control = AtRate();
    coin_control.m_change_type = OutputType::MWEB;
    const AssemblyResult result = Create(sender, {Pay(to, COIN / 4)}, coin_control);
    ASSERT_NE(result.change_position, -1);
    EXPECT_TRUE(IsWitnessScript(result.tx->vout[result.change_position].scriptPubKey));
}

TEST_F(AssemblyTest, ChangeTypeFollowsTheSettingsAndTheRecipients)
{
    Fund(sender, {COIN});
    const CScript legacy = ForeignLegacyScript();
    const CScript witness = NewReceivingScript(receiver, OutputType::BECH32);
    const auto change_of = [&](const CScript& to, const CoinControlSettings& coin_control) {
        const AssemblyResult result = Create(sender, {Pay(to, COIN / 4)}, coin_control, -1, false);
        return result.tx->vout.at(result.change_position).scriptPubKey;
    };
    sender.m_default_output_type = OutputType::P2SH_SEGWIT;
    EXPECT_TRUE(change_of(legacy, AtRate()).IsScriptHashTemplate());
    EXPECT_TRUE(IsWitnessScript(change_of(witness, AtRate())));
    CoinControlSettings legacy_change = AtRate();
    legacy_change.m_change_type = OutputType::LEGACY;
    EXPECT_EQ(change_of(witness, legacy_change).size(), 25u);
    sender.m_default_output_type = OutputType::LEGACY;
    EXPECT_EQ(change_of(witness, AtRate()).size(), 25u);
}

TEST_F(AssemblyTest, AnEmptyKeyPoolRefusesChangeButNotAPaymentWithout)
{
    Fund(sender, {COIN});
    const CScript to = NewReceivingScript(receiver);
    // A keypool that cannot be topped up: the wallet is locked.
    ASSERT_TRUE(sender.EncryptWithPassphrase(LockedString("passphrase")));
    ASSERT_TRUE(sender.LockWallet());
    {
        WalletLock lock(sender.GetWalletMutex());
        DestinationVariant dest;
        BilingualText error;
        while (sender.TakeNewChangeDestination(OutputType::BECH32, dest, error)) {
        }
    }
    EXPECT_EQ(Refusal(sender, {Pay(to, COIN / 4)}),
              "Transaction needs a change address, but we can't generate it. Please call keypoolrefill first.");
    // Without change no key is needed (unsigned, since the keys are locked away).
    CTransactionRef tx;
    CAmount fee = 0;
    int32_t position = -1;
    BilingualText error;
    FeeCalculationDetails fee_calc;
    EXPECT_TRUE(sender.CreateTransactionChoosingGrouping({Pay(to, COIN, true)}, tx, fee, position, error, AtRate(),
                                                         fee_calc, false))
        << error.original;
    EXPECT_EQ(position, -1);
}

TEST_F(AssemblyTest, GroupedBuildIsKeptWhileItsExtraFeeIsAllowed)
{
    // Two coins to one address and one elsewhere: spending the address group whole takes
    // an extra input.
    const CScript shared = NewReceivingScript(sender);
    chain.Pay(shared, COIN);
    chain.Pay(shared, COIN);
    chain.PayToWallet(sender, 3 * COIN, OutputType::BECH32);
    chain.MineBlock();
    const CScript to = NewReceivingScript(receiver);

    for (const CAmount allowance : {CAmount(-1), CAmount(0), COIN}) {
        SCOPED_TRACE(allowance);
        sender.m_max_partial_spend_fee = allowance;
        LogCapture log;
        const AssemblyResult result = Create(sender, {Pay(to, COIN / 2)}, AtRate(), -1, false);
        const bool second_build = log.Contains("Fee non-grouped = ");
        EXPECT_EQ(second_build, allowance >= 0);
        if (allowance == COIN) {
            EXPECT_TRUE(log.Contains(", using grouped"));
        }
        // With the grouped build both coins of the shared address leave together.
        size_t shared_inputs = 0;
        for (const CTxIn& input : result.tx->vin) {
            const std::vector<CTxOut> spent = SpentOutputs(sender, *MakeTx({input.prevout}, {}));
            shared_inputs += spent[0].scriptPubKey == shared;
        }
        if (log.Contains(", using grouped")) {
            EXPECT_NE(shared_inputs, 1u);
        }
    }
}

// ---- Funding a given transaction

namespace {

class FundingTest : public WalletsOnChain
{
protected:
    CScript to;
    FundingTest()
    {
        Fund(sender, {COIN, 2 * COIN, 3 * COIN});
        to = NewReceivingScript(receiver);
    }
    bool FundTx(CMutableTransaction& tx, CAmount& fee, int32_t& position, std::string& error, bool lock = false,
                const std::set<int32_t>& subtract = {}, CoinControlSettings coin_control = AtRate())
    {
        BilingualText text;
        const bool ok = sender.FundExistingTransaction(tx, fee, position, text, lock, subtract, coin_control);
        error = text.original;
        return ok;
    }
    static void Sign(CWallet& wallet, CMutableTransaction& tx)
    {
        WalletLock lock(wallet.GetWalletMutex());
        ASSERT_TRUE(wallet.SignWithWalletCoins(tx));
    }
};

} // namespace

TEST_F(FundingTest, AddsInputsAndChangeAndKeepsTheOutputs)
{
    CMutableTransaction tx;
    tx.vout.emplace_back(25 * COIN / 10, to);
    tx.nLockTime = 7;
    CAmount fee = 0;
    int32_t position = -1;
    std::string error;
    ASSERT_TRUE(FundTx(tx, fee, position, error)) << error;
    ASSERT_NE(position, -1);
    ASSERT_EQ(tx.vout.size(), 2u);
    EXPECT_EQ(tx.vout[1 - position], CTxOut(25 * COIN / 10, to));
    EXPECT_FALSE(tx.vin.empty());
    EXPECT_EQ(tx.nLockTime, 7u);
    // Unsigned: the caller signs.
    for (const CTxIn& input : tx.vin) EXPECT_TRUE(input.scriptWitness.IsNull() && input.scriptSig.empty());
    Sign(sender, tx);
    const CTransactionRef funded = MakeTransactionRef(tx);
    ExpectValid(sender, *funded);
    EXPECT_EQ(PaidFee(sender, *funded), fee);
    EXPECT_EQ(ChangePosition(sender, *funded), position);
    Commit(sender, funded);
}

TEST_F(FundingTest, KeepsAGivenInputFirstAndTakesTheFeeFromMarkedOutputs)
{
    const std::vector<WalletOutput> coins = [&] {
        WalletLock lock(sender.GetWalletMutex());
        std::vector<WalletOutput> out;
        sender.GatherAvailableCoins(out, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);
        return out;
    }();
    // The one-coin output is the preset input; the payment needs more.
    const auto small = std::find_if(coins.begin(), coins.end(), [](const WalletOutput& c) { return GetWalletOutputAmount(c) == COIN; });
    ASSERT_NE(small, coins.end());
    const COutPoint preset = std::get<COutPoint>(GetWalletOutputIndex(*small));

    CMutableTransaction tx;
    tx.vin.emplace_back(preset, CScript(), 0xFFFFFFF0);
    tx.vout.emplace_back(COIN, to);
    tx.vout.emplace_back(15 * COIN / 10, NewReceivingScript(receiver));
    CAmount fee = 0;
    int32_t position = 1;
    std::string error;
    ASSERT_TRUE(FundTx(tx, fee, position, error, false, {0})) << error;
    ASSERT_GE(tx.vin.size(), 2u);
    EXPECT_EQ(tx.vin[0].prevout, preset);
    EXPECT_EQ(tx.vin[0].nSequence, 0xFFFFFFF0u);
    EXPECT_EQ(position, 1);
    ASSERT_EQ(tx.vout.size(), 3u);
    EXPECT_EQ(tx.vout[0].nValue, COIN - fee);
    EXPECT_EQ(tx.vout[2].nValue, 15 * COIN / 10);
    Sign(sender, tx);
    EXPECT_EQ(PaidFee(sender, CTransaction(tx)), fee);
}

TEST_F(FundingTest, LockedInputsAreNotTakenAgain)
{
    CMutableTransaction first;
    first.vout.emplace_back(5 * COIN, to);
    CAmount fee = 0;
    int32_t position = -1;
    std::string error;
    ASSERT_TRUE(FundTx(first, fee, position, error, true)) << error;
    {
        WalletLock lock(sender.GetWalletMutex());
        for (const CTxIn& input : first.vin) EXPECT_TRUE(sender.IsOutputLocked(OutputIndex(input.prevout)));
    }
    // What is left cannot pay the same again.
    CMutableTransaction second;
    second.vout.emplace_back(5 * COIN, to);
    position = -1;
    EXPECT_FALSE(FundTx(second, fee, position, error));
    EXPECT_EQ(error, "Insufficient funds");
    EXPECT_TRUE(second.vin.empty());
    ASSERT_EQ(second.vout.size(), 1u);

    // A preset locked coin is locked again with the rest.
    CMutableTransaction preset;
    preset.vin.push_back(first.vin[0]);
    preset.vout.emplace_back(COIN / 2, to);
    position = -1;
    ASSERT_TRUE(FundTx(preset, fee, position, error, true)) << error;
    EXPECT_EQ(preset.vin[0].prevout, first.vin[0].prevout);
}

TEST_F(FundingTest, NeverSelectsMWEBCoins)
{
    // MWEB coins that could pay the output, as a plain payment shows.
    AddUnchainedMWEBCoin(sender, chain, 50 * COIN, 3);
    const AssemblyResult pegout = Create(sender, {Pay(to, 10 * COIN)}, AtRate(), -1, false);
    EXPECT_TRUE(pegout.tx->m_mweb_tx);

    // Funding may not use them: the given outputs could not be kept.
    CMutableTransaction tx;
    tx.vout.emplace_back(10 * COIN, to);
    CAmount fee = 0;
    int32_t position = -1;
    std::string error;
    CoinControlSettings coin_control = AtRate();
    EXPECT_FALSE(FundTx(tx, fee, position, error, false, {}, coin_control));
    EXPECT_EQ(error, "Insufficient funds");
    EXPECT_TRUE(tx.vin.empty());
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0], CTxOut(10 * COIN, to));

    // What the transparent coins can pay is funded from them alone.
    tx.vout[0].nValue = 4 * COIN;
    ASSERT_TRUE(FundTx(tx, fee, position, error)) << error;
    EXPECT_EQ(tx.vout[1 - position].nValue, 4 * COIN);
    Sign(sender, tx);
    EXPECT_EQ(PaidFee(sender, CTransaction(tx)), fee);
}
