// The methods around a wallet's keys: first encryption, unlocking with the relock timer,
// locking, changing the pass phrase, a new HD seed and refilling the key pool.
#include <wallet/rpcwallet.h>

#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/signingprovider.h>
#include <tinyformat.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <memory>

namespace {

// The longest unlock; the help's "~3 years" is this round number.
constexpr int64_t MAX_UNLOCK_SECONDS = 100000000;

// Takes no lock itself. Its callers already hold the wallet mutex, so the answer can't change
// between this check and the work that follows. The method name goes into the message, which ends,
// for example, in "but walletlock was called."
void RequireEncryptedWallet(const CWallet& wallet, const char* method)
{
    // This says nothing about whether the wallet is locked at the moment; RequireUnlockedWallet is
    // the separate check for that. encryptwallet makes the same test the other way round.
    if (!wallet.HasMasterKeys()) {
        throw BuildJSONRPCError(
            RPC_WALLET_WRONG_ENC_STATE,
            tinyformat::composeText("Error: running with an unencrypted wallet, but %s was called.", method));
    }
}

// Reports an empty pass phrase as a bad parameter, so callers can tell it from a wrong one.
void RequireNonEmptyPassphrase(const LockedString& passphrase)
{
    // Only length zero is refused: a single space passes, which agrees with the "at least 1
    // character" in the help of encryptwallet.
    if (passphrase.empty()) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "passphrase can not be empty");
}

// Locks the wallet when no later unlock has set another relock time. Holds the wallet
// weakly: a wallet unloaded meanwhile is left alone and not kept alive.
void RelockIfStillDue(const std::weak_ptr<CWallet>& weak_wallet, int64_t relock_time)
{
    // Taking ownership and testing for an unloaded wallet happen in one step, so the wallet can't
    // vanish in between. The pointer is declared before the WalletLock and so destroyed after it:
    // the mutex belongs to the wallet and must outlive the lock, even if this was the last owner.
    const std::shared_ptr<CWallet> wallet = weak_wallet.lock();
    if (!wallet) return;
    WalletLock lock(wallet->GetWalletMutex());
    // An unlock at 1000 for 60 seconds sets 1060; another at 1030 for 60 sets 1090. The first
    // timer then compares 1090 with its 1060 and leaves the wallet open, and the second one locks
    // it. After walletlock the value is 0, so neither timer matches.
    if (wallet->m_relock_time != relock_time) return;
    wallet->LockWallet();
    // Zero stands for no relock pending, the same state walletlock leaves behind. It is set under
    // the same lock as the relocking, so nobody sees one without the other.
    wallet->m_relock_time = 0;
}

} // namespace

// The key must be valid on entry, since its public key is derived without a check; sethdseed tests
// IsValid first. Lookup goes by key id, so both public key forms of the secret have to be tried.
bool HoldsPrivateKey(const SigningProvider& provider, const CKey& key)
{
    if (provider.HasKey(key.DerivePubKey().ComputeKeyId())) return true;
    // The same secret with the other compression flag has another key id.
    CKey other_form;
    // Copies the same secret bytes and flips only the flag. A compressed public key has 33 bytes
    // and an uncompressed one 65, so their hashes, and with them the key ids, differ.
    other_form.Set(key.begin(), key.end(), !key.IsCompressed());
    // The validity test comes first so that no public key is derived from an unusable key.
    return other_form.IsValid() && provider.HasKey(other_form.DerivePubKey().ComputeKeyId());
}

// ---- walletlock, walletpassphrase, walletpassphrasechange

RPCHelpMan walletlock()
{
    // The examples tell one story in order: unlock for 120 seconds, send, then lock early. The
    // address needs added quotes because HELP_EXAMPLE_ADDRESSES holds it bare.
    return RPCHelpMan{
        "walletlock",
        "\nRemoves the wallet encryption key from memory, locking the wallet.\n"
        "After calling this method, you will need to call walletpassphrase again\n"
        "before being able to call any methods which require the wallet to be unlocked.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        "\nSet the passphrase for 2 minutes to perform a transaction\n" +
            FormatCliHelpExample("walletpassphrase", "\"my pass phrase\" 120") +
            "\nPerform a send (requires passphrase set)\n" +
            FormatCliHelpExample("sendtoaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" 1.0") +
            "\nClear the passphrase since we are done before 2 minutes is up\n" +
            FormatCliHelpExample("walletlock", "") + "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("walletlock", ""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            WalletLock lock(wallet->GetWalletMutex());
            // An unencrypted wallet has no key to forget, so the call is an error there and not a
            // silent success. Locking an already locked wallet isn't refused here.
            RequireEncryptedWallet(*wallet, "walletlock");
            wallet->LockWallet();
            // Disarms a pending relock timer.
            wallet->m_relock_time = 0;
            return NullUniValue;
        }};
}

