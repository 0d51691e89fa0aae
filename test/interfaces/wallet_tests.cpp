// The wallet interface over one wallet and the views it copies out: transaction,
// output, status, balance, address-book and coin views with their MWEB parts, and the
// operations that do work of their own (reservations, fees, try-locks, misses).
#include <interfaces/wallet.h>

#include <mweb/mweb_wallet.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/receive.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <wallet/fake_keys_wallet.h>

#include <gtest/gtest.h>


using namespace wallet_test;

namespace {

constexpr OwnershipType NONE = OwnershipType::NONE;
constexpr OwnershipType SPENDABLE = OwnershipType::SPENDABLE;
constexpr OwnershipType WATCH_ONLY = OwnershipType::WATCH_ONLY;
// Both ownership bits together. As a filter it takes in coins of either kind, and as an answer it
// describes something that is spendable and watched at once.
constexpr OwnershipType ALL = OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE;

// The interface of a wallet the test owns.
std::unique_ptr<interfaces::Wallet> InterfaceOf(CWallet& wallet)
{
    // The deleter does nothing, so the returned interface shares a pointer without owning the
    // wallet. The wallet has to outlive the interface and whatever took a copy of that pointer.
    // The test about a reservation keeping its wallet alive needs real ownership and therefore
    // builds its interface without this helper.
    return interfaces::MakeWalletInterface(std::shared_ptr<CWallet>(&wallet, [](CWallet*) {}));
}

// Places an interface over the fixture's wallet w. Tests put state in through w, keys and chain,
// then read it back through iface, so a value that differs points at the copying or the locking in
// the interface.
class WalletViewTest : public FakeKeysWalletTest
{
protected:
    // The base class is constructed before this member and destroyed after it, which keeps w valid
    // for as long as the non-owning interface exists.
    std::unique_ptr<interfaces::Wallet> iface = InterfaceOf(w);

    WalletViewTest() : FakeKeysWalletTest("") {}
};

} // namespace

