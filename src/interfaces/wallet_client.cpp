// The wallet client a host creates: it registers the wallet's RPC commands, runs the
// wallets' life cycle and opens wallets by name.
#include <interfaces/wallet.h>
#include <interfaces/wallet_rpc_commands.h>

#include <rpc/server.h>
#include <util/time.h>
#include <wallet/lifecycle.h>
#include <wallet/walletutil.h>

#include <cassert>
#include <list>
#include <mutex>

namespace interfaces {

namespace {

// Guards g_rpc_table, which SetWalletRPCCommandTable replaces and CurrentRPCCommandTable copies.
std::mutex g_rpc_table_mutex;
WalletRPCCommandTable g_rpc_table;

// The function is copied under the lock but called after its release, so a table function may
// itself use SetWalletRPCCommandTable without deadlocking. Calling an empty std::function would
// throw, hence the empty span when none is installed.
std::span<const CRPCCommand> CurrentRPCCommandTable()
{
    WalletRPCCommandTable table;
    {
        std::lock_guard<std::mutex> lock(g_rpc_table_mutex);
        table = g_rpc_table;
    }
    if (!table) return {};
    return table();
}

} // namespace

// Appends one command and one registration per row, in row order: three rows add three of each.
// The commands keep pointers to the rows and to the context, so both must outlive them.
void RegisterWalletRpcCommands(Chain& chain, std::span<const CRPCCommand> rows, WalletContext& context,
                               std::list<CRPCCommand>& commands, std::vector<std::unique_ptr<Handler>>& registrations)
{
    for (const CRPCCommand& row : rows) {
        const CRPCCommand* const source = &row;
        WalletContext* const wallet_context = &context;
        commands.emplace_back(
            row.category, row.name,
            [source, wallet_context](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
                // The request arrives const, so the wallet context is put into a copy, and the
                // row's own actor runs on that copy.
                JSONRPCRequest with_context = request;
                with_context.context = RequestContext(*wallet_context);
                return source->actor(with_context, result, last_handler);
            },
            row.argNames, row.unique_id);
        registrations.push_back(chain.registerRpcCommand(commands.back()));
    }
}

namespace {

// Keeps no list of wallets: loading, flushing and closing go through free functions that take no
// client. Its own state is the context and the RPC registrations.
class WalletClientImpl final : public WalletClient
{
public:
    WalletClientImpl(Chain& chain, OptionsManager& args)
    {
        m_context.chain = &chain;
        m_context.args = &args;
    }

    ~WalletClientImpl() override
    {
        UnloadLoadedWallets();
        // The host forgets the commands before they go, so no call can reach a freed one.
        m_rpc_registrations.clear();
        // The explicit clearing matters because members are destroyed in reverse order of
        // declaration, which would free the commands before their registrations.
        m_wallet_commands.clear();
    }

    void registerRpcs() override
    {
        // The table is read at this moment, so it must be installed before this call; a later one
        // does not reach commands already registered.
        RegisterWalletRpcCommands(*m_context.chain, CurrentRPCCommandTable(), m_context, m_wallet_commands,
                                  m_rpc_registrations);
    }

    bool verifySetup() override { return VerifyConfiguredWallets(*m_context.chain); }
    bool loadAll() override { return LoadWalletsFromSettings(*m_context.chain); }
    void startTasks(CScheduler& scheduler) override
    {
        assert(m_context.args);
        StartLoadedWallets(scheduler, *m_context.args);
    }
    void flushAll() override { FlushLoadedWallets(); }
    void stopAll() override { CloseLoadedWallets(); }
    void applyMockTime(int64_t time) override { SetMockClock(time); }

    // Asks for a wallet that must be new, where openWallet asks for one that must exist. The
    // status stays local, so the host sees a failure as a null result, with the error text passed
    // through.
    std::unique_ptr<Wallet> makeWallet(const std::string& name, const LockedString& passphrase,
                                       uint64_t creation_flags, BilingualText& error,
                                       std::vector<BilingualText>& warnings) override
    {
        DbOpenOptions options;
        options.must_exist = false;
        options.must_create = true;
        options.creation_flags = creation_flags;
        options.creation_passphrase = passphrase;
        options.verify_on_open = true;
        DbOpenStatus status;
        return MakeWalletInterface(
            CreateNamedWallet(*m_context.chain, name, true, options, status, error, warnings));
    }
    std::unique_ptr<Wallet> openWallet(const std::string& name, BilingualText& error,
                                       std::vector<BilingualText>& warnings) override
    {
        DbOpenOptions options;
        options.must_exist = true;
        options.must_create = false;
        options.creation_flags = 0;
        options.verify_on_open = true;
        DbOpenStatus status;
        return MakeWalletInterface(LoadNamedWallet(*m_context.chain, name, true, options, status, error, warnings));
    }
    std::string walletDirectory() override { return ResolveWalletDir().string(); }
    std::vector<std::string> walletDirEntries() override
    {
        std::vector<std::string> paths;
        for (const fs::path& path : ListWalletDir()) paths.push_back(path.string());
        return paths;
    }
    // A snapshot: wallets loaded afterwards do not appear in the returned vector.
    std::vector<std::unique_ptr<Wallet>> loadedWallets() override
    {
        std::vector<std::unique_ptr<Wallet>> wallets;
        for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) wallets.push_back(MakeWalletInterface(wallet));
        return wallets;
    }
    std::unique_ptr<Handler> subscribeWalletLoaded(LoadWalletFn fn) override
    {
        return HandleLoadWallet(std::move(fn));
    }

private:
    // Registered commands hold this member's address, so it must stay in place until they are
    // cleared.
    WalletContext m_context;
    std::vector<std::unique_ptr<Handler>> m_rpc_registrations;
    // The host holds references to these, so they must not move while the list grows.
    std::list<CRPCCommand> m_wallet_commands;
};

} // namespace

// Replaces any earlier table; an empty function brings back the empty one.
void SetWalletRPCCommandTable(WalletRPCCommandTable table)
{
    std::lock_guard<std::mutex> lock(g_rpc_table_mutex);
    g_rpc_table = std::move(table);
}

std::unique_ptr<WalletClient> MakeWalletClient(Chain& chain, OptionsManager& args)
{
    // Newly loaded wallets reach the load callbacks as wallet interfaces.
    SetLoadCallbackRunner([](const LoadWalletFn& callback, const std::shared_ptr<CWallet>& wallet) {
        // The lambda captures nothing, so it does not depend on the client's lifetime.
        callback(MakeWalletInterface(wallet));
    });
    return std::make_unique<WalletClientImpl>(chain, args);
}

} // namespace interfaces
