// Byte-exact serialization of integers, lengths, strings, vectors, maps, pairs and
// optional values. Every multi-byte integer is little-endian.
//
// A stream is any object with some of these members:
//   void write(const void* data, size_t len);   // writing streams
//   void read(void* data, size_t len);          // reading streams; throws StreamFailure
//   int GetType() const; int GetVersion() const;
// Types serialize through free functions Serialize(s, obj) / Unserialize(s, obj); a class
// takes part by having member templates Serialize(Stream&) const and Unserialize(Stream&).
#ifndef TVR_SERIALIZE_H
#define TVR_SERIALIZE_H

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Stream type codes.
constexpr int STREAM_NETWORK = 1;
constexpr int STREAM_DISK = 2;
constexpr int STREAM_HASHING = 4;

// Stream versions and the two version bits that transactions and blocks obey.
constexpr int WIRE_PROTOCOL_VERSION = 70017;
constexpr int STREAM_NO_WITNESS = 0x40000000;
constexpr int STREAM_NO_MWEB = 0x20000000;

// Largest compact size a reader accepts.
constexpr uint64_t MAX_COMPACT_SIZE_VALUE = 0x02000000;
// Most bytes a vector reader allocates ahead of the data it has actually read.
constexpr size_t MAX_BATCH_ALLOCATION = 5000000;

// The failure every reader raises. It is an I/O-stream failure whose what() is exactly
// the message (the standard type appends its own suffix, which callers must not see).
class StreamFailure : public std::ios_base::failure
{
    std::string m_message;

public:
    explicit StreamFailure(const std::string& message) : std::ios_base::failure(message), m_message(message) {}
    const char* what() const noexcept override { return m_message.c_str(); }
};

[[noreturn]] inline void ThrowStreamFailure(const char* message)
{
    throw StreamFailure(message);
}

// ---------------------------------------------------------------------------
// Fixed-width little-endian integers.

template <typename Stream>
inline void WriteLE8(Stream& s, uint8_t v)
{
    s.write(&v, 1);
}

template <typename Stream>
inline void WriteLE16(Stream& s, uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    s.write(b, 2);
}

template <typename Stream>
inline void WriteLE32(Stream& s, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    s.write(b, 4);
}

template <typename Stream>
inline void WriteLE64(Stream& s, uint64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    s.write(b, 8);
}

template <typename Stream>
inline uint8_t ReadLE8(Stream& s)
{
    uint8_t v;
    s.read(&v, 1);
    return v;
}

template <typename Stream>
inline uint16_t ReadLE16(Stream& s)
{
    uint8_t b[2];
    s.read(b, 2);
    return uint16_t(b[0] | (b[1] << 8));
}

