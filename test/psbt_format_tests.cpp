/*
 * These tests exercise the PSBT reader and writer against each other and against bytes assembled
 * by hand. Small builders put together records, maps and separators without checking them, so a
 * test can form input that the writer would not produce. Decode feeds such bytes to the reader and
 * reduces the outcome to an error text, while Serialized turns a Psbt back into bytes. The layout
 * throughout is magic, global map, one map per input and one per output, where the unsigned
 * transaction in the global map fixes how many maps must follow. Error texts are compared whole,
 * so the order of the reader's checks is tested too.
 */
#include <key.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <pubkey.h>
#include <script/curve_contexts.h>
#include <streams.h>
#include <util/strencodings.h>

#include <mw/models/tx/Transaction.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// BIP 174 valid PSBTs (version 0): one P2PKH input with its previous transaction; a
// finalized P2PKH input and a P2SH-P2WPKH input; the first with a sighash type; and the
// second unfinalized with key paths on both outputs.
const std::vector<std::string> BIP174_VALID = {
    "cHNidP8BAHUCAAAAASaBcTce3/KF6Tet7qSze3gADAVmy7OtZGQXE8pCFxv2AAAAAAD+////AtPf9QUAAAAAGXapFNDFmQPFusKGh2DpD9UhpGZap2U"
    "giKwA4fUFAAAAABepFDVF5uM7gyxHBQ8k0+65PJwDlIvHh7MuEwAAAQD9pQEBAAAAAAECiaPHHqtNIOA3G7ukzGmPopXJRjr6Ljl/hTPMti+VZ+UBAAA"
    "AFxYAFL4Y0VKpsBIDna89p95PUzSe7LmF/////4b4qkOnHf8USIk6UwpyN+9rRgi7st0tAXHmOuxqSJC0AQAAABcWABT+Pp7xp0XpdNkCxDVZQ6vLNL1"
    "TU/////8CAMLrCwAAAAAZdqkUhc/xCX/Z4Ai7NK9wnGIZeziXikiIrHL++E4sAAAAF6kUM5cluiHv1irHU6m80GfWx6ajnQWHAkcwRAIgJxK+IuAnDzl"
    "PVoMR3HyppolwuAJf3TskAinwf4pfOiQCIAGLONfc0xTnNMkna9b7QPZzMlvEuqFEyADS8vAtsnZcASED0uFWdJQbrUqZY3LLh+GFbTZSYG2YVi/jnF6"
    "efkE/IQUCSDBFAiEA0SuFLYXc2WHS9fSrZgZU327tzHlMDDPOXMMJ/7X85Y0CIGczio4OFyXBl/saiK9Z9R5E5CVbIBZ8hoQDHAXR8lkqASECI7cr7vC"
    "WXRC+B3jv7NYfysb3mk6haTkzgHNEZPhPKrMAAAAAAAAA",
    "cHNidP8BAKACAAAAAqsJSaCMWvfEm4IS9Bfi8Vqz9cM9zxU4IagTn4d6W3vkAAAAAAD+////qwlJoIxa98SbghL0F+LxWrP1wz3PFTghqBOfh3pbe+Q"
    "BAAAAAP7///8CYDvqCwAAAAAZdqkUdopAu9dAy+gdmI5x3ipNXHE5ax2IrI4kAAAAAAAAGXapFG9GILVT+glechue4O/p+gOcykWXiKwAAAAAAAEHakc"
    "wRAIgR1lmF5fAGwNrJZKJSGhiGDR9iYZLcZ4ff89X0eURZYcCIFMJ6r9Wqk2Ikf/REf3xM286KdqGbX+EhtdVRs7tr5MZASEDXNxh/HupccC1AaZGoqg"
    "7ECy0OIEhfKaC3Ibi1z+ogpIAAQEgAOH1BQAAAAAXqRQ1RebjO4MsRwUPJNPuuTycA5SLx4cBBBYAFIXRNTfy4mVAWjTbr6nj3aAfuCMIAAAA",
    "cHNidP8BAHUCAAAAASaBcTce3/KF6Tet7qSze3gADAVmy7OtZGQXE8pCFxv2AAAAAAD+////AtPf9QUAAAAAGXapFNDFmQPFusKGh2DpD9UhpGZap2U"
    "giKwA4fUFAAAAABepFDVF5uM7gyxHBQ8k0+65PJwDlIvHh7MuEwAAAQD9pQEBAAAAAAECiaPHHqtNIOA3G7ukzGmPopXJRjr6Ljl/hTPMti+VZ+UBAAA"
    "AFxYAFL4Y0VKpsBIDna89p95PUzSe7LmF/////4b4qkOnHf8USIk6UwpyN+9rRgi7st0tAXHmOuxqSJC0AQAAABcWABT+Pp7xp0XpdNkCxDVZQ6vLNL1"
    "TU/////8CAMLrCwAAAAAZdqkUhc/xCX/Z4Ai7NK9wnGIZeziXikiIrHL++E4sAAAAF6kUM5cluiHv1irHU6m80GfWx6ajnQWHAkcwRAIgJxK+IuAnDzl"
    "PVoMR3HyppolwuAJf3TskAinwf4pfOiQCIAGLONfc0xTnNMkna9b7QPZzMlvEuqFEyADS8vAtsnZcASED0uFWdJQbrUqZY3LLh+GFbTZSYG2YVi/jnF6"
    "efkE/IQUCSDBFAiEA0SuFLYXc2WHS9fSrZgZU327tzHlMDDPOXMMJ/7X85Y0CIGczio4OFyXBl/saiK9Z9R5E5CVbIBZ8hoQDHAXR8lkqASECI7cr7vC"
    "WXRC+B3jv7NYfysb3mk6haTkzgHNEZPhPKrMAAAAAAQMEAQAAAAAAAA==",
    "cHNidP8BAKACAAAAAqsJSaCMWvfEm4IS9Bfi8Vqz9cM9zxU4IagTn4d6W3vkAAAAAAD+////qwlJoIxa98SbghL0F+LxWrP1wz3PFTghqBOfh3pbe+Q"
    "BAAAAAP7///8CYDvqCwAAAAAZdqkUdopAu9dAy+gdmI5x3ipNXHE5ax2IrI4kAAAAAAAAGXapFG9GILVT+glechue4O/p+gOcykWXiKwAAAAAAAEA3wI"
    "AAAABJoFxNx7f8oXpN63upLN7eAAMBWbLs61kZBcTykIXG/YAAAAAakcwRAIgcLIkUSPmv0dNYMW1DAQ9TGkaXSQ18Jo0p2YqncJReQoCIAEynKnazyg"
    "L3zB0DsA5BCJCLIHLRYOUV663b8Eu3ZWzASECZX0RjTNXuOD0ws1G23s59tnDjZpwq8ubLeXcjb/kzjH+////AtPf9QUAAAAAGXapFNDFmQPFusKGh2D"
    "pD9UhpGZap2UgiKwA4fUFAAAAABepFDVF5uM7gyxHBQ8k0+65PJwDlIvHh7MuEwAAAQEgAOH1BQAAAAAXqRQ1RebjO4MsRwUPJNPuuTycA5SLx4cBBBY"
    "AFIXRNTfy4mVAWjTbr6nj3aAfuCMIACICAurVlmh8qAYEPtw94RbN8p1eklfBls0FXPaYyNAr8k6ZELSmumcAAACAAAAAgAIAAIAAIgIDlPYr6d8ZlSx"
    "Vh3aK63aYBhrSxKJciU9H2MFitNchPQUQtKa6ZwAAAIABAACAAgAAgAA=",
};

