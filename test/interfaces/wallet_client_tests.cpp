// The wallet client as a host uses it on the test chain: registering the wallet's RPC
// commands, creating, opening, listing and unloading wallets on files, the life-cycle
// calls, and one wallet driven through its interface from its first address to a fee
// bump and back after an unload.
#include <interfaces/wallet.h>

#include <core_io.h>
#include <key_io.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <support/tempdir.h>
#include <util/message.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/lifecycle.h>
#include <wallet/wallet.h>

#include <wallet/wallet_test_fixture.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

using namespace wallet_test;

namespace {

// A command table for the client to wrap; each entry records the requests it serves.
struct RecordingTable {
    // Copies of the served requests, oldest first. An entry without an actor adds nothing here.
    std::vector<JSONRPCRequest> seen;
    // The installed table callback returns a span over this vector, and the actors hold a pointer
    // to the struct, so the object must stay in place while the client can reach it.
    std::vector<CRPCCommand> entries;

    RecordingTable()
    {
        // Builds an actor that answers with a fixed reply. The reply is captured by value because
        // the reference parameter is gone by the time the actor runs.
        const auto actor = [this](const std::string& reply) {
            return [this, reply](const JSONRPCRequest& request, UniValue& result, bool) {
                seen.push_back(request);
                result = UniValue(reply);
                return true;
            };
        };
        // The entries differ in category, arguments and id, so a wrapper that took its data from
        // the wrong entry would be noticed.
        entries.emplace_back("wallet", "getfirst", actor("first"), std::vector<std::string>{"a", "b|c"}, 101);
        entries.emplace_back("rawtransactions", "getsecond", actor("second"), std::vector<std::string>{}, 102);
        // An entry with an empty actor shows that wrapping does not need a callable one and that
        // the failure comes at the call.
        entries.emplace_back("wallet", "broken", CRPCCommand::Actor(), std::vector<std::string>{}, 103);
    }
};

// The client is declared last and so is destroyed before the table, the chain and the directory it
// works with, even if TearDown() had not already released it.
class WalletClientTest : public ::testing::Test
{
protected:
    TempDir dir;
    TestChain chain;
    RecordingTable table;
    std::unique_ptr<interfaces::WalletClient> client;

    void SetUp() override
    {
        SelectTestChain();
        EnsureSigningContext();
        // These options live in the global g_options, which outlasts the fixture, so whatever is
        // forced here has to be cleared in TearDown().
        g_options.ForceOption("-keypool", "10");
        g_options.ForceOption("-walletdir", dir.path().string());
        chain.MakeChain(110);
        // The mock clock starts at the time of the tip block, so the wallet's time agrees with the
        // chain built just before.
        chain.SetMockTime(chain.LookupBlock(chain.TipHash())->time);
        // The callback captures the fixture and returns a view, not a copy, so it has to be
        // removed before the fixture goes away.
        interfaces::SetWalletRPCCommandTable([this] { return std::span<const CRPCCommand>(table.entries); });
        client = interfaces::MakeWalletClient(chain, g_options);
    }
    // The client ends first, while the table and options it was made with are still there. After
    // that the global state is reset so that the next test does not inherit it.
    void TearDown() override
    {
        client.reset();
        interfaces::SetWalletRPCCommandTable(nullptr);
        g_options.ClearForcedOption("-keypool");
        g_options.ClearForcedOption("-walletdir");
        // SetUp() does not force this option, but the life-cycle test does, and a leftover value
        // would change which wallets a later loadAll() loads.
        g_options.ClearForcedOption("-wallet");
        g_options.SetReadWriteSetting("wallet", UniValue());
    }

