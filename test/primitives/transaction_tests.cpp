/*
 * Checks how transactions are read, written, hashed and printed, with and without witness and MWEB
 * data. Hex constants are joined into wire bytes; Read and Failure parse them, and Write
 * serializes a transaction back to hex. The same transaction has several byte forms, and the flags
 * in the stream version choose among them, so the version goes along with nearly every call.
 * FormCases holds the expected bytes per form and drives both the round-trip and the truncation
 * tests. The later tests cover ids, malformed input, value limits, text output and references to
 * inputs and outputs.
 */
#include <hash.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pieces of the hand-made transactions below.
const std::string HASH_01 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "01";
    return s;
}();
const std::string IN_SIG = HASH_01 + "00000000" + "01" + "51" + "ffffffff"; // scriptSig OP_1
const std::string IN_BARE = HASH_01 + "00000000" + "00" + "ffffffff";
// The amount is little-endian: 50c3 is 0xc350, or 50000. The script length 0x16 is 22 bytes: 00,
// 14 and twenty bytes of aa.
const std::string OUT = "50c3000000000000" "16" "0014" + std::string(40, 'a');

// A kernel with a fee of 1000, and one with no optional parts.
const std::string K1 = "01" "8668" "08" + std::string(64, '1') + std::string(128, '2');
const std::string K1_ID = "19e907564572603456769039c60539164e98389768438ee21b20aa943830613b";
const std::string K2 = "00" "09" + std::string(64, '3') + std::string(128, '4');
const std::string K2_ID = "ddb8ef5b8f04335549d07fc461d59dbbc6b00975ec91d8d6347cd7a2ba3819ca";
// Kernel offset aa.., stealth offset bb.., no inputs, no outputs, the kernel K1.
const std::string MW1 = std::string(64, 'a') + std::string(64, 'b') + "00" "00" "01" + K1;
const std::string MW1_HASH = "1a190ac7850c902869321c78716e0d830866fefc4e30aa3fca264892a3232357";
const std::string MW2 = std::string(64, 'a') + std::string(64, 'b') + "00" "00" "02" + K1 + K2;

// Format flags are OR-ed into the version number. V_BARE drops both optional parts and gives the
// form that the transaction id of a transparent transaction hashes.
constexpr int V_FULL = WIRE_PROTOCOL_VERSION;
constexpr int V_NO_MWEB = WIRE_PROTOCOL_VERSION | STREAM_NO_MWEB;
constexpr int V_BARE = WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB;
constexpr int V_NO_WITNESS = WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS;

