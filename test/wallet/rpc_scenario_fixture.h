// The fixture of the history and address RPC tests: wallets with fixed HD seeds on the
// test chain, replies through the test host, and golden files in which the ids that vary
// from run to run (the test chain's faucet and the MWEB builder draw random keys and
// blinding factors) stand under names. Setting TVR_WRITE_GOLDEN=1 rewrites the golden
// files instead of comparing.
#ifndef TVR_TEST_WALLET_RPC_SCENARIO_FIXTURE_H
#define TVR_TEST_WALLET_RPC_SCENARIO_FIXTURE_H

#include <key.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <rpc/params.h>
#include <script/standard.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/transaction.h>

#include "rpc_test_fixture.h"

#include <support/golden.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet_rpc_test {

// A key whose 32 secret bytes are all the given byte. (Not FixedKey: rpc_import_fixture.h
// has a FixedKey of other bytes in this namespace.)
inline CKey RepeatedByteKey(unsigned char byte, bool compressed = true)
{
    const std::vector<unsigned char> secret(32, byte);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    EXPECT_TRUE(key.IsValid());
    return key;
}

// The WIF text of the compressed key whose 32 secret bytes are all the given byte.
inline std::string FixedKeyWif(unsigned char byte)
{
    return KeyToWif(RepeatedByteKey(byte));
}

// Pays from the chosen coins of the wallet alone, so that the transaction is the same in
// every run: no coin choice, a fixed fee rate and a fixed change position. The coins are
// all canonical or all MWEB.
inline CTransactionRef SendFromCoins(CWallet& wallet, const ScriptOrStealthAddress& to, CAmount amount,
                                     const std::vector<OutputIndex>& coins,
                                     const std::map<std::string, std::string>& map_value = {},
                                     CAmount* fee_paid = nullptr)
{
    const bool from_mweb = !coins.empty() && std::holds_alternative<mw::Hash>(coins.front());
    CoinControlSettings coin_control;
    coin_control.m_selected = {coins.begin(), coins.end()};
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
    const bool created = wallet.CreateTransactionChoosingGrouping({PaymentRecipient{to, amount}},
                                                                  tx, fee, change_position, error, coin_control,
                                                                  fee_calc, true);
    EXPECT_TRUE(created) << error.original;
    if (!created) throw std::runtime_error(error.original);
    wallet.CommitTransaction(tx, map_value, {});
    if (fee_paid != nullptr) *fee_paid = fee;
    return tx;
}

// A reply amount in base units; replies write them with exactly eight decimals.
inline CAmount AmountFromValue(const UniValue& value)
{
    std::string text = value.getValStr();
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    if (text.empty()) throw std::runtime_error("not an amount: " + value.write());
    const CAmount amount = ParseAmountValue(UniValue(UniValue::VSTR, text));
    return negative ? -amount : amount;
}

// Texts that vary between runs, each replaced by its name when replies are recorded.
class Names
{
public:
    void Add(const std::string& text, const std::string& name)
    {
        if (!text.empty()) m_names[text] = "@" + name + "@";
    }
    void AddHash(const uint256& hash, const std::string& name) { Add(hash.ToHex(), name); }
    std::string NameOf(const std::string& text) const
    {
        const auto it = m_names.find(text);
        return it == m_names.end() ? text : it->second;
    }
    // Replaces every registered text; longer texts first, so that none eats into another.
    std::string Apply(std::string text) const
    {
        std::vector<std::pair<std::string, std::string>> ordered(m_names.begin(), m_names.end());
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        for (const auto& [from, to] : ordered) {
            for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
                text.replace(pos, from.size(), to);
            }
        }
        return text;
    }

private:
    std::map<std::string, std::string> m_names;
};

// Replies recorded one after the other, then compared with a golden file as a whole.
class GoldenRecord
{
public:
    // With check_ids, a 64-digit hex text left after the names is an error: replies whose
    // ids all stay the same from run to run (scripts, witness programs) turn it off.
    explicit GoldenRecord(std::string file_name, bool check_ids = true)
        : m_file_name(std::move(file_name)), m_check_ids(check_ids)
    {
    }

