// The settings window's entry point.
#include <windows.h>
#include <commctrl.h>

#include "module/module_state.h"
#include "tessivar/tessivar.h"
#include "ui/win32/plugin_dlg.h"

extern "C" TESSIVAR_API TessivarWindow TESSIVAR_CALL CreateSettingsWindow(TessivarWindow parent, int32_t *value) {
    tv::ModuleStateScope scope;
    // A child window needs its parent, and the slider a value to edit.
    if (!parent || !value) return nullptr;
    // The slider is the system's trackbar; its class must be registered
    // before a template that names it can be instantiated.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    return CPluginDlg::Create(static_cast<HWND>(parent), value);
}
