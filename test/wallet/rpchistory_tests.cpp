// The balance, wallet-information, history and rescan methods through the test host: a
// scripted chain (a coinbase that matures, HogEx payments, a conflict, an abandoned send,
// an MWEB-only receipt, a peg-in, peg-outs and a reorganisation) whose listings match a
// golden file, balances and received amounts that agree with the history, paging, the
// order of the history rows, and the refusals of each method.
#include <core_io.h>
#include <mw/wallet/TxBuilder.h>
#include <policy/feerate.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/fees.h>
#include <wallet/scan.h>
#include <wallet/scriptpubkeyman.h>

#include "rpc_scenario_fixture.h"

#include <future>
#include <set>

using namespace wallet_rpc_test;

namespace {

using testchain::BlockTemplate;

// The wallet's record of the MWEB coin it received in a transaction.
mw::Hash ReceivedCoinOf(const CWallet& wallet, const uint256& id)
{
    WalletLock lock(wallet.GetWalletMutex());
    const CWalletTx* wtx = wallet.FindWalletTransaction(id);
    EXPECT_TRUE(wtx != nullptr && wtx->m_mweb_info && wtx->m_mweb_info->received_coin);
    return wtx->m_mweb_info->received_coin->output_id;
}

uint256 ParsedTxid(const UniValue& entry)
{
    return uint256S(entry["txid"].get_str());
}

// Entries listed in the wallet's transaction-map order (ids compared by their stored
// bytes) get a run-independent order for the golden file: by the names their ids have.
// The order itself is checked first.
UniValue ByTxidName(const UniValue& entries, const Names& names)
{
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            EXPECT_FALSE(ParsedTxid(entries[i]) < ParsedTxid(entries[i - 1])) << "map order at " << i;
        }
        keys.emplace_back(names.NameOf(entries[i]["txid"].get_str()), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    UniValue sorted(UniValue::VARR);
    for (const auto& [name, index] : keys) sorted.push_back(entries[index]);
    return sorted;
}

// The same for the transaction ids that listreceivedbyaddress lists per address.
UniValue TxidsByName(const UniValue& txids, const Names& names)
{
    std::vector<std::string> sorted;
    for (size_t i = 0; i < txids.size(); ++i) {
        if (i > 0) {
            EXPECT_FALSE(uint256S(txids[i].get_str()) < uint256S(txids[i - 1].get_str())) << "map order at " << i;
        }
        sorted.push_back(names.NameOf(txids[i].get_str()));
    }
    std::stable_sort(sorted.begin(), sorted.end());
    UniValue result(UniValue::VARR);
    for (const std::string& name : sorted) result.push_back(name);
    return result;
}

// The raw hex of gettransaction varies with the faucet's keys (and the length of their
// signatures); it must decode to the listed transaction, and stands as "<hex>" in the
// golden file.
void CheckAndShortenHex(UniValue& reply)
{
    UniValue& result = const_cast<UniValue&>(reply["result"]);
    if (!result.isObject() || !result.exists("hex")) return;
    CMutableTransaction decoded;
    EXPECT_TRUE(TransactionFromHex(decoded, result["hex"].get_str(), false, true));
    EXPECT_EQ(CTransaction(decoded).GetHash().ToHex() == result["txid"].get_str() ||
                  (decoded.vin.empty() && decoded.vout.empty()),
              true);
    UniValue shortened(UniValue::VOBJ);
    for (const std::string& key : result.getKeys()) {
        if (key == "hex") {
            shortened.pushKV(key, "<hex>");
        } else {
            shortened.pushKV(key, result[key]);
        }
    }
    result = shortened;
}

class HistoryTest : public RpcScenarioTest
{
protected:
    std::shared_ptr<CWallet> w;
    std::shared_ptr<CWallet> watch;
    const std::string W = WalletUri("w");
    const std::string WATCH = WalletUri("watch");
    std::map<std::string, std::string> addr;
    std::map<std::string, uint256> txids;

    void TearDown() override
    {
        // The unload at tear-down waits for every reference.
        w.reset();
        watch.reset();
        RpcScenarioTest::TearDown();
    }

    void NameTx(const std::string& name, const uint256& txid)
    {
        txids[name] = txid;
        names.AddHash(txid, name);
    }
    // Every block the chain knows, active ones by height and stale ones with a mark.
    void NameBlocks()
    {
        for (int h = 0; h <= chain.Height(); ++h) names.AddHash(chain.BlockHashAt(h), "B" + std::to_string(h));
    }
    // The wallet's records of the HogEx transactions, and the MWEB ids the records carry.
    void NameWalletRecords(const CWallet& wallet, const std::string& prefix)
    {
        WalletLock lock(wallet.GetWalletMutex());
        std::map<uint256, std::string> known;
        for (const auto& [name, id] : txids) known[id] = name;
        for (const auto& [id, wtx] : wallet.mapWallet) {
            std::string name;
            if (known.count(id) != 0) {
                name = known[id];
            } else {
                // HogEx records by the height of their block, the same in every run.
                EXPECT_TRUE(wtx.IsHogEx()) << "an unnamed record " << id.ToHex();
                name = prefix + "hogex" + std::to_string(wtx.m_confirm.block_height);
                NameTx(name, id);
            }
            if (wtx.m_mweb_info && wtx.m_mweb_info->received_coin) {
                names.Add(wtx.m_mweb_info->received_coin->output_id.ToHex(), name + ".out");
            }
            if (wtx.m_mweb_info && wtx.m_mweb_info->spent_output_id) {
                names.Add(wtx.m_mweb_info->spent_output_id->ToHex(), name + ".spent");
            }
            for (size_t i = 0; i < wtx.pegout_indices.size(); ++i) {
                // Outputs that pay no peg-out have a zero kernel id.
                if (wtx.pegout_indices[i].kernel_id.IsZero()) continue;
                names.Add(wtx.pegout_indices[i].kernel_id.ToHex(), name + ".kernel" + std::to_string(i));
            }
            if (wtx.tx->m_mweb_tx) {
                for (const Kernel& kernel : wtx.tx->m_mweb_tx->GetBody().GetKernels()) {
                    names.Add(kernel.GetKernelID().ToHex(), name + ".kernel");
                }
                for (const Output& output : wtx.tx->m_mweb_tx->GetOutputs()) {
                    names.Add(output.GetOutputID().ToHex(), name + ".mweb_output");
                }
            }
        }
    }
};

} // namespace

