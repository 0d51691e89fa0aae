/*
 * Encrypts and decrypts 16-byte AES blocks with 128-, 192- or 256-bit keys, and builds CBC with
 * optional padding on the 256-bit form. An Init call expands the key into bitsliced round keys,
 * and must run before that context encrypts or decrypts. Each block is transposed from bytes into
 * eight slices, taken through the rounds as whole-slice logic, and transposed back. Decryption
 * walks the same round keys from last to first. The CBC classes keep a context and a copy of the
 * IV, and do the chaining and padding around single-block calls.
 */
#include <crypto/aes.h>

#include <support/cleanse.h>

#include <cstring>

// Nothing here indexes memory or branches on key, plaintext or ciphertext bytes: the
// S-box is a Boolean circuit over the eight slices, and the padding check uses masks.

namespace {

// Input bytes run down the columns, so byte i is row i & 3, column i >> 2. Byte 6 is row 2, column
// 1 and lands at bit 4 * 2 + 1 = 9 of the slices.
void AesLoadBytes(AesState* s, const unsigned char* in16)
{
    for (int k = 0; k < 8; ++k) s->slice[k] = 0;
    for (int i = 0; i < 16; ++i) {
        const int pos = 4 * (i & 3) + (i >> 2);
        for (int k = 0; k < 8; ++k) s->slice[k] |= static_cast<uint16_t>(((in16[i] >> k) & 1) << pos);
    }
}

// Inverse of AesLoadBytes. Both use the same pos formula, so a change of layout must be made in
// both.
void AesSaveBytes(unsigned char* out16, const AesState* s)
{
    for (int i = 0; i < 16; ++i) {
        const int pos = 4 * (i & 3) + (i >> 2);
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) v |= ((s->slice[k] >> pos) & 1u) << k;
        out16[i] = static_cast<unsigned char>(v);
    }
}

