// Fee bumping on the test chain: a replacement that pays more and replaces the original
// in the memory pool, both records marked; every precondition; the user fee-rate tests
// at their boundaries; change and replaceability of the replacement.
#include <wallet/feebumper.h>

#include <util/moneystr.h>
#include <util/rbf.h>
#include <wallet/spend.h>

#include "createtx_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace createtx_test;

namespace {

// Keeps what one bump attempt returned, with the errors cut down to plain strings for easy
// comparison. Both fees start at -1, so a test can tell a fee the call never wrote from one it
// did: a refused build can end with old_fee filled in and new_fee still -1.
struct BumpOutcome {
    FeeBumpResult result;
    std::vector<std::string> errors;
    CAmount old_fee = -1;
    CAmount new_fee = -1;
    CMutableTransaction replacement;
};

// Each test starts with the sender funded by outputs of 1 and 2 COIN and with one unmined,
// replaceable payment of COIN / 2 to the receiver already committed as `original`. Tests may
// commit or mine further, since each gets its own fixture object.
class FeeBumpTest : public WalletsOnChain
{
protected:
    CScript to;
    AssemblyResult original;

    FeeBumpTest()
    {
        Fund(sender, {COIN, 2 * COIN});
        to = NewReceivingScript(receiver);
        original = SendReplaceable(sender, {Pay(to, COIN / 2)});
    }

    // Creates the payment at the rate of AtRate() and commits it, so the wallet has a record to
    // bump. Passing false for replaceable gives the transaction that the BIP 125 check must
    // refuse.
    AssemblyResult SendReplaceable(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                   bool replaceable = true)
    {
        CoinControlSettings coin_control = AtRate();
        coin_control.m_replaceable = replaceable;
        AssemblyResult result = Create(wallet, recipients, coin_control);
        Commit(wallet, result.tx);
        return result;
    }

    // Builds a replacement without signing or committing it, so a test can call this repeatedly on
    // one transaction and start from the same wallet state each time.
    static BumpOutcome Build(CWallet& wallet, const uint256& txid, const CoinControlSettings& coin_control = {})
    {
        BumpOutcome outcome;
        // The list is deliberately not empty on entry. If the call did not clear it, "left over"
        // would show up in the outcome, and the tests that expect no errors or exactly one message
        // would fail.
        std::vector<BilingualText> errors{UntranslatedText("left over")};
        outcome.result =
            BuildFeeBumpTransaction(wallet, txid, coin_control, errors, outcome.old_fee, outcome.new_fee, outcome.replacement);
        for (const BilingualText& error : errors) outcome.errors.push_back(error.original);
        return outcome;
    }

    // Takes the replacement by value and moves only the copy, so the caller can commit the same
    // build again later. The errors parameter stands for problems pending from earlier steps;
    // messages is cleared first and then holds whatever the call left in that list. This overload
    // would hide the base class's Commit(wallet, tx), which SendReplaceable needs, hence the
    // using-declaration after it.
    static FeeBumpResult Commit(CWallet& wallet, const uint256& txid, CMutableTransaction replacement,
                                std::vector<std::string>& messages, uint256& new_txid,
                                std::vector<BilingualText> errors = {})
    {
        const FeeBumpResult result = CommitFeeBumpTransaction(wallet, txid, std::move(replacement), errors, new_txid);
        messages.clear();
        for (const BilingualText& error : errors) messages.push_back(error.original);
        return result;
    }
    using WalletsOnChain::Commit;

    // Throws on an unknown id, so a missing record ends the test instead of dereferencing null.
    // The lock covers just the lookup; the reference is read after it is released, so use it while
    // nothing else is changing the wallet.
    static const CWalletTx& Record(const CWallet& wallet, const uint256& id)
    {
        WalletLock lock(wallet.GetWalletMutex());
        const CWalletTx* wtx = wallet.FindWalletTransaction(id);
        if (wtx == nullptr) throw std::runtime_error("no such record");
        return *wtx;
    }

    // Comparing against a whole one-element list also catches extra messages, which a check of the
    // first error alone would miss.
    static std::vector<std::string> Only(const std::string& message) { return {message}; }
};

// Returns an ordered set because std::includes needs both ranges sorted; it also makes the order
// of the inputs irrelevant.
std::set<COutPoint> Prevouts(const std::vector<CTxIn>& inputs)
{
    std::set<COutPoint> prevouts;
    for (const CTxIn& input : inputs) prevouts.insert(input.prevout);
    return prevouts;
}

} // namespace

