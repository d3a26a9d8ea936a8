#include "ui/module_state.h"

namespace tv {

// No resource module switching yet: the library's own resources are the only ones.
ModuleStateScope::ModuleStateScope() : previous_(nullptr) {}
ModuleStateScope::~ModuleStateScope() { (void)previous_; }

}  // namespace tv
