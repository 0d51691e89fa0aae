/*
 * Provides incremental SHA-256 and a batch double SHA-256 of 64-byte blocks, both reached through
 * replaceable function slots. The hasher sends its blocks through Sha256BlockTransform, while
 * DoubleSha256Of64ByteBlocks uses the widest multi-block slot that is set. The slots start with
 * portable code, and SelectSha256Transforms swaps in versions the processor supports, then checks
 * them against fixed results. Selection writes shared globals with no lock here, so it belongs
 * before other threads start hashing.
 */
#include <crypto/sha256.h>

#include <crypto/common.h>
#include <crypto/hash_buffer.h>
#include <crypto/sha256_impl.h>

#include <cassert>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

using namespace sha256_internal;

namespace {

// Takes y where x has a 1 and z where it has a 0: y ^ z is masked by x, then z is folded back in.
inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Gives the bit value held by at least two of the three inputs.
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
inline uint32_t BigSigma0(uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline uint32_t BigSigma1(uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }

// One round; the caller rotates the roles of the eight variables.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t wk)
{
    // wk is the schedule word with its round constant already added. Just d and h change; h is
    // used up in t1 before it receives the new value.
    const uint32_t t1 = h + BigSigma1(e) + Ch(e, f, g) + wk;
    const uint32_t t2 = BigSigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

// 64 rounds over a message schedule given as W[i] + K[i].
inline void Rounds(uint32_t* s, const uint32_t* wk)
{
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // Eight rounds bring the names a to h back to their own roles, so the same eight calls can
    // repeat.
    for (int i = 0; i < 64; i += 8) {
        Round(a, b, c, d, e, f, g, h, wk[i + 0]);
        Round(h, a, b, c, d, e, f, g, wk[i + 1]);
        Round(g, h, a, b, c, d, e, f, wk[i + 2]);
        Round(f, g, h, a, b, c, d, e, wk[i + 3]);
        Round(e, f, g, h, a, b, c, d, wk[i + 4]);
        Round(d, e, f, g, h, a, b, c, wk[i + 5]);
        Round(c, d, e, f, g, h, a, b, wk[i + 6]);
        Round(b, c, d, e, f, g, h, a, wk[i + 7]);
    }
    // Adds the result to the incoming state, so s must hold the previous chaining value on entry.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
}

// Expands 16 host-order words to 64 and folds in the round constants, giving the input that Rounds
// expects. Word 16, for instance, is built from words 14, 9, 1 and 0.
inline void ScheduleWithConstants(uint32_t* wk, const uint32_t* w16)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = w16[i];
    for (int i = 16; i < 64; ++i) w[i] = SmallSigma1(w[i - 2]) + w[i - 7] + SmallSigma0(w[i - 15]) + w[i - 16];
    for (int i = 0; i < 64; ++i) wk[i] = w[i] + ROUND_CONSTANTS[i];
}

inline void WriteState(unsigned char* out, const uint32_t* s)
{
    for (int i = 0; i < 8; ++i) WriteBE32(out + 4 * i, s[i]);
}

// The hasher compresses through the installed transform slot.
struct Compressor {
    // Points into the hasher, so a call changes its m_state directly.
    uint32_t* state;
    void operator()(const unsigned char* blocks, uint64_t count) const { Sha256BlockTransform(state, blocks, count); }
};

} // namespace

// Portable compression of consecutive 64-byte blocks, with no padding of its own. A count of 0
// leaves the state unchanged.
void Sha256BlockTransformGeneric(uint32_t* state, const unsigned char* input, uint64_t blocks)
{
    while (blocks--) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = ReadBE32(input + 4 * i);
        for (int i = 0; i < 64; i += 16) {
            if (i > 0) {
                for (int j = 0; j < 16; ++j) {
                    // The 16-word window is renewed in place: w[j] still holds the word from 16
                    // rounds before, which += keeps in the sum. For j = 2 in the second pass, word
                    // 18 reads w[0], already replaced by word 16, so j has to rise from 0.
                    w[j] += SmallSigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + SmallSigma0(w[(j + 1) & 15]);
                }
            }
            Round(a, b, c, d, e, f, g, h, w[0] + ROUND_CONSTANTS[i + 0]);
            Round(h, a, b, c, d, e, f, g, w[1] + ROUND_CONSTANTS[i + 1]);
            Round(g, h, a, b, c, d, e, f, w[2] + ROUND_CONSTANTS[i + 2]);
            Round(f, g, h, a, b, c, d, e, w[3] + ROUND_CONSTANTS[i + 3]);
            Round(e, f, g, h, a, b, c, d, w[4] + ROUND_CONSTANTS[i + 4]);
            Round(d, e, f, g, h, a, b, c, w[5] + ROUND_CONSTANTS[i + 5]);
            Round(c, d, e, f, g, h, a, b, w[6] + ROUND_CONSTANTS[i + 6]);
            Round(b, c, d, e, f, g, h, a, w[7] + ROUND_CONSTANTS[i + 7]);
            Round(a, b, c, d, e, f, g, h, w[8] + ROUND_CONSTANTS[i + 8]);
            Round(h, a, b, c, d, e, f, g, w[9] + ROUND_CONSTANTS[i + 9]);
            Round(g, h, a, b, c, d, e, f, w[10] + ROUND_CONSTANTS[i + 10]);
            Round(f, g, h, a, b, c, d, e, w[11] + ROUND_CONSTANTS[i + 11]);
            Round(e, f, g, h, a, b, c, d, w[12] + ROUND_CONSTANTS[i + 12]);
            Round(d, e, f, g, h, a, b, c, w[13] + ROUND_CONSTANTS[i + 13]);
            Round(c, d, e, f, g, h, a, b, w[14] + ROUND_CONSTANTS[i + 14]);
            Round(b, c, d, e, f, g, h, a, w[15] + ROUND_CONSTANTS[i + 15]);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        input += 64;
    }
}

// Hashes exactly 64 input bytes twice and writes 32 bytes. The input length is fixed, so the
// padding of both hashes is fixed too.
void DoubleSha256x1Generic(unsigned char* output, const unsigned char* input)
{
    // First hash: the message block, then the constant padding block, whose schedule
    // (with the round constants folded in) is known at compile time.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(input + 4 * i);
    uint32_t wk[64];
    ScheduleWithConstants(wk, w);
    uint32_t s[8];
    std::memcpy(s, INITIAL_STATE, sizeof(s));
    Rounds(s, wk);
    // Continues from the state the message block left. A 64-byte message fills its block, which
    // pushes all padding into this second one.
    Rounds(s, PADDING_64_ROUND_INPUTS.v);

    // Second hash: one block of the digest words and constant words 8 to 15.
    uint32_t w2[16];
    // The first digest is passed on as words, which saves writing it to bytes and reading it back.
    for (int i = 0; i < 8; ++i) w2[i] = s[i];
    for (int i = 0; i < 8; ++i) w2[8 + i] = DIGEST_BLOCK_TAIL[i];
    ScheduleWithConstants(wk, w2);
    // The second hash is a fresh one and has to start from the initial state again.
    std::memcpy(s, INITIAL_STATE, sizeof(s));
    Rounds(s, wk);
    WriteState(output, s);
}

// The single-block slots start with portable code and can be called before any selection. The
// wider ones start null, which the batch function and the self-test read as not available.
Sha256BlockTransformFn Sha256BlockTransform = Sha256BlockTransformGeneric;
DoubleSha256Fn DoubleSha256x1 = DoubleSha256x1Generic;
DoubleSha256Fn DoubleSha256x2 = nullptr;
DoubleSha256Fn DoubleSha256x4 = nullptr;
DoubleSha256Fn DoubleSha256x8 = nullptr;

Sha256Hasher::Sha256Hasher() : m_byte_count(0)
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
}

