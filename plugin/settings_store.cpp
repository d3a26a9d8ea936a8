#include "plugin/settings_store.h"

#include "platform/text.h"
#include "presets/persistence.h"

namespace tv {

namespace {

const tchar *const kKeys[] = {TV_TEXT("Pitch"), TV_TEXT("Base"), TV_TEXT("ExcType"), TV_TEXT("ExcLen")};
const tchar kTypes[] = TV_TEXT("INT INT INT INT");

}  // namespace

void LoadSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                  const enXml *element, int32_t *settings) {
    LoadParameters(fileName, section, root, element, kKeys, kTypes, &settings[0], &settings[1], &settings[2],
                   &settings[3]);
}

int32_t SaveSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                     enXml *element, const int32_t *settings) {
    // The persistence takes variables by address for both directions; saving
    // only reads them.
    int32_t *values = const_cast<int32_t *>(settings);
    return SaveParameters(fileName, section, root, element, kKeys, kTypes, &values[0], &values[1], &values[2],
                          &values[3]);
}

}  // namespace tv
