/*
 * Reads and writes the records of a wallet database. A record's key begins with a type string,
 * followed where needed by an id such as a public key, a script or a transaction hash; the Put and
 * Delete methods build these keys and pass them to WriteIC and EraseIC. LoadWallet walks the
 * records with a cursor under the wallet lock, and ReadKeyValue hands their content to the wallet
 * or collects it in a CWalletScanState. The collected descriptor state is applied after the walk,
 * and FinishLoad makes its repairs and upgrades only when no record failed. Transactions can also
 * be scanned and deleted without a wallet object.
 */
#include <wallet/walletdb.h>

#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/bip32.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <algorithm>
#include <exception>

namespace DBKeys {
// These strings are stored as the first part of a record's key, so they belong to the file format.
// If one is changed, records written under the old text no longer match any branch of the reader
// and are merely counted as unknown.
const std::string ACENTRY{"acentry"};
const std::string ACTIVEEXTERNALSPK{"activeexternalspk"};
const std::string ACTIVEINTERNALSPK{"activeinternalspk"};
const std::string BESTBLOCK_NOMERKLE{"bestblock_nomerkle"};
const std::string BESTBLOCK{"bestblock"};
const std::string MWEB_COIN{"mweb_coin"};
const std::string CRYPTED_KEY{"ckey"};
const std::string CSCRIPT{"cscript"};
const std::string DEFAULTKEY{"defaultkey"};
const std::string DESTDATA{"destdata"};
const std::string FLAGS{"flags"};
const std::string HDCHAIN{"hdchain"};
const std::string KEYMETA{"keymeta"};
const std::string KEY{"key"};
const std::string MASTER_KEY{"mkey"};
const std::string MINVERSION{"minversion"};
const std::string NAME{"name"};
const std::string OLD_KEY{"wkey"};
const std::string ORDERPOSNEXT{"orderposnext"};
const std::string POOL{"pool"};
const std::string PURPOSE{"purpose"};
const std::string SETTINGS{"settings"};
const std::string TX{"tx"};
const std::string VERSION{"version"};
const std::string WALLETDESCRIPTOR{"walletdescriptor"};
const std::string WALLETDESCRIPTORCACHE{"walletdescriptorcache"};
const std::string WALLETDESCRIPTORCKEY{"walletdescriptorckey"};
const std::string WALLETDESCRIPTORKEY{"walletdescriptorkey"};
const std::string WATCHMETA{"watchmeta"};
const std::string WATCHS{"watchs"};

// The list is built on the first call and the same object is returned from then on, so callers may
// keep the reference. A new type string has to be added here by hand as well as above.
const std::vector<std::string>& AllRecordTypes()
{
    static const std::vector<std::string> types{
        ACENTRY, ACTIVEEXTERNALSPK, ACTIVEINTERNALSPK, BESTBLOCK_NOMERKLE, BESTBLOCK, MWEB_COIN,
        CRYPTED_KEY, CSCRIPT, DEFAULTKEY, DESTDATA, FLAGS, HDCHAIN,
        KEYMETA, KEY, MASTER_KEY, MINVERSION, NAME, OLD_KEY,
        ORDERPOSNEXT, POOL, PURPOSE, SETTINGS, TX, VERSION,
        WALLETDESCRIPTOR, WALLETDESCRIPTORCACHE, WALLETDESCRIPTORCKEY, WALLETDESCRIPTORKEY, WATCHMETA, WATCHS,
    };
    return types;
}
} // namespace DBKeys

namespace {

// Double SHA-256 of a public key's bytes followed by a private key's bytes.
uint256 KeyPairHash(const CPubKey& pubkey, const CPrivKey& privkey)
{
    DoubleSha256Writer writer(STREAM_HASHING, 0);
    // The raw bytes go in without lengths, public key first. Stored hashes were computed over
    // exactly this sequence, so another order or an added length would make existing key records
    // look corrupt at load.
    writer.write(pubkey.data(), pubkey.size());
    writer.write(privkey.data(), privkey.size());
    return writer.Digest();
}

// The checksum covers the encrypted secret alone, so a damaged record can be noticed while
// loading, when nothing has been decrypted yet.
uint256 SecretChecksum(const std::vector<unsigned char>& secret)
{
    return DoubleSha256OfBytes(std::span<const unsigned char>(secret.data(), secret.size()));
}

// The stored block locator: a stream version (skipped when read), then the hashes.
struct StoredLocator {
    // A reference lets one type serve both directions, as reading fills the caller's vector
    // directly. That vector must outlive this object and must not be const, which is why
    // PutBestBlockLocator passes a copy of its argument.
    std::vector<uint256>& hashes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, int32_t{WALLET_STREAM_VERSION});
        ::Serialize(s, hashes);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int32_t version;
        ::Unserialize(s, version);
        ::Unserialize(s, hashes);
    }
};

} // namespace

KeyPoolEntry::KeyPoolEntry() : creation_time(CurrentTimeSeconds()) {}

KeyPoolEntry::KeyPoolEntry(const CPubKey& pubkey, bool internal_in, bool mweb_in)
    : creation_time(CurrentTimeSeconds()), vchPubKey(pubkey), internal(internal_in), mweb(mweb_in)
{
}

// The text is parsed into a local pointer and moved into the member only on success, so a text
// that does not parse leaves the previous descriptor in place. The parser's reason becomes part of
// the failure message. The provider that receives keys found in the text is dropped on return.
void WalletDescriptor::ParseStoredDescriptor(const std::string& text)
{
    FlatSigningProvider keys;
    std::string error;
    std::unique_ptr<Descriptor> parsed = ParseDescriptor(text, keys, error, true);
    if (!parsed) ThrowStreamFailure(("Invalid descriptor: " + error).c_str());
    descriptor = std::move(parsed);
}

// ---- WalletBatch

bool WalletBatch::NoteUpdate()
{
    // The counter belongs to the database and not to this batch, so batches that share a database
    // add to one total. The batch that brings it to 1000, 2000 and so on does the flush.
    m_database.CountUpdate();
    if (m_database.m_update_count % 1000 == 0) m_batch->FlushBatch();
    return true;
}

std::string WalletBatch::FailureText(const std::string& what) const
{
    return WriteFailureWatch::WithReason(what, m_failure_reason);
}

// The key holds the address in its text form; at load ReadRecordContent turns it back into a
// destination with ParseDestination.
bool WalletBatch::PutName(const std::string& address, const std::string& label)
{
    return WriteIC(std::make_pair(DBKeys::NAME, address), label);
}

// Removes the label only. The purpose of the same address is a separate record with its own delete
// method.
bool WalletBatch::DeleteName(const std::string& address)
{
    return EraseIC(std::make_pair(DBKeys::NAME, address));
}

bool WalletBatch::PutPurpose(const std::string& address, const std::string& purpose)
{
    return WriteIC(std::make_pair(DBKeys::PURPOSE, address), purpose);
}

