// The transaction history: the rows of every kind of wallet transaction, their status
// and sort key, and their JSON, checked against golden files in test/data/wallet/.
// Setting TVR_WRITE_GOLDEN=1 rewrites the golden files instead of comparing.
#include <wallet/txrecord.h>

#include <core_io.h>
#include <key_io.h>
#include <mweb/mweb_wallet.h>
#include <script/standard.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <wallet/wallet.h>

#include "fake_keys_wallet.h"

#include <support/golden.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace wallet_test;

namespace {

constexpr OwnershipType SPENDABLE = OwnershipType::SPENDABLE;
constexpr OwnershipType WATCH_ONLY = OwnershipType::WATCH_ONLY;
// Both ownership bits together; Rows uses it unless a test asks for a narrower filter.
constexpr OwnershipType ALL = OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE;

// Compares a JSON value with a golden file; TVR_WRITE_GOLDEN=1 rewrites the file.
void ExpectGoldenJson(const std::string& name, const UniValue& value)
{
    // The indentation and the closing newline belong to the compared text, so changing either one
    // changes the golden files.
    test_support::ExpectGoldenText("wallet/" + name, value.write(2) + "\n");
}

// These names are written to the golden file, so a rewording here needs the file to be rewritten
// too.
const char* StateName(TxHistoryStatus::State state)
{
    switch (state) {
    case TxHistoryStatus::CONFIRMED: return "confirmed";
    case TxHistoryStatus::OPEN_UNTIL_DATE: return "open until date";
    case TxHistoryStatus::OPEN_UNTIL_BLOCK: return "open until block";
    case TxHistoryStatus::UNCONFIRMED: return "unconfirmed";
    case TxHistoryStatus::CONFIRMING: return "confirming";
    case TxHistoryStatus::CONFLICTED: return "conflicted";
    case TxHistoryStatus::ABANDONED: return "abandoned";
    case TxHistoryStatus::IMMATURE: return "immature";
    case TxHistoryStatus::NOT_IN_MAIN_CHAIN: return "not in main chain";
    }
    // Reached just for a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when a new state has no name.
    return "?";
}

class TxRecordTest : public FakeKeysWalletTest
{
protected:
    // Holds the wallet lock while listing and releases it on return; the rows come back by value
    // and stay usable without it. Their status is still empty until UpdateStatusIfNeeded runs.
    std::vector<TxHistoryRecord> Rows(const CWalletTx& wtx, OwnershipType filter = ALL,
                                      std::optional<int32_t> min_conf = std::nullopt,
                                      const std::optional<std::string>& label = std::nullopt)
    {
        WalletLock lock(w.GetWalletMutex());
        return ListFilteredTransactionRecords(w, wtx, filter, min_conf, label);
    }
    // Takes the rows by value because working out the status writes into them.
    UniValue Describe(std::vector<TxHistoryRecord> rows)
    {
        UniValue list(UniValue::VARR);
        WalletLock lock(w.GetWalletMutex());
        for (TxHistoryRecord& row : rows) {
            // A new row has a null block hash, so the first update must do its work. False would
            // mean that the status fields read below had not been filled.
            EXPECT_TRUE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));
            UniValue status(UniValue::VOBJ);
            status.pushKV("state", StateName(row.m_status.m_state));
            status.pushKV("depth", row.m_status.m_depth);
            status.pushKV("matures_in", row.m_status.m_matures_in);
            status.pushKV("counts_for_balance", row.m_status.m_counts_for_balance);
            status.pushKV("sort_key", row.m_status.m_sort_key);
            status.pushKV("component", row.GetComponentIndex());
            UniValue entry(UniValue::VOBJ);
            entry.pushKV("json", row.ToJson());
            entry.pushKV("status", status);
            list.push_back(entry);
        }
        return list;
    }
};

} // namespace

