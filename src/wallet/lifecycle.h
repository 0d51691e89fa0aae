// The wallets of a host node: loading and creating them by name, and their life cycle
// from verification at start-up to unloading at shutdown.
#ifndef TVR_WALLET_LIFECYCLE_H
#define TVR_WALLET_LIFECYCLE_H

#include <interfaces/chain.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/wallet.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CScheduler;
class OptionsManager;

// What the wallet client keeps for the host: neither is owned.
struct WalletContext {
    interfaces::Chain* chain = nullptr;
    OptionsManager* args = nullptr;
};

// Calls one load callback with a new interface of a newly loaded wallet; the
// host-interface layer, which makes the interfaces, installs it. Until one is installed
// the load callbacks are not called.
using LoadCallbackRunner =
    std::function<void(const LoadWalletFn& callback, const std::shared_ptr<CWallet>& wallet)>;
void SetLoadCallbackRunner(LoadCallbackRunner runner);
// Hands the wallet to every load callback, under the wallet-list lock.
void NotifyWalletLoaded(const std::shared_ptr<CWallet>& wallet);

// Both return the wallet in the loaded-wallet list, or empty with status and error set.
std::shared_ptr<CWallet> LoadNamedWallet(interfaces::Chain& chain, const std::string& name,
                                         std::optional<bool> load_on_start, const DbOpenOptions& options,
                                         DbOpenStatus& status, BilingualText& error,
                                         std::vector<BilingualText>& warnings);
std::shared_ptr<CWallet> CreateNamedWallet(interfaces::Chain& chain, const std::string& name,
                                           std::optional<bool> load_on_start, const DbOpenOptions& options,
                                           DbOpenStatus& status, BilingualText& error,
                                           std::vector<BilingualText>& warnings);

// Warnings or errors as one text, a line each.
BilingualText JoinLines(const std::vector<BilingualText>& texts);

// The host's calling order: verify, load, start; at shutdown flush, then close; unload
// when the wallet client goes. Messages go to the host through the chain.
bool VerifyConfiguredWallets(interfaces::Chain& chain);
bool LoadWalletsFromSettings(interfaces::Chain& chain);
void StartLoadedWallets(CScheduler& scheduler, const OptionsManager& args);
void FlushLoadedWallets();
void CloseLoadedWallets();
// From the last loaded wallet to the first; returns once each has been released.
void UnloadLoadedWallets();

#endif // TVR_WALLET_LIFECYCLE_H
