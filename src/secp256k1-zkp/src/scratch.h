// Scratch area: a stack of at most five frames inside a byte budget. Frames allocate
// their memory when they open, exactly as much as asked, so a large budget costs nothing
// until a call needs it, and a failed allocation is a failed frame, never an abort.
#pragma once

#include <cstddef>

namespace zkp {

struct secp256k1_scratch_space {
    static constexpr size_t MAX_FRAMES = 5;
    static constexpr size_t ALIGN = 16;
    size_t max_size = 0;
    size_t used = 0;  // bytes reserved by the open frames
    size_t nframes = 0;
    struct Frame {
        unsigned char* data;
        size_t size;
        size_t offset;
    } frames[MAX_FRAMES] = {};
};

namespace internal {

// Bytes a frame for `objects` allocations may still ask for.
size_t scratch_max_allocation(const secp256k1_scratch_space* s, size_t objects);
// Opens a frame of n bytes for up to `objects` allocations; false when it does not fit,
// when five frames are open or when the memory cannot be had.
bool scratch_allocate_frame(secp256k1_scratch_space* s, size_t n, size_t objects);
void scratch_deallocate_frame(secp256k1_scratch_space* s);
// Zero-filled, 16-byte rounded allocation from the top frame; null when it is full.
void* scratch_alloc(secp256k1_scratch_space* s, size_t size);

// Closes the frame it opened, on every path.
class ScratchFrame {
public:
    ScratchFrame(secp256k1_scratch_space* s, size_t n, size_t objects)
        : m_s(s), m_ok(scratch_allocate_frame(s, n, objects)) {}
    ~ScratchFrame() {
        if (m_ok) scratch_deallocate_frame(m_s);
    }
    ScratchFrame(const ScratchFrame&) = delete;
    ScratchFrame& operator=(const ScratchFrame&) = delete;
    bool ok() const { return m_ok; }
    template <typename T>
    T* alloc(size_t count) {
        return static_cast<T*>(scratch_alloc(m_s, count * sizeof(T)));
    }

private:
    secp256k1_scratch_space* m_s;
    bool m_ok;
};

}  // namespace internal
}  // namespace zkp
