#include <script/script.h>

CScript& CScript::AppendPush(std::span<const unsigned char> bytes)
{
    const size_t n = bytes.size();
    if (n < OP_PUSHDATA1) {
        insert(end(), static_cast<unsigned char>(n));
    } else if (n <= 0xff) {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA1));
        insert(end(), static_cast<unsigned char>(n));
    } else if (n <= 0xffff) {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA2));
        const unsigned char len[2] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
        insert(end(), len, len + 2);
    } else {
        insert(end(), static_cast<unsigned char>(OP_PUSHDATA4));
        const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        insert(end(), len, len + 4);
    }
    insert(end(), bytes.begin(), bytes.end());
    return *this;
}
