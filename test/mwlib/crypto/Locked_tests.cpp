#include <mw/crypto/Locked.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/SchnorrOps.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

// Starts a thread that takes a Writer and reports when it holds it.
struct WriterAttempt {
    std::atomic<bool> acquired{false};
    std::thread thread;

    explicit WriterAttempt(const Locked<int>& locked)
        : thread([this, &locked] {
              auto writer = locked.MakeWriter();
              acquired = true;
          })
    {
    }
    ~WriterAttempt() { thread.join(); }
};

} // namespace

TEST(MwLocked, ReaderCopyKeepsTheSharedLock)
{
    const Locked<int> locked(std::make_shared<int>(7));
    std::optional<Reader<int>> original(locked.MakeReader());
    std::optional<Reader<int>> copy(*original);
    original.reset();

    std::optional<WriterAttempt> attempt(std::in_place, locked);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(attempt->acquired) << "the copy still holds the shared lock";
    EXPECT_EQ(**copy, 7);
    copy.reset();
    attempt.reset();
}

TEST(MwLocked, WriterCoversItsReaderPartAndReleasesOnUnwind)
{
    const Locked<int> locked(std::make_shared<int>(1));
    {
        const Writer<int> writer = locked.MakeWriter();
        *writer = 2;
        // Its Reader part takes no lock of its own, so this cannot deadlock.
        const Reader<int>& as_reader = writer;
        EXPECT_EQ(*as_reader, 2);
        const Writer<int> copy = writer;
        *copy = 3;
    }
    try {
        const auto writer = locked.MakeWriter();
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    // A lock left behind would make this throw (same thread) instead of succeeding.
    EXPECT_EQ(*locked.MakeWriter(), 3);
    EXPECT_EQ(*locked.MakeReader(), 3);
}

TEST(MwLocked, ReadersShareAndHoldersHaveTheirOwnLocks)
{
    const Locked<int> locked(std::make_shared<int>(5));
    const auto first = locked.MakeReader();
    const auto second = locked.MakeReader();
    EXPECT_EQ(*first + *second, 10);

    // The Schnorr holder's context held exclusively blocks nothing of the Pedersen holder.
    const auto schnorr = SchnorrOps::GetContext().MakeWriter();
    EXPECT_NO_THROW(PedersenOps::CommitUnblinded(1));
}