TEST_F(FeeBumpTest, ReplacementPaysMoreReplacesTheOriginalAndBothRecordsAreMarked)
{
    const uint256 old_id = original.tx->GetHash();
    EXPECT_TRUE(IsTxFeeBumpable(sender, old_id));

    CoinControlSettings keep_replaceable;
    // Set explicitly because an unset value follows the wallet's default of not signalling, and
    // the check further down that the replacement can itself be bumped would then fail.
    keep_replaceable.m_replaceable = true;
    BumpOutcome bump = Build(sender, old_id, keep_replaceable);
    ASSERT_EQ(bump.result, FeeBumpResult::OK) << (bump.errors.empty() ? "" : bump.errors[0]);
    EXPECT_TRUE(bump.errors.empty());
    EXPECT_EQ(bump.old_fee, original.fee);
    // Every old input is spent again; the receiver is paid the same.
    const std::set<COutPoint> old_inputs = Prevouts(original.tx->vin);
    const std::set<COutPoint> new_inputs = Prevouts(bump.replacement.vin);
    // A subset test, not equality: the replacement may add inputs to pay for the higher fee, but
    // it must keep the old ones so that it conflicts with the original.
    EXPECT_TRUE(std::includes(new_inputs.begin(), new_inputs.end(), old_inputs.begin(), old_inputs.end()));
    EXPECT_EQ(std::count(bump.replacement.vout.begin(), bump.replacement.vout.end(), CTxOut(COIN / 2, to)), 1);
    // The build hands back an unsigned transaction; signing is a separate step that must come
    // before the commit.
    for (const CTxIn& input : bump.replacement.vin) EXPECT_TRUE(input.scriptSig.empty() && input.scriptWitness.IsNull());

    // Signs in place, so the bump.replacement committed below is the signed one and its hash must
    // equal that of signed_tx.
    ASSERT_TRUE(SignFeeBumpTransaction(sender, bump.replacement));
    const CTransactionRef signed_tx = MakeTransactionRef(bump.replacement);
    ExpectValid(sender, *signed_tx);
    EXPECT_EQ(PaidFee(sender, *signed_tx), bump.new_fee);
    // At least the old rate plus the wallet's least increment (the chain's own is lower).
    const CTxFeeRate old_rate(original.fee, static_cast<uint64_t>(TransactionVirtualSize(*original.tx)), 0);
    // Measured on the signed transaction, because signatures count towards the virtual size.
    const CTxFeeRate new_rate(bump.new_fee, static_cast<uint64_t>(TransactionVirtualSize(*signed_tx)), 0);
    EXPECT_GT(new_rate.GetRate(), old_rate.GetRate() + WALLET_MIN_INCREMENTAL_RATE);

    uint256 new_id;
    std::vector<std::string> messages;
    ASSERT_EQ(Commit(sender, old_id, bump.replacement, messages, new_id), FeeBumpResult::OK);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(new_id, signed_tx->GetHash());
    EXPECT_EQ(Record(sender, old_id).mapValue.at("replaced_by_txid"), new_id.ToDisplayHex());
    EXPECT_EQ(Record(sender, new_id).mapValue.at("replaces_txid"), old_id.ToDisplayHex());
    EXPECT_TRUE(chain.InMempool(new_id));
    EXPECT_FALSE(chain.InMempool(old_id));

    // The original cannot be bumped again; its replacement can.
    EXPECT_FALSE(IsTxFeeBumpable(sender, old_id));
    const BumpOutcome again = Build(sender, old_id);
    EXPECT_EQ(again.result, FeeBumpResult::WALLET_FAILURE);
    EXPECT_EQ(again.errors, Only("Cannot bump transaction " + old_id.ToDisplayHex() +
                                 " which was already bumped by transaction " + new_id.ToDisplayHex()));
    EXPECT_TRUE(IsTxFeeBumpable(sender, new_id));

    chain.MineBlock();
    EXPECT_EQ(Trusted(receiver), COIN / 2);
    // The sender started with 3 COIN and gave away COIN / 2 plus the new fee. The original's fee
    // does not appear, since only the replacement was mined.
    EXPECT_EQ(Trusted(sender), 3 * COIN - COIN / 2 - bump.new_fee);
}

