/*
 * Checks the stream classes themselves: how they consume, position, forward, count and hash bytes,
 * and how they fail. The smaller tests fix the behaviour of one class each. The last one sends a
 * single composite value through every writing stream, takes the CDataStream output as the
 * reference for the others, and then reads that reference back both directly and through a
 * VersionOverrideStream.
 */
#include <hash.h>
#include <streams.h>

#include "serialize_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace serialize_test;

namespace {

TEST(StreamsTest, DataStreamEmptiesItselfAfterTheLastRead)
{
    CDataStream s(std::vector<uint8_t>{1, 2, 3}, STREAM_DISK, 210500);
    EXPECT_EQ(s.GetType(), STREAM_DISK);
    EXPECT_EQ(s.GetVersion(), 210500);
    uint8_t two[2];
    s.read(two, 2);
    EXPECT_EQ(s.size(), 1u);
    // data() points at the first unread byte, not at the start of what was stored.
    EXPECT_EQ(s.data()[0], 3);
    uint8_t last;
    s.read(&last, 1);
    EXPECT_EQ(last, 3);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(FailureOf([&] { s.read(&last, 1); }), "CDataStream::read(): end of data");
    // A read of nothing always succeeds, even on an empty stream.
    s.read(nullptr, 0);
    // Writing after a complete read starts afresh.
    s << uint8_t(9);
    EXPECT_EQ(s.ToBytes(), std::vector<uint8_t>{9});
}

// The length is checked before anything moves, so after a refused read or ignore of four bytes all
// three are still there for the next call.
TEST(StreamsTest, FailedReadConsumesNothing)
{
    CDataStream s(std::vector<uint8_t>{1, 2, 3}, STREAM_NETWORK, 0);
    uint8_t four[4];
    EXPECT_EQ(FailureOf([&] { s.read(four, 4); }), "CDataStream::read(): end of data");
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(FailureOf([&] { s.ignore(4); }), "CDataStream::read(): end of data");
    s.ignore(2);
    EXPECT_EQ(s.size(), 1u);
}

TEST(StreamsTest, FailureIsAnIoStreamFailureWithTheBareText)
{
    CDataStream s(STREAM_NETWORK, 0);
    uint32_t v;
    try {
        s >> v;
        FAIL();
    } catch (const std::ios_base::failure& e) {
        // The standard exception class may add the text of its error code to what(), so the exact
        // comparison makes sure that callers see the message alone.
        EXPECT_STREQ(e.what(), "CDataStream::read(): end of data");
    }
}

TEST(StreamsTest, ByteVectorWriterOverwritesThenAppends)
{
    std::vector<uint8_t> v{0x01, 0x02, 0x03};
    // Starting at position 2 of three bytes, the first write replaces 0x03 and the next two extend
    // the vector. The position counts from the vector's start: 2 + 3 = 5.
    ByteVectorWriter w(STREAM_NETWORK, WIRE_PROTOCOL_VERSION, v, 2);
    w << uint8_t(0xAA) << uint8_t(0xBB) << uint8_t(0xCC);
    EXPECT_EQ(v, (std::vector<uint8_t>{0x01, 0x02, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(w.GetPosition(), 5u);

    std::vector<uint8_t> fresh;
    // Values passed after the position are written by the constructor itself: 02 01 for the
    // integer, then the count 01 and 'x'.
    ByteVectorWriter(STREAM_NETWORK, WIRE_PROTOCOL_VERSION, fresh, 0, uint16_t(0x0102), std::string("x"));
    EXPECT_EQ(fresh, (std::vector<uint8_t>{0x02, 0x01, 0x01, 'x'}));
}

TEST(StreamsTest, ByteVectorWriterPastTheEndIsAProgramFault)
{
    std::vector<uint8_t> v{1};
    // A start equal to the size is allowed and appends, as with the empty vector above; 2 is
    // beyond the size of 1. The parentheses are escaped because the text is a regular expression.
    EXPECT_DEATH(ByteVectorWriter(STREAM_NETWORK, 0, v, 2), "nPos <= vchData.size\\(\\)");
}

TEST(StreamsTest, VersionOverrideForwardsBytesWithItsOwnVersion)
{
    CDataStream inner(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    VersionOverrideStream<CDataStream> vo(inner, STREAM_NETWORK, WIRE_PROTOCOL_VERSION | 0x60000000);
    EXPECT_EQ(vo.GetVersion(), WIRE_PROTOCOL_VERSION | 0x60000000);
    vo << uint32_t(7) << std::string("ab");
    // The bytes land in the wrapped stream: four for the integer, one for the count and two for
    // the letters.
    EXPECT_EQ(inner.size(), 7u);
    uint32_t n;
    std::string str;
    vo >> n >> str;
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(str, "ab");
    EXPECT_TRUE(vo.empty());
    EXPECT_EQ(FailureOf([&] { vo >> n; }), "CDataStream::read(): end of data");
}

TEST(StreamsTest, SizeCounterAddsWhatTheWriterWrites)
{
    const std::vector<std::vector<uint8_t>> stack{std::vector<uint8_t>(300, 1), {}, {2}};
    CDataStream s(STREAM_NETWORK, 0);
    s << stack << std::string(70000, 'a') << uint64_t(1);
    SerializedSizeCounter c(0);
    c << stack << std::string(70000, 'a') << uint64_t(1);
    EXPECT_EQ(c.size(), s.size());
    // The outer count takes 1 byte, the count 300 takes 3 in its fd form, then come the 300 bytes,
    // 1 for the empty vector and 2 for the last one.
    EXPECT_EQ(GetSerializeSize(stack, 0), 1u + 3 + 300 + 1 + 2);
}

// One composite value gives the same bytes on every writing stream kind.
TEST(StreamsTest, SameBytesOnEveryStreamKind)
{
    const std::map<std::string, std::string> m{{"a", "x"}, {"b", std::string(300, 'y')}};
    const std::vector<std::vector<uint8_t>> stack{{1, 2, 3}, std::vector<uint8_t>(70000, 4)};
    const std::optional<uint64_t> opt{42};
    // Generic so that the same statements run on every stream type. The streams below differ in
    // type and version, so equal output also shows that these values do not depend on either.
    const auto write_all = [&](auto& s) {
        s << uint8_t(1) << int32_t(-7) << uint64_t(1) << true << std::string("name") << m << stack << opt;
        PutCompactSize(s, 0x123456789ULL);
        PutVarInt(s, uint64_t(0xFFFFFFFFFFULL));
        PutVarInt(s, int64_t(1234567));
    };

    CDataStream data(STREAM_DISK, 210500);
    write_all(data);
    const std::vector<uint8_t> expected = data.ToBytes();

    std::vector<uint8_t> vec{0xee}; // writing from position 1 keeps what is before it
    ByteVectorWriter bv(STREAM_NETWORK, WIRE_PROTOCOL_VERSION, vec, 1);
    write_all(bv);
    EXPECT_EQ(std::vector<uint8_t>(vec.begin() + 1, vec.end()), expected);
    EXPECT_EQ(vec[0], 0xee);

    CDataStream inner(STREAM_DISK, 210500);
    VersionOverrideStream<CDataStream> vo(inner, STREAM_DISK, 210500 | 0x60000000);
    write_all(vo);
    EXPECT_EQ(inner.ToBytes(), expected);

    DoubleSha256Writer dh(STREAM_HASHING, 0);
    write_all(dh);
    // Hashing while writing must give the same digest as hashing the finished bytes in one go.
    EXPECT_EQ(dh.Digest(), DoubleSha256OfBytes(expected));

    SerializedSizeCounter sc(0);
    write_all(sc);
    EXPECT_EQ(sc.size(), expected.size());

    // And reads back from the byte stream and through the forwarding stream alike.
    for (int through_override = 0; through_override < 2; ++through_override) {
        // Rebuilt on each pass because reading uses the stream up. The forwarding stream reads
        // from it too, so the check that it is empty holds for both ways.
        CDataStream in(expected, STREAM_DISK, 210500);
        VersionOverrideStream<CDataStream> fwd(in, STREAM_DISK, 0);
        uint8_t a;
        int32_t b;
        uint64_t c;
        bool d;
        std::string e;
        std::map<std::string, std::string> f;
        std::vector<std::vector<uint8_t>> g;
        std::optional<uint64_t> h;
        // Must read in the order in which write_all wrote, since the bytes carry no types.
        const auto read_all = [&](auto& s) {
            s >> a >> b >> c >> d >> e >> f >> g >> h;
            // The range check is off because this value is above the 33554432 limit and would be
            // refused.
            EXPECT_EQ(ReadCompactSize(s, false), 0x123456789ULL);
            EXPECT_EQ(ReadVarInt<uint64_t>(s), 0xFFFFFFFFFFULL);
            EXPECT_EQ(ReadVarInt<int64_t>(s), 1234567);
        };
        if (through_override) {
            read_all(fwd);
        } else {
            read_all(in);
        }
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(b, -7);
        EXPECT_EQ(e, "name");
        EXPECT_EQ(f, m);
        EXPECT_EQ(g, stack);
        EXPECT_EQ(h, opt);
    }
}

} // namespace
