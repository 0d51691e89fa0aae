/*
 * Exercises paths and whole-file operations on a real temporary directory: querying, creating,
 * removing, reading, writing in place, copying and replacing. The tests set files up through the
 * same File class and then compare full contents, so leftovers of earlier, longer content would
 * show. Error cases match the message text and then check that the failed call created nothing and
 * destroyed nothing.
 */
#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>
#include <mw/file/FilePath.h>

#include "mwlib/common/mw_log_capture.h"
#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using namespace mw_node_test;

namespace {

class FileTest : public ::testing::Test
{
protected:
    FilePath Child(const std::string& name) const { return PathOf(m_dir).GetChild(name); }
    // Write appends, so the file holds exactly these bytes just when the name is new in this
    // test's directory.
    File Make(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        File file(Child(name));
        file.Write(bytes);
        return file;
    }

    TempDir m_dir;
};

TEST_F(FileTest, PathQueries)
{
    const FilePath missing = Child("missing");
    EXPECT_FALSE(missing.Exists());
    // A missing path is an error here and not a plain false, unlike with Exists.
    EXPECT_EQ(ErrorOf<FileException>([&] { missing.IsDirectory(); }),
              "IsDirectory: Error (No such file or directory) while checking if " + missing.Describe() +
                  " is a directory");
    // Removing a path that isn't there is accepted silently.
    missing.Remove();

    const FilePath dir = Child("a").GetChild("b");
    // The parent "a" is missing as well and gets created on the way. The repeated call on the next
    // line shows that an existing directory is no error.
    EXPECT_EQ(dir.CreateDir(), dir);
    dir.CreateDir();
    EXPECT_TRUE(dir.Exists());
    EXPECT_TRUE(dir.IsDirectory());
    // File counts a directory as not existing, although FilePath reports the same path as present.
    EXPECT_FALSE(File(dir).Exists());
    EXPECT_EQ(dir.GetParent(), Child("a"));
    EXPECT_EQ(ErrorOf<FileException>([] { FilePath("bare").GetParent(); }),
              "GetParent: Can't find parent path for bare");

    Make("plain", {1});
    // A regular file can't have children, so the creation fails. The comparison stops before the
    // system's own reason.
    const FilePath under_file = Child("plain").GetChild("sub");
    EXPECT_EQ(ErrorOf<FileException>([&] { under_file.CreateDir(); }).rfind("CreateDir: Error (", 0), 0u);

    File(dir.GetChild("f")).Write({1, 2});
    // Remove takes a directory together with what is in it, here "b" and its file.
    Child("a").Remove();
    EXPECT_FALSE(Child("a").Exists());
}

TEST_F(FileTest, SizeCreateAndTruncate)
{
    File missing(Child("x").GetChild("y.dat"));
    // The size of a missing file is 0, while reading one throws.
    EXPECT_EQ(missing.GetSize(), 0u);
    {
        // The block limits the capture to the two Create calls, so the line count reflects them
        // alone.
        mwtest::LogCapture log;
        missing.Create();
        // This has to stop the test on a mismatch, since the next check reads the first line.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("File " + missing.Describe() + " does not exist. Creating it now."),
                  std::string::npos);
        missing.Create();
        EXPECT_EQ(log.lines().size(), 1u) << "an existing file is left alone";
    }
    EXPECT_TRUE(missing.Exists());
    EXPECT_EQ(missing.GetSize(), 0u);
    // Create looks up the parent directory first, and a bare name has none.
    EXPECT_EQ(ErrorOf<FileException>([] { File("bare.dat").Create(); }),
              "GetParent: Can't find parent path for bare.dat");

    File file = Make("t", Counting(100));
    // The last argument cuts the file off behind the written bytes: 100 bytes become 40 + 10 = 50.
    file.Write(40, Bytes(0xAA, 10), true);
    std::vector<uint8_t> expected = Counting(40);
    expected.insert(expected.end(), 10, 0xAA);
    EXPECT_EQ(file.ReadBytes(), expected);
    // With no bytes to write, the cut still happens, at the offset itself.
    file.Write(40, {}, true);
    EXPECT_EQ(file.GetSize(), 40u);
    // Truncate can lengthen a file too: from 40 to 45, with the five new bytes reading as zero.
    file.Truncate(45);
    EXPECT_EQ(file.ReadBytes(40, 5), Bytes(0, 5));

