// The wallet command table and its actor, wallet selection and the request guards, and
// the methods that load, create, unload, list, back up, upgrade and flag wallets, on
// wallet files served through the test host.
#include <key_io.h>
#include <rpc/protocol.h>
#include <util/strencodings.h>
#include <wallet/bdb.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/sqlite.h>

#include "fixed_key.h"
#include "rpc_test_fixture.h"

#include <support/bounded_child.h>
#include <wallet/storage_test_util.h>
#include <wallet/verifier_test_util.h>
#include <wallet/wallet_fixture_util.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <thread>

using namespace wallet_rpc_test;

namespace {

const std::vector<std::string> TABLE_ORDER{
    "fundrawtransaction", "abandontransaction", "abortrescan", "addmultisigaddress", "backupwallet", "bumpfee",
    "psbtbumpfee", "createwallet", "dumpprivkey", "dumpwallet", "encryptwallet", "getaddressesbylabel",
    "getaddressinfo", "getbalance", "getnewaddress", "getrawchangeaddress", "getreceivedbyaddress",
    "getreceivedbylabel", "gettransaction", "getunconfirmedbalance", "getbalances", "getwalletinfo", "importaddress",
    "importdescriptors", "importmulti", "importprivkey", "importprunedfunds", "importpubkey", "importwallet",
    "keypoolrefill", "listaddressgroupings", "listlabels", "listlockunspent", "listreceivedbyaddress",
    "listreceivedbylabel", "listsinceblock", "listtransactions", "listwallettransactions", "listunspent",
    "listwalletdir", "listwallets", "loadwallet", "lockunspent", "removeprunedfunds", "rescanblockchain", "send",
    "sendmany", "sendtoaddress", "sethdseed", "setlabel", "settxfee", "setwalletflag", "signmessage",
    "signrawtransactionwithwallet", "unloadwallet", "upgradewallet", "walletcreatefundedpsbt", "walletlock",
    "walletpassphrase", "walletpassphrasechange", "walletprocesspsbt"};

const CRPCCommand& Row(const std::string& name)
{
    for (const CRPCCommand& row : ListWalletRPCCommands()) {
        if (row.name == name) return row;
    }
    throw std::runtime_error("no row " + name);
}

// The row's own actor, without the host: no wallet context unless one is given.
std::string HelpTextOf(const std::string& name)
{
    const RPCHelpManBuilder builder = reinterpret_cast<RPCHelpManBuilder>(Row(name).unique_id);
    return builder().FormatHelpText();
}

void ExpectHelpError(const std::function<void()>& call, const std::string& method)
{
    ExpectRuntimeError(call, HelpTextOf(method));
}

std::string FileBytes(const boost::filesystem::path& path)
{
    return TempDir::ReadFile(path);
}

unsigned int ModeOf(const boost::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.string().c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// An SQLite wallet made by the database layer (createwallet makes Berkeley DB ones).
void MakeSQLiteWallet(const std::string& name)
{
    DbOpenOptions options;
    options.must_create = true;
    options.required_format = DbFormat::SQLITE;
    DbOpenStatus status;
    BilingualText error;
    ASSERT_TRUE(OpenNamedWalletDatabase(name, options, status, error)) << error.original;
}

// Every file under a directory (links not followed) with its file number: a file that a
// backup moved over another gets a new one.
std::map<std::string, ino_t> FileNumbers(const boost::filesystem::path& root)
{
    std::map<std::string, ino_t> numbers;
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().string().c_str(), &st), 0) << it->path();
        numbers[it->path().string()] = st.st_ino;
    }
    return numbers;
}

// Labels this long fill a log file of the library in a few writes.
std::string NumberedLongLabel(int number)
{
    return std::to_string(number) + std::string(64 * 1024, 'l');
}

// The call's error as "<code>: <message>", or "ok".
std::string OutcomeOf(const std::function<UniValue()>& call)
{
    try {
        call();
        return "ok";
    } catch (const UniValue& error) {
        return std::to_string(error["code"].get_int()) + ": " + error["message"].get_str();
    }
}

} // namespace

// ---- The table

TEST(WalletCommandTable, HoldsTheSixtyOneRowsInOrder)
{
    const std::span<const CRPCCommand> rows = ListWalletRPCCommands();
    ASSERT_EQ(rows.size(), 61u);
    std::vector<std::string> names;
    for (const CRPCCommand& row : rows) {
        names.push_back(row.name);
        EXPECT_EQ(row.category, row.name == "fundrawtransaction" ? "rawtransactions" : "wallet");
        // Every row is served by its builder, whose description names it and its arguments.
        const RPCHelpMan help = reinterpret_cast<RPCHelpManBuilder>(row.unique_id)();
        EXPECT_EQ(help.m_name, row.name);
        EXPECT_EQ(help.GetArgNames(), row.argNames) << row.name;
    }
    EXPECT_EQ(names, TABLE_ORDER);
    EXPECT_EQ(Row("listtransactions").argNames,
              (std::vector<std::string>{"label|dummy", "count", "skip", "include_watchonly"}));
    EXPECT_EQ(Row("createwallet").argNames,
              (std::vector<std::string>{"wallet_name", "disable_private_keys", "blank", "passphrase", "avoid_reuse",
                                        "descriptors", "load_on_startup"}));
    // Built once: a later call hands out the same rows.
    EXPECT_EQ(ListWalletRPCCommands().data(), rows.data());
}

TEST(WalletCommandTable, RowThatDisagreesWithItsBuilderFails)
{
    ExpectCheckFailure([] { CRPCCommand("wallet", "loadwallet", &loadwallet, {"filename"}); }, "server.h",
                       "CRPCCommand", "fn().GetArgNames() == args_in");
    ExpectCheckFailure([] { CRPCCommand("wallet", "loadwallets", &loadwallet, {"filename", "load_on_startup"}); },
                       "server.h", "CRPCCommand", "fn().m_name == name_in");
}

TEST(WalletCommandTable, HelpRequestsAnswerWithTheHelpTextWhateverTheParameters)
{
    for (const CRPCCommand& row : ListWalletRPCCommands()) {
        for (const char* params : {"[]", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]"}) {
            JSONRPCRequest request;
            request.method = row.name;
            request.fHelp = true;
            request.params = JsonValue(params);
            UniValue result;
            ExpectHelpError([&] { row.actor(request, result, true); }, row.name);
        }
    }
}

