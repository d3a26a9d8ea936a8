// The library's application object: started once, it lets "Language.ini" in
// the data folder choose a library the user-interface resources come from.
#ifndef TESSIVAR_MODULE_PLUGIN_APP_H
#define TESSIVAR_MODULE_PLUGIN_APP_H

#include "module/module_state.h"

class CPluginApp : public tv::Application {
public:
    bool InitInstance() override;
};

// Loads the library named by "Path" in section "Language" of "Language.ini"
// and makes it the first place resources are looked up; nothing changes when
// there is no such file, key or loadable library. The library stays loaded.
void LoadLanguageResources();

// The one application object.
CPluginApp &PluginApp();

#endif