TEST_F(FeeBumpTest, ReplaceabilityOfTheReplacement)
{
    const uint256 old_id = original.tx->GetHash();
    for (const std::optional<bool> replaceable : {std::optional<bool>(false), std::optional<bool>(true),
                                                   std::optional<bool>()}) {
        CoinControlSettings coin_control;
        coin_control.m_replaceable = replaceable;
        const BumpOutcome bump = Build(sender, old_id, coin_control);
        ASSERT_EQ(bump.result, FeeBumpResult::OK);
        // Unset follows the wallet, which does not signal by default.
        const uint32_t expected = replaceable.value_or(false) ? 0xfffffffd : 0xfffffffe;
        // By BIP 125 an input signals replaceability with a sequence number of at most 0xfffffffd.
        // 0xfffffffe is one too high to signal but still leaves lock time in force, which
        // 0xffffffff on all inputs would not.
        for (const CTxIn& input : bump.replacement.vin) EXPECT_EQ(input.nSequence, expected);
    }
}

// The steps share one sender and build on each other: a later step relies on the children and
// records left by earlier ones, and mining comes last because it changes the answer for every
// pending transaction. Reordering them changes which refusal comes first.
TEST_F(FeeBumpTest, Preconditions)
{
    const uint256 old_id = original.tx->GetHash();
    uint256 new_id;
    std::vector<std::string> messages;

    // Unknown and zero ids.
    const BumpOutcome unknown = Build(sender, HashOf(0x42));
    EXPECT_EQ(unknown.result, FeeBumpResult::BAD_ADDRESS_OR_KEY);
    EXPECT_EQ(unknown.errors, Only("Invalid or non-wallet transaction id"));
    // The commit reports the same text as the build for an unknown id but under a different code,
    // OTHER_FAILURE instead of BAD_ADDRESS_OR_KEY.
    for (const uint256& id : {HashOf(0x42), uint256()}) {
        EXPECT_EQ(Commit(sender, id, CMutableTransaction(*original.tx), messages, new_id), FeeBumpResult::OTHER_FAILURE);
        EXPECT_EQ(messages, Only("Invalid or non-wallet transaction id"));
    }

    // Pending errors of a failed build or sign stop the commit; nothing is stored.
    const BumpOutcome bump = Build(sender, old_id);
    ASSERT_EQ(bump.result, FeeBumpResult::OK);
    // Baseline for both record counts below.
    const size_t records = sender.mapWallet.size();
    EXPECT_EQ(Commit(sender, old_id, bump.replacement, messages, new_id, {UntranslatedText("earlier")}),
              FeeBumpResult::OTHER_FAILURE);
    // The pending error comes back unchanged and alone, with nothing added by the refused commit.
    EXPECT_EQ(messages, Only("earlier"));
    EXPECT_EQ(sender.mapWallet.size(), records);

    // A transaction that does not signal replaceability.
    const AssemblyResult final_tx = SendReplaceable(sender, {Pay(to, COIN / 10)}, false);
    const BumpOutcome not_replaceable = Build(sender, final_tx.tx->GetHash());
    EXPECT_EQ(not_replaceable.result, FeeBumpResult::WALLET_FAILURE);
    EXPECT_EQ(not_replaceable.errors, Only("Transaction is not BIP 125 replaceable"));

    // Seen from the receiver, the inputs are someone else's.
    const BumpOutcome foreign = Build(receiver, old_id);
    EXPECT_EQ(foreign.result, FeeBumpResult::WALLET_FAILURE);
    EXPECT_EQ(foreign.errors, Only("Transaction contains inputs that don't belong to this wallet"));

    // A child in the memory pool that the wallet does not know: the receiver spends its
    // payment.
    uint32_t paid = 0;
    while (original.tx->vout[paid].scriptPubKey != to) ++paid;
    // The child pays a script that is not the sender's, so the sender's wallet has no record of it
    // and only the memory pool can reveal it. `paid` was searched for because the payment's
    // position among the outputs is not assumed.
    chain.SpendWalletCoins(receiver, {COutPoint(old_id, paid)}, {CTxOut(COIN / 4, testchain::AnyoneScript())});
    const BumpOutcome mempool_child = Build(sender, old_id);
    EXPECT_EQ(mempool_child.result, FeeBumpResult::BAD_PARAMETER);
    EXPECT_EQ(mempool_child.errors, Only("Transaction has descendants in the mempool"));
    // The build made before the child appeared no longer commits.
    EXPECT_EQ(Commit(sender, old_id, bump.replacement, messages, new_id), FeeBumpResult::BAD_PARAMETER);
    EXPECT_EQ(messages, Only("Transaction has descendants in the mempool"));
    // The one extra record is final_tx. Neither the refused commit nor the receiver's child added
    // anything to the sender's wallet.
    EXPECT_EQ(sender.mapWallet.size(), records + 1);

    // A child of the wallet's own: it spends the change.
    const AssemblyResult second = SendReplaceable(sender, {Pay(to, COIN / 10)});
    CoinControlSettings spend_change = AtRate();
    // Selecting the change output of `second` forces the new payment to be its child; free coin
    // selection could pick another coin.
    spend_change.m_selected.insert(OutputIndex(COutPoint(second.tx->GetHash(), second.change_position)));
    spend_change.m_replaceable = true;
    const CTransactionRef child = Create(sender, {Pay(to, COIN / 100)}, spend_change).tx;
    Commit(sender, child);
    // This child is a record of the sender's own, so the refusal names the wallet and not the
    // memory pool.
    const BumpOutcome wallet_child = Build(sender, second.tx->GetHash());
    EXPECT_EQ(wallet_child.result, FeeBumpResult::BAD_PARAMETER);
    EXPECT_EQ(wallet_child.errors, Only("Transaction has descendants in the wallet"));

    // Mined, whatever its sequence numbers.
    chain.MineBlock();
    // final_tx was refused earlier for not being replaceable and is now refused for being mined,
    // which shows that the mined check comes first.
    for (const uint256& id : {child->GetHash(), final_tx.tx->GetHash()}) {
        const BumpOutcome mined = Build(sender, id);
        EXPECT_EQ(mined.result, FeeBumpResult::WALLET_FAILURE);
        EXPECT_EQ(mined.errors, Only("Transaction has been mined, or is conflicted with a mined transaction"));
    }
}

