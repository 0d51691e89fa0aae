// The wallet files of test/data/wallet/, and the damaged ones among them on which the
// library's check at a wallet's open cannot end well, for the tests that open them.
#ifndef TVR_TEST_WALLET_WALLET_FIXTURE_UTIL_H
#define TVR_TEST_WALLET_WALLET_FIXTURE_UTIL_H

#include <fs.h>

#include <support/tempdir.h>

#include <string>

namespace storage_test {

// The bytes of a wallet file in test/data/wallet/.
inline std::string WalletFixture(const std::string& name)
{
    return TempDir::ReadFile(fs::path(TVR_TEST_DATA_DIR) / "wallet" / name);
}

// Files on which the library's own check of a wallet at its open cannot end well: the
// first 8 KiB of a wallet made by the tool, its first 4096 bytes replaced by random bytes
// (Python's random.Random(seed), getrandbits(8) for each) but for the library's magic
// number (bytes 12-15) and page size (bytes 20-23), as a new user would damage a file.
// Seeds 40 and 179; on the second the check asks for 2.7 GB at once, past its bound, and
// that request fails. How the check ends on them differs between runs and machines, with
// where the address space lays out the library's memory: it crashes, or the library
// rejects the file.
inline constexpr const char* DAMAGED_FILES[] = {"open_first_page_random_40.dat", "open_first_page_random_179.dat"};

// The open's error for a file whose check did not end: ended says how ("crashed").
inline std::string DamagedError(const fs::path& file, const std::string& ended)
{
    return "\"" + file.string() + "\" corrupt. The library could not finish checking it: its check " + ended +
           ". Try using the wallet tool tolvamere-wallet to salvage or restoring a backup.";
}

// The open's error for a file the library's check rejects.
inline std::string CorruptError(const fs::path& file)
{
    return "\"" + file.string() + "\" corrupt. Try using the wallet tool tolvamere-wallet to salvage or restoring a "
           "backup.";
}

// Whether error is one the open of a damaged file may give: its check crashed, or the
// library rejected the file.
inline bool IsDamagedFileError(const fs::path& file, const std::string& error)
{
    return error == DamagedError(file, "crashed") || error == CorruptError(file);
}

} // namespace storage_test

#endif // TVR_TEST_WALLET_WALLET_FIXTURE_UTIL_H
