// The wallet tool's commands: "info", "create" and "salvage" on one wallet, without a
// chain.
#ifndef TVR_WALLET_WALLETTOOL_H
#define TVR_WALLET_WALLETTOOL_H

#include <fs.h>

#include <memory>
#include <string>

class CWallet;

namespace WalletTool {

// Runs the command on the named wallet; true on success. Results go to standard output,
// errors, warnings and salvage messages to standard error.
bool RunWalletToolCommand(const std::string& command, const std::string& name);

// Opens (or creates and sets up) the wallet at path; null on any failure, whose message
// has been printed. opened, when given, tells whether the database was opened (or made).
std::shared_ptr<CWallet> OpenToolWallet(const std::string& name, const fs::path& path, bool create,
                                        bool* opened = nullptr);

// The set-up of a new wallet: HD split version, a legacy key manager with a fresh seed,
// filled key pools (pool_size keys each; 0: the configured size).
void SetUpNewWallet(CWallet& wallet, unsigned int pool_size = 0);

void PrintWalletInfo(CWallet& wallet);

// The deleter of the tool's wallets.
void ReleaseToolWallet(CWallet* wallet);

// Prints a file-system error as one line: the path and the system's reason.
void PrintFilesystemError(const fs::filesystem_error& e);

} // namespace WalletTool

#endif // TVR_WALLET_WALLETTOOL_H
