// Moving an instance's four settings into and out of the preset stores.
#ifndef TESSIVAR_PLUGIN_SETTINGS_STORE_H
#define TESSIVAR_PLUGIN_SETTINGS_STORE_H

#include <cstdint>

#include "tessivar/tessivar.h"

namespace tv {

// The stored settings of an instance: Pitch, Base, ExcType and ExcLen
// (keys of the same names) and Analysis (key "Analysis": 0 design, 1
// robust). Readers that predate the last key ignore it.

// Loads over the instance's values from the store that the arguments name
// (element, else registry root and key path, else file and section);
// whatever the store lacks keeps its value, and an Analysis other than 0 or
// 1 counts as 0. Reports nothing.
void LoadSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                  const enXml *element, EffectInstance *instance);

// Saves the instance's values to the store the arguments name; "Analysis"
// only when it is robust or the store already has the key. Returns 1, or 0 when the store could not take them (a registry key that
// cannot be opened or created, a failed write).
int32_t SaveSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                     enXml *element, const EffectInstance *instance);

}  // namespace tv

#endif
