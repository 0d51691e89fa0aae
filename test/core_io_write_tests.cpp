/*
 * Checks the functions that turn amounts, scripts and transactions into text and JSON. Scripts are
 * written as hex and passed through FromHex, while small builders make keys, kernels, inputs and
 * outputs filled with a tag byte that is easy to recognise. JSON results are compared by value and
 * by their ordered list of keys, so adding, dropping or moving a field fails a test. The fixture
 * selects the main chain before each test, because address text depends on the selected chain.
 */
#include <core_io.h>

#include <chainparams.h>
#include <key_io.h>
#include <policy/policy.h>
#include <pubkey.h>
#include <script/standard.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <limits>
#include <string>
#include <vector>

namespace {

CScript FromHex(const std::string& hex)
{
    const auto bytes = HexToBytes(hex);
    return CScript(bytes.begin(), bytes.end());
}

// Has the length and prefix of a compressed public key. The tests only embed or hash it and never
// verify a signature with it.
std::vector<unsigned char> Key(unsigned char fill)
{
    std::vector<unsigned char> k(33, fill);
    k[0] = 0x02;
    return k;
}

// Keys come back in the order they were added, so comparing them also fixes the order of the
// fields.
std::vector<std::string> Keys(const UniValue& obj) { return obj.getKeys(); }

// Derives the feature bits from the arguments that are present, so the flags cannot disagree with
// the fields. A fee of 0 still sets its bit; only nullopt leaves it out. The tag fills the
// commitment and so keeps the kernels apart.
Kernel PegKernel(unsigned char tag, std::optional<int64_t> fee, std::optional<int64_t> pegin,
                 std::vector<PegOutCoin> pegouts)
{
    uint8_t features = 0;
    if (fee) features |= Kernel::FEE_FEATURE_BIT;
    if (pegin) features |= Kernel::PEGIN_FEATURE_BIT;
    if (!pegouts.empty()) features |= Kernel::PEGOUT_FEATURE_BIT;
    return Kernel(features, fee, pegin, std::move(pegouts), std::nullopt, std::nullopt, {},
                  Commitment(std::vector<uint8_t>(33, tag)), Signature());
}

// The range proof must be given its full 675 bytes; the tag fills both it and the commitment.
Output MwebOutput(unsigned char tag)
{
    OutputMessage message(1, PublicKey(), 0, 0, BigInt<16>(), {});
    return Output(Commitment(std::vector<uint8_t>(33, tag)), PublicKey(), PublicKey(), message,
                  std::make_shared<RangeProof>(std::vector<uint8_t>(675, tag)), Signature());
}

// The tag fills the spent output id, which makes the order of inputs easy to see in the JSON.
Input MwebInput(unsigned char tag)
{
    return Input(0, mw::Hash(std::vector<uint8_t>(32, tag)), Commitment(), std::nullopt, PublicKey(), {}, Signature());
}

class CoreWriteTests : public ::testing::Test
{
protected:
    void SetUp() override { SelectChainParams("main"); }
};

// A strictly encoded signature (R = S = 1) followed by the hash type ALL.
const std::string SIG_ALL = "300602010102010101";

} // namespace

