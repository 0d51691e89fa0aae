// The wallet tool's entry point: prepares the process, registers and parses the tool's
// options and prints the usage text. The commands arrive with the wallet core.
#include <chainparamsbase.h>
#include <clientversion.h>
#include <random.h>
#include <tinyformat.h>
#include <util/system.h>

#include <iostream>
#include <string>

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

} // namespace

int main(int argc, char* argv[])
{
    Utf8CommandLine command_line(argc, argv);
    command_line.Get(argc, argv);
    PrepareProcessEnvironment();
    InitRandomness();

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
    tinyformat::composeToStream(std::cerr, "%s", "tolvamere-wallet: commands are not available yet\n");
    return 1;
}
