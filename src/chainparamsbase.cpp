/*
 * Keeps the small record needed before the full chain parameters exist: two ports and a data
 * sub-folder for each network. SelectBaseChainParams looks a name up, stores the record for the
 * whole process and switches the options manager to that network's section; GetBaseChainParams
 * then hands the record out. AddChainSelectionOptions only registers option names and help texts,
 * and does not itself select a network.
 */
#include <chainparamsbase.h>

#include <tinyformat.h>
#include <util/system.h>

#include <cassert>
#include <stdexcept>

namespace ChainName {
// CreateChainParams compares against its own literals and not these constants, so a renamed
// network has to be changed in both places.
const std::string MAIN = "main";
const std::string TESTNET = "test";
const std::string SIGNET = "signet";
const std::string REGTEST = "regtest";
} // namespace ChainName

namespace {
// Replaced as a whole on each selection, which ends references handed out by GetBaseChainParams.
std::unique_ptr<BaseChainParams> globalChainBaseParams;
} // namespace

// The RPC port comes first and the service port second. For main, test and regtest the second must
// equal nDefaultPort in the full parameters. Main's empty folder name places its files directly in
// the data directory.
std::unique_ptr<BaseChainParams> CreateBaseChainParams(const std::string& chain)
{
    if (chain == ChainName::MAIN) return std::make_unique<BaseChainParams>(25465, 25466, "");
    if (chain == ChainName::TESTNET) return std::make_unique<BaseChainParams>(35465, 35466, "testnet4");
    if (chain == ChainName::SIGNET) return std::make_unique<BaseChainParams>(63321, 39335, "signet");
    if (chain == ChainName::REGTEST) return std::make_unique<BaseChainParams>(19443, 19444, "regtest");
    throw std::runtime_error(tinyformat::composeText("%s: Unknown chain %s.", "CreateBaseChainParams", chain));
}

void SelectBaseChainParams(const std::string& chain)
{
    // Created before anything is stored, so an unknown name throws while the previous record and
    // options section are still in place.
    std::unique_ptr<BaseChainParams> params = CreateBaseChainParams(chain);
    globalChainBaseParams = std::move(params);
    g_options.SelectNetworkSection(chain);
}

const BaseChainParams& GetBaseChainParams()
{
    // Fails when no network has been selected yet.
    assert(globalChainBaseParams);
    return *globalChainBaseParams;
}

// Must run before options are parsed if the parser is to know these names.
void AddChainSelectionOptions(OptionsManager& manager)
{
    // Options given these flags can be negated and take a number or text; the second set also
    // marks them as debug-only. The two signet settings further down take OPTION_TEXT alone.
    const unsigned int any = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;
    const unsigned int debug = any | OPTION_DEBUG_ONLY;
    manager.AddOption("-chain=<chain>", "Use the chain <chain> (default: main). Allowed values: main, test, signet, regtest",
                      any, OptionCategory::CHAIN_SELECTION);
    manager.AddOption("-regtest",
                      "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
                      "This is intended for regression testing tools and app development. Equivalent to -chain=regtest.",
                      debug, OptionCategory::CHAIN_SELECTION);
    // The regtest-only options take effect in ApplyRegtestOptions, which just the regtest builder
    // calls. On another network they are accepted but change no chain parameters.
    manager.AddOption("-multialgoheight=<n>", "Set the Tolvamere multi-algo fork height (regtest-only)", debug,
                      OptionCategory::DEBUGGING);
    manager.AddOption("-multialgostarttime=<n>", "Set the Tolvamere multi-algo launch time, unix seconds (regtest-only)",
                      debug, OptionCategory::DEBUGGING);
    manager.AddOption("-segwitheight=<n>", "Set the activation height of segwit. -1 to disable. (regtest-only)", debug,
                      OptionCategory::DEBUGGING);
    manager.AddOption("-testnet", "Use the test chain. Equivalent to -chain=test.", any, OptionCategory::CHAIN_SELECTION);
    // The deployment part must be one of the names in VERSION_BITS_DEPLOYMENT_INFO.
    manager.AddOption("-vbparams=deployment:start:end[:start_height:end_height]",
                      "Use given start/end times and start/end block heights for specified version bits deployment "
                      "(regtest-only)",
                      debug, OptionCategory::CHAIN_SELECTION);
    manager.AddOption("-signet",
                      "Use the signet chain. Equivalent to -chain=signet. Note that the network is defined by the "
                      "-signetchallenge parameter",
                      any, OptionCategory::CHAIN_SELECTION);
    manager.AddOption("-signetchallenge",
                      "Blocks must satisfy the given script to be considered valid (only for signet networks; defaults to "
                      "the global default signet test network challenge)",
                      OPTION_TEXT, OptionCategory::CHAIN_SELECTION);
    manager.AddOption("-signetseednode",
                      "Specify a seed node for the signet network, in the hostname[:port] format, e.g. "
                      "seed.tolvamere.example:1234 (may be used multiple times to specify multiple seed nodes; defaults "
                      "to the global default signet test network seed node(s))",
                      OPTION_TEXT, OptionCategory::CHAIN_SELECTION);
}
