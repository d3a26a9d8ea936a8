/*
 * The static object registers itself through its base constructor, so the deferred start-up
 * reaches InitInstance here, which loads the language library before calling the base.
 */
#include "module/plugin_app.h"

#include "module/data_folder.h"
#include "module/module_state.h"
#include "platform/profile.h"

namespace {
CPluginApp theApp;
}

bool CPluginApp::InitInstance() {
    LoadLanguageResources();
    return Application::InitInstance();
}

CPluginApp &PluginApp() { return theApp; }

void LoadLanguageResources() {
    const tv::tstring file = tv::DataFolderPath(TV_TEXT("Language.ini"), nullptr, nullptr);
    if (file.empty()) return;
    tv::tchar path[260] = {};
    tv::platform::GetPrivateProfileString(TV_TEXT("Language"), TV_TEXT("Path"), TV_TEXT(""), path, 260,
                                          file.c_str());
    // A missing file, section or key yields the empty default, which leaves the resource module as
    // it was.
    if (!path[0]) return;
    if (tv::ModuleHandle library = tv::detail::LoadResourceLibrary(path)) tv::SetResourceModule(library);
}