// One wallet holding every kind of transaction; each kind's rows, status and JSON are
// the golden file's.
TEST_F(TxRecordTest, EveryKindOfTransactionMatchesTheGoldenRows)
{
    const CScript salary = Own(0x01, SPENDABLE, "salary");
    const CScript change = Own(0x02);
    const CScript cold = Own(0x03, WATCH_ONLY, "cold");
    CScript bare;
    // A lone OP_2 matches no standard script form, so this gives the wallet an owned output
    // without an ordinary address.
    bare << OP_2;
    keys.owned[ScriptOrStealthAddress(bare)] = SPENDABLE;
    const CScript pegout_in = Own(0x04, SPENDABLE, "pegout");
    const CScript savings = Own(0x05, SPENDABLE, "savings");
    const CScript alice = ScriptOf(0x81);
    const CScript bob = ScriptOf(0x82);
    const CScript carol = ScriptOf(0x83);
    const StealthAddress mweb_own = OwnStealth(0x11, "mweb");
    const StealthAddress mweb_change = OwnStealth(0x13);
    const StealthAddress mweb_other = FixedStealthAddress(0x21);

    UniValue golden(UniValue::VOBJ);
    // Moves on by 10 for each case, so every record gets its own time. The times enter the sort
    // keys, which means that a case inserted in the middle changes the golden rows of the cases
    // after it.
    uint32_t time = 1600100000;
    // The rows and their status are taken at the moment of the call, so values such as "from" or
    // the abandoned state must be set on a record before it is passed in.
    const auto add_case = [&](const std::string& name, const CWalletTx& wtx) {
        golden.pushKV(name, Describe(Rows(wtx)));
        time += 10;
    };

    CMutableTransaction funding_tx;
    funding_tx.vin.emplace_back(ForeignOutPoint());
    // The positions matter, since later cases spend these outputs by number: 0 in the send and in
    // the conflicted transaction, 4 in the peg-in, 5 in the abandoned one and 6 in the mixed one.
    funding_tx.vout = {CTxOut(10 * COIN, salary), CTxOut(COIN, alice),     CTxOut(2 * COIN, cold),
                       CTxOut(3 * COIN, bare),    CTxOut(6 * COIN, salary), CTxOut(2 * COIN, salary),
                       CTxOut(COIN, salary)};
    CWalletTx& funding = Load(MakeTransactionRef(funding_tx), At(195), time);
    funding.mapValue["from"] = "Alice";
    const uint256 fid = funding.GetHash();
    add_case("receive", funding);

    // Spends 10 coins and pays 3 + 2 + 4.9 + 0.05 = 9.95, which leaves a fee of 0.05. The last
    // output has an empty script and so no address to show.
    CWalletTx& send = Load(MakeTx({COutPoint(fid, 0)}, {CTxOut(3 * COIN, alice), CTxOut(2 * COIN, bob),
                                                        CTxOut(490000000, change), CTxOut(5000000, CScript())}),
                           At(198), time);
    send.mapValue["to"] = "Bob";
    add_case("send", send);

    // Spends the change of 4.9 into two owned outputs of 4 and 0.89. Nothing goes to anybody else,
    // and 0.01 is the fee.
    const CWalletTx& self =
        Load(MakeTx({COutPoint(send.GetHash(), 2)}, {CTxOut(4 * COIN, salary), CTxOut(89000000, change)}),
             Confirmation(), time);
    add_case("to self", self);

    CMutableTransaction coinbase_tx;
    coinbase_tx.vin.emplace_back(COutPoint());
    coinbase_tx.vin[0].scriptSig.AppendPush(EncodeScriptNumber(150));
    coinbase_tx.vout = {CTxOut(50 * COIN, salary), CTxOut(COIN, alice)};
    // With the tip at 200, height 150 is depth 51, which is 50 blocks short of the 101 a coinbase
    // needs.
    add_case("coinbase maturing", Load(MakeTransactionRef(coinbase_tx), At(150), time));

    // Spends an MWEB coin into MWEB change, a peg-out to Carol and one to the wallet.
    const Output spent_out = FixedOutput(0x31);
    // The store is where the wallet looks up an MWEB output by id, so this coin and the change
    // coin are stored before the rows are listed. The 8 coins become 1.9 of change and peg-outs of
    // 5 and 1, which leaves 0.1 as the fee.
    StoreCoin(spent_out.GetOutputID(), 8 * COIN, 5, mweb_own);
    const Output change_out = FixedOutput(0x32);
    StoreCoin(change_out.GetOutputID(), 190000000, 0, mweb_change);
    const Kernel pegout_kernel = PegOutKernel({PegOutCoin(5 * COIN, carol), PegOutCoin(COIN, savings)});
    const CWalletTx& pegout = Load(
        MakeTx({}, {}, MakeMWEBTx({FixedInput(spent_out.GetOutputID(), 0x35)}, {change_out}, {pegout_kernel})), At(190), time);
    add_case("peg-out", pegout);

    // A foreign transaction pegging out to the wallet; its kernel is in no wallet record.
    const Kernel foreign_kernel = PegOutKernel({PegOutCoin(150000000, pegout_in)});
    const Kernel received_kernel = PegOutKernel({PegOutCoin(2 * COIN, pegout_in), PegOutCoin(COIN, carol)});
    add_case("peg-out received",
             Load(MakeTx({}, {}, MakeMWEBTx({FixedInput(MWHashOf(0x77), 0x36)}, {FixedOutput(0x33)}, {received_kernel})),
                  Confirmation(), time));

    // The block's HogEx pays the peg-outs. The wallet's own transaction spent its coins, so
    // it counts its peg-outs as sent: the one to the wallet is received here, as is the
    // foreign kernel's.
    CMutableTransaction hogex_tx;
    hogex_tx.vin.emplace_back(ForeignOutPoint());
    hogex_tx.vout = {CTxOut(100 * COIN, testchain::AnyoneScript()), CTxOut(5 * COIN, carol), CTxOut(COIN, savings),
                     CTxOut(150000000, pegout_in)};
    hogex_tx.m_is_hogex = true;
    CWalletTx& hogex = Load(MakeTransactionRef(hogex_tx), At(197), time);
    // The entries run parallel to the HogEx outputs. Output 0 pays no peg-out and has a null
    // kernel id; outputs 1 and 2 point to positions 0 and 1 of the wallet's own kernel, and output
    // 3 to the foreign one. The kernel id lets the listing tell whether the wallet already counted
    // a peg-out as sent.
    hogex.pegout_indices = {PegoutIndex{mw::Hash(), 0}, PegoutIndex{pegout_kernel.GetKernelID(), 0},
                            PegoutIndex{pegout_kernel.GetKernelID(), 1}, PegoutIndex{foreign_kernel.GetKernelID(), 0}};
    add_case("hogex", hogex);

    // A peg-in to somebody else's stealth address, with transparent change.
    const Kernel pegin_kernel = PegInKernel(5 * COIN);
    const Output pegin_out = FixedOutput(0x34);
    // A stored coin with an unknown address index is known to the wallet but not its own. This
    // gives the sent row its amount and address; the coin goes to a foreign address.
    StoreCoin(pegin_out.GetOutputID(), 5 * COIN, mw::Coin::UNKNOWN_INDEX, mweb_other);
    // Output 4 of the funding transaction holds 6 coins: 5 are pegged in, 0.99 is change and 0.01
    // the fee. The peg-in output commits to the kernel in the same transaction, so the payment
    // shows as the MWEB output and not as this script.
    add_case("peg-in", Load(MakeTx({COutPoint(fid, 4)},
                                   {CTxOut(5 * COIN, PegInScriptFor(pegin_kernel)), CTxOut(99000000, change)},
                                   MakeMWEBTx({}, {pegin_out}, {pegin_kernel})),
                            At(199), time));

    const mw::Coin received = StoreCoin(MWHashOf(0x41), 3 * COIN, 6, mweb_own);
    add_case("mweb-only received", Load(MakeTransactionRef(CMutableTransaction()), At(196), time,
                                        MWEB::WalletTxData::ReceivedCoin(received)));
    // A spent-output record carries just an id, so the coin must be in the store for its amount to
    // be found.
    StoreCoin(MWHashOf(0x42), COIN, 7, mweb_own);
    add_case("mweb-only spent", Load(MakeTransactionRef(CMutableTransaction()), Confirmation(), time,
                                     MWEB::WalletTxData::SpentOutput(MWHashOf(0x42))));

    // Spends the same funding output as the send case, so the two really exclude each other.
    add_case("conflicted",
             Load(MakeTx({COutPoint(fid, 0)}, {CTxOut(990000000, bob)}),
                  Confirmation(ConfirmStatus::CONFLICTED, 199, chain.BlockHashAt(199), 0), time));

    CWalletTx& abandoned =
        Load(MakeTx({COutPoint(fid, 5)}, {CTxOut(150000000, alice), CTxOut(49000000, change)}), Confirmation(), time);
    // Must come before add_case, which takes the status straight away.
    abandoned.SetAbandoned();
    add_case("abandoned", abandoned);

    // One input is the wallet's and the other is foreign, so the record is neither wholly sent nor
    // wholly received.
    add_case("mixed", Load(MakeTx({COutPoint(fid, 6), ForeignOutPoint()}, {CTxOut(2 * COIN, alice)}), At(193), time));

    ExpectGoldenJson("txrecords.json", golden);

    // The whole listing is the rows of each record in the order of the transaction map.
    WalletLock lock(w.GetWalletMutex());
    size_t expected = 0;
    std::vector<uint256> order;
    for (const auto& [id, wtx] : w.mapWallet) {
        const size_t rows = ListFilteredTransactionRecords(w, wtx, ALL, std::nullopt, std::nullopt).size();
        expected += rows;
        // Repeats the record's id once for each of its rows, so the position in this list matches
        // the position in the whole listing even where a record has several rows or none.
        order.insert(order.end(), rows, id);
    }
    const std::vector<TxHistoryRecord> all = ListWalletTransactionRecords(w, ALL);
    // An ASSERT, because the loop below uses the positions of one list to index the other.
    ASSERT_EQ(all.size(), expected);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].GetTxHash(), order[i]);
}

