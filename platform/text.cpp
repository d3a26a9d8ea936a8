/*
 * Measures and compares zero-terminated UTF-16 text and converts text between UTF-8 and UTF-16.
 * The two converters that return a bool do the work and tell of a refusal; the overloads that
 * return a string call them and drop that result, so there a refusal looks like an empty text.
 * Both converters clear the output on entry and again on refusal, so no half-converted text is
 * left behind.
 */
#include "platform/text.h"

namespace tv {

std::size_t TextLength(const tchar *text) {
    if (!text) return 0;
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

namespace {
unsigned FoldCase(unsigned c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xD7, the multiplication sign, lies among the capitals without being one; adding 32 would
    // make it equal to 0xF7, the division sign.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1 capitals
    if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic А-Я
    if (c >= 0x400 && c <= 0x40F) return c + 80;                // Cyrillic Ѐ-Џ
    return c;
}
}  // namespace

int CompareNoCase(const tchar *a, const tchar *b) {
    for (;; ++a, ++b) {
        const unsigned ca = FoldCase(static_cast<unsigned>(*a) & 0xFFFF);
        const unsigned cb = FoldCase(static_cast<unsigned>(*b) & 0xFFFF);
        // The folded values decide the order, so '_' (0x5F) comes before 'A', which counts as
        // 0x61. A text that ends first has 0 here and is the smaller.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

bool FromUtf8(std::string_view s, tstring &out, std::size_t *errorAt) {
    out.clear();
    // UTF-16 needs no more units than UTF-8 has bytes (four bytes give two units), so this room is
    // enough.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<tchar>(lead));
            ++i;
            continue;
        }
        // The sequence's length, its lead's bits and the least value it may
        // hold (anything less is an overlong form). A continuation byte or
        // 0xF8 .. 0xFF leads nothing.
        std::size_t extra = 0;
        char32_t cp = 0, least = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, least = 0x10000;
        }
        // i is below the size, so the subtraction cannot wrap; the lead and all its continuation
        // bytes must be there.
        bool ok = extra > 0 && s.size() - i > extra;
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // C0 80 decodes to 0, below its least value 0x80, and F4 90 80 80 to 0x110000: both are
        // refused. The offset given is the lead's, even when a later byte is the wrong one.
        if (!ok || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.clear();
            if (errorAt) *errorAt = i;
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower
            // ten, 0x200, give 0xDE00.
            out.push_back(static_cast<tchar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<tchar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<tchar>(cp));
        }
        i += extra + 1;
    }
    return true;
}

bool ToUtf8(tstring_view s, std::string &out) {
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = static_cast<char32_t>(s[i]) & 0xFFFF;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // At the end of the text 0 takes the partner's place and fails the range test below.
            const char32_t low = i + 1 < s.size() ? static_cast<char32_t>(s[i + 1]) & 0xFFFF : 0;
            if (cp > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
                out.clear();
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

tstring FromUtf8(std::string_view text) {
    tstring out;
    FromUtf8(text, out);
    return out;
}

std::string ToUtf8(tstring_view text) {
    std::string out;
    ToUtf8(text, out);
    return out;
}

// The explicit view selects the overload above; passing the pointer on would call this function
// again.
std::string ToUtf8(const tchar *text) { return text ? ToUtf8(tstring_view(text)) : std::string(); }

}  // namespace tv
