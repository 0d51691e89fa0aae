// A standard-library allocator over the process-wide locked pool, for containers of
// secret bytes: their storage stays out of swap and is wiped whenever it is released
// (the whole capacity, not only the elements in use).
#ifndef TVR_SUPPORT_ALLOCATORS_SECURE_H
#define TVR_SUPPORT_ALLOCATORS_SECURE_H

#include <support/cleanse.h>
#include <support/lockedpool.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

template <typename T>
struct LockedMemoryAllocator {
    using value_type = T;

    LockedMemoryAllocator() noexcept = default;
    template <typename U>
    LockedMemoryAllocator(const LockedMemoryAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = ProcessLockedPool().Allocate(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n)
    {
        if (p == nullptr) return;
        WipeMemory(p, n * sizeof(T));
        ProcessLockedPool().Deallocate(p);
    }

    template <typename U>
    bool operator==(const LockedMemoryAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const LockedMemoryAllocator<U>&) const noexcept { return false; }
};

// Byte strings and vectors of secret data (pass phrases, serialized keys). A string's
// short-text buffer lives inside the object itself, not in the pool: reserve capacity
// beyond it (as pass-phrase holders do) before putting secrets in.
using LockedString = std::basic_string<char, std::char_traits<char>, LockedMemoryAllocator<char>>;
using LockedBytes = std::vector<unsigned char, LockedMemoryAllocator<unsigned char>>;

#endif // TVR_SUPPORT_ALLOCATORS_SECURE_H
