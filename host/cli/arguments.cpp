/*
 * Checks a command line against a table of options and lays out that table as help text. The
 * constructor does all the parsing in one pass and throws UsageError at the first mistake, so an
 * object exists only once the whole line has been accepted. Values are filed under the long name
 * whichever form was typed, and the lookups read them from there. They stay text until a caller
 * hands them to ParseInteger or ParseNumber, which check the syntax before converting.
 */
#include "host/cli/arguments.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tvcli {

namespace {

// Where the help text starts on an option's line.
constexpr size_t kHelpColumn = 25;

// Edits (a character added, removed, replaced, or two swapped) between two
// names.
size_t Distance(const std::string &a, const std::string &b) {
    // cost[i][j] is the edit count between the first i characters of a and the first j of b; the
    // extra row and column stand for the empty beginning.
    std::vector<std::vector<size_t>> cost(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) cost[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) cost[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours swapped cost one edit instead of two replacements, so "ptich" is 1
            // away from "pitch".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                cost[i][j] = std::min(cost[i][j], cost[i - 2][j - 2] + 1);
        }
    return cost[a.size()][b.size()];
}

std::vector<std::string> LongNames(const std::vector<Option> &options) {
    std::vector<std::string> names;
    for (const Option &option : options) names.push_back(option.longName);
    return names;
}

}  // namespace

std::string DidYouMean(const std::string &typed, const std::vector<std::string> &names, const char *prefix) {
    std::vector<std::string> nearest;
    // The limit grows with the word: 3 for up to eight letters, 5 for twelve. A name exactly at
    // the limit is still listed.
    size_t best = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const std::string &name : names) {
        // A shortened name counts as one edit however much is left off: "pi" is 1 from "pitch",
        // not 3. Empty text begins every name, so it is measured by edits instead.
        const size_t distance = name.compare(0, typed.size(), typed) == 0 && !typed.empty() ? 1 : Distance(typed, name);
        // A nearer name discards those gathered so far; equally near ones collect in table order.
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        if (distance == best) nearest.push_back(prefix + name);
    }
    if (nearest.empty()) return "";
    std::string text = " (did you mean ";
    for (size_t i = 0; i < nearest.size(); ++i) {
        if (i > 0) text += i + 1 == nearest.size() ? " or " : ", ";
        text += nearest[i];
    }
    return text + "?)";
}

Arguments::Arguments(int argc, char **argv, int first, std::vector<Option> options) : options_(std::move(options)) {
    bool inOptions = true;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--" even "-x" or a second "--" is an operand.
        if (!inOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            // Every operand names a file; an empty one (an unset shell
            // variable) would otherwise reach the file system as "".
            if (arg.empty()) throw UsageError{"an empty argument where a file name goes; name a file, or '-'"};
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            inOptions = false;
            continue;
        }
        const Option *option = nullptr;
        std::string value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            // Only the first '=' splits, so "--out=a=b" gives the value "a=b".
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                // Tells "--name=", an empty value, from "--name", which takes the next argument.
                inlineValue = true;
            }
            option = FindLong(name);
            if (!option) throw UsageError{"unknown option --" + name + DidYouMean(name, LongNames(options_), "--")};
        } else {
            for (const Option &candidate : options_)
                if (candidate.shortName && arg[1] == candidate.shortName) option = &candidate;
            if (!option) throw UsageError{"unknown option " + arg.substr(0, 2)};
            // The rest of the argument is the value, '=' included: "-p=5" gives "=5". Switches
            // cannot be joined behind one dash.
            if (arg.size() > 2) {
                if (!option->valueName)
                    throw UsageError{"unknown option " + arg + " (-" + arg[1] + " takes no value)"};
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        if (option->valueName && !inlineValue) {
            if (i + 1 >= argc)
                throw UsageError{std::string("--") + option->longName + " needs a value (" + option->valueName + ")"};
            // The next argument is taken whatever it looks like, so "-5" or "--" can be a value;
            // advancing i keeps it from being read again.
            value = argv[++i];
        } else if (!option->valueName && inlineValue) {
            throw UsageError{std::string("--") + option->longName + " takes no value"};
        }
        // The placeholder shown in the help also selects this check: renaming FILE or DIR in the
        // table would let empty names through.
        if (value.empty() && option->valueName &&
            (std::strcmp(option->valueName, "FILE") == 0 || std::strcmp(option->valueName, "DIR") == 0))
            throw UsageError{std::string("--") + option->longName + " needs a " +
                             (option->valueName[0] == 'D' ? "folder" : "file") + " name"};
        // A switch stores an empty string, which is what lets Has find it.
        values_[option->longName].push_back(value);
    }
}

