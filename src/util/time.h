// Clocks, the process-wide mock time, ISO 8601 date-time texts and a sleep that
// resumes after interruptions. Times are signed 64-bit counts since 1970-01-01 UTC.
#ifndef TVR_UTIL_TIME_H
#define TVR_UTIL_TIME_H

#include <chrono>
#include <cstdint>
#include <string>

// Seconds; the mock time when one is set.
int64_t CurrentTimeSeconds();
// Sets the mock time in seconds; 0 switches it off. Must not be negative.
void SetMockClock(int64_t seconds);
int64_t MockClockSeconds();

// The wall clock, never mocked.
int64_t CurrentTimeMicros();
int64_t CurrentTimeMillis();
int64_t SystemTimeSeconds();

// The mock time converted to T when one is set, else the wall clock (truncated).
template <typename T>
T MockableTime()
{
    const int64_t mock = MockClockSeconds();
    if (mock != 0) return std::chrono::duration_cast<T>(std::chrono::seconds{mock});
    return std::chrono::duration_cast<T>(std::chrono::microseconds{CurrentTimeMicros()});
}

// "YYYY-MM-DDTHH:MM:SSZ" and "YYYY-MM-DD" in UTC; empty when the time cannot be
// converted.
std::string FormatIsoDateTime(int64_t seconds);
std::string FormatIsoDate(int64_t seconds);
// The inverse of FormatIsoDateTime; 0 for anything unparsable or before 1970.
int64_t ParseIsoDateTime(const std::string& text);

void SleepWithoutInterruption(int64_t micros);

#endif // TVR_UTIL_TIME_H
