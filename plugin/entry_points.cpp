// Every entry point the public header declares has the function-pointer type
// its row in the list gives it (tessivar/entry_points.h), which is the type
// hosts resolve it as; the exports test checks the other way, that the list
// names every declared entry point and the library exports exactly those.
#include <type_traits>

#include "tessivar/entry_points.h"

#define TESSIVAR_CHECK_ENTRY(name, type, required)                 \
    static_assert(std::is_same<decltype(&::name), type>::value,    \
                  #name " is declared with another type than the entry point list gives it");
TESSIVAR_ENTRY_POINTS(TESSIVAR_CHECK_ENTRY)
#undef TESSIVAR_CHECK_ENTRY