// The pointer leads into options_, so that vector must not change while it is in use.
const Option *Arguments::FindLong(const std::string &name) const {
    for (const Option &option : options_)
        if (name == option.longName) return &option;
    return nullptr;
}

std::string Arguments::Value(const char *name) const {
    auto it = values_.find(name);
    // back() needs no check for an empty list, since an entry is created only together with its
    // first value.
    return it == values_.end() ? std::string() : it->second.back();
}

std::string OptionsHelp(const std::vector<Option> &options) {
    std::string text;
    for (const Option &option : options) {
        // Six blanks match the width of "  -p, ", so long names line up. "  -p, --pitch PCT" is 17
        // characters and gets 8 blanks; from 24 characters on, the help starts on the next line.
        std::string line = option.shortName ? std::string("  -") + option.shortName + ", " : std::string("      ");
        line += std::string("--") + option.longName;
        if (option.valueName) line += std::string(" ") + option.valueName;
        // A long name and value go on a line of their own.
        line += line.size() + 1 < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                              : "\n" + std::string(kHelpColumn, ' ');
        for (const char *help = option.help; *help; ++help) {
            line += *help;
            // A newline that ends the help text gets no indent after it.
            if (*help == '\n' && help[1]) line += std::string(kHelpColumn, ' ');
        }
        text += line + "\n";
    }
    return text;
}

// One rule for every number an option takes: plain decimal, an optional
// sign, no blanks, no hexadecimal, no "inf" or "nan" (strtol and strtod
// take all of these, each its own way). Returns where the digits end.
static size_t DecimalDigits(const std::string &text, size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at;
}

static bool DecimalInteger(const std::string &text) {
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const size_t end = DecimalDigits(text, start);
    // Requiring a digit past the sign rejects "" and "+".
    return end > start && end == text.size();
}

static bool DecimalNumber(const std::string &text) {
    size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const size_t whole = DecimalDigits(text, at);
    size_t digits = whole - at;
    at = whole;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = DecimalDigits(text, at + 1);
        digits += fraction - (at + 1);
        at = fraction;
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) ++exponent;
        const size_t end = DecimalDigits(text, exponent);
        if (end == exponent) return false;
        at = end;
    }
    return at == text.size();
}

long ParseInteger(const std::string &text, const char *option) {
    char *end = nullptr;
    // strtol reports overflow through errno but never clears it, so an older ERANGE would reject a
    // good number.
    errno = 0;
    const long number = DecimalInteger(text) ? std::strtol(text.c_str(), &end, 10) : 0;
    // The syntax test must come first: when it fails, end is still null.
    if (!DecimalInteger(text) || *end != '\0' || errno == ERANGE)
        throw UsageError{std::string("--") + option + " needs an integer, not '" + text + "'"};
    return number;
}

double ParseNumber(const std::string &text, const char *option) {
    char *end = nullptr;
    const double number = DecimalNumber(text) ? std::strtod(text.c_str(), &end) : 0;
    // Overflow such as "1e999" becomes infinite and is refused here. The end test catches strtod
    // stopping early, as it does at '.' in a locale with a decimal comma.
    if (!DecimalNumber(text) || *end != '\0' || !std::isfinite(number))
        throw UsageError{std::string("--") + option + " needs a number, not '" + text + "'"};
    return number;
}

}  // namespace tvcli
