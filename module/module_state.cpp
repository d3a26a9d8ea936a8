#include "module/module_state.h"

namespace tv {

namespace {
// Constant-initialised, so it is ready before any static constructor runs
// (the application object registers itself here from its own).
ModuleState g_state;

void StartModule() {
    // Start-up reports nothing: a failure leaves the library on its own resources.
    try {
        if (g_state.application) g_state.application->InitInstance();
    } catch (...) {
    }
}
}  // namespace

Application::Application() { g_state.application = this; }

Application::~Application() {
    if (g_state.application == this) g_state.application = nullptr;
}

bool Application::InitInstance() { return true; }

ModuleState &LibraryModuleState() { return g_state; }

ModuleHandle OwnModule() {
    static const ModuleHandle own = detail::FindOwnModule();
    return own;
}

ModuleState *CurrentModuleState() { return static_cast<ModuleState *>(detail::CurrentStateSlot()); }

ModuleHandle CurrentResourceModule() {
    const ModuleState *state = CurrentModuleState();
    if (!state) state = &g_state;
    return state->resourceModule ? state->resourceModule : OwnModule();
}

void SetResourceModule(ModuleHandle module) { g_state.resourceModule = module; }

void EnsureModuleStarted() { detail::RunOnce(&StartModule); }

ModuleStateScope::ModuleStateScope() : previous_(detail::CurrentStateSlot()) {
    detail::SetCurrentStateSlot(&g_state);
    EnsureModuleStarted();
}

ModuleStateScope::~ModuleStateScope() { detail::SetCurrentStateSlot(previous_); }

}  // namespace tv
