// The variables of one LoadParameters or SaveParameters call, as the type
// string describes them, and the work each store does with them.
#ifndef TESSIVAR_PRESETS_PARAMETER_LIST_H
#define TESSIVAR_PRESETS_PARAMETER_LIST_H

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "presets/persistence.h"

namespace tv::presets {

enum class Kind { None, Int, Float, Double, String, Lss };

// One token of the type string: its type, its key and its variable (null
// for a token that is no keyword).
struct Variable {
    Kind kind;
    const tchar *key;
    void *address;
};

using VariableList = std::vector<Variable>;

// "SIZE_LSS_" + key and "DATA_LSS_" + key, the two entries of an "LSS".
tstring LssSizeKey(const tchar *key);
tstring LssDataKey(const tchar *key);
// Stores a new zero-filled block of `count` bytes (negative: 0) in `block`,
// or a null block with count 0 when it cannot be allocated.
void NewBlock(LssBlock &block, int32_t count);
// The count a block is saved with: 0 for a negative count or no bytes.
int32_t SavedCount(const LssBlock &block);

// The profile-file and registry stores. Saves return false when something
// could not be written (for the registry: when the key cannot be opened or
// created, in which case nothing is written).
void LoadProfile(const tchar *file, const tchar *section, const VariableList &variables);
bool SaveProfile(const tchar *file, const tchar *section, const VariableList &variables);
void LoadRegistry(TessivarRegistryRoot root, const tchar *path, const VariableList &variables);
bool SaveRegistry(TessivarRegistryRoot root, const tchar *path, const VariableList &variables);

}  // namespace tv::presets

#endif
