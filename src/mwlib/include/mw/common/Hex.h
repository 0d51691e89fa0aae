#pragma once

#include <util/strencodings.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace mw {

// Lower-case hex in byte order, the text form of every MWEB byte value.
inline std::string ToHex(const uint8_t* data, size_t len)
{
    return EncodeHex(data, len);
}

} // namespace mw
