// The address methods through the test host: what getaddressinfo says of every kind of
// address (against a golden file), labels, new and change addresses, multisig addresses,
// the amounts received by address and label, address groupings, and message signing.
#include <key.h>
#include <key_io.h>
#include <rpc/params.h>
#include <rpc/protocol.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/scriptpubkeyman.h>

#include "rpc_scenario_fixture.h"
#include "wallet_test_fixture.h"

#include <set>

using namespace wallet_rpc_test;

namespace {

using testchain::BlockTemplate;

// The length follows the key's form: a compressed key gives 33 bytes and so 66 hex digits, an
// uncompressed one 65 bytes and 130 digits.
std::string PubKeyHex(const CKey& key)
{
    const CPubKey pubkey = key.DerivePubKey();
    return EncodeHex(pubkey.begin(), pubkey.size());
}

// Nothing is escaped, so the text must hold no quote or backslash. Addresses and hex strings meet
// that.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Both keys are built from constant bytes, so the address is the same in every run and can stand
// in a golden file.
StealthAddress ForeignStealthAddress()
{
    return StealthAddress(PublicKey::FromSecretKey(SecretKey(std::vector<uint8_t>(32, 0x31))),
                          PublicKey::FromSecretKey(SecretKey(std::vector<uint8_t>(32, 0x32))));
}

// The tests work on the base fixture's wallet w through the helpers ending in W. A test that needs
// coins calls FundFaucet first, then pays with Receive or chain.Pay and reads the result back over
// RPC.
class AddressTest : public OneWalletTest
{
protected:
    AddressTest() : OneWalletTest(0x22) {}

    // Mines the faucet's payments to the scripts into one block.
    std::vector<CTransactionRef> Receive(const std::vector<std::pair<std::string, CAmount>>& payments)
    {
        std::vector<CTransactionRef> txs;
        // Each payment becomes a transaction of its own, and the returned list keeps the order of
        // the payments, so callers can pick a transaction by the position of its address.
        for (const auto& [address, amount] : payments) txs.push_back(chain.Pay(ScriptOf(address), amount));
        Mine();
        return txs;
    }
    void FundFaucet()
    {
        // After 101 blocks the first of them lies under 100 others, the usual depth at which a
        // coinbase output may be spent.
        for (int i = 0; i < 101; ++i) Mine();
    }
};

} // namespace

// ---- getaddressinfo

