#include "host/cli/messages.h"

#include <string.h>

#include <string_view>

#include "platform/text.h"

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

std::string Shown(const std::string &name) {
    std::string shown;
    const auto escape = [&shown](unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    };
    tv::tstring ignored;
    for (size_t i = 0; i < name.size();) {
        // The well-formed run from i, then the byte that ends it.
        size_t run = name.size() - i;
        tv::FromUtf8(std::string_view(name).substr(i), ignored, &run);
        for (size_t k = i; k < i + run; ++k) {
            const unsigned char c = static_cast<unsigned char>(name[k]);
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                shown += name[k];
        }
        if (i + run < name.size()) escape(static_cast<unsigned char>(name[i + run]));
        i += run + 1;
    }
    return shown;
}

void PrintError(const std::string &message) {
    std::fprintf(MessageStream(), "tessivar: %s\n", message.c_str());
    std::fflush(MessageStream());
}

}  // namespace tvcli
