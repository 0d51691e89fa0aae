// A host's wallets on files: creating and loading them by name, verifying and loading
// the configured ones, starting, flushing, closing and unloading them.
#include <wallet/lifecycle.h>

#include <scheduler.h>
#include <support/path_cases.h>
#include <support/tempdir.h>
#include <util/system.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace wallet_test;
using testchain::TestChain;

namespace {

// Drives the functions that create, load, verify, start, flush, close and unload a host's wallets,
// using real files in a temporary directory and a test chain. The fixture points the wallet
// directory option at that directory; the tests then work by wallet name through Create and Load,
// or by writing the configured list and calling the verify and load functions. The options and the
// list of loaded wallets are global, so TearDown empties and resets them for the next test.
// Results own a reference to their wallet, and tests let them go out of scope before unloading.
LockedString Passphrase(const char* text)
{
    return LockedString(text);
}

class HostWalletsTest : public ::testing::Test
{
protected:
    TempDir dir;
    TestChain chain;

    // The options are forced before a test touches a wallet, since names are resolved against the
    // wallet directory. A key pool of 5 keeps the creation of each wallet short.
    void SetUp() override
    {
        SelectTestChain();
        EnsureSigningContext();
        g_options.ForceOption("-keypool", "5");
        g_options.ForceOption("-walletdir", dir.path().string());
        chain.MakeChain(5);
    }
    // Wallets go first, while the chain they are registered with and the directory holding their
    // files still exist: both are members and are destroyed after this runs. The options are
    // global and would otherwise reach the next test.
    void TearDown() override
    {
        UnloadLoadedWallets();
        g_options.ClearForcedOption("-keypool");
        g_options.ClearForcedOption("-walletdir");
        g_options.SetReadWriteSetting("wallet", UniValue());
    }

