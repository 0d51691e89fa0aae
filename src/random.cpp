/*
 * Turns processor, clock and operating system entropy into random bytes by hashing it into a
 * 32-byte pool shared by the whole process. The public byte functions pick an entropy level and go
 * through DrawFromRandomState, which collects sources in a SHA-512 hasher and lets
 * RandomState::MixAndDraw fold in the pool. Until one mix has been marked strong, a draw is
 * followed at once by the start-up seeding, whose output replaces the first. Recorded events wait
 * in a hasher of their own until a slower gathering collects them. An unseeded FastRandomGenerator
 * takes a 32-byte key from this state and then runs without its lock.
 */
#include <random.h>

#include <compat/platform.h>
#include <crypto/sha256.h>
#include <crypto/sha512.h>
#include <logging.h>
#include <randomenv.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <util/time.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#include <x86intrin.h>
#define TVR_HAVE_X86 1
#endif

namespace {

// Both flags are written by ProbeProcessor during the static initialisation in GetRandomState.
// Code that reads them must call GetRandomState first, or it sees false and skips the
// instructions.
bool g_cpu_rdrand = false;
bool g_cpu_rdseed = false;

// Feeds eight bytes, lowest first, whatever the machine's byte order: 0x0102 goes in as 02 01 and
// six zeros.
void Feed64(Sha512Hasher& hasher, uint64_t v)
{
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    hasher.Update(b, 8);
}

uint64_t TimeStampCounter()
{
#ifdef TVR_HAVE_X86
    return __rdtsc();
#else
    // The finest monotonic counter where there is no time-stamp counter.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

#ifdef TVR_HAVE_X86
void ProbeProcessor()
{
    unsigned int eax, ebx, ecx, edx;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) g_cpu_rdrand = (ecx >> 30) & 1;
    if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) g_cpu_rdseed = (ebx >> 18) & 1;
}

// The target attribute allows the RDRAND instruction in this function alone. A processor without
// it faults here, so callers check g_cpu_rdrand first.
__attribute__((target("rdrnd"))) uint64_t ReadRdRand()
{
    // Up to 10 tries; a value from a failed try is used as it is.
    unsigned long long value = 0;
    for (int i = 0; i < 10; ++i) {
        if (_rdrand64_step(&value)) break;
    }
    return value;
}

// Retries without limit, because RDSEED reports failure whenever its entropy has run out for the
// moment. Callers check g_cpu_rdseed first.
__attribute__((target("rdseed"))) uint64_t ReadRdSeed()
{
    unsigned long long value = 0;
    while (!_rdseed64_step(&value)) _mm_pause();
    return value;
}
#else
void ProbeProcessor() {}
uint64_t ReadRdRand() { return 0; }
uint64_t ReadRdSeed() { return 0; }
#endif

// The operating system's cryptographic source; a failure ends the process.
void ReadOsRandomness(unsigned char* buf32)
{
    if (!compat::ReadOsRandom(buf32, 32)) {
        LogMessage("Failed to read randomness, aborting\n");
        std::abort();
    }
}

class RandomState
{
public:
    RandomState() { std::memset(m_pool, 0, sizeof(m_pool)); }
    ~RandomState() { WipeMemory(m_pool, sizeof(m_pool)); }

    // Finishes hasher over the pool and the draw count: the digest's first half is
    // handed out, its second half becomes the pool, so the two never overlap.
    bool MixAndDraw(unsigned char* out, int num, Sha512Hasher&& hasher, bool strong)
    {
        assert(num >= 0 && num <= 32);
        unsigned char digest[64];
        bool seeded;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The flag is updated and read under the lock and is never cleared, so the result
            // covers this mix and all earlier ones.
            seeded = (m_fully_seeded |= strong);
            hasher.Update(m_pool, 32);
            // The count makes the input of each mix differ even if the pool and the sources were
            // to repeat.
            Feed64(hasher, m_draw_count);
            ++m_draw_count;
            hasher.Finish(digest);
            std::memcpy(m_pool, digest + 32, 32);
        }
        // A count of 0 with a null out is allowed: the pool has still advanced, which
        // RefreshRandomState and InitRandomness rely on.
        if (num) {
            assert(out != nullptr);
            std::memcpy(out, digest, static_cast<std::size_t>(num));
        }
        hasher.Restart();
        WipeMemory(digest, sizeof(digest));
        return seeded;
    }

    // Feeds the digest of the events so far and chains later events onto it.
    void FeedEvents(Sha512Hasher& hasher)
    {
        unsigned char events[32];
        {
            std::lock_guard<std::mutex> lock(m_event_mutex);
            // Finishing ends the hash, so the digest becomes the first 32 bytes of the next one.
            // Older events thus still influence later digests.
            m_event_hasher.Finish(events);
            m_event_hasher.Restart();
            m_event_hasher.Update(events, 32);
        }
        hasher.Update(events, 32);
        WipeMemory(events, sizeof(events));
    }

    // Appends 8 bytes: the event, then the low 32 bits of the counter, each lowest byte first. It
    // takes only the event lock, so recording does not wait for a mix that holds the pool's lock.
    void AddEvent(uint32_t event)
    {
        std::lock_guard<std::mutex> lock(m_event_mutex);
        unsigned char b[8];
        const uint32_t tsc = static_cast<uint32_t>(TimeStampCounter());
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(event >> (8 * i));
        for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(tsc >> (8 * i));
        m_event_hasher.Update(b, 8);
    }

    uint64_t DrawCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_draw_count;
    }

