// The wallet's RPC methods: the command table a host registers, the selection of the
// wallet a request addresses, and the guards and readers the methods share. The
// methods themselves live in the rpc*.cpp units of this directory, one family each.
#ifndef TVR_WALLET_RPCWALLET_H
#define TVR_WALLET_RPCWALLET_H

#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <support/allocators/secure.h>

#include <univalue.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

class CWallet;
class JSONRPCRequest;
class LegacyScriptPubKeyMan;
class RequestContext;
class SigningProvider;
class CKey;
struct WalletContext;
enum class OwnershipType : uint8_t;

// ---- Shared texts

// Inline, so that they are set before any global of a unit that includes this header.
inline const std::string& CURRENCY_TICKER = AMOUNT_TICKER;
inline const std::string& CURRENCY_BASE_UNIT = AMOUNT_BASE_UNIT;
// A request whose URI begins with this names its wallet in the rest of the URI.
inline const std::string WALLET_ENDPOINT_PREFIX = "/wallet/";
// A transaction id that help examples quote; it only illustrates.
inline const std::string HELP_EXAMPLE_TXID = "6c8a1d5c1d6aab5e0b6e5f8c3a2b9f1c4d7e8a9b0c1d2e3f4a5b6c7d8e9f0a1b";
// Appended to the descriptions of the methods that need the wallet's private keys.
inline const std::string PASSPHRASE_HELP_NOTE =
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n";
// The default of the arguments that also count watch-only funds.
inline const std::string WATCHONLY_DEFAULT = "true for watch-only wallets, otherwise false";

// ---- The command table

// The 61 wallet commands in registration order, built on the first call. A host copies
// the rows; they never change afterwards.
std::span<const CRPCCommand> ListWalletRPCCommands();

// ---- Selecting the wallet

// Decodes the URL-encoded rest of a request URI. The host program installs its decoder
// once, before it serves requests; without one (the wallet tool) URIs are never read
// and requests reach the one loaded wallet only.
using UrlDecodeFn = std::string(const std::string&);
void SetUrlDecodeHook(UrlDecodeFn* hook);

// True, with the name, when the request's URI is "/wallet/" and a URL-encoded name. A
// name with a NUL in it is refused with -8 (as ReadPathValue).
bool WalletNameFromRequestURI(const JSONRPCRequest& request, std::string& wallet_name);
// The wallet of the URI's name, else the only loaded wallet; every failure is thrown
// (-18 none or not loaded, -19 several loaded and none named). The caller keeps the
// reference until it returns, so an unload waits for it.
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request);
// -32603 when the request carries no wallet context.
WalletContext& RequireWalletContext(const RequestContext& context);
// The wallet's legacy key manager, created first when asked and possible; -4 when there
// is none.
LegacyScriptPubKeyMan& RequireLegacyScriptPubKeyMan(CWallet& wallet, bool also_create = false);
// A label text; "*" is refused with -11.
std::string ReadLabelValue(const UniValue& value);
// A wallet name or a file path: a NUL in it is refused with -8 "<what> must not contain
// a null character" before anything is made, since the system would read the path only
// up to it and find another file.
std::string ReadPathValue(const UniValue& value, const std::string& what);
// -13 while the wallet is encrypted and locked.
void RequireUnlockedWallet(const CWallet& wallet);

// ---- Pass phrases

// An existing pass phrase: the text up to its first NUL, as wallets were always
// unlocked. 100 bytes are reserved up front, so short pass phrases never leave a copy
// behind in a grown buffer.
LockedString ReadPassphraseValue(const UniValue& value);
// A pass phrase that will encrypt keys: a NUL anywhere in it is refused with -8, since
// cutting there would encrypt with less than the user typed (or not at all).
LockedString ReadNewPassphraseValue(const UniValue& value);

// Whether the provider holds the key's private key under either form of its public key.
bool HoldsPrivateKey(const SigningProvider& provider, const CKey& key);

// A transaction from its hex form; -22 with the given text when it does not decode.
CMutableTransaction DecodeTransactionHex(const UniValue& hex, bool try_no_witness, bool try_witness,
                                         const std::string& error);

