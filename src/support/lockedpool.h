// Page-locked memory for secret bytes: a pool that carves small blocks out of 256 KiB
// arenas of locked pages, and an allocator for standard containers over it.
#ifndef TVR_SUPPORT_LOCKEDPOOL_H
#define TVR_SUPPORT_LOCKEDPOOL_H

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

inline constexpr std::size_t LOCKED_ARENA_BYTES = 262144;
inline constexpr std::size_t LOCKED_ARENA_ALIGNMENT = 16;

// The source of locked pages.
class LockedPageAllocator
{
public:
    virtual ~LockedPageAllocator() = default;
    // At least len readable and writable bytes, or null; locked tells whether they were
    // locked in physical memory (not written when null is returned).
    virtual void* AllocatePages(std::size_t len, bool* locked) = 0;
    virtual void FreePages(void* addr, std::size_t len) = 0;
    // Bytes the process may lock; 0 means no limit for the first arena.
    virtual std::size_t PageLimit() = 0;
};

// Locked pages from the operating system (compat/platform.h): locked where the limits
// allow, and kept out of core dumps.
class PlatformLockedPageAllocator : public LockedPageAllocator
{
public:
    PlatformLockedPageAllocator();
    void* AllocatePages(std::size_t len, bool* locked) override;
    void FreePages(void* addr, std::size_t len) override;
    std::size_t PageLimit() override;

private:
    std::size_t m_page_size;
};

struct ArenaStatistics {
    std::size_t bytes_used;
    std::size_t bytes_free;
    std::size_t bytes_total;
    std::size_t used_chunks;
    std::size_t free_chunks;
};

// Best-fit chunk allocator over one contiguous block. Chunks are cut from the end of the
// smallest sufficient free chunk, and freed chunks merge with free neighbours.
class Arena
{
public:
    Arena(void* base, std::size_t size, std::size_t alignment);
    virtual ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* Allocate(std::size_t size);
    // Throws std::runtime_error for an address that is not the start of a used chunk.
    void Deallocate(void* ptr);
    ArenaStatistics Statistics() const;

    bool AddressInArena(void* ptr) const { return ptr >= m_base && ptr < m_end; }

private:
    using SizeToChunk = std::multimap<std::size_t, char*>;
    SizeToChunk m_free_by_size;
    std::unordered_map<char*, SizeToChunk::iterator> m_free_by_start;
    std::unordered_map<char*, SizeToChunk::iterator> m_free_by_end;
    std::unordered_map<char*, std::size_t> m_used;
    char* m_base;
    char* m_end;
    std::size_t m_alignment;
};

struct LockedPoolStatistics {
    std::size_t bytes_used;
    std::size_t bytes_free;
    std::size_t bytes_total;
    std::size_t bytes_locked;
    std::size_t used_chunks;
    std::size_t free_chunks;
};

class LockedPool
{
public:
    // Asked when a new block could not be locked: true keeps it unlocked, false gives
    // it back and fails the growth.
    using LockingFailedFn = bool (*)();

    explicit LockedPool(std::unique_ptr<LockedPageAllocator> allocator, LockingFailedFn locking_failed = nullptr);
    ~LockedPool();
    LockedPool(const LockedPool&) = delete;
    LockedPool& operator=(const LockedPool&) = delete;

    // Null for 0 bytes, more than LOCKED_ARENA_BYTES, or when no arena can be made.
    void* Allocate(std::size_t size);
    // Throws std::runtime_error for an address outside every arena or not handed out.
    void Deallocate(void* ptr);
    LockedPoolStatistics Statistics() const;

private:
    class LockedPageArena : public Arena
    {
    public:
        LockedPageArena(LockedPageAllocator* allocator, void* block, std::size_t size, std::size_t alignment);
        ~LockedPageArena() override;

    private:
        void* m_block;
        std::size_t m_block_size;
        LockedPageAllocator* m_page_allocator;
    };

    bool AddArena(std::size_t size, std::size_t alignment);

    std::unique_ptr<LockedPageAllocator> m_allocator;
    std::list<LockedPageArena> m_arenas;
    LockingFailedFn m_locking_failed;
    std::size_t m_bytes_locked = 0;
    mutable std::mutex m_mutex;
};

// The process-wide pool, created on first use.
LockedPool& ProcessLockedPool();

// The process-wide pool's answer to a page-locking failure: keep the block, and say once
// in the log that secrets may now reach swap.
bool AcceptLockingFailure();

#endif // TVR_SUPPORT_LOCKEDPOOL_H
