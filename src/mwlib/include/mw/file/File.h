#pragma once

#include <mw/file/FilePath.h>
#include <mw/traits/Printable.h>

#include <cstdint>
#include <map>
#include <vector>

// A file named by a path. Every operation opens what it needs and closes it before
// returning; failures are FileExceptions naming the operation.
class File : public Traits::IPrintable
{
public:
    File(FilePath path) : m_path(std::move(path)) {}
    ~File() override = default;
    File(const File&) = default;
    File(File&&) noexcept = default;
    File& operator=(const File&) = default;
    File& operator=(File&&) noexcept = default;

    // The path exists and is not a directory.
    bool Exists() const;
    // 0 when nothing is at the path.
    uint64_t GetSize() const;
    // Sets the length of the existing file.
    void Truncate(uint64_t size);
    // Replaces the target with a copy of this file. The copy is written under a
    // temporary name, synced and renamed over the target, so the target holds either
    // its old content or the whole copy. A directory at the target and the file's own
    // path are refused.
    void CopyTo(const FilePath& target) const;
    // Makes sure the parent directories and the file exist.
    void Create();
    // Writes at an offset (creating the file), then optionally ends the file after them.
    void Write(uint64_t offset, const std::vector<uint8_t>& bytes, bool truncate);
    // Appends, creating the file when needed.
    void Write(const std::vector<uint8_t>& bytes);
    // Writes single bytes at offsets of the existing file.
    void WriteBytes(const std::map<uint64_t, uint8_t>& bytes);
    // Exactly count bytes from start; a file too short for them is an error.
    std::vector<uint8_t> ReadBytes(uint64_t start, uint64_t count) const;
    std::vector<uint8_t> ReadBytes() const;
    // Makes bytes the whole content of the file the way CopyTo writes its target, and
    // syncs the directory, so that after a crash the file is either as it was or
    // complete on the device.
    void Replace(const std::vector<uint8_t>& bytes);
    // Writes the file's content to the device.
    void Sync() const;

    // For a file at a new path that nothing refers to yet: makes target hold this file's
    // first `length` bytes followed by tail, and syncs its content to the device. Its
    // directory entry is not synced: the caller syncs the directory once, after all the
    // files of one commit. A directory at the target and the file's own path are
    // refused; a target left half-written by a failure is removed.
    void CopyInto(const FilePath& target, uint64_t length, const std::vector<uint8_t>& tail) const;
    // The same with bytes as the whole new content of this file.
    void WriteNew(const std::vector<uint8_t>& bytes);
    // Gives this file's content a second name at target, in place of a file there (a
    // directory is refused; a file that can't be removed fails as FilePath::Remove
    // does), without copying it: what is already on the device stays
    // so, and only the new name waits for the caller's directory sync. False where the
    // file system has no such names, so that the caller writes the content instead.
    bool LinkAs(const FilePath& target) const;

    const FilePath& GetPath() const noexcept { return m_path; }
    std::string Describe() const override { return m_path.Describe(); }

private:
    FilePath m_path;
};
