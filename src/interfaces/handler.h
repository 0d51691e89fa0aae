// Registration handles: each callback a host registers comes back as an owned handle
// whose detach, or destruction, ends the registration.
#ifndef TVR_INTERFACES_HANDLER_H
#define TVR_INTERFACES_HANDLER_H

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace interfaces {

class Handler
{
public:
    virtual ~Handler() = default;
    // Ends the registration early; a later destruction does nothing more.
    virtual void detach() = 0;
};

// A signal connection; it does not keep the signal's owner alive, and detaching after
// the owner is gone does nothing.
class HandlerImpl final : public Handler
{
public:
    explicit HandlerImpl(boost::signals2::connection connection) : m_connection(std::move(connection)) {}
    void detach() override { m_connection.disconnect(); }

private:
    boost::signals2::scoped_connection m_connection;
};

// Runs its clean-up once, at the first of detach and destruction.
class CleanupHandler final : public Handler
{
public:
    explicit CleanupHandler(std::function<void()> cleanup) : m_cleanup(std::move(cleanup)) {}
    ~CleanupHandler() override { detach(); }
    CleanupHandler(const CleanupHandler&) = delete;
    CleanupHandler& operator=(const CleanupHandler&) = delete;

    void detach() override
    {
        if (!m_cleanup) return;
        std::function<void()> cleanup = std::move(m_cleanup);
        m_cleanup = nullptr;
        cleanup();
    }

private:
    std::function<void()> m_cleanup;
};

inline std::unique_ptr<Handler> MakeConnectionHandler(boost::signals2::connection connection)
{
    return std::make_unique<HandlerImpl>(std::move(connection));
}

inline std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup)
{
    return std::make_unique<CleanupHandler>(std::move(cleanup));
}

} // namespace interfaces

#endif // TVR_INTERFACES_HANDLER_H