// ---- The scripted chain

TEST_F(HistoryTest, ScriptedChainListingsMatchTheGoldenReplies)
{
    // Two wallets: "w" with fixed keys, and "watch", without private keys, watching one
    // of w's addresses.
    w = CreateSeeded("w", 0x11);
    watch = Create("watch", "true");
    addr["coinbase"] = NewAddress("w", "coinbase", "legacy");
    addr["salary"] = NewAddress("w", "salary", "bech32");
    addr["salary2"] = NewAddress("w", "salary", "p2sh-segwit");
    addr["mweb"] = NewAddress("w", "mweb", "mweb");
    addr["pegout"] = NewAddress("w", "pegout", "bech32");
    addr["self"] = NewAddress("w", "", "bech32");
    addr["unused"] = NewAddress("w", "unused", "bech32");
    for (const auto& [name, address] : addr) names.Add(address, "addr." + name);
    RequireLegacyScriptPubKeyMan(*watch, true).AddWatchOnlyScript(ScriptOf(addr["salary"]));
    Call("setlabel", "[\"" + addr["salary"] + "\", \"watched\"]", WATCH);

    // A coinbase of the wallet that matures, then coins for the faucet.
    {
        BlockTemplate contents;
        contents.coinbase_script = ScriptOf(addr["coinbase"]);
        Mine(contents);
        NameTx("C1", chain.BlockAt(2).vtx[0]->GetHash());
    }
    for (int i = 0; i < 101; ++i) Mine();

    // Payments from others, one of which a conflicting payment leaves out of the chain.
    NameTx("P1", chain.Pay(ScriptOf(addr["salary"]), 5 * COIN)->GetHash());
    Tick();
    Mine();
    NameTx("P2", chain.Pay(ScriptOf(addr["salary2"]), 2 * COIN)->GetHash());
    Tick();
    Mine();
    const CTransactionRef conflicted = chain.Pay(ScriptOf(addr["salary"]), COIN, false);
    const CTransactionRef winner = chain.Pay(ScriptOf(addr["salary2"]), COIN, false);
    ASSERT_EQ(conflicted->vin[0].prevout, winner->vin[0].prevout);
    NameTx("Ta", conflicted->GetHash());
    NameTx("Tb", winner->GetHash());
    std::string err;
    ASSERT_TRUE(chain.AcceptToMempool(conflicted, err)) << err;
    Tick();
    {
        BlockTemplate contents;
        contents.include_mempool = false;
        contents.txs = {winner};
        Mine(contents);
    }

    // MWEB: an output alone, then a peg-in.
    {
        BlockTemplate contents;
        contents.mweb_outputs = {testchain::TestChain::MakeMWEBOutput(
            std::get<StealthAddress>(ParseDestination(addr["mweb"])), 3 * COIN)};
        Tick();
        Mine(contents);
    }
    uint256 mweb_only;
    {
        WalletLock lock(w->GetWalletMutex());
        for (const auto& [id, wtx] : w->mapWallet) {
            if (!wtx.HasCanonicalInputsOrOutputs()) mweb_only = id;
        }
    }
    ASSERT_FALSE(mweb_only.IsNull());
    NameTx("M1", mweb_only);
    NameTx("PI", chain.PegIn(std::get<StealthAddress>(ParseDestination(addr["mweb"])), 4 * COIN)->GetHash());
    Tick();
    Mine();

    // The wallet pegs out of its MWEB-only coin to an address of its own; the block's
    // HogEx pays the peg-out.
    NameTx("PO", SendFromCoins(*w, ScriptOf(addr["self"]), COIN, {ReceivedCoinOf(*w, mweb_only)})->GetHash());
    Tick();
    Mine();

    // A send that confirms (with the comment values of a send), and one that the host
    // refuses and the wallet then abandons.
    NameTx("S1", SendFromCoins(*w, testchain::AnyoneScript(), COIN / 2, {COutPoint(txids["P1"], 0)},
                              {{"comment", "rent"}, {"to", "landlord"}})
                     ->GetHash());
    Tick();
    Mine();
    chain.RefuseSubmissions("refused for the test", 1);
    NameTx("S2", SendFromCoins(*w, testchain::AnyoneScript(), COIN / 4, {COutPoint(txids["P2"], 0)})->GetHash());
    ASSERT_TRUE(w->MarkTransactionAbandoned(txids["S2"]));
    Tick();
    for (int i = 0; i < 5; ++i) Mine();

    // A reorganisation: the wallet's coinbase and a payment leave the chain; the payment
    // goes back to the memory pool, the coinbase is orphaned.
    const uint256 fork = chain.TipHash();
    const int fork_height = chain.Height();
    NameTx("P3", chain.Pay(ScriptOf(addr["salary"]), 3 * COIN / 4)->GetHash());
    Tick();
    {
        BlockTemplate contents;
        contents.coinbase_script = ScriptOf(addr["coinbase"]);
        Mine(contents);
        NameTx("C2", chain.BlockAt(chain.Height()).vtx[0]->GetHash());
    }
    const uint256 stale = chain.TipHash();
    names.AddHash(stale, "B" + std::to_string(fork_height + 1) + "-stale");
    BlockTemplate empty;
    empty.include_mempool = false;
    const uint256 branch1 = chain.MineBlockOn(fork, empty);
    const uint256 branch2 = chain.MineBlockOn(branch1, empty);
    chain.ActivateBranch(branch2);
    Tick(60);

    // A peg-out of someone else's paying the wallet, still maturing, and a coinbase of
    // the wallet at the tip.
    {
        BlockTemplate contents;
        contents.mweb_kernels = {
            testchain::TestChain::PegOutKernel({PegOutCoin(3 * COIN / 2, ScriptOf(addr["pegout"]))})};
        Mine(contents);
    }
    Mine();
    {
        BlockTemplate contents;
        contents.coinbase_script = ScriptOf(addr["coinbase"]);
        Mine(contents);
        NameTx("C3", chain.BlockAt(chain.Height()).vtx[0]->GetHash());
    }
    // A payment from others still in the memory pool.
    Tick();
    NameTx("P4", chain.Pay(ScriptOf(addr["salary"]), COIN / 10)->GetHash());
    Tick();

    NameBlocks();
    NameWalletRecords(*w, "w.");
    NameWalletRecords(*watch, "watch.");

    GoldenRecord golden("rpc_history.golden");
    const auto record = [&](const std::string& method, const std::string& params, const std::string& uri) {
        UniValue reply = Reply(method, params, uri);
        if (method == "gettransaction") CheckAndShortenHex(reply);
        if (method == "listsinceblock" && reply["result"].isObject()) {
            UniValue result(UniValue::VOBJ);
            for (const std::string& key : reply["result"].getKeys()) {
                const UniValue& value = reply["result"][key];
                // "removed" lists in block order, which is the same in every run.
                result.pushKV(key, key == "transactions" ? ByTxidName(value, names) : value);
            }
            reply = BuildJSONRPCReply(result, reply["error"], reply["id"]);
        }
        if (method == "listreceivedbyaddress" && reply["result"].isArray()) {
            UniValue result(UniValue::VARR);
            for (const UniValue& entry : reply["result"].getValues()) {
                UniValue copy(UniValue::VOBJ);
                for (const std::string& key : entry.getKeys()) {
                    copy.pushKV(key, key == "txids" ? TxidsByName(entry[key], names) : entry[key]);
                }
                result.push_back(copy);
            }
            reply = BuildJSONRPCReply(result, reply["error"], reply["id"]);
        }
        golden.Add((uri == W ? "w " : "watch ") + method + " " + names.Apply(params), reply, names);
        return reply;
    };

    record("getbalances", "[]", W);
    record("getbalances", "[]", WATCH);
    record("getwalletinfo", "[]", W);
    record("getunconfirmedbalance", "[]", W);
    record("getbalance", "[]", W);
    record("getbalance", "[\"*\", 6]", W);
    record("getbalance", "[]", WATCH);
    const UniValue all = record("listtransactions", "[\"*\", 1000]", W);
    record("listtransactions", "[\"*\", 3, 2]", W);
    record("listtransactions", "[\"salary\", 100]", W);
    record("listtransactions", "[]", WATCH);
    record("listsinceblock", "[]", W);
    record("listsinceblock", "[\"" + stale.ToHex() + "\", 6]", W);
    record("listsinceblock", "[\"" + chain.BlockHashAt(fork_height).ToHex() + "\", 1, false, false]", W);
    record("listwallettransactions", "[]", W);
    record("listwallettransactions", "[\"" + txids["PO"].ToHex() + "\"]", W);
    record("listwallettransactions", "[]", WATCH);
    for (const char* tx : {"C1", "C2", "C3", "Ta", "M1", "PI", "PO", "S1", "S2", "P3", "P4"}) {
        record("gettransaction", "[\"" + txids[tx].ToHex() + "\"]", W);
    }
    record("gettransaction", "[\"" + txids["S1"].ToHex() + "\", true]", WATCH);
    record("listreceivedbyaddress", "[0, true]", W);
    record("listreceivedbyaddress", "[1, false, false, \"" + addr["salary"] + "\"]", W);
    record("listreceivedbyaddress", "[]", WATCH);
    record("listreceivedbylabel", "[0, true]", W);
    record("listreceivedbylabel", "[]", WATCH);
    record("listaddressgroupings", "[]", W);
    golden.Compare();

    // ---- The history records give the fee of a send as listtransactions does: negative,
    // as both results declare it.
    {
        const UniValue rows = Call("listwallettransactions", "[\"" + txids["S1"].ToHex() + "\"]", W);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0].exists("fee"));
        CAmount listed_fee = 0;
        for (const UniValue& entry : all["result"].getValues()) {
            if (ParsedTxid(entry) == txids["S1"] && entry["category"].get_str() == "send") {
                listed_fee = AmountFromValue(entry["fee"]);
            }
        }
        EXPECT_LT(listed_fee, 0);
        EXPECT_EQ(AmountFromValue(rows[0]["fee"]), listed_fee);
    }

    // ---- The balances agree with the history: the net effects of the trusted
    // transactions are the trusted balance, and so on. Every wallet transaction counts,
    // also the HogEx whose only payment is listed with the peg-out that made it.
    const UniValue balances = Call("getbalances", "[]", W)["mine"];
    CAmount trusted = 0;
    CAmount pending = 0;
    CAmount immature = 0;
    for (const UniValue& entry : all["result"].getValues()) {
        if (entry["category"].get_str() == "immature") immature += AmountFromValue(entry["amount"]);
    }
    std::vector<std::string> wallet_txids;
    {
        WalletLock lock(w->GetWalletMutex());
        for (const auto& [id, wtx] : w->mapWallet) wallet_txids.push_back(id.ToHex());
    }
    for (const std::string& txid : wallet_txids) {
        const UniValue tx = Call("gettransaction", "[\"" + txid + "\"]", W);
        const CAmount net = AmountFromValue(tx["amount"]) + (tx.exists("fee") ? AmountFromValue(tx["fee"]) : 0);
        const int confirmations = tx["confirmations"].get_int();
        if (confirmations > 0 || (tx.exists("trusted") && tx["trusted"].get_bool())) {
            trusted += net;
        } else if (confirmations == 0 && chain.InMempool(uint256S(txid))) {
            pending += net;
        }
    }
    EXPECT_EQ(AmountFromValue(balances["trusted"]), trusted);
    EXPECT_EQ(AmountFromValue(balances["untrusted_pending"]), pending);
    EXPECT_EQ(AmountFromValue(balances["immature"]), immature);
    EXPECT_GT(immature, 0);

    // ---- The received amounts agree with the history: every received line of a
    // non-coinbase transaction at depth 0 or more. The peg-out the wallet made to itself
    // from its own coins is received once, with the HogEx output that pays it: the
    // transaction that made it spent the wallet's coins, so it counts the peg-out as sent.
    std::map<std::string, CAmount> received;
    for (const UniValue& entry : all["result"].getValues()) {
        // Coinbases carry "generated"; a maturing HogEx payment counts, a coinbase never.
        if (entry["category"].get_str() == "send" || entry.exists("generated")) continue;
        if (entry["confirmations"].get_int() < 0 || !entry.exists("address")) continue;
        EXPECT_FALSE(entry["address"].get_str() == addr["self"] && names.NameOf(entry["txid"].get_str()) == "@PO@")
            << "the own peg-out received twice";
        received[entry["address"].get_str()] += AmountFromValue(entry["amount"]);
    }
    EXPECT_GT(received[addr["mweb"]], 0) << "MWEB receipts count";
    const UniValue listed = Call("listreceivedbyaddress", "[0, true]", W);
    for (const auto& [name, address] : addr) {
        const CAmount by_address = AmountFromValue(Call("getreceivedbyaddress", "[\"" + address + "\", 0]", W));
        EXPECT_EQ(by_address, received[address]) << name;
        for (const UniValue& entry : listed.getValues()) {
            if (entry["address"].get_str() == address) {
                EXPECT_EQ(AmountFromValue(entry["amount"]), by_address) << name;
            }
        }
    }
    EXPECT_EQ(AmountFromValue(Call("getreceivedbylabel", "[\"salary\", 0]", W)),
              received[addr["salary"]] + received[addr["salary2"]]);
    EXPECT_EQ(AmountFromValue(Call("getreceivedbylabel", "[\"mweb\", 0]", W)), received[addr["mweb"]]);
}

