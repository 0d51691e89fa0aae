/*
 * Builds Pedersen commitments, value*H + blind*G, and adds and subtracts both commitments and
 * blinding factors. Because commitments add up like their contents, the sum of some commitments
 * opens with the sum of their values and the sum of their blinds, which is why the two kinds of
 * sum come in matching pairs. The Sum functions drop zero entries and handle an empty remainder
 * before calling the Pedersen ones, which talk to the library. Library calls run under a reader
 * lock on this class's own context, while parsing and serializing go through ConversionOps and its
 * separate context. The static members of Commitment at the end are thin wrappers over these
 * operations.
 */
#include <mw/crypto/PedersenOps.h>

#include <mw/crypto/ConversionOps.h>
#include <mw/exceptions/CryptoException.h>

#include <random.h>

#include <secp256k1_commitment.h>
#include <secp256k1_generator.h>

#include <amount.h>

Locked<Context>& PedersenOps::GetContext()
{
    static Locked<Context> s_context(std::make_shared<Context>());
    return s_context;
}

namespace {

// Forces the context to be built during static initialization instead of in the middle of the
// first operation.
[[maybe_unused]] const Locked<Context>& s_contextAtStartup = PedersenOps::GetContext();

// The switch-commitment point J as the library's 64-byte object (x then y); y is even.
const zkp::secp256k1_pubkey SWITCH_PUBLIC_KEY = {{
    0xb8, 0x60, 0xf5, 0x67, 0x95, 0xfc, 0x03, 0xf3, 0xc2, 0x16, 0x85, 0x38, 0x3d, 0x1b, 0x5a, 0x2f,
    0x29, 0x54, 0xf4, 0x9b, 0x7e, 0x39, 0x8b, 0x8d, 0x2a, 0x01, 0x93, 0x93, 0x36, 0x21, 0x15, 0x5f,
    0xa4, 0x3f, 0x09, 0xd3, 0x2c, 0xaa, 0x8f, 0x53, 0x42, 0x3f, 0x42, 0x74, 0x03, 0xa5, 0x6a, 0x31,
    0x65, 0xa5, 0xa6, 0x9a, 0x74, 0xcf, 0x56, 0xfc, 0x59, 0x01, 0xa2, 0xdc, 0xa6, 0xc5, 0xc4, 0x3a,
}};

// Keeps the order of the remaining items; the result may be empty, which callers must handle.
template <typename T>
std::vector<T> NonZero(const std::vector<T>& items)
{
    std::vector<T> result;
    result.reserve(items.size());
    for (const T& item : items) {
        if (!item.IsZero()) result.push_back(item);
    }
    return result;
}

} // namespace

// The blind must be below the group order, or the library refuses it. With value and blind both
// zero the result would be the point at infinity, which has no commitment form, so that throws as
// well.
Commitment PedersenOps::Commit(uint64_t value, const BlindingFactor& blind)
{
    zkp::secp256k1_pedersen_commitment commitment;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_pedersen_commit(context->Get(), &commitment, blind.data(), value,
                                            &zkp::secp256k1_generator_const_h, &zkp::secp256k1_generator_const_g);
    }
    if (ok != 1) throw CryptoException("Failed to create commitment.", "Commit");
    return ConversionOps::ToCommitment(commitment);
}

// Without a blind the commitment is value*H, so it hides nothing: whoever knows the amount can
// recompute and compare it.
Commitment PedersenOps::CommitUnblinded(uint64_t value)
{
    const BlindingFactor zero;
    return Commit(value, zero);
}

// Computes the positive points minus the negative ones. Sides that cancel exactly give the point
// at infinity, which a commitment can't encode, so don't call this to test a balance and expect a
// zero Commitment back.
Commitment PedersenOps::PedersenCommitSum(const std::vector<Commitment>& positive,
                                          const std::vector<Commitment>& negative)
{
    const std::vector<zkp::secp256k1_pedersen_commitment> parsed_positive = ConversionOps::ToSecp256k1(positive);
    const std::vector<zkp::secp256k1_pedersen_commitment> parsed_negative = ConversionOps::ToSecp256k1(negative);

    // The library wants arrays of pointers. They point into the parsed vectors, which are complete
    // and const by now, so the addresses stay valid through the call.
    std::vector<const zkp::secp256k1_pedersen_commitment*> positive_refs;
    positive_refs.reserve(parsed_positive.size());
    for (const auto& c : parsed_positive) positive_refs.push_back(&c);
    std::vector<const zkp::secp256k1_pedersen_commitment*> negative_refs;
    negative_refs.reserve(parsed_negative.size());
    for (const auto& c : parsed_negative) negative_refs.push_back(&c);

    zkp::secp256k1_pedersen_commitment sum;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_pedersen_commit_sum(context->Get(), &sum,
                                                positive_refs.empty() ? nullptr : positive_refs.data(),
                                                positive_refs.size(),
                                                negative_refs.empty() ? nullptr : negative_refs.data(),
                                                negative_refs.size());
    }
    if (ok != 1) throw CryptoException("secp256k1_pedersen_commit_sum error", "PedersenCommitSum");
    return ConversionOps::ToCommitment(sum);
}

