// UTF-16 text as the plug-in's boundary carries it: wchar_t on Windows,
// char16_t elsewhere. Helpers for the few conversions the library needs.
#ifndef TESSIVAR_PLATFORM_TEXT_H
#define TESSIVAR_PLATFORM_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#if defined(_WIN32)
#define TV_TEXT(s) L##s
#else
#define TV_TEXT(s) u##s
#endif

namespace tv {

// The same code unit as the public boundary's tessivar_char.
#if defined(_WIN32)
using tchar = wchar_t;
#else
using tchar = char16_t;
#endif
using tstring = std::basic_string<tchar>;
using tstring_view = std::basic_string_view<tchar>;

// Length of a zero-terminated text; 0 for null.
std::size_t TextLength(const tchar *text);
// Case-insensitive comparison in the manner of _wcsicmp: code units are
// compared after folding A-Z (and the Latin-1 and basic Cyrillic capitals) to
// lower case. <0, 0 or >0.
int CompareNoCase(const tchar *a, const tchar *b);
// UTF-8 <-> UTF-16. Invalid input is replaced by U+FFFD, never rejected.
tstring FromUtf8(std::string_view text);
std::string ToUtf8(tstring_view text);
std::string ToUtf8(const tchar *text);

}  // namespace tv

#endif
