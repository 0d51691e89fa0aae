// Commitment object load and store, shared with the range-proof module.
#pragma once

#include "secp256k1-zkp/src/group.h"
#include "secp256k1_commitment.h"

namespace zkp::internal {

// Prefix 8 for a square y, 9 otherwise; never fails (objects only hold valid points).
void commitment_load(Ge& r, const secp256k1_pedersen_commitment* commit);
void commitment_save(secp256k1_pedersen_commitment* commit, const Ge& a);

}  // namespace zkp::internal
