// Scans of the chain for a wallet's transactions: the outcome of one scan and the
// reservation that lets only one scan run per wallet.
#ifndef TVR_WALLET_SCAN_H
#define TVR_WALLET_SCAN_H

#include <uint256.h>

#include <cstdint>
#include <optional>

class CWallet;

// A rescan from time T starts at the first block at least this much older than T.
constexpr int64_t RESCAN_TIME_WINDOW = 900;

enum class ScanStatus : int32_t {
    COMPLETED = 0,
    FAILED = 1,
    ABORTED = 2,
};

struct BlockScanResult {
    ScanStatus status = ScanStatus::COMPLETED;
    // Zero when no block was scanned.
    uint256 last_good_block;
    std::optional<int> last_good_height;
    // Zero when no block failed.
    uint256 last_failed_block;
};

// Holds a wallet's one scan slot from a successful TryReserve until destroyed.
class RescanReservation
{
public:
    explicit RescanReservation(CWallet& wallet) : m_wallet(wallet) {}
    ~RescanReservation();
    RescanReservation(const RescanReservation&) = delete;
    RescanReservation& operator=(const RescanReservation&) = delete;

    // False when another scan holds the wallet.
    bool TryReserve();
    bool isReserved() const;

private:
    CWallet& m_wallet;
    bool m_could_reserve = false;
};

#endif // TVR_WALLET_SCAN_H
