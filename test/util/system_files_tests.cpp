/*
 * Checks what the utility code does on disk: finding and creating data directories, loading and
 * saving the settings file, and taking directory locks. The fixtures point the process-wide
 * -datadir option at a temporary directory; the resolved path is cached, so the tests clear the
 * cache when they switch directory or network. Settings are written to a temporary twin that is
 * then renamed over the real file, and the failure tests break each of those steps in turn. Locks
 * are examined from a child process, because the holder's own attempts succeed again.
 */
#include <util/system.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <support/bounded_child.h>
#include <support/path_cases.h>
#include <support/tempdir.h>

#include "util/file_lock_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Points the process-wide options at a temporary data directory.
struct DataDirTest : public ::testing::Test {
    TempDir dir;
    // Sets the option and drops the cached path together; without the second step GetDataDirectory
    // could still return the previous directory. An empty text brings back the default location.
    void UseDataDir(const std::string& text)
    {
        g_options.ForceOption("-datadir", text);
        ClearDataDirectoryCache();
    }
    void SetUp() override
    {
        UseDataDir(dir.path().string());
        // The chosen network is process-wide too, and a test may leave another one selected, so
        // each test starts from main.
        SelectBaseChainParams(ChainName::MAIN);
    }
    void TearDown() override { UseDataDir(""); }
};

TEST_F(DataDirTest, MainAndNetworkDirectories)
{
    EXPECT_TRUE(IsDataDirOptionValid());
    EXPECT_EQ(GetDataDirectory(false), dir.path());
    EXPECT_EQ(GetDataDirectory(true), dir.path()); // main uses the directory itself
    // An existing directory gets no "wallets" of its own.
    EXPECT_FALSE(fs::exists(dir.path() / "wallets"));

    SelectBaseChainParams(ChainName::TESTNET);
    // The cached path depends on the network, so it has to be dropped after each switch.
    ClearDataDirectoryCache();
    EXPECT_EQ(GetDataDirectory(true), dir.path() / "testnet4");
    // Freshly created: it gets its "wallets" sub-directory.
    EXPECT_TRUE(fs::is_directory(dir.path() / "testnet4" / "wallets"));
    SelectBaseChainParams(ChainName::SIGNET);
    ClearDataDirectoryCache();
    EXPECT_EQ(GetDataDirectory(true), dir.path() / "signet");
    SelectBaseChainParams(ChainName::REGTEST);
    ClearDataDirectoryCache();
    EXPECT_EQ(GetDataDirectory(true), dir.path() / "regtest");
    // The blocks directory lies under the network's directory, and asking for it creates it.
    EXPECT_EQ(GetBlocksDirectory(), dir.path() / "regtest" / "blocks");
    EXPECT_TRUE(fs::is_directory(dir.path() / "regtest" / "blocks"));

    // The flag chooses between the network's directory and the base directory. An absolute path is
    // returned unchanged whatever the flag says.
    EXPECT_EQ(ResolvePathInDataDir("x.json", true), dir.path() / "regtest" / "x.json");
    EXPECT_EQ(ResolvePathInDataDir("sub/x.json", false), dir.path() / "sub/x.json");
    EXPECT_EQ(ResolvePathInDataDir("/abs/x", true), fs::path("/abs/x"));
    // The configuration file is looked for in the base directory even while regtest is selected.
    EXPECT_EQ(ConfigFilePath("tolvamere.conf"), dir.path() / "tolvamere.conf");
}

TEST_F(DataDirTest, TrailingSeparatorsAndMissingDirectories)
{
    // Trailing "." elements and separators are stripped, so these spellings compare equal to the
    // plain path.
    UseDataDir(dir.path().string() + "/./");
    EXPECT_EQ(GetDataDirectory(false), dir.path());
    UseDataDir(dir.path().string() + "//");
    EXPECT_EQ(GetDataDirectory(false), dir.path());

    const fs::path missing = dir.path() / "later";
    UseDataDir(missing.string());
    EXPECT_FALSE(IsDataDirOptionValid());
    EXPECT_TRUE(GetDataDirectory(false).empty());
    EXPECT_FALSE(fs::exists(missing)); // nothing is created for a missing -datadir
    fs::create_directories(missing);
    EXPECT_TRUE(IsDataDirOptionValid());
    EXPECT_EQ(GetDataDirectory(false), missing); // the failure was not cached

    // An existing path is not enough: it has to be a directory.
    const fs::path file = dir.WriteFile("afile", "");
    UseDataDir(file.string());
    EXPECT_FALSE(IsDataDirOptionValid());
}

