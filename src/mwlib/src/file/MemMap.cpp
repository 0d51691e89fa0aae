/*
 * Gives bounds-checked read access to a file through a read-only memory mapping. Map takes the
 * file as it is at that moment, and reads copy out of the mapping. Moving hands the mapping over,
 * so one object at a time is responsible for unmapping it.
 */
#include <mw/file/MemMap.h>

#include <compat/platform.h>
#include <mw/common/Assert.h>
#include <mw/common/Format.h>
#include <mw/exceptions/FileException.h>

#include <cstring>

MemMap::MemMap(MemMap&& other) noexcept : m_file(other.m_file), m_mmap(other.m_mmap), m_mapped(other.m_mapped)
{
    // Without this reset both objects would unmap the same region.
    other.m_mmap = compat::ReadOnlyMapping{};
    other.m_mapped = false;
}

MemMap& MemMap::operator=(MemMap&& other) noexcept
{
    if (this != &other) {
        Unmap();
        m_file = other.m_file;
        m_mmap = other.m_mmap;
        m_mapped = other.m_mapped;
        other.m_mmap = compat::ReadOnlyMapping{};
        other.m_mapped = false;
    }
    return *this;
}

void MemMap::Map()
{
    MW_ASSERT_TEXT(!m_mapped, "!m_mapped");
    // A mapping of length zero is not possible, so an empty file stays unmapped; zero-byte reads
    // still succeed.
    if (m_file.GetSize() == 0) return;
    compat::ReadOnlyMapping mapping;
    const int err = compat::MapFileReadOnly(m_file.GetPath().ToString(), mapping);
    if (err != 0) {
        throw FileException(ComposeMessage("Failed to mmap file: {}", compat::ErrorCodeText(err)), "Map");
    }
    m_mmap = mapping;
    m_mapped = true;
}

void MemMap::Unmap()
{
    if (!m_mapped) return;
    compat::UnmapFile(m_mmap);
    m_mapped = false;
}

std::vector<uint8_t> MemMap::Read(uint64_t position, uint64_t count) const
{
    // An out-of-range request allocates nothing, so a huge count reaches the exception in ReadInto
    // instead of exhausting memory.
    std::vector<uint8_t> bytes(m_mapped && position <= m_mmap.size && count <= m_mmap.size - position ? count : 0);
    ReadInto(position, count, bytes.data());
    return bytes;
}

void MemMap::ReadInto(uint64_t position, uint64_t count, uint8_t* out) const
{
    if (count == 0) return;
    if (!m_mapped || position > m_mmap.size || count > m_mmap.size - position) {
        throw FileException(ComposeMessage("Tried to read past end of {}", m_file), "Read");
    }
    std::memcpy(out, m_mmap.data + position, size_t(count));
}