TEST_F(WalletRpcTest, WrongArgumentCountsAnswerWithTheHelpText)
{
    ExpectHelpError([&] { Call("loadwallet", "[]"); }, "loadwallet");
    ExpectHelpError([&] { Call("loadwallet", "[\"a\", true, 3]"); }, "loadwallet");
    ExpectHelpError([&] { Call("getwalletinfo", "[1]"); }, "getwalletinfo");
    ExpectHelpError([&] { Call("walletlock", "[null]"); }, "walletlock");
    // With one or two parameters loadwallet reaches its method.
    ExpectError("loadwallet", "[\"nothere\"]", RPC_WALLET_NOT_FOUND,
                "Wallet file verification failed. Failed to load database path '" + (dir.path() / "nothere").string() +
                    "'. Path does not exist.");
    ExpectError("loadwallet", "[\"nothere\", null]", RPC_WALLET_NOT_FOUND,
                "Wallet file verification failed. Failed to load database path '" + (dir.path() / "nothere").string() +
                    "'. Path does not exist.");
    // unloadwallet takes zero, one or two.
    ExpectFailure("unloadwallet", "[]", "JSON value is not a string as expected");
    ExpectError("unloadwallet", "[\"nothere\"]", RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
    ExpectError("unloadwallet", "[\"nothere\", true]", RPC_WALLET_NOT_FOUND,
                "Requested wallet does not exist or is not loaded");
    // With the count it accepts getwalletinfo reaches its method, which needs a wallet.
    ExpectError("getwalletinfo", "[]", RPC_WALLET_NOT_FOUND,
                "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. (Note: A "
                "default wallet is no longer automatically created)");
}

// ---- Selection and guards

TEST_F(WalletRpcTest, SelectionFollowsTheEndpointAndTheNoNameRule)
{
    // upgradewallet answers with the name of the wallet it served.
    const auto served = [&](const std::string& uri) {
        return Call("upgradewallet", "[]", uri)["wallet_name"].get_str();
    };
    ExpectRPCError([&] { served(""); }, RPC_WALLET_NOT_FOUND,
                   "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. (Note: "
                   "A default wallet is no longer automatically created)");

    Create("w1");
    // The only wallet serves every request whose URI names no wallet.
    EXPECT_EQ(served(""), "w1");
    EXPECT_EQ(served("/wallets/w2"), "w1");

    Create("");
    const std::string several =
        "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).";
    for (const std::string uri : {"", "/wallet", "/wallets/w1", "/Wallet/w1", "wallet/w1"}) {
        ExpectRPCError([&] { served(uri); }, RPC_WALLET_NOT_SPECIFIED, several);
    }
    EXPECT_EQ(served("/wallet/w1"), "w1");
    // The bare prefix names the unnamed wallet; the rest of the URI is URL-decoded.
    EXPECT_EQ(served("/wallet/"), "");
    EXPECT_EQ(served("/wallet/w%31"), "w1");
    ExpectRPCError([&] { served("/wallet/w2"); }, RPC_WALLET_NOT_FOUND,
                   "Requested wallet does not exist or is not loaded");
    ExpectRPCError([&] { served("/wallet/w1/"); }, RPC_WALLET_NOT_FOUND,
                   "Requested wallet does not exist or is not loaded");

    // Without a URL decoder (the wallet tool) the URI is never read.
    SetUrlDecodeHook(nullptr);
    ExpectRPCError([&] { served("/wallet/w1"); }, RPC_WALLET_NOT_SPECIFIED, several);
    SetUrlDecodeHook(&rpc_host::UrlDecode);
}

TEST_F(WalletRpcTest, GuardsRefuseWhatTheMethodsCannotServe)
{
    // A help request never reaches the selector; one that does is a bug.
    JSONRPCRequest help_request;
    help_request.fHelp = true;
    ExpectCheckFailure([&] { GetWalletForJSONRPCRequest(help_request); }, "rpcwallet.cpp",
                       "GetWalletForJSONRPCRequest", "!request.fHelp");

    // The loading methods need the wallet client's context, of that type.
    int other_context = 0;
    for (const RequestContext& context : {RequestContext(), RequestContext(other_context)}) {
        JSONRPCRequest request;
        request.params = JsonValue("[\"w\"]");
        request.context = context;
        UniValue result;
        for (const char* method : {"loadwallet", "createwallet"}) {
            ExpectRPCError([&] { Row(method).actor(request, result, true); }, RPC_INTERNAL_ERROR,
                           "Wallet context not found");
        }
    }

    EXPECT_EQ(ReadLabelValue(JsonValue("\"\"")), "");
    EXPECT_EQ(ReadLabelValue(JsonValue("\"**\"")), "**");
    ExpectRPCError([] { ReadLabelValue(JsonValue("\"*\"")); }, RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name");
    ExpectRuntimeError([] { ReadLabelValue(JsonValue("7")); }, "JSON value is not a string as expected");

    // A descriptor wallet has no legacy manager, and none is made for it.
    CWallet descriptor_wallet(&chain, "descriptors", NewDummyWalletDatabase());
    descriptor_wallet.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
    for (const bool create : {false, true}) {
        ExpectRPCError([&] { RequireLegacyScriptPubKeyMan(descriptor_wallet, create); }, RPC_WALLET_ERROR,
                       "This type of wallet does not support this command");
    }
    CWallet plain(&chain, "plain", NewDummyWalletDatabase());
    ExpectRPCError([&] { RequireLegacyScriptPubKeyMan(plain); }, RPC_WALLET_ERROR,
                   "This type of wallet does not support this command");
    const LegacyScriptPubKeyMan* made = &RequireLegacyScriptPubKeyMan(plain, true);
    EXPECT_EQ(made, plain.GetLegacyScriptPubKeyManIfAny());
}

// ---- createwallet

TEST_F(WalletRpcTest, CreatesWalletsOfEveryKind)
{
    EXPECT_EQ(Call("createwallet", "[\"plain\"]").write(), R"({"name":"plain","warning":""})");
    const std::shared_ptr<CWallet> plain = FindLoadedWallet("plain");
    EXPECT_TRUE(plain->HasHDKeyDerivation());
    EXPECT_FALSE(plain->HasMasterKeys());
    EXPECT_EQ(plain->GetWalletDatabase().FormatName(), "bdb");
    EXPECT_TRUE(boost::filesystem::exists(dir.path() / "plain" / "wallet.dat"));

    Call("createwallet", R"({"wallet_name": "blank", "blank": true})");
    const std::shared_ptr<CWallet> blank = FindLoadedWallet("blank");
    EXPECT_TRUE(blank->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    EXPECT_FALSE(blank->HasHDKeyDerivation());

    Call("createwallet", "[\"watch\", true]");
    const std::shared_ptr<CWallet> watch = FindLoadedWallet("watch");
    EXPECT_TRUE(watch->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

    Call("createwallet", R"(["reuse", false, false, null, true])");
    EXPECT_TRUE(FindLoadedWallet("reuse")->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));

    // With a pass phrase: encrypted, given its keys, and locked again.
    Call("createwallet", R"({"wallet_name": "secret", "passphrase": "correct horse"})");
    const std::shared_ptr<CWallet> secret = FindLoadedWallet("secret");
    EXPECT_TRUE(secret->HasMasterKeys());
    EXPECT_TRUE(secret->IsWalletLocked());
    EXPECT_TRUE(secret->HasHDKeyDerivation());
    EXPECT_FALSE(secret->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));

    // The empty pass phrase encrypts nothing, and says so.
    EXPECT_EQ(Call("createwallet", R"(["open", false, false, ""])").write(),
              R"({"name":"open","warning":"Empty string given as passphrase, wallet will not be encrypted."})");
    EXPECT_FALSE(FindLoadedWallet("open")->HasMasterKeys());
}

TEST_F(WalletRpcTest, CreateWalletRefusals)
{
    ExpectError("createwallet", R"({"wallet_name": "d", "descriptors": true})", RPC_WALLET_ERROR,
                "Descriptor wallets not supported. ");
    ExpectError("createwallet", R"(["w", true, false, "secret"])", RPC_WALLET_ERROR,
                "Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private keys, "
                "so cannot be used for wallets with private keys disabled.");
    // A NUL would cut the pass phrase short (or to nothing): refused before anything is made.
    for (const char* passphrase : {R"("two\u0000parts")", R"("\u0000leading")"}) {
        ExpectError("createwallet", std::string("[\"nul\", false, false, ") + passphrase + "]", RPC_INVALID_PARAMETER,
                    "Passphrase must not contain a null character");
    }
    EXPECT_FALSE(boost::filesystem::exists(dir.path() / "nul"));
    // The name is read last: the boolean's type error comes first.
    ExpectFailure("createwallet", "[7, false, \"yes\"]", "JSON value is not a boolean as expected");
    ExpectFailure("createwallet", "[7]", "JSON value is not a string as expected");

    Create("taken");
    try {
        Call("createwallet", "[\"taken\"]");
        ADD_FAILURE() << "created twice";
    } catch (const UniValue& error) {
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR);
        EXPECT_EQ(error["message"].get_str().rfind("Wallet file verification failed. ", 0), 0u) << error.write();
    }
    EXPECT_TRUE(GetLoadedWallets().size() == 1);
}

TEST_F(WalletRpcTest, WarningsAreJoinedByLineBreaks)
{
    chain.FailSettingsWrites(true);
    EXPECT_EQ(Call("createwallet", R"({"wallet_name": "w", "passphrase": "", "load_on_startup": true})").write(),
              R"({"name":"w","warning":"Empty string given as passphrase, wallet will not be encrypted.\n)"
              R"(Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."})");
}

