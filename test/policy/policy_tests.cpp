/*
 * Tests the relay policy rules: weight and virtual size, dust thresholds, standard output scripts,
 * whole-transaction standardness, the MWEB rules, and the limits on spent inputs and witnesses.
 * The helpers at the top build scripts, kernels and transactions with filler bytes, since these
 * checks look at shape and size and not at signatures. Tests usually start from a transaction that
 * passes and change one thing, so the reason returned points to that change. Inputs and witnesses
 * are judged against coins held in a MapView behind a cache. Tests that change the global
 * data-carrier settings must put them back, because later tests read them.
 */
#include <policy/policy.h>

#include <coins.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// 3000 per 1000 bytes, that is 3 per byte; the thresholds expected below rest on it.
const CTxFeeRate DUST_RATE(3000);

std::vector<unsigned char> Bytes(size_t n, unsigned char fill) { return std::vector<unsigned char>(n, fill); }

// The push prefix grows with the data, which the size checks below count on: one byte for 75 bytes
// of data, two for 80, three for 300.
CScript Push(const std::vector<unsigned char>& data)
{
    CScript s;
    s.AppendPush(data);
    return s;
}

// 25 bytes: two opcodes, a one-byte push length, the 20-byte hash and two more opcodes.
CScript KeyHashScript()
{
    CScript s;
    s << OP_DUP << OP_HASH160;
    s.AppendPush(Bytes(20, 0x11));
    s << OP_EQUALVERIFY << OP_CHECKSIG;
    return s;
}

CScript WitnessProgram(int version, size_t size, unsigned char fill = 0x22)
{
    CScript s;
    // OP_0 does not sit directly before OP_1 in the opcode table, so version 0 needs its own case.
    // Version 9 gives OP_1 + 8, which is OP_9.
    s.AppendOpcode(version == 0 ? OP_0 : OP_1 + version - 1);
    s.AppendPush(Bytes(size, fill));
    return s;
}

CScript ScriptHashOf()
{
    CScript s;
    s << OP_HASH160;
    s.AppendPush(Bytes(20, 0x33));
    s << OP_EQUAL;
    return s;
}

CScript NullData(size_t pushed)
{
    CScript s;
    s << OP_RETURN;
    s.AppendPush(Bytes(pushed, 0x44));
    return s;
}

// Has the length and prefix of a compressed key, 33 bytes starting with 0x03; nothing here makes
// it a point on the curve.
std::vector<unsigned char> Key(unsigned char fill)
{
    auto k = Bytes(33, fill);
    k[0] = 0x03;
    return k;
}

// m = 0 is allowed so that a test can build a malformed script. n must be at least 1, as OP_1 + n
// - 1 would otherwise not be a number opcode.
CScript Multisig(int m, int n)
{
    CScript s;
    s.AppendOpcode(m == 0 ? OP_0 : OP_1 + m - 1);
    for (int i = 0; i < n; ++i) s.AppendPush(Key(static_cast<unsigned char>(i + 1)));
    s.AppendOpcode(OP_1 + n - 1);
    s << OP_CHECKMULTISIG;
    return s;
}

// The program is 32 copies of the tag, so it has the form of a peg-in but names no kernel built
// here. Use PegInFor where the output has to match a kernel.
CScript PegIn(unsigned char kernel_tag)
{
    return WitnessProgram(9, 32, kernel_tag);
}

std::vector<unsigned char> ScriptBytes(const CScript& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Same form as PegIn, but carrying the kernel's real id, so a transaction holding that kernel
// passes the matching test.
CScript PegInFor(const Kernel& kernel)
{
    CScript s;
    s.AppendOpcode(OP_9);
    s.AppendPush(std::vector<unsigned char>(kernel.GetKernelID().data(), kernel.GetKernelID().data() + 32));
    return s;
}

// With its defaults this passes every standardness check: version 2, a push-only scriptSig and an
// output far above dust. Tests rely on that when they alter a single field.
CMutableTransaction Simple(CScript out_script = KeyHashScript(), CAmount value = 100000)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.vin.emplace_back(COutPoint(uint256S("aa"), 0), Push(Bytes(72, 0x30)));
    tx.vout.emplace_back(value, out_script);
    return tx;
}