    // A failure is reported with the client's error text and a null pointer is returned, so
    // callers that use the result must check it first.
    std::unique_ptr<interfaces::Wallet> Make(const std::string& name, const char* passphrase = "")
    {
        BilingualText error;
        std::vector<BilingualText> warnings;
        std::unique_ptr<interfaces::Wallet> wallet =
            client->makeWallet(name, LockedString(passphrase), 0, error, warnings);
        EXPECT_TRUE(wallet) << error.original;
        return wallet;
    }
    // The names come in the order in which the client lists its wallets. The interfaces obtained
    // for this are dropped again before the function returns.
    std::vector<std::string> LoadedNames() const
    {
        std::vector<std::string> names;
        for (const auto& wallet : client->loadedWallets()) names.push_back(wallet->walletName());
        return names;
    }
    // Returns the setting as JSON text. An empty string means that the key is absent, while "[]"
    // means that it exists but names no wallet, as after unloading the only one.
    std::string StartupSetting() { return chain.Settings().count("wallet") ? chain.Settings().at("wallet").write() : ""; }
};

} // namespace

// The chain must receive wrappers owned by the client, with the same descriptive fields as the
// table entries. A wrapper passes the request on unchanged except for the context, which it
// replaces with the wallet's.
TEST_F(WalletClientTest, RegistersOneWrapperPerTableEntryThatCarriesTheWalletContext)
{
    EXPECT_TRUE(chain.RegisteredRpcCommands().empty());
    client->registerRpcs();
    std::vector<const CRPCCommand*> registered = chain.RegisteredRpcCommands();
    ASSERT_EQ(registered.size(), table.entries.size());
    for (size_t i = 0; i < registered.size(); ++i) {
        // The addresses must differ, because the table's own entries know nothing of the wallet
        // context.
        EXPECT_NE(registered[i], &table.entries[i]);
        EXPECT_EQ(registered[i]->category, table.entries[i].category);
        EXPECT_EQ(registered[i]->name, table.entries[i].name);
        EXPECT_EQ(registered[i]->argNames, table.entries[i].argNames);
        EXPECT_EQ(registered[i]->unique_id, table.entries[i].unique_id);
    }

    JSONRPCRequest request;
    request.id = UniValue(7);
    request.method = "getfirst";
    request.params.push_back(UniValue("x"));
    request.fHelp = true;
    request.URI = "/wallet/w1";
    request.authUser = "__cookie__";
    request.peerAddr = "127.0.0.1:1234";
    // The incoming context points to an int. A wrapper that passed it through would fail both
    // context checks below, where a WalletContext must be found and an int must not.
    int other_context = 0;
    request.context = RequestContext(other_context);
    UniValue result;
    EXPECT_TRUE(registered[0]->actor(request, result, true));
    EXPECT_EQ(result.get_str(), "first");
    ASSERT_EQ(table.seen.size(), 1u);
    const JSONRPCRequest& served = table.seen[0];
    EXPECT_EQ(served.id.write(), "7");
    EXPECT_EQ(served.method, "getfirst");
    EXPECT_EQ(served.params.write(), "[\"x\"]");
    EXPECT_TRUE(served.fHelp);
    EXPECT_EQ(served.URI, "/wallet/w1");
    EXPECT_EQ(served.authUser, "__cookie__");
    EXPECT_EQ(served.peerAddr, "127.0.0.1:1234");
    WalletContext* context = served.context.Get<WalletContext>();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->chain, &chain);
    EXPECT_EQ(context->args, &g_options);
    EXPECT_EQ(served.context.Get<int>(), nullptr);

    EXPECT_TRUE(registered[1]->actor(request, result, false));
    EXPECT_EQ(result.get_str(), "second");
    // The third entry has no actor, so its wrapper is registered like the others but throws when
    // it is called.
    EXPECT_THROW(registered[2]->actor(request, result, false), std::bad_function_call);

    // A second registration wraps every entry again; the client's end unregisters all.
    client->registerRpcs();
    // Registering is not idempotent: three entries registered twice give six commands.
    EXPECT_EQ(chain.RegisteredRpcCommands().size(), 2 * table.entries.size());
    // The chain lists the commands as raw pointers, so ending the client has to take the
    // registrations with it.
    client.reset();
    EXPECT_TRUE(chain.RegisteredRpcCommands().empty());
}

