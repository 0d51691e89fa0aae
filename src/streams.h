// The serialization streams: a growable byte stream with a read position, a writer into a
// caller's byte vector, a forwarding stream with its own type and version, and a byte
// counter. The double-SHA-256 writer lives in hash.h.
#ifndef TVR_STREAMS_H
#define TVR_STREAMS_H

#include <serialize.h>
#include <support/cleanse.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Overwrites every buffer with zeros before it goes back to the heap, so stream contents
// (which may hold key records) do not linger in freed memory.
template <typename T>
struct ZeroAfterFreeAllocator {
    using value_type = T;

    ZeroAfterFreeAllocator() noexcept = default;
    template <typename U>
    ZeroAfterFreeAllocator(const ZeroAfterFreeAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p != nullptr) WipeMemory(p, sizeof(T) * n);
        std::allocator<T>{}.deallocate(p, n);
    }

    template <typename U>
    friend bool operator==(const ZeroAfterFreeAllocator&, const ZeroAfterFreeAllocator<U>&) noexcept
    {
        return true;
    }
};

using SerializeData = std::vector<uint8_t, ZeroAfterFreeAllocator<uint8_t>>;

// Byte stream with a read position. Writing appends; reading copies from the read
// position and advances it. Once the last unread byte is read the stream empties itself.
class CDataStream
{
public:
    using vector_type = SerializeData;
    using value_type = vector_type::value_type;
    using size_type = vector_type::size_type;
    using const_iterator = vector_type::const_iterator;

private:
    vector_type vch;
    uint32_t m_read_pos{0};
    int nType;
    int nVersion;

public:
    CDataStream(int type, int version) : nType{type}, nVersion{version} {}

    CDataStream(std::span<const uint8_t> bytes, int type, int version)
        : vch(bytes.begin(), bytes.end()), nType{type}, nVersion{version}
    {
        CheckTotalSize(vch.size());
    }

    CDataStream(const uint8_t* first, const uint8_t* last, int type, int version)
        : CDataStream(std::span<const uint8_t>(first, last), type, version)
    {
    }

    CDataStream(const std::vector<uint8_t>& bytes, int type, int version)
        : CDataStream(std::span<const uint8_t>(bytes), type, version)
    {
    }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }
    void SetType(int type) { nType = type; }
    void SetVersion(int version) { nVersion = version; }

    // The unread bytes.
    size_type size() const { return vch.size() - m_read_pos; }
    bool empty() const { return size() == 0; }
    const uint8_t* data() const { return vch.data() + m_read_pos; }
    uint8_t* data() { return vch.data() + m_read_pos; }
    const_iterator begin() const { return vch.begin() + m_read_pos; }
    const_iterator end() const { return vch.end(); }
    std::span<const uint8_t> Unread() const { return {data(), size()}; }
    std::vector<uint8_t> ToBytes() const { return {begin(), end()}; }
    std::string str() const { return {begin(), end()}; }

    void clear()
    {
        vch.clear();
        m_read_pos = 0;
    }

    void write(const void* src, size_t len)
    {
        if (len == 0) return;
        CheckTotalSize(vch.size() + len);
        const uint8_t* p = static_cast<const uint8_t*>(src);
        vch.insert(vch.end(), p, p + len);
    }

    void read(void* dst, size_t len)
    {
        if (len == 0) return;
        const uint64_t next = uint64_t{m_read_pos} + len;
        if (next > vch.size()) ThrowStreamFailure("CDataStream::read(): end of data");
        std::memcpy(dst, vch.data() + m_read_pos, len);
        Consume(next);
    }

    // Skips unread bytes, with the same end-of-data failure as read.
    void ignore(size_t len)
    {
        if (len == 0) return;
        const uint64_t next = uint64_t{m_read_pos} + len;
        if (next > vch.size()) ThrowStreamFailure("CDataStream::read(): end of data");
        Consume(next);
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    void Consume(uint64_t next)
    {
        if (next == vch.size()) {
            vch.clear();
            m_read_pos = 0;
        } else {
            m_read_pos = static_cast<uint32_t>(next);
        }
    }

    // The read position is 32 bits wide; a stream never grows beyond what it can address.
    static void CheckTotalSize(uint64_t total)
    {
        if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("CDataStream: size too large");
    }
};

// Writes into a byte vector owned by the caller, from a position: overwrites what is
// there and appends the rest.
class ByteVectorWriter
{
    int nType;
    int nVersion;
    std::vector<uint8_t>& vchData;
    size_t nPos;

public:
    ByteVectorWriter(int type, int version, std::vector<uint8_t>& data, size_t pos)
        : nType{type}, nVersion{version}, vchData{data}, nPos{pos}
    {
        assert(nPos <= vchData.size());
    }

    template <typename... Args>
    ByteVectorWriter(int type, int version, std::vector<uint8_t>& data, size_t pos, const Args&... args)
        : ByteVectorWriter(type, version, data, pos)
    {
        SerializeMany(*this, args...);
    }

    void write(const void* src, size_t len)
    {
        assert(nPos <= vchData.size());
        if (len == 0) return;
        // Grown first, then copied in one piece: the compiler sees the copy's bounds.
        if (len > vchData.size() - nPos) vchData.resize(nPos + len);
        std::memcpy(vchData.data() + nPos, src, len);
        nPos += len;
    }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }
    size_t GetPosition() const { return nPos; }

    template <typename T>
    ByteVectorWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
};

// Forwards reads and writes to an inner stream while reporting a type and version of its
// own (used where a transaction must be read or written without witness or MWEB data).
template <typename Stream>
class VersionOverrideStream
{
    Stream& m_inner;
    int nType;
    int nVersion;

public:
    VersionOverrideStream(Stream& inner, int type, int version) : m_inner{inner}, nType{type}, nVersion{version} {}

    void write(const void* src, size_t len) { m_inner.write(src, len); }
    void read(void* dst, size_t len) { m_inner.read(dst, len); }
    void ignore(size_t len) { m_inner.ignore(len); }
    bool empty() const { return m_inner.empty(); }
    size_t size() const { return m_inner.size(); }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    template <typename T>
    VersionOverrideStream& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    VersionOverrideStream& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }
};

// Counts the bytes a serialization would produce, allocating nothing.
class SerializedSizeCounter
{
    uint64_t nSize{0};
    int nVersion;

public:
    explicit SerializedSizeCounter(int version) : nVersion{version} {}

    void write(const void*, size_t len) { nSize += len; }
    // Adds bytes without writing them (fixed-size fields of known length).
    void seek(size_t len) { nSize += len; }

    int GetType() const { return 0; }
    int GetVersion() const { return nVersion; }
    uint64_t size() const { return nSize; }

    template <typename T>
    SerializedSizeCounter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
};

// The serialized size of an object under a stream version.
template <typename T>
uint64_t GetSerializeSize(const T& obj, int version)
{
    SerializedSizeCounter counter(version);
    Serialize(counter, obj);
    return counter.size();
}

#endif // TVR_STREAMS_H
