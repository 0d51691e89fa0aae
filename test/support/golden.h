// Golden files: a test's text compared with a file under test/data/, or written to it
// when TVR_WRITE_GOLDEN=1 is set.
#ifndef TVR_TEST_SUPPORT_GOLDEN_H
#define TVR_TEST_SUPPORT_GOLDEN_H

#include <support/tempdir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// Compares text with the golden file at data_path (relative to test/data/), or rewrites
// the file. A difference is reported at its first differing line: the whole texts can be
// too long to print.
inline void ExpectGoldenText(const std::string& data_path, const std::string& text)
{
    const std::string path = std::string(TVR_TEST_DATA_DIR) + "/" + data_path;
    const char* write = std::getenv("TVR_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
        std::ofstream(path) << text;
        return;
    }
    const std::string golden = TempDir::ReadFile(path);
    if (golden == text) return;
    std::istringstream expected(golden);
    std::istringstream actual(text);
    std::string expected_line;
    std::string actual_line;
    for (int line = 1;; ++line) {
        const bool more_expected = static_cast<bool>(std::getline(expected, expected_line));
        const bool more_actual = static_cast<bool>(std::getline(actual, actual_line));
        if (!more_expected && !more_actual) break;
        if (expected_line != actual_line || more_expected != more_actual) {
            ADD_FAILURE() << path << " line " << line << ":\n  golden: " << expected_line
                          << "\n  actual: " << actual_line;
            return;
        }
    }
    // Only a final line break differs.
    ADD_FAILURE() << path << ": the texts differ in their final line break";
}

} // namespace test_support

#endif // TVR_TEST_SUPPORT_GOLDEN_H
