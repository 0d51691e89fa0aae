// The options manager (registration, command line, configuration and settings files,
// help text, network selection), the data directory and directory locks, and process
// set-up and system helpers.
#ifndef TVR_UTIL_SYSTEM_H
#define TVR_UTIL_SYSTEM_H

#include <fs.h>
#include <util/settings.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <ios>
#include <istream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The group of an option in the help text; the order of the groups.
enum class OptionCategory {
    GENERAL = 0,
    CONNECTION = 1,
    WALLET = 2,
    WALLET_DEBUG = 3,
    ZEROMQ = 4,
    DEBUGGING = 5,
    CHAIN_SELECTION = 6,
    NODE_RELAY = 7,
    BLOCK_CREATION = 8,
    RPC_SERVER = 9,
    USER_INTERFACE = 10,
    COMMANDS = 11,
    REGISTER_COMMANDS = 12,
    HIDDEN = 13, // never listed
};

enum OptionFlags : unsigned int {
    OPTION_NEGATABLE = 0x001,   // may be negated with "no"
    OPTION_INTEGER = 0x002,
    OPTION_TEXT = 0x004,
    OPTION_DEBUG_ONLY = 0x100,  // listed only with -help-debug
    OPTION_NETWORK_ONLY = 0x200, // the configuration's default section counts only on main
    OPTION_SENSITIVE = 0x400,   // never logged
};

struct OptionInfo {
    std::string help_param; // "=<dir>", or empty
    std::string help_text;
    unsigned int flags;
};

struct ConfigSectionInfo {
    std::string name;
    std::string file;
    int line;
};

// The store key of an option name: without its leading "-".
std::string OptionKey(const std::string& name);
// Turns one option entry into a stored value: a "section." prefix moves into section,
// and a "no" prefix makes a negation (false), or true for a double negation.
SettingValue SplitOptionEntry(std::string& section, std::string& key, const std::string& value);

