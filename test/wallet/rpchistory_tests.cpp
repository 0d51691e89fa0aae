// The balance, wallet-information, history and rescan methods through the test host: a
// scripted chain (a coinbase that matures, HogEx payments, a conflict, an abandoned send,
// an MWEB-only receipt, a peg-in, peg-outs and a reorganisation) whose listings match a
// golden file, balances and received amounts that agree with the history, paging, the
// order of the history rows, and the refusals of each method.
#include <core_io.h>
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

// Pays from one chosen coin of the wallet, so that the transaction is the same in every
// run: no coin choice, a fixed fee rate and a fixed change position.
CTransactionRef SendFromCoin(CWallet& wallet, const CScript& to, CAmount amount, const OutputIndex& coin,
                             const std::map<std::string, std::string>& map_value = {})
{
    const bool from_mweb = std::holds_alternative<mw::Hash>(coin);
    CoinControlSettings coin_control;
    coin_control.m_selected = {coin};
    coin_control.m_allow_other_inputs = false;
    coin_control.m_add_unselected = false;
    coin_control.m_fee_rate = CTxFeeRate(20000);
    coin_control.m_exclude_canonical = from_mweb;
    coin_control.m_exclude_mweb = !from_mweb;
    CTransactionRef tx;
    CAmount fee = 0;
    int32_t change_position = from_mweb ? -1 : 1;
    BilingualText error;
    FeeCalculationDetails fee_calc;
    const bool created = wallet.CreateTransactionChoosingGrouping({PaymentRecipient{ScriptOrStealthAddress(to), amount}},
                                                                  tx, fee, change_position, error, coin_control,
                                                                  fee_calc, true);
    EXPECT_TRUE(created) << error.original;
    if (!created) throw std::runtime_error(error.original);
    wallet.CommitTransaction(tx, map_value, {});
    return tx;
}

// The wallet's record of the MWEB coin it received in a transaction.
mw::Hash ReceivedCoinOf(const CWallet& wallet, const uint256& id)
{
    WalletLock lock(wallet.GetWalletMutex());
    const CWalletTx* wtx = wallet.FindWalletTransaction(id);
    EXPECT_TRUE(wtx != nullptr && wtx->m_mweb_info && wtx->m_mweb_info->received_coin);
    return wtx->m_mweb_info->received_coin->output_id;
}

// A reply amount in base units; replies write them with exactly eight decimals.
CAmount AmountFromValue(const UniValue& value)
{
    std::string text = value.getValStr();
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    const CAmount amount = ParseAmountValue(UniValue(UniValue::VSTR, text));
    return negative ? -amount : amount;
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
    NameTx("PO", SendFromCoin(*w, ScriptOf(addr["self"]), COIN, ReceivedCoinOf(*w, mweb_only))->GetHash());
    Tick();
    Mine();

    // A send that confirms (with the comment values of a send), and one that the host
    // refuses and the wallet then abandons.
    NameTx("S1", SendFromCoin(*w, testchain::AnyoneScript(), COIN / 2, COutPoint(txids["P1"], 0),
                              {{"comment", "rent"}, {"to", "landlord"}})
                     ->GetHash());
    Tick();
    Mine();
    chain.RefuseSubmissions("refused for the test", 1);
    NameTx("S2", SendFromCoin(*w, testchain::AnyoneScript(), COIN / 4, COutPoint(txids["P2"], 0))->GetHash());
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

    // ---- The balances agree with the history: the net effects of the trusted
    // transactions are the trusted balance, and so on.
    const UniValue balances = Call("getbalances", "[]", W)["mine"];
    CAmount trusted = 0;
    CAmount pending = 0;
    CAmount immature = 0;
    std::set<std::string> seen;
    for (const UniValue& entry : all["result"].getValues()) {
        if (entry["category"].get_str() == "immature") immature += AmountFromValue(entry["amount"]);
        const std::string& txid = entry["txid"].get_str();
        if (!seen.insert(txid).second) continue;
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
    // non-coinbase transaction at depth 0 or more, the peg-out the wallet made to itself
    // counted once (with the transaction that made it, not again with the HogEx).
    std::map<std::string, CAmount> received;
    for (const UniValue& entry : all["result"].getValues()) {
        // Coinbases carry "generated"; a maturing HogEx payment counts, a coinbase never.
        if (entry["category"].get_str() == "send" || entry.exists("generated")) continue;
        if (entry["confirmations"].get_int() < 0 || !entry.exists("address")) continue;
        const bool own_pegout_paid_by_hogex =
            entry["address"].get_str() == addr["self"] && names.NameOf(entry["txid"].get_str()) != "@PO@";
        if (own_pegout_paid_by_hogex) continue;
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
