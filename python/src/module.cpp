// The native half of `import tessivar`: numpy arrays in and out, the engine
// run with the interpreter lock released. The public names, their argument
// conversion and their messages live in tessivar/__init__.py; everything that
// touches sample memory is checked here as well, so that no call, however
// made, reads or writes outside an array.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/channel_shifter.h"
#include "engine/api/intonation.h"
#include "engine/api/offline_channel_shifter.h"
#include "engine/api/pitch_contour.h"
#include "engine/api/pitch.h"
#include "engine/api/voice_shifter.h"
#include "tessivar/tessivar.h"

namespace py = pybind11;

namespace {

constexpr double kMinPitch = TESSIVAR_PITCH_MIN;
constexpr double kMaxPitch = TESSIVAR_PITCH_MAX;
constexpr int kMaxChannels = tv::ChannelShifter::kMaxChannels;
// Frames per channel moved through the engine at a time: the scratch lanes
// stay small however long the signal is.
constexpr size_t kChunk = 4096;
// Chunks between two looks for Ctrl-C during a whole-signal shift or a long
// block (about 6 s of audio at 44100 Hz).
constexpr size_t kChunksPerPoll = 64;

enum class Sample { kFloat32, kFloat64 };

// A caller's array, checked: its sample type and layout. Holding `array`
// keeps the memory alive while the interpreter lock is released.
struct Audio {
    py::array array;
    Sample sample;
    int ndim;
    size_t frames;
    size_t channels;
    const char *data;
    ptrdiff_t frameStride;    // bytes
    ptrdiff_t channelStride;  // bytes
};

std::string ShapeText(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        if (i) s += ", ";
        s += std::to_string(a.shape(i));
    }
    return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string TypeName(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// `channels`: the count the caller's object was made for, or 0 for any.
Audio CheckAudio(py::handle obj, const char *name, int channels) {
    const std::string what(name);
    if (!py::isinstance<py::array>(obj))
        throw py::type_error(what + " must be a numpy array of float32 or float64 samples, not " + TypeName(obj));
    Audio a;
    a.array = py::reinterpret_borrow<py::array>(obj);
    if (py::isinstance<py::array_t<float>>(a.array)) {
        a.sample = Sample::kFloat32;
    } else if (py::isinstance<py::array_t<double>>(a.array)) {
        a.sample = Sample::kFloat64;
    } else {
        const py::dtype dtype = a.array.dtype();
        const std::string dtypeText = py::str(py::handle(dtype));
        std::string hint;
        if (dtype.kind() == 'f' && (dtype.itemsize() == 4 || dtype.itemsize() == 8))
            hint = " (not in this machine's byte order): convert it with " + what + ".astype(np.float" +
                   std::to_string(8 * dtype.itemsize()) + ")";
        else if (dtype.kind() == 'i' || dtype.kind() == 'u')
            hint = ": scale integer samples to -1 .. 1 first, e.g. " + what + ".astype(np.float32) / 32768";
        else if (dtype.kind() == 'f')
            hint = ": convert it with " + what + ".astype(np.float32)";
        throw py::type_error(what + " has dtype " + dtypeText + "; tessivar takes float32 or float64 samples" + hint);
    }
    a.ndim = static_cast<int>(a.array.ndim());
    if (a.ndim != 1 && a.ndim != 2)
        throw py::value_error(what + " has shape " + ShapeText(a.array) + "; tessivar takes (frames,) or (frames, channels)");
    a.frames = static_cast<size_t>(a.array.shape(0));
    a.channels = a.ndim == 2 ? static_cast<size_t>(a.array.shape(1)) : 1;
    a.data = static_cast<const char *>(a.array.data());
    a.frameStride = a.array.strides(0);
    a.channelStride = a.ndim == 2 ? a.array.strides(1) : 0;
    if (a.channels == 0) throw py::value_error(what + " has shape " + ShapeText(a.array) + ": no channels");
    if (channels == 0 && a.channels > static_cast<size_t>(kMaxChannels))
        throw py::value_error(what + " has shape " + ShapeText(a.array) + ", " + std::to_string(a.channels) +
                              " channels; tessivar takes 1 to " + std::to_string(kMaxChannels) +
                              ", as (frames, channels): transpose a (channels, frames) array with " + what + ".T");
    if (channels == 1 && a.channels != 1)
        throw py::value_error(what + " has shape " + ShapeText(a.array) +
                              "; this Shifter was made for 1 channel: give (frames,) or (frames, 1)");
    if (channels > 1 && (a.ndim != 2 || a.channels != static_cast<size_t>(channels)))
        throw py::value_error(what + " has shape " + ShapeText(a.array) + "; this Shifter was made for " +
                              std::to_string(channels) + " channels: give (frames, " + std::to_string(channels) + ")");
    return a;
}

// Numpy arrays need not be aligned to their item size; memcpy reads and
// writes any address.
template <class T>
float Load(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v);
}

// Whether the engine reads the sample as it stands: it computes in single
// precision, so a float64 beyond that range would enter as an infinity.
bool Readable(float v) { return std::isfinite(v); }
bool Readable(double v) { return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX); }