// An MWEB kernel whose id differs with tag; optional peg-in and peg-outs.
Kernel MakeKernel(unsigned char tag, std::optional<int64_t> pegin = std::nullopt, std::vector<PegOutCoin> pegouts = {},
                  uint8_t extra_features = 0)
{
    uint8_t features = extra_features;
    // The feature bits are derived from the arguments so that flags and contents agree; extra data
    // is filled in only when its bit was asked for through extra_features.
    if (pegin) features |= Kernel::PEGIN_FEATURE_BIT;
    if (!pegouts.empty()) features |= Kernel::PEGOUT_FEATURE_BIT;
    std::vector<uint8_t> extra;
    if (features & Kernel::EXTRA_DATA_FEATURE_BIT) extra = {1, 2, 3};
    return Kernel(features, std::nullopt, pegin, std::move(pegouts), std::nullopt, std::nullopt, extra,
                  Commitment(std::vector<uint8_t>(33, tag)), Signature());
}

// The range proof is 675 filler bytes and the keys are default-constructed, so the output serves
// the feature test and not proof verification.
Output MakeOutput(uint8_t message_features)
{
    OutputMessage message(message_features, PublicKey(), 0, 0, BigInt<16>(), {});
    return Output(Commitment(std::vector<uint8_t>(33, 0x09)), PublicKey(), PublicKey(), message,
                  std::make_shared<RangeProof>(std::vector<uint8_t>(675, 1)), Signature());
}

Input MakeInput(uint8_t features)
{
    std::optional<PublicKey> key;
    // Bit 1 goes with the input key and bit 2 with extra data, so each field is present exactly
    // when its bit is set.
    if (features & 1) key = PublicKey();
    std::vector<uint8_t> extra;
    if (features & 2) extra = {7};
    return Input(features, mw::Hash(), Commitment(), key, PublicKey(), extra, Signature());
}

mw::Transaction::CPtr Mweb(std::vector<Kernel> kernels, std::vector<Input> inputs = {}, std::vector<Output> outputs = {})
{
    return std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(),
                                                   TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
}

// Returns the refusal reason, or "untouched" if the transaction passes. The inner expectation
// checks both directions: success must not write to the reason, and failure must replace it.
std::string Reason(const CMutableTransaction& tx, bool permit_bare_multisig = true)
{
    std::string reason = "untouched";
    const bool ok = CheckStandardTransaction(CTransaction(tx), permit_bare_multisig, DUST_RATE, reason);
    EXPECT_EQ(ok, reason == "untouched");
    return reason;
}

// The backing store for the coin cache. A miss returns false and leaves the output argument as it
// was.
class MapView : public CCoinsView
{
public:
    std::map<COutPoint, ChainCoin> coins;
    bool FindCoin(const COutPoint& o, ChainCoin& coin) const override
    {
        auto it = coins.find(o);
        if (it == coins.end()) return false;
        coin = it->second;
        return true;
    }
};

} // namespace

