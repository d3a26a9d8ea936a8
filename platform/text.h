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
// UTF-8 <-> UTF-16, strictly. Ill-formed input is refused, never repaired,
// so that a name can never turn into another name: in UTF-8 a stray or
// missing continuation byte, an overlong form, an encoded surrogate or a
// value past U+10FFFF; in UTF-16 a surrogate without its partner. On
// refusal `out` is empty and `errorAt`, when given, holds the offset (in
// bytes) of the first ill-formed sequence.
bool FromUtf8(std::string_view text, tstring &out, std::size_t *errorAt = nullptr);
bool ToUtf8(tstring_view text, std::string &out);
// The same for texts that are well formed by construction (literals, names
// the system gave): an ill-formed text gives an empty one, not another.
tstring FromUtf8(std::string_view text);
std::string ToUtf8(tstring_view text);
std::string ToUtf8(const tchar *text);

}  // namespace tv

#endif
