// The options manager: registry, command line, merged values, network selection, option
// logging and the help text.
#include <util/system.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <cassert>
#include <stdexcept>

OptionsManager g_options;

namespace {
constexpr unsigned int OPTION_ANY_VALUE = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;

// A text as a switch: empty is true, else its leading integer decides.
bool TextAsBool(const std::string& text)
{
    return text.empty() || StringToInt32(text) != 0;
}
} // namespace

std::string OptionKey(const std::string& name)
{
    if (!name.empty() && name[0] == '-') return name.substr(1);
    return name;
}

SettingValue SplitOptionEntry(std::string& section, std::string& key, const std::string& value)
{
    const std::size_t dot = key.find('.');
    if (dot != std::string::npos) {
        section = key.substr(0, dot);
        key.erase(0, dot + 1);
    }
    if (key.compare(0, 2, "no") == 0) {
        key.erase(0, 2);
        if (value.empty() || StringToInt32(value) != 0) return SettingValue(false);
        // -nofoo=0 means foo is on: accepted, but almost certainly not what was meant.
        LogMessage("Warning: parsed potentially confusing double-negative -%s=%s\n", key, value);
        return SettingValue(true);
    }
    return SettingValue(value);
}

void OptionsManager::AddOption(const std::string& name, const std::string& help_text, unsigned int flags,
                               OptionCategory category)
{
    const std::size_t eq = name.find('=');
    const std::string option = name.substr(0, eq);
    const std::string help_param = eq == std::string::npos ? std::string() : name.substr(eq);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto& options = m_registry[category];
    const auto ret = options.emplace(option, OptionInfo{help_param, help_text, flags});
    assert(ret.second);
    if (flags & OPTION_NETWORK_ONLY) m_network_only.insert(option);
}

void OptionsManager::AddHiddenOptions(const std::vector<std::string>& names)
{
    for (const std::string& name : names) AddOption(name, "", OPTION_ANY_VALUE, OptionCategory::HIDDEN);
}

std::optional<unsigned int> OptionsManager::GetOptionFlags(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& category : m_registry) {
        if (auto it = category.second.find(name); it != category.second.end()) return it->second.flags;
    }
    return std::nullopt;
}

bool OptionsManager::ParseCommandLine(int argc, const char* const argv[], std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stores.command_line.clear();
    for (int i = 1; i < argc; ++i) {
        std::string key(argv[i]);
        if (key == "-") break;
        std::string value;
        if (const std::size_t eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.erase(eq);
        }
        key = AsciiToLower(key);
        if (!key.empty() && key[0] == '/') key[0] = '-';
        // The first argument that is no option ends parsing; the caller takes the rest.
        if (key.empty() || key[0] != '-') break;
        if (key.size() > 1 && key[1] == '-') key.erase(0, 1);
        key.erase(0, 1);

        std::string section;
        SettingValue stored = SplitOptionEntry(section, key, value);
        const std::optional<unsigned int> flags = GetOptionFlags("-" + key);
        if (!flags || !section.empty()) {
            error = tinyformat::composeText("Invalid parameter %s", argv[i]);
            return false;
        }
        if (stored.isBool() && !(*flags & OPTION_NEGATABLE)) {
            error = tinyformat::composeText("Negating of -%s is meaningless and therefore forbidden", key);
            return false;
        }
        m_stores.command_line[key].push_back(stored);
    }

    bool success = true;
    if (const auto* includes = LookupKey(m_stores.command_line, "includeconf")) {
        const util::SettingsSpan values(*includes);
        for (const SettingValue* v = values.begin(); v != values.end(); ++v) {
            error += "-includeconf cannot be used from commandline; -includeconf=" + (v->isStr() ? v->get_str() : v->write()) + "\n";
            success = false;
        }
    }
    return success;
}

void OptionsManager::SelectNetworkSection(const std::string& network)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_selected_network = network;
}

bool OptionsManager::UsesDefaultSection(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_selected_network == ChainName::MAIN || m_network_only.count(name) == 0;
}

SettingValue OptionsManager::GetMergedValue(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ResolveSetting(m_stores, m_selected_network, OptionKey(name), !UsesDefaultSection(name), false);
}