TEST(PolicyTests, WeightAndVirtualSize)
{
    // 192 bytes, no witness: weight 4 x 192.
    CMutableTransaction legacy;
    CScript sig = Push(Bytes(75, 1));
    sig.AppendPush(Bytes(30, 1));
    legacy.vin.emplace_back(COutPoint(uint256S("01"), 0), sig);
    legacy.vout.emplace_back(1, KeyHashScript());
    ASSERT_EQ(legacy.vin[0].scriptSig.size(), 107u);
    EXPECT_EQ(TransactionWeight(CTransaction(legacy)), 768);
    EXPECT_EQ(TransactionVirtualSize(CTransaction(legacy)), 192);

    // 82 base bytes and 110 witness bytes (marker, flag and a 72- and a 33-byte item).
    CMutableTransaction segwit;
    segwit.vin.emplace_back(COutPoint(uint256S("01"), 0));
    segwit.vin[0].scriptWitness.stack = {Bytes(72, 1), Bytes(33, 2)};
    segwit.vout.emplace_back(1, WitnessProgram(0, 20));
    // Base bytes count four times and witness bytes once: 3 x 82 + 192 = 438, which rounds up to
    // 110 virtual bytes.
    EXPECT_EQ(TransactionWeight(CTransaction(segwit)), 3 * 82 + 192);
    EXPECT_EQ(TransactionVirtualSize(CTransaction(segwit)), 110);
    // A signature-operation cost above the weight decides.
    EXPECT_EQ(TransactionVirtualSize(CTransaction(segwit), 100, 20), 500);

    struct Case {
        int64_t weight, cost;
        unsigned int per_op;
        int64_t vsize;
    };
    // The larger of weight and cost times per_op is divided by four, rounding up: 561 gives 141,
    // and {7, 1, 9} uses 9 and gives 3. The last case has a product far beyond 64 bits and must
    // saturate, not wrap.
    for (const Case& c : std::vector<Case>{{561, 0, 0, 141}, {90, 5, 20, 25}, {0, 0, 0, 0}, {4, 0, 0, 1}, {5, 0, 0, 2},
                                           {8, 1, 8, 2}, {7, 1, 9, 3},
                                           {0, std::numeric_limits<int64_t>::max(), 0xffffffff,
                                            std::numeric_limits<int64_t>::max()}}) {
        EXPECT_EQ(VirtualSizeFromWeight(c.weight, c.cost, c.per_op), c.vsize) << c.weight << " " << c.cost;
    }

    // One input alone: 4 x (36 + 1 + 107 + 4) plus its witness stack.
    CTxIn in = legacy.vin[0];
    // 4 x 148 = 592, plus one byte for the count of an empty witness stack, makes 593 and so 149
    // virtual bytes.
    EXPECT_EQ(InputVirtualSize(in), (593 + 3) / 4);
    in.scriptWitness.stack = {Bytes(72, 1), Bytes(33, 2)};
    // The stack takes 1 + 73 + 34 = 108 bytes: the item count, then each item with its length
    // byte.
    EXPECT_EQ(InputVirtualSize(in), (4 * 148 + 108 + 3) / 4);
    EXPECT_EQ(InputVirtualSize(in, 100, 20), 500);
}

TEST(PolicyTests, MwebWeight)
{
    const PegOutCoin pegout(5000, WitnessProgram(0, 20));
    CMutableTransaction only;
    only.m_mweb_tx = Mweb({MakeKernel(1, 700, {pegout})});
    // Peg-outs alone; peg-ins do not count without transparent parts.
    EXPECT_EQ(TransactionWeight(CTransaction(only)), 4 * (8 + 1 + 22));

    CMutableTransaction mixed = Simple();
    const int64_t transparent = TransactionWeight(CTransaction(mixed));
    mixed.m_mweb_tx = Mweb({MakeKernel(1, 700, {pegout}), MakeKernel(2, 800)});
    // Once there are transparent parts, both kernels' peg-ins count, along with the one peg-out at
    // 124.
    EXPECT_EQ(TransactionWeight(CTransaction(mixed)), 124 + 2 * PEGIN_WEIGHT + transparent);

    // Peg-out scripts of 253 bytes and more take a three-byte length.
    CMutableTransaction long_pegout;
    long_pegout.m_mweb_tx = Mweb({MakeKernel(3, std::nullopt, {PegOutCoin(1, CScript(Push(Bytes(300, 1))))})});
    // The pushed script is 3 + 300 = 303 bytes. Amount and length prefix take 8 + 3 = 11 bytes,
    // which times four is the 44.
    EXPECT_EQ(TransactionWeight(CTransaction(long_pegout)), 44 + 4 * 303);
}