// Returns the text of the read error so that callers can compare it exactly. Left-over bytes are
// not reported, and an exception of another type goes on to the test.
std::string Failure(const std::string& hex, int version)
{
    CDataStream s(HexToBytes(hex), STREAM_NETWORK, version);
    CMutableTransaction tx;
    try {
        s >> tx;
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "no failure";
}

CMutableTransaction Read(const std::string& hex, int version = V_FULL)
{
    CDataStream s(HexToBytes(hex), STREAM_NETWORK, version);
    CMutableTransaction tx;
    s >> tx;
    // A short read throws, but an early stop does not, so unread bytes are checked for here.
    EXPECT_TRUE(s.empty()) << hex;
    return tx;
}

template <typename Tx>
std::string Write(const Tx& tx, int version)
{
    CDataStream s(STREAM_NETWORK, version);
    s << tx;
    // The counter gets the same version as the stream, because the version decides which parts are
    // written and so the size.
    SerializedSizeCounter counter(version);
    counter << tx;
    EXPECT_EQ(counter.size(), s.size());
    return EncodeHex(s.Unread());
}

// Parses an MWEB transaction on its own: the hex starts at the kernel offset, without the presence
// byte that precedes it inside a transaction.
mw::Transaction::CPtr MwebTx(const std::string& hex)
{
    CDataStream s(HexToBytes(hex), STREAM_NETWORK, V_FULL);
    mw::Transaction::CPtr tx;
    ReadMwebTransaction(s, tx);
    return tx;
}

// The forms of one transaction: the bytes it is read from, and what it writes on each
// stream version (empty: same as the bytes read).
struct FormCase {
    const char* name;
    std::string hex;
    std::string written_no_mweb;
    std::string written_bare;
    std::string written_no_witness;
    // An empty txid or wtxid means that the table makes no check of that id.
    std::string txid;
    std::string wtxid;
    bool hogex;
    bool mweb;
};

std::vector<FormCase> FormCases()
{
    const std::string legacy = "01000000" "01" + IN_SIG + "01" + OUT + "00000000";
    const std::string seg_bare = "01000000" "01" + IN_BARE + "01" + OUT + "00000000";
    // The 00 in place of an input count marks the extended form and 01 is the witness flag. After
    // the outputs comes one witness per input, here two items: aabb and cc.
    const std::string seg = "01000000" "0001" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "00000000";
    const std::string hog_bare = "02000000" "01" + IN_BARE + "01" + OUT + "00000000";
    const std::string hog = "02000000" "0008" "01" + IN_BARE + "01" + OUT + "00" "00000000";
    // Flags 09 combine witness 01 and MWEB 08. The witness comes first, then presence byte 01 and
    // the MWEB data, and the lock time stays last.
    const std::string both = "02000000" "0009" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "01" + MW1 + "00000000";
    const std::string both_no_mweb = "02000000" "0001" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "00000000";
    const std::string both_no_witness = "02000000" "0008" "01" + IN_BARE + "01" + OUT + "01" + MW1 + "00000000";
    // With the MWEB part left out nothing but version and lock time remains, so the shorter forms
    // equal empty_v2.
    const std::string mweb_only = "02000000" "0008" "00" "00" "01" + MW1 + "00000000";
    const std::string empty_v2 = "02000000" "00" "00" "00000000";
    return {
        {"legacy", legacy, legacy, legacy, legacy, "30e874d0af6efd53fd2eeed65b2ee6c87b6ebfe56eab3ee928892f16e5b6cee7",
         "30e874d0af6efd53fd2eeed65b2ee6c87b6ebfe56eab3ee928892f16e5b6cee7", false, false},
        {"segwit", seg, seg, seg_bare, seg_bare, "3a37c6070a564430aa56c004c4c381b09cbba4c489d06f7264e1acc979ab794c",
         "6075baa212f2e336ab2d2eeb959d873cdc974ecf34c7c8ebdcb1c78ab6f248d2", false, false},
        {"hogex", hog, hog_bare, hog_bare, hog, "d0143b5521d5d7410f4e673c29d3e114701d7434856df98c9ee53126c35d530b",
         "d0143b5521d5d7410f4e673c29d3e114701d7434856df98c9ee53126c35d530b", true, false},
        {"witness and mweb", both, both_no_mweb, "02000000" + seg_bare.substr(8), both_no_witness, "", "", false,
         true},
        {"mweb only", mweb_only, empty_v2, empty_v2, mweb_only, "", "", false, true},
        {"empty", "01000000" "00" "00" "00000000", "", "", "",
         "d21633ba23f70118185227be58a63527675641ad37967e2aa461559f577aec43",
         "d21633ba23f70118185227be58a63527675641ad37967e2aa461559f577aec43", false, false},
    };
}

TEST(TransactionTest, EveryFormReadsAndWritesBackOnEveryStreamVersion)
{
    for (const FormCase& c : FormCases()) {
        SCOPED_TRACE(c.name);
        const CMutableTransaction mtx = Read(c.hex);
        EXPECT_EQ(mtx.m_is_hogex, c.hogex);
        EXPECT_EQ(mtx.HasMWEBTx(), c.mweb);
        const CTransaction tx(mtx);
        // The immutable and the mutable type are both written, as each must give the same bytes.
        EXPECT_EQ(Write(tx, V_FULL), c.hex);
        EXPECT_EQ(Write(mtx, V_FULL), c.hex);
        EXPECT_EQ(Write(tx, V_NO_MWEB), c.written_no_mweb.empty() ? c.hex : c.written_no_mweb);
        EXPECT_EQ(Write(tx, V_BARE), c.written_bare.empty() ? c.hex : c.written_bare);
        EXPECT_EQ(Write(tx, V_NO_WITNESS), c.written_no_witness.empty() ? c.hex : c.written_no_witness);
        if (!c.txid.empty()) {
            EXPECT_EQ(tx.GetHash().ToHex(), c.txid);
        }
        if (!c.wtxid.empty()) {
            EXPECT_EQ(tx.GetWitnessHash().ToHex(), c.wtxid);
        }
        EXPECT_EQ(tx.GetHash(), mtx.GetHash());
        // The total size is that of the full form, witness and MWEB data included.
        EXPECT_EQ(tx.GetTotalSize(), HexToBytes(c.hex).size());
        // The bare bytes read back on a bare stream as the same transparent transaction.
        const std::string bare = Write(tx, V_BARE);
        const CMutableTransaction back = Read(bare, V_BARE);
        // Input equality ignores the witness, so this holds for the segwit case although the bare
        // form dropped its witness.
        EXPECT_EQ(back.vin, mtx.vin);
        EXPECT_EQ(back.vout, mtx.vout);
    }
}

// Without transparent inputs and outputs the bare form would be the same for all such transactions
// of equal version and lock time, so the kernel id serves as both ids.
TEST(TransactionTest, MwebOnlyTransactionIsNamedByItsFirstKernel)
{
    const CTransaction one(Read("02000000" "0008" "00" "00" "01" + MW1 + "00000000"));
    EXPECT_TRUE(one.IsMWEBOnly());
    // EncodeHex prints the bytes in memory order, which is how K1_ID is written; ToHex would print
    // them reversed.
    EXPECT_EQ(EncodeHex(one.GetHash()), K1_ID);
    EXPECT_EQ(one.GetWitnessHash(), one.GetHash());

    const CTransaction two(Read("02000000" "0008" "00" "00" "01" + MW2 + "00000000"));
    EXPECT_EQ(EncodeHex(one.GetHash()), K1_ID);
    EXPECT_EQ(two.m_mweb_tx->GetKernels().size(), 2u);

    // With a transparent input the id is the hash of the bare form.
    CMutableTransaction with_input = Read("02000000" "0008" "00" "00" "01" + MW1 + "00000000");
    // One transparent input is enough to leave the kernel rule, even though the MWEB part is still
    // there.
    with_input.vin.emplace_back(COutPoint(uint256S("0x05"), 1));
    // The flags make WriteTransaction produce the form with neither witness nor MWEB data, which
    // is what the id covers.
    DoubleSha256Writer w(STREAM_HASHING, STREAM_NO_WITNESS | STREAM_NO_MWEB);
    WriteTransaction(w, with_input);
    EXPECT_EQ(CTransaction(with_input).GetHash(), w.Digest());
}

TEST(TransactionTest, IdsLeaveTheMwebPartOut)
{
    // An MWEB part without kernels: the id is the hash of the bare (empty) form.
    CMutableTransaction no_kernels;
    // Made directly, because the reader refuses an MWEB transaction without kernels. With no
    // kernel to name it, the id falls back to hashing the bare bytes.
    no_kernels.m_mweb_tx = std::make_shared<const mw::Transaction>();
    const CTransaction a(no_kernels);
    EXPECT_EQ(a.GetHash(), DoubleSha256OfBytes(HexToBytes("02000000" "00" "00" "00000000")));
    EXPECT_EQ(a.GetWitnessHash(), a.GetHash());

    // Witness data with an MWEB part: the witness id hashes the form without MWEB data.
    const std::string full = "02000000" "0009" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "01" + MW1 + "00000000";
    const std::string no_mweb = "02000000" "0001" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "00000000";
    const std::string bare = "02000000" "01" + IN_BARE + "01" + OUT + "00000000";
    const CTransaction b(Read(full));
    EXPECT_EQ(b.GetWitnessHash(), DoubleSha256OfBytes(HexToBytes(no_mweb)));
    EXPECT_EQ(b.GetHash(), DoubleSha256OfBytes(HexToBytes(bare)));

    // No witness data: the witness id is the id, with or without an MWEB part.
    const CTransaction c(Read("02000000" "0008" "01" + IN_BARE + "01" + OUT + "01" + MW1 + "00000000"));
    EXPECT_EQ(c.GetWitnessHash(), c.GetHash());
    EXPECT_EQ(c.GetHash(), DoubleSha256OfBytes(HexToBytes(bare)));
}

TEST(TransactionTest, HogExMarkAndMwebPart)
{
    // A transaction that holds an MWEB part and the HogEx mark writes presence 01 and
    // reads back without the mark.
    CMutableTransaction mtx = Read("02000000" "0001" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "00000000");
    mtx.m_mweb_tx = MwebTx(MW1);
    // Set by hand: the reader sets the mark when the MWEB part is absent, so wire bytes do not
    // yield both at once.
    mtx.m_is_hogex = true;
    const std::string hex = Write(mtx, V_FULL);
    // Skips the eight hex digits of the version to reach the marker 00 and the flags 01 | 08 = 09.
    EXPECT_EQ(hex.substr(8, 4), "0009");
    const CMutableTransaction back = Read(hex);
    EXPECT_FALSE(back.m_is_hogex);
    EXPECT_TRUE(back.HasMWEBTx());
    EXPECT_EQ(back.m_mweb_tx->GetHash().ToHex(), MW1_HASH);

    // Any presence byte but 01 with outputs means a HogEx transaction.
    const CMutableTransaction hog = Read("02000000" "0008" "01" + IN_BARE + "01" + OUT + "7f" "00000000");
    EXPECT_TRUE(hog.m_is_hogex);
    EXPECT_FALSE(hog.HasMWEBTx());
}

TEST(TransactionTest, MalformedTransactionsFailWithTheirMessages)
{
    // Each row breaks one rule. A witness flag needs at least one non-empty witness, flags other
    // than 01 and 08 are unknown, and 08 itself is unknown when the stream excludes MWEB.
    // fe01000002 announces 0x02000001 entries, one above the size limit of 0x02000000, and fdfc00
    // spends three bytes on 252, which fits in one. fe40420f00 is 1000000 inputs, so reading must
    // run out of data after the first.
    const struct {
        std::string hex;
        int version;
        const char* error;
    } cases[] = {
        {"01000000" "0001" "01" + IN_BARE + "01" + OUT + "00" "00000000", V_FULL, "Superfluous witness record"},
        {"01000000" "0001" "00" "00" "00000000", V_FULL, "Superfluous witness record"},
        {"01000000" "0002" "01" + IN_BARE + "01" + OUT + "00000000", V_FULL, "Unknown transaction optional data"},
        {"01000000" "0004" "01" + IN_BARE + "01" + OUT + "00000000", V_FULL, "Unknown transaction optional data"},
        {"01000000" "0010" "01" + IN_BARE + "01" + OUT + "00000000", V_FULL, "Unknown transaction optional data"},
        {"01000000" "0080" "01" + IN_BARE + "01" + OUT + "00000000", V_FULL, "Unknown transaction optional data"},
        {"01000000" "0008" "01" + IN_BARE + "01" + OUT + "00" "00000000", V_NO_MWEB,
         "Unknown transaction optional data"},
        {"01000000" "0008" "01" + IN_BARE + "00" "00" "00000000", V_FULL, "Missing HogEx output"},
        {"01000000" "0008" "00" "00" "00" "00000000", V_FULL, "Missing HogEx output"},
        {"01000000" "0008" "00" "00" "01" + std::string(128, '0') + "00" "00" "00" "00000000", V_FULL,
         "Transaction requires at least one kernel"},
        {"01000000" "fe01000002", V_FULL, "ReadCompactSize(): size too large"},
        {"01000000" "fdfc00", V_FULL, "non-canonical ReadCompactSize()"},
        // A million inputs announced, one present.
        {"01000000" "fe40420f00" + IN_BARE, V_FULL, "CDataStream::read(): end of data"},
        {"01000000" "01" + IN_BARE + "01" + OUT + "000000", V_FULL, "CDataStream::read(): end of data"},
    };
    for (const auto& c : cases) EXPECT_EQ(Failure(c.hex, c.version), c.error) << c.hex;

    // On a stream without witness data the marker reads as an empty input list and the
    // flags byte as the output count.
    EXPECT_NE(Failure("02000000" "0008" "01" + IN_BARE + "01" + OUT + "00" "00000000", V_NO_WITNESS), "no failure");
}

TEST(TransactionTest, EveryTruncationFailsCleanly)
{
    for (const FormCase& c : FormCases()) {
        const std::vector<uint8_t> bytes = HexToBytes(c.hex);
        // Every proper prefix must throw, including the empty one. The lock time closes each form,
        // so even a cut of one byte leaves a field short.
        for (size_t len = 0; len < bytes.size(); ++len) {
            CDataStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len), STREAM_NETWORK, V_FULL);
            CMutableTransaction tx;
            EXPECT_THROW(s >> tx, std::ios_base::failure) << c.name << " cut at " << len;
        }
    }
}

