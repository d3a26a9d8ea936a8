/*
 * Turns settings files from bytes into UTF-16 text and back, and rewrites them under a lock so
 * that concurrent updates follow one another. DecodeText reports the encoding it settled on, which
 * EncodeText needs to rebuild the same byte form. UpdateFile knows nothing of encodings: its edit
 * callback takes the current bytes and supplies the next ones, and FileReplacement then puts the
 * new file in place. WriteProblem goes through the same replacement steps short of the rename, to
 * learn why a write fails.
 */
#include "platform/posix/store_file.h"

#include "platform/posix/replace_file.h"
#include "platform/posix/store_check.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::platform::posix {

namespace {

// Windows-1252 0x80...0x9F; the five bytes the code page leaves undefined
// map to the C1 controls of the same value, as Windows' own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// "line L" of a position in a text's code units (bytes or UTF-16 units).
template <class Text>
std::string LineOf(const Text &text, std::size_t at) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return "line " + std::to_string(line);
}

// The caller has matched the two-byte mark, so s.size() - 2 cannot wrap below zero; a file of the
// mark alone gives an empty text. Surrogates are not checked for partners, so a lone one passes
// through and can be encoded back unchanged.
bool DecodeUtf16(const std::string &s, bool bigEndian, tstring &out, std::string *why) {
    if ((s.size() - 2) % 2 != 0) {
        if (why) *why = "an odd number of bytes after a UTF-16 byte-order mark";
        return false;
    }
    out.clear();
    out.reserve((s.size() - 2) / 2);
    for (std::size_t i = 2; i < s.size(); i += 2) {
        const unsigned a = static_cast<unsigned char>(s[i]);
        const unsigned b = static_cast<unsigned char>(s[i + 1]);
        const unsigned unit = bigEndian ? (a << 8 | b) : (b << 8 | a);
        if (unit == 0) {
            // At this point out holds just the units before the NUL, so the newlines in all of it
            // give the line. That has to be worked out before out is cleared.
            if (why) *why = LineOf(out, out.size()) + ": a NUL character (this is no text file)";
            out.clear();
            return false;
        }
        out.push_back(static_cast<tchar>(unit));
    }
    return true;
}


}  // namespace

bool DecodeText(const std::string &bytes, TextEncoding &encoding, tstring &text, std::string *why) {
    text.clear();
    if (bytes.size() > kMaxStoreFileBytes) {
        if (why) *why = "larger than " + std::to_string(kMaxStoreFileBytes >> 20) + " MiB, too large for a settings file";
        return false;
    }
    const auto starts = [&](const char *mark, std::size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), mark, n) == 0;
    };
    // The UTF-16 marks are tested before the search for NUL bytes, because ordinary letters
    // contain one in UTF-16: "A" is 41 00 in little-endian order.
    if (starts("\xFF\xFE", 2)) {
        encoding = TextEncoding::Utf16Le;
        return DecodeUtf16(bytes, false, text, why);
    }
    if (starts("\xFE\xFF", 2)) {
        encoding = TextEncoding::Utf16Be;
        return DecodeUtf16(bytes, true, text, why);
    }
    if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) {
        if (why) *why = LineOf(bytes, nul) + ": a NUL byte (this is no text file)";
        return false;
    }
    std::size_t bad = 0;
    if (starts("\xEF\xBB\xBF", 3)) {
        encoding = TextEncoding::Utf8Bom;
        if (FromUtf8(std::string_view(bytes).substr(3), text, &bad)) return true;
        // FromUtf8 saw the text without its mark, so 3 is added to turn its offset into a position
        // in the whole file.
        if (why) *why = LineOf(bytes, bad + 3) + ": not UTF-8, though the file starts with a UTF-8 byte-order mark";
        return false;
    }
    encoding = TextEncoding::Utf8;
    // A refusal here is no error but the sign of an 8-bit file: a lone byte E9 is not UTF-8 and is
    // read below as U+00E9.
    if (FromUtf8(bytes, text)) return true;
    encoding = TextEncoding::Cp1252;
    text.clear();
    for (char ch : bytes) {
        const unsigned c = static_cast<unsigned char>(ch);
        // Windows-1252 bytes outside 0x80...0x9F equal their code points, so only that range needs
        // the table: 0x80 becomes 0x20AC, 0xE9 stays 0x00E9.
        text.push_back(static_cast<tchar>(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c));
    }
    return true;
}

// On false, bytes may already hold the mark or the characters before the refused one, so it must
// not be used.
bool EncodeText(const tstring &text, TextEncoding encoding, std::string &bytes) {
    bytes.clear();
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        bytes = "\xEF\xBB\xBF";
        [[fallthrough]];
    case TextEncoding::Utf8: {
        // A lone surrogate cannot come from a UTF-8 file; text from the
        // caller that holds one has no UTF-8 form and is refused.
        std::string utf8;
        if (!ToUtf8(text, utf8)) return false;
        bytes += utf8;
        return true;
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        const bool big = encoding == TextEncoding::Utf16Be;
        bytes.reserve(2 + 2 * text.size());
        bytes += big ? "\xFE\xFF" : "\xFF\xFE";
        for (tchar c : text) {
            const unsigned u = static_cast<unsigned>(c) & 0xFFFF;
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            bytes.push_back(big ? hi : lo);
            bytes.push_back(big ? lo : hi);
        }
        return true;
    }
    case TextEncoding::Cp1252:
        bytes.reserve(text.size());
        for (tchar ch : text) {
            const unsigned c = static_cast<unsigned>(ch) & 0xFFFF;
            // Units 0x80...0x9F go to the table search: U+0081 is found at index 1 and gives byte
            // 0x81, but U+0080 is refused, since byte 0x80 stands for 0x20AC.
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
                bytes.push_back(static_cast<char>(c));
                continue;
            }
            int found = -1;
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == c) found = k;
            if (found < 0) return false;
            bytes.push_back(static_cast<char>(0x80 + found));
        }
        return true;
    }
    return false;
}

