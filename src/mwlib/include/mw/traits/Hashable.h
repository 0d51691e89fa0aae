#pragma once

#include <cstddef>

template <size_t NUM_BYTES>
class BigInt;

namespace Traits {

// An object whose 32-byte hash was computed once when it was built or read.
class IHashable
{
public:
    virtual ~IHashable() = default;

    virtual const BigInt<32>& HashRef() const = 0;
};

} // namespace Traits