    // What one create or load call reported. The shared pointer keeps the wallet referenced for as
    // long as the result lives, which is why tests put results in blocks of their own before an
    // unload.
    struct Result {
        std::shared_ptr<CWallet> wallet;
        DbOpenStatus status = DbOpenStatus::OK;
        BilingualText error;
        std::vector<BilingualText> warnings;
    };
    // Creates a wallet and gathers the reports in one value. A name that already has a wallet file
    // is refused, because must_create is set.
    Result Create(const std::string& name, uint64_t flags = 0, const char* passphrase = "",
                  std::optional<bool> load_on_start = std::nullopt)
    {
        DbOpenOptions options;
        options.must_create = true;
        options.creation_flags = flags;
        options.creation_passphrase = Passphrase(passphrase);
        Result r;
        r.wallet = CreateNamedWallet(chain, name, load_on_start, options, r.status, r.error, r.warnings);
        return r;
    }
    // The counterpart of Create: must_exist makes an absent file an error of its own, MISSING,
    // instead of creating one.
    Result Load(const std::string& name, std::optional<bool> load_on_start = std::nullopt)
    {
        DbOpenOptions options;
        options.must_exist = true;
        Result r;
        r.wallet = LoadNamedWallet(chain, name, load_on_start, options, r.status, r.error, r.warnings);
        return r;
    }
    // Creates a wallet file and unloads it again.
    void MakeWalletFile(const std::string& name)
    {
        // The result is a temporary that ends with this statement, so no reference from here is
        // left when the wallets are unloaded. A failed assertion leaves this helper, not the test
        // that called it.
        ASSERT_TRUE(Create(name).wallet);
        UnloadLoadedWallets();
    }
    // Replaces the whole configured list and keeps order and repetitions, since tests depend on
    // both. It goes to the stored settings, not to a forced option.
    void SetWalletSetting(const std::vector<std::string>& names)
    {
        UniValue list(UniValue::VARR);
        for (const std::string& name : names) list.push_back(name);
        g_options.SetReadWriteSetting("wallet", list);
    }
    // Returns copied names in the order of the list, so a caller holds no wallet reference and can
    // compare the loading order too.
    std::vector<std::string> LoadedNames() const
    {
        std::vector<std::string> names;
        for (const auto& wallet : GetLoadedWallets()) names.push_back(wallet->GetName());
        return names;
    }
};

TEST_F(HostWalletsTest, CreatingByName)
{
    {
        Result plain = Create("plain", 0, "", true);
        ASSERT_TRUE(plain.wallet) << plain.error.original;
        EXPECT_EQ(plain.status, DbOpenStatus::OK);
        // A name stands for a directory, with the data file inside it.
        EXPECT_TRUE(fs::exists(dir.path() / "plain" / "wallet.dat"));
        EXPECT_EQ(LoadedNames(), std::vector<std::string>{"plain"});
        // Passing true for the start-up choice must also store the name in the host's settings, as
        // a JSON list.
        EXPECT_EQ(chain.Settings().at("wallet").write(), "[\"plain\"]");
        EXPECT_TRUE(plain.wallet->HasHDKeyDerivation());
    }

    // The host cannot store the choice: a warning, not a failure.
    chain.FailSettingsWrites(true);
    {
        Result unsaved = Create("unsaved", 0, "", true);
        ASSERT_TRUE(unsaved.wallet);
        ASSERT_EQ(unsaved.warnings.size(), 1u);
        EXPECT_EQ(unsaved.warnings[0].original,
                  "Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup.");
    }
    // Writes must work again before the creations below, or the failure above would affect them
    // too.
    chain.FailSettingsWrites(false);

    {
        Result encrypted = Create("encrypted", 0, "secret");
        ASSERT_TRUE(encrypted.wallet) << encrypted.error.original;
        CWallet& w = *encrypted.wallet;
        EXPECT_TRUE(w.HasMasterKeys());
        // The wallet ends up locked although setting up its keys needed it unlocked, so the
        // creation has to lock it again afterwards.
        EXPECT_TRUE(w.IsWalletLocked());
        EXPECT_TRUE(w.HasHDKeyDerivation()) << "keys were set up while it was unlocked";
        EXPECT_FALSE(w.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    }
    {
        Result blank = Create("blank", WALLET_FLAG_BLANK_WALLET, "secret");
        ASSERT_TRUE(blank.wallet);
        EXPECT_TRUE(blank.wallet->HasMasterKeys());
        EXPECT_TRUE(blank.wallet->IsWalletLocked());
        EXPECT_TRUE(blank.wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
        // Blank wins over the key setup: the passphrase still gives the wallet master keys, but no
        // HD keys are made and the flag stays set.
        EXPECT_FALSE(blank.wallet->HasHDKeyDerivation());
    }

    struct Failure {
        const char* name;
        uint64_t flags;
        const char* passphrase;
        DbOpenStatus status;
        std::string error_start;
    } failures[] = {
        {"nokeys", WALLET_FLAG_DISABLE_PRIVATE_KEYS, "secret", DbOpenStatus::CREATE_FAILED,
         "Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private keys, so "
         "cannot be used for wallets with private keys disabled."},
        {"descriptors", WALLET_FLAG_DESCRIPTORS, "", DbOpenStatus::CREATE_FAILED, "Descriptor wallets not supported. "},
        {"plain", 0, "", DbOpenStatus::VERIFY_FAILED, "Wallet file verification failed. "},
    };
    // The first two names are new and must leave nothing behind. The third was created at the top
    // of this test, so there the same check says that a refusal must not remove the existing
    // wallet.
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const bool existed = fs::exists(dir.path() / f.name);
        Result r = Create(f.name, f.flags, f.passphrase);
        EXPECT_FALSE(r.wallet);
        EXPECT_EQ(r.status, f.status);
        // Only the beginning is compared, since an error can go on with details after the fixed
        // words.
        EXPECT_EQ(r.error.original.substr(0, f.error_start.size()), f.error_start);
        EXPECT_EQ(fs::exists(dir.path() / f.name), existed) << "a refused creation leaves no file behind";
    }
    // The refused name is free for a creation that is allowed.
    EXPECT_TRUE(Create("nokeys", WALLET_FLAG_DISABLE_PRIVATE_KEYS).wallet);
}

TEST_F(HostWalletsTest, LoadingByName)
{
    std::string seed;
    {
        Result created = Create("w");
        ASSERT_TRUE(created.wallet);
        // Kept as text so that it outlives the wallet and can be compared after the reload.
        seed = created.wallet->GetLegacyScriptPubKeyManIfAny()->ActiveHDSeedId().ToDisplayHex();
    }
    UnloadLoadedWallets();
    {
        Result loaded = Load("w", false);
        ASSERT_TRUE(loaded.wallet) << loaded.error.original;
        // The same seed shows that the keys came from the file and were not generated again.
        EXPECT_EQ(loaded.wallet->GetLegacyScriptPubKeyManIfAny()->ActiveHDSeedId().ToDisplayHex(), seed);
        EXPECT_EQ(LoadedNames(), std::vector<std::string>{"w"});
        // A loaded wallet has one registration with the chain, and unloading must take it back, or
        // the chain would go on notifying a wallet that is gone.
        EXPECT_EQ(chain.ReceiverCount(), 1u);
    }
    UnloadLoadedWallets();
    EXPECT_EQ(chain.ReceiverCount(), 0u);

    Result missing = Load("nope");
    EXPECT_FALSE(missing.wallet);
    EXPECT_EQ(missing.status, DbOpenStatus::MISSING);
    EXPECT_EQ(missing.error.original, "Wallet file verification failed. Failed to load database path '" +
                                          (dir.path() / "nope").string() + "'. Path does not exist.");

    // A name that is being loaded is refused, not waited for.
    {
        // The mutex is held just for the insertion. It is free again when Load runs, so what
        // refuses the load is the name in the set, not a blocked lock.
        std::lock_guard<std::mutex> lock(g_loading_wallet_mutex);
        g_loading_wallet_names.insert("w");
    }
    Result busy = Load("w");
    EXPECT_FALSE(busy.wallet);
    EXPECT_EQ(busy.status, DbOpenStatus::LOAD_FAILED);
    EXPECT_EQ(busy.error.original, "Wallet already being loading.");
    {
        std::lock_guard<std::mutex> lock(g_loading_wallet_mutex);
        // The refused call must leave the entry alone, since it belongs to the load that put it
        // there. Removing it would let a third call start loading the same file.
        EXPECT_EQ(g_loading_wallet_names.count("w"), 1u);
        // The entry was made by hand, so it is taken out by hand; with it still there the last
        // load would be refused as well.
        g_loading_wallet_names.erase("w");
    }
    EXPECT_TRUE(Load("w").wallet);
}

TEST_F(HostWalletsTest, LoadingOneNameFromTwoThreads)
{
    MakeWalletFile("shared");
    std::atomic<int> loaded{0};
    std::atomic<int> refused{0};
    // Each thread keeps its result local, so its wallet reference ends with the thread's work. The
    // counters are atomic because both threads may write at once.
    const auto load = [&] {
        Result r = Load("shared");
        (r.wallet ? loaded : refused)++;
    };
    std::thread a(load);
    std::thread b(load);
    a.join();
    b.join();
    // Which thread wins is open, and the loser may arrive during the winner's load or after it.
    // Either way it must be refused, so the counts are 1 and 1 in each order.
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(LoadedNames(), std::vector<std::string>{"shared"});
}

TEST_F(HostWalletsTest, VerificationOfTheConfiguredWallets)
{
    // Nothing configured and nothing there: fine, and nothing is written.
    EXPECT_TRUE(VerifyConfiguredWallets(chain));
    EXPECT_FALSE(g_options.IsOptionSet("-wallet"));
    EXPECT_EQ(chain.InitMessages().back(), "Verifying wallet(s)...");

    MakeWalletFile("a");
    // The link has a path of its own but leads to the same directory, so comparing names alone
    // would not reveal the duplicate.
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "link_a");
    SetWalletSetting({"a", "a", (dir.path() / "a").string(), "a/", "link_a", "missing"});
    EXPECT_TRUE(VerifyConfiguredWallets(chain));
    const std::vector<BilingualText> warnings = chain.InitWarnings();
    // Six entries give five warnings: the first "a" is kept, four other entries lead to the same
    // directory, and one does not exist. Neither kind makes the verification fail.
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings[0].original, "Ignoring duplicate -wallet a.");
    EXPECT_EQ(warnings[1].original, "Ignoring duplicate -wallet " + (dir.path() / "a").string() + ".");
    EXPECT_EQ(warnings[2].original, "Ignoring duplicate -wallet a/.");
    EXPECT_EQ(warnings[3].original, "Ignoring duplicate -wallet link_a.");
    EXPECT_EQ(warnings[4].original, "Skipping -wallet path that doesn't exist. Failed to load database path '" +
                                        (dir.path() / "missing").string() + "'. Path does not exist.\n");
    EXPECT_TRUE(chain.InitErrors().empty());

