/*
 * Checks the parameters built for the main, test and regtest networks and the command-line options
 * that alter regtest. Most tests parse arguments into an OptionsManager, hand it to
 * CreateChainParams and compare the resulting values, log lines or exception texts. The genesis
 * tests go further and recompute the block hash, Merkle root and proof of work from the block
 * itself. SelectChainParams is the exception to this local style: it changes process-wide state,
 * which is read back through GetChainParams and GetBaseChainParams.
 */
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <logging.h>
#include <streams.h>
#include <support/log_capture.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <arith_uint256.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// An options manager with the network options registered and the given arguments parsed.
std::unique_ptr<OptionsManager> OptionsWith(std::vector<std::string> args)
{
    auto options = std::make_unique<OptionsManager>();
    AddChainSelectionOptions(*options);
    // The parser expects a program name in the first place. It has to go in before the pointers
    // are collected, since a later insert could move the strings and leave argv dangling.
    args.insert(args.begin(), "test");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::string error;
    EXPECT_TRUE(options->ParseCommandLine(int(argv.size()), argv.data(), error)) << error;
    return options;
}

std::unique_ptr<const ChainParams> Regtest(std::vector<std::string> args)
{
    // The options manager dies when this function returns, so the parameters must not refer back
    // to it.
    auto options = OptionsWith(std::move(args));
    return CreateChainParams(*options, "regtest");
}

