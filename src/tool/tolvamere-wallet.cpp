// The wallet tool's entry point: prepares the process, registers and parses the tool's
// options, selects the network and runs the one command word on the named wallet.
#include <chainparams.h>
#include <chainparamsbase.h>
#include <clientversion.h>
#include <crypto/sha256.h>
#include <fs.h>
#include <key.h>
#include <logging.h>
#include <pubkey.h>
#include <random.h>
#include <tinyformat.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/wallettool.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr unsigned int ANY_VALUE = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;

void RegisterToolOptions(OptionsManager& options)
{
    RegisterHelpOptions(options);
    AddChainSelectionOptions(options);
    options.AddOption("-datadir=<dir>", "Specify data directory", ANY_VALUE, OptionCategory::GENERAL);
    options.AddOption("-wallet=<wallet-name>", "Specify wallet name", ANY_VALUE | OPTION_NETWORK_ONLY,
                      OptionCategory::GENERAL);
    options.AddOption("-debug=<category>", "Output debugging information (default: 0).", ANY_VALUE,
                      OptionCategory::DEBUGGING);
    options.AddOption("-printtoconsole",
                      "Send trace/debug info to console (default: 1 when no -debug is true, 0 otherwise).", ANY_VALUE,
                      OptionCategory::DEBUGGING);
    options.AddOption("info", "Get wallet info", ANY_VALUE, OptionCategory::COMMANDS);
    options.AddOption("create", "Create new wallet file", ANY_VALUE, OptionCategory::COMMANDS);
    options.AddOption("salvage", "Attempt to recover private keys from a corrupt wallet. Warning: 'salvage' is experimental.",
                      ANY_VALUE, OptionCategory::COMMANDS);
}

std::string UsageText()
{
    return tinyformat::composeText("%s tolvamere-wallet version", "Tolvamere Core") + " " + FullVersionString() + "\n\n" +
           "tolvamere-wallet is an offline tool for creating and interacting with Tolvamere Core wallet files.\n" +
           "By default tolvamere-wallet will act on wallets in the default mainnet wallet directory in the datadir.\n" +
           "To change the target wallet, use the -datadir, -wallet and -testnet/-regtest arguments.\n\n" +
           "Usage:\n" + "  tolvamere-wallet [options] <command>\n\n" + g_options.BuildHelpText();
}

// Steps before the command: options, usage, console logging, data directory and network.
// Returns the exit status to end with, or none to go on.
std::optional<int> WalletAppInit(int argc, char* argv[])
{
    RegisterToolOptions(g_options);
    std::string error;
    if (!g_options.ParseCommandLine(argc, argv, error)) {
        tinyformat::composeToStream(std::cerr, "Error parsing command line arguments: %s\n", error);
        return 1;
    }
    if (argc < 2 || IsHelpRequested(g_options)) {
        tinyformat::composeToStream(std::cout, "%s", UsageText());
        return 1;
    }

    DebugLogger& logger = GetDebugLogger();
    logger.m_console_output = g_options.GetBoolOption("-printtoconsole", g_options.GetBoolOption("-debug", false));
    if (logger.m_console_output) logger.BeginOutput();

    if (!IsDataDirOptionValid()) {
        const std::string datadir = g_options.GetStringOption("-datadir", "");
        // Something that is there but no directory (a file, a link to one) does exist.
        const bool exists = fs::exists(fs::absolute(datadir));
        tinyformat::composeToStream(std::cerr, "Error: Specified data directory \"%s\" %s.\n", datadir,
                                    exists ? "is not a directory" : "does not exist");
        return 1;
    }
    try {
        SelectChainParams(g_options.GetChainSelection());
    } catch (const std::runtime_error& e) {
        // A network option the user got wrong: one line, not a crash report.
        tinyformat::composeToStream(std::cerr, "Error: %s\n", e.what());
        return 1;
    }
    return std::nullopt;
}

// '-' and '/' differ only in bit 1.
bool IsOptionArgument(const char* arg)
{
    return (static_cast<unsigned char>(arg[0]) & ~0x02u) == static_cast<unsigned char>('-');
}

// A check of a wallet that ran in this process, not in a child of its own, is said on the
// error output.
void PrintVerifierNote(const std::string& note)
{
    tinyformat::composeToStream(std::cerr, "%s\n", note);
}

} // namespace

int main(int argc, char* argv[])
{
    // The tool holds a wallet's keys: it writes no core, and other processes cannot read
    // its memory.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0);
    // With SIGXFSZ ignored, a write past a file-size limit fails and is reported, rather
    // than ending the tool without a word in the middle of a write.
    std::signal(SIGXFSZ, SIG_IGN);
    SetVerifierNoteHandler(PrintVerifierNote);
    // Before anything hashes: every hash then runs on the processor's own transforms.
    SelectSha256Transforms();
    Utf8CommandLine command_line(argc, argv);
    command_line.Get(argc, argv);
    PrepareProcessEnvironment();
    InitRandomness();

    try {
        if (const std::optional<int> status = WalletAppInit(argc, argv)) return *status;
    } catch (const fs::filesystem_error& e) {
        // A data directory the system refuses: one line with the path and the reason.
        WalletTool::PrintFilesystemError(e);
        return 1;
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "WalletAppInit()");
        return 1;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "WalletAppInit()");
        return 1;
    }

    std::optional<std::string> method;
    for (int i = 1; i < argc; ++i) {
        if (IsOptionArgument(argv[i])) continue;
        if (method) {
            tinyformat::composeToStream(
                std::cerr, "Error: two methods provided (%s and %s). Only one method should be provided.\n", *method,
                argv[i]);
            return 1;
        }
        method = argv[i];
    }
    if (!method || method->empty()) {
        tinyformat::composeToStream(std::cerr, "%s",
                                    "No method provided. Run `tolvamere-wallet -help` for valid methods.\n");
        return 1;
    }
    if (*method == "create" && !g_options.IsOptionSet("-wallet")) {
        tinyformat::composeToStream(std::cerr, "%s", "Wallet name must be provided when creating a new wallet.\n");
        return 1;
    }
    const std::string name = g_options.GetStringOption("-wallet", "");

    VerifyContextHandle verify_context;
    StartSigningContext();
    bool ok;
    // An exception from a command ends the run with a report, never an abort.
    try {
        ok = WalletTool::RunWalletToolCommand(*method, name);
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, *method);
        return 1;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, *method);
        return 1;
    }
    if (!ok) return 1;
    StopSigningContext();
    return 0;
}