bool WalletBatch::DeletePurpose(const std::string& address)
{
    return EraseIC(std::make_pair(DBKeys::PURPOSE, address));
}

bool WalletBatch::DeleteTransaction(const uint256& id)
{
    return EraseIC(std::make_pair(DBKeys::TX, id));
}

namespace {
// Adapter that gives a coin the Serialize method WriteIC needs and forwards to SerializeMWEBCoin.
// It keeps only a reference, so it should not live longer than the expression that creates it.
struct CoinWriter {
    const mw::Coin& coin;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeMWEBCoin(s, coin);
    }
};
} // namespace

// The output id is part of the key, so the same coin is found again under the same record. The
// loader restores the coin from the value alone.
bool WalletBatch::PutMWEBCoin(const mw::Coin& coin)
{
    return WriteIC(std::make_pair(DBKeys::MWEB_COIN, coin.output_id), CoinWriter{coin});
}

// The overwrite flag separates the two callers: PutKey stores a new key and passes false, while
// PutEncryptedKey passes true, because a key that is being encrypted usually has its metadata in
// the file already.
bool WalletBatch::PutKeyMetadata(const KeyMetadata& meta, const CPubKey& pubkey, bool overwrite)
{
    return WriteIC(std::make_pair(DBKeys::KEYMETA, pubkey), meta, overwrite);
}

// Metadata goes first, and neither write may replace an existing record, so storing the same key
// twice gives false and leaves the first record alone. These are two separate writes: a caller
// that needs both or neither has to wrap the call in a database transaction.
bool WalletBatch::PutKey(const CPubKey& pubkey, const CPrivKey& privkey, const KeyMetadata& meta)
{
    if (!PutKeyMetadata(meta, pubkey, false)) return false;
    const uint256 hash = KeyPairHash(pubkey, privkey);
    return WriteIC(std::make_pair(DBKeys::KEY, pubkey), std::make_pair(privkey, hash), false);
}

// Writes the encrypted record first and removes the plain one afterwards. The order matters: the
// plain key may go only once the encrypted secret is written or an identical one is found in the
// file, otherwise a failed write could lose the key.
bool WalletBatch::PutEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                                  const KeyMetadata& meta)
{
    if (!PutKeyMetadata(meta, pubkey, true)) return false;
    const uint256 checksum = SecretChecksum(crypted_secret);
    const auto key = std::make_pair(DBKeys::CRYPTED_KEY, pubkey);
    if (!WriteIC(key, std::make_pair(crypted_secret, checksum), false)) {
        // A record exists already: add the checksum, but only to the same secret. Another
        // secret under the same key would fail its checksum at the next load.
        std::vector<unsigned char> stored_secret;
        // Only the secret is read, as it comes first in the value. This works for a record with a
        // checksum behind it as well as for one without.
        if (!m_batch->ReadRecord(key, stored_secret)) return false;
        if (stored_secret != crypted_secret) return false;
        if (!WriteIC(key, std::make_pair(stored_secret, checksum), true)) return false;
    }
    EraseIC(std::make_pair(DBKeys::KEY, pubkey));
    return true;
}

// Overwriting is allowed, so a master key can be replaced under its id. The id is written with a
// fixed width of 32 bits, which is what the loader reads back.
bool WalletBatch::PutMasterKey(unsigned int id, const CMasterKey& master_key)
{
    return WriteIC(std::make_pair(DBKeys::MASTER_KEY, uint32_t{id}), master_key, true);
}

// The key is the id of the script, so a record that exists already stands for the same script and
// there is no reason to overwrite it.
bool WalletBatch::PutCScript(const ScriptId& id, const CScript& script)
{
    return WriteIC(std::make_pair(DBKeys::CSCRIPT, id), script, false);
}

bool WalletBatch::PutWatchedScript(const CScript& script, const KeyMetadata& meta)
{
    if (!WriteIC(std::make_pair(DBKeys::WATCHMETA, script), meta)) return false;
    // The flag is the character '1', byte value 49, and not the number 1. The loader restores the
    // script only when it finds exactly this byte.
    return WriteIC(std::make_pair(DBKeys::WATCHS, script), uint8_t{'1'});
}

bool WalletBatch::DeleteWatchedScript(const CScript& script)
{
    if (!EraseIC(std::make_pair(DBKeys::WATCHMETA, script))) return false;
    return EraseIC(std::make_pair(DBKeys::WATCHS, script));
}

// The locator itself goes into the bestblock_nomerkle record, while bestblock is set to an empty
// list. GetBestBlockLocator prefers bestblock when it has hashes, so without the blanking an old
// list there would hide the new one.
bool WalletBatch::PutBestBlockLocator(const std::vector<uint256>& locator)
{
    std::vector<uint256> empty;
    WriteIC(DBKeys::BESTBLOCK, StoredLocator{empty});
    std::vector<uint256> copy = locator;
    return WriteIC(DBKeys::BESTBLOCK_NOMERKLE, StoredLocator{copy});
}

// Tries bestblock first and falls back to bestblock_nomerkle when the first is missing or empty.
// The argument changes only on success. An empty list in the second record still counts as
// success, so callers must be ready for an empty locator.
bool WalletBatch::GetBestBlockLocator(std::vector<uint256>& locator)
{
    std::vector<uint256> hashes;
    StoredLocator stored{hashes};
    if (m_batch->ReadRecord(DBKeys::BESTBLOCK, stored) && !hashes.empty()) {
        locator = std::move(hashes);
        return true;
    }
    std::vector<uint256> nomerkle;
    StoredLocator stored_nomerkle{nomerkle};
    if (!m_batch->ReadRecord(DBKeys::BESTBLOCK_NOMERKLE, stored_nomerkle)) return false;
    locator = std::move(nomerkle);
    return true;
}

bool WalletBatch::PutOrderPosNext(int64_t position)
{
    return WriteIC(DBKeys::ORDERPOSNEXT, position);
}

bool WalletBatch::PutPoolEntry(int64_t index, const KeyPoolEntry& entry)
{
    return WriteIC(std::make_pair(DBKeys::POOL, index), entry);
}

bool WalletBatch::GetPoolEntry(int64_t index, KeyPoolEntry& entry)
{
    // A pooled entry is in the file: a read that fails may have met a failure of the file.
    return KeepingFailureReason([&] { return m_batch->ReadRecord(std::make_pair(DBKeys::POOL, index), entry); });
}

bool WalletBatch::DeletePoolEntry(int64_t index)
{
    return EraseIC(std::make_pair(DBKeys::POOL, index));
}

// Stored as a 32-bit integer, the width LoadWallet and ScanTransactions use to read it before they
// look at other records.
bool WalletBatch::PutMinVersion(int version)
{
    return WriteIC(DBKeys::MINVERSION, int32_t{version});
}

bool WalletBatch::PutHDChain(const HDChainRecord& chain)
{
    return WriteIC(DBKeys::HDCHAIN, chain);
}

bool WalletBatch::PutWalletFlags(uint64_t flags)
{
    return WriteIC(DBKeys::FLAGS, flags);
}