// One transaction mixes both sides: it spends a plain output and an MWEB coin, and creates plain
// change, a peg-in, three MWEB outputs known to different degrees and two peg-outs. The lists in
// the view are then checked against each other position by position.
TEST_F(WalletViewTest, TransactionViewOfAnMWEBTransaction)
{
    const CScript funding_script = Own(0x01);
    const CScript change = Own(0x02);
    const CScript own_pegout = Own(0x03);
    const StealthAddress own_address(PublicKey::Random(), PublicKey::Random());
    // The address consists of random keys, so it belongs to the wallet solely because the key
    // manager's table says so here.
    keys.owned[ScriptOrStealthAddress(own_address)] = SPENDABLE;

    const CWalletTx& funding = Load(MakeTx({ForeignOutPoint()}, {CTxOut(10 * COIN, funding_script)}), At(190));
    // Stored under the id that the transaction's MWEB input names below. The input carries no
    // amount the test could read, so this record supplies the 4 coins counted in the debit.
    StoreCoin(MWHashOf(0x10), 4 * COIN, 4, own_address);
    const Output with_address = DummyOutput();
    const Output without_address = DummyOutput();
    const Output unknown = DummyOutput();
    // The next two calls make two of the three outputs known to the wallet, one with an address
    // and one without. The third is left out on purpose, to show what a view holds when no coin
    // record exists.
    StoreCoin(with_address.GetOutputID(), 3 * COIN, 5, own_address);
    StoreCoin(without_address.GetOutputID(), 2 * COIN, 9, std::nullopt);
    const Kernel pegin = PegInKernel(2 * COIN);
    // The first peg-out pays a script nobody registered and the second pays one made by Own, so
    // the ownership list has to come out mixed and in kernel order.
    const Kernel pegout = PegOutKernel({PegOutCoin(COIN / 2, ScriptOf(0x90)), PegOutCoin(COIN / 4, own_pegout)});
    // Position 0 in vout is the peg-in, whose 2 coins match the peg-in kernel, and position 1 is
    // the change. The first output view must therefore carry n = 1, although it sits at position 0
    // in the list.
    const CTransactionRef tx =
        MakeTx({COutPoint(funding.GetHash(), 0)}, {CTxOut(2 * COIN, PegInScriptFor(pegin)), CTxOut(COIN, change)},
               MakeMWEBTx({DummyInput(MWHashOf(0x10))}, {with_address, without_address, unknown}, {pegin, pegout}));
    CWalletTx& wtx = Load(tx, At(195), 1600000123);
    wtx.mapValue["comment"] = "mixed";

    const interfaces::WalletTxView view = interfaces::MakeWalletTxView(w, wtx);
    EXPECT_EQ(view.tx, tx);
    ASSERT_EQ(view.inputs.size(), 2u);
    EXPECT_FALSE(view.inputs[0].IsMWEB());
    EXPECT_EQ(view.inputs[1].GetMWEBOutputId(), MWHashOf(0x10));
    // Ownership runs parallel to the inputs: the plain input comes first and the MWEB input after
    // it. The first is owned through its script, the second through the stored coin.
    EXPECT_EQ(view.input_ownership, (std::vector<OwnershipType>{SPENDABLE, SPENDABLE}));

    // The peg-in output is in the transaction but in none of the output lists.
    ASSERT_EQ(view.outputs.size(), 4u);
    // Four views are the change plus the three MWEB outputs. The three lists share positions, so
    // an entry added to or left out of one of them would shift the meaning of the others.
    ASSERT_EQ(view.output_ownership.size(), 4u);
    ASSERT_EQ(view.output_destination_ownership.size(), 4u);
    EXPECT_EQ(view.output_ownership[0], SPENDABLE);
    EXPECT_EQ(view.output_destination_ownership[0], SPENDABLE);
    EXPECT_EQ(view.outputs[0].index, OutputIndex(COutPoint(tx->GetHash(), 1)));
    EXPECT_EQ(view.outputs[0].receiver, ScriptOrStealthAddress(change));
    EXPECT_EQ(view.outputs[0].value, COIN);
    // The MWEB outputs come in the body's order; find each by its id.
    const auto mweb_view = [&](const Output& output) {
        // The search starts at 1 because position 0 is the plain change output, checked just
        // above.
        for (size_t i = 1; i < view.outputs.size(); ++i) {
            if (view.outputs[i].index == OutputIndex(output.GetOutputID())) return i;
        }
        // ADD_FAILURE records the failure but does not stop the test. Returning 0 gives the caller
        // a valid position, since the list was already asserted to hold four entries.
        ADD_FAILURE() << "no view of the output";
        return size_t{0};
    };
    const size_t a = mweb_view(with_address);
    EXPECT_EQ(view.outputs[a].receiver, ScriptOrStealthAddress(own_address));
    EXPECT_EQ(view.outputs[a].value, 3 * COIN);
    EXPECT_EQ(view.output_destination_ownership[a], SPENDABLE);
    // A known coin whose address cannot be had: its amount, an empty receiver.
    const size_t b = mweb_view(without_address);
    EXPECT_EQ(view.outputs[b].value, 2 * COIN);
    EXPECT_EQ(view.outputs[b].receiver, ScriptOrStealthAddress(CScript()));
    // The two ownership lists answer different questions. The stored coin makes the output itself
    // spendable, while without an address there is no destination to find an owner for, hence NONE
    // on the next line.
    EXPECT_EQ(view.output_ownership[b], SPENDABLE);
    EXPECT_EQ(view.output_destination_ownership[b], NONE);
    // An unknown coin: nothing but its index.
    const size_t c = mweb_view(unknown);
    EXPECT_EQ(view.outputs[c].value, 0);
    EXPECT_EQ(view.outputs[c].receiver, ScriptOrStealthAddress(CScript()));
    EXPECT_EQ(view.output_ownership[c], NONE);
    EXPECT_EQ(view.output_destination_ownership[c], NONE);
    // Time and depth belong to the transaction, so even the output with no coin record has them.
    // With the tip at 200, a transaction in block 195 has depth 200 - 195 + 1 = 6.
    for (const interfaces::WalletTxOutView& out : view.outputs) {
        EXPECT_EQ(out.time, 1600000123);
        EXPECT_EQ(out.depth, TIP - 195 + 1);
        EXPECT_FALSE(out.is_spent);
    }

    ASSERT_EQ(view.pegouts.size(), 2u);
    EXPECT_EQ(view.pegouts[0].GetAmount(), COIN / 2);
    EXPECT_EQ(view.pegout_ownership, (std::vector<OwnershipType>{NONE, SPENDABLE}));

    EXPECT_EQ(view.credit, wtx.GetCreditIfMature(static_cast<unsigned int>(ALL)));
    // The debit joins both sides: 10 coins from the funding output and 4 from the MWEB coin.
    EXPECT_EQ(view.debit, 14 * COIN);
    EXPECT_EQ(view.change, wtx.GetChangeCached());
    EXPECT_EQ(view.fee, wtx.SentFee(ALL));
    EXPECT_EQ(view.time, 1600000123);
    EXPECT_EQ(view.map_values, wtx.mapValue);
    EXPECT_FALSE(view.is_coinbase);
    EXPECT_FALSE(view.is_hogex);
    EXPECT_EQ(view.wallet_tx_hash, tx->GetHash());
}