TEST(TransactionTest, EmptyTransactionReadsBackAsEmpty)
{
    const CMutableTransaction tx = Read("01000000" "00" "00" "00000000");
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    EXPECT_EQ(tx.nVersion, 1);
    // Inputs that all have empty witnesses are written in the legacy form.
    CMutableTransaction legacy = Read("01000000" "01" + IN_SIG + "01" + OUT + "00000000");
    // Read gave this input an empty witness already; clearing it states the condition that the
    // next check depends on.
    legacy.vin[0].scriptWitness.stack.clear();
    // After the version comes the input count 01 at once, where the extended form would have the
    // marker 00.
    EXPECT_EQ(Write(legacy, V_FULL).substr(8, 2), "01");
}

TEST(TransactionTest, ValueOutChecksEveryValueAndTotal)
{
    // Builds transactions directly from amounts with empty scripts, so values can be out of range
    // without passing through a parser.
    const auto with_outputs = [](std::vector<CAmount> values) {
        CMutableTransaction mtx;
        for (CAmount v : values) mtx.vout.emplace_back(v, CScript());
        return CTransaction(mtx);
    };
    EXPECT_EQ(with_outputs({}).GetValueOut(), 0);
    // The limit is inclusive, both for one value and for the total.
    EXPECT_EQ(with_outputs({MAX_MONEY, 0}).GetValueOut(), MAX_MONEY);
    // The first row has valid single values but a total one too high. In {1, INT64_MAX} the second
    // value has to be range-checked before it is added, since 1 + INT64_MAX overflows a signed
    // 64-bit sum.
    const std::vector<std::vector<CAmount>> bad{
        {MAX_MONEY, 1},
        {-1},
        {MAX_MONEY + 1},
        // Values straight off the wire that would overflow a signed 64-bit sum.
        {INT64_MAX, INT64_MAX},
        {INT64_MIN},
        {1, INT64_MAX},
    };
    for (const auto& values : bad) {
        try {
            with_outputs(values).GetValueOut();
            // Reached when nothing was thrown; without it a missing check would pass unnoticed.
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GetValueOut: value out of range");
        }
    }
}

