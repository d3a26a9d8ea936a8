// The profile-file and registry forms of the typed variables.
#include <cstring>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"
#include "presets/number_text.h"
#include "presets/parameter_list.h"

namespace tv::presets {

namespace {

// Most characters a profile text is read with, terminator included.
constexpr uint32_t kProfileText = 1024;

// The registry API itself fixes these numbers. The two types are handed over on saving only;
// loading never asks for the type.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
// The result that means the buffer was too small. The size argument then holds the bytes needed,
// which QueryBytes uses for its next attempt.
constexpr long kRegMoreData = 234;
// Gives empty blocks a real address to pass along with a count of 0, so that neither store is
// handed a null pointer.
const unsigned char kNoBytes = 0;

tstring ReadProfileText(const tchar *file, const tchar *section, const tchar *key, const tchar *fallback) {
    // Starting from zeros means that a call which writes nothing yields an empty text, not stack
    // contents.
    tchar buffer[kProfileText] = {};
    platform::GetPrivateProfileString(section, key, fallback, buffer, kProfileText, file);
    // Ends the text inside the buffer whatever the call did, because the conversion to tstring on
    // return reads up to the first zero.
    buffer[kProfileText - 1] = 0;
    return buffer;
}

// The text of a "STRING" as one profile line that reads back as it was: at
// most what loading reads, and quoted when the reader would otherwise strip
// blanks or quotes from it. False for a text with a line break, which would
// end the entry and start another line in the file.
bool ProfileLine(const tstring &text, tstring &line) {
    // This comes before line is assigned, so a refused text leaves the caller's line untouched.
    if (text.find_first_of(TV_TEXT("\r\n")) != tstring::npos) return false;
    auto blank = [](tchar c) { return c == ' ' || c == '\t'; };
    const bool quote =
        !text.empty() && (blank(text.front()) || blank(text.back()) || text.front() == '"' || text.front() == '\'');
    // Makes room for the quotes inside the reading limit: a plain text keeps up to 1023
    // characters, a quoted one 1021, which with its two quotes is 1023 again.
    line = text.substr(0, kProfileText - 1 - (quote ? 2 : 0));
    if (quote) line = TV_TEXT("\"") + line + TV_TEXT("\"");
    return true;
}

// The value's bytes whatever its type; false when it is missing or cannot
// be read.
bool QueryBytes(platform::RegistryKey key, const tchar *name, std::vector<unsigned char> &data) {
    // Most values fit this first guess and need one call. A 1000-byte value fails once, reports
    // 1000, and is read on the second attempt.
    data.assign(256, 0);
    // Another process may enlarge the value between two calls, so one retry might not do; the
    // bound keeps a value that goes on growing from holding the loop forever.
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t size = static_cast<uint32_t>(data.size());
        const long r = platform::RegQueryValueEx(key, name, nullptr, data.data(), &size);
        if (r == platform::kRegSuccess) {
            // Drops the unused tail, so that data.size() is the stored length from here on.
            // LoadRegistry derives both text length and block size from it.
            data.resize(size);
            return true;
        }
        // Retrying helps only if the buffer is too small and the reported size is really larger;
        // any other outcome would just repeat itself.
        if (r != kRegMoreData || size <= data.size()) return false;
        data.assign(size, 0);
    }
    return false;
}

// Fixed-size values are taken only when the stored value has exactly their
// size: a shorter one would leave the variable half old, half new, and a
// longer one is something else.
template <typename T>
void QueryFixed(platform::RegistryKey key, const tchar *name, T &value) {
    // The bytes land here first, so a value of the wrong size never reaches the variable. For a
    // 4-byte T, a 2-byte value succeeds with size 2 and is refused below, while an 8-byte one
    // already fails in the query.
    unsigned char buffer[sizeof(T)];
    uint32_t size = sizeof buffer;
    if (platform::RegQueryValueEx(key, name, nullptr, buffer, &size) == platform::kRegSuccess && size == sizeof buffer)
        std::memcpy(&value, buffer, sizeof buffer);
}

}  // namespace

