/*
 * Implements two Bloom filters that derive all their positions from one Murmur3 hash run with
 * different seeds. CTxBloomFilter is a plain bit array whose MatchAndUpdate tests a transaction
 * and may add outpoints, so that later spends match too. CRotatingBloomFilter marks positions with
 * a generation number and, when a generation is full, clears the oldest marks before going on. In
 * both, a negative answer from Contains is certain for entries still held, while a positive one
 * may be false.
 */
#include <bloom.h>

#include <hash.h>
#include <random.h>
#include <script/standard.h>
#include <streams.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double LN2SQUARED = 0.4804530139182014246671025263266649717305529515945455;
constexpr double LN2 = 0.6931471805599453094172321214581765680755001343602552;
constexpr uint32_t SEED_STEP = 0xFBA4C795;

// Gives each hash number its own seed; the arithmetic is unsigned and wraps modulo 2^32. Changing
// the tweak moves every position, so bits set under one tweak mean nothing under another.
uint32_t KeyHash(uint32_t hash_num, uint32_t tweak, std::span<const unsigned char> key)
{
    return Murmur3Hash32(hash_num * SEED_STEP + tweak, key);
}

// Insert and Contains both use this serialized form, so an outpoint is found only if its bytes are
// the same on both sides.
std::vector<unsigned char> OutPointKey(const COutPoint& outpoint)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    s << outpoint;
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Walks the pushes of a script; true at the first non-empty one the filter holds.
bool ScriptPushesMatch(const CTxBloomFilter& filter, const CScript& script)
{
    CScript::const_iterator pc = script.begin();
    std::vector<unsigned char> data;
    opcodetype opcode;
    while (pc < script.end()) {
        // A script that cannot be parsed further ends the walk, but the pushes before that point
        // have already been tested.
        if (!script.GetOp(pc, opcode, data)) break;
        if (!data.empty() && filter.Contains(data)) return true;
    }
    return false;
}

} // namespace

CTxBloomFilter::CTxBloomFilter(unsigned int elements, double fp_rate, unsigned int tweak, unsigned char flags)
    : m_tweak(tweak), m_flags(flags)
{
    // The bit count is a double: negative for rates of 1 or more, NaN or infinite for
    // rates of 0 or less. Clamp it before it becomes an integer.
    const double bits = -1.0 / LN2SQUARED * elements * std::log(fp_rate);
    // Ten elements at rate 0.01 need about 95.9 bits, cut to 11 whole bytes. NaN fails both
    // comparisons and keeps 0 bytes, while an infinite count takes the cap.
    unsigned int bytes = 0;
    if (bits > MAX_FILTER_BYTES * 8) {
        bytes = MAX_FILTER_BYTES;
    } else if (bits >= 8) {
        bytes = static_cast<unsigned int>(bits) / 8;
    }
    m_data.assign(bytes, 0);
    if (bytes != 0 && elements != 0) {
        // The division is done in integers before the multiplication: 88 bits / 10 elements gives
        // 8, times LN2 is 5.5, so 5 functions.
        const double funcs = static_cast<double>(bytes * 8 / elements) * LN2;
        m_hash_funcs = std::min(static_cast<unsigned int>(funcs), MAX_FILTER_HASH_FUNCS);
    }
}

unsigned int CTxBloomFilter::Hash(unsigned int hash_num, std::span<const unsigned char> key) const
{
    // The modulo needs a non-empty m_data; Insert and Contains return early for an empty filter.
    return KeyHash(hash_num, m_tweak, key) % (m_data.size() * 8);
}

void CTxBloomFilter::Insert(std::span<const unsigned char> key)
{
    if (m_data.empty()) return;
    for (unsigned int i = 0; i < m_hash_funcs; ++i) {
        const unsigned int index = Hash(i, key);
        // The upper bits of the index pick the byte and the low three the bit: index 13 is bit 5
        // of byte 1.
        m_data[index >> 3] |= static_cast<unsigned char>(1 << (7 & index));
    }
}

