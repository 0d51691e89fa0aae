/*
 * Connects host callbacks to the wallet's signals and wraps each connection in a Handler for the
 * host to hold. A callback whose parameters match the signal is moved in unchanged. Where the
 * signal also passes the wallet pointer, a lambda drops it, so the host's function types need not
 * mention CWallet.
 */
#include <interfaces/wallet_handlers.h>

#include <utility>

namespace interfaces {

std::unique_ptr<Handler> ConnectUnload(CWallet& wallet, UnloadFn fn)
{
    return MakeConnectionHandler(wallet.NotifyUnload.connect(std::move(fn)));
}

std::unique_ptr<Handler> ConnectShowProgress(CWallet& wallet, ShowProgressFn fn)
{
    return MakeConnectionHandler(wallet.NotifyProgress.connect(std::move(fn)));
}

std::unique_ptr<Handler> ConnectStatusChanged(CWallet& wallet, StatusChangedFn fn)
{
    // The lambda owns the moved callback, so it lives as long as the connection does.
    return MakeConnectionHandler(wallet.NotifyLockStateChanged.connect([fn = std::move(fn)](CWallet*) { fn(); }));
}

std::unique_ptr<Handler> ConnectAddressBookChanged(CWallet& wallet, AddressBookChangedFn fn)
{
    return MakeConnectionHandler(wallet.NotifyAddressBookEdited.connect(
        [fn = std::move(fn)](CWallet*, const DestinationVariant& dest, const std::string& label, bool is_mine,
                             const std::string& purpose, ChangeType status) {
            fn(dest, label, is_mine, purpose, status);
        }));
}

std::unique_ptr<Handler> ConnectTransactionChanged(CWallet& wallet, TransactionChangedFn fn)
{
    // Only the txid and the kind of change are passed on; a host that needs details must look the
    // transaction up.
    return MakeConnectionHandler(wallet.NotifyTransactionEdited.connect(
        [fn = std::move(fn)](CWallet*, const uint256& txid, ChangeType status) { fn(txid, status); }));
}

std::unique_ptr<Handler> ConnectWatchOnlyChanged(CWallet& wallet, WatchOnlyChangedFn fn)
{
    return MakeConnectionHandler(wallet.NotifyWatchOnlyStateChanged.connect(std::move(fn)));
}

std::unique_ptr<Handler> ConnectAddressAvailabilityChanged(CWallet& wallet, AddressAvailabilityChangedFn fn)
{
    return MakeConnectionHandler(wallet.NotifyAddressAvailabilityChanged.connect(std::move(fn)));
}

} // namespace interfaces
