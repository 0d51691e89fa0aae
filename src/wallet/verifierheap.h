// The memory the library takes in a verifier child, counted as it is taken: what the
// memory bound of a pass measures.
#ifndef TVR_WALLET_VERIFIERHEAP_H
#define TVR_WALLET_VERIFIERHEAP_H

#include <cstddef>
#include <cstdint>

class VerifierHeap
{
public:
    // passed is called each time what the heap holds is more than limit, with the block
    // that made it so already taken (a verifier child stops its pass there).
    VerifierHeap(uint64_t limit, void (*passed)());

    // A request that the limit could never hold fails, as a request to the C library
    // fails when memory is short: the library goes on as it does then.
    void* Allocate(size_t size);
    // A failed request leaves the block as it was.
    void* Reallocate(void* p, size_t size);
    // A pointer the heap never handed out, or handed out and took back, ends the process
    // (abort): on some damaged files the library frees what it never took.
    void Free(void* p);

    // Memory the library holds outside the heap (its temporary files kept in memory)
    // counts toward the limit as well.
    void HoldElsewhere(uint64_t bytes) { Took(bytes); }
    void ReleaseElsewhere(uint64_t bytes) { m_held -= bytes; }

    // What the blocks it has handed out take of the C library's memory, with their
    // headers and rounding.
    uint64_t Held() const { return m_held; }
    uint64_t Limit() const { return m_limit; }

private:
    void Took(uint64_t taken);

    uint64_t m_limit;
    void (*m_passed)();
    uint64_t m_held = 0;
};

#endif // TVR_WALLET_VERIFIERHEAP_H
