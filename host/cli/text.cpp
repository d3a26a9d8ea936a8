/*
 * Converts each string with a single iconv call in Convert, into a buffer that ToUtf8 and ToUtf16
 * size for the worst case beforehand because Convert does not enlarge it.
 */
#include "host/cli/text.h"

#include <iconv.h>

#include <cstring>
#include <vector>

namespace tvcli {

namespace {

// The plug-in's strings are UTF-16 in the machine's byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const char *const kUtf16 = "UTF-16BE";
#else
// Naming the byte order keeps iconv from putting a byte order mark in front of the text.
const char *const kUtf16 = "UTF-16LE";
#endif

std::string Convert(const char *to, const char *from, const char *bytes, size_t size, size_t room) {
    iconv_t convert = iconv_open(to, from);
    if (convert == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::vector<char> in(bytes, bytes + size);
    std::string out(room, '\0');
    char *inPos = in.data();
    size_t inLeft = in.size();
    char *outPos = &out[0];
    size_t outLeft = out.size();
    // The result is not checked: on a fault iconv stops there, and outLeft still tells how much
    // was written.
    iconv(convert, &inPos, &inLeft, &outPos, &outLeft);
    iconv_close(convert);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::string ToUtf8(const tessivar_char *text) {
    if (!text) return std::string();
    size_t units = 0;
    while (text[units]) ++units;
    // A UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair takes 4 for its two units.
    return Convert("UTF-8", kUtf16, reinterpret_cast<const char *>(text), units * sizeof(tessivar_char),
                   units * 3 + 4);
}

Text16 ToUtf16(const std::string &text) {
    const std::string bytes = Convert(kUtf16, "UTF-8", text.data(), text.size(), text.size() * 2 + 4);
    Text16 out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        tessivar_char c;
        std::memcpy(&c, bytes.data() + i, 2);
        out.push_back(c);
    }
    return out;
}

}  // namespace tvcli