// ---- loadwallet and unloadwallet

TEST_F(WalletRpcTest, LoadWalletCodesAndTheStartupSetting)
{
    boost::filesystem::create_directories(dir.path() / "empty_dir");
    ExpectError("loadwallet", "[\"empty_dir\"]", RPC_WALLET_NOT_FOUND,
                "Wallet file verification failed. Failed to load database path '" +
                    (dir.path() / "empty_dir").string() + "'. Data is not in recognized format.");
    {
        std::lock_guard<std::mutex> lock(g_loading_wallet_mutex);
        g_loading_wallet_names.insert("busy");
    }
    ExpectError("loadwallet", "[\"busy\"]", RPC_WALLET_ERROR, "Wallet already being loading.");
    {
        std::lock_guard<std::mutex> lock(g_loading_wallet_mutex);
        g_loading_wallet_names.erase("busy");
    }

    Create("w");
    Call("unloadwallet", "[\"w\"]");
    EXPECT_TRUE(GetLoadedWallets().empty());
    // Null leaves the setting alone; true adds the name once; false removes every copy.
    EXPECT_EQ(Call("loadwallet", "[\"w\", null]").write(), R"({"name":"w","warning":""})");
    EXPECT_TRUE(chain.readReadWriteSetting("wallet").isNull());
    Call("unloadwallet", "[\"w\"]");
    chain.SetSetting("wallet", JsonValue(R"(["other", "w"])"));
    Call("loadwallet", "[\"w\", true]");
    EXPECT_EQ(chain.readReadWriteSetting("wallet").write(), R"(["other","w"])");
    Call("unloadwallet", "[\"w\"]");
    chain.SetSetting("wallet", JsonValue(R"(["w", "other", "w"])"));
    Call("loadwallet", "[\"w\", false]");
    EXPECT_EQ(chain.readReadWriteSetting("wallet").write(), R"(["other"])");
    ExpectFailure("loadwallet", "[\"w\", \"yes\"]", "JSON value is not a boolean as expected");
}

// loadwallet of a file on which the library's own check does not end well
// (test/data/wallet/open_first_page_random_*.dat: the first 8 KiB of a wallet made by the tool,
// its first page random but for the library's magic number and page size), where the
// check crashes or the library rejects the file, as it decides in each run; and of a sound
// wallet whose check is made to crash (sent SIGSEGV as it begins; its tail of zero pages
// keeps it going for a while): an error answer, and the host and the other wallet it
// serves live on. The file keeps its bytes.
TEST_F(WalletRpcTest, LoadWalletOfAFileTheLibraryCannotCheckAnswersAnError)
{
    Create("other");
    const std::string address = Call("getnewaddress", "[]", WalletUri("other")).get_str();
    const auto other_lives_on = [&] {
        EXPECT_EQ(Call("getaddressinfo", "[\"" + address + "\"]", WalletUri("other"))["ismine"].write(), "true");
        EXPECT_EQ(Call("listwallets").write(), R"(["other"])");
    };
    for (const char* fixture : storage_test::DAMAGED_FILES) {
        SCOPED_TRACE(fixture);
        const std::string name = boost::filesystem::path(fixture).stem().string();
        const std::string bytes = storage_test::WalletFixture(fixture);
        boost::filesystem::create_directories(dir.path() / name);
        dir.WriteFile(name + "/wallet.dat", bytes);
        const boost::filesystem::path file = dir.path() / name / "wallet.dat";
        std::string outcome;
        {
            // Should the check run in this process after all, its address space may grow
            // by 1 GiB only: a request for more fails there.
            const test_support::AddressSpaceGrowthLimit limit(rlim_t{1} << 30);
            outcome = OutcomeOf([&] { return Call("loadwallet", "[\"" + name + "\"]"); });
        }
        const std::string prefix = std::to_string(RPC_WALLET_ERROR) + ": Wallet file verification failed. ";
        ASSERT_EQ(outcome.rfind(prefix, 0), 0u) << outcome;
        EXPECT_TRUE(storage_test::IsDamagedFileError(file, outcome.substr(prefix.size()))) << outcome;
        EXPECT_TRUE(TempDir::ReadFile(file) == bytes);
        other_lives_on();
    }
    SCOPED_TRACE("made to crash");
    const boost::filesystem::path file = dir.path() / "crash" / "wallet.dat";
    ASSERT_TRUE(verifier_test::AddAddressBookEntries(file, 1000));
    const uint64_t head = boost::filesystem::file_size(file);
    verifier_test::AppendZeroPages(file, uint64_t{256} << 20);
    const std::string state = verifier_test::FileState(file, head);
    {
        const verifier_test::PassWatch watch([](pid_t child, int) { kill(child, SIGSEGV); });
        ExpectError("loadwallet", "[\"crash\"]", RPC_WALLET_ERROR,
                    "Wallet file verification failed. " + storage_test::DamagedError(file, "crashed"));
    }
    EXPECT_TRUE(verifier_test::FileState(file, head) == state);
    other_lives_on();
}

// One wallet is one file: whatever spelling names a loaded wallet's place (a trailing
// separator, "." and "..", a link to its directory, its absolute path) gets the answer for
// a wallet that is loaded already, on both backends, and no second wallet is loaded on it.
TEST_F(WalletRpcTest, EverySpellingOfALoadedWalletIsThatWallet)
{
    Create("w1");
    MakeSQLiteWallet("sq");
    EXPECT_EQ(Call("loadwallet", "[\"sq\"]").write(), R"({"name":"sq","warning":""})");
    boost::filesystem::create_directories(dir.path() / "sub");
    for (const std::string name : {"w1", "sq"}) {
        SCOPED_TRACE(name);
        const boost::filesystem::path place = dir.path() / name;
        boost::filesystem::create_directory_symlink(place, dir.path() / ("link_" + name));
        const std::string loaded = "-4: Wallet file verification failed. Refusing to load database. Data file '" +
                                   (place / "wallet.dat").string() + "' is already loaded.";
        for (const std::string& spelling :
             {name + "/", "./" + name, name + "/.", "sub/../" + name, "nosub/../" + name, "link_" + name,
              place.string(), place.string() + "/", (dir.path() / "." / name).string()}) {
            EXPECT_EQ(OutcomeOf([&] { return Call("loadwallet", "[\"" + spelling + "\"]"); }), loaded) << spelling;
            EXPECT_EQ(OutcomeOf([&] { return Call("createwallet", "[\"" + spelling + "\"]"); }),
                      "-4: Wallet file verification failed. Failed to create database path '" + place.string() +
                          "'. Database already exists.")
                << spelling;
        }
    }
    EXPECT_EQ(Call("listwallets").write(), R"(["w1","sq"])");

    // The file stays whole: nothing but its own wallet ever had it open.
    UnloadLoadedWallets();
    const boost::filesystem::path file = dir.path() / "w1" / "wallet.dat";
    const auto [verify_rc, verify_out] =
        storage_test::RunCommand("db_verify -q " + storage_test::ShellQuote(file.string()) + " 2>&1");
    EXPECT_EQ(verify_rc, 0) << verify_out;
    EXPECT_EQ(Call("loadwallet", "[\"w1/\"]").write(), R"({"name":"w1/","warning":""})");
}

