#include <wallet/verifierheap.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

// Every block carries a header in front of what the library gets, keeping its alignment,
// with a tag made from the block's own address: a pointer the heap never handed out has
// none, and one it took back has lost it.
constexpr size_t HEADER = 16;
constexpr uintptr_t TAG = 0x5456524246524545;

void Tag(unsigned char* block)
{
    const uintptr_t tag = reinterpret_cast<uintptr_t>(block) ^ TAG;
    std::memcpy(block, &tag, sizeof(tag));
}

void Untag(unsigned char* block)
{
    std::memset(block, 0, sizeof(uintptr_t));
}

// The block of a pointer the library hands back.
unsigned char* BlockOf(void* p)
{
    unsigned char* block = static_cast<unsigned char*>(p) - HEADER;
    uintptr_t tag;
    std::memcpy(&tag, block, sizeof(tag));
    if ((tag ^ TAG) != reinterpret_cast<uintptr_t>(block)) std::abort();
    return block;
}

} // namespace

VerifierHeap::VerifierHeap(uint64_t limit, void (*passed)()) : m_limit(limit), m_passed(passed) {}

void VerifierHeap::Took(uint64_t taken)
{
    m_held += taken;
    if (m_held > m_limit) m_passed();
}

void* VerifierHeap::Allocate(size_t size)
{
    if (size > m_limit || size > SIZE_MAX - HEADER) {
        errno = ENOMEM;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (block == nullptr) return nullptr;
    Tag(block);
    Took(malloc_usable_size(block));
    return block + HEADER;
}

void* VerifierHeap::Reallocate(void* p, size_t size)
{
    if (p == nullptr) return Allocate(size);
    unsigned char* block = BlockOf(p);
    if (size > m_limit || size > SIZE_MAX - HEADER) {
        errno = ENOMEM;
        return nullptr;
    }
    const uint64_t old_taken = malloc_usable_size(block);
    Untag(block);
    auto* moved = static_cast<unsigned char*>(std::realloc(block, size + HEADER));
    if (moved == nullptr) {
        Tag(block);
        return nullptr;
    }
    Tag(moved);
    m_held -= old_taken;
    Took(malloc_usable_size(moved));
    return moved + HEADER;
}

void VerifierHeap::Free(void* p)
{
    if (p == nullptr) return;
    unsigned char* block = BlockOf(p);
    m_held -= malloc_usable_size(block);
    Untag(block);
    std::free(block);
}
