// Writes range proofs made by the library from fresh random inputs, in the golden-case
// form, for the independent model to prove again and verify (bulletproof_model_test.sh).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"
#include "secp256k1_zkp.h"

using namespace zkp;

namespace {

using Bytes = std::vector<unsigned char>;

// The generator is a function-local static, so it is seeded from the system's random device on the
// first call, and later calls carry on the same sequence. Inputs therefore differ from run to run,
// and a case can be repeated only from its printed fields.
std::mt19937_64& rng() {
    static std::mt19937_64 r(std::random_device{}());
    return r;
}

// Each byte is the low eight bits of a separate 64-bit draw.
Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng()());
    return b;
}

std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Keeps absent and empty apart in the output: a null pointer prints as -, an empty vector as a
// pair of quotes, and other contents as hex. The proof depends on which of them was passed, so the
// reader of the cases must be able to tell.
std::string optional_hex(const Bytes* b) { return !b ? "-" : b->empty() ? "\"\"" : hex(*b); }

struct Shape {
    const char* name;
    size_t nbits;
    size_t n_commits;
    bool min_value;
    int extra;          // 0 absent, 1 empty, 2 random bytes
    int private_nonce;  // 0 absent, 1 the nonce, 2 its own
    bool message;
};

}  // namespace

int main() {
    secp256k1_context* ctx = secp256k1_context_create(CONTEXT_SIGN | CONTEXT_VERIFY);
    // The largest shapes prove 64 bits in total (64 × 1 or 32 × 2). At two generators per bit that
    // takes 128, so 256 leaves room; a larger shape may need this number raised.
    secp256k1_bulletproof_generators* gens = secp256k1_bulletproof_generators_create(ctx, &secp256k1_generator_const_g, 256);
    secp256k1_scratch_space* scratch = secp256k1_scratch_space_create(ctx, size_t{1} << 24);
    const Shape shapes[] = {
        {"random 64-bit", 64, 1, false, 2, 2, true},
        {"random 64-bit, empty extra data", 64, 1, false, 1, 1, false},
        {"random 16-bit above a minimum", 16, 1, true, 0, 0, true},
        {"two random 32-bit values", 32, 2, false, 2, 2, false},
    };
    std::printf("# Proofs made by the library from random inputs.\n\n");
    for (const Shape& s : shapes) {
        std::vector<uint64_t> values(s.n_commits), mins(s.n_commits);
        std::vector<Bytes> blinds(s.n_commits);
        std::vector<const unsigned char*> blind_ptrs;
        for (size_t j = 0; j < s.n_commits; ++j) {
            // Shifting a 64-bit one by 64 is undefined, so the full-width mask is written out
            // separately. For 16 bits the shift gives 0xffff.
            uint64_t range_mask = s.nbits == 64 ? ~uint64_t{0} : (uint64_t{1} << s.nbits) - 1;
            mins[j] = s.min_value ? rng()() % 1000 : 0;
            // With a minimum, the proof covers the distance from it, so the random part is added
            // on top. Halving the mask keeps the sum small: for 16 bits the distance is at most
            // 32767 and the value at most 999 + 32767 = 33766, still below 65536.
            values[j] = s.min_value ? mins[j] + (rng()() & (range_mask >> 1)) : rng()() & range_mask;
            blinds[j] = random_bytes(32);
            // The group order starts with the byte 0xff, so clearing the top bit keeps the
            // blinding factor below it.
            blinds[j][0] &= 0x7f;
            // The outer vector already has its final size, so these pointers stay good until the
            // end of the round.
            blind_ptrs.push_back(blinds[j].data());
        }
        Bytes nonce = random_bytes(32), own = random_bytes(32), extra = random_bytes(1 + rng()() % 80),
              empty, message = random_bytes(20);
        const Bytes* private_nonce = s.private_nonce == 0 ? nullptr : s.private_nonce == 1 ? &nonce : &own;
        const Bytes* ex = s.extra == 0 ? nullptr : s.extra == 1 ? &empty : &extra;
        // An empty vector may return a null data pointer, which would read as absent extra data.
        // The address of this byte gives the prover a non-null pointer to go with length zero.
        static const unsigned char none = 0;
        Bytes proof(1319);
        // Holds the buffer's capacity on the way in and the proof's real length on the way out;
        // the resize after the call trims the buffer to it.
        size_t plen = proof.size();
        if (!secp256k1_bulletproof_rangeproof_prove(ctx, scratch, gens, proof.data(), &plen, nullptr, nullptr, nullptr,
                                                    values.data(), s.min_value ? mins.data() : nullptr,
                                                    blind_ptrs.data(), nullptr, s.n_commits, secp256k1_generator_h,
                                                    s.nbits, nonce.data(), private_nonce ? private_nonce->data() : nullptr,
                                                    ex ? (ex->empty() ? &none : ex->data()) : nullptr,
                                                    ex ? ex->size() : 0, s.message ? message.data() : nullptr)) {
            std::fprintf(stderr, "bulletproof_emit: %s: prove failed\n", s.name);
            return 1;
        }
        proof.resize(plen);
        std::printf("case: %s\nnbits: %zu\nvalues:", s.name, s.nbits);
        for (uint64_t v : values) std::printf(" %llu", static_cast<unsigned long long>(v));
        std::printf("\nmin_value:");
        if (!s.min_value) std::printf(" -");
        for (size_t j = 0; s.min_value && j < s.n_commits; ++j) std::printf(" %llu", static_cast<unsigned long long>(mins[j]));
        std::printf("\nblinds:");
        for (const Bytes& b : blinds) std::printf(" %s", hex(b).c_str());
        std::printf("\nnonce: %s\nprivate_nonce: %s\nextra: %s\nmessage: %s\ncommits:", hex(nonce).c_str(),
                    optional_hex(private_nonce).c_str(), optional_hex(ex).c_str(),
                    s.message ? hex(message).c_str() : "-");
        for (size_t j = 0; j < s.n_commits; ++j) {
            secp256k1_pedersen_commitment c;
            Bytes ser(33);
            // The prover was given no commitments, so they are made here from the same blinding
            // factors, values and generators that went into the proof.
            secp256k1_pedersen_commit(ctx, &c, blinds[j].data(), values[j], secp256k1_generator_h, &secp256k1_generator_const_g);
            secp256k1_pedersen_commitment_serialize(ctx, ser.data(), &c);
            std::printf(" %s", hex(ser).c_str());
        }
        std::printf("\nproof: %s\n\n", hex(proof).c_str());
    }
    secp256k1_scratch_space_destroy(ctx, scratch);
    secp256k1_bulletproof_generators_destroy(ctx, gens);
    secp256k1_context_destroy(ctx);
    return 0;
}