// Unlocks for a limited time in two stages: under the wallet lock it checks the pass phrase and
// records when to relock, then without that lock it schedules RelockIfStillDue. The recorded time
// is what lets a timer recognise that a later call has overtaken it.
RPCHelpMan walletpassphrase()
{
    return RPCHelpMan{
        "walletpassphrase",
        "\nStores the wallet decryption key in memory for 'timeout' seconds.\n"
        "This is needed prior to performing transactions related to private keys such as sending tolvamere\n"
        "\nNote:\n"
        "Issuing the walletpassphrase command while the wallet is already unlocked will set a new unlock\n"
        "time that overrides the old one.\n",
        {
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The wallet passphrase"},
            {"timeout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "The time to keep the decryption key in seconds; capped at 100000000 (~3 years)."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        "\nUnlock the wallet for 60 seconds\n" + FormatCliHelpExample("walletpassphrase", "\"my pass phrase\" 60") +
            "\nLock the wallet again (before 60 seconds)\n" + FormatCliHelpExample("walletlock", "") +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("walletpassphrase", "\"my pass phrase\", 60"),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Two unlocks of one wallet never interleave between setting the relock
            // time and scheduling its timer.
            std::lock_guard<std::mutex> unlock_call(wallet->m_unlock_mutex);
            // Both values are declared outside the block because the scheduling below needs them
            // after the wallet lock is gone. Each way through the block either sets them or
            // throws.
            int64_t timeout;
            int64_t relock_time;
            {
                WalletLock lock(wallet->GetWalletMutex());
                RequireEncryptedWallet(*wallet, "walletpassphrase");
                const LockedString passphrase = ReadPassphraseValue(request.params[0]);
                timeout = request.params[1].get_int64();
                // Runs before the cap, which would let a negative number through. Zero is allowed:
                // the timer is then scheduled with no delay, but the relocking is still left to
                // the timer.
                if (timeout < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Timeout cannot be negative.");
                // A request for 200000000 seconds is cut to 100000000 without an error. The cap
                // also keeps the addition to the current time far from overflowing.
                timeout = std::min(timeout, MAX_UNLOCK_SECONDS);
                RequireNonEmptyPassphrase(passphrase);
                // A failure throws before m_relock_time is touched, so the deadline of an earlier
                // unlock stays in force.
                if (!wallet->UnlockWithPassphrase(passphrase, false)) {
                    throw BuildJSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT,
                                            "Error: The wallet passphrase entered was incorrect.");
                }
                // New keys can be made only while the wallet is open, so the pool is topped up at
                // each unlock. Zero asks for no particular size, as keypoolrefill does when
                // newsize is omitted.
                wallet->RefillKeyPools(0);
                // Read after the refill, so a slow refill doesn't eat into the caller's time.
                relock_time = CurrentTimeSeconds() + timeout;
                wallet->m_relock_time = relock_time;
            }
            // Scheduled without the wallet lock: the timer takes it, and the host may run
            // or replace timers meanwhile. One name per wallet, so a later unlock's timer
            // replaces this one where the host keeps timers by name.
            const std::weak_ptr<CWallet> weak_wallet = wallet;
            // The callback outlives this call, so it captures copies: the weak pointer and the
            // time this unlock recorded. A wallet named "main" gives the timer name
            // "lockwallet(main)". The unlock mutex is still held here, which keeps the order of
            // timers equal to the order of recorded times.
            wallet->chain().scheduleRpcTimer(
                tinyformat::composeText("lockwallet(%s)", wallet->GetName()),
                [weak_wallet, relock_time] { RelockIfStillDue(weak_wallet, relock_time); }, timeout);
            return NullUniValue;
        }};
}

