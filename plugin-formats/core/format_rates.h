// The sample rates the LV2 and LADSPA plug-ins accept, apart from the rest
// of their core, for tools that tell users where the plug-ins run (the
// command's info).
#ifndef TESSIVAR_PLUGIN_FORMATS_CORE_FORMAT_RATES_H
#define TESSIVAR_PLUGIN_FORMATS_CORE_FORMAT_RATES_H

namespace tv {
namespace formats {

// In Hz; instantiation fails outside, and at rates that are not whole
// numbers of Hz.
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 192000.0;

}  // namespace formats
}  // namespace tv

#endif
