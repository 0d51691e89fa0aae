// Where the program's files live: the data directory, the settings file and directory
// locks.
#include <util/system.h>

#include <chainparamsbase.h>
#include <compat/platform.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <cassert>
#include <memory>
#include <stdexcept>

namespace {

// Taken before the options manager's mutex, never after it.
std::recursive_mutex g_dir_cache_mutex;
fs::path g_cached_base_dir;
fs::path g_cached_net_dir;
fs::path g_cached_blocks_dir;

std::mutex g_dir_locks_mutex;
std::map<std::string, std::unique_ptr<fsbridge::ExclusiveFileLock>> g_dir_locks;

// One key for every spelling of a lock file's directory: two keys for one file would
// have this process lock against itself.
std::string DirectoryLockKey(const fs::path& directory, const std::string& name)
{
    return (fsbridge::ResolvedPath(directory) / name).string();
}

// "-datadir"-style text made absolute; empty when it names no existing directory.
fs::path ExistingDirectory(const std::string& text)
{
    const fs::path path = fs::absolute(text);
    return fs::is_directory(path) ? path : fs::path();
}

} // namespace

bool IsDataDirOptionValid()
{
    const std::string datadir = g_options.GetStringOption("-datadir", "");
    return datadir.empty() || fs::is_directory(fs::absolute(datadir));
}

fs::path GetDataDirectory(bool net_specific)
{
    std::lock_guard<std::recursive_mutex> lock(g_dir_cache_mutex);
    fs::path& cached = net_specific ? g_cached_net_dir : g_cached_base_dir;
    // Returned by value: another thread may clear the cache at any time.
    if (!cached.empty()) return cached;

    fs::path path;
    const std::string datadir = g_options.GetStringOption("-datadir", "");
    if (!datadir.empty()) {
        path = ExistingDirectory(datadir);
        if (path.empty()) return {};
    } else {
        path = GetDefaultDataDirectory();
    }
    if (net_specific && !GetBaseChainParams().DataDir().empty()) path /= GetBaseChainParams().DataDir();
    if (fs::create_directories(path)) fs::create_directories(path / "wallets");
    cached = StripTrailingDotElements(path);
    return cached;
}

fs::path GetBlocksDirectory()
{
    std::lock_guard<std::recursive_mutex> lock(g_dir_cache_mutex);
    if (!g_cached_blocks_dir.empty()) return g_cached_blocks_dir;
    fs::path path;
    if (g_options.IsOptionSet("-blocksdir")) {
        path = ExistingDirectory(g_options.GetStringOption("-blocksdir", ""));
        if (path.empty()) return {};
    } else {
        path = GetDataDirectory(false);
    }
    if (!GetBaseChainParams().DataDir().empty()) path /= GetBaseChainParams().DataDir();
    path /= "blocks";
    fs::create_directories(path);
    g_cached_blocks_dir = StripTrailingDotElements(path);
    return g_cached_blocks_dir;
}

void ClearDataDirectoryCache()
{
    std::lock_guard<std::recursive_mutex> lock(g_dir_cache_mutex);
    g_cached_base_dir.clear();
    g_cached_net_dir.clear();
    g_cached_blocks_dir.clear();
}

fs::path ResolvePathInDataDir(const fs::path& path, bool net_specific)
{
    if (path.is_absolute()) return path;
    return fs::absolute(path, GetDataDirectory(net_specific));
}

fs::path ConfigFilePath(const std::string& name)
{
    return ResolvePathInDataDir(fs::path(name), /*net_specific=*/false);
}

fs::path GetSpecialFolder(bool create)
{
    const std::string folder = compat::UserDataFolder(create);
    if (folder.empty()) {
        LogMessage("Could not obtain the user's data folder (XDG_DATA_HOME or HOME/.local/share).\n");
        return {};
    }
    return fs::path(folder);
}

fs::path GetDefaultDataDirectory()
{
    return GetSpecialFolder(/*create=*/true) / "Tolvamere";
}

fs::path StripTrailingDotElements(const fs::path& path)
{
    fs::path result = path;
    // A trailing separator reads as a last element "." (or an empty one), like "x/.".
    while ((result.filename() == "." || result.filename().empty()) && result.has_parent_path() &&
           result.parent_path() != result) {
        result = result.parent_path();
    }
    assert(fs::equivalent(result, path));
    return result;
}