void CTxBloomFilter::Insert(const COutPoint& outpoint)
{
    Insert(OutPointKey(outpoint));
}

void CTxBloomFilter::Insert(const uint256& hash)
{
    Insert(std::span<const unsigned char>(hash.begin(), hash.end()));
}

bool CTxBloomFilter::Contains(std::span<const unsigned char> key) const
{
    if (m_data.empty()) return true;
    for (unsigned int i = 0; i < m_hash_funcs; ++i) {
        const unsigned int index = Hash(i, key);
        if (!(m_data[index >> 3] & (1 << (7 & index)))) return false;
    }
    return true;
}

bool CTxBloomFilter::Contains(const COutPoint& outpoint) const
{
    return Contains(OutPointKey(outpoint));
}

bool CTxBloomFilter::Contains(const uint256& hash) const
{
    return Contains(std::span<const unsigned char>(hash.begin(), hash.end()));
}

bool CTxBloomFilter::IsWithinSizeLimits() const
{
    return m_data.size() <= MAX_FILTER_BYTES && m_hash_funcs <= MAX_FILTER_HASH_FUNCS;
}

bool CTxBloomFilter::MatchAndUpdate(const CTransaction& tx)
{
    if (m_data.empty()) return true;
    const uint256& hash = tx.GetHash();
    // A match on the id does not return at once, because the outputs must still be walked for
    // outpoints to add.
    bool found = Contains(hash);

    for (unsigned int i = 0; i < tx.vout.size(); ++i) {
        const CScript& script = tx.vout[i].scriptPubKey;
        if (!ScriptPushesMatch(*this, script)) continue;
        found = true;
        // With both mode bits set the value equals neither case below, so outputs match but
        // nothing is added.
        const unsigned char mode = m_flags & FILTER_UPDATE_MASK;
        if (mode == FILTER_UPDATE_ALL) {
            // Once the outpoint is in the filter, a later transaction that spends it matches
            // through its input.
            Insert(COutPoint(hash, i));
        } else if (mode == FILTER_UPDATE_PUBKEY_ONLY) {
            std::vector<std::vector<unsigned char>> solutions;
            const ScriptTemplate type = ClassifyScript(script, solutions);
            if (type == ScriptTemplate::PUBKEY || type == ScriptTemplate::MULTISIG) Insert(COutPoint(hash, i));
        }
    }
    if (found) return true;

    // Inputs are reached only when neither the id nor an output matched, and they never change the
    // filter.
    for (const CTxIn& in : tx.vin) {
        if (Contains(in.prevout)) return true;
        if (ScriptPushesMatch(*this, in.scriptSig)) return true;
    }
    return false;
}

CRotatingBloomFilter::CRotatingBloomFilter(unsigned int elements, double fp_rate)
{
    if (elements == 0) throw std::invalid_argument("CRotatingBloomFilter: element count must be at least 1");
    // Written as a negated range so that NaN is refused as well.
    if (!(fp_rate > 0.0 && fp_rate < 1.0)) {
        throw std::invalid_argument("CRotatingBloomFilter: false-positive rate must lie between 0 and 1");
    }
    const double log_rate = std::log(fp_rate);
    // The count is the base-2 logarithm of 1 / rate, rounded: 0.01 gives 6.64, so 7 functions.
    m_hash_funcs = static_cast<unsigned int>(std::clamp(std::round(log_rate / std::log(0.5)), 1.0, 50.0));
    // Half the elements, rounded up, go in each generation. When a new one starts, the two full
    // ones kept from before still cover at least `elements` entries: for 5 elements, 3 + 3.
    m_entries_per_generation = (elements + 1) / 2;
    // (elements + 1) wraps to 0 for the largest count.
    if (m_entries_per_generation == 0) throw std::invalid_argument("CRotatingBloomFilter: element count too large");
    const double max_elements = 3.0 * m_entries_per_generation;
    // Sized for three full generations, the most that are present together. Ten elements at 0.01
    // give 15 entries and 7 functions, hence 144 bits.
    const double filter_bits = std::ceil(-1.0 * m_hash_funcs * max_elements / std::log(1.0 - std::exp(log_rate / m_hash_funcs)));
    if (!(filter_bits >= 1.0 && filter_bits <= std::numeric_limits<uint32_t>::max())) {
        throw std::invalid_argument("CRotatingBloomFilter: filter too large");
    }
    const uint32_t bits = static_cast<uint32_t>(filter_bits);
    // Storage comes in pairs of words, one for each bit of the generation number: 144 positions
    // need 3 pairs, or 6 words. The even size keeps the index pos | 1 in range.
    m_data.resize((uint64_t{bits} + 63) / 64 * 2);
    Reset();
}

