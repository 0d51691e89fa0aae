/*
 * Feeds descriptions of the build, processor, process and clocks into a caller's SHA-512 hasher.
 * Both public functions wrap that hasher in a Feeder, which passes bytes on and counts them, and
 * return the count, which the random state logs. The hasher is left unfinished, so the caller can
 * go on adding input. The one thing kept between calls is the time of the last bulk statistics.
 */
#include <randomenv.h>

#include <clientversion.h>
#include <compat/platform.h>
#include <support/cleanse.h>
#include <util/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TVR_HAVE_CPUID 1
#endif

extern char** environ;

namespace {

std::atomic<int64_t> g_last_perf_data_time{0};

// Counts what goes into the hasher.
class Feeder
{
public:
    explicit Feeder(Sha512Hasher& hasher) : m_hasher(hasher) {}
    void Bytes(const void* data, std::size_t len)
    {
        m_hasher.Update(static_cast<const unsigned char*>(data), len);
        m_count += len;
    }
    // Feeds exactly sizeof(T) bytes, lowest first, so the type chosen by the caller sets the
    // count: an int32_t of 258 goes in as 02 01 00 00.
    template <typename T>
    void Int(T value)
    {
        unsigned char b[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
        Bytes(b, sizeof(T));
    }
    void Pointer(const void* p) { Int(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
    uint64_t Count() const { return m_count; }

private:
    Sha512Hasher& m_hasher;
    uint64_t m_count = 0;
};

#ifdef TVR_HAVE_CPUID
// Feeds the query with its answer, 24 bytes in all, and hands the registers back so that the
// caller can tell when to stop.
void FeedCpuid(Feeder& f, uint32_t leaf, uint32_t subleaf, uint32_t& ax, uint32_t& bx, uint32_t& cx, uint32_t& dx)
{
    __cpuid_count(leaf, subleaf, ax, bx, cx, dx);
    f.Int(leaf);
    f.Int(subleaf);
    f.Int(ax);
    f.Int(bx);
    f.Int(cx);
    f.Int(dx);
}

void FeedAllCpuid(Feeder& f)
{
    uint32_t ax, bx, cx, dx;
    FeedCpuid(f, 0, 0, ax, bx, cx, dx);
    const uint32_t max = ax;
    // The limit of 0xFF bounds the loop whatever maximum the processor reports. Leaves with
    // subleaves have their own end marks below, and the subleaf that carries the mark has already
    // been fed.
    for (uint32_t leaf = 1; leaf <= max && leaf <= 0xFF; ++leaf) {
        uint32_t maxsub = 0;
        for (uint32_t subleaf = 0; subleaf <= 0xFF; ++subleaf) {
            FeedCpuid(f, leaf, subleaf, ax, bx, cx, dx);
            if (leaf == 4) {
                if ((ax & 0x1f) == 0) break;
            } else if (leaf == 7) {
                // Subleaf 0 of leaf 7 gives the highest subleaf: with 2, subleaves 0, 1 and 2 are
                // read; with 0, the next line stops at once.
                if (subleaf == 0) maxsub = ax;
                if (subleaf == maxsub) break;
            } else if (leaf == 11) {
                if ((cx & 0xff00) == 0) break;
            } else if (leaf == 13) {
                if (ax == 0 && bx == 0 && cx == 0 && dx == 0) break;
            } else {
                break;
            }
        }
    }
    // Extended leaves form a second range with its own maximum. If that is below 0x80000001, the
    // loop does not run.
    FeedCpuid(f, 0x80000000, 0, ax, bx, cx, dx);
    const uint32_t ext_max = ax;
    for (uint32_t leaf = 0x80000001; leaf <= ext_max && leaf <= 0x800000FF; ++leaf) {
        FeedCpuid(f, leaf, 0, ax, bx, cx, dx);
    }
}
#endif

// Clock durations with coarser units convert to nanoseconds implicitly on the way in.
int64_t Nanos(std::chrono::nanoseconds d)
{
    return static_cast<int64_t>(d.count());
}

} // namespace

uint64_t HashStaticEnvironment(Sha512Hasher& hasher)
{
    Feeder f(hasher);
    f.Int(static_cast<uint8_t>(static_cast<char>(-1) < 0 ? 1 : 0));
    f.Int(static_cast<uint64_t>(sizeof(void*)));
    f.Int(static_cast<uint64_t>(sizeof(long)));
    f.Int(static_cast<uint64_t>(sizeof(int)));
#if defined(__GNUC__)
    f.Int(static_cast<int32_t>(__GNUC__));
    f.Int(static_cast<int32_t>(__GNUC_MINOR__));
    f.Int(static_cast<int32_t>(__GNUC_PATCHLEVEL__));
#endif
    f.Int(static_cast<long>(__cplusplus));
#ifdef __VERSION__
    const char* compiler = __VERSION__;
    f.Bytes(compiler, std::strlen(compiler) + 1);
#endif
    f.Int(static_cast<int32_t>(PRODUCT_CLIENT_VERSION));
#ifdef TVR_HAVE_CPUID
    FeedAllCpuid(f);
#endif
    // Addresses of the hasher, code, library, errno and environment pointer differ between runs
    // where the system randomises the address layout.
    f.Pointer(&hasher);
    f.Pointer(reinterpret_cast<const void*>(&HashStaticEnvironment));
    f.Pointer(reinterpret_cast<const void*>(&std::malloc));
    f.Pointer(&errno);
    f.Pointer(&environ);

    char hostname[256];
    // A truncated host name may lack its terminating zero, hence the bounded length. On failure
    // the name is left out.
    if (::gethostname(hostname, sizeof(hostname)) == 0) f.Bytes(hostname, strnlen(hostname, sizeof(hostname)));

    if (environ != nullptr) {
        for (char** entry = environ; *entry != nullptr; ++entry) f.Bytes(*entry, std::strlen(*entry));
    }

    f.Int(compat::ProcessId());
    f.Int(static_cast<uint32_t>(compat::ThreadId()));
    f.Int(static_cast<uint64_t>(::pthread_self()));
    return f.Count();
}

uint64_t HashDynamicEnvironment(Sha512Hasher& hasher)
{
    Feeder f(hasher);

    // Bulk system statistics, at most once per 600 seconds by the mockable clock.
    const int64_t now = MockableTime<std::chrono::seconds>().count();
    // With a last collection at 1000, the next one happens from 1600 on. If the clock is set back,
    // collection pauses until it passes that point again.
    if (now >= g_last_perf_data_time.load() + 600) {
        g_last_perf_data_time.exchange(now);
        std::vector<unsigned char> stats;
        compat::ReadSystemStatistics(stats, 10000000);
        if (!stats.empty()) {
            f.Bytes(stats.data(), stats.size());
            WipeMemory(stats.data(), stats.size());
        }
    }

    // The calendar time in 100-nanosecond units, then three clock readings.
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // 2 seconds and 500 nanoseconds give 20000005.
    f.Int(static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100);
    f.Int(Nanos(std::chrono::system_clock::now().time_since_epoch()));
    f.Int(Nanos(std::chrono::steady_clock::now().time_since_epoch()));
    f.Int(Nanos(std::chrono::high_resolution_clock::now().time_since_epoch()));

    auto heap = std::make_unique<char[]>(4097);
    char* heap_ptr = heap.get();
    // Only where the stack variable and the heap block lie is fed, not the block's contents.
    f.Pointer(&heap_ptr);
    f.Pointer(heap_ptr);
    return f.Count();
}
