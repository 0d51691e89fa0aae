/*
 * Tests a file that grows at its end, made of a committed part on disk and a buffer of pending
 * bytes behind it, and then the memory mapping by itself. AppendOnlyFile does the appending,
 * rewinding and committing, while File prepares the starting bytes and reads the outcome back from
 * disk independently. Failure cases check both the message and that the object and the files still
 * hold what they held before.
 */
#include <mw/exceptions/FileException.h>
#include <mw/file/AppendOnlyFile.h>
#include <mw/file/File.h>
#include <mw/file/MemMap.h>

#include "mwlib/support/mw_node_fixtures.h"

#include <support/bounded_child.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mw_node_test;

namespace {

// The first vector is taken by value, so the caller's own copy is not extended.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AppendOnlyFileTest : public ::testing::Test
{
protected:
    FilePath Child(const std::string& name) const { return PathOf(m_dir).GetChild(name); }
    // The bytes are written to disk before the load, so they start out as the committed part and
    // not in the buffer.
    AppendOnlyFile::Ptr Committed(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        File(Child(name)).Write(bytes);
        return AppendOnlyFile::Load(Child(name));
    }

    TempDir m_dir;
};

TEST_F(AppendOnlyFileTest, LoadCreatesMissingFile)
{
    // The directory "d" does not exist yet either, so Load has to make it along with the file.
    const auto file = AppendOnlyFile::Load(Child("d").GetChild("f.dat"));
    EXPECT_TRUE(File(Child("d").GetChild("f.dat")).Exists());
    EXPECT_EQ(file->GetSize(), 0u);
    // An empty read that ends exactly at the file's size is in range, even when that size is 0.
    EXPECT_TRUE(file->Read(0, 0).empty());
}

TEST_F(AppendOnlyFileTest, ReadsFromMappingAndBuffer)
{
    const auto file = AppendOnlyFile::Load(Child("f"));
    file->Append(Counting(64));
    EXPECT_EQ(file->Read(32, 32), Counting(32, 32));
    // 40 + 32 = 72 lies past the 64 bytes held.
    EXPECT_EQ(ErrorOf<FileException>([&] { file->Read(40, 32); }),
              "Read: Tried to read past end of " + Child("f").Describe());

    const auto committed = Committed("g", Counting(32));
    committed->Append(Counting(32, 100));
    EXPECT_EQ(committed->Read(0, 32), Counting(32));
    EXPECT_EQ(committed->Read(32, 32), Counting(32, 100));
    // A read across the end of the committed part takes the rest from the buffer
    // rather than from beyond the mapping.
    EXPECT_EQ(committed->Read(16, 32), Concat(Counting(16, 16), Counting(16, 100)));
    // The offset plus 2 wraps around to 1 in 64 bits, so a bounds check that merely compared the
    // sum with the size would let this read through.
    EXPECT_EQ(
        ErrorOf<FileException>([&] { committed->Read(~uint64_t{0}, 2); }).rfind("Read: Tried to read past end", 0), 0u);
}

TEST_F(AppendOnlyFileTest, RewindWithinAndBelowBuffer)
{
    const auto file = Committed("f", Counting(32));
    // Rewinding to the current size is allowed and changes nothing; 33 is already one too far.
    file->Rewind(32);
    EXPECT_EQ(file->GetSize(), 32u);
    EXPECT_EQ(ErrorOf<FileException>([&] { file->Rewind(33); }),
              "Rewind: Tried to rewind past end of " + Child("f").Describe());

    file->Append(Counting(64, 50));
    // The size is 32 + 64 = 96 here. Going back to 64 drops the last 32 pending bytes and keeps
    // the committed ones and the first 32 pending.
    file->Rewind(64);
    EXPECT_EQ(file->Read(32, 32), Counting(32, 50));
    file->Rewind(48);
    EXPECT_EQ(file->GetSize(), 48u);
    // The limit is the current size, 48. The file once reached 96, but dropped bytes can't be
    // brought back.
    EXPECT_EQ(ErrorOf<FileException>([&] { file->Rewind(96); }).rfind("Rewind: Tried to rewind past end", 0), 0u);
}

TEST_F(AppendOnlyFileTest, CommitWritesNewFileAndKeepsOld)
{
    const auto file = Committed("old", Counting(96));
    // This goes below the 96 committed bytes, yet the old file keeps its length: the cut shows up
    // in the new file, as 32 old bytes and 32 new ones.
    file->Rewind(32);
    file->Append(Counting(32, 200));
    file->Commit(Child("new"));
    EXPECT_EQ(File(Child("new")).ReadBytes(), Concat(Counting(32), Counting(32, 200)));
    EXPECT_EQ(File(Child("old")).ReadBytes(), Counting(96));
    EXPECT_EQ(file->GetSize(), 64u);
    EXPECT_EQ(file->Read(32, 32), Counting(32, 200));

    // A second rewind into the committed part, as a retried batch write makes, works.
    file->Rewind(32);
    file->Rewind(16);
    file->Append(Counting(16, 7));
    file->Commit(Child("third"));
    EXPECT_EQ(File(Child("third")).ReadBytes(), Concat(Counting(16), Counting(16, 7)));

    // With nothing pending, a commit still makes a complete file at the new path.
    file->Commit(Child("copy"));
    EXPECT_EQ(File(Child("copy")).ReadBytes(), File(Child("third")).ReadBytes());
    EXPECT_EQ(file->Read(0, 32), File(Child("third")).ReadBytes());

    const auto empty = AppendOnlyFile::Load(Child("e"));
    // An empty file has no bytes to copy or map, but the commit must create the target all the
    // same.
    empty->Commit(Child("e2"));
    EXPECT_TRUE(File(Child("e2")).Exists());
    EXPECT_EQ(empty->GetSize(), 0u);
}

TEST_F(AppendOnlyFileTest, FailedCommitLeavesObjectUsable)
{
    const auto file = Committed("f", Counting(64));
    file->Append(Counting(32, 64));
    // Committing onto its own file would delete what it maps.
    EXPECT_EQ(ErrorOf<FileException>([&] { file->Commit(Child("f")); }).rfind("CopyTo: Failed to copy", 0), 0u);
    // Neither the 64 bytes on disk nor the 32 pending ones are lost, so the same object can be
    // committed elsewhere afterwards.
    EXPECT_EQ(File(Child("f")).ReadBytes(), Counting(64));
    EXPECT_EQ(file->Read(0, 96), Counting(96));

    // A directory with content stands at the target path, and the commit must fail without
    // clearing it away.
    Child("dir").GetChild("x").CreateDir();
    EXPECT_NE(ErrorOf<FileException>([&] { file->Commit(Child("dir")); }), "");
    EXPECT_TRUE(Child("dir").GetChild("x").Exists());
    EXPECT_EQ(file->Read(0, 96), Counting(96));

    file->Commit(Child("g"));
    EXPECT_EQ(File(Child("g")).ReadBytes(), Counting(96));
}

TEST(MemMapTest, MapsWholeFileAndChecksBounds)
{
    TempDir dir;
    File file(PathOf(dir).GetChild("m"));
    file.Write(Counting(10));
    MemMap map(file);
    // Construction maps nothing. Until Map is called, a read fails in the same way as one past the
    // end.
    EXPECT_FALSE(map.IsMapped());
    EXPECT_EQ(ErrorOf<FileException>([&] { map.Read(0, 1); }), "Read: Tried to read past end of " + file.Describe());
    map.Map();
    EXPECT_EQ(map.Read(2, 8), Counting(8, 2));
    // 2 + 9 = 11 is one byte more than the file has.
    EXPECT_EQ(ErrorOf<FileException>([&] { map.Read(2, 9); }), "Read: Tried to read past end of " + file.Describe());
    MemMap moved(std::move(map));
    EXPECT_TRUE(moved.IsMapped());
    // The moved-from object is looked at on purpose: it must have given up the mapping, or two
    // objects would unmap the same memory.
    EXPECT_FALSE(map.IsMapped());
    moved.Unmap();
    EXPECT_FALSE(moved.IsMapped());

    File empty(PathOf(dir).GetChild("empty"));
    empty.Create();
    MemMap none(empty);
    // The system call refuses a length of zero, so Map accepts an empty file and leaves it
    // unmapped.
    none.Map();
    EXPECT_FALSE(none.IsMapped());
}

// A file that can be found but not opened for its mapping (this user may not read it)
// gives the system's own reason, not a bad descriptor.
TEST(MemMapTest, FailureGivesTheSystemsReason)
{
    TempDir dir;
    const FilePath path = PathOf(dir).GetChild("O000003.dat");
    File(path).Write(Counting(64));
    ::chmod(dir.path().string().c_str(), 0755);
    ::chmod(path.ToString().c_str(), 0);
    // Root can read a file whatever its mode, so the attempt runs in a child that gives up root
    // first. The parent keeps its rights and can restore the mode afterwards. The directory was
    // opened to other users so that the file's own mode is what stands in the way.
    const std::optional<std::string> error = test_support::RunInBoundedChild([&] {
        if (!test_support::GiveUpRoot()) return std::string("no other user");
        MemMap map{File(path)};
        return ErrorOf<FileException>([&] { map.Map(); });
    });
    ::chmod(path.ToString().c_str(), 0600);
    EXPECT_EQ(error, "Map: Failed to mmap file: Permission denied");
}

} // namespace