void CRotatingBloomFilter::Reset()
{
    m_tweak = static_cast<unsigned int>(GetUniformRandom(0xFFFFFFFF));
    m_entries_this_generation = 0;
    m_generation = 1;
    std::fill(m_data.begin(), m_data.end(), 0);
}

void CRotatingBloomFilter::Insert(std::span<const unsigned char> key)
{
    if (m_entries_this_generation == m_entries_per_generation) {
        m_entries_this_generation = 0;
        // Numbers run 1, 2, 3 and back to 1; 0 is skipped because it marks an empty position.
        m_generation = m_generation == 3 ? 1 : m_generation + 1;
        // Spreads each bit of the generation number over a whole word, so 64 positions are
        // compared at once. The mask is 0 only where both bits agree.
        const uint64_t m1 = (m_generation & 1) ? ~uint64_t{0} : 0;
        const uint64_t m2 = (m_generation & 2) ? ~uint64_t{0} : 0;
        // Empties exactly the positions still marked with the new generation's number.
        for (size_t p = 0; p < m_data.size(); p += 2) {
            const uint64_t mask = (m_data[p] ^ m1) | (m_data[p + 1] ^ m2);
            m_data[p] &= mask;
            m_data[p + 1] &= mask;
        }
    }
    // Each insertion counts, so repeating a key also uses up the generation.
    ++m_entries_this_generation;

    for (unsigned int i = 0; i < m_hash_funcs; ++i) {
        const uint32_t h = KeyHash(i, m_tweak, key);
        const int bit = h & 0x3F;
        // Scales the hash to a word index below m_data.size() without a division; the low six bits
        // of the same hash choose the bit. Contains must compute both in the same way.
        const uint64_t pos = (uint64_t{h} * m_data.size()) >> 32;
        const size_t lo = pos & ~uint64_t{1};
        const size_t hi = pos | 1;
        // Both bits are overwritten, not merged, so a position shared with an older entry now
        // belongs to the current generation. Merging would corrupt the number: 1 | 2 would read as
        // 3.
        m_data[lo] = (m_data[lo] & ~(uint64_t{1} << bit)) | (uint64_t(m_generation & 1) << bit);
        m_data[hi] = (m_data[hi] & ~(uint64_t{1} << bit)) | (uint64_t((m_generation >> 1) & 1) << bit);
    }
}

void CRotatingBloomFilter::Insert(const uint256& hash)
{
    Insert(std::span<const unsigned char>(hash.begin(), hash.end()));
}

bool CRotatingBloomFilter::Contains(std::span<const unsigned char> key) const
{
    for (unsigned int i = 0; i < m_hash_funcs; ++i) {
        const uint32_t h = KeyHash(i, m_tweak, key);
        const int bit = h & 0x3F;
        const uint64_t pos = (uint64_t{h} * m_data.size()) >> 32;
        // A position counts as set if either bit is, whatever its generation.
        if (!(((m_data[pos & ~uint64_t{1}] | m_data[pos | 1]) >> bit) & 1)) return false;
    }
    return true;
}

bool CRotatingBloomFilter::Contains(const uint256& hash) const
{
    return Contains(std::span<const unsigned char>(hash.begin(), hash.end()));
}
