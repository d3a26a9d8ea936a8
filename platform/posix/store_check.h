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

// Why the file of a registry root cannot be read (and, with `forWriting`,
// written): "cannot read ...", "... cannot be parsed: line 3: ...", "cannot
// make the folder ...". Empty when nothing is in the way (a root whose file
// does not exist yet can be read as empty).
std::string RegistryRootProblem(RegistryRoot root, bool forWriting);

}  // namespace tv::platform::posix

#endif
