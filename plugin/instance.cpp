// Creating, copying, describing and releasing instances.
#include <cstdlib>
#include <cstring>

#include "module/module_state.h"
#include "plugin/settings_store.h"
#include "plugin/stream.h"
#include "tessivar/tessivar.h"

namespace {

// Creates, copies, describes and releases the EffectInstance a host works with. Instances built
// from a store go through Create, which sets defaults and lets LoadSettings write over them. They
// start without an engine; OpenStream attaches one that the instance then owns, so Free destroys
// the stream before giving back the memory.
const tessivar_char kName[] = {'T', 'e', 's', 's', 'i', 'v', 'a', 'r', 0};
const tessivar_char kVendor[] = {'S', 'o', 'r', 'v', 'a', 'n', 'e', 0};
constexpr uint32_t kVersion = 0x00050000;

void ClearLanes(EffectInstance *instance) {
    std::memset(instance->InputLanes, 0, sizeof instance->InputLanes);
    std::memset(instance->OutputLanes, 0, sizeof instance->OutputLanes);
}

// Builds a new instance: defaults, then whatever the named store holds.
int32_t Create(const tessivar_char *fileName, const tessivar_char *section, TessivarRegistryRoot root,
               const enXml *element, EffectInstance **out) {
    if (!out) return 0;
    // Zeroed memory gives a null Engine, a null callback and Analysis 0, the design analysis that
    // LoadSettings starts from.
    EffectInstance *instance = static_cast<EffectInstance *>(std::calloc(1, sizeof(EffectInstance)));
    if (!instance) return 0;
    // The defaults must be in place before LoadSettings, which leaves a value alone when the store
    // lacks its key. A Pitch of 100 later becomes an engine ratio of 100 / 100.0 = 1.0.
    instance->Pitch = 100;
    instance->Base = 400;
    instance->ExcType = 2;
    instance->ExcLen = 20;
    tv::LoadSettings(fileName, section, root, element, instance);
    instance->BlockPosition = 0;
    *out = instance;
    return 1;
}

}  // namespace

extern "C" {

TESSIVAR_API int32_t TESSIVAR_CALL Initialize(const tessivar_char *fileName, const tessivar_char *section,
                                              TessivarRegistryRoot registryRoot, EffectInstance **out) {
    tv::ModuleStateScope scope;
    return Create(fileName, section, registryRoot, nullptr, out);
}

TESSIVAR_API int32_t TESSIVAR_CALL LoadPreset(const tessivar_char *fileName, const tessivar_char *section,
                                              TessivarRegistryRoot registryRoot, EffectInstance **out) {
    // Builds a new instance each time; one the caller already holds is not updated.
    return Initialize(fileName, section, registryRoot, out);
}

TESSIVAR_API int32_t TESSIVAR_CALL InitializeXml(const enXml *element, EffectInstance **out) {
    tv::ModuleStateScope scope;
    return Create(nullptr, nullptr, nullptr, element, out);
}

TESSIVAR_API int32_t TESSIVAR_CALL CopySettings(EffectInstance **out, const EffectInstance *source) {
    tv::ModuleStateScope scope;
    if (!out || !source) return 0;
    EffectInstance *copy = static_cast<EffectInstance *>(std::malloc(sizeof(EffectInstance)));
    if (!copy) return 0;
    std::memcpy(copy, source, sizeof(EffectInstance));
    // The memcpy also duplicated the source's engine pointer. Keeping it would make both instances
    // delete the same engine, so the copy needs its own OpenStream before it can process.
    copy->Engine = nullptr;
    copy->BlockPosition = 0;
    ClearLanes(copy);
    *out = copy;
    return 1;
}

TESSIVAR_API void TESSIVAR_CALL Free(EffectInstance *instance) {
    tv::ModuleStateScope scope;
    if (!instance) return;
    tv::DestroyStream(instance);
    std::free(instance);
}

TESSIVAR_API int32_t TESSIVAR_CALL PlugInInfo(PlugInInfoRecord *info) {
    tv::ModuleStateScope scope;
    // The caller must fill in Size beforehand; on a mismatch the record stays untouched.
    if (!info || info->Size != sizeof(PlugInInfoRecord)) return 0;
    info->Reserved0 = 0;
    info->Name = kName;
    info->Vendor = kVendor;
    info->Version = kVersion;
    info->Reserved1 = 1;
    return 1;
}

TESSIVAR_API int32_t TESSIVAR_CALL SetStreamCallBack(StreamCallBack callback, uintptr_t user,
                                                     EffectInstance *instance) {
    tv::ModuleStateScope scope;
    if (!instance) return 0;
    // A null callback is accepted, and ProcessStream then produces no frames.
    instance->CallBack = callback;
    instance->CallBackUser = user;
    return 1;
}

}  // extern "C"
