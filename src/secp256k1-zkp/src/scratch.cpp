/*
 * Opens, fills and closes heap-backed frames in last-in, first-out order, charging a frame's whole
 * size to the budget until it closes, however little was handed out.
 */
#include "secp256k1-zkp/src/scratch.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zkp::internal {

size_t scratch_max_allocation(const secp256k1_scratch_space* s, size_t objects) {
    if (s->nframes >= secp256k1_scratch_space::MAX_FRAMES) return 0;
    size_t left = s->max_size - s->used;
    // Dividing avoids overflow in the product: with 100 bytes left, 6 objects leave 4, while 7
    // give 0.
    if (objects > left / secp256k1_scratch_space::ALIGN) return 0;
    return left - objects * secp256k1_scratch_space::ALIGN;
}

bool scratch_allocate_frame(secp256k1_scratch_space* s, size_t n, size_t objects) {
    if (n > scratch_max_allocation(s, objects)) return false;
    // The extra ALIGN per object covers rounding: three 5-byte requests with n = 15 take 48 of 63
    // bytes.
    size_t size = n + objects * secp256k1_scratch_space::ALIGN;
    // calloc may return null for zero bytes, which would look like a failure.
    auto* data = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    if (!data) return false;
    s->frames[s->nframes++] = {data, size, 0};
    s->used += size;
    return true;
}

void scratch_deallocate_frame(secp256k1_scratch_space* s) {
    if (s->nframes == 0) return;
    auto& f = s->frames[--s->nframes];
    s->used -= f.size;
    // Frames may hold secrets (blinding factors, nonce-derived digits): wipe what was used.
    std::memset(f.data, 0, f.offset);
    // Makes the wipe observable, so the compiler cannot drop it as a dead store before free.
    __asm__ __volatile__("" : : "r"(f.data) : "memory");
    std::free(f.data);
    f = {nullptr, 0, 0};
}

void* scratch_alloc(secp256k1_scratch_space* s, size_t size) {
    if (s->nframes == 0) return nullptr;
    auto& f = s->frames[s->nframes - 1];
    size_t rounded = (size + secp256k1_scratch_space::ALIGN - 1) & ~(secp256k1_scratch_space::ALIGN - 1);
    // The first test catches wraparound when size is near the maximum.
    if (rounded < size || rounded > f.size - f.offset) return nullptr;
    void* p = f.data + f.offset;
    f.offset += rounded;
    return p;
}

}  // namespace zkp::internal