TEST_F(AddressTest, AddressInfoOfEveryKindMatchesTheGoldenReplies)
{
    const std::string legacy = NewW("legacy", "legacy");
    const std::string nested = NewW("nested", "p2sh-segwit");
    const std::string bech32 = NewW("", "bech32");
    const std::string stealth = NewW("mweb", "mweb");
    const std::string change = CallW("getrawchangeaddress", "[\"bech32\"]").get_str();

    // Multisig addresses of one key of the wallet and one foreign key, in the three forms.
    const std::string foreign_key = PubKeyHex(RepeatedByteKey(0x44));
    // The list mixes two forms on purpose: the wallet's key is given by its address, which the
    // wallet must resolve to a public key, the foreign one as public key hex.
    const std::string keys = "[" + Quoted(legacy) + ", " + Quoted(foreign_key) + "]";
    const std::string multisig_p2sh = CallW("addmultisigaddress", "[2, " + keys + ", \"ms\", \"legacy\"]")["address"].get_str();
    // This one needs a single signature, the other two need both. The golden replies thus cover a
    // threshold that the wallet's one key meets and one that it does not.
    const std::string multisig_nested =
        CallW("addmultisigaddress", "[1, " + keys + ", \"ms\", \"p2sh-segwit\"]")["address"].get_str();
    const std::string multisig_wsh = CallW("addmultisigaddress", "[2, " + keys + ", \"ms\", \"bech32\"]")["address"].get_str();

    // Addresses the wallet does not know, and one it only watches.
    const std::string foreign_bech32 = FormatDestination(WitnessV0KeyHash(RepeatedByteKey(0x45).DerivePubKey()));
    const std::string foreign_stealth = FormatDestination(ForeignStealthAddress());
    WitnessUnknown v1;
    v1.version = 1;
    v1.length = 32;
    // Only the first length bytes of the program count, so the fill covers exactly those 32.
    std::fill(v1.program, v1.program + 32, 0x5a);
    const std::string witness_unknown = FormatDestination(v1);
    const std::string watched = FormatDestination(PKHash(RepeatedByteKey(0x46).DerivePubKey()));
    RequireLegacyScriptPubKeyMan(*w).AddWatchOnlyScript(ScriptOf(watched));
    CallW("setlabel", "[" + Quoted(watched) + ", \"watched\"]");

    GoldenRecord golden("rpc_addressinfo.golden", /*check_ids=*/false);
    for (const auto& [name, address] : std::vector<std::pair<std::string, std::string>>{
             {"legacy", legacy},
             {"p2sh-segwit", nested},
             {"bech32", bech32},
             {"stealth", stealth},
             {"change", change},
             {"multisig p2sh", multisig_p2sh},
             {"multisig p2sh-p2wsh", multisig_nested},
             {"multisig p2wsh", multisig_wsh},
             {"foreign bech32", foreign_bech32},
             {"foreign stealth", foreign_stealth},
             {"witness v1", witness_unknown},
             {"watch-only", watched},
         }) {
        golden.Add(name, Reply("getaddressinfo", "[" + Quoted(address) + "]", WalletUri("w")), names);
    }
    // Two malformed inputs go into the same record: a text that does not decode as an address, and
    // a JSON number where a string is due.
    golden.Add("not an address", Reply("getaddressinfo", "[\"tvr1notanaddress\"]", WalletUri("w")), names);
    golden.Add("not a string", Reply("getaddressinfo", "[7]", WalletUri("w")), names);
    golden.Compare();

    // The canonical encoding, not the text given.
    std::string upper = bech32;
    // Bech32 allows text that is all upper case or all lower case, but not a mix, so the whole
    // address is converted. The lambda takes unsigned char because toupper is undefined for
    // negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(CallW("getaddressinfo", "[" + Quoted(upper) + "]")["address"].get_str(), bech32);
}

// ---- Labels

TEST_F(AddressTest, LabelsAreSetListedAndFoundWithTheirPurposes)
{
    const std::string own = NewW("", "bech32");
    const std::string foreign = FormatDestination(WitnessV0KeyHash(RepeatedByteKey(0x45).DerivePubKey()));
    const std::string watched = FormatDestination(PKHash(RepeatedByteKey(0x46).DerivePubKey()));
    // The script is watched before the address gets its label. The purpose depends on whether the
    // wallet knows the address: the watched one becomes "receive", the foreign one "send".
    RequireLegacyScriptPubKeyMan(*w).AddWatchOnlyScript(ScriptOf(watched));

    EXPECT_TRUE(CallW("setlabel", "[" + Quoted(own) + ", \"tabby\"]").isNull());
    CallW("setlabel", "[" + Quoted(foreign) + ", \"tabby\"]");
    CallW("setlabel", "[" + Quoted(watched) + ", \"zebra\"]");
    // This address stays under the empty label. The address in own started there too but has moved
    // to "tabby", so the empty label holds exactly one address below.
    NewW("", "legacy");

    const UniValue tabby = CallW("getaddressesbylabel", "[\"tabby\"]");
    ASSERT_EQ(tabby.size(), 2u);
    EXPECT_EQ(tabby[own]["purpose"].get_str(), "receive");
    EXPECT_EQ(tabby[foreign]["purpose"].get_str(), "send");
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"zebra\"]")[watched]["purpose"].get_str(), "receive");
    // The empty label is a label like any other.
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"\"]").size(), 1u);

    // Labels come back once each and sorted, although "tabby" covers two addresses. An empty
    // purpose filters nothing.
    EXPECT_EQ(CallW("listlabels").write(), "[\"\",\"tabby\",\"zebra\"]");
    EXPECT_EQ(CallW("listlabels", "[\"\"]").write(), "[\"\",\"tabby\",\"zebra\"]");
    EXPECT_EQ(CallW("listlabels", "[\"receive\"]").write(), "[\"\",\"tabby\",\"zebra\"]");
    // "tabby" passes both filters, since it holds an own address (receive) and a foreign one
    // (send). A purpose that no entry has gives an empty list, not an error.
    EXPECT_EQ(CallW("listlabels", "[\"send\"]").write(), "[\"tabby\"]");
    EXPECT_EQ(CallW("listlabels", "[\"other\"]").write(), "[]");

    // Moving an address to another label.
    CallW("setlabel", "[" + Quoted(foreign) + ", \"cat\"]");
    // An address has one label at a time: "tabby" falls from two entries to one when the foreign
    // address moves to "cat", and the purpose moves along unchanged.
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"tabby\"]").size(), 1u);
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"cat\"]")[foreign]["purpose"].get_str(), "send");

    struct Refusal {
        std::string method;
        std::string params;
        int code;
        std::string message;
    };
    // A label without addresses is an error for getaddressesbylabel. getreceivedbylabel answers
    // zero for the same label, which the test of received amounts checks.
    for (const Refusal& r : std::vector<Refusal>{
             {"setlabel", "[\"notanaddress\", \"x\"]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address"},
             {"setlabel", "[" + Quoted(own) + ", \"*\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
             {"getaddressesbylabel", "[\"*\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
             {"getaddressesbylabel", "[\"nobody\"]", RPC_WALLET_INVALID_LABEL_NAME, "No addresses with label nobody"},
             {"getreceivedbylabel", "[\"*\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
         }) {
        ExpectErrorW(r.method, r.params, r.code, r.message);
    }
    // The number is not converted to the label "5".
    ExpectFailureW("setlabel", "[" + Quoted(own) + ", 5]", "JSON value is not a string as expected");
    // "**" is no wildcard.
    CallW("setlabel", "[" + Quoted(own) + ", \"**\"]");
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"**\"]").size(), 1u);
}