TEST_F(TxRecordTest, OwnershipFilterChoosesTheReceivedRowsAndIrrelevantRecordsHaveNone)
{
    const CScript mine = Own(0x01);
    const CScript watched = Own(0x02, WATCH_ONLY);
    const CWalletTx& wtx =
        Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine), CTxOut(2 * COIN, watched), CTxOut(COIN, ScriptOf(0x90))}),
             At(190), 0);
    const auto credits = [&](OwnershipType filter) {
        std::vector<CAmount> result;
        for (const TxHistoryRecord& row : Rows(wtx, filter)) result.push_back(row.m_credit);
        return result;
    };
    // The third output belongs to nobody in the wallet and gives no row even under the widest
    // filter.
    EXPECT_EQ(credits(ALL), (std::vector<CAmount>{COIN, 2 * COIN}));
    EXPECT_EQ(credits(SPENDABLE), std::vector<CAmount>{COIN});
    EXPECT_EQ(credits(WATCH_ONLY), std::vector<CAmount>{2 * COIN});
    EXPECT_FALSE(Rows(wtx, SPENDABLE)[0].m_involves_watch_only);
    EXPECT_TRUE(Rows(wtx, WATCH_ONLY)[0].m_involves_watch_only);

    // Neither its output nor its peg-out pays the wallet, and its input is foreign. Such a record
    // must yield an empty list under each filter, not a row of zeros.
    const CWalletTx& foreign = Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, ScriptOf(0x91))},
                                           MakeMWEBTx({}, {}, {PegOutKernel({PegOutCoin(COIN, ScriptOf(0x92))})})),
                                    At(190), 0);
    for (const OwnershipType filter : {ALL, SPENDABLE, WATCH_ONLY, OwnershipType::NONE}) {
        EXPECT_TRUE(Rows(foreign, filter).empty());
    }
}