std::vector<SettingValue> OptionsManager::GetOptionValues(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ResolveSettingList(m_stores, m_selected_network, OptionKey(name), !UsesDefaultSection(name));
}

std::vector<std::string> OptionsManager::GetOptionList(const std::string& name) const
{
    std::vector<std::string> result;
    for (const SettingValue& value : GetOptionValues(name)) {
        result.push_back(value.isFalse() ? "0" : value.isTrue() ? "1" : value.get_str());
    }
    return result;
}

bool OptionsManager::IsOptionSet(const std::string& name) const
{
    return !GetMergedValue(name).isNull();
}

bool OptionsManager::IsOptionNegated(const std::string& name) const
{
    return GetMergedValue(name).isFalse();
}

std::string OptionsManager::GetStringOption(const std::string& name, const std::string& default_value) const
{
    const SettingValue value = GetMergedValue(name);
    if (value.isNull()) return default_value;
    if (value.isFalse()) return "0";
    if (value.isTrue()) return "1";
    return value.get_str();
}

int64_t OptionsManager::GetIntOption(const std::string& name, int64_t default_value) const
{
    const SettingValue value = GetMergedValue(name);
    if (value.isNull()) return default_value;
    if (value.isFalse()) return 0;
    if (value.isTrue()) return 1;
    if (value.isNum()) return value.get_int64();
    return StringToInt64(value.get_str());
}

bool OptionsManager::GetBoolOption(const std::string& name, bool default_value) const
{
    const SettingValue value = GetMergedValue(name);
    if (value.isNull()) return default_value;
    if (value.isBool()) return value.get_bool();
    return TextAsBool(value.get_str());
}

void OptionsManager::ForceOption(const std::string& name, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stores.forced[OptionKey(name)] = SettingValue(value);
}

void OptionsManager::ClearForcedOption(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stores.forced.erase(OptionKey(name));
}

void OptionsManager::SetReadWriteSetting(const std::string& name, const SettingValue& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (value.isNull()) {
        m_stores.rw_settings.erase(OptionKey(name));
    } else {
        m_stores.rw_settings[OptionKey(name)] = value;
    }
}

bool OptionsManager::SetOptionIfUnset(const std::string& name, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (IsOptionSet(name)) return false;
    ForceOption(name, value);
    return true;
}

bool OptionsManager::SetBoolOptionIfUnset(const std::string& name, bool value)
{
    return SetOptionIfUnset(name, value ? "1" : "0");
}

std::set<std::string> OptionsManager::ListMisplacedNetworkOptions() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::set<std::string> unsuitable;
    if (m_selected_network.empty() || m_selected_network == ChainName::MAIN) return unsuitable;
    for (const std::string& name : m_network_only) {
        if (IsSetOnlyInDefaultSection(m_stores, m_selected_network, OptionKey(name))) unsuitable.insert(name);
    }
    return unsuitable;
}

std::string OptionsManager::GetChainSelection() const
{
    auto switch_on = [this](const std::string& name) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const SettingValue value = ResolveSetting(m_stores, /*section=*/"", OptionKey(name),
                                                  /*ignore_default_section=*/false, /*chain_name_lookup=*/true);
        if (value.isNull()) return false;
        if (value.isBool()) return value.get_bool();
        return TextAsBool(value.get_str());
    };
    const bool regtest = switch_on("-regtest");
    const bool signet = switch_on("-signet");
    const bool testnet = switch_on("-testnet");
    const bool chain = IsOptionSet("-chain");
    if (static_cast<int>(regtest) + signet + testnet + chain > 1) {
        throw std::runtime_error("Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.");
    }
    if (regtest) return ChainName::REGTEST;
    if (signet) return ChainName::SIGNET;
    if (testnet) return ChainName::TESTNET;
    return GetStringOption("-chain", ChainName::MAIN);
}

