// Module services on Windows.
#include <windows.h>

#include "module/module_state.h"

namespace tv::detail {

namespace {
// A plain Win32 slot rather than thread_local: the compiler's emulated TLS
// keeps per-thread blocks whose clean-up would outlive an unloaded library.
struct StateSlot {
    DWORD index = TlsAlloc();
    ~StateSlot() {
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    }
};
StateSlot g_slot;

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CallOnce(PINIT_ONCE, PVOID function, PVOID *) {
    reinterpret_cast<void (*)()>(function)();
    return TRUE;
}
}  // namespace

void *CurrentStateSlot() { return g_slot.index == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(g_slot.index); }

void SetCurrentStateSlot(void *state) {
    if (g_slot.index != TLS_OUT_OF_INDEXES) TlsSetValue(g_slot.index, state);
}

void RunOnce(void (*function)()) {
    InitOnceExecuteOnce(&g_once, &CallOnce, reinterpret_cast<PVOID>(function), nullptr);
}

ModuleHandle FindOwnModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&FindOwnModule), &self);
    return self;
}

ModuleHandle LoadResourceLibrary(const tchar *path) {
    // Mapped as an image for its resources only: none of its code runs (no
    // DllMain, no imports resolved), so a file planted in the shared data
    // folder can change texts at most, never run code in the host.
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

}  // namespace tv::detail