// The S-box (or its inverse) on all sixteen bytes. The middle of the circuit is an
// inversion in GF(2^8) followed by the forward affine map's linear part; the inverse
// S-box wraps it in the inverse linear map, before (with the constant 0x05) and after.
void AesSubBytes(AesState* s, bool inverse)
{
    // The forward S-box is the field inversion, a linear map, then XOR with 0x63. Undoing the map
    // first turns 0x63 into 0x05, hence the complement of slices 0 and 2.
    if (inverse) {
        uint16_t t[8];
        for (int k = 0; k < 8; ++k) t[k] = s->slice[k];
        for (int k = 0; k < 8; ++k) s->slice[k] = t[(k + 7) & 7] ^ t[(k + 5) & 7] ^ t[(k + 2) & 7];
        s->slice[0] = static_cast<uint16_t>(~s->slice[0]);
        s->slice[2] = static_cast<uint16_t>(~s->slice[2]);
    }
    // All ones in slices 0, 1, 5 and 6 adds 0x63 to all sixteen bytes. The inverse needs the bare
    // linear part, so it adds nothing.
    const uint16_t forward_constant = inverse ? 0 : 0xffff;
    const uint16_t u0 = s->slice[7], u1 = s->slice[6], u2 = s->slice[5], u3 = s->slice[4];
    const uint16_t u4 = s->slice[3], u5 = s->slice[2], u6 = s->slice[1], u7 = s->slice[0];
    const uint16_t t1 = u0 ^ u3;
    const uint16_t t2 = u0 ^ u5;
    const uint16_t t3 = u0 ^ u6;
    const uint16_t t4 = u3 ^ u5;
    const uint16_t t5 = u4 ^ u6;
    const uint16_t t6 = t1 ^ t5;
    const uint16_t t7 = u1 ^ u2;
    const uint16_t t8 = u7 ^ t6;
    const uint16_t t9 = u7 ^ t7;
    const uint16_t t10 = t6 ^ t7;
    const uint16_t t11 = u1 ^ u5;
    const uint16_t t12 = u2 ^ u5;
    const uint16_t t13 = t3 ^ t4;
    const uint16_t t14 = t6 ^ t11;
    const uint16_t t15 = t5 ^ t11;
    const uint16_t t16 = t5 ^ t12;
    const uint16_t t17 = t9 ^ t16;
    const uint16_t t18 = u3 ^ u7;
    const uint16_t t19 = t7 ^ t18;
    const uint16_t t20 = t1 ^ t19;
    const uint16_t t21 = u6 ^ u7;
    const uint16_t t22 = t7 ^ t21;
    const uint16_t t23 = t2 ^ t22;
    const uint16_t t24 = t2 ^ t10;
    const uint16_t t25 = t20 ^ t17;
    const uint16_t t26 = t3 ^ t16;
    const uint16_t t27 = t1 ^ t12;
    // The AND gates, the only nonlinear steps, sit among the m values. m37 to m45 are nine shared
    // factors, each used in two of the eighteen products m46 to m63.
    const uint16_t m1 = t13 & t6;
    const uint16_t m2 = t23 & t8;
    const uint16_t m3 = t14 ^ m1;
    const uint16_t m4 = t19 & u7;
    const uint16_t m5 = m4 ^ m1;
    const uint16_t m6 = t3 & t16;
    const uint16_t m7 = t22 & t9;
    const uint16_t m8 = t26 ^ m6;
    const uint16_t m9 = t20 & t17;
    const uint16_t m10 = m9 ^ m6;
    const uint16_t m11 = t1 & t15;
    const uint16_t m12 = t4 & t27;
    const uint16_t m13 = m12 ^ m11;
    const uint16_t m14 = t2 & t10;
    const uint16_t m15 = m14 ^ m11;
    const uint16_t m16 = m3 ^ m2;
    const uint16_t m17 = m5 ^ t24;
    const uint16_t m18 = m8 ^ m7;
    const uint16_t m19 = m10 ^ m15;
    const uint16_t m20 = m16 ^ m13;
    const uint16_t m21 = m17 ^ m15;
    const uint16_t m22 = m18 ^ m13;
    const uint16_t m23 = m19 ^ t25;
    const uint16_t m24 = m22 ^ m23;
    const uint16_t m25 = m22 & m20;
    const uint16_t m26 = m21 ^ m25;
    const uint16_t m27 = m20 ^ m21;
    const uint16_t m28 = m23 ^ m25;
    const uint16_t m29 = m28 & m27;
    const uint16_t m30 = m26 & m24;
    const uint16_t m31 = m20 & m23;
    const uint16_t m32 = m27 & m31;
    const uint16_t m33 = m27 ^ m25;
    const uint16_t m34 = m21 & m22;
    const uint16_t m35 = m24 & m34;
    const uint16_t m36 = m24 ^ m25;
    const uint16_t m37 = m21 ^ m29;
    const uint16_t m38 = m32 ^ m33;
    const uint16_t m39 = m23 ^ m30;
    const uint16_t m40 = m35 ^ m36;
    const uint16_t m41 = m38 ^ m40;
    const uint16_t m42 = m37 ^ m39;
    const uint16_t m43 = m37 ^ m38;
    const uint16_t m44 = m39 ^ m40;
    const uint16_t m45 = m42 ^ m41;
    const uint16_t m46 = m44 & t6;
    const uint16_t m47 = m40 & t8;
    const uint16_t m48 = m39 & u7;
    const uint16_t m49 = m43 & t16;
    const uint16_t m50 = m38 & t9;
    const uint16_t m51 = m37 & t17;
    const uint16_t m52 = m42 & t15;
    const uint16_t m53 = m45 & t27;
    const uint16_t m54 = m41 & t10;
    const uint16_t m55 = m44 & t13;
    const uint16_t m56 = m40 & t23;
    const uint16_t m57 = m39 & t19;
    const uint16_t m58 = m43 & t3;
    const uint16_t m59 = m38 & t22;
    const uint16_t m60 = m37 & t20;
    const uint16_t m61 = m42 & t1;
    const uint16_t m62 = m45 & t4;
    const uint16_t m63 = m41 & t2;
    // Only XORs from here on: they combine the eighteen products into the output bits.
    const uint16_t l0 = m61 ^ m62;
    const uint16_t l1 = m50 ^ m56;
    const uint16_t l2 = m46 ^ m48;
    const uint16_t l3 = m47 ^ m55;
    const uint16_t l4 = m54 ^ m58;
    const uint16_t l5 = m49 ^ m61;
    const uint16_t l6 = m62 ^ l5;
    const uint16_t l7 = m46 ^ l3;
    const uint16_t l8 = m51 ^ m59;
    const uint16_t l9 = m52 ^ m53;
    const uint16_t l10 = m53 ^ l4;
    const uint16_t l11 = m60 ^ l2;
    const uint16_t l12 = m48 ^ m51;
    const uint16_t l13 = m50 ^ l0;
    const uint16_t l14 = m52 ^ m61;
    const uint16_t l15 = m55 ^ l1;
    const uint16_t l16 = m56 ^ l0;
    const uint16_t l17 = m57 ^ l1;
    const uint16_t l18 = m58 ^ l8;
    const uint16_t l19 = m63 ^ l4;
    const uint16_t l20 = l0 ^ l1;
    const uint16_t l21 = l1 ^ l7;
    const uint16_t l22 = l3 ^ l12;
    const uint16_t l23 = l18 ^ l2;
    const uint16_t l24 = l15 ^ l9;
    const uint16_t l25 = l6 ^ l10;
    const uint16_t l26 = l7 ^ l9;
    const uint16_t l27 = l8 ^ l10;
    const uint16_t l28 = l11 ^ l14;
    const uint16_t l29 = l11 ^ l17;
    s->slice[7] = static_cast<uint16_t>(l6 ^ l24);
    s->slice[6] = static_cast<uint16_t>(l16 ^ l26 ^ forward_constant);
    s->slice[5] = static_cast<uint16_t>(l19 ^ l28 ^ forward_constant);
    s->slice[4] = static_cast<uint16_t>(l6 ^ l21);
    s->slice[3] = static_cast<uint16_t>(l20 ^ l22);
    s->slice[2] = static_cast<uint16_t>(l25 ^ l29);
    s->slice[1] = static_cast<uint16_t>(l13 ^ l27 ^ forward_constant);
    s->slice[0] = static_cast<uint16_t>(l6 ^ l23 ^ forward_constant);
    // The circuit left the linear map applied to the inverted byte, so the inverse map takes it
    // off. Each new slice reads three old ones, hence the copy.
    if (inverse) {
        uint16_t t[8];
        for (int k = 0; k < 8; ++k) t[k] = s->slice[k];
        for (int k = 0; k < 8; ++k) s->slice[k] = t[(k + 7) & 7] ^ t[(k + 5) & 7] ^ t[(k + 2) & 7];
    }
}