// The nested pairs are written one after another with nothing in between, so the stored key is the
// type, the address and then the data key. The loader reads them back in that order.
bool WalletBatch::PutDestData(const std::string& address, const std::string& key, const std::string& value)
{
    return WriteIC(std::make_pair(DBKeys::DESTDATA, std::make_pair(address, key)), value);
}

bool WalletBatch::DeleteDestData(const std::string& address, const std::string& key)
{
    return EraseIC(std::make_pair(DBKeys::DESTDATA, std::make_pair(address, key)));
}

// The type is stored as one byte holding its enum number, so renumbering OutputType would change
// the meaning of existing files. The manager's id is the value and not part of the key, which
// leaves room for one active manager per type and direction.
bool WalletBatch::PutActiveSpkMan(OutputType type, const uint256& id, bool internal)
{
    const std::string& record = internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK;
    return WriteIC(std::make_pair(record, static_cast<uint8_t>(type)), id);
}

bool WalletBatch::PutWalletDescriptor(const uint256& id, const WalletDescriptor& descriptor)
{
    return WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTOR, id), descriptor);
}

// The descriptor's id is part of the key, so one public key can be stored under several
// descriptors. The hash is mandatory here: the loader of this record type does not accept a value
// that ends after the private key.
bool WalletBatch::PutDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey)
{
    const uint256 hash = KeyPairHash(pubkey, privkey);
    return WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)),
                   std::make_pair(privkey, hash), false);
}

// Refuses to replace an existing encrypted record and then returns before the plain one is
// touched. The plain key is erased only after the encrypted secret has been written. Unlike a ckey
// record, the value carries no checksum.
bool WalletBatch::PutEncryptedDescriptorKey(const uint256& desc_id, const CPubKey& pubkey,
                                            const std::vector<unsigned char>& crypted_secret)
{
    if (!WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTORCKEY, std::make_pair(desc_id, pubkey)), crypted_secret,
                 false)) {
        return false;
    }
    EraseIC(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)));
    return true;
}

namespace {
std::vector<unsigned char> XpubBytes(const CExtendedPubKey& xpub)
{
    // EncodeBytes writes through a bare pointer, so the buffer needs its full size beforehand. The
    // 74 bytes are the BIP32 fields without the version prefix: depth 1, parent fingerprint 4,
    // child number 4, chain code 32 and public key 33.
    std::vector<unsigned char> bytes(74);
    xpub.EncodeBytes(bytes.data());
    return bytes;
}
} // namespace

bool WalletBatch::PutDescriptorParentCacheEntry(const CExtendedPubKey& xpub, const uint256& desc_id,
                                                uint32_t key_exp_index)
{
    return WriteIC(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, desc_id), key_exp_index),
                   XpubBytes(xpub));
}

// Shares its type string with the parent entries and differs only in the length of the key. A
// parent entry for expression 2 ends after the 2, while the derived entry for child 7 goes on with
// a 7. The loader tells the two apart by whether bytes are left after the first index.
bool WalletBatch::PutDescriptorDerivedCacheEntry(const CExtendedPubKey& xpub, const uint256& desc_id,
                                                 uint32_t key_exp_index, uint32_t der_index)
{
    return WriteIC(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, desc_id),
                                  std::make_pair(key_exp_index, der_index)),
                   XpubBytes(xpub));
}

namespace {

// The stored keys of the plain private-key records; false when the walk fails.
bool ListPlainKeyRecords(DatabaseBatch& batch, std::vector<SerializeData>& keys)
{
    if (!batch.OpenCursor()) return false;
    bool ok = true;
    while (true) {
        CDataStream key = MakeRecordStream();
        CDataStream value = MakeRecordStream();
        bool complete = false;
        if (!batch.ReadAtCursor(key, value, complete)) {
            // A false result is also a normal way for the walk to end, namely when complete is
            // set. Only a false result without it is a read failure.
            ok = complete;
            break;
        }
        if (complete) break;
        // Reading the type moves the stream's read position, so it is done on a copy. The erase
        // needs the whole key with the type still in front.
        CDataStream peek = key;
        std::string type;
        try {
            peek >> type;
        } catch (const std::exception&) {
            // A key whose type cannot be read is not one of the two types searched for, so it must
            // not stop the walk.
            continue;
        }
        if (type == DBKeys::KEY || type == DBKeys::WALLETDESCRIPTORKEY) keys.emplace_back(key.begin(), key.end());
    }
    // Reached after a normal end and after a failed read alike, so the cursor is closed before
    // EraseAllPlainKeys starts to erase.
    batch.ReleaseCursor();
    return ok;
}

} // namespace

// Collects the stored keys first, erases them once the cursor is closed, and then walks the file
// again. The result is true only when that second walk finishes properly and finds no plain key. A
// false result can come after some records have already been erased.
bool WalletBatch::EraseAllPlainKeys()
{
    // The erase by public key misses a record stored under another key form (bytes after
    // the public key, say), which the reader still loads: look at what is stored.
    std::vector<SerializeData> keys;
    if (!ListPlainKeyRecords(*m_batch, keys)) return false;
    for (const SerializeData& key : keys) {
        if (!m_batch->EraseKey(CDataStream(std::span<const uint8_t>(key.data(), key.size()), STREAM_DISK,
                                           WALLET_STREAM_VERSION))) {
            return false;
        }
        // The erase goes straight to the batch, so the update has to be counted here by hand.
        NoteUpdate();
    }
    // ListPlainKeyRecords appends to the list, so the old entries have to go first, or the final
    // check would see them and report failure.
    keys.clear();
    return ListPlainKeyRecords(*m_batch, keys) && keys.empty();
}

bool WalletBatch::BeginDbTransaction()
{
    return m_batch->BeginTransaction();
}

bool WalletBatch::CommitDbTransaction()
{
    return KeepingFailureReason([&] { return m_batch->CommitTransaction(); });
}

bool WalletBatch::AbortDbTransaction()
{
    return m_batch->AbortTransaction();
}

// ---- The record reader

