#pragma once

#include <compat/file_mapping.h>
#include <mw/file/File.h>

#include <cstdint>
#include <vector>

// A read-only mapping of a whole file. An empty file is never mapped.
class MemMap
{
public:
    explicit MemMap(File file) : m_file(std::move(file)) {}
    ~MemMap() { Unmap(); }
    MemMap(const MemMap&) = delete;
    MemMap& operator=(const MemMap&) = delete;
    MemMap(MemMap&& other) noexcept;
    MemMap& operator=(MemMap&& other) noexcept;

    void Map();
    void Unmap();
    bool IsMapped() const noexcept { return m_mapped; }
    // Mapped bytes from position; a range outside the mapping is an error.
    std::vector<uint8_t> Read(uint64_t position, uint64_t count) const;
    void ReadInto(uint64_t position, uint64_t count, uint8_t* out) const;

private:
    File m_file;
    compat::ReadOnlyMapping m_mmap;
    bool m_mapped{false};
};