template <typename Stream>
inline uint32_t ReadLE32(Stream& s)
{
    uint8_t b[4];
    s.read(b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

template <typename Stream>
inline uint64_t ReadLE64(Stream& s)
{
    uint8_t b[8];
    s.read(b, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// Fundamental types. These are declared before the generic templates below so that the
// templates find them without argument-dependent lookup.
template <typename Stream> inline void Serialize(Stream& s, char a) { WriteLE8(s, uint8_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, int8_t a) { WriteLE8(s, uint8_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint8_t a) { WriteLE8(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int16_t a) { WriteLE16(s, uint16_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint16_t a) { WriteLE16(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int32_t a) { WriteLE32(s, uint32_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint32_t a) { WriteLE32(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int64_t a) { WriteLE64(s, uint64_t(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint64_t a) { WriteLE64(s, a); }
template <typename Stream> inline void Serialize(Stream& s, bool a) { WriteLE8(s, a ? 1 : 0); }

template <typename Stream> inline void Unserialize(Stream& s, char& a) { a = char(ReadLE8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, int8_t& a) { a = int8_t(ReadLE8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint8_t& a) { a = ReadLE8(s); }
template <typename Stream> inline void Unserialize(Stream& s, int16_t& a) { a = int16_t(ReadLE16(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint16_t& a) { a = ReadLE16(s); }
template <typename Stream> inline void Unserialize(Stream& s, int32_t& a) { a = int32_t(ReadLE32(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint32_t& a) { a = ReadLE32(s); }
template <typename Stream> inline void Unserialize(Stream& s, int64_t& a) { a = int64_t(ReadLE64(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint64_t& a) { a = ReadLE64(s); }
// Any byte other than 0 reads as true.
template <typename Stream> inline void Unserialize(Stream& s, bool& a) { a = ReadLE8(s) != 0; }

// ---------------------------------------------------------------------------
// Compact sizes: 1, 3, 5 or 9 bytes.

constexpr unsigned int CompactSizeLength(uint64_t n)
{
    if (n < 253) return 1;
    if (n <= 0xFFFF) return 3;
    if (n <= 0xFFFFFFFF) return 5;
    return 9;
}

template <typename Stream>
void PutCompactSize(Stream& s, uint64_t n)
{
    if (n < 253) {
        WriteLE8(s, uint8_t(n));
    } else if (n <= 0xFFFF) {
        WriteLE8(s, 253);
        WriteLE16(s, uint16_t(n));
    } else if (n <= 0xFFFFFFFF) {
        WriteLE8(s, 254);
        WriteLE32(s, uint32_t(n));
    } else {
        WriteLE8(s, 255);
        WriteLE64(s, n);
    }
}

// Refuses non-minimal encodings; with the range check (every reader uses it) also values
// above MAX_COMPACT_SIZE_VALUE.
template <typename Stream>
uint64_t ReadCompactSize(Stream& s, bool range_check = true)
{
    const uint8_t first = ReadLE8(s);
    uint64_t n;
    if (first < 253) {
        n = first;
    } else if (first == 253) {
        n = ReadLE16(s);
        if (n < 253) ThrowStreamFailure("non-canonical ReadCompactSize()");
    } else if (first == 254) {
        n = ReadLE32(s);
        if (n <= 0xFFFF) ThrowStreamFailure("non-canonical ReadCompactSize()");
    } else {
        n = ReadLE64(s);
        if (n <= 0xFFFFFFFFULL) ThrowStreamFailure("non-canonical ReadCompactSize()");
    }
    if (range_check && n > MAX_COMPACT_SIZE_VALUE) ThrowStreamFailure("ReadCompactSize(): size too large");
    return n;
}

// ---------------------------------------------------------------------------
// Variable-length integers: base-128 digits, most significant first, the 0x80 bit on
// every byte but the last, and each continuation adding one so that every value has a
// single encoding. The kinds used: uint32, non-negative int32, uint64, non-negative int64.

template <typename I>
concept VarIntKind = std::same_as<I, uint32_t> || std::same_as<I, int32_t> || std::same_as<I, uint64_t> ||
                     std::same_as<I, int64_t>;

template <typename Stream, VarIntKind I>
void PutVarInt(Stream& s, I n)
{
    using U = std::make_unsigned_t<I>;
    if constexpr (std::is_signed_v<I>) assert(n >= 0); // callers pass non-negative values only
    U v = static_cast<U>(n);
    uint8_t tmp[(sizeof(U) * 8 + 6) / 7];
    int len = 0;
    while (true) {
        tmp[len] = uint8_t((v & 0x7F) | (len ? 0x80 : 0x00));
        if (v <= 0x7F) break;
        v = (v >> 7) - 1;
        ++len;
    }
    do {
        WriteLE8(s, tmp[len]);
    } while (len--);
}

template <VarIntKind I, typename Stream>
I ReadVarInt(Stream& s)
{
    using U = std::make_unsigned_t<I>;
    constexpr U max = static_cast<U>(std::numeric_limits<I>::max());
    U n = 0;
    while (true) {
        const uint8_t b = ReadLE8(s);
        if (n > (max >> 7)) ThrowStreamFailure("ReadVarInt(): size too large");
        n = (n << 7) | (b & 0x7F);
        if (b & 0x80) {
            if (n == max) ThrowStreamFailure("ReadVarInt(): size too large");
            ++n;
        } else {
            return static_cast<I>(n);
        }
    }
}

// Also callable as ReadVarInt<Stream, I>(s).
template <typename Stream, VarIntKind I>
    requires(!std::integral<Stream>)
I ReadVarInt(Stream& s)
{
    return ReadVarInt<I>(s);
}

// ---------------------------------------------------------------------------
// Generic class dispatch.

template <typename Stream, typename T>
    requires requires(Stream& s, const T& t) { t.Serialize(s); }
inline void Serialize(Stream& s, const T& t)
{
    t.Serialize(s);
}

template <typename Stream, typename T>
    requires requires(Stream& s, T& t) { t.Unserialize(s); }
inline void Unserialize(Stream& s, T& t)
{
    t.Unserialize(s);
}

// ---------------------------------------------------------------------------
// Containers. Declarations first so that nested containers find each other.

template <typename T>
concept ByteElement = std::same_as<T, unsigned char> || std::same_as<T, char> || std::same_as<T, signed char>;

template <typename Stream> void Serialize(Stream& s, const std::string& str);
template <typename Stream> void Unserialize(Stream& s, std::string& str);
template <typename Stream, typename T, typename A> void Serialize(Stream& s, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A> void Unserialize(Stream& s, std::vector<T, A>& v);
template <typename Stream, typename K, typename V> void Serialize(Stream& s, const std::pair<K, V>& p);
template <typename Stream, typename K, typename V> void Unserialize(Stream& s, std::pair<K, V>& p);
template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m);
template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m);
template <typename Stream, typename T> void Serialize(Stream& s, const std::optional<T>& o);
template <typename Stream, typename T> void Unserialize(Stream& s, std::optional<T>& o);
template <typename Stream, size_t N> void Serialize(Stream& s, const std::array<unsigned char, N>& a);
template <typename Stream, size_t N> void Unserialize(Stream& s, std::array<unsigned char, N>& a);

// Byte containers (vectors, scripts): the announced length is read in steps of at most
// MAX_BATCH_ALLOCATION bytes, so a false length cannot allocate far beyond the data.
template <typename Stream, typename Container>
void ReadBytesBatched(Stream& s, Container& v, uint64_t n)
{
    v.clear();
    uint64_t have = 0;
    while (have < n) {
        const uint64_t step = std::min<uint64_t>(n - have, MAX_BATCH_ALLOCATION);
        v.resize(have + step);
        s.read(reinterpret_cast<unsigned char*>(v.data()) + have, step);
        have += step;
    }
}

// Strings: compact-size length, then the bytes. Read like byte vectors, so a false
// length cannot allocate far beyond the data either.
template <typename Stream>
void Serialize(Stream& s, const std::string& str)
{
    PutCompactSize(s, str.size());
    if (!str.empty()) s.write(str.data(), str.size());
}

template <typename Stream>
void Unserialize(Stream& s, std::string& str)
{
    const uint64_t n = ReadCompactSize(s);
    ReadBytesBatched(s, str, n);
}

// Vectors of records: the count is honoured in batches of MAX_BATCH_ALLOCATION bytes'
// worth of elements, each element read in place into a default-constructed slot. An
// element that fails leaves the partly filled vector, which the caller discards.
template <typename Stream, typename T, typename A, typename ReadElement>
void ReadListBatched(Stream& s, std::vector<T, A>& v, ReadElement&& read_element)
{
    v.clear();
    const uint64_t count = ReadCompactSize(s);
    const uint64_t batch = std::max<uint64_t>(1, MAX_BATCH_ALLOCATION / sizeof(T));
    uint64_t target = 0;
    while (v.size() < count) {
        target = std::min(count, target + batch);
        v.reserve(target);
        while (v.size() < target) {
            v.emplace_back();
            read_element(s, v.back());
        }
    }
}

template <typename Stream, typename T, typename A>
void ReadListBatched(Stream& s, std::vector<T, A>& v)
{
    ReadListBatched(s, v, [](Stream& st, T& e) { Unserialize(st, e); });
}

template <typename Stream, typename T, typename A>
void WriteList(Stream& s, const std::vector<T, A>& v)
{
    PutCompactSize(s, v.size());
    for (const T& e : v) Serialize(s, e);
}

template <typename Stream, typename T, typename A>
void Serialize(Stream& s, const std::vector<T, A>& v)
{
    if constexpr (ByteElement<T>) {
        PutCompactSize(s, v.size());
        if (!v.empty()) s.write(v.data(), v.size());
    } else {
        WriteList(s, v);
    }
}

template <typename Stream, typename T, typename A>
void Unserialize(Stream& s, std::vector<T, A>& v)
{
    if constexpr (ByteElement<T>) {
        const uint64_t n = ReadCompactSize(s);
        ReadBytesBatched(s, v, n);
    } else {
        ReadListBatched(s, v);
    }
}

// The MWEB element lists inside transactions and blocks: compact-size count, then each
// element in its own form.
template <typename Stream, typename V> void ReadMWEBInputs(Stream& s, V& v) { ReadListBatched(s, v); }
template <typename Stream, typename V> void ReadMWEBOutputs(Stream& s, V& v) { ReadListBatched(s, v); }
template <typename Stream, typename V> void ReadMWEBKernels(Stream& s, V& v) { ReadListBatched(s, v); }
template <typename Stream, typename V> void WriteMWEBInputs(Stream& s, const V& v) { WriteList(s, v); }
template <typename Stream, typename V> void WriteMWEBOutputs(Stream& s, const V& v) { WriteList(s, v); }
template <typename Stream, typename V> void WriteMWEBKernels(Stream& s, const V& v) { WriteList(s, v); }
template <typename Stream, typename V> void WriteMWEBUTXOs(Stream& s, const V& v) { WriteList(s, v); }

// Pairs: first, then second.
template <typename Stream, typename K, typename V>
void Serialize(Stream& s, const std::pair<K, V>& p)
{
    Serialize(s, p.first);
    Serialize(s, p.second);
}

template <typename Stream, typename K, typename V>
void Unserialize(Stream& s, std::pair<K, V>& p)
{
    Unserialize(s, p.first);
    Unserialize(s, p.second);
}

// Maps: compact-size count, then the pairs in key order. On reading, a repeated key
// keeps its first value.
template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m)
{
    PutCompactSize(s, m.size());
    for (const auto& [k, v] : m) {
        Serialize(s, k);
        Serialize(s, v);
    }
}

template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m)
{
    m.clear();
    const uint64_t count = ReadCompactSize(s);
    auto hint = m.end();
    for (uint64_t i = 0; i < count; ++i) {
        K key{};
        V value{};
        Unserialize(s, key);
        Unserialize(s, value);
        hint = m.emplace_hint(hint, std::move(key), std::move(value));
    }
}

// Optional values: presence byte 1 and the value, or 0. On reading, any presence byte
// other than 1 reads nothing more and leaves the field as it was.
template <typename Stream, typename T>
void Serialize(Stream& s, const std::optional<T>& o)
{
    if (o) {
        WriteLE8(s, 1);
        Serialize(s, *o);
    } else {
        WriteLE8(s, 0);
    }
}

template <typename Stream, typename T>
void Unserialize(Stream& s, std::optional<T>& o)
{
    if (ReadLE8(s) == 1) {
        T value{};
        Unserialize(s, value);
        o = std::move(value);
    }
}

// Fixed-size byte arrays: their bytes, no length.
template <typename Stream, size_t N>
void Serialize(Stream& s, const std::array<unsigned char, N>& a)
{
    s.write(a.data(), N);
}

template <typename Stream, size_t N>
void Unserialize(Stream& s, std::array<unsigned char, N>& a)
{
    s.read(a.data(), N);
}

// ---------------------------------------------------------------------------
// Several fields at once, and the member-template helper for plain records:
//
//   struct Rec {
//       uint32_t a; std::string b;
//       SERIALIZE_METHODS(Rec, obj) { READWRITE(obj.a, obj.b); }
//   };

template <typename Stream, typename... Args>
void SerializeMany(Stream& s, const Args&... args)
{
    (Serialize(s, args), ...);
}

template <typename Stream, typename... Args>
void UnserializeMany(Stream& s, Args&... args)
{
    (Unserialize(s, args), ...);
}

struct SerActionWrite {
    static constexpr bool ForRead() { return false; }
};
struct SerActionRead {
    static constexpr bool ForRead() { return true; }
};

template <typename Stream, typename... Args>
void SerReadWriteMany(Stream& s, SerActionWrite, const Args&... args)
{
    SerializeMany(s, args...);
}

template <typename Stream, typename... Args>
void SerReadWriteMany(Stream& s, SerActionRead, Args&&... args)
{
    UnserializeMany(s, args...);
}

#define SERIALIZE_METHODS(cls, obj)                                                   \
    template <typename Stream>                                                        \
    void Serialize(Stream& s) const                                                   \
    {                                                                                 \
        static_assert(std::is_same_v<const cls&, decltype(*this)>, "wrong class");    \
        SerializationOps(*this, s, SerActionWrite{});                                 \
    }                                                                                 \
    template <typename Stream>                                                        \
    void Unserialize(Stream& s)                                                       \
    {                                                                                 \
        static_assert(std::is_same_v<cls&, decltype(*this)>, "wrong class");          \
        SerializationOps(*this, s, SerActionRead{});                                  \
    }                                                                                 \
    template <typename Stream, typename Type, typename Operation>                     \
    static void SerializationOps(Type& obj, Stream& s, Operation ser_action)

#define READWRITE(...) SerReadWriteMany(s, ser_action, __VA_ARGS__)

#endif // TVR_SERIALIZE_H
