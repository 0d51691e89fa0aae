// The methods that move coins, through the test host on wallet files over the test
// chain: sending with its fee and recipient options, the fixed fee rate, funding raw
// transactions and PSBTs, send, signing, fee bumps, and the spendable, locked and
// abandoned coins.
#include <core_io.h>
#include <crypto/sha256.h>
#include <policy/policy.h>
#include <key.h>
#include <key_io.h>
#include <psbt.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <script/sign.h>
#include <util/rbf.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/scriptpubkeyman.h>

#include "rpc_test_fixture.h"

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace wallet_rpc_test;
using testchain::TestChain;

namespace {

// Compared as a whole, together with RPC_WALLET_UNLOCK_NEEDED, for the sending, raw signing and
// fee bump methods. A changed wording of the wallet therefore has to be changed here once for all
// of them.
const std::string LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first.";
// Shared by sendtoaddress, fundrawtransaction and bumpfee, which refuse the pair in the same
// words. The funding option feeRate has a text of its own, which names feeRate, and is spelled out
// where it is tested.
const std::string BOTH_CONF_TARGET_AND_FEE_RATE =
    "Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for "
    "automatic fee estimation, or an explicit fee rate.";
const std::string BAD_ESTIMATE_MODE =
    "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"";

// A well-formed id, so it gets past the length and hex checks and is refused only where the
// transaction is looked up.
const uint256 UNKNOWN_TXID = uint256S("01");

// Puts a text between JSON quotes and escapes nothing. The text may therefore hold no quote or
// backslash, which is so for the addresses, ids, hex and base64 the tests pass.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// An address of a key no wallet holds.
std::string ForeignAddress(OutputType type = OutputType::BECH32)
{
    // Each call draws a new key and forgets it on return, so two calls give two different
    // addresses and no wallet can claim the output. Any type other than LEGACY gives a bech32
    // address.
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pubkey = key.DerivePubKey();
    if (type == OutputType::LEGACY) return FormatDestination(PKHash(pubkey));
    return FormatDestination(WitnessV0KeyHash(pubkey));
}

std::string ForeignStealthAddress()
{
    // Built from two random public keys whose secrets are not kept. It parses as a stealth
    // address, which is enough for the refusals it is used in; tests that need a receiver take the
    // address from a second wallet instead.
    return FormatDestination(StealthAddress(PublicKey::Random(), PublicKey::Random()));
}

// The public key behind a new address of the wallet (legacy or bech32), for multisig scripts.
CPubKey NewWalletPubKey(CWallet& w, OutputType type)
{
    // The destination holds only the hash of the key, so the key itself is fetched from the
    // wallet's provider for that script. The type must be LEGACY or BECH32: anything else falls to
    // the WitnessV0KeyHash branch, where std::get throws if the destination is of another kind.
    const DestinationVariant dest = TestChain::WalletDestination(w, type);
    const std::unique_ptr<SigningProvider> provider = w.MakeSolvingProvider(ScriptOrStealthAddress(dest));
    const KeyId id = type == OutputType::LEGACY ? KeyId(std::get<PKHash>(dest).Hash())
                                                : KeyId(std::get<WitnessV0KeyHash>(dest).Hash());
    CPubKey pubkey;
    EXPECT_TRUE(provider->LookupPubKey(id, pubkey));
    return pubkey;
}

CScript ScriptOf(const std::string& address)
{
    // Outputs are compared by script, so an expected output can be written as an amount and an
    // address string.
    return ScriptForDestination(ParseDestination(address));
}

CMutableTransaction DecodeHex(const std::string& hex)
{
    // A function that returns a value cannot use ASSERT_TRUE, so a failed decode is recorded
    // together with the hex and the caller goes on with whatever was read.
    CMutableTransaction tx;
    EXPECT_TRUE(TransactionFromHex(tx, hex)) << hex;
    return tx;
}

Psbt DecodePsbt(const UniValue& base64)
{
    // As in DecodeHex, a failed decode is recorded with its reason and the caller continues. The
    // argument has to be a JSON string, since get_str throws on other types.
    Psbt psbt;
    std::string error;
    EXPECT_TRUE(PsbtFromBase64(psbt, base64.get_str(), error)) << error;
    return psbt;
}

std::string EncodePsbt(const Psbt& psbt)
{
    // The way back from DecodePsbt: a test decodes a PSBT, alters a field and hands the result to
    // walletprocesspsbt through this.
    CDataStream stream(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    SerializePSBT(stream, psbt);
    return Base64Encode(stream.Unread());
}

std::vector<std::string> KeysOf(const UniValue& object)
{
    // The names come in the order they stand in the object. Comparing them with a vector therefore
    // checks the order of a result's members as well as that none is missing or added.
    return object.getKeys();
}

// Fixture for the coin-moving methods: one wallet "w" with no coins of its own, on a chain whose
// faucet can pay. A test first calls Fund, then Call or ExpectError. Tests that create a second
// wallet name the one they mean through WalletUri; with a single wallet the URI stays empty.
class SendTest : public WalletRpcTest
{
protected:
    // A second reference to the wallet "w", for looking into it directly and for setting fields
    // such as m_max_tx_fee that a test wants changed.
    std::shared_ptr<CWallet> wallet;

    void SetUp() override
    {
        WalletRpcTest::SetUp();
        // The faucet's first coins mature.
        chain.MineBlocks(110);
        wallet = Create("w");
    }
    void TearDown() override
    {
        // The reference goes before the base class tears down. Held any longer, it would keep the
        // wallet object alive while the things around it are being taken apart.
        wallet.reset();
        WalletRpcTest::TearDown();
    }
    // A refusal where none is expected fails the test with its error object.
    UniValue Call(const std::string& method, const std::string& params = "[]", const std::string& uri = "")
    {
        // This method hides the base one of the same name. Code that wants to inspect the error
        // object itself has to name WalletRpcTest::Call in full, as BumpFeeOptions does.
        try {
            return WalletRpcTest::Call(method, params, uri);
        } catch (const UniValue& error) {
            throw std::runtime_error(method + " refused: " + error.write());
        }
    }

    // Pays w from the faucet; confirmed unless asked otherwise.
    CTransactionRef Fund(CWallet& w, CAmount amount, OutputType type = OutputType::BECH32, bool confirm = true)
    {
        // Each confirmed payment mines exactly one block, so the age of coins follows from the
        // order of the calls: after three of them the first coin has 3 confirmations, the second 2
        // and the third 1. The filter tests of listunspent count on this.
        const CTransactionRef tx = chain.PayToWallet(w, amount, type);
        if (confirm) chain.MineBlocks(1);
        return tx;
    }
    CTransactionRef Fund(CAmount amount, OutputType type = OutputType::BECH32, bool confirm = true)
    {
        return Fund(*wallet, amount, type, confirm);
    }
    // The output of a funding transaction that pays the wallet (the other one is change).
    static COutPoint OwnOutput(CWallet& w, const CTransactionRef& tx)
    {
        // Only output 0 is examined. If the wallet has no claim on it, output 1 is taken without a
        // look, so the transaction must be a two-output payment to this very wallet. Passing
        // another wallet would give the index of the change.
        const bool first_is_theirs =
            w.ClassifyOwnership(ScriptOrStealthAddress(tx->vout[0].scriptPubKey)) == OwnershipType::NONE;
        return COutPoint(tx->GetHash(), first_is_theirs ? 1 : 0);
    }
    COutPoint OwnOutput(const CTransactionRef& tx) { return OwnOutput(*wallet, tx); }
    static std::string AddressOf(CWallet& w, OutputType type = OutputType::BECH32)
    {
        return FormatDestination(TestChain::WalletDestination(w, type));
    }

    // Returns a copy, so the result stays usable after the wallet lock is released on return. It
    // searches the wallet "w" only, and throws where the id is unknown instead of handing back a
    // null pointer for the test to trip over.
    CWalletTx WalletTx(const UniValue& txid)
    {
        WalletLock lock(wallet->GetWalletMutex());
        const CWalletTx* wtx = wallet->FindWalletTransaction(ParseUint256(txid.get_str()));
        if (wtx == nullptr) throw std::runtime_error("not in the wallet: " + txid.write());
        return *wtx;
    }
    // Reads an id in the form the methods print it, so that it can be compared with GetHash() or
    // looked up in the memory pool.
    static uint256 ParseUint256(const std::string& hex)
    {
        uint256 hash;
        hash.SetFromHex(hex);
        return hash;
    }
    // What the transaction's transparent inputs spend minus what it pays, from the chain.
    CAmount FeeOf(const CTransaction& tx)
    {
        // The map is first filled with an empty coin for each input, and the lookup then completes
        // the ones the chain knows. What it cannot supply stays marked as spent, which the loop
        // below uses to tell the two cases apart.
        std::map<COutPoint, ChainCoin> coins;
        for (const CTxIn& input : tx.vin) coins[input.prevout];
        chain.lookupCoins(coins);
        CAmount in = 0;
        for (const auto& [outpoint, coin] : coins) {
            // The usual case for a transaction just sent, because its own presence in the pool
            // makes its inputs count as spent. The value then comes from the funding transaction
            // in the wallet "w"; if that wallet lacks it, WalletTx throws, so fees of foreign
            // spends cannot be computed this way.
            if (coin.IsSpent()) {
                // Spent in the memory pool: the wallet still has the output.
                const CWalletTx wtx = WalletTx(UniValue(outpoint.hash.ToHex()));
                in += wtx.tx->vout[outpoint.n].nValue;
            } else {
                in += coin.output.nValue;
            }
        }
        // With one input of 5 coins and outputs of 1 and 3.9998, the result is 0.0002. Only
        // transparent values enter the sum, so it is the fee only where nothing moves into or out
        // of the MWEB part.
        return in - tx.GetValueOut();
    }
    // Counts MWEB ids along with ordinary outpoints, since both live in the same list of locked
    // outputs.
    size_t LockedCount()
    {
        WalletLock lock(wallet->GetWalletMutex());
        return wallet->ListLockedOutputs().size();
    }
    // Leaves the wallet locked; a test that has to sign afterwards unlocks it with "pass". The
    // assertions end this helper alone, so after a failure here the calling test still runs on.
    void Encrypt(CWallet& w)
    {
        ASSERT_TRUE(w.EncryptWithPassphrase(LockedString("pass")));
        ASSERT_TRUE(w.IsWalletLocked());
    }
};

} // namespace

// ---- sendtoaddress and sendmany

TEST_F(SendTest, SendToAddressCommitsAndBroadcastsWithItsComments)
{
    Fund(5 * COIN);
    const std::string to = ForeignAddress();
    const UniValue txid = Call("sendtoaddress", "[" + Quoted(to) + ", 1.5, \"for lunch\", \"bob\"]");
    ASSERT_TRUE(txid.isStr());
    ASSERT_EQ(txid.get_str().size(), 64u);
    EXPECT_TRUE(chain.InMempool(ParseUint256(txid.get_str())));

    const CWalletTx wtx = WalletTx(txid);
    // The whole map is compared, which also proves that nothing else was stored with the
    // transaction. The fourth argument lands under the key "to".
    EXPECT_EQ(wtx.mapValue, (std::map<std::string, std::string>{{"comment", "for lunch"}, {"to", "bob"}}));
    int paid = 0;
    // The change may stand before or after the payment, so matches are counted instead of looking
    // at a fixed index. The integer product 3 * COIN / 2 is exactly 1.5 coins.
    for (const CTxOut& out : wtx.tx->vout) paid += out == CTxOut(3 * COIN / 2, ScriptOf(to));
    EXPECT_EQ(paid, 1);

    // Empty comments store nothing; subtracting the fee pays the recipient less.
    const UniValue second = Call("sendtoaddress", "[" + Quoted(to) + ", \"1\", \"\", \"\", true]");
    const CWalletTx other = WalletTx(second);
    EXPECT_TRUE(other.mapValue.empty());
    // The fee is read back from the finished transaction, so the check below needs no assumption
    // about its size or rate.
    const CAmount fee = FeeOf(*other.tx);
    EXPECT_GT(fee, 0);
    bool found = false;
    // With one recipient the whole fee comes out of its amount. Had the wallet paid the fee from
    // the change instead, the output would still be the full coin and no output would match.
    for (const CTxOut& out : other.tx->vout) found |= out == CTxOut(COIN - fee, ScriptOf(to));
    EXPECT_TRUE(found);
}

TEST_F(SendTest, VerboseResultsCarryTheFeeReason)
{
    // The first send names neither rate nor target and the chain has no estimate yet, so the
    // wallet falls back to its fixed rate. The estimate set afterwards changes the reason of the
    // next one.
    Fund(5 * COIN);
    const std::string to = ForeignAddress();
    const UniValue fallback = Call("sendtoaddress", "[" + Quoted(to) + ", 0.1, null, null, null, null, null, null, "
                                                                       "null, null, true]");
    EXPECT_EQ(KeysOf(fallback), (std::vector<std::string>{"txid", "fee_reason"}));
    EXPECT_EQ(fallback["fee_reason"].get_str(), "Fallback fee");

    // The estimate is stored for a target of 6 blocks, the same target the sendmany call below
    // asks for. The mode is written "Economical" there, so the call also shows that its case does
    // not matter.
    chain.SetFeeEstimate(6, 20000);
    const UniValue estimated =
        Call("sendmany", "[\"\", {" + Quoted(to) + ": 0.1}, null, null, null, null, 6, \"Economical\", null, true]");
    EXPECT_EQ(estimated["fee_reason"].get_str(), "Target 85% Threshold");

    // An explicit rate: the reason of a given rate, and the fee it asks for.
    const UniValue given = Call("sendtoaddress", "{\"address\": " + Quoted(to) +
                                                     ", \"amount\": 0.1, \"fee_rate\": 25, \"verbose\": true}");
    EXPECT_EQ(given["fee_reason"].get_str(), "PayTxFee set");
    const CWalletTx wtx = WalletTx(given["txid"]);
    // The fee is settled before the signatures exist, from an estimated size, so it can differ
    // slightly from the rate times the final size. The tolerance is 50 base units, which is two
    // virtual bytes at a rate of 25.
    EXPECT_NEAR(double(FeeOf(*wtx.tx)), double(25 * TransactionVirtualSize(*wtx.tx)), 25.0 * 2);
}

TEST_F(SendTest, FeeOptionsAreCheckedBeforeTheRecipients)
{
    Fund(5 * COIN);
    const std::string to = Quoted(ForeignAddress());
    // The fee cases all carry the address "nope", so any of them would fail with
    // RPC_INVALID_ADDRESS_OR_KEY if the address were parsed first. In lower case "unset" counts as
    // no mode at all and gets through to the address, while "UNSET" beside a fee rate is refused
    // as a second way to set the fee.
    struct Case {
        std::string params;
        int code;
        std::string message;
    };
    // sendtoaddress: address, amount, comment, comment_to, subtract, replaceable, conf_target,
    // estimate_mode, avoid_reuse, fee_rate.
    const std::vector<Case> cases{
        {"[\"nope\", 1, null, null, null, null, 6, null, null, 1]", RPC_INVALID_PARAMETER,
         BOTH_CONF_TARGET_AND_FEE_RATE},
        {"[\"nope\", 1, null, null, null, null, null, \"UNSET\", null, 1]", RPC_INVALID_PARAMETER,
         "Cannot specify both estimate_mode and fee_rate"},
        {"[\"nope\", 1, null, null, null, null, null, \"economical\", null, 1]", RPC_INVALID_PARAMETER,
         "Cannot specify both estimate_mode and fee_rate"},
        {"[\"nope\", 1, null, null, null, null, null, \"fast\"]", RPC_INVALID_PARAMETER, BAD_ESTIMATE_MODE},
        {"[\"nope\", 1, null, null, null, null, 0]", RPC_INVALID_PARAMETER,
         "Invalid conf_target, must be between 1 and 1008"},
        {"[\"nope\", 1, null, null, null, null, 1009]", RPC_INVALID_PARAMETER,
         "Invalid conf_target, must be between 1 and 1008"},
        {"[\"nope\", 1, null, null, null, null, null, null, null, \"1.2.3\"]", RPC_TYPE_ERROR, "Invalid amount"},
        {"[\"nope\", 1, null, null, null, null, null, null, null, -1]", RPC_TYPE_ERROR, "Amount out of range"},
        {"[\"nope\", 1, null, null, null, null, null, null, null, true]", RPC_TYPE_ERROR,
         "Amount is not a number or string"},
        // Only then the address.
        {"[\"nope\", 1, null, null, null, null, null, \"unset\", null, 1]", RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid Tolvamere address: nope"},
        {"[" + to + ", \"x\"]", RPC_TYPE_ERROR, "Invalid amount"},
        {"[" + to + ", 0]", RPC_WALLET_INSUFFICIENT_FUNDS, "Transaction amount too small"},
        {"[" + to + ", 1000]", RPC_WALLET_INSUFFICIENT_FUNDS, "Insufficient funds"},
    };
    // The trace puts the parameters into a failure report. Without it, a failing row could not be
    // told from its neighbours, since the line number is the same for each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ExpectError("sendtoaddress", c.params, c.code, c.message);
    }
    // Names of modes are read without regard to case.
    EXPECT_TRUE(Call("sendtoaddress", "[" + to + ", 0.1, null, null, null, null, 6, \"CONSERVATIVE\"]").isStr());
    // These refusals come from reading a JSON value as the wrong type. They are matched by text
    // alone, without an error code, which is why ExpectFailure is used and not ExpectError.
    ExpectFailure("sendtoaddress", "[" + to + ", 0.1, 5]", "JSON value is not a string as expected");
    ExpectFailure("sendtoaddress", "[" + to + ", 0.1, null, null, null, null, null, 5, null, 1]",
                  "JSON value is not a string as expected");
}

TEST_F(SendTest, AnExplicitFeeRateMakesTheTransactionReplaceableUnlessRefused)
{
    Fund(5 * COIN);
    const std::string to = Quoted(ForeignAddress());
    // Sends for real and reads the stored transaction back, so each call below spends a little of
    // the 5 coins. It reports whether the input sequences signal replacement.
    const auto signals = [&](const std::string& params) {
        const CWalletTx wtx = WalletTx(Call("sendtoaddress", params));
        return HasReplaceableSequence(*wtx.tx);
    };
    // Neither a rate nor the replaceable argument is given, so the wallet's default decides, and
    // that does not signal.
    EXPECT_FALSE(signals("[" + to + ", 0.1]"));
    // Only the fee rate was added, so the rate alone turned signalling on.
    EXPECT_TRUE(signals("[" + to + ", 0.1, null, null, null, null, null, null, null, 20]"));
    // An explicit false outweighs the effect of the rate. Null and false are therefore different
    // values for this argument.
    EXPECT_FALSE(signals("[" + to + ", 0.1, null, null, null, false, null, null, null, 20]"));
    EXPECT_TRUE(signals("[" + to + ", 0.1, null, null, null, true]"));
}

TEST_F(SendTest, SendToAddressChecksTheLockBeforeTheAddressAndSendManyAfter)
{
    Fund(5 * COIN);
    Encrypt(*wallet);
    // The wallet is locked and the address is bad, so the one error reported shows which check
    // comes first. The same pair of conditions is then put to sendmany, with the other outcome.
    ExpectError("sendtoaddress", "[\"nope\", 1]", RPC_WALLET_UNLOCK_NEEDED, LOCKED);
    ExpectError("sendmany", "[\"\", {\"nope\": 1}]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: nope");
    ExpectError("sendmany", "[\"\", {" + Quoted(ForeignAddress()) + ": 1}]", RPC_WALLET_UNLOCK_NEEDED, LOCKED);
    // The fee arguments come first for both.
    ExpectError("sendtoaddress", "[\"nope\", 1, null, null, null, null, 6, null, null, 1]", RPC_INVALID_PARAMETER,
                BOTH_CONF_TARGET_AND_FEE_RATE);
    // The same kind of request goes through once the wallet is open, so the lock was the only
    // thing in its way.
    ASSERT_TRUE(wallet->UnlockWithPassphrase(LockedString("pass")));
    EXPECT_TRUE(Call("sendmany", "[\"\", {" + Quoted(ForeignAddress()) + ": 1}]").isStr());
}

TEST_F(SendTest, AvoidReuseNeedsTheWalletFlag)
{
    Fund(5 * COIN);
    const std::string to = Quoted(ForeignAddress());
    // Refused before any fee argument is looked at.
    ExpectError("sendtoaddress", "[" + to + ", 1, null, null, null, null, 6, null, true, 1]", RPC_WALLET_ERROR,
                "wallet does not have the \"avoid reuse\" feature enabled");
    // Passing false is accepted even by a wallet without the feature; only asking for true needs
    // it.
    EXPECT_TRUE(Call("sendtoaddress", "[" + to + ", 1, null, null, null, null, null, null, false]").isStr());

    // With the flag, coins at an address already spent from are left alone by default.
    const std::shared_ptr<CWallet> careful = Create("careful", "false, false, null, true");
    const std::string uri = WalletUri("careful");
    const std::string reused = AddressOf(*careful);
    // Two coins are paid to the same address, and the first of them is spent further down. That
    // marks the address as used, so the 3 coins still lying there become the reused coin, while
    // the wallet's third coin sits at an address of its own.
    const CTransactionRef first = chain.Pay(ScriptOf(reused), 2 * COIN);
    chain.Pay(ScriptOf(reused), 3 * COIN);
    const CTransactionRef clean = Fund(*careful, COIN);
    // The payment also has a change output for the faucet, so the index of the wallet's output is
    // found by its script.
    uint32_t first_n = first->vout[0].scriptPubKey == ScriptOf(reused) ? 0 : 1;
    // The spend is put together by hand so that this exact coin is taken, whatever coin selection
    // would prefer. It pays out 10000 base units less than the 2 coins it spends, which is its
    // fee.
    chain.SpendWalletCoins(*careful, {COutPoint(first->GetHash(), first_n)},
                           {CTxOut(2 * COIN - 10000, ScriptOf(ForeignAddress()))});
    chain.MineBlocks(1);
    const UniValue listed = Call("listunspent", "[]", uri);
    // Left are the 3 coins at the used address and the clean single coin. Only the first may carry
    // the reused mark.
    ASSERT_EQ(listed.size(), 2u);
    for (const UniValue& entry : listed.getValues()) {
        EXPECT_EQ(entry["reused"].isTrue(), entry["address"].get_str() == reused) << entry.write();
    }
    const UniValue txid = Call("sendtoaddress", "[" + to + ", 0.5]", uri);
    {
        WalletLock lock(careful->GetWalletMutex());
        const CWalletTx* wtx = careful->FindWalletTransaction(ParseUint256(txid.get_str()));
        ASSERT_NE(wtx, nullptr);
        // One input, and it is the clean coin: 0.5 is covered without touching the used address.
        // What remains of that coin is less than 0.5, so the later request for 2 can only be met
        // by the reused 3 coins.
        ASSERT_EQ(wtx->tx->vin.size(), 1u);
        EXPECT_EQ(wtx->tx->vin[0].prevout.hash, clean->GetHash());
    }
    // Asked not to avoid reuse, the reused coin pays what the clean one cannot.
    EXPECT_TRUE(Call("sendtoaddress", "[" + to + ", 2, null, null, null, null, null, null, false]", uri).isStr());
}

TEST_F(SendTest, SendManyRecipients)
{
    Fund(5 * COIN);
    const std::string a = ForeignAddress();
    const std::string b = ForeignAddress(OutputType::LEGACY);
    // The placeholder accepts an empty string or null and nothing else. The null case below shows
    // it, because there the call gets as far as complaining about the missing recipients.
    ExpectError("sendmany", "[\"x\", {}]", RPC_INVALID_PARAMETER, "Dummy value must be set to \"\"");
    ExpectFailure("sendmany", "[\"\", []]", "JSON value is not an object as expected");
    ExpectFailure("sendmany", "[\"\", {" + Quoted(a) + ": 1}, null, null, \"" + a + "\"]",
                  "JSON value is not an array as expected");
    ExpectError("sendmany", "[null, {}]", RPC_WALLET_INSUFFICIENT_FUNDS, "Transaction must have at least one recipient");
    // Two spellings of one destination.
    std::string upper = a;
    // A bech32 address may be written all in capitals and still decodes to the same destination.
    // The duplicate check works on destinations, so it catches this pair, and the message quotes
    // the spelling that came second.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ExpectError("sendmany", "[\"\", {" + Quoted(a) + ": 1, " + Quoted(upper) + ": 1}]", RPC_INVALID_PARAMETER,
                "Invalid parameter, duplicated address: " + upper);
    // Refused even though only one of the two is a stealth address: an MWEB recipient cannot share
    // the transaction with any other.
    ExpectError("sendmany", "[\"\", {" + Quoted(a) + ": 1, " + Quoted(ForeignStealthAddress()) + ": 1}]",
                RPC_WALLET_INSUFFICIENT_FUNDS, "Only one MWEB recipient supported at this time");