TEST_F(DataDirTest, DefaultDirectory)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied at once, because setenv may invalidate the pointer that getenv returned.
    // After that the pointer serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    // Moves the default location into the temporary directory, so the test does not create
    // anything in the user's real one.
    setenv("XDG_DATA_HOME", (dir.path() / "xdg").string().c_str(), 1);
    UseDataDir("");
    EXPECT_EQ(GetDefaultDataDirectory(), dir.path() / "xdg" / "Tolvamere");
    const fs::path base = GetDataDirectory(false);
    EXPECT_EQ(base, dir.path() / "xdg" / "Tolvamere");
    EXPECT_TRUE(fs::is_directory(base / "wallets")); // created on first use
    if (old) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        // An absent variable is not the same as an empty one, so it is removed again.
        unsetenv("XDG_DATA_HOME");
    }
}

TEST(StripTrailingDotElementsTest, Paths)
{
    TempDir dir;
    EXPECT_EQ(StripTrailingDotElements(dir.path() / "."), dir.path());
    // A trailing separator leaves an empty last element in the path, which has to be stripped like
    // a "." element.
    EXPECT_EQ(StripTrailingDotElements(fs::path(dir.path().string() + "/")), dir.path());
    EXPECT_EQ(StripTrailingDotElements(fs::path(dir.path().string() + "/./.")), dir.path());
    EXPECT_EQ(StripTrailingDotElements(dir.path()), dir.path());
}

// Options under test go to a manager of the fixture's own, while the data directory still comes
// from g_options through the base class.
struct SettingsFileTest : public DataDirTest {
    OptionsManager m;
    void SetUp() override
    {
        DataDirTest::SetUp();
        m.AddOption("-settings=<file>", "", OPTION_NEGATABLE | OPTION_TEXT, OptionCategory::GENERAL);
        m.AddOption("-wallet=<name>", "", OPTION_NEGATABLE | OPTION_TEXT, OptionCategory::GENERAL);
    }
    bool Parse(std::vector<const char*> args)
    {
        // The parser expects the layout of main's arguments, with the program name first. The
        // vector is a copy, so the caller's list is not changed.
        args.insert(args.begin(), "p");
        std::string error;
        return m.ParseCommandLine(static_cast<int>(args.size()), args.data(), error);
    }
};

TEST_F(SettingsFileTest, PathsAndSwitchingOff)
{
    fs::path path;
    ASSERT_TRUE(m.GetSettingsFilePath(&path));
    EXPECT_EQ(path, dir.path() / "settings.json");
    // The second argument asks for the temporary twin, which is the same name with ".tmp" added.
    ASSERT_TRUE(m.GetSettingsFilePath(&path, true));
    EXPECT_EQ(path, dir.path() / "settings.json.tmp");
    ASSERT_TRUE(Parse({"-settings=other.json"}));
    ASSERT_TRUE(m.GetSettingsFilePath(&path));
    EXPECT_EQ(path, dir.path() / "other.json");

    // With the file switched off there is no path. Loading and initialising then succeed without
    // doing anything, but an explicit save throws, so a caller has to ask for the path first.
    ASSERT_TRUE(Parse({"-nosettings"}));
    EXPECT_FALSE(m.GetSettingsFilePath(&path));
    EXPECT_TRUE(m.LoadSettingsFile());
    std::string error;
    EXPECT_TRUE(m.InitSettingsFile(error));
    EXPECT_THROW(m.SaveSettingsFile(), std::logic_error);
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
}