private:
    std::mutex m_mutex;
    unsigned char m_pool[32];
    uint64_t m_draw_count = 0;
    bool m_fully_seeded = false;
    std::mutex m_event_mutex;
    Sha256Hasher m_event_hasher;
};

RandomState& GetRandomState()
{
    // In locked memory, wiped and returned to the pool at exit.
    static std::vector<RandomState, LockedMemoryAllocator<RandomState>> state = [] {
        // A RandomState holds mutexes and cannot be moved. Returning the vector hands over its
        // buffer at most, so the element stays where it was built.
        std::vector<RandomState, LockedMemoryAllocator<RandomState>> v(1);
        ProbeProcessor();
        return v;
    }();
    return state[0];
}

enum class EntropyLevel { QUICK = 0, STRONG = 1, PERIODIC = 2 };

void GatherQuickEntropy(Sha512Hasher& hasher)
{
    unsigned char buffer[32];
    // Only the buffer's address is fed, not its uninitialised contents.
    Feed64(hasher, reinterpret_cast<uintptr_t>(buffer));
    if (g_cpu_rdrand) Feed64(hasher, ReadRdRand());
    Feed64(hasher, TimeStampCounter());
}

void GatherSlowEntropy(Sha512Hasher& hasher, RandomState& state)
{
    GatherQuickEntropy(hasher);
    unsigned char buffer[32];
    ReadOsRandomness(buffer);
    hasher.Update(buffer, 32);
    WipeMemory(buffer, sizeof(buffer));
    state.FeedEvents(hasher);
    Feed64(hasher, TimeStampCounter());
}

// Runs a chain of SHA-512 hashes for about the given time and feeds its end into hasher. The chain
// starts from 32 bytes drawn through a copy, because a draw finishes the hasher it is given and
// the caller's must go on taking input.
void StretchEntropy(Sha512Hasher& hasher, RandomState& state, int64_t micros)
{
    unsigned char buffer[64];
    Sha512Hasher copy = hasher;
    state.MixAndDraw(buffer, 32, std::move(copy), false);
    Sha512Hasher inner;
    inner.Update(buffer, 32);
    const int64_t stop = CurrentTimeMicros() + micros;
    do {
        // The clock is checked once per 1000 rounds, so even a time of 0 costs one batch. How many
        // batches run, and the counter reading after each, depend on timing and reach the hasher
        // too.
        for (int i = 0; i < 1000; ++i) {
            inner.Finish(buffer);
            inner.Restart();
            inner.Update(buffer, 64);
        }
        Feed64(hasher, TimeStampCounter());
    } while (CurrentTimeMicros() < stop);
    // The last round left its 64 bytes in inner without hashing them; this completes the chain.
    inner.Finish(buffer);
    hasher.Update(buffer, 64);
    inner.Restart();
    WipeMemory(buffer, sizeof(buffer));
}

// Prefers RDSEED, which gives four words, 32 bytes. With RDRAND alone each of the four words is
// the XOR of 1024 outputs, 4096 reads in all. With neither, nothing is fed and the seeding rests
// on the other sources.
void SeedHardware(Sha512Hasher& hasher)
{
    if (g_cpu_rdseed) {
        for (int i = 0; i < 4; ++i) Feed64(hasher, ReadRdSeed());
    } else if (g_cpu_rdrand) {
        for (int i = 0; i < 4; ++i) {
            uint64_t mixed = 0;
            for (int j = 0; j < 1024; ++j) mixed ^= ReadRdRand();
            Feed64(hasher, mixed);
        }
    }
}

