// The public headers compile as C++ on their own, with the layout checks.
#include "tessivar/tessivar.h"
#include "tessivar/vect.h"
#include "tessivar/xml.h"

int tessivar_header_compiles_as_cxx() { return static_cast<int>(sizeof(EffectInstance) > 0); }