    File absent(Child("absent"));
    EXPECT_EQ(ErrorOf<FileException>([&] { absent.Write(0, {}, true); }),
              "Truncate: Failed to truncate " + absent.Describe());
    EXPECT_FALSE(absent.Exists());
}

TEST_F(FileTest, WritesAppendAndPatch)
{
    File file(Child("sub").GetChild("w"));
    file.Write({1, 2});
    file.Write({3});
    EXPECT_EQ(file.ReadBytes(), (std::vector<uint8_t>{1, 2, 3}));
    // The map pairs positions with new values and patches in place, so the length stays 3 and the
    // byte at position 1 is untouched.
    file.WriteBytes({{0, 9}, {2, 8}});
    EXPECT_EQ(file.ReadBytes(), (std::vector<uint8_t>{9, 2, 8}));

    // A write that can't happen is an error, never a silent no-op.
    File absent(Child("absent"));
    EXPECT_EQ(ErrorOf<FileException>([&] {
                  absent.WriteBytes({{0, 1}});
              }),
              "WriteBytes: Failed to write to file: " + absent.Describe());
    EXPECT_FALSE(absent.Exists());
    File onto_dir(Child("sub"));
    EXPECT_EQ(ErrorOf<FileException>([&] { onto_dir.Write(0, {1}, false); }),
              "Write: Failed to write to file: " + onto_dir.Describe());
}

TEST_F(FileTest, ReadsAreExact)
{
    const File file = Make("r", Counting(10));
    EXPECT_EQ(file.ReadBytes(7, 3), Counting(3, 7));
    // Offset 10 is the end of the file, which is still in range for an empty read.
    EXPECT_TRUE(file.ReadBytes(10, 0).empty());
    // 7 + 4 = 11 exceeds the 10 bytes there. The three that could be read are not handed back as a
    // short result.
    EXPECT_EQ(ErrorOf<FileException>([&] { file.ReadBytes(7, 4); }),
              "ReadBytes: Failed to read 4 bytes from " + file.Describe() + ".");
    // This offset plus 2 wraps around to 1, and the read must fail all the same.
    EXPECT_EQ(ErrorOf<FileException>([&] { file.ReadBytes(~uint64_t{0}, 2); }),
              "ReadBytes: Failed to read 2 bytes from " + file.Describe() + ".");
    EXPECT_TRUE(Make("empty", {}).ReadBytes().empty());

    const File missing(Child("missing"));
    EXPECT_EQ(ErrorOf<FileException>([&] { missing.ReadBytes(); }), "ReadBytes: " + missing.Describe() + " not found");
    EXPECT_EQ(ErrorOf<FileException>([&] { missing.ReadBytes(0, 1); }),
              "ReadBytes: " + missing.Describe() + " not found");
    Child("d").CreateDir();
    // Asking for zero bytes is no way around opening the path, which fails for a directory.
    EXPECT_EQ(ErrorOf<FileException>([&] { File(Child("d")).ReadBytes(0, 0); }),
              "ReadBytes: Failed to open " + Child("d").Describe() + " for reading");
}

