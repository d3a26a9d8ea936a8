/*
 * Finds the handler for a message by walking linked static tables, from the object's own class up
 * to the root map, whose null base ends the walk.
 */
#include "module/application.h"

#include "module/module_state.h"

namespace tv::ui {

const MessageMap *CmdTarget::GetMessageMap() const {
    static const MessageMap map = {nullptr, nullptr, 0};
    return &map;
}

// The virtual GetMessageMap picks the starting table, so a derived entry hides a base entry for
// the same message.
const MessageMapEntry *CmdTarget::FindHandler(unsigned message) const {
    for (const MessageMap *map = GetMessageMap(); map; map = map->base) {
        for (std::size_t i = 0; i < map->count; ++i) {
            if (map->entries[i].message == message) return &map->entries[i];
        }
    }
    return nullptr;
}

Application::Application() { LibraryModuleState().application = this; }

Application::~Application() {
    ModuleState &state = LibraryModuleState();
    if (state.application == this) state.application = nullptr;
}

const MessageMap *Application::GetMessageMap() const {
    // The qualified call bypasses virtual dispatch, which would lead back into this function.
    static const MessageMap map = {CmdTarget::GetMessageMap(), nullptr, 0};
    return &map;
}

bool Application::InitInstance() { return true; }

}  // namespace tv::ui