// One data file reached through another wallet directory (a hard link, a symbolic link)
// is the loaded wallet, on both backends: a second wallet over it would hand out the same
// addresses and lose its writes. Its file is never read by anything but its own wallet.
TEST_F(WalletRpcTest, ALinkToALoadedDataFileIsThatWallet)
{
    Create("w1");
    MakeSQLiteWallet("s1");
    Call("loadwallet", "[\"s1\"]");
    const std::pair<const char*, void (*)(const boost::filesystem::path&, const boost::filesystem::path&)> links[] = {
        {"hard", [](const auto& to, const auto& at) { boost::filesystem::create_hard_link(to, at); }},
        {"sym", [](const auto& to, const auto& at) { boost::filesystem::create_symlink(to, at); }},
    };
    for (const std::string loaded : {"w1", "s1"}) {
        const boost::filesystem::path file = dir.path() / loaded / "wallet.dat";
        for (const auto& [kind, make_link] : links) {
            const std::string name = loaded + "_" + kind;
            boost::filesystem::create_directories(dir.path() / name);
            make_link(file, dir.path() / name / "wallet.dat");
            EXPECT_EQ(OutcomeOf([&] { return Call("loadwallet", "[\"" + name + "\"]"); }),
                      "-4: Wallet file verification failed. Refusing to load database. Data file '" + file.string() +
                          "' is already loaded.")
                << name;
            EXPECT_EQ(OutcomeOf([&] { return Call("createwallet", "[\"" + name + "\"]"); }),
                      "-4: Wallet file verification failed. Failed to create database path '" +
                          (dir.path() / name).string() + "'. Database already exists.")
                << name;
        }
    }
    EXPECT_EQ(Call("listwallets").write(), R"(["w1","s1"])");
    const std::string address = Call("getnewaddress", "[]", WalletUri("w1")).get_str();
    UnloadLoadedWallets();
    const auto [verify_rc, verify_out] = storage_test::RunCommand(
        "db_verify -q " + storage_test::ShellQuote((dir.path() / "w1" / "wallet.dat").string()) + " 2>&1");
    EXPECT_EQ(verify_rc, 0) << verify_out;
    Call("loadwallet", "[\"w1\"]");
    EXPECT_TRUE(Call("getaddressinfo", "[\"" + address + "\"]", WalletUri("w1"))["ismine"].get_bool());
}

// A name that the system cannot look at is answered with its reason, after the prefix of a
// failed verification, in one line naming the path.
TEST_F(WalletRpcTest, PathsThatCannotBeLookedAtNameTheReason)
{
    const std::string long_name(300, 'a');
    boost::filesystem::create_symlink(dir.path() / "loop2", dir.path() / "loop1");
    boost::filesystem::create_symlink(dir.path() / "loop1", dir.path() / "loop2");
    const std::pair<std::string, std::string> cases[] = {
        {long_name, "File name too long"},
        {"loop1", "Too many levels of symbolic links"},
        {(dir.path() / "loop1" / "w").string(), "Too many levels of symbolic links"},
    };
    for (const auto& [name, reason] : cases) {
        const boost::filesystem::path path = boost::filesystem::absolute(name, dir.path());
        const std::string expected = "-4: Wallet file verification failed. Failed to access database path '" +
                                     path.string() + "': " + reason;
        for (const char* method : {"loadwallet", "createwallet"}) {
            EXPECT_EQ(OutcomeOf([&] { return Call(method, "[\"" + name + "\"]"); }), expected) << method << " " << name;
        }
    }

    // A directory this user may not enter (root may enter any: the child gives up root).
    const boost::filesystem::path closed = dir.path() / "closed";
    boost::filesystem::create_directories(closed / "x");
    ::chmod(closed.string().c_str(), 0);
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        if (!test_support::GiveUpRoot()) return std::string("no other user");
        std::string both;
        for (const char* method : {"loadwallet", "createwallet"}) {
            both += OutcomeOf([&] { return Call(method, "[\"" + (closed / "x").string() + "\"]"); }) + "\n";
        }
        return both;
    });
    ::chmod(closed.string().c_str(), 0700);
    const std::string denied = "-4: Wallet file verification failed. Failed to access database path '" +
                               (closed / "x").string() + "': Permission denied\n";
    EXPECT_EQ(outcome, denied + denied);
}

