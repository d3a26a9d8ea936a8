// Text files shared with Windows builds: decoding them as Windows reads them,
// and replacing them so that no reader ever sees half a file and no writer
// loses another's change.
#ifndef TESSIVAR_PLATFORM_POSIX_STORE_FILE_H
#define TESSIVAR_PLATFORM_POSIX_STORE_FILE_H

#include <cstddef>
#include <functional>
#include <string>

#include "platform/text.h"

namespace tv::platform::posix {

// How a file's bytes are text. A byte-order mark decides; without one an
// 8-bit file is UTF-8 when it is valid UTF-8 and otherwise Windows-1252, the
// code page Windows itself wrote it in on Western systems.
enum class TextEncoding { Utf8, Utf8Bom, Cp1252, Utf16Le, Utf16Be };

// Files beyond this are not taken for settings files.
constexpr std::size_t kMaxStoreFileBytes = 32u << 20;

// False when the bytes are no text file: a NUL character, an odd number of
// bytes after a UTF-16 mark, invalid UTF-8 after a UTF-8 mark, or a file
// over kMaxStoreFileBytes; `why`, when given, then says which and where
// ("line 3: a NUL byte ..."). Decoding is lossless: EncodeText gives the
// same bytes back.
bool DecodeText(const std::string &bytes, TextEncoding &encoding, tstring &text, std::string *why = nullptr);
// False when the text holds a character the encoding cannot represent
// (only Windows-1252 has such characters).
bool EncodeText(const tstring &text, TextEncoding encoding, std::string &bytes);

// The native name of a file named in UTF-16; empty for null, empty, or a
// name with an unpaired surrogate (which names no file).
std::string NativePath(const tchar *name);

enum class ReadStatus { Ok, Missing, Failed };
ReadStatus ReadWholeFile(const std::string &path, std::string &bytes);

enum class Edit { Refuse, Keep, Write };
enum class UpdateStatus { Written, Unchanged, Refused, Failed };

// Read-modify-write of one file under an exclusive lock held for the whole
// update, so that concurrent updaters (other processes or threads) apply
// their changes one after the other. `edit` gets the current bytes (empty for
// a missing file) and either refuses, keeps the file as it is, or fills the
// new bytes, which then replace the file atomically (FileReplacement in
// replace_file.h: a symbolic link is written through, the permissions are
// kept). A file that did not exist and is not written is not left behind.
// On Failed, errno tells why.
UpdateStatus UpdateFile(const std::string &path,
                        const std::function<Edit(const std::string &current, std::string &next)> &edit);

// Creates a folder and its missing parents; true when it exists afterwards.
bool MakeFolders(const std::string &path, unsigned mode);

}  // namespace tv::platform::posix

#endif
