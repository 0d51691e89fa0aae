#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>
#include <mw/mmr/PruneList.h>

#include "mwlib/support/mw_node_fixtures.h"

#include <support/bounded_child.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

using namespace mw_node_test;

namespace {

BitSet Bits(uint64_t size, std::initializer_list<uint64_t> positions)
{
    BitSet bits(size);
    for (uint64_t p : positions) bits.set(p);
    return bits;
}

TEST(PruneListTest, FileNames)
{
    const FilePath dir("/d");
    EXPECT_EQ(PruneList::GetPath(dir, 'O', 7), FilePath("/d/Oprun000007.dat"));
    EXPECT_EQ(PruneList::GetPath(dir, 'K', 1234567), FilePath("/d/Kprun1234567.dat"));
    EXPECT_EQ(PruneList::GetPath(dir, 'O', 0), FilePath("/d/Oprun000000.dat"));
    EXPECT_EQ(PruneList::GetLegacyPath(dir, 7), FilePath("/d/prun000007.dat"));
    EXPECT_EQ(PruneList::GetLegacyPath(dir, 1234567), FilePath("/d/prun1234567.dat"));
}

// Two ranges of one directory keep their own lists; the range that used the old,
// unprefixed name still reads it, while its own name wins once it has written one.
TEST(PruneListTest, RangesKeepTheirOwnLists)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    BitSet outputs(8), kernels(8);
    outputs.set(0);
    outputs.set(1);
    kernels.set(3);
    PruneList::Open(dir, 'O', 0)->Commit(5, outputs);
    PruneList::Open(dir, 'K', 0)->Commit(5, kernels);
    EXPECT_EQ(PruneList::Open(dir, 'O', 5)->GetCompacted(), outputs);
    EXPECT_EQ(PruneList::Open(dir, 'K', 5)->GetCompacted(), kernels);

    File(PruneList::GetLegacyPath(dir, 3)).Write({0xC0});
    const auto legacy = PruneList::Open(dir, 'O', 3, true);
    EXPECT_EQ(legacy->GetTotalShift(), 2u);
    EXPECT_EQ(legacy->GetFile(), PruneList::GetLegacyPath(dir, 3));
    EXPECT_EQ(PruneList::Open(dir, 'K', 3)->GetTotalShift(), 0u) << "another range never reads the old name";
    EXPECT_EQ(PruneList::Open(dir, 'O', 3)->GetTotalShift(), 0u);
    // Lists are written under the range's name only.
    legacy->Commit(4, legacy->GetCompacted());
    EXPECT_TRUE(PruneList::GetPath(dir, 'O', 4).Exists());
    EXPECT_FALSE(PruneList::GetLegacyPath(dir, 4).Exists());
    PruneList::Open(dir, 'O', 0)->Commit(3, kernels);
    EXPECT_EQ(PruneList::Open(dir, 'O', 3, true)->GetCompacted(), kernels);
}

TEST(PruneListTest, OpenCountsShifts)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    const auto empty = PruneList::Open(dir, 'O', 3);
    EXPECT_EQ(empty->GetTotalShift(), 0u);
    EXPECT_EQ(empty->GetShift(mmr::Index(100, 0)), 0u);
    EXPECT_FALSE(PruneList::GetPath(dir, 'O', 3).Exists());

    File(PruneList::GetPath(dir, 'O', 1)).Write({0xC0});
    const auto list = PruneList::Open(dir, 'O', 1);
    EXPECT_EQ(list->GetCompacted().size(), 8u);
    EXPECT_EQ(list->GetTotalShift(), 2u);
    EXPECT_EQ(list->GetShift(mmr::Index(2, 1)), 2u);
    EXPECT_EQ(list->GetShift(mmr::Index(7, 0)), 2u);
    EXPECT_EQ(list->GetShift(mmr::Index(100, 0)), 2u);
    EXPECT_EQ(list->GetShift(mmr::LeafIndex::ForLeaf(2)), 2u);
    // A compacted position has no entry: asking for one is refused, not fatal.
    try {
        list->GetShift(mmr::Index(1, 0));
        FAIL() << "no exception";
    } catch (const FileException& e) {
        EXPECT_EQ(e.GetFunction(), "GetShift");
    }
}

TEST(PruneListTest, CommitWritesAndReplaces)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    const auto list = PruneList::Open(dir, 'O', 0);
    BitSet set(10);
    set.set(3);
    set.set(9);
    list->Commit(2, set);
    EXPECT_EQ(File(PruneList::GetPath(dir, 'O', 2)).ReadBytes(), (std::vector<uint8_t>{0x10, 0x40}));
    EXPECT_EQ(list->GetTotalShift(), 2u);
    // A repeated commit to the same index replaces the file instead of appending to it.
    list->Commit(2, set);
    EXPECT_EQ(File(PruneList::GetPath(dir, 'O', 2)).ReadBytes(), (std::vector<uint8_t>{0x10, 0x40}));

    const auto reopened = PruneList::Open(dir, 'O', 2);
    EXPECT_EQ(reopened->GetCompacted().size(), 16u);
    EXPECT_EQ(reopened->GetTotalShift(), 2u);
    for (uint64_t p : {0, 4, 8, 12}) EXPECT_EQ(reopened->GetShift(mmr::Index(p, 0)), list->GetShift(mmr::Index(p, 0)));

    list->Commit(3, BitSet());
    EXPECT_EQ(File(PruneList::GetPath(dir, 'O', 3)).GetSize(), 0u);
    EXPECT_EQ(PruneList::Open(dir, 'O', 3)->GetTotalShift(), 0u);

    // Shifts over many words agree with a plain count.
    BitSet wide(1000);
    for (uint64_t i = 0; i < 1000; i += 3) wide.set(i);
    list->Commit(4, wide);
    uint64_t expected = 0;
    for (uint64_t p = 0; p < 1000; ++p) {
        if (!wide.test(p)) {
            ASSERT_EQ(list->GetShift(mmr::Index(p, 0)), expected) << p;
        }
        expected += wide.test(p) ? 1 : 0;
    }
}

