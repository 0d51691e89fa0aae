#include <support/cleanse.h>

#include <cstring>

void WipeMemory(void* ptr, std::size_t len)
{
    if (ptr == nullptr || len == 0) return;
    std::memset(ptr, 0, len);
    // The empty asm takes the pointer and clobbers memory, so the compiler must assume
    // the zeroed bytes are read afterwards and cannot drop the fill as a dead store.
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}