Sha256Hasher& Sha256Hasher::Update(const unsigned char* data, uint64_t length)
{
    hash_buffer::Update(m_buffer, m_byte_count, data, length, Compressor{m_state});
    return *this;
}

// Padding runs through the same transform and changes m_state, so Restart is needed before the
// object hashes another message.
void Sha256Hasher::Finish(unsigned char out[OUTPUT_SIZE])
{
    hash_buffer::Pad<64, 8, std::endian::big>(m_buffer, m_byte_count, Compressor{m_state});
    WriteState(out, m_state);
}

Sha256Hasher& Sha256Hasher::Restart()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
    // Resets the count along with the state, because the length written by the padding comes from
    // it.
    m_byte_count = 0;
    return *this;
}

// count is a number of 64-byte blocks; each yields 32 output bytes, in input order. Wider slots go
// first and leave the remainder to narrower ones: with all slots set, 15 blocks are done as 8, 4,
// 2 and 1. A count of 0 writes nothing.
void DoubleSha256Of64ByteBlocks(unsigned char* output, const unsigned char* input, size_t count)
{
    if (DoubleSha256x8) {
        while (count >= 8) {
            DoubleSha256x8(output, input);
            // Eight digests of 32 bytes come from eight blocks of 64 bytes.
            output += 256;
            input += 512;
            count -= 8;
        }
    }
    if (DoubleSha256x4) {
        while (count >= 4) {
            DoubleSha256x4(output, input);
            output += 128;
            input += 256;
            count -= 4;
        }
    }
    if (DoubleSha256x2) {
        while (count >= 2) {
            DoubleSha256x2(output, input);
            output += 64;
            input += 128;
            count -= 2;
        }
    }
    // Takes whatever the wider slots left, or the whole input when none of them is set.
    while (count > 0) {
        DoubleSha256x1(output, input);
        output += 32;
        input += 64;
        --count;
    }
}

