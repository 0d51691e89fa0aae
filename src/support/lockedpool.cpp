/*
 * Hands out small blocks from large arenas of pages, locked where possible, and takes them back. A
 * request to the pool tries the arenas in turn and adds a new one when none has room. Each arena
 * keeps its records in maps outside the block, so the block holds only the callers' bytes. Arena
 * has no locking of its own and relies on the pool's mutex. Arenas return their pages through the
 * pool's allocator when destroyed, so it must outlive them. ProcessLockedPool builds one shared
 * pool on first use, and an exit handler deletes it.
 */
#include <support/lockedpool.h>

#include <compat/platform.h>
#include <logging.h>
#include <support/cleanse.h>

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <stdexcept>

PlatformLockedPageAllocator::PlatformLockedPageAllocator() : m_page_size(compat::PageSize()) {}

void* PlatformLockedPageAllocator::AllocatePages(std::size_t len, bool* locked)
{
    // Rounds up to whole pages, which works only for a power-of-two page size: with 4096-byte
    // pages, 5000 becomes 8192.
    len = (len + m_page_size - 1) & ~(m_page_size - 1);
    bool is_locked = false;
    void* addr = compat::AllocatePages(len, is_locked);
    if (addr != nullptr) *locked = is_locked;
    return addr;
}

void PlatformLockedPageAllocator::FreePages(void* addr, std::size_t len)
{
    // Callers pass the size they asked for, so the same rounding is repeated to wipe and release
    // the full pages. The wipe has to come first, while the memory is still mapped.
    len = (len + m_page_size - 1) & ~(m_page_size - 1);
    WipeMemory(addr, len);
    compat::FreePages(addr, len);
}

std::size_t PlatformLockedPageAllocator::PageLimit()
{
    return compat::LockablePageLimit();
}

Arena::Arena(void* base, std::size_t size, std::size_t alignment)
    : m_base(static_cast<char*>(base)), m_end(static_cast<char*>(base) + size), m_alignment(alignment)
{
    // The size map holds the chunk, and the two address maps hold iterators to that entry.
    // Multimap iterators survive other inserts and erases, so they go stale only when their own
    // entry is erased.
    auto it = m_free_by_size.emplace(size, m_base);
    m_free_by_start.emplace(m_base, it);
    m_free_by_end.emplace(m_end, it);
}

Arena::~Arena() = default;

void* Arena::Allocate(std::size_t size)
{
    // With alignment 16, a request for 20 takes 32. A size close to the maximum wraps round to 0
    // and gets null.
    size = (size + m_alignment - 1) & ~(m_alignment - 1);
    if (size == 0) return nullptr;

    // Smallest sufficient chunk; among equal sizes the one entered first.
    auto size_it = m_free_by_size.lower_bound(size);
    if (size_it == m_free_by_size.end()) return nullptr;

    const std::size_t chunk_size = size_it->first;
    char* const chunk_start = size_it->second;
    const std::size_t remainder = chunk_size - size;
    // Taking 32 from a free chunk of 256 at offset 0 returns offset 224 and leaves 224 bytes free
    // at offset 0. The start key therefore stays and only its iterator changes, while the end key
    // moves from 256 to 224.
    char* const used = chunk_start + remainder;
    m_used.emplace(used, size);

    m_free_by_end.erase(chunk_start + chunk_size);
    if (remainder == 0) {
        m_free_by_start.erase(chunk_start);
    } else {
        auto it = m_free_by_size.emplace(remainder, chunk_start);
        m_free_by_start[chunk_start] = it;
        m_free_by_end.emplace(chunk_start + remainder, it);
    }
    m_free_by_size.erase(size_it);
    return used;
}

void Arena::Deallocate(void* ptr)
{
    if (ptr == nullptr) return;
    auto used_it = m_used.find(static_cast<char*>(ptr));
    if (used_it == m_used.end()) throw std::runtime_error("Arena: invalid or double free");
    char* start = used_it->first;
    std::size_t size = used_it->second;
    m_used.erase(used_it);

    // Merge with the free chunk that ends where this one starts.
    auto prev = m_free_by_end.find(start);
    // Freeing 32 bytes at offset 64 between free chunks 0-64 and 96-128 moves start to 0 and grows
    // size to 96, then to 128 below.
    if (prev != m_free_by_end.end()) {
        auto prev_size_it = prev->second;
        start -= prev_size_it->first;
        size += prev_size_it->first;
        m_free_by_size.erase(prev_size_it);
        m_free_by_end.erase(prev);
    }
    // And with the one that starts where it ends.
    auto next = m_free_by_start.find(start + size);
    if (next != m_free_by_start.end()) {
        auto next_size_it = next->second;
        size += next_size_it->first;
        m_free_by_size.erase(next_size_it);
        m_free_by_start.erase(next);
    }
    auto it = m_free_by_size.emplace(size, start);
    // Assignment, not emplace: after a merge the outer start or end key still holds an iterator to
    // an erased entry, which must be overwritten.
    m_free_by_start[start] = it;
    m_free_by_end[start + size] = it;
}

