/*
 * Builds small transactions, bodies, headers and blocks from counting byte patterns and checks
 * their wire bytes, hashes, sort order, weight and sums. The Make helpers supply the parts,
 * SampleTransaction joins them into one transaction with optional parts present, and Read and
 * ReadTxError pass bytes back through ReadMwebTransaction. Expected bytes are mostly put together
 * by hand with Append, so a change to the wire format shows up here as a mismatch. The tests share
 * no state; each builds its own values from the helpers.
 */
#include <mw/common/Hasher.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/TxBody.h>

#include <streams.h>

#include "mwlib/models/mw_model_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

// JoinKernelTexts takes the kernel text from the chain model; a stand-in with
// the same shape serves here.
std::string FormatKernelText(const Kernel& kernel)
{
    // Four hex digits are the first two bytes of the kernel id, enough to tell the two kernels in
    // the joining test apart.
    return "kern(" + kernel.GetKernelID().ToHex().substr(0, 4) + ")";
}

using namespace mw_model_test;

namespace {

// Ids made here differ in their first byte alone, so that byte decides how they sort and whether
// two are equal.
mw::Hash IdStartingWith(uint8_t first)
{
    std::vector<uint8_t> bytes(32, 0x55);
    bytes[0] = first;
    return mw::Hash(bytes);
}

// Bit 0x01 adds the optional key by itself, but extra data does not set its own bit: a caller that
// passes extra must also pass 0x02 in features, as in MakeInput(0x01, 0x03, Bytes(9, 5)).
Input MakeInput(uint8_t first, uint8_t features = 0, std::vector<uint8_t> extra = {})
{
    std::optional<PublicKey> key;
    if (features & 0x01) key = PublicKey(Bytes(0x02, 33));
    return Input(features, IdStartingWith(first), Commitment(Bytes(first, 33)), key, PublicKey(Bytes(0x03, 33)),
                 std::move(extra), Signature(Bytes(first, 64)));
}

// As with inputs, extra data needs bit 0x02 set by the caller. The seed varies the commitment,
// keys, proof and signature, while the message differs only through its features and extra data.
Output MakeOutput(uint8_t seed, uint8_t msg_features = 0x01, std::vector<uint8_t> extra = {})
{
    OutputMessage message(msg_features, PublicKey(Bytes(0x02, 33)), 1, 2, BigInt<16>(Bytes(3, 16)), std::move(extra));
    return Output(Commitment(Bytes(seed, 33)), PublicKey(Bytes(seed, 33)), PublicKey(Bytes(seed, 33)),
                  std::move(message), std::make_shared<const RangeProof>(Bytes(seed, 675)), Signature(Bytes(seed, 64)));
}

// The features byte is worked out from the arguments, so it always agrees with the parts present.
// A kernel that announces an empty list, or has an unknown bit set, cannot be made here and has to
// be read from raw bytes.
Kernel MakeKernel(uint8_t seed, std::optional<int64_t> fee, std::optional<int64_t> pegin = std::nullopt,
                  std::vector<PegOutCoin> pegouts = {}, std::optional<int32_t> lock_height = std::nullopt,
                  bool stealth = false, std::vector<uint8_t> extra = {})
{
    // The optionals are tested for presence, not value, so a fee or peg-in of 0 still sets its
    // bit. Fee, peg-in, one peg-out, lock height and stealth key together give 0x01 + 0x02 + 0x04
    // + 0x08 + 0x10 = 0x1F.
    const uint8_t features = (fee ? 0x01 : 0) | (pegin ? 0x02 : 0) | (pegouts.empty() ? 0 : 0x04) |
                             (lock_height ? 0x08 : 0) | (stealth ? 0x10 : 0) | (extra.empty() ? 0 : 0x20);
    std::optional<PublicKey> excess_key;
    if (stealth) excess_key = PublicKey(Bytes(0x02, 33));
    return Kernel(features, fee, pegin, std::move(pegouts), lock_height, excess_key, std::move(extra),
                  Commitment(Bytes(seed, 33)), Signature(Bytes(seed, 64)));
}

CScript Script(size_t len)
{
    std::vector<uint8_t> bytes(len, 0x51);
    return CScript(bytes.begin(), bytes.end());
}

mw::Transaction::CPtr Read(const std::vector<uint8_t>& bytes, size_t* left = nullptr)
{
    CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Transaction::CPtr tx;
    ReadMwebTransaction(stream, tx);
    // Bytes after the transaction are not an error here; a caller that wants the input used up
    // passes left and compares it with 0.
    if (left) *left = stream.size();
    return tx;
}

// An empty result means the read went through. Exceptions other than std::ios_base::failure are
// not caught, so they fail the calling test.
std::string ReadTxError(const std::vector<uint8_t>& bytes)
{
    try {
        Read(bytes);
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

// The inputs are handed over with id 0x02 before 0x01, so Create has something to sort. One input
// and one output carry extra data, and the second kernel has features 0x1F.
mw::Transaction::CPtr SampleTransaction()
{
    return mw::Transaction::Create(BlindingFactor(Bytes(0xA0, 32)), BlindingFactor(Bytes(0xB0, 32)),
                                   {MakeInput(0x02, 0x01), MakeInput(0x01, 0x03, Bytes(9, 5))},
                                   {MakeOutput(0x10), MakeOutput(0x20, 0x03, Bytes(7, 50))},
                                   {MakeKernel(0x30, 5), MakeKernel(0x31, 1, 100, {PegOutCoin(7, Script(22))}, 12, true)});
}

} // namespace

TEST(MwebTransaction, OneKernelLayoutAndHash)
{
    const Kernel kernel = MakeKernel(0x30, 0);
    const auto tx = std::make_shared<const mw::Transaction>(BlindingFactor(Bytes(0xA0, 32)),
                                                            BlindingFactor(Bytes(0xB0, 32)), TxBody({}, {}, {kernel}));
    std::vector<uint8_t> expected = Bytes(0xA0, 32);
    Append(expected, Bytes(0xB0, 32));
    // Three one-byte counts follow the two 32-byte offsets: no inputs, no outputs, one kernel.
    Append(expected, {0x00, 0x00, 0x01});
    Append(expected, kernel.WriteTo());
    EXPECT_EQ(tx->WriteTo(), expected);
    EXPECT_EQ(tx->GetHash(), HashBytes(expected));
    EXPECT_EQ(tx->Describe(), "Tx(" + HashBytes(expected).ToHex() + ")");

    // Starts at 1 so that the check against 0 passes only if Read really stored the remaining
    // size.
    size_t left = 1;
    const auto back = Read(expected, &left);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(back->GetHash(), tx->GetHash());
    EXPECT_EQ(back->WriteTo(), expected);
}

TEST(MwebTransaction, RoundTripKeepsStreamOrder)
{
    const auto sorted = SampleTransaction();
    // Reverse every list: a read transaction keeps that order and its own hash.
    std::vector<Input> inputs(sorted->GetInputs().rbegin(), sorted->GetInputs().rend());
    std::vector<Output> outputs(sorted->GetOutputs().rbegin(), sorted->GetOutputs().rend());
    std::vector<Kernel> kernels(sorted->GetKernels().rbegin(), sorted->GetKernels().rend());
    // The constructor takes the lists in the order given, unlike Create, which sorts them; that is
    // what makes an unsorted transaction possible.
    const mw::Transaction unsorted(sorted->GetKernelOffset(), sorted->GetStealthOffset(),
                                   TxBody(inputs, outputs, kernels));
    const std::vector<uint8_t> bytes = unsorted.WriteTo();
    const auto back = Read(bytes);
    EXPECT_EQ(back->WriteTo(), bytes);
    EXPECT_EQ(back->GetHash(), HashBytes(bytes));
    // Same parts, other order, other hash: the hash follows the order of the lists, so sorting
    // after a read would change a transaction's identity.
    EXPECT_NE(back->GetHash(), sorted->GetHash());
    EXPECT_EQ(back->GetInputs().front().GetOutputID(), inputs.front().GetOutputID());
    EXPECT_EQ(back->GetOutputs().front().GetOutputID(), outputs.front().GetOutputID());
    EXPECT_EQ(back->GetKernels().front().GetKernelID(), kernels.front().GetKernelID());
}

// The wire form and the hashed form of a kernel can differ. Empty parts that the features byte
// announces are written back, so the bytes survive a round trip, but their zero counts stay out of
// the kernel id and the transaction hash.
TEST(MwebTransaction, HashLeavesOutAnnouncedButEmptyKernelParts)
{
    // A kernel whose features byte announces a peg-out list and extra data, both empty.
    std::vector<uint8_t> kernel_bytes = {0x25, 0x07, 0x00, 0x00};
    // 0x25 is fee (0x01), peg-outs (0x04) and extra data (0x20). On the wire the fee 0x07 is
    // followed by two zero counts; the hashed form drops both but keeps the features byte as it
    // is.
    std::vector<uint8_t> kernel_hashed = {0x25, 0x07};
    // One run of 97 bytes stands for the 33-byte commitment and the 64-byte signature that end a
    // kernel.
    Append(kernel_bytes, Bytes(0x30, 33 + 64));
    Append(kernel_hashed, Bytes(0x30, 33 + 64));
    std::vector<uint8_t> head = Bytes(0xA0, 32);
    Append(head, Bytes(0xB0, 32));
    Append(head, {0x00, 0x00, 0x01});
    std::vector<uint8_t> bytes = head;
    Append(bytes, kernel_bytes);
    std::vector<uint8_t> hashed = head;
    Append(hashed, kernel_hashed);

    const auto tx = Read(bytes);
    EXPECT_EQ(tx->WriteTo(), bytes);
    EXPECT_EQ(tx->GetKernels().front().GetKernelID(), HashBytes(kernel_hashed));
    EXPECT_EQ(tx->GetHash(), HashBytes(hashed));
    // A transaction put together again from the parts must hash alike, so the hash cannot depend
    // on having come from a stream.
    const mw::Transaction rebuilt(tx->GetKernelOffset(), tx->GetStealthOffset(), tx->GetBody());
    EXPECT_EQ(rebuilt.GetHash(), tx->GetHash());
}

TEST(MwebTransaction, MalformedInput)
{
    // No kernel, whatever else is there.
    std::vector<uint8_t> no_kernel = Bytes(0, 64);
    // One input, then zero outputs and zero kernels after it: the bytes are complete, so the
    // missing kernel is the sole reason to refuse them.
    Append(no_kernel, {0x01});
    Append(no_kernel, MakeInput(1).WriteTo());
    Append(no_kernel, {0x00, 0x00});
    EXPECT_EQ(ReadTxError(no_kernel), "Transaction requires at least one kernel");
    std::vector<uint8_t> empty = Bytes(0, 64);
    Append(empty, {0x00, 0x00, 0x00});
    EXPECT_EQ(ReadTxError(empty), "Transaction requires at least one kernel");

    // Every truncation of a full transaction fails at the end of the data.
    const std::vector<uint8_t> bytes = SampleTransaction()->WriteTo();
    // The loop stops one short of the full size, since the whole transaction reads without error.
    for (size_t len = 0; len < bytes.size(); ++len) {
        const std::string error = ReadTxError({bytes.begin(), bytes.begin() + len});
        ASSERT_EQ(error, "CDataStream::read(): end of data") << "length " << len;
    }

    // Counts: non-canonical, above the limit, and a large count without the data.
    const struct {
        std::vector<uint8_t> count;
        const char* error;
    } counts[] = {
        {{0xFD, 0x01, 0x00}, "non-canonical ReadCompactSize()"},
        {{0xFE, 0x01, 0x00, 0x00, 0x02}, "ReadCompactSize(): size too large"},
        {{0xFF, 0, 0, 0, 0, 1, 0, 0, 0}, "ReadCompactSize(): size too large"},
        {{0xFE, 0x00, 0x00, 0x00, 0x02}, "CDataStream::read(): end of data"},
    };
    for (const auto& c : counts) {
        std::vector<uint8_t> tx = Bytes(0, 64);
        Append(tx, c.count);
        // Ten bytes are fewer than one input needs, so the count at the limit runs out of data
        // within its first input.
        Append(tx, Bytes(0, 10));
        EXPECT_EQ(ReadTxError(tx), c.error);
    }
}

// ReadMwebTransaction must assign the caller's pointer only after a complete read. The cut removes
// the last byte of the last kernel's signature, so everything before it has been parsed when the
// read throws.
TEST(MwebTransaction, FailedReadKeepsCallersPointer)
{
    const auto original = SampleTransaction();
    mw::Transaction::CPtr tx = original;
    std::vector<uint8_t> bytes = original->WriteTo();
    bytes.pop_back();
    CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    EXPECT_THROW(ReadMwebTransaction(stream, tx), std::ios_base::failure);
    // Compares the pointers, so an equal copy would not pass.
    EXPECT_EQ(tx, original);
}

// Inputs and outputs sort by output id. Kernels sort by supply change, largest first, and by
// kernel id where that is equal: the peg-in of 100 gives +100, the zero fee 0, and the two fees of
// 5 give -5 each.
TEST(MwebTransaction, CreateSortsIntoCanonicalOrder)
{
    const auto tx = mw::Transaction::Create(
        BlindingFactor(), BlindingFactor(), {MakeInput(0x02), MakeInput(0x01), MakeInput(0xF0)},
        {MakeOutput(0x10), MakeOutput(0x20), MakeOutput(0x30)},
        {MakeKernel(0x40, 5), MakeKernel(0x41, std::nullopt, 100), MakeKernel(0x42, 5), MakeKernel(0x43, 0)});

    EXPECT_EQ(tx->GetInputs()[0].GetOutputID()[0], 0x01);
    EXPECT_EQ(tx->GetInputs()[1].GetOutputID()[0], 0x02);
    // 0xF0 comes last because id bytes compare unsigned; as a signed byte it would be negative and
    // come first.
    EXPECT_EQ(tx->GetInputs()[2].GetOutputID()[0], 0xF0);
    // MakeOutput does not choose the output ids, so the test checks that they ascend instead of
    // naming a position for each output.
    EXPECT_TRUE(std::is_sorted(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                               [](const Output& a, const Output& b) { return a.GetOutputID() < b.GetOutputID(); }));

    const auto& kernels = tx->GetKernels();
    ASSERT_EQ(kernels.size(), 4u);
    EXPECT_EQ(kernels[0].GetPegIn(), 100); // supply change +100
    EXPECT_EQ(kernels[1].GetFee(), 0);     // 0
    EXPECT_EQ(kernels[2].GetFee(), 5);     // -5, the smaller id first
    EXPECT_EQ(kernels[3].GetFee(), 5);
    EXPECT_LT(kernels[2].GetKernelID(), kernels[3].GetKernelID());

    // The hash covers the sorted form.
    EXPECT_EQ(tx->GetHash(), HashBytes(tx->WriteTo()));
}

// Extra data makes an input, output or kernel non-standard. An output also needs bit 0x01, so
// features 0x00 fail there although they are fine for an input.
TEST(MwebTransaction, StandardFeatures)
{
    auto standard = [](std::vector<Input> inputs, std::vector<Output> outputs, std::vector<Kernel> kernels) {
        return mw::Transaction(BlindingFactor(), BlindingFactor(), TxBody(inputs, outputs, kernels))
            .HasStandardFeatures();
    };
    const Kernel fee = MakeKernel(0x30, 1);
    EXPECT_TRUE(standard({}, {}, {}));
    EXPECT_TRUE(standard({MakeInput(1, 0x01)}, {MakeOutput(1)}, {fee}));
    EXPECT_FALSE(standard({MakeInput(1, 0x02)}, {}, {fee}));
    EXPECT_FALSE(standard({}, {}, {MakeKernel(0x30, 1, std::nullopt, {}, std::nullopt, false, Bytes(1, 1))}));
    EXPECT_TRUE(standard({}, {}, {MakeKernel(0x30, 1, 2, {PegOutCoin(1, Script(1))}, 3, true)})); // 0x1F
    EXPECT_FALSE(standard({}, {MakeOutput(1, 0x03, Bytes(1, 1))}, {fee}));
    EXPECT_FALSE(standard({}, {MakeOutput(1, 0x00)}, {fee}));

    // Bit 0x40 belongs to none of the parts MakeKernel can set, so this kernel is read from raw
    // bytes: the features byte, then 97 bytes of commitment and signature with nothing between.
    CDataStream high_bit(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    high_bit.write(std::vector<uint8_t>{0x40}.data(), 1);
    high_bit.write(Bytes(0, 97).data(), 97);
    Kernel odd;
    odd.Unserialize(high_bit);
    EXPECT_FALSE(standard({}, {}, {odd}));
}

TEST(MwebTxBody, WeightAndAggregates)
{
    // One plain input, two standard outputs and a kernel with a stealth excess: 0 + 2 * 18 + 3.
    const TxBody body({MakeInput(1)}, {MakeOutput(1), MakeOutput(2)},
                      {MakeKernel(0x30, 1, std::nullopt, {}, std::nullopt, true)});
    EXPECT_EQ(body.ComputeWeight(), 39u);

    // Extra data costs 1 for each started 42 bytes: 42 bytes give 1 and 43 give 2. An output
    // without the standard fields weighs 17; with them and 85 bytes of extra data it is 18 + 3 =
    // 21. A kernel starts at 2, so one peg-out makes 3 and 84 extra bytes make 4.
    const struct {
        TxBody body;
        uint64_t weight;
    } cases[] = {
        {TxBody(), 0},
        {TxBody({MakeInput(1, 0x02, Bytes(0, 42))}, {}, {}), 1},
        {TxBody({MakeInput(1, 0x02, Bytes(0, 43))}, {}, {}), 2},
        {TxBody({}, {MakeOutput(1, 0x00)}, {}), 17},
        {TxBody({}, {MakeOutput(1, 0x03, Bytes(0, 85))}, {}), 21},
        {TxBody({}, {}, {MakeKernel(1, 1, std::nullopt, {PegOutCoin(1, Script(22))})}), 3},
        {TxBody({}, {}, {MakeKernel(1, 1, std::nullopt, {}, std::nullopt, false, Bytes(0, 84))}), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(c.body.ComputeWeight(), c.weight);

    // The fees are 3 + 2, the peg-ins 10 + 0 and the peg-out 4, so the supply changes by 10 - 5 -
    // 4 = 1. The lock height is the highest of the kernels' heights, 20, not their sum; with none
    // set it is 0.
    const TxBody pegs({}, {},
                      {MakeKernel(1, 3, 10, {PegOutCoin(4, Script(1))}, 7), MakeKernel(2, 2),
                       MakeKernel(3, std::nullopt, 0, {}, 20)});
    EXPECT_EQ(pegs.GetPegInAmount(), 10);
    EXPECT_EQ(pegs.GetTotalFee(), 5);
    EXPECT_EQ(pegs.GetSupplyChange(), 10 - 5 - 4);
    EXPECT_EQ(pegs.GetLockHeight(), 20);
    EXPECT_EQ(TxBody({}, {}, {MakeKernel(1, 1)}).GetLockHeight(), 0);
    EXPECT_EQ(TxBody().GetLockHeight(), 0);

    // A peg-in of 0 still yields a peg-in coin; a kernel without one does not.
    const std::vector<PegInCoin> pegins = pegs.CollectPegInCoins();
    ASSERT_EQ(pegins.size(), 2u);
    EXPECT_EQ(pegins[0].GetAmount(), 10);
    EXPECT_EQ(pegins[0].GetKernelID(), pegs.GetKernels()[0].GetKernelID());
    EXPECT_EQ(pegins[1].GetAmount(), 0);
    const std::vector<PegOutCoin> pegouts = pegs.CollectPegOutCoins();
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0].GetAmount(), 4);
}

// Two amounts of MAX add up to 2^64 - 2, which no int64_t holds, so the fee and peg-in totals must
// throw instead of wrapping. The supply change has to be netted without such partial sums, because
// its result of 0 is in range.
TEST(MwebTxBody, SumsFromTheWireDoNotOverflow)
{
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    const TxBody body({}, {}, {MakeKernel(1, MAX, MAX), MakeKernel(2, MAX, MAX)});
    EXPECT_THROW(body.GetTotalFee(), std::overflow_error);
    EXPECT_THROW(body.GetPegInAmount(), std::overflow_error);
    EXPECT_EQ(body.GetSupplyChange(), 0); // exact: each kernel nets to zero

    // Without peg-ins each kernel nets to -MAX, and the sum of two lies below the int64_t minimum,
    // so here the result itself does not fit.
    const TxBody negative({}, {}, {MakeKernel(1, MAX), MakeKernel(2, MAX)});
    EXPECT_THROW(negative.GetSupplyChange(), std::overflow_error);
}

TEST(MwebTxBody, DuplicatesAndKernelTexts)
{
    EXPECT_FALSE(HasDuplicateHashes({}));
    EXPECT_FALSE(HasDuplicateHashes({IdStartingWith(1), IdStartingWith(2)}));
    EXPECT_TRUE(HasDuplicateHashes({IdStartingWith(1), IdStartingWith(2), IdStartingWith(1)}));
    // Only all 32 bytes count: ids a sender chose to differ in their last byte only.
    std::vector<mw::Hash> shared_prefix;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> bytes(32, 0x55);
        // The index is spread over the last two bytes, so all 1000 ids differ: 300 becomes 0x01
        // 0x2C.
        bytes[30] = uint8_t(i >> 8);
        bytes[31] = uint8_t(i);
        shared_prefix.emplace_back(bytes);
    }
    EXPECT_FALSE(HasDuplicateHashes(shared_prefix));
    // The copy lands at index 1000, far from its twin at 500, so comparing neighbours in the given
    // order would miss it.
    shared_prefix.push_back(shared_prefix[500]);
    EXPECT_TRUE(HasDuplicateHashes(shared_prefix));

    const std::vector<Kernel> kernels = {MakeKernel(1, 1), MakeKernel(2, 2)};
    // The separator goes in only when there is text before it: no kernels leave the start as it
    // is, and an empty start gives no leading comma.
    EXPECT_EQ(JoinKernelTexts(std::vector<Kernel>{}, "start"), "start");
    EXPECT_EQ(JoinKernelTexts(kernels, ""), FormatKernelText(kernels[0]) + ", " + FormatKernelText(kernels[1]));
    EXPECT_EQ(JoinKernelTexts(kernels, "x"), "x, " + FormatKernelText(kernels[0]) + ", " + FormatKernelText(kernels[1]));
}

TEST(MwebHeaderAndBlock, FormsHashesAndTexts)
{
    const auto header = std::make_shared<const mw::Header>(300, mw::Hash(Bytes(1, 32)), mw::Hash(Bytes(2, 32)),
                                                           mw::Hash(Bytes(3, 32)), BlindingFactor(Bytes(4, 32)),
                                                           BlindingFactor(Bytes(5, 32)), 65535, 1);
    // The height is a VarInt, seven bits a byte with 1 taken off each higher group: 300 = (1 + 1)
    // * 128 + 44, so 0x81 0x2C.
    std::vector<uint8_t> expected = {0x81, 0x2C};
    for (uint8_t b : {1, 2, 3, 4, 5}) Append(expected, Bytes(b, 32));
    // The number of TXOs, 65535, becomes 0x82 0xFE 0x7F in the same coding, and the single kernel
    // 0x01. Both follow the three roots and the two offsets.
    Append(expected, {0x82, 0xFE, 0x7F, 0x01});
    EXPECT_EQ(header->WriteTo(), expected);
    EXPECT_EQ(header->GetHash(), HashBytes(expected));
    EXPECT_EQ(header->Describe(), HashBytes(expected).ToHex());

    CDataStream stream(expected, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Header::CPtr read_header;
    ReadMwebHeader(stream, read_header);
    EXPECT_EQ(read_header->GetHash(), header->GetHash());
    EXPECT_EQ(read_header->GetNumTXOs(), 65535u);
    EXPECT_TRUE(stream.empty());

    // A block may have no kernels; its hash is the header's.
    const auto tx = SampleTransaction();
    // Both bodies go with the same header, so equal block hashes show that the hash does not cover
    // the body directly.
    for (const TxBody& body : {TxBody(), tx->GetBody()}) {
        const mw::Block block(header, body);
        std::vector<uint8_t> block_bytes = expected;
        Append(block_bytes, body.WriteTo());
        EXPECT_EQ(block.WriteTo(), block_bytes);
        EXPECT_EQ(block.HashRef(), header->GetHash());
        EXPECT_EQ(block.Describe(), "Block(" + header->GetHash().ToHex() + ")");

        CDataStream block_stream(block_bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        mw::Block::CPtr read_block;
        ReadMwebBlock(block_stream, read_block);
        EXPECT_TRUE(block_stream.empty());
        EXPECT_EQ(read_block->WriteTo(), block_bytes);
        EXPECT_EQ(read_block->GetHeader()->GetHash(), header->GetHash());
    }

    // Every truncation of a block fails cleanly.
    std::vector<uint8_t> block_bytes = mw::Block(header, tx->GetBody()).WriteTo();
    // Lengths go up in steps of 7, so the cuts fall in the header as well as in the body; a failed
    // read must also leave the pointer null.
    for (size_t len = 0; len < block_bytes.size(); len += 7) {
        CDataStream s(std::vector<uint8_t>(block_bytes.begin(), block_bytes.begin() + len), STREAM_NETWORK,
                      WIRE_PROTOCOL_VERSION);
        mw::Block::CPtr read_block;
        EXPECT_THROW(ReadMwebBlock(s, read_block), std::ios_base::failure) << "length " << len;
        EXPECT_FALSE(read_block);
    }
}

TEST(MwebHeaderAndBlock, HeaderReadFailures)
{
    // These bytes decode to 2418032768, which would fit 32 unsigned bits but exceeds 2147483647,
    // the largest signed height.
    std::vector<uint8_t> too_high = {0x88, 0x80, 0x80, 0x80, 0x00}; // above the 32-bit signed range
    CDataStream stream(too_high, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Header::CPtr header;
    try {
        ReadMwebHeader(stream, header);
        FAIL() << "read succeeded";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "ReadVarInt(): size too large");
    }
    EXPECT_FALSE(header);
}