// The fee limits are tried one at a time on the same original. Nothing is committed, so each build
// sees the same transaction; the node and wallet settings changed for one limit are put back
// before the next wherever they would get in its way.
TEST_F(FeeBumpTest, UserFeeRateAtItsBoundaries)
{
    const uint256 old_id = original.tx->GetHash();
    int64_t size;
    {
        WalletLock lock(sender.GetWalletMutex());
        // The fee limits are computed on this estimated maximum signed size, not on the actual
        // size of the original, so the expected values must use it too. The estimate needs the
        // wallet lock.
        size = EstimateMaxSignedTxSize(*original.tx, sender, false);
    }
    ASSERT_GT(size, 0);
    const auto at_rate = [&](CAmount rate) {
        CoinControlSettings coin_control;
        coin_control.m_fee_rate = CTxFeeRate(rate);
        return Build(sender, old_id, coin_control);
    };

    // The old part at the old rate plus 5000 per 1000 bytes, whatever the node's rate.
    const CTxFeeRate old_rate(original.fee, static_cast<uint64_t>(TransactionVirtualSize(*original.tx)), 0);
    // The old rate applied to the estimated size, which can differ from the fee actually paid. The
    // error text quotes this figure as oldFee, while the old_fee output is original.fee.
    const CAmount old_part = old_rate.FeeForSize(size);
    const CAmount incremental = CTxFeeRate(WALLET_MIN_INCREMENTAL_RATE).FeeForSize(size);
    // Finds the lowest rate whose fee reaches the required total. Fees are whole units, so
    // neighbouring rates can share a fee: at a size of 200, a rate step of 5 moves the fee by one.
    CAmount exact_rate = 0;
    while (CTxFeeRate(exact_rate).FeeForSize(size) < old_part + incremental) ++exact_rate;
    // Guards the search: at sizes above 1000 one rate step could jump past the total, and the
    // boundary would not be hit exactly.
    ASSERT_EQ(CTxFeeRate(exact_rate).FeeForSize(size), old_part + incremental);
    // Walks down to the highest rate that gives a smaller fee, which the next assertion requires
    // to be exactly one unit short.
    CAmount short_rate = exact_rate;
    while (CTxFeeRate(short_rate).FeeForSize(size) == old_part + incremental) --short_rate;
    ASSERT_EQ(CTxFeeRate(short_rate).FeeForSize(size), old_part + incremental - 1);

    const BumpOutcome exact = at_rate(exact_rate);
    EXPECT_EQ(exact.result, FeeBumpResult::OK) << (exact.errors.empty() ? "" : exact.errors[0]);
    const BumpOutcome short_fee = at_rate(short_rate);
    EXPECT_EQ(short_fee.result, FeeBumpResult::BAD_PARAMETER);
    EXPECT_EQ(short_fee.errors,
              Only("Insufficient total fee " + FormatCoinAmount(CTxFeeRate(short_rate).FeeForSize(size)) +
                   ", must be at least " + FormatCoinAmount(old_part + incremental) + " (oldFee " +
                   FormatCoinAmount(old_part) + " + incrementalFee " + FormatCoinAmount(incremental) + ")"));
    // The old fee is reported even when a fee test fails.
    EXPECT_EQ(short_fee.old_fee, original.fee);
    // The refusal comes before any new fee is reported, so the starting value remains.
    EXPECT_EQ(short_fee.new_fee, -1);

    // The memory pool's floor: equal passes, below fails.
    chain.SetMempoolMinFeeRate(CTxFeeRate(exact_rate + 1000));
    EXPECT_EQ(at_rate(exact_rate + 1000).result, FeeBumpResult::OK);
    // The floor compares rates, not fees, so a rate one below it fails even if both round to the
    // same fee for this size.
    const BumpOutcome below_floor = at_rate(exact_rate + 999);
    EXPECT_EQ(below_floor.result, FeeBumpResult::WALLET_FAILURE);
    EXPECT_EQ(below_floor.errors, Only("New fee rate (" + FormatCoinAmount(exact_rate + 999) +
                                       ") is lower than the minimum fee rate (" + FormatCoinAmount(exact_rate + 1000) +
                                       ") to get into the mempool -- "));
    // Lifts the floor again; exact_rate lies below it and would be stopped there before reaching
    // the wallet's own limits.
    chain.SetMempoolMinFeeRate(CTxFeeRate(0));

    // The wallet's required fee and its largest fee.
    sender.m_minimum_fee_rate = CTxFeeRate(10 * exact_rate);
    // The rate that passed above now fails, because the wallet demands ten times as much.
    const BumpOutcome required = at_rate(exact_rate);
    EXPECT_EQ(required.result, FeeBumpResult::BAD_PARAMETER);
    EXPECT_EQ(required.errors, Only("Insufficient total fee (cannot be less than required fee " +
                                    FormatCoinAmount(CTxFeeRate(10 * exact_rate).FeeForSize(size)) + ")"));
    // Restored so that the next refusal can come only from the largest fee, set one unit below
    // what exact_rate costs.
    sender.m_minimum_fee_rate = CTxFeeRate(TEST_FEE_RATE);
    sender.m_max_tx_fee = CTxFeeRate(exact_rate).FeeForSize(size) - 1;
    const BumpOutcome too_high = at_rate(exact_rate);
    EXPECT_EQ(too_high.result, FeeBumpResult::WALLET_FAILURE);
    EXPECT_EQ(too_high.errors, Only("Specified or calculated fee " +
                                    FormatCoinAmount(CTxFeeRate(exact_rate).FeeForSize(size)) +
                                    " is too high (cannot be higher than -maxtxfee " +
                                    FormatCoinAmount(sender.m_max_tx_fee) + ")"));
    // The estimating branch leaves the largest fee to creation, which refuses it there.
    const BumpOutcome estimated = Build(sender, old_id);
    EXPECT_EQ(estimated.result, FeeBumpResult::WALLET_FAILURE);
    EXPECT_EQ(estimated.errors,
              Only("Unable to create transaction. Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"));
}

