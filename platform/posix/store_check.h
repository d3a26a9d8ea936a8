// Why a profile file or a registry root cannot serve, in words for a person.
// The stores themselves report nothing when they read (a file they cannot
// parse reads as empty, and is never written over); hosts that tell their
// users what is wrong ask here.
#ifndef TESSIVAR_PLATFORM_POSIX_STORE_CHECK_H
#define TESSIVAR_PLATFORM_POSIX_STORE_CHECK_H

#include <string>

#include "platform/registry.h"
#include "platform/text.h"

namespace tv::platform::posix {

enum class ProfileLookup {
    Found,       // `value` holds the key's text, as GetPrivateProfileString gives it
    NoFile,      // there is no such file
    Unreadable,  // the file cannot be read; `why` says why
    NotText,     // the file is no text file; `why` says where and how
    NoSection,
    NoKey,
};

// Looks up one key of one section of the profile file at `path`.
ProfileLookup LookUpProfileKey(const std::string &path, const tchar *section, const tchar *key, tstring &value,
                               std::string &why);

// Why the file at `path` cannot be written now ("No space left on device",
// "Disk quota exceeded", ...), for a store whose write failed where the
// entry points cannot say why (a profile write reports nothing, a registry
// save only 0): a replacement of the file is begun beside it, filled with
// as many bytes as the file holds and a little more, flushed to disk and
// discarded. Empty when that goes through.
std::string WriteProblem(const std::string &path);

// Why the file of a registry root cannot be read (and, with `forWriting`,
// written): "cannot read ...", "... cannot be parsed: line 3: ...", "cannot
// make the folder ...", "cannot write ...: No space left on device". Empty
// when nothing is in the way (a root whose file
// does not exist yet can be read as empty).
std::string RegistryRootProblem(RegistryRoot root, bool forWriting);

}  // namespace tv::platform::posix

#endif
