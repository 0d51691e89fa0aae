// The thread checker's lock-order check over Berkeley DB: the library calls our error
// callback inside its own calls, and the wallet environment's callback takes a mutex of
// ours there. A suppression of the library's own latch orders that is too wide (its whole
// module, say) hides an inversion between that mutex and another of ours, since the
// callback's stack runs through the library. The check runs such an inversion in a child
// with the suppressions that CI uses.
#include <support/scoped_env.h>
#include <support/tempdir.h>

#include <db_cxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// GCC names the thread checker by a macro, clang by a feature.
#if defined(__SANITIZE_THREAD__)
#define TVR_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TVR_THREAD_CHECKER 1
#endif
#endif

#if defined(TVR_THREAD_CHECKER)
namespace {

using test_support::ScopedEnv;

// The wallet environment's shape: the callback finds its owner through the handle and
// keeps the message under the owner's mutex.
struct KeptMessages {
    std::mutex mutex;
    std::vector<std::string> messages;
};

void KeepMessageUnderOurMutex(const DbEnv* dbenv, const char* prefix, const char* message)
{
    auto* kept = static_cast<KeptMessages*>(dbenv->get_app_private());
    std::lock_guard<std::mutex> lock(kept->mutex);
    kept->messages.emplace_back(message);
}

// Opens a damaged data file while holding one mutex of ours, so that the library's error
// callback takes the other inside the library, and then takes the two the other way round.
[[noreturn]] void InvertTheOrderThroughTheErrorCallback(const TempDir& dir)
{
    std::ofstream(dir.path() / "damaged.dat") << std::string(4096, 'x');
    KeptMessages kept;
    std::mutex outer;
    int result = 0;
    {
        DbEnv env(DB_CXX_NO_EXCEPTIONS);
        env.set_app_private(&kept);
        env.set_errcall(KeepMessageUnderOurMutex);
        if (env.open(dir.path().string().c_str(),
                     DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_PRIVATE,
                     0600) != 0) {
            std::exit(3);
        }
        {
            std::lock_guard<std::mutex> lock(outer);
            Db db(&env, 0);
            if (db.open(nullptr, "damaged.dat", "main", DB_BTREE, DB_THREAD, 0600) == 0) result = 4;
            db.close(0);
        }
        {
            std::lock_guard<std::mutex> lock(kept.mutex);
            if (kept.messages.empty()) result = 5;
            std::lock_guard<std::mutex> inner(outer);
        }
        env.close(0);
    }
    std::exit(result);
}

} // namespace
#endif

TEST(LockOrderCheckTest, AnInversionThroughABerkeleyDbCallbackIsReported)
{
#if !defined(TVR_THREAD_CHECKER)
    GTEST_SKIP() << "the lock-order check comes with the ThreadSanitizer build";
#else
    TempDir dir;
    // The child starts anew (the thread checker reads its options at start) with CI's
    // suppressions, and reports instead of stopping at the first report.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const ScopedEnv tsan_options("TSAN_OPTIONS", std::string(tsan ? tsan : "") +
                                                     ":halt_on_error=0:suppressions=" TVR_TEST_DATA_DIR
                                                     "/../../.ci/tsan.supp");
    EXPECT_EXIT(InvertTheOrderThroughTheErrorCallback(dir), [](int status) { return status != 0; },
                "lock-order-inversion \\(potential deadlock\\).*KeepMessageUnderOurMutex");
#endif
}
