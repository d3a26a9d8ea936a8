// Moving an instance's four settings into and out of the preset stores.
#ifndef TESSIVAR_PLUGIN_SETTINGS_STORE_H
#define TESSIVAR_PLUGIN_SETTINGS_STORE_H

#include <cstdint>

#include "tessivar/tessivar.h"

namespace tv {

// `settings` points at the four settings Pitch, Base, ExcType, ExcLen.

// Loads over the values already in `settings` from the store that the
// arguments name (element, else registry root and key path, else file and
// section); whatever the store lacks keeps its value. Reports nothing.
void LoadSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                  const enXml *element, int32_t *settings);

// Saves the four values at `settings` to the store the arguments name.
// Returns 1, or 0 when the store could not take them (a registry key that
// cannot be opened or created, a failed write).
int32_t SaveSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                     enXml *element, const int32_t *settings);

}  // namespace tv

#endif