// ---- Paging and refusals of the listings

namespace {

// A wallet with faucet payments, each in a block of its own, and one transaction paying
// three of its addresses.
class ListingTest : public OneWalletTest
{
protected:
    std::vector<std::string> addresses;

    ListingTest() : OneWalletTest(0x33) {}

    void SetUp() override
    {
        OneWalletTest::SetUp();
        for (int i = 0; i < 101; ++i) Mine();
    }

    // Payments of 1, 2, ... coins, oldest first.
    void ReceiveOneEach(int count)
    {
        for (int i = 1; i <= count; ++i) {
            addresses.push_back(NewAddress("w", "pay" + std::to_string(i), "bech32"));
            chain.Pay(ScriptOf(addresses.back()), i * COIN);
            Tick();
            Mine();
        }
    }
    static std::vector<std::string> Amounts(const UniValue& entries)
    {
        std::vector<std::string> amounts;
        for (const UniValue& entry : entries.getValues()) amounts.push_back(entry["amount"].write());
        return amounts;
    }
};

} // namespace

TEST_F(ListingTest, ListTransactionsPagesFromTheNewestAndAnswersOldestFirst)
{
    ReceiveOneEach(5);
    struct Page {
        std::string params;
        std::vector<std::string> amounts;
    };
    const std::vector<std::string> all{"1.00000000", "2.00000000", "3.00000000", "4.00000000", "5.00000000"};
    for (const Page& page : std::vector<Page>{
             {"[]", all},
             {"[\"*\"]", all},
             {"[null, 10, 0]", all},
             {"[\"*\", 2]", {"4.00000000", "5.00000000"}},
             {"[\"*\", 2, 1]", {"3.00000000", "4.00000000"}},
             {"[\"*\", 3, 4]", {"1.00000000"}},
             {"[\"*\", 0]", {}},
             {"[\"*\", 2, 10]", {}},
             {"[\"*\", 2147483647, 2147483647]", {}},
             {"[\"pay3\"]", {"3.00000000"}},
             {"[\"nobody\"]", {}},
         }) {
        EXPECT_EQ(Amounts(CallW("listtransactions", page.params)), page.amounts) << page.params;
    }

    // One transaction's entries are never split while gathering, and the final reversal
    // reverses them too: count 2 of a newest transaction with three entries gives its
    // second entry, then its first.
    const std::string a = NewAddress("w", "", "bech32");
    const std::string b = NewAddress("w", "", "bech32");
    const std::string c = NewAddress("w", "", "bech32");
    chain.Pay({CTxOut(6 * COIN, ScriptOf(a)), CTxOut(7 * COIN, ScriptOf(b)), CTxOut(8 * COIN, ScriptOf(c))});
    Mine();
    EXPECT_EQ(Amounts(CallW("listtransactions", "[\"*\", 2]")),
              (std::vector<std::string>{"7.00000000", "6.00000000"}));
    EXPECT_EQ(Amounts(CallW("listtransactions", "[\"*\", 2, 2]")),
              (std::vector<std::string>{"5.00000000", "8.00000000"}));

    ExpectErrorW("listtransactions", "[\"\"]", RPC_INVALID_PARAMETER, "Label argument must be a valid label name or \"*\".");
    ExpectErrorW("listtransactions", "[\"*\", -1]", RPC_INVALID_PARAMETER, "Negative count");
    ExpectErrorW("listtransactions", "[\"*\", 1, -1]", RPC_INVALID_PARAMETER, "Negative from");
    ExpectErrorW("listtransactions", "[\"*\", -1, -1]", RPC_INVALID_PARAMETER, "Negative count");
    ExpectFailureW("listtransactions", "[5]", "JSON value is not a string as expected");
    ExpectFailureW("listtransactions", "[\"*\", \"10\"]", "JSON value is not an integer as expected");
    // The argument also answers to its old name.
    EXPECT_EQ(Amounts(CallW("listtransactions", "{\"dummy\": \"pay2\"}")), std::vector<std::string>{"2.00000000"});
}

