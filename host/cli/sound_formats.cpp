/*
 * Turns the names people type into libsndfile format codes and chooses the format an output file
 * is written in. A code joins container bits and encoding bits, which are masked apart and settled
 * separately, with 0 in either meaning "not chosen yet". ChooseOutputFormat fixes the container
 * first, from the request, the output's name or the input, then looks for an encoding it can hold,
 * asking libsndfile's own format check about each combination. The lookups and descriptions keep
 * no state between calls.
 */
#include "host/cli/sound_formats.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tvcli {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 can be where char is signed.
std::string Lower(std::string text) {
    for (char &letter : text) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return text;
}

// Names people use that are not libsndfile's own extensions.
struct Alias {
    const char *name;
    int major;
    int subtype;
    const char *extension;
};
// A subtype of 0 leaves the encoding open. Only "opus" and "mp3" fix one, and "opus" does so
// because its container is plain Ogg, which would otherwise not tell it from Vorbis.
const Alias kAliases[] = {
    {"wav", SF_FORMAT_WAV, 0, "wav"},       {"wave", SF_FORMAT_WAV, 0, "wav"},
    {"wavex", SF_FORMAT_WAVEX, 0, "wav"},   {"aiff", SF_FORMAT_AIFF, 0, "aiff"},
    {"aif", SF_FORMAT_AIFF, 0, "aif"},      {"aifc", SF_FORMAT_AIFF, 0, "aifc"},
    {"au", SF_FORMAT_AU, 0, "au"},          {"snd", SF_FORMAT_AU, 0, "snd"},
    {"flac", SF_FORMAT_FLAC, 0, "flac"},    {"ogg", SF_FORMAT_OGG, 0, "ogg"},
    {"oga", SF_FORMAT_OGG, 0, "oga"},       {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "opus"},
    {"caf", SF_FORMAT_CAF, 0, "caf"},       {"w64", SF_FORMAT_W64, 0, "w64"},
    {"rf64", SF_FORMAT_RF64, 0, "rf64"},    {"raw", SF_FORMAT_RAW, 0, "raw"},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "mp3"},
};

struct Encoding {
    const char *name;
    int subtype;
};
const Encoding kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8}, {"s8", SF_FORMAT_PCM_S8},       {"u8", SF_FORMAT_PCM_U8},
    {"pcm16", SF_FORMAT_PCM_16}, {"s16", SF_FORMAT_PCM_16},     {"pcm24", SF_FORMAT_PCM_24},
    {"s24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},    {"s32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT}, {"f32", SF_FORMAT_FLOAT},       {"double", SF_FORMAT_DOUBLE},
    {"f64", SF_FORMAT_DOUBLE},  {"ulaw", SF_FORMAT_ULAW},       {"alaw", SF_FORMAT_ALAW},
    {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},     {"mp3", SF_FORMAT_MPEG_LAYER_III},
};

// The answer holds for the input's rate and channel count together with the format, so a format
// refused here may still suit another input.
bool Writable(const SF_INFO &input, int format) {
    SF_INFO probe{};
    probe.samplerate = input.samplerate;
    probe.channels = input.channels;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

// The channel counts from 1 to 8 that `format` holds at `rate` Hz, as text
// ("1 or 2", "1 to 8"); empty when none does.
std::string ChannelCountsHeld(int rate, int format) {
    std::vector<int> held;
    for (int channels = 1; channels <= 8; ++channels) {
        SF_INFO probe{};
        probe.samplerate = rate;
        probe.channels = channels;
        probe.format = format;
        if (sf_format_check(&probe)) held.push_back(channels);
    }
    if (held.empty()) return std::string();
    if (held.size() == 1) return std::to_string(held[0]);
    // The counts were gathered in ascending order, so they have no gap exactly when the span
    // equals their number: 1 to 8 spans 8 and holds 8, giving "1 to 8". The counts 1, 2 and 4 span
    // 4 but number 3, giving "1, 2 or 4", and a pair always reads "1 or 2".
    const bool run = held.back() - held.front() + 1 == static_cast<int>(held.size());
    if (run && held.size() > 2) return std::to_string(held.front()) + " to " + std::to_string(held.back());
    std::string text;
    for (size_t i = 0; i < held.size(); ++i)
        text += (i == 0 ? "" : i + 1 == held.size() ? " or " : ", ") + std::to_string(held[i]);
    return text;
}

// Why `format` cannot hold the input: its channel count where the format
// holds others at this rate, else its rate.
std::string WhyNotHeld(const SF_INFO &input, int format, const std::string &what) {
    // Meant for a format that Writable has just refused. If other channel counts pass at the same
    // rate, the count is to blame; if none from 1 to 8 does, the rate is named instead.
    const std::string counts = ChannelCountsHeld(input.samplerate, format);
    if (!counts.empty())
        return DescribeContainer(format) + " cannot hold " + what + " in " + std::to_string(input.channels) +
               " channels (it holds " + counts + ")";
    return DescribeContainer(format) + " cannot hold " + what + " at " + std::to_string(input.samplerate) + " Hz";
}

// Encodings to try when the container cannot hold the input's, nearest in
// resolution first, so a conversion loses as little as it can.
std::vector<int> Fallbacks(int inputSubtype) {
    // The order is the preference, since the caller takes the first entry that fits. Float input
    // going to FLAC passes over both float encodings and lands on 24-bit PCM. The default serves
    // 16-bit input as well as companded and compressed encodings.
    switch (inputSubtype) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_32:
            return {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_24:
            return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16};
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16};
        default:
            return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    }
}

}  // namespace

