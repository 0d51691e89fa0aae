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
// number (bytes 12-15) and page size (bytes 20-23), as a new user would damage a file. On
// the first (seed 40) the check aborts the process it runs in ("free(): invalid
// pointer"); on the second (seed 179) it asks for 2.7 GB at once, then takes memory until
// the machine has none. why: how the open says the check ended.
struct DamagedFile {
    const char* fixture;
    const char* why;
};
inline constexpr DamagedFile DAMAGED_FILES[] = {
    {"open_verifier_aborts.dat", "crashed"},
    {"open_verifier_eats_memory.dat", "was stopped after it used more than 256 MiB of memory"},
};

// The open's error for a file whose check ended as why says.
inline std::string DamagedError(const fs::path& file, const std::string& why)
{
    return "\"" + file.string() + "\" corrupt. The library could not finish checking it: its check " + why +
           ". Try using the wallet tool tolvamere-wallet to salvage or restoring a backup.";
}

} // namespace storage_test

#endif // TVR_TEST_WALLET_WALLET_FIXTURE_UTIL_H
