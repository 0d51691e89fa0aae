/*
 * Checks the Bech32 and Bech32m text codec and the bit regrouping beneath it. Published valid
 * texts go through Bech32Decode and back through Bech32Encode, so one pass covers both directions,
 * while published invalid texts must come back as Encoding::INVALID. The remaining cases build
 * their own input to pin the length limit, letter case, prefix expansion and padding.
 */
#include <bech32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Lower(std::string s)
{
    for (char& c : s) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Valid texts from BIP 173 (Bech32) and BIP 350 (Bech32m).
const std::vector<std::string> VALID_BECH32{
    "A12UEL5L",
    "a12uel5l",
    "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
    "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
    "11"+std::string(82,'q')+"c8247j",
    "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
    "?1ezyfcl",
};

// The text of repeated l has the prefix 1 and then the separator 1. The first of its six checksum
// characters is also an l, so 2 + 83 + 5 gives 90 characters.
const std::vector<std::string> VALID_BECH32M{
    "A1LQFN3A",
    "a1lqfn3a",
    "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
    "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
    "11"+std::string(83,'l')+"udsr8",
    "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
    "?1v759aa",
};

} // namespace

TEST(Bech32Tests, PublishedValidTextsDecodeAndReencode)
{
    for (const auto& [texts, enc] : {std::pair{VALID_BECH32, Encoding::BECH32}, std::pair{VALID_BECH32M, Encoding::BECH32M}}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const Bech32Decoded dec = Bech32Decode(text);
            ASSERT_EQ(dec.encoding, enc);
            EXPECT_EQ(Bech32Encode(enc, dec.hrp, dec.data), Lower(text));
            // The other variant's checksum never matches.
            std::string flipped = text;
            // The data alphabet has no 1, so the last one is the separator even when the prefix
            // contains others. With an empty data part, the character changed here belongs to the
            // checksum itself.
            const size_t pos = flipped.rfind('1');
            flipped[pos + 1] = flipped[pos + 1] == 'q' ? 'p' : 'q';
            EXPECT_EQ(Bech32Decode(flipped).encoding, Encoding::INVALID);
        }
    }
}

TEST(Bech32Tests, PublishedInvalidTextsFail)
{
    // Some leading bytes stand in their own literal because a hex escape would otherwise swallow
    // the digits that follow, such as the 1a of 1axkwrx.
    const std::vector<std::string> invalid{
        // BIP 173
        std::string(" 1nwldj5"), std::string("\x7f") + "1axkwrx", std::string("\x80") + "1eym55h",
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
        "pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", std::string("de1lg7wt") + "\xff",
        "A1G7SGD8", "10a06t8", "1qzzfhee",
        // BIP 350
        std::string(" 1xj0phk"), std::string("\x7f") + "1g6xzxy", std::string("\x80") + "1vctc34",
        "an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4",
        "qyrz8wqd2c9m", "1qyrz8wqd2c9m", "y1b0jsk6g", "lt1igcx5c0", "in1muywd", "mm1crxm3i", "au1s5cgom",
        "M1VUXWEZ", "16plkw9", "1p2gdwpf",
    };
    for (const std::string& text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Bech32Decode(text).encoding, Encoding::INVALID);
        if (text.size() <= BECH32_MAX_LENGTH) {
            EXPECT_EQ(Bech32Decode(text, /*allow_long=*/true).encoding, Encoding::INVALID);
        }
    }
}

TEST(Bech32Tests, LongSwitchLiftsOnlyTheLengthLimit)
{
    // Two prefix letters and the separator take 3 characters and the checksum 6, so 82 values give
    // 91, one above the limit.
    std::vector<uint8_t> values(91 - 3 - 6, 7);
    const std::string text = Bech32Encode(Encoding::BECH32, "ab", values);
    ASSERT_EQ(text.size(), 91u);
    EXPECT_EQ(Bech32Decode(text).encoding, Encoding::INVALID);
    const Bech32Decoded dec = Bech32Decode(text, true);
    EXPECT_EQ(dec.encoding, Encoding::BECH32);
    EXPECT_EQ(dec.data, values);
    // The 84-character prefix case above is invalid only by length.
    const std::string long_hrp = "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx";
    EXPECT_EQ(Bech32Decode(long_hrp, true).encoding, Encoding::BECH32);
}

TEST(Bech32Tests, CaseAndEmptyDataPart)
{
    const Bech32Decoded upper = Bech32Decode("A12UEL5L");
    EXPECT_EQ(upper.hrp, "a");
    EXPECT_TRUE(upper.data.empty());
    EXPECT_EQ(Bech32Decode("a12UEL5L").encoding, Encoding::INVALID);
}

TEST(Bech32Tests, ExpandPrefixAndRegrouping)
{
    // The high three bits of each letter come first, then a zero, then the low five bits: a is 97,
    // which splits into 3 and 1.
    EXPECT_EQ(Bech32ExpandPrefix("ab"), (std::vector<uint8_t>{3, 3, 0, 1, 2}));

    std::vector<uint8_t> five;
    const std::vector<uint8_t> bytes{0xff, 0x01};
    ASSERT_TRUE((ConvertBits<8, 5, true>(five, bytes)));
    // The 16 bits regroup as 11111 11100 00000 1, and four zero bits fill the last group up to
    // 10000.
    EXPECT_EQ(five, (std::vector<uint8_t>{31, 28, 0, 16}));
    std::vector<uint8_t> back;
    ASSERT_TRUE((ConvertBits<5, 8, false>(back, five)));
    EXPECT_EQ(back, bytes);
    // Non-zero padding bits and too many left-over bits are refused.
    back.clear();
    // 17 is 10001, which sets one of the four padding bits. In the next case six groups hold 30
    // bits, leaving 6 after three bytes, more than one whole group.
    EXPECT_FALSE((ConvertBits<5, 8, false>(back, std::vector<uint8_t>{31, 28, 0, 17})));
    back.clear();
    EXPECT_FALSE((ConvertBits<5, 8, false>(back, std::vector<uint8_t>{31, 28, 0, 16, 0, 0})));
}
