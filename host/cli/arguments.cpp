#include "host/cli/arguments.h"

#include <errno.h>

#include <cmath>
#include <cstdlib>

namespace tvcli {

Arguments::Arguments(int argc, char **argv, int first, std::vector<Option> options) : options_(std::move(options)) {
    bool inOptions = true;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (!inOptions || arg == "-" || arg.empty() || arg[0] != '-') {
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
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            for (const Option &s : options_)
                if (name == s.longName) option = &s;
            if (!option) throw UsageError{"unknown option --" + name};
        } else {
            for (const Option &s : options_)
                if (s.shortName && arg[1] == s.shortName) option = &s;
            if (!option) throw UsageError{"unknown option " + arg.substr(0, 2)};
            if (arg.size() > 2) {
                if (!option->takesValue) throw UsageError{"unknown option " + arg};
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= argc) throw UsageError{std::string("--") + option->longName + " needs a value"};
            value = argv[++i];
        } else if (!option->takesValue && inlineValue) {
            throw UsageError{std::string("--") + option->longName + " takes no value"};
        }
        values_[option->longName].push_back(value);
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