TEST_F(AddressTest, AFailedAddressBookWriteIsReportedNotAnsweredAsDone)
{
    // A wallet over a database in memory that can refuse writes, served by the host.
    wallet_test::LegacyTestWallet memory(&chain);
    // The wallet is told the chain's tip by hand, so that it starts level with the chain.
    memory.wallet->SetLastBlockProcessed(chain.Height(), chain.TipHash());
    // The deleter does nothing because memory keeps ownership of the wallet. This pointer must not
    // be used once memory is gone, and it is declared after memory so that it is destroyed first.
    const std::shared_ptr<CWallet> served(memory.wallet.get(), [](CWallet*) {});
    ASSERT_TRUE(AddLoadedWallet(served));
    const std::string uri = WalletUri(memory.wallet->GetName());
    // The address is drawn while writes still work, so that the failures below can come only from
    // saving the label.
    const std::string own = Call("getnewaddress", "[]", uri).get_str();
    const std::string keys = "[" + Quoted(own) + "]";

    memory.db->fail_writes = true;
    ExpectError("setlabel", "[" + Quoted(own) + ", \"lost\"]", RPC_WALLET_ERROR,
                "Error: the address book entry could not be saved", uri);
    // The wallet's own key alone, one of one, makes a valid multisig request, so the refusal comes
    // from the address book and not from the parameters.
    ExpectError("addmultisigaddress", "[1, " + keys + ", \"lost\", \"legacy\"]", RPC_WALLET_ERROR,
                "Error: the address book entry could not be saved", uri);
    memory.db->fail_writes = false;
    // The same kind of call succeeds as soon as writes work again, so the failure leaves the
    // wallet usable.
    EXPECT_TRUE(Call("setlabel", "[" + Quoted(own) + ", \"kept\"]", uri).isNull());
    // The list of loaded wallets must let go of the wallet before memory destroys it, since the
    // shared pointer does not keep it alive.
    EXPECT_TRUE(RemoveLoadedWalletNoWarnings(served, std::nullopt));
}

// ---- New addresses and change addresses

