// Random record streams through the wallet record reader and the loader.
#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include "../test/wallet/memory_database.h"
#include "../test/wallet/storage_test_wallet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace {

// Input: records of a one-byte key length, the key, a two-byte value length and the value.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> Split(const uint8_t* data, size_t size)
{
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> records;
    size_t pos = 0;
    while (pos < size) {
        const size_t klen = data[pos++];
        if (pos + klen > size) break;
        std::vector<uint8_t> key(data + pos, data + pos + klen);
        pos += klen;
        if (pos + 2 > size) break;
        const size_t vlen = data[pos] | (size_t{data[pos + 1]} << 8);
        pos += 2;
        if (pos + vlen > size) break;
        std::vector<uint8_t> value(data + pos, data + pos + vlen);
        pos += vlen;
        records.emplace_back(std::move(key), std::move(value));
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams("main");
    StartSigningContext();
    static VerifyContextHandle verify_handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto records = Split(data, size);

    // Each record alone through the reader.
    {
        storage_test::RecordingWallet wallet;
        CWalletScanState state;
        for (const auto& [k, v] : records) {
            CDataStream key(k, STREAM_DISK, WALLET_STREAM_VERSION);
            CDataStream value(v, STREAM_DISK, WALLET_STREAM_VERSION);
            std::string type, error;
            wallet.LockWallet();
            ReadKeyValue(wallet, key, value, state, type, error);
            wallet.UnlockWallet();
        }
    }

    // The whole set as a wallet file through the loader.
    wallet_test::MemoryDatabase db;
    for (const auto& [k, v] : records) db.records[k] = v;
    storage_test::RecordingWallet wallet;
    WalletBatch batch(db);
    batch.LoadWallet(wallet);
    return 0;
}