void StoreOrLogErrors(const std::vector<std::string>& texts, std::vector<std::string>* errors)
{
    for (const std::string& text : texts) {
        if (errors) {
            errors->push_back(text);
        } else {
            LogMessage("%s\n", text);
        }
    }
}

bool OptionsManager::GetSettingsFilePath(fs::path* out, bool temp) const
{
    if (IsOptionNegated("-settings")) return false;
    if (out) {
        std::string name = GetStringOption("-settings", "settings.json");
        if (temp) name += ".tmp";
        *out = ResolvePathInDataDir(fs::path(name), /*net_specific=*/true);
    }
    return true;
}

bool OptionsManager::LoadSettingsFile(std::vector<std::string>* errors)
{
    fs::path path;
    if (!GetSettingsFilePath(&path, false)) return true; // switched off
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stores.rw_settings.clear();
    std::vector<std::string> read_errors;
    if (!ReadSettingValues(path, m_stores.rw_settings, read_errors)) {
        StoreOrLogErrors(read_errors, errors);
        return false;
    }
    for (const auto& setting : m_stores.rw_settings) {
        std::string section;
        std::string key = setting.first;
        SplitOptionEntry(section, key, /*value=*/"");
        if (!GetOptionFlags("-" + key)) LogMessage("Ignoring unknown rw_settings value %s\n", setting.first);
    }
    return true;
}

bool OptionsManager::SaveSettingsFile(std::vector<std::string>* errors) const
{
    fs::path path, path_tmp;
    if (!GetSettingsFilePath(&path, false) || !GetSettingsFilePath(&path_tmp, true)) {
        throw std::logic_error("Attempt to write settings file when dynamic settings are disabled.");
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> write_errors;
    if (!WriteSettingValues(path_tmp, m_stores.rw_settings, write_errors)) {
        // The settings file itself is untouched; the writer removed a broken temporary
        // file it made, and nothing else.
        StoreOrLogErrors(write_errors, errors);
        return false;
    }
    if (!RenameOverwriting(path_tmp, path)) {
        StoreOrLogErrors({tinyformat::composeText("Failed renaming settings file %s to %s\n", path_tmp.string(), path.string())},
                         errors);
        return false;
    }
    return true;
}

bool OptionsManager::InitSettingsFile(std::string& error)
{
    if (!GetSettingsFilePath()) return true;
    std::vector<std::string> errors;
    if (!LoadSettingsFile(&errors)) {
        error = tinyformat::composeText("Failed loading settings file:\n- %s\n", JoinTexts(errors, "\n- "));
        return false;
    }
    if (!SaveSettingsFile(&errors)) {
        error = tinyformat::composeText("Failed saving settings file:\n- %s\n", JoinTexts(errors, "\n- "));
        return false;
    }
    return true;
}

bool AcquireDirectoryLock(const fs::path& directory, const std::string& name, bool probe_only, std::string* reason)
{
    std::lock_guard<std::mutex> lock(g_dir_locks_mutex);
    const fs::path lock_path = directory / name;
    const std::string key = DirectoryLockKey(directory, name);
    if (g_dir_locks.count(key)) return true; // held by this process already

    // The lock needs an existing file; create it when missing.
    if (std::FILE* file = fsbridge::OpenRegularCFile(lock_path, "a")) std::fclose(file);
    auto file_lock = std::make_unique<fsbridge::ExclusiveFileLock>(lock_path);
    if (!file_lock->TryAcquire()) {
        LogMessage("ERROR: %s\n", tinyformat::composeText("Error while attempting to lock directory %s: %s", directory.string(),
                                                        file_lock->Reason()));
        if (reason != nullptr) *reason = file_lock->Reason();
        return false;
    }
    if (!probe_only) g_dir_locks.emplace(key, std::move(file_lock));
    return true;
}

void ReleaseDirectoryLock(const fs::path& directory, const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_dir_locks_mutex);
    g_dir_locks.erase(DirectoryLockKey(directory, name));
}

void ReleaseAllDirectoryLocks()
{
    std::lock_guard<std::mutex> lock(g_dir_locks_mutex);
    g_dir_locks.clear();
}
