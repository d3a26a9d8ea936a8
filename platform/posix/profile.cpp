// Profile files read and written the way Windows does, so that one file
// serves both builds:
//  - "[name]" lines open sections, "key=value" lines hold values; names are
//    matched without regard to case, surrounding blanks are not part of a
//    name or a value; the first matching section and key count, a section
//    of the same name further down is not looked at.
//  - Files with a UTF-16 (LE or BE) or UTF-8 byte-order mark, UTF-8 files
//    and Windows-1252 files (what Windows writes without a mark) are read.
//    A rewrite keeps the file's encoding, its other lines byte for byte and
//    their line ends; new lines end in CR LF. (A Windows-1252 file whose new
//    bytes would read as UTF-8 is written as UTF-16 LE instead, and UTF-8
//    text that would start with U+FEFF gets a byte-order mark.) A new file
//    is 8-bit while all its text is ASCII (byte for byte what Windows
//    writes) and UTF-16 LE with a mark otherwise, which Windows reads
//    without loss.
//  - A name without a folder is taken from the current folder.
//  - A file that is no text (see DecodeText) reads as empty and is never
//    written over.
#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/store_check.h"
#include "platform/posix/store_file.h"

namespace tv::platform {

namespace {

using posix::TextEncoding;

bool IsBlank(tchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A; }

tstring_view Trim(tstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names match without regard to case or to blanks around them.
bool SameName(tstring_view a, const tchar *b) {
    const tstring left(Trim(a)), right(Trim(tstring_view(b)));
    return CompareNoCase(left.c_str(), right.c_str()) == 0;
}

struct Line {
    tstring body;  // without its line end
    tstring end;   // "\r\n", "\n", or empty for a last line without one
};

struct Entry {
    enum Kind { Other, Section, Key } kind = Other;
    tstring_view name;
    tstring_view value;
    bool hasValue = false;
};

Entry Classify(const tstring &body) {
    Entry e;
    const tstring_view t = Trim(body);
    if (t.empty()) return e;
    if (t.front() == '[') {
        const auto close = t.rfind(']');
        if (close != tstring_view::npos) {
            e.kind = Entry::Section;
            e.name = Trim(t.substr(1, close - 1));
            return e;
        }
    }
    e.kind = Entry::Key;
    const auto eq = t.find('=');
    if (eq == tstring_view::npos) {
        e.name = t;
        return e;
    }
    e.name = Trim(t.substr(0, eq));
    e.value = Trim(t.substr(eq + 1));
    e.hasValue = true;
    return e;
}

struct Document {
    TextEncoding encoding = TextEncoding::Utf8;
    bool fresh = true;  // no file, or an empty one: its encoding is still ours to choose
    std::vector<Line> lines;
};

bool Parse(const std::string &bytes, Document &doc) {
    doc = Document();
    if (bytes.empty()) return true;
    tstring text;
    if (!posix::DecodeText(bytes, doc.encoding, text)) return false;
    doc.fresh = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto nl = text.find('\n', at);
        Line line;
        if (nl == tstring::npos) {
            line.body = text.substr(at);
            at = text.size();
        } else {
            std::size_t stop = nl;
            if (stop > at && text[stop - 1] == '\r') --stop;
            line.body = text.substr(at, stop - at);
            line.end = text.substr(stop, nl + 1 - stop);
            at = nl + 1;
        }
        doc.lines.push_back(std::move(line));
    }
    return true;
}

bool Serialize(const Document &doc, std::string &bytes) {
    tstring text;
    bool ascii = true;
    for (const Line &line : doc.lines) {
        text += line.body;
        text += line.end;
    }
    for (tchar c : text) ascii = ascii && static_cast<unsigned>(c) < 0x80;
    TextEncoding encoding = doc.encoding;
    if (doc.fresh) encoding = ascii ? TextEncoding::Utf8 : TextEncoding::Utf16Le;
    if (!posix::EncodeText(text, encoding, bytes)) return false;
    // Bytes that would read back as another text are written with a mark:
    // Windows-1252 bytes that form valid UTF-8 once the line that held the
    // only others is rewritten (or new text supplies such bytes) go to UTF-16,
    // which keeps every character and which Windows reads; UTF-8 that starts
    // with U+FEFF (a key of that name on the first line), which would be
    // taken for a mark, gets a mark of its own.
    TextEncoding read;
    tstring back;
    if (posix::DecodeText(bytes, read, back) && back == text) return true;
    const TextEncoding lossless = encoding == TextEncoding::Utf8 ? TextEncoding::Utf8Bom : TextEncoding::Utf16Le;
    return posix::EncodeText(text, lossless, bytes);
}

// Where a section and a key are. A section runs from the line after its
// header to the next header; keys before the first header form the section
// with the empty name.
struct Location {
    bool section = false;
    std::size_t header = 0;  // index of the header line (when the section has one)
    bool hasHeader = false;
    std::size_t begin = 0, end = 0;
    bool key = false;
    std::size_t keyLine = 0;
};

Location Find(const Document &doc, const tchar *section, const tchar *key) {
    Location at;
    bool inside = SameName(tstring_view(), section);
    if (inside) at.section = true;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Entry e = Classify(doc.lines[i].body);
        if (e.kind == Entry::Section) {
            if (inside) {
                at.end = i;
                return at;
            }
            if (SameName(e.name, section)) {
                inside = true;
                at.section = true;
                at.hasHeader = true;
                at.header = i;
                at.begin = i + 1;
            }
            continue;
        }
        if (inside && key && !at.key && e.kind == Entry::Key && SameName(e.name, key)) {
            at.key = true;
            at.keyLine = i;
        }
    }
    at.end = doc.lines.size();
    return at;
}

struct LoadedFile {
    bool present = false;
    Document doc;
};

LoadedFile Load(const tchar *file) {
    LoadedFile loaded;
    std::string bytes;
    if (posix::ReadWholeFile(posix::NativePath(file), bytes) != posix::ReadStatus::Ok) return loaded;
    loaded.present = Parse(bytes, loaded.doc);
    return loaded;
}

// The text of a key, as it stands after the "=", or false when there is
// none (no file, no section, no key, or a key line without "=").
bool RawValue(const tchar *section, const tchar *key, const tchar *file, tstring &value) {
    if (!section || !key || !*key) return false;
    const LoadedFile loaded = Load(file);
    if (!loaded.present) return false;
    const Location at = Find(loaded.doc, section, key);
    if (!at.key) return false;
    const Entry e = Classify(loaded.doc.lines[at.keyLine].body);
    if (!e.hasValue) return false;
    value.assign(e.value);
    return true;
}

// A value in matching single or double quotes is read without them.
tstring_view Unquoted(tstring_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

uint32_t CopyOut(tstring_view text, tchar *buffer, uint32_t size) {
    if (!buffer || size == 0) return 0;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    text.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
}

// Names and texts that would change the file's structure once written (a
// line break starts another line, "=" in a key or "[" before it makes
// another key or a section) are refused instead of written.
bool Writable(const tchar *section, const tchar *key, const tchar *text) {
    const auto hasBreak = [](const tchar *s) {
        for (; s && *s; ++s)
            if (*s == '\r' || *s == '\n') return true;
        return false;
    };
    if (!section || hasBreak(section) || hasBreak(key) || hasBreak(text)) return false;
    if (key) {
        const tstring_view k = Trim(tstring_view(key));
        if (k.empty() || k.front() == '[' || k.find('=') != tstring_view::npos) return false;
    }
    return true;
}

// Sets (text given), removes (text null) a key, or removes a whole section
// (key null). False when nothing can be written.
bool Change(const tchar *section, const tchar *key, const tchar *text, const tchar *file) {
    const std::string path = posix::NativePath(file);
    if (path.empty() || !Writable(section, key, text)) return false;
    const auto status = posix::UpdateFile(path, [&](const std::string &current, std::string &next) {
        Document doc;
        if (!Parse(current, doc)) return posix::Edit::Refuse;
        const Location at = Find(doc, section, key);
        auto &lines = doc.lines;
        if (!key) {
            if (!at.section || !at.hasHeader) return posix::Edit::Keep;
            lines.erase(lines.begin() + static_cast<long>(at.header), lines.begin() + static_cast<long>(at.end));
        } else if (!text) {
            if (!at.key) return posix::Edit::Keep;
            lines.erase(lines.begin() + static_cast<long>(at.keyLine));
        } else if (at.key) {
            // The key keeps its spelling; the line is rewritten as Windows writes it.
            Line &line = lines[at.keyLine];
            line.body = tstring(Classify(line.body).name) + TV_TEXT("=") + text;
        } else {
            std::vector<Line> added;
            if (!at.section)
                added.push_back({TV_TEXT("[") + tstring(Trim(tstring_view(section))) + TV_TEXT("]"), TV_TEXT("\r\n")});
            added.push_back({tstring(Trim(tstring_view(key))) + TV_TEXT("=") + text, TV_TEXT("\r\n")});
            std::size_t where = lines.size();
            if (at.section) {
                // After the section's last line that is not blank.
                where = at.begin;
                for (std::size_t i = at.begin; i < at.end; ++i)
                    if (!Trim(lines[i].body).empty()) where = i + 1;
            }
            if (where > 0 && lines[where - 1].end.empty()) lines[where - 1].end = TV_TEXT("\r\n");
            lines.insert(lines.begin() + static_cast<long>(where), added.begin(), added.end());
        }
        return Serialize(doc, next) ? posix::Edit::Write : posix::Edit::Refuse;
    });
    return status == posix::UpdateStatus::Written || status == posix::UpdateStatus::Unchanged;
}

int HexDigit(tchar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

namespace posix {

ProfileLookup LookUpProfileKey(const std::string &path, const tchar *section, const tchar *key, tstring &value,
                               std::string &why) {
    value.clear();
    std::string bytes;
    switch (ReadWholeFile(path, bytes)) {
    case ReadStatus::Missing: return ProfileLookup::NoFile;
    case ReadStatus::Failed:
        why = std::strerror(errno);
        return ProfileLookup::Unreadable;
    case ReadStatus::Ok: break;
    }
    TextEncoding encoding;
    tstring text;
    if (!bytes.empty() && !DecodeText(bytes, encoding, text, &why)) return ProfileLookup::NotText;
    Document doc;
    Parse(bytes, doc);
    const Location at = Find(doc, section, key);
    if (!at.section) return ProfileLookup::NoSection;
    if (!at.key) return ProfileLookup::NoKey;
    const Entry e = Classify(doc.lines[at.keyLine].body);
    if (!e.hasValue) return ProfileLookup::NoKey;
    value.assign(Unquoted(e.value));
    return ProfileLookup::Found;
}

}  // namespace posix

uint32_t GetPrivateProfileInt(const tchar *section, const tchar *key, int32_t fallback, const tchar *file) {
    tstring value;
    if (!RawValue(section, key, file, value)) return static_cast<uint32_t>(fallback);
    // Windows reads the number from the value's first 29 characters, quotes
    // removed; an empty value counts as missing.
    tstring_view t = Unquoted(value);
    if (t.size() > 29) t = t.substr(0, 29);
    if (t.empty()) return static_cast<uint32_t>(fallback);
    std::size_t i = 0;
    while (i < t.size() && static_cast<unsigned>(t[i]) <= ' ') ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    unsigned base = 10;
    if (i + 1 < t.size() && t[i] == '0') {
        if (t[i + 1] == 'x') base = 16;
        else if (t[i + 1] == 'o') base = 8;
        else if (t[i + 1] == 'b') base = 2;
        if (base != 10) i += 2;
    }
    uint32_t total = 0;  // wraps on overflow, as Windows' does
    for (; i < t.size(); ++i) {
        const tchar c = t[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
        if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
        total = total * base + static_cast<uint32_t>(digit);
    }
    return negative ? 0u - total : total;
}

uint32_t GetPrivateProfileString(const tchar *section, const tchar *key, const tchar *fallback, tchar *buffer,
                                 uint32_t size, const tchar *file) {
    tstring value;
    if (RawValue(section, key, file, value)) return CopyOut(Unquoted(value), buffer, size);
    // Trailing blanks of the default are not part of it.
    tstring_view text = fallback ? tstring_view(fallback) : tstring_view();
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return CopyOut(text, buffer, size);
}

bool GetPrivateProfileStruct(const tchar *section, const tchar *key, void *buffer, uint32_t size,
                             const tchar *file) {
    tstring value;
    if (!buffer && size) return false;
    if (!RawValue(section, key, file, value)) return false;
    if (static_cast<uint64_t>(value.size()) != 2 * static_cast<uint64_t>(size) + 2) return false;
    std::vector<unsigned char> bytes(size);
    unsigned sum = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const int hi = HexDigit(value[2 * i]), lo = HexDigit(value[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        const unsigned b = static_cast<unsigned>(hi << 4 | lo);
        if (i == size) {
            if (b != (sum & 0xFF)) return false;
        } else {
            bytes[i] = static_cast<unsigned char>(b);
            sum += b;
        }
    }
    if (size) std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char *>(buffer));
    return true;
}

bool WritePrivateProfileString(const tchar *section, const tchar *key, const tchar *text, const tchar *file) {
    return Change(section, key, text, file);
}

bool WritePrivateProfileStruct(const tchar *section, const tchar *key, const void *bytes, uint32_t size,
                               const tchar *file) {
    if (!key) return false;
    if (!bytes) return Change(section, key, nullptr, file);
    static const char hex[] = "0123456789ABCDEF";
    tstring text;
    text.reserve(2 * static_cast<std::size_t>(size) + 2);
    unsigned sum = 0;
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (uint32_t i = 0; i <= size; ++i) {
        const unsigned b = i < size ? p[i] : (sum & 0xFF);
        if (i < size) sum += b;
        text.push_back(static_cast<tchar>(hex[b >> 4]));
        text.push_back(static_cast<tchar>(hex[b & 15]));
    }
    return Change(section, key, text.c_str(), file);
}

}  // namespace tv::platform