TEST_F(AddressTest, NewAndChangeAddressesOfEachTypeAndTheirRefusals)
{
    // Gives the type name of the alternative that the parsed address holds. Such names differ
    // between compilers, so they are compared with typeid of the expected type and never with
    // literal text.
    const auto kind = [&](const std::string& address) {
        return std::visit([](const auto& d) { return std::string(typeid(d).name()); }, ParseDestination(address));
    };
    EXPECT_EQ(kind(NewW("", "legacy")), typeid(PKHash).name());
    EXPECT_EQ(kind(NewW("", "p2sh-segwit")), typeid(ScriptHash).name());
    EXPECT_EQ(kind(NewW("", "bech32")), typeid(WitnessV0KeyHash).name());
    EXPECT_EQ(kind(NewW("", "mweb")), typeid(StealthAddress).name());
    // Without a type, the default (bech32); the label joins the address book.
    const std::string plain = CallW("getnewaddress", "[\"plain\"]").get_str();
    EXPECT_EQ(kind(plain), typeid(WitnessV0KeyHash).name());
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"plain\"]")[plain]["purpose"].get_str(), "receive");

    const std::string change = CallW("getrawchangeaddress", "[\"legacy\"]").get_str();
    EXPECT_EQ(kind(change), typeid(PKHash).name());
    EXPECT_TRUE(CallW("getaddressinfo", "[" + Quoted(change) + "]")["ischange"].get_bool());
    // The legacy request above does not stick: without a type the change address is bech32 again.
    EXPECT_EQ(kind(CallW("getrawchangeaddress").get_str()), typeid(WitnessV0KeyHash).name());

    ExpectErrorW("getnewaddress", "[\"*\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name");
    // Type names are matched with regard to case, so "Bech32" is unknown although "bech32" is
    // valid.
    ExpectErrorW("getnewaddress", "[\"\", \"Bech32\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'Bech32'");
    ExpectErrorW("getrawchangeaddress", "[\"p2wpkh\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'p2wpkh'");
    ExpectErrorW("getrawchangeaddress", "[\"mweb\"]", RPC_INVALID_ADDRESS_OR_KEY,
                 "MWEB address type not yet supported for raw transactions");
    // A default change type of MWEB is refused the same way.
    w->m_change_output_type = OutputType::MWEB;
    ExpectErrorW("getrawchangeaddress", "[]", RPC_INVALID_ADDRESS_OR_KEY,
                 "MWEB address type not yet supported for raw transactions");
    // Drops the forced change type, so that w is not left asking for MWEB change.
    w->m_change_output_type.reset();

    // A wallet without keys says so before it looks at the type.
    Create("nokeys", "true");
    // The type is nonsense on purpose: were it checked first, the code would be
    // RPC_INVALID_ADDRESS_OR_KEY instead of RPC_WALLET_ERROR.
    ExpectError("getnewaddress", "[\"\", \"nonsense\"]", RPC_WALLET_ERROR, "Error: This wallet has no available keys",
                WalletUri("nokeys"));
    ExpectError("getrawchangeaddress", "[\"nonsense\"]", RPC_WALLET_ERROR, "Error: This wallet has no available keys",
                WalletUri("nokeys"));
}

TEST_F(AddressTest, ALockedWalletGivesPoolAddressesButNoStealthAddressUntilThePoolRunsOut)
{
    // A wallet created with a passphrase starts out locked, and the test never unlocks it.
    Create("locked", "false, false, \"pass phrase\"");
    const std::string uri = WalletUri("locked");
    // The pool plays no part here: the very first request already asks for the passphrase.
    ExpectError("getnewaddress", "[\"\", \"mweb\"]", RPC_WALLET_UNLOCK_NEEDED,
                "Error: Please enter the wallet passphrase with walletpassphrase first.", uri);
    // The key pool holds three keys per kind ("-keypool=3"); a locked wallet cannot refill it.
    for (int i = 0; i < 3; ++i) Call("getnewaddress", "[\"\", \"bech32\"]", uri);
    ExpectError("getnewaddress", "[\"\", \"bech32\"]", RPC_WALLET_KEYPOOL_RAN_OUT,
                "Error: Keypool ran out, please call keypoolrefill first", uri);
    // Change addresses come from a supply of their own. The three bech32 keys for receiving are
    // used up by now, yet three change addresses still succeed and only the fourth fails.
    for (int i = 0; i < 3; ++i) Call("getrawchangeaddress", "[]", uri);
    ExpectError("getrawchangeaddress", "[]", RPC_WALLET_KEYPOOL_RAN_OUT,
                "Error: Keypool ran out, please call keypoolrefill first", uri);
}

// ---- Multisig addresses

