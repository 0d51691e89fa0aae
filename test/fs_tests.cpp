#include <fs.h>

#include <support/path_cases.h>
#include <support/tempdir.h>

#include "util/file_lock_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace {

using std::ios_base;

TEST(FsTest, OpenModeText)
{
    struct Case {
        ios_base::openmode mode;
        const char* text;
    };
    const auto in = ios_base::in, out = ios_base::out, app = ios_base::app, trunc = ios_base::trunc,
               bin = ios_base::binary, ate = ios_base::ate;
    const Case cases[] = {
        {out, "w"}, {out | trunc, "w"}, {app, "a"}, {out | app, "a"}, {out | bin, "wb"}, {out | trunc | bin, "wb"},
        {app | bin, "ab"}, {out | app | bin, "ab"}, {in, "r"}, {in | out, "r+"}, {in | out | trunc, "w+"},
        {in | app, "a+"}, {in | out | app, "a+"}, {in | bin, "rb"}, {in | out | bin, "r+b"},
        {in | out | trunc | bin, "w+b"}, {in | app | bin, "a+b"}, {in | out | app | bin, "a+b"}, {out | ate, "w"},
        {in | trunc, ""}, {trunc, ""}, {ios_base::openmode{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fsbridge::OpenModeText(c.mode), c.text) << c.text;
}

TEST(FsTest, Streams)
{
    TempDir dir;
    const fs::path file = dir.path() / "d\xc3\xa9j\xc3\xa0.txt"; // non-ASCII name

    fsbridge::ifstream missing(file);
    EXPECT_FALSE(missing.is_open());
    std::string word;
    EXPECT_FALSE(missing >> word);

    {
        fsbridge::ofstream out(file);
        ASSERT_TRUE(out.is_open());
        out << "hello world\n";
    }
    EXPECT_EQ(TempDir::ReadFile(file), "hello world\n");

    // The same object opens again after a failure.
    missing.open(file);
    ASSERT_TRUE(missing.is_open());
    EXPECT_TRUE(missing >> word);
    EXPECT_EQ(word, "hello");
    missing.close();
    EXPECT_FALSE(missing.is_open());

    {
        fsbridge::ofstream out(file, ios_base::app);
        out << "more";
    }
    EXPECT_EQ(TempDir::ReadFile(file), "hello world\nmore");

    {
        // "ate" alone opens with "w": the file is emptied first.
        fsbridge::ofstream out(file, ios_base::ate);
        ASSERT_TRUE(out.is_open());
        out << "x";
    }
    EXPECT_EQ(TempDir::ReadFile(file), "x");

    fsbridge::ifstream bad(file, ios_base::trunc);
    EXPECT_FALSE(bad.is_open());

    std::FILE* f = fsbridge::OpenCFile(file, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(fsbridge::OpenCFile(dir.path() / "nope", "r"), nullptr);
}

TEST(FsTest, ExclusiveFileLock)
{
    TempDir dir;
    const fs::path path = dir.WriteFile(".lock", "");

    fsbridge::ExclusiveFileLock missing(dir.path() / "missing");
    EXPECT_FALSE(missing.TryAcquire());
    EXPECT_EQ(missing.Reason(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir.path() / "missing")); // never created

    EXPECT_EQ(LockFromChild(path), 0);
    {
        fsbridge::ExclusiveFileLock first(path);
        ASSERT_TRUE(first.TryAcquire());
        EXPECT_EQ(first.Reason(), "");
        // A second lock object in this process fails at once...
        fsbridge::ExclusiveFileLock second(path);
        EXPECT_FALSE(second.TryAcquire());
        EXPECT_EQ(second.Reason(), "Locked by another process");
        // ...and so does another process.
        EXPECT_EQ(LockFromChild(path), 1);
    }
    // Released with the object: both can take it again.
    EXPECT_EQ(LockFromChild(path), 0);
    fsbridge::ExclusiveFileLock again(path);
    EXPECT_TRUE(again.TryAcquire());
}

// The system would read a path only up to a NUL in it: such a text is no path at all.
TEST(FsTest, ExternalPathRefusesANul)
{
    using namespace std::string_literals;
    for (const std::string& text : {"w"s, ""s, "/tmp/a b/c.dat"s, "file:x?mode=memory"s}) {
        EXPECT_EQ(fsbridge::ExternalPath(text), fs::path(text)) << text;
    }
    for (const std::string& text : {"victim\0.bak"s, "\0"s, "w\0"s}) {
        EXPECT_FALSE(fsbridge::ExternalPath(text).has_value());
    }
}

TEST(FsTest, ResolvedPathIsOneTextForEverySpelling)
{
    TempDir dir;
    const fs::path place = dir.path() / "w";
    fs::create_directories(place);
    const fs::path resolved = fsbridge::ResolvedPath(place);
    EXPECT_EQ(resolved, fs::canonical(place));
    for (const fs::path& spelling : test_support::SpellingsOf(place)) {
        EXPECT_EQ(fsbridge::ResolvedPath(spelling), resolved) << spelling;
    }
    // A place that does not exist yet, and one below a link.
    EXPECT_EQ(fsbridge::ResolvedPath(dir.path() / "new" / ""), fs::canonical(dir.path()) / "new");
    EXPECT_EQ(fsbridge::ResolvedPath(dir.path() / "link_w" / "new" / "."), resolved / "new");
    // A link loop cannot be resolved: its text comes back absolute and normalized.
    fs::create_symlink(dir.path() / "loop2", dir.path() / "loop1");
    fs::create_symlink(dir.path() / "loop1", dir.path() / "loop2");
    EXPECT_EQ(fsbridge::ResolvedPath(dir.path() / "loop1" / "." / "x"), dir.path() / "loop1" / "x");
}

// Paths from outside are opened only when they name a regular file, and never wait.
TEST(FsTest, RegularOnlyOpens)
{
    TempDir dir;
    const fs::path file = dir.WriteFile("file", "line\n");
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    fs::create_symlink(file, dir.path() / "to_file");
    fs::create_directories(dir.path() / "directory");

    for (const char* mode : {"r", "rb", "a", "r+"}) {
        std::FILE* f = fsbridge::OpenRegularCFile(dir.path() / "to_file", mode);
        EXPECT_NE(f, nullptr) << mode;
        if (f) std::fclose(f);
        for (const char* special : {"fifo", "zero", "directory"}) {
            errno = 0;
            EXPECT_EQ(fsbridge::OpenRegularCFile(dir.path() / special, mode), nullptr) << special << " " << mode;
            EXPECT_EQ(fsbridge::LastSystemErrorText(),
                      std::string(special) == "directory" ? "Is a directory" : "Not a regular file");
        }
    }
    // "a" still creates a missing file, and the FIFO was never opened for a writer.
    std::FILE* created = fsbridge::OpenRegularCFile(dir.path() / "new", "a");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "new"));

    fsbridge::ifstream regular(file, ios_base::in, fsbridge::FileKinds::REGULAR_ONLY);
    std::string line;
    EXPECT_TRUE(std::getline(regular, line));
    EXPECT_EQ(line, "line");
    fsbridge::ifstream refused(fifo, ios_base::in | ios_base::ate, fsbridge::FileKinds::REGULAR_ONLY);
    EXPECT_FALSE(refused.is_open());
    EXPECT_FALSE(std::getline(refused, line));
}

TEST(FsTest, ErrorTexts)
{
    try {
        fs::file_size("/nonexistent/tvr/file");
        FAIL();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(fsbridge::FilesystemErrorMessage(e), e.what());
    }
    errno = ENOENT;
    EXPECT_EQ(fsbridge::LastSystemErrorText(), "No such file or directory");
}

} // namespace