namespace {

const char* const ERR_PUBKEY = "Error reading wallet database: CPubKey corrupt";
const char* const ERR_PAIR = "Error reading wallet database: CPubKey/CPrivKey corrupt";
const char* const ERR_PRIVKEY = "Error reading wallet database: CPrivKey corrupt";

// Holds the wallet lock for the lifetime of the object. The load functions leave through many
// returns and may throw, and the destructor releases the lock on each of these ways out. Copying
// is disabled because a copy would unlock a second time.
class WalletLockGuard
{
    WalletLoadTarget& m_wallet;

public:
    explicit WalletLockGuard(WalletLoadTarget& wallet) : m_wallet(wallet) { m_wallet.LockWallet(); }
    ~WalletLockGuard() { m_wallet.UnlockWallet(); }
    WalletLockGuard(const WalletLockGuard&) = delete;
    WalletLockGuard& operator=(const WalletLockGuard&) = delete;
};

// Accepts 0 up to the number of MWEB, so it relies on MWEB being the last enumerator and on
// numbering without gaps. It has to run before a stored byte is cast to OutputType.
bool IsValidOutputType(uint8_t type)
{
    return type <= static_cast<uint8_t>(OutputType::MWEB);
}

// The HD chain counters implied by the metadata of one key.
bool CollectHDChain(const KeyMetadata& meta, CWalletScanState& state, std::string& error)
{
    // Metadata without HD data, without a seed or without a path says nothing about a chain. That
    // is a normal case and not an error.
    if (meta.version < KeyMetadata::VERSION_WITH_HDDATA || meta.seed_id.IsNull() || meta.hdKeypath.empty()) {
        return true;
    }
    uint32_t index = 0;
    bool internal = false;
    // The bare paths "s" and "m" have no index to extract, and keys with an MWEB index carry their
    // number in that field. For these the path checks are skipped and index stays 0.
    if (meta.hdKeypath != "s" && meta.hdKeypath != "m" && !meta.mweb_index) {
        std::vector<uint32_t> path;
        // The origin already holds the path as numbers and is preferred; the text form is parsed
        // only for metadata without one.
        if (meta.has_origin) {
            path = meta.origin.path;
        } else if (!KeyPathFromString(meta.hdKeypath, path)) {
            error = "Error reading wallet database: keymeta with invalid HD keypath";
            return false;
        }
        if (path.size() != 3) {
            error = "Error reading wallet database: keymeta found with unexpected path";
            return false;
        }
        if (path[0] != 0x80000000) {
            error = tinyformat::composeText(
                "Unexpected path index of 0x%08x (expected 0x80000000) for the element at index 0", path[0]);
            return false;
        }
        if (path[1] != 0x80000000 && path[1] != 0x80000001 && path[1] != 0x80000064) {
            error = tinyformat::composeText(
                "Unexpected path index of 0x%08x (expected 0x80000000 or 0x80000001) for the element at index 1",
                path[1]);
            return false;
        }
        if ((path[2] & 0x80000000) == 0) {
            error = tinyformat::composeText(
                "Unexpected path index of 0x%08x (expected to be greater than or equal to 0x80000000)", path[2]);
            return false;
        }
        // For the path m/0'/1'/5' the three numbers are 0x80000000, 0x80000001 and 0x80000005. The
        // middle one makes the key internal, and clearing the top bit of the last one gives index
        // 5.
        internal = path[1] == 0x80000001;
        index = path[2] & ~0x80000000U;
    }

    // One chain is kept per seed and its counters only ever rise, so the order in which metadata
    // records arrive does not matter. External keys with indexes 3, 7 and 5 leave external_counter
    // at 7, the highest index seen and not the number of keys.
    auto [it, inserted] = state.m_hd_chains.try_emplace(meta.seed_id);
    HDChainRecord& chain = it->second;
    if (inserted) {
        chain.version = HDChainRecord::VERSION_HD_BASE;
        chain.seed_id = meta.seed_id;
    }
    if (meta.mweb_index) {
        // The version is raised with max as well, so the chain ends at the highest version its
        // keys call for, whichever key is read last.
        chain.version = std::max(chain.version, int32_t{HDChainRecord::VERSION_HD_MWEB_WATCH});
        chain.mweb_counter = std::max(chain.mweb_counter, *meta.mweb_index);
    } else if (internal) {
        chain.version = std::max(chain.version, int32_t{HDChainRecord::VERSION_HD_CHAIN_SPLIT});
        chain.internal_counter = std::max(chain.internal_counter, index);
    } else {
        chain.external_counter = std::max(chain.external_counter, index);
    }
    return true;
}

// Reads the private key and its hash of a "key" or "walletdescriptorkey" value and
// checks the pair.
bool ReadKeyPair(CDataStream& value, const CPubKey& pubkey, CKey& key, std::string& error)
{
    CPrivKey privkey;
    value >> privkey;
    uint256 hash;
    try {
        value >> hash;
    } catch (const std::ios_base::failure&) {
        // Older records end after the private key.
    }
    bool checked_by_hash = false;
    // A value that ended early leaves the hash null, and LoadDer is then told that no hash has
    // vouched for the pair. A hash that is present must match before the private key is parsed.
    if (!hash.IsNull()) {
        if (KeyPairHash(pubkey, privkey) != hash) {
            error = ERR_PAIR;
            return false;
        }
        checked_by_hash = true;
    }
    if (!key.LoadDer(privkey, pubkey, checked_by_hash)) {
        error = ERR_PRIVKEY;
        return false;
    }
    return true;
}

// The callback given to LoadTxRecord: it reads the transaction from the value, compares its hash
// with the id in the key and notes later work in the scan state. It holds references only and is
// valid just during that call.
class TxFill
{
    const uint256& m_id;
    CDataStream& m_value;
    CWalletScanState& m_state;
    std::string& m_error;

public:
    TxFill(const uint256& id, CDataStream& value, CWalletScanState& state, std::string& error)
        : m_id(id), m_value(value), m_state(state), m_error(error)
    {
    }

