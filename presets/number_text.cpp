#include "presets/number_text.h"

#include <charconv>

namespace tv {

namespace {

tstring Widen(const char *first, const char *last) {
    tstring out;
    out.reserve(static_cast<std::size_t>(last - first));
    for (const char *p = first; p != last; ++p) out.push_back(static_cast<tchar>(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace

tstring IntText(int32_t value) {
    char buffer[16];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Widen(buffer, r.ptr);
}

// to_chars never consults the locale, unlike printf, so a host that sets a
// locale with a decimal comma still gets files every build can read.
tstring DoubleText(double value) {
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return Widen(buffer, r.ptr);
}

}  // namespace tv
