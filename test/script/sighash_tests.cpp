/*
 * Checks signature digests for the base, witness version 0, Taproot and Tapscript rules. The
 * BIP143 transactions are compared with literal digests; for the rest a small fixed transaction
 * from ThreeInTwoOut is hashed and the expected preimage is assembled by hand next to it, so a
 * misplaced field shows as a mismatch. PrecomputedTxData appears in two roles: as a cache that
 * must not change a version 0 digest, and as the source of the partial hashes in a Taproot
 * message. The tests share helpers but no mutable state.
 */
#include <script/interpreter.h>

#include <hash.h>
#include <script/test_util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace script_test;

namespace {

// Encodes the 32 bytes in storage order, without the reversal used when transaction ids are shown,
// so the literals below read in the same order as the digest bytes.
std::string HashHex(const uint256& h) { return EncodeHex(std::span<const unsigned char>(h.begin(), 32)); }

// The worked examples of BIP143.
TEST(SighashTests, Bip143NativeP2wpkh)
{
    const CMutableTransaction tx = TxFromHex(
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b804cc89d182"
        "d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99f66f"
        "85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000");
    // HashAllPrevouts returns a single SHA-256, the form Taproot uses. BIP143 wants the double
    // hash, so Sha256OfUint256 adds the second round here and in the next two checks.
    EXPECT_EQ(HashHex(Sha256OfUint256(HashAllPrevouts(tx))),
              "96b827c8483d4e9b96712b6713a7b68d6e8003a781feba36c31143470b4efd37");
    EXPECT_EQ(HashHex(Sha256OfUint256(HashAllSequences(tx))),
              "52b0a642eea2fb7ae638c36f6252b6750293dbe574a806984b8e4d8548339a3b");
    EXPECT_EQ(HashHex(Sha256OfUint256(HashAllOutputs(tx))),
              "863ef3e1a92afbfdb97f31ad0fc7683ee943e9abcf2501590ff8f6551f47e5e5");
    // For P2WPKH the script code is the 25-byte P2PKH script built from the key hash, not the
    // output script itself.
    const CScript code = ScriptHex("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
    const uint256 expected = HashBytes("c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670");
    // Version 0 commits to the amount of the spent output, so the exact value (600000000 units, 6
    // coins) belongs to the expected digest.
    EXPECT_EQ(TransactionSignatureHash(code, tx, 1, SIGHASH_ALL, 600000000, SigVersion::WITNESS_V0), expected);
    // The same digest from a cache, and from the immutable form.
    const PrecomputedTxData cache(tx);
    EXPECT_FALSE(cache.m_bip143_ready) << "no input carries a witness yet";
    // One witness byte is enough to have the version 0 hashes filled. The witness is not part of
    // the digest, so the expected value stays the same.
    CMutableTransaction with_witness = tx;
    with_witness.vin[1].scriptWitness.stack = {Bytes{1}};
    const PrecomputedTxData ready(with_witness);
    EXPECT_TRUE(ready.m_bip143_ready);
    EXPECT_FALSE(ready.m_bip341_taproot_ready);
    EXPECT_EQ(TransactionSignatureHash(code, with_witness, 1, SIGHASH_ALL, 600000000, SigVersion::WITNESS_V0, &ready),
              expected);
    EXPECT_EQ(TransactionSignatureHash(code, CTransaction(tx), 1, SIGHASH_ALL, 600000000, SigVersion::WITNESS_V0),
              expected);
}

TEST(SighashTests, Bip143P2shP2wpkh)
{
    const CMutableTransaction tx = TxFromHex(
        "0100000001db6b1b20aa0fd7b23880be2ecbd4a98130974cf4748fb66092ac4d3ceb1a54770100000000feffffff02b8b4eb0b000000"
        "001976a914a457b684d7f0d539a46a45bbc043f35b59d0d96388ac0008af2f000000001976a914fd270b1ee6abcaea97fea7ad0402e8"
        "bd8ad6d77c88ac92040000");
    EXPECT_EQ(HashHex(Sha256OfUint256(HashAllPrevouts(tx))),
              "b0287b4a252ac05af83d2dcef00ba313af78a3e9c329afa216eb3aa2a7b4613a");
    EXPECT_EQ(HashHex(Sha256OfUint256(HashAllSequences(tx))),
              "18606b350cd8bf565266bc352f0caddcf01e8fa789dd8a15386327cf8cabe198");
    EXPECT_EQ(HashHex(Sha256OfUint256(HashAllOutputs(tx))),
              "de984f44532e2173ca0d64314fcefe6d30da6f8cf27bafa706da61df8a226c83");
    // The spent output is P2SH, yet its script does not enter the digest: the script code is again
    // the P2PKH form of the key hash, here taken from the redeem script.
    const CScript code = ScriptHex("76a91479091972186c449eb1ded22b78e40d009bdf008988ac");
    EXPECT_EQ(HashHex(TransactionSignatureHash(code, tx, 0, SIGHASH_ALL, 1000000000, SigVersion::WITNESS_V0)),
              "64f3b0f4dd2bb3aa1ce8566d220cc74dda9df97d8490cc81d89d735c92e59fb6");
}

TEST(SighashTests, Bip143P2shP2wshEveryHashType)
{
    const CMutableTransaction tx = TxFromHex(
        "010000000136641869ca081e70f394c6948e8af409e18b619df2ed74aa106c1ca29787b96e0100000000ffffffff0200e9a435000000"
        "001976a914389ffce9cd9ae88dcc0631e88a821ffdbe9bfe2688acc0832f05000000001976a9147480a33f950689af511e6e84c138db"
        "bd3c3ee41588ac00000000");
    // A 6-of-6 multisig of 1 + 6 * 34 + 2 = 207 bytes. P2WSH uses the witness script itself as
    // script code, and below 253 bytes its length prefix is still a single byte.
    const CScript code = ScriptHex(
        "56210307b8ae49ac90a048e9b53357a2354b3334e9c8bee813ecb98e99a7e07e8c3ba32103b28f0c28bfab54554ae8c658ac5c3e0ce6e7"
        "9ad336331f78c428dd43eea8449b21034b8113d703413d57761b8b9781957b8c0ac1dfe69f492580ca4195f50376ba4a21033400f6af"
        "ecb833092a9a21cfdf1ed1376e58c5d1f47de74683123987e967a8f42103a6d48b1131e94ba04d9737d61acdaa1322008af9602b3b14"
        "862c07a1789aac162102d8b661b0b3302ee2f162b09e07a55ad5dfbe673a9f01d9f0c19617681024306b56ae");
    // The types differ in which partial hashes become 32 zero bytes: ANYONECANPAY blanks prevouts
    // and sequences, NONE and SINGLE blank sequences, and NONE blanks the outputs as well. SINGLE
    // hashes the output at the input's own index, which exists here for input 0.
    const struct {
        int type;
        const char* hash;
    } cases[] = {
        {SIGHASH_ALL, "185c0be5263dce5b4bb50a047973c1b6272bfbd0103a89444597dc40b248ee7c"},
        {SIGHASH_NONE, "e9733bc60ea13c95c6527066bb975a2ff29a925e80aa14c213f686cbae5d2f36"},
        {SIGHASH_SINGLE, "1e1f1c303dc025bd664acb72e583e933fae4cff9148bf78c157d1e8f78530aea"},
        {SIGHASH_ALL | SIGHASH_ANYONECANPAY, "2a67f03e63a6a422125878b40b82da593be8d4efaafe88ee528af6e5a9955c6e"},
        {SIGHASH_NONE | SIGHASH_ANYONECANPAY, "781ba15f3779d5542ce8ecb5c18716733a5ee42a6f51488ec96154934e2c890a"},
        {SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, "511e8e52ed574121fc1b654970395502128263f62662e076dc6baf05c2e6a99b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashHex(TransactionSignatureHash(code, tx, 0, c.type, 987654321, SigVersion::WITNESS_V0)), c.hash)
            << c.type;
    }
}

TEST(SighashTests, Bip143NativeP2wshWithCodeSeparator)
{
    // Two inputs but one output: input 1 signed with SINGLE has no output of its own, so both
    // digests below also cover an outputs hash of zero.
    const CMutableTransaction tx = TxFromHex(
        "0100000002fe3dc9208094f3ffd12645477b3dc56f60ec4fa8e6f5d67c565d1c6b9216b36e0000000000ffffffff0815cf020f013ed6cf"
        "91d29f4202e8a58726b1ac6c79da47c23d1bee0a6925f80000000000ffffffff0100f2052a010000001976a914a30741f8145e5acadf23"
        "f751864167f32e0963f788ac00000000");
    // The witness script holds an OP_CODESEPARATOR; the first signature covers it whole,
    // the second only what follows the separator. Nothing is removed in version 0.
    const CScript whole = ScriptHex(
        "21026dccc749adc2a9d0d89497ac511f760f45c47dc5ed9cf352a58ac706453880aeadab210255a9626aebf5e29c0e6538428ba0d1dcf6"
        "ca98ffdf086aa8ced5e0d0215ea465ac");
    // The caller does the cutting. The first key push takes 34 bytes, OP_CHECKSIGVERIFY (0xad) one
    // and the separator (0xab) one, so the tail starts at byte 36 of the whole script.
    const CScript tail = ScriptHex("210255a9626aebf5e29c0e6538428ba0d1dcf6ca98ffdf086aa8ced5e0d0215ea465ac");
    EXPECT_EQ(HashHex(TransactionSignatureHash(whole, tx, 1, SIGHASH_SINGLE, 4900000000, SigVersion::WITNESS_V0)),
              "82dde6e4f1e94d02c2b7ad03d2115d691f48d064e9d52f58194a6637e4194391");
    EXPECT_EQ(HashHex(TransactionSignatureHash(tail, tx, 1, SIGHASH_SINGLE, 4900000000, SigVersion::WITNESS_V0)),
              "fef7bd749cce710c5c052bd796df1af0d935e59cea63736268bcbe2d2134fc47");
}

// A transaction with three inputs and two outputs, hand-built.
CMutableTransaction ThreeInTwoOut()
{
    // The inputs differ from each other in hash, index and sequence, and the outputs in value and
    // script, so taking the wrong one changes the digest. The tests below repeat these values as
    // little-endian literals (lock time 44332211, amounts e803... and d007...); a change here must
    // be carried into them.
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.nLockTime = 0x11223344;
    for (unsigned char i = 0; i < 3; ++i) {
        CTxIn in;
        std::fill(in.prevout.hash.begin(), in.prevout.hash.end(), static_cast<unsigned char>(0x10 + i));
        in.prevout.n = i;
        in.nSequence = 0xfffffff0u + i;
        // Were this empty, a legacy digest that failed to blank the scripts of the other inputs
        // would still match.
        in.scriptSig = ScriptHex("51");
        tx.vin.push_back(in);
    }
    for (unsigned char i = 0; i < 2; ++i) {
        CTxOut out;
        out.nValue = 1000 * (i + 1);
        // The forty letters are read as hex digits and give 20 bytes of 0xaa, so this script is 22
        // bytes long, the 16 in the layouts.
        out.scriptPubKey = ScriptHex(i == 0 ? "51" : "0014" + std::string(40, 'a'));
        tx.vout.push_back(out);
    }
    return tx;
}

// The legacy serialization, written out by hand for one case, against the digest.
TEST(SighashTests, LegacyLayout)
{
    const CMutableTransaction tx = ThreeInTwoOut();
    // Legacy hashing drops both separators (0xab), which leaves 5152 with length 2: the 025152 in
    // the two layouts.
    const CScript code = ScriptHex("ab51ab52");
    // SINGLE|ANYONECANPAY on input 1: one input, output 0 nulled, output 1 in full.
    Bytes pre = Hex("02000000" "01");
    pre.insert(pre.end(), 32, 0x11);
    // In order: outpoint index, script code, sequence, output count 2, output 0 with value -1 and
    // an empty script, output 1, lock time, and the type as four bytes. Adjacent literals are
    // joined before the + applies, so the length 16 and the script form one string.
    for (const Bytes& b : {Hex("01000000"), Hex("025152"), Hex("f1ffffff"), Hex("02"), Hex("ffffffffffffffff00"),
                           Hex("d007000000000000" "16" "0014" + std::string(40, 'a')), Hex("44332211"),
                           Hex("83000000")}) {
        pre.insert(pre.end(), b.begin(), b.end());
    }
    EXPECT_EQ(TransactionSignatureHash(code, tx, 1, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, 0, SigVersion::BASE),
              DoubleSha256OfBytes(pre));

    // NONE on input 0: every input, the others with empty scripts and zero sequences, no outputs.
    pre = Hex("02000000" "03");
    for (unsigned char i = 0; i < 3; ++i) {
        pre.insert(pre.end(), 32, static_cast<unsigned char>(0x10 + i));
        // Input 0 is being signed and keeps its sequence f0ffffff. For i = 1 the other branch
        // gives index 01000000, an empty script and sequence zero.
        const Bytes rest = i == 0 ? Hex("00000000" "025152" "f0ffffff")
                                  : Hex("0" + std::to_string(i) + "000000" "00" "00000000");
        pre.insert(pre.end(), rest.begin(), rest.end());
    }
    for (const Bytes& b : {Hex("00"), Hex("44332211"), Hex("02000000")}) pre.insert(pre.end(), b.begin(), b.end());
    EXPECT_EQ(TransactionSignatureHash(code, tx, 0, SIGHASH_NONE, 0, SigVersion::BASE), DoubleSha256OfBytes(pre));
}

TEST(SighashTests, LegacyEdgeCases)
{
    const CMutableTransaction tx = ThreeInTwoOut();
    uint256 one;
    one.begin()[0] = 1;
    // SINGLE past the last output: the number one, for any script code.
    EXPECT_EQ(TransactionSignatureHash(ScriptHex("51"), tx, 2, SIGHASH_SINGLE, 0, SigVersion::BASE), one);
    // ANYONECANPAY does not change the rule; what counts is that index 2 is not below the output
    // count of 2.
    EXPECT_EQ(TransactionSignatureHash(ScriptHex("52"), tx, 2, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, 0, SigVersion::BASE),
              one);
    EXPECT_NE(TransactionSignatureHash(ScriptHex("51"), tx, 1, SIGHASH_SINGLE, 0, SigVersion::BASE), one);
    // Types 0 and 4 behave as ALL but are committed as written.
    const uint256 all = TransactionSignatureHash(ScriptHex("51"), tx, 0, SIGHASH_ALL, 0, SigVersion::BASE);
    // The preimages agree up to the last four bytes, 00000000 here against 01000000 for ALL.
    EXPECT_NE(TransactionSignatureHash(ScriptHex("51"), tx, 0, 0, 0, SigVersion::BASE), all);
    EXPECT_NE(TransactionSignatureHash(ScriptHex("51"), tx, 0, 4, 0, SigVersion::BASE), all);

    // Separator removal: a separator inside a push stays.
    struct {
        // The script passed in; the second field is its expected form in the preimage, length byte
        // included. In 4c01abab the first 0xab is the data of a one-byte push (4c 01) and stays,
        // while the last is a separator and goes, leaving three bytes: 03 4c01ab. A lone separator
        // leaves an empty script, written as length 00.
        const char* code;
        const char* written;
    } strip[] = {
        {"4c01abab", "034c01ab"},
        {"ab", "00"},
        {"51ab52ab", "025152"},
    };
    for (const auto& c : strip) {
        const CScript code = ScriptHex(c.code);
        // Build the expected preimage of ALL on input 0 with the written script code.
        const uint256 got = TransactionSignatureHash(code, tx, 0, SIGHASH_ALL, 0, SigVersion::BASE);
        // ALL keeps the sequences of the three inputs and both outputs; just the scripts of inputs
        // 1 and 2 are blanked.
        Bytes pre = Hex("02000000" "03");
        for (unsigned char i = 0; i < 3; ++i) {
            pre.insert(pre.end(), 32, static_cast<unsigned char>(0x10 + i));
            Bytes n = Hex("00000000");
            n[0] = i;
            pre.insert(pre.end(), n.begin(), n.end());
            const Bytes script = i == 0 ? Hex(c.written) : Hex("00");
            pre.insert(pre.end(), script.begin(), script.end());
            Bytes seq = Hex("f0ffffff");
            seq[0] = static_cast<unsigned char>(0xf0 + i);
            pre.insert(pre.end(), seq.begin(), seq.end());
        }
        for (const Bytes& b : {Hex("02" "e803000000000000" "0151"), Hex("d007000000000000" "16" "0014" + std::string(40, 'a')),
                               Hex("44332211"), Hex("01000000")}) {
            pre.insert(pre.end(), b.begin(), b.end());
        }
        EXPECT_EQ(got, DoubleSha256OfBytes(pre)) << c.code;
    }
}

TEST(SighashTests, LegacyTruncatedPushAfterSeparator)
{
    const CMutableTransaction tx = ThreeInTwoOut();
    // 51 ab 4c 05 aa: one separator; the truncated push stops reading after "4c 05".
    // The length prefix counts 5 - 1 = 4 bytes, the bytes written are 51 and 4c 05.
    auto preimage = [&](const Bytes& written) {
        // The script field arrives ready-made, length prefix included, and is copied as it is.
        // This lets the caller state a prefix that disagrees with the number of bytes after it.
        Bytes pre = Hex("02000000" "03");
        for (unsigned char i = 0; i < 3; ++i) {
            pre.insert(pre.end(), 32, static_cast<unsigned char>(0x10 + i));
            Bytes n = Hex("00000000");
            n[0] = i;
            pre.insert(pre.end(), n.begin(), n.end());
            const Bytes script = i == 0 ? written : Hex("00");
            pre.insert(pre.end(), script.begin(), script.end());
            Bytes seq = Hex("f0ffffff");
            seq[0] = static_cast<unsigned char>(0xf0 + i);
            pre.insert(pre.end(), seq.begin(), seq.end());
        }
        for (const Bytes& b : {Hex("02" "e803000000000000" "0151"), Hex("d007000000000000" "16" "0014" + std::string(40, 'a')),
                               Hex("44332211"), Hex("01000000")}) {
            pre.insert(pre.end(), b.begin(), b.end());
        }
        return DoubleSha256OfBytes(pre);
    };
    // The prefix says 4 but three bytes follow, and the sequence comes directly after them. The
    // digest is a consensus matter, so a rewrite of the script serializer has to reproduce this
    // exact form.
    EXPECT_EQ(TransactionSignatureHash(ScriptHex("51ab4c05aa"), tx, 0, SIGHASH_ALL, 0, SigVersion::BASE),
              preimage(Hex("04" "51" "4c05")));
}

TEST(SighashTests, SegwitV0HashTypes)
{
    const CMutableTransaction tx = ThreeInTwoOut();
    const CScript code = ScriptHex("51");
    // The amount 5000 is 0x1388, hence 8813000000000000 in the layout.
    auto digest = [&](unsigned int in, int type) {
        return TransactionSignatureHash(code, tx, in, type, 5000, SigVersion::WITNESS_V0);
    };
    // SINGLE past the outputs is not special here: the outputs hash is zero.
    Bytes pre = Hex("02000000");
    const uint256 prevouts = Sha256OfUint256(HashAllPrevouts(tx));
    pre.insert(pre.end(), prevouts.begin(), prevouts.end());
    pre.insert(pre.end(), 32, 0); // sequences: zero for SINGLE
    // The outpoint of input 2 is 32 bytes of 0x12 and index 2. Its own sequence f2ffffff is still
    // written, although the hash over all sequences is zero.
    pre.insert(pre.end(), 32, 0x12);
    for (const Bytes& b : {Hex("02000000"), Hex("0151"), Hex("8813000000000000"), Hex("f2ffffff")}) {
        pre.insert(pre.end(), b.begin(), b.end());
    }
    pre.insert(pre.end(), 32, 0); // outputs: none at index 2
    for (const Bytes& b : {Hex("44332211"), Hex("03000000")}) pre.insert(pre.end(), b.begin(), b.end());
    EXPECT_EQ(digest(2, SIGHASH_SINGLE), DoubleSha256OfBytes(pre));
    // Every type and input position gives its own digest.
    std::vector<uint256> seen;
    // Three inputs by six types make 18 digests, each compared with those before it. Input 2 with
    // SINGLE is among them and stays distinct because the message holds its outpoint.
    for (unsigned int in = 0; in < 3; ++in) {
        for (int type : {1, 2, 3, 0x81, 0x82, 0x83}) {
            const uint256 d = digest(in, type);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), d), 0) << in << " " << type;
            seen.push_back(d);
        }
    }
}

