// Wallet feature levels, and the directory that holds the wallets.
#ifndef TVR_WALLET_WALLETUTIL_H
#define TVR_WALLET_WALLETUTIL_H

#include <fs.h>

#include <vector>

// Version numbers a wallet file records for the features it uses.
enum WalletFeature : int {
    FEATURE_EARLIEST = 10500,
    FEATURE_ENCRYPTION = 40000,
    FEATURE_COMPRESSED_KEYS = 60000,
    FEATURE_HD_KEYS = 130000,
    FEATURE_HD_SPLIT = 139900,
    FEATURE_PRE_SPLIT_POOL = 169900,
    FEATURE_MWEB_KEYCHAIN = 210000,
    FEATURE_LATEST = FEATURE_MWEB_KEYCHAIN,
};

bool WalletVersionSupports(int wallet_version, int feature_version);
// The nearest known level at or below the version; 0 below the earliest.
WalletFeature NearestWalletFeatureAtOrBelow(int version);

// "-walletdir" when set (the empty path unless it names a directory), else the data
// directory's "wallets" sub-directory when it exists, else the data directory.
fs::path ResolveWalletDir();

// The wallets under the wallet directory, as paths relative to it, in walk order.
std::vector<fs::path> ListWalletDir();

#endif // TVR_WALLET_WALLETUTIL_H