// The first sample the engine would not read as it stands, and where it is.
template <class T>
bool FindUnreadable(const Audio &a, size_t *frame, size_t *channel, double *value) {
    for (size_t f = 0; f < a.frames; ++f)
        for (size_t c = 0; c < a.channels; ++c) {
            T v;
            std::memcpy(&v, a.data + static_cast<ptrdiff_t>(f) * a.frameStride + static_cast<ptrdiff_t>(c) * a.channelStride,
                        sizeof v);
            if (!Readable(v)) {
                *frame = f;
                *channel = c;
                *value = v;
                return true;
            }
        }
    return false;
}

std::string NumberText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Refuses audio the engine would not read as it stands, before any state
// changes. Runs without the interpreter lock; the message is built from
// plain C++ strings, so throwing here needs no lock either.
void CheckFinite(const Audio &a, const char *name) {
    size_t frame = 0, channel = 0;
    double value = 0;
    const bool found = a.sample == Sample::kFloat32 ? FindUnreadable<float>(a, &frame, &channel, &value)
                                                    : FindUnreadable<double>(a, &frame, &channel, &value);
    if (!found) return;
    const std::string what(name);
    const std::string where = "frame " + std::to_string(frame) + (a.ndim == 2 ? ", channel " + std::to_string(channel) : "");
    if (std::isfinite(value))
        throw py::value_error(what + " has a sample beyond single-precision range (" + NumberText(value) + ") at " +
                              where + "; scale the signal into range first");
    throw py::value_error(what + " has a non-finite sample (" + NumberText(value) + ") at " + where +
                          "; replace such samples first, e.g. with np.nan_to_num(" + what +
                          ", nan=0.0, posinf=0.0, neginf=0.0)");
}

// The ratio for a pitch given as `kind` ("percent", "semitones" or
// "ratio"), by the engine's one conversion of each, so that a pitch said any
// way gives the ratio every other door gives for it.
float RatioFor(const std::string &kind, double value) {
    tv::Pitch pitch;
    if (kind == "percent")
        pitch = tv::Pitch::FromPercent(value);
    else if (kind == "semitones")
        pitch = std::isfinite(value) && std::fabs(value) < 1000 ? tv::Pitch::FromSemitones(value) : tv::Pitch::FromRatio(NAN);
    else if (kind == "ratio")
        pitch = tv::Pitch::FromRatio(static_cast<float>(value));
    else
        throw py::value_error("pitch kind '" + kind + "' is none of percent, semitones, ratio");
    const double percent = 100.0 * static_cast<double>(pitch.Ratio());
    // The range is in whole percent; a ratio rounded to float may land a
    // hair beyond its bound.
    if (!(percent >= kMinPitch * (1 - 1e-6) && percent <= kMaxPitch * (1 + 1e-6)))
        throw py::value_error(kind + " " + NumberText(value) + " is outside the pitch range, " + NumberText(kMinPitch) +
                              " to " + NumberText(kMaxPitch) + " percent");
    return pitch.Ratio();
}