// The cache is filled only for the kinds of spend the transaction has.
TEST(SighashTests, PrecomputedDetection)
{
    CMutableTransaction tx = ThreeInTwoOut();
    // Entry i is the output that input i spends: input 1 gets a Taproot output (version 1, 32
    // bytes), inputs 0 and 2 get P2WPKH.
    std::vector<CTxOut> spent(3);
    for (CTxOut& out : spent) {
        out.nValue = 7;
        out.scriptPubKey = ScriptHex("0014" + std::string(40, 'b'));
    }
    spent[1].scriptPubKey = ScriptHex("5120" + std::string(64, 'c'));

    {
        PrecomputedTxData none;
        // A copy goes in, so spent stays usable for the blocks below. No input has a witness yet,
        // so the outputs are stored but neither set of hashes is marked ready.
        none.Init(tx, std::vector<CTxOut>(spent));
        EXPECT_TRUE(none.m_spent_outputs_ready);
        EXPECT_FALSE(none.m_bip143_ready);
        EXPECT_FALSE(none.m_bip341_taproot_ready);
    }
    // The blocks build on each other: tx gains a witness on the Taproot input here and on a P2WPKH
    // input further down.
    tx.vin[1].scriptWitness.stack = {Bytes(64, 1)};
    {
        PrecomputedTxData taproot_only;
        std::vector<CTxOut> list = spent;
        taproot_only.Init(tx, std::move(list));
        // Init has taken the outputs over, so a caller that moves its list in cannot go on using
        // it.
        EXPECT_TRUE(list.empty());
        EXPECT_FALSE(taproot_only.m_bip143_ready);
        EXPECT_TRUE(taproot_only.m_bip341_taproot_ready);
        // The Taproot fields hold single SHA-256 values, unlike m_bip143_outputs below, which
        // holds the double hash.
        EXPECT_EQ(taproot_only.m_prevouts_sha, HashAllPrevouts(tx));
        EXPECT_EQ(taproot_only.m_spent_amounts_sha, HashSpentAmounts(spent));
    }
    {
        // Without spent outputs every witness input counts as version 0.
        const PrecomputedTxData no_spent(tx);
        // The witness sits on input 1, but without the spent output nothing shows that it is
        // Taproot. The Taproot hashes need amounts and scripts of the spent outputs, so they stay
        // unset.
        EXPECT_TRUE(no_spent.m_bip143_ready);
        EXPECT_FALSE(no_spent.m_bip341_taproot_ready);
        EXPECT_EQ(no_spent.m_bip143_outputs, Sha256OfUint256(HashAllOutputs(tx)));
    }
    tx.vin[2].scriptWitness.stack = {Bytes(1, 1)};
    {
        PrecomputedTxData both;
        both.Init(tx, std::vector<CTxOut>(spent));
        EXPECT_TRUE(both.m_bip143_ready);
        EXPECT_TRUE(both.m_bip341_taproot_ready);
    }
}

