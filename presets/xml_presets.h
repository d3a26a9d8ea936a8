// Keyed values in a preset element: each value is the child element named
// after its key (the first whose name matches without regard to letter
// case), and its attribute "Value" holds the value as text.
#ifndef TESSIVAR_PRESETS_XML_PRESETS_H
#define TESSIVAR_PRESETS_XML_PRESETS_H

#include <cstdint>

#include "platform/text.h"
#include "tessivar/xml.h"

namespace tv {

// Reads: false (0 bytes) when the value element or its "Value" is missing,
// and the output is left as it was. A "Value" that is no number reads as 0
// and still succeeds.
bool ReadValueInt(const enXml &element, const tchar *key, int32_t &value);
bool ReadValueFloat(const enXml &element, const tchar *key, float &value);
bool ReadValueDouble(const enXml &element, const tchar *key, double &value);
bool ReadValueString(const enXml &element, const tchar *key, tstring &value);
// Fills at most `capacity` bytes of `out` from the hexadecimal text; returns
// the count written.
int32_t ReadValueBytes(const enXml &element, const tchar *key, unsigned char *out, int32_t capacity);

// Writes: the value element is found or appended as the last child, and its
// "Value" is replaced or appended. Everything else in the element stays.
void WriteValueInt(enXml &element, const tchar *key, int32_t value);
void WriteValueFloat(enXml &element, const tchar *key, float value);
void WriteValueDouble(enXml &element, const tchar *key, double value);
void WriteValueString(enXml &element, const tchar *key, const tstring &value);
void WriteValueBytes(enXml &element, const tchar *key, const unsigned char *bytes, int32_t count);

}  // namespace tv

#endif
