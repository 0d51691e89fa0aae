#include <util/settings.h>

#include <compat/platform.h>
#include <tinyformat.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

// Visits, in precedence order, every store that has an entry for name.
void VisitSources(const SettingSources& sources, const std::string& section, const std::string& name,
                  const std::function<void(util::SettingsSpan, SettingSource)>& visit)
{
    if (auto it = sources.forced.find(name); it != sources.forced.end()) {
        visit(util::SettingsSpan(it->second), SettingSource::FORCED);
    }
    if (auto it = sources.command_line.find(name); it != sources.command_line.end()) {
        visit(util::SettingsSpan(it->second), SettingSource::COMMAND_LINE);
    }
    if (auto it = sources.rw_settings.find(name); it != sources.rw_settings.end()) {
        visit(util::SettingsSpan(it->second), SettingSource::READ_WRITE);
    }
    if (!section.empty()) {
        if (auto sec = sources.config_sections.find(section); sec != sources.config_sections.end()) {
            if (auto it = sec->second.find(name); it != sec->second.end()) {
                visit(util::SettingsSpan(it->second), SettingSource::CONFIG_NETWORK_SECTION);
            }
        }
    }
    if (auto sec = sources.config_sections.find(""); sec != sources.config_sections.end()) {
        if (auto it = sec->second.find(name); it != sec->second.end()) {
            visit(util::SettingsSpan(it->second), SettingSource::CONFIG_DEFAULT_SECTION);
        }
    }
}

bool IsConfigSource(SettingSource source)
{
    return source == SettingSource::CONFIG_NETWORK_SECTION || source == SettingSource::CONFIG_DEFAULT_SECTION;
}

} // namespace

SettingValue ResolveSetting(const SettingSources& sources, const std::string& section, const std::string& name,
                            bool ignore_default_section, bool chain_name_lookup)
{
    SettingValue result;
    bool done = false;
    VisitSources(sources, section, name, [&](util::SettingsSpan span, SettingSource source) {
        if (done) return;
        // A default-section negation still applies when values there are disregarded.
        if (ignore_default_section && source == SettingSource::CONFIG_DEFAULT_SECTION && !span.last_negated()) return;
        // A negated network switch never decides the chain; the next store does.
        if (chain_name_lookup && span.last_negated()) return;
        if (!span.empty()) {
            // The configuration file's first value wins, elsewhere the last.
            result = (IsConfigSource(source) && !chain_name_lookup) ? *span.begin() : *(span.end() - 1);
            done = true;
        } else if (span.last_negated()) {
            result = false;
            done = true;
        }
    });
    return result;
}

std::vector<SettingValue> ResolveSettingList(const SettingSources& sources, const std::string& section,
                                             const std::string& name, bool ignore_default_section)
{
    std::vector<SettingValue> result;
    bool done = false;
    bool prev_negated_empty = false;
    VisitSources(sources, section, name, [&](util::SettingsSpan span, SettingSource source) {
        // Configuration values come back after a command line whose negation was
        // followed by new values.
        const bool revive = IsConfigSource(source) && !prev_negated_empty;
        if (ignore_default_section && source == SettingSource::CONFIG_DEFAULT_SECTION) return;
        if (!done || revive) {
            for (const SettingValue* v = span.begin(); v != span.end(); ++v) {
                if (v->isArray()) {
                    for (const SettingValue& element : v->getValues()) result.push_back(element);
                } else {
                    result.push_back(*v);
                }
            }
        }
        done = done || span.negation_count() > 0 || source == SettingSource::FORCED;
        prev_negated_empty = prev_negated_empty || (span.last_negated() && result.empty());
    });
    return result;
}

bool IsSetOnlyInDefaultSection(const SettingSources& sources, const std::string& section, const std::string& name)
{
    bool has_default = false;
    bool has_other = false;
    VisitSources(sources, section, name, [&](util::SettingsSpan span, SettingSource source) {
        if (source == SettingSource::CONFIG_DEFAULT_SECTION) {
            if (!span.empty()) has_default = true;
        } else if (!span.empty()) {
            has_other = true;
        }
    });
    return has_default && !has_other;
}

bool ReadSettingValues(const fs::path& path, std::map<std::string, SettingValue>& values, std::vector<std::string>& errors)
{
    values.clear();
    errors.clear();
    fsbridge::ifstream file(path);
    if (!file.is_open()) return true; // a missing settings file is no error

    std::string text;
    bool read_failed = false;
    try {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // The stream buffer reports some read errors (such as a directory) by throwing.
        read_failed = true;
    }
    if (read_failed) {
        errors.push_back(tinyformat::composeText("Failed reading settings file %s", path.string()));
        return false;
    }
    SettingValue in;
    if (!in.read(text)) {
        errors.push_back(tinyformat::composeText("Unable to parse settings file %s", path.string()));
        return false;
    }
    if (file.fail() || file.bad()) {
        errors.push_back(tinyformat::composeText("Failed reading settings file %s", path.string()));
        return false;
    }
    file.close();
    if (!in.isObject()) {
        errors.push_back(tinyformat::composeText("Found non-object value %s in settings file %s", in.write(), path.string()));
        return false;
    }
    const std::vector<std::string>& keys = in.getKeys();
    const std::vector<SettingValue>& vals = in.getValues();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!values.emplace(keys[i], vals[i]).second) {
            errors.push_back(tinyformat::composeText("Found duplicate key %s in settings file %s", keys[i], path.string()));
        }
    }
    return errors.empty();
}

bool WriteSettingValues(const fs::path& path, const std::map<std::string, SettingValue>& values,
                        std::vector<std::string>& errors)
{
    SettingValue out(SettingValue::VOBJ);
    for (const auto& entry : values) out.__pushKV(entry.first, entry.second);
    const std::string text = out.write(/*prettyIndent=*/1, /*indentLevel=*/4) + "\n";

    // What stands at the path already is written over but never removed: only a file
    // this write made goes again when the write fails.
    std::FILE* file = fsbridge::OpenCFile(path, "wx");
    const bool made = file != nullptr;
    if (file == nullptr) file = fsbridge::OpenCFile(path, "w");
    if (file == nullptr) {
        errors.push_back(tinyformat::composeText("Error: Unable to open settings file %s for writing", path.string()));
        return false;
    }
    // A short write (a full disk) must be seen here, or the caller would put a broken
    // file in place of the good one.
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fflush(file) == 0 && ok;
    ok = compat::SyncFileToDisk(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        errors.push_back(tinyformat::composeText("Failed writing settings file %s", path.string()));
        if (made) {
            boost::system::error_code ignored;
            fs::remove(path, ignored);
        }
        return false;
    }
    return true;
}
