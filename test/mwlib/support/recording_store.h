// A host store that passes everything to another one and tells an observer about every
// batch commit, with the keys the batch wrote or erased, before it is applied.
#ifndef TVR_TEST_MWLIB_SUPPORT_RECORDING_STORE_H
#define TVR_TEST_MWLIB_SUPPORT_RECORDING_STORE_H

#include <mw/db/KeyValueStore.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Lets a test look at the inner store at the moment before each commit. Reads and iterators come
// from the inner store directly; a batch wraps an inner batch, forwards each change to it at once
// and keeps the key for the observer. Each batch holds its own copy of the observer.
class RecordingStore : public IKeyValueStore
{
public:
    using Observer = std::function<void(const std::vector<std::string>& keys)>;

    RecordingStore(IKeyValueStore::Ptr inner, Observer observer)
        : m_inner(std::move(inner)), m_observer(std::move(observer))
    {}

    bool Read(const std::string& key, std::vector<uint8_t>& value) const override { return m_inner->Read(key, value); }
    std::unique_ptr<IKeyValueIterator> NewIterator() override { return m_inner->NewIterator(); }
    std::unique_ptr<IKeyValueBatch> CreateBatch() override
    {
        return std::make_unique<Batch>(m_inner->CreateBatch(), m_observer);
    }

private:
    class Batch : public IKeyValueBatch
    {
    public:
        Batch(std::unique_ptr<IKeyValueBatch> inner, const Observer& observer)
            : m_inner(std::move(inner)), m_observer(observer)
        {}

        void Write(const std::string& key, const std::vector<uint8_t>& value) override
        {
            // Keys are kept in call order and with repeats: writing a key and then erasing it
            // lists it twice.
            m_keys.push_back(key);
            m_inner->Write(key, value);
        }
        void Erase(const std::string& key) override
        {
            m_keys.push_back(key);
            m_inner->Erase(key);
        }
        void Commit() override
        {
            // Calling an empty std::function would throw, hence the test. An observer that throws
            // prevents the inner commit. The keys are cleared only after a commit that succeeded,
            // so a retry after a failure reports them again.
            if (m_observer) m_observer(m_keys);
            m_inner->Commit();
            m_keys.clear();
        }

    private:
        std::unique_ptr<IKeyValueBatch> m_inner;
        Observer m_observer;
        std::vector<std::string> m_keys;
    };

    IKeyValueStore::Ptr m_inner;
    Observer m_observer;
};

#endif // TVR_TEST_MWLIB_SUPPORT_RECORDING_STORE_H