TEST(TransactionTest, DefaultsAndEquality)
{
    const CTransaction empty;
    EXPECT_EQ(empty.nVersion, 2);
    // A default transaction has null ids, unlike one built from an empty CMutableTransaction,
    // whose id is the hash of its bytes.
    EXPECT_TRUE(empty.GetHash().IsNull());
    EXPECT_TRUE(empty.GetWitnessHash().IsNull());
    EXPECT_TRUE(CTxOut().IsNull());
    EXPECT_TRUE(COutPoint().IsNull());
    EXPECT_EQ(CTxIn().nSequence, 0xFFFFFFFFu);

    CTxIn a(COutPoint(uint256S("0x01"), 0));
    CTxIn b = a;
    // A differing witness leaves the inputs equal, so callers that care about witnesses must
    // compare them separately.
    b.scriptWitness.stack.push_back({1});
    EXPECT_EQ(a, b);

    // Outpoints order by hash bytes first, then by index.
    const COutPoint low(uint256S("0x0100"), 9), high(uint256S("0x01"), 0);
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(COutPoint(uint256S("0x01"), 0) < COutPoint(uint256S("0x01"), 1));

    const CMutableTransaction mtx = Read("02000000" "0008" "01" + IN_BARE + "01" + OUT + "00" "00000000");
    // The HogEx mark must survive the way to the immutable type and back, as the written bytes
    // depend on it.
    const CMutableTransaction copy{CTransaction(mtx)};
    EXPECT_EQ(copy.m_is_hogex, true);
    EXPECT_EQ(copy.GetHash(), mtx.GetHash());
}

