#include <util/system.h>

#include <compat/platform.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/time.h>
#include <util/translation.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <limits>
#include <typeinfo>

namespace {
const int64_t g_process_start_time = CurrentTimeSeconds();
} // namespace

Utf8CommandLine::Utf8CommandLine(int argc, char* argv[]) : m_args(compat::CommandLineArguments(argc, argv))
{
    m_argv.reserve(m_args.size());
    for (std::string& arg : m_args) m_argv.push_back(arg.data());
}

void Utf8CommandLine::Get(int& argc, char**& argv)
{
    argc = static_cast<int>(m_args.size());
    argv = m_argv.data();
}

void PrepareProcessEnvironment()
{
    // Narrow path texts are already UTF-8 on this platform; only the console needs it.
    compat::SetConsoleUtf8();
}

std::string FormatExceptionReport(const std::exception* e, const std::string& thread_name)
{
    const std::string module = compat::ModulePath();
    if (e != nullptr) {
        const char* type_name = typeid(*e).name();
        if (*type_name == '*') ++type_name;
        return tinyformat::composeText("EXCEPTION: %s       \n%s       \n%s in %s       \n", type_name, e->what(), module,
                                       thread_name);
    }
    return tinyformat::composeText("UNKNOWN EXCEPTION       \n%s in %s       \n", module, thread_name);
}

void ReportExceptionAndContinue(const std::exception* e, const std::string& thread_name)
{
    const std::string message = FormatExceptionReport(e, thread_name);
    LogMessage("\n\n************************\n%s\n", message);
    tinyformat::composeToStream(std::cerr, "\n\n************************\n%s\n", message);
}

void runCommand(const std::string& command)
{
    if (command.empty()) return;
    try {
        const int result = compat::RunShellCommand(command);
        if (result != 0) LogMessage("runCommand error: system(%s) returned %d\n", command, result);
    } catch (const std::exception& e) {
        // Callers run this on detached threads, where an escaping exception would end
        // the process.
        LogMessage("runCommand error: %s\n", e.what());
    }
}

namespace {
struct FurtherHolder {
    const char* package;
    int start_year;
};
const char* const PACKAGE_NAME = "Tolvamere Core";
const char* const CURRENT_YEAR = "2026";
const FurtherHolder FURTHER_HOLDERS[2] = {{"Tolvamere Foundation", 2019}, {"Tolvamere Wallet", 2021}};
} // namespace

std::string BuildAttributionText(const std::string& prefix)
{
    const BilingualText holder_format = TranslateLiteral("The %s developers");
    const std::string holders = tinyformat::composeText(holder_format.translated, PACKAGE_NAME);
    std::string result = prefix + holders;
    if (holders.find(FURTHER_HOLDERS[1].package) == std::string::npos) {
        const std::string current = CURRENT_YEAR;
        std::string copy = prefix;
        const std::string range1 = tinyformat::composeText("%d-%s", FURTHER_HOLDERS[0].start_year, current);
        copy.replace(copy.find(current), current.size(), range1);
        result += "\n" + copy + tinyformat::composeText("The %s developers", FURTHER_HOLDERS[0].package);
        const std::string range2 = tinyformat::composeText("%d-%s", FURTHER_HOLDERS[1].start_year, current);
        copy.replace(copy.find(range1), range1.size(), range2);
        result += "\n" + copy + tinyformat::composeText("The %s developers", FURTHER_HOLDERS[1].package);
    }
    return result;
}

bool FileCommit(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        LogMessage("%s: fflush failed: %d\n", "FileCommit", errno);
        return false;
    }
    if (!compat::SyncFileToDisk(file)) {
        LogMessage("%s: FlushFileBuffers failed: %d\n", "FileCommit", compat::LastErrorCode());
        return false;
    }
    return true;
}

bool TruncateOpenFile(std::FILE* file, uint32_t length)
{
    return compat::SetFileLength(file, length);
}

void ReserveFileRange(std::FILE* file, uint32_t offset, uint32_t length)
{
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    std::fflush(file);
    compat::SetFileLength(file, end);
}

bool RenameOverwriting(const fs::path& src, const fs::path& dest)
{
    return compat::RenameReplacing(src.string(), dest.string());
}

bool CreateDirectoriesTolerant(const fs::path& path)
{
    try {
        return fs::create_directories(path);
    } catch (const fs::filesystem_error&) {
        if (!fs::exists(path) || !fs::is_directory(path)) throw;
    }
    return false;
}

bool IsDirectoryWritable(const fs::path& directory)
{
    const fs::path probe = directory / fs::unique_path("%%%%-%%%%-%%%%-%%%%");
    std::FILE* file = fsbridge::OpenCFile(probe, "a");
    if (file == nullptr) return false;
    std::fclose(file);
    fs::remove(probe);
    return true;
}

bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes)
{
    constexpr uint64_t kMinDiskSpace = 52428800; // 50 MiB
    const uint64_t available = fs::space(directory).available;
    return available >= kMinDiskSpace + additional_bytes;
}

std::streampos MeasureFileSize(const char* path, std::streamsize max)
{
    std::ifstream file(path, std::ios_base::in | std::ios_base::binary);
    if (!file.is_open()) return 0;
    file.ignore(max);
    return file.gcount();
}

int GetFileDescriptorLimit(int min_fd)
{
    (void)min_fd;
    return 2048;
}

bool InitializeNetworking()
{
    return true;
}

int GetProcessorCount()
{
    return compat::ProcessorCount();
}

int64_t GetProcessStartTime()
{
    return g_process_start_time;
}