// Failures of SerializePSBT pass through as exceptions, which the writer refusal tests depend on.
Bytes Serialized(const Psbt& psbt)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    SerializePSBT(s, psbt);
    return s.ToBytes();
}

std::string ToBase64(const Psbt& psbt) { return Base64Encode(Serialized(psbt)); }

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// This yields only the shortest encoding of n. The test of a non-canonical size therefore spells
// out its bytes: fd 01 00 for the value 1.
Bytes CompactSize(uint64_t n)
{
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    PutCompactSize(s, n);
    return s.ToBytes();
}

// One record: key and value with their lengths.
Bytes Record(const Bytes& key, const Bytes& value)
{
    // Record({0x04}, {0x51}) gives 01 04 01 51. The key length counts the type byte, so a key of
    // one byte is a bare type.
    Bytes out = CompactSize(key.size());
    Append(out, key);
    Append(out, CompactSize(value.size()));
    Append(out, value);
    return out;
}

// Joins the parts as they are and adds neither lengths nor separators, so a test can stop in the
// middle of a map or leave a separator out.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) Append(out, p);
    return out;
}

const Bytes MAGIC = {'p', 's', 'b', 't', 0xff};
// A separator is a key length of zero, which is why a map needs no count of its records.
const Bytes SEP = {0x00};

// The result depends only on the two counts, so equal calls give equal transactions and tests can
// rebuild one instead of passing it around. Input i spends output i of a made-up hash filled with
// 0x10 + i, which keeps the outpoints distinct. Scripts and witnesses of the inputs stay empty, as
// the reader demands of the unsigned transaction.
CMutableTransaction UnsignedTx(size_t inputs, size_t outputs)
{
    CMutableTransaction tx;
    for (size_t i = 0; i < inputs; ++i) {
        tx.vin.emplace_back(uint256(Bytes(32, static_cast<unsigned char>(0x10 + i))), static_cast<uint32_t>(i));
    }
    for (size_t i = 0; i < outputs; ++i) tx.vout.emplace_back(1000 + static_cast<CAmount>(i), CScript() << OP_TRUE);
    return tx;
}

