// wallet_rpc_host: serves the wallet's RPC methods over standard input and output, on
// the test chain and a data directory, for the end-to-end tests (test support only,
// never installed). Each request line gets one reply line; see rpc_host.h for the line
// forms and chain_commands.cpp for the test-only chain commands.
//
//   wallet_rpc_host -datadir=<dir> [-regtest|-testnet] [-keypool=<n>] [-wallet=<name>]...
//
// The chain starts with one block (paying no wallet) and its clock, also the process's
// clock, stands at that block's time until a chain command moves it. At the end of the
// input every wallet is unloaded, so that its files are complete for other programs.
#include "rpc_host.h"

#include <chainparams.h>
#include <chainparamsbase.h>
#include <random.h>
#include <scheduler.h>
#include <support/testchain/test_chain.h>
#include <util/system.h>
#include <wallet/lifecycle.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

constexpr unsigned int ANY_VALUE = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;

// The host's own options and the wallet options the library reads.
void RegisterHostOptions(OptionsManager& options)
{
    RegisterHelpOptions(options);
    AddChainSelectionOptions(options);
    for (const char* name : {"-datadir=<dir>", "-walletdir=<dir>", "-wallet=<name>"}) {
        options.AddOption(name, "", ANY_VALUE, OptionCategory::GENERAL);
    }
    for (const char* name :
         {"-keypool=<n>", "-addresstype=<type>", "-changetype=<type>", "-mintxfee=<amt>", "-maxapsfee=<amt>",
          "-fallbackfee=<amt>", "-discardfee=<amt>", "-paytxfee=<amt>", "-maxtxfee=<amt>", "-txconfirmtarget=<n>",
          "-spendzeroconfchange", "-walletrbf", "-walletbroadcast", "-avoidpartialspends", "-rescan",
          "-flushwallet", "-walletrejectlongchains"}) {
        options.AddOption(name, "", ANY_VALUE, OptionCategory::WALLET);
    }
}

void ReportInitMessages(testchain::TestChain& chain)
{
    for (const BilingualText& warning : chain.InitWarnings()) std::cerr << "Warning: " << warning.original << "\n";
    for (const BilingualText& error : chain.InitErrors()) std::cerr << "Error: " << error.original << "\n";
}

int Run(int argc, char* argv[])
{
    RegisterHostOptions(g_options);
    std::string error;
    if (!g_options.ParseCommandLine(argc, argv, error)) {
        std::cerr << "Error parsing command line arguments: " << error << "\n";
        return 1;
    }
    if (IsHelpRequested(g_options)) {
        std::cout << "Usage: wallet_rpc_host -datadir=<dir> [options]  (JSON-RPC requests on standard input)\n";
        return 0;
    }
    if (!IsDataDirOptionValid()) {
        std::cerr << "Error: Specified data directory \"" << g_options.GetStringOption("-datadir", "")
                  << "\" does not exist.\n";
        return 1;
    }
    SelectChainParams(g_options.GetChainSelection());

    // The chain starts the signing contexts for the whole program.
    testchain::TestChain chain;
    testchain::BlockTemplate genesis;
    genesis.coinbase_script = testchain::AnyoneScript();
    chain.MineBlock(genesis);
    chain.SetMockTime(chain.Now());

    rpc_host::RpcHost host(chain);
    const bool loaded = VerifyConfiguredWallets(chain) && LoadWalletsFromSettings(chain);
    ReportInitMessages(chain);
    if (!loaded) {
        UnloadLoadedWallets();
        return 1;
    }
    // The periodic flush and resend are not serviced: the files are completed at the end.
    CScheduler scheduler;
    StartLoadedWallets(scheduler, g_options);

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string reply = host.HandleLine(line);
        if (reply.empty()) continue;
        std::cout << reply << "\n" << std::flush;
    }
    UnloadLoadedWallets();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    Utf8CommandLine command_line(argc, argv);
    command_line.Get(argc, argv);
    PrepareProcessEnvironment();
    InitRandomness();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "wallet_rpc_host");
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "wallet_rpc_host");
    }
    return 1;
}