ArenaStatistics Arena::Statistics() const
{
    ArenaStatistics stats{0, 0, 0, m_used.size(), m_free_by_start.size()};
    for (const auto& chunk : m_used) stats.bytes_used += chunk.second;
    for (const auto& chunk : m_free_by_size) stats.bytes_free += chunk.first;
    stats.bytes_total = stats.bytes_used + stats.bytes_free;
    return stats;
}

LockedPool::LockedPageArena::LockedPageArena(LockedPageAllocator* allocator, void* block, std::size_t size,
                                             std::size_t alignment)
    : Arena(block, size, alignment), m_block(block), m_block_size(size), m_page_allocator(allocator)
{
}

LockedPool::LockedPageArena::~LockedPageArena()
{
    // Releases the block even if chunks are still in use, so their pointers end with the arena.
    m_page_allocator->FreePages(m_block, m_block_size);
}

LockedPool::LockedPool(std::unique_ptr<LockedPageAllocator> allocator, LockingFailedFn locking_failed)
    : m_allocator(std::move(allocator)), m_locking_failed(locking_failed)
{
}

LockedPool::~LockedPool()
{
    // Arenas go first (oldest first), while their allocator still exists.
    m_arenas.clear();
}

void* LockedPool::Allocate(std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (size == 0 || size > LOCKED_ARENA_BYTES) return nullptr;
    for (auto& arena : m_arenas) {
        void* addr = arena.Allocate(size);
        if (addr != nullptr) return addr;
    }
    // PageLimit may have made the new arena smaller than size, so this second try can still return
    // null.
    if (AddArena(LOCKED_ARENA_BYTES, LOCKED_ARENA_ALIGNMENT)) return m_arenas.back().Allocate(size);
    return nullptr;
}

void LockedPool::Deallocate(void* ptr)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& arena : m_arenas) {
        if (arena.AddressInArena(ptr)) {
            arena.Deallocate(ptr);
            return;
        }
    }
    // Null also ends up here and throws, unlike in Arena::Deallocate.
    throw std::runtime_error("LockedPool: invalid address not pointing to any arena");
}

LockedPoolStatistics LockedPool::Statistics() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LockedPoolStatistics stats{0, 0, 0, m_bytes_locked, 0, 0};
    for (const auto& arena : m_arenas) {
        const ArenaStatistics a = arena.Statistics();
        stats.bytes_used += a.bytes_used;
        stats.bytes_free += a.bytes_free;
        stats.bytes_total += a.bytes_total;
        stats.used_chunks += a.used_chunks;
        stats.free_chunks += a.free_chunks;
    }
    return stats;
}

bool LockedPool::AddArena(std::size_t size, std::size_t alignment)
{
    // Only the first arena is cut to the limit; later ones ask for the full size.
    if (m_arenas.empty()) {
        const std::size_t limit = m_allocator->PageLimit();
        if (limit > 0) size = std::min(size, limit);
    }
    bool locked = false;
    void* addr = m_allocator->AllocatePages(size, &locked);
    if (addr == nullptr) return false;
    // Without a callback, an unlocked block is kept but not counted in m_bytes_locked.
    if (locked) {
        m_bytes_locked += size;
    } else if (m_locking_failed && !m_locking_failed()) {
        m_allocator->FreePages(addr, size);
        return false;
    }
    m_arenas.emplace_back(m_allocator.get(), addr, size, alignment);
    return true;
}

bool AcceptLockingFailure()
{
    static std::atomic<bool> reported{false};
    // The exchange returns the old value, so just one of several racing threads logs.
    if (!reported.exchange(true)) {
        LogMessage("Warning: could not lock memory pages for secret data (raise the locked-memory limit, ulimit -l); "
                   "such data may be written to swap\n");
    }
    return true;
}

namespace {
LockedPool* g_process_pool = nullptr;

void DestroyProcessLockedPool()
{
    delete g_process_pool;
    g_process_pool = nullptr;
}

void CreateProcessLockedPool()
{
    g_process_pool = new LockedPool(std::make_unique<PlatformLockedPageAllocator>(), &AcceptLockingFailure);
    // Exit handlers run in reverse order, so static objects completed after this point are
    // destroyed while the pool still exists.
    std::atexit(&DestroyProcessLockedPool);
}
} // namespace

LockedPool& ProcessLockedPool()
{
    static std::once_flag once;
    std::call_once(once, &CreateProcessLockedPool);
    return *g_process_pool;
}
