// Moving an instance's four settings into and out of the preset stores.
#ifndef TESSIVAR_PLUGIN_SETTINGS_STORE_H
#define TESSIVAR_PLUGIN_SETTINGS_STORE_H

#include <cstdint>

#include "tessivar/tessivar.h"

namespace tv {

// Loads over the values already in `settings` from the store that the
// arguments name (element, else registry root and key path, else file and
// section); whatever the store lacks keeps its value. Reports nothing.
void LoadSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                  const enXml *element, int32_t *settings);

}  // namespace tv

#endif
