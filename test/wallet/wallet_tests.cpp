// The wallet object: defaults, names and log lines, flags and versions, key-manager
// bookkeeping, the address book, locked outputs, reservations and the registry.
#include <wallet/wallet.h>

#include <key_io.h>
#include <util/translation.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace wallet_test;

namespace {

// Reads the flags record straight from the in-memory database, not through the wallet, so a test
// can compare what was stored with what the wallet holds in memory. A missing record gives
// nullopt, which is a different answer from a stored word of 0.
std::optional<uint64_t> StoredFlags(const MemoryDatabase& db)
{
    const std::optional<Bytes> value = db.ValueOf(DBKeys::FLAGS);
    if (!value) return std::nullopt;
    // The value is parsed with the disk stream type and the wallet stream version. The eight bytes
    // that follow are taken as one little-endian word.
    CDataStream s(*value, STREAM_DISK, WALLET_STREAM_VERSION);
    uint64_t flags;
    s >> flags;
    return flags;
}

// Works like StoredFlags for the minimum version. Here nullopt means that no version record was
// ever written, which RaiseMinVersionWritesAboveEncryptionOnly relies on.
std::optional<int32_t> StoredMinVersion(const MemoryDatabase& db)
{
    const std::optional<Bytes> value = db.ValueOf(DBKeys::MINVERSION);
    if (!value) return std::nullopt;
    CDataStream s(*value, STREAM_DISK, WALLET_STREAM_VERSION);
    int32_t version;
    s >> version;
    return version;
}

// Builds a key-hash destination whose 20 hash bytes all equal the argument. Equal arguments give
// equal destinations and different ones give different destinations, so the tests can compare them
// without making any keys.
DestinationVariant DestOf(uint8_t byte)
{
    return PKHash(uint160(std::vector<unsigned char>(20, byte)));
}

} // namespace

// Pins the state of a wallet that has just been built. A change to a default has to be made here
// as well, because the figures are written out and not taken from the wallet's own constants.
TEST(WalletObject, NewWalletDefaults)
{
    TestWallet tw(nullptr, "");
    CWallet& w = *tw.wallet;
    EXPECT_EQ(w.DisplayName(), "[default wallet]");
    // The temporary fixture lives until the whole comparison is done, so its wallet still exists
    // while DisplayName runs.
    EXPECT_EQ(TestWallet(nullptr, "savings").wallet->DisplayName(), "[savings]");
    EXPECT_EQ(w.GetVersion(), FEATURE_EARLIEST);
    // FEATURE_EARLIEST lies below FEATURE_ENCRYPTION, so a wallet that nobody has raised cannot
    // use the encryption feature.
    EXPECT_FALSE(w.CanSupportFeature(FEATURE_ENCRYPTION));
    EXPECT_EQ(w.GetWalletFlags(), 0u);
    EXPECT_FALSE(w.HasMasterKeys());
    // Being locked needs master keys. Without them the wallet counts as unencrypted and therefore
    // as open.
    EXPECT_FALSE(w.IsWalletLocked());
    EXPECT_TRUE(w.EncryptionKeyMaterial().empty());
    EXPECT_TRUE(w.mapWallet.empty());
    EXPECT_TRUE(w.m_address_book.empty());
    EXPECT_TRUE(w.ListLockedOutputs().empty());
    EXPECT_FALSE(w.HaveChain());
    EXPECT_EQ(w.m_target_confirmations, 6u);
    EXPECT_TRUE(w.m_spend_unconfirmed_change);
    EXPECT_FALSE(w.m_opt_in_rbf);
    EXPECT_TRUE(w.m_fallback_fee_allowed);
    EXPECT_EQ(w.m_minimum_fee_rate, CTxFeeRate(10000));
    EXPECT_EQ(w.m_fallback_fee_rate, CTxFeeRate(200000));
    EXPECT_EQ(w.m_discard_fee_rate, CTxFeeRate(10000));
    EXPECT_EQ(w.m_max_partial_spend_fee, 0);
    EXPECT_EQ(w.m_default_output_type, OutputType::BECH32);
    EXPECT_FALSE(w.m_change_output_type);
    EXPECT_EQ(w.m_max_tx_fee, 10000000);
    // One name for each known flag: the mask checked two lines further down also has five bits
    // set.
    EXPECT_EQ(WalletFlagNames.size(), 5u);
    EXPECT_EQ(WalletFlagCaveats.size(), 1u);
    // 30064771075 is 7 * 2^32 + 3, that is bits 0, 1, 32, 33 and 34. A new flag changes this
    // number and the count of names together.
    EXPECT_EQ(KNOWN_WALLET_FLAGS, 30064771075u);

    // Nothing was written by constructing it.
    EXPECT_TRUE(tw.db->records.empty());
}

