/*
 * Reads the system clocks, converts between second counts and UTC texts, and sleeps for a given
 * span. CurrentTimeSeconds prefers the shared mock value, while the other clocks derive from one
 * microsecond reading. Parsing moves a single position through the text, checks the field ranges,
 * then computes a day count.
 */
#include <util/time.h>

#include <tinyformat.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <ctime>

#include <sys/time.h>

namespace {
// Read and written from any thread without a lock, so it must be atomic.
std::atomic<int64_t> g_mock_clock{0};
} // namespace

int64_t CurrentTimeSeconds()
{
    const int64_t mock = g_mock_clock.load(std::memory_order_relaxed);
    if (mock != 0) return mock;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    assert(now > 0);
    return now;
}

void SetMockClock(int64_t seconds)
{
    const bool check = seconds >= 0;
    assert("nMockTimeIn >= 0" && check);
    g_mock_clock.store(seconds, std::memory_order_relaxed);
}

int64_t MockClockSeconds()
{
    return g_mock_clock.load(std::memory_order_relaxed);
}

int64_t CurrentTimeMicros()
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    const int64_t now = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    assert(now > 0);
    return now;
}

int64_t CurrentTimeMillis()
{
    const int64_t now = CurrentTimeMicros() / 1000;
    assert(now > 0);
    return now;
}

int64_t SystemTimeSeconds()
{
    return CurrentTimeMicros() / 1000000;
}

std::string FormatIsoDateTime(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    struct tm ts;
    // gmtime_r fills the caller's own ts, so concurrent calls share no buffer; it returns null
    // when the year does not fit.
    if (::gmtime_r(&t, &ts) == nullptr) return {};
    return tinyformat::composeText("%04i-%02i-%02iT%02i:%02i:%02iZ", ts.tm_year + 1900, ts.tm_mon + 1, ts.tm_mday,
                                   ts.tm_hour, ts.tm_min, ts.tm_sec);
}

std::string FormatIsoDate(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    struct tm ts;
    if (::gmtime_r(&t, &ts) == nullptr) return {};
    return tinyformat::composeText("%04i-%02i-%02i", ts.tm_year + 1900, ts.tm_mon + 1, ts.tm_mday);
}

namespace {

// Reads exactly count digits and leaves pos after them. On failure value may be partial, so
// callers must stop there.
bool ReadDigits(const std::string& text, std::size_t& pos, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

bool Expect(const std::string& text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Days since 1970-01-01 of a proleptic Gregorian date.
    y -= m <= 2;
    // Rounds down where plain division would truncate: y = -1 gives -400 / 400 = -1, which keeps
    // yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Years start in March here, which puts the leap day last: 1 March gives (153 * 0 + 2) / 5 + 1
    // - 1 = 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

int64_t ParseIsoDateTime(const std::string& text)
{
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
        !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute) ||
        !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second) || !Expect(text, pos, 'Z')) {
        return 0;
    }
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup: month 00 would index it at -1.
    if (month < 1 || month > 12 || day < 1) return 0;
    const int max_day = kDaysInMonth[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > max_day || hour > 23 || minute > 59 || second > 59) return 0;
    const int64_t result = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The epoch itself also yields 0, so callers cannot tell it from a failure.
    return result < 0 ? 0 : result;
}

void SleepWithoutInterruption(int64_t micros)
{
    if (micros <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(micros / 1000000);
    // nanosleep needs tv_nsec below 1000000000: 1500000 micros become 1 second and 500000000
    // nanoseconds.
    ts.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    // An interrupted nanosleep stores the remaining time in ts, so the retry sleeps only the rest;
    // other errors end the loop.
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}