TEST_F(TxRecordTest, SentRowsCarryTheWholeFeeOnTheFirstRowWhetherOutputOrPegOut)
{
    const CScript mine = Own(0x01);
    const CWalletTx& funding = Load(MakeTx({ForeignOutPoint()}, {CTxOut(10 * COIN, mine)}), At(190), 0);
    // Only a peg-out pays somebody else: it takes the fee.
    const CWalletTx& wtx =
        Load(MakeTx({COutPoint(funding.GetHash(), 0)}, {CTxOut(59 * COIN / 10, Own(0x02))},
                    MakeMWEBTx({}, {}, {PegOutKernel({PegOutCoin(3 * COIN, ScriptOf(0x90)), PegOutCoin(COIN, mine)})})),
             At(191), 0);
    // 10 coins go in; 5.9 return as an output and 1 as a peg-out to the wallet, and 3 go to
    // somebody else, which leaves 0.1. The two payments back to the wallet get no row here.
    const std::vector<TxHistoryRecord> rows = Rows(wtx);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_type, TxHistoryRecord::SEND_TO_ADDRESS);
    // The debit is the payment alone. The fee is kept apart, so that the net of -3.1 is the sum of
    // the two.
    EXPECT_EQ(rows[0].m_debit, -3 * COIN);
    EXPECT_EQ(rows[0].m_fee, -COIN / 10);
    ASSERT_TRUE(rows[0].m_index);
    // std::get throws if the component is of another kind, so this checks that the row stands for
    // a peg-out as well as which one.
    EXPECT_EQ(std::get<PegoutIndex>(*rows[0].m_index).index, 0u);

    // The JSON gives the fee negative, as the other history listings do.
    WalletLock lock(w.GetWalletMutex());
    const UniValue json = rows[0].ToJson();
    EXPECT_EQ(json["amount"].getValStr(), "-3.00000000");
    EXPECT_EQ(json["fee"].getValStr(), "-0.10000000");
    EXPECT_EQ(json["net"].getValStr(), "-3.10000000");
}

TEST_F(TxRecordTest, ToSelfAddressListKeepsEverySeparatorAndASingleAddressGetsItsLabel)
{
    const CScript labelled = Own(0x01, SPENDABLE, "mine");
    const CScript change = Own(0x02);
    const CWalletTx& funding = Load(MakeTx({ForeignOutPoint()}, {CTxOut(10 * COIN, labelled)}), At(190), 0);
    // An owned MWEB output whose coin has no address gives an empty text.
    const Output unknown = FixedOutput(0x51);
    // The coin is owned, so the output counts as the wallet's, but there is no address to print
    // for it.
    StoreCoin(unknown.GetOutputID(), COIN, 9, std::nullopt);
    const CWalletTx& listed =
        Load(MakeTx({COutPoint(funding.GetHash(), 0)}, {CTxOut(4 * COIN, labelled), CTxOut(3 * COIN, change)},
                    MakeMWEBTx({}, {unknown}, {})),
             At(191), 0);
    std::vector<TxHistoryRecord> rows = Rows(listed);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_type, TxHistoryRecord::SEND_TO_SELF);
    DestinationVariant a;
    DestinationVariant b;
    ASSERT_TRUE(DestinationFromScript(labelled, a));
    ASSERT_TRUE(DestinationFromScript(change, b));
    // Three outputs give two separators, and the third text is empty. The list therefore ends in
    // ", ", which must not be trimmed.
    EXPECT_EQ(rows[0].m_address, FormatDestination(a) + ", " + FormatDestination(b) + ", ");

    // Spends the 4 coins of the first output above and has one owned output. With a single address
    // the text is that address alone, so its label can be looked up.
    const CWalletTx& single = Load(MakeTx({COutPoint(listed.GetHash(), 0)}, {CTxOut(39 * COIN / 10, labelled)}),
                                   At(192), 0);
    rows = Rows(single);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_address, FormatDestination(a));
    WalletLock lock(w.GetWalletMutex());
    const UniValue json = rows[0].ToJson();
    EXPECT_EQ(json["label"].get_str(), "mine");
    // The amount is what came back to the wallet, 3.9 of 4, and the net is the 0.1 that was lost.
    // The fee field stays zero, because the net already carries it.
    EXPECT_EQ(json["amount"].getValStr(), "3.90000000");
    EXPECT_EQ(json["net"].getValStr(), "-0.10000000");
    EXPECT_EQ(json["fee"].getValStr(), "0.00000000");
    // A payment to self is one row for the whole transaction, so there is no single output to
    // name.
    EXPECT_FALSE(json.exists("vout"));
}

TEST_F(TxRecordTest, SentMWEBOutputWithoutAKnownCoinIsSentToOther)
{
    const CScript mine = Own(0x01);
    const CWalletTx& funding =
        Load(MakeTx({ForeignOutPoint()}, {CTxOut(10 * COIN, mine), CTxOut(COIN, mine)}), At(190), 0);
    // No StoreCoin call follows for this output, so the wallet knows its id but neither amount nor
    // address. That gives a row with debit 0 and an empty address.
    const Output unknown = FixedOutput(0x52);
    const Kernel kernel = PegInKernel(9 * COIN);
    CWalletTx& wtx = Load(MakeTx({COutPoint(funding.GetHash(), 0)}, {CTxOut(9 * COIN, PegInScriptFor(kernel))},
                                 MakeMWEBTx({}, {unknown}, {kernel})),
                          At(191), 0);
    std::vector<TxHistoryRecord> rows = Rows(wtx);
    // The peg-in output gets no row, because its kernel is in this transaction; the one row is the
    // MWEB output's.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_type, TxHistoryRecord::SEND_TO_OTHER);
    EXPECT_EQ(rows[0].m_address, "");
    EXPECT_EQ(rows[0].m_debit, 0);
    EXPECT_EQ(std::get<mw::Hash>(*rows[0].m_index), unknown.GetOutputID());
    wtx.mapValue["to"] = "Dave";
    // The rows are listed again because a row keeps the address text it was built with. The "to"
    // value serves when no address is known.
    rows = Rows(wtx);
    EXPECT_EQ(rows[0].m_address, "Dave");

    // A peg-in output that commits to another transaction's kernel is an ordinary sent
    // output; received peg-in outputs never get a row.
    const CScript pegin_script = PegInScriptFor(kernel);
    // Makes the peg-in script the wallet's own, so that a missing row below cannot be put down to
    // ownership.
    keys.owned[ScriptOrStealthAddress(pegin_script)] = SPENDABLE;
    const CWalletTx& received_pegin =
        Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, pegin_script), CTxOut(COIN, mine)}), At(192), 0);
    rows = Rows(received_pegin);
    ASSERT_EQ(rows.size(), 1u);
    // Output 0 is owned too, yet the single row belongs to output 1.
    EXPECT_EQ(std::get<uint32_t>(*rows[0].m_index), 1u);
    // Takes the ownership back. Otherwise the next transaction would pay the wallet itself and be
    // listed as a payment to self.
    keys.owned.erase(ScriptOrStealthAddress(pegin_script));
    // This transaction has no MWEB part and so no kernel that the script could match.
    const CWalletTx& other = Load(MakeTx({COutPoint(funding.GetHash(), 1)}, {CTxOut(COIN / 2, pegin_script)}),
                                  At(192), 0);
    rows = Rows(other);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_type, TxHistoryRecord::SEND_TO_ADDRESS);
    EXPECT_EQ(rows[0].m_address, ScriptOrStealthAddress(pegin_script).ToText());
    EXPECT_EQ(std::get<uint32_t>(*rows[0].m_index), 0u);
}

