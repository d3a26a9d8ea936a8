/*
 * Reads a text file of time and pitch points, either a praat PitchTier or plain lines, and turns
 * it into a pitch curve or a target contour. ReadCurveFile does the shared work: it decodes the
 * bytes, splits them into numbered lines, picks a parser by the first line that is not blank and
 * checks that the times ascend. ReadPitchCurve and ReadTargetContour build on it, and each applies
 * its own unit and range to the bare numbers. The first problem found throws a CurveFileError
 * naming the file and, where one is known, the line, so no partial result is returned.
 */
#include "host/cli/pitch_curve_file.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

// Larger files are not curves.
constexpr size_t kLargestFile = 64u << 20;

// A line keeps its number, counted from 1, so that a refusal can still name the place once blank
// lines and headings have been passed over.
struct Line {
    std::string text;
    int number;
};

[[noreturn]] void Refuse(const std::string &path, int line, const std::string &reason) {
    throw CurveFileError{path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason};
}

// The file's text as UTF-8: praat writes UTF-16 where a text holds more
// than ASCII, with a byte-order mark.
std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Refuse(path, 0, "cannot be read");
    std::string bytes;
    char chunk[65536];
    // The last chunk is usually short, which makes read() report failure although bytes arrived;
    // gcount() picks up that tail. The size is tested per chunk, so an oversized file is refused
    // without being read to its end.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
        if (bytes.size() > kLargestFile) Refuse(path, 0, "larger than 64 MiB, not a pitch curve");
    }
    if (in.bad()) Refuse(path, 0, "cannot be read");
    const bool little = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                        static_cast<unsigned char>(bytes[1]) == 0xFE;
    const bool big = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                     static_cast<unsigned char>(bytes[1]) == 0xFF;
    if (little || big) {
        std::string text;
        // Starts behind the two bytes of the mark. "A" is 41 00 in little-endian and 00 41 in
        // big-endian order, and both give the unit 0x41. A character stored as a surrogate pair
        // becomes two '?'.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned unit = little ? static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8
                                         : static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]);
            // Numbers and the format's words are ASCII; anything else can
            // only stand in a comment or a name, and becomes '?'.
            text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        return text;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    // Has to come after the UTF-16 branch, because ASCII text in that encoding holds a zero in
    // every second byte. UTF-16 without a byte-order mark is therefore refused here.
    if (bytes.find('\0') != std::string::npos) Refuse(path, 0, "binary data, not a text file of pitch points");
    return bytes;
}

std::vector<Line> SplitLines(const std::string &text) {
    std::vector<Line> lines;
    std::string current;
    int number = 1;
    // Runs one step past the end so that a last line without a newline is stored too. Text that
    // ends in a newline yields one more, empty line, which both parsers skip. A carriage return
    // before the newline is dropped, so Windows line ends leave no trace in the values.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            lines.push_back({current, number++});
            current.clear();
        } else {
            current.push_back(text[i]);
        }
    }
    return lines;
}

// Strips spaces and tabs at both ends; text made of nothing else becomes empty, which callers use
// as the test for a blank line.
std::string Trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text as a finite number in the C locale's form.
bool Number(const std::string &text, double &value) {
    // from_chars ignores the locale but takes no leading plus, so one is stepped over. Requiring
    // stop == end refuses "5x", "1e999" comes back as a range error, and "inf" parses but fails
    // isfinite.
    const char *begin = text.data(), *end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    return begin != end && error == std::errc() && stop == end && std::isfinite(value);
}

// praat's text form: "key = value" lines, the value possibly followed by
// spaces; a number with a unit comment ("0.5 !") is not written by praat.
bool KeyValue(const std::string &line, const std::string &key, std::string &value) {
    // The key is compared as a prefix, and the '=' must then follow it, so "xmin2 = 3" does not
    // match "xmin". `value` is set only on success.
    const std::string t = Trim(line);
    if (t.compare(0, key.size(), key) != 0) return false;
    const std::string rest = Trim(t.substr(key.size()));
    if (rest.empty() || rest[0] != '=') return false;
    value = Trim(rest.substr(1));
    return true;
}