// Row r of every slice rotates so that column c receives column (c + r) mod 4.
void AesShiftRows(AesState* s)
{
    // Each row is a nibble, row 0 the lowest. Row 1 moves down one bit with bit 4 wrapping to 7,
    // row 2 swaps its halves, and row 3 moves up one with bit 15 wrapping to 12.
    for (uint16_t& v : s->slice) {
        v = static_cast<uint16_t>((v & 0x000f) | ((v & 0x00e0) >> 1) | ((v & 0x0010) << 3) | ((v & 0x0c00) >> 2) |
                                  ((v & 0x0300) << 2) | ((v & 0x8000) >> 3) | ((v & 0x7000) << 1));
    }
}

// Column c receives column (c - r) mod 4.
void AesInvShiftRows(AesState* s)
{
    for (uint16_t& v : s->slice) {
        v = static_cast<uint16_t>((v & 0x000f) | ((v & 0x0070) << 1) | ((v & 0x0080) >> 3) | ((v & 0x0c00) >> 2) |
                                  ((v & 0x0300) << 2) | ((v & 0xe000) >> 1) | ((v & 0x1000) << 3));
    }
}

// Moves row r + n of every column to row r.
inline uint16_t RotateRows(uint16_t v, int n)
{
    return static_cast<uint16_t>((v >> (4 * n)) | (v << (16 - 4 * n)));
}

// Multiplication by x in GF(2^8) is a renumbering of the slices.
inline void TimesX(uint16_t* v)
{
    // A bit leaving at x^8 is reduced by x^8 + x^4 + x^3 + x + 1, so 0x80 becomes 0x1b. Working
    // from v[7] down reads each slice before it is overwritten.
    const uint16_t top = v[7];
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] ^ top;
    v[3] = v[2] ^ top;
    v[2] = v[1];
    v[1] = v[0] ^ top;
    v[0] = top;
}