    // The fee comes out of b's amount only; an entry naming no key is ignored, and one that
    // differs in case does not match.
    const UniValue txid = Call("sendmany", "[\"\", {" + Quoted(a) + ": 1, " + Quoted(b) +
                                               ": 2}, 6, \"two\", [" + Quoted(b) + ", " + Quoted(ForeignAddress()) +
                                               ", " + Quoted(upper) + "]]");
    const CWalletTx wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapValue, (std::map<std::string, std::string>{{"comment", "two"}}));
    const CAmount fee = FeeOf(*wtx.tx);
    // A multiset of amount and script pairs, as recipients are shuffled and change may stand
    // anywhere. Counting exact pairs also shows that each payment occurs once.
    std::multiset<std::pair<CAmount, CScript>> outputs;
    for (const CTxOut& out : wtx.tx->vout) outputs.insert({out.nValue, out.scriptPubKey});
    EXPECT_EQ(outputs.count({COIN, ScriptOf(a)}), 1u);
    // Output b gets 2 coins minus the entire fee while a keeps its full coin. Had the capital
    // spelling of a counted as a match, the fee would have been shared and both checks would miss.
    EXPECT_EQ(outputs.count({2 * COIN - fee, ScriptOf(b)}), 1u);
}

TEST_F(SendTest, ShufflesTheRecipients)
{
    // One coin has to serve all six rounds. They send 0.36 each, 2.16 in total, and since no block
    // is mined between them every later round spends the unconfirmed change of the one before.
    Fund(5 * COIN);
    std::vector<std::string> addresses;
    std::string amounts;
    for (int i = 0; i < 8; ++i) {
        addresses.push_back(ForeignAddress());
        // Amounts run from 0.01 to 0.08. The separator goes before every entry but the first, so
        // the text remains a valid JSON object.
        amounts += (i ? ", " : "") + Quoted(addresses.back()) + ": 0.0" + std::to_string(i + 1);
    }
    std::set<std::vector<CScript>> orders;
    for (int round = 0; round < 6; ++round) {
        const CWalletTx wtx = WalletTx(Call("sendmany", "[\"\", {" + amounts + "}]"));
        std::vector<CScript> order;
        for (const CTxOut& out : wtx.tx->vout) {
            // Outputs the wallet recognises are change and are left out. With the change included
            // its random place alone would make the orders differ, and the shuffling of the
            // recipients would go unproved.
            if (wallet->ClassifyOwnership(ScriptOrStealthAddress(out.scriptPubKey)) == OwnershipType::NONE) {
                order.push_back(out.scriptPubKey);
            }
        }
        ASSERT_EQ(order.size(), 8u);
        orders.insert(order);
    }
    // Six draws out of 40320 orders that all agree would be a fault.
    EXPECT_GT(orders.size(), 1u);
}