// Covers the coinbase and hogex flags, then records whose transaction is empty and whose whole
// content comes from the MWEB data attached to them.
TEST_F(WalletViewTest, TransactionViewsWithoutMWEBDataAndOfMWEBOnlyRecords)
{
    const CScript mine = Own(0x01);
    CMutableTransaction coinbase;
    // A single input with a null outpoint is what makes a transaction a coinbase. It refers to no
    // earlier output, so its ownership is NONE, yet it still takes a place in the ownership list.
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vout = {CTxOut(50 * COIN, mine)};
    const interfaces::WalletTxView coinbase_view =
        interfaces::MakeWalletTxView(w, Load(MakeTransactionRef(coinbase), At(150)));
    EXPECT_TRUE(coinbase_view.is_coinbase);
    EXPECT_TRUE(coinbase_view.pegouts.empty());
    EXPECT_TRUE(coinbase_view.pegout_ownership.empty());
    EXPECT_EQ(coinbase_view.input_ownership, std::vector<OwnershipType>{NONE});

    CMutableTransaction hogex;
    hogex.vin.emplace_back(ForeignOutPoint());
    hogex.vout = {CTxOut(COIN, mine)};
    hogex.m_is_hogex = true;
    EXPECT_TRUE(interfaces::MakeWalletTxView(w, Load(MakeTransactionRef(hogex), At(150))).is_hogex);

    const mw::Coin coin = StoreCoin(MWHashOf(0x20), 5 * COIN, 3, std::nullopt);
    const CWalletTx& received =
        Load(MakeTransactionRef(CMutableTransaction()), At(190), 0, MWEB::WalletTxData::ReceivedCoin(coin));
    const interfaces::WalletTxView view = interfaces::MakeWalletTxView(w, received);
    // Both MWEB-only records in this test wrap the same empty transaction and so have the same
    // transaction hash. The hash kept in the MWEB data is what tells such records apart.
    EXPECT_EQ(view.wallet_tx_hash, received.m_mweb_info->hash);
    EXPECT_TRUE(view.inputs.empty());
    ASSERT_EQ(view.outputs.size(), 1u);
    EXPECT_EQ(view.outputs[0].index, OutputIndex(MWHashOf(0x20)));
    EXPECT_EQ(view.outputs[0].value, 5 * COIN);
    EXPECT_EQ(view.credit, 5 * COIN);

    // The spent record below names its coin by id alone. The coin has to be in the store first,
    // because the input's ownership and the debit of 6 coins are found through it.
    StoreCoin(MWHashOf(0x21), 6 * COIN, 4, std::nullopt);
    const CWalletTx& spent = Load(MakeTransactionRef(CMutableTransaction()), Confirmation(), 0,
                                  MWEB::WalletTxData::SpentOutput(MWHashOf(0x21)));
    const interfaces::WalletTxView spent_view = interfaces::MakeWalletTxView(w, spent);
    ASSERT_EQ(spent_view.inputs.size(), 1u);
    EXPECT_EQ(spent_view.inputs[0].GetMWEBOutputId(), MWHashOf(0x21));
    EXPECT_EQ(spent_view.input_ownership, std::vector<OwnershipType>{SPENDABLE});
    EXPECT_EQ(spent_view.debit, 6 * COIN);
}

