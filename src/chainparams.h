// Per-network parameters (main, test, regtest; "signet" gets the test network's). One
// set is selected for the whole process at start and read through GetChainParams.
#ifndef TVR_CHAINPARAMS_H
#define TVR_CHAINPARAMS_H

#include <amount.h>
#include <primitives/block.h>
#include <uint256.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OptionsManager;

enum class DeploymentId : int {
    TestDummy = 0,
    Taproot = 1,
    Mweb = 2,
};
constexpr size_t MAX_VERSION_BITS_DEPLOYMENTS = 3;

struct DeploymentInfo {
    const char* name;
    // Carried with the name; nothing here reads it.
    bool gbt_force;
};
// "testdummy", "taproot", "mweb", indexed by DeploymentId.
extern const std::array<DeploymentInfo, MAX_VERSION_BITS_DEPLOYMENTS> VERSION_BITS_DEPLOYMENT_INFO;

struct VersionBitsDeployment {
    int bit{0};
    int64_t nStartTime{0};
    int64_t nTimeout{0};
    int64_t nStartHeight{0};
    int64_t nTimeoutHeight{0};
};

// The consensus record. Only the genesis hash, the segwit height, the deployments and
// the multi-algo fork values are named by this system; the rest define the network and
// are carried as given.
struct ConsensusParams {
    uint256 hashGenesisBlock;
    int32_t nSubsidyHalvingInterval{0};
    int32_t BIP16Height{0};
    int32_t BIP34Height{0};
    uint256 BIP34Hash;
    int32_t BIP65Height{0};
    int32_t BIP66Height{0};
    int32_t CSVHeight{0};
    int32_t SegwitHeight{0};
    int32_t MinBIP9WarningHeight{0};
    uint32_t nRuleChangeActivationThreshold{0};
    uint32_t nMinerConfirmationWindow{0};
    std::array<VersionBitsDeployment, MAX_VERSION_BITS_DEPLOYMENTS> vDeployments{};
    uint256 powLimit;
    bool fPowAllowMinDifficultyBlocks{false};
    bool fPowNoRetargeting{false};
    int64_t nPowTargetSpacing{0};
    int64_t nPowTargetTimespan{0};
    uint256 nMinimumChainWork;
    uint256 defaultAssumeValid;
    bool signet_blocks{false};
    std::vector<unsigned char> signet_challenge;
    // Multi-algo fork height and launch time (unix seconds).
    int32_t nMultiAlgoForkHeight{2147483647};
    int64_t nMultiAlgoStartTime{0};
    int64_t nMultiAlgoTargetSpacing{1500};
    int64_t nMultiAlgoAveragingInterval{1000};
    std::array<uint32_t, 4> nMultiAlgoPowLimits{0, 0, 0, 0};
    std::array<int64_t, 2> nMultiAlgoWeights{1, 1};
    std::array<int64_t, 2> nMultiAlgoTimespans{7200, 7200};
    int64_t nMultiAlgoMaxAdjustInterval{1800};
    int32_t nMultiAlgoMedianCount{6};
    std::array<int64_t, 2> nFundWindow{3600, 0};
    std::array<int64_t, 2> nFundSchedule{6720000, 0};
    int32_t nFundVersion{1};
    std::vector<unsigned char> fundScript;
    int32_t nFundMaturity{10};
};

enum class Base58Prefix : int {
    KeyHash = 0,
    ScriptHash = 1,
    ScriptHash2 = 2,
    SecretKey = 3,
    ExtPublicKey = 4,
    ExtSecretKey = 5,
};
constexpr size_t MAX_BASE58_PREFIXES = 6;

struct ChainTxData {
    int64_t nTime{0};
    int64_t nTxCount{0};
    int64_t nTxRate{0};
};

class ChainParams
{
public:
    using MessageStart = std::array<unsigned char, 4>;

    ChainParams() = default;

    const ConsensusParams& GetConsensus() const { return consensus; }
    const MessageStart& GetMessageStart() const { return pchMessageStart; }
    // The message start as a big-endian number (the SQLite application id).
    uint32_t MessageStartNumber() const
    {
        return (uint32_t(pchMessageStart[0]) << 24) | (uint32_t(pchMessageStart[1]) << 16) |
               (uint32_t(pchMessageStart[2]) << 8) | uint32_t(pchMessageStart[3]);
    }
    int32_t GetDefaultPort() const { return nDefaultPort; }
    const std::vector<unsigned char>& Base58PrefixBytes(Base58Prefix slot) const
    {
        return base58Prefixes[static_cast<size_t>(slot)];
    }
    const std::string& Bech32HRP() const { return bech32_hrp; }
    const std::string& MWEBHRP() const { return mweb_hrp; }
    const std::string& NetworkIDString() const { return strNetworkID; }
    const CBlock& GenesisBlock() const { return genesis; }
    bool IsTestChain() const { return m_is_test_chain; }
    const std::map<int32_t, uint256>& Checkpoints() const { return checkpoints; }
    const std::vector<std::string>& DNSSeeds() const { return vSeeds; }
    bool DefaultConsistencyChecks() const { return fDefaultConsistencyChecks; }
    bool RequireStandard() const { return fRequireStandard; }
    bool IsMockableChain() const { return m_is_mockable_chain; }
    uint64_t PruneAfterHeight() const { return nPruneAfterHeight; }
    const ChainTxData& TxData() const { return chainTxData; }

    ConsensusParams consensus;
    MessageStart pchMessageStart{};
    int32_t nDefaultPort{0};
    uint64_t nPruneAfterHeight{0};
    uint64_t m_assumed_blockchain_size{0};
    uint64_t m_assumed_chain_state_size{0};
    std::vector<std::string> vSeeds;
    std::array<std::vector<unsigned char>, MAX_BASE58_PREFIXES> base58Prefixes;
    std::string bech32_hrp;
    std::string mweb_hrp;
    std::string strNetworkID;
    CBlock genesis;
    std::vector<uint8_t> vFixedSeeds;
    bool fDefaultConsistencyChecks{false};
    bool fRequireStandard{false};
    bool m_is_test_chain{false};
    bool m_is_mockable_chain{false};
    std::map<int32_t, uint256> checkpoints;
    ChainTxData chainTxData;
};

// The genesis block: one coinbase paying the reward to a fixed key, version 1.
CBlock MakeGenesisBlock(uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward);

// Applies "-multialgoheight", "-multialgostarttime", "-segwitheight" and "-vbparams";
// throws std::runtime_error with the option's message on a bad value.
void ApplyRegtestOptions(ChainParams& params, const OptionsManager& options);

// A new parameter set for "main", "test", "signet" (the test network) or "regtest";
// std::runtime_error for any other name.
std::unique_ptr<const ChainParams> CreateChainParams(const OptionsManager& options, const std::string& chain);

// Selects the base parameters and then the parameters of the named network.
void SelectChainParams(const std::string& chain);

// The selected parameters; a selection must have been made.
const ChainParams& GetChainParams();

#endif // TVR_CHAINPARAMS_H
