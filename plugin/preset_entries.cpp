// Saving an instance's settings to a preset store.
#include "module/module_state.h"
#include "plugin/settings_store.h"
#include "tessivar/tessivar.h"

extern "C" {

TESSIVAR_API int32_t TESSIVAR_CALL SavePreset(const tessivar_char *fileName, const tessivar_char *section,
                                              TessivarRegistryRoot registryRoot, EffectInstance *instance) {
    tv::ModuleStateScope scope;
    // A registry store without a key path would write the values straight
    // under the root; like a profile file without a section, it is refused.
    if (!instance || (registryRoot && !section)) return 0;
    return tv::SaveSettings(fileName, section, registryRoot, nullptr, instance);
}

TESSIVAR_API int32_t TESSIVAR_CALL SavePresetXml(enXml *element, EffectInstance *instance) {
    tv::ModuleStateScope scope;
    if (!instance) return 0;
    return tv::SaveSettings(nullptr, nullptr, nullptr, element, instance);
}

}  // extern "C"