TEST_F(TxRecordTest, FilteredListingByDepthAndLabel)
{
    const CScript labelled = Own(0x01, SPENDABLE, "rent");
    const CScript unlabelled = Own(0x02, SPENDABLE, "");
    CScript bare;
    bare << OP_2;
    keys.owned[ScriptOrStealthAddress(bare)] = SPENDABLE;
    const CWalletTx& received = Load(
        MakeTx({ForeignOutPoint()}, {CTxOut(COIN, labelled), CTxOut(2 * COIN, unlabelled), CTxOut(3 * COIN, bare)}),
        At(198), 0); // depth 3
    const CWalletTx& sent = Load(MakeTx({COutPoint(received.GetHash(), 0)}, {CTxOut(COIN / 2, ScriptOf(0x90))}),
                                 Confirmation(), 0);
    // Received rows carry a credit and sent rows a debit, so the sum gives one signed amount for
    // either kind.
    const auto credits = [&](const CWalletTx& wtx, std::optional<int32_t> depth, std::optional<std::string> label) {
        std::vector<CAmount> result;
        for (const TxHistoryRecord& row : Rows(wtx, ALL, depth, label)) result.push_back(row.m_credit + row.m_debit);
        return result;
    };
    EXPECT_EQ(credits(received, 3, std::nullopt), (std::vector<CAmount>{COIN, 2 * COIN, 3 * COIN}));
    // The depth is 200 - 198 + 1 = 3. A minimum of 3 lets the transaction pass and 4 shuts out all
    // its rows, so the limit itself is included.
    EXPECT_TRUE(credits(received, 4, std::nullopt).empty());
    EXPECT_EQ(credits(received, std::nullopt, "rent"), std::vector<CAmount>{COIN});
    // The empty label matches an entry with an empty label and an address without one.
    EXPECT_EQ(credits(received, std::nullopt, ""), (std::vector<CAmount>{2 * COIN, 3 * COIN}));
    EXPECT_TRUE(credits(received, 4, "rent").empty());
    // Sent rows stay whatever the depth, and never pass a label.
    EXPECT_EQ(credits(sent, 100, std::nullopt), std::vector<CAmount>{-COIN / 2});
    EXPECT_TRUE(credits(sent, std::nullopt, "").empty());
}

// ---- Status

TEST_F(TxRecordTest, StatusByDepthAbandonmentAndMaturity)
{
    const CScript mine = Own(0x01);
    struct Case {
        const char* name;
        bool coinbase;
        std::optional<int> height; // confirmed at; none for unconfirmed
        bool conflicted;
        bool abandoned;
        TxHistoryStatus::State state;
        int64_t depth;
    };
    // Depth is TIP - height + 1, so TIP - 5 gives 6, the first depth that counts as confirmed, and
    // TIP - 4 gives 5, still confirming. For the coinbase, TIP - 100 gives exactly the 101 at
    // which it matures.
    const std::vector<Case> cases = {
        {"depth 6", false, TIP - 5, false, false, TxHistoryStatus::CONFIRMED, 6},
        {"depth 5", false, TIP - 4, false, false, TxHistoryStatus::CONFIRMING, 5},
        {"depth 1", false, TIP, false, false, TxHistoryStatus::CONFIRMING, 1},
        {"unconfirmed", false, std::nullopt, false, false, TxHistoryStatus::UNCONFIRMED, 0},
        {"abandoned", false, std::nullopt, false, true, TxHistoryStatus::ABANDONED, 0},
        {"conflicted", false, TIP, true, false, TxHistoryStatus::CONFLICTED, -1},
        {"coinbase depth 50", true, TIP - 49, false, false, TxHistoryStatus::IMMATURE, 50},
        {"coinbase depth 101", true, TIP - 100, false, false, TxHistoryStatus::CONFIRMED, 101},
        {"coinbase unconfirmed", true, std::nullopt, false, false, TxHistoryStatus::NOT_IN_MAIN_CHAIN, 0},
    };
    // A different number in each input script gives each case its own transaction. The coinbase
    // cases would otherwise be identical and share one id in the wallet.
    uint8_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMutableTransaction tx;
        tx.vin.emplace_back(c.coinbase ? COutPoint() : ForeignOutPoint());
        tx.vin[0].scriptSig.AppendPush(EncodeScriptNumber(++n));
        tx.vout = {CTxOut(COIN, mine)};
        Confirmation confirm;
        if (c.height) {
            confirm = Confirmation(c.conflicted ? ConfirmStatus::CONFLICTED : ConfirmStatus::CONFIRMED, *c.height,
                                   chain.BlockHashAt(*c.height), 0);
        }
        CWalletTx& wtx = Load(MakeTransactionRef(tx), confirm, 0);
        if (c.abandoned) wtx.SetAbandoned();
        std::vector<TxHistoryRecord> rows = Rows(wtx);
        ASSERT_EQ(rows.size(), 1u);
        TxHistoryRecord& row = rows[0];
        // A value that the calculation would not produce here, so that finding it afterwards shows
        // the field was left alone.
        row.m_status.m_matures_in = 77;
        ASSERT_TRUE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));
        EXPECT_EQ(row.m_status.m_state, c.state);
        EXPECT_EQ(row.m_status.m_depth, c.depth);
        // Written only while the transaction is in a block.
        const int64_t matures_in = c.depth > 0 ? (c.coinbase ? std::max<int64_t>(0, 101 - c.depth) : 0) : 77;
        // The coinbase at depth 50 has 101 - 50 = 51 blocks to go. Unconfirmed, abandoned and
        // conflicted cases keep the 77, so the field has a meaning just for depths above zero.
        EXPECT_EQ(row.m_status.m_matures_in, matures_in);
        // An ordinary transaction counts from depth 1 and does not wait for the confirmed state at
        // 6; a coinbase counts once it is mature.
        EXPECT_EQ(row.m_status.m_counts_for_balance, c.depth > 0 && (!c.coinbase || c.depth >= 101));
    }
}