// The client was made while a table was installed, yet it registers nothing once the table is
// removed. The table is therefore looked up when registerRpcs() runs, not when the client is made.
TEST_F(WalletClientTest, WithoutAnInstalledTableNothingIsRegistered)
{
    interfaces::SetWalletRPCCommandTable(nullptr);
    client->registerRpcs();
    EXPECT_TRUE(chain.RegisteredRpcCommands().empty());
}

TEST_F(WalletClientTest, MakingOpeningAndListingWalletsByName)
{
    EXPECT_TRUE(client->loadedWallets().empty());
    EXPECT_EQ(client->walletDirectory(), dir.path().string());

    std::vector<std::string> loaded_names;
    // The returned handle keeps the subscription alive, so it has to be stored. The callback owns
    // the interface it receives and releases it after reading the name.
    std::unique_ptr<interfaces::Handler> subscription = client->subscribeWalletLoaded(
        [&](std::unique_ptr<interfaces::Wallet> wallet) { loaded_names.push_back(wallet->walletName()); });
    {
        // The block makes sure that every interface to this wallet is gone before the file is
        // opened again further down.
        std::unique_ptr<interfaces::Wallet> first = Make("first");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->walletName(), "first");
        EXPECT_EQ(loaded_names, std::vector<std::string>{"first"});
        EXPECT_EQ(StartupSetting(), "[\"first\"]");

        // Each listing hands out new interfaces of the same wallets.
        std::vector<std::unique_ptr<interfaces::Wallet>> a = client->loadedWallets();
        std::vector<std::unique_ptr<interfaces::Wallet>> b = client->loadedWallets();
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_NE(a[0].get(), b[0].get());
        // The interface objects differ, but all of them, including the one from makeWallet(), lead
        // to the same wallet object.
        EXPECT_EQ(a[0]->walletObject(), b[0]->walletObject());
        EXPECT_EQ(a[0]->walletObject(), first->walletObject());

        // A name whose database exists cannot be made again.
        BilingualText error;
        std::vector<BilingualText> warnings;
        EXPECT_FALSE(client->makeWallet("first", LockedString(""), 0, error, warnings));
        EXPECT_FALSE(error.original.empty());

        first->unloadWallet();
        EXPECT_TRUE(client->loadedWallets().empty());
        // Unloading also takes the wallet off the startup list, leaving an empty array and not a
        // missing setting.
        EXPECT_EQ(StartupSetting(), "[]");
        // The interface still holds the wallet object.
        EXPECT_EQ(first->walletName(), "first");
    }

    BilingualText error;
    std::vector<BilingualText> warnings;
    EXPECT_FALSE(client->openWallet("missing", error, warnings));
    EXPECT_FALSE(error.original.empty());

    std::unique_ptr<interfaces::Wallet> reopened = client->openWallet("first", error, warnings);
    ASSERT_TRUE(reopened) << error.original;
    // Opening an existing wallet notifies subscribers just as making one does, so the name appears
    // a second time.
    EXPECT_EQ(loaded_names, (std::vector<std::string>{"first", "first"}));
    // This reads the directory, not the loaded wallets. The failed attempt to open "missing" must
    // not have left an entry behind.
    EXPECT_EQ(client->walletDirEntries(), std::vector<std::string>{"first"});

    // Once the subscription is gone, later loads no longer reach it.
    subscription.reset();
    std::unique_ptr<interfaces::Wallet> second = Make("second");
    // The count stays at 2 although "second" has just been loaded.
    EXPECT_EQ(loaded_names.size(), 2u);
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"first", "second"}));
}