TEST_F(WalletRpcTest, UnloadWalletByNameOrEndpoint)
{
    Create("a", "false, false, null, false, false, true");
    Create("b");
    ExpectError("unloadwallet", "[\"b\"]", RPC_INVALID_PARAMETER,
                "Both the RPC endpoint wallet and wallet_name parameter were provided (only one allowed)",
                WalletUri("a"));
    EXPECT_EQ(Call("unloadwallet", "[]", WalletUri("b")).write(), R"({"warning":""})");
    ExpectError("unloadwallet", "[]", RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded",
                WalletUri("b"));

    EXPECT_EQ(chain.readReadWriteSetting("wallet").write(), R"(["a"])");
    chain.FailSettingsWrites(true);
    EXPECT_EQ(Call("unloadwallet", "[\"a\", false]").write(),
              R"({"warning":"Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup."})");
    EXPECT_TRUE(GetLoadedWallets().empty());
    ExpectError("unloadwallet", "[\"a\"]", RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
}

TEST_F(WalletRpcTest, UnloadWalletThreadsWaitForEveryOtherHolder)
{
    std::shared_ptr<CWallet> held = Create("w");
    std::future<UniValue> unloaded = std::async(std::launch::async, [&] { return Call("unloadwallet", "[\"w\"]"); });
    // Off the list at once, so no new request selects it, but not released while held.
    for (int i = 0; i < 200 && !GetLoadedWallets().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(GetLoadedWallets().empty());
    EXPECT_EQ(unloaded.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.reset();
    EXPECT_EQ(unloaded.get().write(), R"({"warning":""})");
    // Released: its files can be opened again.
    EXPECT_EQ(Call("loadwallet", "[\"w\"]").write(), R"({"name":"w","warning":""})");
}

// ---- listwallets and listwalletdir

TEST_F(WalletRpcTest, ListsLoadedWalletsAndWalletsOnDisk)
{
    EXPECT_EQ(Call("listwallets").write(), "[]");
    EXPECT_EQ(Call("listwalletdir").write(), R"({"wallets":[]})");
    Create("");
    Create("w1");
    Create("w2");
    Call("unloadwallet", "[\"w2\"]");
    EXPECT_EQ(Call("listwallets").write(), R"(["","w1"])");
    std::vector<std::string> on_disk;
    const UniValue listed = Call("listwalletdir");
    for (const UniValue& wallet : listed["wallets"].getValues()) on_disk.push_back(wallet["name"].get_str());
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(on_disk, (std::vector<std::string>{"", "w1", "w2"}));
    UnloadLoadedWallets();
    EXPECT_EQ(Call("listwallets").write(), "[]");
    EXPECT_EQ(Call("listwalletdir")["wallets"].size(), 3u);
}

// ---- backupwallet

TEST_F(WalletRpcTest, BackupWalletToADirectoryOrAFile)
{
    Create("w");
    const boost::filesystem::path live = dir.path() / "w" / "wallet.dat";
    const boost::filesystem::path backups = dir.path() / "backups";
    boost::filesystem::create_directories(backups);

    EXPECT_TRUE(Call("backupwallet", "[\"" + backups.string() + "\"]").isNull());
    EXPECT_EQ(FileBytes(backups / "wallet.dat"), FileBytes(live));
    EXPECT_EQ(ModeOf(backups / "wallet.dat"), 0600u);

    // A file that was readable by others is replaced by an owner-only copy.
    const boost::filesystem::path named = dir.path().string() + "/copy.dat";
    dir.WriteFile("copy.dat", "old");
    ::chmod(named.string().c_str(), 0644);
    Call("backupwallet", "[\"" + named.string() + "\"]");
    EXPECT_EQ(FileBytes(named), FileBytes(live));
    EXPECT_EQ(ModeOf(named), 0600u);

    // A link at the destination is replaced, never written through.
    const boost::filesystem::path elsewhere = dir.WriteFile("elsewhere.txt", "untouched");
    const boost::filesystem::path link = dir.path() / "link.dat";
    boost::filesystem::create_symlink(elsewhere, link);
    Call("backupwallet", "[\"" + link.string() + "\"]");
    EXPECT_FALSE(boost::filesystem::is_symlink(link));
    EXPECT_EQ(FileBytes(link), FileBytes(live));
    EXPECT_EQ(FileBytes(elsewhere), "untouched");
    // No partial copy is left behind.
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
    ExpectFailure("backupwallet", "[7]", "JSON value is not a string as expected");
}

TEST_F(WalletRpcTest, BackupWalletRefusesEverySpellingOfTheLiveFile)
{
    Create("w");
    const boost::filesystem::path live = dir.path() / "w" / "wallet.dat";
    // Flushed by a first backup, so that later comparisons see the file at rest.
    Call("backupwallet", "[\"" + (dir.path() / "first.dat").string() + "\"]");
    const std::string before = FileBytes(live);

    const boost::filesystem::path link = dir.path() / "to_live";
    boost::filesystem::create_symlink(live, link);
    const boost::filesystem::path dir_link = dir.path() / "to_dir";
    boost::filesystem::create_directory_symlink(dir.path() / "w", dir_link);
    const auto in_use = [](const std::string& target) {
        return "Error: Wallet backup failed! '" + target + "' is in use by a loaded wallet.";
    };
    const std::string relative = boost::filesystem::relative(live, boost::filesystem::current_path()).string();
    const std::pair<std::string, std::string> spellings[] = {
        {live.string(), in_use(live.string())},
        {(dir.path() / "w").string(), in_use(live.string())},
        {(dir.path() / "w").string() + "/", in_use((dir.path() / "w").string() + "/wallet.dat")},
        {live.string() + "/", "Error: Wallet backup failed! '" + live.string() + "/' is not a directory."},
        {(dir.path() / "w" / "." / "wallet.dat").string(), in_use((dir.path() / "w" / "." / "wallet.dat").string())},
        {(dir.path() / "w" / ".." / "w" / "wallet.dat").string(),
         in_use((dir.path() / "w" / ".." / "w" / "wallet.dat").string())},
        {relative, in_use(relative)},
        {link.string(), in_use(link.string())},
        {dir_link.string(), in_use((dir_link / "wallet.dat").string())},
        {(dir_link / "wallet.dat").string(), in_use((dir_link / "wallet.dat").string())},
    };
    for (const auto& [destination, message] : spellings) {
        ExpectError("backupwallet", "[\"" + destination + "\"]", RPC_WALLET_ERROR, message);
        EXPECT_EQ(FileBytes(live), before) << destination;
    }
    EXPECT_TRUE(boost::filesystem::is_symlink(link));
    // The wallet still works on its file.
    Call("setwalletflag", "[\"avoid_reuse\"]");
    Call("unloadwallet", "[\"w\"]");
    Call("loadwallet", "[\"w\"]");
    EXPECT_TRUE(FindLoadedWallet("w")->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
}

// A backup moved over a file that a loaded wallet (or its database environment) uses would
// take it from under the library: another wallet's data file, a lock, an error or log
// file, a journal. Every such target is refused under every spelling, from either
// backend, and so is a directory.
TEST_F(WalletRpcTest, BackupWalletNeverReplacesAFileInUse)
{
    Create("w1");
    Create("w2");
    MakeSQLiteWallet("sq");
    Call("loadwallet", "[\"sq\"]");
    // An environment shared with other processes keeps its regions in files.
    g_options.ForceOption("-privdb", "0");
    Create("shared");
    g_options.ClearForcedOption("-privdb");
    const boost::filesystem::path region = dir.path() / "shared" / "__db.001";
    ASSERT_TRUE(boost::filesystem::exists(region));
    const boost::filesystem::path w1 = dir.path() / "w1";
    const boost::filesystem::path w2 = dir.path() / "w2";
    const boost::filesystem::path sq = dir.path() / "sq";
    ASSERT_TRUE(boost::filesystem::exists(w2 / "database" / "log.0000000001"));
    boost::filesystem::create_symlink(w2 / "db.log", dir.path() / "to_db_log");
    boost::filesystem::create_directory_symlink(w2, dir.path() / "to_w2");
    boost::filesystem::create_directories(dir.path() / "plain" / "wallet.dat");

    struct Case {
        std::string destination;
        std::string target;
    };
    std::vector<Case> cases;
    for (const boost::filesystem::path& wallet : {w1, w2}) {
        for (const char* name : {"wallet.dat", "db.log", ".walletlock", "database/log.0000000001",
                                 "database/log.0000000002", "DB_CONFIG"}) {
            cases.push_back({(wallet / name).string(), (wallet / name).string()});
        }
        // A directory names the file of the same name in it.
        cases.push_back({wallet.string(), (wallet / "wallet.dat").string()});
        cases.push_back({(wallet / "database").string(), (wallet / "database" / "wallet.dat").string()});
    }
    for (const char* name : {"wallet.dat", "wallet.dat-journal", "wallet.dat-wal", "wallet.dat-shm"}) {
        cases.push_back({(sq / name).string(), (sq / name).string()});
    }
    cases.push_back({region.string(), region.string()});
    cases.push_back({(dir.path() / "to_db_log").string(), (dir.path() / "to_db_log").string()});
    cases.push_back({(dir.path() / "to_w2" / ".walletlock").string(), (dir.path() / "to_w2" / ".walletlock").string()});
    cases.push_back({(w2 / "." / "database" / ".." / "db.log").string(), (w2 / "." / "database" / ".." / "db.log").string()});

    const std::map<std::string, ino_t> before = FileNumbers(dir.path());
    for (const std::string& uri : {WalletUri("w1"), WalletUri("sq")}) {
        for (const Case& c : cases) {
            EXPECT_EQ(OutcomeOf([&] { return Call("backupwallet", "[\"" + c.destination + "\"]", uri); }),
                      "-4: Error: Wallet backup failed! '" + c.target + "' is in use by a loaded wallet.")
                << uri << " " << c.destination;
        }
        EXPECT_EQ(OutcomeOf([&] { return Call("backupwallet", "[\"" + (dir.path() / "plain").string() + "\"]", uri); }),
                  "-4: Error: Wallet backup failed! '" + (dir.path() / "plain" / "wallet.dat").string() +
                      "' is a directory.")
            << uri;
    }
    EXPECT_EQ(FileNumbers(dir.path()), before);

    // Every wallet still owns its file: each loads again with the address it handed out.
    const std::string address = Call("getnewaddress", "[]", WalletUri("w2")).get_str();
    UnloadLoadedWallets();
    for (const std::string name : {"w1", "w2", "sq", "shared"}) Call("loadwallet", "[\"" + name + "\"]");
    EXPECT_EQ(Call("getaddressinfo", "[\"" + address + "\"]", WalletUri("w2"))["ismine"].get_bool(), true);
    EXPECT_EQ(Call("getaddressinfo", "[\"" + address + "\"]", WalletUri("w1"))["ismine"].get_bool(), false);
}

// A wallet directory moved while its wallet is loaded still holds the wallet's files:
// a backup into it is refused on both backends, and the live file stays the one in use.
// The library's own files there (the lock, the error file, the region files, the
// journals) are known by the directory as it was opened, not by the path it left.
TEST_F(WalletRpcTest, BackupIntoAMovedWalletDirectoryIsRefused)
{
    // An environment shared with other processes keeps its regions in files.
    g_options.ForceOption("-privdb", "0");
    Create("b");
    g_options.ClearForcedOption("-privdb");
    MakeSQLiteWallet("s");
    Call("loadwallet", "[\"s\"]");
    ASSERT_TRUE(boost::filesystem::exists(dir.path() / "b" / "__db.001"));
    const std::map<std::string, std::vector<std::string>> library_files{
        {"b", {".walletlock", "db.log", "__db.001"}},
        {"s", {"wallet.dat-journal", "wallet.dat-wal", "wallet.dat-shm"}},
    };
    for (const std::string name : {"b", "s"}) {
        const boost::filesystem::path moved = dir.path() / ("moved_" + name);
        boost::filesystem::rename(dir.path() / name, moved);
        const std::map<std::string, ino_t> before = FileNumbers(moved);
        std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> cases{
            {moved / "wallet.dat", moved / "wallet.dat"}, {moved, moved / "wallet.dat"}};
        for (const std::string& file : library_files.at(name)) cases.emplace_back(moved / file, moved / file);
        for (const auto& [destination, target] : cases) {
            EXPECT_EQ(OutcomeOf([&] {
                          return Call("backupwallet", "[\"" + destination.string() + "\"]", WalletUri(name));
                      }),
                      "-4: Error: Wallet backup failed! '" + target.string() + "' is in use by a loaded wallet.")
                << destination;
        }
        EXPECT_EQ(FileNumbers(moved), before) << name;
    }
}

// SQLite writes a journal that it finds in place: one that is another file's second name
// (a hard link), or a link, would have it write over that file, another wallet's data
// file among them. Such a journal is refused when the wallet loads, naming it and why,
// and the other wallet's file is left as it was, loaded or not.
TEST_F(WalletRpcTest, AJournalThatIsAnotherWalletsFileIsRefused)
{
    MakeSQLiteWallet("s1");
    MakeSQLiteWallet("s2");
    const boost::filesystem::path other = dir.path() / "s2" / "wallet.dat";
    const std::string loaded = "is the data file '" + other.string() + "' of a loaded wallet";
    enum class Make { HARD_LINK, MOVE, SYMBOLIC_LINK };
    struct Case {
        std::string what;
        bool other_loaded;
        Make make;
        std::string reason;
    };
    const Case cases[] = {
        {"a hard link", false, Make::HARD_LINK, "is a file with other names (hard links)"},
        {"a hard link to a loaded wallet's file", true, Make::HARD_LINK, loaded},
        {"a loaded wallet's file moved there", true, Make::MOVE, loaded},
        {"a symbolic link", false, Make::SYMBOLIC_LINK, "is a symbolic link"},
    };
    for (const char* suffix : {"-journal", "-wal"}) {
        const boost::filesystem::path side = dir.path() / "s1" / (std::string("wallet.dat") + suffix);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + " at " + side.string());
            if (c.other_loaded) Call("loadwallet", "[\"s2\"]");
            if (c.make == Make::MOVE) {
                boost::filesystem::rename(other, side);
            } else if (c.make == Make::SYMBOLIC_LINK) {
                boost::filesystem::create_symlink(other, side);
            } else {
                boost::filesystem::create_hard_link(other, side);
            }
            // The other wallet's file, wherever it is now.
            const boost::filesystem::path file = c.make == Make::MOVE ? side : other;
            const std::string bytes = FileBytes(file);
            const std::map<std::string, ino_t> numbers = FileNumbers(dir.path() / "s2");
            struct stat before {};
            ASSERT_EQ(::stat(file.string().c_str(), &before), 0);

            EXPECT_EQ(OutcomeOf([&] { return Call("loadwallet", "[\"s1\"]"); }),
                      "-4: Wallet file verification failed. SQLiteDatabase: Failed to open database: '" +
                          side.string() + "' " + c.reason + "\n");
            EXPECT_TRUE(FileBytes(file) == bytes) << "the other wallet's file changed";
            EXPECT_EQ(FileNumbers(dir.path() / "s2"), numbers);
            struct stat after {};
            ASSERT_EQ(::stat(file.string().c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);

            if (c.make == Make::MOVE) {
                boost::filesystem::rename(side, other);
            } else {
                boost::filesystem::remove(side);
            }
            if (c.other_loaded) Call("unloadwallet", "[\"s2\"]");
        }
    }
    // Both wallets load once the journal is gone.
    Call("loadwallet", "[\"s1\"]");
    Call("loadwallet", "[\"s2\"]");
    EXPECT_EQ(Call("listwallets").write(), R"(["s1","s2"])");
}

// A Berkeley DB wallet "b" with one address, unloaded: each test loads it again in a
// bounded child, where it meets what happens to its files. The library keeps the buffers
// of an environment it gave up on, so the wallet meets that in a child, which a leak
// checker does not judge.
class FilesUnderALoadedWalletTest : public WalletRpcTest
{
protected:
    std::string address;

    void SetUp() override
    {
        WalletRpcTest::SetUp();
        Create("b");
        address = Call("getnewaddress", "[]", WalletUri("b")).get_str();
        UnloadLoadedWallets();
    }

    // Labels the address with ever new long labels until a write is refused, at most 200
    // times: the refusal, a line break and the number of the last label that was stored,
    // or "no refusal".
    std::string LabelUntilAWriteFails()
    {
        int stored = -1;
        for (int i = 0; i < 200; ++i) {
            const std::string outcome = OutcomeOf([&] {
                return Call("setlabel", "[\"" + address + "\", \"" + NumberedLongLabel(i) + "\"]", WalletUri("b"));
            });
            if (outcome != "ok") return outcome + "\n" + std::to_string(stored);
            stored = i;
        }
        return "no refusal";
    }

    // In the child: loads the wallet, moves its directory away and runs work, whose answer
    // it gives once the wallet is unloaded.
    std::optional<std::string> AfterTheMove(const std::function<std::string()>& work)
    {
        return test_support::RunInBoundedChild([&] {
            Call("loadwallet", "[\"b\"]");
            boost::filesystem::rename(dir.path() / "b", dir.path() / "moved");
            const std::string answer = work();
            UnloadLoadedWallets();
            return answer;
        });
    }
};

// A loaded Berkeley DB wallet whose directory was moved writes its log at the old place,
// which fails once the log needs a new file: the refused write names that file and the
// system's reason. No write that was acknowledged is lost.
TEST_F(FilesUnderALoadedWalletTest, AWriteRefusedAfterTheDirectoryMovedNamesTheFileAndTheReason)
{
    const std::optional<std::string> outcome = AfterTheMove([&] { return LabelUntilAWriteFails(); });
    ASSERT_TRUE(outcome);
    const size_t line_break = outcome->find('\n');
    EXPECT_EQ(outcome->substr(0, line_break),
              "-4: Error: the address book entry could not be saved: Cannot open '" +
                  (dir.path() / "b" / "database" / "log.0000000002").string() + "': No such file or directory");
    ASSERT_NE(line_break, std::string::npos);
    const int stored = std::stoi(outcome->substr(line_break + 1));
    ASSERT_GE(stored, 0);
    Call("loadwallet", "[\"moved\"]");
    EXPECT_TRUE(Call("getaddressinfo", "[\"" + address + "\"]", WalletUri("moved"))["labels"][0].get_str() ==
                NumberedLongLabel(stored));
}

// A file of another program where the library's next log file goes: the writes that need
// it and the loads after it name that file and why the library refuses it, not a crash or
// another library version; the data file is whole and loads once the file is gone.
TEST_F(FilesUnderALoadedWalletTest, AForeignFileAmongTheLogFilesIsNamedWithTheReason)
{
    const boost::filesystem::path foreign = dir.path() / "b" / "database" / "log.0000000002";
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        Call("loadwallet", "[\"b\"]");
        dir.WriteFile("b/database/log.0000000002", std::string(4096, 'x'));
        const std::string refusal = LabelUntilAWriteFails();
        UnloadLoadedWallets();
        return OutcomeOf([&] { return Call("loadwallet", "[\"b\"]"); }) + "\n" + refusal;
    });
    ASSERT_TRUE(outcome);
    const std::string reason =
        "'" + foreign.string() + "' is not a Berkeley DB log file (magic number 78787878, not 40988)";
    const size_t line_break = outcome->rfind('\n');
    EXPECT_EQ(outcome->substr(0, line_break),
              "-4: Wallet file verification failed. Error initializing wallet database environment \"" +
                  (dir.path() / "b").string() + "\"! " + reason + ".\n" +
                  "-4: Error: the address book entry could not be saved: " + reason);
    ASSERT_NE(line_break, std::string::npos);
    const int stored = std::stoi(outcome->substr(line_break + 1));
    ASSERT_GE(stored, 0);
    boost::filesystem::remove(foreign);
    Call("loadwallet", "[\"b\"]");
    EXPECT_TRUE(Call("getaddressinfo", "[\"" + address + "\"]", WalletUri("b"))["labels"][0].get_str() ==
                NumberedLongLabel(stored));
}

namespace {

// The host's answer to a call as "<code>: <message>", or "ok": errors that are no error
// objects (the wallet's runtime errors) are answered as a node answers them.
std::string AnswerOf(rpc_host::RpcHost& host, const std::string& method, const std::string& params,
                     const std::string& uri)
{
    UniValue request(UniValue::VOBJ);
    request.pushKV("method", method);
    request.pushKV("params", JsonValue(params));
    request.pushKV("id", 1);
    const UniValue reply = host.HandleRequest(request, uri);
    if (reply["error"].isNull()) return "ok";
    return std::to_string(reply["error"]["code"].get_int()) + ": " + reply["error"]["message"].get_str();
}

} // namespace

// Once a write of a wallet whose directory was moved is refused, the library gives up on
// the environment: every later write fails, and each names the first cause, whatever
// wrote: the key pool's top-up (in getrawchangeaddress and keypoolrefill), a new seed, the
// wallet flags (the flag stays set in memory, so it can be cleared), the imports (an
// importmulti request in its result); so does the read of a pooled key in getnewaddress.
TEST_F(FilesUnderALoadedWalletTest, EveryWriteAfterTheDirectoryMovedNamesTheFileAndTheReason)
{
    const CKey imported = FixedKey(7);
    const CPubKey pubkey = FixedKey(8).DerivePubKey();
    const CScript script = CScript() << OP_1 << OP_DROP << OP_TRUE;
    const std::optional<std::string> outcome = AfterTheMove([&] {
        const std::string refusal = LabelUntilAWriteFails();
        std::string answers = refusal.substr(0, refusal.find('\n'));
        for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
                 {"getnewaddress", "[]"},
                 {"getrawchangeaddress", "[]"},
                 {"keypoolrefill", "[5]"},
                 {"sethdseed", "[]"},
                 {"setwalletflag", "[\"avoid_reuse\"]"},
                 {"setwalletflag", "[\"avoid_reuse\", false]"},
                 {"setlabel", "[\"" + address + "\", \"short\"]"},
                 {"importprivkey", "[\"" + KeyToWif(imported) + "\", \"\", false]"},
                 {"importpubkey", "[\"" + EncodeHex(pubkey.data(), pubkey.size()) + "\", \"\", false]"},
                 {"importaddress", "[\"" + EncodeHex(script.data(), script.size()) + "\", \"\", false]"}}) {
            answers += "\n" + method + " " + AnswerOf(*host, method, params, WalletUri("b"));
        }
        const std::string request = "{\"scriptPubKey\": \"" + EncodeHex(script.data(), script.size()) +
                                    "\", \"internal\": true, \"timestamp\": 0}";
        const UniValue results = Call("importmulti", "[[" + request + "], {\"rescan\": false}]", WalletUri("b"));
        return answers + "\nimportmulti " + results[0]["error"].write();
    });
    const std::string reason =
        "Cannot open '" + (dir.path() / "b" / "database" / "log.0000000002").string() + "': No such file or directory";
    EXPECT_EQ(outcome, "-4: Error: the address book entry could not be saved: " + reason + "\n" +
                           "getnewaddress -1: ReserveKeyFromKeyPool: read failed: " + reason + "\n" +
                           "getrawchangeaddress -1: DeriveNewChildKey: writing HD chain model failed: " + reason +
                           "\n" + "keypoolrefill -1: DeriveNewChildKey: writing HD chain model failed: " + reason +
                           "\n" + "sethdseed -1: DeriveNewSeed: AddKeyPubKey failed: " + reason + "\n" +
                           "setwalletflag -1: SetWalletFlag: writing wallet flags failed: " + reason + "\n" +
                           "setwalletflag -1: UnsetWalletFlagWithDB: writing wallet flags failed: " + reason + "\n" +
                           "setlabel -4: Error: the address book entry could not be saved: " + reason + "\n" +
                           "importprivkey -4: Error adding address to wallet: " + reason + "\n" +
                           "importpubkey -4: Error adding address to wallet: " + reason + "\n" +
                           "importaddress -4: Error adding script to wallet: " + reason + "\n" +
                           R"(importmulti {"code":-4,"message":"Error adding address to wallet: )" + reason + "\"}");
}

