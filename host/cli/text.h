// UTF-8 (the command line's) to and from UTF-16 (the plug-in's strings).
#ifndef TESSIVAR_HOST_CLI_TEXT_H
#define TESSIVAR_HOST_CLI_TEXT_H

#include <string>

#include "tessivar/tessivar.h"

namespace tvcli {

using Text16 = std::basic_string<tessivar_char>;

// Invalid input gives what converts up to the fault.
std::string ToUtf8(const tessivar_char *text);
Text16 ToUtf16(const std::string &text);

}  // namespace tvcli

#endif