// The analysis for its name as the package passes it on.
tv::Analysis AnalysisFor(int analysis) {
    if (analysis != static_cast<int>(tv::Analysis::kDesign) && analysis != static_cast<int>(tv::Analysis::kRobust))
        throw py::value_error("analysis " + std::to_string(analysis) + " is neither 0 (design) nor 1 (robust)");
    return static_cast<tv::Analysis>(analysis);
}

// The formant factor from percent, as the command line takes it.
float FormantFor(double percent) {
    if (!(percent >= 50.0 && percent <= 200.0))
        throw py::value_error("formant " + NumberText(percent) + " is outside 50 to 200 (percent)");
    return static_cast<float>(percent / 100.0);
}

// A pitch that moves, from the package: points of time (s) and percent,
// linear in between, constant beyond the ends, that a stream may extend
// (the package samples a callable ahead of each block). The engine reads
// it between the calls that change it, under the stream's lock.
class PointCurve : public tv::RatioSource {
public:
    void Append(const std::vector<double> &times, const std::vector<double> &percents) {
        if (times.size() != percents.size()) throw py::value_error("a pitch curve needs as many times as pitches");
        for (size_t i = 0; i < times.size(); ++i) {
            const std::string which = "pitch curve point " + std::to_string(times_.size() + 1);
            if (!std::isfinite(times[i])) throw py::value_error(which + ": the time is not a finite number");
            if (!times_.empty() && !(times[i] > times_.back()))
                throw py::value_error(which + ": the time " + NumberText(times[i]) + " is not later than " +
                                      NumberText(times_.back()));
            RatioFor("percent", percents[i]);
            times_.push_back(times[i]);
            ratios_.push_back(percents[i] / 100.0);
        }
    }
    bool Empty() const { return times_.empty(); }
    double Last() const { return times_.empty() ? -INFINITY : times_.back(); }
    float RatioAt(double seconds) const override {
        if (times_.empty()) return 1.0f;
        if (!(seconds > times_.front())) return static_cast<float>(ratios_.front());
        if (!(seconds < times_.back())) return static_cast<float>(ratios_.back());
        const size_t b = static_cast<size_t>(std::upper_bound(times_.begin(), times_.end(), seconds) - times_.begin());
        const double x = (seconds - times_[b - 1]) / (times_[b] - times_[b - 1]);
        return static_cast<float>((1.0 - x) * ratios_[b - 1] + x * ratios_[b]);
    }

private:
    std::vector<double> times_, ratios_;
};

// The engine for `channels` channels, with the channel policy every host
// shares, and a chunk of scratch lanes, one per channel.
struct Engine {
    Engine(int32_t rate, float ratio, size_t channels, tv::Analysis analysis)
        : shifter(rate, ratio, static_cast<int32_t>(channels), tv::ChannelShifter::Policy::kPerChannel, analysis),
          scratch(channels * kChunk),
          lanes(channels) {
        for (size_t c = 0; c < channels; ++c) lanes[c] = scratch.data() + c * kChunk;
    }
    // The same stream, carried on by engines of its own.
    Engine(const Engine &other) : shifter(other.shifter), scratch(other.scratch.size()), lanes(other.lanes.size()) {
        for (size_t c = 0; c < lanes.size(); ++c) lanes[c] = scratch.data() + c * kChunk;
    }
    tv::ChannelShifter shifter;
    std::vector<float> scratch;
    std::vector<float *> lanes;
};

struct Interrupted {};

void PollSignals();