// Works without a prior walletpassphrase call, since the old pass phrase is given along and no
// unlocked wallet is demanded. The relock time is not touched here.
RPCHelpMan walletpassphrasechange()
{
    return RPCHelpMan{
        "walletpassphrasechange",
        "\nChanges the wallet passphrase from 'oldpassphrase' to 'newpassphrase'.\n",
        {
            {"oldpassphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The current passphrase"},
            {"newpassphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The new passphrase"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("walletpassphrasechange", "\"old one\" \"new one\"") +
            FormatRpcHelpExample("walletpassphrasechange", "\"old one\", \"new one\""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            WalletLock lock(wallet->GetWalletMutex());
            RequireEncryptedWallet(*wallet, "walletpassphrasechange");
            const LockedString old_passphrase = ReadPassphraseValue(request.params[0]);
            // The phrase to be set goes through ReadNewPassphraseValue, as in encryptwallet, while
            // the old one is read the way walletpassphrase reads it. Keep that pairing, so that a
            // phrase is read alike when it is set and when it is changed.
            const LockedString new_passphrase = ReadNewPassphraseValue(request.params[1]);
            RequireNonEmptyPassphrase(old_passphrase);
            RequireNonEmptyPassphrase(new_passphrase);
            // A false result is reported as a wrong pass phrase, whatever made the change fail.
            if (!wallet->ChangePassphrase(old_passphrase, new_passphrase)) {
                throw BuildJSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT,
                                        "Error: The wallet passphrase entered was incorrect.");
            }
            return NullUniValue;
        }};
}

// ---- encryptwallet, keypoolrefill, sethdseed

RPCHelpMan encryptwallet()
{
    // The quotes are part of the value. It is used for both encryptwallet and walletpassphrase, so
    // the examples unlock with the phrase they encrypted with.
    const std::string example_passphrase = "\"blue river cat\"";
    return RPCHelpMan{
        "encryptwallet",
        "\nEncrypts the wallet with 'passphrase'. This is for first time encryption.\n"
        "After this, any calls that interact with private keys such as sending or signing \n"
        "will require the passphrase to be set prior the making these calls.\n"
        "Use the walletpassphrase call for this, and then walletlock call.\n"
        "If the wallet is already encrypted, use the walletpassphrasechange call.\n",
        {
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The pass phrase to encrypt the wallet with. It must be at least 1 character, but should be long."},
        },
        RPCResult{RPCResult::Type::STR, "", "A string with further instructions"},
        "\nEncrypt your wallet\n" + FormatCliHelpExample("encryptwallet", example_passphrase) +
            "\nNow set the passphrase to use the wallet, such as for signing or sending tolvamere\n" +
            FormatCliHelpExample("walletpassphrase", example_passphrase) + "\nNow we can do something like sign\n" +
            FormatCliHelpExample("signmessage", "\"address\" \"test message\"") +
            "\nNow lock the wallet again by removing the passphrase\n" + FormatCliHelpExample("walletlock", "") +
            "\nAs a JSON-RPC call\n" + FormatRpcHelpExample("encryptwallet", example_passphrase),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            WalletLock lock(wallet->GetWalletMutex());
            // Tested before the encryption state, so a wallet without private keys gets this
            // message in either case.
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw BuildJSONRPCError(RPC_WALLET_ENCRYPTION_FAILED,
                                        "Error: wallet does not contain private keys, nothing to encrypt.");
            }
            // The wallet lock is held from here through the encryption, so two simultaneous calls
            // can't both find the wallet unencrypted.
            if (wallet->HasMasterKeys()) {
                throw BuildJSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                                        "Error: running with an encrypted wallet, but encryptwallet was called.");
            }
            const LockedString passphrase = ReadNewPassphraseValue(request.params[0]);
            RequireNonEmptyPassphrase(passphrase);
            if (!wallet->EncryptWithPassphrase(passphrase)) {
                throw BuildJSONRPCError(RPC_WALLET_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");
            }
            // Encryption keeps the HD seed and the key pool: say so, since an older
            // unencrypted backup still holds the keys of the wallet's future addresses.
            return "wallet encrypted; The HD seed and the keypool were not changed, so earlier unencrypted backups "
                   "still hold this wallet's keys. You need to make a new backup.";
        }};
}