    bool operator()(WalletTxLoadView& wtx) const
    {
        wtx.ReadFromStream(m_value);
        const uint256 hash = wtx.GetHash();
        if (hash != m_id) {
            // A different hash is accepted only for a transaction with MWEB info. Its record then
            // has to move: the old id is listed for erasing and the computed hash for rewriting,
            // and FinishLoad carries out both.
            if (!wtx.HasMWEBInfo()) return false;
            m_state.m_tx_to_erase.push_back(m_id);
            m_state.m_tx_to_rewrite.push_back(hash);
        }
        // Two records that claim one transaction cannot both be kept.
        if (!m_state.m_tx_loaded.insert(hash).second && wtx.HasCanonicalInputsOrOutputs()) {
            m_error = tinyformat::composeText("Error reading wallet database: duplicate transaction %s",
                                              hash.ToDisplayHex());
            return false;
        }
        const unsigned int time_flag = wtx.GetTimeReceivedIsTxTime();
        // In this range the field does not hold a flag, and the real one has to be recovered. With
        // no bytes left in the value it becomes 0; otherwise the next byte is the flag, so 31600
        // followed by a byte of 1 gives 1. Both cases list the transaction for rewriting.
        if (time_flag >= 31404 && time_flag <= 31703) {
            if (m_value.empty()) {
                // This text is a notice and not a failure: the function goes on to return true,
                // and LoadWallet logs any text it is given.
                m_error = tinyformat::composeText("LoadWallet() repairing tx ver=%d %s", time_flag,
                                                  m_id.ToDisplayHex());
                wtx.SetTimeReceivedIsTxTime(0);
            } else {
                char first = 0;
                char unused = 0;
                std::string unused_text;
                m_value >> first >> unused >> unused_text;
                m_error = tinyformat::composeText("LoadWallet() upgrading tx ver=%d %d %s", time_flag, first,
                                                  m_id.ToDisplayHex());
                wtx.SetTimeReceivedIsTxTime(static_cast<unsigned char>(first));
            }
            m_state.m_tx_to_rewrite.push_back(m_id);
        }
        // Position -1 marks a transaction without a place in the order. One such transaction is
        // enough to make FinishLoad call RenumberTransactionOrder.
        if (wtx.GetOrderPos() == -1) m_state.m_unordered = true;
        return true;
    }
};

// Expects the type to have been taken off the key already, so reading continues with the id behind
// it. Descriptor keys, caches and active managers are kept in the state, because the descriptor
// they refer to may come later in the walk; most other content goes straight to the wallet. A
// false result concerns this record only, and the caller decides how serious it is.
bool ReadRecordContent(WalletLoadTarget& wallet, CDataStream& key, CDataStream& value, CWalletScanState& state,
                       const std::string& type, std::string& error)
{
    if (type == DBKeys::NAME) {
        std::string address;
        std::string label;
        key >> address;
        value >> label;
        wallet.LoadAddressLabel(ParseDestination(address), label);
    } else if (type == DBKeys::PURPOSE) {
        std::string address;
        std::string purpose;
        key >> address;
        value >> purpose;
        wallet.LoadAddressPurpose(ParseDestination(address), purpose);
    } else if (type == DBKeys::TX) {
        uint256 id;
        key >> id;
        return wallet.LoadTxRecord(id, TxFill(id, value, state, error));
    } else if (type == DBKeys::MWEB_COIN) {
        mw::Coin coin;
        UnserializeMWEBCoin(value, coin);
        wallet.RestoreMWEBCoin(coin);
    } else if (type == DBKeys::WATCHS) {
        // Counted whatever the flag says, as FinishLoad compares the number of these records with
        // the number of metadata records.
        ++state.m_watch_keys;
        CScript script;
        uint8_t flag;
        key >> script;
        value >> flag;
        if (flag == '1') wallet.ObtainLegacyKeyLoader().RestoreWatchOnly(script);
    } else if (type == DBKeys::KEY) {
        CPubKey pubkey;
        key >> pubkey;
        if (!pubkey.IsValid()) {
            error = ERR_PUBKEY;
            return false;
        }
        ++state.m_plain_keys;
        CKey privkey;
        if (!ReadKeyPair(value, pubkey, privkey, error)) return false;
        if (!wallet.ObtainLegacyKeyLoader().LoadKey(privkey, pubkey)) {
            error = "Error reading wallet database: LegacyScriptPubKeyMan::LoadKey failed";
            return false;
        }
    } else if (type == DBKeys::MASTER_KEY) {
        uint32_t id;
        key >> id;
        CMasterKey master_key;
        value >> master_key;
        if (!wallet.LoadMasterKey(id, master_key)) {
            error = tinyformat::composeText("Error reading wallet database: duplicate CMasterKey id %u", id);
            return false;
        }
    } else if (type == DBKeys::CRYPTED_KEY) {
        CPubKey pubkey;
        key >> pubkey;
        if (!pubkey.IsValid()) {
            error = ERR_PUBKEY;
            return false;
        }
        std::vector<unsigned char> secret;
        value >> secret;
        // The checksum is optional in the stored form: a value that ends after the secret skips
        // the comparison.
        if (!value.empty()) {
            uint256 checksum;
            value >> checksum;
            if (SecretChecksum(secret) != checksum) {
                error = "Error reading wallet database: Crypted key corrupt";
                return false;
            }
        }
        ++state.m_encrypted_keys;
        if (!wallet.ObtainLegacyKeyLoader().LoadCryptedKey(pubkey, secret, false)) {
            error = "Error reading wallet database: LegacyScriptPubKeyMan::LoadCryptedKey failed";
            return false;
        }
        // FinishLoad uses this mark to decide whether a file written by certain client versions
        // has to be rewritten.
        state.m_encrypted = true;
    } else if (type == DBKeys::KEYMETA) {
        CPubKey pubkey;
        key >> pubkey;
        KeyMetadata meta;
        value >> meta;
        ++state.m_key_meta;
        wallet.ObtainLegacyKeyLoader().RestoreKeyMetadata(pubkey.ComputeKeyId(), meta);
        return CollectHDChain(meta, state, error);
    } else if (type == DBKeys::WATCHMETA) {
        CScript script;
        key >> script;
        KeyMetadata meta;
        value >> meta;
        ++state.m_key_meta;
        wallet.ObtainLegacyKeyLoader().RestoreScriptMetadata(ScriptId(script), meta);
    } else if (type == DBKeys::DEFAULTKEY) {
        // The default key is checked for validity but not handed to the wallet. An invalid one
        // still counts as damaged key material.
        CPubKey pubkey;
        value >> pubkey;
        if (!pubkey.IsValid()) {
            error = "Error reading wallet database: Default Key corrupt";
            return false;
        }
    } else if (type == DBKeys::POOL) {
        int64_t index;
        key >> index;
        KeyPoolEntry entry;
        value >> entry;
        wallet.ObtainLegacyKeyLoader().RestoreKeyPoolEntry(index, entry);
    } else if (type == DBKeys::CSCRIPT) {
        uint160 id;
        key >> id;
        CScript script;
        value >> script;
        if (!wallet.ObtainLegacyKeyLoader().LoadCScript(script)) {
            error = "Error reading wallet database: LegacyScriptPubKeyMan::LoadCScript failed";
            return false;
        }
    } else if (type == DBKeys::ORDERPOSNEXT) {
        int64_t position;
        value >> position;
        wallet.LoadOrderPosNext(position);
    } else if (type == DBKeys::DESTDATA) {
        std::string address;
        std::string data_key;
        std::string datum;
        key >> address >> data_key;
        value >> datum;
        wallet.RestoreDestinationData(ParseDestination(address), data_key, datum);
    } else if (type == DBKeys::HDCHAIN) {
        HDChainRecord chain;
        value >> chain;
        wallet.ObtainLegacyKeyLoader().RestoreHDChain(chain);
    } else if (type == DBKeys::FLAGS) {
        uint64_t flags;
        value >> flags;
        // A refusal does not count as damage: LoadWallet turns a failed flags record into TOO_NEW.
        if (!wallet.ApplyLoadedWalletFlags(flags)) {
            error = "Error reading wallet database: Unknown non-tolerable wallet flags found";
            return false;
        }
    } else if (type == DBKeys::OLD_KEY) {
        error = "Found unsupported 'wkey' record, try loading with version 0.18";
        return false;
    } else if (type == DBKeys::ACTIVEEXTERNALSPK || type == DBKeys::ACTIVEINTERNALSPK) {
        uint8_t type_byte;
        key >> type_byte;
        uint256 id;
        value >> id;
        if (!IsValidOutputType(type_byte)) {
            error = tinyformat::composeText("Error reading wallet database: unknown output type %d", type_byte);
            return false;
        }
        auto& spks = type == DBKeys::ACTIVEINTERNALSPK ? state.m_active_internal_spks : state.m_active_external_spks;
        if (!spks.emplace(static_cast<OutputType>(type_byte), id).second) {
            error = "Multiple ScriptPubKeyMans specified for a single type";
            return false;
        }
    } else if (type == DBKeys::WALLETDESCRIPTOR) {
        uint256 id;
        key >> id;
        WalletDescriptor descriptor;
        value >> descriptor;
        // Makes sure the descriptor has a cache entry even if no cache record exists, so
        // ApplyDescriptorState calls ApplyDescriptorCache for it too. An entry already filled by
        // earlier cache records is left as it is.
        state.m_descriptor_caches.try_emplace(id);
        wallet.AddLoadedDescriptor(id, descriptor);
    } else if (type == DBKeys::WALLETDESCRIPTORCACHE) {
        uint256 desc_id;
        uint32_t key_exp_index;
        key >> desc_id >> key_exp_index;
        std::optional<uint32_t> der_index;
        if (!key.empty()) {
            uint32_t index;
            key >> index;
            der_index = index;
        }
        std::vector<unsigned char> bytes;
        value >> bytes;
        // DecodeBytes gets a pointer without a length, so a shorter value would be read past its
        // end.
        if (bytes.size() != 74) {
            error = tinyformat::composeText(
                "Error reading wallet database: descriptor cache entry of %u bytes (expected 74)", bytes.size());
            return false;
        }
        CExtendedPubKey xpub;
        xpub.DecodeBytes(bytes.data());
        // This creates the cache if the descriptor has not been read yet. If no such descriptor
        // turns up at all, ApplyDescriptorState reports the entry.
        DescriptorKeyCache& cache = state.m_descriptor_caches[desc_id];
        if (der_index) {
            cache.StoreDerivedXpub(key_exp_index, *der_index, xpub);
        } else {
            cache.StoreParentXpub(key_exp_index, xpub);
        }
    } else if (type == DBKeys::WALLETDESCRIPTORKEY) {
        uint256 desc_id;
        CPubKey pubkey;
        key >> desc_id >> pubkey;
        if (!pubkey.IsValid()) {
            error = ERR_PUBKEY;
            return false;
        }
        ++state.m_plain_keys;
        CPrivKey privkey;
        uint256 hash;
        // Both parts are read without a fallback, so a value that ends after the private key
        // throws and fails the record.
        value >> privkey >> hash;
        if (KeyPairHash(pubkey, privkey) != hash) {
            error = ERR_PAIR;
            return false;
        }
        CKey loaded;
        if (!loaded.LoadDer(privkey, pubkey, true)) {
            error = ERR_PRIVKEY;
            return false;
        }
        state.m_descriptor_keys.emplace(std::make_pair(desc_id, pubkey.ComputeKeyId()), loaded);
    } else if (type == DBKeys::WALLETDESCRIPTORCKEY) {
        uint256 desc_id;
        CPubKey pubkey;
        key >> desc_id >> pubkey;
        if (!pubkey.IsValid()) {
            error = ERR_PUBKEY;
            return false;
        }
        std::vector<unsigned char> secret;
        value >> secret;
        ++state.m_encrypted_keys;
        // The map is keyed by the id computed from the public key, from which the key cannot be
        // regained. The public key is therefore kept next to the secret for
        // RestoreEncryptedDescriptorKey.
        state.m_descriptor_crypt_keys.emplace(std::make_pair(desc_id, pubkey.ComputeKeyId()),
                                              std::make_pair(pubkey, secret));
        state.m_encrypted = true;
    } else if (type == DBKeys::BESTBLOCK || type == DBKeys::BESTBLOCK_NOMERKLE || type == DBKeys::MINVERSION ||
               type == DBKeys::ACENTRY || type == DBKeys::VERSION || type == DBKeys::SETTINGS) {
        // Read elsewhere, or not at all.
    } else {
        // A type not known here is not an error; the number appears in the log line of FinishLoad.
        ++state.m_unknown_records;
    }
    return true;
}

} // namespace