// Passes the same output variables through four lookups. The miss must leave them as they were,
// and each hit must overwrite what the previous one left behind.
TEST_F(WalletViewTest, TransactionDetailsAndTheirStatus)
{
    interfaces::WalletTxStatusView status;
    // The starting values here and below are ones the miss must hand back unchanged. A depth of 77
    // and a block count of -5 match nothing in this wallet, so a stray write would show.
    status.depth = 77;
    std::vector<std::pair<std::string, std::string>> order_form{{"kept", "as is"}};
    bool in_mempool = true;
    int num_blocks = -5;
    const interfaces::WalletTxView missing =
        iface->transactionDetails(HashOf(0x42), status, order_form, in_mempool, num_blocks);
    EXPECT_EQ(missing.tx, nullptr);
    EXPECT_TRUE(missing.outputs.empty());
    EXPECT_TRUE(missing.wallet_tx_hash.IsNull());
    EXPECT_EQ(missing.credit, 0);
    EXPECT_EQ(status.depth, 77);
    EXPECT_EQ(order_form.size(), 1u);
    EXPECT_TRUE(in_mempool);
    EXPECT_EQ(num_blocks, -5);

    const CScript mine = Own(0x01);
    CMutableTransaction pending_tx;
    pending_tx.vin.emplace_back(ForeignOutPoint());
    // A lock time has no effect when all inputs have the final sequence number, so this input
    // needs a lower one. The lock time of 5000 is read as a height, far above the tip at 200,
    // which makes the transaction not final.
    pending_tx.vin[0].nSequence = 0;
    pending_tx.vout = {CTxOut(COIN, mine)};
    pending_tx.nLockTime = 5000;
    CWalletTx& pending = Load(MakeTransactionRef(pending_tx), Confirmation(), 1234);
    pending.vOrderForm = {{"Message", "hi"}};
    // Set by hand, as nothing in this test hands the transaction to a mempool. The lookup is
    // expected to report this flag.
    pending.m_in_mempool = true;
    iface->transactionDetails(pending.GetHash(), status, order_form, in_mempool, num_blocks);
    // The largest 32-bit int stands for having no block. Code that sorts or compares heights will
    // see unconfirmed transactions above every real height.
    EXPECT_EQ(status.confirmed_height, 2147483647);
    EXPECT_EQ(status.depth, 0);
    EXPECT_FALSE(status.is_confirmed);
    EXPECT_EQ(status.received_time, 1234u);
    EXPECT_EQ(status.lock_time, 5000u);
    EXPECT_FALSE(status.is_final);
    EXPECT_FALSE(status.is_trusted);
    EXPECT_FALSE(status.is_abandoned);
    EXPECT_EQ(order_form, pending.vOrderForm);
    EXPECT_TRUE(in_mempool);
    // This is the height of the wallet's last processed block and has nothing to do with the
    // transaction asked for.
    EXPECT_EQ(num_blocks, TIP);

    const CWalletTx& conflicted =
        Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}),
             Confirmation(ConfirmStatus::CONFLICTED, TIP - 2, chain.BlockHashAt(TIP - 2), 0));
    iface->transactionDetails(conflicted.GetHash(), status, order_form, in_mempool, num_blocks);
    // A conflicted transaction counts its depth downwards from the block that holds the conflict:
    // block 198 under a tip of 200 gives -(200 - 198 + 1) = -3. The height reported next is that
    // of the conflicting block, which is why is_confirmed has to be read along with it.
    EXPECT_EQ(status.depth, -3);
    EXPECT_EQ(status.confirmed_height, TIP - 2);
    EXPECT_FALSE(status.is_confirmed);
    EXPECT_FALSE(in_mempool);

    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vout = {CTxOut(50 * COIN, mine)};
    const CWalletTx& mined = Load(MakeTransactionRef(coinbase), At(TIP - 9));
    const interfaces::WalletTxView view =
        iface->transactionDetails(mined.GetHash(), status, order_form, in_mempool, num_blocks);
    EXPECT_EQ(view.tx, mined.tx);
    EXPECT_EQ(status.confirmed_height, TIP - 9);
    EXPECT_EQ(status.depth, 10);
    // A coinbase at height 191 has depth 200 - 191 + 1 = 10. It can be spent at depth 101, which
    // is 100 blocks of maturity plus its own, so 101 - 10 = 91 blocks are left.
    EXPECT_EQ(status.maturity_blocks_left, 91);
    EXPECT_TRUE(status.is_confirmed);
    EXPECT_TRUE(status.is_coinbase);
    EXPECT_TRUE(status.is_final);
    EXPECT_TRUE(status.is_trusted);
}

TEST_F(WalletViewTest, MissingTransactionsGiveNothing)
{
    EXPECT_EQ(iface->findTransaction(HashOf(0x42)), nullptr);
    EXPECT_TRUE(iface->transactionRecordsFor(HashOf(0x42)).empty());
    const CWalletTx& wtx = Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, Own(0x01))}), At(190));
    // Compares shared pointers, not contents: the interface hands out the very transaction object
    // the wallet record holds.
    EXPECT_EQ(iface->findTransaction(wtx.GetHash()), wtx.tx);
    EXPECT_EQ(iface->transactionRecordsFor(wtx.GetHash()).size(), 1u);
    EXPECT_EQ(iface->transactionRecords().size(), 1u);
}

// Callers match answers to questions by position, so a miss has to fill its place with a default
// view instead of being dropped. The query mixes hits and misses to catch any shift.
TEST_F(WalletViewTest, CoinsForGivesOneViewPerIndexAndDefaultsForMisses)
{
    const CScript mine = Own(0x01);
    const CWalletTx& confirmed = Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine), CTxOut(2 * COIN, mine)}), At(190));
    // Its conflict is in the tip block, so its real depth is -(200 - 200 + 1) = -1, the same
    // number a default view carries.
    const CWalletTx& conflicted =
        Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}),
             Confirmation(ConfirmStatus::CONFLICTED, TIP, chain.BlockHashAt(TIP), 0));
    const mw::Coin coin = StoreCoin(MWHashOf(0x30), 7 * COIN, 3, std::nullopt);
    Load(MakeTransactionRef(CMutableTransaction()), At(195), 0, MWEB::WalletTxData::ReceivedCoin(coin));
    // The second output is spent by a confirmed wallet transaction.
    Load(MakeTx({COutPoint(confirmed.GetHash(), 1)}, {CTxOut(COIN, ScriptOf(0x90))}), At(196));

    const std::vector<interfaces::WalletTxOutView> views = iface->coinsFor({
        COutPoint(confirmed.GetHash(), 0),
        COutPoint(HashOf(0x77), 0),
        COutPoint(conflicted.GetHash(), 0),
        COutPoint(confirmed.GetHash(), 5),
        MWHashOf(0x30),
        COutPoint(confirmed.GetHash(), 1),
    });
    ASSERT_EQ(views.size(), 6u);
    EXPECT_EQ(views[0].value, COIN);
    // The tip is at 200 and the transaction in block 190, so the depth is 200 - 190 + 1 = 11. The
    // MWEB record in block 195 gives 6 in the same way.
    EXPECT_EQ(views[0].depth, 11);
    EXPECT_EQ(views[0].output.GetTxOut().scriptPubKey, mine);
    EXPECT_FALSE(views[0].is_spent);
    // Three kinds of miss: an unknown transaction, a conflicted one, and an output number past the
    // end of vout. Depth -1 alone would not prove the conflicted case, so the zero value and null
    // index show that the view is the default. The index asked for is not echoed back, which
    // leaves the position as the link to the question.
    for (size_t i : {1, 2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i].depth, -1);
        EXPECT_EQ(views[i].value, 0);
        EXPECT_EQ(views[i].index, OutputIndex(COutPoint()));
        EXPECT_TRUE(std::get<COutPoint>(views[i].output.GetIndex()).IsNull());
    }
    EXPECT_EQ(views[4].value, 7 * COIN);
    EXPECT_EQ(views[4].depth, 6);
    // A spent output still counts as a hit. It is marked as spent and not replaced by a default
    // view, unlike the misses above.
    EXPECT_TRUE(views[5].is_spent);
}

