// Which outputs and inputs are the wallet's, which are change, and what they are worth.
#include <wallet/wallet.h>

#include <mweb/mweb_wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

// Used as a filter with both ownership bits set, so a spendable output of 1000 and a watch-only
// one of 500 together count as 1500. Asking for one bit alone picks out just its part.
constexpr OwnershipType ALL = OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE;

mw::Coin Coin(const mw::Hash& id, int64_t amount, uint32_t index)
{
    mw::Coin coin;
    coin.output_id = id;
    coin.amount = amount;
    coin.address_index = index;
    return coin;
}

class OwnershipTest : public ::testing::Test
{
protected:
    // Must stay above the reference below: members are initialised in declaration order, and that
    // reference is bound to the wallet this one creates.
    TestWallet tw;
    CWallet& w = *tw.wallet;
    // Borrowed pointer; the wallet owns the manager. It stays null until AddManager runs, so tests
    // that leave it out exercise a wallet with no key manager at all.
    FakeKeyManager* manager = nullptr;

    void AddManager()
    {
        SelectTestChain();
        manager = &tw.AddFakeManager();
        // Script 1 is spendable and script 2 watch-only. A script without an entry, such as script
        // 9 in these tests, is classified as NONE by the fake manager's lookup.
        manager->owned[ScriptOrStealthAddress(ScriptOf(1))] = OwnershipType::SPENDABLE;
        manager->owned[ScriptOrStealthAddress(ScriptOf(2))] = OwnershipType::WATCH_ONLY;
    }
    // Adds an entry or replaces the one already there. AddManager has to run first, because this
    // writes through the manager pointer.
    void Own(const CScript& script, OwnershipType type) { manager->owned[ScriptOrStealthAddress(script)] = type; }
};

} // namespace

TEST_F(OwnershipTest, WalletWithoutManagersOwnsNothing)
{
    const CTransactionRef tx = MakeTx({COutPoint(HashOf(1), 0)}, {CTxOut(10, ScriptOf(1))});
    const CTxOutRef out = tx->MakeOutputRefAt(0);
    EXPECT_EQ(w.ClassifyOutputOwnership(out), OwnershipType::NONE);
    EXPECT_FALSE(w.IsOutputChange(out));
    EXPECT_EQ(w.GetCredit(*tx, std::nullopt, ALL), 0);
    EXPECT_EQ(w.GetDebit(*tx, std::nullopt, ALL), 0);
    EXPECT_FALSE(w.TransactionPaysToMe(*tx, std::nullopt));
    // With no inputs there is nothing to contradict the claim, so the answer is true even for a
    // wallet that owns nothing.
    EXPECT_TRUE(w.AllInputsMatchOwnership(*MakeTx({}, {CTxOut(1, ScriptOf(9))}), OwnershipType::SPENDABLE));
}

