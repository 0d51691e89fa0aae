/*
 * Checks the clocks, the ISO date conversions and the sleep helper. The mock clock is state shared
 * by the whole process: a positive value freezes the seconds clock and MockableTime, and 0 returns
 * them to real time, so a test that sets it must also reset it.
 */
#include <util/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

// Restores the wall clock even when an expectation fails.
struct MockClockGuard {
    ~MockClockGuard() { SetMockClock(0); }
};

TEST(TimeTest, MockTimeFreezesOnlyTheSecondsClock)
{
    MockClockGuard guard;
    // Read once and compared with a tolerance of two seconds, since time moves on between the
    // calls.
    const int64_t wall = std::time(nullptr);
    EXPECT_NEAR(static_cast<double>(CurrentTimeSeconds()), static_cast<double>(wall), 2.0);

    SetMockClock(1600000000);
    EXPECT_EQ(CurrentTimeSeconds(), 1600000000);
    EXPECT_EQ(MockClockSeconds(), 1600000000);
    // The mock value is in whole seconds and is scaled to the unit asked for.
    EXPECT_EQ(MockableTime<std::chrono::seconds>().count(), 1600000000);
    EXPECT_EQ(MockableTime<std::chrono::milliseconds>().count(), 1600000000000LL);
    EXPECT_EQ(MockableTime<std::chrono::microseconds>().count(), 1600000000000000LL);
    // The fine clocks are never mocked.
    EXPECT_NEAR(static_cast<double>(CurrentTimeMicros() / 1000000), static_cast<double>(wall), 2.0);
    EXPECT_NEAR(static_cast<double>(CurrentTimeMillis() / 1000), static_cast<double>(wall), 2.0);
    EXPECT_NEAR(static_cast<double>(SystemTimeSeconds()), static_cast<double>(wall), 2.0);

    SetMockClock(0);
    EXPECT_NEAR(static_cast<double>(CurrentTimeSeconds()), static_cast<double>(wall), 2.0);
    EXPECT_NEAR(static_cast<double>(MockableTime<std::chrono::seconds>().count()), static_cast<double>(wall), 2.0);
}

TEST(TimeTest, NegativeMockTimeAborts)
{
    // The abort happens in a child process, so this process keeps its clock.
    EXPECT_DEATH(SetMockClock(-1), "nMockTimeIn >= 0");
}

TEST(TimeTest, IsoDateTime)
{
    EXPECT_EQ(FormatIsoDateTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatIsoDateTime(1234567890), "2009-02-13T23:31:30Z");
    EXPECT_EQ(FormatIsoDate(1234567890), "2009-02-13");
    // The last second that a four-digit year can express.
    EXPECT_EQ(FormatIsoDateTime(253402300799), "9999-12-31T23:59:59Z");

    EXPECT_EQ(ParseIsoDateTime("2009-02-13T23:31:30Z"), 1234567890);
    EXPECT_EQ(ParseIsoDateTime("1970-01-01T00:00:00Z"), 0);
    // Times before 1970 give 0, as malformed text does, so a result of 0 does not tell the epoch
    // from a failure.
    EXPECT_EQ(ParseIsoDateTime("1969-12-31T23:59:59Z"), 0);
    EXPECT_EQ(ParseIsoDateTime("2000-02-29T12:00:00Z"), 951825600);
    EXPECT_EQ(ParseIsoDateTime(""), 0);
    EXPECT_EQ(ParseIsoDateTime("2009-02-13 23:31:30"), 0);
    EXPECT_EQ(ParseIsoDateTime("2009-13-01T00:00:00Z"), 0);
    // 2001 is no leap year; the date is refused and not rolled over to 1 March.
    EXPECT_EQ(ParseIsoDateTime("2001-02-29T00:00:00Z"), 0);
    EXPECT_EQ(ParseIsoDateTime("2009-02-13T24:00:00Z"), 0);
    // 4102444800 is the start of 2100, beyond a signed 32-bit count.
    for (int64_t t : {1LL, 86399LL, 951825600LL, 1600000000LL, 4102444800LL}) {
        EXPECT_EQ(ParseIsoDateTime(FormatIsoDateTime(t)), t);
    }
}

TEST(TimeTest, SleepWithoutInterruption)
{
    const auto start = std::chrono::steady_clock::now();
    SleepWithoutInterruption(0);
    SleepWithoutInterruption(-5);
    SleepWithoutInterruption(2000);
    // Only the lower bound is checked, because a sleep may overrun.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
}

} // namespace
