// The profile-file and registry forms of the typed variables.
//
// The platform's profile and registry services are not in this build yet:
// nothing is read from these stores, and saving to them reports failure.
#include "presets/parameter_list.h"

namespace tv::presets {

void LoadProfile(const tchar *, const tchar *, const VariableList &) {}
bool SaveProfile(const tchar *, const tchar *, const VariableList &) { return false; }
void LoadRegistry(TessivarRegistryRoot, const tchar *, const VariableList &) {}
bool SaveRegistry(TessivarRegistryRoot, const tchar *, const VariableList &) { return false; }

}  // namespace tv::presets