std::string NativePath(const tchar *name) {
    std::string path;
    // ToUtf8 empties path when it refuses the name, so its result needs no check.
    if (name && *name) ToUtf8(tstring_view(name), path);
    return path;
}

// No lock is needed against UpdateFile, which renames a finished file into place while an open
// descriptor keeps showing the old one. Ok can come with more than kMaxStoreFileBytes bytes, which
// DecodeText then refuses.
ReadStatus ReadWholeFile(const std::string &path, std::string &bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        // Past the limit the file is refused anyway; no need to hold all of it.
        if (bytes.size() > kMaxStoreFileBytes) break;
    }
    ::close(fd);
    return ReadStatus::Ok;
}

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string FolderOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

UpdateStatus UpdateFile(const std::string &requested,
                        const std::function<Edit(const std::string &current, std::string &next)> &edit) {
    std::string path;
    // The lock and the rename must both act on the file behind the links; renaming onto a link
    // would replace the link itself.
    if (requested.empty() || !ResolveLinks(requested, path)) return UpdateStatus::Failed;
    // The lock is taken on the file itself. A writer that finds the name
    // pointing at another file once it holds the lock has waited on a file
    // that has since been replaced, and starts over on the new one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool created = false;
        // Without O_NONBLOCK a named pipe would hold the open until a
        // writer came; it is refused below, as is anything but a file.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            // A missing file is created empty to have something to lock. O_EXCL lets one creator
            // win; a loser gets EEXIST and goes round again to open the winner's file.
            fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            created = fd >= 0;
        }
        if (fd < 0) return UpdateStatus::Failed;
        int locked;
        do locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat held, named;
        if (locked != 0 || ::fstat(fd, &held) != 0) {
            ::close(fd);
            return UpdateStatus::Failed;
        }
        // If two writers open inode 10 and the first renames inode 11 into place, the second gets
        // its lock on 10, sees the name lead to 11, and retries. Writing on would lose the first
        // one's change.
        if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
            ::close(fd);
            continue;
        }
        // Closing fd releases the lock, so the unlink has to come first. errno is saved because
        // both calls may change it.
        const auto finish = [&](UpdateStatus status) {
            const int failure = errno;
            // An empty file made only to hold the lock goes again; while the
            // lock is held nobody else can have replaced it.
            if (created && status != UpdateStatus::Written) ::unlink(path.c_str());
            ::close(fd);
            errno = failure;
            return status;
        };
        if (!S_ISREG(held.st_mode)) {
            errno = S_ISDIR(held.st_mode) ? EISDIR : EINVAL;
            return finish(UpdateStatus::Failed);
        }
        // A rename needs write permission on the folder, not on the file, so without this check a
        // read-only file would be replaced.
        if (!created && ::access(path.c_str(), W_OK) != 0) return finish(UpdateStatus::Failed);
        std::string current;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return finish(UpdateStatus::Failed);
            if (n == 0) break;
            current.append(chunk, static_cast<std::size_t>(n));
            if (current.size() > kMaxStoreFileBytes) return finish(UpdateStatus::Refused);
        }
        std::string next;
        switch (edit(current, next)) {
        case Edit::Refuse: return finish(UpdateStatus::Refused);
        case Edit::Keep: return finish(UpdateStatus::Unchanged);
        case Edit::Write: break;
        }
        // A newly created file is written even when next is empty too; returning Unchanged would
        // make finish remove it.
        if (!created && next == current) return finish(UpdateStatus::Unchanged);
        FileReplacement replacement;
        // Commit also does the flush. After its rename, fd still locks the old inode, which is
        // what sends waiting writers back to the inode check.
        const bool replaced = replacement.Begin(path) && WriteAll(replacement.Descriptor(), next) &&
                              replacement.Commit(true);
        return finish(replaced ? UpdateStatus::Written : UpdateStatus::Failed);
    }
    return UpdateStatus::Failed;
}

// Parents are made first by recursion, which ends at a folder that exists or at "/" or ".", each
// its own parent.
bool MakeFolders(const std::string &path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(path);
    if (parent != path && !MakeFolders(parent, mode)) return false;
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // Another process may have made the folder since the first stat; that counts as success.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WriteProblem(const std::string &path) {
    struct stat st {};
    // A 1000-byte file is probed with 1512 bytes, a missing one with 512.
    const std::size_t held = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    FileReplacement probe;
    if (!probe.Begin(path)) return std::strerror(errno);
    // A store's rewrite holds the old text and the new values.
    const std::string bytes(held + 512, ' ');
    // Some shortages show only when data reaches the disk, hence the flush. Commit is never
    // called, so the real file stays untouched.
    if (!WriteAll(probe.Descriptor(), bytes) || !probe.Flush()) {
        const int failure = errno;
        probe.Discard();
        return std::strerror(failure);
    }
    probe.Discard();
    return std::string();
}

}  // namespace tv::platform::posix
