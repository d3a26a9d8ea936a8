// How the voice's periods are measured, the one type every door of the
// engine takes.
#ifndef TESSIVAR_ENGINE_API_ANALYSIS_H
#define TESSIVAR_ENGINE_API_ANALYSIS_H

#include <cstdint>
#include <string>

#include "tessivar/tessivar.h"

#include "engine/api/export.h"

namespace tv {

// kRobust, the default of the engine objects: a YIN period tracker with a
// voicing decision and continuity, and period lengths that average the exact
// ratio; it holds the asked pitch on far more of a voice (low voices,
// telephone speech, noisy recordings) and leaves no hiss above a
// band-limited input's band. kDesign: the plug-in's own period detector and
// pitch marks, whose output every host of the C entry points has known, bit
// for bit; those entry points keep it as their default. Both keep the timing
// and the formants. The values are those of the C records.
enum class Analysis : int32_t { kDesign = TESSIVAR_ANALYSIS_DESIGN, kRobust = TESSIVAR_ANALYSIS_ROBUST };

// The analysis a C record's code stands for: TESSIVAR_ANALYSIS_ROBUST the
// robust one, any other value the design's (as EffectInstance.Analysis is
// read).
constexpr Analysis AnalysisForCode(int32_t code) {
    return code == TESSIVAR_ANALYSIS_ROBUST ? Analysis::kRobust : Analysis::kDesign;
}

// "design" or "robust": the name the command line, the Python module and
// the plug-in formats' documentation give it.
TESSIVAR_ENGINE_API const char *AnalysisName(Analysis analysis);
// The analysis of that name; false (and `out` untouched) for any other text.
TESSIVAR_ENGINE_API bool AnalysisNamed(const std::string &name, Analysis &out);

}  // namespace tv

#endif