TEST_F(WalletViewTest, ThreadsHoldingTheWalletMakeTryBalancesReturnAtOnce)
{
    const CScript mine = Own(0x01);
    Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}), At(190));
    interfaces::WalletBalanceView balances;
    // No balance can be negative, so finding -1 again after the failed call proves that nothing
    // was written.
    balances.spendable_trusted = -1;
    uint256 hash = HashOf(0x55);

    // The lock has to be held by a different thread, because a recursive lock lets its own holder
    // in again and the call would succeed. On failure both output arguments must stay as they
    // were, so a caller can go on showing its last values.
    WhileAnotherThreadHoldsTheWallet(w, [&] {
        EXPECT_FALSE(iface->tryBalances(balances, hash));
        EXPECT_EQ(balances.spendable_trusted, -1);
        EXPECT_EQ(hash, HashOf(0x55));
    });

    // The other thread has let go by now, so the same call succeeds. It fills in the balances and
    // the hash of the last processed block together, which lets a caller tell which block the
    // balances belong to.
    ASSERT_TRUE(iface->tryBalances(balances, hash));
    EXPECT_EQ(hash, chain.BlockHashAt(TIP));
    EXPECT_EQ(balances.spendable_trusted, COIN);
    EXPECT_EQ(iface->balance(), COIN);
}

TEST_F(WalletViewTest, WatchOnlyBalancesOnlyWithLegacyWatchOnlyScripts)
{
    // Here the key manager alone reports the script as watched. That is enough for the balance
    // calculation, but it is not a script added to a legacy key manager.
    const CScript watched = Own(0x01, WATCH_ONLY);
    Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, watched)}), At(190));
    // The balance sees watch-only coins, but the wallet has no legacy watch-only scripts.
    ASSERT_EQ(ComputeWalletBalance(w, 0, true).m_watchonly_trusted, COIN);
    // The interface reports watch-only amounts only when hasWatchOnly would be true. The single
    // coin the wallet function counted above is therefore shown as 0, not as 1.
    const interfaces::WalletBalanceView fake = iface->balances();
    EXPECT_FALSE(fake.has_watch_only);
    EXPECT_EQ(fake.watch_only_trusted, 0);
    EXPECT_FALSE(iface->hasWatchOnly());

    LegacyTestWallet legacy(&chain, 3);
    // A depth is counted from the last processed block, so this separate wallet must be told the
    // tip before its record in block 190 can count as confirmed.
    legacy.wallet->SetLastBlockProcessed(TIP, chain.BlockHashAt(TIP));
    std::unique_ptr<interfaces::Wallet> legacy_iface = InterfaceOf(*legacy.wallet);
    EXPECT_FALSE(legacy_iface->hasWatchOnly());
    EXPECT_FALSE(legacy_iface->balances().has_watch_only);
    // Adding the script is what turns hasWatchOnly from false to true; the two checks above ran on
    // the same wallet without it. The 2 coins loaded next pay this script and land in the
    // watch-only balance, leaving the spendable one at 0.
    ASSERT_TRUE(legacy.wallet->AddWatchedOutputScripts("", {ScriptOrStealthAddress(ScriptOf(0x60))}, false, false, 0));
    LoadRecord(*legacy.wallet, MakeTx({ForeignOutPoint()}, {CTxOut(2 * COIN, ScriptOf(0x60))}), At(190));
    EXPECT_TRUE(legacy_iface->hasWatchOnly());
    const interfaces::WalletBalanceView view = legacy_iface->balances();
    EXPECT_TRUE(view.has_watch_only);
    EXPECT_EQ(view.watch_only_trusted, 2 * COIN);
    EXPECT_EQ(view.spendable_trusted, 0);
    EXPECT_FALSE(legacy_iface->isDestinationSpendable(DestinationVariant(PKHash(uint160(std::vector<unsigned char>(20, 0x60))))));
}

