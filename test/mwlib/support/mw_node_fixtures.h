// Small fixtures for the MWEB chain state's tests: temporary directories as FilePaths,
// hand-made outputs and leaves, and the text of an expected exception.
#ifndef TVR_TEST_MWLIB_SUPPORT_MW_NODE_FIXTURES_H
#define TVR_TEST_MWLIB_SUPPORT_MW_NODE_FIXTURES_H

#include <mw/file/FilePath.h>
#include <mw/mmr/Leaf.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/tx/Output.h>

#include <support/tempdir.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mw_node_test {

inline FilePath PathOf(const TempDir& dir) { return FilePath(dir.path().string()); }

inline std::vector<uint8_t> Bytes(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

// Counts up from start, wrapping at 256.
inline std::vector<uint8_t> Counting(size_t count, uint8_t start = 0)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(start + i);
    return bytes;
}

// An output with arbitrary (unverifiable) fields; distinct seeds give distinct ids.
inline Output MakeOutput(uint32_t seed)
{
    std::vector<uint8_t> commit(33, 0x08);
    for (int i = 0; i < 4; ++i) commit[1 + i] = uint8_t(seed >> (8 * i));
    const OutputMessage message(0x01, PublicKey(Bytes(0x02, 33)), 0x7A, seed, BigInt<16>(Bytes(0xC0, 16)), {});
    return Output(Commitment(commit), PublicKey(Bytes(0x02, 33)), PublicKey(Bytes(0x03, 33)), message,
                  std::make_shared<const RangeProof>(Bytes(uint8_t(seed), 675)), Signature(Bytes(0x04, 64)));
}

// Leaf data derived from a number, so that every leaf of a test differs.
inline std::vector<uint8_t> LeafData(uint64_t n)
{
    std::vector<uint8_t> data(8 + n % 5);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((n >> (8 * (i % 8))) + i);
    return data;
}

inline mmr::Leaf MakeLeaf(uint64_t leaf_number, uint64_t seed)
{
    return mmr::Leaf::Create(mmr::LeafIndex::ForLeaf(leaf_number), LeafData(seed));
}

// The what() text of the exception of type E that fn throws, or "" when it throws none.
template <typename E>
std::string ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

} // namespace mw_node_test

#endif // TVR_TEST_MWLIB_SUPPORT_MW_NODE_FIXTURES_H