TEST_F(CoreWriteTests, Amounts)
{
    // For -1 the whole part is 0, so the sign cannot come from the division alone. The smallest
    // amount has no positive counterpart in 64 bits, so simply negating it would overflow.
    const std::vector<std::pair<CAmount, std::string>> table{
        {0, "0.00000000"},
        {100000000, "1.00000000"},
        {1, "0.00000001"},
        {-1, "-0.00000001"},
        {-150000000, "-1.50000000"},
        {2100000000000000, "21000000.00000000"},
        {std::numeric_limits<CAmount>::max(), "92233720368.54775807"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
    };
    for (const auto& [amount, text] : table) {
        const UniValue v = AmountToUniValue(amount);
        // The amount stays a JSON number, not a string, and write keeps all eight decimals.
        EXPECT_TRUE(v.isNum());
        EXPECT_EQ(v.getValStr(), text);
        EXPECT_EQ(v.write(), text);
    }
}

TEST_F(CoreWriteTests, SighashNames)
{
    EXPECT_EQ(SighashTypeName(0x81), "ALL|ANYONECANPAY");
    EXPECT_EQ(SighashTypeName(1), "ALL");
    EXPECT_EQ(SighashTypeName(0x83), "SINGLE|ANYONECANPAY");
    // ANYONECANPAY alone (0x80) has no name, and 0x181 is not cut down to its low byte 0x81.
    for (int other : {0, 4, 0x80, 0x84, 0x181, -1}) EXPECT_EQ(SighashTypeName(other), "") << other;
}

TEST_F(CoreWriteTests, AssemblyText)
{
    const std::string hash20(40, 'a');
    // Pushes of up to four bytes are shown as numbers and longer ones as hex. ffffffff has the
    // sign bit set, which leaves -0x7fffffff = -2147483647, while the five bytes 00000000ff stay
    // hex. A push that runs past the end prints [error] after whatever was decoded before it.
    const std::vector<std::pair<std::string, std::string>> table{
        {"", ""},
        {"0014" + hash20, "0 " + hash20},
        {"76a914" + hash20 + "88ac", "OP_DUP OP_HASH160 " + hash20 + " OP_EQUALVERIFY OP_CHECKSIG"},
        {"0181", "-1"},
        {"02ff00", "255"},
        {"04ffffffff", "-2147483647"},
        {"0400000080", "0"},                   // a negative zero decodes to 0
        {"4f5160", "-1 1 16"},
        {"50ba", "OP_RESERVED OP_CHECKSIGADD"},
        {"c0ff", "OP_UNKNOWN OP_INVALIDOPCODE"},
        {"0500000000ff", "00000000ff"},
        {"4c0101", "1"},                       // the push form does not matter
        {"51" "03aabb", "1 [error]"},
        {"4c", "[error]"},
    };
    for (const auto& [hex, asm_text] : table) EXPECT_EQ(ScriptToAsmText(FromHex(hex)), asm_text) << hex;

    const CScript sig_push = FromHex("09" + SIG_ALL);
    // The last byte, 01, is the hash type: it is cut from the hex and shown as [ALL]. Without the
    // flag the push is printed unchanged.
    EXPECT_EQ(ScriptToAsmText(sig_push, true), "3006020101020101[ALL]");
    EXPECT_EQ(ScriptToAsmText(sig_push, false), SIG_ALL);
    EXPECT_EQ(ScriptToAsmText(FromHex("09300602010102010181"), true), "3006020101020101[ALL|ANYONECANPAY]");
    // An undefined hash type, or a non-DER push, is shown whole.
    EXPECT_EQ(ScriptToAsmText(FromHex("09300602010102010104"), true), "300602010102010104");
    EXPECT_EQ(ScriptToAsmText(FromHex("09310602010102010101"), true), "310602010102010101");
    // Unspendable scripts are never decoded.
    EXPECT_EQ(ScriptToAsmText(FromHex("6a09" + SIG_ALL), true), "OP_RETURN " + SIG_ALL);
}

TEST_F(CoreWriteTests, ShortText)
{
    // A push is split into its length prefix and its data, because the reader copies 0x words as
    // raw bytes. 50 and ba have no name in that language and stay hex. A truncated push such as
    // 02aa is printed as one raw word, and 4c00 has no data word since its push is empty.
    const std::vector<std::pair<std::string, std::string>> table{
        {"5193", "1 ADD"},
        {"00", "0"},
        {"4f", "-1"},
        {"50", "0x50"},
        {"03aabbcc", "0x03 0xaabbcc"},
        {"4c01ff", "0x4c01 0xff"},
        {"02aa", "0x02aa"},
        {"", ""},
        {"61b9", "NOP NOP10"},
        {"ba", "0xba"},
        {"4c00", "0x4c00"},
        {"60ac", "16 CHECKSIG"},
        {"5102aa", "1 0x02aa"},
    };
    for (const auto& [hex, text] : table) EXPECT_EQ(ScriptToShortText(FromHex(hex)), text) << hex;
    // The short text reads back into the same script.
    for (const std::string hex : {"5193", "03aabbcc", "4c01ff", "61b9", "00", "4f", "60ac"}) {
        EXPECT_EQ(ScriptFromText(ScriptToShortText(FromHex(hex))), FromHex(hex)) << hex;
    }
}

TEST_F(CoreWriteTests, ScriptJson)
{
    const CPubKey k1(Key(1)), k2(Key(2));
    {
        UniValue o(UniValue::VOBJ);
        // A bare public key script gets neither reqSigs nor addresses, although its key could be
        // turned into an address.
        ScriptPubKeyToJson(PayToPubKeyScript(k1), o, true);
        EXPECT_EQ(Keys(o), (std::vector<std::string>{"asm", "hex", "type"}));
        EXPECT_EQ(o["type"].get_str(), "pubkey");
    }
    {
        UniValue o(UniValue::VOBJ);
        // The last argument controls the hex field here. The addresses are those of the individual
        // keys, in script order.
        ScriptPubKeyToJson(BareMultisigScript(1, {k1, k2}), o, false);
        EXPECT_EQ(Keys(o), (std::vector<std::string>{"asm", "reqSigs", "type", "addresses"}));
        EXPECT_EQ(o["reqSigs"].getValStr(), "1");
        EXPECT_EQ(o["type"].get_str(), "multisig");
        ASSERT_EQ(o["addresses"].size(), 2u);
        EXPECT_EQ(o["addresses"][0].get_str(), FormatDestination(PKHashFromPubKey(k1)));
        EXPECT_EQ(o["addresses"][1].get_str(), FormatDestination(PKHashFromPubKey(k2)));
    }
    {
        UniValue o(UniValue::VOBJ);
        ScriptPubKeyToJson(CScript() << OP_RETURN << OP_1, o, true);
        EXPECT_EQ(Keys(o), (std::vector<std::string>{"asm", "hex", "type"}));
        EXPECT_EQ(o["type"].get_str(), "nulldata");
        EXPECT_EQ(o["asm"].get_str(), "OP_RETURN 1");
        EXPECT_EQ(o["hex"].get_str(), "6a51");
    }
    {
        const CScript p2pkh = ScriptForDestination(PKHashFromPubKey(k1));
        UniValue o(UniValue::VOBJ);
        ScriptPubKeyToJson(p2pkh, o, true);
        EXPECT_EQ(Keys(o), (std::vector<std::string>{"asm", "hex", "reqSigs", "type", "addresses"}));
        EXPECT_EQ(o["type"].get_str(), "pubkeyhash");

        UniValue s(UniValue::VOBJ);
        // Here the last argument controls the address, while hex is present either way. The field
        // is a single "address", not the "addresses" list of ScriptPubKeyToJson.
        ScriptToJson(p2pkh, s, true);
        EXPECT_EQ(Keys(s), (std::vector<std::string>{"asm", "hex", "type", "address"}));
        EXPECT_EQ(s["address"].get_str(), FormatDestination(PKHashFromPubKey(k1)));
        UniValue no_address(UniValue::VOBJ);
        ScriptToJson(p2pkh, no_address, false);
        EXPECT_EQ(Keys(no_address), (std::vector<std::string>{"asm", "hex", "type"}));
        UniValue pubkey(UniValue::VOBJ);
        // Asking for the address does not force one: a bare public key script has none to show.
        ScriptToJson(PayToPubKeyScript(k1), pubkey, true);
        EXPECT_EQ(Keys(pubkey), (std::vector<std::string>{"asm", "hex", "type"}));
    }
}

TEST_F(CoreWriteTests, TransactionJson)
{
    CMutableTransaction m;
    // Shown as an unsigned 32-bit number, so -1 appears as 4294967295.
    m.nVersion = -1;
    m.nLockTime = 500;
    m.vin.emplace_back(COutPoint(uint256S("0102"), 7), FromHex("09" + SIG_ALL), 0xfffffffe);
    m.vin.emplace_back(COutPoint(uint256S("0304"), 1));
    // The second, empty item must survive as "" in the JSON instead of being dropped.
    m.vin[1].scriptWitness.stack = {{0xde, 0xad}, {}};
    m.vout.emplace_back(150000000, ScriptForDestination(PKHashFromPubKey(CPubKey(Key(3)))));
    m.vout.emplace_back(1, CScript() << OP_RETURN);
    const CTransaction tx(m);

    UniValue entry(UniValue::VOBJ);
    // A null block hash means that no blockhash field is written.
    TransactionToJson(tx, uint256(), entry, true, 0);
    EXPECT_EQ(Keys(entry), (std::vector<std::string>{"txid", "hash", "version", "size", "vsize", "weight", "locktime",
                                                      "vin", "vout", "hex"}));
    EXPECT_EQ(entry["txid"].get_str(), tx.GetHash().ToHex());
    EXPECT_EQ(entry["hash"].get_str(), tx.GetWitnessHash().ToHex());
    EXPECT_EQ(entry["version"].getValStr(), "4294967295");
    EXPECT_EQ(entry["size"].getValStr(), std::to_string(tx.GetTotalSize()));
    EXPECT_EQ(entry["weight"].getValStr(), std::to_string(TransactionWeight(tx)));
    // The virtual size is a quarter of the weight, rounded up: adding 3 first turns a weight of
    // 561 into 141, not 140.
    EXPECT_EQ(entry["vsize"].getValStr(), std::to_string((TransactionWeight(tx) + 3) / 4));
    EXPECT_EQ(entry["locktime"].getValStr(), "500");

    const UniValue& in0 = entry["vin"][0];
    // This input has no witness, so txinwitness is absent and not an empty list.
    EXPECT_EQ(Keys(in0), (std::vector<std::string>{"ismweb", "txid", "vout", "scriptSig", "sequence"}));
    EXPECT_FALSE(in0["ismweb"].get_bool());
    EXPECT_EQ(in0["txid"].get_str(), uint256S("0102").ToHex());
    EXPECT_EQ(in0["vout"].getValStr(), "7");
    // The signature in the input script is decoded for the asm text, while hex keeps the full push
    // including its length byte 09.
    EXPECT_EQ(in0["scriptSig"]["asm"].get_str(), "3006020101020101[ALL]");
    EXPECT_EQ(in0["scriptSig"]["hex"].get_str(), "09" + SIG_ALL);
    EXPECT_EQ(in0["sequence"].getValStr(), "4294967294");
    const UniValue& in1 = entry["vin"][1];
    // This input was built without a script, yet scriptSig is still written.
    EXPECT_EQ(Keys(in1), (std::vector<std::string>{"ismweb", "txid", "vout", "scriptSig", "txinwitness", "sequence"}));
    EXPECT_EQ(in1["txinwitness"].write(), "[\"dead\",\"\"]");

    const UniValue& out0 = entry["vout"][0];
    EXPECT_EQ(Keys(out0), (std::vector<std::string>{"ismweb", "value", "n", "scriptPubKey"}));
    EXPECT_EQ(out0["value"].getValStr(), "1.50000000");
    EXPECT_EQ(out0["n"].getValStr(), "0");
    EXPECT_EQ(out0["scriptPubKey"]["type"].get_str(), "pubkeyhash");
    EXPECT_EQ(entry["vout"][1]["n"].getValStr(), "1");

    EXPECT_EQ(entry["hex"].get_str(), TransactionToHex(tx));
    // Without witness data the hex is the legacy form.
    UniValue legacy(UniValue::VOBJ);
    TransactionToJson(tx, uint256S("ab"), legacy, true, STREAM_NO_WITNESS);
    EXPECT_EQ(legacy["hex"].get_str(), TransactionToHex(tx, STREAM_NO_WITNESS));
    EXPECT_EQ(legacy["blockhash"].get_str(), uint256S("ab").ToHex());
    // The second input's witness is what makes the full form longer.
    EXPECT_LT(legacy["hex"].get_str().size(), entry["hex"].get_str().size());
    UniValue no_hex(UniValue::VOBJ);
    TransactionToJson(tx, uint256S("ab"), no_hex, false, 0);
    // With hex switched off, blockhash is the last field.
    EXPECT_EQ(Keys(no_hex).back(), "blockhash");

    // A coinbase input shows its script as "coinbase".
    CMutableTransaction cb;
    cb.vin.emplace_back(COutPoint(), CScript() << OP_1 << OP_2);
    cb.vout.emplace_back(50, CScript() << OP_1);
    UniValue cbj(UniValue::VOBJ);
    TransactionToJson(CTransaction(cb), uint256(), cbj, false, 0);
    // A coinbase spends no output, so txid and vout are left out along with scriptSig; 5152 is
    // OP_1 OP_2.
    EXPECT_EQ(Keys(cbj["vin"][0]), (std::vector<std::string>{"ismweb", "coinbase", "sequence"}));
    EXPECT_EQ(cbj["vin"][0]["coinbase"].get_str(), "5152");
}

TEST_F(CoreWriteTests, MwebTransactionJson)
{
    const CScript pegout_script = ScriptForDestination(PKHashFromPubKey(CPubKey(Key(4))));
    // The first kernel has a fee and one peg-out, the second only a peg-in, so each leaves out
    // what the other has.
    std::vector<Kernel> kernels{PegKernel(1, 300, std::nullopt, {PegOutCoin(5000, pegout_script)}),
                                PegKernel(2, std::nullopt, 700, {})};
    // Given in descending order on purpose: the output below must show 0x10 first, which fails if
    // the list is just copied.
    std::vector<Input> inputs{MwebInput(0x20), MwebInput(0x10)};
    std::vector<Output> outputs{MwebOutput(1)};
    CMutableTransaction m;
    // The transaction has no ordinary inputs or outputs, so all entries in vin and vout come from
    // the MWEB part.
    m.m_mweb_tx = std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(),
                                                          TxBody(inputs, outputs, kernels));
    const CTransaction tx(m);

    UniValue entry(UniValue::VOBJ);
    TransactionToJson(tx, uint256(), entry, true, 0);
    // Compared with an ordinary transaction, vkern is added between vout and hex.
    EXPECT_EQ(Keys(entry), (std::vector<std::string>{"txid", "hash", "version", "size", "vsize", "weight", "locktime",
                                                      "vin", "vout", "vkern", "hex"}));
    EXPECT_EQ(entry["size"].getValStr(), std::to_string(tx.GetTotalSize()));
    // The range proof of the single output accounts for 675 of these bytes.
    EXPECT_GT(tx.GetTotalSize(), 700u);  // the MWEB data is counted

    // MWEB inputs by spent output id, in ascending byte order.
    ASSERT_EQ(entry["vin"].size(), 2u);
    EXPECT_EQ(entry["vin"][0].write(),
              "{\"ismweb\":true,\"output_id\":\"" + EncodeHex(std::vector<unsigned char>(32, 0x10)) + "\"}");
    EXPECT_EQ(entry["vin"][1]["output_id"].get_str(), EncodeHex(std::vector<unsigned char>(32, 0x20)));
    ASSERT_EQ(entry["vout"].size(), 1u);
    // An MWEB output shows only its id, with no value, n or scriptPubKey.
    EXPECT_EQ(Keys(entry["vout"][0]), (std::vector<std::string>{"ismweb", "output_id"}));
    EXPECT_TRUE(entry["vout"][0]["ismweb"].get_bool());
    EXPECT_EQ(entry["vout"][0]["output_id"].get_str(), EncodeHex(std::span<const unsigned char>(outputs[0].GetOutputID().data(), 32)));

    const UniValue& vkern = entry["vkern"];
    ASSERT_EQ(vkern.size(), 2u);
    EXPECT_EQ(Keys(vkern[0]), (std::vector<std::string>{"kernel_id", "fee", "pegin", "pegout"}));
    EXPECT_EQ(vkern[0]["kernel_id"].get_str(), EncodeHex(std::span<const unsigned char>(kernels[0].GetKernelID().data(), 32)));
    // Kernel amounts use the same eight-decimal format, so 300 units are 0.00000300.
    EXPECT_EQ(vkern[0]["fee"].getValStr(), "0.00000300");
    // A missing peg-in is written as zero and a missing peg-out as an empty array, so each kernel
    // has the same four fields.
    EXPECT_EQ(vkern[0]["pegin"].getValStr(), "0.00000000");
    ASSERT_EQ(vkern[0]["pegout"].size(), 1u);
    EXPECT_EQ(Keys(vkern[0]["pegout"][0]), (std::vector<std::string>{"value", "scriptPubKey"}));
    EXPECT_EQ(vkern[0]["pegout"][0]["value"].getValStr(), "0.00005000");
    EXPECT_EQ(vkern[0]["pegout"][0]["scriptPubKey"]["hex"].get_str(),
              EncodeHex(std::span<const unsigned char>(pegout_script.data(), pegout_script.size())));
    EXPECT_EQ(vkern[1]["fee"].getValStr(), "0.00000000");
    EXPECT_EQ(vkern[1]["pegin"].getValStr(), "0.00000700");
    EXPECT_EQ(vkern[1]["pegout"].size(), 0u);
}
