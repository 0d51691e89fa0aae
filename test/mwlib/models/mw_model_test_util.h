// Byte patterns shared by the MWEB model tests.
#ifndef TVR_TEST_MWLIB_MODELS_MW_MODEL_TEST_UTIL_H
#define TVR_TEST_MWLIB_MODELS_MW_MODEL_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mw_model_test {

// len bytes counting up from first (wrapping at 256).
inline std::vector<uint8_t> Bytes(uint8_t first, size_t len)
{
    std::vector<uint8_t> bytes(len);
    for (size_t i = 0; i < len; ++i) bytes[i] = uint8_t(first + i);
    return bytes;
}

inline void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace mw_model_test

#endif // TVR_TEST_MWLIB_MODELS_MW_MODEL_TEST_UTIL_H