void AesMixColumns(AesState* s, bool inverse)
{
    // out_r = 2 (a_r + a_{r+1}) + a_{r+1} + a_{r+2} + a_{r+3}
    uint16_t t[8], out[8];
    // t is a_r + a_{r+1}; rotated by two rows it also supplies a_{r+2} + a_{r+3}. So out must be
    // formed before TimesX doubles t in place.
    for (int k = 0; k < 8; ++k) t[k] = s->slice[k] ^ RotateRows(s->slice[k], 1);
    for (int k = 0; k < 8; ++k) out[k] = RotateRows(s->slice[k], 1) ^ RotateRows(t[k], 2);
    TimesX(t);
    for (int k = 0; k < 8; ++k) s->slice[k] = out[k] ^ t[k];
    if (inverse) {
        // Times {04}x^2 + {05}: out_r = a_r + 4 (a_r + a_{r+2}); with the forward
        // transform this is the inverse MixColumns polynomial modulo x^4 + 1.
        uint16_t u[8];
        // A column 01 00 00 00 leaves the forward transform as 02 01 01 03, and this step makes it
        // 0e 09 0d 0b. Row 0 is 02 + 4 (02 + 01) = 0e.
        for (int k = 0; k < 8; ++k) u[k] = s->slice[k] ^ RotateRows(s->slice[k], 2);
        TimesX(u);
        TimesX(u);
        for (int k = 0; k < 8; ++k) s->slice[k] ^= u[k];
    }
}

inline void AddRoundKey(AesState* s, const AesState* key)
{
    for (int k = 0; k < 8; ++k) s->slice[k] ^= key->slice[k];
}

// Column c of a state as a column-0 value, and back.
inline void GetColumn(AesState* column, const AesState* s, int c)
{
    for (int k = 0; k < 8; ++k) column->slice[k] = (s->slice[k] >> c) & 0x1111;
}

inline void SetColumn(AesState* s, const AesState* column, int c)
{
    // ORs without clearing, so column c of s must still be zero; AesExpandKey zeroes the whole
    // schedule first.
    for (int k = 0; k < 8; ++k) s->slice[k] |= static_cast<uint16_t>((column->slice[k] & 0x1111) << c);
}

// Builds nr + 1 round keys from nk key words of four bytes, each word being one column. Word j is
// word j - nk XORed with word j - 1, the latter transformed first at some positions.
void AesExpandKey(AesState* rounds, const unsigned char* key, int nk, int nr)
{
    std::memset(rounds, 0, sizeof(AesState) * (nr + 1));
    // The key itself forms the first nk columns. With nk = 6, words 4 and 5 fill columns 0 and 1
    // of rounds[1].
    for (int i = 0; i < nk; ++i) {
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 8; ++k) {
                rounds[i >> 2].slice[k] |= static_cast<uint16_t>(((key[4 * i + r] >> k) & 1) << (4 * r + (i & 3)));
            }
        }
    }
    AesState column, previous;
    GetColumn(&column, &rounds[(nk - 1) >> 2], (nk - 1) & 3);
    AesState rcon = {};
    // The round constant 0x01, in row 0. It doubles after each use, so the tenth and last one for
    // a 128-bit key is 0x36.
    rcon.slice[0] = 1;
    int pos = 0;
    for (int j = nk; j < 4 * (nr + 1); ++j) {
        // pos is j mod nk. Substituting before rotating gives the same word, as the S-box treats
        // all bytes alike. It also turns the twelve empty positions into 0x63, which the mask
        // clears.
        if (pos == 0) {
            AesSubBytes(&column, false);
            for (uint16_t& v : column.slice) v = RotateRows(v, 1) & 0x1111;
            AddRoundKey(&column, &rcon);
            TimesX(rcon.slice);
        } else if (nk > 6 && pos == 4) {
            // With eight key words, the word halfway through each group is substituted too,
            // without rotation or constant.
            AesSubBytes(&column, false);
            for (uint16_t& v : column.slice) v &= 0x1111;
        }
        GetColumn(&previous, &rounds[(j - nk) >> 2], (j - nk) & 3);
        AddRoundKey(&column, &previous);
        SetColumn(&rounds[j >> 2], &column, j & 3);
        if (++pos == nk) pos = 0;
    }
    WipeMemory(&column, sizeof(column));
    WipeMemory(&previous, sizeof(previous));
}

