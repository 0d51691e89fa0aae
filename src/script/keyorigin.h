/*
 * Pairs a four-byte fingerprint with a list of derivation steps, and gives the pair equality,
 * ordering, serialization and a reset.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Where a key comes from: the master key's fingerprint and the derivation path.
struct KeyOrigin {
    unsigned char fingerprint[4]{};
    std::vector<uint32_t> path;

    friend bool operator==(const KeyOrigin& a, const KeyOrigin& b)
    {
        return std::memcmp(a.fingerprint, b.fingerprint, 4) == 0 && a.path == b.path;
    }
    friend bool operator<(const KeyOrigin& a, const KeyOrigin& b)
    {
        // Fingerprints decide first as unsigned bytes; on a tie the paths compare
        // lexicographically, so {0} sorts before {0, 1}, and that before {1}.
        const int cmp = std::memcmp(a.fingerprint, b.fingerprint, 4);
        if (cmp != 0) return cmp < 0;
        return a.path < b.path;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(fingerprint, 4);
        ::Serialize(s, path);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // Reads in the order Serialize writes: four raw bytes without a length, then the path.
        s.read(fingerprint, 4);
        ::Unserialize(s, path);
    }
    void clear()
    {
        std::memset(fingerprint, 0, 4);
        path.clear();
    }
};
