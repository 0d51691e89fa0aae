#include <mw/file/AppendOnlyFile.h>

#include <mw/common/Assert.h>
#include <mw/common/Format.h>
#include <mw/exceptions/FileException.h>

#include <algorithm>
#include <cstring>

AppendOnlyFile::Ptr AppendOnlyFile::Load(const FilePath& path)
{
    File file(path);
    file.Create();
    const uint64_t size = file.GetSize();
    auto result = std::make_shared<AppendOnlyFile>(file, size);
    result->m_mmap.Map();
    return result;
}

std::vector<uint8_t> AppendOnlyFile::Read(uint64_t position, uint64_t count) const
{
    std::vector<uint8_t> bytes(count <= GetSize() ? count : 0);
    ReadInto(position, count, bytes.data());
    return bytes;
}

void AppendOnlyFile::ReadInto(uint64_t position, uint64_t count, uint8_t* out) const
{
    if (position > GetSize() || count > GetSize() - position) {
        throw FileException(ComposeMessage("Tried to read past end of {}", m_file), "Read");
    }
    // The mapping holds only the committed bytes below the buffer; a read that runs
    // into the buffer takes the rest from there.
    if (position < m_bufferIndex) {
        const uint64_t from_file = std::min(count, m_bufferIndex - position);
        m_mmap.ReadInto(position, from_file, out);
        position += from_file;
        count -= from_file;
        out += from_file;
    }
    if (count > 0) std::memcpy(out, m_buffer.data() + (position - m_bufferIndex), size_t(count));
}

void AppendOnlyFile::Rewind(uint64_t next_position)
{
    // The committed file stays whole until the next commit, so a second rewind into it
    // (a batch write retried after its commit failed) is still served correctly.
    if (next_position > GetSize()) {
        throw FileException(ComposeMessage("Tried to rewind past end of {}", m_file), "Rewind");
    }
    if (next_position <= m_bufferIndex) {
        m_buffer.clear();
        m_bufferIndex = next_position;
    } else {
        m_buffer.resize(next_position - m_bufferIndex);
    }
}

void AppendOnlyFile::SetPending(Pending pending)
{
    MW_ASSERT_TEXT(pending.index <= m_fileSize, "pending.index <= m_fileSize");
    m_bufferIndex = pending.index;
    m_buffer = std::move(pending.bytes);
}

void AppendOnlyFile::Commit(const FilePath& new_path)
{
    if (m_fileSize < m_bufferIndex) {
        throw FileException(ComposeMessage("Buffer index is past the end of {}", m_file), "Commit");
    }
    // The committed bytes that stay are copied into the new file behind the pending ones;
    // the mapped file is left as it is until the new one is complete, so a failure leaves
    // the object usable. One sync for the file and one for its directory: the directory's
    // sync also carries the entries of files made before it in the same commit.
    m_file.CopyInto(new_path, m_bufferIndex, m_buffer);
    File next(new_path);
    new_path.GetParent().Sync();

    MemMap mapping(next);
    mapping.Map();
    const uint64_t size = m_bufferIndex + m_buffer.size();

    m_mmap = std::move(mapping);
    m_file = std::move(next);
    m_fileSize = size;
    m_bufferIndex = size;
    m_buffer.clear();
}
