// A small application-object layer: command targets with a message map, and
// the application object whose start-up the module state runs once.
#ifndef TESSIVAR_MODULE_APPLICATION_H
#define TESSIVAR_MODULE_APPLICATION_H

#include <cstddef>
#include <cstdint>

namespace tv::ui {

class CmdTarget;

// How a message's parameters reach its handler.
enum class HandlerSignature {
    Void,    // void ()
    Scroll,  // void (unsigned code, unsigned position, void *control)
};

using VoidHandler = void (CmdTarget::*)();
using ScrollHandler = void (CmdTarget::*)(unsigned, unsigned, void *);

struct MessageMapEntry {
    unsigned message;
    HandlerSignature signature;
    // The handler of the given signature; the other is null.
    VoidHandler onVoid;
    ScrollHandler onScroll;
};

// One class's handlers, chained to its base class's map.
struct MessageMap {
    const MessageMap *base;
    const MessageMapEntry *entries;
    std::size_t count;
};

template <class T>
MessageMapEntry OnMessage(unsigned message, void (T::*handler)()) {
    return {message, HandlerSignature::Void, static_cast<VoidHandler>(handler), nullptr};
}

template <class T>
MessageMapEntry OnScrollMessage(unsigned message, void (T::*handler)(unsigned, unsigned, void *)) {
    return {message, HandlerSignature::Scroll, nullptr, static_cast<ScrollHandler>(handler)};
}

class CmdTarget {
public:
    CmdTarget() = default;
    CmdTarget(const CmdTarget &) = delete;
    CmdTarget &operator=(const CmdTarget &) = delete;
    virtual ~CmdTarget() = default;
    virtual const MessageMap *GetMessageMap() const;
    // The entry for `message` in this object's maps, most derived first.
    const MessageMapEntry *FindHandler(unsigned message) const;
};

// The application object. Constructing it registers it with the library's
// module state; its start-up (InitInstance) runs once, before the first entry
// point does its work.
class Application : public CmdTarget {
public:
    Application();
    ~Application() override;
    const MessageMap *GetMessageMap() const override;
    // Nonzero lets the library be used; the default start-up does nothing more.
    virtual bool InitInstance();
};

}  // namespace tv::ui

#endif
