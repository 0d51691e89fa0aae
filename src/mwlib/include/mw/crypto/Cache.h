#pragma once

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/SignedMessage.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

// Fixed-capacity caches of what the verifiers have already checked.
namespace caches {

// h = h ^ (b + 0x9e3779b9 + (h << 6) + (h >> 2)) over the bytes, from h = 0.
inline uint64_t ByteMixHash(uint64_t h, const uint8_t* data, size_t len) noexcept
{
    for (size_t i = 0; i < len; ++i) h ^= uint64_t(data[i]) + 0x9e3779b9ULL + (h << 6) + (h >> 2);
    return h;
}

template <typename Key>
struct KeyHash;

// The call operators are deliberately not noexcept: the hash maps then keep each
// entry's hash instead of recomputing it.
template <>
struct KeyHash<Commitment> {
    size_t operator()(const Commitment& key) const { return size_t(ByteMixHash(0, key.data(), key.size())); }
};

// Over the 129 serialized bytes: message hash, public key, signature.
template <>
struct KeyHash<SignedMessage> {
    size_t operator()(const SignedMessage& key) const
    {
        uint64_t h = ByteMixHash(0, key.GetMsgHash().data(), key.GetMsgHash().size());
        h = ByteMixHash(h, key.GetPublicKey().data(), key.GetPublicKey().size());
        h = ByteMixHash(h, key.GetSignature().data(), key.GetSignature().size());
        return size_t(h);
    }
};

template <typename Key>
class ICachePolicy
{
public:
    virtual ~ICachePolicy() = default;
    virtual void OnInsert(const Key& key) = 0;
    virtual void OnUse(const Key& key) = 0;
    virtual void OnRemove(const Key& key) = 0;
    // Asked only while the cache holds at least one entry.
    virtual const Key& EvictionCandidate() const = 0;
};

// Least recently used first; a use is an insertion, a repeated store or a lookup.
template <typename Key, typename Hash = KeyHash<Key>>
class LRUCachePolicy : public ICachePolicy<Key>
{
public:
    LRUCachePolicy() = default;
    // The positions point into this object's own list, so they are rebuilt, not copied.
    LRUCachePolicy(const LRUCachePolicy& other) : ICachePolicy<Key>(), recency_list(other.recency_list)
    {
        for (auto it = recency_list.begin(); it != recency_list.end(); ++it) positions.emplace(*it, it);
    }
    LRUCachePolicy& operator=(const LRUCachePolicy&) = delete;
    ~LRUCachePolicy() override
    {
        positions.clear();
        recency_list.clear();
    }

    void OnInsert(const Key& key) override
    {
        recency_list.push_front(key);
        try {
            positions.emplace(key, recency_list.begin());
        } catch (...) {
            recency_list.pop_front();
            throw;
        }
    }

    void OnUse(const Key& key) override
    {
        const auto found = positions.find(key);
        if (found == positions.end() || found->second == recency_list.begin()) return;
        recency_list.splice(recency_list.begin(), recency_list, found->second);
    }

    // The cache removes only the eviction candidate, or every key when it is emptied.
    void OnRemove(const Key& key) override
    {
        const auto found = positions.find(key);
        if (found == positions.end()) return;
        const auto node = found->second;
        positions.erase(found);
        recency_list.erase(node);
    }

    const Key& EvictionCandidate() const override { return recency_list.back(); }

private:
    std::list<Key> recency_list;
    std::unordered_map<Key, typename std::list<Key>::iterator, Hash> positions;
};

template <typename Key, typename Value, typename Policy = LRUCachePolicy<Key>, typename Hash = KeyHash<Key>>
class fixed_sized_cache
{
public:
    using on_erase_cb = std::function<void(const Key&, const Value&)>;

    // A maximum size of 0 means no limit.
    explicit fixed_sized_cache(size_t max_size, const Policy& policy = Policy(),
                               on_erase_cb on_erase = [](const Key&, const Value&) {})
        : policy(policy),
          max_size(max_size == 0 ? std::numeric_limits<size_t>::max() : max_size),
          on_erase(std::move(on_erase))
    {
    }
    ~fixed_sized_cache() { RemoveAll(); }
    fixed_sized_cache(const fixed_sized_cache&) = delete;
    fixed_sized_cache& operator=(const fixed_sized_cache&) = delete;

    // Inserts, or replaces the value of a held key without evicting anything.
    void Store(const Key& key, const Value& value)
    {
        std::lock_guard<std::mutex> lock(operation_mutex);
        const auto found = entries.find(key);
        if (found != entries.end()) {
            policy.OnUse(key);
            found->second = value;
            return;
        }
        if (entries.size() + 1 > max_size) {
            // A copy: removing the key from the policy destroys what the reference names.
            const Key victim = policy.EvictionCandidate();
            Evict(victim);
        }
        policy.OnInsert(key);
        try {
            entries.emplace(key, value);
        } catch (...) {
            policy.OnRemove(key);
            throw;
        }
    }

    // Marks the key used. The reference is valid only while the caller keeps its Writer.
    const Value& Lookup(const Key& key)
    {
        std::lock_guard<std::mutex> lock(operation_mutex);
        const auto found = entries.find(key);
        if (found == entries.end()) throw std::range_error("No such element in the cache");
        policy.OnUse(key);
        return found->second;
    }

    // Not a use: the recency order stays as it is.
    bool Contains(const Key& key) const
    {
        std::lock_guard<std::mutex> lock(operation_mutex);
        return entries.find(key) != entries.end();
    }

private:
    // With operation_mutex held.
    void Evict(const Key& key)
    {
        policy.OnRemove(key);
        const auto found = entries.find(key);
        if (found == entries.end()) return;
        on_erase(found->first, found->second);
        entries.erase(found);
    }

    void RemoveAll()
    {
        std::lock_guard<std::mutex> lock(operation_mutex);
        for (const auto& entry : entries) {
            policy.OnRemove(entry.first);
            on_erase(entry.first, entry.second);
        }
        entries.clear();
    }

    std::unordered_map<Key, Value, Hash> entries;
    Policy policy;
    mutable std::mutex operation_mutex;
    size_t max_size;
    on_erase_cb on_erase;
};

} // namespace caches
