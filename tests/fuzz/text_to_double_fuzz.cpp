// TextToDouble against the C library's strtod, which reads numbers the way
// the host's atof does in the "C" locale: white space, a sign, decimal digits
// with a point and an exponent. Each input byte is one character (bytes from
// 0x80 up are characters outside ASCII); a zero byte ends the text.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessivar/xml.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kTarget = "text_to_double";

// The number atof would read from the first 99 characters, whose non-ASCII
// characters end the number as their ANSI form '?' does.
double Expected(const tessivar_char *text) {
    char ansi[100] = {};
    for (size_t i = 0; i < 99 && text[i]; ++i) ansi[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    const char *p = ansi;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char *number = p;
    if (*p == '+' || *p == '-') ++p;
    // strtod also reads "inf", "nan" and hexadecimal numbers; atof reads none.
    const bool digits = (*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9');
    if (!digits) return 0.0;
    std::string text8(number);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) text8.resize(static_cast<size_t>(p + 1 - number));
    return std::strtod(text8.c_str(), nullptr);
}

std::string Describe(const std::string &input, double expected, double got) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, ": expected %.17g, got %.17g", expected, got);
    return "text \"" + fuzz::Shown(input) + "\"" + numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::basic_string<tessivar_char> text;
    for (size_t i = 0; i < size && data[i]; ++i) text.push_back(data[i]);

    const double expected = Expected(text.c_str());
    const double got = TextToDouble(text.c_str());
    // Below the normal range the C library may keep a subnormal value, which
    // the host's atof gives as well as 0; either is a faithful reading.
    const bool subnormal = expected != 0.0 && std::fabs(expected) < DBL_MIN;
    const bool same = std::memcmp(&expected, &got, sizeof got) == 0 ||
                      (subnormal && got == 0.0 && std::signbit(got) == std::signbit(expected));
    FUZZ_CHECK(kTarget, same, Describe(input, expected, got));
    return 0;
}
