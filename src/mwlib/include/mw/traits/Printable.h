#pragma once

#include <string>

namespace Traits {

// An object with a text form, used by "{}" messages and log lines.
class IPrintable
{
public:
    virtual ~IPrintable() = default;

    virtual std::string Describe() const = 0;
};

} // namespace Traits