// A data file written out after its directory moved cannot be opened again at the old
// place: the library gives up there too, and every later batch that needs the file names
// the system's reason; so does an importmulti request's error, which the library's
// exception reaches as a failed write, not as a malformed request.
TEST_F(FilesUnderALoadedWalletTest, AFileThatCannotBeOpenedAgainNamesTheReason)
{
    const CPubKey pubkey = FixedKey(8).DerivePubKey();
    const std::string request = "{\"scriptPubKey\": {\"address\": \"" +
                                FormatDestination(WitnessV0KeyHash(pubkey.ComputeKeyId())) + "\"}, \"pubkeys\": [\"" +
                                EncodeHex(pubkey.data(), pubkey.size()) + "\"], \"timestamp\": 0}";
    const std::optional<std::string> outcome = AfterTheMove([&] {
        std::string answers;
        for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
                 {"backupwallet", "[\"" + (dir.path() / "copy.dat").string() + "\"]"},
                 {"setlabel", "[\"" + address + "\", \"short\"]"},
                 {"getnewaddress", "[]"}}) {
            answers += method + " " + AnswerOf(*host, method, params, WalletUri("b")) + "\n";
        }
        const UniValue results = Call("importmulti", "[[" + request + "], {\"rescan\": false}]", WalletUri("b"));
        return answers + "importmulti " + results[0]["error"].write() + "\n";
    });
    const std::string reason = "No such file or directory";
    EXPECT_EQ(outcome, "backupwallet -4: Error: Wallet backup failed! Cannot write out '" +
                           (dir.path() / "b" / "wallet.dat").string() + "': " + reason + ".\n" +
                           "setlabel -1: BerkeleyDatabase: Error " + std::to_string(ENOENT) +
                           ", can't open database wallet.dat: " + reason + "\n" +
                           "getnewaddress -1: BerkeleyDatabase: Error " + std::to_string(DB_RUNRECOVERY) +
                           ", can't open database wallet.dat: " + reason + "\n" +
                           R"(importmulti {"code":-4,"message":"Error adding script to wallet: )" + reason + "\"}\n");
}

