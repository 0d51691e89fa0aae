/*
 * Compares transaction elements with byte strings assembled by hand, so a changed layout, hash or
 * amount rule shows up as a failed expectation. The layout tests share one path: build an element,
 * write it with WriteTo, compare bytes and hash, then read the bytes back through ReadAll and
 * write or hash the result again. Malformed kernels go through ReadError instead, which turns the
 * stream failure into text. Other tests cover constructor checks, the order of kernels, amounts
 * near the 64-bit limits and the derivation of output masks. The tests share helpers but no state.
 */
#include <mw/common/Hasher.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>

#include <hash.h>
#include <streams.h>

#include "mwlib/models/mw_model_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace mw_model_test;

namespace {

// Leftover bytes are reported, so an element that stops reading too early is noticed even when its
// fields look right. T must be default-constructible. A stream failure is not caught here and
// fails the calling test. The check is an EXPECT because gtest's ASSERT macros need a function
// returning void.
template <typename T>
T ReadAll(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    T value;
    value.Unserialize(stream);
    EXPECT_TRUE(stream.empty()) << "bytes left after the element";
    return value;
}

// A read that succeeds gives an empty string, which differs from each message the callers expect.
// Only std::ios_base::failure is caught: a std::invalid_argument thrown while reading would escape
// and fail the test, so bad bytes have to surface as stream failures.
template <typename T>
std::string ReadError(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    T value;
    try {
        value.Unserialize(stream);
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

// Features 0x01 announces the standard fields and no extra data. The eight bytes of the value all
// differ, so a wrong byte order cannot go unnoticed.
OutputMessage StandardMessage()
{
    return OutputMessage(0x01, PublicKey(Bytes(0x02, 33)), 0x7A, 0x0102030405060708ULL, BigInt<16>(Bytes(0xC0, 16)),
                         {});
}

// The seed is stepped for the keys and the signature, so swapping two 33-byte fields changes the
// bytes: seed 0x20 gives fields starting with 0x20, 0x21, 0x22 and, for the signature, 0x23. The
// sums are int, hence the casts back to uint8_t.
Output MakeOutput(uint8_t seed, OutputMessage message = StandardMessage())
{
    return Output(Commitment(Bytes(seed, 33)), PublicKey(Bytes(uint8_t(seed + 1), 33)),
                  PublicKey(Bytes(uint8_t(seed + 2), 33)), std::move(message),
                  std::make_shared<const RangeProof>(Bytes(seed, 675)), Signature(Bytes(uint8_t(seed + 3), 64)));
}

// The fee bit demands a value, so a fee of 0 is passed as present and takes a byte of its own on
// the wire.
Kernel FeeKernel(int64_t fee, uint8_t seed = 0x30)
{
    return Kernel(Kernel::FEE_FEATURE_BIT, fee, std::nullopt, {}, std::nullopt, std::nullopt, {},
                  Commitment(Bytes(seed, 33)), Signature(Bytes(seed, 64)));
}

// Derives the features byte from the parts, because the Kernel constructor refuses a bit without
// its part and a part without its bit. A fee with two peg-outs gives 0x01 | 0x04 = 0x05, a peg-in
// alone gives 0x02.
Kernel PegKernel(std::optional<int64_t> fee, std::optional<int64_t> pegin, std::vector<PegOutCoin> pegouts,
                 uint8_t seed = 0x30)
{
    // The optionals are tested for presence, not for value, so a fee of 0 still sets its bit.
    // Peg-outs have no such distinction: an empty list means no bit.
    uint8_t features = (fee ? Kernel::FEE_FEATURE_BIT : 0) | (pegin ? Kernel::PEGIN_FEATURE_BIT : 0) |
                       (pegouts.empty() ? 0 : Kernel::PEGOUT_FEATURE_BIT);
    return Kernel(features, fee, pegin, std::move(pegouts), std::nullopt, std::nullopt, {},
                  Commitment(Bytes(seed, 33)), Signature(Bytes(seed, 64)));
}

CScript Script(std::vector<uint8_t> bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

} // namespace

// The input key follows the output key on the wire, although the constructor takes it first. Extra
// data comes after both keys and the signature is last.
TEST(MwebInput, SerializedFormsFollowTheFeaturesByte)
{
    const mw::Hash id(Bytes(0x10, 32));
    const Commitment commit(Bytes(0x08, 33));
    const PublicKey input_key(Bytes(0x02, 33));
    const PublicKey output_key(Bytes(0x03, 33));
    const Signature sig(Bytes(0x40, 64));

    // The fixed parts take 1 + 32 + 33 + 33 + 64 = 163 bytes. An input key adds 33; extra data
    // adds a length byte and its contents. Features 0x02 with empty data therefore still costs one
    // byte (164), and 0x03 with three bytes gives 163 + 33 + 1 + 3 = 200.
    const struct {
        uint8_t features;
        std::optional<PublicKey> input_key;
        std::vector<uint8_t> extra;
        size_t size;
    } cases[] = {
        {0x00, std::nullopt, {}, 163},
        {0x01, input_key, {}, 196},
        {0x02, std::nullopt, {}, 164},
        {0x03, input_key, Bytes(0xE0, 3), 200},
        {0x84, std::nullopt, {}, 163}, // bits without meaning are carried, nothing more is read
    };
    for (const auto& c : cases) {
        const Input input(c.features, id, commit, c.input_key, output_key, c.extra, sig);
        std::vector<uint8_t> expected = {c.features};
        Append(expected, id.vec());
        Append(expected, commit.vec());
        Append(expected, output_key.vec());
        if (c.features & 0x01) Append(expected, input_key.vec());
        if (c.features & 0x02) {
            // A single length byte is right only while the data is shorter than 253 bytes; a
            // compact size needs a wider prefix from there on.
            expected.push_back(uint8_t(c.extra.size()));
            Append(expected, c.extra);
        }
        Append(expected, sig.vec());

        const std::vector<uint8_t> bytes = input.WriteTo();
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes, expected) << "features " << int(c.features);
        // The hash covers the whole written form, signature included.
        EXPECT_EQ(input.HashRef(), HashBytes(expected));

        const Input back = ReadAll<Input>(bytes);
        EXPECT_EQ(back.WriteTo(), bytes);
        EXPECT_EQ(back.GetHash(), input.GetHash());
        EXPECT_EQ(back.GetInputPubKey().has_value(), (c.features & 0x01) != 0);
    }
}

TEST(MwebInput, TextAndMissingKey)
{
    // A default input has an id of 32 zero bytes, hence 64 hex zeros.
    EXPECT_EQ(Input().Describe(), "Input(ID=" + std::string(64, '0') + ")");
    const Input input(0, mw::Hash(Bytes(0xA0, 32)), Commitment(), std::nullopt, PublicKey(), {}, Signature());
    EXPECT_EQ(input.Describe(), "Input(ID=" + mw::Hash(Bytes(0xA0, 32)).ToHex() + ")");
    EXPECT_EQ(input.CommitmentRef(), input.GetCommitment());

    // An input announcing an input key it does not hold is refused, not written.
    EXPECT_THROW(Input(0x01, mw::Hash(), Commitment(), std::nullopt, PublicKey(), {}, Signature()), std::logic_error);
}

// An output has no length prefixes around its message or proof, since the proof's size is fixed at
// 675 bytes: 3 * 33 + 59 + 675 + 64 = 897. The id is not the hash of these bytes but of a shorter
// preimage, built separately below.
TEST(MwebOutput, SerializedFormIdAndMessage)
{
    const Output output = MakeOutput(0x20);
    const OutputMessage& message = output.GetOutputMessage();

    std::vector<uint8_t> message_bytes = {0x01};
    Append(message_bytes, Bytes(0x02, 33));
    message_bytes.push_back(0x7A);
    Append(message_bytes, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}); // little-endian
    Append(message_bytes, Bytes(0xC0, 16));
    EXPECT_EQ(message.WriteTo(), message_bytes);
    EXPECT_EQ(message_bytes.size(), 59u);
    EXPECT_EQ(message.HashRef(), HashBytes(message_bytes));

    std::vector<uint8_t> expected = Bytes(0x20, 33);
    Append(expected, Bytes(0x21, 33));
    Append(expected, Bytes(0x22, 33));
    Append(expected, message_bytes);
    Append(expected, Bytes(0x20, 675));
    Append(expected, Bytes(0x23, 64));
    const std::vector<uint8_t> bytes = output.WriteTo();
    EXPECT_EQ(bytes.size(), 897u);
    EXPECT_EQ(bytes, expected);

    // The id covers the message and proof through their hashes: 227 bytes.
    std::vector<uint8_t> preimage = Bytes(0x20, 33);
    Append(preimage, Bytes(0x21, 33));
    Append(preimage, Bytes(0x22, 33));
    // Hashes of 32 bytes stand in for the 59-byte message and the 675-byte proof: 99 + 32 + 32 +
    // 64 = 227. The order of the parts is the same as in the written form.
    Append(preimage, HashBytes(message_bytes).vec());
    Append(preimage, HashBytes(Bytes(0x20, 675)).vec());
    Append(preimage, Bytes(0x23, 64));
    ASSERT_EQ(preimage.size(), 227u);
    EXPECT_EQ(output.GetOutputID(), HashBytes(preimage));
    EXPECT_EQ(output.Describe(), "Output(ID=" + HashBytes(preimage).ToHex() + ")");

    const Output back = ReadAll<Output>(bytes);
    EXPECT_EQ(back.GetOutputID(), output.GetOutputID());
    EXPECT_EQ(back.WriteTo(), bytes);
}

TEST(MwebOutput, MessageFeatureVariants)
{
    // Features 0: the single byte 0, standard fields left at zero.
    EXPECT_EQ(OutputMessage().WriteTo(), std::vector<uint8_t>{0x00});
    const OutputMessage bare = ReadAll<OutputMessage>({0x00});
    EXPECT_EQ(bare.GetMaskedValue(), 0u);
    EXPECT_TRUE(bare.GetKeyExchangePubKey().IsZero());

    // Extra data only, and extra data with a meaningless high bit.
    for (uint8_t features : {uint8_t(0x02), uint8_t(0x82)}) {
        // Bit 0x01 is clear, so the standard fields are absent and the length 0x03 follows the
        // features byte directly. The high bit of 0x82 must survive the round trip, or the message
        // would hash differently.
        std::vector<uint8_t> bytes = {features, 0x03, 0xAA, 0xBB, 0xCC};
        const OutputMessage msg = ReadAll<OutputMessage>(bytes);
        EXPECT_EQ(msg.GetExtraData(), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(msg.WriteTo(), bytes);
    }
}

// Copying an output copies the pointer to its proof, not the 675 bytes. The source is destroyed
// before the proof is read through the copy, which shows that the copy shares ownership and does
// not lean on the source's lifetime.
TEST(MwebOutput, CopiesShareTheProof)
{
    auto source = std::make_unique<Output>(MakeOutput(0x50));
    const Output copy = *source;
    EXPECT_EQ(copy.GetRangeProof().get(), source->GetRangeProof().get());
    source.reset();
    ASSERT_TRUE(copy.GetRangeProof());
    EXPECT_EQ(copy.GetRangeProof()->vec(), Bytes(0x50, 675));
    EXPECT_EQ(copy.WriteTo().size(), 897u);
}

TEST(MwebKernel, SerializedForms)
{
    // Fee 0 only: 0x01, 0x00, excess, signature.
    const Kernel fee0 = FeeKernel(0);
    // The zero fee is written as 0x00 because its bit is set, giving 2 + 33 + 64 = 99 bytes.
    std::vector<uint8_t> expected = {0x01, 0x00};
    Append(expected, Bytes(0x30, 33));
    Append(expected, Bytes(0x30, 64));
    EXPECT_EQ(fee0.WriteTo(), expected);
    EXPECT_EQ(expected.size(), 99u);
    EXPECT_EQ(fee0.GetKernelID(), HashBytes(expected));

    // Every part: fee 300, peg-in 5, one peg-out, lock height 1000, stealth excess, extra data.
    const Kernel full(0x3F, int64_t(300), int64_t(5), {PegOutCoin(5000, Script({0x51}))}, int32_t(1000),
                      PublicKey(Bytes(0x02, 33)), Bytes(0xE0, 2), Commitment(Bytes(0x09, 33)), Signature(Bytes(1, 64)));
    // Amounts and the lock height are VarInts: base 128, high part first, where a continued byte
    // counts one more than its low seven bits. So 0x81 0x2C is (1 + 1) * 128 + 44 = 300, 0xA6 0x08
    // is (38 + 1) * 128 + 8 = 5000 and 0x86 0x68 is (6 + 1) * 128 + 104 = 1000. The 0x01 before
    // 0xA6 counts the peg-outs, the one after 0x08 is the script length.
    std::vector<uint8_t> full_bytes = {0x3F, 0x81, 0x2C, 0x05, 0x01, 0xA6, 0x08, 0x01, 0x51, 0x86, 0x68};
    Append(full_bytes, Bytes(0x02, 33));
    Append(full_bytes, {0x02, 0xE0, 0xE1});
    Append(full_bytes, Bytes(0x09, 33));
    Append(full_bytes, Bytes(1, 64));
    EXPECT_EQ(full.WriteTo(), full_bytes);

    const Kernel back = ReadAll<Kernel>(full_bytes);
    EXPECT_EQ(back.WriteTo(), full_bytes);
    EXPECT_EQ(back.GetKernelID(), full.GetKernelID());
    EXPECT_EQ(back.GetFee(), 300);
    EXPECT_EQ(back.GetPegIn(), 5);
    ASSERT_EQ(back.GetPegOuts().size(), 1u);
    EXPECT_EQ(back.GetPegOuts()[0].GetAmount(), 5000);
    EXPECT_EQ(back.GetLockHeight(), 1000);
    EXPECT_EQ(back.CommitmentRef(), Commitment(Bytes(0x09, 33)));
}

TEST(MwebKernel, SameFormOnEverySink)
{
    // Features 0x1D announces fee, peg-outs, lock height and stealth excess, and each has content.
    // That is why the hash writer and the data streams agree here; an announced but empty part
    // would make them differ.
    const Kernel kernel(0x1D, int64_t(7), std::nullopt, {PegOutCoin(9, Script({0x51, 0x52}))}, int32_t(3),
                        PublicKey(Bytes(0x02, 33)), {}, Commitment(Bytes(0x09, 33)), Signature(Bytes(1, 64)));
    const std::vector<uint8_t> bytes = kernel.WriteTo();

    CDataStream data(STREAM_DISK, WIRE_PROTOCOL_VERSION);
    kernel.WriteTo(data);
    EXPECT_EQ(data.ToBytes(), bytes);

    DoubleSha256Writer hasher(STREAM_HASHING, 0);
    kernel.WriteTo(hasher);
    EXPECT_EQ(hasher.Digest(), DoubleSha256OfBytes(bytes));

    // The wrapper reports another version while passing the bytes on to the inner stream, so equal
    // bytes show that the form ignores those version bits. The comparison has to come before
    // ReadFrom, which drains the inner stream.
    CDataStream inner(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    VersionOverrideStream<CDataStream> wrapped(inner, STREAM_NETWORK, WIRE_PROTOCOL_VERSION | 0x60000000);
    kernel.WriteTo(wrapped);
    EXPECT_EQ(inner.ToBytes(), bytes);
    Kernel back;
    back.ReadFrom(wrapped);
    EXPECT_TRUE(inner.empty());
    EXPECT_EQ(back.GetKernelID(), kernel.GetKernelID());
}

TEST(MwebKernel, ReadFollowsTheFeaturesByte)
{
    std::vector<uint8_t> tail = Bytes(0x30, 33);
    Append(tail, Bytes(0x30, 64));

    // Bits without meaning are accepted, kept and hashed.
    for (uint8_t features : {uint8_t(0x40), uint8_t(0x80), uint8_t(0xC1)}) {
        std::vector<uint8_t> bytes = {features};
        // Of the bits tried here only 0x01 brings a field. After 0x40 or 0x80 the excess follows
        // at once, after 0xC1 one fee byte comes first.
        if (features & 0x01) bytes.push_back(0x07);
        Append(bytes, tail);
        const Kernel kernel = ReadAll<Kernel>(bytes);
        EXPECT_EQ(kernel.GetFeatures(), features);
        EXPECT_EQ(kernel.WriteTo(), bytes);
        EXPECT_EQ(kernel.GetKernelID(), HashBytes(bytes));
    }

    // An announced but empty peg-out list or extra data writes back as read,
    // but the id is the hash of the form that leaves empty parts out: the
    // features byte, then straight on to the excess and signature.
    for (uint8_t features : {uint8_t(0x04), uint8_t(0x20), uint8_t(0x24), uint8_t(0x25)}) {
        // Both expectations grow side by side. For 0x25, bytes is 0x25 0x07 0x00 0x00 and the
        // tail, while hashed is 0x25 0x07 and the tail. The features byte is the same in both, so
        // the hashed form still announces the parts it omits.
        std::vector<uint8_t> bytes = {features};
        std::vector<uint8_t> hashed = {features};
        if (features & 0x01) {
            bytes.push_back(0x07);
            hashed.push_back(0x07);
        }
        if (features & 0x04) bytes.push_back(0x00);
        if (features & 0x20) bytes.push_back(0x00);
        Append(bytes, tail);
        Append(hashed, tail);
        const Kernel kernel = ReadAll<Kernel>(bytes);
        EXPECT_EQ(kernel.WriteTo(), bytes) << "features " << int(features);
        EXPECT_EQ(kernel.GetKernelID(), HashBytes(hashed)) << "features " << int(features);
        EXPECT_EQ(kernel.HashRef(), kernel.GetKernelID());

        // WriteTo chooses the form by its sink: the hash writer gets the one without empty parts,
        // the data stream the one that was read. Using a single form for both would change either
        // the id or the bytes passed on.
        DoubleSha256Writer hasher(STREAM_HASHING, 0);
        kernel.WriteTo(hasher);
        EXPECT_EQ(hasher.Digest(), DoubleSha256OfBytes(hashed));
        CDataStream data(STREAM_DISK, WIRE_PROTOCOL_VERSION);
        kernel.WriteTo(data);
        EXPECT_EQ(data.ToBytes(), bytes);
    }
}

TEST(MwebKernel, ReadFailures)
{
    std::vector<uint8_t> tail = Bytes(0x30, 33);
    Append(tail, Bytes(0x30, 64));
    // A full excess and signature follow the broken head, so running out of data cannot hide the
    // error that the head should cause.
    auto with_tail = [&](std::vector<uint8_t> head) {
        Append(head, tail);
        return head;
    };

    // The lock height case encodes 2418032768, above the int32 maximum of 2147483647. 0xFD 0x05
    // 0x00 spells 5 in three bytes where one is enough. The 0xFE counts are little-endian:
    // 0x02000001 is one over the size limit, while 0x02000000 is just allowed and fails only once
    // the peg-outs run out of bytes.
    const struct {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {with_tail({0x04, 0x01, 0x05, 0x00}), "Pegout scriptPubKey must not be empty"},
        {with_tail({0x04, 0x02, 0x05, 0x01, 0x51, 0x06, 0x00}), "Pegout scriptPubKey must not be empty"},
        {with_tail({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "ReadVarInt(): size too large"},
        {with_tail({0x08, 0x88, 0x80, 0x80, 0x80, 0x00}), "ReadVarInt(): size too large"},
        {with_tail({0x04, 0xFD, 0x05, 0x00}), "non-canonical ReadCompactSize()"},
        {with_tail({0x04, 0xFE, 0x01, 0x00, 0x00, 0x02}), "ReadCompactSize(): size too large"},
        // A huge announced count fails at the end of the data, without reserving for it.
        {with_tail({0x04, 0xFE, 0x00, 0x00, 0x00, 0x02, 0x05, 0x01, 0x51}), "CDataStream::read(): end of data"},
        {{0x00}, "CDataStream::read(): end of data"},
        {{}, "CDataStream::read(): end of data"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadError<Kernel>(c.bytes), c.error);

    // Every truncation of a valid kernel fails cleanly.
    const Kernel full(0x3F, int64_t(300), int64_t(5), {PegOutCoin(5000, Script({0x51, 0x52}))}, int32_t(1000),
                      PublicKey(Bytes(0x02, 33)), Bytes(0xE0, 2), Commitment(Bytes(0x09, 33)), Signature(Bytes(1, 64)));
    const std::vector<uint8_t> bytes = full.WriteTo();
    // The kernel takes 145 bytes, so the lengths run from 0 to 144, the last lacking one signature
    // byte. A cut inside a script or a count must also end as missing data, not as another error.
    for (size_t len = 0; len < bytes.size(); ++len) {
        EXPECT_EQ(ReadError<Kernel>({bytes.begin(), bytes.begin() + len}), "CDataStream::read(): end of data")
            << "length " << len;
    }
}

// The constructor is stricter than the reader: features 0x04 with an empty peg-out list throws
// here, but is accepted from the wire. Negative amounts are refused as well.
TEST(MwebKernel, ConstructionRefusesInconsistentParts)
{
    const Commitment excess;
    const Signature sig;
    EXPECT_THROW(Kernel(0x01, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig),
                 std::invalid_argument);
    EXPECT_THROW(Kernel(0x00, int64_t(1), std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig),
                 std::invalid_argument);
    EXPECT_THROW(Kernel(0x04, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig),
                 std::invalid_argument);
    EXPECT_THROW(Kernel(0x01, int64_t(-1), std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig),
                 std::invalid_argument);
    EXPECT_THROW(PegOutCoin(-5, Script({0x51})), std::invalid_argument);
    // Bits that stand for no part cannot contradict one, so they pass.
    EXPECT_NO_THROW(Kernel(0xC0, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig));
}

TEST(MwebKernel, SupplyChangeAndOrder)
{
    EXPECT_EQ(PegKernel(std::nullopt, 10, {}).GetSupplyChange(), 10);
    // Supply change is the peg-in minus the fee and the peg-outs: 0 - 3 - (4 + 5) = -12.
    const Kernel mixed = PegKernel(3, std::nullopt, {PegOutCoin(4, Script({0x51})), PegOutCoin(5, Script({0x52}))});
    EXPECT_EQ(mixed.GetSupplyChange(), -12);
    EXPECT_EQ(mixed.GetPegOutAmount(), 9);
    EXPECT_EQ(FeeKernel(0).GetSupplyChange(), 0);

    // Descending supply change first.
    const Kernel pegin = PegKernel(std::nullopt, 100, {}, 0x01);
    const Kernel fee = FeeKernel(5, 0x02);
    // Less-than means "comes first", so the larger change, 100, is less than -5.
    EXPECT_TRUE(pegin < fee);
    EXPECT_FALSE(fee < pegin);

    // Equal supply change: the smaller id first.
    const Kernel a = FeeKernel(5, 0x10);
    const Kernel b = FeeKernel(5, 0x11);
    // Ids are hashes, so the seeds do not tell which is smaller and the expectation is taken from
    // the ids. A kernel must not precede itself, since sorting needs a strict order.
    const bool a_smaller = a.GetKernelID() < b.GetKernelID();
    EXPECT_EQ(a < b, a_smaller);
    EXPECT_EQ(b < a, !a_smaller);
    EXPECT_FALSE(a < a);
}

TEST(MwebKernel, AmountsFromTheWireDoNotOverflow)
{
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    // Two peg-outs of the largest readable amount.
    const Kernel big = PegKernel(MAX, std::nullopt, {PegOutCoin(MAX, Script({0x51})), PegOutCoin(MAX, Script({0x52}))});
    // The second peg-out already takes the sum past MAX. Both 64-bit getters throw rather than
    // overflow, while the wide one holds the exact result: one fee and two peg-outs of MAX each.
    EXPECT_THROW(big.GetPegOutAmount(), std::overflow_error);
    EXPECT_THROW(big.GetSupplyChange(), std::overflow_error);
    EXPECT_EQ(big.GetSupplyChangeWide(), -3 * static_cast<mw::WideAmount>(MAX));

    // Ordering stays exact where the 64-bit difference would not fit.
    const Kernel small = PegKernel(std::nullopt, MAX, {});
    // The two changes are MAX and -3 * MAX, so they lie 4 * MAX apart. Comparing through
    // GetSupplyChange would throw for the second kernel.
    EXPECT_TRUE(small < big);
    EXPECT_FALSE(big < small);

    // The extremes that still fit are computed exactly.
    EXPECT_EQ(PegKernel(MAX, std::nullopt, {}).GetSupplyChange(), -MAX);
    EXPECT_EQ(PegKernel(std::nullopt, MAX, {}).GetSupplyChange(), MAX);
    // -MAX - 1 is exactly the lowest int64 value. Adding fee and peg-out in 64 bits first would
    // overflow at MAX + 1, although the final result fits.
    EXPECT_EQ(PegKernel(MAX, std::nullopt, {PegOutCoin(1, Script({0x51}))}).GetSupplyChange(),
              std::numeric_limits<int64_t>::min());
}

TEST(MwebPegCoins, FormsAndTexts)
{
    const PegOutCoin pegout(5000, Script({0x51}));
    EXPECT_EQ(pegout.Describe(), "PegOutCoin(scriptPubKey:51, amount:5000)");
    EXPECT_EQ(pegout.WriteTo(), (std::vector<uint8_t>{0xA6, 0x08, 0x01, 0x51}));
    EXPECT_EQ(ReadAll<PegOutCoin>(pegout.WriteTo()), pegout);

    const PegInCoin pegin(10, mw::Hash(Bytes(0xA0, 32)));
    EXPECT_EQ(pegin.Describe(), "PegInCoin(kernel_id: " + mw::Hash(Bytes(0xA0, 32)).ToHex() + ", amount: 10)");
    // The amount comes first on the wire and the 32 hash bytes follow without a prefix; the text
    // form names them the other way round.
    std::vector<uint8_t> expected = {0x0A};
    Append(expected, Bytes(0xA0, 32));
    EXPECT_EQ(pegin.WriteTo(), expected);
    EXPECT_EQ(ReadAll<PegInCoin>(expected), pegin);
}

TEST(MwebOutputMask, DerivedFromTaggedHashes)
{
    const SecretKey shared(Bytes(0x11, 32));
    // Each mask has its own hash, over one tag byte and the 32 bytes of the shared secret, so the
    // masks differ though the secret is the same.
    auto tagged = [&](uint8_t tag) {
        std::vector<uint8_t> preimage = {tag};
        Append(preimage, Bytes(0x11, 32));
        return HashBytes(preimage);
    };
    const OutputMask mask = OutputMask::FromShared(shared);
    EXPECT_EQ(mask.GetRawBlind().GetBigInt(), tagged(0x42));

    const mw::Hash y = tagged(0x59);
    uint64_t value_mask = 0;
    // y[7] enters first and ends up as the top byte, so the mask is the first eight hash bytes
    // read as little-endian.
    for (int i = 7; i >= 0; --i) value_mask = (value_mask << 8) | y[i];
    EXPECT_EQ(mask.GetValueMask(), value_mask);
    const mw::Hash x = tagged(0x58);
    // The nonce has 16 bytes, so only the first half of the 32-byte hash is used.
    EXPECT_EQ(mask.GetNonceMask().vec(), std::vector<uint8_t>(x.begin(), x.begin() + 16));

    // Masking twice gives the value back.
    EXPECT_EQ(mask.MaskValue(mask.MaskValue(123456)), 123456u);
    const BigInt<16> nonce(Bytes(0x01, 16));
    EXPECT_EQ(mask.MaskNonce(mask.MaskNonce(nonce)), nonce);
}
