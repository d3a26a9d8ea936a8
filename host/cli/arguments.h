// The command line's option reader, shared by the commands.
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

// A small GNU-style option reader: --name VALUE, --name=VALUE, -x VALUE,
// -xVALUE, options anywhere among the operands, "--" ends them, "-" is an
// operand. Unknown options and missing values throw UsageError.
class Arguments {
public:
    struct Option {
        const char *longName;
        char shortName;  // 0 for none
        bool takesValue;
    };
    // Reads argv[first ...].
    Arguments(int argc, char **argv, int first, std::vector<Option> options);
    bool Has(const char *name) const { return values_.count(name) != 0; }
    // The last value given for the option, "" when absent.
    std::string Value(const char *name) const;
    const std::vector<std::string> &Operands() const { return operands_; }

private:
    std::vector<Option> options_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> operands_;
};

// The whole text as a decimal integer or a number, else UsageError naming
// the option.
long ParseInteger(const std::string &text, const char *option);
double ParseNumber(const std::string &text, const char *option);

}  // namespace tvcli

#endif