// Runs `frames` frames through the engine: the input's (if there is an
// input), else silence. The output goes to `out`, frames by channels, C order.
template <class T>
void Pump(Engine &engine, const Audio *in, T *out, size_t frames, bool poll) {
    const size_t channels = engine.lanes.size();
    // About as much work between two looks for Ctrl-C however many channels.
    const size_t perPoll = std::max<size_t>(1, kChunksPerPoll / channels);
    for (size_t t0 = 0, chunks = 0; t0 < frames; t0 += kChunk) {
        if (poll && ++chunks % perPoll == 0) PollSignals();
        const size_t length = std::min(kChunk, frames - t0);
        for (size_t c = 0; c < channels; ++c) {
            float *lane = engine.lanes[c];
            if (!in) {
                std::fill(lane, lane + length, 0.0f);
                continue;
            }
            const char *p = in->data + static_cast<ptrdiff_t>(t0) * in->frameStride + static_cast<ptrdiff_t>(c) * in->channelStride;
            for (size_t i = 0; i < length; ++i, p += in->frameStride) lane[i] = Load<T>(p);
        }
        engine.shifter.Process(engine.lanes.data(), engine.lanes.data(), length);
        for (size_t i = 0; i < length; ++i)
            for (size_t c = 0; c < channels; ++c) out[(t0 + i) * channels + c] = static_cast<T>(engine.lanes[c][i]);
    }
}

// Lets Ctrl-C stop a long shift: the pending KeyboardInterrupt stays set and
// is raised once the lock is back.
void PollSignals() {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

py::array NewAudio(Sample sample, int ndim, size_t frames, size_t channels) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(frames)};
    if (ndim == 2) shape.push_back(static_cast<py::ssize_t>(channels));
    if (sample == Sample::kFloat32) return py::array_t<float>(shape);
    return py::array_t<double>(shape);
}

void PumpInto(py::array &out, Sample sample, Engine &engine, const Audio *in, size_t frames, bool poll = false) {
    if (sample == Sample::kFloat32)
        Pump(engine, in, static_cast<float *>(out.mutable_data()), frames, poll);
    else
        Pump(engine, in, static_cast<double *>(out.mutable_data()), frames, poll);
}

// Whole signal: the channels side by side (they are independent, as in
// ChannelShifter's policy), each through the offline engine on its share of
// `threads` threads, as the command runs them; the streaming engine's
// bits, already aligned.
template <class T>
void ShiftChannels(const Audio &a, T *out, int32_t rate, float ratio, int32_t threads, tv::Analysis analysis,
                   float formant, const PointCurve &curve) {
    tv::OfflineChannelShifter shifter(rate, ratio, static_cast<int32_t>(a.channels), threads, analysis,
                                      tv::OfflineChannelShifter::Policy::kPerChannel);
    if (!curve.Empty()) shifter.SetPitchSource(&curve);
    shifter.SetFormant(formant);
    std::vector<float> planar(a.channels * kChunk);
    std::vector<float *> lanes(a.channels);
    for (size_t c = 0; c < a.channels; ++c) lanes[c] = planar.data() + c * kChunk;
    size_t done = 0, chunks = 0;
    auto collect = [&] {
        for (size_t got; (got = shifter.Read(lanes.data(), std::min(kChunk, a.frames - done))) > 0; done += got)
            for (size_t c = 0; c < a.channels; ++c)
                for (size_t i = 0; i < got; ++i) out[(done + i) * a.channels + c] = static_cast<T>(lanes[c][i]);
    };
    for (size_t t0 = 0; t0 < a.frames; t0 += kChunk) {
        const size_t length = std::min(kChunk, a.frames - t0);
        for (size_t c = 0; c < a.channels; ++c) {
            const char *p = a.data + static_cast<ptrdiff_t>(t0) * a.frameStride + static_cast<ptrdiff_t>(c) * a.channelStride;
            for (size_t i = 0; i < length; ++i, p += a.frameStride) lanes[c][i] = Load<T>(p);
        }
        shifter.Write(lanes.data(), length);
        collect();
        if (++chunks % kChunksPerPoll == 0) PollSignals();
    }
    shifter.Finish();
    collect();
}