TEST_F(TxRecordTest, OpenStatesOnlyWhileTheTipIsRecent)
{
    const CScript mine = Own(0x01);
    const int64_t tip_time = chain.LookupBlock(chain.BlockHashAt(TIP))->time;
    struct Case {
        uint32_t lock_time;
        int64_t tip_age;
        TxHistoryStatus::State state;
        int64_t open_for;
    };
    // A lock time below 500000000 is a height and gives the blocks left, 210 - 200 = 10; from that
    // value on it is a time, given as it is. The wrapped case is 150 - 200 + 2^32 = 4294967246.
    // The tip counts as recent up to 5399 seconds and no longer at 5400, which is 90 minutes.
    const std::vector<Case> cases = {
        {210, 5399, TxHistoryStatus::OPEN_UNTIL_BLOCK, 10},
        {1700000000, 0, TxHistoryStatus::OPEN_UNTIL_DATE, 1700000000},
        {500000000, 100, TxHistoryStatus::OPEN_UNTIL_DATE, 500000000},
        {499999999, 100, TxHistoryStatus::OPEN_UNTIL_BLOCK, 499999999 - TIP},
        // The subtraction is unsigned: a lock time below the height wraps.
        {150, 100, TxHistoryStatus::OPEN_UNTIL_BLOCK, 4294967246},
        {210, 5400, TxHistoryStatus::UNCONFIRMED, 99},
    };
    uint8_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock_time);
        // Must be set before the status is worked out, since the age of the tip is measured
        // against this clock.
        chain.SetMockTime(tip_time + c.tip_age);
        CMutableTransaction tx;
        tx.vin.emplace_back(ForeignOutPoint());
        tx.vin[0].scriptSig.AppendPush(EncodeScriptNumber(++n));
        tx.vout = {CTxOut(COIN, mine)};
        tx.nLockTime = c.lock_time;
        const CTransactionRef ref = MakeTransactionRef(tx);
        // The test chain is told outright that the transaction is not final; without that the open
        // states would not be considered.
        chain.SetTransactionFinal(ref->GetHash(), false);
        std::vector<TxHistoryRecord> rows = Rows(Load(ref, Confirmation(), 0));
        ASSERT_EQ(rows.size(), 1u);
        // The last case is plain unconfirmed and keeps this 99, which shows that the field is
        // written just for the open states.
        rows[0].m_status.m_open_for = 99;
        ASSERT_TRUE(rows[0].UpdateStatusIfNeeded(w.GetLastBlockHash()));
        EXPECT_EQ(rows[0].m_status.m_state, c.state);
        EXPECT_EQ(rows[0].m_status.m_open_for, c.open_for);
    }
}

TEST_F(TxRecordTest, StatusIsComputedOncePerBlockHashUnlessAskedAgain)
{
    const CScript mine = Own(0x01);
    CWalletTx& wtx = Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}), At(TIP), 0);
    std::vector<TxHistoryRecord> rows = Rows(wtx);
    ASSERT_EQ(rows.size(), 1u);
    TxHistoryRecord& row = rows[0];
    // The null hash marks a status that has not been worked out yet, so no real block hash can
    // match it.
    EXPECT_TRUE(row.m_status.m_block_hash.IsNull());
    EXPECT_TRUE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));
    EXPECT_EQ(row.m_status.m_block_hash, w.GetLastBlockHash());
    EXPECT_EQ(row.m_status.m_depth, 1);
    // The same hash with no request for an update means there is nothing to do, and the result
    // says so.
    EXPECT_FALSE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));

    // A new block is a new hash.
    chain.MineBlock();
    // Both sides must move: the depth follows the wallet's last block, and the status needs the
    // chain to know that block's time.
    w.SetLastBlockProcessed(TIP + 1, chain.BlockHashAt(TIP + 1));
    EXPECT_TRUE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));
    EXPECT_EQ(row.m_status.m_depth, 2);

    // Abandoning the record brings no new block, so the hash alone would keep the old status. The
    // flag asks for a new calculation, which clears it again.
    row.m_status.m_needs_update = true;
    wtx.SetAbandoned();
    EXPECT_TRUE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));
    EXPECT_FALSE(row.m_status.m_needs_update);
    EXPECT_EQ(row.m_status.m_state, TxHistoryStatus::ABANDONED);
}

