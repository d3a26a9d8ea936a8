// The settings window on Linux: there is no window system the host's parent
// handle could belong to yet, so no window is made.
#include "module/module_state.h"
#include "tessivar/tessivar.h"

extern "C" TESSIVAR_API TessivarWindow TESSIVAR_CALL CreateSettingsWindow(TessivarWindow, int32_t *) {
    tv::ModuleStateScope scope;
    return nullptr;
}