Bytes TxBytes(const CMutableTransaction& tx)
{
    // The flags leave out witness and MWEB data, so a transaction with a witness gives its
    // stripped form here. TransactionsAreWrittenStripped uses that as its expected value.
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION | STREAM_NO_WITNESS | STREAM_NO_MWEB);
    s << tx;
    return s.ToBytes();
}

// Magic, the unsigned transaction and the global separator.
Bytes Global(const CMutableTransaction& tx) { return Cat({MAGIC, Record({0x00}, TxBytes(tx)), SEP}); }

// The secret is 31 zero bytes followed by n, so the same n gives the same key in each run. Keep n
// between 1 and 255: it is cut to one byte, and a secret of zero is not a valid key. The result
// has 33 bytes when compressed and 65 otherwise.
Bytes PubKeyBytes(unsigned n, bool compressed = true)
{
    std::vector<unsigned char> secret(32, 0);
    secret[31] = static_cast<unsigned char>(n);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    return key.DerivePubKey().ToBytes();
}

// Forms the key of a record that carries data after its type, such as a public key: type 0x02 and
// a 33-byte key make a record key of 34 bytes.
Bytes WithType(uint8_t type, const Bytes& rest)
{
    Bytes out{type};
    Append(out, rest);
    return out;
}

// An empty result means success, so one comparison covers both the outcome and the message.
std::string Decode(const Bytes& bytes, Psbt* out = nullptr)
{
    Psbt psbt;
    std::string error;
    const bool ok = PsbtFromBytes(psbt, bytes, error);
    // This copy is made on failure as well, when it holds whatever the reader had filled in by
    // then. Look at the result before using *out.
    if (out) *out = psbt;
    return ok ? "" : error;
}

} // namespace

TEST(PsbtFormatTests, Bip174ValidVectorsRoundTrip)
{
    for (size_t i = 0; i < BIP174_VALID.size(); ++i) {
        Psbt psbt;
        std::string error;
        ASSERT_TRUE(PsbtFromBase64(psbt, BIP174_VALID[i], error)) << error;
        // The previous transactions of the first and third carry witnesses, which are
        // written without them (their ids stay); the others come back byte for byte.
        const bool stripped = i == 0 || i == 2;
        // Compares two truth values, so the test also fails if a stripped vector unexpectedly
        // comes back unchanged.
        EXPECT_EQ(ToBase64(psbt) == BIP174_VALID[i], !stripped);
        // One pass may drop witnesses, but a second must change nothing: what the writer produces
        // has to be readable and stable.
        Psbt again;
        ASSERT_TRUE(PsbtFromBytes(again, Serialized(psbt), error)) << error;
        EXPECT_EQ(Serialized(again), Serialized(psbt));
        if (stripped) {
            EXPECT_TRUE(psbt.m_inputs[0].m_prev_tx->HasWitness());
            EXPECT_FALSE(again.m_inputs[0].m_prev_tx->HasWitness());
            // The transaction id does not cover the witness, so stripping leaves it alone and the
            // match with the outpoint still holds.
            EXPECT_EQ(again.m_inputs[0].m_prev_tx->GetHash(), psbt.m_inputs[0].m_prev_tx->GetHash());
        }
    }
    // Spot checks of what they hold.
    Psbt psbt;
    std::string error;
    ASSERT_TRUE(PsbtFromBase64(psbt, BIP174_VALID[2], error));
    EXPECT_EQ(psbt.m_inputs[0].m_sighash, 1);
    ASSERT_TRUE(psbt.m_inputs[0].m_prev_tx);
    EXPECT_EQ(psbt.m_inputs[0].m_prev_tx->GetHash(), psbt.m_tx->vin[0].prevout.hash);
    ASSERT_TRUE(PsbtFromBase64(psbt, BIP174_VALID[1], error));
    EXPECT_TRUE(psbt.m_inputs[0].HasFinalScripts());
    EXPECT_FALSE(psbt.m_inputs[1].m_prev_out.IsNull());
    // A P2WPKH script has 22 bytes: the version opcode, the push opcode and a 20-byte key hash.
    EXPECT_EQ(psbt.m_inputs[1].m_redeem_script.size(), 22u);
    // The first input has its final scripts, so only the second is counted as unsigned.
    EXPECT_EQ(CountUnsignedPsbtInputs(psbt), 1u);
    ASSERT_TRUE(PsbtFromBase64(psbt, BIP174_VALID[3], error));
    ASSERT_EQ(psbt.m_outputs[0].m_key_paths.size(), 1u);
    const KeyOrigin& origin = psbt.m_outputs[0].m_key_paths.begin()->second;
    // The top bit marks a hardened step, so this path is 0'/0'/2'.
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0x80000000, 0x80000000, 0x80000002}));
    EXPECT_EQ(HexToBytes("b4a6ba67"), Bytes(origin.fingerprint, origin.fingerprint + 4));
}

