/*
 * Drives a buffering logger through its life: messages written before output begins are held,
 * replayed when it begins, and then passed straight to sinks or a file. Most tests build a private
 * logger and read back what a sink collected, comparing text after removing the time stamp. Others
 * cover file reopening and trimming, category masks, and concurrent writers. The front-end test
 * uses the process-wide logger, where lines held earlier may be replayed first and the outputs
 * must be detached at the end.
 */
#include <logging.h>

#include <support/tempdir.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A logger of its own with a sink that collects finished lines.
struct CapturingLogger {
    DebugLogger logger;
    std::vector<std::string> lines;
    CapturingLogger()
    {
        // The sink holds this, so the struct must stay at the address where it was built and must
        // not be copied or moved.
        logger.AddLineSink([this](const std::string& line) { lines.push_back(line); });
    }
};

// Returns to the real clock when the test ends, also when a failing ASSERT leaves it early.
// Otherwise later tests in the process would see mock time.
struct MockClockGuard {
    ~MockClockGuard() { SetMockClock(0); }
};

const std::regex STAMP("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ");

std::string StripStamp(const std::string& line)
{
    std::smatch m;
    // A line without a stamp comes back with a marker, so the comparison fails and the message
    // shows why.
    if (!std::regex_search(line, m, STAMP)) return "<no stamp> " + line;
    // The matched stamp includes its trailing space, 21 characters for "2009-02-13T23:31:30Z ".
    return line.substr(m.length(0));
}

TEST(LoggingTest, LinesAreStampedAndEscaped)
{
    CapturingLogger c;
    // No newline at the end, so the output line stays open and the next message continues it.
    c.logger.WriteLine("first ");
    c.logger.WriteLine("second\n");
    c.logger.WriteLine("tab\tcr\rdel\x7f \xc3\xa9 multi\nline\n");
    // An empty message at the start of a line still gets its stamp and leaves the line open. That
    // is why the message after it has none.
    c.logger.WriteLine("");
    c.logger.WriteLine("after empty\n");
    ASSERT_TRUE(c.logger.BeginOutput());
    ASSERT_EQ(c.lines.size(), 5u);
    // Only messages that begin an output line are stamped.
    EXPECT_EQ(StripStamp(c.lines[0]), "first ");
    EXPECT_EQ(c.lines[1], "second\n");
    // Control characters and DEL become \x escapes, while newlines and the UTF-8 bytes of the
    // accented letter pass through. The newline in the middle neither splits the message nor earns
    // a second stamp.
    EXPECT_EQ(StripStamp(c.lines[2]), "tab\\x09cr\\x0ddel\\x7f \xc3\xa9 multi\nline\n");
    EXPECT_EQ(StripStamp(c.lines[3]), "");
    EXPECT_EQ(c.lines[4], "after empty\n");
    // The length is given explicitly, since the text begins with a NUL that would otherwise end it
    // at once.
    EXPECT_EQ(EscapeLogText(std::string("\x00\x01\x1f\n", 4)), "\\x00\\x01\\x1f\n");
}

