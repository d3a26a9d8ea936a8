// Hooks into the engine's insides for the tools that trace them (the quality
// benchmark's trace, tests): nothing a product includes, and nothing it
// could reach through the public face (engine/api).
#ifndef TESSIVAR_ENGINE_SCHEDULERS_TRACING_H
#define TESSIVAR_ENGINE_SCHEDULERS_TRACING_H

#include "engine/api/voice_shifter.h"
#include "engine/schedulers/voices_analyzer.h"

namespace tv {

class Tracing {
public:
    // The block engine beneath a shifter, whose pipeline keeps the trace of
    // its last block.
    static const CVoicesAnalyzer &BlockEngine(const VoiceShifter &shifter);
};

}  // namespace tv

#endif