py::array Shift(py::handle audio, int32_t rate, const std::string &kind, double pitch, int32_t threads, int analysisCode,
                double formantPercent, const std::vector<double> &times, const std::vector<double> &percents) {
    const float ratio = RatioFor(kind, pitch);
    const float formant = FormantFor(formantPercent);
    PointCurve curve;
    curve.Append(times, percents);
    const tv::Analysis analysis = AnalysisFor(analysisCode);
    if (threads < 0) throw py::value_error("threads " + std::to_string(threads) + " is below 0 (0: one per core)");
    Audio a = CheckAudio(audio, "audio", 0);
    py::array out = NewAudio(a.sample, a.ndim, a.frames, a.channels);
    if (a.frames == 0) return out;
    try {
        py::gil_scoped_release unlocked;
        CheckFinite(a, "audio");
        if (a.sample == Sample::kFloat32)
            ShiftChannels(a, static_cast<float *>(out.mutable_data()), rate, ratio, threads, analysis, formant, curve);
        else
            ShiftChannels(a, static_cast<double *>(out.mutable_data()), rate, ratio, threads, analysis, formant, curve);
    } catch (const Interrupted &) {
        throw py::error_already_set();
    }
    return out;
}

// A stream of audio for Shifter. Any thread may call; one call runs at a
// time on each stream.
class Stream {
public:
    Stream(int32_t rate, const std::string &kind, double pitch, int channels, int analysis) {
        if (channels < 1 || channels > kMaxChannels)
            throw py::value_error("channels " + std::to_string(channels) + " is outside 1 to " +
                                  std::to_string(kMaxChannels));
        engine_ = std::make_unique<Engine>(rate, RatioFor(kind, pitch), static_cast<size_t>(channels), AnalysisFor(analysis));
        ndim_ = channels == 1 ? 1 : 2;
    }

    int32_t Latency() const { return engine_->shifter.Latency(); }
    int Channels() const { return engine_->shifter.Channels(); }

    py::array Process(py::handle block) {
        Audio a = CheckAudio(block, "block", Channels());
        py::array out = NewAudio(a.sample, a.ndim, a.frames, a.channels);
        try {
            py::gil_scoped_release unlocked;
            CheckFinite(a, "block");
            std::lock_guard<std::mutex> hold(mutex_);
            if (a.frames > kChunk * kChunksPerPoll) {
                // Long enough that Ctrl-C must not wait for its end: shifted
                // by a copy of the stream, looking for Ctrl-C on the way,
                // and taken as the stream only once complete, so that an
                // interrupted call leaves the stream as it was.
                auto work = std::make_unique<Engine>(*engine_);
                PumpInto(out, a.sample, *work, &a, a.frames, true);
                engine_ = std::move(work);
            } else {
                PumpInto(out, a.sample, *engine_, &a, a.frames);
            }
            sample_ = a.sample;
            ndim_ = a.ndim;
        } catch (const Interrupted &) {
            throw py::error_already_set();
        }
        return out;
    }

    py::array Flush() {
        std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
        {
            py::gil_scoped_release unlocked;
            hold.lock();
        }
        // The stream is held, so the layout cannot change before the tail
        // is written into it.
        const size_t latency = static_cast<size_t>(Latency());
        py::array out = NewAudio(sample_, ndim_, latency, static_cast<size_t>(Channels()));
        {
            py::gil_scoped_release unlocked;
            PumpInto(out, sample_, *engine_, nullptr, latency);
            engine_->shifter.Reset();
        }
        return out;
    }

    void SetPitch(const std::string &kind, double pitch) {
        const float ratio = RatioFor(kind, pitch);
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(mutex_);
        engine_->shifter.SetPitch(ratio);
    }

    void Reset() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(mutex_);
        engine_->shifter.Reset();
    }

    void SetFormant(double percent) {
        const float factor = FormantFor(percent);
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(mutex_);
        engine_->shifter.SetFormant(factor);
    }

    // Points for the pitch to follow from now on (replace: a new curve; else
    // the points continue the curve, later than its last).
    void ExtendCurve(const std::vector<double> &times, const std::vector<double> &percents, bool replace) {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(mutex_);
        // A refused point leaves the curve as it was.
        auto next = std::make_unique<PointCurve>(replace || !curve_ ? PointCurve() : *curve_);
        next->Append(times, percents);
        curve_ = std::move(next);
        engine_->shifter.SetPitchSource(curve_ && !curve_->Empty() ? curve_.get() : nullptr);
    }

    void DropCurve() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(mutex_);
        engine_->shifter.SetPitchSource(nullptr);
        curve_.reset();
    }

    double CurveEnd() const { return curve_ ? curve_->Last() : -INFINITY; }

