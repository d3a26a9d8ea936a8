#include "plugin/settings_store.h"

#include <cstdint>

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

// "Analysis" is this plug-in's own key, so its text is read strictly: only
// "1" is the robust analysis and any other text the design's, where the
// integer reader of the four settings would take "1;c" or 4294967297 as 1.
// The registry holds it as four bytes, exactly 1 or not. A store without the
// key leaves `current` as it is.
int32_t LoadAnalysis(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                     const enXml *element, int32_t current) {
    if (!element && root) {
        int32_t value = current;
        LoadParameters(fileName, section, root, element, kAnalysisKey, kAnalysisType, &value);
        return AnalysisOf(value);
    }
    if (!element && !(fileName && section)) return current;
    // Text no store can hold stands for a missing value: an XML element
    // leaves a missing one as it was, a profile gives an empty text for it,
    // and there the integer reader tells a missing key from an empty one.
    const tstring absent(1, tchar(1));
    tstring text = absent;
    LoadParameters(fileName, section, root, element, kAnalysisKey, TV_TEXT("STRING"), &text);
    if (element && text == absent) return current;
    if (!element && text.empty()) {
        int32_t probe = INT32_MIN;
        LoadParameters(fileName, section, root, element, kAnalysisKey, kAnalysisType, &probe);
        if (probe == INT32_MIN) return current;
    }
    return text == TV_TEXT("1") ? TESSIVAR_ANALYSIS_ROBUST : TESSIVAR_ANALYSIS_DESIGN;
}

}  // namespace

void LoadSettings(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
                  const enXml *element, EffectInstance *instance) {
    LoadParameters(fileName, section, root, element, kKeys, kTypes, &instance->Pitch, &instance->Base,
                   &instance->ExcType, &instance->ExcLen);
    instance->Analysis =
        static_cast<uint8_t>(LoadAnalysis(fileName, section, root, element, AnalysisOf(instance->Analysis)));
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
