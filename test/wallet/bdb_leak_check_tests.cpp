// The sanitizer build's leak check over Berkeley DB: a record buffer that the library
// allocates for the caller (DB_DBT_MALLOC) and that the caller never frees may hold a key.
// Its stack runs through the library, so a suppression of the library's own leaks that
// is too wide (its whole module, say) hides it. The check runs the leak checker on such a
// buffer with the suppressions that CI uses.
#include <support/scoped_env.h>
#include <support/tempdir.h>

#include <db_cxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
namespace {

using test_support::ScopedEnv;

// Reads one record of an unusual size with DB_DBT_MALLOC on a thread of its own, whose
// stack goes with it, drops the buffer and exits, so that the leak checker runs with no
// pointer to the buffer left anywhere.
[[noreturn]] void DropARecordBuffer(const TempDir& dir)
{
    int result = 0;
    std::thread([&] {
        Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
        if (db.open(nullptr, (dir.path() / "probe.dat").string().c_str(), "main", DB_BTREE, DB_CREATE, 0600) != 0) {
            result = 3;
            return;
        }
        std::string key = "key", value(4133, 'k');
        Dbt stored_key(key.data(), static_cast<u_int32_t>(key.size()));
        Dbt stored_value(value.data(), static_cast<u_int32_t>(value.size()));
        Dbt read;
        read.set_flags(DB_DBT_MALLOC);
        if (db.put(nullptr, &stored_key, &stored_value, 0) != 0 || db.get(nullptr, &stored_key, &read, 0) != 0 ||
            read.get_size() != value.size()) {
            result = 4;
        }
        db.close(0);
    }).join();
    boost::filesystem::remove_all(dir.path());
    std::exit(result);
}

} // namespace
#endif

TEST(LeakCheckTest, ADroppedRecordBufferOfTheLibraryIsReported)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker comes with the AddressSanitizer build";
#else
    TempDir dir;
    // The child starts anew (the leak checker reads its options at start) with CI's
    // suppressions, and reports instead of aborting.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const ScopedEnv asan_options("ASAN_OPTIONS",
                                 std::string(asan ? asan : "") + ":detect_leaks=1:abort_on_error=0");
    const ScopedEnv lsan_options("LSAN_OPTIONS",
                                 "suppressions=" TVR_TEST_DATA_DIR "/../../.ci/lsan.supp");
    EXPECT_EXIT(DropARecordBuffer(dir), [](int status) { return status != 0; },
                "Direct leak of 4133 byte\\(s\\) in 1 object\\(s\\)");
#endif
}
