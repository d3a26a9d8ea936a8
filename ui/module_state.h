// The library's resource module state: which module user-interface resources
// are taken from. Every entry point makes the library's own state current for
// the duration of the call and restores the caller's on return.
#ifndef TESSIVAR_UI_MODULE_STATE_H
#define TESSIVAR_UI_MODULE_STATE_H

namespace tv {

class ModuleStateScope {
public:
    ModuleStateScope();
    ~ModuleStateScope();
    ModuleStateScope(const ModuleStateScope &) = delete;
    ModuleStateScope &operator=(const ModuleStateScope &) = delete;

private:
    void *previous_;
};

}  // namespace tv

#endif