// The last round has no column mixing, so it stands outside the loop. in16 is read in full before
// out16 is written, so both may be the same buffer.
void AesEncryptBlock(const AesState* rounds, int nr, unsigned char* out16, const unsigned char* in16)
{
    AesState s;
    AesLoadBytes(&s, in16);
    AddRoundKey(&s, &rounds[0]);
    for (int round = 1; round < nr; ++round) {
        AesSubBytes(&s, false);
        AesShiftRows(&s);
        AesMixColumns(&s, false);
        AddRoundKey(&s, &rounds[round]);
    }
    AesSubBytes(&s, false);
    AesShiftRows(&s);
    AddRoundKey(&s, &rounds[nr]);
    AesSaveBytes(out16, &s);
}

// Undoes AesEncryptBlock in reverse. The round key is removed before the inverse column mix, so
// the encryption round keys serve unchanged.
void AesDecryptBlock(const AesState* rounds, int nr, unsigned char* out16, const unsigned char* in16)
{
    AesState s;
    AesLoadBytes(&s, in16);
    AddRoundKey(&s, &rounds[nr]);
    for (int round = nr - 1; round > 0; --round) {
        AesInvShiftRows(&s);
        AesSubBytes(&s, true);
        AddRoundKey(&s, &rounds[round]);
        AesMixColumns(&s, true);
    }
    AesInvShiftRows(&s);
    AesSubBytes(&s, true);
    AddRoundKey(&s, &rounds[0]);
    AesSaveBytes(out16, &s);
}

} // namespace

Aes128Context::~Aes128Context() { WipeMemory(rk, sizeof(rk)); }
Aes192Context::~Aes192Context() { WipeMemory(rk, sizeof(rk)); }
Aes256Context::~Aes256Context() { WipeMemory(rk, sizeof(rk)); }

// The last two arguments are key words and rounds. rk holds exactly one state more than the
// rounds: 11 for 10, 13 for 12, 15 for 14.
void Aes128Init(Aes128Context* ctx, const unsigned char* key16) { AesExpandKey(ctx->rk, key16, 4, 10); }
void Aes192Init(Aes192Context* ctx, const unsigned char* key24) { AesExpandKey(ctx->rk, key24, 6, 12); }
void Aes256Init(Aes256Context* ctx, const unsigned char* key32) { AesExpandKey(ctx->rk, key32, 8, 14); }

// The round count must match the one used at Init. Zero blocks does nothing, and out may equal in
// because each block is loaded before it is stored.
void Aes128Encrypt(const Aes128Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < blocks; ++i) AesEncryptBlock(ctx->rk, 10, out + 16 * i, in + 16 * i);
}
void Aes128Decrypt(const Aes128Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < blocks; ++i) AesDecryptBlock(ctx->rk, 10, out + 16 * i, in + 16 * i);
}
void Aes192Encrypt(const Aes192Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < blocks; ++i) AesEncryptBlock(ctx->rk, 12, out + 16 * i, in + 16 * i);
}
void Aes192Decrypt(const Aes192Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < blocks; ++i) AesDecryptBlock(ctx->rk, 12, out + 16 * i, in + 16 * i);
}
void Aes256Encrypt(const Aes256Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < blocks; ++i) AesEncryptBlock(ctx->rk, 14, out + 16 * i, in + 16 * i);
}
void Aes256Decrypt(const Aes256Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < blocks; ++i) AesDecryptBlock(ctx->rk, 14, out + 16 * i, in + 16 * i);
}

Aes256BlockEncryptor::Aes256BlockEncryptor(const unsigned char key[AES256_KEYSIZE]) { Aes256Init(&m_ctx, key); }

void Aes256BlockEncryptor::Encrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const
{
    Aes256Encrypt(&m_ctx, 1, out, in);
}

Aes256BlockDecryptor::Aes256BlockDecryptor(const unsigned char key[AES256_KEYSIZE]) { Aes256Init(&m_ctx, key); }

void Aes256BlockDecryptor::Decrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const
{
    Aes256Decrypt(&m_ctx, 1, out, in);
}

