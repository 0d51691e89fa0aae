// Salvage of a damaged Berkeley DB wallet: the key records that can still be read are
// copied into a fresh file, and the damaged file is kept under a backup name.
#ifndef TVR_WALLET_SALVAGE_H
#define TVR_WALLET_SALVAGE_H

#include <fs.h>
#include <streams.h>
#include <util/translation.h>
#include <wallet/bdbverify.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class WalletLoadTarget;

// A scratch wallet (no chain, the empty name, a dummy database) to test records on.
using ScratchWalletFactory = std::function<std::unique_ptr<WalletLoadTarget>()>;

// "key", "mkey" and "ckey".
bool IsKeyRecordType(const std::string& type);
// The record types salvage keeps: the key records and "hdchain".
bool SalvageRecordFilter(const std::string& type);

// Records decoded from a salvage dump; their bytes are wiped when released.
using SalvagedRecords = std::vector<std::pair<SerializeData, SerializeData>>;

// Reads the records of the library's salvage dump (after "HEADER=END", key and value
// lines up to "DATA=END"). Returns whether the dump ended with "DATA=END"; the warnings
// say what was wrong with it.
bool ParseSalvageDump(const SerializeData& dump, SalvagedRecords& records, std::vector<BilingualText>& warnings);

// Reads the records of every section of a plain (not aggressive) salvage dump. Returns
// whether there was a section and every one ended with "DATA=END".
bool ParseAllSalvageSections(const SerializeData& dump, SalvagedRecords& records);

// The salvage itself is WalletBatch::Recover (walletdb.h).

#endif // TVR_WALLET_SALVAGE_H
