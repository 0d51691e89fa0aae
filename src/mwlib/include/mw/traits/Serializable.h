#pragma once

#include <cstdint>
#include <vector>

namespace Traits {

// An object that can give its serialized form. The bytes are what the
// object's hash covers, so every implementation must be byte-exact.
class ISerializable
{
public:
    virtual ~ISerializable() = default;

    virtual std::vector<uint8_t> WriteTo() const = 0;
};

} // namespace Traits