    // Any other problem stops the verification.
    SetWalletSetting({"a/wallet.dat"});
    EXPECT_FALSE(VerifyConfiguredWallets(chain));
    ASSERT_EQ(chain.InitErrors().size(), 1u);
    // The first 23 characters run up to and including the "a" of the path; the rest of the message
    // is left open.
    EXPECT_EQ(chain.InitErrors()[0].original.substr(0, 23), "Invalid -wallet path 'a");
}

TEST_F(HostWalletsTest, TheWalletDirectoryOption)
{
    const fs::path file = dir.WriteFile("file", "x");
    // This names an existing directory, so the refusal can only come from the path being relative.
    const fs::path relative = fs::relative(dir.path(), fs::current_path());
    struct Case {
        std::string value;
        std::string error;
    } cases[] = {
        {(dir.path() / "missing").string(), "Specified -walletdir \"" + (dir.path() / "missing").string() + "\" does not exist"},
        {file.string(), "Specified -walletdir \"" + file.string() + "\" is not a directory"},
        {relative.string(), "Specified -walletdir \"" + relative.string() + "\" is a relative path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        g_options.ForceOption("-walletdir", c.value);
        // The chain keeps earlier errors, so each case checks that exactly one was added and then
        // looks at the last.
        const size_t errors = chain.InitErrors().size();
        EXPECT_FALSE(VerifyConfiguredWallets(chain));
        ASSERT_EQ(chain.InitErrors().size(), errors + 1);
        EXPECT_EQ(chain.InitErrors().back().original, c.error);
    }
    // A good one is replaced by its canonical form.
    g_options.ForceOption("-walletdir", (dir.path() / "." / "").string());
    EXPECT_TRUE(VerifyConfiguredWallets(chain));
    // The "." and the trailing separator are gone, so later code sees one spelling of the
    // directory.
    EXPECT_EQ(g_options.GetStringOption("-walletdir", ""), fs::canonical(dir.path()).string());
}

TEST_F(HostWalletsTest, LoadingTheConfiguredWallets)
{
    // An unnamed wallet at the top of the wallet directory counts as configured.
    MakeWalletFile("");
    MakeWalletFile("b");
    EXPECT_TRUE(VerifyConfiguredWallets(chain));
    // Verification writes the unnamed wallet into the option, and the load that follows reads it
    // from there, so the order of the two calls matters. "b" lies in the same directory but is not
    // picked up, because it was not configured.
    EXPECT_EQ(g_options.GetOptionList("-wallet"), std::vector<std::string>{""});
    EXPECT_TRUE(LoadWalletsFromSettings(chain));
    EXPECT_EQ(LoadedNames(), std::vector<std::string>{""});
    UnloadLoadedWallets();

    // Repeated names load once; missing ones are skipped without a word.
    SetWalletSetting({"b", "", "b", "missing"});
    // This load runs without a verification before it, so it has to drop repeats and missing names
    // itself. The count shows that, unlike verification, it adds no warning.
    const size_t warnings = chain.InitWarnings().size();
    EXPECT_TRUE(LoadWalletsFromSettings(chain));
    // Loading follows the first mention of each name: "b", then the unnamed wallet.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"b", ""}));
    EXPECT_EQ(chain.InitWarnings().size(), warnings);
    UnloadLoadedWallets();

    // A name and its other spellings are one wallet: it loads once instead of failing as in use.
    std::vector<std::string> spellings{"b", "b/", "./b", "b/."};
    for (const fs::path& spelling : test_support::SpellingsOf(dir.path() / "b")) spellings.push_back(spelling.string());
    SetWalletSetting(spellings);
    EXPECT_TRUE(LoadWalletsFromSettings(chain));
    // The wallet carries the first spelling in the list as its name.
    EXPECT_EQ(LoadedNames(), std::vector<std::string>{"b"});
    EXPECT_TRUE(chain.InitErrors().empty());
    UnloadLoadedWallets();

    // A file that is no wallet stops the loading; what loaded before stays.
    dir.WriteFile("junk", "not a wallet");
    // The bad entry stands in the middle: "b" is loaded before it, and the unnamed wallet after
    // it, though a good one, must not be reached.
    SetWalletSetting({"b", "junk", ""});
    EXPECT_FALSE(LoadWalletsFromSettings(chain));
    EXPECT_EQ(LoadedNames(), std::vector<std::string>{"b"});
    EXPECT_FALSE(chain.InitErrors().empty());
}

// A second configured wallet whose data file is the first one's (a hard link, a symbolic
// link) gets the answer for a wallet that is loaded already and stops the start-up: two
// wallets over one file would hand out the same addresses and lose writes.
TEST_F(HostWalletsTest, AConfiguredLinkToALoadedDataFile)
{
    MakeWalletFile("w1");
    const fs::path file = dir.path() / "w1" / "wallet.dat";
    // Lambdas without captures turn into plain function pointers, so both ways of linking fit in
    // one table. The existing file comes first, the new link second.
    const std::pair<const char*, void (*)(const fs::path&, const fs::path&)> links[] = {
        {"hard", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }},
        {"sym", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }},
    };
    for (const auto& [kind, make_link] : links) {
        SCOPED_TRACE(kind);
        const std::string name = std::string("w2_") + kind;
        // The second wallet gets a real directory of its own. Only the data file inside is shared,
        // so comparing directories cannot find the clash.
        fs::create_directories(dir.path() / name);
        make_link(file, dir.path() / name / "wallet.dat");
        SetWalletSetting({"w1", name});
        // Verification sees two different directories and passes. The clash is caught when the
        // second wallet is loaded, by recognising the data file itself.
        EXPECT_TRUE(VerifyConfiguredWallets(chain));
        const size_t errors = chain.InitErrors().size();
        EXPECT_FALSE(LoadWalletsFromSettings(chain));
        ASSERT_EQ(chain.InitErrors().size(), errors + 1);
        // The error names the path under which the file was loaded first, w1's, not the link that
        // was refused.
        EXPECT_EQ(chain.InitErrors().back().original,
                  "Refusing to load database. Data file '" + file.string() + "' is already loaded.");
        EXPECT_EQ(LoadedNames(), std::vector<std::string>{"w1"});
        // Frees w1 so that the next kind of link starts from the same state; otherwise w1 itself
        // would already be loaded.
        UnloadLoadedWallets();
    }
}

