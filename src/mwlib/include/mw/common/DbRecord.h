#pragma once

#include <memory>
#include <string>

// The unit in which the MWEB chain state hands items to its key-value store:
// a key text and a shared item. On destruction the item reference goes first,
// then the key.
template <typename T>
struct DbRecord {
    DbRecord(std::string key_, std::shared_ptr<const T> item_) : key(std::move(key_)), item(std::move(item_)) {}

    std::string key;
    std::shared_ptr<const T> item;
};
