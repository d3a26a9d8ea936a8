#include "plugin/settings_store.h"

#include "platform/text.h"
#include "presets/persistence.h"

namespace tv {

namespace {

const tchar *const kKeys[] = {TV_TEXT("Pitch"), TV_TEXT("Base"), TV_TEXT("ExcType"), TV_TEXT("ExcLen")};
const tchar kTypes[] = TV_TEXT("INT INT INT INT");
const tchar *const kAnalysisKey[] = {TV_TEXT("Analysis")};
const tchar kAnalysisType[] = TV_TEXT("INT");

int32_t AnalysisOf(int32_t value) {
    return value == TESSIVAR_ANALYSIS_ROBUST ? TESSIVAR_ANALYSIS_ROBUST : TESSIVAR_ANALYSIS_DESIGN;
}

}  // namespace

void LoadSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                  const enXml *element, EffectInstance *instance) {
    int32_t analysis = instance->Analysis;
    LoadParameters(fileName, section, root, element, kKeys, kTypes, &instance->Pitch, &instance->Base,
                   &instance->ExcType, &instance->ExcLen);
    LoadParameters(fileName, section, root, element, kAnalysisKey, kAnalysisType, &analysis);
    instance->Analysis = static_cast<uint8_t>(AnalysisOf(analysis));
}

int32_t SaveSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                     enXml *element, const EffectInstance *instance) {
    // The persistence takes variables by address for both directions; saving
    // only reads them.
    EffectInstance *values = const_cast<EffectInstance *>(instance);
    if (!SaveParameters(fileName, section, root, element, kKeys, kTypes, &values->Pitch, &values->Base,
                        &values->ExcType, &values->ExcLen))
        return 0;
    // The default analysis is written only over a key already there, so a
    // store that never held a robust preset stays as hosts have always
    // written it, and one that did never keeps a stale "robust".
    int32_t analysis = AnalysisOf(instance->Analysis);
    int32_t stored = -1;
    LoadParameters(fileName, section, root, element, kAnalysisKey, kAnalysisType, &stored);
    if (analysis == TESSIVAR_ANALYSIS_DESIGN && stored == -1) return 1;
    return SaveParameters(fileName, section, root, element, kAnalysisKey, kAnalysisType, &analysis);
}

}  // namespace tv
