// Module services on Linux: dlopen handles stand for modules.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "module/module_state.h"

namespace tv::detail {

namespace {
thread_local void *t_currentState = nullptr;
std::once_flag g_once;
}  // namespace

void *CurrentStateSlot() { return t_currentState; }
void SetCurrentStateSlot(void *state) { t_currentState = state; }

void RunOnce(void (*function)()) { std::call_once(g_once, function); }

ModuleHandle FindOwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&FindOwnModule), &info) && info.dli_fname) {
        if (void *self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) return self;
    }
    // Linked into the program itself.
    return dlopen(nullptr, RTLD_LAZY);
}

ModuleHandle LoadResourceLibrary(const tchar *path) {
    // There are no resources on Linux: the library is loaded and recorded as
    // the place to look first, ready for whatever it is given to provide.
    const std::string file = ToUtf8(path);
    if (file.empty()) return nullptr;
    return dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

}  // namespace tv::detail