// Returns the exception's text, or a fixed phrase when nothing was thrown, so a missing error
// shows up as an ordinary text mismatch in the caller.
std::string RegtestError(std::vector<std::string> args)
{
    try {
        Regtest(std::move(args));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// The reference points into p, so the caller has to keep the parameters alive while using it.
const VersionBitsDeployment& Deployment(const ChainParams& p, DeploymentId id)
{
    return p.GetConsensus().vDeployments[size_t(id)];
}

TEST(ChainParamsTest, GenesisBlocksOfTheThreeNetworks)
{
    // No options are registered here: the networks must also build from an empty manager.
    const OptionsManager options;
    const struct {
        const char* chain;
        const char* hash;
        uint32_t time, nonce, bits;
    } cases[] = {
        {"main", "fe6292b96f50e23d08b419939131c404e37c1f83f15a4108ba68ae2f683c1c9e", 1771663024, 3535773, 0x1e0ffff0},
        {"test", "f454f7b7bb6ecdb3f9477b001a7b8cdc098cf8fe93a18ad09799a2b9586956df", 1771663029, 123364, 0x1e0ffff0},
        {"regtest", "a5a7cd61aad36808b0c73d55fda0105796629b795f300387895a3da480c8a9e2", 1771663034, 1, 0x207fffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        const auto params = CreateChainParams(options, c.chain);
        const CBlock& genesis = params->GenesisBlock();
        EXPECT_EQ(genesis.GetHash().ToHex(), c.hash);
        EXPECT_EQ(params->GetConsensus().hashGenesisBlock, genesis.GetHash());
        // One root serves all three networks because they share the same coinbase transaction.
        // Their block hashes still differ, as time, nonce and bits are part of the header.
        EXPECT_EQ(genesis.hashMerkleRoot.ToHex(), "f77de20d7805685e24aac37b7282f5ff7d3ec82e30a89dd76d70e091e8beedf4");
        EXPECT_EQ(BlockMerkleRootOf(genesis), genesis.hashMerkleRoot);
        EXPECT_EQ(genesis.nTime, c.time);
        EXPECT_EQ(genesis.nNonce, c.nonce);
        EXPECT_EQ(genesis.nBits, c.bits);
        EXPECT_EQ(genesis.nVersion, 1);
        ASSERT_EQ(genesis.vtx.size(), 1u);
        EXPECT_EQ(genesis.vtx[0]->vout[0].nValue, 200000000);
        EXPECT_EQ(params->Checkpoints().at(0), genesis.GetHash());
        // The scrypt proof of work meets the header's own target.
        arith_uint256 target;
        // The first byte of the compact form is a length in bytes and the other three are the
        // leading digits. 0x207fffff thus gives 7fffff followed by 29 zero bytes, a target that
        // about half of all hashes meet, while 0x1e0ffff0 is far stricter.
        target.SetFromCompact(genesis.nBits);
        EXPECT_LE(ArithFromUint256(genesis.ComputePowHash()), target);
    }
}

TEST(ChainParamsTest, GenesisScripts)
{
    const CBlock genesis = MakeGenesisBlock(1771663024, 3535773, 0x1e0ffff0, 200000000);
    const CTransaction& coinbase = *genesis.vtx[0];
    EXPECT_TRUE(coinbase.IsCoinBase());
    EXPECT_EQ(coinbase.nVersion, 1);
    const CScript& in = coinbase.vin[0].scriptSig;
    // The literals are split by push: 04 pushes the four bytes ffff001d, 01 pushes the number 04,
    // and 0c pushes twelve bytes of text. With the three length bytes this makes 3 + 4 + 1 + 12 =
    // 20 bytes.
    EXPECT_EQ(EncodeHex(std::vector<unsigned char>(in.begin(), in.end())),
              "04ffff001d0104" "0c" + EncodeHex(std::vector<unsigned char>{'M', 'e', 'm', 'e', 'n', 't', 'o', ' ', 'M', 'o', 'r', 'i'}));
    EXPECT_EQ(in.size(), 20u);
    const CScript& out = coinbase.vout[0].scriptPubKey;
    // 0x41 pushes a 65-byte uncompressed public key, and ac is OP_CHECKSIG.
    EXPECT_EQ(EncodeHex(std::vector<unsigned char>(out.begin(), out.end())),
              "41" "049f76fd464be8daf15acad17c29005e710e4f0abce277a6768ee1f0d1e2e44688c0f0cb1ed50c7113b4f7a6afc40f2612087810f5086fca34698e788998d19c94" "ac");
}

TEST(ChainParamsTest, ScriptNumbersOfTheGenesisInput)
{
    // Script numbers are little-endian with the sign in the top bit of the last byte. 128 is 0x80,
    // whose top bit would read as a minus, so a zero byte follows; -128 sets the sign in that
    // extra byte and gives 8080. 486604799 is 0x1d00ffff, hence ffff001d with no extra byte.
    const struct {
        int64_t value;
        const char* hex;
    } cases[] = {{0, ""}, {127, "7f"}, {128, "8000"}, {-1, "81"}, {-128, "8080"}, {486604799, "ffff001d"}, {4, "04"}};
    for (const auto& c : cases) EXPECT_EQ(EncodeHex(EncodeScriptNumber(c.value)), c.hex) << c.value;
}

TEST(ChainParamsTest, NetworkValues)
{
    const OptionsManager options;
    const auto main = CreateChainParams(options, "main");
    const auto test = CreateChainParams(options, "test");
    const auto regtest = CreateChainParams(options, "regtest");

    EXPECT_EQ(main->NetworkIDString(), "main");
    EXPECT_EQ(main->MessageStartNumber(), 0x48a022b6u);
    EXPECT_EQ(test->MessageStartNumber(), 0xc0461fb0u);
    EXPECT_EQ(regtest->MessageStartNumber(), 0xfabfb5dau);
    EXPECT_EQ(main->GetDefaultPort(), 25466);
    EXPECT_EQ(test->GetDefaultPort(), 35466);
    EXPECT_EQ(regtest->GetDefaultPort(), 19444);

    EXPECT_EQ(main->Base58PrefixBytes(Base58Prefix::KeyHash), std::vector<unsigned char>{39});
    EXPECT_EQ(main->Base58PrefixBytes(Base58Prefix::ScriptHash), std::vector<unsigned char>{5});
    EXPECT_EQ(main->Base58PrefixBytes(Base58Prefix::ScriptHash2), std::vector<unsigned char>{38});
    EXPECT_EQ(main->Base58PrefixBytes(Base58Prefix::SecretKey), std::vector<unsigned char>{166});
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(main->Base58PrefixBytes(Base58Prefix::ExtPublicKey), (std::vector<unsigned char>{0x04, 0x88, 0xb2, 0x1e}));
    EXPECT_EQ(main->Base58PrefixBytes(Base58Prefix::ExtSecretKey), (std::vector<unsigned char>{0x04, 0x88, 0xad, 0xe4}));
    // Test and regtest share their Base58 prefixes, so such an address cannot tell the two apart;
    // their Bech32 prefixes do differ.
    for (const auto* p : {test.get(), regtest.get()}) {
        EXPECT_EQ(p->Base58PrefixBytes(Base58Prefix::KeyHash), std::vector<unsigned char>{66});
        EXPECT_EQ(p->Base58PrefixBytes(Base58Prefix::ScriptHash), std::vector<unsigned char>{196});
        EXPECT_EQ(p->Base58PrefixBytes(Base58Prefix::ScriptHash2), std::vector<unsigned char>{65});
        EXPECT_EQ(p->Base58PrefixBytes(Base58Prefix::SecretKey), std::vector<unsigned char>{193});
        EXPECT_EQ(p->Base58PrefixBytes(Base58Prefix::ExtPublicKey), (std::vector<unsigned char>{0x04, 0x35, 0x87, 0xcf}));
        EXPECT_EQ(p->Base58PrefixBytes(Base58Prefix::ExtSecretKey), (std::vector<unsigned char>{0x04, 0x35, 0x83, 0x94}));
        EXPECT_TRUE(p->IsTestChain());
        EXPECT_TRUE(p->DNSSeeds().empty());
    }
    EXPECT_EQ(main->Bech32HRP(), "tvr");
    EXPECT_EQ(test->Bech32HRP(), "ttvr");
    EXPECT_EQ(regtest->Bech32HRP(), "rtvr");
    EXPECT_EQ(main->MWEBHRP(), "tvrmweb");
    EXPECT_EQ(test->MWEBHRP(), "tmweb");
    EXPECT_EQ(regtest->MWEBHRP(), "tmweb");
    EXPECT_FALSE(main->IsTestChain());
    EXPECT_EQ(main->DNSSeeds().size(), 2u);
    // This height is the last one before the multi-algo fork at 7637.
    EXPECT_EQ(main->Checkpoints().at(7636).ToHex(), "537ffce2a41798f45a5b21e6711815127ac16d19190bd580f01d695b5bb3d665");

    EXPECT_EQ(main->GetConsensus().nMultiAlgoForkHeight, 7637);
    EXPECT_EQ(main->GetConsensus().nMultiAlgoStartTime, 1795867200);
    // The largest signed 32-bit value puts the fork out of reach on this network.
    EXPECT_EQ(test->GetConsensus().nMultiAlgoForkHeight, 2147483647);
    EXPECT_EQ(test->GetConsensus().SegwitHeight, 6048);
    EXPECT_EQ(Deployment(*test, DeploymentId::Mweb).nStartHeight, 2209536);
    EXPECT_EQ(Deployment(*regtest, DeploymentId::Mweb).nStartTime, 1601450001);
    EXPECT_EQ(Deployment(*main, DeploymentId::TestDummy).bit, 28);
    // Pins the position as well as the name, so reordering the table fails here.
    EXPECT_EQ(VERSION_BITS_DEPLOYMENT_INFO[2].name, std::string("mweb"));
}

TEST(ChainParamsTest, SignetIsTheTestNetworkAndOtherNamesAreRefused)
{
    const OptionsManager options;
    const auto signet = CreateChainParams(options, "signet");
    const auto test = CreateChainParams(options, "test");
    EXPECT_EQ(signet->NetworkIDString(), "test");
    EXPECT_EQ(signet->Bech32HRP(), "ttvr");
    EXPECT_EQ(signet->GenesisBlock().GetHash(), test->GenesisBlock().GetHash());
    EXPECT_EQ(signet->MessageStartNumber(), test->MessageStartNumber());

    // Names must match exactly: a capital letter, an empty name, a longer form and a trailing
    // space are each refused.
    for (const char* name : {"Main", "", "testnet", "regtest "}) {
        try {
            CreateChainParams(options, name);
            // Reached only if no exception came; it records the failure and lets the loop go on to
            // the other names.
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("CreateChainParams: Unknown chain ") + name + ".");
        }
    }
}

TEST(ChainParamsTest, RegtestOptionsOnlyActOnRegtest)
{
    // One set of options goes to both networks, so the untouched main values show that the
    // network, and not the parsing, decides whether they apply.
    const auto options = OptionsWith({"-segwitheight=5", "-multialgoheight=12", "-vbparams=mweb:1:2:3:4"});
    const auto main = CreateChainParams(*options, "main");
    EXPECT_EQ(main->GetConsensus().SegwitHeight, 0);
    EXPECT_EQ(main->GetConsensus().nMultiAlgoForkHeight, 7637);
    EXPECT_EQ(Deployment(*main, DeploymentId::Mweb).nStartTime, 0);
    const auto regtest = CreateChainParams(*options, "regtest");
    EXPECT_EQ(regtest->GetConsensus().SegwitHeight, 5);
    EXPECT_EQ(regtest->GetConsensus().nMultiAlgoForkHeight, 12);
    // The genesis block does not depend on them.
    EXPECT_EQ(regtest->GenesisBlock().GetHash().ToHex(), "a5a7cd61aad36808b0c73d55fda0105796629b795f300387895a3da480c8a9e2");
}

TEST(ChainParamsTest, SegwitHeightRange)
{
    // The capture has to exist before the parameters are built, because the message is logged
    // during that call.
    LogCapture log;
    // -1 is the one negative value allowed and is stored as 2147483647, a height that is never
    // reached. Giving that number directly is refused below, which leaves 2147483646 as the
    // highest real activation height.
    EXPECT_EQ(Regtest({"-segwitheight=-1"})->GetConsensus().SegwitHeight, 2147483647);
    EXPECT_TRUE(log.Has("Segwit disabled for testing\n"));
    EXPECT_EQ(Regtest({"-segwitheight=2147483646"})->GetConsensus().SegwitHeight, 2147483646);
    EXPECT_EQ(Regtest({"-segwitheight=0"})->GetConsensus().SegwitHeight, 0);
    EXPECT_EQ(RegtestError({"-segwitheight=2147483647"}),
              "Activation height 2147483647 for segwit is out of valid range. Use -1 to disable segwit.");
    EXPECT_EQ(RegtestError({"-segwitheight=-2"}),
              "Activation height -2 for segwit is out of valid range. Use -1 to disable segwit.");
}

TEST(ChainParamsTest, MultiAlgoOptions)
{
    LogCapture log;
    const auto p = Regtest({"-multialgoheight=300", "-multialgostarttime=1800000000"});
    EXPECT_EQ(p->GetConsensus().nMultiAlgoForkHeight, 300);
    EXPECT_EQ(p->GetConsensus().nMultiAlgoStartTime, 1800000000);
    EXPECT_TRUE(log.Has("Tolvamere multi-algo fork set to height 300 (regtest)\n"));
    EXPECT_TRUE(log.Has("Tolvamere multi-algo start time set to 1800000000 (regtest)\n"));
}

TEST(ChainParamsTest, VersionBitsParameters)
{
    {
        LogCapture log;
        const auto p = Regtest({"-vbparams=mweb:1:2:3:4"});
        const VersionBitsDeployment& d = Deployment(*p, DeploymentId::Mweb);
        // The bit is not part of the option, so this 4 comes from the network's own settings and
        // not from the last field.
        EXPECT_EQ(d.bit, 4);
        EXPECT_EQ(d.nStartTime, 1);
        EXPECT_EQ(d.nTimeout, 2);
        EXPECT_EQ(d.nStartHeight, 3);
        EXPECT_EQ(d.nTimeoutHeight, 4);
        EXPECT_TRUE(log.Has("Setting version bits activation parameters for mweb to start=1, timeout=2, "
                            "start_height=3, timeout_height=4\n"));
    }
    // The later of two values for one deployment wins.
    const auto later = Regtest({"-vbparams=taproot:5:6", "-vbparams=taproot:7:8"});
    EXPECT_EQ(Deployment(*later, DeploymentId::Taproot).nStartTime, 7);
    EXPECT_EQ(Deployment(*later, DeploymentId::Taproot).nTimeout, 8);

    const char* malformed = "Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]";
    // Three to five fields pass the count check, so a lone start height gets as far as being
    // parsed. Numbers are read before the name is looked up: foo:x:2 complains about x, not foo. A
    // number must fill its field, so empty text and a leading space fail, and 9223372036854775808
    // is one more than a signed 64-bit integer holds.
    const struct {
        const char* value;
        std::string error;
    } cases[] = {
        {"mweb:1", malformed},
        {"mweb:1:2:3:4:5", malformed},
        {"foo:1:2", "Invalid deployment (foo)"},
        {"foo:x:2", "Invalid nStartTime (x)"},
        {"mweb::2", "Invalid nStartTime ()"},
        {"mweb:1: 2", "Invalid nTimeout ( 2)"},
        {"mweb:1:2:h", "Invalid nStartHeight (h)"},
        {"mweb:1:2:3:9223372036854775808", "Invalid nTimeoutHeight (9223372036854775808)"},
        {"MWEB:1:2", "Invalid deployment (MWEB)"},
    };
    // Each value is parsed afresh, so one refused option cannot affect the next.
    for (const auto& c : cases) EXPECT_EQ(RegtestError({std::string("-vbparams=") + c.value}), c.error) << c.value;
}

TEST(ChainParamsTest, SelectionInstallsTheNetwork)
{
    // The selection is global and stays after the test, which ends with main selected.
    SelectChainParams("regtest");
    EXPECT_EQ(GetChainParams().NetworkIDString(), "regtest");
    EXPECT_EQ(GetBaseChainParams().DataDir(), "regtest");
    // The two lookups part ways here: signet uses the test network's parameters but keeps a data
    // directory of its own.
    SelectChainParams("signet");
    EXPECT_EQ(GetChainParams().NetworkIDString(), "test");
    EXPECT_EQ(GetBaseChainParams().DataDir(), "signet");
    SelectChainParams("main");
    EXPECT_EQ(GetChainParams().NetworkIDString(), "main");
    EXPECT_EQ(GetBaseChainParams().DataDir(), "");
    // An unknown name fails in the base selection and leaves the selection alone.
    EXPECT_THROW(SelectChainParams("Main"), std::runtime_error);
    EXPECT_EQ(GetChainParams().NetworkIDString(), "main");
}

TEST(ChainParamsTest, ReadingBeforeSelectionIsAProgramFault)
{
    // A re-executed process has nothing selected, whatever other tests selected here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second argument is a pattern sought in what the dying process writes to standard error.
    EXPECT_DEATH(GetChainParams(), "globalChainParams");
}

} // namespace