TEST_F(FileTest, CopyReplacesTargetButNeverDirectoriesOrItself)
{
    const File source = Make("src", Counting(5));
    const File target = Make("dst", Counting(50, 9));
    source.CopyTo(target.GetPath());
    // The target had 50 bytes; equality with 5 shows that no old tail is left behind the copy.
    EXPECT_EQ(target.ReadBytes(), Counting(5));
    EXPECT_EQ(source.ReadBytes(), Counting(5));
    // No file under the target's name with ".tmp" added may stay behind after a successful copy.
    EXPECT_FALSE(FilePath(target.GetPath().ToString() + ".tmp").Exists());

    // Deleting a whole tree, or the source, to make room for a copy loses data.
    const FilePath dir = Child("tree");
    File(dir.GetChild("keep")).Write({7});
    EXPECT_EQ(ErrorOf<FileException>([&] { source.CopyTo(dir); }),
              "CopyTo: Failed to copy " + source.Describe() + " to " + dir.Describe());
    EXPECT_TRUE(File(dir.GetChild("keep")).Exists());
    EXPECT_EQ(ErrorOf<FileException>([&] { source.CopyTo(source.GetPath()); }).rfind("CopyTo: Failed to copy", 0), 0u);
    EXPECT_EQ(source.ReadBytes(), Counting(5));

    const File missing(Child("missing"));
    EXPECT_EQ(ErrorOf<FileException>([&] { missing.CopyTo(Child("other")); }).rfind("CopyTo: Failed to copy", 0), 0u);
    EXPECT_FALSE(Child("other").Exists());
}

// The files of a commit: a prefix of the committed file with the pending bytes behind
// it, or bytes of their own; whatever an interrupted commit left at the path is
// replaced whole, and a failure leaves nothing half-written behind.
TEST_F(FileTest, CopyIntoAndWriteNewMakeWholeNewFiles)
{
    const File source = Make("src", Counting(40));
    File(Child("dst")).Write(Counting(100, 9));
    // The first 24 source bytes and the 4 given ones make a file of 28, with nothing left of the
    // 100 bytes that were there.
    source.CopyInto(Child("dst"), 24, Counting(4, 200));
    std::vector<uint8_t> expected = Counting(24);
    for (uint8_t b : Counting(4, 200)) expected.push_back(b);
    EXPECT_EQ(File(Child("dst")).ReadBytes(), expected);
    // A prefix as long as the whole source is allowed. At 41, one byte more than exists, the copy
    // fails and no target is left.
    source.CopyInto(Child("all"), 40, {});
    EXPECT_EQ(File(Child("all")).ReadBytes(), Counting(40));

    EXPECT_EQ(ErrorOf<FileException>([&] { source.CopyInto(Child("short"), 41, {}); }),
              "CopyTo: Failed to copy " + source.Describe() + " to " + Child("short").Describe());
    EXPECT_FALSE(Child("short").Exists());
    // The prefix of 8 would be valid, but the target is the source itself, and writing it would
    // cut the 40 bytes down.
    EXPECT_EQ(ErrorOf<FileException>([&] { source.CopyInto(source.GetPath(), 8, {}); }).rfind("CopyTo: ", 0), 0u);
    EXPECT_EQ(source.ReadBytes(), Counting(40));
    File(Child("sub").GetChild("keep")).Write({1});
    EXPECT_EQ(ErrorOf<FileException>([&] { source.CopyInto(Child("sub"), 8, {}); }).rfind("CopyTo: ", 0), 0u);
    EXPECT_TRUE(Child("sub").GetChild("keep").Exists());

    File fresh(Child("n").GetChild("w"));
    fresh.WriteNew(Counting(50));
    // Unlike Write, WriteNew does not append: the 50 bytes before it give way to a single one.
    fresh.WriteNew({3});
    EXPECT_EQ(fresh.ReadBytes(), (std::vector<uint8_t>{3}));
    File dir_target(Child("n"));
    EXPECT_EQ(ErrorOf<FileException>([&] { dir_target.WriteNew({1}); }), "Write: Failed to write to file: " + Child("n").Describe());
}

TEST_F(FileTest, ReplaceWritesWholeContent)
{
    File file = Make("p", Counting(9));
    file.Replace({1, 2});
    EXPECT_EQ(file.ReadBytes(), (std::vector<uint8_t>{1, 2}));
    File fresh(Child("n").GetChild("q"));
    // Empty content still creates the file, and its missing directory with it.
    fresh.Replace({});
    EXPECT_TRUE(fresh.Exists());
    EXPECT_EQ(fresh.GetSize(), 0u);
}

} // namespace