// A zero Commitment stands for "nothing" and does not parse as a point, so such entries are
// removed first. If none are left the answer is a default Commitment and the library is not asked.
Commitment PedersenOps::SumCommitments(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative)
{
    const std::vector<Commitment> nonzero_positive = NonZero(positive);
    const std::vector<Commitment> nonzero_negative = NonZero(negative);
    if (nonzero_positive.empty() && nonzero_negative.empty()) return Commitment();
    return PedersenCommitSum(nonzero_positive, nonzero_negative);
}

// Adds scalars modulo the group order. The library takes one list with the positive entries first
// and is told how many they are: for positives a, b and negative c it gets a count of 3 and a
// positive count of 2, and returns a + b - c.
BlindingFactor PedersenOps::PedersenBlindSum(const std::vector<BlindingFactor>& positive,
                                             const std::vector<BlindingFactor>& negative)
{
    // Never an empty array: the library refuses a null list even for a count of zero.
    std::vector<const unsigned char*> refs;
    // The extra slot leaves room for the null placeholder.
    refs.reserve(positive.size() + negative.size() + 1);
    for (const auto& b : positive) refs.push_back(b.data());
    for (const auto& b : negative) refs.push_back(b.data());
    // Taken before the placeholder is added, so an empty input is still passed as a count of zero
    // and the null entry is never read.
    const size_t count = refs.size();
    if (refs.empty()) refs.push_back(nullptr);

    BlindingFactor sum;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_pedersen_blind_sum(context->Get(), sum.data(), refs.data(), count, positive.size());
    }
    if (ok != 1) throw CryptoException("secp256k1_pedersen_blind_sum error", "PedersenBlindSum");
    return sum;
}

// Leaving out zeros does not change the sum.
BlindingFactor PedersenOps::SumBlindingFactors(const std::vector<BlindingFactor>& positive,
                                               const std::vector<BlindingFactor>& negative)
{
    const std::vector<BlindingFactor> nonzero_positive = NonZero(positive);
    const std::vector<BlindingFactor> nonzero_negative = NonZero(negative);
    if (nonzero_positive.empty() && nonzero_negative.empty()) return BlindingFactor();
    return PedersenBlindSum(nonzero_positive, nonzero_negative);
}

// Returns blind plus a hash taken over the ordinary commitment, value*H + blind*G, and the point
// blind*J. The result therefore depends on the amount: the same blind with another value gives a
// different factor.
BlindingFactor PedersenOps::BlindSwitch(const BlindingFactor& blind, uint64_t value)
{
    BlindingFactor result;
    int ok;
    {
        const auto context = GetContext().MakeReader();
        ok = zkp::secp256k1_blind_switch(context->Get(), result.data(), blind.data(), value,
                                         &zkp::secp256k1_generator_const_h, &zkp::secp256k1_generator_const_g,
                                         &SWITCH_PUBLIC_KEY);
    }
    if (ok != 1) throw CryptoException("secp256k1_blind_switch failed", "BlindSwitch");
    return result;
}

PublicKey PedersenOps::ToPublicKey(const Commitment& commitment)
{
    return ConversionOps::ToPublicKey(commitment);
}

// The commitment helpers of the value type.

Commitment Commitment::CommitBlinded(const BlindingFactor& blind, uint64_t amount)
{
    return PedersenOps::Commit(amount, blind);
}

// The commitment opens with the switched factor, not with raw_blind. Code that later sums blinds
// for it must apply BlindSwitch with the same amount first.
Commitment Commitment::CommitSwitched(const BlindingFactor& raw_blind, uint64_t amount)
{
    const BlindingFactor switched = PedersenOps::BlindSwitch(raw_blind, amount);
    return PedersenOps::Commit(amount, switched);
}

Commitment Commitment::CommitTransparent(uint64_t amount)
{
    return PedersenOps::CommitUnblinded(amount);
}

Commitment Commitment::CommitRandom()
{
    const uint64_t amount = GetUniformRandom(uint64_t(MAX_MONEY));
    BlindingFactor blind;
    // The random bytes are not reduced modulo the group order. A value outside the range, about
    // one chance in 2^128, makes Commit throw.
    StrongRandomBytes(blind.data(), static_cast<int>(blind.size()));
    return PedersenOps::Commit(amount, blind);
}
