#pragma once

class Commitment;

namespace Traits {

// An element that carries a Pedersen commitment.
class ICommitted
{
public:
    virtual ~ICommitted() = default;

    virtual const Commitment& CommitmentRef() const = 0;
};

} // namespace Traits