template <typename Map>
const typename Map::mapped_type* LookupKey(const Map& map, const std::string& key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The program's one holder of options. Every operation holds the manager's recursive
// mutex for its whole run.
class OptionsManager
{
public:
    OptionsManager() = default;
    OptionsManager(const OptionsManager&) = delete;
    OptionsManager& operator=(const OptionsManager&) = delete;

    // ---- Registry
    // name may carry its parameter text ("-wallet=<wallet-name>").
    void AddOption(const std::string& name, const std::string& help_text, unsigned int flags, OptionCategory category);
    void AddHiddenOptions(const std::vector<std::string>& names);
    // The flags from the lowest category that holds the name (with its "-").
    std::optional<unsigned int> GetOptionFlags(const std::string& name) const;

    // ---- Command line
    // Options come before the first argument that is not one; parsing stops there.
    bool ParseCommandLine(int argc, const char* const argv[], std::string& error);

    // ---- Network section
    void SelectNetworkSection(const std::string& network);
    bool UsesDefaultSection(const std::string& name) const;
    // The chosen network's name; throws std::runtime_error when more than one is chosen.
    std::string GetChainSelection() const;

    // ---- Values
    SettingValue GetMergedValue(const std::string& name) const;
    std::vector<SettingValue> GetOptionValues(const std::string& name) const;
    std::vector<std::string> GetOptionList(const std::string& name) const;
    bool IsOptionSet(const std::string& name) const;
    bool IsOptionNegated(const std::string& name) const;
    std::string GetStringOption(const std::string& name, const std::string& default_value) const;
    int64_t GetIntOption(const std::string& name, int64_t default_value) const;
    bool GetBoolOption(const std::string& name, bool default_value) const;
    void ForceOption(const std::string& name, const std::string& value);
    void ClearForcedOption(const std::string& name);
    // A read-write setting, as the settings file would hold it; null removes it.
    void SetReadWriteSetting(const std::string& name, const SettingValue& value);
    bool SetOptionIfUnset(const std::string& name, const std::string& value);
    bool SetBoolOptionIfUnset(const std::string& name, bool value);
    // Network-only options given only in the configuration's default section, where
    // the selected (non-main) network disregards them.
    std::set<std::string> ListMisplacedNetworkOptions() const;
    void LogOptions() const;

    // ---- Configuration files
    bool ParseConfigStream(std::istream& stream, const std::string& filename, std::string& error,
                           bool ignore_invalid_keys = false);
    bool LoadConfigFiles(std::string& error, bool ignore_invalid_keys = false);
    std::list<ConfigSectionInfo> ListUnknownSections() const;

    // ---- Help
    std::string BuildHelpText() const;

    // ---- Settings file
    bool GetSettingsFilePath(fs::path* out = nullptr, bool temp = false) const;
    bool LoadSettingsFile(std::vector<std::string>* errors = nullptr);
    bool SaveSettingsFile(std::vector<std::string>* errors = nullptr) const;
    bool InitSettingsFile(std::string& error);

private:
    std::size_t CollectIncludes(const std::string& network, std::size_t skip, std::vector<std::string>& names) const;
    void LogOptionGroup(const std::string& prefix, const std::string& section,
                        const std::map<std::string, std::vector<SettingValue>>& values) const;

    mutable std::recursive_mutex m_mutex;
    SettingSources m_stores;
    std::string m_selected_network;
    std::set<std::string> m_network_only;
    std::map<OptionCategory, std::map<std::string, OptionInfo>> m_registry;
    std::list<ConfigSectionInfo> m_seen_sections;
};

extern OptionsManager g_options;

// ---- Help options and layout

void RegisterHelpOptions(OptionsManager& manager);
bool IsHelpRequested(const OptionsManager& manager);
std::string FormatHelpGroup(const std::string& title);
std::string FormatHelpOption(const std::string& option, const std::string& message);

// ---- Data directory

// True when "-datadir" is unset, empty, or names an existing directory.
bool IsDataDirOptionValid();
// The base (false) or network-specific (true) data directory, created on first use
// (with "wallets" when freshly created); empty when "-datadir" names no directory.
fs::path GetDataDirectory(bool net_specific = true);
fs::path GetBlocksDirectory();
void ClearDataDirectoryCache();
// Absolute paths unchanged; others placed in the data directory.
fs::path ResolvePathInDataDir(const fs::path& path, bool net_specific = true);
fs::path ConfigFilePath(const std::string& name);
fs::path GetDefaultDataDirectory();
// The user's application-data folder; empty (after a log line) when it cannot be found.
fs::path GetSpecialFolder(bool create);
// Drops trailing "." elements and separators.
fs::path StripTrailingDotElements(const fs::path& path);

// Appends the texts to errors when given, else logs each.
void StoreOrLogErrors(const std::vector<std::string>& texts, std::vector<std::string>* errors);

// ---- Directory locks

// An exclusive lock on directory/name that this process holds until released;
// probe_only releases it at once. Never waits, and locks nothing but a regular file.
// Every spelling of one directory (a link, "..", a trailing separator) is one lock. On
// failure reason, when given, receives the system's text.
bool AcquireDirectoryLock(const fs::path& directory, const std::string& name, bool probe_only = false,
                          std::string* reason = nullptr);
void ReleaseDirectoryLock(const fs::path& directory, const std::string& name);
void ReleaseAllDirectoryLocks();

// ---- Process set-up

// The process's arguments as UTF-8 texts with an argv-style array over them, valid
// while the object lives.
class Utf8CommandLine
{
public:
    Utf8CommandLine(int argc, char* argv[]);
    Utf8CommandLine(const Utf8CommandLine&) = delete;
    Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

    void Get(int& argc, char**& argv);

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
};

// Console code pages and path conversion, once at start before any path is made.
void PrepareProcessEnvironment();

// The report of an exception that reached the top of a thread (e may be null for one
// that is not a standard exception).
std::string FormatExceptionReport(const std::exception* e, const std::string& thread_name);
// Logs the report and writes it to standard error, then returns.
void ReportExceptionAndContinue(const std::exception* e, const std::string& thread_name);

// Runs a shell command and waits for it; a non-zero result is logged. Never throws, so
// it may run on a thread of its own.
void runCommand(const std::string& command);

std::string BuildAttributionText(const std::string& prefix);

// ---- Files and directories

// Flushes the handle's buffers and the system's buffers of the file to the device.
bool FileCommit(std::FILE* file);
bool TruncateOpenFile(std::FILE* file, uint32_t length);
// Sets the end of file at offset + length.
void ReserveFileRange(std::FILE* file, uint32_t offset, uint32_t length);
bool RenameOverwriting(const fs::path& src, const fs::path& dest);
// Creates the path and its parents; true when the final directory was created. An
// existing directory is no error; anything else that is in the way is.
bool CreateDirectoriesTolerant(const fs::path& path);
bool IsDirectoryWritable(const fs::path& directory);
// At least 50 MiB plus additional_bytes available in the directory's volume.
bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes = 0);
// The file's size when below max, else max; 0 for a file that cannot be opened.
std::streampos MeasureFileSize(const char* path, std::streamsize max = std::numeric_limits<std::streamsize>::max());

// ---- Machine and process

int GetFileDescriptorLimit(int min_fd);
bool InitializeNetworking();
int GetProcessorCount();
// Seconds since 1970 at which the program's globals were initialised.
int64_t GetProcessStartTime();

#endif // TVR_UTIL_SYSTEM_H