// The option changes after the client was made, so the directory is resolved at each call. A path
// that does not exist gives an empty string and an empty list, not an exception.
TEST_F(WalletClientTest, WalletDirectoryIsEmptyWhenItCannotBeResolved)
{
    g_options.ForceOption("-walletdir", (dir.path() / "not-there").string());
    EXPECT_EQ(client->walletDirectory(), "");
    EXPECT_TRUE(client->walletDirEntries().empty());
}

// Two wallets exist on disk but only one is configured, which shows that loadAll() follows the
// option and not the contents of the directory.
TEST_F(WalletClientTest, LifeCycleCallsReachTheConfiguredWallets)
{
    Make("one");
    Make("two");
    // Make() leaves both wallets loaded even though its returned interfaces were dropped, so they
    // have to be unloaded before loadAll() can be observed.
    UnloadLoadedWallets();
    ASSERT_TRUE(client->loadedWallets().empty());

    g_options.ForceOption("-wallet", "two");
    EXPECT_TRUE(client->verifySetup());
    EXPECT_TRUE(client->loadAll());
    EXPECT_EQ(LoadedNames(), std::vector<std::string>{"two"});
    CScheduler scheduler;
    client->startTasks(scheduler);
    CScheduler::TimePoint first;
    CScheduler::TimePoint last;
    // Nothing services this scheduler, so the two tasks stay queued and can be counted without
    // being run. The two time points are only outputs that the call requires.
    EXPECT_EQ(scheduler.GetQueueStatus(first, last), 2u);
    client->flushAll();
    client->stopAll();

    client->applyMockTime(1234567);
    EXPECT_EQ(CurrentTimeSeconds(), 1234567);
    // Zero switches the mock time off, so the clock goes back to the real time, which is far
    // beyond the mocked 1234567.
    client->applyMockTime(0);
    EXPECT_GT(CurrentTimeSeconds(), 1600000000);

    // A configured wallet that cannot be opened stops the loading with an error.
    UnloadLoadedWallets();
    g_options.ForceOption("-wallet", "one");
    // Truncating replaces the whole database file with plain text. The wallet must be unloaded by
    // then, or the file would still be in use.
    std::ofstream((dir.path() / "one" / "wallet.dat").string(), std::ios::trunc) << "not a wallet";
    EXPECT_FALSE(client->loadAll());
    // The false result only says that loading failed. The message for the user is passed on
    // through the chain.
    EXPECT_FALSE(chain.InitErrors().empty());
}

// ---- One wallet through the whole interface

