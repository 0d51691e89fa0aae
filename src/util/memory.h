// Creating objects in unique ownership.
#ifndef TVR_UTIL_MEMORY_H
#define TVR_UTIL_MEMORY_H

#include <memory>
#include <utility>

// A T built on the heap from the arguments, forwarded unchanged. An exception from T's
// constructor frees the storage and propagates.
template <typename T, typename... Args>
std::unique_ptr<T> MakeOwned(Args&&... args)
{
    return std::unique_ptr<T>(new T(std::forward<Args>(args)...));
}

#endif // TVR_UTIL_MEMORY_H