// Turns exceptions from the record reader into a false result, so that one bad record does not end
// the caller's walk. The type is an output as well, because LoadWallet judges the failure by it. A
// record refused by the filter counts as success although nothing was loaded.
bool ReadKeyValue(WalletLoadTarget& wallet, CDataStream& key, CDataStream& value, CWalletScanState& state,
                  std::string& type, std::string& error, const RecordFilter& filter)
{
    try {
        key >> type;
        if (filter && !filter(type)) return true;
        return ReadRecordContent(wallet, key, value, state, type, error);
    } catch (const std::exception& e) {
        // A text set before the exception says more about the record, so it is kept.
        if (error.empty()) error = e.what();
        return false;
    } catch (...) {
        if (error.empty()) error = "Caught unknown exception in ReadKeyValue";
        return false;
    }
}

// Reads a single record under the wallet lock. The scan state is local and dropped on return, so
// only content that goes straight to the wallet takes effect; what is merely collected, such as
// descriptor keys and caches, is not applied.
bool ReadKeyValueLocked(WalletLoadTarget& wallet, CDataStream& key, CDataStream& value, std::string& type,
                        std::string& error, const RecordFilter& filter)
{
    CWalletScanState state;
    WalletLockGuard lock(wallet);
    return ReadKeyValue(wallet, key, value, state, type, error, filter);
}

namespace {

template <typename K, typename V>
void StoredForm(const K& key, const V& value, SerializeData& key_out, SerializeData& value_out)
{
    CDataStream key_stream = MakeRecordStream();
    key_stream << key;
    CDataStream value_stream = MakeRecordStream();
    value_stream << value;
    // Both streams are complete before the first output is assigned, so an exception during
    // serialization leaves the caller's buffers unchanged.
    key_out.assign(key_stream.begin(), key_stream.end());
    value_out.assign(value_stream.begin(), value_stream.end());
}

} // namespace