TEST_F(OwnershipTest, MWEBOutputsByTheirCoins)
{
    MWEB::Wallet& store = w.GetMWEBWallet();
    // The unknown index makes this coin one whose amount the store knows but which the wallet does
    // not own. The next two differ in index: 0 marks change, 1 an ordinary receiving address.
    store.RestoreCoin(Coin(MWHashOf(1), 100, mw::Coin::UNKNOWN_INDEX));
    store.RestoreCoin(Coin(MWHashOf(2), 200, 0));
    store.RestoreCoin(Coin(MWHashOf(3), 300, 1));

    struct Case {
        uint8_t id;
        OwnershipType ownership;
        CAmount amount;
        CAmount credit;
        bool change;
        CAmount debit;
    };
    // Id 1 separates knowing from owning: its amount reads 100 while credit and debit stay 0. Id 4
    // was never put in the store, so even its amount is 0.
    const std::vector<Case> cases{
        {1, OwnershipType::NONE, 100, 0, false, 0},
        {2, OwnershipType::SPENDABLE, 200, 200, true, 200},
        {3, OwnershipType::SPENDABLE, 300, 300, false, 300},
        {4, OwnershipType::NONE, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The reference holds just the output id and no transaction, so ownership and amount have
        // to come from the coin in the store.
        const CTxOutRef out(MWHashOf(c.id));
        EXPECT_EQ(w.ClassifyOutputOwnership(out), c.ownership);
        EXPECT_EQ(w.GetOutputAmount(out), c.amount);
        EXPECT_EQ(w.GetCredit(out, ALL), c.credit);
        EXPECT_EQ(w.GetCredit(out, OwnershipType::WATCH_ONLY), 0);
        EXPECT_EQ(w.IsOutputChange(out), c.change);
        // Change is the whole amount or nothing: 200 for id 2, but 0 for id 3 although the wallet
        // owns that coin too.
        EXPECT_EQ(w.GetChange(out), c.change ? c.amount : 0);
        const CTxInRef in(MWHashOf(c.id));
        EXPECT_EQ(w.ClassifyInputOwnership(in), c.ownership);
        EXPECT_EQ(w.GetInputDebit(in, OwnershipType::SPENDABLE), c.debit);
        EXPECT_EQ(w.GetInputDebit(in, OwnershipType::WATCH_ONLY), 0);
        DestinationVariant dest = CNoDestination();
        // The restored coins carry no address and no key manager can supply one, so the lookup
        // fails and the variant keeps the value it was given.
        EXPECT_FALSE(w.DestinationOfOutput(out, dest));
        EXPECT_TRUE(std::holds_alternative<CNoDestination>(dest));
    }
    // A coin that carries its address has a destination without any keychain.
    mw::Coin with_address = Coin(MWHashOf(5), 1, 7);
    with_address.address = StealthAddress(PublicKey::Random(), PublicKey::Random());
    store.RestoreCoin(with_address);
    DestinationVariant dest;
    ASSERT_TRUE(w.DestinationOfOutput(CTxOutRef(MWHashOf(5)), dest));
    EXPECT_EQ(std::get<StealthAddress>(dest), *with_address.address);
}

TEST_F(OwnershipTest, AmountsOutsideTheMoneyRangeThrow)
{
    AddManager();
    // Script 9 is not the wallet's, so the throw shows that the range check does not depend on
    // ownership. Otherwise a foreign output would simply count as 0.
    const CTransactionRef huge = MakeTx({}, {CTxOut(MAX_MONEY + 1, ScriptOf(9))});
    try {
        w.GetCredit(huge->MakeOutputRefAt(0), ALL);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetCredit: value out of range");
    }
    EXPECT_THROW(w.GetChange(huge->MakeOutputRefAt(0)), std::runtime_error);
    EXPECT_THROW(w.GetCredit(*MakeTx({}, {CTxOut(-1, ScriptOf(1))}), std::nullopt, ALL), std::runtime_error);
    // Two outputs within the range whose sum is not.
    const CTransactionRef sum = MakeTx({}, {CTxOut(MAX_MONEY, ScriptOf(1)), CTxOut(MAX_MONEY, ScriptOf(1))});
    // Each output is exactly MAX_MONEY and passes on its own; the running total of twice that is
    // what has to be caught.
    try {
        w.GetCredit(*sum, std::nullopt, ALL);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetCredit: value out of range");
    }
}

TEST_F(OwnershipTest, TransparentCreditDebitAndChange)
{
    AddManager();
    const CTransactionRef funding = MakeTx({COutPoint(HashOf(7), 0)},
                                           {CTxOut(1000, ScriptOf(1)), CTxOut(500, ScriptOf(2)), CTxOut(9, ScriptOf(9))});
    // The spend below names its inputs by outpoint alone, so their amounts and scripts can be
    // found only if this funding transaction is in the wallet.
    LoadRecord(w, funding);
    EXPECT_EQ(w.GetCredit(*funding, std::nullopt, OwnershipType::SPENDABLE), 1000);
    EXPECT_EQ(w.GetCredit(*funding, std::nullopt, OwnershipType::WATCH_ONLY), 500);
    EXPECT_EQ(w.GetCredit(*funding, std::nullopt, ALL), 1500);

    const CTransactionRef spend =
        MakeTx({COutPoint(funding->GetHash(), 0), COutPoint(funding->GetHash(), 1), COutPoint(funding->GetHash(), 3)},
               {CTxOut(700, ScriptOf(1))});
    // Input 0 is worth 1000 and spendable, input 1 is worth 500 and watch-only. Index 3 lies past
    // the funding outputs 0 to 2 and adds nothing.
    EXPECT_EQ(w.GetDebit(*spend, std::nullopt, OwnershipType::SPENDABLE), 1000);
    EXPECT_EQ(w.GetDebit(*spend, std::nullopt, ALL), 1500);
    EXPECT_TRUE(w.SpendsWalletCoins(*spend, std::nullopt));
    // The index beyond the outputs of the previous transaction counts for nothing.
    EXPECT_EQ(w.ClassifyInputOwnership(spend->ListInputRefs()[2]), OwnershipType::NONE);
    EXPECT_FALSE(w.AllInputsMatchOwnership(*spend, OwnershipType::SPENDABLE));
    EXPECT_TRUE(w.AllInputsMatchOwnership(
        *MakeTx({COutPoint(funding->GetHash(), 0), COutPoint(funding->GetHash(), 1)}, {}), ALL));

    // Change: the wallet's scripts without a labelled address-book entry.
    CScript data_script;
    // This script has no address that could be looked up in the address book, so being owned is
    // enough to make it change.
    data_script << OP_RETURN;
    Own(data_script, OwnershipType::SPENDABLE);
    EXPECT_TRUE(w.IsChangeAddressOrScript(ScriptOrStealthAddress(ScriptOf(1))));
    EXPECT_TRUE(w.IsChangeAddressOrScript(ScriptOrStealthAddress(data_script)));
    EXPECT_FALSE(w.IsChangeAddressOrScript(ScriptOrStealthAddress(ScriptOf(9))));
    DestinationVariant dest;
    ASSERT_TRUE(DestinationFromScript(ScriptOf(1), dest));
    // Destination data alone gives the address no label, so script 1 is still change afterwards.
    // The same data marks output 0 as paying a used address, while output 1 pays script 2 and is
    // unaffected.
    w.RestoreDestinationData(dest, "used", "p");
    EXPECT_TRUE(w.IsChangeAddressOrScript(ScriptOrStealthAddress(ScriptOf(1))));
    EXPECT_TRUE(w.IsOutputToUsedAddress(funding->MakeOutputRefAt(0)));
    EXPECT_FALSE(w.IsOutputToUsedAddress(funding->MakeOutputRefAt(1)));
    w.LoadAddressLabel(dest, "salary");
    EXPECT_FALSE(w.IsChangeAddressOrScript(ScriptOrStealthAddress(ScriptOf(1))));
    // The label takes the 1000 of script 1 out of change and script 9 is not owned, which leaves
    // the 500 paid to script 2.
    EXPECT_EQ(w.GetChange(*funding, std::nullopt), 500);
}

TEST_F(OwnershipTest, PegOutsCountAsCreditOnlyWithoutWalletInputs)
{
    AddManager();
    const CTransactionRef funding = MakeTx({COutPoint(HashOf(7), 0)}, {CTxOut(1000, ScriptOf(1))});
    LoadRecord(w, funding);
    // Both transactions get identical peg-outs, 300 spendable, 40 watch-only and 5 foreign, so a
    // difference in credit can come only from the inputs.
    const auto pegout_tx = [&](std::vector<COutPoint> inputs) {
        return MakeTx(inputs, {},
                      MakeMWEBTx({}, {},
                                 {PegOutKernel({PegOutCoin(300, ScriptOf(1)), PegOutCoin(40, ScriptOf(2)),
                                                PegOutCoin(5, ScriptOf(9))})}));
    };
    // This one spends the wallet's own 1000, so its peg-outs give no credit. The next spends an
    // outpoint the wallet does not know and is credited 300 + 40 = 340.
    const CTransactionRef funded = pegout_tx({COutPoint(funding->GetHash(), 0)});
    const CTransactionRef unfunded = pegout_tx({COutPoint(HashOf(8), 0)});
    EXPECT_EQ(w.GetCredit(*funded, std::nullopt, ALL), 0);
    EXPECT_EQ(w.GetCredit(*unfunded, std::nullopt, OwnershipType::SPENDABLE), 300);
    EXPECT_EQ(w.GetCredit(*unfunded, std::nullopt, ALL), 340);
    // Change counts peg-outs to the wallet's change scripts whoever funded them.
    EXPECT_EQ(w.GetChange(*funded, std::nullopt), 340);
    EXPECT_TRUE(w.TransactionPaysToMe(*unfunded, std::nullopt));
    // The single peg-out goes to script 9, which the wallet does not own, so a peg-out by itself
    // is not a payment to it.
    EXPECT_FALSE(w.TransactionPaysToMe(*MakeTx({}, {}, MakeMWEBTx({}, {}, {PegOutKernel({PegOutCoin(5, ScriptOf(9))})})),
                                       std::nullopt));
}

TEST_F(OwnershipTest, MWEBDataOfTheRecordAddsItsCoin)
{
    MWEB::Wallet& store = w.GetMWEBWallet();
    store.RestoreCoin(Coin(MWHashOf(1), 800, 2));
    store.RestoreCoin(Coin(MWHashOf(2), 60, 3));
    // The transaction spends coin 2 and lists no outputs, so a credit of 800 can come only from
    // the record data passed beside it.
    const CTransactionRef tx = MakeTx({}, {}, MakeMWEBTx({DummyInput(MWHashOf(2))}, {}, {}));
    const auto received = MWEB::WalletTxData::ReceivedCoin(Coin(MWHashOf(1), 800, 2));
    EXPECT_EQ(w.GetCredit(*tx, received, OwnershipType::SPENDABLE), 800);
    EXPECT_TRUE(w.TransactionPaysToMe(*tx, received));
    EXPECT_FALSE(w.TransactionPaysToMe(*tx, MWEB::WalletTxData::ReceivedCoin(Coin(MWHashOf(1), 800,
                                                                                   mw::Coin::UNKNOWN_INDEX))));
    // The MWEB input of the transaction, and the spent id of its data, both debit.
    EXPECT_EQ(w.GetDebit(*tx, std::nullopt, OwnershipType::SPENDABLE), 60);
    // The input spends the coin of 60 and the data names the coin of 800 as spent, so both are
    // added: 60 + 800 = 860.
    EXPECT_EQ(w.GetDebit(*tx, MWEB::WalletTxData::SpentOutput(MWHashOf(1)), OwnershipType::SPENDABLE), 860);
}
