/*
 * Builds one transaction from constants, pins its bytes, and checks that validation accepts it and
 * refuses altered copies with the expected error text. MakeFixture feeds most tests: its result is
 * compared with FIXTURE_HEX, read back, opened for its recipients, or split into Parts, changed
 * and put together again, sorted or exactly as listed. Outcome turns a check's result or exception
 * into a string, so a table of cases can compare one value. The other tests hand small bodies or
 * bare commitments to the same checks to reach the weight limit, the kernel order, equal kernel
 * ids and 64-bit overflow.
 */
#include <mw/util/Validation.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/ProofData.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/Transaction.h>
#include <mw/util/OutputFactory.h>
#include <mw/wallet/Keychain.h>

#include "mwlib/common/mw_log_capture.h"
#include "mwlib/crypto/mw_crypto_test_util.h"
#include "mwlib/wallet/mw_wallet_test_util.h"

#include <amount.h>
#include <streams.h>
#include <pubkey.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace mwtest;

namespace {

// Each 32-byte secret of the fixture is one byte repeated.
SecretKey Repeated(const std::string& byte_hex)
{
    // "c1" becomes 64 hex digits, that is 32 bytes of 0xc1. byte_hex has to be exactly two digits
    // for the length to come out right.
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += byte_hex;
    return Key(hex);
}

// The strings are single bytes in hex, expanded by Repeated. The blind is the raw one: MakeFixture
// switches it with the amount before it goes into the commitment.
struct FixtureCoin {
    int64_t amount;
    std::string blind, spend_key, output_id, input_key;
};
// scan and spend are the recipient's secrets, from which AddressOf makes the address; the other
// three belong to the sender and fix the output down to its proof.
struct FixtureRecipient {
    uint64_t amount;
    std::string scan, spend, sender_key, rewind_nonce, private_nonce;
};

// The hand-made transaction: two coins of 600000 and 450000 pay 700000 and 290000 to
// two stealth addresses, 50000 to a P2WPKH script and a fee of 10000; every key, nonce
// and offset is fixed. test/mwlib/util/fixture_tx_model.py rebuilds it independently.
const FixtureCoin FIXTURE_COINS[] = {
    {600000, "c1", "d1", "0f", "e1"},
    {450000, "c2", "d2", "f0", "e2"},
};
// The transaction sorts its outputs, so an output's position there says nothing about its position
// here. RecipientOf makes the connection.
const FixtureRecipient FIXTURE_RECIPIENTS[] = {
    {700000, "a1", "b1", "51", "71", "81"},
    {290000, "a2", "b2", "52", "72", "82"},
};
// What the coins leave over: 600000 + 450000 = 1050000 comes in, 700000 + 290000 = 990000 goes to
// the recipients, and the remaining 60000 is the peg-out of 50000 plus this fee. Changing one
// amount without another unbalances the fixture.
constexpr int64_t FIXTURE_FEE = 10000;
constexpr int64_t FIXTURE_PEGOUT = 50000;

StealthAddress AddressOf(const std::string& scan, const std::string& spend)
{
    // The second key of the address is the spend public key, the first is that same key multiplied
    // by the scan secret. Both secrets therefore go into the first key.
    const PublicKey spend_pubkey = PublicKeyOps::Calculate(Repeated(spend));
    return StealthAddress(PublicKeyOps::MultiplyKey(spend_pubkey, Repeated(scan)), spend_pubkey);
}

CScript FixturePegOutScript()
{
    // Witness version 0 followed by a push of 0x14 = 20 bytes, 22 bytes in all.
    return CScript(Hex("0014abababababababababababababababababababab"));
}

// What the builder computes, with the fixed keys in place of its random ones. An amount
// passing through adds a peg-in of it and a peg-out of it to the kernel, which still
// balances.
mw::Transaction::CPtr MakeFixture(std::optional<int64_t> passing_through = std::nullopt)
{
    // Two separate balances are collected here. The blinds give the kernel excess: outputs minus
    // inputs minus kernel offset. The keys give the stealth offset: input keys plus sender keys,
    // minus spend keys and the kernel's stealth key. A coin or recipient has to enter both, or one
    // of the sums checks fails.
    std::vector<Input> inputs;
    std::vector<BlindingFactor> input_blinds;
    std::vector<BlindingFactor> key_sum;
    std::vector<BlindingFactor> key_minus;
    for (const FixtureCoin& coin : FIXTURE_COINS) {
        // The commitment and the sum must use the same switched blind. With the raw one in the
        // sum, the excess would not match the commitments.
        const BlindingFactor switched =
            PedersenOps::BlindSwitch(BlindingFactor(Repeated(coin.blind)), uint64_t(coin.amount));
        inputs.push_back(Input::Create(mw::Hash(Repeated(coin.output_id).GetBigInt()),
                                       Commitment::CommitBlinded(switched, uint64_t(coin.amount)),
                                       Repeated(coin.input_key), Repeated(coin.spend_key)));
        input_blinds.push_back(switched);
        key_sum.emplace_back(Repeated(coin.input_key));
        key_minus.emplace_back(Repeated(coin.spend_key));
    }
    std::vector<Output> outputs;
    std::vector<BlindingFactor> output_blinds;
    for (const FixtureRecipient& r : FIXTURE_RECIPIENTS) {
        // Receives the blind before switching, while the output's commitment is made with the
        // switched one. That is why it goes through BlindSwitch before it joins the sum.
        BlindingFactor raw;
        outputs.push_back(CreateOutputWithNonces(&raw, Repeated(r.sender_key), AddressOf(r.scan, r.spend), r.amount,
                                                 Repeated(r.rewind_nonce), Repeated(r.private_nonce)));
        output_blinds.push_back(PedersenOps::BlindSwitch(raw, r.amount));
        key_sum.emplace_back(Repeated(r.sender_key));
    }
    const BlindingFactor kernel_offset(Repeated("6f"));
    const SecretKey stealth_key = Repeated("5e");
    // A copy with the offset added: the part of the excess that the kernel offset carries must be
    // taken out of the kernel's own excess.
    std::vector<BlindingFactor> excess_minus = input_blinds;
    excess_minus.push_back(kernel_offset);
    const BlindingFactor excess = PedersenOps::SumBlindingFactors(output_blinds, excess_minus);
    // Has to be added before the stealth offset is computed in the return statement, since the
    // kernel below commits to this key.
    key_minus.emplace_back(stealth_key);

    std::vector<Kernel> kernels;
    std::vector<PegOutCoin> pegouts{PegOutCoin(FIXTURE_PEGOUT, FixturePegOutScript())};
    // The extra peg-out and the peg-in cancel: the supply change stays passing_through - 10000 -
    // 50000 - passing_through = -60000, so the excess computed above still fits.
    if (passing_through) pegouts.emplace_back(*passing_through, FixturePegOutScript());
    kernels.push_back(Kernel::Create(excess, BlindingFactor(stealth_key), FIXTURE_FEE, passing_through,
                                     std::move(pegouts), std::nullopt));
    // As each key is one byte repeated, the stealth offset can be worked out on single bytes: e1 +
    // e2 + 51 + 52 - d1 - d2 - 5e = 65 in hex. That is the second run of 32 bytes in FIXTURE_HEX,
    // right after the 6f bytes of the kernel offset.
    return mw::Transaction::Create(kernel_offset, PedersenOps::SumBlindingFactors(key_sum, key_minus),
                                   std::move(inputs), std::move(outputs), std::move(kernels));
}


// The fixture's bytes, cross-checked with the model (python3
// test/mwlib/util/fixture_tx_model.py <hex>): it takes the two range proofs from these
// bytes, since it cannot make Bulletproofs, and rebuilds every other byte from the keys
// above with its own curve arithmetic, SHA-256 and b3sum. The proofs themselves are
// pinned by the rewind check below and by the verifier.
const char* const FIXTURE_HEX =
    "6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f65656565656565656565656565656565"
    "6565656565656565656565656565656502010f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"
    "0f0f0807aca8b7c3252aa4ed09a31f7d04455e1a2a00e4ec04b6754fb0732896a1480d020612c5e8c98a9677a2ddd137"
    "70e26f5f1e771a088c88ce519a1e1b65872423f90307031187fb14f770d521389c502321abb0e41e5ab87181d24e8faa"
    "0aeed83798c1362a26ba4b4f22fcd6991d034d3238e2909f44089dd99cfefffd9c2d8ebc46fc38f6fe6fba269779e842"
    "530150d4b732c537a3d9a6769013021b67b8bf8b0b01f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"
    "f0f0f0f0f0f00930bcb87318d2a92e04c1838db4185ae388f442456e87b17a1040db8601c518ec035d1f8700144cd0a3"
    "1d30a474a10931182fa5017dece7db9c7b78f30ccbadbe600225f0f6f900ae144b17d30a5c3a08e648382c21359d6592"
    "26cbed204c142d5a53e46868ead4319a2bd46bf20edd7d70762698d2a95d57d5107ea316813b6fef15dabb438b2dd2d6"
    "c8cdd7ca82a9575ca197bfc76749b29fd691d05e01937b59c70208f03670a2b3ff96cc914ff6c572846ce04be4f2a561"
    "0e1f3943a2db38e50b141d029c1f585aa80762f9f4458f6806978b7befb46c7b68af82d399630793ff1a2b5003a90025"
    "208aa99b70b9814aef08fdee7084b890690d47bb67807e578293b69d3d0103687dc8bc6ddfb3c56a4219d4330ebc0d53"
    "4bf35ec36ce657b93090fa0d006bac240038faaa1f11c080a946dd68e5384d198101fde4160c72675f8efcf5a46c975e"
    "c9f6db7a9c1aae33809c643a6f5c57f16aa46f6fb74fec2e86472205ec4031d285a800e1f3667fcde0a979227606c1f9"
    "fc66d81451184ebc0ce42d1f26904db5a4c213d472792bb6c29298a200dfc4c596dace15c4a4d7e135ecfad36c38aba0"
    "59b2e94881bd6bbd2e9b418654aa3fae7c2c07141086b650faae2967f4ac0cec4c44e2f18858cba34418283e4a06d468"
    "7d8e89ad5207cf7668e07b50a80e01f815de7413a1502a4d216c78386e00a7ad4c7a2f593861acb4d0263e1b937235bd"
    "beda4034eca65ba76d9a086666bbca371d452e957ba9356ec89aa4839a676cadf647b131a9cae925f9d9f2055a27ffac"
    "9390b5d16a60046441d51d3d6a061ebbe5f65471bf17f81d9e059d56c2d158c2fe0dfc712421115550d4ae4269880c15"
    "687ca3d3c50eff42d24e6eb59582820fcda624b9c6648e147a93152e6ff514ed23e64a07670efe6de67796e4c47826e4"
    "761698caa68003b18d16013e8b4b90f007daa14f606990a8dee04d9755b0161d4a8590b9f4e8ab0525c083a5ee274993"
    "fd51cdf1947be7b1a7e407d3154710fca6d2d26e6edee3a2dfde83bbdab806fbfac9d4dea1318ed9acef6010da330b57"
    "525ef57fe1058138d5dd3c0515ce05781d2f3eb764e1d36bcb7accc9977851730eb950826114d2aaa72806a5fe76e7b5"
    "fba18beae4d71811a12b7cab7945fad942e18af84c0de70b7cbda83fce9cb1496aaefec6b434e613beb3cf765b9636c0"
    "fb12e096e8e607e98f12fd96abdb43e40b6c32b1afb0c1a18e52cf88e3934fddbf0b09815b9a002ec8dca625d372e0b8"
    "4b3d425837cfcd2c68d73d9d8f5320579bccbf6328793b9475867f233c239bf2bbd7d6126f4455e401e767ecd4255bab"
    "b945e750ec4c8d7d37987b8e1ae3093d302bfb1a9a1950e54a68381e6167261a153795923d19ebd5c0d342994fb85afb"
    "ab7628541c2f9cbcb21ee14f215bcbd264a036c976aea971cdcc899f3b417da2b470bd6ae581cf51a6f81e779f938461"
    "9fe7d6eaaa1fd385d48ea508c0c734f218ba1d65dd6ae3ff9004c5962aeb32b1469ddb04e9ac384528134be203baf768"
    "9c0a3558fb604589036a8d1e4b685d909f6e0e2c6018a14049ae64ec2603ec1e06111d005289e87e1c031504b907f96a"
    "030526e0476c54d114d149015a9b01029cb51f3eed0e4e6669db7438948f07ce3c6673c07afd7c409f9e94d4bbb9df7d"
    "bb42c5f414a5724f9f2fe1b9eeadcd6dffe228438689d83eb8a559df8f40cbccbed09f29a41a6b0b6ec56cb1b5ccf5a3"
    "64e0f235bb37174ac21dbe2e4fcffc607c8d2153c5b335c53e97acc73e9a4b40f2387dae2303909b3e08e08c67bcf7f9"
    "9c6b493d0ff6c653db46e2487b36e3dda2885074a8e9fea8bd3ca6bb38551ef9072debcc82ca8d2fff1777e95ba136df"
    "c91f4cb93c3cf2c692ccc63950369e3991dcb7bb4b887aea16edd3cc5594cd735e9b796ddce6d9430747a85f77d034e4"
    "b301bf6d10f73a07a4d204fe9284dda9871f0a8458f8a1d3f79df2f64f37609732abeffe1d3fdb36ccd68fe51b5c1a0c"
    "61b97a1115835cb6f39a33c59969b5127ed4b15c3a93691f124ce92330ba781204468566c177a6cc69cd301d9d813f72"
    "6d7737df835e715e8d8d29f0e531dbdd5915dd8a2747cde6e309a7c063a59c4a207715fd83e3a4f549417d53e943cf07"
    "e8a7d4a5f61bed9e8258b81a36ea385fc9b0b55236c986145c901d6683d48586abb6878115a48da223b143015a4caa6d"
    "70829f2edb23195e19526f3d76c51e5b9e0fab7392afa4c4e8d7db21ce33ba790ec9a9c16d667ae230a258e40c0e27d4"
    "6787eb10a0e28d246705cd97a2e47d84c077581b87f21b539a6a1d35a2bc5da0bac18c215d3669e0c63c4b23bbed9524"
    "f3e44147e4ce33f392286beb5a30b605b49123493bb9d541e415b4bb1769b743ca2e682612790c4ad757d07a40c389d4"
    "16510c148558833d0225db415364f13b7ab359a2df13812e98f12a5cde97c1ed71757907541ce6ea7809d48dc1c85473"
    "695f165ce36c2f189e95228da536e22aa73da6ad0d34997bd50a479190653d0c1a69c8f17f61c4c75010c2844a02e815"
    "14c4cd081c1dc2ddfde2340331dd716cad5f16aa94160667596bfb8e962f49112905b81eb783dc637dbf6a56ab46d00e"
    "12667c690d7112584f43a94ee0488234db7bec4ba0ac270bb5c8770ee621fd744522e9330fd85db1d5956fb003493fda"
    "409f5625088b9fefe13acfc35b625e2215c783c049100e1c769630dd00592c63a7c24bf1019889ab6f5eb5ec0115cd10"
    "01828550160014abababababababababababababababababababab035f64993ccb4044a005e82ba07e78b2815a6a17aa"
    "7d5ad62fd59d519778072483099e8c51b36c6774d7dce6867c4ff2a61589df6522e91026fce00b1ee9957bb070f42189"
    "bf6e8c8a426d886c672447b5c96bb256091978b815dc1357876f04e2b1f875fe719367021cb4f4b7a37c6aedef4670fa"
    "558c5b9558c1fc8f9c7bdb0764";
// Hash of the complete serialized transaction, so a change to any byte of FIXTURE_HEX needs a new
// value here as well.
const char* const FIXTURE_HASH = "89722347c78d311f2ae2df53b97dc9e9efa712d1103655267c35630f41d1be4a";
const char* const FIXTURE_KERNEL_ID = "f3a8f74a4d6796e49f555267785610947d09be90b491d9b7a3cf1344cc2c062b";
// Listed in the order of the finished transaction, which is ascending by id, and compared position
// by position.
const char* const FIXTURE_OUTPUT_IDS[] = {
    "d21dc85140db8fd971b670de887158e8f9906ea9a5d4477f1142a1a1affbc166",
    "f00727b7b64dcbeb8d971252372fd8fb387ba40e514fe86218200adbd0dbc485",
};

// "valid", the ValidationException's text, or the CryptoException's message.
std::string Outcome(const std::function<void()>& check)
{
    // Other exception types pass through and fail the test, so a broken helper cannot be mistaken
    // for a refused transaction.
    try {
        check();
    } catch (const ValidationException& e) {
        return e.what();
    } catch (const CryptoException& e) {
        // The prefix keeps a failure inside the crypto library apart from a broken consensus rule,
        // which BodyLimits relies on.
        return std::string("CryptoException: ") + e.GetMsg();
    }
    return "valid";
}

std::string TxOutcome(const mw::Transaction::CPtr& tx)
{
    return Outcome([&] { tx->Validate(); });
}

// A transaction's parts, to be changed one at a time.
struct Parts {
    BlindingFactor kernel_offset;
    BlindingFactor stealth_offset;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;

