// Configuration-file text through the reader, in a fresh options manager with options of
// every kind, then the queries that read what it stored. Bad text is refused with an
// error; a secret value never appears in it; no query stops the process.
#include <chainparamsbase.h>
#include <logging.h>
#include <util/system.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

constexpr unsigned int ANY = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;

void RegisterOptions(OptionsManager& options)
{
    AddChainSelectionOptions(options);
    options.AddOption("-datadir=<dir>", "data directory", ANY, OptionCategory::GENERAL);
    options.AddOption("-includeconf=<file>", "included file", ANY, OptionCategory::GENERAL);
    options.AddOption("-wallet=<wallet-name>", "wallet", ANY | OPTION_NETWORK_ONLY, OptionCategory::WALLET);
    options.AddOption("-debug=<category>", "debugging", ANY, OptionCategory::DEBUGGING);
    options.AddOption("-keypool=<n>", "key pool size", OPTION_INTEGER, OptionCategory::WALLET);
    options.AddOption("-rpcpassword=<pw>", "password", OPTION_TEXT | OPTION_SENSITIVE, OptionCategory::RPC_SERVER);
    options.AddOption("-secret=<text>", "secret", OPTION_TEXT | OPTION_SENSITIVE, OptionCategory::HIDDEN);
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines (comments cut, trimmed) that give a sensitive option a value.
std::vector<std::string> SensitiveLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        line = Trimmed(line.substr(0, line.find('#')));
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 1 == line.size() || line.front() == '[') continue;
        const std::string key = Trimmed(line.substr(0, eq));
        if (EndsWith(key, "rpcpassword") || EndsWith(key, "secret")) lines.push_back(line);
    }
    return lines;
}

const char* const NAMES[] = {"-chain", "-regtest", "-testnet", "-datadir", "-includeconf", "-wallet", "-debug",
                             "-keypool", "-rpcpassword", "-secret", "-unregistered"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Log lines (ignored keys) go nowhere instead of piling up in the start-up buffer.
    Check(GetDebugLogger().BeginOutput());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool ignore_invalid_keys = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    OptionsManager options;
    RegisterOptions(options);
    std::istringstream stream(text);
    std::string error;
    const bool ok = options.ParseConfigStream(stream, "fuzz.conf", error, ignore_invalid_keys);
    Check(ok || !error.empty());
    // Errors name the line or the option, never a line that sets a sensitive option.
    if (!ok) {
        for (const std::string& line : SensitiveLines(text)) Check(error.find(line) == std::string::npos);
    }

    try {
        options.GetChainSelection();
    } catch (const std::runtime_error&) {
        // Two networks selected at once.
    }
    for (const char* network : {"main", "test", "regtest"}) {
        options.SelectNetworkSection(network);
        for (const char* name : NAMES) {
            options.GetMergedValue(name);
            options.GetOptionValues(name);
            options.GetOptionList(name);
            options.IsOptionSet(name);
            options.IsOptionNegated(name);
            options.GetStringOption(name, "");
            options.GetIntOption(name, 0);
            options.GetBoolOption(name, false);
        }
        options.ListMisplacedNetworkOptions();
    }
    options.ListUnknownSections();
    return 0;
}
