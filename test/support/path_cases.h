// Paths that are not what their text says: the other spellings of one directory, and the
// files that stand where a regular file is expected (a FIFO blocks an open, a device
// never ends).
#ifndef TVR_TEST_SUPPORT_PATH_CASES_H
#define TVR_TEST_SUPPORT_PATH_CASES_H

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace test_support {

// Every other spelling of an existing directory: a trailing separator, "." and "..", also
// through a directory that does not exist, a link to it and a path relative to the
// working directory. The link ("link_" and the name) and a directory "sub" are made beside
// it.
inline std::vector<boost::filesystem::path> SpellingsOf(const boost::filesystem::path& place)
{
    namespace bfs = boost::filesystem;
    const bfs::path parent = place.parent_path();
    const bfs::path name = place.filename();
    bfs::create_directories(parent / "sub");
    const bfs::path link = parent / ("link_" + name.string());
    if (!bfs::is_symlink(link)) bfs::create_directory_symlink(place, link);
    return {place / "",
            place / ".",
            parent / "." / name,
            parent / "sub" / ".." / name,
            parent / "nosub" / ".." / name,
            link,
            link / "",
            bfs::relative(place, bfs::current_path())};
}

// A kind of file that is no regular file, and how to make one at a path.
struct SpecialFile {
    std::string kind;
    bool (*make)(const boost::filesystem::path& path);
};

inline const std::vector<SpecialFile>& SpecialFiles()
{
    namespace bfs = boost::filesystem;
    static const std::vector<SpecialFile> files{
        {"FIFO", [](const bfs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"directory", [](const bfs::path& p) { return bfs::create_directories(p); }},
        {"link to /dev/zero",
         [](const bfs::path& p) {
             bfs::create_symlink("/dev/zero", p);
             return true;
         }},
        {"link to /dev/null",
         [](const bfs::path& p) {
             bfs::create_symlink("/dev/null", p);
             return true;
         }},
    };
    return files;
}

} // namespace test_support

#endif // TVR_TEST_SUPPORT_PATH_CASES_H