// A backup that cannot be written says why and where, on both backends.
TEST_F(WalletRpcTest, AFailedBackupNamesItsReason)
{
    Create("b");
    MakeSQLiteWallet("s");
    Call("loadwallet", "[\"s\"]");
    const boost::filesystem::path file = dir.WriteFile("file", "x");
    for (const std::string name : {"b", "s"}) {
        EXPECT_EQ(OutcomeOf([&] {
                      return Call("backupwallet", "[\"" + (file / "copy.dat").string() + "\"]", WalletUri(name));
                  }),
                  "-4: Error: Wallet backup failed! Cannot write '" + (file / "copy.dat").string() +
                      "': Not a directory.")
            << name;
    }
}

// A wallet directory that cannot be made names the path and the system's reason, not the
// file-system library's text.
TEST_F(WalletRpcTest, CreateWalletWhereNoDirectoryCanBeMade)
{
    const boost::filesystem::path file = dir.WriteFile("file", "x");
    EXPECT_EQ(OutcomeOf([&] { return Call("createwallet", "[\"file/w\"]"); }),
              "-4: Wallet file verification failed. Error initializing wallet database environment \"" +
                  (file / "w").string() + "\"! Cannot create directory '" + (file / "w").string() +
                  "': Not a directory.");
}

// The system reads a path only up to a NUL: "victim\0.bak" would be "victim". Names and
// paths with one are refused before anything is made.
TEST_F(WalletRpcTest, NulInANameOrAPathIsRefusedBeforeAnythingIsMade)
{
    Create("w1");
    const boost::filesystem::path victim = dir.WriteFile("victim", "keep");
    const std::string name_error = "-8: Wallet name must not contain a null character";
    EXPECT_EQ(OutcomeOf([&] { return Call("createwallet", R"(["w4\u0000tail"])"); }), name_error);
    EXPECT_EQ(OutcomeOf([&] { return Call("createwallet", R"({"wallet_name": "w5\u0000", "blank": true})"); }),
              name_error);
    EXPECT_EQ(OutcomeOf([&] { return Call("loadwallet", R"(["w1\u0000tail"])"); }), name_error);
    EXPECT_EQ(OutcomeOf([&] { return Call("unloadwallet", R"(["w1\u0000tail"])"); }), name_error);
    EXPECT_EQ(OutcomeOf([&] { return Call("getwalletinfo", "[]", "/wallet/w1%00tail"); }), name_error);
    EXPECT_EQ(OutcomeOf([&] { return Call("unloadwallet", "[]", "/wallet/w1%00"); }), name_error);
    EXPECT_FALSE(boost::filesystem::exists(dir.path() / "w4"));
    EXPECT_FALSE(boost::filesystem::exists(dir.path() / "w5"));

    EXPECT_EQ(OutcomeOf([&] { return Call("backupwallet", "[\"" + victim.string() + R"(\u0000.bak"])"); }),
              "-8: Destination must not contain a null character");
    EXPECT_EQ(TempDir::ReadFile(victim), "keep");
    for (const char* method : {"dumpwallet", "importwallet"}) {
        EXPECT_EQ(OutcomeOf([&] { return Call(method, "[\"" + victim.string() + R"(\u0000.txt"])"); }),
                  "-8: Filename must not contain a null character")
            << method;
    }
    EXPECT_EQ(TempDir::ReadFile(victim), "keep");
    EXPECT_EQ(Call("listwallets").write(), R"(["w1"])");
}

TEST_F(WalletRpcTest, BackupOfAnSQLiteWallet)
{
    {
        DbOpenOptions options;
        options.must_create = true;
        options.required_format = DbFormat::SQLITE;
        DbOpenStatus status;
        BilingualText error;
        ASSERT_TRUE(OpenNamedWalletDatabase("sq", options, status, error)) << error.original;
    }
    EXPECT_EQ(Call("loadwallet", "[\"sq\"]").write(), R"({"name":"sq","warning":""})");
    ASSERT_EQ(FindLoadedWallet("sq")->GetWalletDatabase().FormatName(), "sqlite");

    const boost::filesystem::path copy = dir.path() / "sq_copy.sqlite";
    Call("backupwallet", "[\"" + copy.string() + "\"]");
    EXPECT_TRUE(IsSQLiteFile(copy));
    EXPECT_EQ(ModeOf(copy), 0600u);

    const boost::filesystem::path live = dir.path() / "sq" / "wallet.dat";
    const std::string before = FileBytes(live);
    const boost::filesystem::path link = dir.path() / "sq_link";
    boost::filesystem::create_symlink(live, link);
    for (const auto& [destination, target] : {std::pair{live.string(), live.string()},
                                              std::pair{(dir.path() / "sq").string(), live.string()},
                                              std::pair{link.string(), link.string()}}) {
        ExpectError("backupwallet", "[\"" + destination + "\"]", RPC_WALLET_ERROR,
                    "Error: Wallet backup failed! '" + target + "' is in use by a loaded wallet.");
    }
    EXPECT_EQ(FileBytes(live), before);
}

// ---- setwalletflag and upgradewallet

TEST_F(WalletRpcTest, SetWalletFlag)
{
    Create("w");
    ExpectError("setwalletflag", "[\"blank\"]", RPC_INVALID_PARAMETER, "Wallet flag is immutable: blank");
    ExpectError("setwalletflag", "[\"disable_private_keys\", false]", RPC_INVALID_PARAMETER,
                "Wallet flag is immutable: disable_private_keys");
    ExpectError("setwalletflag", "[\"Avoid_reuse\"]", RPC_INVALID_PARAMETER, "Unknown wallet flag: Avoid_reuse");
    ExpectError("setwalletflag", "[\"avoid_reuse\", false]", RPC_INVALID_PARAMETER,
                "Wallet flag is already set to false: avoid_reuse");
    EXPECT_EQ(Call("setwalletflag", "[\"avoid_reuse\"]").write(),
              R"({"flag_name":"avoid_reuse","flag_state":true,"warnings":"You need to rescan the blockchain in order )"
              R"(to correctly mark used destinations in the past. Until this is done, some destinations may be )"
              R"(considered unused, even if the opposite is the case."})");
    ExpectError("setwalletflag", "[\"avoid_reuse\", true]", RPC_INVALID_PARAMETER,
                "Wallet flag is already set to true: avoid_reuse");
    EXPECT_EQ(Call("setwalletflag", "[\"avoid_reuse\", false]").write(),
              R"({"flag_name":"avoid_reuse","flag_state":false})");
    // Written to the file at once.
    Call("setwalletflag", "[\"avoid_reuse\", true]");
    Call("unloadwallet", "[\"w\"]");
    Call("loadwallet", "[\"w\"]");
    EXPECT_TRUE(FindLoadedWallet("w")->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));

    const std::string help = HelpTextOf("setwalletflag");
    EXPECT_NE(help.find("The name of the flag to change. Current available flags: avoid_reuse\n"), std::string::npos)
        << help;
}