TEST_F(HostWalletsTest, StartFlushCloseAndUnload)
{
    ASSERT_TRUE(Create("first").wallet);
    ASSERT_TRUE(Create("second").wallet);
    std::vector<std::string> unloaded;
    for (const auto& wallet : GetLoadedWallets()) {
        // The slot lets go of itself, as a host's interface does.
        wallet->NotifyUnload.connect_extended([&unloaded, name = wallet->GetName()](const boost::signals2::connection& c) {
            unloaded.push_back(name);
            c.disconnect();
        });
    }

    {
        CScheduler scheduler;
        // Nothing services this scheduler, so the tasks stay queued and can be counted: one for
        // flushing and one for re-broadcasting.
        StartLoadedWallets(scheduler, g_options);
        CScheduler::TimePoint first, last;
        EXPECT_EQ(scheduler.GetQueueStatus(first, last), 2u);
    }
    {
        g_options.ForceOption("-flushwallet", "0");
        CScheduler scheduler;
        StartLoadedWallets(scheduler, g_options);
        CScheduler::TimePoint first, last;
        EXPECT_EQ(scheduler.GetQueueStatus(first, last), 1u) << "only the re-broadcast task";
        // TearDown does not reset this option, so it is cleared here.
        g_options.ClearForcedOption("-flushwallet");
    }

    FlushLoadedWallets();
    CloseLoadedWallets();
    // Flushing and closing leave the wallets in the list; unloading is the step that removes them.
    EXPECT_EQ(LoadedNames().size(), 2u);
    UnloadLoadedWallets();
    // Unloading runs from the last loaded wallet back to the first.
    EXPECT_EQ(unloaded, (std::vector<std::string>{"second", "first"}));
    EXPECT_TRUE(GetLoadedWallets().empty());
    // A second unload finds an empty list and must simply return, as happens again in TearDown.
    UnloadLoadedWallets();
}