TEST_F(WalletViewTest, CoinsByAddressGroupsTheWalletsCoins)
{
    LegacyTestWallet legacy(&chain, 3);
    CWallet& lw = *legacy.wallet;
    lw.SetLastBlockProcessed(TIP, chain.BlockHashAt(TIP));
    // Both outputs below pay this one script, so they must fall into a single group and not make
    // two entries.
    const CScript script = NewReceivingScript(lw);
    CWalletTx* wtx = LoadRecord(lw, MakeTx({ForeignOutPoint()}, {CTxOut(COIN, script), CTxOut(3 * COIN, script)}),
                                At(190), std::nullopt, 0, 777);
    ASSERT_NE(wtx, nullptr);
    const interfaces::CoinsByAddressView coins = InterfaceOf(lw)->coinsByAddress();
    DestinationVariant dest;
    ASSERT_TRUE(DestinationFromScript(script, dest));
    ASSERT_EQ(coins.size(), 1u);
    ASSERT_EQ(coins.count(dest), 1u);
    const auto& group = coins.at(dest);
    ASSERT_EQ(group.size(), 2u);
    CAmount total = 0;
    // The order inside a group is not relied on. Each entry is traced back to its output through
    // the outpoint, and the sum of 1 + 3 coins after the loop shows that both outputs were
    // present.
    for (const auto& [index, view] : group) {
        EXPECT_EQ(index, view.index);
        const COutPoint& outpoint = std::get<COutPoint>(index);
        EXPECT_EQ(outpoint.hash, wtx->GetHash());
        EXPECT_EQ(view.output.GetTxOut().nValue, wtx->tx->vout[outpoint.n].nValue);
        EXPECT_EQ(view.output.GetTxOut().scriptPubKey, script);
        EXPECT_EQ(view.receiver, ScriptOrStealthAddress(script));
        EXPECT_EQ(view.value, view.output.GetTxOut().nValue);
        EXPECT_EQ(view.time, 777);
        EXPECT_EQ(view.depth, 11);
        EXPECT_FALSE(view.is_spent);
        total += view.value;
    }
    EXPECT_EQ(total, 4 * COIN);

    // An MWEB coin is listed under its stealth address.
    const StealthAddress address = OwnStealth(0x11);
    const mw::Coin coin = StoreCoin(MWHashOf(0x70), 4 * COIN, 5, address);
    Load(MakeTransactionRef(CMutableTransaction()), At(190), 888, MWEB::WalletTxData::ReceivedCoin(coin));
    // This half goes back to the fixture's own wallet, where the stealth address and the coin were
    // registered, so the legacy wallet's group does not appear here.
    const interfaces::CoinsByAddressView mweb_coins = iface->coinsByAddress();
    ASSERT_EQ(mweb_coins.count(DestinationVariant(address)), 1u);
    const auto& mweb_group = mweb_coins.at(DestinationVariant(address));
    ASSERT_EQ(mweb_group.size(), 1u);
    const auto& [mweb_index, mweb_view] = mweb_group[0];
    EXPECT_EQ(mweb_index, OutputIndex(MWHashOf(0x70)));
    EXPECT_TRUE(mweb_view.output.IsMWEB());
    EXPECT_EQ(mweb_view.output.GetMWEBOutputId(), MWHashOf(0x70));
    EXPECT_EQ(mweb_view.receiver, ScriptOrStealthAddress(address));
    EXPECT_EQ(mweb_view.value, 4 * COIN);
    EXPECT_EQ(mweb_view.time, 888);
    EXPECT_EQ(mweb_view.depth, 11);
    EXPECT_FALSE(mweb_view.is_spent);
}

TEST_F(WalletViewTest, AddressBookViewsLeaveChangeEntriesOut)
{
    const DestinationVariant labelled = PKHash(uint160(std::vector<unsigned char>(20, 0x01)));
    const DestinationVariant change = PKHash(uint160(std::vector<unsigned char>(20, 0x02)));
    // Ownership in an address view is asked of the key manager at lookup time. The address-book
    // entry set next holds just the label and the purpose.
    keys.owned[ScriptOrStealthAddress(labelled)] = WATCH_ONLY;
    ASSERT_TRUE(iface->setAddressBookEntry(labelled, "friend", "send"));
    // Destination data alone makes an entry without a label: a change entry.
    ASSERT_TRUE(iface->putDestinationData(change, "used", "p"));

    std::string label = "x";
    OwnershipType ownership = SPENDABLE;
    std::string purpose = "x";
    // The entry exists, since destination data was stored for it, but without a label it counts as
    // change and is reported as not found. The line after asks for a destination that has no entry
    // at all and gets the same answer.
    EXPECT_FALSE(iface->addressDetails(change, &label, &ownership, &purpose));
    EXPECT_FALSE(iface->addressDetails(PKHash(uint160(std::vector<unsigned char>(20, 0x03))), &label, nullptr, nullptr));
    EXPECT_EQ(label, "x");
    ASSERT_TRUE(iface->addressDetails(labelled, &label, &ownership, &purpose));
    EXPECT_EQ(label, "friend");
    EXPECT_EQ(ownership, WATCH_ONLY);
    EXPECT_EQ(purpose, "send");
    // Each output argument may be null, so a caller can ask merely whether the destination has an
    // address-book entry.
    EXPECT_TRUE(iface->addressDetails(labelled, nullptr, nullptr, nullptr));

    const std::vector<interfaces::WalletAddressView> entries = iface->addressBookEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].destination, labelled);
    EXPECT_EQ(entries[0].ownership, WATCH_ONLY);
    EXPECT_EQ(entries[0].label, "friend");
    EXPECT_EQ(entries[0].purpose, "send");

    // The prefix "us" matches the key "used", and the value "p" comes back. Searching destination
    // data does not skip change entries the way the address views do.
    EXPECT_EQ(iface->destinationValuesByPrefix("us"), std::vector<std::string>{"p"});
    EXPECT_TRUE(iface->dropDestinationData(change, "used"));
}

