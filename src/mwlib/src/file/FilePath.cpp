/*
 * Wraps file system operations on one path and reports their errors as FileException. Calls use
 * the error_code overloads, then decide which errors matter: a path that is already gone satisfies
 * Remove, and an existing directory satisfies CreateDir. RemoveNumberedFiles prunes a directory of
 * files whose names carry an index below a limit.
 */
#include <mw/file/FilePath.h>

#include <compat/file_mapping.h>
#include <mw/common/Format.h>
#include <mw/exceptions/FileException.h>

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

bool FilePath::Exists() const
{
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    // Tested before ec, because a missing path may set ec as well and is an answer here, not an
    // error.
    if (status.type() == fs::file_type::not_found) return false;
    if (ec || status.type() == fs::file_type::none) {
        throw FileException(ComposeMessage("Error ({}) while checking if {} exists", ec.message(), *this), "Exists");
    }
    return true;
}

bool FilePath::IsDirectory() const
{
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    // A missing path can end up here as an error, which is why File::Exists asks Exists first.
    if (ec) {
        throw FileException(ComposeMessage("Error ({}) while checking if {} is a directory", ec.message(), *this),
                            "IsDirectory");
    }
    return status.type() == fs::file_type::directory;
}

void FilePath::Remove() const
{
    std::error_code ec;
    // Removes directories with all their content. An error counts only if the name is still there
    // afterwards; symlink_status makes a dangling link count as present.
    fs::remove_all(m_path, ec);
    if (!ec) return;
    std::error_code status_ec;
    const fs::file_status status = fs::symlink_status(m_path, status_ec);
    if (!status_ec && status.type() != fs::file_type::not_found) {
        throw FileException(ComposeMessage("Error ({}) while trying to remove {}", ec.message(), *this), "Remove");
    }
}

FilePath FilePath::CreateDir() const
{
    std::error_code ec;
    fs::create_directories(m_path, ec);
    if (ec) {
        std::error_code dir_ec;
        if (!fs::is_directory(m_path, dir_ec)) {
            throw FileException(ComposeMessage("Error ({}) while trying to create directory {}", ec.message(), *this),
                                "CreateDir");
        }
    }
    return *this;
}

FilePath FilePath::GetParent() const
{
    fs::path parent = m_path.parent_path();
    // A bare file name such as "a.dat" has no parent part and throws.
    if (parent.empty()) throw FileException(ComposeMessage("Can't find parent path for {}", *this), "GetParent");
    return FilePath(std::move(parent));
}

void FilePath::Sync() const
{
    if (!compat::SyncDirectory(m_path.string())) {
        throw FileException(ComposeMessage("Failed to sync directory {}", *this), "Sync");
    }
}

namespace {

// The index of a name lead + "{:0>6}" + trail, in exactly the form that format writes.
std::optional<uint32_t> NumberIn(std::string_view name, std::string_view lead, std::string_view trail)
{
    // The size test demands at least one digit and keeps lead and trail from overlapping.
    if (name.size() <= lead.size() + trail.size() || name.substr(0, lead.size()) != lead ||
        name.substr(name.size() - trail.size()) != trail) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(lead.size(), name.size() - lead.size() - trail.size());
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Formatting the value again rejects other spellings: "000042" passes as 42, while "42" and
    // "0000042" do not. Numbers longer than six digits pass unpadded.
    if (ec != std::errc() || end != digits.data() + digits.size() || fmt::format("{:0>6}", value) != digits) {
        return std::nullopt;
    }
    return value;
}

} // namespace

void FilePath::RemoveNumberedFiles(const std::string& lead, const std::string& trail, uint32_t below) const
{
    std::error_code ec;
    // Names are gathered first and removed after the loop, so the directory does not change under
    // its iterator. The limit is exclusive: with below 5, index 4 goes and 5 stays. A missing
    // directory has nothing to remove.
    std::vector<FilePath> doomed;
    for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::optional<uint32_t> index = NumberIn(name, lead, trail);
        if (!index) index = NumberIn(name, lead, trail + ".tmp");
        if (index && *index < below) doomed.emplace_back(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw FileException(ComposeMessage("Error ({}) while listing {}", ec.message(), *this), "RemoveNumberedFiles");
    }
    for (const FilePath& path : doomed) path.Remove();
}
