#pragma once

#include <memory>
#include <shared_mutex>
#include <utility>

// Shared objects of the crypto holders (curve contexts, verification caches) are reached
// only through lock handles: a Reader holds a shared lock, a Writer an exclusive one, and
// the lock lasts as long as the handle or any copy of it. The mutex is not recursive: a
// thread that holds any handle of one Locked must not ask it for a Writer.

using SharedTimedMutex = std::shared_timed_mutex;

template <typename T>
class Reader
{
public:
    // lock_now: take the shared lock here; owns_lock: release it when the last copy goes.
    // A Writer's Reader part passes both false, so its exclusive lock covers it.
    Reader(std::shared_ptr<T> object, std::shared_ptr<SharedTimedMutex> mutex, bool lock_now, bool owns_lock)
        : m_inner(std::make_shared<InnerReader>(std::move(object), std::move(mutex), lock_now, owns_lock))
    {
    }
    virtual ~Reader() = default;
    Reader(const Reader&) = default;
    Reader& operator=(const Reader&) = default;

    const T& operator*() const noexcept { return *m_inner->m_object; }
    const T* operator->() const noexcept { return m_inner->m_object.get(); }

private:
    class InnerReader
    {
    public:
        InnerReader(std::shared_ptr<T> object, std::shared_ptr<SharedTimedMutex> mutex, bool lock_now, bool owns_lock)
            : m_object(std::move(object)), m_mutex(std::move(mutex)), m_ownsLock(false)
        {
            // lock_shared retries while the mutex has too many readers and throws on a
            // would-be deadlock; then nothing is owned and nothing is released.
            if (lock_now) m_mutex->lock_shared();
            m_ownsLock = owns_lock;
        }
        ~InnerReader()
        {
            if (m_ownsLock) m_mutex->unlock_shared();
            m_mutex.reset();
            m_object.reset();
        }
        InnerReader(const InnerReader&) = delete;
        InnerReader& operator=(const InnerReader&) = delete;

        std::shared_ptr<T> m_object;
        std::shared_ptr<SharedTimedMutex> m_mutex;
        bool m_ownsLock;
    };

    std::shared_ptr<InnerReader> m_inner;
};

template <typename T>
class Writer : public virtual Reader<T>
{
public:
    Writer(std::shared_ptr<T> object, std::shared_ptr<SharedTimedMutex> mutex)
        : Reader<T>(object, mutex, false, false), m_inner(std::make_shared<InnerWriter>(object, mutex))
    {
    }
    ~Writer() override = default;
    Writer(const Writer&) = default;
    Writer& operator=(const Writer&) = default;

    T& operator*() const noexcept { return *m_inner->m_object; }
    T* operator->() const noexcept { return m_inner->m_object.get(); }

private:
    class InnerWriter
    {
    public:
        InnerWriter(std::shared_ptr<T> object, std::shared_ptr<SharedTimedMutex> mutex)
            : m_object(std::move(object)), m_mutex(std::move(mutex))
        {
            m_mutex->lock();
        }
        virtual ~InnerWriter()
        {
            m_mutex->unlock();
            m_mutex.reset();
            m_object.reset();
        }
        InnerWriter(const InnerWriter&) = delete;
        InnerWriter& operator=(const InnerWriter&) = delete;

        std::shared_ptr<T> m_object;
        std::shared_ptr<SharedTimedMutex> m_mutex;
    };

    std::shared_ptr<InnerWriter> m_inner;
};

template <typename T>
class Locked
{
public:
    explicit Locked(std::shared_ptr<T> object)
        : m_object(std::move(object)), m_mutex(std::make_shared<SharedTimedMutex>())
    {
    }
    virtual ~Locked()
    {
        m_mutex.reset();
        m_object.reset();
    }
    Locked(const Locked&) = default;
    Locked& operator=(const Locked&) = default;

    // Blocks while a Writer of this Locked holds the exclusive lock.
    Reader<T> MakeReader() const { return Reader<T>(m_object, m_mutex, true, true); }
    // Blocks while any other handle of this Locked holds a lock.
    Writer<T> MakeWriter() const { return Writer<T>(m_object, m_mutex); }

private:
    std::shared_ptr<T> m_object;
    std::shared_ptr<SharedTimedMutex> m_mutex;
};
