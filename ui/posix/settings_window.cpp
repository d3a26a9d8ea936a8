// The settings window on Linux: there is no window system the host's parent
// handle could belong to yet, so no window is made.
#include "tessivar/tessivar.h"
#include "ui/module_state.h"

extern "C" TESSIVAR_API TessivarWindow TESSIVAR_CALL CreateSettingsWindow(TessivarWindow, int32_t *) {
    tv::ModuleStateScope scope;
    return nullptr;
}