private:
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<PointCurve> curve_;
    std::mutex mutex_;
    // The layout of the last block, which the tail takes.
    Sample sample_ = Sample::kFloat32;
    int ndim_ = 1;
};

}  // namespace

// The curve (times, percents) that puts a voice's own course where the
// intonation asks: its excursions scaled by `range`, its median moved to
// `median` Hz (0: its own times `ratio`), or a `target` contour in Hz.
std::pair<std::vector<double>, std::vector<double>> IntonationPoints(
    py::array_t<float, py::array::c_style | py::array::forcecast> mono, int32_t rate, double range, double median,
    double ratio, const std::vector<double> &targetTimes, const std::vector<double> &targetHz) {
    tv::Intonation asked;
    asked.range = range;
    asked.median = median;
    asked.ratio = ratio;
    for (size_t i = 0; i < targetTimes.size() && i < targetHz.size(); ++i) asked.target.emplace_back(targetTimes[i], targetHz[i]);
    std::vector<double> times, percents;
    {
        py::gil_scoped_release unlocked;
        const tv::PitchContour voice =
            tv::MeasurePitchContour(mono.data(), static_cast<size_t>(mono.size()), rate, tv::Analysis::kRobust);
        const tv::PitchCurve curve = tv::IntonationCurve(voice, asked);
        for (const tv::PitchCurve::Point &p : curve.Points()) {
            times.push_back(p.seconds);
            percents.push_back(100.0 * static_cast<double>(p.ratio));
        }
    }
    return {times, percents};
}

PYBIND11_MODULE(_tessivar, m) {
    m.doc() = "The engine behind the tessivar package; use the package's names, not these.";
    m.attr("MIN_RATE") = tv::VoiceShifter::kMinRate;
    m.attr("MAX_RATE") = tv::VoiceShifter::kMaxRate;
    m.attr("MIN_PITCH") = kMinPitch;
    m.attr("MAX_PITCH") = kMaxPitch;
    m.attr("MAX_CHANNELS") = kMaxChannels;
#ifdef TESSIVAR_VERSION_STRING
    m.attr("__version__") = TESSIVAR_VERSION_STRING;
#endif
    m.def("usable_cores", &tv::UsableCores, "The cores the engine counts for threads = 0.");
    m.def("intonation_points", &IntonationPoints, py::arg("mono"), py::arg("rate"), py::arg("range"), py::arg("median"),
          py::arg("ratio"), py::arg("target_times"), py::arg("target_hz"),
          "(times, percents) of the curve that puts the voice's tracked course where the intonation asks.");
    m.def("shift", &Shift, py::arg("audio"), py::arg("rate"), py::arg("kind"), py::arg("pitch"), py::arg("threads"),
          py::arg("analysis"), py::arg("formant"), py::arg("times"), py::arg("percents"),
          "Whole signal, aligned: shift(audio, rate, kind, pitch, threads, analysis, formant, times, percents)\n"
          "-> array like audio; kind is 'percent', 'semitones' or 'ratio'; a pitch curve in times (s) and\n"
          "percents when they are not empty.");
    py::class_<Stream>(m, "Stream", "One engine per channel, streaming.")
        .def(py::init<int32_t, const std::string &, double, int, int>(), py::arg("rate"), py::arg("kind"),
             py::arg("pitch"), py::arg("channels"), py::arg("analysis"))
        .def_property_readonly("latency", &Stream::Latency)
        .def_property_readonly("channels", &Stream::Channels)
        .def("process", &Stream::Process, py::arg("block"))
        .def("flush", &Stream::Flush)
        .def("set_pitch", &Stream::SetPitch, py::arg("kind"), py::arg("pitch"))
        .def("reset", &Stream::Reset)
        .def("set_formant", &Stream::SetFormant, py::arg("percent"))
        .def("extend_curve", &Stream::ExtendCurve, py::arg("times"), py::arg("percents"), py::arg("replace"))
        .def("drop_curve", &Stream::DropCurve)
        .def_property_readonly("curve_end", &Stream::CurveEnd);
}
