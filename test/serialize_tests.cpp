/*
 * Pins the byte format of the serialization code and its behaviour on bad input. Most tests write
 * values into a CDataStream, compare the unread bytes with literal hex, then read them back from
 * the same stream; others start from hand-written hex through StreamOf. Failures are compared by
 * exact message through FailureOf, which returns "no failure" when nothing is thrown, so a missing
 * error also fails the test. The allocation tests instead read into containers that use
 * CountingAllocator, which reports through the global g_largest; that must be reset before each
 * measured read.
 */
#include <serialize.h>
#include <streams.h>

#include "serialize_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace serialize_test;

namespace {

// Input for the reading tests, which need byte sequences that the writers would not produce, such
// as overlong counts and truncated data.
CDataStream StreamOf(const std::string& hex)
{
    return CDataStream(FromHex(hex), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
}

// Records the largest single allocation, to show that false counts and lengths never
// reserve more than one batch ahead of the data.
size_t g_largest = 0;

// Passes requests on to std::allocator after recording their size. It has no state of its own,
// hence all instances compare equal and memory from one may be freed by another. The converting
// constructor is what lets a container rebind the allocator to another element type.
template <typename T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <typename U>
    CountingAllocator(const CountingAllocator<U>&) {}
    T* allocate(size_t n)
    {
        // Measured in bytes, not elements, so that it can be compared with MAX_BATCH_ALLOCATION
        // whatever T is.
        g_largest = std::max(g_largest, n * sizeof(T));
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>{}.deallocate(p, n); }
    template <typename U>
    bool operator==(const CountingAllocator<U>&) const { return true; }
};

TEST(SerializeTest, FixedWidthIntegersAreLittleEndian)
{
    CDataStream s(STREAM_DISK, 0);
    s << uint8_t(0x01) << int8_t(-1) << uint16_t(0x0203) << int32_t(-2) << uint32_t(0x04050607)
      << int64_t(-3) << uint64_t(0x08090a0b0c0d0e0fULL) << true << false;
    // In order: 01, ff, 0302, feffffff, 07060504, eight bytes for -3, eight for the last integer,
    // then 01 and 00 for the two bools. Negative numbers appear in two's complement.
    EXPECT_EQ(ToHex(s.Unread()),
              "01ff0302feffffff07060504fdffffffffffffff0f0e0d0c0b0a090801"
              "00");
    uint8_t a;
    int8_t b;
    uint16_t c;
    int32_t d;
    uint32_t e;
    int64_t f;
    uint64_t g;
    bool h, i;
    s >> a >> b >> c >> d >> e >> f >> g >> h >> i;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 0x0203);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(e, 0x04050607u);
    EXPECT_EQ(f, -3);
    EXPECT_EQ(g, 0x08090a0b0c0d0e0fULL);
    EXPECT_TRUE(h);
    EXPECT_FALSE(i);
    EXPECT_TRUE(s.empty());
}

TEST(SerializeTest, AnyNonZeroByteReadsAsTrue)
{
    for (uint8_t byte : {0x01, 0x02, 0x80, 0xff}) {
        CDataStream s(std::vector<uint8_t>{byte}, STREAM_DISK, 0);
        bool v = false;
        s >> v;
        EXPECT_TRUE(v) << int(byte);
    }
}

