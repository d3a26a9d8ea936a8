// The registry, kept as one file per root in the registry editor's export
// format ("Windows Registry Editor Version 5.00", UTF-16 LE with a byte-order
// mark, CR LF), so a file can be imported on Windows (regedit, reg import)
// and an export from Windows can serve as a root here.
//
// Where the files are:
//   $TESSIVAR_REGISTRY_DIR/<root>.reg for both roots, when that is set;
//   HKEY_CURRENT_USER:  $XDG_CONFIG_HOME/tessivar/registry/HKEY_CURRENT_USER.reg
//                       ($XDG_CONFIG_HOME defaults to ~/.config);
//   HKEY_LOCAL_MACHINE: /var/lib/tessivar/registry/HKEY_LOCAL_MACHINE.reg.
// Other roots do not exist here. A file that cannot be read as a registry
// export makes every call on its root fail, and is never written over.
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/posix/store_check.h"
#include "platform/posix/store_file.h"

namespace tv::platform {

namespace {

using posix::TextEncoding;

constexpr long kFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr long kAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr long kInvalidHandle = 6;      // ERROR_INVALID_HANDLE
constexpr long kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr long kBadPathname = 161;      // ERROR_BAD_PATHNAME
constexpr long kMoreData = 234;         // ERROR_MORE_DATA
constexpr long kNoAccess = 998;         // ERROR_NOACCESS
constexpr long kBadDatabase = 1009;     // ERROR_BADDB
constexpr long kKeyDeleted = 1018;      // ERROR_KEY_DELETED

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr std::size_t kMaxKeyNameLength = 255;

struct Root {
    uintptr_t handle;
    const char *name;
};
constexpr Root kRoots[] = {{0x80000001u, "HKEY_CURRENT_USER"}, {0x80000002u, "HKEY_LOCAL_MACHINE"}};

const Root *FindRoot(const void *handle) {
    for (const Root &r : kRoots)
        if (reinterpret_cast<uintptr_t>(handle) == r.handle) return &r;
    return nullptr;
}

std::string HomeFolder() {
    const char *home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd *pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The folder of a root's file, and the mode for folders made on the way.
std::string FolderFor(const Root &root, unsigned &mode) {
    mode = 0755;
    const char *dir = std::getenv("TESSIVAR_REGISTRY_DIR");
    if (dir && *dir) return dir;
    if (root.handle == 0x80000001u) {
        mode = 0700;
        const char *config = std::getenv("XDG_CONFIG_HOME");
        // The base folder must be absolute; a relative one is ignored.
        std::string base = config && config[0] == '/' ? config : "";
        if (base.empty()) {
            const std::string home = HomeFolder();
            if (home.empty()) return "";
            base = home + "/.config";
        }
        return base + "/tessivar/registry";
    }
    return "/var/lib/tessivar/registry";
}

std::string FileFor(const Root &root) {
    unsigned mode;
    const std::string folder = FolderFor(root, mode);
    return folder.empty() ? "" : folder + "/" + root.name + ".reg";
}

// ---------------------------------------------------------------------------
// The file's contents.

struct Value {
    tstring name;  // empty: the key's default value ("@")
    uint32_t type = 0;
    std::vector<unsigned char> data;
};

struct Key {
    tstring path;  // below the root, components joined by "\"; empty: the root
    std::vector<Value> values;
};

struct Hive {
    std::vector<Key> keys;
};

bool SameText(const tstring &a, const tstring &b) { return CompareNoCase(a.c_str(), b.c_str()) == 0; }

Key *FindKey(Hive &hive, const tstring &path) {
    for (Key &k : hive.keys)
        if (SameText(k.path, path)) return &k;
    return nullptr;
}

// A key exists when it is listed or has a listed key below it.
bool KeyExists(const Hive &hive, const tstring &path) {
    if (path.empty()) return true;
    for (const Key &k : hive.keys) {
        if (k.path.size() < path.size()) continue;
        if (k.path.size() > path.size() && k.path[path.size()] != '\\') continue;
        if (SameText(k.path.substr(0, path.size()), path)) return true;
    }
    return false;
}

Value *FindValue(Key &key, const tstring &name) {
    for (Value &v : key.values)
        if (SameText(v.name, name)) return &v;
    return nullptr;
}

bool IsBlank(tchar c) { return c == ' ' || c == '\t' || c == '\r'; }

tstring_view Trim(tstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

tstring Ascii(const char *s) {
    tstring out;
    for (; *s; ++s) out.push_back(static_cast<tchar>(*s));
    return out;
}

int HexDigit(tchar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A quoted text starting at s[at] == '"', with the export's escapes;
// `at` ends after the closing quote.
bool ReadQuoted(tstring_view s, std::size_t &at, tstring &out) {
    out.clear();
    for (++at; at < s.size(); ++at) {
        tchar c = s[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\') {
            if (++at >= s.size()) return false;
            c = s[at];
            if (c == 'n') c = '\n';
            else if (c == 'r') c = '\r';
            else if (c == '0') c = 0;
            else if (c != '\\' && c != '"') return false;
        }
        out.push_back(c);
    }
    return false;
}

bool ReadHexList(tstring_view s, std::vector<unsigned char> &out) {
    out.clear();
    s = Trim(s);
    if (s.empty()) return true;
    for (;;) {
        s = Trim(s);
        if (s.size() < 2) return false;
        const int hi = HexDigit(s[0]), lo = HexDigit(s[1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
        s = Trim(s.substr(2));
        if (s.empty()) return true;
        if (s.front() != ',') return false;
        s.remove_prefix(1);
    }
}

bool ParseValueLine(tstring_view line, Value &v) {
    std::size_t at = 0;
    if (line.front() == '@') {
        v.name.clear();
        at = 1;
    } else if (!ReadQuoted(line, at, v.name)) {
        return false;
    }
    tstring_view rest = Trim(line.substr(at));
    if (rest.empty() || rest.front() != '=') return false;
    rest = Trim(rest.substr(1));
    if (!rest.empty() && rest.front() == '"') {
        tstring text;
        std::size_t end = 0;
        if (!ReadQuoted(rest, end, text) || !Trim(rest.substr(end)).empty()) return false;
        v.type = kRegSz;
        v.data.clear();
        for (tchar c : text) {
            v.data.push_back(static_cast<unsigned char>(c & 0xFF));
            v.data.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
        }
        v.data.push_back(0);
        v.data.push_back(0);
        return true;
    }
    const tstring dword = Ascii("dword:"), hex = Ascii("hex");
    if (rest.size() >= dword.size() && CompareNoCase(tstring(rest.substr(0, dword.size())).c_str(), dword.c_str()) == 0) {
        const tstring_view digits = rest.substr(dword.size());
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t n = 0;
        for (tchar c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            n = n << 4 | static_cast<uint32_t>(d);
        }
        v.type = kRegDword;
        v.data = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        return true;
    }
    if (rest.size() >= hex.size() && CompareNoCase(tstring(rest.substr(0, hex.size())).c_str(), hex.c_str()) == 0) {
        rest.remove_prefix(hex.size());
        v.type = kRegBinary;
        if (!rest.empty() && rest.front() == '(') {
            const auto close = rest.find(')');
            if (close == tstring_view::npos || close == 1 || close > 9) return false;
            uint32_t type = 0;
            for (tchar c : rest.substr(1, close - 1)) {
                const int d = HexDigit(c);
                if (d < 0) return false;
                type = type << 4 | static_cast<uint32_t>(d);
            }
            v.type = type;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':') return false;
        return ReadHexList(rest.substr(1), v.data);
    }
    return false;
}

// Reads a root's file; false (with `why`, when given, naming the line and
// the fault) for a file that is no registry export of this root.
bool ParseHive(const std::string &bytes, const Root &root, Hive &hive, std::string *why = nullptr) {
    hive = Hive();
    if (bytes.empty()) return true;
    TextEncoding encoding;
    tstring text;
    if (!posix::DecodeText(bytes, encoding, text, why)) return false;
    std::vector<tstring> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto nl = text.find('\n', at);
        const std::size_t stop = nl == tstring::npos ? text.size() : nl;
        lines.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    const auto fault = [why](std::size_t line, const char *what) {
        if (why) *why = "line " + std::to_string(line + 1) + ": " + what;
        return false;
    };
    std::size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty()) ++i;
    if (i == lines.size()) return fault(i - 1, "no \"Windows Registry Editor Version 5.00\" line");
    const tstring header(Trim(lines[i]));
    if (header != Ascii("Windows Registry Editor Version 5.00") && header != Ascii("REGEDIT4"))
        return fault(i, "not a registry export (it does not start with \"Windows Registry Editor Version 5.00\")");
    const tstring rootName = Ascii(root.name);
    Key *current = nullptr;
    for (++i; i < lines.size(); ++i) {
        tstring line(Trim(lines[i]));
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fault(i, "a key's name without its closing ']'");
            tstring path = line.substr(1, line.size() - 2);
            // The first component names the root; it must be this file's.
            const auto slash = path.find('\\');
            const tstring first = path.substr(0, slash);
            if (!SameText(first, rootName)) return fault(i, "a key of another root than this file's");
            path = slash == tstring::npos ? tstring() : path.substr(slash + 1);
            if (path.find(TV_TEXT("\\\\")) != tstring::npos || (!path.empty() && path.back() == '\\'))
                return fault(i, "a key's name with an empty part");
            current = FindKey(hive, path);
            if (!current) {
                hive.keys.push_back(Key{path, {}});
                current = &hive.keys.back();
            }
            continue;
        }
        if (!current) return fault(i, "a value before the first key");
        if (line.front() != '"' && line.front() != '@') return fault(i, "neither a key nor a value");
        const std::size_t first = i;
        // Long data go on over lines ending in a backslash.
        while (line.back() == '\\' && i + 1 < lines.size()) {
            line.pop_back();
            line += Trim(lines[++i]);
        }
        Value v;
        if (!ParseValueLine(line, v)) return fault(first, "a value that cannot be read");
        if (Value *old = FindValue(*current, v.name)) *old = std::move(v);
        else current->values.push_back(std::move(v));
    }
    return true;
}

tstring Quoted(const tstring &s) {
    tstring out = TV_TEXT("\"");
    for (tchar c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A REG_SZ whose bytes are a plain line of text ending in one terminator is
// written as a quoted text; any other is written as hex(1), which loses
// nothing.
bool AsQuotedText(const Value &v, tstring &text) {
    if (v.type != kRegSz || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
    text.clear();
    for (std::size_t i = 0; i + 2 < v.data.size(); i += 2) {
        const tchar c = static_cast<tchar>(v.data[i] | v.data[i + 1] << 8);
        if (c == 0 || c == '\r' || c == '\n') return false;
        text.push_back(c);
    }
    return v.data[v.data.size() - 2] == 0 && v.data.back() == 0;
}

void AppendValue(const Value &v, tstring &out) {
    tstring line = v.name.empty() ? tstring(TV_TEXT("@")) : Quoted(v.name);
    line += TV_TEXT("=");
    tstring text;
    char buf[32];
    if (AsQuotedText(v, text)) {
        line += Quoted(text);
    } else if (v.type == kRegDword && v.data.size() == 4) {
        const uint32_t n = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                           static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        line += Ascii(buf);
    } else {
        if (v.type == kRegBinary) std::snprintf(buf, sizeof buf, "hex:");
        else std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += Ascii(buf);
        // Lines of at most 80 characters, continued as the editor does.
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
            line += Ascii(buf);
            if (i + 1 < v.data.size()) {
                line += TV_TEXT(",");
                if (line.size() > 75) {
                    out += line + TV_TEXT("\\\r\n");
                    line = TV_TEXT("  ");
                }
            }
        }
    }
    out += line + TV_TEXT("\r\n");
}

bool SerializeHive(const Hive &hive, const Root &root, std::string &bytes) {
    tstring out = Ascii("Windows Registry Editor Version 5.00\r\n\r\n");
    for (const Key &k : hive.keys) {
        out += TV_TEXT("[") + Ascii(root.name);
        if (!k.path.empty()) out += TV_TEXT("\\") + k.path;
        out += TV_TEXT("]\r\n");
        for (const Value &v : k.values) AppendValue(v, out);
        out += TV_TEXT("\r\n");
    }
    return posix::EncodeText(out, TextEncoding::Utf16Le, bytes);
}

// ---------------------------------------------------------------------------
// Open keys.

// Like the system's, a handle only does what it was opened for: values are
// read through KEY_QUERY_VALUE (part of KEY_READ) and set through
// KEY_SET_VALUE (part of KEY_WRITE).
constexpr uint32_t kQueryValue = 0x0001;
constexpr uint32_t kSetValue = 0x0002;

struct OpenKey {
    const Root *root;
    tstring path;
    uint32_t access;
};

std::mutex gKeysLock;
std::set<OpenKey *> gKeys;

// The root and path a handle stands for; a predefined root stands for itself.
bool Resolve(const void *handle, const Root *&root, tstring &path, uint32_t *access = nullptr) {
    if ((root = FindRoot(handle))) {
        path.clear();
        if (access) *access = kQueryValue | kSetValue;
        return true;
    }
    std::lock_guard<std::mutex> hold(gKeysLock);
    auto *key = static_cast<OpenKey *>(const_cast<void *>(handle));
    if (!gKeys.count(key)) return false;
    root = key->root;
    path = key->path;
    if (access) *access = key->access;
    return true;
}

// Joins a sub-key path to a key's path: components separated by one "\",
// none empty (a single trailing "\" is allowed), none longer than 255.
long JoinPath(const tstring &base, const tchar *sub, tstring &path) {
    path = base;
    if (!sub || !*sub) return kRegSuccess;
    tstring s(sub);
    if (s.front() == '\\') return kBadPathname;
    if (s.back() == '\\') s.pop_back();
    std::size_t at = 0;
    while (at <= s.size()) {
        const auto slash = s.find('\\', at);
        const std::size_t stop = slash == tstring::npos ? s.size() : slash;
        if (stop == at) return kBadPathname;
        if (stop - at > kMaxKeyNameLength) return kInvalidParameter;
        for (std::size_t i = at; i < stop; ++i)
            if (s[i] < 0x20) return kInvalidParameter;
        if (!path.empty()) path += TV_TEXT("\\");
        path += s.substr(at, stop - at);
        at = stop + 1;
    }
    return kRegSuccess;
}

long NewHandle(const Root *root, const tstring &path, uint32_t access, RegistryKey *key) {
    auto *open = new OpenKey{root, path, access};
    std::lock_guard<std::mutex> hold(gKeysLock);
    gKeys.insert(open);
    *key = open;
    return kRegSuccess;
}

long LoadHive(const Root &root, Hive &hive) {
    const std::string file = FileFor(root);
    if (file.empty()) return kFileNotFound;
    std::string bytes;
    switch (posix::ReadWholeFile(file, bytes)) {
    case posix::ReadStatus::Missing: hive = Hive(); return kRegSuccess;
    case posix::ReadStatus::Failed: return kAccessDenied;
    case posix::ReadStatus::Ok: break;
    }
    return ParseHive(bytes, root, hive) ? kRegSuccess : kBadDatabase;
}

// Applies `change` to the root's file under its lock. `change` returns false
// when it has nothing to change.
template <class Change>
long UpdateHive(const Root &root, Change change) {
    unsigned mode;
    const std::string folder = FolderFor(root, mode);
    if (folder.empty() || !posix::MakeFolders(folder, mode)) return kAccessDenied;
    bool corrupt = false;
    const auto status = posix::UpdateFile(FileFor(root), [&](const std::string &current, std::string &next) {
        Hive hive;
        if (!ParseHive(current, root, hive)) {
            corrupt = true;
            return posix::Edit::Refuse;
        }
        if (!change(hive)) return posix::Edit::Keep;
        return SerializeHive(hive, root, next) ? posix::Edit::Write : posix::Edit::Refuse;
    });
    switch (status) {
    case posix::UpdateStatus::Written:
    case posix::UpdateStatus::Unchanged: return kRegSuccess;
    case posix::UpdateStatus::Refused: return corrupt ? kBadDatabase : kAccessDenied;
    case posix::UpdateStatus::Failed: break;
    }
    return kAccessDenied;
}

// Lists the key and its missing parents, as an export lists them.
bool AddKey(Hive &hive, const tstring &path) {
    if (path.empty() || FindKey(hive, path)) return false;
    std::size_t at = 0;
    for (;;) {
        const auto slash = path.find('\\', at);
        const tstring part = path.substr(0, slash);
        if (!FindKey(hive, part)) hive.keys.push_back(Key{part, {}});
        if (slash == tstring::npos) return true;
        at = slash + 1;
    }
}

}  // namespace

namespace posix {

std::string RegistryRootProblem(RegistryRoot handle, bool forWriting) {
    const Root *root = FindRoot(handle);
    if (!root) return "no such registry root";
    unsigned mode;
    const std::string folder = FolderFor(*root, mode);
    if (folder.empty()) return "no folder for the registry (neither $HOME nor $XDG_CONFIG_HOME is set)";
    const std::string file = FileFor(*root);
    std::string bytes;
    switch (ReadWholeFile(file, bytes)) {
    case ReadStatus::Missing:
        if (!forWriting) return std::string();
        if (!MakeFolders(folder, mode)) return "cannot make the folder " + folder + ": " + std::strerror(errno);
        if (::access(folder.c_str(), W_OK) != 0) return "cannot create " + file + ": " + std::strerror(errno);
        break;
    case ReadStatus::Failed: return "cannot read " + file + ": " + std::strerror(errno);
    case ReadStatus::Ok: {
        Hive hive;
        std::string why;
        if (!ParseHive(bytes, *root, hive, &why)) return file + " cannot be parsed: " + why;
        break;
    }
    }
    if (!forWriting) return std::string();
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
        return "cannot write " + file + ": " + std::strerror(errno);
    const std::string problem = WriteProblem(file);
    return problem.empty() ? problem : "cannot write " + file + ": " + problem;
}

}  // namespace posix

namespace {
// The root and full path that a handle and a sub-key path name.
long Target(RegistryRoot root, const tchar *path, RegistryKey *key, const Root *&r, tstring &full) {
    if (!key) return kInvalidParameter;
    *key = nullptr;
    tstring base;
    if (!Resolve(root, r, base)) return kInvalidHandle;
    return JoinPath(base, path, full);
}
}  // namespace

long RegOpenKeyEx(RegistryRoot root, const tchar *path, uint32_t, uint32_t access, RegistryKey *key) {
    const Root *r;
    tstring full;
    if (const long bad = Target(root, path, key, r, full)) return bad;
    Hive hive;
    if (const long failed = LoadHive(*r, hive)) return failed;
    if (!KeyExists(hive, full)) return kFileNotFound;
    return NewHandle(r, full, access, key);
}

long RegCreateKeyEx(RegistryRoot root, const tchar *path, uint32_t, uint32_t access, RegistryKey *key) {
    const Root *r;
    tstring full;
    if (const long bad = Target(root, path, key, r, full)) return bad;
    if (const long failed = UpdateHive(*r, [&](Hive &hive) { return !KeyExists(hive, full) && AddKey(hive, full); }))
        return failed;
    return NewHandle(r, full, access, key);
}

long RegQueryValueEx(RegistryKey key, const tchar *name, uint32_t *type, void *data, uint32_t *size) {
    const Root *r;
    tstring path;
    uint32_t access = 0;
    if (!Resolve(key, r, path, &access)) return kInvalidHandle;
    if (!(access & kQueryValue)) return kAccessDenied;
    if (data && !size) return kInvalidParameter;
    Hive hive;
    if (const long failed = LoadHive(*r, hive)) return failed;
    if (!KeyExists(hive, path)) return kKeyDeleted;
    Key *k = FindKey(hive, path);
    Value *v = k ? FindValue(*k, name ? tstring(name) : tstring()) : nullptr;
    if (!v) return kFileNotFound;
    if (type) *type = v->type;
    const auto length = static_cast<uint32_t>(v->data.size());
    if (!size) return kRegSuccess;
    // Too small a buffer: the length needed is reported and the buffer is
    // left as it was.
    if (data && *size < length) {
        *size = length;
        return kMoreData;
    }
    if (data && length) std::memcpy(data, v->data.data(), length);
    *size = length;
    return kRegSuccess;
}

long RegSetValueEx(RegistryKey key, const tchar *name, uint32_t type, const void *data, uint32_t size) {
    const Root *r;
    tstring path;
    uint32_t access = 0;
    if (!Resolve(key, r, path, &access)) return kInvalidHandle;
    if (!(access & kSetValue)) return kAccessDenied;
    if (!data && size) return kNoAccess;
    const tstring valueName = name ? tstring(name) : tstring();
    // A line break in a name has no written form in the file.
    if (valueName.find_first_of(TV_TEXT("\r\n")) != tstring::npos) return kInvalidParameter;
    const auto *bytes = static_cast<const unsigned char *>(data);
    Value value{valueName, type, std::vector<unsigned char>(bytes, bytes + (data ? size : 0))};
    return UpdateHive(*r, [&](Hive &hive) {
        // A key removed behind this handle's back comes back with the value.
        if (!path.empty() && !FindKey(hive, path)) AddKey(hive, path);
        Key *k = FindKey(hive, path);
        if (!k) {
            hive.keys.insert(hive.keys.begin(), Key{path, {}});
            k = &hive.keys.front();
        }
        if (Value *old = FindValue(*k, valueName)) {
            if (old->type == value.type && old->data == value.data) return false;
            old->type = value.type;  // the name keeps its spelling
            old->data = value.data;
        } else {
            k->values.push_back(value);
        }
        return true;
    });
}

long RegCloseKey(RegistryKey key) {
    if (FindRoot(key)) return kRegSuccess;
    std::lock_guard<std::mutex> hold(gKeysLock);
    auto *open = static_cast<OpenKey *>(key);
    if (!gKeys.erase(open)) return kInvalidHandle;
    delete open;
    return kRegSuccess;
}

}  // namespace tv::platform
