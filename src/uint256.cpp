#include <uint256.h>

#include <util/strencodings.h>

#include <cassert>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

template <unsigned int BITS>
base_blob<BITS>::base_blob(const std::vector<unsigned char>& vch)
{
    assert(vch.size() == sizeof(m_data));
    std::memcpy(m_data, vch.data(), sizeof(m_data));
}

template <unsigned int BITS>
std::string base_blob<BITS>::ToHex() const
{
    uint8_t reversed[WIDTH];
    for (int i = 0; i < WIDTH; ++i) reversed[i] = m_data[WIDTH - 1 - i];
    return EncodeHex(std::span<const unsigned char>(reversed, WIDTH));
}

template <unsigned int BITS>
void base_blob<BITS>::SetFromHex(const char* text)
{
    SetNull();
    const char* p = text;
    while (IsBlank(*p)) ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const char* digits = p;
    while (HexDigitValue(*p) != -1) ++p;
    // Fill from the least significant end; an over-long run keeps its last digits.
    const char* cur = p;
    int k = 0;
    while (cur > digits && k < WIDTH) {
        --cur;
        uint8_t b = static_cast<uint8_t>(HexDigitValue(*cur));
        if (cur > digits) {
            --cur;
            b |= static_cast<uint8_t>(HexDigitValue(*cur) << 4);
        }
        m_data[k++] = b;
    }
}

template class base_blob<160>;
template class base_blob<256>;

uint256 uint256S(const char* text)
{
    uint256 v;
    v.SetFromHex(text);
    return v;
}

uint256 uint256S(const std::string& text)
{
    return uint256S(text.c_str());
}
