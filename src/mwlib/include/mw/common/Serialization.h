#pragma once

#include <serialize.h>
#include <streams.h>

#include <cstdint>
#include <vector>

namespace mw {

// The byte form of an MWEB object: written through a ByteVectorWriter of the
// network type and the wire protocol version, starting over an empty vector.
template <typename T>
std::vector<uint8_t> SerializeToBytes(const T& obj)
{
    std::vector<uint8_t> bytes;
    ByteVectorWriter writer(STREAM_NETWORK, WIRE_PROTOCOL_VERSION, bytes, 0);
    ::Serialize(writer, obj);
    return bytes;
}

} // namespace mw
