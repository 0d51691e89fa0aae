#pragma once

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/StealthAddress.h>

#include <cstdint>

// Output::Create with the range proof's two nonces passed in instead of drawn, for
// outputs whose bytes must come out the same every time (fixtures). The rewind nonce
// opens the proof again; a private nonce must never serve two proofs.
Output CreateOutputWithNonces(BlindingFactor* blind_out, const SecretKey& sender_key, const StealthAddress& receiver,
                              uint64_t amount, const SecretKey& rewind_nonce, const SecretKey& private_nonce);
