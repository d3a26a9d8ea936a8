/*
 * Measures the pitch contour of an audio file and draws contours as an SVG document.
 * MeasureContour streams the file in chunks, averages each frame to mono and feeds a meter whose
 * result fills a Contour. Of the two ContourPicture overloads, the one taking a ratio derives a
 * target from the first contour and hands over to the one taking a pointer, which builds the whole
 * document as a string. That one settles the time and frequency scales first, because grid, ticks,
 * lines and legend are all placed with them.
 */
#include "host/cli/pitch_contours.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/api/pitch_contour.h"
#include "engine/api/sample_rates.h"
#include "host/cli/audio_input.h"
#include "host/cli/messages.h"

namespace tvcli {

namespace {

// The plot's bottom and top edges in Hz; the axis is logarithmic, so kLowest must stay above zero.
constexpr double kLowest = 40.0, kHighest = 1000.0;
// Contour i takes entry i % 4 in ContourPicture, so a change in the number of colours must change
// that divisor too.
const char *const kColours[] = {"#202020", "#d03020", "#2060c0", "#20a040"};

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The time between two labelled ticks: the shortest of a series people read
// easily (1, 2, 5 times a power of ten below a minute, whole minutes and
// hours above) that leaves at most `most` intervals on the axis.
double TickStep(double seconds, int most) {
    static const double kSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,
                                    10,    15,    30,    60,   120,  300,  600, 900, 1800, 3600, 7200, 10800,
                                    21600, 43200, 86400};
    // The steps ascend, so the first that fits is the shortest. For 90 seconds and at most 10
    // intervals, 5 gives 18 and is passed over, 10 gives 9 and is returned.
    for (double step : kSteps)
        if (seconds / step <= most) return step;
    // Reached when even one-day steps are too many. Doubling keeps whole days: 20 days in 10
    // intervals get a step of two days. `most` must be at least 1 for a usable step.
    double step = 86400;
    while (seconds / step > most) step *= 2;
    return step;
}

// A tick's label, exact for the step: as many decimals as the step has
// below a minute ("0.25" stays 0.25), minutes and seconds ("1:30") or hours,
// minutes and seconds ("1:00:00") from a minute on.
std::string TickLabel(long index, double step, double seconds) {
    char text[48];
    if (step < 60) {
        int decimals = 0;
        // Counts the multiplications by ten that make the step whole: 0.05 becomes 0.5, then 5, so
        // two decimals. The tolerance absorbs binary rounding in the products.
        for (double scaled = step; decimals < 3 && std::fabs(scaled - std::round(scaled)) > 1e-9; scaled *= 10)
            ++decimals;
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(index) * step);
        return text;
    }
    // The recording's length, not the tick's own time, chooses the form, so labels on one axis
    // look alike: 600 seconds reads "10:00" in a half-hour recording and "0:10:00" in a two-hour
    // one.
    const long total = std::lround(static_cast<double>(index) * step);
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

// A ratio as its digits, without rounding ("0.75", "1.5", "2").
std::string RatioText(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", ratio);
    // Zeros are stripped only back to the decimal point, so "10.0000" ends as "10" and not as "1".
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

// Replaces the characters that XML gives a meaning. Going byte by byte leaves UTF-8 intact,
// because no byte of a multi-byte character is in the ASCII range.
std::string Escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

// `out` is written only after the whole file was read without failure, so on false it keeps what
// it held. The label is left to the caller.
bool MeasureContour(const std::string &path, tv::Analysis analysis, double ratio, Contour &out, std::string &reason) {
    AudioInput input;
    if (!input.Open(path, reason)) return false;
    const SF_INFO &info = input.Info();
    const int32_t rate = info.samplerate;
    if (!tv::SampleRateSupported(rate)) {
        reason = tv::SampleRateProblem(rate);
        return false;
    }
    const size_t channels = static_cast<size_t>(std::max(info.channels, 1));
    // Measured as it is read: an hour's recording needs no more memory than
    // a minute's.
    tv::PitchContourMeter meter(rate, analysis, ratio);
    // Read counts frames, not samples: 4096 stereo frames fill 8192 floats of `chunk` and 4096 of
    // `mono`.
    std::vector<float> chunk(4096 * channels), mono(4096);
    for (;;) {
        const size_t got = input.Read(chunk.data(), 4096);
        for (size_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c) sum += chunk[f * channels + c];
            const float v = sum / static_cast<float>(channels);
            // A NaN or infinite average enters the meter as silence.
            mono[f] = std::isfinite(v) ? v : 0.0f;
        }
        meter.Push(mono.data(), got);
        // A short read ends the loop, whether at the end of the file or on an error; Failed()
        // tells the two apart below. A file of exactly 8192 frames takes a third read that returns
        // 0.
        if (got < 4096) break;
    }
    if (input.Failed()) {
        reason = input.Failure();
        return false;
    }
    tv::PitchContour measured = meter.Finish();
    out.times = std::move(measured.times);
    out.f0 = std::move(measured.f0);
    out.seconds = measured.seconds;
    return true;
}

std::string ContourPicture(const std::vector<Contour> &contours, double ratio, int width, int height) {
    // The negated test makes NaN mean "no target" as well. nullptr does not convert to double, so
    // this call picks the other overload instead of recursing.
    if (!(ratio > 0.0) || contours.empty()) return ContourPicture(contours, nullptr, width, height);
    Contour target = contours[0];
    // Unmeasured windows hold 0 and stay 0 when scaled, so the target breaks where the first
    // contour does.
    for (double &f : target.f0) f *= ratio;
    target.label = contours[0].label + " x " + RatioText(ratio);
    return ContourPicture(contours, &target, width, height);
}

std::string ContourPicture(const std::vector<Contour> &contours, const Contour *target, int width, int height) {
    const double left = 56, right = 16, top = 28, bottom = 36;
    const double w = width - left - right, h = height - top - bottom;
    double seconds = 0.0;
    for (const Contour &c : contours) seconds = std::max(seconds, c.seconds);
    // With no contours, or only empty ones, a one-second axis keeps x() from dividing by zero.
    if (!(seconds > 0.0)) seconds = 1.0;
    const auto x = [&](double t) { return left + w * t / seconds; };
    // Equal musical intervals take equal heights: 40 Hz lands on the bottom edge, 1000 Hz on the
    // top and 200 Hz halfway, since 200 / 40 is 5 and 1000 / 40 is 5 times 5. `f` must be above
    // zero.
    const auto y = [&](double f) { return top + h * (1.0 - std::log(f / kLowest) / std::log(kHighest / kLowest)); };

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    for (double f : {50.0, 100.0, 200.0, 400.0, 800.0}) {
        svg += "<line x1=\"" + Number(left) + "\" x2=\"" + Number(left + w) + "\" y1=\"" + Number(y(f)) + "\" y2=\"" +
               Number(y(f)) + "\" stroke=\"#e0e0e0\"/>\n";
        svg += "<text x=\"" + Number(left - 6) + "\" y=\"" + Number(y(f) + 4) + "\" text-anchor=\"end\">" +
               std::to_string(static_cast<int>(f)) + "</text>\n";
    }
    // Labels at least kLabelSpace pixels apart, so that the widest
    // ("10:00:00") never run into each other.
    constexpr double kLabelSpace = 72;
    // A picture 800 pixels wide has w = 728, which gives 10 intervals; a very narrow one still
    // gets the single interval TickStep needs.
    const double step = TickStep(seconds, std::max(1, static_cast<int>(w / kLabelSpace)));
    // Times come from the index, so rounding errors do not add up. The tolerance keeps the last
    // tick when its product rounds just above the length: 6 * 0.05 comes out slightly more than
    // 0.3.
    for (long i = 0; static_cast<double>(i) * step <= seconds * (1 + 1e-12); ++i) {
        const double t = static_cast<double>(i) * step;
        svg += "<line x1=\"" + Number(x(t)) + "\" x2=\"" + Number(x(t)) + "\" y1=\"" + Number(top) + "\" y2=\"" +
               Number(top + h) + "\" stroke=\"#f0f0f0\"/>\n";
        svg += "<text x=\"" + Number(x(t)) + "\" y=\"" + Number(top + h + 14) + "\" text-anchor=\"middle\">" +
               TickLabel(i, step, seconds) + "</text>\n";
    }
    // Uses the same limits as TickLabel; change them together, or the unit no longer matches the
    // labels.
    const char *unit = step < 60 ? "seconds" : seconds < 3600 ? "minutes:seconds" : "hours:minutes:seconds";
    svg += "<text x=\"" + Number(left + w / 2) + "\" y=\"" + Number(height - 6.0) + "\" text-anchor=\"middle\">" +
           unit + "</text>\n";
    svg += "<text x=\"14\" y=\"" + Number(top + h / 2) + "\" transform=\"rotate(-90 14 " + Number(top + h / 2) +
           ")\" text-anchor=\"middle\">Hz</text>\n";
    svg += "<rect x=\"" + Number(left) + "\" y=\"" + Number(top) + "\" width=\"" + Number(w) + "\" height=\"" +
           Number(h) + "\" fill=\"none\" stroke=\"#808080\"/>\n";

    // One polyline per run of measured windows.
    const auto lines = [&](const Contour &c, double scale, const std::string &style) {
        std::string points;
        std::string out;
        const auto flush = [&] {
            if (!points.empty()) out += "<polyline fill=\"none\" " + style + " points=\"" + points + "\"/>\n";
            points.clear();
        };
        for (size_t i = 0; i < c.times.size(); ++i) {
            const double f = c.f0[i] * scale;
            // Zero and NaN both end the current polyline, so a gap stays open instead of being
            // bridged by a stroke.
            if (!(f > 0.0)) {
                flush();
                continue;
            }
            // A pitch beyond the axis runs along the frame's edge: 1200 Hz is drawn at 1000.
            const double fy = std::min(std::max(f, kLowest), kHighest);
            if (!points.empty()) points += ' ';
            points += Number(x(c.times[i])) + "," + Number(y(fy));
        }
        flush();
        return out;
    };
    struct Entry {
        std::string label, colour;
        bool dashed;
    };
    std::vector<Entry> legend;
    // SVG paints in document order, so the target, written first, lies beneath the contours.
    if (target) {
        svg += "<g class=\"target\">\n" + lines(*target, 1.0, "stroke=\"#a0a0a0\" stroke-dasharray=\"4 3\"") +
               "</g>\n";
        legend.push_back({target->label, "#a0a0a0", true});
    }
    for (size_t i = 0; i < contours.size(); ++i) {
        const std::string colour = kColours[i % 4];
        svg += "<g class=\"contour\">\n" + lines(contours[i], 1.0, "stroke=\"" + colour + "\" stroke-width=\"1.5\"") +
               "</g>\n";
        legend.push_back({contours[i].label, colour, false});
    }
    double lx = left + 8;
    for (const Entry &e : legend) {
        svg += "<line x1=\"" + Number(lx) + "\" x2=\"" + Number(lx + 18) + "\" y1=\"14\" y2=\"14\" stroke=\"" + e.colour +
               "\" stroke-width=\"2\"" + (e.dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
        svg += "<text x=\"" + Number(lx + 22) + "\" y=\"18\">" + Escaped(Shown(e.label)) + "</text>\n";
        // The label's width is estimated from its byte count, as no font is measured here: ten
        // bytes advance by 40 + 65 = 105 pixels.
        lx += 40 + 6.5 * static_cast<double>(e.label.size());
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace tvcli
