/*
 * Maps an analysis to its name and back; the lookup compares against the naming function itself,
 * so both directions share one spelling.
 */
#include "engine/api/analysis.h"

namespace tv {

const char *AnalysisName(Analysis analysis) { return analysis == Analysis::kRobust ? "robust" : "design"; }

bool AnalysisNamed(const std::string &name, Analysis &out) {
    for (const Analysis each : {Analysis::kDesign, Analysis::kRobust}) {
        if (name == AnalysisName(each)) {
            out = each;
            return true;
        }
    }
    return false;
}

}  // namespace tv