    // Takes copies of everything, so changing the parts leaves the transaction they came from as
    // it was.
    explicit Parts(const mw::Transaction& tx)
        : kernel_offset(tx.GetKernelOffset()),
          stealth_offset(tx.GetStealthOffset()),
          inputs(tx.GetInputs()),
          outputs(tx.GetOutputs()),
          kernels(tx.GetKernels())
    {
    }
    // In canonical order again, as anybody would send it.
    mw::Transaction::CPtr Sorted() const
    {
        // Sorting does not remove equal entries, so the duplicate cases still reach validation
        // with their duplicates.
        return mw::Transaction::Create(kernel_offset, stealth_offset, inputs, outputs, kernels);
    }
    // Exactly as listed.
    mw::Transaction::CPtr AsListed() const
    {
        // Calls the constructor directly instead of Create, which would sort the lists and undo a
        // swapped pair.
        return std::make_shared<const mw::Transaction>(kernel_offset, stealth_offset, TxBody(inputs, outputs, kernels));
    }
};

Signature Flipped(const Signature& signature)
{
    // Changes the lowest bit of the last of the 64 bytes. The length stays right, so the signature
    // is refused for its value and not for its form.
    std::vector<uint8_t> bytes = signature.vec();
    bytes[63] ^= 0x01;
    return Signature(bytes);
}

Kernel WithFee(const Kernel& k, int64_t fee)
{
    // Uses the constructor that takes a ready signature, not Kernel::Create, which would sign
    // again. The old signature stays in place over a changed fee.
    return Kernel(k.GetFeatures(), fee, k.GetPegIn(), k.GetPegOuts(), k.GetLockHeight(), k.GetStealthExcess(),
                  k.GetExtraData(), k.GetExcess(), k.GetSignature());
}

Kernel WithPegOuts(const Kernel& k, std::vector<PegOutCoin> pegouts)
{
    // As in WithFee, excess and signature are carried over unchanged.
    return Kernel(k.GetFeatures(), k.GetFee(), k.GetPegIn(), std::move(pegouts), k.GetLockHeight(),
                  k.GetStealthExcess(), k.GetExtraData(), k.GetExcess(), k.GetSignature());
}

Input WithCommitment(const Input& i, Commitment commitment)
{
    // The input's signature does not cover its commitment: with another commitment it still
    // verifies, and the transaction fails at the sums instead.
    return Input(i.GetFeatures(), i.GetOutputID(), std::move(commitment), i.GetInputPubKey(), i.GetOutputPubKey(),
                 i.GetExtraData(), i.GetSignature());
}

Output WithCommitment(const Output& o, Commitment commitment)
{
    // For an output the commitment is part of what is signed, so the signature kept here no longer
    // verifies.
    return Output(std::move(commitment), o.GetSenderPubKey(), o.GetReceiverPubKey(), o.GetOutputMessage(),
                  o.GetRangeProof(), o.GetSignature());
}

// The fixture's output to the first recipient, found by its amount's commitment.
const FixtureRecipient& RecipientOf(const Output& output)
{
    // Builds each recipient's output again and compares commitments, which depend on sender key,
    // address and amount but not on the nonces. An output with a replaced proof is therefore still
    // found. The returned reference points into the constant table and stays valid.
    for (const FixtureRecipient& r : FIXTURE_RECIPIENTS) {
        BlindingFactor raw;
        const Output twin = CreateOutputWithNonces(&raw, Repeated(r.sender_key), AddressOf(r.scan, r.spend), r.amount,
                                                   Repeated(r.rewind_nonce), Repeated(r.private_nonce));
        if (twin.GetCommitment() == output.GetCommitment()) return r;
    }
    // Outcome does not catch this type, so a lookup that fails ends the test.
    throw std::logic_error("not an output of the fixture");
}

} // namespace