// Rebuilds a record of key material in the form the Put methods write. Bytes behind the known
// fields are dropped and the hash or checksum is computed anew, so a ckey value without a checksum
// comes out with one. Other types and unreadable records give false.
bool CanonicalKeyRecord(const SerializeData& key_bytes, const SerializeData& value_bytes, SerializeData& key_out,
                        SerializeData& value_out)
{
    try {
        CDataStream key(std::span<const uint8_t>(key_bytes.data(), key_bytes.size()), STREAM_DISK,
                        WALLET_STREAM_VERSION);
        CDataStream value(std::span<const uint8_t>(value_bytes.data(), value_bytes.size()), STREAM_DISK,
                          WALLET_STREAM_VERSION);
        std::string type;
        key >> type;
        if (type == DBKeys::KEY) {
            CPubKey pubkey;
            CPrivKey privkey;
            key >> pubkey;
            value >> privkey;
            StoredForm(std::make_pair(type, pubkey), std::make_pair(privkey, KeyPairHash(pubkey, privkey)), key_out,
                       value_out);
        } else if (type == DBKeys::CRYPTED_KEY) {
            CPubKey pubkey;
            std::vector<unsigned char> secret;
            key >> pubkey;
            value >> secret;
            StoredForm(std::make_pair(type, pubkey), std::make_pair(secret, SecretChecksum(secret)), key_out,
                       value_out);
        } else if (type == DBKeys::MASTER_KEY) {
            uint32_t id;
            CMasterKey master_key;
            key >> id;
            value >> master_key;
            StoredForm(std::make_pair(type, id), master_key, key_out, value_out);
        } else if (type == DBKeys::HDCHAIN) {
            HDChainRecord chain;
            value >> chain;
            StoredForm(type, chain, key_out, value_out);
        } else {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// ---- Loading

namespace {

// A failed record of one of these types makes the whole load CORRUPT. Failures of other types,
// flags aside, only count as noncritical.
bool IsKeyMaterialType(const std::string& type)
{
    return type == DBKeys::KEY || type == DBKeys::MASTER_KEY || type == DBKeys::CRYPTED_KEY ||
           type == DBKeys::DEFAULTKEY;
}

void WalletLog(WalletLoadTarget& wallet, const std::string& text)
{
    wallet.WalletLogLine(text);
}

// Hands the collected descriptor state to the managers. A record that names a manager
// the file does not hold makes the wallet corrupt (never a crash).
WalletLoadResult ApplyDescriptorState(WalletLoadTarget& wallet, const CWalletScanState& state)
{
    WalletLoadResult result = WalletLoadResult::OK;
    // Logs the problem and lets the loops go on, so that one load reports all bad references it
    // can reach. Once set, CORRUPT is not taken back. An exception, by contrast, ends the
    // remaining steps.
    const auto fail = [&](const std::string& text) {
        WalletLog(wallet, text);
        result = WalletLoadResult::CORRUPT;
    };
    try {
        for (const auto& [type, id] : state.m_active_external_spks) {
            if (!wallet.ActivateScriptPubKeyMan(id, type, false)) {
                fail(tinyformat::composeText("Error: active ScriptPubKeyMan %s does not exist\n", id.ToDisplayHex()));
            }
        }
        for (const auto& [type, id] : state.m_active_internal_spks) {
            if (!wallet.ActivateScriptPubKeyMan(id, type, true)) {
                fail(tinyformat::composeText("Error: active ScriptPubKeyMan %s does not exist\n", id.ToDisplayHex()));
            }
        }
        for (const auto& [id, cache] : state.m_descriptor_caches) {
            if (!wallet.ApplyDescriptorCache(id, cache)) {
                fail(tinyformat::composeText("Error: descriptor cache for unknown descriptor %s\n",
                                             id.ToDisplayHex()));
            }
        }
        for (const auto& [ids, key] : state.m_descriptor_keys) {
            if (!wallet.RestoreDescriptorKey(ids.first, ids.second, key)) {
                fail(tinyformat::composeText("Error: descriptor key for unknown descriptor %s\n",
                                             ids.first.ToDisplayHex()));
            }
        }
        for (const auto& [ids, crypted] : state.m_descriptor_crypt_keys) {
            if (!wallet.RestoreEncryptedDescriptorKey(ids.first, ids.second, crypted.first, crypted.second)) {
                fail(tinyformat::composeText("Error: encrypted descriptor key for unknown descriptor %s\n",
                                             ids.first.ToDisplayHex()));
            }
        }
    } catch (const std::exception& e) {
        fail(tinyformat::composeText("Error applying descriptor state: %s\n", e.what()));
    }
    return result;
}

} // namespace

// Failures are ranked. Bad key material, bad flags or bad descriptor state decide the result;
// other damaged records give DAMAGED_RECORDS. In both cases the function returns before
// FinishLoad, so the file is not changed on the strength of an incomplete load.
WalletLoadResult WalletBatch::LoadWallet(WalletLoadTarget& wallet)
{
    CWalletScanState state;
    bool noncritical_errors = false;
    WalletLoadResult result = WalletLoadResult::OK;

    // Held until the function returns, so the descriptor state and FinishLoad are covered by the
    // lock as well.
    WalletLockGuard lock(wallet);
    int32_t min_version = 0;
    try {
        // Read ahead of the walk, so a file that needs a newer version is refused before its other
        // records are interpreted. Without this record min_version stays 0.
        if (m_batch->ReadRecord(DBKeys::MINVERSION, min_version)) {
            if (min_version > FEATURE_LATEST) return WalletLoadResult::TOO_NEW;
            wallet.SetWalletVersion(min_version);
        }

        if (!m_batch->OpenCursor()) {
            WalletLog(wallet, "Error getting wallet database cursor\n");
            return WalletLoadResult::CORRUPT;
        }

        while (true) {
            CDataStream key = MakeRecordStream();
            CDataStream value = MakeRecordStream();
            bool complete = false;
            const bool ok = m_batch->ReadAtCursor(key, value, complete);
            // The end has to be tested before ok, since reaching it must not be reported as a read
            // error.
            if (complete) break;
            if (!ok) {
                m_batch->ReleaseCursor();
                WalletLog(wallet, "Error reading next record from wallet database\n");
                return WalletLoadResult::CORRUPT;
            }

            std::string type;
            std::string error;
            if (!ReadKeyValue(wallet, key, value, state, type, error)) {
                if (IsKeyMaterialType(type)) {
                    result = WalletLoadResult::CORRUPT;
                } else if (type == DBKeys::FLAGS) {
                    result = WalletLoadResult::TOO_NEW;
                } else {
                    noncritical_errors = true;
                    // A transaction lost from the file can be found again in the block chain, so a
                    // rescan is switched on unless the option has been set already.
                    if (type == DBKeys::TX) g_options.SetBoolOptionIfUnset("-rescan", true);
                }
            }
            if (!error.empty()) WalletLog(wallet, tinyformat::composeText("%s\n", error));
        }
    } catch (...) {
        result = WalletLoadResult::CORRUPT;
    }
    // Reached after a normal end and also after an exception in the walk, where the cursor may
    // still be open.
    m_batch->ReleaseCursor();

    const WalletLoadResult descriptor_result = ApplyDescriptorState(wallet, state);
    // An earlier result wins, so TOO_NEW is not replaced by a less telling CORRUPT.
    if (descriptor_result != WalletLoadResult::OK && result == WalletLoadResult::OK) result = descriptor_result;

    if (result != WalletLoadResult::OK) return result;
    if (noncritical_errors) return WalletLoadResult::DAMAGED_RECORDS;

    // Nothing after a clean pass may take the process down on a crafted file.
    try {
        return FinishLoad(wallet, state, min_version);
    } catch (const std::exception& e) {
        WalletLog(wallet, tinyformat::composeText("Error loading wallet: %s\n", e.what()));
        return WalletLoadResult::CORRUPT;
    }
}

// Runs under the lock taken by LoadWallet and expects a walk without failed records, because it
// writes to the file. Several steps depend on their order, above all the rewrites before the
// erases and the early return before the version is raised.
WalletLoadResult WalletBatch::FinishLoad(WalletLoadTarget& wallet, CWalletScanState& state, int min_version)
{
    WalletLoadResult result = WalletLoadResult::OK;

    // Preset to the current version, so a file without a version record counts as up to date and
    // gets no version written below.
    int32_t last_client = WALLET_STREAM_VERSION;
    m_batch->ReadRecord(DBKeys::VERSION, last_client);
    WalletLog(wallet, tinyformat::composeText("Wallet File Version = %d\n", min_version > 0 ? min_version : last_client));
    WalletLog(wallet, tinyformat::composeText(
                          "Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total. Unknown wallet records: %u\n",
                          state.m_plain_keys, state.m_encrypted_keys, state.m_key_meta,
                          state.m_plain_keys + state.m_encrypted_keys, state.m_unknown_records));

    // Each key and each watched script is expected to have one metadata record. With 10 plain keys
    // and 2 watched scripts but 11 metadata records, some creation time is unknown, so the first
    // key time is lowered to 1 and no later date is assumed.
    if (wallet.UsesLegacyKeyManager() &&
        state.m_plain_keys + state.m_encrypted_keys + state.m_watch_keys != state.m_key_meta) {
        wallet.ObtainLegacyKeyLoader().LowerFirstKeyTime(1);
    }

    wallet.LoadMWEBKeychainOfActiveManager();

    for (const uint256& id : state.m_tx_to_rewrite) {
        // A listed id the wallet does not hold can only come from a damaged file: the
        // record stays as it is.
        if (!wallet.RewriteTransaction(id, *this)) {
            WalletLog(wallet, tinyformat::composeText("Error: transaction %s to rewrite is not loaded\n",
                                                      id.ToDisplayHex()));
        }
    }
    // Erasing comes second, so that a stop between the two steps still leaves the transaction's
    // record under its old id.
    for (const uint256& id : state.m_tx_to_erase) DeleteTransaction(id);

    // The caller has to rewrite the file in this case. Returning here skips the upgrades below and
    // leaves the version record as it is, so the condition can still be recognised.
    if (state.m_encrypted && (last_client == 40000 || last_client == 50000)) return WalletLoadResult::NEEDS_REWRITE;

    // The number is only ever raised; a file last written by a newer client keeps its higher
    // version.
    if (last_client < WALLET_STREAM_VERSION) WriteIC(DBKeys::VERSION, int32_t{WALLET_STREAM_VERSION});

    if (state.m_unordered) result = wallet.RenumberTransactionOrder();

    try {
        wallet.UpgradeKeyOriginMetadata();
    } catch (...) {
        // The failure replaces the result of the renumbering, but the HD chains below are still
        // handled.
        result = WalletLoadResult::CORRUPT;
    }

    if (!state.m_hd_chains.empty()) {
        LegacyKeyLoader* legacy = wallet.GetLegacyKeyLoaderIfAny();
        if (legacy == nullptr) {
            WalletLog(wallet, "Inactive HD Chains found but no Legacy ScriptPubKeyMan\n");
            return WalletLoadResult::CORRUPT;
        }
        const KeyId active_seed = legacy->ActiveHDSeedId();
        for (const auto& [seed_id, chain] : state.m_hd_chains) {
            // The active chain comes from its own hdchain record, which the walk has already
            // restored. Only chains of other seeds are taken from the counters gathered out of key
            // metadata.
            if (seed_id != active_seed) legacy->StoreInactiveHDChain(chain);
        }
    }
    return result;
}

// Collects the ids of stored transactions in cursor order and passes each value to read_tx right
// after its id is added. If read_tx throws, the scan ends as CORRUPT, and ids keeps what was found
// so far, including the id of the failing record.
WalletLoadResult WalletBatch::ScanTransactions(std::vector<uint256>& ids,
                                               const std::function<void(CDataStream& value)>& read_tx)
{
    WalletLoadResult result = WalletLoadResult::OK;
    try {
        int32_t min_version = 0;
        if (m_batch->ReadRecord(DBKeys::MINVERSION, min_version) && min_version > FEATURE_LATEST) {
            return WalletLoadResult::TOO_NEW;
        }
        if (!m_batch->OpenCursor()) {
            LogMessage("Error getting wallet database cursor\n");
            return WalletLoadResult::CORRUPT;
        }
        while (true) {
            CDataStream key = MakeRecordStream();
            CDataStream value = MakeRecordStream();
            bool complete = false;
            const bool ok = m_batch->ReadAtCursor(key, value, complete);
            if (complete) break;
            if (!ok) {
                m_batch->ReleaseCursor();
                LogMessage("Error reading next record from wallet database\n");
                return WalletLoadResult::CORRUPT;
            }
            std::string type;
            // There is no catch per record here: unlike in LoadWallet, one key that cannot be read
            // ends the whole scan.
            key >> type;
            if (type == DBKeys::TX) {
                uint256 id;
                key >> id;
                ids.push_back(id);
                read_tx(value);
            }
        }
    } catch (...) {
        result = WalletLoadResult::CORRUPT;
    }
    m_batch->ReleaseCursor();
    return result;
}

// Erases those of the given ids that are in the file and appends them to deleted. The caller's
// list gets sorted in place. Ids without a record are passed over without an error.
WalletLoadResult WalletBatch::DeleteSelected(std::vector<uint256>& ids_to_delete, std::vector<uint256>& deleted,
                                             const std::function<void(CDataStream& value)>& read_tx)
{
    std::vector<uint256> stored;
    const WalletLoadResult scan = ScanTransactions(stored, read_tx);
    // Nothing is erased unless the whole scan succeeded.
    if (scan != WalletLoadResult::OK) return scan;

    // Both lists are sorted so that one pass over them is enough. With A, C, D stored and B, C, C
    // given, B is skipped at C, C is erased, and the second C is skipped when D is reached.
    std::sort(stored.begin(), stored.end());
    std::sort(ids_to_delete.begin(), ids_to_delete.end());

    bool erase_failed = false;
    auto it = ids_to_delete.begin();
    for (const uint256& id : stored) {
        while (it != ids_to_delete.end() && *it < id) ++it;
        if (it == ids_to_delete.end()) break;
        if (*it == id) {
            if (!DeleteTransaction(id)) {
                LogCategoryMessage(LOG_CATEGORY_WALLETDB,
                                   "Transaction was found for deletion but returned database error: %s\n",
                                   id.ToDisplayHex());
                // One failed erase does not stop the loop. The other ids are still tried, and the
                // failure shows only in the final result, so deleted can hold entries even when
                // CORRUPT is returned.
                erase_failed = true;
                // Only what was really erased is reported: the caller drops it from memory.
                continue;
            }
            deleted.push_back(id);
        }
    }
    return erase_failed ? WalletLoadResult::CORRUPT : WalletLoadResult::OK;
}
