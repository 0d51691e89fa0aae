#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The host node's key-value database. The host implements these interfaces over its
// own engine; the MWEB chain state only calls them. Keys are byte strings.

class IKeyValueIterator
{
public:
    virtual ~IKeyValueIterator() = default;

    // Positions on the first key not less than key.
    virtual void Seek(const std::string& key) = 0;
    virtual void Next() = 0;
    // True when the current key was copied out.
    virtual bool GetKey(std::string& key) const = 0;
    virtual bool Valid() const = 0;
};

class IKeyValueBatch
{
public:
    virtual ~IKeyValueBatch() = default;

    virtual void Write(const std::string& key, const std::vector<uint8_t>& value) = 0;
    virtual void Erase(const std::string& key) = 0;
    // Applies what the batch recorded, all at once, and makes it durable.
    virtual void Commit() = 0;
};

class IKeyValueStore
{
public:
    using Ptr = std::shared_ptr<IKeyValueStore>;

    virtual ~IKeyValueStore() = default;

    // True and the value when the key exists.
    virtual bool Read(const std::string& key, std::vector<uint8_t>& value) const = 0;
    // Over all keys in ascending byte order.
    virtual std::unique_ptr<IKeyValueIterator> NewIterator() = 0;
    virtual std::unique_ptr<IKeyValueBatch> CreateBatch() = 0;
};
