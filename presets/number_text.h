// Number texts as the presets store them, independent of the host's locale.
#ifndef TESSIVAR_PRESETS_NUMBER_TEXT_H
#define TESSIVAR_PRESETS_NUMBER_TEXT_H

#include <cstdint>

#include "platform/text.h"

namespace tv {

// Signed decimal, as "%d".
tstring IntText(int32_t value);
// Six significant digits as "%g" gives them in the C locale ("." as the
// decimal point, trailing zeros dropped, an exponent beyond 1e6 or below
// 1e-4).
tstring DoubleText(double value);

}  // namespace tv

#endif
