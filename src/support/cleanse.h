// Erasing secret bytes before memory is let go.
#ifndef TVR_SUPPORT_CLEANSE_H
#define TVR_SUPPORT_CLEANSE_H

#include <cstddef>

// Sets len bytes at ptr to zero. The stores are kept even when the memory is released
// right afterwards, which a plain memset before free does not guarantee.
void WipeMemory(void* ptr, std::size_t len);

#endif // TVR_SUPPORT_CLEANSE_H
