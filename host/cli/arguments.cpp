#include "host/cli/arguments.h"

#include <errno.h>

#include <cmath>
#include <cstdlib>

namespace tvcli {

Arguments::Arguments(int argc, char **argv, int first, std::vector<Spec> specs) : specs_(std::move(specs)) {
    bool options = true;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        const Spec *spec = nullptr;
        std::string value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            for (const Spec &s : specs_)
                if (name == s.longName) spec = &s;
            if (!spec) throw UsageError{"unknown option --" + name};
        } else {
            for (const Spec &s : specs_)
                if (s.shortName && arg[1] == s.shortName) spec = &s;
            if (!spec) throw UsageError{"unknown option " + arg.substr(0, 2)};
            if (arg.size() > 2) {
                if (!spec->takesValue) throw UsageError{"unknown option " + arg};
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= argc) throw UsageError{std::string("--") + spec->longName + " needs a value"};
            value = argv[++i];
        } else if (!spec->takesValue && inlineValue) {
            throw UsageError{std::string("--") + spec->longName + " takes no value"};
        }
        values_[spec->longName].push_back(value);
    }
}

std::string Arguments::Value(const char *name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second.back();
}

long ParseInteger(const std::string &text, const char *option) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw UsageError{std::string("--") + option + " needs an integer, not '" + text + "'"};
    return v;
}

double ParseNumber(const std::string &text, const char *option) {
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        throw UsageError{std::string("--") + option + " needs a number, not '" + text + "'"};
    return v;
}

}  // namespace tvcli