TEST(PsbtFormatTests, ReaderRefusals)
{
    const CMutableTransaction tx11 = UnsignedTx(1, 1);
    const Bytes g11 = Global(tx11);
    const Bytes key33 = PubKeyBytes(1);
    const Bytes key65 = PubKeyBytes(2, false);
    // The cut key has an acceptable length, so it gets past the size check and must be caught by
    // its header byte.
    Bytes bad_header = key65;
    bad_header[0] = 0x04;
    bad_header.resize(33); // 33 bytes announced as 65
    // Header and length are right for a compressed key, but an x coordinate of all 0xff bytes
    // exceeds the field prime. Only a check of the point itself can refuse it.
    Bytes not_on_curve(33, 0xff);
    not_on_curve[0] = 0x02;

    CMutableTransaction with_sig = tx11;
    with_sig.vin[0].scriptSig = CScript() << OP_TRUE;
    // The record's length will include the extra byte, so the transaction parses in full and the
    // mismatch shows only when the bytes consumed are compared with the stated size.
    Bytes long_tx_value = TxBytes(tx11);
    long_tx_value.push_back(0x00);

    CMutableTransaction prev = UnsignedTx(1, 1);
    prev.nLockTime = 7; // not the transaction the outpoint names
    const Bytes prev_bytes = TxBytes(prev);

    // Each input reaches the reader's first failing check, so some stop early and need no further
    // maps. Moving a check can change which text appears. Two copies of prev_bytes report the
    // duplicate, although that transaction also fails the outpoint test, so the outpoint is
    // compared later. Duplicates are judged by key alone: unknown records with different values
    // still collide. A key path value must be a nonzero multiple of 4 bytes, so 0 and 6 are
    // refused. Spelling in the expected texts must match the reader exactly, "transcation"
    // included.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{'p', 's', 'b', 't'}, "CDataStream::read(): end of data"},
        {{'p', 's', 'b', 't', 0xfe}, "Invalid PSBT magic bytes"},
        {MAGIC, "Separator is missing at the end of the global map"},
        {Cat({MAGIC, SEP}), "No unsigned transcation was provided"},
        {Cat({MAGIC, Record({0x00}, TxBytes(tx11)), Record({0x00}, TxBytes(tx11)), SEP}),
         "Duplicate Key, unsigned tx already provided"},
        {Cat({MAGIC, Record({0x00, 0x01}, TxBytes(tx11))}), "Global unsigned tx key is more than one byte type"},
        {Cat({MAGIC, Record({0x00}, long_tx_value), SEP}), "Size of value was not the stated size"},
        {Cat({MAGIC, Record({0x00}, TxBytes(with_sig)), SEP}),
         "Unsigned tx does not have empty scriptSigs and scriptWitnesses."},
        {Cat({MAGIC, Record({0x01, 0x02}, {0x03}), Record({0x01, 0x02}, {0x04})}),
         "Duplicate Key, key for unknown value already provided"},
        {Cat({MAGIC, Record({0x00}, TxBytes(tx11))}), "Separator is missing at the end of the global map"},
        {Cat({MAGIC, CompactSize(0x2000001)}), "ReadCompactSize(): size too large"},
        {Cat({MAGIC, {0xfd, 0x01, 0x00}}), "non-canonical ReadCompactSize()"},
        // map counts
        {Cat({Global(UnsignedTx(2, 1)), SEP}), "Inputs provided does not match the number of inputs in transaction."},
        {g11, "Inputs provided does not match the number of inputs in transaction."},
        {Cat({g11, SEP}), "Outputs provided does not match the number of outputs in transaction."},
        {Cat({g11, Record({0x04}, {0x51})}), "Separator is missing at the end of an input map"},
        {Cat({g11, SEP, Record({0x00}, {0x51})}), "Separator is missing at the end of an output map"},
        // one-byte input types: duplicate first, then the key size
        {Cat({g11, Record({0x00}, prev_bytes), Record({0x00}, prev_bytes), SEP, SEP}),
         "Duplicate Key, input non-witness utxo already provided"},
        {Cat({g11, Record({0x00, 0x00}, prev_bytes), SEP, SEP}), "Non-witness utxo key is more than one byte type"},
        {Cat({g11, Record({0x00}, prev_bytes), SEP, SEP}), "Non-witness UTXO does not match outpoint hash"},
        {Cat({g11, Record({0x01}, HexToBytes("e8030000000000000151")), Record({0x01}, HexToBytes("e8030000000000000151")), SEP, SEP}),
         "Duplicate Key, input witness utxo already provided"},
        {Cat({g11, Record({0x01, 0x00}, HexToBytes("e8030000000000000151")), SEP, SEP}),
         "Witness utxo key is more than one byte type"},
        {Cat({g11, Record({0x01}, HexToBytes("e803000000000000015100")), SEP, SEP}),
         "Size of value was not the stated size"},
        {Cat({g11, Record({0x03}, {1, 0, 0, 0}), Record({0x03}, {1, 0, 0, 0}), SEP, SEP}),
         "Duplicate Key, input sighash type already provided"},
        {Cat({g11, Record({0x03, 0x00}, {1, 0, 0, 0}), SEP, SEP}), "Sighash type key is more than one byte type"},
        {Cat({g11, Record({0x03}, {1, 0, 0, 0, 0}), SEP, SEP}), "Size of value was not the stated size"},
        {Cat({g11, Record({0x04}, {0x51}), Record({0x04}, {0x51}), SEP, SEP}),
         "Duplicate Key, input redeemScript already provided"},
        {Cat({g11, Record({0x04, 0x00}, {0x51}), SEP, SEP}), "Input redeemScript key is more than one byte type"},
        {Cat({g11, Record({0x05}, {0x51}), Record({0x05}, {0x51}), SEP, SEP}),
         "Duplicate Key, input witnessScript already provided"},
        {Cat({g11, Record({0x05, 0x00}, {0x51}), SEP, SEP}), "Input witnessScript key is more than one byte type"},
        {Cat({g11, Record({0x07}, {0x51}), Record({0x07}, {0x51}), SEP, SEP}),
         "Duplicate Key, input final scriptSig already provided"},
        {Cat({g11, Record({0x07, 0x00}, {0x51}), SEP, SEP}), "Final scriptSig key is more than one byte type"},
        {Cat({g11, Record({0x08}, {0x01, 0x01, 0x51}), Record({0x08}, {0x01, 0x01, 0x51}), SEP, SEP}),
         "Duplicate Key, input final scriptWitness already provided"},
        {Cat({g11, Record({0x08, 0x00}, {0x01, 0x01, 0x51}), SEP, SEP}),
         "Final scriptWitness key is more than one byte type"},
        {Cat({g11, Record({0x08}, {0x01, 0x01, 0x51, 0x00}), SEP, SEP}), "Size of value was not the stated size"},
        // partial signatures
        {Cat({g11, Record(WithType(0x02, Bytes(32, 2)), {0x30}), SEP, SEP}),
         "Size of key was not the expected size for the type partial signature pubkey"},
        {Cat({g11, Record(WithType(0x02, bad_header), {0x30}), SEP, SEP}), "Invalid pubkey"},
        {Cat({g11, Record(WithType(0x02, not_on_curve), {0x30}), SEP, SEP}), "Invalid pubkey"},
        {Cat({g11, Record(WithType(0x02, key33), {0x30}), Record(WithType(0x02, key33), {0x31}), SEP, SEP}),
         "Duplicate Key, input partial signature for pubkey already provided"},
        // key paths, in inputs and outputs
        {Cat({g11, Record(WithType(0x06, Bytes(32, 2)), {1, 2, 3, 4}), SEP, SEP}),
         "Size of key was not the expected size for the type BIP32 keypath"},
        {Cat({g11, Record(WithType(0x06, bad_header), {1, 2, 3, 4}), SEP, SEP}), "Invalid pubkey"},
        {Cat({g11, Record(WithType(0x06, key33), {1, 2, 3, 4}), Record(WithType(0x06, key33), {1, 2, 3, 4}), SEP, SEP}),
         "Duplicate Key, pubkey derivation path already provided"},
        {Cat({g11, Record(WithType(0x06, key33), {}), SEP, SEP}), "Invalid length for HD key path"},
        {Cat({g11, Record(WithType(0x06, key65), {1, 2, 3, 4, 5, 6}), SEP, SEP}), "Invalid length for HD key path"},
        {Cat({g11, SEP, Record(WithType(0x02, key33), {1, 2, 3, 4, 5, 6}), SEP}), "Invalid length for HD key path"},
        {Cat({g11, SEP, Record(WithType(0x02, Bytes(64, 4)), {1, 2, 3, 4}), SEP}),
         "Size of key was not the expected size for the type BIP32 keypath"},
        // output types
        {Cat({g11, SEP, Record({0x00}, {0x51}), Record({0x00}, {0x51}), SEP}),
         "Duplicate Key, output redeemScript already provided"},
        {Cat({g11, SEP, Record({0x00, 0x00}, {0x51}), SEP}), "Output redeemScript key is more than one byte type"},
        {Cat({g11, SEP, Record({0x01}, {0x51}), Record({0x01}, {0x51}), SEP}),
         "Duplicate Key, output witnessScript already provided"},
        {Cat({g11, SEP, Record({0x01, 0x00}, {0x51}), SEP}), "Output witnessScript key is more than one byte type"},
        {Cat({g11, SEP, Record({0x07}, {0x51}), Record({0x07}, {0x52}), SEP}),
         "Duplicate Key, key for unknown value already provided"},
        {Cat({g11, Record({0x09}, {0x51}), Record({0x09}, {0x52}), SEP, SEP}),
         "Duplicate Key, key for unknown value already provided"},
        // a whole PSBT and one byte more
        {Cat({g11, SEP, SEP, {0x00}}), "extra data after PSBT"},
    };
    for (const auto& [bytes, expected] : cases) {
        // All cases share one assertion, so the trace adds the expected text and the input in hex
        // to tell which one failed.
        SCOPED_TRACE(expected + " / " + EncodeHex(bytes));
        EXPECT_EQ(Decode(bytes), expected);
    }
}