std::string ExtensionOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot in a directory name does not count, so "v1.2/song" has no extension, and neither has
    // "song." with nothing after its dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return std::string();
    // ".wav" alone is a hidden file's name, not an extension.
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return std::string();
    return Lower(path.substr(dot + 1));
}

// The table is searched before libsndfile's own list, so its entries win where both know a name.
// On failure out is left as it was.
bool LookUpContainer(const std::string &rawName, ContainerName &out) {
    const std::string name = Lower(rawName);
    for (const Alias &a : kAliases) {
        if (name == a.name) {
            out.major = a.major;
            out.subtype = a.subtype;
            out.extension = a.extension;
            return true;
        }
    }
    // Whatever else this libsndfile knows by extension (nist, voc, paf, ...).
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        // The format field works both ways: it carries the index in and comes back holding the
        // format code.
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
        if (name == Lower(info.extension)) {
            out.major = info.format & SF_FORMAT_TYPEMASK;
            out.subtype = 0;
            out.extension = name;
            return true;
        }
    }
    return false;
}

bool LookUpEncoding(const std::string &rawName, int &subtype) {
    const std::string name = Lower(rawName);
    for (const Encoding &e : kEncodings) {
        if (name == e.name) {
            subtype = e.subtype;
            return true;
        }
    }
    return false;
}

std::string ContainerNames() { return "wav, wavex, aiff (aif), au, flac, ogg, opus, caf, w64, rf64, raw, mp3"; }

std::string EncodingNames() { return "pcm8, u8, pcm16, pcm24, pcm32, float, double, ulaw, alaw, vorbis, opus, mp3"; }

bool StreamsToPipe(int major) {
    // The mask lets a full format code be passed as well as a bare container.
    switch (major & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_AU:
        case SF_FORMAT_RAW:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_IRCAM:
        case SF_FORMAT_PAF:
        case SF_FORMAT_MPEG:
            return true;
        default:
            return false;
    }
}

std::string DescribeContainer(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
        std::string name = info.name;
        // Cuts a trailing remark together with the space before it, so "WAV (Microsoft)" becomes
        // "WAV".
        const size_t cut = name.find(" (");
        return cut == std::string::npos ? name : name.substr(0, cut);
    }
    return "format 0x" + std::to_string(format & SF_FORMAT_TYPEMASK);
}

std::string DescribeEncoding(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "encoding " + std::to_string(format & SF_FORMAT_SUBMASK);
}

bool ChooseOutputFormat(const SF_INFO &input, const FormatRequest &request, const std::string &outputPath,
                        bool toPipe, int &format, std::string &error) {
    const int inputMajor = input.format & SF_FORMAT_TYPEMASK;
    const int inputSubtype = input.format & SF_FORMAT_SUBMASK;
    int major = request.major;
    int subtype = request.subtype;
    // An unknown or absent extension is no error: major stays 0 and the input's container is used
    // below.
    if (!major && !toPipe) {
        ContainerName byName;
        if (LookUpContainer(ExtensionOf(outputPath), byName)) {
            major = byName.major;
            // A requested encoding outranks the one the name implies, so "x.opus" with Vorbis
            // requested is Ogg with Vorbis.
            if (!subtype) subtype = byName.subtype;
            // ".wav" names both; an extensible input keeps its speaker layout.
            if (major == SF_FORMAT_WAV && inputMajor == SF_FORMAT_WAVEX) major = SF_FORMAT_WAVEX;
        }
    }
    if (!major) major = toPipe && !StreamsToPipe(inputMajor) ? SF_FORMAT_AU : inputMajor;
    // Only a container that was asked for can fail here, because the line above picks a streaming
    // one for pipes.
    if (toPipe && !StreamsToPipe(major)) {
        error = DescribeContainer(major) + " cannot be written to a pipe (it needs a seekable file); "
                "use --format au, flac, ogg or raw";
        return false;
    }
    // An explicit encoding is taken or refused, never replaced by a near one. format is assigned
    // before the check, so it means something to the caller only when the result is true.
    if (subtype) {
        format = major | subtype;
        if (Writable(input, format)) return true;
        error = WhyNotHeld(input, format, DescribeEncoding(subtype) + " samples");
        return false;
    }
    // libsndfile writes MPEG audio only as MP3 files, though it accepts
    // other containers' headers for it.
    const bool mpeg = inputSubtype == SF_FORMAT_MPEG_LAYER_I || inputSubtype == SF_FORMAT_MPEG_LAYER_II ||
                      inputSubtype == SF_FORMAT_MPEG_LAYER_III;
    if ((!mpeg || major == SF_FORMAT_MPEG) && Writable(input, major | inputSubtype)) {
        format = major | inputSubtype;
        return true;
    }
    // The lossy encodings go last, so they are reached only when every entry of the fallback list
    // has been refused: 16-bit PCM bound for ".ogg" fails as PCM and float and ends up as Vorbis.
    std::vector<int> candidates = Fallbacks(inputSubtype);
    // Lossy-only containers.
    candidates.insert(candidates.end(), {SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III});
    for (int candidate : candidates) {
        if (Writable(input, major | candidate)) {
            format = major | candidate;
            return true;
        }
    }
    // Nothing fits, so the message is built on the first candidate that would work with some other
    // channel count, which lets it say which counts the container holds. Candidates that hold none
    // at this rate are passed over, as they could only blame the rate.
    for (int candidate : candidates) {
        if (ChannelCountsHeld(input.samplerate, major | candidate).empty()) continue;
        error = WhyNotHeld(input, major | candidate, "audio");
        return false;
    }
    error = DescribeContainer(major) + " cannot hold " + std::to_string(input.channels) + " channels at " +
            std::to_string(input.samplerate) + " Hz";
    return false;
}

}  // namespace tvcli
