#include <uint256.h>

#include <cassert>

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    std::string out(WIDTH * 2, '0');
    for (int i = 0; i < WIDTH; ++i) {
        const uint8_t b = m_data[WIDTH - 1 - i];
        out[2 * i] = HEX_DIGITS[b >> 4];
        out[2 * i + 1] = HEX_DIGITS[b & 0x0f];
    }
    return out;
}

template <unsigned int BITS>
void base_blob<BITS>::SetFromHex(const char* text)
{
    SetNull();
    const char* p = text;
    while (IsBlank(*p)) ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const char* digits = p;
    while (DigitValue(*p) != -1) ++p;
    // Fill from the least significant end; an over-long run keeps its last digits.
    const char* cur = p;
    int k = 0;
    while (cur > digits && k < WIDTH) {
        --cur;
        uint8_t b = static_cast<uint8_t>(DigitValue(*cur));
        if (cur > digits) {
            --cur;
            b |= static_cast<uint8_t>(DigitValue(*cur) << 4);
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