TEST_F(SettingsFileTest, InitLoadsAndRewrites)
{
    const fs::path path = dir.WriteFile("settings.json", "{\"wallet\": [\"w1\", \"w2\"], \"unknown\": 1}");
    DebugLogger& logger = GetDebugLogger();
    std::vector<std::string> lines;
    logger.AddLineSink([&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(logger.BeginOutput());
    // Drops whatever arrived while output was starting, so the count below covers InitSettingsFile
    // alone.
    lines.clear();
    std::string error;
    ASSERT_TRUE(m.InitSettingsFile(error)) << error;
    // The sink refers to the local vector, so it must be detached before the vector goes out of
    // scope.
    logger.DetachOutputs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Ignoring unknown rw_settings value unknown\n"), std::string::npos);
    m.SelectNetworkSection("main");
    EXPECT_EQ(m.GetOptionList("-wallet"), (std::vector<std::string>{"w1", "w2"}));
    // Rewritten in the writer's layout; the unknown entry is kept.
    EXPECT_EQ(TempDir::ReadFile(path), "{\n    \"unknown\": 1,\n    \"wallet\": [\n     \"w1\",\n     \"w2\"\n    ]\n   }\n");
    // The rename has moved the temporary file into place, so nothing is left under its name.
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
}

TEST_F(SettingsFileTest, LoadErrors)
{
    // Well-formed JSON, but settings must be an object at the top level.
    dir.WriteFile("settings.json", "[]");
    std::string error;
    EXPECT_FALSE(m.InitSettingsFile(error));
    EXPECT_EQ(error, "Failed loading settings file:\n- Found non-object value [] in settings file " +
                         (dir.path() / "settings.json").string() + "\n");
    std::vector<std::string> errors;
    // Two keys are each given twice. Both are reported, so loading does not stop at the first
    // duplicate.
    dir.WriteFile("settings.json", "{\"a\":1,\"a\":2,\"b\":1,\"b\":2}");
    EXPECT_FALSE(m.LoadSettingsFile(&errors));
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(SettingsFileTest, FailedWriteKeepsTheGoodFile)
{
    const std::string good = "{\n    \"wallet\": \"keep\"\n   }\n";
    const fs::path path = dir.WriteFile("settings.json", good);
    ASSERT_TRUE(m.LoadSettingsFile());
    // The temporary twin lands on a full device: the write fails.
    fs::create_symlink("/dev/full", dir.path() / "settings.json.tmp");
    std::vector<std::string> errors;
    // The device can be opened but takes no data, so the message is the one for a failed write and
    // not for a failed open.
    EXPECT_FALSE(m.SaveSettingsFile(&errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed writing settings file " + (dir.path() / "settings.json.tmp").string());
    EXPECT_EQ(TempDir::ReadFile(path), good);
    // The write did not make what stands at the temporary path: it stays.
    EXPECT_EQ(fs::read_symlink(dir.path() / "settings.json.tmp"), "/dev/full");
    EXPECT_EQ(fs::status("/dev/full").type(), fs::character_file);
    // Removes the link itself, not the device it points to.
    fs::remove(dir.path() / "settings.json.tmp");

    // Nor is a directory there removed; the write cannot open it.
    fs::create_directories(dir.path() / "settings.json.tmp" / "keep");
    // Starts an empty list so that the count below belongs to this call only.
    errors.clear();
    EXPECT_FALSE(m.SaveSettingsFile(&errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error: Unable to open settings file " + (dir.path() / "settings.json.tmp").string() +
                             " for writing");
    EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json.tmp" / "keep"));
    fs::remove_all(dir.path() / "settings.json.tmp");
    // An empty directory is tried separately because a plain remove call would delete it, whereas
    // the one with contents would have resisted.
    fs::create_directories(dir.path() / "settings.json.tmp");
    EXPECT_FALSE(m.SaveSettingsFile(&errors));
    EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json.tmp")) << "an empty directory stays too";
    fs::remove(dir.path() / "settings.json.tmp");

    // A temporary file the write made and could not fill is removed (a file-size limit,
    // with SIGXFSZ ignored, in a child process).
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The size limit would hold for the rest of the process, so it is set in a child. By default
    // SIGXFSZ ends the process; when it is ignored, the write returns an error that the code can
    // handle. The limit of 8 bytes is below the 28 bytes of the settings text.
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = m.SaveSettingsFile();
        // Exits with 0 only if the save failed and nothing is left at the temporary path.
        // symlink_status does not follow links, so a dangling link would count as left over. _exit
        // skips the exit handlers and destructors that belong to the parent.
        _exit(!saved && !fs::exists(fs::symlink_status(dir.path() / "settings.json.tmp")) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Both parts are needed: a child killed by a signal has no exit code to trust.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the broken temporary file is removed";
    EXPECT_EQ(TempDir::ReadFile(path), good);

    // A rename that fails is reported too, and the file stays.
    std::string error;
    fs::remove(path);
    // A file cannot be renamed over a directory, so this time the write succeeds and the last step
    // fails. The same obstacle makes the read fail first.
    fs::create_directories(path / "occupied");
    EXPECT_FALSE(m.InitSettingsFile(error));
    EXPECT_EQ(error, "Failed loading settings file:\n- Failed reading settings file " + path.string() + "\n");
    errors.clear();
    EXPECT_FALSE(m.SaveSettingsFile(&errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed renaming settings file " + (dir.path() / "settings.json.tmp").string() + " to " +
                             path.string() + "\n");
}

TEST(DirectoryLockTest, AcquireAndRelease)
{
    TempDir dir;
    EXPECT_TRUE(AcquireDirectoryLock(dir.path(), ".walletlock", /*probe_only=*/true));
    EXPECT_TRUE(fs::exists(dir.path() / ".walletlock")); // created when missing
    // The child returns 0 when it could take the lock and 1 when another process holds it.
    EXPECT_EQ(LockFromChild(dir.path() / ".walletlock"), 0); // probing did not keep it

    EXPECT_TRUE(AcquireDirectoryLock(dir.path(), ".walletlock"));
    // Asking again for a lock this process already holds succeeds and does not conflict with
    // itself.
    EXPECT_TRUE(AcquireDirectoryLock(dir.path(), ".walletlock")); // held already
    EXPECT_EQ(LockFromChild(dir.path() / ".walletlock"), 1);
    ReleaseDirectoryLock(dir.path(), ".walletlock");
    EXPECT_EQ(LockFromChild(dir.path() / ".walletlock"), 0);
    ReleaseDirectoryLock(dir.path(), ".walletlock"); // not held: nothing happens

    EXPECT_TRUE(AcquireDirectoryLock(dir.path(), ".walletlock"));
    ReleaseAllDirectoryLocks();
    EXPECT_EQ(LockFromChild(dir.path() / ".walletlock"), 0);
    // The lock file is created when needed, but its directory is not.
    EXPECT_FALSE(AcquireDirectoryLock(dir.path() / "missing", ".walletlock"));
}

// Every spelling of a directory is one lock: a second entry for the same file would have
// this process fail against its own lock.
TEST(DirectoryLockTest, EverySpellingIsOneLock)
{
    TempDir dir;
    const fs::path locked = dir.path() / "d";
    fs::create_directories(locked);
    ASSERT_TRUE(AcquireDirectoryLock(locked, ".walletlock"));
    for (const fs::path& spelling : test_support::SpellingsOf(locked)) {
        EXPECT_TRUE(AcquireDirectoryLock(spelling, ".walletlock")) << spelling;
        // Probing normally gives the lock back, but here it is already held and must stay held;
        // the child's answer after the loop confirms that.
        EXPECT_TRUE(AcquireDirectoryLock(spelling, ".walletlock", /*probe_only=*/true)) << spelling;
    }
    EXPECT_EQ(LockFromChild(locked / ".walletlock"), 1);
    // Released by any spelling, once.
    ReleaseDirectoryLock(dir.path() / "link_d", ".walletlock");
    // Acquisitions are not counted: one release frees the lock although it was asked for many
    // times under different spellings.
    EXPECT_EQ(LockFromChild(locked / ".walletlock"), 0);
}

// Only a regular file is locked, and nothing waits: a FIFO is not opened for its other
// end, a device or a directory is no lock file.
TEST(DirectoryLockTest, SpecialLockFilesAreRefusedAtOnce)
{
    TempDir dir;
    const fs::path lock_file = dir.path() / ".walletlock";
    for (const test_support::SpecialFile& special : test_support::SpecialFiles()) {
        SCOPED_TRACE(special.kind);
        // The special file is put at the lock's own path before the attempt, so the code meets it
        // instead of creating a regular file.
        ASSERT_TRUE(special.make(lock_file));
        // The attempt runs in a child so that an open which waits, as on a FIFO without a peer,
        // cannot hang the test itself. An empty outcome does not equal the expected text and fails
        // the comparison.
        const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
            std::string reason;
            const bool locked = AcquireDirectoryLock(dir.path(), ".walletlock", false, &reason);
            return std::string(locked ? "locked " : "refused ") + reason;
        });
        EXPECT_EQ(outcome, "refused " + std::string(special.kind == "directory" ? "Is a directory" : "Not a regular file"));
        // Clears the path for the next kind; remove_all copes with the directory case as well.
        fs::remove_all(lock_file);
    }
}

} // namespace
