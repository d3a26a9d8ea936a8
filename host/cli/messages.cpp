#include "host/cli/messages.h"

#include <string.h>

namespace tvcli {

namespace {

std::FILE *g_messages = nullptr;

}  // namespace

void SilenceLibraryMessages() {
    if (g_messages) return;
    g_messages = stderr;
    // The C library lets a program set its standard streams like any other
    // variable; libraries read `stderr` each time they print.
    if (std::FILE *sink = std::fopen("/dev/null", "we")) stderr = sink;
}

std::string ErrnoText(int code) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

std::FILE *MessageStream() { return g_messages ? g_messages : stderr; }

void PrintError(const std::string &message) {
    std::fprintf(MessageStream(), "tessivar: %s\n", message.c_str());
    std::fflush(MessageStream());
}

}  // namespace tvcli