TEST_F(ListingTest, ListSinceBlockRefusesUnknownBlocksAndTargetsAndReportsUnreadableRemovedBlocks)
{
    ReceiveOneEach(2);
    const UniValue none = CallW("listsinceblock", "[\"\"]");
    EXPECT_EQ(none.getKeys(), (std::vector<std::string>{"transactions", "removed", "lastblock"}));
    EXPECT_EQ(none["transactions"].size(), 2u);
    EXPECT_EQ(none["lastblock"].get_str(), chain.TipHash().ToHex());
    // A target above the chain gives the genesis block.
    EXPECT_EQ(CallW("listsinceblock", "[null, 100000]")["lastblock"].get_str(), chain.BlockHashAt(0).ToHex());
    // Since the tip: only transactions at depth 0 (none here).
    EXPECT_EQ(CallW("listsinceblock", "[\"" + chain.TipHash().ToHex() + "\"]")["transactions"].size(), 0u);
    EXPECT_EQ(CallW("listsinceblock", "[\"" + chain.BlockHashAt(chain.Height() - 1).ToHex() + "\"]")["transactions"]
                  .size(),
              1u);
    EXPECT_EQ(CallW("listsinceblock", "[null, 1, null, false]").getKeys(),
              (std::vector<std::string>{"transactions", "lastblock"}));

    ExpectErrorW("listsinceblock", "[\"" + uint256S("77").ToHex() + "\"]", RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    ExpectErrorW("listsinceblock", "[\"abc\"]", RPC_INVALID_PARAMETER,
                "blockhash must be of length 64 (not 3, for 'abc')");
    ExpectErrorW("listsinceblock", "[null, 0]", RPC_INVALID_PARAMETER, "Invalid parameter");

    // A block that a reorganisation removed and whose data is gone.
    const uint256 fork = chain.TipHash();
    const std::string late = NewAddress("w", "", "bech32");
    chain.Pay(ScriptOf(late), COIN);
    const uint256 removed = Mine();
    chain.PruneBlocksUpTo(chain.Height());
    BlockTemplate empty;
    empty.include_mempool = false;
    chain.ActivateBranch(chain.MineBlockOn(chain.MineBlockOn(fork, empty), empty));
    ExpectErrorW("listsinceblock", "[\"" + removed.ToHex() + "\"]", RPC_INTERNAL_ERROR, "Can't read block from disk");
    // Without the removed list the block is not read.
    EXPECT_EQ(CallW("listsinceblock", "[\"" + removed.ToHex() + "\", 1, false, false]")["transactions"].size(), 1u);
}

TEST_F(ListingTest, TransactionDetailsAndRecordsRefuseUnknownIds)
{
    ReceiveOneEach(1);
    const std::string txid = CallW("listtransactions")[0]["txid"].get_str();
    const UniValue verbose = CallW("gettransaction", "[\"" + txid + "\", false, true]");
    std::vector<std::string> keys = verbose.getKeys();
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "hex");
    EXPECT_EQ(keys.back(), "decoded");
    EXPECT_EQ(verbose["decoded"]["txid"].get_str(), txid);
    EXPECT_FALSE(verbose["decoded"].exists("hex"));
    EXPECT_FALSE(CallW("gettransaction", "[\"" + txid + "\", false, false]").exists("decoded"));

    const std::string unknown = uint256S("1234").ToHex();
    for (const char* method : {"gettransaction", "listwallettransactions"}) {
        ExpectErrorW(method, "[\"" + unknown + "\"]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
        ExpectErrorW(method, "[\"" + unknown.substr(1) + "\"]", RPC_INVALID_PARAMETER,
                    "txid must be of length 64 (not 63, for '" + unknown.substr(1) + "')");
        ExpectErrorW(method, "[\"" + std::string(64, 'x') + "\"]", RPC_INVALID_PARAMETER,
                    "txid must be hexadecimal string (not '" + std::string(64, 'x') + "')");
    }
    EXPECT_EQ(CallW("listwallettransactions", "[\"" + txid + "\"]").size(), 1u);
}

TEST_F(ListingTest, AnEmptyWalletListsNothing)
{
    EXPECT_EQ(CallW("listtransactions").write(), "[]");
    EXPECT_EQ(CallW("listwallettransactions").write(), "[]");
    EXPECT_EQ(CallW("listsinceblock")["transactions"].write(), "[]");
    EXPECT_EQ(CallW("listreceivedbyaddress").write(), "[]");
    EXPECT_EQ(CallW("listreceivedbylabel").write(), "[]");
    EXPECT_EQ(CallW("getbalance").write(), "0.00000000");
    EXPECT_EQ(CallW("getunconfirmedbalance").write(), "0.00000000");
}

// ---- Balances and wallet information

TEST_F(ListingTest, GetBalanceChecksItsArgumentsInOrder)
{
    ReceiveOneEach(2);
    EXPECT_EQ(CallW("getbalance").write(), "3.00000000");
    EXPECT_EQ(CallW("getbalance", "[\"*\"]").write(), "3.00000000");
    EXPECT_EQ(CallW("getbalance", "[\"*\", 2]").write(), "1.00000000");
    EXPECT_EQ(CallW("getbalance", "[\"*\", 3]").write(), "0.00000000");
    for (const std::string dummy : {"\"\"", "\"all\""}) {
        ExpectErrorW("getbalance", "[" + dummy + "]", RPC_METHOD_DEPRECATED,
                    "dummy first argument must be excluded or set to \"*\".");
        // The dummy is checked before minconf's type.
        ExpectErrorW("getbalance", "[" + dummy + ", \"x\"]", RPC_METHOD_DEPRECATED,
                    "dummy first argument must be excluded or set to \"*\".");
    }
    ExpectFailureW("getbalance", "[5]", "JSON value is not a string as expected");
    EXPECT_EQ(CallW("getbalance", "[null, 0, false, false]").write(), "3.00000000");
    ExpectErrorW("getbalance", "[null, 0, false, true]", RPC_WALLET_ERROR,
                "wallet does not have the \"avoid reuse\" feature enabled");
}

TEST_F(ListingTest, BalancesOfAnAvoidReuseWalletShowWhatSitsOnUsedAddresses)
{
    Create("careful", "false, false, null, true");
    const std::string uri = WalletUri("careful");
    const std::shared_ptr<CWallet> careful = FindLoadedWallet("careful");
    EXPECT_EQ(Call("getbalances", "[]", uri)["mine"].write(),
              "{\"trusted\":0.00000000,\"untrusted_pending\":0.00000000,\"immature\":0.00000000,\"used\":0.00000000}");

    const std::string address = NewAddress("careful", "", "bech32");
    const CTransactionRef first = chain.Pay(ScriptOf(address), 2 * COIN);
    Mine();
    // Spending from the address marks it used; a later payment to it sits on a used address.
    CAmount fee = 0;
    SendFromCoins(*careful, testchain::AnyoneScript(), COIN, {COutPoint(first->GetHash(), 0)}, {}, &fee);
    Mine();
    chain.Pay(ScriptOf(address), 3 * COIN);
    Mine();

    const UniValue mine = Call("getbalances", "[]", uri)["mine"];
    EXPECT_EQ(mine["used"].write(), "3.00000000");
    const CAmount change = 2 * COIN - COIN - fee;
    EXPECT_EQ(mine["trusted"].write(), AmountToUniValue(change).write());
    EXPECT_EQ(Call("getbalance", "[]", uri).write(), AmountToUniValue(change).write());
    EXPECT_EQ(Call("getbalance", "[null, 0, false, false]", uri).write(), AmountToUniValue(change + 3 * COIN).write());
    EXPECT_EQ(Call("getwalletinfo", "[]", uri)["avoid_reuse"].get_bool(), true);
}

TEST_F(ListingTest, WalletInformationOfBlankEncryptedAndUnnamedWallets)
{
    const UniValue info = CallW("getwalletinfo");
    EXPECT_EQ(info.getKeys(), (std::vector<std::string>{"walletname", "walletversion", "format", "balance",
                                                        "unconfirmed_balance", "immature_balance", "txcount",
                                                        "keypoololdest", "keypoolsize", "hdseedid",
                                                        "keypoolsize_hd_internal", "paytxfee", "private_keys_enabled",
                                                        "avoid_reuse", "scanning", "descriptors"}));
    w->m_user_fee_rate = CTxFeeRate(12345);
    EXPECT_EQ(CallW("getwalletinfo")["paytxfee"].write(), "0.00012345");

    Create("blank", "false, true");
    const UniValue blank = Call("getwalletinfo", "[]", WalletUri("blank"));
    EXPECT_FALSE(blank.exists("hdseedid"));
    EXPECT_EQ(blank["keypoolsize"].get_int(), 0);

    Create("secret", "false, false, \"pass phrase\"");
    const UniValue secret = Call("getwalletinfo", "[]", WalletUri("secret"));
    EXPECT_EQ(secret["unlocked_until"].get_int(), 0);
    Call("walletpassphrase", "[\"pass phrase\", 60]", WalletUri("secret"));
    EXPECT_EQ(Call("getwalletinfo", "[]", WalletUri("secret"))["unlocked_until"].get_int64(), chain.Now() + 60);
    EXPECT_FALSE(blank.exists("unlocked_until"));

    Create("", "");
    EXPECT_EQ(Call("getwalletinfo", "[]", WalletUri(""))["walletname"].get_str(), "");
}

// ---- Rescans

TEST_F(ListingTest, RescanChecksItsRangeScansItAndStopsOnAnAbort)
{
    ReceiveOneEach(1);
    const int tip = chain.Height();
    EXPECT_EQ(CallW("rescanblockchain").write(), "{\"start_height\":0,\"stop_height\":" + std::to_string(tip) + "}");
    EXPECT_EQ(CallW("rescanblockchain", "[" + std::to_string(tip) + "]").write(),
              "{\"start_height\":" + std::to_string(tip) + ",\"stop_height\":" + std::to_string(tip) + "}");
    EXPECT_EQ(CallW("rescanblockchain", "[5, 5]").write(), "{\"start_height\":5,\"stop_height\":5}");

    struct Refusal {
        std::string params;
        std::string message;
    };
    for (const Refusal& r : std::vector<Refusal>{
             {"[" + std::to_string(tip + 1) + "]", "Invalid start_height"},
             {"[-1]", "Invalid start_height"},
             {"[0, " + std::to_string(tip + 1) + "]", "Invalid stop_height"},
             {"[0, -1]", "Invalid stop_height"},
             {"[6, 5]", "stop_height must be greater than start_height"},
         }) {
        ExpectErrorW("rescanblockchain", r.params, RPC_INVALID_PARAMETER, r.message);
    }
    ExpectFailureW("rescanblockchain", "[\"1\"]", "JSON value is not an integer as expected");

    // While a scan runs: getwalletinfo reports it, and a second rescan is refused at once.
    UniValue scanning;
    bool refused = false;
    int reads = 0;
    chain.SetBlockReadHook([&](const uint256&, int) {
        if (++reads != 3) return;
        scanning = CallW("getwalletinfo")["scanning"];
        try {
            CallW("rescanblockchain");
        } catch (const UniValue& error) {
            refused = error["code"].get_int() == RPC_WALLET_ERROR &&
                      error["message"].get_str() == "Wallet is currently rescanning. Abort existing rescan or wait.";
        }
        // An abort request ends the scan.
        w->m_abort_rescan = true;
    });
    ExpectErrorW("rescanblockchain", "[]", RPC_MISC_ERROR, "Rescan aborted.");
    chain.SetBlockReadHook(nullptr);
    EXPECT_TRUE(refused);
    ASSERT_TRUE(scanning.isObject()) << scanning.write();
    EXPECT_EQ(scanning.getKeys(), (std::vector<std::string>{"duration", "progress"}));
    EXPECT_FALSE(CallW("getwalletinfo")["scanning"].get_bool());
    // The reservation is released: the next rescan runs.
    EXPECT_EQ(CallW("rescanblockchain", "[" + std::to_string(tip) + "]")["start_height"].get_int(), tip);

    // A shutdown during the scan ends it the same way.
    chain.RequestShutdownAfterBlockReads(2);
    ExpectErrorW("rescanblockchain", "[]", RPC_MISC_ERROR, "Rescan aborted.");
    chain.RequestShutdown(false);

    // Blocks whose data is gone cannot be scanned; nothing is scanned then.
    chain.PruneBlocksUpTo(10);
    ExpectErrorW("rescanblockchain", "[]", RPC_MISC_ERROR,
                "Can't rescan beyond pruned data. Use RPC call getblockchaininfo to determine your pruned height.");
    EXPECT_EQ(CallW("rescanblockchain", "[11]")["start_height"].get_int(), 11);
}

TEST_F(ListingTest, RescanFindsTransactionsTheWalletMissed)
{
    ReceiveOneEach(2);
    // A second wallet with the same keys, made after the payments: its first scan is the
    // rescan.
    const std::shared_ptr<CWallet> twin = CreateSeeded("twin", 0x33);
    const std::string uri = WalletUri("twin");
    for (int i = 0; i < 2; ++i) NewAddress("twin", "", "bech32");
    EXPECT_EQ(Call("listtransactions", "[]", uri).size(), 0u);
    EXPECT_EQ(Call("rescanblockchain", "[100]", uri)["stop_height"].get_int(), chain.Height());
    EXPECT_EQ(Amounts(Call("listtransactions", "[]", uri)), (std::vector<std::string>{"1.00000000", "2.00000000"}));
    EXPECT_EQ(Call("getbalance", "[]", uri).write(), "3.00000000");
}

// ---- Help texts

TEST_F(ListingTest, HistoryHelpListsTheFiveDocumentedCategories)
{
    for (const char* method : {"listtransactions", "listsinceblock", "gettransaction", "listwallettransactions"}) {
        std::string help;
        for (const CRPCCommand& row : ListWalletRPCCommands()) {
            if (row.name == method) help = reinterpret_cast<RPCHelpManBuilder>(row.unique_id)().FormatHelpText();
        }
        // Each category's name in quotes, padded to 24 characters, then its meaning.
        for (const char* line : {"\"send\"                  Transactions sent.",
                                 "\"receive\"               Non-coinbase transactions received.",
                                 "\"generate\"              Coinbase transactions received with more than 100 confirmations.",
                                 "\"immature\"              Coinbase transactions received with 100 or fewer confirmations.",
                                 "\"orphan\"                Orphaned coinbase transactions received."}) {
            EXPECT_NE(help.find(line), std::string::npos) << method << ": " << line;
        }
        EXPECT_EQ(help.find("hogex"), std::string::npos) << method;
    }
}

// ---- Payments between wallets, each counted once

namespace {

// The wallet's record of an MWEB coin alone: its id and the coin's output id.
std::pair<uint256, mw::Hash> MWEBOnlyReceipt(const CWallet& wallet)
{
    WalletLock lock(wallet.GetWalletMutex());
    for (const auto& [id, wtx] : wallet.mapWallet) {
        if (!wtx.HasCanonicalInputsOrOutputs() && wtx.m_mweb_info && wtx.m_mweb_info->received_coin) {
            return {id, wtx.m_mweb_info->received_coin->output_id};
        }
    }
    ADD_FAILURE() << "no MWEB coin alone";
    return {};
}

} // namespace

TEST_F(ListingTest, APegOutFromAnotherWalletIsListedAndCountedOnce)
{
    // Another wallet holds an MWEB coin and pegs 0.3 of it out to w.
    std::shared_ptr<CWallet> other = CreateSeeded("other", 0x34);
    BlockTemplate contents;
    contents.mweb_outputs = {testchain::TestChain::MakeMWEBOutput(
        std::get<StealthAddress>(ParseDestination(NewAddress("other", "", "mweb"))), COIN)};
    Mine(contents);
    const std::string to = NewW("pegged", "bech32");
    const CAmount amount = 3 * COIN / 10;
    const CTransactionRef pegout = SendFromCoins(*other, ScriptOf(to), amount, {MWEBOnlyReceipt(*other).second});
    ASSERT_TRUE(pegout->m_mweb_tx);
    ASSERT_TRUE(pegout->vin.empty() && pegout->vout.empty());
    Mine();
    const CTransactionRef hogex = chain.BlockAt(chain.Height()).vtx.back();
    ASSERT_TRUE(hogex->IsHogEx());
    const std::string made = pegout->GetHash().ToHex();
    const std::string paid = hogex->GetHash().ToHex();

    // Before and after the HogEx payment matures.
    for (const bool mature : {false, true}) {
        SCOPED_TRACE(mature ? "mature" : "maturing");
        const UniValue listed = CallW("listtransactions", "[\"*\", 100]");
        ASSERT_EQ(listed.size(), 1u) << listed.write();
        EXPECT_EQ(listed[0]["category"].get_str(), "receive");
        EXPECT_EQ(AmountFromValue(listed[0]["amount"]), amount);
        EXPECT_EQ(listed[0]["address"].get_str(), to);
        EXPECT_EQ(listed[0]["mweb_out"].get_str(), std::string(64, '0'));
        EXPECT_EQ(listed[0]["txid"].get_str(), made);
        EXPECT_EQ(CallW("listsinceblock")["transactions"].size(), 1u);

        const UniValue made_tx = CallW("gettransaction", "[\"" + made + "\"]");
        EXPECT_EQ(AmountFromValue(made_tx["amount"]), amount);
        ASSERT_EQ(made_tx["details"].size(), 1u);
        EXPECT_EQ(AmountFromValue(made_tx["details"][0]["amount"]), amount);
        const UniValue paid_tx = CallW("gettransaction", "[\"" + paid + "\"]");
        EXPECT_EQ(paid_tx["details"].size(), 0u);
        EXPECT_EQ(AmountFromValue(paid_tx["amount"]), 0);

        // The balances count it once too, as immature until the HogEx payment matures.
        const UniValue balances = CallW("getbalances")["mine"];
        EXPECT_EQ(AmountFromValue(balances["trusted"]), mature ? amount : 0);
        EXPECT_EQ(AmountFromValue(balances["immature"]), mature ? 0 : amount);
        EXPECT_EQ(AmountFromValue(CallW("getreceivedbyaddress", "[\"" + to + "\", 0]")), amount);
        const UniValue rows = CallW("listwallettransactions");
        CAmount records = 0;
        for (const UniValue& row : rows.getValues()) records += AmountFromValue(row["amount"]);
        EXPECT_EQ(records, amount);
        // One wallet-level rule: a caller asking the HogEx record for its credit does not
        // count the peg-out a second time.
        {
            WalletLock lock(w->GetWalletMutex());
            const unsigned int all = static_cast<unsigned int>(OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE);
            EXPECT_EQ(w->FindWalletTransaction(hogex->GetHash())->GetCreditIfMature(all), 0);
            EXPECT_EQ(w->FindWalletTransaction(pegout->GetHash())->GetCreditIfMature(all), amount);
        }

        if (!mature) {
            for (int i = 0; i < 6; ++i) Mine();
        }
    }
}

TEST_F(ListingTest, AnMWEBCoinSpentByAnotherTransactionNoLongerCountsAlsoAfterAReload)
{
    BlockTemplate contents;
    contents.mweb_outputs = {testchain::TestChain::MakeMWEBOutput(
        std::get<StealthAddress>(ParseDestination(NewW("mweb", "mweb"))), 2 * COIN)};
    const uint256 receipt_block = Mine(contents);
    const auto [receipt, output_id] = MWEBOnlyReceipt(*w);
    EXPECT_EQ(CallW("getbalance").write(), "2.00000000");

    // Another copy of the wallet spends the coin; the block's MWEB part shows the spend.
    mw::Coin coin;
    ASSERT_TRUE(w->FindMWEBCoin(output_id, coin));
    BlockTemplate spend;
    spend.mweb_inputs = TxBuilder::PrepareInputs({coin}).inputs;
    Mine(spend);
    Mine();

    const auto expect_spent = [&] {
        EXPECT_EQ(CallW("getbalance").write(), "0.00000000");
        const UniValue balances = CallW("getbalances")["mine"];
        EXPECT_EQ(AmountFromValue(balances["trusted"]) + AmountFromValue(balances["untrusted_pending"]), 0);
        EXPECT_EQ(CallW("listunspent").size(), 0u);
        EXPECT_EQ(CallW("getbalance", "[\"*\", 0]").write(), "0.00000000");
        // The receipt keeps its own block, and holds the spend.
        const UniValue tx = CallW("gettransaction", "[\"" + receipt.ToHex() + "\"]");
        EXPECT_EQ(tx["blockhash"].get_str(), receipt_block.ToHex());
        EXPECT_EQ(tx["confirmations"].get_int(), 3);
        EXPECT_EQ(tx["partial_mweb"]["received"]["output_id"].get_str(), output_id.ToHex());
        EXPECT_EQ(tx["partial_mweb"]["spent"]["output_id"].get_str(), output_id.ToHex());
        EXPECT_EQ(AmountFromValue(tx["amount"]), 0);
        WalletLock lock(w->GetWalletMutex());
        EXPECT_TRUE(w->IsOutputSpent(OutputIndex(output_id)));
        EXPECT_EQ(w->mapWallet.size(), 1u);
    };
    expect_spent();

    // The spend is kept in the file: the wallet loaded again at the same tip, which it
    // does not scan again, still counts the coin as spent.
    chain.WriteChainState();
    w.reset();
    Call("unloadwallet", "[\"w\"]");
    Call("loadwallet", "[\"w\"]");
    w = FindLoadedWallet("w");
    ASSERT_TRUE(w);
    expect_spent();
}