RPCHelpMan keypoolrefill()
{
    return RPCHelpMan{
        "keypoolrefill",
        "\nFills the keypool." + PASSPHRASE_HELP_NOTE,
        {
            {"newsize", RPCArg::Type::NUM, "100", "The new keypool size"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("keypoolrefill", "") + FormatRpcHelpExample("keypoolrefill", ""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Both conditions have to hold: a wallet with private keys disabled that doesn't use
            // the legacy key manager goes on to the refill.
            if (wallet->UsesLegacyKeyManager() && wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
            }
            WalletLock lock(wallet->GetWalletMutex());
            // Stays 0 when the argument is omitted, and RefillKeyPools receives that 0.
            unsigned int target_size = 0;
            if (!request.params[0].isNull()) {
                const int size = request.params[0].get_int();
                // Checked while the number is still signed; converted first, -1 would become a
                // huge target.
                if (size < 0) throw BuildJSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.");
                target_size = static_cast<unsigned int>(size);
            }
            RequireUnlockedWallet(*wallet);
            wallet->RefillKeyPools(target_size);
            // With a newsize of 50, a count of 49 is an error and 50 passes. With a target of 0
            // the test can't fail, as the count is never below zero.
            if (wallet->CountKeyPoolKeys() < target_size) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, "Error refreshing keypool.");
            }
            return NullUniValue;
        }};
}

RPCHelpMan sethdseed()
{
    return RPCHelpMan{
        "sethdseed",
        "\nSet or generate a new HD wallet seed. Non-HD wallets will not be upgraded to being a HD wallet. Wallets "
        "that are already\nHD will have a new HD seed set so that new keys added to the keypool will be derived from "
        "this new seed.\n\nNote that you will need to MAKE A NEW BACKUP of your wallet after setting the HD wallet "
        "seed." +
            PASSPHRASE_HELP_NOTE,
        {
            {"newkeypool", RPCArg::Type::BOOL, "true",
             "Whether to flush old unused addresses, including change addresses, from the keypool and regenerate "
             "it.\nIf true, the next address from getnewaddress and change address from getrawchangeaddress will be "
             "from this new seed.\nIf false, addresses (including change addresses if the wallet already had HD Chain "
             "Split enabled) from the existing\nkeypool will be used until it has been depleted."},
            {"seed", RPCArg::Type::STR, "random seed",
             "The WIF private key to use as the new HD seed.\nThe seed value can be retrieved using the dumpwallet "
             "command. It is the private key marked hdseed=1"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        FormatCliHelpExample("sethdseed", "") + FormatCliHelpExample("sethdseed", "false") +
            FormatCliHelpExample("sethdseed", "true \"wifkey\"") +
            FormatRpcHelpExample("sethdseed", "true, \"wifkey\""),
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // May create the legacy manager if the wallet has none. The result is a reference, so
            // the shared pointer above has to stay alive as long as it is used.
            LegacyScriptPubKeyMan& legacy = RequireLegacyScriptPubKeyMan(*wallet, /*also_create=*/true);
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR, "Cannot set a HD seed to a wallet with private keys disabled");
            }
            WalletLock lock(wallet->GetWalletMutex());
            // Taken after the wallet mutex; code that needs both must keep this order to avoid a
            // deadlock. Both stay held to the end, so no other thread sees the new seed with the
            // old pool.
            const auto key_store_lock = legacy.LockKeyStore();
            if (!wallet->CanSupportFeature(FEATURE_HD_KEYS)) {
                throw BuildJSONRPCError(RPC_WALLET_ERROR,
                                        "Cannot set an HD seed on a non-HD wallet. Use the upgradewallet RPC in order "
                                        "to upgrade a non-HD wallet to HD");
            }
            RequireUnlockedWallet(*wallet);
            const bool flush_key_pool = request.params[0].isNull() ? true : request.params[0].get_bool();

            // Only the public key travels from here on; both branches leave the matching secret
            // with the key manager, and InstallHDSeed is given just this handle.
            CPubKey seed;
            if (request.params[1].isNull()) {
                seed = legacy.CreateFreshSeed();
            } else {
                const CKey key = KeyFromWif(request.params[1].get_str());
                if (!key.IsValid()) throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
                // Also catches the secret held with the other compression flag. The test must
                // precede DeriveNewSeed, after which the key would be found as a matter of course.
                if (HoldsPrivateKey(legacy, key)) {
                    throw BuildJSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                            "Already have this key (either as an HD seed or as a loose private key)");
                }
                seed = legacy.DeriveNewSeed(key);
            }
            legacy.InstallHDSeed(seed);
            // Has to follow InstallHDSeed, or the fresh pool would come from the old seed. Without
            // the flush, addresses from the old seed are handed out until the pool runs dry.
            if (flush_key_pool) legacy.NewKeyPool();
            return NullUniValue;
        }};
}
