#include "plugin/settings_store.h"

namespace tv {

// Preset stores are not wired in yet: the defaults stand.
void LoadSettings(const tessivar_char *, const tessivar_char *, TessivarRegistryRoot, const enXml *, int32_t *) {}

}  // namespace tv