TEST_F(WalletViewTest, DestinationsAndOwnershipAsked)
{
    const DestinationVariant watched = PKHash(uint160(std::vector<unsigned char>(20, 0x01)));
    const DestinationVariant spendable = PKHash(uint160(std::vector<unsigned char>(20, 0x02)));
    const DestinationVariant both = PKHash(uint160(std::vector<unsigned char>(20, 0x03)));
    keys.owned[ScriptOrStealthAddress(watched)] = WATCH_ONLY;
    keys.owned[ScriptOrStealthAddress(spendable)] = SPENDABLE;
    // The check tests for the spendable bit, so a destination with both bits passes while one with
    // the watch-only bit alone does not.
    keys.owned[ScriptOrStealthAddress(both)] = ALL;
    EXPECT_FALSE(iface->isDestinationSpendable(watched));
    EXPECT_TRUE(iface->isDestinationSpendable(spendable));
    EXPECT_TRUE(iface->isDestinationSpendable(both));
    EXPECT_FALSE(iface->isDestinationSpendable(PKHash(uint160(std::vector<unsigned char>(20, 0x04)))));

    const CWalletTx& funding =
        Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, ScriptForDestination(spendable)), CTxOut(COIN, ScriptOf(0x90))}),
             At(190));
    const CTxOutRef mine = funding.tx->MakeOutputRefAt(0);
    const CTxOutRef theirs = funding.tx->MakeOutputRefAt(1);
    EXPECT_EQ(iface->outputOwnership(mine), SPENDABLE);
    EXPECT_EQ(iface->outputOwnership(theirs), NONE);
    // The plain amount ignores ownership: a foreign output still gives its full value. The credit
    // on the next lines counts only when the filter shares a bit with the owner, so the same
    // output gives 1 coin for SPENDABLE and 0 for WATCH_ONLY.
    EXPECT_EQ(iface->outputAmount(theirs), COIN);
    EXPECT_EQ(iface->outputCredit(mine, SPENDABLE), COIN);
    EXPECT_EQ(iface->outputCredit(mine, WATCH_ONLY), 0);
    // An output that belongs to the wallet counts as change as long as its destination has no
    // address-book entry, and this test makes none.
    EXPECT_TRUE(iface->isChangeOutput(mine));
    DestinationVariant dest;
    ASSERT_TRUE(iface->destinationOfOutput(mine, dest));
    EXPECT_EQ(dest, spendable);
    // An input carries neither owner nor amount. Both are looked up through the funding
    // transaction loaded above, which must be in the wallet for the debit to be 1 coin.
    const CTxInRef spend{CTxIn(COutPoint(funding.GetHash(), 0))};
    EXPECT_EQ(iface->inputOwnership(spend), SPENDABLE);
    EXPECT_EQ(iface->inputDebit(spend, ALL), COIN);
    EXPECT_EQ(iface->inputDebit(spend, WATCH_ONLY), 0);

    const OutputIndex index = COutPoint(funding.GetHash(), 0);
    EXPECT_FALSE(iface->isOutputLocked(index));
    iface->lockOutput(index);
    // No coin with this id was stored, yet the lock is accepted and listed. Locking records an
    // index without first checking that the wallet has it.
    iface->lockOutput(MWHashOf(0x01));
    EXPECT_TRUE(iface->isOutputLocked(index));
    std::vector<OutputIndex> locked;
    iface->lockedOutputs(locked);
    EXPECT_EQ(locked.size(), 2u);
    iface->unlockOutput(index);
    EXPECT_FALSE(iface->isOutputLocked(index));

    EXPECT_EQ(iface->walletName(), "");
    EXPECT_FALSE(w.m_abort_rescan);
    iface->requestRescanAbort();
    EXPECT_TRUE(w.m_abort_rescan);
    EXPECT_EQ(iface->walletObject(), &w);
}

