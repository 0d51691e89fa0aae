// Building blocks of the transaction-creation tests that the benchmarks share: no test
// framework in here.
#ifndef TVR_TEST_WALLET_CREATETX_BUILD_UTIL_H
#define TVR_TEST_WALLET_CREATETX_BUILD_UTIL_H

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mweb/mweb_wallet.h>
#include <random.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace createtx_test {

using namespace wallet_test;

// The coin-control rate most tests pay: the wallet's own minimum.
constexpr CAmount TEST_FEE_RATE = 10000;

inline CoinControlSettings AtRate(CAmount rate = TEST_FEE_RATE)
{
    CoinControlSettings coin_control;
    coin_control.m_fee_rate = CTxFeeRate(rate);
    return coin_control;
}

// Creates (and signs) the transaction through the wallet's front; throws when the wallet
// refuses.
inline AssemblyResult CreateOrThrow(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                    const CoinControlSettings& coin_control = AtRate(), int32_t change_position = -1,
                                    bool sign = true)
{
    AssemblyResult result;
    BilingualText error;
    result.change_position = change_position;
    if (!wallet.CreateTransactionChoosingGrouping(recipients, result.tx, result.fee, result.change_position, error,
                                                  coin_control, result.fee_calc, sign)) {
        throw std::runtime_error("creation refused: " + error.original);
    }
    return result;
}

inline SecretKey RandomSecret()
{
    SecretKey key;
    RandomBytes(key.data(), static_cast<int>(key.size()));
    return key;
}

// An MWEB coin of the wallet that no chain knows: real keys and blinding, so that the
// builder can spend it, held by an MWEB-only record at the given depth (none: unconfirmed).
inline mw::Coin AddUnchainedMWEBCoin(CWallet& wallet, const TestChain& chain, CAmount amount, int depth,
                                     uint32_t address_index = 7)
{
    mw::Coin coin;
    coin.amount = amount;
    coin.address_index = address_index;
    coin.spend_key = RandomSecret();
    coin.blind = BlindingFactor(RandomSecret());
    coin.output_id = mw::Hash(RandomSecret().GetBigInt());
    coin.address = StealthAddress(PublicKey::Random(), PublicKey::Random());
    WalletLock lock(wallet.GetWalletMutex());
    wallet.GetMWEBWallet().RestoreCoin(coin);
    const Confirmation confirm = depth > 0 ? ConfirmedAt(chain, chain.Height() + 1 - depth) : Confirmation();
    CWalletTx* wtx = LoadRecord(wallet, std::make_shared<const CTransaction>(), confirm,
                                MWEB::WalletTxData::ReceivedCoin(coin));
    if (wtx == nullptr) throw std::runtime_error("the coin's record was not loaded");
    return coin;
}

} // namespace createtx_test

#endif // TVR_TEST_WALLET_CREATETX_BUILD_UTIL_H
