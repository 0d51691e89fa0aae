// Configuration files: option lines, network sections and one level of includes.
#include <util/system.h>

#include <logging.h>
#include <tinyformat.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

namespace {

const char* const TRIM_SET = " \t\r\n";

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(TRIM_SET);
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(TRIM_SET);
    return text.substr(first, last - first + 1);
}

} // namespace

bool OptionsManager::ParseConfigStream(std::istream& stream, const std::string& filename, std::string& error,
                                       bool ignore_invalid_keys)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    // A malformed line is echoed in the error, unless it may hold a secret value.
    auto echo = [this](const std::string& line) -> std::string {
        if (line.find("rpcpassword") != std::string::npos) return "****";
        for (const auto& category : m_registry) {
            for (const auto& option : category.second) {
                if ((option.second.flags & OPTION_SENSITIVE) && line.find(OptionKey(option.first)) != std::string::npos) {
                    return "****";
                }
            }
        }
        return line;
    };

    std::vector<std::pair<std::string, std::string>> options;
    std::string line;
    std::string prefix;
    int line_number = 1;
    for (; std::getline(stream, line); ++line_number) {
        bool cut_comment = false;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
            cut_comment = true;
        }
        line = Trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string section = line.substr(1, line.size() - 2);
            m_seen_sections.push_back(ConfigSectionInfo{section, filename, line_number});
            prefix = section + '.';
        } else if (line.front() == '-') {
            error = tinyformat::composeText(
                "parse error on line %i: %s, options in configuration file must be specified without leading -",
                line_number, echo(line));
            return false;
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            const std::string name = prefix + Trim(line.substr(0, eq));
            const std::string value = Trim(line.substr(eq + 1));
            if (cut_comment && name.find("rpcpassword") != std::string::npos) {
                error = tinyformat::composeText(
                    "parse error on line %i, using # in rpcpassword can be ambiguous and should be avoided", line_number);
                return false;
            }
            options.emplace_back(name, value);
            if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && prefix.size() <= dot) {
                m_seen_sections.push_back(ConfigSectionInfo{name.substr(0, dot), filename, line_number});
            }
        } else {
            error = tinyformat::composeText("parse error on line %i: %s", line_number, echo(line));
            if (line.size() >= 2 && line.compare(0, 2, "no") == 0) {
                error += tinyformat::composeText(", if you intended to specify a negated option, use %s=1 instead", echo(line));
            }
            return false;
        }
    }

    for (const auto& option : options) {
        std::string section;
        std::string key = option.first;
        const SettingValue value = SplitOptionEntry(section, key, option.second);
        const std::optional<unsigned int> flags = GetOptionFlags("-" + key);
        if (flags) {
            if (value.isBool() && !(*flags & OPTION_NEGATABLE)) {
                error = tinyformat::composeText("Negating of -%s is meaningless and therefore forbidden", key);
                return false;
            }
            m_stores.config_sections[section][key].push_back(value);
        } else if (ignore_invalid_keys) {
            LogMessage("Ignoring unknown configuration value %s\n", option.first);
        } else {
            error = tinyformat::composeText("Invalid configuration value %s", option.first);
            return false;
        }
    }
    return true;
}

std::size_t OptionsManager::CollectIncludes(const std::string& network, std::size_t skip, std::vector<std::string>& names) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* section = LookupKey(m_stores.config_sections, network);
    if (section == nullptr) return 0;
    const auto* values = LookupKey(*section, "includeconf");
    if (values == nullptr) return 0;
    const util::SettingsSpan span(*values);
    for (std::size_t i = std::max(skip, span.negation_count()); i < values->size(); ++i) {
        // A double negation leaves a boolean, which names no file.
        if ((*values)[i].isStr()) names.push_back((*values)[i].get_str());
    }
    return values->size();
}

bool OptionsManager::LoadConfigFiles(std::string& error, bool ignore_invalid_keys)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_stores.config_sections.clear();
        m_seen_sections.clear();
    }

    const std::string conf_name = GetStringOption("-conf", "tolvamere.conf");
    fsbridge::ifstream stream(ConfigFilePath(conf_name));
    if (stream.is_open()) {
        if (!ParseConfigStream(stream, conf_name, error, ignore_invalid_keys)) return false;

        bool use_includes = true;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (const auto* includes = LookupKey(m_stores.command_line, "includeconf")) {
                // The command-line parser admits only a negation here.
                assert(util::SettingsSpan(*includes).last_negated());
                use_includes = false;
            }
        }
        if (use_includes) {
            const std::string chain = GetChainSelection();
            std::vector<std::string> names;
            const std::size_t chain_count = CollectIncludes(chain, 0, names);
            const std::size_t default_count = CollectIncludes("", 0, names);
            for (const std::string& name : names) {
                fsbridge::ifstream include(ConfigFilePath(name));
                if (!include.is_open()) {
                    error = "Failed to include configuration file " + name;
                    return false;
                }
                if (!ParseConfigStream(include, name, error, ignore_invalid_keys)) return false;
                LogMessage("Included configuration file %s\n", name);
            }

            // Includes are one level deep: name what included files tried to add.
            names.clear();
            CollectIncludes(chain, chain_count, names);
            CollectIncludes("", default_count, names);
            const std::string chain_after = GetChainSelection();
            if (chain_after != chain) CollectIncludes(chain_after, 0, names);
            for (const std::string& name : names) {
                std::fprintf(stderr, "warning: -includeconf cannot be used from included files; ignoring -includeconf=%s\n",
                             name.c_str());
            }
        }
    }

    // The configuration may have changed -datadir.
    ClearDataDirectoryCache();
    if (!IsDataDirOptionValid()) {
        error = tinyformat::composeText("specified data directory \"%s\" does not exist.", GetStringOption("-datadir", ""));
        return false;
    }
    return true;
}

std::list<ConfigSectionInfo> OptionsManager::ListUnknownSections() const
{
    static const std::set<std::string> kKnown = {"regtest", "signet", "test", "main"};
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::list<ConfigSectionInfo> unknown;
    for (const ConfigSectionInfo& section : m_seen_sections) {
        if (kKnown.count(section.name) == 0) unknown.push_back(section);
    }
    return unknown;
}