void DrawFromRandomState(unsigned char* out, int num, EntropyLevel level)
{
    RandomState& state = GetRandomState(); // first, so the processor flags are known
    assert(num >= 0 && num <= 32);
    Sha512Hasher hasher;
    switch (level) {
    case EntropyLevel::QUICK:
        GatherQuickEntropy(hasher);
        break;
    case EntropyLevel::STRONG:
        GatherSlowEntropy(hasher, state);
        break;
    case EntropyLevel::PERIODIC: {
        GatherQuickEntropy(hasher);
        Feed64(hasher, TimeStampCounter());
        state.FeedEvents(hasher);
        const uint64_t fed = HashDynamicEnvironment(hasher);
        LogCategoryMessage(LOG_CATEGORY_RAND, "Feeding %i bytes of dynamic environment data into RNG\n", fed);
        StretchEntropy(hasher, state, 10000);
        break;
    }
    }
    // In a seeded process this draw is final. Otherwise its output is overwritten below, though
    // its input stays mixed into the pool. A first QUICK draw therefore adds three to the draw
    // count: this mix, the one inside StretchEntropy and the strong one.
    if (state.MixAndDraw(out, num, std::move(hasher), false)) return;

    // The first draw of the process: the full start-up seeding.
    Sha512Hasher startup;
    SeedHardware(startup);
    GatherSlowEntropy(startup, state);
    uint64_t fed = HashDynamicEnvironment(startup);
    fed += HashStaticEnvironment(startup);
    LogCategoryMessage(LOG_CATEGORY_RAND, "Feeding %i bytes of environment data into RNG\n", fed);
    StretchEntropy(startup, state, 100000);
    // The one mix marked strong. Threads whose first mix comes before it each run the whole
    // seeding themselves.
    state.MixAndDraw(out, num, std::move(startup), true);
}

} // namespace

void RandomBytes(unsigned char* buf, int num)
{
    DrawFromRandomState(buf, num, EntropyLevel::QUICK);
}

void StrongRandomBytes(unsigned char* buf, int num)
{
    DrawFromRandomState(buf, num, EntropyLevel::STRONG);
}

uint256 RandomUint256()
{
    uint256 value;
    DrawFromRandomState(value.begin(), 32, EntropyLevel::QUICK);
    return value;
}

void RefreshRandomState()
{
    DrawFromRandomState(nullptr, 0, EntropyLevel::PERIODIC);
}

void InitRandomness()
{
    // Asks for no bytes, just to force the seeding. The flags below are known only after it.
    DrawFromRandomState(nullptr, 0, EntropyLevel::QUICK);
    if (g_cpu_rdseed) LogMessage("Using RdSeed as additional entropy source\n");
    if (g_cpu_rdrand) LogMessage("Using RdRand as an additional entropy source\n");
}

bool CheckRandomSources()
{
    // Passes when each of the 32 byte positions was non-zero at least once within 1024 reads and
    // the counter moved across the sleep. A single zero proves nothing, as a working source gives
    // one in 256 times. A failed read ends the process instead of returning false.
    const uint64_t start = TimeStampCounter();
    bool seen[32] = {};
    int have = 0;
    for (int i = 0; i < 1024 && have < 32; ++i) {
        unsigned char buf[32] = {};
        ReadOsRandomness(buf);
        for (int j = 0; j < 32; ++j) {
            if (buf[j] != 0 && !seen[j]) {
                seen[j] = true;
                ++have;
            }
        }
        WipeMemory(buf, sizeof(buf));
    }
    if (have < 32) return false;
    SleepWithoutInterruption(1000);
    const uint64_t stop = TimeStampCounter();
    if (stop == start) return false;
    Sha512Hasher hasher;
    Feed64(hasher, start);
    Feed64(hasher, stop);
    // Not marked strong, so the start-up seeding still runs on the next draw if it has not
    // happened yet.
    GetRandomState().MixAndDraw(nullptr, 0, std::move(hasher), false);
    return true;
}

void RecordRandomEvent(uint32_t event)
{
    GetRandomState().AddEvent(event);
}

uint64_t RandomStateDrawCount()
{
    return GetRandomState().DrawCount();
}

// ---- FastRandomGenerator

FastRandomGenerator::FastRandomGenerator(bool deterministic) noexcept : m_needs_seed(!deterministic)
{
    if (deterministic) {
        const unsigned char zero[32] = {};
        m_stream.LoadKey(zero, 32);
    }
}

