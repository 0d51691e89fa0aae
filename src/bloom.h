// Probabilistic set filters over byte strings: the BIP37 transaction filter and a
// rotating filter that remembers roughly the most recent entries.
#ifndef TVR_BLOOM_H
#define TVR_BLOOM_H

#include <primitives/transaction.h>
#include <uint256.h>

#include <cstdint>
#include <span>
#include <vector>

// 36000 bytes (288000 bits) and 50 hash functions at most.
static constexpr unsigned int MAX_FILTER_BYTES = 36000;
static constexpr unsigned int MAX_FILTER_HASH_FUNCS = 50;

// The low two flag bits select what MatchAndUpdate adds to the filter.
enum BloomUpdateFlags : unsigned char {
    FILTER_UPDATE_NONE = 0,
    FILTER_UPDATE_ALL = 1,
    // Only outpoints of pay-to-public-key and bare multisig outputs.
    FILTER_UPDATE_PUBKEY_ONLY = 2,
    FILTER_UPDATE_MASK = 3,
};

class CTxBloomFilter
{
    std::vector<unsigned char> m_data;
    unsigned int m_hash_funcs{0};
    unsigned int m_tweak{0};
    unsigned char m_flags{0};

    unsigned int Hash(unsigned int hash_num, std::span<const unsigned char> key) const;

public:
    // Sized for `elements` entries at false-positive rate `fp_rate`, capped at the limits
    // above. A filter with no data (0 elements, or a rate of 1 or more) matches everything.
    CTxBloomFilter(unsigned int elements, double fp_rate, unsigned int tweak, unsigned char flags);

    void Insert(std::span<const unsigned char> key);
    void Insert(const COutPoint& outpoint);
    void Insert(const uint256& hash);

    bool Contains(std::span<const unsigned char> key) const;
    bool Contains(const COutPoint& outpoint) const;
    bool Contains(const uint256& hash) const;

    bool IsWithinSizeLimits() const;

    // Whether the transaction is relevant: its id, a data push of an output or input
    // script, or a spent outpoint is in the filter. Matching outputs' outpoints are added
    // as the update flags say. The MWEB part is not examined.
    bool MatchAndUpdate(const CTransaction& tx);

    const std::vector<unsigned char>& Data() const { return m_data; }
    unsigned int HashFuncCount() const { return m_hash_funcs; }
    unsigned int Tweak() const { return m_tweak; }
    unsigned char Flags() const { return m_flags; }
};

// Remembers about the last `elements` entries: entries belong to one of three
// generations, and starting a new generation forgets the oldest one. Each position
// holds two bits (00 empty, else the generation that set it).
class CRotatingBloomFilter
{
    unsigned int m_entries_per_generation{0};
    unsigned int m_entries_this_generation{0};
    unsigned int m_generation{1};
    std::vector<uint64_t> m_data;
    unsigned int m_tweak{0};
    unsigned int m_hash_funcs{0};

public:
    // Throws std::invalid_argument for 0 elements, a rate outside (0, 1), or a size that
    // does not fit the filter's 32-bit bit count: such a filter would have no storage.
    CRotatingBloomFilter(unsigned int elements, double fp_rate);

    void Insert(std::span<const unsigned char> key);
    void Insert(const uint256& hash);
    bool Contains(std::span<const unsigned char> key) const;
    bool Contains(const uint256& hash) const;

    // Forgets every entry and draws a new tweak.
    void Reset();

    unsigned int EntriesPerGeneration() const { return m_entries_per_generation; }
    unsigned int HashFuncCount() const { return m_hash_funcs; }
    unsigned int Generation() const { return m_generation; }
    size_t DataWordCount() const { return m_data.size(); }
    unsigned int Tweak() const { return m_tweak; }
};

#endif // TVR_BLOOM_H