// Works in two passes: the first gathers the values with their lines, the second converts them and
// reads them by position. Key names serve only to find a value, not to place it, which lets both
// forms share the second pass.
CurveFilePoints ReadPitchTier(const std::string &path, const std::vector<Line> &lines) {
    // Both forms are a sequence of values once the header is read: the
    // long form names each ("xmin = 0"), the short form gives them bare.
    // The values in order: xmin, xmax, the count, then time and value of
    // each point.
    std::vector<std::pair<std::string, int>> values;
    bool sawClass = false;
    for (const Line &line : lines) {
        const std::string t = Trim(line.text);
        if (t.empty()) continue;
        std::string value;
        if (KeyValue(t, "File type", value)) {
            if (value != "\"ooTextFile\"")
                Refuse(path, line.number, "File type " + value + " is not praat's text form (\"ooTextFile\")");
            continue;
        }
        if (KeyValue(t, "Object class", value)) {
            if (value != "\"PitchTier\"") Refuse(path, line.number, "Object class " + value + " is not a PitchTier");
            sawClass = true;
            continue;
        }
        if (t.compare(0, 8, "points [") == 0 || t.compare(0, 7, "points:") == 0) {
            // "points: size = 3" carries the count; "points [1]:" only a heading.
            if (KeyValue(t.substr(t.find(':') + 1), "size", value)) values.push_back({value, line.number});
            continue;
        }
        if (t == "<exists>") continue;
        for (const char *key : {"xmin", "xmax", "number", "value"})
            if (KeyValue(t, key, value)) {
                values.push_back({value, line.number});
                // Leaves the key loop and the rest of this line's handling together, so that the
                // value is not added again as a bare one below.
                goto next;
            }
        // Bare values contain no '=', so a line with an unknown key is refused under its own text
        // instead of failing later as a bad number.
        if (t.find('=') != std::string::npos) Refuse(path, line.number, "'" + t + "' is no part of a PitchTier");
        values.push_back({t, line.number});
    next:;
    }
    if (!sawClass) Refuse(path, 0, "no Object class line: not a PitchTier");
    std::vector<double> numbers;
    for (const auto &[text, line] : values) {
        double v = 0.0;
        if (!Number(text, v)) Refuse(path, line, "'" + text + "' is not a number");
        numbers.push_back(v);
    }
    if (numbers.size() < 3) Refuse(path, 0, "ends before its number of points");
    const double count = numbers[2];
    // A count of 2 needs 3 + 2 * 2 = 7 numbers. The tests for negative and fractional counts come
    // first, so the conversion to size_t does not see them. Eight numbers are five after the
    // header, reported as "2 and a half".
    if (count < 0 || count != std::floor(count) || numbers.size() != 3 + 2 * static_cast<size_t>(count))
        Refuse(path, values[2].second,
               "says " + values[2].first + " points, but holds " + std::to_string((numbers.size() - 3) / 2) +
                   (numbers.size() % 2 == 0 ? " and a half" : ""));
    CurveFilePoints read;
    read.pitchTier = true;
    // The point keeps the line of its pitch, not of its time; in the long form these are different
    // lines, and later messages about the point name the pitch's.
    for (size_t i = 3; i + 1 < numbers.size(); i += 2)
        read.points.push_back({numbers[i], numbers[i + 1], values[i + 1].second});
    return read;
}

// Each line holds a time and a pitch, separated by blanks, a comma or both, with '#' starting a
// comment. The unit is one flag for the whole result, so the lines have to agree on it.
CurveFilePoints ReadPointLines(const std::string &path, const std::vector<Line> &lines) {
    CurveFilePoints read;
    bool unitKnown = false;
    for (const Line &line : lines) {
        std::string t = line.text;
        const size_t hash = t.find('#');
        if (hash != std::string::npos) t.erase(hash);
        t = Trim(t);
        if (t.empty()) continue;
        const size_t split = t.find_first_of(" \t,");
        if (split == std::string::npos) Refuse(path, line.number, "needs a time and a pitch, found only '" + t + "'");
        const std::string timeText = t.substr(0, split);
        std::string pitchText = Trim(t.substr(split));
        // When blanks precede the comma, the split falls on the blank and the comma is still in
        // front: "0.5 , 120" leaves ", 120" here. Just one comma is removed, so "0.5,,120" is
        // refused as not a number.
        if (!pitchText.empty() && pitchText[0] == ',') pitchText = Trim(pitchText.substr(1));
        double seconds = 0.0;
        if (!Number(timeText, seconds)) Refuse(path, line.number, "the time '" + timeText + "' is not a number");
        bool semitones = false;
        // The unit is cut off before the number is parsed, with or without a blank: "7st" and "7
        // st" both leave "7". A '%' is dropped without being recorded, so "110%" and "110" mean
        // the same and may be mixed.
        if (pitchText.size() >= 2 && pitchText.compare(pitchText.size() - 2, 2, "st") == 0) {
            semitones = true;
            pitchText = Trim(pitchText.substr(0, pitchText.size() - 2));
        } else if (!pitchText.empty() && pitchText.back() == '%') {
            pitchText = Trim(pitchText.substr(0, pitchText.size() - 1));
        }
        double value = 0.0;
        if (!Number(pitchText, value))
            Refuse(path, line.number, "the pitch '" + pitchText + "' is not a number (percent, or semitones as 7st)");
        // The first point settles the unit, and unitKnown keeps it from being compared with a unit
        // not yet read.
        if (unitKnown && semitones != read.semitones)
            Refuse(path, line.number, std::string("is in ") + (semitones ? "semitones" : "percent") +
                                          " where the lines before are in " + (read.semitones ? "semitones" : "percent"));
        read.semitones = semitones;
        unitKnown = true;
        read.points.push_back({seconds, value, line.number});
    }
    return read;
}

