// Process set-up and system helpers.
#ifndef TVR_UTIL_SYSTEM_H
#define TVR_UTIL_SYSTEM_H

#include <fs.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <ios>
#include <limits>
#include <string>
#include <vector>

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