    void Add(const std::string& title, const UniValue& value, const Names& names)
    {
        const std::string text = names.Apply(value.write(2));
        // Every id of the scenario has a name: an unnamed one would differ in the next run.
        // The all-zero id (a peg-out's output reference) is the same in every run.
        static const std::regex raw_id("[0-9a-f]{64}");
        for (auto it = m_check_ids ? std::sregex_iterator(text.begin(), text.end(), raw_id) : std::sregex_iterator();
             it != std::sregex_iterator(); ++it) {
            if (it->str() != std::string(64, '0')) ADD_FAILURE() << title << ": unnamed id " << it->str();
        }
        m_text += "== " + title + "\n" + text + "\n";
    }

    void Compare() const { test_support::ExpectGoldenText("wallet/" + m_file_name, m_text); }

    const std::string& Text() const { return m_text; }

private:
    std::string m_file_name;
    bool m_check_ids;
    std::string m_text;
};

class RpcScenarioTest : public WalletRpcTest
{
protected:
    Names names;
    int m_next_id = 1;

    // The host's whole reply object ({"result", "error", "id"}), never throwing.
    UniValue Reply(const std::string& method, const std::string& params, const std::string& uri = "")
    {
        UniValue request(UniValue::VOBJ);
        request.pushKV("method", method);
        request.pushKV("params", JsonValue(params.empty() ? "[]" : params));
        request.pushKV("id", m_next_id++);
        return host->HandleRequest(request, uri);
    }

    // A wallet whose keys all come from a fixed seed, so that its addresses are the same
    // in every run.
    std::shared_ptr<CWallet> CreateSeeded(const std::string& name, unsigned char seed_byte,
                                          const std::string& more_params = "")
    {
        std::shared_ptr<CWallet> wallet = Create(name, more_params);
        Call("sethdseed", "[true, \"" + FixedKeyWif(seed_byte) + "\"]", WalletUri(name));
        return wallet;
    }

    std::string NewAddress(const std::string& wallet, const std::string& label, const std::string& type)
    {
        const std::string address =
            Call("getnewaddress", "[\"" + label + "\", \"" + type + "\"]", WalletUri(wallet)).get_str();
        return address;
    }

    static CScript ScriptOf(const std::string& address)
    {
        return ScriptForDestination(ParseDestination(address));
    }

    // Moves the clock on, so that every receipt has a time of its own.
    void Tick(int64_t seconds = 1) { chain.SetMockTime(chain.Now() + seconds); }

    uint256 Mine(const testchain::BlockTemplate& contents = {})
    {
        const uint256 hash = chain.MineBlock(contents);
        chain.SetMockTime(std::max(chain.Now(), chain.LookupBlock(hash)->time) + 30);
        return hash;
    }
};

// A test around one wallet, "w", whose keys come from a fixed seed byte.
class OneWalletTest : public RpcScenarioTest
{
protected:
    std::shared_ptr<CWallet> w;

    explicit OneWalletTest(unsigned char seed_byte) : m_seed_byte(seed_byte) {}

    void SetUp() override
    {
        RpcScenarioTest::SetUp();
        w = CreateSeeded("w", m_seed_byte);
    }
    void TearDown() override
    {
        // The unload at tear-down waits for every reference.
        w.reset();
        RpcScenarioTest::TearDown();
    }

    UniValue CallW(const std::string& method, const std::string& params = "[]")
    {
        return Call(method, params, WalletUri("w"));
    }
    void ExpectErrorW(const std::string& method, const std::string& params, int code, const std::string& message)
    {
        ExpectError(method, params, code, message, WalletUri("w"));
    }
    void ExpectFailureW(const std::string& method, const std::string& params, const std::string& message)
    {
        ExpectFailure(method, params, message, WalletUri("w"));
    }
    std::string NewW(const std::string& label, const std::string& type) { return NewAddress("w", label, type); }

private:
    unsigned char m_seed_byte;
};

} // namespace wallet_rpc_test

#endif // TVR_TEST_WALLET_RPC_SCENARIO_FIXTURE_H