TEST(PsbtFormatTests, ReaderAcceptances)
{
    // No inputs and no outputs.
    Psbt psbt;
    // With no inputs and no outputs the data ends right after the global separator, and the reader
    // must not expect another map.
    EXPECT_EQ(Decode(Global(UnsignedTx(0, 0)), &psbt), "");
    EXPECT_TRUE(psbt.m_tx && psbt.m_inputs.empty() && psbt.m_outputs.empty());

    const Bytes g11 = Global(UnsignedTx(1, 1));
    const Bytes key33 = PubKeyBytes(3);
    // A 4-byte key path is a fingerprint with an empty path; steps are little-endian.
    ASSERT_EQ(Decode(Cat({g11, Record(WithType(0x06, key33), {1, 2, 3, 4}), SEP,
                          Record(WithType(0x02, key33), {9, 9, 9, 9, 0x2c, 0, 0, 0x80}), SEP}),
                     &psbt),
              "");
    const KeyOrigin& in_origin = psbt.m_inputs[0].m_key_paths.at(CPubKey(key33));
    EXPECT_EQ(Bytes(in_origin.fingerprint, in_origin.fingerprint + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(in_origin.path.empty());
    // The bytes 2c 00 00 80 read from the low end give 0x8000002c, which is step 44 with the
    // hardened bit set.
    EXPECT_EQ(psbt.m_outputs[0].m_key_paths.at(CPubKey(key33)).path, std::vector<uint32_t>{0x8000002c});

    // A surplus input map is read as the first output map.
    ASSERT_EQ(Decode(Cat({g11, SEP, Record({0x00}, {0x52}), SEP}), &psbt), "");
    // The meaning of a type byte depends on its map: 0x00 is a previous transaction in an input
    // but a redeem script in an output. The value 0x52 is OP_2.
    EXPECT_EQ(psbt.m_outputs[0].m_redeem_script, CScript() << OP_2);

    // Unknown records of every map are kept; the signature bytes are not examined.
    ASSERT_EQ(Decode(Cat({MAGIC, Record({0x00}, TxBytes(UnsignedTx(1, 1))), Record({0xfc, 0x01}, {0xaa}), SEP,
                          Record(WithType(0x02, key33), {0x01}), Record({0x0a, 0x0b}, {0xbb}), SEP,
                          Record({0x05}, {0xcc}), SEP}),
                     &psbt),
              "");
    // Unknown records are stored under their full key, type byte included. The output's 0x05
    // counts as unknown although the same byte means a witness script in an input map.
    EXPECT_EQ(psbt.m_unknown.at({0xfc, 0x01}), Bytes{0xaa});
    EXPECT_EQ(psbt.m_inputs[0].m_unknown.at({0x0a, 0x0b}), Bytes{0xbb});
    EXPECT_EQ(psbt.m_outputs[0].m_unknown.at({0x05}), Bytes{0xcc});
    // The signatures are stored by key id, each as a pair of public key and signature, hence the
    // double second.
    EXPECT_EQ(psbt.m_inputs[0].m_partial_sigs.begin()->second.second, Bytes{0x01});

    // A stated witness count far beyond the data fails at the end of the data.
    EXPECT_EQ(Decode(Cat({g11, Record({0x08}, Cat({CompactSize(0x1ffffff), {0x01, 0x51}})), SEP, SEP})),
              "CDataStream::read(): end of data");
}

TEST(PsbtFormatTests, Base64Decoding)
{
    Psbt psbt;
    std::string error;
    // The explicit length of 9 keeps the zero byte in the string. Without it the text would end
    // after "cHNi", which is a valid base64 group, and the embedded zero would go untested.
    EXPECT_FALSE(PsbtFromBase64(psbt, std::string("cHNi\0dP8=", 9), error));
    EXPECT_EQ(error, "invalid base64");
    EXPECT_FALSE(PsbtFromBase64(psbt, "cHNidP8*", error));
    EXPECT_EQ(error, "invalid base64");
    EXPECT_FALSE(PsbtFromBase64(psbt, "", error));
    EXPECT_EQ(error, "CDataStream::read(): end of data");
    // Magic, an empty global map: no transaction.
    EXPECT_FALSE(PsbtFromBase64(psbt, "cHNidP8A", error));
    EXPECT_EQ(error, "No unsigned transcation was provided");
    // The unsigned-transaction key with a second byte.
    EXPECT_FALSE(PsbtFromBase64(psbt, "cHNidP8CAAFVAgAAAAEnmiMjpd+1H8RfIg+liw/BPh4zQnkqhdfjbNYzO1y8OQAAAAAA", error));
    EXPECT_EQ(error, "Global unsigned tx key is more than one byte type");
}

TEST(PsbtFormatTests, WriterRules)
{
    Psbt psbt(UnsignedTx(1, 2));
    // A reference into psbt: every later change through it shows up in the next Serialized call.
    PsbtInputMap& in = psbt.m_inputs[0];
    const CPubKey pub(PubKeyBytes(4));
    in.m_partial_sigs.emplace(pub.ComputeKeyId(), std::make_pair(pub, Bytes{0x30, 0x01}));
    in.m_redeem_script = CScript() << OP_TRUE;
    in.m_sighash = 0;
    KeyOrigin origin;
    origin.path = {1, 2};
    in.m_key_paths.emplace(pub, origin);
    // The longer key goes in first, so the order checked below cannot come from insertion. A key
    // sorts before any longer key that starts with it, so {0x20} precedes {0x20, 0x02}.
    in.m_unknown.emplace(Bytes{0x20, 0x02}, Bytes{0x02});
    in.m_unknown.emplace(Bytes{0x20}, Bytes{0x01});
    in.m_prev_out = CTxOut(5, CScript() << OP_2);

    // Round trip keeps every record; a sighash of 0 is not written.
    Psbt back;
    ASSERT_EQ(Decode(Serialized(psbt), &back), "");
    // Comparing the bytes covers every written record at once; the checks that follow cover what
    // bytes cannot show, such as the sighash that was left out.
    EXPECT_EQ(Serialized(back), Serialized(psbt));
    EXPECT_EQ(back.m_inputs[0].m_sighash, 0);
    EXPECT_EQ(back.m_inputs[0].m_partial_sigs.size(), 1u);
    EXPECT_EQ(back.m_inputs[0].m_key_paths.at(pub), origin);

    // Unknown records come out in byte-string order.
    const Bytes bytes = Serialized(psbt);
    const Bytes short_key = Record({0x20}, {0x01});
    const Bytes long_key = Record({0x20, 0x02}, {0x02});
    // The search is for the whole record with its lengths, here 01 20 01 01, since a lone key byte
    // could turn up elsewhere in the data.
    const auto a = std::search(bytes.begin(), bytes.end(), short_key.begin(), short_key.end());
    const auto b = std::search(bytes.begin(), bytes.end(), long_key.begin(), long_key.end());
    // A record that was not found would give the end iterator, and the order comparison below
    // would then say nothing about the output.
    ASSERT_TRUE(a != bytes.end() && b != bytes.end());
    EXPECT_LT(a, b);

    // With a final scriptSig only the final scripts, the UTXOs and the unknown records stay.
    in.m_final_script_sig = CScript() << OP_3;
    // A sighash of 0 would be left out in any case, so it is set to 1 to show that finalizing is
    // what drops it. The signatures, key paths and redeem script also remain set in memory; only
    // the output loses them.
    in.m_sighash = 1;
    ASSERT_EQ(Decode(Serialized(psbt), &back), "");
    EXPECT_TRUE(back.m_inputs[0].m_partial_sigs.empty());
    EXPECT_TRUE(back.m_inputs[0].m_key_paths.empty());
    EXPECT_TRUE(back.m_inputs[0].m_redeem_script.empty());
    EXPECT_EQ(back.m_inputs[0].m_sighash, 0);
    EXPECT_EQ(back.m_inputs[0].m_final_script_sig, in.m_final_script_sig);
    EXPECT_EQ(back.m_inputs[0].m_prev_out, in.m_prev_out);
    EXPECT_EQ(back.m_inputs[0].m_unknown.size(), 2u);

    // A final witness alone works the same way.
    in.m_final_script_sig.clear();
    // The scriptSig is cleared first so that the witness alone has to mark the input as final. The
    // empty second item must survive the round trip as an item of length zero.
    in.m_final_witness.stack = {{0x01}, {}};
    ASSERT_EQ(Decode(Serialized(psbt), &back), "");
    EXPECT_EQ(back.m_inputs[0].m_final_witness.stack, in.m_final_witness.stack);
    EXPECT_TRUE(back.m_inputs[0].m_partial_sigs.empty());
}

TEST(PsbtFormatTests, WriterRefusals)
{
    // Without its transaction.
    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    // A default Psbt has no m_tx, and without it there is nothing to write in the global map.
    EXPECT_THROW(SerializePSBT(s, Psbt()), std::ios_base::failure);

    // A key path under an invalid public key.
    Psbt psbt(UnsignedTx(1, 1));
    psbt.m_outputs[0].m_key_paths.emplace(CPubKey(), KeyOrigin());
    // The message matters here as well as the type, so the exception is caught by hand. FAIL is
    // reached only when nothing was thrown.
    try {
        Serialized(psbt);
        FAIL();
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "Invalid CPubKey being serialized");
    }

    // A partial signature under an invalid key is written as a bare type byte, which the
    // reader refuses.
    Psbt bad_sig(UnsignedTx(1, 1));
    // The writer lets this through, in contrast to the key path above, so the refusal is expected
    // from Decode. The record key is 1 byte long, while a compressed public key would make it 34.
    bad_sig.m_inputs[0].m_partial_sigs.emplace(KeyId(), std::make_pair(CPubKey(), Bytes{0x30}));
    EXPECT_EQ(Decode(Serialized(bad_sig)), "Size of key was not the expected size for the type partial signature pubkey");

    // MWEB data and HogEx transactions have no place in the format.
    CMutableTransaction hogex = UnsignedTx(1, 1);
    hogex.m_is_hogex = true;
    CMutableTransaction mweb = UnsignedTx(1, 1);
    mweb.m_mweb_tx = std::make_shared<const mw::Transaction>();
    // Each transaction has only one of the two properties, so each has to be refused by itself.
    // Building the Psbt and writing it both happen inside the try block.
    for (const CMutableTransaction& tx : {hogex, mweb}) {
        try {
            Serialized(Psbt(tx));
            FAIL();
        } catch (const std::ios_base::failure& e) {
            EXPECT_STREQ(e.what(), "A PSBT cannot hold a transaction with MWEB data or a HogEx transaction");
        }
    }
}

TEST(PsbtFormatTests, TransactionsAreWrittenStripped)
{
    // The previous transaction keeps its witness in memory but is written without it,
    // with the length computed beforehand.
    CMutableTransaction prev = UnsignedTx(2, 3);
    // A script above 252 bytes needs a three-byte length prefix instead of one byte, so the length
    // computed beforehand must allow for prefixes of varying size.
    prev.vin[0].scriptSig.AppendPush(Bytes(300, 0x01));
    prev.vin[1].scriptWitness.stack = {{0x01, 0x02}};
    const CTransactionRef prev_ref = MakeTransactionRef(prev);
    CMutableTransaction tx;
    // The outpoint must name the real hash of prev, or the reader would refuse the previous
    // transaction. Index 1 lies within its three outputs.
    tx.vin.emplace_back(prev_ref->GetHash(), 1);
    tx.vout.emplace_back(10, CScript() << OP_TRUE);
    Psbt psbt(tx);
    psbt.m_inputs[0].m_prev_tx = prev_ref;
    Psbt back;
    ASSERT_EQ(Decode(Serialized(psbt), &back), "");
    // Stop here if the record was lost, because the next lines dereference the pointer.
    ASSERT_TRUE(back.m_inputs[0].m_prev_tx);
    EXPECT_EQ(back.m_inputs[0].m_prev_tx->GetHash(), prev_ref->GetHash());
    EXPECT_FALSE(back.m_inputs[0].m_prev_tx->HasWitness());

    CDataStream s(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    SerializeTransactionForPsbt(s, *prev_ref);
    const Bytes stripped = TxBytes(prev);
    // The prefix has to be the size of the stripped form. Using the size with the witness would
    // make the reader run past the transaction.
    EXPECT_EQ(s.ToBytes(), Cat({CompactSize(stripped.size()), stripped}));

    // A previous transaction read with its witness is accepted.
    CDataStream full(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    // This stream has no STREAM_NO_WITNESS flag, so the witness is included. The record is put
    // together by hand because the writer would strip it.
    full << prev;
    const Bytes with_witness = Cat({Global(tx), Record({0x00}, full.ToBytes()), SEP, SEP});
    ASSERT_EQ(Decode(with_witness, &back), "");
    // The reader keeps the witness it was given, and since the id ignores it, the transaction
    // still matches the outpoint in tx.
    EXPECT_TRUE(back.m_inputs[0].m_prev_tx->HasWitness());
}