TEST_F(TxRecordTest, UnknownLastBlockIsAnInternalErrorThatLeavesTheStatusAndFreesTheLockForOtherThreads)
{
    const CScript mine = Own(0x01);
    std::vector<TxHistoryRecord> rows = Rows(Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}), At(TIP), 0));
    ASSERT_EQ(rows.size(), 1u);
    // The wallet still names this block as its last one, but the chain lookup now fails, which
    // breaks the condition checked inside the update.
    chain.SetBlockUnknown(w.GetLastBlockHash());
    try {
        rows[0].UpdateStatusIfNeeded(w.GetLastBlockHash());
        FAIL() << "no error";
    } catch (const NonFatalCheckError& e) {
        const std::string what = e.what();
        // The message names the source file, the function and the failed expression, so renaming
        // or rewriting the check means changing these texts.
        EXPECT_NE(what.find("txrecord.cpp"), std::string::npos);
        EXPECT_NE(what.find("(ReadTxHistoryTip)"), std::string::npos);
        EXPECT_NE(what.find("'wallet.chain().findBlock(wallet.GetLastBlockHash(), "
                            "interfaces::FoundBlock().time(tip.block_time))'"),
                  std::string::npos);
    }
    // The tip is looked up before anything is written, so the row still counts as not worked out
    // and a later call can try again.
    EXPECT_TRUE(rows[0].m_status.m_block_hash.IsNull());
    EXPECT_TRUE(rows[0].m_status.m_sort_key.empty());
    // The lock was released on the way out.
    std::thread other([&] {
        // The check needs another thread, because the thread that already holds the wallet lock
        // may take it again and would notice nothing. The second argument asks for an attempt
        // instead of a wait, so a lock still held shows as a failure and not as a hang.
        WalletLock lock(w.GetWalletMutex(), true);
        EXPECT_TRUE(lock.OwnsLock());
    });
    other.join();
}

TEST_F(TxRecordTest, ThreadsHoldingTheWalletLockLeaveTheStatusAsItWas)
{
    const CScript mine = Own(0x01);
    std::vector<TxHistoryRecord> rows = Rows(Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}), At(TIP), 0));
    ASSERT_EQ(rows.size(), 1u);
    const uint256 tip = w.GetLastBlockHash();
    WhileAnotherThreadHoldsTheWallet(w, [&] {
        // The update gives up at once when the lock is taken, instead of waiting. The null hash
        // left behind means that the next call will do the work.
        EXPECT_FALSE(rows[0].UpdateStatusIfNeeded(tip));
        EXPECT_TRUE(rows[0].m_status.m_block_hash.IsNull());
    });
    // The thread that holds the lock itself may update.
    WalletLock lock(w.GetWalletMutex());
    EXPECT_TRUE(rows[0].UpdateStatusIfNeeded(w.GetLastBlockHash()));
}

// ---- Sort keys

TEST_F(TxRecordTest, SortKeyFields)
{
    const CScript mine = Own(0x01);
    // A longer chain allows a height of four digits, which shows the padding. At height 1500 under
    // a tip of 1600 the coinbase has depth 101.
    chain.MakeChain(1600);
    w.SetLastBlockProcessed(1600, chain.BlockHashAt(1600));
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    // The first two outputs are foreign, so the one row stands for position 2 and not for its
    // place in the list of rows.
    coinbase.vout = {CTxOut(1, ScriptOf(0x90)), CTxOut(1, ScriptOf(0x91)), CTxOut(50 * COIN, mine)};
    std::vector<TxHistoryRecord> rows = Rows(Load(MakeTransactionRef(coinbase), At(1500), 86400));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].UpdateStatusIfNeeded(w.GetLastBlockHash()));
    // Height in ten digits, 1 for a coinbase, the time in ten digits, then the component. The
    // component starts with a digit for its kind, 0 for an ordinary output, followed by the
    // position in ten digits.
    EXPECT_EQ(rows[0].m_status.m_sort_key, "0000001500-1-0000086400-00000000002");

    // Unconfirmed: the largest height; no component: position 0.
    const CWalletTx& pending = Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, mine)}), Confirmation(), 4294967295u);
    rows = Rows(pending);
    ASSERT_EQ(rows.size(), 1u);
    // Cleared before the first update, because the key is built then and kept.
    rows[0].m_index.reset();
    ASSERT_TRUE(rows[0].UpdateStatusIfNeeded(w.GetLastBlockHash()));
    EXPECT_EQ(rows[0].m_status.m_sort_key, "2147483647-0-4294967295-00000000000");

    const mw::Hash kernel_id = MWHashOf(0xAB);
    // The kind digit puts ordinary outputs before MWEB outputs (1) and those before peg-outs (2).
    // The largest 32-bit position still fits its ten digits, so the padding holds for the whole
    // range.
    const std::vector<std::pair<TxHistoryIndex, std::string>> components = {
        {TxHistoryIndex(uint32_t{7}), "00000000007"},
        {TxHistoryIndex(uint32_t{1234}), "00000001234"},
        {TxHistoryIndex(uint32_t{4294967295u}), "04294967295"},
        {TxHistoryIndex(MWHashOf(0x0C)), "1" + MWHashOf(0x0C).ToHex()},
        {TxHistoryIndex(PegoutIndex{kernel_id, 3}), "2" + kernel_id.ToHex() + "0000000003"},
    };
    for (const auto& [index, key] : components) {
        rows[0].m_index = index;
        // The block hash has not changed since the last pass, so without the flag the key of the
        // previous component would remain.
        rows[0].m_status.m_needs_update = true;
        ASSERT_TRUE(rows[0].UpdateStatusIfNeeded(w.GetLastBlockHash()));
        EXPECT_EQ(rows[0].m_status.m_sort_key, "2147483647-0-4294967295-" + key);
    }
}

