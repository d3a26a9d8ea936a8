#include "ui/pitch_slider.h"

#include <cmath>
#include <cstdio>

namespace tv {

double RoundToPlaces(double value, double places) {
    const double scale = std::pow(10.0, places);
    double t = value * scale;
    if (t > 0) {
        t += 0.5;
    } else if (t < 0) {
        t -= 0.5;
    }
    // std::trunc rather than an integer conversion: any finite value keeps
    // its integer part without overflow.
    return std::trunc(t) / scale;
}

tstring PitchValueText(int32_t value) {
    char text[64];
    const long double rounded = RoundToPlaces(static_cast<double>(value), 1.0);
    std::snprintf(text, sizeof text, "%.5Lg%s", rounded, "%");
    tstring result;
    for (const char *c = text; *c; ++c) result += static_cast<tchar>(static_cast<unsigned char>(*c));
    return result;
}

}  // namespace tv