TEST(PolicyTests, DustThresholds)
{
    struct Case {
        CScript script;
        CTxFeeRate rate;
        CAmount threshold;
    };
    // One byte over the 10000-byte script limit, which makes the output unspendable, so its
    // threshold is zero like that of OP_RETURN.
    std::vector<unsigned char> huge(10001, OP_NOP);
    // The threshold prices the output plus the input that would later spend it. A key-hash output
    // is 34 bytes and its input 148, so 182 x 3 = 546; a witness input counts as 67, so (31 + 67)
    // x 3 = 294.
    const std::vector<Case> cases{
        {KeyHashScript(), DUST_RATE, 546},
        {WitnessProgram(0, 20), DUST_RATE, 294},
        {WitnessProgram(0, 32), DUST_RATE, (43 + 67) * 3},
        {WitnessProgram(1, 32), DUST_RATE, (43 + 67) * 3},
        {CScript() << OP_RETURN, DUST_RATE, 0},
        {NullData(80), DUST_RATE, 0},
        {CScript(huge.begin(), huge.end()), DUST_RATE, 0},
        {KeyHashScript(), CTxFeeRate(0), 0},
        {KeyHashScript(), CTxFeeRate(1), 1},  // 182 bytes at 1 per 1000: the minimum of one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeDustThreshold(CTxOut(1, c.script), c.rate), c.threshold) << c.script.size();
    }
    // The threshold itself is not dust: 545 is below it and 546 passes. A zero-value data output
    // is not dust either, since its threshold is zero.
    EXPECT_TRUE(IsBelowDustThreshold(CTxOut(545, KeyHashScript()), DUST_RATE));
    EXPECT_FALSE(IsBelowDustThreshold(CTxOut(546, KeyHashScript()), DUST_RATE));
    EXPECT_FALSE(IsBelowDustThreshold(CTxOut(0, NullData(10)), DUST_RATE));
}

TEST(PolicyTests, StandardScripts)
{
    struct Case {
        CScript script;
        bool standard;
        ScriptTemplate type;
    };
    // The template is reported even for a refused script: 2-of-4 is recognised as multisig but has
    // more than three keys, while 0-of-1 is not recognised at all.
    const std::vector<Case> cases{
        {KeyHashScript(), true, ScriptTemplate::PUBKEYHASH},
        {ScriptHashOf(), true, ScriptTemplate::SCRIPTHASH},
        {WitnessProgram(0, 20), true, ScriptTemplate::WITNESS_V0_KEYHASH},
        {WitnessProgram(1, 32), true, ScriptTemplate::WITNESS_V1_TAPROOT},
        {WitnessProgram(5, 20), true, ScriptTemplate::WITNESS_UNKNOWN},
        {PegIn(1), true, ScriptTemplate::WITNESS_MWEB_PEGIN},
        {WitnessProgram(8, 32), true, ScriptTemplate::WITNESS_MWEB_HOGADDR},
        {Multisig(1, 1), true, ScriptTemplate::MULTISIG},
        {Multisig(2, 3), true, ScriptTemplate::MULTISIG},
        {Multisig(3, 3), true, ScriptTemplate::MULTISIG},
        {Multisig(2, 4), false, ScriptTemplate::MULTISIG},
        {Multisig(0, 1), false, ScriptTemplate::NONSTANDARD},
        {NullData(80), true, ScriptTemplate::NULL_DATA},   // 83 bytes
        {NullData(81), false, ScriptTemplate::NULL_DATA},  // 84 bytes
        {CScript() << OP_RETURN, true, ScriptTemplate::NULL_DATA},
        {CScript() << OP_NOP, false, ScriptTemplate::NONSTANDARD},
        {CScript(), false, ScriptTemplate::NONSTANDARD},
    };
    for (const auto& c : cases) {
        ScriptTemplate type;
        EXPECT_EQ(IsStandardScript(c.script, type), c.standard) << ScriptTemplateName(c.type);
        EXPECT_EQ(type, c.type);
    }
    // These settings are process-wide, so both are restored before the test ends. The checks in
    // between are EXPECT and not ASSERT, so a failure does not skip the restoring.
    g_accept_data_carrier = false;
    ScriptTemplate type;
    EXPECT_FALSE(IsStandardScript(NullData(1), type));
    g_accept_data_carrier = true;
    // The limit covers the whole script and not just the data: 9 pushed bytes make 1 + 1 + 9 = 11
    // and fail, 8 make exactly 10 and pass.
    g_max_data_carrier_bytes = 10;
    EXPECT_FALSE(IsStandardScript(NullData(9), type));
    EXPECT_TRUE(IsStandardScript(NullData(8), type));
    g_max_data_carrier_bytes = DEFAULT_MAX_DATA_CARRIER_BYTES;
}