// A commit takes the new set over only once the range's own files are in place: when
// they fail, the list is as it was and a later commit works.
TEST(PruneListTest, FailedCommitLeavesTheList)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    const BitSet before = Bits(8, {0, 1});
    const BitSet after = Bits(8, {0, 1, 3, 4});
    const auto list = PruneList::Open(dir, 'O', 0);
    list->Commit(1, before);
    EXPECT_THROW(list->Commit(2, after, [] { throw FileException("Failed to write to file: range", "Write"); }),
                 FileException);
    EXPECT_EQ(list->GetCompacted(), before);
    EXPECT_EQ(list->GetTotalShift(), 2u);
    EXPECT_EQ(list->GetFile(), PruneList::GetPath(dir, 'O', 1));
    EXPECT_THROW(list->CommitEmpty(3, [] { throw FileException("Failed to write to file: range", "Write"); }),
                 FileException);
    EXPECT_EQ(list->GetTotalShift(), 2u);

    list->Commit(4, after);
    EXPECT_EQ(list->GetTotalShift(), 4u);
    EXPECT_EQ(PruneList::Open(dir, 'O', 4)->GetCompacted(), after);
}

// A list that a commit does not change is not written again: the new index's name is a
// second name of the same file. A name a commit left behind that never landed may be
// such a second name; writing a changed list there leaves the other name's content.
TEST(PruneListTest, UnchangedListIsLinked)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    const BitSet set = Bits(8, {0, 1});
    const auto list = PruneList::Open(dir, 'O', 0);
    list->Commit(1, set);
    list->Commit(2, set);
    const auto inode = [](const FilePath& path) {
        struct stat st {
        };
        EXPECT_EQ(::stat(path.ToString().c_str(), &st), 0) << path.Describe();
        return std::make_pair(st.st_ino, st.st_nlink);
    };
    EXPECT_EQ(inode(PruneList::GetPath(dir, 'O', 2)), inode(PruneList::GetPath(dir, 'O', 1)));
    EXPECT_EQ(inode(PruneList::GetPath(dir, 'O', 2)).second, 2u);
    list->RemoveOlderFiles(2);
    EXPECT_FALSE(PruneList::GetPath(dir, 'O', 1).Exists());
    EXPECT_EQ(File(PruneList::GetPath(dir, 'O', 2)).ReadBytes(), std::vector<uint8_t>{0xC0});

    // Index 3 linked by a commit that never landed, then written with another set.
    list->Commit(3, set);
    const auto reopened = PruneList::Open(dir, 'O', 2);
    reopened->Commit(3, Bits(8, {0, 1, 3, 4}));
    EXPECT_EQ(File(PruneList::GetPath(dir, 'O', 2)).ReadBytes(), std::vector<uint8_t>{0xC0});
    EXPECT_EQ(File(PruneList::GetPath(dir, 'O', 3)).ReadBytes(), std::vector<uint8_t>{0xD8});
    // A rewind that drops compacted positions makes the next commit write the list.
    reopened->Rewind(3);
    reopened->Commit(4, reopened->GetCompacted());
    EXPECT_NE(inode(PruneList::GetPath(dir, 'O', 4)).first, inode(PruneList::GetPath(dir, 'O', 3)).first);
    EXPECT_EQ(PruneList::Open(dir, 'O', 4)->GetTotalShift(), 2u);
}

// The new index's name, left by a commit that never landed, must go before an unchanged
// list is linked there; when it can't (this user may not change the directory), the
// failure names the removal and the file, and the list stays as it was.
TEST(PruneListTest, LinkThatCannotRemoveTheLeftNameSaysSo)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    const BitSet set = Bits(8, {0, 1});
    const auto list = PruneList::Open(dir, 'O', 0);
    list->Commit(1, set);
    const FilePath left = PruneList::GetPath(dir, 'O', 2);
    File(left).WriteNew({0xD8});
    ::chmod(dir.ToString().c_str(), 0555);
    const std::optional<std::string> error = test_support::RunInBoundedChild([&] {
        if (!test_support::GiveUpRoot()) return std::string("no other user");
        const std::string what = ErrorOf<FileException>([&] { list->Commit(2, set); });
        return what + (list->GetFile() == PruneList::GetPath(dir, 'O', 1) ? "" : " (the list moved)");
    });
    ::chmod(dir.ToString().c_str(), 0755);
    EXPECT_EQ(error, "Remove: Error (Permission denied) while trying to remove " + left.Describe());
    EXPECT_EQ(File(left).ReadBytes(), std::vector<uint8_t>{0xD8});
}

} // namespace