TEST(TransactionTest, TextForms)
{
    // The null value is -1: whole coins are -1 / 100000000 = 0, and the remainder -1 is padded to
    // eight characters with its sign, giving -0000001.
    EXPECT_EQ(CTxOut().ToText(), "CTxOut(nValue=0.-0000001, scriptPubKey=)");
    EXPECT_EQ(CTxOut(150000000, CScript()).ToText(), "CTxOut(nValue=1.50000000, scriptPubKey=)");

    CScript long_script;
    for (int i = 0; i < 20; ++i) long_script.push_back(0xab);
    // A null previous outpoint marks a coinbase input, whose script is printed in full. The
    // sequence 7 is shown because it differs from the default 0xffffffff.
    CTxIn coinbase(COutPoint(), long_script, 7);
    EXPECT_EQ(coinbase.ToText(), "CTxIn(COutPoint(0000000000, 4294967295), coinbase " + EncodeHex(std::vector<uint8_t>(20, 0xab)) +
                                 ", nSequence=7)");
    // The hash prints as 64 digits with leading zeros, so its first ten are all 0. An ordinary
    // script is cut to 24 hex digits, 12 of the 20 bytes, and the default sequence is left out.
    CTxIn spend(COutPoint(uint256S("0xabcdef0123456789"), 3), long_script);
    EXPECT_EQ(spend.ToText(), "CTxIn(COutPoint(0000000000, 3), scriptSig=" + EncodeHex(std::vector<uint8_t>(12, 0xab)) + ")");

    const CTransaction tx(Read("01000000" "0001" "01" + IN_BARE + "01" + OUT + "02" "02aabb" "01cc" "00000000"));
    // The hash is cut to ten digits, the witness gets its own line after the inputs, and 50000
    // units print as 0.00050000.
    EXPECT_EQ(tx.ToText(),
              "CTransaction(hash=3a37c6070a, ver=1, vin.size=1, vout.size=1, nLockTime=0)\n"
              "    CTxIn(COutPoint(0101010101, 0), scriptSig=)\n"
              "    CScriptWitness(aabb, cc)\n"
              "    CTxOut(nValue=0.00050000, scriptPubKey=0014aaaaaaaaaaaaaaaaaaaaaaaaaa)\n");

    const CTransaction mweb(Read("02000000" "0008" "00" "00" "01" + MW1 + "00000000"));
    // The two ids look different though their bytes are the same: the heading uses ToHex, while
    // kernel_id shows them in the order of K1_ID.
    EXPECT_EQ(mweb.ToText(),
              "CTransaction(hash=" + mweb.GetHash().ToHex().substr(0, 10) +
                  ", ver=2, vin.size=0, vout.size=0, nLockTime=0)\n"
                  "    tx(hash:" + MW1_HASH + ", offset:" + std::string(64, 'a') + ", kernels:[kern(kernel_id:" +
                  K1_ID + ", commit:08" + std::string(64, '1') +
                  ", pegin: 0, pegout: 0, fee: 1000)], inputs:[], outputs:[])\n");
}