TEST_F(SendTest, StealthAddressRecipientsPegIn)
{
    Fund(5 * COIN);
    const std::shared_ptr<CWallet> other = Create("other");
    const std::string stealth = AddressOf(*other, OutputType::MWEB);
    // From here on two wallets are loaded, so the sender is named in the URI.
    const UniValue txid = Call("sendtoaddress", "[" + Quoted(stealth) + ", 1]", WalletUri("w"));
    const CWalletTx wtx = WalletTx(txid);
    // The payment has no transparent output to compare, so the presence of the MWEB part is what
    // shows a peg-in. It is asserted before the block is mined, as the listing below depends on
    // it.
    ASSERT_TRUE(wtx.tx->m_mweb_tx);
    EXPECT_TRUE(chain.InMempool(wtx.tx->GetHash()));
    chain.MineBlocks(1);
    // The receiver lists the MWEB coin.
    const UniValue listed = Call("listunspent", "[]", WalletUri("other"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["address"].get_str(), stealth);
    // The receiver gets the full coin; the cost of the peg-in falls on the sender.
    EXPECT_EQ(listed[0]["amount"].write(), "1.00000000");

    // sendmany pegs in to a single stealth recipient the same way.
    const UniValue many = Call("sendmany", "[\"\", {" + Quoted(stealth) + ": 0.5}]", WalletUri("w"));
    ASSERT_TRUE(WalletTx(many).tx->m_mweb_tx);
    chain.MineBlocks(1);
    const UniValue after = Call("listunspent", "[]", WalletUri("other"));
    ASSERT_EQ(after.size(), 2u);
}

TEST_F(SendTest, WatchOnlyWalletsCannotSend)
{
    // The second argument creates the wallet with private keys disabled.
    const std::shared_ptr<CWallet> watcher = Create("watcher", "true");
    ExpectError("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1]", RPC_WALLET_ERROR,
                "Error: Private keys are disabled for this wallet", WalletUri("watcher"));
    // The address is bad as well, and it is what sendmany reports: it reads its recipients before
    // it asks whether the wallet can sign. The sendtoaddress call above has a good address, so
    // there the missing keys are the only reason left.
    ExpectError("sendmany", "[\"\", {\"nope\": 1}]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address: nope",
                WalletUri("watcher"));
}

TEST_F(SendTest, AFeeAboveTheMaximumIsRefused)
{
    Fund(5 * COIN);
    // The ceiling is 1000 base units for a whole transaction. Even at the wallet minimum of 10000
    // per kvB, a spend of about 141 virtual bytes costs some 1410, so no ordinary send fits under
    // it.
    wallet->m_max_tx_fee = 1000;
    ExpectError("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1]", RPC_WALLET_INSUFFICIENT_FUNDS,
                "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    WalletLock lock(wallet->GetWalletMutex());
    // Only the funding transaction is recorded. A send refused for its fee must leave no trace in
    // the wallet, or its inputs would count as spent.
    EXPECT_EQ(wallet->mapWallet.size(), 1u);
}

// ---- settxfee

TEST_F(SendTest, SetTxFeeLimits)
{
    // Relay minimum 1000, wallet minimum 10000 and ceiling 0.1 TVR per kvB by default.
    struct Case {
        std::string amount;
        int code;
        std::string message;
    };
    // The limit cases lie one base unit outside their bound: 999 against 1000, 9999 against 10000
    // and 10000001 against 10000000. The first value is under both minimums, so its message also
    // shows that the relay minimum is compared first.
    const std::vector<Case> refused{
        {"0.00000999", RPC_INVALID_PARAMETER, "txfee cannot be less than min relay tx fee (0.00001000 TVR/kvB)"},
        {"0.00009999", RPC_INVALID_PARAMETER, "txfee cannot be less than wallet min fee (0.00010000 TVR/kvB)"},
        {"0.10000001", RPC_INVALID_PARAMETER, "txfee cannot be more than wallet max tx fee (0.10000000 TVR/kvB)"},
        {"-0.0001", RPC_TYPE_ERROR, "Amount out of range"},
        {"\"x\"", RPC_TYPE_ERROR, "Invalid amount"},
        {"null", RPC_TYPE_ERROR, "Amount is not a number or string"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.amount);
        ExpectError("settxfee", "[" + c.amount + "]", c.code, c.message);
        // Checked after each refusal, since a rate stored before it is validated would go on to
        // price later sends.
        EXPECT_EQ(wallet->m_user_fee_rate.GetRate(), 0);
    }
    // Both bounds are inclusive: 0.0001 equals the wallet minimum and 0.1 the ceiling. Numbers and
    // strings are accepted alike, and the last value stays in force, 0.0002 per kvB being 20000
    // base units.
    for (const char* accepted : {"0.0001", "\"0.1\"", "0.00020000"}) {
        EXPECT_TRUE(Call("settxfee", std::string("[") + accepted + "]").isTrue());
    }
    EXPECT_EQ(wallet->m_user_fee_rate.GetRate(), 20000);

    // The fixed rate pays later sends that name no rate or target.
    Fund(5 * COIN);
    const UniValue sent = Call("sendtoaddress", "{\"address\": " + Quoted(ForeignAddress()) +
                                                    ", \"amount\": 1, \"verbose\": true}");
    EXPECT_EQ(sent["fee_reason"].get_str(), "PayTxFee set");

    // Zero turns it off whatever the limits; the relay minimum is reported first.
    chain.SetRelayFeeRates(CTxFeeRate(50000), CTxFeeRate(3000), CTxFeeRate(1000));
    // Zero is far below the relay minimum just raised to 50000, yet it is accepted, because it
    // means that no rate is fixed. The rate of 1000 tried next is under the wallet minimum too and
    // gets the relay message.
    EXPECT_TRUE(Call("settxfee", "[0]").isTrue());
    EXPECT_EQ(wallet->m_user_fee_rate.GetRate(), 0);
    ExpectError("settxfee", "[0.00001]", RPC_INVALID_PARAMETER,
                "txfee cannot be less than min relay tx fee (0.00050000 TVR/kvB)");
}

// ---- fundrawtransaction and the funding options

namespace {

// Adds two fixed foreign recipients and a builder for raw transactions without inputs, so that
// funding tests can say which output went to whom.
class FundingTest : public SendTest
{
protected:
    std::string to_a;
    std::string to_b;

    void SetUp() override
    {
        SendTest::SetUp();
        to_a = ForeignAddress();
        to_b = ForeignAddress();
    }
    // A transaction without inputs paying the given amounts to to_a and to_b.
    std::string RawHex(std::vector<CAmount> amounts)
    {
        // Outputs go to to_a and to_b in turn, by even and odd index, and there is no input at
        // all. An empty list gives a transaction without outputs, which the refusal tests need.
        CMutableTransaction tx;
        const std::string* targets[] = {&to_a, &to_b};
        for (size_t i = 0; i < amounts.size(); ++i) tx.vout.emplace_back(amounts[i], ScriptOf(*targets[i % 2]));
        return TransactionToHex(CTransaction(tx));
    }
    UniValue FundRaw(const std::string& hex, const std::string& options = "null")
    {
        // The options are inserted as raw JSON text, so callers pass an object, true or the word
        // null. Null stands for no options.
        return Call("fundrawtransaction", "[" + Quoted(hex) + ", " + options + "]");
    }
};

} // namespace

TEST_F(FundingTest, AddsInputsAndChangeAndKeepsTheOutputs)
{
    const CTransactionRef funding = Fund(5 * COIN);
    const UniValue result = FundRaw(RawHex({COIN, 2 * COIN}));
    EXPECT_EQ(KeysOf(result), (std::vector<std::string>{"hex", "fee", "changepos"}));
    // Decoding the result instead of trusting its summary lets the test check the reported fee and
    // change position against the transaction itself.
    const CMutableTransaction tx = DecodeHex(result["hex"].get_str());
    ASSERT_EQ(tx.vin.size(), 1u);
    EXPECT_EQ(tx.vin[0].prevout.hash, funding->GetHash());
    // Funding only picks coins. The inputs come back without script or witness and have to be
    // signed by a separate call.
    EXPECT_TRUE(tx.vin[0].scriptSig.empty() && tx.vin[0].scriptWitness.IsNull());
    ASSERT_EQ(tx.vout.size(), 3u);
    // The position of the change is not fixed unless it is asked for. It must be one of 0, 1 or 2
    // here, and the range is asserted before it is used to tell the outputs apart.
    const int change = result["changepos"].get_int();
    ASSERT_GE(change, 0);
    ASSERT_LT(change, 3);
    std::vector<CTxOut> paid;
    for (int i = 0; i < 3; ++i) {
        if (i != change) paid.push_back(tx.vout[i]);
    }
    // With the change taken out, the two payments are still in the order they were given. Callers
    // refer to outputs by index, so funding may insert an output but not rearrange the others.
    EXPECT_EQ(paid, (std::vector<CTxOut>{CTxOut(COIN, ScriptOf(to_a)), CTxOut(2 * COIN, ScriptOf(to_b))}));
    const CAmount fee = ParseAmountValue(result["fee"]);
    EXPECT_EQ(5 * COIN - CTransaction(tx).GetValueOut(), fee);
    // Nothing was stored or locked.
    EXPECT_EQ(LockedCount(), 0u);
    WalletLock lock(wallet->GetWalletMutex());
    // One record is the funding payment. The new transaction belongs to the caller and must not
    // show up in the wallet.
    EXPECT_EQ(wallet->mapWallet.size(), 1u);
}

TEST_F(FundingTest, OptionRefusalsInTheirOrder)
{
    Fund(5 * COIN);
    // Two outputs, so valid change positions are 0 to 2 and valid positions for subtracting the
    // fee are 0 and 1. The out-of-range rows use the first values beyond these, and negative ones.
    const std::string two = RawHex({COIN, COIN});
    const std::string none = RawHex({});
    const std::string change = Quoted(AddressOf(*wallet));
    struct Case {
        std::string hex;
        std::string options;
        int code;
        std::string message;
    };
    // Many rows break two rules at once, and the expected text tells which is checked first. For
    // example, the row without outputs but with an unknown key must report the key. Reordering the
    // checks of the method changes these answers even if each check stays as it is.
    const std::vector<Case> cases{
        {two, "5", RPC_TYPE_ERROR, "Expected type object, got number"},
        {two, "\"x\"", RPC_TYPE_ERROR, "Expected type object, got string"},
        {two, "{\"add_inputs\": \"x\"}", RPC_TYPE_ERROR, "Expected type bool for add_inputs, got string"},
        // Of two badly typed keys, the first by byte order is named.
        {two, "{\"lockUnspents\": 1, \"changePosition\": \"x\"}", RPC_TYPE_ERROR,
         "Expected type number for changePosition, got string"},
        {two, "{\"inputs\": {}, \"feeRate\": []}", RPC_TYPE_ERROR, "Expected type array for inputs, got object"},
        // Of two unknown keys, the first in the object is named.
        {two, "{\"zeta\": 1, \"alpha\": 1}", RPC_TYPE_ERROR, "Unexpected key zeta"},
        {two, "{\"changeAddress\": \"nope\"}", RPC_INVALID_ADDRESS_OR_KEY,
         "Change address must be a valid tolvamere address"},
        {two, "{\"changeAddress\": \"nope\", \"change_address\": " + change + ", \"change_type\": \"legacy\"}",
         RPC_INVALID_PARAMETER, "Cannot specify both change address and address type options"},
        {two, "{\"change_type\": \"Legacy\"}", RPC_INVALID_ADDRESS_OR_KEY, "Unknown change type 'Legacy'"},
        {two, "{\"feeRate\": 0.0001, \"fee_rate\": 1}", RPC_INVALID_PARAMETER,
         "Cannot specify both fee_rate (sat/vB) and feeRate (TVR/kvB)"},
        {two, "{\"feeRate\": 0.0001, \"conf_target\": 1}", RPC_INVALID_PARAMETER,
         "Cannot specify both conf_target and feeRate. Please provide either a confirmation target in blocks for "
         "automatic fee estimation, or an explicit fee rate."},
        {two, "{\"feeRate\": 0.0001, \"estimate_mode\": \"unset\"}", RPC_INVALID_PARAMETER,
         "Cannot specify both estimate_mode and feeRate"},
        {two, "{\"feeRate\": null}", RPC_TYPE_ERROR, "Amount is not a number or string"},
        {two, "{\"fee_rate\": 20, \"conf_target\": 2}", RPC_INVALID_PARAMETER, BOTH_CONF_TARGET_AND_FEE_RATE},
        {two, "{\"estimate_mode\": \"slow\"}", RPC_INVALID_PARAMETER, BAD_ESTIMATE_MODE},
        // A bad option is reported before the outputs are looked at.
        {none, "{\"bogus\": 1}", RPC_TYPE_ERROR, "Unexpected key bogus"},
        {none, "null", RPC_INVALID_PARAMETER, "TX must have at least one output"},
        {two, "{\"changePosition\": 3}", RPC_INVALID_PARAMETER, "changePosition out of bounds"},
        {two, "{\"change_position\": -2}", RPC_INVALID_PARAMETER, "changePosition out of bounds"},
        {two, "{\"subtractFeeFromOutputs\": [1, 1]}", RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated position: 1"},
        {two, "{\"subtract_fee_from_outputs\": [2]}", RPC_INVALID_PARAMETER,
         "Invalid parameter, position too large: 2"},
        {two, "{\"subtract_fee_from_outputs\": [-1]}", RPC_INVALID_PARAMETER,
         "Invalid parameter, negative position: -1"},
        {two, "{\"change_address\": " + Quoted(ForeignStealthAddress()) + "}", RPC_WALLET_ERROR,
         "Custom MWEB change addresses not yet supported"},
        {RawHex({6 * COIN}), "null", RPC_WALLET_ERROR, "Insufficient funds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ExpectError("fundrawtransaction", "[" + Quoted(c.hex) + ", " + c.options + "]", c.code, c.message);
    }
    // A null gets past the table of expected types and fails later, when the option is read as a
    // boolean. That is why the wording differs from the "Expected type bool" rows above.
    ExpectFailure("fundrawtransaction", "[" + Quoted(two) + ", {\"add_inputs\": null}]",
                  "JSON value is not a boolean as expected");
    ExpectFailure("fundrawtransaction", "[" + Quoted(two) + ", {\"subtract_fee_from_outputs\": [\"0\"]}]",
                  "JSON value is not an integer as expected");
    // The positional arguments treat null differently: options may be null, the hex and the third
    // argument may not.
    ExpectError("fundrawtransaction", "[null]", RPC_TYPE_ERROR, "Expected type string, got null");
    ExpectError("fundrawtransaction", "[" + Quoted(two) + ", null, null]", RPC_TYPE_ERROR,
                "Expected type bool, got null");
    ExpectError("fundrawtransaction", "[\"zz\"]", RPC_DESERIALIZATION_ERROR, "TX decode failed");
    // None of the refusals may leave an input reserved, since the caller never receives a
    // transaction that could release it.
    EXPECT_EQ(LockedCount(), 0u);
}

TEST_F(FundingTest, AliasesPositionsAndRates)
{
    Fund(5 * COIN);
    const std::string two = RawHex({COIN, COIN});
    // The snake_case spelling wins.
    EXPECT_EQ(FundRaw(two, "{\"changePosition\": 0, \"change_position\": 2}")["changepos"].get_int(), 2);
    // The positions count places in the finished transaction, so 0 puts the change before both
    // payments and 2 puts it after them.
    EXPECT_EQ(FundRaw(two, "{\"change_position\": 0}")["changepos"].get_int(), 0);

    // feeRate is coins per kvB, fee_rate base units per vB: the same rate, the same fee.
    const CAmount per_kvb = ParseAmountValue(FundRaw(two, "{\"feeRate\": 0.0002}")["fee"]);
    const CAmount per_vb = ParseAmountValue(FundRaw(two, "{\"fee_rate\": 20}")["fee"]);
    EXPECT_EQ(per_kvb, per_vb);
    // fundrawtransaction uses a given rate as it is, below the wallet minimum too.
    const UniValue cheap = FundRaw(two, "{\"fee_rate\": 1}");
    // The transactions have the same shape and so the same size, which makes the fee proportional
    // to the rate: at 172 virtual bytes the fees would be 172 and 3440. A rate of 1 is a tenth of
    // the wallet minimum and is still applied as given.
    EXPECT_EQ(ParseAmountValue(cheap["fee"]) * 20, per_vb);

    // Fees taken from marked outputs, in equal shares.
    const UniValue shared = FundRaw(two, "{\"subtractFeeFromOutputs\": [0, 1], \"fee_rate\": 20}");
    const CMutableTransaction tx = DecodeHex(shared["hex"].get_str());
    const CAmount fee = ParseAmountValue(shared["fee"]);
    CAmount to_recipients = 0;
    for (int i = 0; i < static_cast<int>(tx.vout.size()); ++i) {
        if (i != shared["changepos"].get_int()) to_recipients += tx.vout[i].nValue;
    }
    // The sum shows that the recipients bear exactly the reported fee and that the change
    // contributes nothing. How an odd base unit is divided between the two is left unchecked.
    EXPECT_EQ(to_recipients, 2 * COIN - fee);

    // The change type "mweb" is taken, and the change stays transparent.
    const UniValue mweb_change = FundRaw(two, "{\"change_type\": \"mweb\"}");
    const CMutableTransaction with_change = DecodeHex(mweb_change["hex"].get_str());
    EXPECT_FALSE(with_change.m_mweb_tx);
    EXPECT_EQ(with_change.vout.size(), 3u);
    // The older form: true allows watch-only inputs and nothing else.
    EXPECT_TRUE(FundRaw(two, "true")["hex"].isStr());
}

TEST_F(FundingTest, MWEBCoinsDoNotFundARawTransaction)
{
    // The funded result must map back onto the given outputs, which an MWEB part cannot.
    Fund(3 * COIN, OutputType::MWEB);
    // The wallet now owns 4 coins, of which only this one is transparent. A request for 2
    // therefore fails despite the balance, and one for half a coin succeeds.
    Fund(COIN);
    ExpectError("fundrawtransaction", "[" + Quoted(RawHex({2 * COIN})) + "]", RPC_WALLET_ERROR, "Insufficient funds");
    const UniValue funded = FundRaw(RawHex({COIN / 2}));
    const CMutableTransaction tx = DecodeHex(funded["hex"].get_str());
    EXPECT_FALSE(tx.m_mweb_tx);
    ASSERT_EQ(tx.vin.size(), 1u);
    ASSERT_EQ(tx.vout.size(), 2u);
    // With two outputs in all, one minus the change position is the index of the other one.
    EXPECT_EQ(tx.vout[1 - funded["changepos"].get_int()], CTxOut(COIN / 2, ScriptOf(to_a)));
}

TEST_F(FundingTest, GivenInputsAndAddInputs)
{
    // The coin given as input is too small on its own for the 2 coins the transaction pays. The
    // second coin of 4 is there to be added, or withheld by add_inputs.
    const CTransactionRef small = Fund(COIN);
    Fund(4 * COIN);
    const uint32_t n = OwnOutput(small).n;
    CMutableTransaction raw;
    raw.vin.emplace_back(COutPoint(small->GetHash(), n));
    raw.vout.emplace_back(2 * COIN, ScriptOf(to_a));
    const std::string hex = TransactionToHex(CTransaction(raw));
    ExpectError("fundrawtransaction", "[" + Quoted(hex) + ", {\"add_inputs\": false}]", RPC_WALLET_ERROR,
                "Insufficient funds");
    // Without add_inputs, fundrawtransaction may complete the given inputs with others. The PSBT
    // and send methods need it set for that.
    const UniValue funded = FundRaw(hex, "{\"lockUnspents\": true}");
    const CMutableTransaction tx = DecodeHex(funded["hex"].get_str());
    ASSERT_EQ(tx.vin.size(), 2u);
    // The given input keeps its first place and the added one follows, so indexes the caller
    // already holds remain valid.
    EXPECT_EQ(tx.vin[0].prevout, COutPoint(small->GetHash(), n));
    // Every input is locked, the given one too.
    const UniValue locked = Call("listlockunspent");
    EXPECT_EQ(locked.size(), 2u);
    // iswitness false cannot read a witness encoding. Its bytes are fixed: read without a
    // witness, those of a transaction with random hashes can happen to make another one.
    CMutableTransaction signed_tx;
    // This only has to be an encoding with a witness; the input refers to nothing real and is
    // never looked up.
    signed_tx.vin.emplace_back(COutPoint(uint256S(std::string(64, 'a')), 0));
    signed_tx.vin[0].scriptWitness.stack = {{1, 2, 3}};
    signed_tx.vout.emplace_back(COIN, CScript() << OP_TRUE);
    const std::string witness_hex = TransactionToHex(CTransaction(signed_tx));
    ExpectError("fundrawtransaction", "[" + Quoted(witness_hex) + ", null, false]", RPC_DESERIALIZATION_ERROR,
                "TX decode failed");
}

// ---- walletcreatefundedpsbt, walletprocesspsbt and the PSBT round trips

TEST_F(SendTest, CreateFundedPsbtThenProcessGivesATransactionTheChainAccepts)
{
    // Two coins of 3 for a payment of 4 force both into the transaction, so one PSBT covers a
    // legacy and a nested segwit input.
    Fund(3 * COIN, OutputType::LEGACY);
    Fund(3 * COIN, OutputType::P2SH_SEGWIT);
    const std::string to = ForeignAddress();
    const UniValue created = Call("walletcreatefundedpsbt", "[[], [{" + Quoted(to) + ": 4}], 0, {\"fee_rate\": 20}]");
    EXPECT_EQ(KeysOf(created), (std::vector<std::string>{"psbt", "fee", "changepos"}));
    const Psbt unsigned_psbt = DecodePsbt(created["psbt"]);
    ASSERT_TRUE(unsigned_psbt.m_tx);
    EXPECT_EQ(unsigned_psbt.m_tx->vin.size(), 2u);
    for (const PsbtInputMap& input : unsigned_psbt.m_inputs) {
        // A freshly funded PSBT carries what a signer needs, namely the previous transaction and
        // the key paths, but no signature of any kind.
        EXPECT_TRUE(input.m_prev_tx);
        EXPECT_TRUE(input.m_partial_sigs.empty());
        EXPECT_FALSE(input.HasFinalScripts());
        EXPECT_FALSE(input.m_key_paths.empty());
    }
    // Without key paths.
    const Psbt bare =
        DecodePsbt(Call("walletcreatefundedpsbt", "[[], {" + Quoted(to) + ": 1}, 0, null, false]")["psbt"]);
    for (const PsbtInputMap& input : bare.m_inputs) EXPECT_TRUE(input.m_key_paths.empty());

    // Updating without signing adds no signatures.
    const UniValue updated = Call("walletprocesspsbt", "[" + created["psbt"].write() + ", false]");
    // The same PSBT is then processed a second time with signing on, from the copy first created,
    // so the two results differ only through that argument.
    EXPECT_FALSE(updated["complete"].get_bool());
    for (const PsbtInputMap& input : DecodePsbt(updated["psbt"]).m_inputs) EXPECT_FALSE(input.HasFinalScripts());

    const UniValue processed = Call("walletprocesspsbt", "[" + created["psbt"].write() + "]");
    EXPECT_EQ(KeysOf(processed), (std::vector<std::string>{"psbt", "complete"}));
    EXPECT_TRUE(processed["complete"].get_bool());
    Psbt signed_psbt = DecodePsbt(processed["psbt"]);
    CMutableTransaction final_tx;
    // Being reported complete means that the final transaction can be taken out without any
    // further data.
    ASSERT_TRUE(FinalizeAndExtractPsbt(signed_psbt, final_tx));
    std::string error;
    EXPECT_TRUE(chain.AcceptToMempool(MakeTransactionRef(final_tx), error)) << error;
    // The fee was promised when the transaction was funded. Signing changes neither amounts nor
    // inputs, so it still has to hold for the transaction the chain accepted.
    EXPECT_EQ(ParseAmountValue(created["fee"]), FeeOf(CTransaction(final_tx)));

    // A PSBT that is final already is left alone.
    const UniValue again = Call("walletprocesspsbt", "[" + processed["psbt"].write() + "]");
    EXPECT_TRUE(again["complete"].get_bool());
    // Compared as text: processing a finished PSBT twice gives the same bytes, so a client may
    // repeat the call without harm.
    EXPECT_EQ(again["psbt"].get_str(), processed["psbt"].get_str());
}

TEST_F(SendTest, CreateFundedPsbtArguments)
{
    const CTransactionRef funding = Fund(3 * COIN);
    const uint32_t n = OwnOutput(funding).n;
    const std::string to = Quoted(ForeignAddress());
    // The JSON object is left open on purpose. Each use either closes it with a brace or first
    // adds another member such as the sequence, so it is not valid JSON by itself.
    const std::string input = "{\"txid\": " + Quoted(funding->GetHash().ToHex()) + ", \"vout\": " + std::to_string(n);
    ExpectError("walletcreatefundedpsbt", "[{}, []]", RPC_TYPE_ERROR, "Expected type array, got object");
    // "replaceable" is checked before the transaction is built.
    ExpectError("walletcreatefundedpsbt", "[[], [], 0, {\"replaceable\": \"yes\"}]", RPC_TYPE_ERROR,
                "Expected type bool, got string");
    ExpectError("walletcreatefundedpsbt", "[[], null]", RPC_INVALID_PARAMETER,
                "Invalid parameter, output argument must be non-null");
    // The sequence 4294967295 is the final one, which signals no replacement, and the option
    // demands the opposite. The method refuses instead of letting one silently win.
    ExpectError("walletcreatefundedpsbt", "[[" + input + ", \"sequence\": 4294967295}], {" + to +
                                              ": 1}, 0, {\"replaceable\": true}]",
                RPC_INVALID_PARAMETER,
                "Invalid parameter combination: Sequence number(s) contradict replaceable option");
    // A stealth address has no output script to pay.
    const std::string stealth = ForeignStealthAddress();
    ExpectError("walletcreatefundedpsbt", "[[], {" + Quoted(stealth) + ": 1}]", RPC_INVALID_ADDRESS_OR_KEY,
                "An MWEB address cannot be paid as a raw transaction output, use sendtoaddress or sendmany: " +
                    stealth);
    ExpectError("walletcreatefundedpsbt", "[[], {" + to + ": 1}, 0, {\"bogus\": 1}]", RPC_TYPE_ERROR,
                "Unexpected key bogus");

    // Given inputs are the only ones unless add_inputs is set.
    ExpectError("walletcreatefundedpsbt", "[[" + input + "}], {" + to + ": 4}]", RPC_WALLET_ERROR,
                "Insufficient funds");
    // The first coin of 3 cannot pay 4, as just shown. With this second one and add_inputs set,
    // the same request succeeds with two inputs.
    Fund(3 * COIN);
    const Psbt more = DecodePsbt(
        Call("walletcreatefundedpsbt", "[[" + input + "}], {" + to + ": 4}, 0, {\"add_inputs\": true}]")["psbt"]);
    EXPECT_EQ(more.m_tx->vin.size(), 2u);

    // The wallet's replace-by-fee default gives the sequence of inputs without one.
    wallet->m_opt_in_rbf = true;
    const Psbt rbf = DecodePsbt(Call("walletcreatefundedpsbt", "[[" + input + "}], {" + to + ": 1}]")["psbt"]);
    // The largest sequence that still signals replacement, two below the final value. With the
    // wallet default off, as checked next, the input gets the final value.
    EXPECT_EQ(rbf.m_tx->vin[0].nSequence, MAX_BIP125_RBF_SEQUENCE);
    wallet->m_opt_in_rbf = false;
    const Psbt plain = DecodePsbt(Call("walletcreatefundedpsbt", "[[" + input + "}], {" + to + ": 1}]")["psbt"]);
    EXPECT_EQ(plain.m_tx->vin[0].nSequence, CTxIn::SEQUENCE_FINAL);
}

TEST_F(SendTest, ProcessPsbtRefusals)
{
    const CTransactionRef funding = Fund(3 * COIN);
    const UniValue created = Call("walletcreatefundedpsbt", "[[], {" + Quoted(ForeignAddress()) + ": 1}]");
    ExpectError("walletprocesspsbt", "[\"not base64!\"]", RPC_DESERIALIZATION_ERROR, "TX decode failed invalid base64");
    ExpectError("walletprocesspsbt", "[\"AAAAAAA=\"]", RPC_DESERIALIZATION_ERROR,
                "TX decode failed Invalid PSBT magic bytes");
    ExpectError("walletprocesspsbt", "[" + created["psbt"].write() + ", null, \"ALL\"]", RPC_TYPE_ERROR,
                "Expected type bool, got null");
    // Unlike the names of estimate modes, those of hash types are matched exactly, and lower case
    // is refused.
    ExpectFailure("walletprocesspsbt", "[" + created["psbt"].write() + ", true, \"all\"]",
                  "all is not a valid sighash parameter.");
    ExpectFailure("walletprocesspsbt", "[" + created["psbt"].write() + ", false, \"ALL\", 1]",
                  "JSON value is not a boolean as expected");

    // An input that asks for another hash type.
    Psbt psbt = DecodePsbt(created["psbt"]);
    // The value 2 is the type NONE, as the call with "NONE" below confirms. Processing without
    // naming a type uses the default, which differs from it.
    psbt.m_inputs[0].m_sighash = 2;
    const std::string none_type = Quoted(EncodePsbt(psbt));
    ExpectError("walletprocesspsbt", "[" + none_type + "]", RPC_DESERIALIZATION_ERROR,
                "Specified sighash value does not match value stored in PSBT");
    // Not compared when not signing.
    EXPECT_FALSE(Call("walletprocesspsbt", "[" + none_type + ", false]")["complete"].get_bool());
    EXPECT_TRUE(Call("walletprocesspsbt", "[" + none_type + ", true, \"NONE\"]")["complete"].get_bool());

    // An input naming an output its previous transaction does not have.
    CMutableTransaction beyond = *DecodePsbt(created["psbt"]).m_tx;
    // The index is beyond the outputs of the funding payment, a transaction the wallet does know.
    // The refusal is thus about the output and not about a missing transaction. A new PSBT is
    // built around it so that no data of the earlier input is carried over.
    beyond.vin[0].prevout.n = 7;
    beyond.vin[0].prevout.hash = funding->GetHash();
    ExpectError("walletprocesspsbt", "[" + Quoted(EncodePsbt(Psbt(beyond))) + "]", RPC_VERIFY_ERROR,
                "Inputs missing or spent");

    // A locked wallet still updates, without signatures.
    Encrypt(*wallet);
    // Unlike the signing methods, this one does not ask for the passphrase. It returns an
    // incomplete PSBT, so success of the call alone does not mean that anything was signed.
    const UniValue locked = Call("walletprocesspsbt", "[" + created["psbt"].write() + "]");
    EXPECT_FALSE(locked["complete"].get_bool());
    for (const PsbtInputMap& input : DecodePsbt(locked["psbt"]).m_inputs) EXPECT_TRUE(input.m_partial_sigs.empty());
}

TEST_F(SendTest, TwoWalletsSignAMultisigInput)
{
    const std::shared_ptr<CWallet> other = Create("other");
    // A 2-of-2 witness script of one key of each wallet, watched by both.
    const CPubKey mine = NewWalletPubKey(*wallet, OutputType::BECH32);
    const CPubKey theirs = NewWalletPubKey(*other, OutputType::BECH32);
    // The order of the keys is part of the script and so of its address. Both wallets import this
    // one script object, and building it again with the keys swapped would give another address.
    const CScript witness_script = BareMultisigScript(2, {mine, theirs});
    uint256 program;
    // A witness script address commits to a single SHA-256 of the script, so the program is
    // computed here without the extra hashing that other addresses use.
    Sha256Hasher().Update(witness_script.data(), witness_script.size()).Finish(program.begin());
    const CScript multisig = ScriptForDestination(WitnessV0ScriptHash(program));
    for (CWallet* w : {wallet.get(), other.get()}) {
        // Each wallet needs both steps: the script to know what has to be signed, and the watched
        // output to notice the coin.
        ASSERT_TRUE(w->AddImportedScripts({witness_script}, 0));
        ASSERT_TRUE(w->AddWatchedOutputScripts("", {ScriptOrStealthAddress(multisig)}, true, false, 0));
    }
    const CTransactionRef funding = chain.Pay(multisig, 2 * COIN);
    chain.MineBlocks(1);
    const uint32_t n = funding->vout[0].scriptPubKey == multisig ? 0 : 1;

    const std::string to = ForeignAddress();
    // A wallet holding one of two keys cannot spend the coin alone, so to it the coin is
    // watch-only. Without includeWatching the funding step would not accept the input.
    const UniValue created = Call("walletcreatefundedpsbt",
                                  "[[{\"txid\": " + Quoted(funding->GetHash().ToHex()) + ", \"vout\": " +
                                      std::to_string(n) + "}], {" + Quoted(to) +
                                      ": 1}, 0, {\"includeWatching\": true, \"fee_rate\": 20}]",
                                  WalletUri("w"));
    const UniValue first = Call("walletprocesspsbt", "[" + created["psbt"].write() + "]", WalletUri("w"));
    EXPECT_FALSE(first["complete"].get_bool());
    // One signature is in place and two are required. The PSBT handed on keeps it, and the other
    // wallet adds to that copy; processing the first PSBT there would leave the same gap the other
    // way round.
    EXPECT_EQ(DecodePsbt(first["psbt"]).m_inputs[0].m_partial_sigs.size(), 1u);
    const UniValue second = Call("walletprocesspsbt", "[" + first["psbt"].write() + "]", WalletUri("other"));
    EXPECT_TRUE(second["complete"].get_bool());

    Psbt psbt = DecodePsbt(second["psbt"]);
    CMutableTransaction final_tx;
    ASSERT_TRUE(FinalizeAndExtractPsbt(psbt, final_tx));
    std::string error;
    EXPECT_TRUE(chain.AcceptToMempool(MakeTransactionRef(final_tx), error)) << error;
}

// ---- send

TEST_F(SendTest, SendOutcomes)
{
    Fund(5 * COIN);
    const std::string to = Quoted(ForeignAddress());
    // The rows pair the options with the members of the result, in order, and whether the
    // transaction is committed. Only a transaction that is not committed comes back with its PSBT
    // and hex, since then the caller has to broadcast it.
    struct Case {
        std::string options;
        std::vector<std::string> keys;
        bool committed;
    };
    const std::vector<Case> cases{
        {"null", {"txid", "complete"}, true},
        {"{\"psbt\": false}", {"txid", "complete"}, true},
        {"{\"add_to_wallet\": false}", {"psbt", "txid", "hex", "complete"}, false},
        {"{\"psbt\": true}", {"psbt", "txid", "hex", "complete"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The four payments of 0.1 all come out of the one funded coin. After a committed row the
        // next one spends its change.
        const UniValue result = Call("send", "[{" + to + ": 0.1}, null, null, 20, " + c.options + "]");
        EXPECT_EQ(KeysOf(result), c.keys);
        EXPECT_TRUE(result["complete"].get_bool());
        const uint256 txid = ParseUint256(result["txid"].get_str());
        // Committed means both in the memory pool and in the wallet, and the two checks must
        // agree. A transaction that was only returned may appear in neither.
        EXPECT_EQ(chain.InMempool(txid), c.committed);
        WalletLock lock(wallet->GetWalletMutex());
        EXPECT_EQ(wallet->FindWalletTransaction(txid) != nullptr, c.committed);
        if (!c.committed) {
            const CMutableTransaction tx = DecodeHex(result["hex"].get_str());
            EXPECT_EQ(tx.GetHash(), txid);
            // The returned hex is signed and ready to broadcast. The matching hash above shows
            // that the txid names this transaction and not an earlier stage of it.
            EXPECT_FALSE(tx.vin[0].scriptWitness.IsNull());
        }
    }

    // A locked wallet funds, cannot sign, and hands back the PSBT.
    Encrypt(*wallet);
    const UniValue unsigned_result = Call("send", "[{" + to + ": 0.1}, 6, \"economical\"]");
    // There is no txid or hex for an unsigned transaction, so clients have to look at "complete"
    // before they read either.
    EXPECT_EQ(KeysOf(unsigned_result), (std::vector<std::string>{"psbt", "complete"}));
    EXPECT_FALSE(unsigned_result["complete"].get_bool());
}

TEST_F(SendTest, SendRefusalsInTheirOrder)
{
    Fund(5 * COIN);
    const std::string outputs = "{" + Quoted(ForeignAddress()) + ": 0.1}";
    const std::string stealth = ForeignStealthAddress();
    struct Case {
        std::string params;
        int code;
        std::string message;
    };
    // An option counts as given as soon as its key is present, even with null: the rows for
    // conf_target and changeAddress depend on it. The older camelCase names are refused with a
    // pointer to the new ones, although fundrawtransaction takes them. The last row shows that
    // send holds an explicit rate to the wallet minimum, which fundrawtransaction does not.
    const std::vector<Case> cases{
        {"[" + outputs + ", \"6\"]", RPC_TYPE_ERROR, "Expected type number, got string"},
        {"[" + outputs + ", null, null, null, []]", RPC_TYPE_ERROR, "Expected type object, got array"},
        {"[" + outputs + ", null, \"economical\", null, {\"conf_target\": null}]", RPC_INVALID_PARAMETER,
         "Pass conf_target and estimate_mode either as arguments or in the options object, but not both"},
        {"[" + outputs + ", 3, null, null, {\"estimate_mode\": \"unset\"}]", RPC_INVALID_PARAMETER,
         "Pass conf_target and estimate_mode either as arguments or in the options object, but not both"},
        {"[" + outputs + ", null, null, 1, {\"fee_rate\": 1}]", RPC_INVALID_PARAMETER,
         "Pass the fee_rate either as an argument, or in the options object, but not both"},
        {"[" + outputs + ", 6]", RPC_INVALID_PARAMETER, "Specify estimate_mode"},
        {"[" + outputs + ", 6, \"unset\"]", RPC_INVALID_PARAMETER, "Specify estimate_mode"},
        {"[" + outputs + ", null, null, null, {\"conf_target\": 6}]", RPC_INVALID_PARAMETER, "Specify estimate_mode"},
        {"[" + outputs + ", null, null, null, {\"feeRate\": 0.0001}]", RPC_INVALID_PARAMETER,
         "Use fee_rate (sat/vB) instead of feeRate"},
        {"[" + outputs + ", null, null, null, {\"changeAddress\": null}]", RPC_INVALID_PARAMETER, "Use change_address"},
        {"[" + outputs + ", null, null, null, {\"changePosition\": 1}]", RPC_INVALID_PARAMETER,
         "Use change_position"},
        {"[" + outputs + ", null, null, null, {\"includeWatching\": true}]", RPC_INVALID_PARAMETER,
         "Use include_watching"},
        {"[" + outputs + ", null, null, null, {\"lockUnspents\": true}]", RPC_INVALID_PARAMETER, "Use lock_unspents"},
        {"[" + outputs + ", null, null, null, {\"subtractFeeFromOutputs\": []}]", RPC_INVALID_PARAMETER,
         "Use subtract_fee_from_outputs"},
        {"[{\"data\": \"00\", \"data\": \"01\"}]", RPC_INVALID_PARAMETER, "Invalid parameter, duplicate key: data"},
        // A stealth address has no output script; paid here it would be anyone's to spend.
        {"[{" + Quoted(stealth) + ": 1}]", RPC_INVALID_ADDRESS_OR_KEY,
         "An MWEB address cannot be paid as a raw transaction output, use sendtoaddress or sendmany: " + stealth},
        {"[" + outputs + ", null, null, null, {\"locktime\": -1}]", RPC_INVALID_PARAMETER,
         "Invalid parameter, locktime out of range"},
        // Misspelt keys reach the funding step, after all of the above.
        {"[" + outputs + ", null, null, null, {\"fee_rat\": 1}]", RPC_TYPE_ERROR, "Unexpected key fee_rat"},
        {"[" + outputs + ", null, null, 1]", RPC_WALLET_ERROR,
         "Fee rate (1.000 sat/vB) is lower than the minimum fee rate setting (10.000 sat/vB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ExpectError("send", c.params, c.code, c.message);
    }
    // A null here is a value of the wrong type and not an absent option, so it is refused instead
    // of taking the default.
    ExpectFailure("send", "[" + outputs + ", null, null, null, {\"psbt\": null}]",
                  "JSON value is not a boolean as expected");
    ExpectFailure("send", "[" + outputs + ", null, null, null, {\"replaceable\": 1}]",
                  "JSON value is not a boolean as expected");
    // The same word in capitals passes the estimate-mode check and reads as unset.
    EXPECT_TRUE(Call("send", "[" + outputs + ", 6, \"UNSET\"]")["complete"].get_bool());
    // Given in the options with a null argument beside it.
    EXPECT_TRUE(Call("send", "[" + outputs + ", null, null, null, {\"fee_rate\": 20}]")["complete"].get_bool());
}

TEST_F(SendTest, InputsLockedByAFailedCallAreUnlockedAgain)
{
    Fund(5 * COIN);
    const std::string outputs = "{" + Quoted(ForeignAddress()) + ": 0.1}";
    // add_to_wallet is read after the funding step locked the inputs.
    ExpectFailure("send", "[" + outputs + ", null, null, 20, {\"lock_unspents\": true, \"add_to_wallet\": null}]",
                  "JSON value is not a boolean as expected");
    // The payment never reached the caller, so a lock left behind would take the coin out of use
    // with nobody to release it.
    EXPECT_EQ(LockedCount(), 0u);

    // A PSBT handed back unsigned keeps the inputs it reserved.
    Encrypt(*wallet);
    const UniValue unsigned_result = Call("send", "[" + outputs + ", null, null, 20, {\"lock_unspents\": true}]");
    EXPECT_FALSE(unsigned_result["complete"].get_bool());
    // Here the call succeeded and the caller holds a PSBT that still needs this input. The lock
    // has to outlive the call, or another send could spend the coin first.
    EXPECT_EQ(LockedCount(), 1u);
    // A lock the user set before the failed call stays.
    ASSERT_TRUE(wallet->UnlockWithPassphrase(LockedString("pass")));
    const CTransactionRef second = Fund(3 * COIN);
    // The list holds the one lock left by the unsigned PSBT. Its entry has the txid and vout an
    // input needs and is passed on as one in the failing call.
    const UniValue before = Call("listlockunspent");
    ExpectFailure("send", "[{" + Quoted(ForeignAddress()) + ": 4}, null, null, 20, {\"lock_unspents\": true, "
                                                            "\"add_inputs\": true, \"inputs\": [" +
                              before[0].write() + "], \"add_to_wallet\": null}]",
                  "JSON value is not a boolean as expected");
    // Clean-up may release only the locks the failed call itself added. Had it unlocked every
    // input of the transaction, this earlier lock would be gone.
    EXPECT_EQ(Call("listlockunspent").write(), before.write());
}

// ---- signrawtransactionwithwallet

TEST_F(SendTest, SignRawTransactionSignsWhatItCanAndReportsEachInput)
{
    const CTransactionRef a = Fund(2 * COIN);
    const CTransactionRef b = Fund(2 * COIN, OutputType::LEGACY);
    CMutableTransaction raw;
    // The segwit coin goes first and the legacy one second. Later checks look for a witness on
    // input 0 and a script on input 1, so the order matters.
    raw.vin.emplace_back(OwnOutput(a));
    raw.vin.emplace_back(OwnOutput(b));
    // Both coins together are worth 4 and the output takes 3.9, so a tenth of a coin is left as
    // the fee.
    raw.vout.emplace_back(39 * COIN / 10, ScriptOf(ForeignAddress()));
    const std::string hex = Quoted(TransactionToHex(CTransaction(raw)));

    const UniValue result = Call("signrawtransactionwithwallet", "[" + hex + "]");
    EXPECT_EQ(KeysOf(result), (std::vector<std::string>{"hex", "complete"}));
    EXPECT_TRUE(result["complete"].get_bool());
    std::string error;
    const CMutableTransaction signed_tx = DecodeHex(result["hex"].get_str());
    EXPECT_TRUE(chain.AcceptToMempool(MakeTransactionRef(signed_tx), error)) << error;

    // An input the chain does not know: reported, the others still signed.
    CMutableTransaction unknown = raw;
    // The unusual index 7 and sequence 5 come back in the error entry, which shows that the entry
    // describes this input and not one of the others.
    unknown.vin.emplace_back(COutPoint(UNKNOWN_TXID, 7), CScript(), 5);
    const UniValue partial =
        Call("signrawtransactionwithwallet", "[" + Quoted(TransactionToHex(CTransaction(unknown))) + "]");
    EXPECT_FALSE(partial["complete"].get_bool());
    // A failing input does not stop the signing. The result carries the partly signed transaction
    // along with one entry for each input that did not verify.
    ASSERT_EQ(partial["errors"].size(), 1u);
    const UniValue& entry = partial["errors"][0];
    EXPECT_EQ(KeysOf(entry), (std::vector<std::string>{"txid", "vout", "witness", "scriptSig", "sequence", "error"}));
    EXPECT_EQ(entry["txid"].get_str(), UNKNOWN_TXID.ToHex());
    EXPECT_EQ(entry["vout"].get_int(), 7);
    EXPECT_EQ(entry["sequence"].get_int(), 5);
    EXPECT_EQ(entry["error"].get_str(), "Input not found or already spent");
    const CMutableTransaction partly = DecodeHex(partial["hex"].get_str());
    EXPECT_FALSE(partly.vin[0].scriptWitness.IsNull());
    EXPECT_FALSE(partly.vin[1].scriptSig.empty());

    // The same input described by prevtxs: a witness script needs its amount.
    const CScript foreign_witness = ScriptOf(AddressOf(*wallet));
    const std::string prevtx = "{\"txid\": " + Quoted(UNKNOWN_TXID.ToHex()) + ", \"vout\": 7, \"scriptPubKey\": " +
                               Quoted(EncodeHex(std::vector<unsigned char>(foreign_witness.begin(), foreign_witness.end())));
    const UniValue with_amount = Call("signrawtransactionwithwallet", "[" + Quoted(TransactionToHex(CTransaction(unknown))) +
                                                                          ", [" + prevtx + ", \"amount\": 1}]]");
    // A witness signature covers the amount of the coin spent. Without it the wallet cannot
    // produce a valid one, and the next call is refused instead of returning a signature that
    // would fail.
    EXPECT_TRUE(with_amount["complete"].get_bool());
    ExpectError("signrawtransactionwithwallet",
                "[" + Quoted(TransactionToHex(CTransaction(unknown))) + ", [" + prevtx + "}]]", RPC_TYPE_ERROR,
                "Missing amount for CTxOut(nValue=1001000.00000000, scriptPubKey=" +
                    EncodeHex(std::vector<unsigned char>(foreign_witness.begin(), foreign_witness.end())).substr(0, 30) +
                    ")");

    // "ALL|ANYONECANPAY" signs with hash type 129.
    const UniValue anyone = Call("signrawtransactionwithwallet", "[" + hex + ", null, \"ALL|ANYONECANPAY\"]");
    const CMutableTransaction anyone_tx = DecodeHex(anyone["hex"].get_str());
    // The hash type is the last byte of a signature, and the signature is the first witness item
    // of this kind of input: 1 for ALL plus 128 for ANYONECANPAY makes 0x81.
    EXPECT_EQ(anyone_tx.vin[0].scriptWitness.stack[0].back(), 0x81);
}

TEST_F(SendTest, SignRawTransactionRefusals)
{
    const CTransactionRef a = Fund(2 * COIN);
    CMutableTransaction raw;
    // Output 0 may be the faucet's change, which does not matter here: each call below is refused
    // before anything is signed.
    raw.vin.emplace_back(COutPoint(a->GetHash(), 0));
    raw.vout.emplace_back(COIN, ScriptOf(ForeignAddress()));
    const std::string hex = Quoted(TransactionToHex(CTransaction(raw)));
    const std::string decode_failed = "TX decode failed. Make sure the tx has at least one input.";
    const std::string txid = Quoted(a->GetHash().ToHex());
    const CScript known = a->vout[0].scriptPubKey;
    const std::string known_hex = Quoted(EncodeHex(std::vector<unsigned char>(known.begin(), known.end())));
    struct Case {
        std::string params;
        int code;
        std::string message;
    };
    // The second decoding row strips the closing quote of the hex and adds "00", so that a valid
    // transaction is followed by one stray byte. The mismatch row supplies another script for an
    // output the chain already knows, and the caller's version must not replace the real one.
    const std::vector<Case> cases{
        {"[5]", RPC_TYPE_ERROR, "Expected type string, got number"},
        {"[" + hex + ", {}]", RPC_TYPE_ERROR, "Expected type array, got object"},
        {"[\"zz\"]", RPC_DESERIALIZATION_ERROR, decode_failed},
        {"[" + hex.substr(0, hex.size() - 1) + "00\"]", RPC_DESERIALIZATION_ERROR, decode_failed},
        {"[" + hex + ", [1]]", RPC_DESERIALIZATION_ERROR, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"},
        {"[" + hex + ", [{\"txid\": " + txid + ", \"vout\": 0}]]", RPC_TYPE_ERROR, "Missing scriptPubKey"},
        {"[" + hex + ", [{\"txid\": " + txid + ", \"vout\": \"0\", \"scriptPubKey\": \"00\"}]]", RPC_TYPE_ERROR,
         "Expected type number for vout, got string"},
        {"[" + hex + ", [{\"txid\": \"00\", \"vout\": 0, \"scriptPubKey\": \"00\"}]]", RPC_INVALID_PARAMETER,
         "txid must be of length 64 (not 2, for '00')"},
        {"[" + hex + ", [{\"txid\": " + txid + ", \"vout\": -1, \"scriptPubKey\": \"00\"}]]",
         RPC_DESERIALIZATION_ERROR, "vout cannot be negative"},
        {"[" + hex + ", [{\"txid\": " + txid + ", \"vout\": 0, \"scriptPubKey\": \"0g\"}]]", RPC_INVALID_PARAMETER,
         "scriptPubKey must be hexadecimal string (not '0g')"},
        {"[" + hex + ", [{\"txid\": " + txid + ", \"vout\": 0, \"scriptPubKey\": \"51\"}]]",
         RPC_DESERIALIZATION_ERROR, "Previous output scriptPubKey mismatch:\n" + ScriptToAsmText(known) + "\nvs:\n1"},
        {"[" + hex + ", [{\"txid\": " + txid + ", \"vout\": 0, \"scriptPubKey\": " + known_hex +
             ", \"amount\": -1}]]",
         RPC_TYPE_ERROR, "Amount out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ExpectError("signrawtransactionwithwallet", c.params, c.code, c.message);
    }
    ExpectFailure("signrawtransactionwithwallet", "[null]", "JSON value is not a string as expected");
    ExpectFailure("signrawtransactionwithwallet", "[" + hex + ", null, \"all\"]",
                  "all is not a valid sighash parameter.");
    // A locked wallet refuses, whatever the transaction needs.
    Encrypt(*wallet);
    // Among the refusals that need a well-formed transaction, the lock comes after the decoding:
    // the unreadable hex on the next line is still reported as such while the wallet is locked.
    ExpectError("signrawtransactionwithwallet", "[" + hex + "]", RPC_WALLET_UNLOCK_NEEDED, LOCKED);
    ExpectError("signrawtransactionwithwallet", "[\"zz\"]", RPC_DESERIALIZATION_ERROR, decode_failed);
}

// ---- listunspent

TEST_F(SendTest, ListUnspentEntriesOfEveryKind)
{
    // Four amounts that differ, so the amount can serve as the key of the map below. Each payment
    // mines a block, which gives this first one 4 confirmations.
    const CTransactionRef segwit = Fund(COIN);
    Fund(2 * COIN, OutputType::LEGACY);
    Fund(3 * COIN, OutputType::P2SH_SEGWIT);
    Fund(4 * COIN, OutputType::MWEB);
    const UniValue listed = Call("listunspent");
    ASSERT_EQ(listed.size(), 4u);
    std::map<std::string, UniValue> by_amount;
    // The listing promises no order, so entries are found by their amount in its written form with
    // eight decimals.
    for (const UniValue& entry : listed.getValues()) by_amount[entry["amount"].write()] = entry;

    // Receiving addresses carry the default label "".
    const std::vector<std::string> transparent_keys{"txid",   "amount",       "confirmations", "spendable",
                                                    "address", "label",       "vout",          "scriptPubKey",
                                                    "solvable", "desc",       "safe"};
    EXPECT_EQ(KeysOf(by_amount["1.00000000"]), transparent_keys);
    EXPECT_EQ(by_amount["1.00000000"]["txid"].get_str(), segwit->GetHash().ToHex());
    EXPECT_EQ(by_amount["1.00000000"]["confirmations"].get_int(), 4);
    EXPECT_EQ(KeysOf(by_amount["2.00000000"]), transparent_keys);
    // The nested segwit coin has the same members plus the redeem script at the end. That script
    // begins with 00 for version 0 and 14 for a push of 20 bytes.
    std::vector<std::string> nested_keys = transparent_keys;
    nested_keys.push_back("redeemScript");
    EXPECT_EQ(KeysOf(by_amount["3.00000000"]), nested_keys);
    EXPECT_EQ(by_amount["3.00000000"]["redeemScript"].get_str().substr(0, 4), "0014");
    // An MWEB coin has no output index, script or descriptor, so those members are absent, not
    // null. Clients have to test for them before building an input.
    EXPECT_EQ(KeysOf(by_amount["4.00000000"]),
              (std::vector<std::string>{"txid", "amount", "confirmations", "spendable", "address", "label"}));
    EXPECT_TRUE(std::holds_alternative<StealthAddress>(ParseDestination(by_amount["4.00000000"]["address"].get_str())));
    for (const auto& [amount, entry] : by_amount) EXPECT_TRUE(entry["spendable"].get_bool()) << amount;
    EXPECT_EQ(by_amount["2.00000000"]["desc"].get_str().substr(0, 4), "pkh(");

    // A label shows on its address.
    const std::string labelled = by_amount["1.00000000"]["address"].get_str();
    ASSERT_TRUE(wallet->SetAddressBookEntry(ParseDestination(labelled), "savings", "receive"));
    // The first two arguments are the lowest and highest number of confirmations. They have to be
    // given to reach the address list in third place.
    const UniValue filtered = Call("listunspent", "[1, 9999999, [" + Quoted(labelled) + "]]");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]["label"].get_str(), "savings");
    // The stealth address filters MWEB outputs.
    const std::string stealth = by_amount["4.00000000"]["address"].get_str();
    const UniValue mweb_only = Call("listunspent", "[1, 9999999, [" + Quoted(stealth) + "]]");
    ASSERT_EQ(mweb_only.size(), 1u);
    EXPECT_EQ(mweb_only[0]["amount"].write(), "4.00000000");
}

TEST_F(SendTest, ListUnspentFiltersAndLimits)
{
    Fund(COIN);
    Fund(2 * COIN);
    Fund(3 * COIN);
    // Left unconfirmed, so it appears only where the lower bound is 0. The coins of 1, 2 and 3
    // have 3, 2 and 1 confirmations, which explains the range from 2 to 3 listing just the first
    // two.
    Fund(4 * COIN, OutputType::BECH32, /*confirm=*/false);
    // Returns the listed amounts without regard to order, so the expectations do not depend on how
    // the wallet walks its coins.
    const auto amounts = [&](const std::string& params) {
        std::multiset<std::string> listed;
        const UniValue result = Call("listunspent", params);
        for (const UniValue& entry : result.getValues()) listed.insert(entry["amount"].write());
        return listed;
    };
    using Set = std::multiset<std::string>;
    EXPECT_EQ(amounts("[]"), (Set{"1.00000000", "2.00000000", "3.00000000"}));
    EXPECT_EQ(amounts("[0]"), (Set{"1.00000000", "2.00000000", "3.00000000", "4.00000000"}));
    EXPECT_EQ(amounts("[0, 0]"), (Set{"4.00000000"}));
    EXPECT_EQ(amounts("[2, 3]"), (Set{"1.00000000", "2.00000000"}));
    EXPECT_EQ(amounts("[1, 9999999, []]"), (Set{"1.00000000", "2.00000000", "3.00000000"}));
    // The bounds include their own values: the coin of 2 is kept and the one of 3 is over 2.5. One
    // bound is a number and the other a string, and both are understood.
    EXPECT_EQ(amounts("[1, 9999999, [], true, {\"minimumAmount\": 2, \"maximumAmount\": \"2.5\"}]"),
              (Set{"2.00000000"}));
    // The rows with a count or a minimum sum check only how many coins come back, as it is not
    // settled which are met first. A maximum of -1 does not limit the list, and a sum of 0.5 is
    // reached by any single coin.
    EXPECT_EQ(amounts("[1, 9999999, [], true, {\"maximumCount\": 2}]").size(), 2u);
    EXPECT_EQ(amounts("[1, 9999999, [], true, {\"maximumCount\": -1}]").size(), 3u);
    EXPECT_EQ(amounts("[1, 9999999, [], true, {\"minimumSumAmount\": 0.5}]").size(), 1u);

    const std::string foreign = ForeignAddress();
    // A valid address with no coins gives an empty list and no error.
    EXPECT_TRUE(amounts("[1, 9999999, [" + Quoted(foreign) + "]]").empty());
    // The list is read from the front, so the bad address is reported before the number behind it
    // is looked at.
    ExpectError("listunspent", "[1, 9999999, [\"nope\", 5]]", RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid Tolvamere address: nope");
    std::string upper = foreign;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ExpectError("listunspent", "[1, 9999999, [" + Quoted(foreign) + ", " + Quoted(upper) + "]]",
                RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + upper);
    ExpectError("listunspent", "[\"1\"]", RPC_TYPE_ERROR, "Expected type number, got string");
    ExpectError("listunspent", "[1, 2, {}]", RPC_TYPE_ERROR, "Expected type array, got object");
    ExpectError("listunspent", "[1, 2, [], 1]", RPC_TYPE_ERROR, "Expected type bool, got number");
    ExpectError("listunspent", "[1, 2, [], true, {\"minimumamount\": 1}]", RPC_TYPE_ERROR,
                "Unexpected key minimumamount");
    ExpectError("listunspent", "[1, 2, [], true, {\"maximumCount\": \"1\"}]", RPC_TYPE_ERROR,
                "Expected type number for maximumCount, got string");
    ExpectError("listunspent", "[1, 2, [], true, {\"minimumAmount\": -1}]", RPC_TYPE_ERROR, "Amount out of range");
    ExpectFailure("listunspent", "[1, 2, [], true, []]", "JSON value is not an object as expected");
}

// ---- lockunspent and listlockunspent

TEST_F(SendTest, LockAndUnlockOutputs)
{
    const CTransactionRef a = Fund(COIN);
    const CTransactionRef b = Fund(COIN);
    // Finds the wallet's own output of the payment, because lockunspent takes the index as given
    // and would otherwise be asked to lock the faucet's change.
    const auto outpoint_of = [&](const CTransactionRef& tx) {
        return "{\"txid\": " + Quoted(tx->GetHash().ToHex()) + ", \"vout\": " + std::to_string(OwnOutput(tx).n) + "}";
    };
    const std::string first = outpoint_of(a);
    const std::string second = outpoint_of(b);
    EXPECT_EQ(Call("listlockunspent").write(), "[]");
    // Naming the same output twice in one call is accepted and locks it once. The elements are all
    // checked against the locks as they were before the call, which is why repeating it in a
    // second call is refused further down.
    EXPECT_TRUE(Call("lockunspent", "[false, [" + first + ", " + first + "]]").isTrue());
    EXPECT_EQ(LockedCount(), 1u);
    // A locked coin drops out of the list of spendable ones, leaving only the second.
    EXPECT_EQ(Call("listunspent").size(), 1u);
    const UniValue listed = Call("listlockunspent");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(KeysOf(listed[0]), (std::vector<std::string>{"txid", "vout"}));
    EXPECT_EQ(listed[0]["txid"].get_str(), a->GetHash().ToHex());

    struct Case {
        std::string params;
        int code;
        std::string message;
    };
    const std::string wallet_tx = Quoted(a->GetHash().ToHex());
    // The payments have two outputs, so index 2 is the first one out of range. An output cannot be
    // unlocked unless it is locked, nor locked again if it is.
    const std::vector<Case> cases{
        {"[null]", RPC_TYPE_ERROR, "Expected type bool, got null"},
        {"[false, {}]", RPC_TYPE_ERROR, "Expected type array, got object"},
        {"[false, [{\"vout\": 0}]]", RPC_TYPE_ERROR, "Missing txid"},
        {"[false, [{\"txid\": " + wallet_tx + ", \"vout\": \"0\"}]]", RPC_TYPE_ERROR,
         "Expected type number for vout, got string"},
        {"[false, [{\"txid\": \"zz\", \"vout\": 0}]]", RPC_INVALID_PARAMETER, "txid must be of length 64 (not 2, for 'zz')"},
        {"[false, [{\"txid\": " + wallet_tx + ", \"vout\": -1}]]", RPC_INVALID_PARAMETER,
         "Invalid parameter, vout cannot be negative"},
        {"[false, [{\"txid\": " + Quoted(UNKNOWN_TXID.ToHex()) + ", \"vout\": 0}]]", RPC_INVALID_PARAMETER,
         "Invalid parameter, unknown transaction"},
        {"[false, [{\"txid\": " + wallet_tx + ", \"vout\": 2}]]", RPC_INVALID_PARAMETER,
         "Invalid parameter, vout index out of bounds"},
        {"[false, [" + first + "]]", RPC_INVALID_PARAMETER, "Invalid parameter, output already locked"},
        {"[true, [" + second + "]]", RPC_INVALID_PARAMETER, "Invalid parameter, expected locked output"},
        // The first element is valid, the second is not: nothing changes.
        {"[false, [" + second + ", " + first + "]]", RPC_INVALID_PARAMETER, "Invalid parameter, output already locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ExpectError("lockunspent", c.params, c.code, c.message);
        // The single lock made above has to survive each refusal, and none may be added. This is
        // what catches a call that applies its first elements before it has checked the last.
        EXPECT_EQ(LockedCount(), 1u);
    }
    ExpectFailure("lockunspent", "[false, [1]]", "JSON value is not an object as expected");

    // A spent output cannot be named.
    const UniValue spent_txid = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 0.5]");
    // With the first coin locked, the send had to take the second one. Its outpoint is read from
    // the transaction instead of being assumed.
    const CWalletTx spender = WalletTx(spent_txid);
    const std::string spent = "{\"txid\": " + Quoted(spender.tx->vin[0].prevout.hash.ToHex()) +
                              ", \"vout\": " + std::to_string(spender.tx->vin[0].prevout.n) + "}";
    ExpectError("lockunspent", "[false, [" + spent + "]]", RPC_INVALID_PARAMETER,
                "Invalid parameter, expected unspent output");

    // Outpoints before MWEB ids; an id in its stored order.
    mw::Hash id;
    // The bytes count up from 0, so the printed id shows at once whether it was reversed, as
    // transaction ids are when they are written out.
    for (size_t i = 0; i < id.size(); ++i) id.data()[i] = static_cast<uint8_t>(i);
    {
        WalletLock lock(wallet->GetWalletMutex());
        // Locked through the wallet itself, and in a block of its own so that the wallet lock is
        // released before the next call.
        wallet->LockOutput(OutputIndex(id));
    }
    const UniValue both = Call("listlockunspent");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].write(), "{\"mweb_out\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"}");
    EXPECT_TRUE(Call("lockunspent", "[true, []]").isTrue());
    // An empty list names nothing, so nothing is unlocked. Leaving the list out while unlocking
    // means every output, MWEB ids included, as the last call shows. Leaving it out while locking
    // does nothing.
    EXPECT_EQ(LockedCount(), 2u);
    EXPECT_TRUE(Call("lockunspent", "[false]").isTrue());
    EXPECT_EQ(LockedCount(), 2u);
    EXPECT_TRUE(Call("lockunspent", "[true]").isTrue());
    EXPECT_EQ(LockedCount(), 0u);
}

// ---- abandontransaction

TEST_F(SendTest, AbandonAnEvictedTransactionAndItsDescendants)
{
    Fund(5 * COIN);
    // Pays the wallet itself 4 of its 5 coins. The wallet then owns those 4 and a little under 1
    // in change, both outputs of this transaction, so the next send of 3 has to build on it.
    const UniValue parent = Call("sendtoaddress", "[" + Quoted(AddressOf(*wallet)) + ", 4]");
    // Spends the parent's outputs: nothing else is left.
    const UniValue child = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 3]");
    // The rest of the test depends on this parentage, so it is asserted and not merely expected.
    ASSERT_EQ(WalletTx(child).tx->vin[0].prevout.hash, ParseUint256(parent.get_str()));

    // The transaction is still in the memory pool and could confirm at any time, so it cannot be
    // abandoned yet.
    ExpectError("abandontransaction", "[" + parent.write() + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Transaction not eligible for abandonment");
    ExpectError("abandontransaction", "[" + Quoted(UNKNOWN_TXID.ToHex()) + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid or non-wallet transaction id");
    ExpectError("abandontransaction", "[\"abc\"]", RPC_INVALID_PARAMETER,
                "txid must be of length 64 (not 3, for 'abc')");
    const std::string not_hex(64, 'g');
    ExpectError("abandontransaction", "[" + Quoted(not_hex) + "]", RPC_INVALID_PARAMETER,
                "txid must be hexadecimal string (not '" + not_hex + "')");
    ExpectFailure("abandontransaction", "[1]", "JSON value is not a string as expected");

    // Taken out of the pool as if it had expired. Now it is neither waiting nor confirmed, which
    // is the state that abandoning requires.
    chain.RemoveFromMempool(ParseUint256(parent.get_str()), testchain::RemovalReason::EXPIRY);
    EXPECT_TRUE(Call("abandontransaction", "[" + parent.write() + "]").isNull());
    EXPECT_TRUE(WalletTx(parent).IsAbandoned());
    // The child was never named in the call. It spends outputs of an abandoned transaction and
    // cannot confirm without it, so it is given up along with the parent.
    EXPECT_TRUE(WalletTx(child).IsAbandoned());
    // Already abandoned: nothing to do.
    EXPECT_TRUE(Call("abandontransaction", "[" + child.write() + "]").isNull());
    // The coin is spendable again.
    EXPECT_EQ(Call("listunspent").size(), 1u);

    // A confirmed transaction is not eligible.
    const UniValue mined = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1]");
    chain.MineBlocks(1);
    ExpectError("abandontransaction", "[" + mined.write() + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Transaction not eligible for abandonment");
}

// ---- bumpfee and psbtbumpfee

TEST_F(SendTest, BumpFeeReplacesAndRefusesASecondBump)
{
    Fund(5 * COIN);
    Fund(5 * COIN);
    // The sixth argument makes the payment replaceable, without which the bump would be refused.
    const UniValue original = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1, null, null, null, true]");
    const UniValue bumped = Call("bumpfee", "[" + original.write() + "]");
    EXPECT_EQ(KeysOf(bumped), (std::vector<std::string>{"txid", "origfee", "fee", "errors"}));
    EXPECT_EQ(bumped["errors"].write(), "[]");
    EXPECT_GT(ParseAmountValue(bumped["fee"]), ParseAmountValue(bumped["origfee"]));
    // The fee of the replaced transaction can still be worked out because FeeOf falls back on the
    // wallet for inputs that are spent in the pool.
    EXPECT_EQ(ParseAmountValue(bumped["origfee"]), FeeOf(*WalletTx(original).tx));
    EXPECT_TRUE(chain.InMempool(ParseUint256(bumped["txid"].get_str())));
    EXPECT_FALSE(chain.InMempool(ParseUint256(original.get_str())));
    // The two records point at each other. The link on the replaced one is also what makes the
    // second bump fail, with a message that names the replacement.
    EXPECT_EQ(WalletTx(original).mapValue.at("replaced_by_txid"), bumped["txid"].get_str());
    EXPECT_EQ(WalletTx(bumped["txid"]).mapValue.at("replaces_txid"), original.get_str());
    ExpectError("bumpfee", "[" + original.write() + "]", RPC_WALLET_ERROR,
                "Cannot bump transaction " + original.get_str() + " which was already bumped by transaction " +
                    bumped["txid"].get_str());

    // Not replaceable, and not the wallet's.
    const UniValue final_tx = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1, null, null, null, false]");
    // Here replaceable was explicitly false, so the refusal follows from the payment's own signal
    // and not from any earlier bump.
    ExpectError("bumpfee", "[" + final_tx.write() + "]", RPC_WALLET_ERROR, "Transaction is not BIP 125 replaceable");
    ExpectError("psbtbumpfee", "[" + Quoted(UNKNOWN_TXID.ToHex()) + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid or non-wallet transaction id");
}

TEST_F(SendTest, PsbtBumpFeeChangesNothing)
{
    Fund(5 * COIN);
    const UniValue original = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1, null, null, null, true]");
    size_t records = 0;
    {
        WalletLock lock(wallet->GetWalletMutex());
        // The count is taken in a block of its own, so that the wallet lock is not held during the
        // calls that follow.
        records = wallet->mapWallet.size();
    }
    // The second round asks the same again. It would be refused as already bumped if the first had
    // marked the payment, so its success shows that only a proposal was made.
    for (int round = 0; round < 2; ++round) {
        const UniValue bumped = Call("psbtbumpfee", "[" + original.write() + ", {}]");
        EXPECT_EQ(KeysOf(bumped), (std::vector<std::string>{"psbt", "origfee", "fee", "errors"}));
        const Psbt psbt = DecodePsbt(bumped["psbt"]);
        // The PSBT comes back unsigned but with its key paths, ready for walletprocesspsbt or an
        // outside signer. Until it is signed and sent, the payment in the pool remains the valid
        // one.
        EXPECT_TRUE(psbt.m_inputs[0].m_partial_sigs.empty());
        EXPECT_FALSE(psbt.m_inputs[0].m_key_paths.empty());
    }
    WalletLock lock(wallet->GetWalletMutex());
    EXPECT_EQ(wallet->mapWallet.size(), records);
    // The link that bumpfee writes must be missing here, or a later bumpfee would be refused for
    // the sake of a replacement that was never sent.
    EXPECT_EQ(wallet->FindWalletTransaction(ParseUint256(original.get_str()))->mapValue.count("replaced_by_txid"), 0u);
}

TEST_F(SendTest, BumpFeeOptions)
{
    Fund(5 * COIN);
    const UniValue original = Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1, null, null, null, true]");
    // Written as JSON, so the quotes are already part of the text and Quoted must not be applied
    // to it again.
    const std::string txid = original.write();
    struct Case {
        std::string params;
        int code;
        std::string message;
    };
    // As in send, the presence of a key counts: conf_target set to null still collides with
    // confTarget. An empty message marks the one row whose text is compared only by its beginning.
    const std::vector<Case> cases{
        {"[" + txid + ", null]", RPC_TYPE_ERROR, "Expected type object, got null"},
        {"[5]", RPC_TYPE_ERROR, "Expected type string, got number"},
        {"[" + Quoted(original.get_str().substr(1)) + "]", RPC_INVALID_PARAMETER,
         "txid must be of length 64 (not 63, for '" + original.get_str().substr(1) + "')"},
        {"[" + txid + ", {\"confTarget\": \"3\"}]", RPC_TYPE_ERROR, "Expected type number for confTarget, got string"},
        {"[" + txid + ", {\"totalFee\": 1000}]", RPC_TYPE_ERROR, "Unexpected key totalFee"},
        {"[" + txid + ", {\"confTarget\": 3, \"conf_target\": null}]", RPC_INVALID_PARAMETER,
         "confTarget and conf_target options should not both be set. Use conf_target (confTarget is deprecated)."},
        {"[" + txid + ", {\"fee_rate\": 50, \"conf_target\": 3}]", RPC_INVALID_PARAMETER,
         BOTH_CONF_TARGET_AND_FEE_RATE},
        {"[" + txid + ", {\"estimate_mode\": \"soon\"}]", RPC_INVALID_PARAMETER, BAD_ESTIMATE_MODE},
        {"[" + txid + ", {\"fee_rate\": 1}]", RPC_INVALID_PARAMETER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        if (c.message.empty()) {
            // The bumper's own wording; its code is what matters here.
            try {
                // Calls the base method directly, because the fixture's own Call turns the error
                // object into plain text and the code could not be read from it.
                WalletRpcTest::Call("bumpfee", c.params);
                ADD_FAILURE() << "accepted";
            } catch (const UniValue& error) {
                EXPECT_EQ(error["code"].get_int(), c.code);
                EXPECT_EQ(error["message"].get_str().substr(0, 18), "Insufficient total");
            }
            continue;
        }
        ExpectError("bumpfee", c.params, c.code, c.message);
    }
    ExpectFailure("bumpfee", "[" + txid + ", {\"replaceable\": null}]", "JSON value is not a boolean as expected");

    // Not replaceable any more, at an explicit rate.
    const UniValue bumped = Call("bumpfee", "[" + txid + ", {\"fee_rate\": 400, \"replaceable\": false}]");
    // None of the refused calls above changed the payment, which is why this first successful bump
    // is possible at all. Its result no longer signals, as the option asked.
    EXPECT_FALSE(HasReplaceableSequence(*WalletTx(bumped["txid"]).tx));
    // The fee follows from an estimated size, so the check allows a shortfall of 400 base units,
    // the price of one virtual byte at this rate.
    EXPECT_GE(ParseAmountValue(bumped["fee"]), 400 * TransactionVirtualSize(*WalletTx(bumped["txid"]).tx) - 400);
}

TEST_F(SendTest, BumpFeeOnWatchOnlyAndLockedWallets)
{
    const std::shared_ptr<CWallet> watcher = Create("watcher", "true");
    const std::string txid = Quoted(UNKNOWN_TXID.ToHex());
    const std::string deprecated =
        "Using bumpfee with wallets that have private keys disabled is deprecated. Use psbtbumpfee instead or "
        "restart tolvamered with -deprecatedrpc=bumpfee. This functionality will be removed in 0.22";
    // Before any argument is read.
    ExpectError("bumpfee", "[5]", RPC_METHOD_DEPRECATED, deprecated, WalletUri("watcher"));
    ExpectError("psbtbumpfee", "[" + txid + "]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id",
                WalletUri("watcher"));
    // With the old behaviour switched on, the same wallet gets as far as looking up the
    // transaction and fails there for want of it, like the PSBT method above.
    chain.EnableDeprecatedRpc("bumpfee");
    ExpectError("bumpfee", "[" + txid + "]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id",
                WalletUri("watcher"));

    // The switch to the PSBT form is the request's alone: a wallet with keys still signs.
    Fund(5 * COIN);
    const UniValue original =
        Call("sendtoaddress", "[" + Quoted(ForeignAddress()) + ", 1, null, null, null, true]", WalletUri("w"));
    Encrypt(*wallet);
    // Although it adds no signatures, psbtbumpfee refuses a locked wallet just as bumpfee does.
    ExpectError("psbtbumpfee", "[" + original.write() + "]", RPC_WALLET_UNLOCK_NEEDED, LOCKED, WalletUri("w"));
    ExpectError("bumpfee", "[" + original.write() + "]", RPC_WALLET_UNLOCK_NEEDED, LOCKED, WalletUri("w"));
    ASSERT_TRUE(wallet->UnlockWithPassphrase(LockedString("pass")));
    // The result has a txid and no PSBT, so enabling the deprecated behaviour for wallets without
    // keys has not changed what a wallet with keys returns.
    EXPECT_TRUE(Call("bumpfee", "[" + original.write() + "]", WalletUri("w"))["txid"].isStr());
}

TEST_F(SendTest, BumpingAnOutputWithoutADestinationIsACleanError)
{
    Fund(5 * COIN);
    // A data output has no destination the bumper could pay again.
    const UniValue sent =
        Call("send", "[[{\"data\": \"00ff\"}, {" + Quoted(ForeignAddress()) + ": 1}], null, null, 20]");
    // Completed and committed, so the wallet holds the payment and the refusals below are not
    // about an unknown transaction.
    ASSERT_TRUE(sent["complete"].get_bool());
    // The bumper rebuilds the payment from the destinations of its outputs. One that has none ends
    // the call with an ordinary error object, and both methods answer alike.
    ExpectError("bumpfee", "[" + sent["txid"].write() + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Unable to determine the destination of an output of the transaction");
    ExpectError("psbtbumpfee", "[" + sent["txid"].write() + "]", RPC_INVALID_ADDRESS_OR_KEY,
                "Unable to determine the destination of an output of the transaction");
}

TEST_F(SendTest, SigningErrorsOfSingleInputs)
{
    const std::shared_ptr<CWallet> other = Create("other");
    const CTransactionRef theirs = Fund(*other, 2 * COIN, OutputType::LEGACY);
    const CTransactionRef mine = Fund(2 * COIN);
    CMutableTransaction raw;
    raw.vin.emplace_back(OwnOutput(mine));
    // The owning wallet is passed along, because OwnOutput picks the index by asking whether that
    // wallet recognises output 0.
    raw.vin.emplace_back(OwnOutput(*other, theirs));
    raw.vout.emplace_back(39 * COIN / 10, ScriptOf(ForeignAddress()));
    const std::string hex = Quoted(TransactionToHex(CTransaction(raw)));

    // Each wallet signs its own input and reports the other one's.
    const UniValue first = Call("signrawtransactionwithwallet", "[" + hex + "]", WalletUri("w"));
    EXPECT_FALSE(first["complete"].get_bool());
    ASSERT_EQ(first["errors"].size(), 1u);
    // The entry names the outpoint the input spends and not the place of the input, so it is
    // compared with the index inside its prevout.
    EXPECT_EQ(first["errors"][0]["vout"].get_int(), static_cast<int>(raw.vin[1].prevout.n));
    EXPECT_EQ(first["errors"][0]["error"].get_str(), "Unable to sign input, invalid stack size (possibly missing key)");
    EXPECT_EQ(first["errors"][0]["witness"].write(), "[]");
    // The second wallet completes what the first began.
    const UniValue second = Call("signrawtransactionwithwallet", "[" + first["hex"].write() + "]", WalletUri("other"));
    EXPECT_TRUE(second["complete"].get_bool()) << second.write();
    std::string error;
    EXPECT_TRUE(chain.AcceptToMempool(MakeTransactionRef(DecodeHex(second["hex"].get_str())), error)) << error;

    // Under SINGLE an input without an output of its index is only verified.
    const UniValue single = Call("signrawtransactionwithwallet", "[" + hex + ", null, \"SINGLE\"]", WalletUri("w"));
    const CMutableTransaction single_tx = DecodeHex(single["hex"].get_str());
    // There is one output for two inputs. Under SINGLE, input 0 is paired with output 0 and gets
    // signed, while input 1 has no partner.
    EXPECT_FALSE(single_tx.vin[0].scriptWitness.IsNull());
}

TEST_F(SendTest, AMultisigInputSignedByOneWalletNeedsMoreSignatures)
{
    const std::shared_ptr<CWallet> other = Create("other");
    const CScript redeem =
        BareMultisigScript(2, {NewWalletPubKey(*wallet, OutputType::LEGACY), NewWalletPubKey(*other, OutputType::LEGACY)});
    const CScript p2sh = ScriptForDestination(ScriptHash(ScriptId(redeem)));
    // Importing the script is enough here. The output being spent is looked up on the chain by its
    // outpoint, so neither wallet has to watch the address as the PSBT test has them do.
    for (CWallet* w : {wallet.get(), other.get()}) ASSERT_TRUE(w->AddImportedScripts({redeem}, 0));
    const CTransactionRef funding = chain.Pay(p2sh, 2 * COIN);
    chain.MineBlocks(1);
    CMutableTransaction raw;
    raw.vin.emplace_back(COutPoint(funding->GetHash(), funding->vout[0].scriptPubKey == p2sh ? 0 : 1));
    raw.vout.emplace_back(19 * COIN / 10, ScriptOf(ForeignAddress()));

    const UniValue first =
        Call("signrawtransactionwithwallet", "[" + Quoted(TransactionToHex(CTransaction(raw))) + "]", WalletUri("w"));
    EXPECT_FALSE(first["complete"].get_bool());
    ASSERT_EQ(first["errors"].size(), 1u);
    // The key is present and one signature is valid, so the reason differs from the missing key of
    // the test before: the script ran and came up one short of two.
    EXPECT_EQ(first["errors"][0]["error"].get_str(),
              "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)");
    // The half-finished script stays in the transaction. The second wallet reads the first
    // signature from there and puts its own beside it.
    EXPECT_NE(first["errors"][0]["scriptSig"].get_str(), "");
    const UniValue second = Call("signrawtransactionwithwallet", "[" + first["hex"].write() + "]", WalletUri("other"));
    EXPECT_TRUE(second["complete"].get_bool()) << second.write();
    std::string error;
    EXPECT_TRUE(chain.AcceptToMempool(MakeTransactionRef(DecodeHex(second["hex"].get_str())), error)) << error;
}

TEST_F(SendTest, SendOptionsReachTheRawTransactionAndTheFundingStep)
{
    const CTransactionRef small = Fund(COIN);
    Fund(4 * COIN);
    const uint32_t n = OwnOutput(small).n;
    const std::string input = "{\"txid\": " + Quoted(small->GetHash().ToHex()) + ", \"vout\": " + std::to_string(n) + "}";
    const std::string a = ForeignAddress();
    const std::string b = ForeignAddress();
    const std::string change = AddressOf(*wallet, OutputType::LEGACY);
    // Given inputs only, unless more may be added.
    ExpectError("send", "[{" + Quoted(a) + ": 2}, null, null, 20, {\"inputs\": [" + input + "]}]", RPC_WALLET_ERROR,
                "Insufficient funds");
    // The outputs are an array, which fixes their order: a is 0 and b is 1. The fee position 1
    // refers to this list and so means b, while the change position 1 refers to the finished
    // transaction, where b moves on to index 2.
    const UniValue result = Call("send", "[[{" + Quoted(a) + ": 1}, {" + Quoted(b) + ": 1}], null, null, 20, "
                                         "{\"inputs\": [" + input + "], \"add_inputs\": true, \"locktime\": 100, "
                                         "\"change_address\": " + Quoted(change) + ", \"change_position\": 1, "
                                         "\"subtract_fee_from_outputs\": [1], \"replaceable\": true, "
                                         "\"add_to_wallet\": false}]");
    const CMutableTransaction tx = DecodeHex(result["hex"].get_str());
    EXPECT_EQ(tx.nLockTime, 100u);
    ASSERT_EQ(tx.vin.size(), 2u);
    EXPECT_EQ(tx.vin[0].prevout, COutPoint(small->GetHash(), n));
    EXPECT_EQ(tx.vin[0].nSequence, MAX_BIP125_RBF_SEQUENCE);
    ASSERT_EQ(tx.vout.size(), 3u);
    // Output a is untouched in place and amount, so neither the change nor the fee was charged to
    // the wrong output.
    EXPECT_EQ(tx.vout[0], CTxOut(COIN, ScriptOf(a)));
    EXPECT_EQ(tx.vout[1].scriptPubKey, ScriptOf(change));
    EXPECT_EQ(tx.vout[2].scriptPubKey, ScriptOf(b));
    // Output b pays the fee and ends below its full coin. If the position had been read after the
    // change was inserted, the reduction would have hit the change instead.
    EXPECT_LT(tx.vout[2].nValue, COIN);
    // The change type applies without a change address.
    const UniValue typed = Call("send", "[{" + Quoted(a) + ": 1}, null, null, 20, {\"change_type\": \"legacy\", "
                                        "\"add_to_wallet\": false}]");
    const CMutableTransaction typed_tx = DecodeHex(typed["hex"].get_str());
    int legacy_outputs = 0;
    // A legacy key hash script is 25 bytes long and the recipient's segwit one 22, so the length
    // tells them apart. The single legacy output must be the change.
    for (const CTxOut& out : typed_tx.vout) legacy_outputs += out.scriptPubKey.size() == 25;
    EXPECT_EQ(legacy_outputs, 1);
}

TEST_F(SendTest, WatchOnlyInputsOnlyWhenAsked)
{
    // A watched address of a key this wallet does not hold, whose public key it knows.
    const std::shared_ptr<CWallet> other = Create("other");
    const CPubKey pubkey = NewWalletPubKey(*other, OutputType::BECH32);
    ASSERT_TRUE(pubkey.IsValid());
    const CScript watched = ScriptForDestination(WitnessV0KeyHash(pubkey));
    const KeyId id = pubkey.ComputeKeyId();
    // Knowing the public key is what makes the coin solvable: the wallet can then tell how large
    // an input spending it will be, which funding needs, though it cannot sign.
    ASSERT_TRUE(wallet->AddImportedPublicKeys({id}, {{id, pubkey}}, {}, false, false, 0));
    // Imports the script as watched, which makes the wallet notice the payment below. The public
    // key alone serves another purpose and is imported separately above.
    ASSERT_TRUE(wallet->AddWatchedOutputScripts("", {ScriptOrStealthAddress(watched)}, true, false, 0));
    chain.Pay(watched, 3 * COIN);
    chain.MineBlocks(1);
    CMutableTransaction raw;
    raw.vout.emplace_back(COIN, ScriptOf(ForeignAddress()));
    const std::string hex = Quoted(TransactionToHex(CTransaction(raw)));
    // The watched 3 coins are all this wallet has, and by default they are not used, so there is
    // nothing to fund with.
    ExpectError("fundrawtransaction", "[" + hex + "]", RPC_WALLET_ERROR, "Insufficient funds", WalletUri("w"));
    // The third form sets the two spellings against each other and still succeeds, so the
    // snake_case one decides. The refusal after the loop has them the other way round.
    for (const std::string& options : {std::string("true"), std::string("{\"includeWatching\": true}"),
                                       std::string("{\"include_watching\": true, \"includeWatching\": false}")}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(DecodeHex(Call("fundrawtransaction", "[" + hex + ", " + options + "]", WalletUri("w"))["hex"].get_str())
                      .vin.size(),
                  1u);
    }
    ExpectError("fundrawtransaction", "[" + hex + ", {\"include_watching\": false, \"includeWatching\": true}]",
                RPC_WALLET_ERROR, "Insufficient funds", WalletUri("w"));
    // listunspent shows the watched coin as solvable but not spendable.
    const UniValue listed = Call("listunspent", "[]", WalletUri("w"));
    ASSERT_EQ(listed.size(), 1u);
    // Spendable needs the private key, which only the other wallet holds. Solvable needs no more
    // than the imported public key.
    EXPECT_FALSE(listed[0]["spendable"].get_bool());
    EXPECT_TRUE(listed[0]["solvable"].get_bool());
}

TEST_F(SendTest, AnMWEBSpendCannotBeBumped)
{
    Fund(3 * COIN, OutputType::MWEB);
    const std::shared_ptr<CWallet> other = Create("other");
    // The send asks for a replaceable payment, and the request is accepted without complaint. The
    // refusal below shows that the flag does not carry over to a payment from MWEB coins to a
    // stealth address.
    const UniValue txid =
        Call("sendtoaddress", "[" + Quoted(AddressOf(*other, OutputType::MWEB)) + ", 1, null, null, null, true]",
             WalletUri("w"));
    ExpectError("bumpfee", "[" + txid.write() + "]", RPC_WALLET_ERROR, "Transaction is not BIP 125 replaceable",
                WalletUri("w"));
}
