#pragma once

#include <mw/traits/Printable.h>

#include <filesystem>
#include <string>

// A file-system path whose queries and changes report failures as FileException.
// It keeps nothing open.
class FilePath : public Traits::IPrintable
{
public:
    FilePath() = default;
    FilePath(std::filesystem::path path) : m_path(std::move(path)) {}
    FilePath(const std::string& path) : m_path(path) {}
    FilePath(const char* path) : m_path(path) {}
    ~FilePath() override = default;
    FilePath(const FilePath&) = default;
    FilePath(FilePath&&) noexcept = default;
    FilePath& operator=(const FilePath&) = default;
    FilePath& operator=(FilePath&&) noexcept = default;

    // Whether anything is at the path; a missing path is no failure.
    bool Exists() const;
    // Fails also for a missing path.
    bool IsDirectory() const;
    // Removes the path and everything under it; a missing path is no failure.
    void Remove() const;
    // Creates the directory and its missing parents; returns a copy for chaining.
    FilePath CreateDir() const;
    FilePath GetParent() const;
    FilePath GetChild(const std::string& name) const { return FilePath(m_path / name); }

    // Writes the directory's entries to the device, so that files created, renamed or
    // removed in it stay so after a crash.
    void Sync() const;
    // Removes the files of this directory named lead, an index below `below` (decimal,
    // zero-filled to six digits) and trail, and the ".tmp" files an interrupted write
    // left beside such names. Every one goes, gaps or not; a missing directory is fine.
    void RemoveNumberedFiles(const std::string& lead, const std::string& trail, uint32_t below) const;

    const std::filesystem::path& GetFSPath() const noexcept { return m_path; }
    std::string ToString() const { return m_path.string(); }
    std::string Describe() const override { return m_path.string(); }

    bool operator==(const FilePath& rhs) const { return m_path == rhs.m_path; }

private:
    std::filesystem::path m_path;
};
