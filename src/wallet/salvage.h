// Salvage of a damaged Berkeley DB wallet: the key records that can still be read are
// copied into a fresh file, and the damaged file is kept under a backup name.
#ifndef TVR_WALLET_SALVAGE_H
#define TVR_WALLET_SALVAGE_H

#include <fs.h>
#include <streams.h>
#include <util/translation.h>

#include <chrono>
#include <cstdint>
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

// Bounds on each pass of the library's verifier over the damaged file. On some damaged
// files the library's pass never returns: it spins, or prints without end. Each pass runs
// in a child process that is stopped when it passes one of these bounds.
struct SalvageBounds {
    // A dump pass that prints nothing for this long is stuck. A pass over a sound file
    // prints as it walks the pages, many times a second; only a stall of the disk for
    // tens of seconds would make a sound pass wait this long.
    std::chrono::milliseconds no_output{std::chrono::seconds(30)};
    // Every pass ends within total plus per_mebibyte for each MiB of the file. The library
    // reads a sound file at several MiB a second, under the sanitizers too: these leave a
    // slow disk and a loaded machine ten times over.
    std::chrono::milliseconds total{std::chrono::seconds(60)};
    std::chrono::milliseconds per_mebibyte{std::chrono::seconds(10)};
    // A dump of more than this many bytes per byte of the file (and one MiB) repeats
    // itself: the dumps of a sound file take about 1.3 (plain) and 1.6 (aggressive). The
    // bound keeps such a pass from taking the machine's memory.
    uint64_t output_per_byte{16};
};

// The salvage itself is WalletBatch::Recover (walletdb.h).

#endif // TVR_WALLET_SALVAGE_H