TEST_F(WalletViewTest, ReservationsAreKeptBySubmissionEvenWhenTheCommitFails)
{
    DestinationVariant dest;
    // With an empty pool there is no key to reserve, and the caller gets a null pointer it has to
    // check for.
    EXPECT_EQ(iface->reserveDestination(dest), nullptr);

    const DestinationVariant pooled = WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 0x21)));
    keys.pool = {pooled, pooled};
    {
        // The inner scope ends the reservation without any submission. Its destructor is what
        // hands the key back, seen in the returned list right after.
        std::shared_ptr<ReserveDestination> dropped = iface->reserveDestination(dest);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dest, pooled);
    }
    ASSERT_EQ(keys.returned.size(), 1u);
    EXPECT_EQ(keys.returned[0].second, KeyPurpose::EXTERNAL);

    std::shared_ptr<ReserveDestination> kept = iface->reserveDestination(dest);
    ASSERT_TRUE(kept);
    // Makes the database refuse writes, so the submission below throws while it commits. The
    // reservation must already have been marked as kept by then, or the failure would put the key
    // back into the pool.
    tw.db->fail_writes = true;
    const CTransactionRef tx = MakeTx({ForeignOutPoint()}, {CTxOut(COIN, ScriptForDestination(pooled))});
    EXPECT_THROW(iface->submitTransaction(tx, {}, {}, {kept}), std::runtime_error);
    EXPECT_EQ(keys.kept.size(), 1u);
    kept.reset();
    // Still the one key from the dropped reservation: releasing a kept one gives nothing back, so
    // its address will not be handed out a second time.
    EXPECT_EQ(keys.returned.size(), 1u);
}

// A reservation held by the host keeps its wallet alive, so giving the key back never
// reaches a released wallet.
TEST_F(WalletViewTest, ReservationKeepsItsWalletAlive)
{
    TestWallet owned(&chain, "owned");
    FakeKeyManager& manager = owned.AddFakeManager(7);
    manager.pool = {DestinationVariant(WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 0x22))))};
    // Ownership moves from the test wrapper into a shared pointer. From here on the strong
    // references alone decide how long the wallet lives, and the weak pointer can watch it without
    // adding one.
    std::shared_ptr<CWallet> wallet(owned.wallet.release());
    std::weak_ptr<CWallet> watch = wallet;
    std::unique_ptr<interfaces::Wallet> handle = interfaces::MakeWalletInterface(wallet);
    DestinationVariant dest;
    std::shared_ptr<ReserveDestination> reservation = handle->reserveDestination(dest);
    ASSERT_TRUE(reservation);
    handle.reset();
    wallet.reset();
    // The interface and the local pointer are both gone, so the reservation holds the last
    // reference. Releasing it must first return the key to the wallet and then let the wallet go,
    // in that order.
    EXPECT_FALSE(watch.expired());
    reservation.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(WalletViewTest, FeesAndSettings)
{
    CoinControlSettings coin_control;
    coin_control.m_fee_rate = CTxFeeRate(25000);
    FeeCalculationDetails expected;
    // The expected fee, target and reason come from calling the wallet function directly with the
    // same arguments. The test thus checks what the interface passes on and stays valid if the fee
    // rules change.
    const CAmount fee = WalletMinimumFee(w, 250, 3, coin_control, &expected);
    EXPECT_EQ(iface->minimumFee(250, 3, coin_control, nullptr, nullptr), fee);
    int32_t target = -7;
    FeeReasonCode reason = FeeReasonCode::NONE;
    EXPECT_EQ(iface->minimumFee(250, 3, coin_control, &target, &reason), fee);
    EXPECT_EQ(target, expected.returned_target);
    EXPECT_EQ(reason, expected.reason);
    EXPECT_EQ(iface->requiredFee(250, 3), WalletRequiredFee(w, 250, 3));

    EXPECT_EQ(iface->confirmTarget(), w.m_target_confirmations);
    EXPECT_EQ(iface->defaultMaxTxFee(), w.m_max_tx_fee);
    EXPECT_EQ(iface->defaultAddressType(), OutputType::BECH32);
    EXPECT_FALSE(iface->hasPrivateKeysDisabled());
    // The flag is changed after the interface was made, which shows that the answer is read from
    // the wallet on each call and not copied at construction.
    w.SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    EXPECT_TRUE(iface->hasPrivateKeysDisabled());
    EXPECT_FALSE(iface->isLegacyWallet());
}

TEST_F(WalletViewTest, MWEBAddressAtIndexOneNeedsAKeychainWithASpendSecret)
{
    StealthAddress address;
    EXPECT_FALSE(iface->mwebAddressAtIndexOne(address));

    LegacyTestWallet legacy(&chain, 3);
    StealthAddress expected;
    // The expected address is taken straight from the MWEB wallet at index 1, so the interface
    // must use that index and not 0. The fixture's wallet above has no such keychain and gives
    // false.
    ASSERT_TRUE(legacy.wallet->GetMWEBWallet().AddressAtIndex(1, expected));
    ASSERT_TRUE(InterfaceOf(*legacy.wallet)->mwebAddressAtIndexOne(address));
    EXPECT_EQ(address, expected);
}
