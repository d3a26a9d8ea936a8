// The command's own lines on standard error. Libraries that print warnings
// of their own there (the MP3 decoder does, on damaged files) are silenced
// at start-up, so that every failure is one line, the command's.
#ifndef TESSIVAR_HOST_CLI_MESSAGES_H
#define TESSIVAR_HOST_CLI_MESSAGES_H

#include <cstdio>
#include <string>

namespace tvcli {

// Points the C library's `stderr`, which libraries print to, at /dev/null;
// the command's own messages keep the real standard error (MessageStream).
// Standard error's descriptor stays as it was, so the sanitizers' reports
// and the progress display still reach it. Call once, first thing.
void SilenceLibraryMessages();

// Where the command's messages go.
std::FILE *MessageStream();

// The system's words for an errno value.
std::string ErrnoText(int code);

// "tessivar: " + message, on a line of its own.
void PrintError(const std::string &message);

// A name as messages and pictures show it: bytes that are not UTF-8, and
// control characters (which would move a terminal's cursor or break an
// XML text), written as \xHH.
std::string Shown(const std::string &name);

}  // namespace tvcli

#endif