// Output positions of 1000 and more sort after 999 and in their own order.
TEST_F(TxRecordTest, SortKeysOrderOutputPositionsPastOneThousand)
{
    std::vector<CTxOut> outputs;
    // The scripts repeat after 250 outputs, but the amounts and positions stay distinct. 1205
    // outputs go well past the change from three digits to four.
    for (int i = 0; i < 1205; ++i) outputs.emplace_back(COIN + i, Own(static_cast<uint8_t>(i % 250)));
    const CWalletTx& wtx = Load(MakeTx({ForeignOutPoint()}, outputs), At(190), 0);
    std::vector<TxHistoryRecord> rows = Rows(wtx);
    ASSERT_EQ(rows.size(), outputs.size());
    for (TxHistoryRecord& row : rows) ASSERT_TRUE(row.UpdateStatusIfNeeded(w.GetLastBlockHash()));
    std::vector<TxHistoryRecord> sorted = rows;
    // Rows are listed in output order, so without the shuffle a sort that does nothing would pass.
    // The fixed seed keeps the generator's numbers the same from run to run.
    std::shuffle(sorted.begin(), sorted.end(), std::mt19937(7));
    // The keys are compared as text, which agrees with the numbers because of the equal width:
    // "00000000999" comes before "00000001000", whereas "1000" would come before "999".
    std::sort(sorted.begin(), sorted.end(), [](const TxHistoryRecord& a, const TxHistoryRecord& b) {
        return a.m_status.m_sort_key < b.m_status.m_sort_key;
    });
    // The rows share one transaction and hence the same height, kind and time, so the position
    // alone decides the order.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(std::get<uint32_t>(*sorted[i].m_index), i);
}

// ---- Texts

TEST_F(TxRecordTest, TextsOfTypesComponentsAndTransactions)
{
    const std::vector<std::pair<TxHistoryRecord::Type, std::string>> types = {
        {TxHistoryRecord::OTHER, "Other"},
        {TxHistoryRecord::GENERATED, "Generated"},
        {TxHistoryRecord::SEND_TO_ADDRESS, "SendToAddress"},
        {TxHistoryRecord::SEND_TO_OTHER, "SendToOther"},
        {TxHistoryRecord::RECV_WITH_ADDRESS, "RecvWithAddress"},
        {TxHistoryRecord::RECV_FROM_OTHER, "RecvFromOther"},
        {TxHistoryRecord::SEND_TO_SELF, "SendToSelf"},
    };
    const CWalletTx& plain = Load(MakeTx({ForeignOutPoint()}, {CTxOut(COIN, Own(0x01))}), At(190), 0);
    // Built straight from the record and not by the listing, so it has no component yet, and the
    // component text is empty.
    TxHistoryRecord row(w, plain);
    for (const auto& [type, text] : types) {
        row.m_type = type;
        EXPECT_EQ(row.GetTypeString(), text);
    }

    EXPECT_EQ(row.GetComponentIndex(), "");
    row.m_index = TxHistoryIndex(uint32_t{12});
    EXPECT_EQ(row.GetComponentIndex(), "12");
    row.m_index = TxHistoryIndex(MWHashOf(0x0D));
    EXPECT_EQ(row.GetComponentIndex(), "MWEB Output (" + MWHashOf(0x0D).ToHex() + ")");
    row.m_index = TxHistoryIndex(PegoutIndex{MWHashOf(0x0E), 1000});
    EXPECT_EQ(row.GetComponentIndex(), "Pegout (" + MWHashOf(0x0E).ToHex() + ":1000)");

    EXPECT_EQ(row.GetTxString(), plain.tx->ToText());
    EXPECT_EQ(row.GetTxHash(), plain.tx->GetHash());

    const mw::Coin coin = StoreCoin(MWHashOf(0x61), 12345, 3, FixedStealthAddress(0x11));
    CWalletTx& received =
        Load(MakeTransactionRef(CMutableTransaction()), At(190), 55, MWEB::WalletTxData::ReceivedCoin(coin));
    // Differs from the received time of 55, so the 66 below shows that the smart time is
    // preferred.
    received.m_time_smart = 66;
    const TxHistoryRecord received_row(w, received);
    // An MWEB-only record has no transaction worth printing, so its coin is described instead,
    // with the amount in the smallest unit.
    EXPECT_EQ(received_row.GetTxString(), "MWEB Output(ID=" + MWHashOf(0x61).ToHex() + ", amount=12345)");
    EXPECT_EQ(received_row.GetTxTime(), 66);
    // The record's id is the output id read as a 256-bit number.
    EXPECT_EQ(received_row.GetTxHash(), uint256(std::span<const unsigned char, 32>(MWHashOf(0x61).data(), 32)));

    const CWalletTx& spent =
        Load(MakeTransactionRef(CMutableTransaction()), At(190), 55, MWEB::WalletTxData::SpentOutput(MWHashOf(0x62)));
    // No coin was stored under this id, and the text needs none: a spend is described by its id
    // alone, with a line break at the end.
    EXPECT_EQ(TxHistoryRecord(w, spent).GetTxString(), "MWEB Input(ID=" + MWHashOf(0x62).ToHex() + ")\n");
    // No smart time was set on this record, so the received time is given.
    EXPECT_EQ(TxHistoryRecord(w, spent).GetTxTime(), 55);
}