// A profile read does not say whether the key existed. The numeric cases therefore pass the
// variable's current value as the fallback and assign whatever comes back.
void LoadProfile(const tchar *file, const tchar *section, const VariableList &variables) {
    for (const Variable &v : variables) {
        switch (v.kind) {
        case Kind::Int: {
            int32_t &value = *static_cast<int32_t *>(v.address);
            value = static_cast<int32_t>(platform::GetPrivateProfileInt(section, v.key, value, file));
            break;
        }
        case Kind::Float: {
            float &value = *static_cast<float *>(v.address);
            // The fallback has to be text here, so the current value is formatted and then goes
            // through the same parsing as a stored one.
            const tstring fallback = DoubleText(static_cast<double>(value));
            value = static_cast<float>(TextToDouble(ReadProfileText(file, section, v.key, fallback.c_str()).c_str()));
            break;
        }
        case Kind::Double: {
            double &value = *static_cast<double *>(v.address);
            const tstring fallback = DoubleText(value);
            value = TextToDouble(ReadProfileText(file, section, v.key, fallback.c_str()).c_str());
            break;
        }
        case Kind::String:
            *static_cast<tstring *>(v.address) = ReadProfileText(file, section, v.key, TV_TEXT(""));
            break;
        case Kind::Lss: {
            LssBlock &block = *static_cast<LssBlock *>(v.address);
            const tstring sizeKey = LssSizeKey(v.key);
            // The size must be known before the data, since the struct read needs the exact
            // length. The block is replaced even when the size key is missing, with a count of 0.
            NewBlock(block, static_cast<int32_t>(platform::GetPrivateProfileInt(section, sizeKey.c_str(), 0, file)));
            if (block.byteCount == 0) break;
            // Copied only from a complete, verified entry: otherwise the
            // block stays zero.
            std::vector<unsigned char> data(static_cast<std::size_t>(block.byteCount));
            if (platform::GetPrivateProfileStruct(section, LssDataKey(v.key).c_str(), data.data(),
                                                  static_cast<uint32_t>(data.size()), file))
                std::memcpy(block.bytes, data.data(), data.size());
            break;
        }
        case Kind::None: break;
        }
    }
}

// One failed entry does not stop the rest: later variables are still written, and the result tells
// only that something failed.
bool SaveProfile(const tchar *file, const tchar *section, const VariableList &variables) {
    bool ok = true;
    auto write = [&](const tstring &key, const tstring &text) {
        // The write stands left of && so that it runs even after ok has become false; swapped, the
        // first failure would silently skip all later entries.
        ok = platform::WritePrivateProfileString(section, key.c_str(), text.c_str(), file) && ok;
    };
    for (const Variable &v : variables) {
        switch (v.kind) {
        case Kind::Int: write(v.key, IntText(*static_cast<int32_t *>(v.address))); break;
        case Kind::Float: write(v.key, DoubleText(static_cast<double>(*static_cast<float *>(v.address)))); break;
        case Kind::Double: write(v.key, DoubleText(*static_cast<double *>(v.address))); break;
        case Kind::String: {
            tstring line;
            // A refused text writes nothing, so an entry already in the file under this key stays.
            if (ProfileLine(*static_cast<tstring *>(v.address), line))
                write(v.key, line);
            else
                ok = false;
            break;
        }
        case Kind::Lss: {
            const LssBlock &block = *static_cast<LssBlock *>(v.address);
            // One count serves both entries, so the size key and the data length agree when the
            // block is loaded again.
            const int32_t count = SavedCount(block);
            write(LssSizeKey(v.key), IntText(count));
            // Never null: the profile functions delete the key for null bytes.
            ok = platform::WritePrivateProfileStruct(section, LssDataKey(v.key).c_str(), count ? block.bytes : &kNoBytes,
                                                     static_cast<uint32_t>(count), file) &&
                 ok;
            break;
        }
        case Kind::None: break;
        }
    }
    return ok;
}