// Spends the 2 COIN output into a payment and two change outputs, COIN / 2 + COIN / 2 + (COIN -
// 10000), leaving a fee of 10000. In the replacement the payment survives, the first change script
// disappears and the last one is used again.
TEST_F(FeeBumpTest, OnlyTheLastChangeOutputStaysChange)
{
    const COutPoint coin = [&] {
        WalletLock lock(sender.GetWalletMutex());
        std::vector<WalletOutput> coins;
        sender.GatherAvailableCoins(coins, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);
        for (const WalletOutput& c : coins) {
            if (GetWalletOutputAmount(c) == 2 * COIN) return std::get<COutPoint>(GetWalletOutputIndex(c));
        }
        // Reached if the fixture's payment had already used the 2 COIN output; throwing stops the
        // test before it works with a wrong coin.
        throw std::runtime_error("no 2-coin output");
    }();
    const CScript first_change = NewChangeScript(sender);
    const CScript last_change = NewChangeScript(sender);
    const CTransactionRef two_changes = chain.SpendWalletCoins(
        sender, {coin}, {CTxOut(COIN / 2, to), CTxOut(COIN / 2, first_change), CTxOut(COIN - 10000, last_change)}, true,
        0xfffffffd);
    const BumpOutcome bump = Build(sender, two_changes->GetHash());
    ASSERT_EQ(bump.result, FeeBumpResult::OK) << (bump.errors.empty() ? "" : bump.errors[0]);
    size_t first = 0;
    size_t last = 0;
    for (const CTxOut& output : bump.replacement.vout) {
        // Adds the comparison result as 0 or 1, so these are counts and a duplicated output would
        // show up as 2.
        first += output.scriptPubKey == first_change;
        last += output.scriptPubKey == last_change;
    }
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(std::count(bump.replacement.vout.begin(), bump.replacement.vout.end(), CTxOut(COIN / 2, to)), 1);
}