// Times must strictly ascend, so two points at the same time are refused as well. Refusing an
// empty list here is what lets ReadTargetContour use front().
void CheckTimes(const std::string &path, const CurveFilePoints &read) {
    if (read.points.empty()) Refuse(path, 0, "holds no points");
    for (size_t i = 1; i < read.points.size(); ++i)
        if (!(read.points[i].seconds > read.points[i - 1].seconds))
            Refuse(path, read.points[i].line, "its time is not later than the point before's (line " +
                                                  std::to_string(read.points[i - 1].line) + ")");
}

}  // namespace

CurveFilePoints ReadCurveFile(const std::string &path) {
    const std::vector<Line> lines = SplitLines(ReadText(path));
    // Only the first line that is not blank decides: "File type = ..." leads to the PitchTier
    // parser, anything else, a '#' comment included, to the plain one. A file with no such line
    // goes to the plain parser and is refused by CheckTimes as holding no points.
    bool tier = false;
    for (const Line &line : lines) {
        const std::string t = Trim(line.text);
        if (t.empty()) continue;
        std::string value;
        tier = KeyValue(t, "File type", value);
        break;
    }
    CurveFilePoints read = tier ? ReadPitchTier(path, lines) : ReadPointLines(path, lines);
    CheckTimes(path, read);
    return read;
}

tv::PitchCurve ReadPitchCurve(const std::string &path) {
    const CurveFilePoints read = ReadCurveFile(path);
    std::vector<tv::PitchCurve::Point> points;
    for (const CurveFilePoints::Point &p : read.points) {
        // Semitones become percent of the original pitch: 12 gives 200, -12 gives 50, 0 gives 100.
        // Values not marked as semitones are taken as percent already.
        const double percent = read.semitones ? 100.0 * std::pow(2.0, p.value / 12.0) : p.value;
        // The pitch range in full, with room for the rounding of semitones.
        if (!(percent >= TESSIVAR_PITCH_MIN - 1e-9 && percent <= TESSIVAR_PITCH_MAX + 1e-9)) {
            std::ostringstream reason;
            reason << "the pitch " << p.value << (read.semitones ? " st" : " %");
            if (read.semitones) reason << " (" << percent << " %)";
            reason << " is outside " << TESSIVAR_PITCH_MIN << " to " << TESSIVAR_PITCH_MAX << " %";
            Refuse(path, p.line, reason.str());
        }
        // The curve holds ratios, so 200 percent is stored as 2.0.
        points.push_back({p.seconds, static_cast<float>(percent / 100.0)});
    }
    // The points are ratios in both cases; the file's unit only selects the interpolation mode
    // passed with them.
    return tv::PitchCurve(std::move(points), read.semitones ? tv::PitchCurve::Interpolation::kSemitones
                                                            : tv::PitchCurve::Interpolation::kRatio);
}

CurveFilePoints ReadTargetContour(const std::string &path) {
    CurveFilePoints read = ReadCurveFile(path);
    // Semitones are relative and give no frequency by themselves. The flag covers the whole file,
    // so the first point's line stands for all of them.
    if (read.semitones) Refuse(path, read.points.front().line, "a contour is in Hz, not in semitones");
    // The numbers are taken as Hz here, where ReadPitchCurve takes them as percent, so the same
    // file can pass one reader and be refused by the other. Both limits, 20 and 2000, are
    // themselves allowed.
    for (const CurveFilePoints::Point &p : read.points)
        if (!(p.value >= 20.0 && p.value <= 2000.0))
            Refuse(path, p.line, "the pitch " + std::to_string(p.value) + " Hz is outside 20 to 2000 Hz");
    return read;
}

}  // namespace tvcli
