// The one UTF-8 <-> UTF-16 converter: every well-formed text goes both ways
// unchanged, and every ill-formed one is refused, never repaired into
// another text.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

// Runs texts through both conversions and, for bad input, checks what the caller is left with: a
// false result, an emptied output and, from UTF-8, the offset of the fault. Outputs are filled
// beforehand so that a conversion which left them alone would be noticed. The valid texts cover
// every UTF-8 length from one to four bytes.
TEST(TextConversion, WellFormedTextsGoBothWays) {
    const char *const texts[] = {"", "plain ASCII", "Grüße", "€ and ✓", "𝄞 (outside the first plane)", "\x7F\xC2\x80"};
    for (const char *utf8 : texts) {
        tv::tstring utf16;
        ASSERT_TRUE(tv::FromUtf8(utf8, utf16)) << utf8;
        std::string back;
        ASSERT_TRUE(tv::ToUtf8(utf16, back)) << utf8;
        EXPECT_EQ(back, utf8);
    }
    tv::tstring clef;
    // U+1D11E less 0x10000 is 0xD11E. Its upper ten bits are 0x34 and its lower ten 0x11E, which
    // gives 0xD800 + 0x34 = 0xD834 and 0xDC00 + 0x11E = 0xDD1E.
    ASSERT_TRUE(tv::FromUtf8("\xF0\x9D\x84\x9E", clef));
    EXPECT_EQ(clef, tv::tstring({tv::tchar(0xD834), tv::tchar(0xDD1E)})) << "a surrogate pair";
}

// The offset names the first byte of the bad sequence, not the byte that gave it away: E2 82
// followed by "x" is reported at 0, although only the "x" shows that it is broken.
TEST(TextConversion, IllFormedUtf8IsRefusedWhereItStarts) {
    struct Case {
        const char *what;
        std::string bytes;
        size_t at;
    } cases[] = {
        {"a byte that is never UTF-8", "ab\xFF" "cd", 2},
        {"a continuation byte alone", "a\x80", 1},
        {"a sequence cut short", "ab\xC3", 2},
        {"a sequence broken off", "\xE2\x82x", 0},
        {"an overlong slash", "/\xC0\xAF", 1},
        {"an overlong three-byte form", "\xE0\x80\xAF", 0},
        {"an encoded surrogate", "x\xED\xA0\x80", 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", 0},
    };
    for (const Case &c : cases) {
        tv::tstring out = TV_TEXT("left over");
        size_t at = 99;
        EXPECT_FALSE(tv::FromUtf8(c.bytes, out, &at)) << c.what;
        EXPECT_EQ(at, c.at) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_TRUE(tv::FromUtf8(c.bytes).empty()) << c.what << ": no other text in its place";
    }
}

// Covers a high half at the end, a low half first, and a high half before a complete pair. In the
// last, the good pair must not make up for the unit before it.
TEST(TextConversion, UnpairedSurrogatesAreRefused) {
    const tv::tstring cases[] = {
        {tv::tchar('a'), tv::tchar(0xD800)},
        {tv::tchar(0xDC00), tv::tchar('a')},
        {tv::tchar(0xD800), tv::tchar(0xD800), tv::tchar(0xDC00)},
    };
    for (const tv::tstring &text : cases) {
        std::string out = "left over";
        EXPECT_FALSE(tv::ToUtf8(text, out)) << "starting with " << std::hex << unsigned(text[0]);
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