// A bare OP_RETURN script has no address to turn back into a recipient, so the build stops with a
// code alone. The empty list also shows that the entry Build put there was removed.
TEST_F(FeeBumpTest, ADataOutputHasNoDestination)
{
    CScript data;
    data << OP_RETURN;
    const AssemblyResult with_data = SendReplaceable(sender, {Pay(to, COIN / 10), Pay(data, 0)});
    const BumpOutcome bump = Build(sender, with_data.tx->GetHash());
    EXPECT_EQ(bump.result, FeeBumpResult::BAD_ADDRESS_OR_KEY);
    EXPECT_TRUE(bump.errors.empty());
    EXPECT_EQ(bump.new_fee, -1);
}

// A wallet that watches a script it cannot sign for: the user-rate branch cannot size
// the transaction and says so.
TEST(FeeBumpWatchOnly, AnUnestimableSizeIsRefusedWithAMessage)
{
    SelectTestChain();
    EnsureSigningContext();
    TestChain chain;
    chain.MakeChain(110);
    TestWallet tw(&chain);
    CWallet& w = *tw.wallet;
    // The key stays local to the test; the wallet is given only the script, so it can recognise
    // the output but not sign for it.
    CKey key;
    key.GenerateRandom(true);
    const CScript watched = ScriptForDestination(PKHash(key.DerivePubKey()));
    CTransactionRef spend;
    {
        // Held for the whole setup, which changes wallet records directly, and released at the end
        // of the block before the bump is built.
        WalletLock lock(w.GetWalletMutex());
        w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
        ASSERT_TRUE(w.AddWalletFlags(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
        w.ObtainLegacyScriptPubKeyMan();
        ASSERT_TRUE(w.AddWatchedOutputScripts("", {ScriptOrStealthAddress(watched)}, false, false, 0));
        const CTransactionRef funding = MakeTx({COutPoint(HashOf(0x71), 0)}, {CTxOut(COIN, watched)});
        ASSERT_TRUE(LoadRecord(w, funding, ConfirmedAt(chain, 100)));
        CMutableTransaction mtx;
        // The sequence number signals replaceability, so the BIP 125 check does not refuse first.
        // The empty script leaves the input unsigned.
        mtx.vin.emplace_back(COutPoint(funding->GetHash(), 0), CScript(), 0xfffffffd);
        mtx.vout.emplace_back(COIN - 10000, ScriptOf(9));
        spend = MakeTransactionRef(std::move(mtx));
        // Loaded without a confirmation, so it counts as unmined and can still be considered for a
        // bump.
        ASSERT_TRUE(LoadRecord(w, spend));
    }
    std::vector<BilingualText> errors;
    CAmount old_fee = -1;
    CAmount new_fee = -1;
    CMutableTransaction replacement;
    CoinControlSettings coin_control;
    // Setting a rate selects the user-rate branch, where the size estimate is needed to work out
    // the fee.
    coin_control.m_fee_rate = CTxFeeRate(20000);
    EXPECT_EQ(BuildFeeBumpTransaction(w, spend->GetHash(), coin_control, errors, old_fee, new_fee, replacement),
              FeeBumpResult::WALLET_FAILURE);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].original, "Unable to estimate the size of transaction " + spend->GetHash().ToDisplayHex());
    // COIN in and COIN - 10000 out. The old fee is reported even though the size estimate fails.
    EXPECT_EQ(old_fee, 10000);
}