TEST(PolicyTests, StandardTransactionReasons)
{
    EXPECT_EQ(Reason(Simple()), "untouched");

    for (int32_t version : {1, 2}) {
        auto tx = Simple();
        tx.nVersion = version;
        EXPECT_EQ(Reason(tx), "untouched") << version;
    }
    for (int32_t version : {0, 3, -1}) {
        auto tx = Simple();
        tx.nVersion = version;
        EXPECT_EQ(Reason(tx), "version") << version;
    }

    {
        // Weight 4 x 99999 + 4 (a five-byte script length) with an empty witness item; one more witness byte passes the limit.
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256S("aa"), 0));
        tx.vin[0].scriptWitness.stack = {{}};
        // Around the script are 64 base bytes: version 4, input count 1, input 41, output count 1,
        // amount 8, script length 5 and lock time 4. With 99935 that makes 99999.
        std::vector<unsigned char> big(99935, OP_NOP);
        tx.vout.emplace_back(1, CScript(big.begin(), big.end()));
        ASSERT_EQ(TransactionWeight(CTransaction(tx)), 400000);
        // The NOP script is not standard, so getting this reason at exactly 400000 shows that the
        // size check let the transaction through.
        EXPECT_EQ(Reason(tx), "scriptpubkey");
        tx.vin[0].scriptWitness.stack = {{0x01}};
        ASSERT_EQ(TransactionWeight(CTransaction(tx)), 400001);
        EXPECT_EQ(Reason(tx), "tx-size");
    }

    {
        // 1650 bytes of pushes pass; 1651 bytes fail on size before push-only.
        CScript pushes;
        // 21 pushes of 76 bytes give 1596, and the last one adds 54 for a total of 1650.
        for (int i = 0; i < 21; ++i) pushes.AppendPush(Bytes(75, 1));
        pushes.AppendPush(Bytes(53, 1));
        ASSERT_EQ(pushes.size(), 1650u);
        auto tx = Simple();
        tx.vin[0].scriptSig = pushes;
        EXPECT_EQ(Reason(tx), "untouched");
        // The added OP_NOP breaks both the size and the push-only rule, so the reason shows which
        // is tested first.
        tx.vin[0].scriptSig << OP_NOP;
        EXPECT_EQ(Reason(tx), "scriptsig-size");
        tx.vin[0].scriptSig = CScript() << OP_1 << OP_NOP;
        EXPECT_EQ(Reason(tx), "scriptsig-not-pushonly");
    }

    {
        auto tx = Simple(CScript() << OP_NOP);
        EXPECT_EQ(Reason(tx), "scriptpubkey");
        tx = Simple(Multisig(2, 3));
        EXPECT_EQ(Reason(tx, true), "untouched");
        EXPECT_EQ(Reason(tx, false), "bare-multisig");
        tx = Simple(Multisig(2, 4));
        EXPECT_EQ(Reason(tx, true), "scriptpubkey");
        // The script test comes before the bare-multisig test, so too many keys gives the same
        // reason whatever the flag.
        EXPECT_EQ(Reason(tx, false), "scriptpubkey");
        tx = Simple(KeyHashScript(), 545);
        EXPECT_EQ(Reason(tx), "dust");
        tx = Simple(KeyHashScript(), 546);
        EXPECT_EQ(Reason(tx), "untouched");
    }

    {
        auto tx = Simple();
        tx.vout.emplace_back(0, NullData(80));
        EXPECT_EQ(Reason(tx), "untouched");  // null data is never dust
        // One data output is allowed and a second is refused, although each is standard on its
        // own.
        tx.vout.emplace_back(0, NullData(80));
        EXPECT_EQ(Reason(tx), "multi-op-return");
        tx.vout.pop_back();
        tx.vout[1].scriptPubKey = NullData(81);
        EXPECT_EQ(Reason(tx), "scriptpubkey");
        g_accept_data_carrier = false;
        tx.vout[1].scriptPubKey = NullData(1);
        EXPECT_EQ(Reason(tx), "scriptpubkey");
        g_accept_data_carrier = true;
    }

    {
        // Peg-outs are tested like outputs.
        const Kernel dusty = MakeKernel(1, 1000, {PegOutCoin(100, KeyHashScript())});
        // The output carries this kernel's id, so the MWEB matching cannot be the cause of a
        // refusal and the reason must come from the peg-out.
        auto tx = Simple(PegInFor(dusty));
        tx.m_mweb_tx = Mweb({dusty});
        EXPECT_EQ(Reason(tx), "dust");
        const Kernel odd = MakeKernel(1, 1000, {PegOutCoin(100000, CScript() << OP_NOP)});
        tx = Simple(PegInFor(odd));
        tx.m_mweb_tx = Mweb({odd});
        EXPECT_EQ(Reason(tx), "scriptpubkey");
        const Kernel good = MakeKernel(1, 1000, {PegOutCoin(100000, KeyHashScript())});
        tx = Simple(PegInFor(good));
        tx.m_mweb_tx = Mweb({good});
        // The output pays 100000 while the kernel pegs in 1000, and the transaction still passes:
        // this test matches by kernel id and not by amount.
        EXPECT_EQ(Reason(tx), "untouched");
        // Peg-in outputs that do not match the kernels are refused last.
        tx = Simple(PegIn(1));
        tx.m_mweb_tx = Mweb({good});
        EXPECT_EQ(Reason(tx), "kernel-mismatch");
    }
}