TEST_F(WalletRpcTest, UpgradeWallet)
{
    Create("w");
    EXPECT_EQ(Call("upgradewallet").write(),
              R"({"wallet_name":"w","previous_version":210000,"current_version":210000,)"
              R"("result":"Already at latest version. Wallet version unchanged."})");
    EXPECT_EQ(Call("upgradewallet", "[169900]").write(),
              R"({"wallet_name":"w","previous_version":210000,"current_version":210000,"error":"Cannot downgrade wallet"})");

    Create("locked", "false, false, \"pass\"");
    // The type check comes before the lock test.
    ExpectError("upgradewallet", "[\"169900\"]", RPC_TYPE_ERROR, "Expected type number, got string", WalletUri("locked"));
    ExpectError("upgradewallet", "[]", RPC_WALLET_UNLOCK_NEEDED,
                "Error: Please enter the wallet passphrase with walletpassphrase first.", WalletUri("locked"));

    // An old wallet without HD keys.
    std::shared_ptr<CWallet> old(new CWallet(&chain, "old", NewDummyWalletDatabase()), ReleaseWalletObject);
    old->SetWalletVersion(FEATURE_COMPRESSED_KEYS);
    old->SetupLegacyScriptPubKeyManIfNone();
    old->SetLastBlockProcessed(chain.Height(), chain.TipHash());
    AddLoadedWallet(old);
    EXPECT_EQ(Call("upgradewallet", "[139900]", WalletUri("old")).write(),
              R"({"wallet_name":"old","previous_version":60000,"current_version":60000,"error":"Cannot upgrade a non )"
              R"(HD split wallet without upgrading to support pre split keypool. Please use version 169900 or no )"
              R"(version specified."})");
    ExpectError("sethdseed", "[]", RPC_WALLET_ERROR,
                "Cannot set an HD seed on a non-HD wallet. Use the upgradewallet RPC in order to upgrade a non-HD "
                "wallet to HD",
                WalletUri("old"));
    EXPECT_EQ(Call("upgradewallet", "[]", WalletUri("old")).write(),
              R"({"wallet_name":"old","previous_version":60000,"current_version":210000,)"
              R"("result":"Wallet upgraded successfully from version 60000 to version 210000."})");
    old.reset();

    const std::string help = HelpTextOf("upgradewallet");
    EXPECT_NE(help.find("1. version    (numeric, optional, default=210000) The version number to upgrade to."),
              std::string::npos)
        << help;
}