void OptionsManager::LogOptionGroup(const std::string& prefix, const std::string& section,
                                    const std::map<std::string, std::vector<SettingValue>>& values) const
{
    const std::string section_text = section.empty() ? "" : "[" + section + "] ";
    for (const auto& entry : values) {
        for (const SettingValue& value : entry.second) {
            const std::optional<unsigned int> flags = GetOptionFlags("-" + entry.first);
            if (!flags) continue;
            const std::string value_text = (*flags & OPTION_SENSITIVE) ? "****" : value.write();
            LogMessage("%s %s%s=%s\n", prefix, section_text, entry.first, value_text);
        }
    }
}

void OptionsManager::LogOptions() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& section : m_stores.config_sections) LogOptionGroup("Config file arg:", section.first, section.second);
    for (const auto& setting : m_stores.rw_settings) {
        std::string section;
        std::string key = setting.first;
        SplitOptionEntry(section, key, /*value=*/"");
        const std::optional<unsigned int> flags = GetOptionFlags("-" + key);
        const bool sensitive = flags && (*flags & OPTION_SENSITIVE);
        LogMessage("Setting file arg: %s = %s\n", setting.first, sensitive ? "****" : setting.second.write());
    }
    LogOptionGroup("Command-line arg:", "", m_stores.command_line);
}

// ---- Help

void RegisterHelpOptions(OptionsManager& manager)
{
    manager.AddOption("-?", "Print this help message and exit", OPTION_ANY_VALUE, OptionCategory::GENERAL);
    manager.AddHiddenOptions({"-h", "-help"});
}

bool IsHelpRequested(const OptionsManager& manager)
{
    return manager.IsOptionSet("-?") || manager.IsOptionSet("-h") || manager.IsOptionSet("-help") ||
           manager.IsOptionSet("-help-debug");
}

std::string FormatHelpGroup(const std::string& title)
{
    return title + "\n\n";
}

std::string FormatHelpOption(const std::string& option, const std::string& message)
{
    constexpr std::size_t kOptionIndent = 2;
    constexpr std::size_t kMessageIndent = 7;
    constexpr std::size_t kScreenWidth = 72;
    return std::string(kOptionIndent, ' ') + option + "\n" + std::string(kMessageIndent, ' ') +
           WrapParagraph(message, kScreenWidth, kMessageIndent) + "\n\n";
}

std::string OptionsManager::BuildHelpText() const
{
    const bool show_debug = GetBoolOption("-help-debug", false);
    std::string usage;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& category : m_registry) {
        switch (category.first) {
        case OptionCategory::GENERAL: usage += FormatHelpGroup("Options:"); break;
        case OptionCategory::CONNECTION: usage += FormatHelpGroup("Connection options:"); break;
        case OptionCategory::WALLET: usage += FormatHelpGroup("Wallet options:"); break;
        case OptionCategory::WALLET_DEBUG:
            if (show_debug) usage += FormatHelpGroup("Wallet debugging/testing options:");
            break;
        case OptionCategory::ZEROMQ: usage += FormatHelpGroup("ZeroMQ notification options:"); break;
        case OptionCategory::DEBUGGING: usage += FormatHelpGroup("Debugging/Testing options:"); break;
        case OptionCategory::CHAIN_SELECTION: usage += FormatHelpGroup("Chain selection options:"); break;
        case OptionCategory::NODE_RELAY: usage += FormatHelpGroup("Node relay options:"); break;
        case OptionCategory::BLOCK_CREATION: usage += FormatHelpGroup("Block creation options:"); break;
        case OptionCategory::RPC_SERVER: usage += FormatHelpGroup("RPC server options:"); break;
        case OptionCategory::USER_INTERFACE: usage += FormatHelpGroup("UI Options:"); break;
        case OptionCategory::COMMANDS: usage += FormatHelpGroup("Commands:"); break;
        case OptionCategory::REGISTER_COMMANDS: usage += FormatHelpGroup("Register Commands:"); break;
        case OptionCategory::HIDDEN: return usage; // hidden options, and anything after them, are never listed
        }
        for (const auto& option : category.second) {
            if ((option.second.flags & OPTION_DEBUG_ONLY) && !show_debug) continue;
            usage += FormatHelpOption(option.first + option.second.help_param, option.second.help_text);
        }
    }
    return usage;
}
