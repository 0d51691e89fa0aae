// Option values from their four stores (forced, command line, settings file and
// configuration-file sections), the rules that merge them, and the settings file's
// JSON reader and writer.
#ifndef TVR_UTIL_SETTINGS_H
#define TVR_UTIL_SETTINGS_H

#include <fs.h>

#include <univalue.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One value; null is no value and the boolean false a negation.
using SettingValue = UniValue;

struct SettingSources {
    std::map<std::string, SettingValue> forced;
    std::map<std::string, std::vector<SettingValue>> command_line;
    std::map<std::string, SettingValue> rw_settings;
    // Section name ("" is the default section) to its values, in file order.
    std::map<std::string, std::map<std::string, std::vector<SettingValue>>> config_sections;
};

// The merge steps, in the order they are visited.
enum class SettingSource {
    FORCED = 0,
    COMMAND_LINE = 1,
    READ_WRITE = 2,
    CONFIG_NETWORK_SECTION = 3,
    CONFIG_DEFAULT_SECTION = 4,
};

namespace util {

// A run of values of one store.
struct SettingsSpan {
    const SettingValue* data = nullptr;
    std::size_t size = 0;

    SettingsSpan() = default;
    explicit SettingsSpan(const SettingValue& value) : data(&value), size(1) {}
    explicit SettingsSpan(const std::vector<SettingValue>& values) : data(values.data()), size(values.size()) {}

    const SettingValue* begin() const { return data + negation_count(); }
    const SettingValue* end() const { return data + size; }
    bool empty() const { return size == 0 || last_negated(); }
    bool is_empty() const { return empty(); }
    bool last_negated() const { return size > 0 && data[size - 1].isFalse(); }
    // Values a negation cancels: the position just after the last negated value.
    std::size_t negation_count() const
    {
        for (std::size_t i = size; i > 0; --i) {
            if (data[i - 1].isFalse()) return i;
        }
        return 0;
    }
};

} // namespace util

// The effective value of a setting (null when none).
SettingValue ResolveSetting(const SettingSources& sources, const std::string& section, const std::string& name,
                            bool ignore_default_section, bool chain_name_lookup);
// Every effective value, in precedence order.
std::vector<SettingValue> ResolveSettingList(const SettingSources& sources, const std::string& section,
                                             const std::string& name, bool ignore_default_section);
// A non-negated value in the default section and in no other store or section.
bool IsSetOnlyInDefaultSection(const SettingSources& sources, const std::string& section, const std::string& name);

// A missing file is no error. Errors are appended to errors.
bool ReadSettingValues(const fs::path& path, std::map<std::string, SettingValue>& values, std::vector<std::string>& errors);
// Writes the values as an indented JSON object; false with an error when the file
// cannot be opened or completely written and flushed to disk. A file the failed write
// made is removed; whatever stood at the path before is left there.
bool WriteSettingValues(const fs::path& path, const std::map<std::string, SettingValue>& values,
                        std::vector<std::string>& errors);

#endif // TVR_UTIL_SETTINGS_H
