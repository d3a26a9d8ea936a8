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

#include "engine/api/analysis.h"
#include "engine/api/offline_shifter.h"
#include "engine/api/pitch.h"
#include "engine/api/pitch_contour.h"
#include "engine/api/sample_rates.h"
#include "engine/api/voice_shifter.h"
#include "tessivar/tessivar.h"

#define TV_EXPORT(name) extern "C" __attribute__((used, export_name(#name)))

TV_EXPORT(tv_min_rate) int32_t tv_min_rate() { return tv::kMinSampleRate; }
TV_EXPORT(tv_max_rate) int32_t tv_max_rate() { return tv::kMaxSampleRate; }
TV_EXPORT(tv_min_pitch) double tv_min_pitch() { return TESSIVAR_PITCH_MIN; }
TV_EXPORT(tv_max_pitch) double tv_max_pitch() { return TESSIVAR_PITCH_MAX; }

// The engine's one conversion of each way of saying a pitch, so that the
// same setting gives the same ratio here as at every other door.
TV_EXPORT(tv_ratio_from_percent) float tv_ratio_from_percent(double percent) {
    return tv::Pitch::FromPercent(percent).Ratio();
}
TV_EXPORT(tv_ratio_from_semitones) float tv_ratio_from_semitones(double semitones) {
    return tv::Pitch::FromSemitones(semitones).Ratio();
}

// Sample memory for the caller: `count` floats, 16-byte aligned, or 0.
TV_EXPORT(tv_alloc_floats) float *tv_alloc_floats(uint32_t count) {
    return static_cast<float *>(std::aligned_alloc(16, (static_cast<size_t>(count) * sizeof(float) + 15) & ~size_t{15}));
}
TV_EXPORT(tv_free) void tv_free(void *p) { std::free(p); }

// --- The streaming engine ---------------------------------------------------

TV_EXPORT(tv_shifter_new) tv::VoiceShifter *tv_shifter_new(int32_t rate, float ratio, int32_t analysis) {
    return new (std::nothrow) tv::VoiceShifter(rate, ratio, tv::AnalysisForCode(analysis));
}
TV_EXPORT(tv_shifter_delete) void tv_shifter_delete(tv::VoiceShifter *s) { delete s; }
TV_EXPORT(tv_shifter_latency) int32_t tv_shifter_latency(const tv::VoiceShifter *s) { return s->Latency(); }
TV_EXPORT(tv_shifter_set_pitch) void tv_shifter_set_pitch(tv::VoiceShifter *s, float ratio) { s->SetPitch(ratio); }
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

TV_EXPORT(tv_offline_new) tv::OfflineShifter *tv_offline_new(int32_t rate, float ratio, int32_t analysis) {
    return new (std::nothrow) tv::OfflineShifter(rate, ratio, 1, tv::AnalysisForCode(analysis));
}
TV_EXPORT(tv_offline_delete) void tv_offline_delete(tv::OfflineShifter *s) { delete s; }
TV_EXPORT(tv_offline_write) void tv_offline_write(tv::OfflineShifter *s, const float *in, uint32_t frames) {
    s->Write(in, frames);
}
TV_EXPORT(tv_offline_finish) void tv_offline_finish(tv::OfflineShifter *s) { s->Finish(); }
TV_EXPORT(tv_offline_read) uint32_t tv_offline_read(tv::OfflineShifter *s, float *out, uint32_t maxFrames) {
    return static_cast<uint32_t>(s->Read(out, maxFrames));
}

// --- The pitch contour (`tessivar inspect`'s picture) -----------------------
//
// Measured into an object the caller reads and frees: the windows' count,
// then their times and fundamentals (Hz, 0 where nothing was measured).

TV_EXPORT(tv_contour_new) tv::PitchContour *tv_contour_new(const float *mono, uint32_t frames, int32_t rate,
                                                           int32_t analysis) {
    return new (std::nothrow) tv::PitchContour(tv::MeasurePitchContour(mono, frames, rate, tv::AnalysisForCode(analysis)));
}
TV_EXPORT(tv_contour_delete) void tv_contour_delete(tv::PitchContour *c) { delete c; }
TV_EXPORT(tv_contour_windows) uint32_t tv_contour_windows(const tv::PitchContour *c) {
    return static_cast<uint32_t>(c->f0.size());
}
TV_EXPORT(tv_contour_times) const double *tv_contour_times(const tv::PitchContour *c) { return c->times.data(); }
TV_EXPORT(tv_contour_f0) const double *tv_contour_f0(const tv::PitchContour *c) { return c->f0.data(); }
TV_EXPORT(tv_contour_seconds) double tv_contour_seconds(const tv::PitchContour *c) { return c->seconds; }