void LoadRegistry(TessivarRegistryRoot root, const tchar *path, const VariableList &variables) {
    platform::RegistryKey key = nullptr;
    // Opening does not create the key; if it fails, the variables keep their values.
    if (platform::RegOpenKeyEx(root, path, 0, platform::kKeyRead, &key) != platform::kRegSuccess) return;
    for (const Variable &v : variables) {
        switch (v.kind) {
        case Kind::Int: QueryFixed(key, v.key, *static_cast<int32_t *>(v.address)); break;
        case Kind::Float: QueryFixed(key, v.key, *static_cast<float *>(v.address)); break;
        case Kind::Double: QueryFixed(key, v.key, *static_cast<double *>(v.address)); break;
        case Kind::String: {
            std::vector<unsigned char> data;
            if (!QueryBytes(key, v.key, data)) break;
            // Whole characters only: with a two-byte tchar, 7 stored bytes give 3 characters. The
            // text is then cut at its first zero, or kept whole if the value was stored without a
            // terminator.
            tstring text(data.size() / sizeof(tchar), 0);
            if (!text.empty()) std::memcpy(&text[0], data.data(), text.size() * sizeof(tchar));
            *static_cast<tstring *>(v.address) = text.substr(0, text.find(tchar(0)));
            break;
        }
        case Kind::Lss: {
            std::vector<unsigned char> data;
            // The block's count is a signed 32-bit number, so larger sizes are refused before the
            // cast. The block is replaced only after a successful read; a missing value leaves the
            // old one in place.
            if (!QueryBytes(key, v.key, data) || data.size() > 0x7FFFFFFF) break;
            LssBlock &block = *static_cast<LssBlock *>(v.address);
            NewBlock(block, static_cast<int32_t>(data.size()));
            if (block.byteCount) std::memcpy(block.bytes, data.data(), data.size());
            break;
        }
        case Kind::None: break;
        }
    }
    // Failed reads leave the switch by break, not the function by return, so they still reach this
    // close.
    platform::RegCloseKey(key);
}

bool SaveRegistry(TessivarRegistryRoot root, const tchar *path, const VariableList &variables) {
    platform::RegistryKey key = nullptr;
    if (platform::RegCreateKeyEx(root, path, 0, platform::kKeyWrite, &key) != platform::kRegSuccess) return false;
    bool ok = true;
    auto set = [&](const tchar *name, uint32_t type, const void *data, std::size_t size) {
        // As in SaveProfile, the call comes first so that each variable is tried after a failure.
        ok = platform::RegSetValueEx(key, name, type, data, static_cast<uint32_t>(size)) == platform::kRegSuccess && ok;
    };
    for (const Variable &v : variables) {
        switch (v.kind) {
        // The variable's bytes are stored as they lie in memory. QueryFixed compares only the size
        // on loading, so the type given here does not matter to it.
        case Kind::Int: set(v.key, platform::kRegNone, v.address, sizeof(int32_t)); break;
        case Kind::Float: set(v.key, platform::kRegNone, v.address, sizeof(float)); break;
        case Kind::Double: set(v.key, platform::kRegNone, v.address, sizeof(double)); break;
        case Kind::String: {
            // The stored size counts the terminator: with a two-byte tchar, "abc" takes (3 + 1) *
            // 2 = 8 bytes.
            const tstring &text = *static_cast<tstring *>(v.address);
            set(v.key, kRegSz, text.c_str(), (text.size() + 1) * sizeof(tchar));
            break;
        }
        case Kind::Lss: {
            const LssBlock &block = *static_cast<LssBlock *>(v.address);
            const int32_t count = SavedCount(block);
            set(v.key, kRegBinary, count ? block.bytes : &kNoBytes, static_cast<std::size_t>(count));
            break;
        }
        case Kind::None: break;
        }
    }
    platform::RegCloseKey(key);
    return ok;
}

}  // namespace tv::presets
