/*
 * Builds the full parameter set of a network and holds the one selected for the process.
 * SelectChainParams selects the base record first, then CreateChainParams picks a builder by name,
 * and the builder fills a new ChainParams in place. Each builder makes its genesis block partway
 * through, because the genesis checkpoint copies the resulting hash. Regtest alone takes option
 * overrides, applied after its defaults. Callers read the finished set through GetChainParams,
 * which needs a selection first.
 */
#include <chainparams.h>

#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <logging.h>
#include <script/script.h>
#include <tinyformat.h>
#include <util/spanparsing.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <cassert>
#include <limits>
#include <stdexcept>

// The order must match DeploymentId. ApplyRegtestOptions uses a name's position here as the index
// into vDeployments, while SetDeployment uses the enum value, so a swapped pair would make
// "-vbparams=taproot:..." change another deployment.
const std::array<DeploymentInfo, MAX_VERSION_BITS_DEPLOYMENTS> VERSION_BITS_DEPLOYMENT_INFO{{
    {"testdummy", true},
    {"taproot", true},
    {"mweb", true},
}};

namespace {

// The largest int64 value. Block times are 32-bit, so none can reach it and the deployment does
// not expire by time.
constexpr int64_t NO_TIMEOUT = std::numeric_limits<int64_t>::max();

// Hex of the public key that MakeGenesisBlock pushes before OP_CHECKSIG. Changing a digit changes
// the coinbase, so the Merkle root and the expected genesis hashes of all three builders would
// have to change as well.
const char* const GENESIS_OUTPUT_KEY =
    "049f76fd464be8daf15acad17c29005e710e4f0abce277a6768ee1f0d1e2e44688c0f0cb1ed50c7113b4f7a6afc40f2612087810f5086fca34698e788998d19c94";
// Goes byte for byte into the coinbase input script, so an edit here has the same effect on the
// genesis hashes as an edit to the key.
const char* const GENESIS_TEXT = "Memento Mori";

// The genesis coinbase is the same on every network, and so is its Merkle root.
const char* const GENESIS_MERKLE_ROOT = "0xf77de20d7805685e24aac37b7282f5ff7d3ec82e30a89dd76d70e091e8beedf4";

// Leaves the signalling bit alone, which lets ApplyRegtestOptions replace a deployment's window
// while the bit set by the builder stays.
void SetDeploymentWindow(VersionBitsDeployment& d, int64_t start, int64_t timeout, int64_t start_height,
                         int64_t timeout_height)
{
    d.nStartTime = start;
    d.nTimeout = timeout;
    d.nStartHeight = start_height;
    d.nTimeoutHeight = timeout_height;
}

// The enum value is used as an array index without a range check, so a new DeploymentId needs
// MAX_VERSION_BITS_DEPLOYMENTS raised with it.
void SetDeployment(ConsensusParams& consensus, DeploymentId id, int bit, int64_t start, int64_t timeout,
                   int64_t start_height, int64_t timeout_height)
{
    VersionBitsDeployment& d = consensus.vDeployments[static_cast<size_t>(id)];
    d.bit = bit;
    SetDeploymentWindow(d, start, timeout, start_height, timeout_height);
}

// The id becomes what NetworkIDString returns. As CreateChainParams sends "signet" to the test
// builder, a set made for "signet" reports "test" and has signet_blocks off.
void SetCommonValues(ChainParams& p, const char* id)
{
    p.strNetworkID = id;
    p.consensus.signet_blocks = false;
    p.consensus.signet_challenge.clear();
}

// Builds the block from the header values, stores its hash in the consensus record and compares
// both with the constants. The reward is 2 * COIN on each network. Callers may read
// hashGenesisBlock only after this returns; before that it is still null.
void BuildGenesis(ChainParams& p, uint32_t time, uint32_t nonce, uint32_t bits, const char* expected_hash)
{
    p.genesis = MakeGenesisBlock(time, nonce, bits, 2 * COIN);
    p.consensus.hashGenesisBlock = p.genesis.GetHash();
    // A changed time, nonce or bits fails this check alone. A changed key, text or reward also
    // fails the Merkle root check below, since the root is part of the hashed header. Both checks
    // vanish when NDEBUG is defined, which is why the parameter is also cast to void.
    assert(p.consensus.hashGenesisBlock == uint256S(expected_hash));
    assert(p.genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));
    (void)expected_hash;
}

