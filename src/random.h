// Random numbers. Every random byte comes from one process-wide state in locked memory,
// mixed with fresh entropy on each draw: QUICK draws (RandomBytes) add a few cheap
// sources, STRONG draws (StrongRandomBytes) also 32 bytes of the operating system's
// source. The first draw of the process also runs a full seeding. Non-secret draws in
// bulk come from FastRandomGenerator, a ChaCha20 stream keyed from the state.
#ifndef TVR_RANDOM_H
#define TVR_RANDOM_H

#include <crypto/chacha20.h>
#include <uint256.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// At most 32 bytes per call; a larger or negative count stops the process.
void RandomBytes(unsigned char* buf, int num);
void StrongRandomBytes(unsigned char* buf, int num);
uint256 RandomUint256();
// Mixes slower entropy (environment, stretching) into the state; returns nothing.
void RefreshRandomState();
// Seeds the state (about 100 ms) and reports the processor's entropy sources.
void InitRandomness();
// Self test of the operating system's source and the time-stamp counter.
bool CheckRandomSources();
// Adds an event value, with the time it happened, to what strong draws mix in.
void RecordRandomEvent(uint32_t event);

// Number of mixes into the process state so far (for tests).
uint64_t RandomStateDrawCount();

class FastRandomGenerator
{
public:
    // A deterministic generator is keyed with 32 zero bytes; any other is keyed from
    // RandomBytes on its first draw.
    explicit FastRandomGenerator(bool deterministic = false) noexcept;
    explicit FastRandomGenerator(const uint256& seed) noexcept;
    FastRandomGenerator(FastRandomGenerator&& from) noexcept;
    FastRandomGenerator& operator=(FastRandomGenerator&& from) noexcept;
    FastRandomGenerator(const FastRandomGenerator&) = delete;
    FastRandomGenerator& operator=(const FastRandomGenerator&) = delete;
    ~FastRandomGenerator();

    uint64_t Next64();
    // count (0..64) random low bits.
    uint64_t Bits(int count);
    // Uniform in 0 .. range - 1; range must not be 0.
    uint64_t UniformBelow(uint64_t range);
    bool NextBool() { return Bits(1) == 1; }
    std::vector<unsigned char> Bytes(std::size_t len);
    uint256 Next256();

    // A standard uniform random bit generator.
    using result_type = uint64_t;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return std::numeric_limits<uint64_t>::max(); }
    uint64_t operator()() { return Next64(); }

private:
    void Reseed();
    void FillBytePool();

    bool m_needs_seed;
    ChaCha20Stream m_stream;
    unsigned char m_byte_pool[64];
    int m_bytes_left = 0;
    uint64_t m_bit_pool = 0;
    int m_bits_left = 0;
};

// A uniform value below max (not 0) from a fresh generator.
uint64_t GetUniformRandom(uint64_t max);
int GetUniformRandomInt(int max);

// Fisher-Yates shuffle from the front: each element is swapped with a uniformly chosen
// one among itself and those after it.
template <typename I, typename R>
void ShuffleRange(I first, I last, R&& rng)
{
    while (first != last) {
        const uint64_t j = rng.UniformBelow(static_cast<uint64_t>(last - first));
        if (j != 0) {
            using std::swap;
            swap(*first, *(first + j));
        }
        ++first;
    }
}

#endif // TVR_RANDOM_H