namespace {

// A one-byte prefix, then the test text, then zeros: the transforms read it from an
// odd address.
constexpr unsigned char SELF_TEST_DATA[641] =
    "-"
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
    "magna aliqua. Et molestie ac feugiat sed lectus vestibulum mattis ullamcorper. Morbi blandit cursus risus at "
    "ultrices mi tempus imperdiet nulla. Nunc congue nisi vita suscipit tellus mauris. Imperdiet proin fermentum leo "
    "vel orci. Massa tempor nec feugiat nisl pretium fusce id velit. Telus in metus vulputate eu scelerisque felis. "
    "Mi tempus imperdiet nulla malesuada pellentesque. Tristique magna sit.";

// The chaining value after the first i blocks of the text, without padding.
constexpr uint32_t SELF_TEST_STATES[9][8] = {
    {0x6a09e667ul, 0xbb67ae85ul, 0x3c6ef372ul, 0xa54ff53aul, 0x510e527ful, 0x9b05688cul, 0x1f83d9abul, 0x5be0cd19ul},
    {0x91f8ec6bul, 0x4da10fe3ul, 0x1c9c292cul, 0x45e18185ul, 0x435cc111ul, 0x3ca26f09ul, 0xeb954caeul, 0x402a7069ul},
    {0xcabea5acul, 0x374fb97cul, 0x182ad996ul, 0x7bd69cbful, 0x450ff900ul, 0xc1d2be8aul, 0x6a41d505ul, 0xe6212dc3ul},
    {0xbcff09d6ul, 0x3e76f36eul, 0x3ecb2501ul, 0x78866e97ul, 0xe1c1e2fdul, 0x32f4eafful, 0x8aa6c4e5ul, 0xdfc024bcul},
    {0xa08c5d94ul, 0x0a862f93ul, 0x6b7f2f40ul, 0x8f9fae76ul, 0x6d40439ful, 0x79dcee0cul, 0x3e39ff3aul, 0xdc3bdbb1ul},
    {0x216a0895ul, 0x9f1a3662ul, 0xe99946f9ul, 0x87ba4364ul, 0x0fb5db2cul, 0x12bed3d3ul, 0x6689c0c7ul, 0x292f1b04ul},
    {0xca3067f8ul, 0xbc8c2656ul, 0x37cb7e0dul, 0x9b6b8b0ful, 0x46dc380bul, 0xf1287f57ul, 0xc42e4b23ul, 0x3fefe94dul},
    {0x3e4c4039ul, 0xbb6fca8cul, 0x6f27d2f7ul, 0x301e44a4ul, 0x8352ba14ul, 0x5769ce37ul, 0x48a1155ful, 0xc0e1c4c6ul},
    {0xfe2fa9ddul, 0x69d0862bul, 0x1ae0db23ul, 0x471f9244ul, 0xf55c0145ul, 0xc30f9c3bul, 0x40a84ea0ul, 0x5b8a266cul},
};

// Double SHA-256 of block k of the text (bytes 64k to 64k+63).
constexpr unsigned char SELF_TEST_DIGESTS[256] = {
    0x09, 0x3a, 0xc4, 0xd0, 0x0f, 0xf7, 0x57, 0xe1, 0x72, 0x85, 0x79, 0x42, 0xfe, 0xe7, 0xe0, 0xa0,
    0xfc, 0x52, 0xd7, 0xdb, 0x07, 0x63, 0x45, 0xfb, 0x53, 0x14, 0x7d, 0x17, 0x22, 0x86, 0xf0, 0x52,
    0x48, 0xb6, 0x11, 0x9e, 0x6e, 0x48, 0x81, 0x6d, 0xcc, 0x57, 0x1f, 0xb2, 0x97, 0xa8, 0xd5, 0x25,
    0x9b, 0x82, 0xaa, 0x89, 0xe2, 0xfd, 0x2d, 0x56, 0xe8, 0x28, 0x83, 0x0b, 0xe2, 0xfa, 0x53, 0xb7,
    0xd6, 0x6b, 0x07, 0x85, 0x83, 0xb0, 0x10, 0xa2, 0xf5, 0x51, 0x3c, 0xf9, 0x60, 0x03, 0xab, 0x45,
    0x6c, 0x15, 0x6e, 0xef, 0xb5, 0xac, 0x3e, 0x6c, 0xdf, 0xb4, 0x92, 0x22, 0x2d, 0xce, 0xbf, 0x3e,
    0xe9, 0xe5, 0xf6, 0x29, 0x0e, 0x01, 0x4f, 0xd2, 0xd4, 0x45, 0x65, 0xb3, 0xbb, 0xf2, 0x4c, 0x16,
    0x37, 0x50, 0x3c, 0x6e, 0x49, 0x8c, 0x5a, 0x89, 0x2b, 0x1b, 0xab, 0xc4, 0x37, 0xd1, 0x46, 0xe9,
    0x3d, 0x0e, 0x85, 0xa2, 0x50, 0x73, 0xa1, 0x5e, 0x54, 0x37, 0xd7, 0x94, 0x17, 0x56, 0xc2, 0xd8,
    0xe5, 0x9f, 0xed, 0x4e, 0xae, 0x15, 0x42, 0x06, 0x0d, 0x74, 0x74, 0x5e, 0x24, 0x30, 0xce, 0xd1,
    0x9e, 0x50, 0xa3, 0x9a, 0xb8, 0xf0, 0x4a, 0x57, 0x69, 0x78, 0x67, 0x12, 0x84, 0x58, 0xbe, 0xc7,
    0x36, 0xaa, 0xee, 0x7c, 0x64, 0xa3, 0x76, 0xec, 0xff, 0x55, 0x41, 0x00, 0x2a, 0x44, 0x68, 0x4d,
    0xb6, 0x53, 0x9e, 0x1c, 0x95, 0xb7, 0xca, 0xdc, 0x7f, 0x7d, 0x74, 0x27, 0x5c, 0x8e, 0xa6, 0x84,
    0xb5, 0xac, 0x87, 0xa9, 0xf3, 0xff, 0x75, 0xf2, 0x34, 0xcd, 0x1a, 0x3b, 0x82, 0x2c, 0x2b, 0x4e,
    0x6a, 0x46, 0x30, 0xa6, 0x89, 0x86, 0x23, 0xac, 0xf8, 0xa5, 0x15, 0xe9, 0x0a, 0xaa, 0x1e, 0x9a,
    0xd7, 0x93, 0x6b, 0x28, 0xe4, 0x3b, 0xfd, 0x59, 0xc6, 0xed, 0x7c, 0x5f, 0xa5, 0x41, 0xcb, 0x51,
};

// Runs one transform over the first blocks of the text and compares as many digests as it has
// lanes. The buffer and the table hold eight digests, so lanes must not exceed 8.
bool CheckMultiWay(DoubleSha256Fn transform, size_t lanes)
{
    unsigned char out[256];
    transform(out, SELF_TEST_DATA + 1);
    return std::memcmp(out, SELF_TEST_DIGESTS, 32 * lanes) == 0;
}

} // namespace

