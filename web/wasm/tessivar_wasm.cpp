// The engine's face to JavaScript (web/src/): plain functions on numbers and
// addresses in the module's memory, so one small loader of our own drives it
// in Node.js, on a page's main thread and in an AudioWorklet alike, with no
// generated glue. The JavaScript side checks every argument first and names
// what was wrong; these functions trust it, and an engine exception (only
// std::bad_alloc once the arguments are good) ends in a trap the loader
// reports.
//
// Nothing here allocates after an object is made: Process, SetPitch, Write
// and Read run on memory the caller reserved, so an AudioWorklet's render
// call never grows the module's memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "engine/offline_shifter.h"
#include "engine/voice_shifter.h"
#include "tessivar/tessivar.h"

#define TV_EXPORT(name) extern "C" __attribute__((used, export_name(#name)))

namespace {

// The ratio the plug-in's stream takes from its percent setting, and the
// other doors from theirs.
float RatioFor(double percent) { return static_cast<float>(percent / 100.0); }

tv::Analysis AnalysisFor(int32_t code) { return code == 1 ? tv::Analysis::kRobust : tv::Analysis::kDesign; }

}  // namespace

TV_EXPORT(tv_min_rate) int32_t tv_min_rate() { return tv::VoiceShifter::kMinRate; }
TV_EXPORT(tv_max_rate) int32_t tv_max_rate() { return tv::VoiceShifter::kMaxRate; }
TV_EXPORT(tv_min_pitch) double tv_min_pitch() { return TESSIVAR_PITCH_MIN; }
TV_EXPORT(tv_max_pitch) double tv_max_pitch() { return TESSIVAR_PITCH_MAX; }

// Sample memory for the caller: `count` floats, 16-byte aligned, or 0.
TV_EXPORT(tv_alloc_floats) float *tv_alloc_floats(uint32_t count) {
    return static_cast<float *>(std::aligned_alloc(16, (static_cast<size_t>(count) * sizeof(float) + 15) & ~size_t{15}));
}
TV_EXPORT(tv_free) void tv_free(void *p) { std::free(p); }

// --- The streaming engine ---------------------------------------------------

TV_EXPORT(tv_shifter_new) tv::VoiceShifter *tv_shifter_new(int32_t rate, double percent, int32_t analysis) {
    return new (std::nothrow) tv::VoiceShifter(rate, RatioFor(percent), AnalysisFor(analysis));
}
TV_EXPORT(tv_shifter_delete) void tv_shifter_delete(tv::VoiceShifter *s) { delete s; }
TV_EXPORT(tv_shifter_latency) int32_t tv_shifter_latency(const tv::VoiceShifter *s) { return s->Latency(); }
TV_EXPORT(tv_shifter_set_pitch) void tv_shifter_set_pitch(tv::VoiceShifter *s, double percent) {
    s->SetPitch(RatioFor(percent));
}
// `in` 0 feeds silence.
TV_EXPORT(tv_shifter_process) void tv_shifter_process(tv::VoiceShifter *s, const float *in, float *out, uint32_t frames) {
    s->Process(in, out, frames);
}
TV_EXPORT(tv_shifter_reset) void tv_shifter_reset(tv::VoiceShifter *s) { s->Reset(); }

// --- The offline engine -----------------------------------------------------
//
// On one thread: the module is built without threads (no SharedArrayBuffer,
// so no cross-origin isolation is asked of a page), and the offline engine
// gives the same samples on one thread as on many.

TV_EXPORT(tv_offline_new) tv::OfflineShifter *tv_offline_new(int32_t rate, double percent, int32_t analysis) {
    return new (std::nothrow) tv::OfflineShifter(rate, RatioFor(percent), 1, AnalysisFor(analysis));
}
TV_EXPORT(tv_offline_delete) void tv_offline_delete(tv::OfflineShifter *s) { delete s; }
TV_EXPORT(tv_offline_write) void tv_offline_write(tv::OfflineShifter *s, const float *in, uint32_t frames) {
    s->Write(in, frames);
}
TV_EXPORT(tv_offline_finish) void tv_offline_finish(tv::OfflineShifter *s) { s->Finish(); }
TV_EXPORT(tv_offline_read) uint32_t tv_offline_read(tv::OfflineShifter *s, float *out, uint32_t maxFrames) {
    return static_cast<uint32_t>(s->Read(out, maxFrames));
}