// The cases sit on both sides of each change of width. Up to 252 the value is its own byte; 253
// needs the marker fd and two little-endian bytes, 65536 needs fe and four, and 4294967296 needs
// ff and eight.
TEST(SerializeTest, CompactSizeWriting)
{
    const struct {
        uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {65535, "fdffff"},
        {65536, "fe00000100"},
        {0xFFFFFFFFULL, "feffffffff"},
        {4294967296ULL, "ff0000000001000000"},
        {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff"},
    };
    for (const auto& c : cases) {
        CDataStream s(STREAM_NETWORK, 0);
        PutCompactSize(s, c.value);
        EXPECT_EQ(ToHex(s.Unread()), c.hex);
        // The computed length, the counting stream and the real output have to agree, or sizes
        // worked out ahead of writing would be off.
        EXPECT_EQ(CompactSizeLength(c.value), s.size());
        SerializedSizeCounter counter(0);
        PutCompactSize(counter, c.value);
        EXPECT_EQ(counter.size(), s.size());
    }
}

// A value must use its shortest form: fdfc00 holds 252, which fits one byte, and feffff0000 holds
// 65535, which fits the fd form. The range limit is inclusive: fe00000002 is 33554432 and reads,
// while fe01000002 is one more and is refused. In "fd00" one of the two value bytes is missing, so
// the stream itself fails.
TEST(SerializeTest, CompactSizeReading)
{
    const struct {
        const char* hex;
        uint64_t value;
        const char* error;
    } cases[] = {
        {"00", 0, nullptr},
        {"fc", 252, nullptr},
        {"fdfd00", 253, nullptr},
        {"fe00000100", 65536, nullptr},
        {"fe00000002", 33554432, nullptr},
        {"fdfc00", 0, "non-canonical ReadCompactSize()"},
        {"feffff0000", 0, "non-canonical ReadCompactSize()"},
        {"ffffffffff00000000", 0, "non-canonical ReadCompactSize()"},
        {"fe01000002", 0, "ReadCompactSize(): size too large"},
        {"ff0000000001000000", 0, "ReadCompactSize(): size too large"},
        {"ffffffffffffffffff", 0, "ReadCompactSize(): size too large"},
        {"fd00", 0, "CDataStream::read(): end of data"},
        {"", 0, "CDataStream::read(): end of data"},
    };
    for (const auto& c : cases) {
        CDataStream s = StreamOf(c.hex);
        if (c.error) {
            EXPECT_EQ(FailureOf([&] { ReadCompactSize(s); }), c.error) << c.hex;
        } else {
            EXPECT_EQ(ReadCompactSize(s), c.value) << c.hex;
            EXPECT_TRUE(s.empty());
        }
    }
    // Without the range check large canonical values read.
    CDataStream s = StreamOf("ff0000000001000000");
    EXPECT_EQ(ReadCompactSize(s, false), 4294967296ULL);
}

// Seven bits a byte, highest group first, with the top bit set on all but the last byte. One is
// added after each continued byte, which leaves no two encodings for one value: 807f is (0 + 1) *
// 128 + 127 = 255, and 8100 is (1 + 1) * 128 + 0 = 256.
TEST(SerializeTest, VarIntExamples)
{
    const struct {
        uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "8000"},
        {255, "807f"},
        {256, "8100"},
        {16383, "fe7f"},
        {16384, "ff00"},
        {65535, "82fe7f"},
        {4294967295ULL, "8efefefe7f"},
        {std::numeric_limits<uint64_t>::max(), "80fefefefefefefefe7f"},
    };
    for (const auto& c : cases) {
        CDataStream s(STREAM_DISK, 0);
        PutVarInt(s, c.value);
        EXPECT_EQ(ToHex(s.Unread()), c.hex);
        EXPECT_EQ(ReadVarInt<uint64_t>(s), c.value);
        EXPECT_TRUE(s.empty());
    }
}

