// The host's registrations with a wallet's notifications: each gives back the handle
// that ends it. The wallet interface offers them as its onUnload, onShowProgress,
// handleStatusChanged, handleAddressBookChanged, handleTransactionChanged,
// onWatchOnlyChanged and onAddressAvailabilityChanged.
#ifndef TVR_INTERFACES_WALLET_HANDLERS_H
#define TVR_INTERFACES_WALLET_HANDLERS_H

#include <interfaces/handler.h>
#include <script/standard.h>
#include <uint256.h>
#include <wallet/wallet.h>

#include <functional>
#include <memory>
#include <string>

namespace interfaces {

using UnloadFn = std::function<void()>;
using ShowProgressFn = std::function<void(const std::string& title, int progress)>;
using StatusChangedFn = std::function<void()>;
using AddressBookChangedFn = std::function<void(const DestinationVariant& dest, const std::string& label,
                                                bool is_mine, const std::string& purpose, ChangeType status)>;
using TransactionChangedFn = std::function<void(const uint256& txid, ChangeType status)>;
using WatchOnlyChangedFn = std::function<void(bool have_watch_only)>;
using AddressAvailabilityChangedFn = std::function<void()>;

// Callbacks run on the thread that fires the signal, after those registered before them.
// The handles do not keep the wallet alive; those of the unload signal must be gone
// before the wallet is released.
std::unique_ptr<Handler> ConnectUnload(CWallet& wallet, UnloadFn fn);
std::unique_ptr<Handler> ConnectShowProgress(CWallet& wallet, ShowProgressFn fn);
std::unique_ptr<Handler> ConnectStatusChanged(CWallet& wallet, StatusChangedFn fn);
std::unique_ptr<Handler> ConnectAddressBookChanged(CWallet& wallet, AddressBookChangedFn fn);
std::unique_ptr<Handler> ConnectTransactionChanged(CWallet& wallet, TransactionChangedFn fn);
std::unique_ptr<Handler> ConnectWatchOnlyChanged(CWallet& wallet, WatchOnlyChangedFn fn);
std::unique_ptr<Handler> ConnectAddressAvailabilityChanged(CWallet& wallet, AddressAvailabilityChangedFn fn);

} // namespace interfaces

#endif // TVR_INTERFACES_WALLET_HANDLERS_H