// Tests the transforms currently installed in the slots, so it gives a meaningful answer after
// they have been changed.
bool SelfTest()
{
    const unsigned char* text = SELF_TEST_DATA + 1;
    // Each pass starts afresh and hands over i blocks in one call, which exercises the transform's
    // own block loop as well. Pass 0 checks that a zero count leaves the state alone.
    for (uint64_t i = 0; i <= 8; ++i) {
        uint32_t state[8];
        std::memcpy(state, INITIAL_STATE, sizeof(state));
        Sha256BlockTransform(state, text, i);
        if (std::memcmp(state, SELF_TEST_STATES[i], sizeof(state)) != 0) return false;
    }
    if (!CheckMultiWay(DoubleSha256x1, 1)) return false;
    // An unset slot is skipped and does not count as a failure.
    if (DoubleSha256x2 && !CheckMultiWay(DoubleSha256x2, 2)) return false;
    if (DoubleSha256x4 && !CheckMultiWay(DoubleSha256x4, 4)) return false;
    if (DoubleSha256x8 && !CheckMultiWay(DoubleSha256x8, 8)) return false;
    return true;
}

// Fills the slots according to what the processor reports and returns a text naming the choice.
// Outside x86-64 the portable defaults stay in place and the text is "standard".
std::string SelectSha256Transforms()
{
    std::string text = "standard";
#if defined(__x86_64__)
    unsigned int eax, ebx, ecx, edx;
    // Leaf 1 reports SSE4.1, OSXSAVE and AVX in bits 19, 27 and 28 of ecx.
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    const bool have_sse41 = (ecx >> 19) & 1;
    const bool have_osxsave = (ecx >> 27) & 1;
    const bool have_avx = (ecx >> 28) & 1;
    bool avx_enabled = false;
    // xgetbv is an invalid instruction unless the system has enabled it, which OSXSAVE shows, so
    // that bit is tested first.
    if (have_osxsave && have_avx) {
        uint32_t xcr0_lo, xcr0_hi;
        __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        // Bits 1 and 2 say that the system saves the SSE and AVX registers. Both are needed: a low
        // word of 7 passes, 3 does not.
        avx_enabled = (xcr0_lo & 6) == 6;
    }
    bool have_avx2 = false, have_sha = false;
    if (have_sse41) {
        // Leaf 7 reports AVX2 in bit 5 and the SHA extensions in bit 29 of ebx. Without SSE4.1 it
        // is not queried and both flags stay false.
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        have_avx2 = (ebx >> 5) & 1;
        have_sha = (ebx >> 29) & 1;
    }
    // The SHA extensions win even if AVX2 is present. This branch leaves the 4-way and 8-way slots
    // alone, so with those still null batches go through in pairs.
    if (have_sse41 && have_sha) {
        Sha256BlockTransform = Sha256BlockTransformShaNi;
        DoubleSha256x1 = DoubleSha256x1Via<Sha256BlockTransformShaNi>;
        DoubleSha256x2 = DoubleSha256x2ShaNi;
        text = "shani(1way,2way)";
    } else if (have_sse41) {
        Sha256BlockTransform = Sha256BlockTransformSse4;
        DoubleSha256x1 = DoubleSha256x1Via<Sha256BlockTransformSse4>;
        text = "sse4(1way)";
        DoubleSha256x4 = DoubleSha256x4Sse41;
        text += ",sse41(4way)";
        // The processor having AVX2 is not enough; the system must also preserve the wide
        // registers. The 4-way slot stays set for remainders of 4 to 7 blocks.
        if (have_avx && avx_enabled && have_avx2) {
            DoubleSha256x8 = DoubleSha256x8Avx2;
            text += ",avx2(8way)";
        }
    }
#endif
    // Comes after the slots are filled, so that the check, where assert is compiled in, covers the
    // transforms just chosen.
    assert(SelfTest());
    return text;
}