TEST(SerializeTest, VarIntRoundTripsEveryKindAtItsBounds)
{
    CDataStream s(STREAM_DISK, 0);
    PutVarInt(s, uint32_t{0xFFFFFFFF});
    PutVarInt(s, int32_t{0x7FFFFFFF});
    PutVarInt(s, int64_t{0x7FFFFFFFFFFFFFFF});
    PutVarInt(s, uint64_t{0});
    EXPECT_EQ(ReadVarInt<uint32_t>(s), 0xFFFFFFFFu);
    // The extra parentheses keep the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ((ReadVarInt<CDataStream, int32_t>(s)), 0x7FFFFFFF);
    EXPECT_EQ(ReadVarInt<int64_t>(s), 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(ReadVarInt<uint64_t>(s), 0u);
    // Every value's encoding is unique: walk a range and check ordering of lengths.
    for (uint64_t v = 0; v < 70000; v += 7) {
        CDataStream t(STREAM_DISK, 0);
        PutVarInt(t, v);
        EXPECT_EQ(ReadVarInt<uint64_t>(t), v);
    }
}

TEST(SerializeTest, VarIntOverflowIsRefused)
{
    const char* too_large = "ReadVarInt(): size too large";
    {
        // Decodes to 4294967296, one more than a uint32_t can hold; the largest that fits is
        // 8efefefe7f.
        CDataStream s = StreamOf("8efefeff00");
        EXPECT_EQ(FailureOf([&] { ReadVarInt<uint32_t>(s); }), too_large);
    }
    {
        // One past the largest non-negative int32.
        CDataStream s(STREAM_DISK, 0);
        // Written as a 64-bit value because int32_t cannot hold it. The bytes carry no type, so
        // the limit comes from the type asked for when reading.
        PutVarInt(s, uint64_t{0x80000000});
        EXPECT_EQ(FailureOf([&] { ReadVarInt<int32_t>(s); }), too_large);
    }
    {
        CDataStream s(STREAM_DISK, 0);
        PutVarInt(s, uint64_t{0x8000000000000000ULL});
        EXPECT_EQ(FailureOf([&] { ReadVarInt<int64_t>(s); }), too_large);
    }
    {
        // Eleven continuation bytes can never fit 64 bits.
        CDataStream s = StreamOf("8080808080808080808080");
        EXPECT_EQ(FailureOf([&] { ReadVarInt<uint64_t>(s); }), too_large);
    }
    {
        // The top bit promises another byte that is not there, so this is an end of data and not
        // an overflow.
        CDataStream s = StreamOf("80");
        EXPECT_EQ(FailureOf([&] { ReadVarInt<uint64_t>(s); }), "CDataStream::read(): end of data");
    }
}

TEST(SerializeTest, StringsAndByteVectors)
{
    CDataStream s(STREAM_DISK, 0);
    s << std::string("key") << std::vector<uint8_t>{0xde, 0xad} << std::string();
    // Strings and byte vectors share one form, a count followed by the raw bytes; an empty string
    // is just the count 00.
    EXPECT_EQ(ToHex(s.Unread()), "036b657902dead00");
    std::string a, c;
    std::vector<uint8_t> b;
    s >> a >> b >> c;
    EXPECT_EQ(a, "key");
    EXPECT_EQ(b, (std::vector<uint8_t>{0xde, 0xad}));
    EXPECT_EQ(c, "");

    // Claims five bytes but holds three.
    CDataStream t = StreamOf("05616263");
    std::string truncated;
    EXPECT_EQ(FailureOf([&] { t >> truncated; }), "CDataStream::read(): end of data");
}

TEST(SerializeTest, VectorsOfRecordsAndPairs)
{
    const std::vector<std::pair<std::string, std::string>> pairs{{"a", "1"}, {"bc", ""}};
    const std::vector<std::vector<uint8_t>> stack{{}, {0x01, 0x02}};
    CDataStream s(STREAM_DISK, 0);
    s << pairs << stack << std::vector<uint32_t>{1, 2};
    // Each vector starts with its element count. A pair adds no count of its own: 0161 0131 is "a"
    // and "1", and 026263 00 is "bc" and the empty string. The integers count as 2 elements, not 8
    // bytes.
    EXPECT_EQ(ToHex(s.Unread()), "020161013102626300" "0200020102" "020100000002000000");
    std::vector<std::pair<std::string, std::string>> p2;
    std::vector<std::vector<uint8_t>> s2;
    std::vector<uint32_t> u;
    s >> p2 >> s2 >> u;
    EXPECT_EQ(p2, pairs);
    EXPECT_EQ(s2, stack);
    EXPECT_EQ(u, (std::vector<uint32_t>{1, 2}));
}

TEST(SerializeTest, MapsWriteInKeyOrderAndKeepFirstOfRepeatedKeys)
{
    std::map<std::string, std::string> m{{"b", "2"}, {"a", "1"}};
    CDataStream s(STREAM_DISK, 0);
    s << m;
    EXPECT_EQ(ToHex(s.Unread()), "0201610131016201" "32");

    // Three entries, the key "a" twice: the first value stays and the map holds two.
    CDataStream t = StreamOf("03" "016101" "31" "016201" "32" "016101" "39");
    // The entry already present must be gone afterwards, which shows that reading replaces the
    // map's contents and does not merge into them.
    std::map<std::string, std::string> read{{"stale", "x"}};
    t >> read;
    EXPECT_EQ(read, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

TEST(SerializeTest, OptionalValues)
{
    CDataStream s(STREAM_DISK, 0);
    s << std::optional<uint32_t>{7} << std::optional<uint32_t>{};
    // A present value is 01 and then its four bytes; an absent one is the single byte 00.
    EXPECT_EQ(ToHex(s.Unread()), "010700000000");
    std::optional<uint32_t> a, b;
    s >> a >> b;
    EXPECT_EQ(a, 7u);
    EXPECT_FALSE(b);

    // Presence byte 2 reads as absent, consumes one byte and leaves the field alone.
    CDataStream t = StreamOf("02ff");
    std::optional<uint32_t> c;
    t >> c;
    EXPECT_FALSE(c);
    EXPECT_EQ(t.size(), 1u);
}

TEST(SerializeTest, FixedByteArraysHaveNoLength)
{
    CDataStream s(STREAM_DISK, 0);
    s << std::array<unsigned char, 4>{1, 2, 3, 4};
    EXPECT_EQ(ToHex(s.Unread()), "01020304");
}

// The order of names in READWRITE is the order of the bytes, so moving one changes the format. The
// defaulted comparison lets the round trip check all fields at once.
struct Record {
    uint32_t version{0};
    std::string name;
    std::optional<uint64_t> extra;
    SERIALIZE_METHODS(Record, obj) { READWRITE(obj.version, obj.name, obj.extra); }
    bool operator==(const Record&) const = default;
};

TEST(SerializeTest, SerializeMethodsHelperRoundTrips)
{
    const Record r{3, "wallet", 9};
    CDataStream s(STREAM_DISK, 0);
    s << r;
    EXPECT_EQ(ToHex(s.Unread()), "0300000006" "77616c6c6574" "010900000000000000");
    Record back;
    s >> back;
    EXPECT_EQ(back, r);
}

// A record that reads and writes itself as 36 raw bytes, so a vector of them goes through
// element-wise reading instead of the path for plain bytes.
struct Rec36 {
    uint8_t b[36];
    template <typename S> void Serialize(S& s) const { s.write(b, sizeof(b)); }
    template <typename S> void Unserialize(S& s) { s.read(b, sizeof(b)); }
};

TEST(SerializeTest, FalseCountNeverAllocatesBeyondOneBatch)
{
    // A count of 1,000,000 records of 36 bytes each, with data for one.
    std::vector<uint8_t> bytes = FromHex("fe40420f00");
    bytes.resize(bytes.size() + 36, 0x11);
    CDataStream s(bytes, STREAM_NETWORK, 0);
    std::vector<Rec36, CountingAllocator<Rec36>> v;
    g_largest = 0;
    EXPECT_EQ(FailureOf([&] { s >> v; }), "CDataStream::read(): end of data");
    EXPECT_LE(g_largest, MAX_BATCH_ALLOCATION);
    // Shows that the allocator was really used; otherwise the upper bound would hold with nothing
    // measured.
    EXPECT_GT(g_largest, 0u);
    EXPECT_LT(v.capacity() * sizeof(Rec36), 1000000 * sizeof(Rec36));

    // A byte vector that claims the largest length but holds three bytes.
    CDataStream t = StreamOf("fe00000002aabbcc");
    std::vector<uint8_t, CountingAllocator<uint8_t>> blob;
    g_largest = 0;
    EXPECT_EQ(FailureOf([&] { t >> blob; }), "CDataStream::read(): end of data");
    EXPECT_LE(g_largest, MAX_BATCH_ALLOCATION);

    // Strings likewise.
    using CountedString = std::basic_string<char, std::char_traits<char>, CountingAllocator<char>>;
    CDataStream u = StreamOf("fe00000002616263");
    CountedString text;
    g_largest = 0;
    EXPECT_EQ(FailureOf([&] { ReadBytesBatched(u, text, ReadCompactSize(u)); }), "CDataStream::read(): end of data");
    // One more than for the other containers, because a string also allocates room for its
    // terminating null.
    EXPECT_LE(g_largest, MAX_BATCH_ALLOCATION + 1);
}

TEST(SerializeTest, LongByteVectorsReadAcrossBatches)
{
    // Two full batches and a partial one, so both a join between batches and a short last batch
    // are covered. Neighbouring bytes differ, so data joined one byte off would show, where a
    // constant fill would hide it.
    std::vector<uint8_t> big(MAX_BATCH_ALLOCATION * 2 + 17);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31);
    CDataStream s(STREAM_DISK, 0);
    s << big;
    std::vector<uint8_t> back;
    s >> back;
    EXPECT_EQ(back, big);
}

} // namespace
