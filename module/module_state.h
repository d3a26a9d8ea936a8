// The library's module state: which module user-interface resources are taken
// from (the language library once one is loaded, else the library itself) and
// the one-time start-up of the application object. Every entry point makes
// the library's own state current for the duration of the call and restores
// the caller's on return; the first one to do so also runs the start-up.
#ifndef TESSIVAR_MODULE_MODULE_STATE_H
#define TESSIVAR_MODULE_MODULE_STATE_H

#include "platform/text.h"

namespace tv {

// A loaded module: an HMODULE on Windows, a dlopen handle on Linux.
using ModuleHandle = void *;

// The application object. Constructing it registers it with the library's
// module state; its start-up (InitInstance) runs once, before the first entry
// point does its work.
class Application {
public:
    Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;
    virtual ~Application();
    // True lets the library be used; the default start-up does nothing more.
    virtual bool InitInstance();
};

struct ModuleState {
    // Where resources are looked up first; null means the library itself.
    ModuleHandle resourceModule = nullptr;
    // The application object, registered by its constructor.
    Application *application = nullptr;
};

// The library's one module state.
ModuleState &LibraryModuleState();
// The module holding this code (the DLL, or the program it is linked into).
ModuleHandle OwnModule();
// The module resources are looked up in first: the current state's resource
// module, or the library itself when none is set.
ModuleHandle CurrentResourceModule();
// Makes `module` (null: the library itself) the first place to look for resources.
void SetResourceModule(ModuleHandle module);
// Runs the application object's start-up unless it has run already. Start-up
// is deferred from the loading of the library to the first entry point so
// that none of it (shell folders, profile files, loading the language
// library) runs under the system loader's lock.
void EnsureModuleStarted();

class ModuleStateScope {
public:
    ModuleStateScope();
    ~ModuleStateScope();
    ModuleStateScope(const ModuleStateScope &) = delete;
    ModuleStateScope &operator=(const ModuleStateScope &) = delete;

private:
    void *previous_;
};

// The state current on the calling thread, or null outside every scope.
ModuleState *CurrentModuleState();

namespace detail {
// Thread-local storage of the current state, per backend.
void *CurrentStateSlot();
void SetCurrentStateSlot(void *state);
ModuleHandle FindOwnModule();
// Calls `function` once per process; later callers wait until it has returned.
void RunOnce(void (*function)());
// Loads a library for its resources only; null when it cannot be loaded.
ModuleHandle LoadResourceLibrary(const tchar *path);
}  // namespace detail

}  // namespace tv

#endif