// Shows that the wallet's name is put in front of each line, and that a format which does not fit
// its arguments gives an error line in the log instead of an exception.
TEST(WalletObject, LogLinesCarryTheDisplayName)
{
    TestWallet tw(nullptr, "");
    LogCapture log;
    tw.wallet->LogWithWalletName("count %d\n", 3);
    // Two placeholders but one argument: formatting this line fails on purpose.
    tw.wallet->LogWithWalletName("%s and %s\n", "one");
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], "[default wallet] count 3\n");
    // Searching backwards from position 0 can match only at position 0, so this is a test for the
    // start of the line.
    EXPECT_EQ(log.Lines()[1].rfind("Error \"", 0), 0u);
    // The quoted format has one "%s" more than the caller passed. It stands for the display name,
    // which is formatted together with the caller's text.
    EXPECT_NE(log.Lines()[1].find("\" while formatting log message: %s %s and %s\n"), std::string::npos);
}

// Follows one flag word through each call that can change it and compares the stored record with
// the word in memory after the steps.
TEST(WalletFlags, SetClearAddAndLoad)
{
    TestWallet tw;
    CWallet& w = *tw.wallet;
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(StoredFlags(*tw.db), WALLET_FLAG_AVOID_REUSE);
    // The mask holds two flags of which one is set, and the answer is still true: IsWalletFlagSet
    // asks whether any bit of the mask is set, not whether all are.
    EXPECT_TRUE(w.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_BLANK_WALLET));
    EXPECT_FALSE(w.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));

    // Both flags are set for a moment, so the next call can show that clearing one bit leaves the
    // other in the stored word.
    w.SetWalletFlag(WALLET_FLAG_BLANK_WALLET);
    w.ClearWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(StoredFlags(*tw.db), WALLET_FLAG_BLANK_WALLET);
    {
        // ClearBlankWalletFlag writes through the caller's batch. The block ends that batch before
        // the record is read back.
        WalletBatch batch(*tw.db);
        w.ClearBlankWalletFlag(batch);
    }
    // Clearing the last flag stores a word of 0 and keeps the record. If the record were erased,
    // StoredFlags would return nullopt and the comparison would fail.
    EXPECT_EQ(StoredFlags(*tw.db), 0u);

    // AddWalletFlags replaces the word.
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    // WALLET_FLAG_AVOID_REUSE was set just before and is not in the argument, so it must be gone
    // from the word afterwards.
    EXPECT_TRUE(w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET));
    EXPECT_EQ(w.GetWalletFlags(), WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);

    // Unknown low bits are kept, unknown high bits refused.
    EXPECT_TRUE(w.ApplyLoadedWalletFlags(uint64_t{1} << 5));
    // Bit 5 is not a known flag, but it lies in the lower 32 bits, where unknown flags are
    // tolerated. Loading also replaces the earlier word and does not merge with it.
    EXPECT_EQ(w.GetWalletFlags(), uint64_t{1} << 5);
    // Bit 35 is the first one above the known upper flags. The refusal must leave the word loaded
    // before it untouched.
    EXPECT_FALSE(w.ApplyLoadedWalletFlags(uint64_t{1} << 35));
    EXPECT_EQ(w.GetWalletFlags(), uint64_t{1} << 5);
}

// A refused write names the operation, and the reason the database noted when it noted one.
TEST(WalletFlags, FailedWritesThrowWithTheOperationName)
{
    for (const std::string reason : {"", "Disk quota exceeded"}) {
        SCOPED_TRACE(reason);
        // The separator belongs to the reason, so without a reason the message ends at "failed".
        const std::string suffix = reason.empty() ? "" : ": " + reason;
        TestWallet tw;
        CWallet& w = *tw.wallet;
        tw.db->fail_writes = true;
        tw.db->fail_reason = reason;
        // Runs one write and compares the full exception text with the operation's name, the fixed
        // words and the suffix. A write that returns normally is reported as a failure, and an
        // exception of another type is not caught here.
        const auto expect_failure = [&](const std::function<void()>& write, const std::string& operation) {
            try {
                write();
                ADD_FAILURE() << operation;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), operation + ": writing wallet flags failed" + suffix);
            }
        };
        // These three calls share one wallet and their order matters. The bit that this failed
        // write leaves in memory is what the next two steps look at.
        expect_failure([&] { w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE); }, "SetWalletFlag");
        // The bit stays set in memory.
        EXPECT_TRUE(w.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
        // Unlike setting and clearing a single flag, replacing the word leaves memory as it was
        // when the write fails.
        expect_failure([&] { w.AddWalletFlags(WALLET_FLAG_BLANK_WALLET); }, "AddWalletFlags");
        // The word is unchanged.
        EXPECT_EQ(w.GetWalletFlags(), WALLET_FLAG_AVOID_REUSE);
        // The message carries the name of the inner function that does the write, not that of the
        // method called. The bit is gone from memory although the record was not changed.
        expect_failure([&] { w.ClearWalletFlag(WALLET_FLAG_AVOID_REUSE); }, "UnsetWalletFlagWithDB");
        EXPECT_FALSE(w.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    }
}