TEST(PolicyTests, MwebStandardness)
{
    // Works like Reason, but calls the MWEB check alone, so no transparent rule can refuse first.
    const auto mweb_reason = [](const CMutableTransaction& m) {
        std::string reason = "untouched";
        const bool ok = CheckStandardMWEB(CTransaction(m), reason);
        EXPECT_EQ(ok, reason == "untouched");
        return reason;
    };
    // The peg-in script commits to kernel 1's id.
    const CScript pegin = PegInFor(MakeKernel(1, 1000));
    CMutableTransaction tx = Simple(pegin);

    EXPECT_EQ(mweb_reason(tx), "kernel-mismatch");  // no MWEB part
    tx.m_mweb_tx = Mweb({MakeKernel(1, 1000)});
    EXPECT_EQ(mweb_reason(tx), "untouched");
    tx.vout.push_back(tx.vout[0]);  // the same kernel twice
    EXPECT_EQ(mweb_reason(tx), "untouched");
    // The match runs both ways: kernel 2 has no peg-in output naming it, so its presence alone is
    // enough for a mismatch.
    tx.m_mweb_tx = Mweb({MakeKernel(1, 1000), MakeKernel(2)});
    EXPECT_EQ(mweb_reason(tx), "kernel-mismatch");

    // Transparent inputs, an MWEB part and no transparent outputs: any kernel mismatches.
    CMutableTransaction in_only;
    in_only.vin.emplace_back(COutPoint(uint256S("aa"), 0));
    in_only.m_mweb_tx = Mweb({MakeKernel(3)});
    EXPECT_EQ(mweb_reason(in_only), "kernel-mismatch");

    // MWEB-only: features alone are tested.
    CMutableTransaction only;
    // Passing features here are 0 or 1 for inputs and 1 for outputs. The cases that follow change
    // one part at a time: an output without that bit, then an input and a kernel with extra data.
    only.m_mweb_tx = Mweb({MakeKernel(4)}, {MakeInput(0), MakeInput(1)}, {MakeOutput(1)});
    EXPECT_EQ(mweb_reason(only), "untouched");
    only.m_mweb_tx = Mweb({MakeKernel(4)}, {}, {MakeOutput(0)});
    EXPECT_EQ(mweb_reason(only), "non-standard-mweb-tx");
    only.m_mweb_tx = Mweb({MakeKernel(4)}, {MakeInput(2)}, {MakeOutput(1)});
    EXPECT_EQ(mweb_reason(only), "non-standard-mweb-tx");
    only.m_mweb_tx = Mweb({MakeKernel(4, std::nullopt, {}, Kernel::EXTRA_DATA_FEATURE_BIT)});
    EXPECT_EQ(mweb_reason(only), "non-standard-mweb-tx");

    // CheckStandardTransaction ends with the MWEB test.
    CMutableTransaction no_mweb = Simple(pegin);
    std::string reason;
    EXPECT_FALSE(CheckStandardTransaction(CTransaction(no_mweb), true, DUST_RATE, reason));
    EXPECT_EQ(reason, "kernel-mismatch");
}