// Wallets are used from other threads, and blocks arrive on the chain's thread, while
// the host unloads them.
TEST_F(HostWalletsTest, UnloadingWhileCallsAreInFlightThreads)
{
    ASSERT_TRUE(Create("busy").wallet);
    ASSERT_TRUE(Create("idle").wallet);
    chain.MakeChain(110);
    // From here on blocks reach the wallets on the chain's own thread, so three kinds of thread
    // compete with the unload: caller, miner and notifier.
    chain.SetAsyncNotifications(true);
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop) {
            // The copied pointers keep a wallet referenced through a whole pass, so the unload
            // regularly meets wallets that are still in use.
            for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets()) {
                DestinationVariant dest;
                BilingualText error;
                // The outcome is not checked, since the call may fall at a point where the wallet
                // is already on its way out. What counts is that it returns.
                wallet->GetNewReceivingDestination(OutputType::BECH32, "", dest, error);
                WalletLock lock(wallet->GetWalletMutex());
                (void)wallet->mapWallet.size();
            }
            // Lets the chain's thread take the wallet lock between calls: a caller that
            // takes it back at once can starve the block deliveries the unload waits for.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread miner([&] {
        // The miner stops after 20 blocks or as soon as the flag is set, so the join below cannot
        // wait forever on its loop.
        for (int i = 0; i < 20 && !stop; ++i) {
            chain.Pay(testchain::AnyoneScript(), COIN);
            chain.MineBlock();
        }
    });
    // Blocks are mined on this thread as well, so deliveries are under way when the unload begins,
    // however late the miner starts.
    for (int i = 0; i < 5; ++i) chain.MineBlock();
    UnloadLoadedWallets();
    // This must not be a fatal assertion: returning here would destroy threads that were not
    // joined, which ends the whole program.
    EXPECT_TRUE(GetLoadedWallets().empty());
    // The flag is set after the unload, so the caller was still looping while the wallets went
    // away. Both threads use this function's locals and must be joined before it returns.
    stop = true;
    caller.join();
    miner.join();
    chain.SetAsyncNotifications(false);
    // Both wallets must have given up their registration, even with blocks in delivery when they
    // were unloaded.
    EXPECT_EQ(chain.ReceiverCount(), 0u);
}

} // namespace
