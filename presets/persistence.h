// Typed variables moved between memory and a preset store: an XML element, a
// registry key or a profile file section.
//
// A call describes its variables by a key table (entry i names variable i)
// and a type string of keywords separated by single blanks (keyword i is the
// type of variable i), followed by one address per keyword. Keywords, in any
// letter case:
//
//   "INT", "UINT", "DWORD"  int32_t*       signed decimal text; registry:
//                                           REG_NONE, the four bytes
//   "FLOAT"                 float*         six significant digits ("%g");
//                                           registry: REG_NONE, four bytes
//   "DOUBLE"                double*        six significant digits; registry:
//                                           REG_NONE, eight bytes
//   "STRING"                tstring*       the text; registry: REG_SZ
//   "LSS"                   LssBlock*      "SIZE_LSS_" + key holds the byte
//                                           count, "DATA_LSS_" + key the
//                                           bytes; registry: one REG_BINARY
//                                           value under the key itself
//
// Any other token, the empty one between two blanks included, uses up its key
// and its address and moves nothing; a blank at the end adds no token. Only
// the first 1023 characters of the type string count.
//
// The store is chosen by what is given: an element, else a nonzero registry
// root (section = the key path below it), else a file name (section = the
// section in that profile file); given none, nothing is read or written.
#ifndef TESSIVAR_PRESETS_PERSISTENCE_H
#define TESSIVAR_PRESETS_PERSISTENCE_H

#include <cstdint>

#include "platform/text.h"
#include "tessivar/tessivar.h"
#include "tessivar/xml.h"

namespace tv {

// The variable of an "LSS" keyword. Loading stores a new block from new[],
// zero-filled before the store's bytes are copied in; the caller owns it
// (delete[]). A block already in the record is overwritten, not released.
// A negative byteCount counts as 0.
struct LssBlock {
    int32_t byteCount;
    unsigned char *bytes;
};

// Loads over the values already in the variables; whatever the store lacks
// keeps its value, except that a "STRING" missing from a profile file
// becomes empty and an "LSS" missing from a profile file becomes an empty new
// block (from an element: null, count 0). Reports nothing.
void LoadParameters(const tchar *fileName, const tchar *section, TessivarRegistryRoot registryRoot,
                    const enXml *element, const tchar *const *keyTable, const tchar *typeString, ...);

// Saves the variables; returns 1, or 0 when the store could not take them:
// the registry key cannot be opened or created (nothing is written), or a
// registry or profile write failed, or a profile store is named without a
// section.
int32_t SaveParameters(const tchar *fileName, const tchar *section, TessivarRegistryRoot registryRoot,
                       enXml *element, const tchar *const *keyTable, const tchar *typeString, ...);

}  // namespace tv

#endif