TEST_F(AddressTest, MultisigAddressesAreStoredWithTheirScriptsAndRefusedWhenMalformed)
{
    const std::string mine = NewW("", "legacy");
    const std::string foreign = PubKeyHex(RepeatedByteKey(0x44));
    const std::string keys = "[" + Quoted(mine) + ", " + Quoted(foreign) + "]";
    // No type is given, so the address takes the default, bech32, which for a script means the wsh
    // form checked below.
    const UniValue result = CallW("addmultisigaddress", "[2, " + keys + ", \"board\"]");
    ASSERT_EQ(result.getKeys(), (std::vector<std::string>{"address", "redeemScript", "descriptor"}));
    // The script opens with the number of signatures required. The opcode for a small number n is
    // 0x50 + n, so 2 gives 0x52.
    EXPECT_EQ(result["redeemScript"].get_str().substr(0, 2), "52");
    // The prefix "wsh(multi(2," is 12 characters long: 4 for the outer call, 6 for the inner one
    // and 2 for the threshold and its comma.
    EXPECT_EQ(result["descriptor"].get_str().substr(0, 12), "wsh(multi(2,");
    // The purpose is "send" because the address does not count as the wallet's own, as ismine
    // confirms below.
    EXPECT_EQ(CallW("getaddressesbylabel", "[\"board\"]")[result["address"].get_str()]["purpose"].get_str(), "send");
    // One of the two keys is the wallet's: it knows the script, but cannot spend alone.
    const UniValue info = CallW("getaddressinfo", "[" + Quoted(result["address"].get_str()) + "]");
    EXPECT_TRUE(info["solvable"].get_bool());
    EXPECT_FALSE(info["ismine"].get_bool());

    // An uncompressed key makes a legacy script hash whatever was asked.
    const std::string uncompressed = PubKeyHex(RepeatedByteKey(0x47, false));
    // Witness scripts take only compressed keys, so one uncompressed key is enough to rule out
    // bech32, even though the other key is compressed.
    const UniValue legacy = CallW("addmultisigaddress", "[1, [" + Quoted(uncompressed) + ", " + Quoted(foreign) +
                                                            "], \"\", \"bech32\"]");
    EXPECT_TRUE(std::holds_alternative<ScriptHash>(ParseDestination(legacy["address"].get_str())));

    std::string seventeen = "[";
    // The same key is repeated 17 times, one above the limit of 16. Repetition is no obstacle, as
    // the refusal is about the count.
    for (int i = 0; i < 17; ++i) seventeen += (i > 0 ? ", " : "") + Quoted(foreign);
    seventeen += "]";
    // 66 characters is the length of a compressed key in hex, so it is the letter g and not the
    // length that keeps this from being a key. The message then speaks of an address, the other
    // form an entry may take.
    const std::string not_hex(66, 'g');
    struct Refusal {
        std::string params;
        int code;
        std::string message;
    };
    for (const Refusal& r : std::vector<Refusal>{
             {"[0, " + keys + "]", RPC_INVALID_PARAMETER, "a multisignature address must require at least one key to redeem"},
             {"[3, " + keys + "]", RPC_INVALID_PARAMETER,
              "not enough keys supplied (got 2 keys, but need at least 3 to redeem)"},
             {"[1, " + seventeen + "]", RPC_INVALID_PARAMETER,
              "Number of keys involved in the multisignature address creation > 16\nReduce the number"},
             {"[1, [" + Quoted(not_hex) + "]]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid address: " + not_hex},
             {"[1, " + keys + ", \"\", \"mweb\"]", RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not supported for multi-sig"},
             {"[1, " + keys + ", \"\", \"segwit\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'segwit'"},
             {"[1, " + keys + ", \"*\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
         }) {
        ExpectErrorW("addmultisigaddress", r.params, r.code, r.message);
    }
    // Wrong JSON types fail without an error code: a threshold given as text, and a single address
    // in place of the array.
    ExpectFailureW("addmultisigaddress", "[\"2\", " + keys + "]", "JSON value is not an integer as expected");
    ExpectFailureW("addmultisigaddress", "[2, " + Quoted(mine) + "]", "JSON value is not an array as expected");
}

// ---- Message signing

TEST_F(AddressTest, SignedMessagesVerifyAndAFixedKeyGivesAPinnedSignature)
{
    // The type has to be legacy: the other types are refused further down.
    const std::string address = NewW("", "legacy");
    const std::string signature = CallW("signmessage", "[" + Quoted(address) + ", \"my message\"]").get_str();
    EXPECT_EQ(VerifyTextMessage(address, signature, "my message"), MessageVerifyResult::OK);
    // The signature is well formed, but the key recovered from it for this other text does not
    // match the address. That gives NOT_SIGNED and not a decoding error.
    EXPECT_EQ(VerifyTextMessage(address, signature, "my other message"), MessageVerifyResult::NOT_SIGNED);

    // A key of the wallet that is the same in every run signs the same way in every run
    // (deterministic nonces).
    const CKey fixed = RepeatedByteKey(0x5c);
    const std::string fixed_address = FormatDestination(PKHash(fixed.DerivePubKey()));
    {
        LegacyScriptPubKeyMan& legacy = RequireLegacyScriptPubKeyMan(*w);
        // The key is stored directly and does not come from the wallet's own key generation, so
        // its value is known. Without it signmessage would find no private key for the address.
        ASSERT_TRUE(legacy.StoreKeyPubKey(fixed, fixed.DerivePubKey()));
    }
    const std::string pinned = CallW("signmessage", "[" + Quoted(fixed_address) + ", \"Tolvamere\"]").get_str();
    // The text depends on the key, the message, the way the message is hashed and the nonce. A
    // change to any of these breaks the comparison, even where signing and verifying still agree
    // with each other.
    EXPECT_EQ(pinned, "H0CloeAAb2ZQ28C09RA4UveCMcAlccwVXhVyWo/M3HvGAdFj2IsMcuHx88EEi6O3OezsAv5dvcAlsqDJgGWaJ5w=");
    EXPECT_EQ(VerifyTextMessage(fixed_address, pinned, "Tolvamere"), MessageVerifyResult::OK);

    ExpectErrorW("signmessage", "[\"notanaddress\", \"m\"]", RPC_TYPE_ERROR, "Invalid address");
    // These are the wallet's own addresses, so the refusal is about the address type and not about
    // a missing key.
    for (const char* type : {"bech32", "p2sh-segwit", "mweb"}) {
        ExpectErrorW("signmessage", "[" + Quoted(NewW("", type)) + ", \"m\"]", RPC_TYPE_ERROR,
                     "Address does not refer to key");
    }
    const std::string foreign = FormatDestination(PKHash(RepeatedByteKey(0x46).DerivePubKey()));
    // The address is well formed and of the right type, so the call gets as far as looking for the
    // key and fails there, with a different code.
    ExpectErrorW("signmessage", "[" + Quoted(foreign) + ", \"m\"]", RPC_WALLET_ERROR, "Private key not available");

    Create("locked");
    // The address is drawn before encryption, so its key is in the wallet. What is missing
    // afterwards is the passphrase, and the error says so.
    const std::string locked_address = NewAddress("locked", "", "legacy");
    Call("encryptwallet", "[\"secret words\"]", WalletUri("locked"));
    ExpectError("signmessage", "[" + Quoted(locked_address) + ", \"m\"]", RPC_WALLET_UNLOCK_NEEDED,
                "Error: Please enter the wallet passphrase with walletpassphrase first.", WalletUri("locked"));
}

// ---- Received amounts and groupings

TEST_F(AddressTest, ReceivedAmountsCountConfirmedPaymentsMWEBReceiptsAndWatchedAddresses)
{
    FundFaucet();
    const std::string bech32 = NewW("tabby", "bech32");
    const std::string legacy = NewW("tabby", "legacy");
    const std::string stealth = NewW("mweb", "mweb");
    const std::string watched = FormatDestination(PKHash(RepeatedByteKey(0x46).DerivePubKey()));
    RequireLegacyScriptPubKeyMan(*w).AddWatchOnlyScript(ScriptOf(watched));
    CallW("setlabel", "[" + Quoted(watched) + ", \"tabby\"]");

    // Two outputs to one address in one transaction both count.
    chain.Pay({CTxOut(COIN, ScriptOf(bech32)), CTxOut(2 * COIN, ScriptOf(bech32))});
    // The block mined here also confirms the payment of 1 + 2 coins above. Three more blocks
    // follow in this test, so these receipts end with 4 confirmations, which the minconf checks of
    // 4 and 5 rely on.
    Receive({{legacy, 3 * COIN}, {watched, 4 * COIN}});
    chain.PegIn(std::get<StealthAddress>(ParseDestination(stealth)), 5 * COIN);
    Mine();
    {
        BlockTemplate contents;
        // This output is placed straight into the block, beside the peg-in of the block before.
        // The stealth address thus receives 5 + 6 = 11 coins in two ways.
        contents.mweb_outputs = {
            testchain::TestChain::MakeMWEBOutput(std::get<StealthAddress>(ParseDestination(stealth)), 6 * COIN)};
        Mine(contents);
    }
    // Unconfirmed, and a coinbase of the wallet.
    chain.Pay(ScriptOf(bech32), 7 * COIN);
    {
        BlockTemplate contents;
        contents.coinbase_script = ScriptOf(legacy);
        // Leaving the mempool out keeps the payment of 7 coins unconfirmed while the chain grows
        // by one block.
        contents.include_mempool = false;
        Mine(contents);
    }

    // Returns the amount as JSON text with eight decimals. An empty minconf leaves the parameter
    // out, and the default then counts confirmed payments only.
    const auto received = [&](const std::string& address, const std::string& minconf = "") {
        return CallW("getreceivedbyaddress", "[" + Quoted(address) + (minconf.empty() ? "" : ", " + minconf) + "]")
            .write();
    };
    EXPECT_EQ(received(bech32), "3.00000000");
    // With minconf 0 the unconfirmed payment joins in: 3 + 7 = 10.
    EXPECT_EQ(received(bech32, "0"), "10.00000000");
    EXPECT_EQ(received(legacy), "3.00000000") << "the coinbase never counts";
    EXPECT_EQ(received(legacy, "4"), "3.00000000");
    EXPECT_EQ(received(legacy, "5"), "0.00000000");
    EXPECT_EQ(received(watched), "4.00000000");
    EXPECT_EQ(received(stealth), "11.00000000") << "MWEB outputs count for their stealth address";
    // The label adds up its three addresses: 3 for bech32, 3 for legacy and 4 for the watched one
    // make 10. With minconf 0 the 7 unconfirmed coins bring it to 17.
    EXPECT_EQ(CallW("getreceivedbylabel", "[\"tabby\"]").write(), "10.00000000");
    EXPECT_EQ(CallW("getreceivedbylabel", "[\"tabby\", 0]").write(), "17.00000000");
    EXPECT_EQ(CallW("getreceivedbylabel", "[\"nobody\"]").write(), "0.00000000");

    // listreceivedbyaddress agrees, address by address.
    const UniValue by_address = CallW("listreceivedbyaddress", "[1, false, true]");
    // The reply sits in a named variable because getValues returns a reference into it. Called on
    // a temporary, it would leave the loop reading a destroyed object.
    for (const UniValue& entry : by_address.getValues()) {
        EXPECT_EQ(entry["amount"].write(), received(entry["address"].get_str())) << entry.write();
    }
    // A label's "involvesWatchonly" tells of any watch-only receipt under it, also when a
    // later address of the label (in address-book order) received nothing.
    NewW("tabby", "bech32");
    // Without this flag the test would also pass if the label were absent from the listing, since
    // the checks in the loop would never run.
    bool found = false;
    const UniValue by_label = CallW("listreceivedbylabel", "[1, true, true]");
    for (const UniValue& entry : by_label.getValues()) {
        if (entry["label"].get_str() != "tabby") continue;
        found = true;
        EXPECT_TRUE(entry.exists("involvesWatchonly")) << entry.write();
        EXPECT_EQ(entry["amount"].write(), "10.00000000");
    }
    EXPECT_TRUE(found);
    // Without watch-only entries the watched address drops out of the listing.
    const UniValue spendable_only = CallW("listreceivedbyaddress", "[1, false, false]");
    for (const UniValue& entry : spendable_only.getValues()) {
        EXPECT_NE(entry["address"].get_str(), watched);
    }

    ExpectErrorW("getreceivedbyaddress", "[\"notanaddress\"]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Tolvamere address");
    const std::string foreign = FormatDestination(WitnessV0KeyHash(RepeatedByteKey(0x45).DerivePubKey()));
    ExpectErrorW("getreceivedbyaddress", "[" + Quoted(foreign) + "]", RPC_WALLET_ERROR, "Address not found in wallet");
    ExpectFailureW("getreceivedbyaddress", "[" + Quoted(bech32) + ", \"1\"]", "JSON value is not an integer as expected");
    ExpectErrorW("listreceivedbyaddress", "[1, false, false, \"notanaddress\"]", RPC_WALLET_ERROR,
                 "address_filter parameter was invalid");
    // A valid address the wallet does not know is no error as a filter. It matches nothing, even
    // with empty addresses included.
    EXPECT_EQ(CallW("listreceivedbyaddress", "[1, true, false, " + Quoted(foreign) + "]").write(), "[]");
    // An explicit null is not the same as leaving the filter out: it is checked as a string and
    // refused.
    ExpectFailureW("listreceivedbyaddress", "[1, false, false, null]", "JSON value is not a string as expected");
}

TEST_F(AddressTest, AddressesSpentTogetherFormOneGroupWithTheirChange)
{
    EXPECT_EQ(CallW("listaddressgroupings").write(), "[]");
    FundFaucet();
    const std::string a = NewW("a", "bech32");
    const std::string b = NewW("", "bech32");
    const std::string alone = NewW("alone", "legacy");
    // The order fixes the indexes used below: paid[0] pays a, paid[1] pays b.
    const std::vector<CTransactionRef> paid = Receive({{a, COIN}, {b, 2 * COIN}, {alone, 3 * COIN}});

    // a and b are spent together; the change goes to a change address.
    const CTransactionRef tx = SendFromCoins(*w, testchain::AnyoneScript(), COIN / 2,
                                             {COutPoint(paid[0]->GetHash(), 0), COutPoint(paid[1]->GetHash(), 0)});
    Mine();
    DestinationVariant change_dest;
    // The payment is output 0 and the change output 1. The change address is read from the
    // transaction, as the wallet picked it itself.
    ASSERT_TRUE(DestinationFromScript(tx->vout[1].scriptPubKey, change_dest));
    const std::string change = FormatDestination(change_dest);

    const UniValue groups = CallW("listaddressgroupings");
    // Maps each address to the full member list of its group, so two addresses share a group when
    // their lists are equal. The list has to be complete before it is copied to the members, hence
    // the two loops.
    std::map<std::string, std::vector<std::string>> group_of;
    for (const UniValue& group : groups.getValues()) {
        std::vector<std::string> members;
        for (const UniValue& entry : group.getValues()) members.push_back(entry[0].get_str());
        for (const UniValue& entry : group.getValues()) group_of[entry[0].get_str()] = members;
    }
    ASSERT_EQ(groups.size(), 2u) << groups.write();
    // The members are a, b and the change address. The size is checked first because operator[]
    // gives an empty list for a missing address, and two empty lists would compare equal.
    EXPECT_EQ(group_of[a].size(), 3u);
    EXPECT_EQ(group_of[a], group_of[b]);
    EXPECT_EQ(group_of[a], group_of[change]);
    EXPECT_EQ(group_of[alone], std::vector<std::string>{alone});
    // Balances and labels: spent addresses show 0, the change address has no label
    // element, the empty label shows as "".
    for (const UniValue& group : groups.getValues()) {
        for (const UniValue& entry : group.getValues()) {
            const std::string& address = entry[0].get_str();
            // Stays empty for an address that is none of the three named ones. Only the change
            // address may end up in that branch.
            std::string expected;
            if (address == a) expected = "[" + Quoted(a) + ",0.00000000,\"a\"]";
            if (address == b) expected = "[" + Quoted(b) + ",0.00000000,\"\"]";
            if (address == alone) expected = "[" + Quoted(alone) + ",3.00000000,\"alone\"]";
            if (!expected.empty()) {
                EXPECT_EQ(entry.write(), expected);
            } else {
                EXPECT_EQ(address, change);
                // Two elements are the address and the amount. The amount itself is not checked,
                // as it depends on the fee.
                EXPECT_EQ(entry.size(), 2u);
            }
        }
    }
}
