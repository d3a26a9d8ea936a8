// Replacing a file so that nobody ever sees half of it: the new version is
// written to a hidden temporary beside the file, flushed to disk, given the
// old file's permissions and renamed over it; the folder is flushed too, so
// the rename survives a crash. Every writer of whole files (the preset
// stores, XML documents, the command's audio outputs) goes through here, so
// they all treat links, permissions and leftovers alike:
//
//  - A symbolic link is written through: the file it leads to is replaced,
//    and the link stays a link.
//  - The temporary's name fits wherever the target's name fits (a long
//    target name is shortened in the temporary's name, never refused).
//  - The temporary's name carries this machine's host name and the writer's
//    process id. A writer that was killed before it could clean up leaves
//    its temporary behind; the next replacement in that folder on the same
//    machine removes it once that process is gone. Temporaries of live
//    processes, and of other machines sharing the folder over a network,
//    are never touched.
#ifndef TESSIVAR_PLATFORM_POSIX_REPLACE_FILE_H
#define TESSIVAR_PLATFORM_POSIX_REPLACE_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tv::platform::posix {

// The file that writing to `path` changes: `path` itself, or where its
// symbolic links lead (followed to the end, also when the last one names a
// file that does not exist yet). False with errno set (ELOOP for a cycle).
bool ResolveLinks(const std::string &path, std::string &target);

// This machine's host name as it appears in temporaries' names: characters
// other than letters, digits, '.', '-' and '_' become '_'.
std::string HostNameForFiles();

// The name of a temporary for a target file named `base` (no folder), made
// by process `pid` on `host`, the `serial`-th of that process: hidden,
// starting with the target's name (shortened when needed) so that a person
// who sees it knows what it was, and at most `nameMax` bytes long.
std::string TemporaryName(const std::string &base, const std::string &host, long pid, unsigned serial,
                          std::size_t nameMax);

// Whether `name` is a temporary that TemporaryName made on `host`; if so,
// its process id.
bool IsTemporaryOf(const std::string &name, const std::string &host, long &pid);

// Removes the temporaries in `folder` that were made on this machine by
// processes that no longer exist. Returns how many it removed.
int RemoveDeadTemporaries(const std::string &folder);

// One replacement of one file. Not copyable; the destructor discards a
// temporary that was not committed.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Resolves `path` (see ResolveLinks) and creates an empty temporary in
    // the target's folder, open for reading and writing at Descriptor().
    // Dead processes' temporaries in that folder are removed first (once per
    // folder and process). False with errno set; nothing is left behind.
    // A target that is there but no regular file (a device, a named pipe, a
    // socket, a folder) is never replaced: EINVAL (EISDIR for a folder).
    bool Begin(const std::string &path);

    int Descriptor() const { return fd_; }
    // The file that Commit replaces, and the temporary's full name.
    const std::string &Target() const { return target_; }
    const std::string &Temporary() const { return temporary_; }

    // Starts the disk writing what the temporary holds so far, without
    // waiting for it (Linux; nothing elsewhere), so that Flush has less to
    // wait for. Not a flush: nothing is promised until Flush.
    void StartFlush();
    // Gives the temporary the permissions (and, when run as root, the
    // owner) of the file it replaces, or those of a new file (0666 less the
    // umask), flushes it to disk and closes the descriptor (closed either
    // way). False with errno set. Commit does this when it has not been done.
    bool Flush();
    // Renames the flushed temporary onto the target and flushes the folder.
    // Without `replaceExisting` an existing target is never replaced (errno
    // EEXIST). False with errno set; the temporary then stays until Discard
    // or destruction.
    bool Commit(bool replaceExisting);

    // Closes and removes the temporary, if any.
    void Discard();

private:
    int fd_ = -1;
    bool flushed_ = false;
    std::string target_;
    std::string temporary_;
};

// Writes all of `bytes` to `fd`, resuming after interruptions. False with
// errno set.
bool WriteAll(int fd, const std::string &bytes);

}  // namespace tv::platform::posix

#endif