TEST_F(WalletClientTest, HostDrivesOneWalletThroughTheInterface)
{
    // Registered here so that the last line of the test can check that ending the client removes
    // the commands.
    client->registerRpcs();
    std::unique_ptr<interfaces::Wallet> wallet = Make("host");
    ASSERT_TRUE(wallet);
    // With no creation flags and no passphrase the wallet is a legacy one with HD keys and private
    // keys of its own. The later signing and encryption steps depend on that.
    EXPECT_TRUE(wallet->isLegacyWallet());
    EXPECT_FALSE(wallet->hasPrivateKeysDisabled());
    EXPECT_TRUE(wallet->usesHDKeys());
    EXPECT_TRUE(wallet->canProduceAddresses());
    EXPECT_EQ(wallet->defaultAddressType(), OutputType::BECH32);

    std::vector<std::pair<uint256, ChangeType>> tx_events;
    std::vector<std::string> book_events;
    int status_events = 0;
    int unload_events = 0;
    // Declared after the counters and lists that the callbacks write to, so on leaving the test
    // the registrations end before their targets do.
    std::vector<std::unique_ptr<interfaces::Handler>> handlers;
    handlers.push_back(wallet->handleTransactionChanged(
        [&](const uint256& txid, ChangeType status) { tx_events.emplace_back(txid, status); }));
    handlers.push_back(wallet->handleAddressBookChanged(
        [&](const DestinationVariant&, const std::string& label, bool is_mine, const std::string& purpose,
            ChangeType) { book_events.push_back(label + "/" + purpose + (is_mine ? "/mine" : "/theirs")); }));
    handlers.push_back(wallet->handleStatusChanged([&] { ++status_events; }));
    handlers.push_back(wallet->onUnload([&] { ++unload_events; }));

    // ---- Addresses
    DestinationVariant income;
    // This also files the address in the address book with the purpose "receive", which raises the
    // first address book event checked below.
    ASSERT_TRUE(wallet->newDestination(OutputType::BECH32, "income", income));
    std::string label;
    std::string purpose;
    OwnershipType ownership = OwnershipType::NONE;
    ASSERT_TRUE(wallet->addressDetails(income, &label, &ownership, &purpose));
    EXPECT_EQ(label, "income");
    EXPECT_EQ(ownership, OwnershipType::SPENDABLE);
    EXPECT_EQ(purpose, "receive");
    EXPECT_TRUE(wallet->isDestinationSpendable(income));
    // A key hash of twenty bytes of 7 stands for a payee whose key this wallet does not hold.
    // Encoding and parsing it takes it through the text form a user would enter.
    const DestinationVariant shop = ParseDestination(FormatDestination(PKHash(uint160(std::vector<unsigned char>(20, 7)))));
    ASSERT_TRUE(wallet->setAddressBookEntry(shop, "shop", "send"));
    EXPECT_FALSE(wallet->isDestinationSpendable(shop));
    EXPECT_EQ(book_events, (std::vector<std::string>{"income/receive/mine", "shop/send/theirs"}));
    std::vector<interfaces::WalletAddressView> book = wallet->addressBookEntries();
    ASSERT_EQ(book.size(), 2u);
    ASSERT_TRUE(wallet->putDestinationData(shop, "rr0", "first request"));
    ASSERT_TRUE(wallet->putDestinationData(income, "rr1", "second request"));
    // The search covers the data of all addresses: "rr0" belongs to the shop and "rr1" to the
    // income address, and both match "rr".
    EXPECT_EQ(wallet->destinationValuesByPrefix("rr").size(), 2u);
    ASSERT_TRUE(wallet->dropDestinationData(shop, "rr0"));
    EXPECT_EQ(wallet->destinationValuesByPrefix("rr"), std::vector<std::string>{"second request"});
    // Only the address book entry goes. The destination itself stays valid and is paid later
    // through its script.
    ASSERT_TRUE(wallet->deleteAddressBookEntry(shop));
    EXPECT_EQ(wallet->addressBookEntries().size(), 1u);

    // ---- Receiving, balances, history
    const CTransactionRef payment = chain.Pay(ScriptForDestination(income), 3 * COIN);
    // The event has already arrived when Pay() returns, so the test does not need to wait for it.
    ASSERT_FALSE(tx_events.empty());
    EXPECT_EQ(tx_events.back().first, payment->GetHash());
    EXPECT_EQ(wallet->balances().spendable_pending, 3 * COIN);
    // An unconfirmed payment from outside counts as pending only. The spendable balance stays at 0
    // until the next block confirms it.
    EXPECT_EQ(wallet->balance(), 0);
    chain.MineBlock();
    interfaces::WalletBalanceView balances;
    uint256 seen_block;
    // The result has to be checked before the outputs are read. The block hash tells the host
    // which tip the balances belong to.
    ASSERT_TRUE(wallet->tryBalances(balances, seen_block));
    EXPECT_EQ(seen_block, chain.TipHash());
    EXPECT_EQ(balances.spendable_trusted, 3 * COIN);
    EXPECT_FALSE(balances.has_watch_only);
    EXPECT_EQ(wallet->balance(), 3 * COIN);

    std::vector<TxHistoryRecord> records = wallet->transactionRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_type, TxHistoryRecord::RECV_WITH_ADDRESS);
    EXPECT_EQ(records[0].m_credit, 3 * COIN);
    EXPECT_EQ(records[0].m_address, FormatDestination(income));
    // This call fills in the record's status, so it must come before m_status is read. After a
    // single block the payment is still CONFIRMING.
    EXPECT_TRUE(records[0].UpdateStatusIfNeeded(seen_block));
    EXPECT_EQ(records[0].m_status.m_state, TxHistoryStatus::CONFIRMING);
    {
        // The wallet mutex is held just for the ToJson() call, and the block releases it before
        // the interface calls that follow.
        WalletLock lock(wallet->walletObject()->GetWalletMutex());
        EXPECT_EQ(records[0].ToJson()["label"].get_str(), "income");
    }

    const interfaces::CoinsByAddressView coins = wallet->coinsByAddress();
    ASSERT_EQ(coins.count(income), 1u);
    ASSERT_EQ(coins.at(income).size(), 1u);
    // The index from this listing is fed back into coinsFor(), so the two views must agree on the
    // same output.
    const OutputIndex coin_index = coins.at(income)[0].first;
    EXPECT_EQ(coins.at(income)[0].second.value, 3 * COIN);
    const std::vector<interfaces::WalletTxOutView> views = wallet->coinsFor({coin_index});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].value, 3 * COIN);
    EXPECT_EQ(views[0].depth, 1);
    EXPECT_FALSE(views[0].is_spent);

    // ---- Sending, with the change destination reserved by the host
    DestinationVariant change_dest;
    // The call fills in change_dest, which then goes into the coin control. The reservation has to
    // be kept until submitTransaction() takes it along with the transaction.
    std::shared_ptr<ReserveDestination> reservation = wallet->reserveDestination(change_dest);
    ASSERT_TRUE(reservation);
    CoinControlSettings coin_control;
    coin_control.m_fee_rate = CTxFeeRate(10000);
    // Without this the transaction would not signal that it can be replaced, and the fee bump
    // further down depends on that.
    coin_control.m_replaceable = true;
    coin_control.m_change_destination = change_dest;
    const CScript shop_script = ScriptForDestination(shop);
    int32_t change_pos = -1;
    CAmount fee = 0;
    BilingualText fail_reason;
    const CTransactionRef send = wallet->buildTransaction({PaymentRecipient{shop_script, COIN, false}}, coin_control,
                                                          true, change_pos, fee, fail_reason);
    ASSERT_TRUE(send) << fail_reason.original;
    EXPECT_GT(fee, 0);
    // Spending a 3 COIN output to pay 1 COIN leaves change, so a position must come back. It is
    // used as an index on the next line, hence the fatal check.
    ASSERT_GE(change_pos, 0);
    EXPECT_EQ(send->vout[change_pos].scriptPubKey, ScriptForDestination(change_dest));
    // Nothing is returned here, so success is judged by the mempool, the event and the wallet's
    // own record.
    wallet->submitTransaction(send, {{"comment", "rent"}}, {{"Message", "thanks"}}, {reservation});
    EXPECT_TRUE(chain.InMempool(send->GetHash()));
    EXPECT_EQ(tx_events.back().first, send->GetHash());
    ASSERT_NE(wallet->findTransaction(send->GetHash()), nullptr);

    interfaces::WalletTxStatusView status;
    std::vector<std::pair<std::string, std::string>> order_form;
    bool in_mempool = false;
    int num_blocks = -1;
    const interfaces::WalletTxView details =
        wallet->transactionDetails(send->GetHash(), status, order_form, in_mempool, num_blocks);
    EXPECT_EQ(details.tx, send);
    // The debit is the full value of the spent output, 3 COIN, and not the 1 COIN that was paid.
    // Change and fee come out of the same amount.
    EXPECT_EQ(details.debit, 3 * COIN);
    EXPECT_EQ(details.fee, fee);
    EXPECT_EQ(details.map_values.at("comment"), "rent");
    EXPECT_EQ(order_form, (std::vector<std::pair<std::string, std::string>>{{"Message", "thanks"}}));
    EXPECT_TRUE(in_mempool);
    EXPECT_EQ(num_blocks, chain.Height());
    EXPECT_EQ(status.depth, 0);
    // The largest signed 32-bit value marks a transaction that is not in a block yet, so it sorts
    // after every real height.
    EXPECT_EQ(status.confirmed_height, 2147483647);
    EXPECT_FALSE(status.is_confirmed);
    EXPECT_TRUE(status.is_trusted);
    const std::vector<TxHistoryRecord> sent_rows = wallet->transactionRecordsFor(send->GetHash());
    // The change goes back to the wallet and gets no row of its own, so two outputs give one row.
    // Amounts leaving the wallet are negative in the history, while the details above give the fee
    // as a positive number.
    ASSERT_EQ(sent_rows.size(), 1u);
    EXPECT_EQ(sent_rows[0].m_type, TxHistoryRecord::SEND_TO_ADDRESS);
    EXPECT_EQ(sent_rows[0].m_debit, -COIN);
    EXPECT_EQ(sent_rows[0].m_fee, -fee);

    // ---- Bumping its fee
    ASSERT_TRUE(wallet->canBumpFee(send->GetHash()));
    std::vector<BilingualText> errors;
    CAmount old_fee = 0;
    CAmount new_fee = 0;
    CMutableTransaction replacement;
    CoinControlSettings bump_control;
    // Three times the rate of the first send, so the replacement clearly pays more than the
    // transaction it displaces.
    bump_control.m_fee_rate = CTxFeeRate(30000);
    ASSERT_TRUE(wallet->buildFeeBump(send->GetHash(), bump_control, errors, old_fee, new_fee, replacement))
        << (errors.empty() ? "" : errors[0].original);
    EXPECT_EQ(old_fee, fee);
    EXPECT_GT(new_fee, old_fee);
    ASSERT_TRUE(wallet->signFeeBump(replacement));
    uint256 bumped;
    // Building, signing and committing are separate steps on the same transaction. Committing
    // consumes it, so from here on the new id in bumped is the way to find it.
    ASSERT_TRUE(wallet->commitFeeBump(send->GetHash(), std::move(replacement), errors, bumped));
    EXPECT_TRUE(chain.InMempool(bumped));
    EXPECT_FALSE(chain.InMempool(send->GetHash()));
    // A transaction that has already been replaced cannot be bumped again; only its replacement
    // counts now.
    EXPECT_FALSE(wallet->canBumpFee(send->GetHash()));
    EXPECT_EQ(wallet->transactionRecordsFor(bumped).at(0).m_fee, -new_fee);
    chain.MineBlock();
    // Only the replacement was mined, so the original fee does not appear: 3 COIN received, less 1
    // COIN paid and the new fee.
    EXPECT_EQ(wallet->balance(), 3 * COIN - COIN - new_fee);

    // ---- Signing a message and a PSBT
    DestinationVariant legacy;
    ASSERT_TRUE(wallet->newDestination(OutputType::LEGACY, "", legacy));
    std::string signature;
    // Message signing takes a key hash, which is why a LEGACY address was requested. With another
    // type std::get would throw.
    ASSERT_EQ(wallet->signTextMessage("hello", std::get<PKHash>(legacy), signature), SigningResult::OK);
    EXPECT_EQ(VerifyTextMessage(FormatDestination(legacy), signature, "hello"), MessageVerifyResult::OK);
    CPubKey pubkey;
    const PKHash& legacy_hash = std::get<PKHash>(legacy);
    // The same twenty bytes are repacked as a key id, since the lookup does not take a PKHash.
    const KeyId key_id(uint160(std::vector<unsigned char>(legacy_hash.begin(), legacy_hash.end())));
    EXPECT_TRUE(wallet->lookupPubKey(ScriptForDestination(legacy), key_id, pubkey));
    EXPECT_EQ(PKHash(pubkey), std::get<PKHash>(legacy));

    // The third argument is false this time, so the inputs stay unsigned for the PSBT step. The
    // call overwrites change_pos and fee, which no longer describe the first send after this.
    const CTransactionRef unsigned_tx = wallet->buildTransaction({PaymentRecipient{shop_script, COIN / 2, false}},
                                                                 coin_control, false, change_pos, fee, fail_reason);
    ASSERT_TRUE(unsigned_tx) << fail_reason.original;
    Psbt psbt{CMutableTransaction(*unsigned_tx)};
    bool complete = false;
    // The odd starting value shows that the call really writes the count, which must equal the
    // number of inputs.
    uint64_t n_signed = 99;
    // Signing happens before the wallet is encrypted, because encryption leaves it locked and its
    // keys out of reach.
    EXPECT_EQ(wallet->fillPartialTransaction(1, true, false, psbt, complete, &n_signed), TransactionError::OK);
    EXPECT_TRUE(complete);
    EXPECT_EQ(n_signed, unsigned_tx->vin.size());

    // ---- Encryption and locking
    const int status_before = status_events;
    ASSERT_TRUE(wallet->encryptWithPassphrase(LockedString("correct horse")));
    EXPECT_TRUE(wallet->isEncrypted());
    // Encrypting locks the wallet at once, so even the host that chose the passphrase has to
    // unlock it before using the keys.
    EXPECT_TRUE(wallet->isWalletLocked());
    EXPECT_FALSE(wallet->unlockWithPassphrase(LockedString("wrong")));
    ASSERT_TRUE(wallet->unlockWithPassphrase(LockedString("correct horse")));
    EXPECT_FALSE(wallet->isWalletLocked());
    ASSERT_TRUE(wallet->changePassphrase(LockedString("correct horse"), LockedString("battery staple")));
    ASSERT_TRUE(wallet->lockWallet());
    EXPECT_TRUE(wallet->isWalletLocked());
    // Only an increase is checked, since the exact number of status events per step is not part of
    // what the host relies on.
    EXPECT_GT(status_events, status_before);

    // ---- Unloading through the interface, opening through the client
    const uint256 bumped_id = bumped;
    wallet->unloadWallet();
    EXPECT_TRUE(client->loadedWallets().empty());
    EXPECT_EQ(StartupSetting(), "[]");
    // Everything obtained from the wallet is released here, with the interface itself last, so
    // that openWallet() below starts from the file and not from an object still in memory.
    handlers.clear();
    reservation.reset();
    records.clear();
    wallet.reset();

    BilingualText error;
    std::vector<BilingualText> warnings;
    wallet = client->openWallet("host", error, warnings);
    ASSERT_TRUE(wallet) << error.original;
    EXPECT_TRUE(wallet->isEncrypted());
    EXPECT_NE(wallet->findTransaction(bumped_id), nullptr);
    // The balance matches the one before the unload, so the transactions and their state were read
    // back from disk.
    EXPECT_EQ(wallet->balance(), 3 * COIN - COIN - new_fee);
    EXPECT_EQ(StartupSetting(), "[\"host\"]");
    // The client's end unloads the wallet; told so, the host lets go of its handles and
    // of the wallet, which may then be released.
    handlers.push_back(wallet->onUnload([&] {
        ++unload_events;
        // This ends the registration whose callback is running right now. It comes before the
        // wallet is released because an unload handle must not outlast its wallet.
        handlers.clear();
        wallet.reset();
    }));
    client.reset();
    // The count covers the whole test, so the callback registered at the start did not run for
    // unloadWallet(). The single call comes from ending the client.
    EXPECT_EQ(unload_events, 1);
    // The pointer was cleared by the callback, which shows that the host was told before
    // client.reset() returned.
    EXPECT_FALSE(wallet);
    EXPECT_TRUE(GetLoadedWallets().empty());
    EXPECT_TRUE(chain.RegisteredRpcCommands().empty());
}