TEST(PolicyTests, StandardInputs)
{
    MapView base;
    CCoinsViewCache view(&base);
    // The outputs are fixed because only the spent coin and the scriptSig matter to these checks.
    const auto spending = [](const COutPoint& o, CScript script_sig = CScript()) {
        CMutableTransaction tx;
        tx.vin.emplace_back(o, std::move(script_sig));
        tx.vout.emplace_back(1000, KeyHashScript());
        return CTransaction(tx);
    };
    const auto add = [&](unsigned char tag, CScript script) {
        // Builds a hex id from a letter a to f and the tag, so tag 1 gives "b1". Different tags
        // give different outpoints, and each coin enters base before the view is first asked for
        // it.
        const COutPoint o(uint256S(std::string(1, char('a' + tag % 6)) + std::to_string(tag)), tag);
        base.coins[o] = ChainCoin(CTxOut(1000, std::move(script)), 1, false, false);
        return o;
    };

    EXPECT_FALSE(HasStandardInputs(spending(COutPoint(uint256S("99"), 0)), view, true));  // missing coin
    EXPECT_TRUE(HasStandardInputs(spending(add(1, KeyHashScript())), view, false));
    EXPECT_FALSE(HasStandardInputs(spending(add(2, CScript() << OP_NOP)), view, true));
    // Stricter than for outputs: an unknown witness version may be paid to, as StandardScripts
    // shows, but spending one is refused.
    EXPECT_FALSE(HasStandardInputs(spending(add(3, WitnessProgram(4, 20))), view, true));
    const COutPoint taproot = add(4, WitnessProgram(1, 32));
    EXPECT_TRUE(HasStandardInputs(spending(taproot), view, true));
    // The last argument decides whether taproot spends are accepted; the same coin passes with
    // true and fails with false.
    EXPECT_FALSE(HasStandardInputs(spending(taproot), view, false));

    const COutPoint p2sh = add(5, ScriptHashOf());
    CScript redeem15, redeem16;
    // Each OP_CHECKSIG counts as one signature operation, and a redeem script may hold at most 15.
    for (int i = 0; i < 15; ++i) redeem15 << OP_CHECKSIG;
    redeem16 = redeem15;
    redeem16 << OP_CHECKSIG;
    // The redeem script is the last item the scriptSig pushes. It does not hash to the filler in
    // the output, and the check still passes, as it counts operations without verifying the hash.
    EXPECT_TRUE(HasStandardInputs(spending(p2sh, Push(ScriptBytes(redeem15))), view, true));
    EXPECT_FALSE(HasStandardInputs(spending(p2sh, Push(ScriptBytes(redeem16))), view, true));
    EXPECT_FALSE(HasStandardInputs(spending(p2sh), view, true));                            // empty stack
    EXPECT_FALSE(HasStandardInputs(spending(p2sh, CScript() << OP_RETURN), view, true));     // evaluation fails

    CMutableTransaction coinbase;
    // The null outpoint marks a coinbase, which passes without a coin look-up. The transaction
    // after it has no transparent inputs, so there is nothing to refuse.
    coinbase.vin.emplace_back(COutPoint(), CScript() << OP_NOP);
    EXPECT_TRUE(HasStandardInputs(CTransaction(coinbase), view, false));
    CMutableTransaction none;
    none.m_mweb_tx = Mweb({MakeKernel(1)});
    EXPECT_TRUE(HasStandardInputs(CTransaction(none), view, false));
}

