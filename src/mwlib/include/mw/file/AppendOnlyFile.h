#pragma once

#include <mw/file/File.h>
#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>

#include <cstdint>
#include <memory>
#include <vector>

// A file read through a read-only mapping whose changes (appends, and a rewind that
// shortens it) stay in memory until a commit. A commit never rewrites a file: it
// writes the committed bytes and the pending ones to a new path and maps that.
class AppendOnlyFile
{
public:
    using Ptr = std::shared_ptr<AppendOnlyFile>;

    AppendOnlyFile(File file, uint64_t size) : m_file(file), m_mmap(file), m_fileSize(size), m_bufferIndex(size) {}
    virtual ~AppendOnlyFile() = default;
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Creates a missing file (and its directories) and maps it.
    static Ptr Load(const FilePath& path);

    void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
    void Append(const uint8_t* bytes, size_t count) { m_buffer.insert(m_buffer.end(), bytes, bytes + count); }
    // Room for that many more pending bytes, so that a large append grows the buffer once.
    void Reserve(size_t more) { m_buffer.reserve(m_buffer.size() + more); }
    uint64_t GetSize() const noexcept { return m_bufferIndex + m_buffer.size(); }
    std::vector<uint8_t> Read(uint64_t position, uint64_t count) const;
    // The same into count bytes at out.
    void ReadInto(uint64_t position, uint64_t count, uint8_t* out) const;
    // Cuts the logical content to next_position bytes.
    void Rewind(uint64_t next_position);
    // Writes the content to new_path and continues on that file. The old file stays.
    // Once this returns the new file and its directory entry are on the device (the
    // directory sync also covers files made before in that directory); on failure the
    // object is as it was before the call.
    void Commit(const FilePath& new_path);

    // What Append and Rewind changed since the last commit, so that a caller whose later
    // step fails can put it back with SetPending while the committed file is the same.
    struct Pending {
        uint64_t index;
        std::vector<uint8_t> bytes;
    };
    Pending GetPending() const { return {m_bufferIndex, m_buffer}; }
    void SetPending(Pending pending);

    const File& GetFile() const noexcept { return m_file; }

private:
    File m_file;
    MemMap m_mmap;
    uint64_t m_fileSize;
    uint64_t m_bufferIndex;
    std::vector<uint8_t> m_buffer;
};
