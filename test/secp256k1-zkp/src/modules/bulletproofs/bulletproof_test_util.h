// Shared setup of the range-proof tests: one context, table and scratch area, a one-call
// prover for a single commitment, and the golden cases written by the independent model.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "secp256k1-zkp/test_util.h"
#include "secp256k1_bulletproofs.h"
#include "secp256k1_commitment.h"
#include "secp256k1_generator.h"

namespace bp_test {

using Bytes = std::vector<unsigned char>;

// Gives the range-proof tests one shared library setup and short wrappers that prove, commit to
// and verify a whole Case. Cases come from a text file through read_cases or from fixed bytes
// through simple_case. The wrappers reach the library through env(), whose members must stay in
// this order: the table and the scratch space are created from the context and freed before it.
// Optional inputs pass through ptr and len, so an absent one arrives as a null pointer of length
// 0.
struct Env {
    zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(zkp::CONTEXT_SIGN | zkp::CONTEXT_VERIFY);
    // The prover wants 2 * nbits * n_commits generators, so 256 cover two commitments of 64 bits,
    // or four of 32.
    zkp::secp256k1_bulletproof_generators* gens =
        zkp::secp256k1_bulletproof_generators_create(ctx, &zkp::secp256k1_generator_const_g, 256);
    zkp::secp256k1_scratch_space* scratch = zkp::secp256k1_scratch_space_create(ctx, size_t{1} << 28);
    ~Env() {
        zkp::secp256k1_scratch_space_destroy(ctx, scratch);
        zkp::secp256k1_bulletproof_generators_destroy(ctx, gens);
        zkp::secp256k1_context_destroy(ctx);
    }
};

// Built on first use and kept until the program ends, so the table is computed once. Tests in a
// process share it and must not leave frames open in its scratch space.
inline Env& env() {
    static Env e;
    return e;
}

// One golden case: the inputs of a prove and what the model made of them. An absent
// optional is a null pointer for the library.
struct Case {
    std::string name;
    size_t nbits = 64;
    // One value per commitment. blinds and commits run parallel to it, and so does min_value when
    // present.
    std::vector<uint64_t> values;
    std::optional<std::vector<uint64_t>> min_value;
    std::vector<Bytes> blinds;
    Bytes nonce;
    std::optional<Bytes> private_nonce, extra, message;
    std::vector<Bytes> commits;
    Bytes proof;
};

// Splits at whitespace. Empty text gives an empty list, and a word that does not start with a
// number makes stoull throw.
inline std::vector<uint64_t> numbers(const std::string& text) {
    std::vector<uint64_t> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(std::stoull(word));
    return out;
}

inline std::vector<Bytes> hex_list(const std::string& text) {
    std::vector<Bytes> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(zkp_test::from_hex(word));
    return out;
}

// "-" absent, "\"\"" empty, else hex.
inline std::optional<Bytes> optional_hex(const std::string& text) {
    if (text == "-") return std::nullopt;
    if (text == "\"\"") return Bytes{};
    return zkp_test::from_hex(text);
}

// Reads "key: value" lines into a map and turns it into a Case at each blank line or line starting
// with '#'. A comment in the middle of a case would therefore split it. A file that cannot be
// opened gives an empty list, so callers should check the count.
inline std::vector<Case> read_cases(const std::string& path) {
    std::ifstream in(path);
    std::vector<Case> out;
    std::map<std::string, std::string> cur;
    auto flush = [&] {
        // Several blank or comment lines in a row must not produce empty cases.
        if (cur.empty()) return;
        Case c;
        c.name = cur["case"];
        c.nbits = std::stoul(cur["nbits"]);
        c.values = numbers(cur["values"]);
        // Absence has to be written as "-". A missing line reads as empty text and would give a
        // minimum that is present but has no numbers.
        if (cur["min_value"] != "-") c.min_value = numbers(cur["min_value"]);
        c.blinds = hex_list(cur["blinds"]);
        c.nonce = zkp_test::from_hex(cur["nonce"]);
        c.private_nonce = optional_hex(cur["private_nonce"]);
        c.extra = optional_hex(cur["extra"]);
        c.message = optional_hex(cur["message"]);
        c.commits = hex_list(cur["commits"]);
        c.proof = zkp_test::from_hex(cur["proof"]);
        out.push_back(c);
        cur.clear();
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            flush();
            continue;
        }
        // Splits at the first ": ", so "nbits: 64" gives the key "nbits" and the value "64". Lines
        // without that separator are skipped.
        auto colon = line.find(": ");
        if (colon != std::string::npos) cur[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Stores the last case when the file does not end in a blank line.
    flush();
    return out;
}

// The result points into b, so b must outlive the library call.
inline const unsigned char* ptr(const std::optional<Bytes>& b) {
    // An empty but present vector still needs a pointer that is not null.
    static const unsigned char empty = 0;
    if (!b) return nullptr;
    return b->empty() ? &empty : b->data();
}

inline size_t len(const std::optional<Bytes>& b) { return b ? b->size() : 0; }

// Proves a case with the library; the proof bytes, or nothing when the library refuses.
inline std::optional<Bytes> prove(const Case& c, const zkp::secp256k1_generator* value_gen = zkp::secp256k1_generator_h) {
    std::vector<const unsigned char*> blinds;
    for (const Bytes& b : c.blinds) blinds.push_back(b.data());
    // 1319 bytes is the longest proof the rewinder accepts, so the buffer does not limit the
    // prover.
    Bytes proof(1319);
    size_t plen = proof.size();
    // The three nulls after plen, together with the null commitment list, select the mode in which
    // one party makes the whole proof.
    int ok = zkp::secp256k1_bulletproof_rangeproof_prove(
        env().ctx, env().scratch, env().gens, proof.data(), &plen, nullptr, nullptr, nullptr, c.values.data(),
        c.min_value ? c.min_value->data() : nullptr, blinds.data(), nullptr, c.values.size(), value_gen, c.nbits,
        c.nonce.data(), ptr(c.private_nonce), ptr(c.extra), len(c.extra), ptr(c.message));
    if (ok != 1) return std::nullopt;
    // plen goes in as the capacity and comes back as the length written, such as 675 for one
    // 64-bit value.
    proof.resize(plen);
    return proof;
}

inline std::vector<zkp::secp256k1_pedersen_commitment> commitments(const Case& c,
                                                                  const zkp::secp256k1_generator* value_gen =
                                                                      zkp::secp256k1_generator_h) {
    std::vector<zkp::secp256k1_pedersen_commitment> out(c.values.size());
    for (size_t j = 0; j < c.values.size(); ++j) {
        zkp::secp256k1_pedersen_commit(env().ctx, &out[j], c.blinds[j].data(), c.values[j], value_gen,
                                       &zkp::secp256k1_generator_const_g);
    }
    return out;
}

// The commitments, extra data and bit count are separate from the case so that a test can alter
// one of them and keep the rest. The minimum still comes from c.
inline int verify(const Case& c, const Bytes& proof, const std::vector<zkp::secp256k1_pedersen_commitment>& commits,
                  const std::optional<Bytes>& extra, size_t nbits,
                  const zkp::secp256k1_generator* value_gen = zkp::secp256k1_generator_h) {
    return zkp::secp256k1_bulletproof_rangeproof_verify(env().ctx, env().scratch, env().gens, proof.data(),
                                                         proof.size(), c.min_value ? c.min_value->data() : nullptr,
                                                         commits.data(), commits.size(), nbits, value_gen, ptr(extra),
                                                         len(extra));
}

inline int verify(const Case& c, const Bytes& proof) { return verify(c, proof, commitments(c), c.extra, c.nbits); }

// A 64-bit case with fixed inputs derived from a label.
inline Case simple_case(uint64_t value, uint8_t label = 1) {
    // Bytes are filled from the label: for 1 the blind is 33 01 01 ..., the nonce all 02, the
    // private nonce all 03 and the message all 04. The fixed first byte keeps the blind below the
    // group order for any label. The private nonce differs from the nonce, so a rewind does not
    // return the real blind unless a test makes them equal.
    Case c;
    c.name = "simple";
    c.values = {value};
    Bytes blind(32, label), nonce(32, static_cast<unsigned char>(label + 1));
    blind[0] = 0x33;
    c.blinds = {blind};
    c.nonce = nonce;
    c.private_nonce = Bytes(32, static_cast<unsigned char>(label + 2));
    c.extra = Bytes{1, 2, 3};
    c.message = Bytes(20, static_cast<unsigned char>(label + 3));
    return c;
}

}  // namespace bp_test
