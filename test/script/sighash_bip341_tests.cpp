/*
 * Checks Taproot signature hashing and output key derivation against published BIP341 vectors. The
 * first test parses one transaction, pairs its inputs with the outputs they spend, fills a
 * PrecomputedTxData cache and compares the cached hashes, the digest of each listed input and,
 * where given, its signature. The second rebuilds script trees from the leaves upward, then
 * derives the tweak and checks the output key. Both hash through tagged writers, and each hash
 * starts from a fresh copy of its constant. Intermediate values are compared as well as final
 * ones, so the first mismatch points to the step that went wrong.
 */
#include <script/interpreter.h>

#include <hash.h>
#include <pubkey.h>
#include <script/curve_contexts.h>
#include <script/test_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace script_test;

namespace {

// Prints the bytes in the order they are stored, which is the order the vectors use; a reversed
// display form would match none of them.
std::string HashHex(const uint256& h) { return EncodeHex(std::span<const unsigned char>(h.begin(), 32)); }

// The key-path wallet vector of BIP341: nine inputs, seven of them Taproot key spends
// under every hash type, the other two (P2PKH and P2WPKH) only feeding the shared hashes.
const char* const KEY_PATH_TX =
    "02000000097de20cbff686da83a54981d2b9bab3586f4ca7e48f57f5b55963115f3b334e9c010000000000000000d7b7cab57b1393ace2d0"
    "64f4d4a2cb8af6def61273e127517d44759b6dafdd990000000000fffffffff8e1f583384333689228c5d28eac13366be082dc57441760d9"
    "57275419a418420000000000fffffffff0689180aa63b30cb162a73c6d2a38b7eeda2a83ece74310fda0843ad604853b0100000000feffff"
    "ffaa5202bdf6d8ccd2ee0f0202afbbb7461d9264a25e5bfd3c5a52ee1239e0ba6c0000000000feffffff956149bdc66faa968eb2be2d2faa"
    "29718acbfe3941215893a2a3446d32acd050000000000000000000e664b9773b88c09c32cb70a2a3e4da0ced63b7ba3b22f848531bbb1d5d"
    "5f4c94010000000000000000e9aa6b8e6c9de67619e6a3924ae25696bb7b694bb677a632a74ef7eadfd4eabf0000000000ffffffffa778eb"
    "6a263dc090464cd125c466b5a99667720b1c110468831d058aa1b82af10100000000ffffffff0200ca9a3b000000001976a91406afd46bcd"
    "fd22ef94ac122aa11f241244a37ecc88ac807840cb0000000020ac9a87f5594be208f8532db38cff670c450ed2fea8fcdefcc9a663f78bab"
    "962b0065cd1d";

const struct {
    // In satoshis. 462000000 shows up in the message for input 1 as 808f891b00000000, its
    // eight-byte little-endian form.
    CAmount amount;
    const char* script;
} KEY_PATH_SPENT[] = {
    {420000000, "512053a1f6e454df1aa2776a2814a721372d6258050de330b3c6d10ee8f4e0dda343"},
    {462000000, "5120147c9c57132f6e7ecddba9800bb0c4449251c92a1e60371ee77557b6620f3ea3"},
    {294000000, "76a914751e76e8199196d454941c45d1b3a323f1433bd688ac"},
    {504000000, "5120e4d810fd50586274face62b8a807eb9719cef49c04177cc6b76a9a4251d5450e"},
    {630000000, "512091b64d5324723a985170e4dc5a0f84c041804f2cd12660fa5dec09fc21783605"},
    {378000000, "00147dd65592d0ab2fe0d0257d571abf032cd9db93dc"},
    {672000000, "512075169f4001aa68f15bbed28b218df1d0a62cbbcf1188c6665110c293c907b831"},
    {546000000, "5120712447206d7a5238acc7ff53fbe94a3b64539ad291c7cdbc490b7577e4b17df5"},
    {588000000, "512077e30a5522dd9f894c3f8b8bd4c4b2cf82ca7da8a3ea6a239655c39c050ab220"},
};

// One input to check. index selects the entry in both tx.vin and the list of spent outputs, so the
// order of KEY_PATH_SPENT has to follow the inputs. sig_msg is the full hashed message, including
// its leading zero byte but not the tag prefix.
struct KeyPathInput {
    uint32_t index;
    uint8_t hash_type;
    const char* sig_msg;
    const char* sig_hash;
    const char* witness; // the signature, with the hash type byte unless DEFAULT
};

// Indices 2 and 5 are left out because those outputs are not Taproot. The two SINGLE types, 0x03
// and 0x83, use inputs 0 and 1: the transaction has only two outputs, and SINGLE commits to the
// one at the input's own index. Types with the 0x80 bit carry the input's own outpoint, amount,
// script and sequence in place of the four hashes over all inputs.
const KeyPathInput KEY_PATH_INPUTS[] = {
    {0, 0x03,
     "0003020000000065cd1de3b33bb4ef3a52ad1fffb555c0d82828eb22737036eaeb02a235d82b909c4c3f58a6964a4f5f8f0b642ded0a8a55"
     "3be7622a719da71d1f5befcefcdee8e0fde623ad0f61ad2bca5ba6a7693f50fce988e17c3780bf2b1e720cfbb38fbdd52e2118959c7221ab"
     "5ce9e26c3cd67b22c24f8baa54bac281d8e6b05e400e6c3a957e0000000000d0418f0e9a36245b9a50ec87f8bf5be5bcae434337b87139c3"
     "a5b1f56e33cba0",
     "2514a6272f85cfa0f45eb907fcb0d121b808ed37c6ea160a5a9046ed5526d555",
     "ed7c1647cb97379e76892be0cacff57ec4a7102aa24296ca39af7541246d8ff14d38958d4cc1e2e478e4d4a764bbfd835b16d4e314b72937b2"
     "9833060b87276c03"},
    {1, 0x83,
     "0083020000000065cd1d00d7b7cab57b1393ace2d064f4d4a2cb8af6def61273e127517d44759b6dafdd9900000000808f891b0000000022"
     "5120147c9c57132f6e7ecddba9800bb0c4449251c92a1e60371ee77557b6620f3ea3ffffffffffcef8fb4ca7efc5433f591ecfc57391811c"
     "e1e186a3793024def5c884cba51d",
     "325a644af47e8a5a2591cda0ab0723978537318f10e6a63d4eed783b96a71a4d",
     "052aedffc554b41f52b521071793a6b88d6dbca9dba94cf34c83696de0c1ec35ca9c5ed4ab28059bd606a4f3a657eec0bb96661d42921b5f50"
     "a95ad33675b54f83"},
    {3, 0x01,
     "0001020000000065cd1de3b33bb4ef3a52ad1fffb555c0d82828eb22737036eaeb02a235d82b909c4c3f58a6964a4f5f8f0b642ded0a8a55"
     "3be7622a719da71d1f5befcefcdee8e0fde623ad0f61ad2bca5ba6a7693f50fce988e17c3780bf2b1e720cfbb38fbdd52e2118959c7221ab"
     "5ce9e26c3cd67b22c24f8baa54bac281d8e6b05e400e6c3a957ea2e6dab7c1f0dcd297c8d61647fd17d821541ea69c3cc37dcbad7f90d4eb"
     "4bc50003000000",
     "bf013ea93474aa67815b1b6cc441d23b64fa310911d991e713cd34c7f5d46669",
     "ff45f742a876139946a149ab4d9185574b98dc919d2eb6754f8abaa59d18b025637a3aa043b91817739554f4ed2026cf8022dbd83e351ce1fa"
     "bc272841d2510a01"},
    {4, 0x00,
     "0000020000000065cd1de3b33bb4ef3a52ad1fffb555c0d82828eb22737036eaeb02a235d82b909c4c3f58a6964a4f5f8f0b642ded0a8a55"
     "3be7622a719da71d1f5befcefcdee8e0fde623ad0f61ad2bca5ba6a7693f50fce988e17c3780bf2b1e720cfbb38fbdd52e2118959c7221ab"
     "5ce9e26c3cd67b22c24f8baa54bac281d8e6b05e400e6c3a957ea2e6dab7c1f0dcd297c8d61647fd17d821541ea69c3cc37dcbad7f90d4eb"
     "4bc50004000000",
     "4f900a0bae3f1446fd48490c2958b5a023228f01661cda3496a11da502a7f7ef", nullptr},
    {6, 0x02,
     "0002020000000065cd1de3b33bb4ef3a52ad1fffb555c0d82828eb22737036eaeb02a235d82b909c4c3f58a6964a4f5f8f0b642ded0a8a55"
     "3be7622a719da71d1f5befcefcdee8e0fde623ad0f61ad2bca5ba6a7693f50fce988e17c3780bf2b1e720cfbb38fbdd52e2118959c7221ab"
     "5ce9e26c3cd67b22c24f8baa54bac281d8e6b05e400e6c3a957e0006000000",
     "15f25c298eb5cdc7eb1d638dd2d45c97c4c59dcaec6679cfc16ad84f30876b85", nullptr},
    {7, 0x82,
     "0082020000000065cd1d00e9aa6b8e6c9de67619e6a3924ae25696bb7b694bb677a632a74ef7eadfd4eabf00000000804c8b200000000022"
     "5120712447206d7a5238acc7ff53fbe94a3b64539ad291c7cdbc490b7577e4b17df5ffffffff",
     "cd292de50313804dabe4685e83f923d2969577191a3e1d2882220dca88cbeb10", nullptr},
    {8, 0x81,
     "0081020000000065cd1da2e6dab7c1f0dcd297c8d61647fd17d821541ea69c3cc37dcbad7f90d4eb4bc500a778eb6a263dc090464cd125c4"
     "66b5a99667720b1c110468831d058aa1b82af101000000002b0c230000000022512077e30a5522dd9f894c3f8b8bd4c4b2cf82ca7da8a3ea"
     "6a239655c39c050ab220ffffffff",
     "cccb739eca6c13a8a89e6e5cd317ffe55669bbda23f2fd37b0f18755e008edd2", nullptr},
};

TEST(SighashBip341Tests, KeyPathSpending)
{
    CMutableTransaction tx = TxFromHex(KEY_PATH_TX);
    // The counts are asserted first because later steps index the inputs and the spent outputs
    // together.
    ASSERT_EQ(tx.vin.size(), 9u);
    ASSERT_EQ(tx.vout.size(), 2u);
    std::vector<CTxOut> spent;
    for (const auto& s : KEY_PATH_SPENT) {
        CTxOut out;
        out.nValue = s.amount;
        out.scriptPubKey = ScriptHex(s.script);
        spent.push_back(out);
    }
    // Witnesses never enter the digest; one stands in so that the Taproot hashes are made.
    tx.vin[0].scriptWitness.stack = {Bytes(64, 0)};
    PrecomputedTxData cache;
    // Needs the witness set above and one spent output per input. It is handed a copy because
    // spent is read again below for the output keys.
    cache.Init(tx, std::vector<CTxOut>(spent));
    // The digests below are built from the cached hashes, so nothing after this point is
    // meaningful without them.
    ASSERT_TRUE(cache.m_bip341_taproot_ready);
    // Comparing these first separates a wrong shared hash from a wrongly assembled message. In the
    // message for input 0 they follow one another as prevouts, amounts, scripts and sequences; the
    // outputs hash appears only for types that cover all outputs, such as input 3.
    EXPECT_EQ(HashHex(cache.m_spent_amounts_sha), "58a6964a4f5f8f0b642ded0a8a553be7622a719da71d1f5befcefcdee8e0fde6");
    EXPECT_EQ(HashHex(cache.m_outputs_sha), "a2e6dab7c1f0dcd297c8d61647fd17d821541ea69c3cc37dcbad7f90d4eb4bc5");
    EXPECT_EQ(HashHex(cache.m_prevouts_sha), "e3b33bb4ef3a52ad1fffb555c0d82828eb22737036eaeb02a235d82b909c4c3f");
    EXPECT_EQ(HashHex(cache.m_spent_scripts_sha), "23ad0f61ad2bca5ba6a7693f50fce988e17c3780bf2b1e720cfbb38fbdd52e21");
    EXPECT_EQ(HashHex(cache.m_sequences_sha), "18959c7221ab5ce9e26c3cd67b22c24f8baa54bac281d8e6b05e400e6c3a957e");

    ScriptExecData exec;
    // Marks the annex question as settled before hashing. No annex is set, which agrees with the
    // zero byte the messages carry after the shared hashes, for example just before the index of
    // input 0.
    exec.m_annex_init = true;
    for (const KeyPathInput& in : KEY_PATH_INPUTS) {
        uint256 got;
        ASSERT_TRUE(TaprootSignatureHash(got, exec, tx, in.index, in.hash_type, SigVersion::TAPROOT, cache))
            << in.index;
        // Compares the digest assembled from the transaction and cache. If this fails while the
        // check on the published message passes, the tagged writer is right and the fault lies in
        // how the message was put together.
        EXPECT_EQ(HashHex(got), in.sig_hash) << in.index;
        // The message as published hashes to the same digest.
        DoubleSha256Writer w = TAGGED_WRITER_TAPSIGHASH;
        // The leading 00 is part of the message and must be hashed too; the hash type follows it,
        // as in 0003 for input 0. The writer already holds the tag prefix, so only these bytes are
        // added.
        const Bytes msg = Hex(in.sig_msg);
        w.write(msg.data(), msg.size());
        EXPECT_EQ(HashHex(w.Sha256Digest()), in.sig_hash) << in.index;
        if (in.witness == nullptr) continue;
        // The published signature holds under the output key.
        const Bytes sig = Hex(in.witness);
        // A DEFAULT signature is the bare 64 bytes; other types append one byte. Input 0 has 65
        // bytes ending in 03, its hash type. For a 64-byte signature the next check uses 0, the
        // value of DEFAULT.
        ASSERT_EQ(sig.size(), in.hash_type == SIGHASH_DEFAULT ? 64u : 65u);
        EXPECT_EQ(sig.size() == 65 ? sig[64] : 0, in.hash_type);
        // Skips the two bytes 0x51 0x20 that open a Taproot output script, leaving the 32-byte
        // key. This offset holds only for Taproot outputs, so an added table entry must not point
        // at index 2 or 5.
        const XOnlyPubKey output(std::span<const unsigned char>(spent[in.index].scriptPubKey.data() + 2, 32));
        // Only the first 64 bytes are the signature itself; the hash type byte must not be passed
        // on.
        EXPECT_TRUE(output.VerifySchnorr(got, std::span<const unsigned char>(sig.data(), 64))) << in.index;
    }
}

// The script-tree outputs of the same vectors: leaf and branch hashes, the tweak and the
// output key it gives (the parity is not given, so exactly one of the two must hold).
struct TreeCase {
    const char* internal;
    std::vector<std::pair<unsigned char, const char*>> leaves; // version, script; none: start from the root
    // Read with the same index as leaves, so it needs one entry for each leaf.
    std::vector<const char*> leaf_hashes;
    bool nested; // leaves 1 and 2 under one branch, then with leaf 0
    // Compared with the computed root or, when there are no leaves, used as the root.
    const char* merkle_root;
    const char* tweak;
    const char* output;
};

// Combines two child hashes into their parent. The smaller one, compared byte by byte from the
// first stored byte, is written first, so swapping the arguments gives the same result and a proof
// need not record which side a node was on.
uint256 Branch(const uint256& a, const uint256& b)
{
    DoubleSha256Writer w = TAGGED_WRITER_TAPBRANCH;
    // In the fourth case the leaves begin with 0x64 and 0x2c, so the second leaf is hashed first.
    // Equal children give the same bytes in either order.
    const bool a_first = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    w.write((a_first ? a : b).begin(), 32);
    w.write((a_first ? b : a).begin(), 32);
    return w.Sha256Digest();
}

TEST(SighashBip341Tests, ScriptTreeOutputs)
{
    // The cases cover a single leaf, a root without leaves, two leaves (one of them with version
    // 0xfa) and three nested leaves. A new case with more than three leaves would need code below
    // to join them.
    const TreeCase cases[] = {
        {"187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27",
         {{0xc0, "20d85a959b0290bf19bb89ed43c916be835475d013da4b362117393e25a48229b8ac"}},
         {"5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21"}, false,
         "5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21",
         "cbd8679ba636c1110ea247542cfbd964131a6be84f873f7f3b62a777528ed001",
         "147c9c57132f6e7ecddba9800bb0c4449251c92a1e60371ee77557b6620f3ea3"},
        {"93478e9488f956df2396be2ce6c5cced75f900dfa18e7dabd2428aae78451820",
         {}, {}, false, // the tree from its root only
         "c525714a7f49c28aedbbba78c005931a81c234b2f6c99a73e4d06082adc8bf2b",
         "6af9e28dbf9d6aaf027696e2598a5b3d056f5fd2355a7fd5a37a0e5008132d30",
         "e4d810fd50586274face62b8a807eb9719cef49c04177cc6b76a9a4251d5450e"},
        {"ee4fe085983462a184015d1f782d6a5f8b9c2b60130aff050ce221ecf3786592",
         {{0xc0, "20387671353e273264c495656e27e39ba899ea8fee3bb69fb2a680e22093447d48ac"}, {0xfa, "06424950333431"}},
         {"8ad69ec7cf41c2a4001fd1f738bf1e505ce2277acdcaa63fe4765192497f47a7",
          "f224a923cd0021ab202ab139cc56802ddb92dcfc172b9212261a539df79a112a"},
         false, "6c2dc106ab816b73f9d07e3cd1ef2c8c1256f519748e0813e4edd2405d277bef",
         "9e0517edc8259bb3359255400b23ca9507f2a91cd1e4250ba068b4eafceba4a9",
         "712447206d7a5238acc7ff53fbe94a3b64539ad291c7cdbc490b7577e4b17df5"},
        {"f9f400803e683727b14f463836e1e78e1c64417638aa066919291a225f0e8dd8",
         {{0xc0, "2044b178d64c32c4a05cc4f4d1407268f764c940d20ce97abfd44db5c3592b72fdac"}, {0xc0, "07546170726f6f74"}},
         {"64512fecdb5afa04f98839b50e6f0cb7b1e539bf6f205f67934083cdcc3c8d89",
          "2cb2b90daa543b544161530c925f285b06196940d6085ca9474d41dc3822c5cb"},
         false, "ab179431c28d3b68fb798957faf5497d69c883c6fb1e1cd9f81483d87bac90cc",
         "639f0281b7ac49e742cd25b7f188657626da1ad169209078e2761cefd91fd65e",
         "77e30a5522dd9f894c3f8b8bd4c4b2cf82ca7da8a3ea6a239655c39c050ab220"},
        {"e0dfe2300b0dd746a3f8674dfd4525623639042569d829c7f0eed9602d263e6f",
         {{0xc0, "2072ea6adcf1d371dea8fba1035a09f3d24ed5a059799bae114084130ee5898e69ac"},
          {0xc0, "202352d137f2f3ab38d1eaa976758873377fa5ebb817372c71e2c542313d4abda8ac"},
          {0xc0, "207337c0dd4253cb86f2c43a2351aadd82cccb12a172cd120452b9bb8324f2186aac"}},
         {"2645a02e0aac1fe69d69755733a9b7621b694bb5b5cde2bbfc94066ed62b9817",
          "ba982a91d4fc552163cb1c0da03676102d5b7a014304c01f0c77b2b8e888de1c",
          "9e31407bffa15fefbf5090b149d53959ecdf3f62b1246780238c24501d5ceaf6"},
         true, "ccbd66c6f7e8fdab47b3a486f59d28262be857f30d4773f2d5ea47f7761ce0e2",
         "b57bfa183d28eeb6ad688ddaabb265b4a41fbf68e5fed2c72c74de70d5a786f4",
         "91b64d5324723a985170e4dc5a0f84c041804f2cd12660fa5dec09fc21783605"},
        {"55adf4e8967fbd2e29f20ac896e60c3b0f1d5b0efa9d34941b5958c7b0a0312d",
         {{0xc0, "2071981521ad9fc9036687364118fb6ccd2035b96a423c59c5430e98310a11abe2ac"},
          {0xc0, "20d5094d2dbe9b76e2c245a2b89b6006888952e2faa6a149ae318d69e520617748ac"},
          {0xc0, "20c440b462ad48c7a77f94cd4532d8f2119dcebbd7c9764557e62726419b08ad4cac"}},
         {"f154e8e8e17c31d3462d7132589ed29353c6fafdb884c5a6e04ea938834f0d9d",
          "737ed1fe30bc42b8022d717b44f0d93516617af64a64753b7a06bf16b26cd711",
          "d7485025fceb78b9ed667db36ed8b8dc7b1f0b307ac167fa516fe4352b9f4ef7"},
         true, "2f6b2c5397b6d68ca18e09a3f05161668ffe93a988582d55c6f07bd5b3329def",
         "6579138e7976dc13b6a92f7bfd5a2fc7684f5ea42419d43368301470f3b74ed9",
         "75169f4001aa68f15bbed28b218df1d0a62cbbcf1188c6665110c293c907b831"},
    };
    for (const TreeCase& c : cases) {
        std::vector<uint256> leaves;
        for (size_t i = 0; i < c.leaves.size(); ++i) {
            const Bytes script = Hex(c.leaves[i].second);
            DoubleSha256Writer w = TAGGED_WRITER_TAPLEAF;
            // The version goes in as one byte ahead of the script, so the same script under
            // another version gives a different leaf hash.
            w << c.leaves[i].first;
            // The length prefix is part of the hash. The first script has 34 bytes, a 32-byte push
            // with its length byte plus one opcode, so 0x22 is written here.
            PutCompactSize(w, script.size());
            w.write(script.data(), script.size());
            leaves.push_back(w.Sha256Digest());
            EXPECT_EQ(HashHex(leaves.back()), c.leaf_hashes[i]) << c.internal << " leaf " << i;
        }
        // A single leaf is its own root, with no branch hash applied, which is why the first case
        // lists the same value twice. Without leaves the root comes from the table, so that case
        // tests only the tweak and the output key.
        uint256 root = leaves.empty() ? HashBytes(c.merkle_root) : leaves[0];
        if (leaves.size() == 2) root = Branch(leaves[0], leaves[1]);
        if (leaves.size() == 3) {
            // Three leaves can be joined in more than one shape, and only the form with leaf 0
            // beside the branch of leaves 1 and 2 is built here.
            ASSERT_TRUE(c.nested);
            root = Branch(leaves[0], Branch(leaves[1], leaves[2]));
        }
        EXPECT_EQ(HashHex(root), c.merkle_root) << c.internal;
        const Bytes internal = Hex(c.internal);
        DoubleSha256Writer tw = TAGGED_WRITER_TAPTWEAK;
        // The internal key comes first and the root second. Unlike the children of a branch these
        // are not sorted, so their order matters.
        tw.write(internal.data(), internal.size());
        tw.write(root.begin(), 32);
        const uint256 tweak = tw.Sha256Digest();
        EXPECT_EQ(HashHex(tweak), c.tweak) << c.internal;
        const XOnlyPubKey output(Hex(c.output));
        // The output key holds only an x coordinate, so the parity of y is passed separately as
        // the last argument. Two differing results mean that exactly one parity fits; the check
        // fails if neither does and also if both do.
        EXPECT_NE(output.CheckTweakedKey(XOnlyPubKey(internal), tweak, false),
                  output.CheckTweakedKey(XOnlyPubKey(internal), tweak, true))
            << c.internal;
    }
}

} // namespace
