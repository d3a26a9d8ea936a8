// The command line's option reader and help, shared by the commands: each
// command describes its options once, in a table, and both the reader and
// the help text are made from it.
#ifndef TESSIVAR_HOST_CLI_ARGUMENTS_H
#define TESSIVAR_HOST_CLI_ARGUMENTS_H

#include <map>
#include <string>
#include <vector>

namespace tvcli {

// A mistake in the command line: reported with a pointer to --help, exit 2.
struct UsageError {
    std::string message;
};

struct Option {
    const char *longName;
    char shortName;         // 0 for none
    const char *valueName;  // what the value is called in the help ("PCT"), null for a switch
    const char *help;       // the help text; '\n' starts another line
};

// GNU-style options: --name VALUE, --name=VALUE, -x VALUE, -xVALUE, anywhere
// among the operands; "--" ends them, "-" is an operand. Names match whole:
// an option not in the table (a misspelt one, or a shortened one) is a
// usage error that names it and the nearest names there are, as is a
// missing value.
class Arguments {
public:
    // Reads argv[first ...].
    Arguments(int argc, char **argv, int first, std::vector<Option> options);
    bool Has(const char *name) const { return values_.count(name) != 0; }
    // The last value given for the option, "" when absent.
    std::string Value(const char *name) const;
    const std::vector<std::string> &Operands() const { return operands_; }

private:
    const Option *FindLong(const std::string &name) const;
    std::vector<Option> options_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> operands_;
};

// " (did you mean a, b or c?)": those of `names` nearest to `typed` (a few
// edits away, or begun by it), each after `prefix`; "" when none is near.
std::string DidYouMean(const std::string &typed, const std::vector<std::string> &names, const char *prefix = "");

// The options' lines of a help text, in table order:
//   "  -p, --pitch PCT        pitch in percent ..."
std::string OptionsHelp(const std::vector<Option> &options);

// The whole text as a decimal integer or a number, else UsageError naming
// the option.
long ParseInteger(const std::string &text, const char *option);
double ParseNumber(const std::string &text, const char *option);

}  // namespace tvcli

#endif