// The minimum version can only go up, and it reaches the database only when it is above
// FEATURE_ENCRYPTION.
TEST(WalletVersions, RaiseMinVersionWritesAboveEncryptionOnly)
{
    TestWallet tw;
    CWallet& w = *tw.wallet;
    w.RaiseMinVersion(FEATURE_ENCRYPTION);
    EXPECT_EQ(w.GetVersion(), FEATURE_ENCRYPTION);
    // FEATURE_ENCRYPTION itself is the edge of the rule: the version in memory has changed, yet no
    // record exists.
    EXPECT_FALSE(StoredMinVersion(*tw.db));
    w.RaiseMinVersion(FEATURE_COMPRESSED_KEYS);
    EXPECT_EQ(StoredMinVersion(*tw.db), FEATURE_COMPRESSED_KEYS);
    // Asking for a lower version than the current one is ignored without an error.
    w.RaiseMinVersion(FEATURE_ENCRYPTION);
    EXPECT_EQ(w.GetVersion(), FEATURE_COMPRESSED_KEYS);
    w.RaiseMinVersion(FEATURE_HD_SPLIT);
    EXPECT_TRUE(w.CanSupportFeature(FEATURE_HD_SPLIT));
    // Raising to one feature does not bring in the next one: FEATURE_PRE_SPLIT_POOL needs a higher
    // version than FEATURE_HD_SPLIT.
    EXPECT_FALSE(w.CanSupportFeature(FEATURE_PRE_SPLIT_POOL));
}