TEST(PolicyTests, StandardWitnesses)
{
    MapView base;
    CCoinsViewCache view(&base);
    const COutPoint p2wsh(uint256S("01"), 0), taproot(uint256S("02"), 0), p2sh(uint256S("03"), 0),
        plain(uint256S("04"), 0), keyhash(uint256S("05"), 0);
    base.coins[p2wsh] = ChainCoin(CTxOut(1, WitnessProgram(0, 32)), 1, false, false);
    base.coins[taproot] = ChainCoin(CTxOut(1, WitnessProgram(1, 32)), 1, false, false);
    base.coins[p2sh] = ChainCoin(CTxOut(1, ScriptHashOf()), 1, false, false);
    base.coins[plain] = ChainCoin(CTxOut(1, KeyHashScript()), 1, false, false);
    base.coins[keyhash] = ChainCoin(CTxOut(1, WitnessProgram(0, 20)), 1, false, false);

    using Stack = std::vector<std::vector<unsigned char>>;
    // Spends one coin with the given stack and scriptSig. Script and program hashes need not match
    // the filler in the coins, because only the form and sizes are judged.
    const auto ok = [&](const COutPoint& o, Stack stack, CScript script_sig = CScript()) {
        CMutableTransaction tx;
        tx.vin.emplace_back(o, std::move(script_sig));
        tx.vin[0].scriptWitness.stack = std::move(stack);
        tx.vout.emplace_back(1000, KeyHashScript());
        return HasStandardWitnesses(CTransaction(tx), view);
    };
    const auto items = [](size_t count, size_t size) { return Stack(count, Bytes(size, 1)); };
    // Appends the item that decides the case: the script for version 0, or the annex or control
    // block for version 1.
    const auto with_last = [](Stack s, std::vector<unsigned char> last) {
        s.push_back(std::move(last));
        return s;
    };

    // Version 0 script hash: at most 100 items of at most 80 bytes before a script of at most 3600.
    EXPECT_TRUE(ok(p2wsh, with_last(items(100, 80), Bytes(3600, 0x51))));
    EXPECT_FALSE(ok(p2wsh, with_last(items(101, 1), Bytes(10, 0x51))));
    EXPECT_FALSE(ok(p2wsh, with_last(items(1, 81), Bytes(10, 0x51))));
    EXPECT_FALSE(ok(p2wsh, with_last(items(1, 1), Bytes(3601, 0x51))));
    // The same limits through a P2SH wrapper.
    const CScript wrapped_sig = Push(ScriptBytes(WitnessProgram(0, 32)));
    EXPECT_TRUE(ok(p2sh, with_last(items(2, 80), Bytes(10, 0x51)), wrapped_sig));
    EXPECT_FALSE(ok(p2sh, with_last(items(2, 81), Bytes(10, 0x51)), wrapped_sig));
    EXPECT_FALSE(ok(p2sh, items(1, 1), CScript() << OP_RETURN));
    EXPECT_FALSE(ok(p2sh, items(1, 1)));  // nothing on the stack
    // A witness on an output that is no witness program.
    EXPECT_FALSE(ok(plain, items(1, 1)));
    // Other programs are not limited.
    EXPECT_TRUE(ok(keyhash, items(2, 500)));

    // Version 1: the annex, an empty control block and tapscript item sizes.
    EXPECT_TRUE(ok(taproot, items(1, 200)));
    EXPECT_TRUE(ok(taproot, {Bytes(1, 0x50)}));  // a single item is a key-path signature
    // With two or more items, a last item that starts with 0x50 is an annex and is refused. The
    // lone 0x50 above is not one.
    EXPECT_FALSE(ok(taproot, with_last(items(1, 64), {0x50, 1})));
    // The last of several items is taken as the control block, and it must not be empty.
    EXPECT_FALSE(ok(taproot, with_last(items(1, 64), {})));
    // A script-path stack is ordered as arguments, script, control block. Only the arguments are
    // held to 80 bytes, so the 200-byte script passes.
    Stack tapscript = items(2, 80);
    tapscript.push_back(Bytes(200, 0x51));  // the script may be large
    // The lowest bit is a parity flag and is masked off: 0xc1 gives leaf version 0xc0, tapscript,
    // whereas 0xc2 stays 0xc2.
    tapscript.push_back({0xc1, 2});  // control block of a tapscript leaf
    EXPECT_TRUE(ok(taproot, tapscript));
    // One byte over the limit for an argument; it stays in place for the next case, where a
    // different leaf version makes it acceptable.
    tapscript[0] = Bytes(81, 1);
    EXPECT_FALSE(ok(taproot, tapscript));
    tapscript.back()[0] = 0xc2;  // another leaf version: not limited
    EXPECT_TRUE(ok(taproot, tapscript));
    // Version 1 inside P2SH is not a taproot spend.
    const CScript wrapped_taproot = Push(ScriptBytes(WitnessProgram(1, 32)));
    // The same kind of trailing 0x50 item that counts as an annex in a direct taproot spend is
    // accepted here.
    EXPECT_TRUE(ok(p2sh, with_last(items(1, 64), {0x50}), wrapped_taproot));

    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    // 200 items of 200 bytes would break the version 0 limits, but a coinbase is accepted before
    // its witness is examined.
    coinbase.vin[0].scriptWitness.stack = items(200, 200);
    EXPECT_TRUE(HasStandardWitnesses(CTransaction(coinbase), view));
}