// Field order of the BIP341 message, written out for the key path with and without
// ANYONECANPAY, an annex and SINGLE.
TEST(SighashTests, TaprootMessage)
{
    CMutableTransaction tx = ThreeInTwoOut();
    // Without a witness on a Taproot input, Init would leave the Taproot hashes unset and the
    // assertion below would stop the test. The content does not matter, as no signature is
    // verified here.
    tx.vin[1].scriptWitness.stack = {Bytes(64, 1)};
    std::vector<CTxOut> spent(3);
    for (size_t i = 0; i < 3; ++i) {
        spent[i].nValue = 100 + static_cast<CAmount>(i);
        spent[i].scriptPubKey = ScriptHex("5120" + std::string(64, static_cast<char>('a' + i)));
    }
    PrecomputedTxData cache;
    cache.Init(tx, std::vector<CTxOut>(spent));
    ASSERT_TRUE(cache.m_bip341_taproot_ready);

    ScriptExecData exec;
    exec.m_annex_init = true;

    auto tagged = [](const Bytes& msg) {
        // Works on a copy, so each message starts from the state that already holds the tag. The
        // result is one SHA-256, in spite of the writer's name.
        DoubleSha256Writer w = TAGGED_WRITER_TAPSIGHASH;
        w.write(msg.data(), msg.size());
        return w.Sha256Digest();
    };
    auto add = [](Bytes& to, const uint256& h) { to.insert(to.end(), h.begin(), h.end()); };
    auto addhex = [](Bytes& to, const std::string& hex) {
        const Bytes b = Hex(hex);
        to.insert(to.end(), b.begin(), b.end());
    };

    // Default type on input 1.
    Bytes msg = Hex("00" "00" "02000000" "44332211");
    // After epoch 00, type, version and lock time come five hashes in fixed order: outpoints,
    // amounts, scripts, sequences, outputs. Spend type and input index close the message.
    add(msg, cache.m_prevouts_sha);
    add(msg, cache.m_spent_amounts_sha);
    add(msg, cache.m_spent_scripts_sha);
    add(msg, cache.m_sequences_sha);
    add(msg, cache.m_outputs_sha);
    addhex(msg, "00" "01000000");
    uint256 got;
    ASSERT_TRUE(TaprootSignatureHash(got, exec, tx, 1, SIGHASH_DEFAULT, SigVersion::TAPROOT, cache));
    EXPECT_EQ(got, tagged(msg));

    // SINGLE|ANYONECANPAY with an annex on input 1.
    exec.m_annex_present = true;
    std::fill(exec.m_annex_hash.begin(), exec.m_annex_hash.end(), 0x77);
    // The last byte is the spend type, twice the extension flag plus one for an annex: 0 * 2 + 1 =
    // 1 here, and 1 * 2 + 0 = 2 in the Tapscript case.
    msg = Hex("00" "83" "02000000" "44332211" "01");
    // ANYONECANPAY replaces the hashes over the inputs, and the input index, by this input's own
    // data: outpoint, amount 101 (0x65), the 34-byte script (0x22) and the sequence.
    msg.insert(msg.end(), 32, 0x11);
    addhex(msg, "01000000" "6500000000000000" "22" "5120" + std::string(64, 'b') + "f1ffffff");
    add(msg, exec.m_annex_hash);
    // With SINGLE the output hash comes after the annex hash instead of among the common hashes,
    // and covers output 1 alone.
    DoubleSha256Writer ow(STREAM_HASHING, 0);
    ow << tx.vout[1];
    add(msg, ow.Sha256Digest());
    ASSERT_TRUE(TaprootSignatureHash(got, exec, tx, 1, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, SigVersion::TAPROOT, cache));
    EXPECT_EQ(got, tagged(msg));

    // Tapscript adds the leaf hash, the key version and the separator position.
    exec.m_annex_present = false;
    exec.m_tapleaf_hash_init = true;
    std::fill(exec.m_tapleaf_hash.begin(), exec.m_tapleaf_hash.end(), 0x55);
    exec.m_codeseparator_pos_init = true;
    exec.m_codeseparator_pos = 7;
    msg = Hex("00" "02" "02000000" "44332211");
    add(msg, cache.m_prevouts_sha);
    add(msg, cache.m_spent_amounts_sha);
    add(msg, cache.m_spent_scripts_sha);
    add(msg, cache.m_sequences_sha);
    addhex(msg, "02" "00000000");
    add(msg, exec.m_tapleaf_hash);
    addhex(msg, "00" "07000000");
    ASSERT_TRUE(TaprootSignatureHash(got, exec, tx, 0, SIGHASH_NONE, SigVersion::TAPSCRIPT, cache));
    EXPECT_EQ(got, tagged(msg));

    // Undefined types and SINGLE without its output are refused.
    for (uint8_t type : {0x04, 0x80, 0x84, 0xff}) {
        // 0x80 is refused as well: the default type cannot be combined with ANYONECANPAY. The cast
        // makes a failure print a number, since uint8_t is streamed as a character.
        EXPECT_FALSE(TaprootSignatureHash(got, exec, tx, 0, type, SigVersion::TAPROOT, cache)) << int(type);
    }
    // A missing output is a failure here, where the base version returns the number one and
    // version 0 uses a zero hash.
    EXPECT_FALSE(TaprootSignatureHash(got, exec, tx, 2, SIGHASH_SINGLE, SigVersion::TAPROOT, cache));
    EXPECT_FALSE(TaprootSignatureHash(got, exec, tx, 2, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, SigVersion::TAPROOT, cache));
    // The same input passes with ALL, so the refusals above come from SINGLE and not from the
    // index.
    EXPECT_TRUE(TaprootSignatureHash(got, exec, tx, 2, SIGHASH_ALL, SigVersion::TAPROOT, cache));
}

// The MWEB part and the HogEx flag never enter a digest.
TEST(SighashTests, MwebPartNotHashed)
{
    CMutableTransaction tx = ThreeInTwoOut();
    // Both digests must be taken before the flag is set, since the later calls are measured
    // against them.
    const uint256 base = TransactionSignatureHash(ScriptHex("51"), tx, 0, SIGHASH_ALL, 0, SigVersion::BASE);
    const uint256 v0 = TransactionSignatureHash(ScriptHex("51"), tx, 0, SIGHASH_ALL, 9, SigVersion::WITNESS_V0);
    tx.m_is_hogex = true;
    EXPECT_EQ(TransactionSignatureHash(ScriptHex("51"), tx, 0, SIGHASH_ALL, 0, SigVersion::BASE), base);
    EXPECT_EQ(TransactionSignatureHash(ScriptHex("51"), tx, 0, SIGHASH_ALL, 9, SigVersion::WITNESS_V0), v0);
}

} // namespace