TEST(LoggingTest, StampForms)
{
    MockClockGuard guard;
    CapturingLogger c;
    ASSERT_TRUE(c.logger.BeginOutput());
    c.logger.m_timestamp_micros = true;
    c.logger.WriteLine("a\n");
    EXPECT_TRUE(std::regex_match(c.lines.back(), std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z a\n$")))
        << c.lines.back();
    c.logger.m_timestamp_micros = false;
    // The real time stays in front and the mock time is added in brackets: 1234567890 seconds is
    // 2009-02-13T23:31:30Z.
    SetMockClock(1234567890);
    c.logger.WriteLine("b\n");
    EXPECT_TRUE(std::regex_match(c.lines.back(), std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\(mocktime: "
                                                             "2009-02-13T23:31:30Z\\) b\n$")))
        << c.lines.back();
    SetMockClock(0);
    c.logger.m_thread_names = true;
    c.logger.WriteLine("c");
    c.logger.WriteLine("d\n");
    // This thread has no name, so the brackets are empty. Like the stamp, the name is written only
    // where an output line begins.
    EXPECT_EQ(StripStamp(c.lines[c.lines.size() - 2]), "[] c");
    EXPECT_EQ(c.lines.back(), "d\n");
    c.logger.m_thread_names = false;
    c.logger.m_timestamps = false;
    c.logger.WriteLine("e\n");
    EXPECT_EQ(c.lines.back(), "e\n");
}

TEST(LoggingTest, HeldLinesAreBounded)
{
    CapturingLogger c;
    // Without stamps each line is exactly 1000 bytes, which makes the counts below exact.
    c.logger.m_timestamps = false;
    const std::string line(999, 'x');
    for (int i = 0; i < 5000; ++i) c.logger.WriteLine(line + "\n"); // 5 MB held
    ASSERT_TRUE(c.logger.BeginOutput());
    ASSERT_EQ(c.lines.size(), DebugLogger::MAX_PENDING_BYTES / 1000 + 1);
    EXPECT_EQ(c.lines[0], "Early logging buffer overflowed, 4000 log lines discarded.\n");
    EXPECT_EQ(c.lines.back(), line + "\n");
}

TEST(LoggingTest, FileOutputReplaysHeldLines)
{
    TempDir dir;
    DebugLogger logger;
    logger.m_timestamps = false;
    logger.m_file_output = true;
    logger.m_file_path = dir.path() / "missing-dir" / "debug.log";
    logger.WriteLine("one\n");
    EXPECT_FALSE(logger.BeginOutput()); // cannot open: still buffering
    logger.WriteLine("two\n");
    // A logger that is still buffering counts as enabled, so callers go on producing messages.
    EXPECT_TRUE(logger.IsEnabled());
    logger.m_file_path = dir.path() / "debug.log";
    ASSERT_TRUE(logger.BeginOutput());
    logger.WriteLine("three\n");
    // Opening the file writes five newlines first, to set this run apart from earlier content.
    // Lines held across the failed start follow in order.
    EXPECT_EQ(TempDir::ReadFile(logger.m_file_path), "\n\n\n\n\none\ntwo\nthree\n");

    // Reopening on request follows a rotated file.
    fs::rename(logger.m_file_path, dir.path() / "old.log");
    // The request is acted on by the next write, which creates a new file under the old name. The
    // renamed file no longer receives lines.
    logger.m_reopen_requested = true;
    logger.WriteLine("four\n");
    EXPECT_EQ(TempDir::ReadFile(logger.m_file_path), "four\n");

    logger.DetachOutputs();
    // After detaching, the logger buffers again, so the file does not change.
    logger.WriteLine("held\n");
    EXPECT_EQ(TempDir::ReadFile(logger.m_file_path), "four\n");
    logger.m_file_output = false;
    EXPECT_TRUE(logger.BeginOutput());
    // With neither file nor sink there is nobody to write for, and the logger reports itself as
    // disabled once output has begun.
    EXPECT_FALSE(logger.IsEnabled());
}

TEST(LoggingTest, TrimLogFile)
{
    TempDir dir;
    DebugLogger logger;
    // Exactly 11000000 bytes is the largest size left untouched.
    std::string exact(11000000, 'a');
    logger.m_file_path = dir.WriteFile("debug.log", exact);
    logger.TrimLogFile();
    EXPECT_EQ(fs::file_size(logger.m_file_path), 11000000u);

    // One byte over the threshold, 11000001 in all. Trimming keeps the last 10000000 bytes, so the
    // first 1000001 go and index 1000001 becomes the new start.
    std::string big = std::string(1000001, 'b') + std::string(10000000, 'c');
    big[1000001] = 'X'; // the first byte kept
    dir.WriteFile("debug.log", big);
    logger.TrimLogFile();
    const std::string kept = TempDir::ReadFile(logger.m_file_path);
    ASSERT_EQ(kept.size(), 10000000u);
    EXPECT_EQ(kept[0], 'X');
    EXPECT_EQ(kept.find('b'), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "debug.log.tmp"));

    logger.m_file_path = dir.path() / "absent.log";
    logger.TrimLogFile(); // left alone, no crash
    EXPECT_FALSE(fs::exists(logger.m_file_path));
}

TEST(LoggingTest, Categories)
{
    // Starts with a value that none of the lookups below produce, so a lookup that forgot to write
    // would be noticed.
    uint32_t flag = 7;
    EXPECT_TRUE(LookupLogCategory(flag, ""));
    EXPECT_EQ(flag, LOG_CATEGORY_ALL);
    for (const char* name : {"1", "all"}) {
        EXPECT_TRUE(LookupLogCategory(flag, name));
        EXPECT_EQ(flag, 0xFFFFFFFFu);
    }
    for (const char* name : {"0", "none"}) {
        EXPECT_TRUE(LookupLogCategory(flag, name));
        EXPECT_EQ(flag, 0u);
    }
    flag = 7;
    // Names are case sensitive, and a failed lookup must leave the caller's mask as it was.
    EXPECT_FALSE(LookupLogCategory(flag, "ALL"));
    EXPECT_FALSE(LookupLogCategory(flag, "Rand"));
    EXPECT_EQ(flag, 7u);
    EXPECT_TRUE(LookupLogCategory(flag, "rand"));
    EXPECT_EQ(flag, 0x2000u);
    EXPECT_EQ(LOG_CATEGORY_TABLE.size(), 26u);

    DebugLogger logger;
    EXPECT_TRUE(logger.NoCategoriesEnabled());
    // The name is known but its mask is 0, so adding it succeeds and enables nothing.
    EXPECT_TRUE(logger.AddCategoryByName("none"));
    EXPECT_TRUE(logger.NoCategoriesEnabled());
    EXPECT_TRUE(logger.AddCategoryByName("walletdb"));
    EXPECT_FALSE(logger.AddCategoryByName("nosuch"));
    EXPECT_TRUE(logger.IsCategoryEnabled(LOG_CATEGORY_WALLETDB));
    EXPECT_FALSE(logger.IsCategoryEnabled(LOG_CATEGORY_RPC));
    const auto states = logger.CategoryStates();
    ASSERT_EQ(states.size(), 22u);
    EXPECT_EQ(states.front().name, "net");
    EXPECT_EQ(states.back().name, "validation");
    EXPECT_TRUE(states[6].enabled); // walletdb
    EXPECT_EQ(states[6].name, "walletdb");
    EXPECT_TRUE(logger.RemoveCategoryByName("walletdb"));
    EXPECT_TRUE(logger.NoCategoriesEnabled());
}

TEST(LoggingTest, FrontEnds)
{
    DebugLogger& logger = GetDebugLogger();
    std::vector<std::string> seen;
    logger.AddLineSink([&seen](const std::string& line) { seen.push_back(line); });
    ASSERT_TRUE(logger.BeginOutput());
    // Lines held since earlier in the process are replayed by BeginOutput, so the checks below
    // count from here.
    const std::size_t replayed = seen.size();
    // Two specifiers with one argument. The formatting error must end up in the log as text and
    // not reach the caller as an exception.
    LogMessage("%s %s\n", "only one");
    LogMessage("%d+%d\n", 1, 2);
    LogCategoryMessage(LOG_CATEGORY_RAND, "hidden %d\n", 1);
    logger.AddCategories(LOG_CATEGORY_RAND);
    LogCategoryMessage(LOG_CATEGORY_RAND, "shown %d\n", 2);
    logger.RemoveCategories(LOG_CATEGORY_RAND);
    logger.DetachOutputs();
    // Three lines are expected from four calls, since the category was still off for the hidden
    // one.
    ASSERT_EQ(seen.size(), replayed + 3);
    EXPECT_EQ(StripStamp(seen[replayed]),
              "Error \"tinyformat: Too many conversion specifiers in format string\" while formatting log message: %s %s\n");
    EXPECT_EQ(StripStamp(seen[replayed + 1]), "1+2\n");
    EXPECT_EQ(StripStamp(seen[replayed + 2]), "shown 2\n");
}

TEST(LoggingTest, ThreadsDoNotInterleaveMessages)
{
    CapturingLogger c;
    ASSERT_TRUE(c.logger.BeginOutput());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&c, t] {
            const std::string payload = std::string(50, static_cast<char>('a' + t)) + "\n";
            for (int i = 0; i < 500; ++i) c.logger.WriteLine(payload);
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads with 500 messages each. The vector has no lock of its own, so the count also
    // relies on the logger calling its sinks one at a time.
    ASSERT_EQ(c.lines.size(), 4000u);
    for (const std::string& line : c.lines) {
        const std::string body = StripStamp(line);
        ASSERT_EQ(body.size(), 51u) << line;
        // The first character that differs from the leading letter must be the newline at index
        // 50. A mixed line would differ earlier.
        EXPECT_EQ(body.find_first_not_of(body[0]), 50u) << line;
    }
}

} // namespace
