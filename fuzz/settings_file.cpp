// Settings-file bytes through the reader. Bad files are refused with an error; what it
// accepts writes back and reads again to the same values.
#include <fs.h>
#include <util/settings.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

fs::path g_dir;

void RemoveDirectory()
{
    boost::system::error_code ec;
    fs::remove_all(g_dir, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = fs::temp_directory_path() / fs::unique_path("tvr-fuzz-settings-%%%%-%%%%-%%%%");
    fs::create_directories(g_dir);
    std::atexit(RemoveDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path path = g_dir / "settings.json";
    {
        std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Check(file.good());
    }
    std::map<std::string, SettingValue> values;
    std::vector<std::string> errors;
    if (!ReadSettingValues(path, values, errors)) {
        Check(!errors.empty());
        return 0;
    }
    Check(errors.empty());

    const fs::path copy = g_dir / "settings-copy.json";
    Check(WriteSettingValues(copy, values, errors));
    std::map<std::string, SettingValue> back;
    Check(ReadSettingValues(copy, back, errors));
    Check(back.size() == values.size());
    for (auto a = values.begin(), b = back.begin(); a != values.end(); ++a, ++b) {
        Check(a->first == b->first);
        Check(a->second.write() == b->second.write());
    }
    return 0;
}