Aes256CbcEncryptor::Aes256CbcEncryptor(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE],
                                       bool pad)
    : m_pad(pad)
{
    Aes256Init(&m_cipher, key);
    std::memcpy(m_iv, iv, AES_BLOCKSIZE);
}

// m_cipher wipes its round keys in its own destructor, so only the IV remains.
Aes256CbcEncryptor::~Aes256CbcEncryptor() { WipeMemory(m_iv, sizeof(m_iv)); }

int Aes256CbcEncryptor::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (size <= 0 || !data || !out || (!m_pad && size % AES_BLOCKSIZE != 0)) return 0;
    unsigned char chain[AES_BLOCKSIZE];
    // Chaining works on a copy, so m_iv stays intact and the next call starts from the same IV.
    std::memcpy(chain, m_iv, AES_BLOCKSIZE);
    int written = 0;
    for (; written + AES_BLOCKSIZE <= size; written += AES_BLOCKSIZE) {
        for (int i = 0; i < AES_BLOCKSIZE; ++i) chain[i] ^= data[written + i];
        Aes256Encrypt(&m_cipher, 1, out + written, chain);
        std::memcpy(chain, out + written, AES_BLOCKSIZE);
    }
    if (m_pad) {
        // The tail, then 16 - r bytes of value 16 - r (a whole block of 16 when r is 0).
        const int r = size % AES_BLOCKSIZE;
        // For size 20, written is 16 and r is 4: four tail bytes and twelve bytes of value 12 are
        // XORed in, and 32 is returned. So out needs more room than size.
        for (int i = 0; i < r; ++i) chain[i] ^= data[written + i];
        for (int i = r; i < AES_BLOCKSIZE; ++i) chain[i] ^= static_cast<unsigned char>(AES_BLOCKSIZE - r);
        Aes256Encrypt(&m_cipher, 1, out + written, chain);
        written += AES_BLOCKSIZE;
    }
    // With padding, chain still holds the last plaintext block XORed with the ciphertext block
    // before it, or with the IV.
    WipeMemory(chain, sizeof(chain));
    return written;
}

Aes256CbcDecryptor::Aes256CbcDecryptor(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE],
                                       bool pad)
    : m_pad(pad)
{
    Aes256Init(&m_cipher, key);
    std::memcpy(m_iv, iv, AES_BLOCKSIZE);
}

Aes256CbcDecryptor::~Aes256CbcDecryptor() { WipeMemory(m_iv, sizeof(m_iv)); }

int Aes256CbcDecryptor::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (!data || size <= 0 || !out || size % AES_BLOCKSIZE != 0) return 0;
    const unsigned char* previous = m_iv;
    for (int pos = 0; pos < size; pos += AES_BLOCKSIZE) {
        Aes256Decrypt(&m_cipher, 1, out + pos, data + pos);
        for (int i = 0; i < AES_BLOCKSIZE; ++i) out[pos + i] ^= previous[i];
        // This is a pointer into data, not a copy: writing out over data would destroy the
        // ciphertext the next block needs.
        previous = data + pos;
    }
    if (!m_pad) return size;

    // Padding check without branches on the decrypted bytes.
    uint32_t p = out[size - 1];
    // Unsigned wraparound sets the top bit in just these cases: p = 0 gives 0xffffffff and p = 17
    // gives 16 - 17, while 1 to 16 leave it clear.
    uint32_t bad = ((p - 1) >> 31) | ((16 - p) >> 31); // p == 0 or p > 16
    p &= bad - 1;                                       // a bad p counts as 0 below
    // Bit k is set for the last p bytes. The loop counter never meets p, so the
    // compiler cannot turn p into part of the loop's exit test.
    const uint32_t padding_bytes = (1u << p) - 1;
    for (int k = 0; k < AES_BLOCKSIZE; ++k) {
        // The XOR is at most 255, so negating it sets the top bit unless it is zero. All sixteen
        // bytes are visited whatever p is.
        const uint32_t differs = (0u - (out[size - 1 - k] ^ p)) >> 31;
        bad |= (padding_bytes >> k) & differs;
    }
    // bad is 0 or 1, so the mask is all ones or zero. Size 32 ending in twelve bytes of 12 gives
    // 20. A lone block of sixteen 16s gives 0, just like bad padding.
    return static_cast<int>((static_cast<uint32_t>(size) - p) & (bad - 1));
}