TEST(TransactionTest, KernelTextSumsPegOutsWithoutOverflow)
{
    // Peg-in 5000 and two peg-outs of the largest signed 64-bit amount each.
    const std::string spk = "16" "0014" + std::string(40, '5');
    // Flags 06 announce a peg-in and peg-outs. a608 is (38 + 1) * 128 + 8 = 5000, and each fe..7f
    // run is 2^63 - 1. Two of them make 2^64 - 2 = 18446744073709551614, which fits an unsigned
    // 64-bit sum but not a signed one.
    const std::string k3 = "06" "a608" "02" "fefefefefefefefe7f" + spk + "fefefefefefefefe7f" + spk + "08" +
                           std::string(64, '6') + std::string(128, '7');
    CDataStream s(HexToBytes(k3), STREAM_NETWORK, V_FULL);
    Kernel kernel;
    s >> kernel;
    EXPECT_EQ(FormatKernelText(kernel), "kern(kernel_id:17f483306baff9d5030a4180935825e3fd0cc19254276bb31774658b013e9083, commit:08" +
                                            std::string(64, '6') + ", pegin: 5000, pegout: 18446744073709551614, fee: 0)");
}

TEST(TransactionTest, OutputAndInputRefs)
{
    // Two MWEB inputs spending the same output id and one spending another.
    const std::string input_a = "00" + std::string(64, 'c') + "08" + std::string(64, '1') + "02" + std::string(64, '2') + std::string(128, '3');
    const std::string input_b = "00" + std::string(64, '9') + "08" + std::string(64, '1') + "02" + std::string(64, '2') + std::string(128, '3');
    // Two zero offsets, three inputs in the order a, b, a, no outputs and one kernel.
    const std::string mw = std::string(128, '0') + "03" + input_a + input_b + input_a + "00" "01" + K1;
    const CTransaction tx(Read("02000000" "0008" "01" + IN_BARE + "01" + OUT + "01" + mw + "00000000"));

    const std::vector<CTxInRef> ins = tx.ListInputRefs();
    // One transparent input plus two distinct MWEB ids: the repeated id is listed once. The ids
    // come out sorted, so 99.. precedes cc.. although input_a was written first.
    ASSERT_EQ(ins.size(), 3u);
    EXPECT_FALSE(ins[0].IsMWEB());
    EXPECT_EQ(ins[0].GetCanonicalInput(), tx.vin[0]);
    EXPECT_EQ(std::get<COutPoint>(ins[0].GetSpentIndex()), tx.vin[0].prevout);
    EXPECT_EQ(ins[1].GetMWEBOutputId().ToHex(), std::string(64, '9'));
    EXPECT_EQ(ins[2].GetMWEBOutputId().ToHex(), std::string(64, 'c'));

    const std::vector<CTxOutRef> outs = tx.ListOutputRefs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].GetOutPoint(), COutPoint(tx.GetHash(), 0));
    EXPECT_EQ(outs[0].GetTxOut(), tx.vout[0]);
    EXPECT_EQ(outs[0].GetOutputScript(), tx.vout[0].scriptPubKey);

    // The id belongs to an output that this transaction spends, not one it creates; the reference
    // is made from the id all the same.
    const CTxOutRef by_id = tx.MakeOutputRef(OutputIndex(ins[1].GetMWEBOutputId()));
    EXPECT_TRUE(by_id.IsMWEB());
    const CTxOutRef foreign = tx.MakeOutputRef(OutputIndex(COutPoint(uint256S("0x77"), 0)));
    EXPECT_EQ(foreign.GetOutPoint().hash, uint256S("0x77"));

    // Outpoints order before MWEB ids.
    EXPECT_TRUE(OutputIndex(COutPoint(uint256S("0xff"), 9)) < OutputIndex(mw::Hash()));

    // Valid indexes stop at 0 with a single output. An outpoint that carries this transaction's
    // own hash is held to the same bound, and the accessors for one kind abort on a reference of
    // the other. The patterns are regular expressions, hence the escaped brackets.
    EXPECT_DEATH(tx.MakeOutputRefAt(1), "vout.size\\(\\) > index");
    EXPECT_DEATH(tx.MakeOutputRef(OutputIndex(COutPoint(tx.GetHash(), 5))), "vout.size\\(\\) > outpoint.n");
    EXPECT_DEATH(by_id.GetOutputScript(), "!IsMWEB\\(\\)");
    EXPECT_DEATH(outs[0].GetMWEBOutputId(), "IsMWEB\\(\\)");
    EXPECT_DEATH(ins[1].GetCanonicalInput(), "!IsMWEB\\(\\)");
}

} // namespace