// The ownership filter of an "include_watchonly" argument: spendable, and watch-only too
// when the argument is true or, when it is null, for a wallet without private keys.
OwnershipType ReadWatchOnlyFilter(const UniValue& value, const CWallet& wallet);
// An "avoid_reuse" argument: the wallet's flag when null; true is refused (-4) without the flag.
bool ReadAvoidReuse(const UniValue& value, const CWallet& wallet);

// The ownership of the destinations one request lists, asked of the key managers once
// each: the request holds the wallet lock throughout, so the answers cannot change.
class OwnershipMemo
{
public:
    explicit OwnershipMemo(const CWallet& wallet) : m_wallet(wallet) {}
    OwnershipType Of(const DestinationVariant& dest);

private:
    const CWallet& m_wallet;
    std::map<DestinationVariant, OwnershipType> m_known;
};

// ---- The builders of the table's methods, by the unit that holds them

// rpcwallet.cpp: loading, creating, unloading, listing, backing up, upgrading, flags.
RPCHelpMan backupwallet();
RPCHelpMan createwallet();
RPCHelpMan listwalletdir();
RPCHelpMan listwallets();
RPCHelpMan loadwallet();
RPCHelpMan setwalletflag();
RPCHelpMan unloadwallet();
RPCHelpMan upgradewallet();

// rpcencrypt.cpp: encryption, pass phrases and locking, the HD seed and the key pool.
RPCHelpMan encryptwallet();
RPCHelpMan keypoolrefill();
RPCHelpMan sethdseed();
RPCHelpMan walletlock();
RPCHelpMan walletpassphrase();
RPCHelpMan walletpassphrasechange();

// rpcsend.cpp: sending, funding, signing, fee bumps, spendable and locked coins.
RPCHelpMan abandontransaction();
RPCHelpMan bumpfee();
RPCHelpMan fundrawtransaction();
RPCHelpMan listlockunspent();
RPCHelpMan listunspent();
RPCHelpMan lockunspent();
RPCHelpMan psbtbumpfee();
RPCHelpMan send();
RPCHelpMan sendmany();
RPCHelpMan sendtoaddress();
RPCHelpMan settxfee();
RPCHelpMan signrawtransactionwithwallet();
RPCHelpMan walletcreatefundedpsbt();
RPCHelpMan walletprocesspsbt();

// rpcaddress.cpp: addresses, labels, received amounts, groupings, message signing.
RPCHelpMan addmultisigaddress();
RPCHelpMan getaddressesbylabel();
RPCHelpMan getaddressinfo();
RPCHelpMan getnewaddress();
RPCHelpMan getrawchangeaddress();
RPCHelpMan getreceivedbyaddress();
RPCHelpMan getreceivedbylabel();
RPCHelpMan listaddressgroupings();
RPCHelpMan listlabels();
RPCHelpMan listreceivedbyaddress();
RPCHelpMan listreceivedbylabel();
RPCHelpMan setlabel();
RPCHelpMan signmessage();

// rpchistory.cpp: balances, wallet information, transaction history, rescans.
RPCHelpMan getbalance();
RPCHelpMan getbalances();
RPCHelpMan gettransaction();
RPCHelpMan getunconfirmedbalance();
RPCHelpMan getwalletinfo();
RPCHelpMan listsinceblock();
RPCHelpMan listtransactions();
RPCHelpMan listwallettransactions();
RPCHelpMan rescanblockchain();

// rpcdump.cpp: imports and exports.
RPCHelpMan abortrescan();
RPCHelpMan dumpprivkey();
RPCHelpMan dumpwallet();
RPCHelpMan importaddress();
RPCHelpMan importdescriptors();
RPCHelpMan importmulti();
RPCHelpMan importprivkey();
RPCHelpMan importprunedfunds();
RPCHelpMan importpubkey();
RPCHelpMan importwallet();
RPCHelpMan removeprunedfunds();

#endif // TVR_WALLET_RPCWALLET_H