// The test networks share one set of address prefixes.
void SetTestPrefixes(ChainParams& p)
{
    // The slots hold byte vectors because their lengths differ: one version byte for addresses and
    // secret keys, four for extended keys.
    p.base58Prefixes[size_t(Base58Prefix::KeyHash)] = {66};
    p.base58Prefixes[size_t(Base58Prefix::ScriptHash)] = {196};
    p.base58Prefixes[size_t(Base58Prefix::ScriptHash2)] = {65};
    p.base58Prefixes[size_t(Base58Prefix::SecretKey)] = {193};
    p.base58Prefixes[size_t(Base58Prefix::ExtPublicKey)] = {0x04, 0x35, 0x87, 0xcf};
    p.base58Prefixes[size_t(Base58Prefix::ExtSecretKey)] = {0x04, 0x35, 0x83, 0x94};
}

// The only builder that sets the multi-algo start time and weights itself, and the only one with
// seed names and a checkpoint above the genesis block.
void BuildMainParams(ChainParams& p)
{
    SetCommonValues(p, "main");
    ConsensusParams& consensus = p.consensus;
    consensus.nSubsidyHalvingInterval = 239000;
    consensus.BIP16Height = 0;
    consensus.BIP34Height = 0;
    consensus.BIP34Hash = uint256();
    consensus.BIP65Height = 0;
    consensus.BIP66Height = 0;
    consensus.CSVHeight = 0;
    consensus.SegwitHeight = 0;
    consensus.MinBIP9WarningHeight = 0;
    consensus.nRuleChangeActivationThreshold = 9;
    consensus.nMinerConfirmationWindow = 48;
    SetDeployment(consensus, DeploymentId::TestDummy, 28, -2, NO_TIMEOUT, 0, 0);
    SetDeployment(consensus, DeploymentId::Taproot, 2, -1, NO_TIMEOUT, 0, 0);
    SetDeployment(consensus, DeploymentId::Mweb, 4, 0, NO_TIMEOUT, 0, 0);
    // Must not be below the target of the genesis bits. 0x1e0ffff0 expands to 00000ffff0 followed
    // by zeros, just under this limit.
    consensus.powLimit = uint256S("00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    consensus.fPowAllowMinDifficultyBlocks = false;
    consensus.fPowNoRetargeting = false;
    // Timespan divided by spacing gives a block count: 7200 / 600 = 12 blocks.
    consensus.nPowTargetSpacing = 600;
    consensus.nPowTargetTimespan = 7200;
    consensus.nMinimumChainWork = uint256S("0x0000000000000000000000000000000000000000000000000000000000200020");
    // The checkpoint at 7636 below pins the last block before this height, so the two numbers
    // belong together.
    consensus.nMultiAlgoForkHeight = 7637;
    consensus.nMultiAlgoStartTime = 1795867200;
    consensus.nMultiAlgoPowLimits = {0x1d1c922c, 0x1a3beaef, 0x1d1c922c, 0x1a3beaef};
    consensus.nMultiAlgoWeights = {8000000, 1};
    consensus.nFundWindow = {3600, 200000000};
    consensus.nFundSchedule = {6720000, 50000000};
    consensus.fundScript = HexToBytes("001439c5d4d8ea2e0c19bfa93cd3d13eb196e69f9705");

    // MessageStartNumber reads these bytes as 0x48a022b6, which also serves as the SQLite
    // application id, so a change reaches beyond network messages.
    p.pchMessageStart = {0x48, 0xa0, 0x22, 0xb6};
    // CreateBaseChainParams repeats this number as the service port of "main". Nothing in the code
    // ties the two together, so change both.
    p.nDefaultPort = 25466;
    p.nPruneAfterHeight = 100000;
    p.m_assumed_blockchain_size = 5;
    p.m_assumed_chain_state_size = 5;

    // Has to run before the assume-valid value and the checkpoint map are filled, as both copy the
    // hash stored here.
    BuildGenesis(p, 1771663024, 3535773, 0x1e0ffff0,
                 "0xfe6292b96f50e23d08b419939131c404e37c1f83f15a4108ba68ae2f683c1c9e");
    // Names the genesis block itself, so no later block is given as assumed valid.
    consensus.defaultAssumeValid = consensus.hashGenesisBlock;

    p.vSeeds = {"seed-a.tolvamere.example", "seed-b.tolvamere.example"};

    p.base58Prefixes[size_t(Base58Prefix::KeyHash)] = {39};
    p.base58Prefixes[size_t(Base58Prefix::ScriptHash)] = {5};
    p.base58Prefixes[size_t(Base58Prefix::ScriptHash2)] = {38};
    p.base58Prefixes[size_t(Base58Prefix::SecretKey)] = {166};
    // These are the BIP32 main network version bytes, the ones behind the "xpub" and "xprv" forms.
    p.base58Prefixes[size_t(Base58Prefix::ExtPublicKey)] = {0x04, 0x88, 0xb2, 0x1e};
    p.base58Prefixes[size_t(Base58Prefix::ExtSecretKey)] = {0x04, 0x88, 0xad, 0xe4};
    p.bech32_hrp = "tvr";
    p.mweb_hrp = "tvrmweb";

    p.fDefaultConsistencyChecks = false;
    p.fRequireStandard = true;
    p.m_is_test_chain = false;
    p.m_is_mockable_chain = false;

    // Keyed by height, so a second entry for a height already in the list would be ignored.
    p.checkpoints = {
        {0, consensus.hashGenesisBlock},
        {7636, uint256S("0x537ffce2a41798f45a5b21e6711815127ac16d19190bd580f01d695b5bb3d665")},
    };
    // The time repeats the one passed to BuildGenesis, with a count and rate of zero. A new
    // genesis time has to be entered in both places.
    p.chainTxData = ChainTxData{1771663024, 0, 0};
}

// Serves "test" and "signet". It sets no multi-algo or fund field, so those keep the defaults from
// ConsensusParams, among them a fork height of 2147483647, the largest int32.
void BuildTestParams(ChainParams& p)
{
    SetCommonValues(p, "test");
    ConsensusParams& consensus = p.consensus;
    consensus.nSubsidyHalvingInterval = 239000;
    consensus.BIP16Height = 0;
    consensus.BIP34Height = 76;
    consensus.BIP34Hash = uint256();
    consensus.BIP65Height = 76;
    consensus.BIP66Height = 76;
    // These heights fall on window borders: 6048 is 3 * 2016, and the warning height 8064 lies one
    // window later.
    consensus.CSVHeight = 6048;
    consensus.SegwitHeight = 6048;
    consensus.MinBIP9WarningHeight = 8064;
    // 1512 of 2016 blocks is a threshold of 75%.
    consensus.nRuleChangeActivationThreshold = 1512;
    consensus.nMinerConfirmationWindow = 2016;
    SetDeployment(consensus, DeploymentId::TestDummy, 28, -2, NO_TIMEOUT, 0, 0);
    // Both times are zero, so the heights carry the window. They are multiples of 2016: 2225664 is
    // 1104 windows and 2435328 is 1208, which leaves 104 windows for signalling. The Mweb pair
    // below also spans 104, from 1096 to 1200.
    SetDeployment(consensus, DeploymentId::Taproot, 2, 0, 0, 2225664, 2435328);
    SetDeployment(consensus, DeploymentId::Mweb, 4, 0, 0, 2209536, 2419200);
    consensus.powLimit = uint256S("00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    consensus.fPowAllowMinDifficultyBlocks = true;
    consensus.fPowNoRetargeting = false;
    consensus.nPowTargetSpacing = 600;
    consensus.nPowTargetTimespan = 7200;
    consensus.nMinimumChainWork = uint256S("0x0000000000000000000000000000000000000000000000000000000000200020");

    p.pchMessageStart = {0xc0, 0x46, 0x1f, 0xb0};
    p.nDefaultPort = 35466;
    p.nPruneAfterHeight = 1000;
    p.m_assumed_blockchain_size = 4;
    p.m_assumed_chain_state_size = 1;

    BuildGenesis(p, 1771663029, 123364, 0x1e0ffff0,
                 "0xf454f7b7bb6ecdb3f9477b001a7b8cdc098cf8fe93a18ad09799a2b9586956df");
    consensus.defaultAssumeValid = consensus.hashGenesisBlock;

    p.vSeeds.clear();
    p.vFixedSeeds.clear();

    // Regtest uses the same base58 prefixes, so a base58 address does not tell the two networks
    // apart. The bech32 prefixes do, "ttvr" against "rtvr", while the MWEB prefix is "tmweb" on
    // both.
    SetTestPrefixes(p);
    p.bech32_hrp = "ttvr";
    p.mweb_hrp = "tmweb";

    p.fDefaultConsistencyChecks = false;
    p.fRequireStandard = false;
    p.m_is_test_chain = true;
    p.m_is_mockable_chain = false;

    p.checkpoints = {{0, consensus.hashGenesisBlock}};
    p.chainTxData = ChainTxData{1771663029, 0, 0};
}

// Sets defaults first and then lets the options overwrite them; applied earlier, the options would
// be lost. They touch no input of the genesis block, so its expected hash holds whatever options
// are given.
void BuildRegtestParams(ChainParams& p, const OptionsManager& options)
{
    SetCommonValues(p, "regtest");
    ConsensusParams& consensus = p.consensus;
    consensus.nSubsidyHalvingInterval = 150;
    consensus.BIP16Height = 0;
    consensus.BIP34Height = 500;
    consensus.BIP34Hash = uint256();
    consensus.BIP65Height = 1351;
    consensus.BIP66Height = 1251;
    consensus.CSVHeight = 432;
    consensus.SegwitHeight = 0;
    consensus.MinBIP9WarningHeight = 0;
    // 108 of 144 blocks is 75%, the same share as on the test network with a much shorter window.
    consensus.nRuleChangeActivationThreshold = 108;
    consensus.nMinerConfirmationWindow = 144;
    SetDeployment(consensus, DeploymentId::TestDummy, 28, 0, NO_TIMEOUT, 0, 0);
    SetDeployment(consensus, DeploymentId::Taproot, 2, -1, NO_TIMEOUT, 0, 0);
    SetDeployment(consensus, DeploymentId::Mweb, 4, 1601450001, NO_TIMEOUT, 0, 0);
    // A hash meets this limit when its top bit is clear, about one in two, so a block takes only a
    // few tries. With retargeting off as well, the difficulty stays there.
    consensus.powLimit = uint256S("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    consensus.fPowAllowMinDifficultyBlocks = true;
    consensus.fPowNoRetargeting = true;
    consensus.nPowTargetSpacing = 600;
    consensus.nPowTargetTimespan = 7200;
    consensus.nMinimumChainWork = uint256();
    consensus.defaultAssumeValid = uint256();
    // The four limits equal the genesis bits. The fork height is not set here and stays at
    // 2147483647 unless "-multialgoheight" lowers it.
    consensus.nMultiAlgoPowLimits = {0x207fffff, 0x207fffff, 0x207fffff, 0x207fffff};
    consensus.nFundWindow = {3600, 200000000};
    consensus.nFundSchedule = {6720000, 50000000};
    consensus.fundScript = {0x51};

    p.pchMessageStart = {0xfa, 0xbf, 0xb5, 0xda};
    p.nDefaultPort = 19444;
    p.nPruneAfterHeight = 1000;
    p.m_assumed_blockchain_size = 0;
    p.m_assumed_chain_state_size = 0;

    // The options act on the consensus values before the genesis block is built.
    ApplyRegtestOptions(p, options);

    BuildGenesis(p, 1771663034, 1, 0x207fffff,
                 "0xa5a7cd61aad36808b0c73d55fda0105796629b795f300387895a3da480c8a9e2");

    p.vSeeds.clear();
    p.vFixedSeeds.clear();

    SetTestPrefixes(p);
    p.bech32_hrp = "rtvr";
    p.mweb_hrp = "tmweb";

    // Regtest is the only network with consistency checks on by default and a mockable chain. It
    // requires standard transactions, as main does and test does not.
    p.fDefaultConsistencyChecks = true;
    p.fRequireStandard = true;
    p.m_is_test_chain = true;
    p.m_is_mockable_chain = true;

    p.checkpoints = {{0, consensus.hashGenesisBlock}};
    p.chainTxData = ChainTxData{0, 0, 0};
}

// Owns the selected set. A new selection destroys the old one, so references obtained from
// GetChainParams do not survive it.
std::unique_ptr<const ChainParams> globalChainParams;

} // namespace

// Every byte put together here feeds the hashes that BuildGenesis compares, so the push order,
// encodings and field values are fixed for as long as the networks exist.
CBlock MakeGenesisBlock(uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward)
{
    // The output is a bare key followed by OP_CHECKSIG, not a key hash.
    const std::vector<unsigned char> key = HexToBytes(GENESIS_OUTPUT_KEY);
    CScript output_script;
    output_script.AppendPush(key);
    output_script << OP_CHECKSIG;

    const std::string text = GENESIS_TEXT;
    CScript input_script;
    // Pushed as script number bytes, least significant first: 486604799 is 0x1d00ffff and becomes
    // ff ff 00 1d.
    input_script.AppendPush(EncodeScriptNumber(486604799));
    input_script.AppendPush(EncodeScriptNumber(4));
    input_script.AppendPush(std::vector<unsigned char>(text.begin(), text.end()));

    CMutableTransaction coinbase;
    coinbase.nVersion = 1;
    coinbase.nLockTime = 0;
    // A default COutPoint refers to no earlier output, which is what marks the transaction as a
    // coinbase.
    coinbase.vin.emplace_back(COutPoint(), input_script, CTxIn::SEQUENCE_FINAL);
    coinbase.vout.emplace_back(reward, output_script);

    CBlock genesis;
    genesis.nVersion = 1;
    genesis.hashPrevBlock.SetNull();
    genesis.nTime = time;
    genesis.nBits = bits;
    genesis.nNonce = nonce;
    genesis.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    // Can only be computed once the coinbase is in vtx, and must be set before anyone hashes the
    // block, because the header hash covers it.
    genesis.hashMerkleRoot = BlockMerkleRootOf(genesis);
    return genesis;
}

// Changes the parameters step by step, so a throw can leave earlier options applied. In
// CreateChainParams this does no harm, as the half-changed set is destroyed with its unique_ptr
// and never selected.
void ApplyRegtestOptions(ChainParams& params, const OptionsManager& options)
{
    ConsensusParams& c = params.consensus;
    if (options.IsOptionSet("-multialgoheight")) {
        c.nMultiAlgoForkHeight = static_cast<int32_t>(options.GetIntOption("-multialgoheight", c.nMultiAlgoForkHeight));
        LogMessage("Tolvamere multi-algo fork set to height %d (regtest)\n", c.nMultiAlgoForkHeight);
    }
    if (options.IsOptionSet("-multialgostarttime")) {
        c.nMultiAlgoStartTime = options.GetIntOption("-multialgostarttime", c.nMultiAlgoStartTime);
        LogMessage("Tolvamere multi-algo start time set to %d (regtest)\n", c.nMultiAlgoStartTime);
    }
    if (options.IsOptionSet("-segwitheight")) {
        const int64_t height = options.GetIntOption("-segwitheight", c.SegwitHeight);
        // The largest int32 is kept as the mark for "disabled", so the highest height accepted is
        // 2147483646; 2147483647 and -2 are both refused.
        if (height < -1 || height > std::numeric_limits<int32_t>::max() - 1) {
            throw std::runtime_error(tinyformat::composeText(
                "Activation height %ld for segwit is out of valid range. Use -1 to disable segwit.", height));
        }
        if (height == -1) {
            LogMessage("Segwit disabled for testing\n");
            // Disabling is expressed as a height no chain will reach, so code that compares
            // heights needs no special case.
            c.SegwitHeight = std::numeric_limits<int32_t>::max();
        } else {
            c.SegwitHeight = static_cast<int32_t>(height);
        }
    }
    if (!options.IsOptionSet("-vbparams")) return;
    // Values are applied in the order given, so a later one for the same deployment replaces the
    // earlier window completely.
    for (const std::string& value : options.GetOptionList("-vbparams")) {
        std::vector<std::string> pieces;
        for (const CharSpan& piece : SplitOnSeparator(CharSpan(value.data(), value.size()), ':')) {
            pieces.emplace_back(piece.begin(), piece.end());
        }
        // "taproot:0:100" has three pieces and "taproot:0:100:144:288" has five. The heights may
        // be left out; the deployment name and both times may not.
        if (pieces.size() < 3 || pieces.size() > 5) {
            throw std::runtime_error(
                "Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]");
        }
        // Declared inside the loop so that heights from one value cannot leak into the next.
        int64_t start_time = 0, timeout = 0, start_height = 0, timeout_height = 0;
        if (!ParseSigned64(pieces[1], &start_time)) {
            throw std::runtime_error(tinyformat::composeText("Invalid nStartTime (%s)", pieces[1]));
        }
        if (!ParseSigned64(pieces[2], &timeout)) {
            throw std::runtime_error(tinyformat::composeText("Invalid nTimeout (%s)", pieces[2]));
        }
        // The size test comes first and short-circuits, so pieces[3] is not touched when the value
        // has only three pieces.
        if (pieces.size() >= 4 && !ParseSigned64(pieces[3], &start_height)) {
            throw std::runtime_error(tinyformat::composeText("Invalid nStartHeight (%s)", pieces[3]));
        }
        if (pieces.size() == 5 && !ParseSigned64(pieces[4], &timeout_height)) {
            throw std::runtime_error(tinyformat::composeText("Invalid nTimeoutHeight (%s)", pieces[4]));
        }
        bool found = false;
        // The name must match exactly, and the matching position selects the deployment. Its bit
        // keeps the value set by the builder.
        for (size_t j = 0; j < MAX_VERSION_BITS_DEPLOYMENTS; ++j) {
            if (pieces[0] != VERSION_BITS_DEPLOYMENT_INFO[j].name) continue;
            // Heights a shorter value leaves out are zero.
            SetDeploymentWindow(c.vDeployments[j], start_time, timeout, start_height, timeout_height);
            found = true;
            LogMessage("Setting version bits activation parameters for %s to start=%ld, timeout=%ld, start_height=%d, "
                       "timeout_height=%d\n",
                       pieces[0], start_time, timeout, start_height, timeout_height);
            break;
        }
        if (!found) throw std::runtime_error(tinyformat::composeText("Invalid deployment (%s)", pieces[0]));
    }
}

// Works on a mutable object and returns it as const, so nothing changes a set through the returned
// pointer. The options are passed on for regtest only.
std::unique_ptr<const ChainParams> CreateChainParams(const OptionsManager& options, const std::string& chain)
{
    auto params = std::make_unique<ChainParams>();
    if (chain == "main") {
        BuildMainParams(*params);
    } else if (chain == "test" || chain == "signet") {
        BuildTestParams(*params);
    } else if (chain == "regtest") {
        BuildRegtestParams(*params, options);
    } else {
        throw std::runtime_error(tinyformat::composeText("%s: Unknown chain %s.", "CreateChainParams", chain));
    }
    return params;
}

// The base selection comes first because it points g_options at the network's configuration
// section, from which the regtest options may then be read. If a regtest option is bad, the throw
// comes before the assignment: the earlier full set stays, but the base record has already moved
// to the new network.
void SelectChainParams(const std::string& chain)
{
    SelectBaseChainParams(chain);
    globalChainParams = CreateChainParams(g_options, chain);
}

const ChainParams& GetChainParams()
{
    // Catches a read before the first SelectChainParams, which would otherwise dereference a null
    // pointer.
    assert(globalChainParams);
    return *globalChainParams;
}