FastRandomGenerator::FastRandomGenerator(const uint256& seed) noexcept : m_needs_seed(false)
{
    m_stream.LoadKey(seed.begin(), 32);
}

FastRandomGenerator::FastRandomGenerator(FastRandomGenerator&& from) noexcept : m_needs_seed(true)
{
    *this = std::move(from);
}

FastRandomGenerator& FastRandomGenerator::operator=(FastRandomGenerator&& from) noexcept
{
    if (this == &from) return *this;
    m_needs_seed = from.m_needs_seed;
    m_stream = from.m_stream;
    std::memcpy(m_byte_pool, from.m_byte_pool, sizeof(m_byte_pool));
    m_bytes_left = from.m_bytes_left;
    m_bit_pool = from.m_bit_pool;
    m_bits_left = from.m_bits_left;
    // The source starts over, unkeyed.
    from.m_needs_seed = true;
    // With both counts at 0 the source's next draw has to refill, and the flag above makes it
    // fetch a new key. It cannot repeat the stream it gave away, even if it was deterministic.
    from.m_bytes_left = 0;
    from.m_bits_left = 0;
    from.m_bit_pool = 0;
    WipeMemory(from.m_byte_pool, sizeof(from.m_byte_pool));
    return *this;
}

FastRandomGenerator::~FastRandomGenerator()
{
    WipeMemory(m_byte_pool, sizeof(m_byte_pool));
}

void FastRandomGenerator::Reseed()
{
    unsigned char key[32];
    RandomBytes(key, 32);
    m_stream.LoadKey(key, 32);
    WipeMemory(key, sizeof(key));
    m_needs_seed = false;
}

void FastRandomGenerator::FillBytePool()
{
    if (m_needs_seed) Reseed();
    m_stream.Generate(m_byte_pool, sizeof(m_byte_pool));
    m_bytes_left = sizeof(m_byte_pool);
}

uint64_t FastRandomGenerator::Next64()
{
    if (m_bytes_left < 8) FillBytePool();
    // Unused bytes sit at the end of the pool: with 24 left, reading starts at offset 40.
    const unsigned char* p = m_byte_pool + 64 - m_bytes_left;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    m_bytes_left -= 8;
    return value;
}

uint256 FastRandomGenerator::Next256()
{
    // A remainder that is too short is dropped by the refill. After one Next64 and one Next256, 24
    // bytes are left, and another Next256 skips them.
    if (m_bytes_left < 32) FillBytePool();
    uint256 value;
    std::memcpy(value.begin(), m_byte_pool + 64 - m_bytes_left, 32);
    m_bytes_left -= 32;
    return value;
}

uint64_t FastRandomGenerator::Bits(int count)
{
    if (count == 0) return 0;
    // Wide requests take a new word and leave the bit pool alone. Count 0 has already returned, so
    // the shift stays below 64, where it is defined.
    if (count > 32) return Next64() >> (64 - count);
    // Leftover bits are dropped, not joined to new ones: two calls for 30 bits leave 4, which a
    // call for 5 discards.
    if (m_bits_left < count) {
        m_bit_pool = Next64();
        m_bits_left = 64;
    }
    const uint64_t value = m_bit_pool & ((uint64_t{1} << count) - 1);
    m_bit_pool >>= count;
    m_bits_left -= count;
    return value;
}

uint64_t FastRandomGenerator::UniformBelow(uint64_t range)
{
    assert(range);
    const uint64_t r = range - 1;
    // Draws just enough bits for range - 1 and rejects larger values, which avoids the bias of a
    // remainder. For range 10, r is 9 and bits is 4, so 10 to 15 are drawn again. For range 1,
    // bits is 0 and the result is 0 at once.
    const int bits = 64 - std::countl_zero(r);
    for (;;) {
        const uint64_t v = Bits(bits);
        if (v <= r) return v;
    }
}

std::vector<unsigned char> FastRandomGenerator::Bytes(std::size_t len)
{
    // Reads the stream directly, past FillBytePool, so the key check is needed here too. Bytes
    // already pooled stay for later calls.
    if (m_needs_seed) Reseed();
    std::vector<unsigned char> out(len);
    if (len) m_stream.Generate(out.data(), len);
    return out;
}

uint64_t GetUniformRandom(uint64_t max)
{
    // Each call pays for a new key from the process state. A max of 0 stops at the assert in
    // UniformBelow.
    return FastRandomGenerator().UniformBelow(max);
}

int GetUniformRandomInt(int max)
{
    return static_cast<int>(GetUniformRandom(static_cast<uint64_t>(static_cast<int64_t>(max))));
}