TEST(MwValidation, FixtureTransactionIsPinnedAndValid)
{
    const mw::Transaction::CPtr tx = MakeFixture();
    EXPECT_EQ(mw::ToHex(tx->WriteTo().data(), tx->WriteTo().size()), FIXTURE_HEX);
    EXPECT_EQ(tx->GetHash().ToHex(), FIXTURE_HASH);
    // Hashes the pinned bytes without going through the transaction object, which ties the pinned
    // hash to the serialized form.
    EXPECT_EQ(HashBytes(Hex(FIXTURE_HEX)).ToHex(), FIXTURE_HASH);
    ASSERT_EQ(tx->GetKernels().size(), 1u);
    EXPECT_EQ(tx->GetKernels()[0].GetKernelID().ToHex(), FIXTURE_KERNEL_ID);
    ASSERT_EQ(tx->GetOutputs().size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(tx->GetOutputs()[i].GetOutputID().ToHex(), FIXTURE_OUTPUT_IDS[i]);
    EXPECT_EQ(tx->GetTotalFee(), FIXTURE_FEE);
    // With no peg-in, fee and peg-out both leave the supply: -10000 - 50000 = -60000.
    EXPECT_EQ(tx->GetSupplyChange(), -FIXTURE_FEE - FIXTURE_PEGOUT);
    EXPECT_TRUE(tx->HasStandardFeatures());

    // The pinned bytes read back into the same transaction, which validates.
    CDataStream stream(Hex(FIXTURE_HEX), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    mw::Transaction::CPtr read;
    // The pointer starts out null, and the assertion after this call guards the uses that follow.
    ReadMwebTransaction(stream, read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetHash(), tx->GetHash());
    EXPECT_EQ(TxOutcome(read), "valid");
}

TEST(MwValidation, FixtureOutputsReachTheirRecipients)
{
    const mw::Transaction::CPtr tx = MakeFixture();
    for (const Output& output : tx->GetOutputs()) {
        const FixtureRecipient& r = RecipientOf(output);
        // The addresses are plain key pairs, so the key manager holds the spend key.
        FakeKeyManager manager;
        const StealthAddress address = AddressOf(r.scan, r.spend);
        // The entry under the address is what lets the keychain treat it as its own. Its metadata
        // is left at the default, so no address index is checked in this test.
        manager.addresses[address] = mw::KeychainKeyManager::Metadata{};
        // Stored under the id of the address's second key, the spend public key, whose secret is
        // r.spend.
        manager.keys[CPubKey(address.B().vec()).ComputeKeyId()] = Repeated(r.spend);
        const mw::Keychain keychain(manager, Repeated(r.scan), Repeated(r.spend));

        mw::Coin coin;
        ASSERT_TRUE(keychain.RecognizeOutput(output, coin));
        EXPECT_EQ(coin.amount, int64_t(r.amount));
        ASSERT_TRUE(coin.spend_key);
        EXPECT_EQ(PublicKeyOps::Calculate(*coin.spend_key), output.GetReceiverPubKey());

        // A second way to the amount that needs no wallet: the sender's rewind nonce with the
        // proof and the serialized message.
        const auto opened = RangeProofOps::Rewind(output.GetCommitment(), *output.GetRangeProof(),
                                                  output.BuildProofData().extraData, Repeated(r.rewind_nonce));
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->amount, r.amount);
    }
}

TEST(MwValidation, EverySingleTamperingFails)
{
    const mw::Transaction::CPtr tx = MakeFixture();
    ASSERT_EQ(TxOutcome(tx), "valid");
    const Parts original(*tx);
    // The first word tells the source of the error: the commitment sums fail inside ValidateSums,
    // the other rules in a Validate method.
    const std::string not_sorted = "Validate: Consensus Error: NOT_SORTED";
    const std::string duplicates = "Validate: Consensus Error: DUPLICATES";
    const std::string invalid_sig = "Validate: Consensus Error: INVALID_SIG";
    const std::string bulletproof = "Validate: Consensus Error: BULLETPROOF";
    const std::string block_sums = "ValidateSums: Consensus Error: BLOCK_SUMS";
    const std::string stealth_sums = "Validate: Consensus Error: STEALTH_SUMS";

    // A second valid output of the first recipient: another proof for the commitment
    // it signs.
    const Output& first = original.outputs[0];
    const FixtureRecipient& r = RecipientOf(first);
    // The amount is one higher, so this proof is good for its own commitment and wrong for the
    // first output's.
    const Output other_proof_source = CreateOutputWithNonces(nullptr, Repeated(r.sender_key), AddressOf(r.scan, r.spend),
                                                             r.amount + 1, Repeated("99"), Repeated("98"));
    const RangeProof::CPtr foreign_proof = other_proof_source.GetRangeProof();
    // Fields and order must match what an output signs. Otherwise the new signature would be bad
    // too, and the case would end with INVALID_SIG before the proof is looked at.
    const mw::Hash resigned_hash = Blake3Writer()
                                       .Append(first.GetCommitment())
                                       .Append(first.GetSenderPubKey())
                                       .Append(first.GetReceiverPubKey())
                                       .Append(first.GetOutputMessage().GetHash())
                                       .Append(foreign_proof->HashRef())
                                       .Finish();
    // Signed with the real sender key, which belongs to the sender public key kept from the first
    // output. Only the proof is left to fail.
    const Output bad_proof(first.GetCommitment(), first.GetSenderPubKey(), first.GetReceiverPubKey(),
                           first.GetOutputMessage(), foreign_proof, SchnorrOps::Sign(Repeated(r.sender_key), resigned_hash));

    // A change can break several rules at once, and the outcome names the one that is checked
    // first. A fee of 9999, for instance, spoils both the kernel signature and the sums, and
    // INVALID_SIG is what comes out: signatures are checked before the sums.
    const struct {
        const char* name;
        std::function<void(Parts&)> change;
        // False for the two swapped orders alone, since sorting would put them right again.
        bool sort;
        std::string outcome;
    } cases[] = {
        {"the fee", [](Parts& p) { p.kernels[0] = WithFee(p.kernels[0], FIXTURE_FEE - 1); }, true, invalid_sig},
        {"a peg-out amount",
         [](Parts& p) { p.kernels[0] = WithPegOuts(p.kernels[0], {PegOutCoin(FIXTURE_PEGOUT + 1, FixturePegOutScript())}); },
         true, invalid_sig},
        {"an input commitment",
         [](Parts& p) { p.inputs[0] = WithCommitment(p.inputs[0], Commitment::CommitTransparent(1)); }, true,
         block_sums},
        {"an output commitment",
         [](Parts& p) { p.outputs[0] = WithCommitment(p.outputs[0], p.outputs[1].GetCommitment()); }, true,
         invalid_sig},
        {"an input signature",
         [](Parts& p) {
             // i refers to the element that is about to be replaced. The new Input is built
             // completely before the assignment, so reading from i is still fine here.
             const Input& i = p.inputs[1];
             p.inputs[1] = Input(i.GetFeatures(), i.GetOutputID(), i.GetCommitment(), i.GetInputPubKey(),
                                 i.GetOutputPubKey(), i.GetExtraData(), Flipped(i.GetSignature()));
         },
         true, invalid_sig},
        {"an input's spent output id",
         [](Parts& p) {
             const Input& i = p.inputs[1];
             // This input spends the id made of f0 bytes. f1 still sorts after the other input's
             // 0f, and the signature, which covers the id, no longer fits.
             p.inputs[1] = Input(i.GetFeatures(), mw::Hash(Repeated("f1").GetBigInt()), i.GetCommitment(),
                                 i.GetInputPubKey(), i.GetOutputPubKey(), i.GetExtraData(), i.GetSignature());
         },
         true, invalid_sig},
        {"an output signature",
         [](Parts& p) {
             // As with the input above, the new Output is finished before it overwrites the one o
             // refers to.
             const Output& o = p.outputs[1];
             p.outputs[1] = Output(o.GetCommitment(), o.GetSenderPubKey(), o.GetReceiverPubKey(), o.GetOutputMessage(),
                                   o.GetRangeProof(), Flipped(o.GetSignature()));
         },
         true, invalid_sig},
        {"the kernel signature",
         [](Parts& p) {
             const Kernel& k = p.kernels[0];
             p.kernels[0] = Kernel(k.GetFeatures(), k.GetFee(), k.GetPegIn(), k.GetPegOuts(), k.GetLockHeight(),
                                   k.GetStealthExcess(), k.GetExtraData(), k.GetExcess(), Flipped(k.GetSignature()));
         },
         true, invalid_sig},
        {"an output's range proof, signed again", [&](Parts& p) { p.outputs[0] = bad_proof; }, true, bulletproof},
        {"the order of the inputs", [](Parts& p) { std::swap(p.inputs[0], p.inputs[1]); }, false, not_sorted},
        {"the order of the outputs", [](Parts& p) { std::swap(p.outputs[0], p.outputs[1]); }, false, not_sorted},
        {"a duplicated output", [](Parts& p) { p.outputs.push_back(p.outputs[0]); }, true, duplicates},
        {"a duplicated input", [](Parts& p) { p.inputs.push_back(p.inputs[1]); }, true, duplicates},
        {"a duplicated kernel", [](Parts& p) { p.kernels.push_back(p.kernels[0]); }, true, duplicates},
        {"an extra kernel",
         [](Parts& p) { p.kernels.push_back(Kernel::Create(BlindingFactor(Repeated("33")), {}, 0, {}, {}, {})); },
         true, block_sums},
        {"the kernel offset", [](Parts& p) { p.kernel_offset = BlindingFactor(Repeated("70")); }, true, block_sums},
        {"the stealth offset", [](Parts& p) { p.stealth_offset = BlindingFactor(Repeated("66")); }, true,
         stealth_sums},
        {"no stealth offset", [](Parts& p) { p.stealth_offset = BlindingFactor(); }, true, stealth_sums},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so that changes do not add up from one to the next.
        Parts parts = original;
        c.change(parts);
        EXPECT_EQ(TxOutcome(c.sort ? parts.Sorted() : parts.AsListed()), c.outcome) << c.name;
    }
    // Unchanged, the parts are valid either way.
    EXPECT_EQ(TxOutcome(original.AsListed()), "valid");
}

TEST(MwValidation, BodyLimits)
{
    // Equal neighbours pass the order check and fail as duplicates.
    std::vector<Input> many(mw::MAX_BODY_INPUTS);
    // Exactly MAX_BODY_INPUTS default inputs: the number is still allowed, so the checks go on to
    // the duplicates.
    EXPECT_EQ(Outcome([&] { TxBody(many, {}, {}).Validate(); }), "Validate: Consensus Error: DUPLICATES");
    // One input more, and the limit is reported although the duplicates are still there: it is
    // checked before them.
    many.emplace_back();
    EXPECT_EQ(Outcome([&] { TxBody(many, {}, {}).Validate(); }), "Validate: Consensus Error: BLOCK_WEIGHT");

    // One input whose extra data weighs the whole limit: the weight passes, and the
    // input's key, all zero, is no curve point.
    const auto heavy = [](size_t units, size_t less) {
        // Extra data weighs one unit for each 42 bytes begun, and the input adds nothing else.
        // With 200000 units and 41 bytes less, 8399959 bytes are still rounded up to 200000. With
        // 200001 units and 41 less there are 8400001 bytes, a single one over the limit, and the
        // weight is 200001.
        const Input input(Input::EXTRA_DATA_FEATURE_BIT, mw::Hash(), Commitment(), std::nullopt, PublicKey(),
                          std::vector<uint8_t>(units * 42 - less, 0x5a), Signature());
        return TxBody({input}, {}, {});
    };
    EXPECT_EQ(heavy(200000, 41).ComputeWeight(), 200000u);
    // The largest size that is allowed, 8400000 bytes. Getting as far as the key shows that the
    // weight check let it through. Only the start of the message is compared, as the key follows
    // it.
    EXPECT_EQ(Outcome([&] { heavy(200000, 0).Validate(); }).rfind("CryptoException: Failed to parse pubkey", 0), 0u);
    EXPECT_EQ(heavy(200001, 41).ComputeWeight(), 200001u);
    EXPECT_EQ(Outcome([&] { heavy(200001, 41).Validate(); }), "Validate: Consensus Error: BLOCK_WEIGHT");

    // Empty lists are in order, free of duplicates and balanced, so neither a default body nor a
    // default transaction is an error.
    EXPECT_EQ(Outcome([] { TxBody().Validate(); }), "valid");
    EXPECT_EQ(Outcome([] { mw::Transaction().Validate(); }), "valid");
}

TEST(MwValidation, KernelsSortByDescendingSupplyChange)
{
    // Supply change is peg-in minus fee and peg-outs: 100 - 5 = 95 here and -5 for the next
    // kernel, so this one has to come first. TxBody keeps the order it is given and its Validate
    // looks at no sums, which is why unbalanced kernels will do.
    const Kernel pegin = Kernel::Create(BlindingFactor(Repeated("41")), {}, 5, 100, {}, {});
    const Kernel fee_only = Kernel::Create(BlindingFactor(Repeated("42")), {}, 5, {}, {}, {});
    EXPECT_EQ(Outcome([&] { TxBody({}, {}, {pegin, fee_only}).Validate(); }), "valid");
    EXPECT_EQ(Outcome([&] { TxBody({}, {}, {fee_only, pegin}).Validate(); }), "Validate: Consensus Error: NOT_SORTED");

    // Equal supply change: ascending kernel id.
    Kernel a = Kernel::Create(BlindingFactor(Repeated("43")), {}, 7, {}, {}, {});
    Kernel b = Kernel::Create(BlindingFactor(Repeated("44")), {}, 7, {}, {}, {});
    // The ids are hashes and not known in advance, so the pair is put in order here; from now on a
    // has the lower id.
    if (b.GetKernelID() < a.GetKernelID()) std::swap(a, b);
    EXPECT_EQ(Outcome([&] { TxBody({}, {}, {a, b}).Validate(); }), "valid");
    EXPECT_EQ(Outcome([&] { TxBody({}, {}, {b, a}).Validate(); }), "Validate: Consensus Error: NOT_SORTED");
}

// Comparing neighbours is enough to find equal entries only where equal ids sort next to each
// other. Kernels sort by supply change first, so equal ids can end up apart.
TEST(MwValidation, KernelsWithOneIdApartInTheOrderAreDuplicates)
{
    // The id leaves out a peg-out list or extra data that the features byte announces
    // but that is empty, so these two kernels (fee, peg-out, height and extra data
    // announced on both) hash the same bytes: A's lock height and extra data read as
    // B's peg-out of 19 with a 14-byte script, lock height 0x07 and extra data e1 e2.
    // Their supply changes differ, and a kernel between them keeps them apart.
    const std::string script = "0102030405060708090a0b0c0d0e";
    // 33 bytes of excess and 64 of signature, all zero. They would not pass a signature check, but
    // the duplicates are reported before it comes to that.
    const std::string excess_and_signature(2 * 97, '0');
    const auto read = [](const std::string& hex) {
        CDataStream stream(Hex(hex), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
        Kernel kernel;
        kernel.Unserialize(stream);
        return kernel;
    };
    // Here 00 is the empty peg-out list, 01 the lock height and 13 (19) the extra data length: one
    // length byte, 14 script bytes, then 07, 02, e1 and e2 make up those 19. Leaving the 00 out of
    // the id gives exactly the bytes of the next kernel.
    const Kernel a = read("2d" "05" "00" "01" "13" "0e" + script + "07" "02" "e1e2" + excess_and_signature);
    const Kernel b = read("2d" "05" "01" "13" "0e" + script + "07" "02" "e1e2" + excess_and_signature);
    ASSERT_EQ(a.GetKernelID(), b.GetKernelID());
    // A has no peg-out and loses its fee of 5 only; B loses 5 + 19 = 24.
    ASSERT_EQ(a.GetSupplyChange(), -5);
    ASSERT_EQ(b.GetSupplyChange(), -24);
    // A fee of 10 gives -10, which lies between -5 and -24. The list a, between, b is in proper
    // order, so the order check cannot be what stops it.
    const Kernel between = Kernel::Create(BlindingFactor(Repeated("45")), {}, 10, {}, {}, {});

    EXPECT_EQ(Outcome([&] { TxBody({}, {}, {a, between, b}).Validate(); }), "Validate: Consensus Error: DUPLICATES");
    EXPECT_EQ(Outcome([&] { TxBody({}, {}, {a, b}).Validate(); }), "Validate: Consensus Error: DUPLICATES");
}

TEST(MwValidation, KernelSums)
{
    const BlindingFactor r = Blind("1111111111111111111111111111111111111111111111111111111111111111");
    const BlindingFactor s = Blind("2222222222222222222222222222222222222222222222222222222222222222");
    const BlindingFactor none;
    // An output of 100 and an input of 70 under r and s balance a supply change of 30
    // with the excess r - s, split into kernel excess and offset in any way.
    const Commitment output = Commitment::CommitBlinded(r, 100);
    const Commitment input = Commitment::CommitBlinded(s, 70);
    // The balance is output - input = supply change on the amount side, 100 - 70 = 30, and r - s
    // on the blind side.
    const BlindingFactor excess = PedersenOps::SumBlindingFactors({r}, {s});
    const BlindingFactor offset = Blind("0000000000000000000000000000000000000000000000000000000000000777");
    // Commits to amount 0, as a kernel excess must: a value in it would count as money. The offset
    // taken out here has to be passed to ValidateSums separately.
    const Commitment part = Commitment::CommitBlinded(PedersenOps::SumBlindingFactors({excess}, {offset}), 0);

    // The fee case trades the two commitments, so 70 - 100 = -30 and the excess turns into s - r.
    // The last case passes -2^63, whose positive counterpart does not fit into an int64_t; it has
    // to end as an ordinary mismatch.
    const struct {
        const char* name;
        std::vector<Commitment> inputs, outputs, excesses;
        BlindingFactor offset;
        int64_t supply_change;
        bool valid;
    } cases[] = {
        {"nothing at all", {}, {}, {}, none, 0, true},
        {"peg-in of 30", {input}, {output}, {Commitment::CommitBlinded(excess, 0)}, none, 30, true},
        {"with an offset", {input}, {output}, {part}, offset, 30, true},
        {"offset missing", {input}, {output}, {part}, none, 30, false},
        {"supply change one off", {input}, {output}, {Commitment::CommitBlinded(excess, 0)}, none, 29, false},
        {"fee of 30 instead", {output}, {input}, {Commitment::CommitBlinded(PedersenOps::SumBlindingFactors({s}, {r}), 0)},
         none, -30, true},
        {"lowest supply change", {}, {}, {}, none, std::numeric_limits<int64_t>::min(), false},
    };
    for (const auto& c : cases) {
        // One capture per case, created before the call, so the count below covers this case
        // alone.
        LogCapture log;
        const std::string outcome =
            Outcome([&] { ValidateSums(c.inputs, c.outputs, c.excesses, c.offset, c.supply_change); });
        EXPECT_EQ(outcome, c.valid ? "valid" : "ValidateSums: Consensus Error: BLOCK_SUMS") << c.name;
        if (!c.valid) {
            // A mismatch logs exactly one line. The assertion also keeps the index 0 below within
            // bounds.
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            // The prefix is compared with its number, so a change to that part of the log text
            // fails here. The two sums themselves are not compared.
            EXPECT_EQ(log.lines()[0].rfind("ValidateSums(103) - UTXO sum ", 0), 0u) << log.lines()[0];
            EXPECT_NE(log.lines()[0].find(" does not match kernel excess sum "), std::string::npos);
        }
    }
}

TEST(MwValidation, AmountsAboveTheMoneyRangeBalanceWhileTheSupplyChangeFits)
{
    // The rule caps no kernel amount: a peg-in and a peg-out of the same amount above the
    // money range leave the fixture balanced.
    for (const int64_t amount : {MAX_MONEY + 1, std::numeric_limits<int64_t>::max()}) {
        // Even at the largest int64_t the supply change stays -60000. Fee and peg-outs alone
        // exceed the 64-bit range, though, so the order or width of that addition matters.
        const mw::Transaction::CPtr tx = MakeFixture(amount);
        ASSERT_EQ(tx->GetKernels().front().GetPegIn(), amount);
        EXPECT_EQ(TxOutcome(tx), "valid") << amount;
        // With an empty previous offset, the block's total offset is just the transaction's own.
        EXPECT_EQ(Outcome([&] { tx->GetBody().ValidateBlockKernelSums(tx->GetKernelOffset(), BlindingFactor()); }),
                  "valid")
            << amount;
    }

    // Signed kernels whose fees add up past any 64-bit supply change: what does not fit
    // is refused by the sums check, before any sum is made.
    const Kernel a = Kernel::Create(BlindingFactor(Repeated("45")), {}, std::numeric_limits<int64_t>::max(), {}, {}, {});
    // Together with a, the fees come to 2^64 - 2, about twice what an int64_t can hold.
    const Kernel b = Kernel::Create(BlindingFactor(Repeated("46")), {}, std::numeric_limits<int64_t>::max(), {}, {}, {});
    const Kernel c = Kernel::Create(BlindingFactor(Repeated("47")), {}, MAX_MONEY, {}, {}, {});
    // Brings the fees of c and d to MAX_MONEY + 1, just past the money range and far inside 64
    // bits.
    const Kernel d = Kernel::Create(BlindingFactor(Repeated("48")), {}, 1, {}, {}, {});
    // Runs the same kernels through both ways into the sums check, as a transaction and as a block
    // body, and returns the two outcomes with the number of lines they logged together.
    const auto outcome = [](std::vector<Kernel> kernels) {
        const mw::Transaction::CPtr tx = mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, {}, kernels);
        LogCapture log;
        // Stored before the log is counted: within a single call, the order in which the arguments
        // are evaluated would be open, and the count could be taken too early.
        const auto result = std::make_pair(TxOutcome(tx), Outcome([&] {
                                               tx->GetBody().ValidateBlockKernelSums(BlindingFactor(), BlindingFactor());
                                           }));
        // Only a sum that was made and compared logs its mismatch.
        return std::make_pair(result, log.lines().size());
    };
    const std::string refused = "ValidateSums: Consensus Error: BLOCK_SUMS";
    // No log line from either check: the fees were refused before a comparison.
    EXPECT_EQ(outcome({a, b}), std::make_pair(std::make_pair(refused, refused), size_t{0}));
    // In range, however far past the money range, the sums are simply checked (and fail:
    // nothing pays these fees).
    EXPECT_EQ(outcome({a}), std::make_pair(std::make_pair(refused, refused), size_t{2}));
    // Two lines, one from each check, show that both made their sums and found them unequal.
    EXPECT_EQ(outcome({c, d}), std::make_pair(std::make_pair(refused, refused), size_t{2}));
    EXPECT_EQ(outcome({c}), std::make_pair(std::make_pair(refused, refused), size_t{2}));
}

TEST(MwValidation, BlockKernelSumsTakeTheBlocksOwnOffset)
{
    const mw::Transaction::CPtr tx = MakeFixture();
    const TxBody& body = tx->GetBody();
    const BlindingFactor previous = Blind("00000000000000000000000000000000000000000000000000000000000abcde");
    // A block carries the running total of offsets, so its total is the previous block's plus that
    // of its own transaction.
    const BlindingFactor total = PedersenOps::SumBlindingFactors({previous, tx->GetKernelOffset()}, {});

    EXPECT_EQ(Outcome([&] { body.ValidateBlockKernelSums(tx->GetKernelOffset(), BlindingFactor()); }), "valid");
    // The check takes previous away from total, which leaves the transaction's offset, the only
    // value that fits these kernels.
    EXPECT_EQ(Outcome([&] { body.ValidateBlockKernelSums(total, previous); }), "valid");
    // Without the previous offset taken away, the total is too high by exactly that amount.
    EXPECT_EQ(Outcome([&] { body.ValidateBlockKernelSums(total, BlindingFactor()); }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");
    // The opposite mistake: previous is taken away from a total that never contained it, which
    // leaves the offset too low.
    EXPECT_EQ(Outcome([&] { body.ValidateBlockKernelSums(tx->GetKernelOffset(), previous); }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");
}
