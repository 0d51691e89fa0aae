// Registration handles and the wallet's seven notification registrations.
#include <interfaces/handler.h>
#include <interfaces/wallet_handlers.h>

#include <wallet/db.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The wallets made here have a null first argument and a dummy database, so the tests raise
// notifications by firing the wallet's signals by hand.
std::unique_ptr<CWallet> MakeWallet()
{
    return std::make_unique<CWallet>(nullptr, "handlers", NewDummyWalletDatabase());
}

// The counter shows whether a slot is still connected. It stays at 1 after the first firing,
// because both later firings happen when the connection has ended, once through detach() and once
// through destruction.
TEST(Handlers, AConnectionHandlerEndsItsConnection)
{
    boost::signals2::signal<void()> signal;
    int calls = 0;
    auto handler = interfaces::MakeConnectionHandler(signal.connect([&] { ++calls; }));
    signal();
    EXPECT_EQ(calls, 1);
    handler->detach();
    signal();
    EXPECT_EQ(calls, 1);
    handler.reset(); // after detach: harmless
    EXPECT_TRUE(signal.empty());

    // This handle is destroyed without a detach() first, so the destructor alone has to break the
    // connection.
    auto dropped = interfaces::MakeConnectionHandler(signal.connect([&] { ++calls; }));
    dropped.reset();
    signal();
    EXPECT_EQ(calls, 1);

    // A handle that outlives its signal detaches into nothing.
    auto orphan = [&] {
        // The signal dies when the lambda returns, while the connection object lives on in the
        // handle. A Boost connection refers to its slot weakly, so disconnecting later has nothing
        // to act on and does no harm.
        boost::signals2::signal<void()> short_lived;
        return interfaces::MakeConnectionHandler(short_lived.connect([] {}));
    }();
    orphan->detach();
}

TEST(Handlers, ACleanupHandlerRunsItsCleanUpOnce)
{
    // The use function takes the owning pointer by reference, so that a row can destroy the handle
    // as well as detach it.
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<interfaces::Handler>&)> use;
        int runs;
    } cases[] = {
        {"detached twice", [](auto& h) { h->detach(); h->detach(); }, 1},
        {"detached, then destroyed", [](auto& h) { h->detach(); h.reset(); }, 1},
        {"destroyed only", [](auto& h) { h.reset(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        auto handler = interfaces::MakeCleanupHandler([&] { ++runs; });
        c.use(handler);
        // This does nothing for rows that already destroyed the handle. For "detached twice" it
        // adds a destruction after the two detaches, and the count must still be 1.
        handler.reset();
        EXPECT_EQ(runs, c.runs);
    }
    // An empty function is accepted and skipped. Calling it would throw std::bad_function_call,
    // and from a destructor that would end the program.
    auto empty = interfaces::MakeCleanupHandler(nullptr);
    empty->detach();
    empty.reset();
}

// Each callback turns its arguments into text in one shared list, so a single comparison checks
// which callback ran, in what order and with which values.
TEST(Handlers, WalletRegistrationsForwardTheSignalsWithoutTheWallet)
{
    std::unique_ptr<CWallet> wallet = MakeWallet();
    CWallet& w = *wallet;
    std::vector<std::string> events;

    auto unload = interfaces::ConnectUnload(w, [&] { events.push_back("unload"); });
    auto progress = interfaces::ConnectShowProgress(w, [&](const std::string& title, int percent) {
        events.push_back("progress " + title + " " + std::to_string(percent));
    });
    auto status = interfaces::ConnectStatusChanged(w, [&] { events.push_back("status"); });
    auto book = interfaces::ConnectAddressBookChanged(
        w, [&](const DestinationVariant& dest, const std::string& label, bool is_mine, const std::string& purpose,
               ChangeType change) {
            // For the firing below this gives "book friend 1 send 1 1": is_mine is 1, UPDATED
            // converts to 1, and the last 1 says that the destination arrived still holding a
            // PKHash.
            events.push_back("book " + label + " " + std::to_string(is_mine) + " " + purpose + " " +
                             std::to_string(static_cast<int>(change)) + " " +
                             std::to_string(std::holds_alternative<PKHash>(dest)));
        });
    auto tx = interfaces::ConnectTransactionChanged(w, [&](const uint256& id, ChangeType change) {
        events.push_back("tx " + id.ToDisplayHex().substr(0, 4) + " " + std::to_string(static_cast<int>(change)));
    });
    auto watch = interfaces::ConnectWatchOnlyChanged(w, [&](bool have) { events.push_back("watch " + std::to_string(have)); });
    auto availability = interfaces::ConnectAddressAvailabilityChanged(w, [&] { events.push_back("availability"); });

    uint256 id;
    // The display form prints the bytes from last to first, so setting byte 31 makes the text
    // begin with "ab00". With DELETED converting to 2 the entry reads "tx ab00 2".
    id.data()[31] = 0xab;
    w.NotifyUnload();
    w.NotifyProgress("[handlers] Rescanning...", 42);
    // This signal passes the wallet, but the status callback takes no arguments, so the
    // registration has to drop the pointer.
    w.NotifyLockStateChanged(&w);
    w.NotifyAddressBookEdited(&w, PKHash(), "friend", true, "send", ChangeType::UPDATED);
    w.NotifyTransactionEdited(&w, id, ChangeType::DELETED);
    w.NotifyWatchOnlyStateChanged(true);
    w.NotifyAddressAvailabilityChanged();
    EXPECT_EQ(events, (std::vector<std::string>{"unload", "progress [handlers] Rescanning... 42", "status",
                                                "book friend 1 send 1 1", "tx ab00 2", "watch 1", "availability"}));

    // The unload handle must be gone before the wallet; the others may outlive it.
    unload.reset();
    wallet.reset();
    // After the wallet is gone one handle is detached and another is destroyed directly, which
    // covers both ways of ending a registration late.
    tx->detach();
    progress.reset();
}

TEST(Handlers, CallbacksRunInRegistrationOrderAndAnEmptyOneThrowsWhenFired)
{
    std::unique_ptr<CWallet> wallet = MakeWallet();
    std::vector<int> order;
    auto first = interfaces::ConnectAddressAvailabilityChanged(*wallet, [&] { order.push_back(1); });
    auto second = interfaces::ConnectAddressAvailabilityChanged(*wallet, [&] { order.push_back(2); });
    wallet->NotifyAddressAvailabilityChanged();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // Registering an empty callback succeeds. The error appears when the signal fires, and it
    // travels through the signal to whoever raised the notification.
    auto empty_direct = interfaces::ConnectWatchOnlyChanged(*wallet, nullptr);
    EXPECT_THROW(wallet->NotifyWatchOnlyStateChanged(false), std::bad_function_call);
    // Here the signal has a wallet argument that the callback lacks. Dropping it must not hide the
    // empty callback, so the same exception is expected.
    auto empty_adapted = interfaces::ConnectTransactionChanged(*wallet, nullptr);
    EXPECT_THROW(wallet->NotifyTransactionEdited(wallet.get(), uint256(), ChangeType::NEW), std::bad_function_call);
}

} // namespace