// Runs a table of upgrade requests, each on a fresh wallet that is first put at the start version.
TEST(WalletVersions, UpgradeRules)
{
    // One request and its outcome. The version reached need not be the one asked for: from
    // FEATURE_HD_SPLIT a request for 165000 ends at 159900, and one for 150000 changes nothing yet
    // succeeds. In the refused rows the version stays at the start.
    struct Case {
        int start;
        int requested;
        bool ok;
        int version_after;
        std::string error;
    };
    const std::vector<Case> cases{
        {FEATURE_MWEB_KEYCHAIN, 0, true, FEATURE_MWEB_KEYCHAIN, ""},
        {FEATURE_MWEB_KEYCHAIN, 169900, false, FEATURE_MWEB_KEYCHAIN, "Cannot downgrade wallet"},
        {FEATURE_HD_KEYS, 150000, false, FEATURE_HD_KEYS,
         "Cannot upgrade a non HD split wallet without upgrading to support pre split keypool. Please use version "
         "169900 or no version specified."},
        {FEATURE_HD_KEYS, 169900, true, 169900, ""},
        {FEATURE_HD_SPLIT, 150000, true, FEATURE_HD_SPLIT, ""},
        {FEATURE_HD_SPLIT, 165000, true, 159900, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        TestWallet tw;
        // The start version is set directly, so a case does not depend on the rules of
        // RaiseMinVersion.
        tw.wallet->SetWalletVersion(c.start);
        BilingualText error;
        EXPECT_EQ(tw.wallet->PerformVersionUpgrade(c.requested, error), c.ok);
        EXPECT_EQ(tw.wallet->GetVersion(), c.version_after);
        EXPECT_EQ(error.original, c.error);
    }
}

// Asks a wallet with no key manager each question that normally goes to its managers. None may
// crash, and each has a fixed answer for the case of no managers.
TEST(WalletKeyManagers, WalletWithoutManagers)
{
    TestWallet tw;
    CWallet& w = *tw.wallet;
    LogCapture log;
    EXPECT_TRUE(w.ListActiveScriptPubKeyMans().empty());
    // Four output types, numbered 0 to 3, in two directions each: 4 * 2 = 8 missing managers and
    // one line for each.
    EXPECT_EQ(log.Lines().size(), 8u);
    EXPECT_TRUE(log.Contains("[test] External scriptPubKey Manager for output type 0 does not exist\n"));
    EXPECT_TRUE(log.Contains("[test] Internal scriptPubKey Manager for output type 3 does not exist\n"));
    // True because no manager stands against it. The next test shows that one active manager
    // without derivation is enough to make it false.
    EXPECT_TRUE(w.HasHDKeyDerivation());
    EXPECT_EQ(w.CountKeyPoolKeys(), 0u);
    EXPECT_EQ(w.CountExternalKeyPoolKeys(), 0u);
    // The count is taken here so that the lines after it can show that HasAddressesAvailable logs
    // nothing about a missing manager.
    const size_t before = log.Lines().size();
    EXPECT_FALSE(w.HasAddressesAvailable(false));
    EXPECT_EQ(log.Lines().size(), before);
    // With no pool key the answer is the largest time and not 0, so it can never look older than a
    // real key.
    EXPECT_EQ(w.OldestPoolKeyTime(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(w.ClassifyOwnership(ScriptOrStealthAddress(ScriptOf(1))), OwnershipType::NONE);
}

// Uses two fake managers to show how active slots are filled, how pools are summed over the
// managers, and what happens when a refill or a write fails.
TEST(WalletKeyManagers, ActivationAndCounts)
{
    TestWallet tw;
    CWallet& w = *tw.wallet;
    FakeKeyManager& first = tw.AddFakeManager(1);
    first.pool_size = 7;
    // The first manager fills all the slots, but the list holds each manager once.
    EXPECT_EQ(w.ListActiveScriptPubKeyMans().size(), 1u);
    // One manager active for everything counts its pool once.
    EXPECT_EQ(w.CountKeyPoolKeys(), 7u);

    // The settings have to be made before the pointer is moved into the wallet, because the local
    // pointer is null afterwards.
    auto second = std::make_unique<FakeKeyManager>(w, HashOf(2));
    second->hd = false;
    second->pool_size = 3;
    w.StoreScriptPubKeyMan(std::move(second));
    int notified = 0;
    w.NotifyAddressAvailabilityChanged.connect([&notified] { ++notified; });
    w.ActivateScriptPubKeyMan(HashOf(2), OutputType::BECH32, true);
    // Activating the manager that is already active sends the notification again, hence two.
    w.ActivateScriptPubKeyMan(HashOf(2), OutputType::BECH32, true);
    EXPECT_EQ(notified, 2);
    // Only the internal bech32 slot has changed hands. The external one still belongs to the first
    // manager.
    EXPECT_EQ(w.FindActiveScriptPubKeyMan(OutputType::BECH32, true), w.FindScriptPubKeyManById(HashOf(2)));
    EXPECT_EQ(w.FindActiveScriptPubKeyMan(OutputType::BECH32, false), &first);
    EXPECT_EQ(w.ListActiveScriptPubKeyMans().size(), 2u);
    EXPECT_EQ(w.ListAllScriptPubKeyMans().size(), 2u);
    // 7 from the first manager, which still holds the other slots, plus 3 from the second.
    EXPECT_EQ(w.CountKeyPoolKeys(), 10u);
    EXPECT_FALSE(w.HasHDKeyDerivation());

    // A manager must be stored before it can be activated; no manager with this id was ever added.
    EXPECT_THROW(w.ActivateScriptPubKeyMan(HashOf(9), OutputType::LEGACY, false), std::out_of_range);

    // A refill asks every manager, also after one has failed.
    first.top_up_result = false;
    // The first manager's failure makes the result false, but the second has been asked as well,
    // as its counter shows.
    EXPECT_FALSE(w.RefillKeyPools(0));
    EXPECT_EQ(first.top_ups, 1);
    // The cast is valid because this id was stored above as a FakeKeyManager.
    EXPECT_EQ(static_cast<FakeKeyManager*>(w.FindScriptPubKeyManById(HashOf(2)))->top_ups, 1);

    // Recording the active manager writes its record first.
    w.AddActiveScriptPubKeyMan(HashOf(2), OutputType::MWEB, false);
    EXPECT_EQ(tw.db->CountOfType(DBKeys::ACTIVEEXTERNALSPK), 1u);
    tw.db->fail_writes = true;
    try {
        w.AddActiveScriptPubKeyMan(HashOf(2), OutputType::LEGACY, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AddActiveScriptPubKeyMan: writing active ScriptPubKeyMan id failed");
    }
    // With the reason the database noted.
    tw.db->fail_reason = "Disk quota exceeded";
    try {
        w.AddActiveScriptPubKeyMan(HashOf(2), OutputType::LEGACY, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AddActiveScriptPubKeyMan: writing active ScriptPubKeyMan id failed: Disk quota exceeded");
    }
    // Since the record is written before the slot changes, both failed calls leave the first
    // manager active for this type.
    EXPECT_EQ(w.FindActiveScriptPubKeyMan(OutputType::LEGACY, false), &first);
}

// Takes two destinations through adding, relabelling and deleting, and checks the entries in
// memory, the stored records and the notifications side by side.
TEST(WalletAddressBook, EntriesLabelsAndNotifications)
{
    SelectTestChain();
    TestWallet tw;
    CWallet& w = *tw.wallet;
    std::vector<ChangeType> changes;
    std::vector<std::string> purposes;
    w.NotifyAddressBookEdited.connect([&](CWallet*, const DestinationVariant&, const std::string&, bool,
                                          const std::string& purpose, ChangeType change) {
        changes.push_back(change);
        purposes.push_back(purpose);
    });

    const DestinationVariant a = DestOf(1);
    const DestinationVariant b = DestOf(2);
    EXPECT_TRUE(w.SetAddressBookEntry(a, "alice", "send"));
    EXPECT_TRUE(w.SetAddressBookEntry(a, "alice 2", ""));
    // An entry that only carried data counts as new when it gets a label.
    {
        WalletBatch batch(*tw.db);
        EXPECT_TRUE(w.PutDestinationData(batch, b, "used", "p"));
    }
    // An entry without a label is treated as change, and the plain lookup hides it. Passing true
    // as the second argument shows such entries too.
    EXPECT_EQ(w.LookupAddressBookEntry(b), nullptr);
    ASSERT_NE(w.LookupAddressBookEntry(b, true), nullptr);
    EXPECT_EQ(w.LookupAddressBookEntry(b, true)->m_purpose, "unknown");
    EXPECT_TRUE(w.SetAddressBookEntry(b, "bob", "receive"));
    EXPECT_EQ(changes, (std::vector<ChangeType>{ChangeType::NEW, ChangeType::UPDATED, ChangeType::NEW}));

    ASSERT_NE(w.LookupAddressBookEntry(a), nullptr);
    EXPECT_EQ(w.LookupAddressBookEntry(a)->m_label, "alice 2");
    // The second call changed the label; the purpose is still that of the first.
    EXPECT_EQ(w.LookupAddressBookEntry(a)->m_purpose, "send");
    // Relabelling overwrote the record of the first destination, so two destinations give two
    // names.
    EXPECT_EQ(tw.db->CountOfType(DBKeys::NAME), 2u);
    EXPECT_EQ(tw.db->CountOfType(DBKeys::PURPOSE), 2u);
    EXPECT_EQ(w.ListDestinationsWithLabel("bob"), std::set<DestinationVariant>{b});
    // Labels are compared whole: "bo" does not find "bob".
    EXPECT_TRUE(w.ListDestinationsWithLabel("bo").empty());

    // Deleting removes the entry, its data and its records.
    EXPECT_TRUE(w.DelAddressBook(b));
    // The lookup includes change entries, so an entry left behind without its label would be
    // noticed.
    EXPECT_EQ(w.LookupAddressBookEntry(b, true), nullptr);
    EXPECT_EQ(tw.db->CountOfType(DBKeys::NAME), 1u);
    EXPECT_EQ(tw.db->CountOfType(DBKeys::PURPOSE), 1u);
    EXPECT_EQ(tw.db->CountOfType(DBKeys::DESTDATA), 0u);
    EXPECT_EQ(changes.back(), ChangeType::DELETED);

    // The wallet's own destinations are never deleted.
    FakeKeyManager& manager = tw.AddFakeManager();
    // Ownership is decided by the key managers, so the fake one is told that it can spend to this
    // destination.
    manager.owned[ScriptOrStealthAddress(a)] = OwnershipType::SPENDABLE;
    LogCapture log;
    EXPECT_FALSE(w.DelAddressBook(a));
    EXPECT_TRUE(log.Contains("DelAddressBook called with IsMine address, NOT SUPPORTED."));
    EXPECT_NE(w.LookupAddressBookEntry(a), nullptr);
}

// Covers the key and value pairs attached to destinations, which exist both in memory and as
// records.
TEST(WalletAddressBook, DestinationData)
{
    SelectTestChain();
    TestWallet tw;
    CWallet& w = *tw.wallet;
    const DestinationVariant a = DestOf(3);
    WalletBatch batch(*tw.db);

    // Something that is not a destination cannot carry data.
    EXPECT_FALSE(w.PutDestinationData(batch, CNoDestination(), "k", "v"));
    EXPECT_TRUE(w.PutDestinationData(batch, a, "rr1", "one"));
    // An existing value stays in memory while the record takes the new one.
    EXPECT_TRUE(w.PutDestinationData(batch, a, "rr1", "two"));
    std::string value;
    EXPECT_TRUE(w.ReadDestinationData(a, "rr1", &value));
    EXPECT_EQ(value, "one");
    // Restoring fills memory and writes no record. That is why no data record is left at the end
    // of the test, although these two values are still held.
    w.RestoreDestinationData(a, "rr2", "three");
    w.RestoreDestinationData(DestOf(4), "xx", "four");
    // The prefix is matched against the data key over all destinations, so "rr2" is found and "xx"
    // is not.
    EXPECT_EQ(w.CollectAddressDataByPrefix("rr"), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(w.CollectAddressDataByPrefix("").size(), 3u);

    // Dropping data of a destination without an entry makes a change entry and fails.
    EXPECT_FALSE(w.DropDestinationData(batch, DestOf(5), "rr1"));
    ASSERT_NE(w.LookupAddressBookEntry(DestOf(5), true), nullptr);
    EXPECT_EQ(w.LookupAddressBookEntry(DestOf(5), true)->m_purpose, "unknown");
    EXPECT_TRUE(w.DropDestinationData(batch, a, "rr1"));
    // A null pointer is allowed for the value and asks only whether the key exists.
    EXPECT_FALSE(w.ReadDestinationData(a, "rr1", nullptr));
    EXPECT_EQ(tw.db->CountOfType(DBKeys::DESTDATA), 0u);
}

// First shows the errors of a wallet that has no addresses to give, then a change destination
// taken from a pool of one.
TEST(WalletAddressBook, NewDestinations)
{
    SelectTestChain();
    TestWallet tw;
    CWallet& w = *tw.wallet;
    DestinationVariant dest;
    BilingualText error;
    EXPECT_FALSE(w.GetNewReceivingDestination(OutputType::MWEB, "x", dest, error));
    EXPECT_EQ(error.original, "Error: No mweb addresses available.");
    EXPECT_FALSE(w.TakeNewChangeDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error.original, "Error: Keypool ran out, please call keypoolrefill first");

    FakeKeyManager& manager = tw.AddFakeManager();
    manager.pool = {DestOf(7)};
    EXPECT_TRUE(w.TakeNewChangeDestination(OutputType::BECH32, dest, error));
    // The same object still held the keypool message from above, so success has to clear it.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(dest, DestOf(7));
    // Taking a change destination settles the reservation at once: index 0 is kept and nothing
    // goes back to the pool.
    EXPECT_EQ(manager.kept, std::vector<int64_t>{0});
    EXPECT_TRUE(manager.returned.empty());
}

// Locked outputs form an ordered set that holds both kinds of output, transaction outpoints and
// MWEB ids.
TEST(WalletLockedOutputs, LockUnlockAndSpends)
{
    TestWallet tw;
    CWallet& w = *tw.wallet;
    const OutputIndex a = COutPoint(HashOf(1), 0);
    const OutputIndex m = MWHashOf(1);
    w.LockOutput(a);
    // Locking an output twice is harmless, as is unlocking one twice further down. The count of 2
    // stands for one outpoint and one MWEB id.
    w.LockOutput(a);
    w.LockOutput(m);
    EXPECT_EQ(w.ListLockedOutputs().size(), 2u);
    EXPECT_TRUE(w.IsOutputLocked(m));
    // Outpoints order before MWEB ids.
    EXPECT_EQ(*w.ListLockedOutputs().begin(), a);
    w.UnlockOutput(m);
    w.UnlockOutput(m);
    EXPECT_FALSE(w.IsOutputLocked(m));
    w.UnlockAllOutputs();
    EXPECT_TRUE(w.ListLockedOutputs().empty());

    // The spends query sees outpoints of the transaction only.
    w.m_tx_spends.emplace(OutputIndex(MWHashOf(0)), HashOf(9));
    // An MWEB id does not say which transaction made the output, so this spend is attributed to
    // none.
    EXPECT_FALSE(w.HasSpendOfTransaction(HashOf(1)));
    // The key is the output being spent, number 3 of the first transaction, and the value is the
    // transaction that spends it. HasSpendOfTransaction looks for any output of the given
    // transaction.
    w.m_tx_spends.emplace(OutputIndex(COutPoint(HashOf(1), 3)), HashOf(9));
    EXPECT_TRUE(w.HasSpendOfTransaction(HashOf(1)));
    EXPECT_FALSE(w.HasSpendOfTransaction(HashOf(2)));
}

// A reservation ends in one of three ways: dropped, given back or confirmed. The fake manager's
// lists show which one happened.
TEST(ReserveDestination, ObtainKeepAndGiveBack)
{
    TestWallet tw;
    CWallet& w = *tw.wallet;
    DestinationVariant dest;
    {
        ReserveDestination reserve(&w, OutputType::BECH32);
        // With no manager nothing is reserved, and the destructor then has nothing to give back.
        EXPECT_FALSE(reserve.Obtain(dest, false));
    }
    FakeKeyManager& manager = tw.AddFakeManager();
    manager.pool = {DestOf(1), DestOf(2), DestOf(3)};
    {
        ReserveDestination reserve(&w, OutputType::BECH32);
        ASSERT_TRUE(reserve.Obtain(dest, true));
        DestinationVariant again;
        // A second call returns the destination already held and takes nothing more, so the pool
        // falls from three to two and not to one.
        ASSERT_TRUE(reserve.Obtain(again, true));
        EXPECT_EQ(dest, again);
        EXPECT_EQ(manager.pool.size(), 2u);
        // Dropped unsettled: given back as an internal key.
    }
    ASSERT_EQ(manager.returned.size(), 1u);
    EXPECT_EQ(manager.returned[0].second, KeyPurpose::INTERNAL);
    {
        ReserveDestination reserve(&w, OutputType::MWEB);
        ASSERT_TRUE(reserve.Obtain(dest, false));
        reserve.GiveBack();
        // Neither this second call nor the destructor may return the key again; one more entry is
        // expected in total.
        reserve.GiveBack();
    }
    ASSERT_EQ(manager.returned.size(), 2u);
    // The purpose follows the output type here, although the destination was asked for as an
    // external one.
    EXPECT_EQ(manager.returned[1].second, KeyPurpose::MWEB);
    {
        ReserveDestination reserve(&w, OutputType::LEGACY);
        ASSERT_TRUE(reserve.Obtain(dest, false));
        // A confirmed destination is kept for good, so the destructor adds nothing to the returned
        // list.
        reserve.ConfirmUse();
    }
    EXPECT_EQ(manager.returned.size(), 2u);
    EXPECT_EQ(manager.kept.size(), 1u);
}

// Walks two wallets through the process-wide registry and checks how the startup list of wallet
// names follows.
TEST(LoadedWallets, RegistryAndStartupSetting)
{
    TestChain chain;
    // The wallet is released from the fixture into a shared pointer, the form in which the
    // registry holds wallets.
    auto a = std::shared_ptr<CWallet>(TestWallet(&chain, "a").wallet.release());
    auto b = std::shared_ptr<CWallet>(TestWallet(&chain, "b").wallet.release());
    EXPECT_TRUE(AddLoadedWallet(a));
    EXPECT_FALSE(AddLoadedWallet(a));
    EXPECT_TRUE(AddLoadedWallet(b));
    EXPECT_EQ(FindLoadedWallet("b"), b);
    EXPECT_EQ(FindLoadedWallet("c"), nullptr);
    EXPECT_EQ(GetLoadedWallets().size(), 2u);

    // A string setting becomes a list; a present name asks the host for nothing.
    chain.SetSetting("wallet", UniValue("old"));
    std::vector<BilingualText> warnings;
    // The second argument asks for the wallet to be loaded at startup, which adds its name to the
    // setting. The earlier string "old" is not carried over: the new list holds "a" alone.
    EXPECT_TRUE(RemoveLoadedWallet(a, true, warnings));
    EXPECT_TRUE(warnings.empty());
    ASSERT_TRUE(chain.Settings()["wallet"].isArray());
    EXPECT_EQ(chain.Settings()["wallet"].size(), 1u);
    EXPECT_EQ(chain.Settings()["wallet"][0].get_str(), "a");
    EXPECT_TRUE(AddWalletToStartupSetting(chain, "a"));
    // The name was in the list already, so the call succeeds without a second update.
    EXPECT_EQ(chain.SettingUpdates(), 1);
    // The wallet has left the registry, so it cannot be removed again.
    EXPECT_FALSE(RemoveLoadedWallet(a, false, warnings));

    // Removal drops every copy and keeps other elements.
    UniValue list(UniValue::VARR);
    list.push_back("b");
    list.push_back(UniValue(5));
    list.push_back("b");
    chain.SetSetting("wallet", list);
    chain.FailSettingsWrites(true);
    // Unloading succeeds even though the setting cannot be written; the caller learns of that
    // through a warning.
    EXPECT_TRUE(RemoveLoadedWallet(b, false, warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].original,
              "Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup.");
    chain.FailSettingsWrites(false);
    EXPECT_TRUE(RemoveWalletFromStartupSetting(chain, "b"));
    // Both copies of "b" are gone and the number 5, which is not a name, is kept.
    EXPECT_EQ(chain.Settings()["wallet"].size(), 1u);
    chain.SetSetting("wallet", UniValue("x"));
    const int updates = chain.SettingUpdates();
    EXPECT_TRUE(RemoveWalletFromStartupSetting(chain, "x"));
    // A setting that is not a list has nothing to remove. The call reports success and writes
    // nothing, even though the string is the name asked for.
    EXPECT_EQ(chain.SettingUpdates(), updates);
    // The registry is shared by the whole process, so wallets left in it would be seen by later
    // tests.
    EXPECT_TRUE(GetLoadedWallets().empty());
}

// A load callback stays registered as long as its handler is attached.
TEST(LoadedWallets, LoadCallbacksEndWithTheirHandler)
{
    int calls = 0;
    auto handler = HandleLoadWallet([&calls](std::unique_ptr<interfaces::Wallet>&&) { ++calls; });
    int seen = 0;
    // This visits the callbacks without calling them, so the number seen is the number registered
    // in the process.
    ForEachLoadCallback([&seen](const LoadWalletFn&) { ++seen; });
    EXPECT_EQ(seen, 1);
    handler->detach();
    handler.reset();
    seen = 0;
    ForEachLoadCallback([&seen](const LoadWalletFn&) { ++seen; });
    EXPECT_EQ(seen, 0);
}

// Unloading must not return while another thread still owns the wallet.
TEST(LoadedWallets, ConcurrentUnloadWaitsForTheLastOwner)
{
    TestChain chain;
    TestWallet tw(&chain, "unload");
    // The shared pointer runs ReleaseWalletObject instead of a plain delete when its last owner
    // lets go.
    std::shared_ptr<CWallet> wallet(tw.wallet.release(), ReleaseWalletObject);
    std::shared_ptr<CWallet> other_owner = wallet;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        // The pause gives the main thread time to start waiting. The result is the same if it is
        // late; only the waiting is then not exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the reference is dropped. In the other order the main thread could wake and
        // look at the flag too early.
        released = true;
        other_owner.reset();
    });
    UnloadWalletAndWait(std::move(wallet));
    EXPECT_TRUE(released);
    // The thread uses locals of this test by reference, so it has to end before they do.
    holder.join();
}

namespace {

// The wallet's import forwarders reach the legacy manager under the wallet lock and then
// the key-store lock; watched outputs get their label in the address book.
TEST(WalletImports, ForwardersReachTheLegacyManager)
{
    // This fixture has a legacy manager already, unlike the plain wallet at the end of the test.
    LegacyTestWallet w;
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pub = key.DerivePubKey();
    const KeyId id = pub.ComputeKeyId();
    // Each private key is passed under the id of its own public key, and the lookup below uses the
    // same id.
    EXPECT_TRUE(w.wallet->AddImportedPrivateKeys({{id, key}}, 1700000000));
    CKey found;
    EXPECT_TRUE(w.legacy->LookupKey(id, found));

    // This second key is never imported, so its script can only be watched.
    CKey watched;
    watched.GenerateRandom(true);
    const DestinationVariant dest = PKHash(watched.DerivePubKey());
    const CScript script = ScriptForDestination(dest);
    EXPECT_TRUE(w.wallet->AddWatchedOutputScripts("imported", {ScriptOrStealthAddress(script)}, false, true, 1700000000));
    EXPECT_EQ(w.legacy->GetWatchOnlyScripts().count(script), 1u);
    const AddressBookEntry* entry = w.wallet->LookupAddressBookEntry(dest);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_label, "imported");
    // The label and the purpose come from the import; nothing else in this test touches the
    // address book.
    EXPECT_EQ(entry->m_purpose, "receive");

    // Without a legacy manager every forwarder refuses.
    TestWallet plain;
    EXPECT_FALSE(plain.wallet->AddImportedScripts({script}, 0));
    EXPECT_FALSE(plain.wallet->AddImportedPrivateKeys({{id, key}}, 0));
    EXPECT_FALSE(plain.wallet->AddImportedPublicKeys({id}, {{id, pub}}, {}, false, false, 0));
    EXPECT_FALSE(plain.wallet->AddWatchedOutputScripts("x", {ScriptOrStealthAddress(script)}, false, true, 0));
}

} // namespace
