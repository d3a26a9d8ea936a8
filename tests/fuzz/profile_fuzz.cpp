// The profile-file store on a file of any bytes: reads with buffers of every
// small size, then a write, a removal and a structure, each checked by
// reading back. A write that is refused leaves the file as it was; one that
// succeeds changes the key written and no other.
//
// Input: section, key, another key and a value (each a length byte and
// UTF-8 bytes), a flags byte, a structure size byte, then the file's bytes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tv::tchar;
using tv::tstring;

constexpr const char *kTarget = "profile";
const tchar kMissing[] = {0xFFFF, '?', 0};

bool IsBlank(tchar c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A; }

tstring Trimmed(tstring s) {
    while (!s.empty() && IsBlank(s.front())) s.erase(0, 1);
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
    return s;
}

bool SameName(const tstring &a, const tstring &b) {
    return tv::CompareNoCase(Trimmed(a).c_str(), Trimmed(b).c_str()) == 0;
}

// A text from the input that reads back as written: the store trims values
// and drops matching quotes around them.
tstring ValueText(const std::string &bytes) {
    tstring v = tv::FromUtf8(bytes).c_str();
    if (v.empty() || IsBlank(v.front()) || v.front() == '"' || v.front() == '\'') v.insert(0, 1, 'x');
    if (IsBlank(v.back())) v.push_back('x');
    return v;
}

struct Store {
    tstring file;
    std::string path;

    tstring Read(const tstring &section, const tstring &key, uint32_t size = 4096) const {
        // Exactly `size` characters, so that a write past them is caught.
        std::unique_ptr<tchar[]> buffer(new tchar[size ? size : 1]);
        const uint32_t n =
            tv::platform::GetPrivateProfileString(section.c_str(), key.c_str(), kMissing, buffer.get(), size, file.c_str());
        FUZZ_CHECK(kTarget, size == 0 ? n == 0 : n < size, "a read into " + std::to_string(size) +
                   " characters returned " + std::to_string(n));
        if (size == 0) return tstring();
        FUZZ_CHECK(kTarget, buffer[n] == 0, "a read of " + std::to_string(n) + " characters is not terminated");
        return tstring(buffer.get(), n);
    }
};

std::string Shown(const tstring &text) { return "\"" + fuzz::Shown(tv::ToUtf8(text)) + "\""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    const tstring section = tv::FromUtf8(script.Counted()).c_str();
    const tstring key = tv::FromUtf8(script.Counted()).c_str();
    const tstring other = tv::FromUtf8(script.Counted()).c_str();
    const tstring value = ValueText(script.Counted());
    const uint8_t flags = script.Byte();
    const uint32_t structSize = script.Byte();
    const std::string original = script.Rest();

    Store store;
    store.path = fuzz::ScratchFolder() + "/store.ini";
    store.file = tv::FromUtf8(store.path);
    fuzz::WriteFile(store.path, original);

    // Shorter buffers get the start of what the longest one gets.
    const tstring full = store.Read(section, key);
    for (uint32_t n : {0u, 1u, 2u, 3u + (flags & 15u)}) {
        const tstring part = store.Read(section, key, n);
        FUZZ_CHECK(kTarget, full.compare(0, part.size(), part) == 0,
                   "a read into " + std::to_string(n) + " characters gave " + Shown(part) + ", the whole is " + Shown(full));
    }
    tv::platform::GetPrivateProfileInt(section.c_str(), key.c_str(), -1, store.file.c_str());
    // Buffers are never null, even when empty: null asks for something else.
    std::unique_ptr<unsigned char[]> structure(new unsigned char[structSize]);
    tv::platform::GetPrivateProfileStruct(section.c_str(), key.c_str(), structure.get(), structSize, store.file.c_str());

    const auto written = [&](bool ok, const std::string &before, const char *what) {
        if (!ok)
            FUZZ_CHECK(kTarget, fuzz::ReadFile(store.path) == before,
                       std::string("a refused ") + what + " changed the file");
        return ok;
    };
    const std::string sectionShown = Shown(section), keyShown = Shown(key);
    const bool sameKey = SameName(key, other);

    std::string before = fuzz::ReadFile(store.path);
    tstring otherBefore = store.Read(section, other);
    if (written(tv::platform::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), store.file.c_str()),
                before, "write")) {
        const tstring got = store.Read(section, key);
        FUZZ_CHECK(kTarget, got == value, "[" + sectionShown + "] " + keyShown + " was written as " + Shown(value) +
                   " and reads " + Shown(got));
        const tstring otherNow = store.Read(section, other);
        FUZZ_CHECK(kTarget, sameKey || otherNow == otherBefore,
                   "writing " + keyShown + " changed " + Shown(other) + " from " + Shown(otherBefore) + " to " + Shown(otherNow));
    }

    if (flags & 0x10) {
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[structSize]), back(new unsigned char[structSize]);
        for (uint32_t i = 0; i < structSize; ++i) {
            bytes[i] = static_cast<unsigned char>(value[i % value.size()] * 7 + i);
            back[i] = static_cast<unsigned char>(~bytes[i]);
        }
        before = fuzz::ReadFile(store.path);
        if (written(tv::platform::WritePrivateProfileStruct(section.c_str(), key.c_str(), bytes.get(), structSize,
                                                            store.file.c_str()),
                    before, "structure write")) {
            const bool read = tv::platform::GetPrivateProfileStruct(section.c_str(), key.c_str(), back.get(), structSize,
                                                                    store.file.c_str());
            FUZZ_CHECK(kTarget, read && std::memcmp(back.get(), bytes.get(), structSize) == 0,
                       "a structure of " + std::to_string(structSize) + " bytes written to " + keyShown + " does not read back");
        }
    }

    if (flags & 0x20) {
        before = fuzz::ReadFile(store.path);
        otherBefore = store.Read(section, other);
        if (written(tv::platform::WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, store.file.c_str()),
                    before, "removal") && !sameKey) {
            const tstring otherNow = store.Read(section, other);
            FUZZ_CHECK(kTarget, otherNow == otherBefore,
                       "removing " + keyShown + " changed " + Shown(other) + " from " + Shown(otherBefore) + " to " + Shown(otherNow));
        }
    }

    if (flags & 0x40) {
        before = fuzz::ReadFile(store.path);
        written(tv::platform::WritePrivateProfileString(section.c_str(), nullptr, nullptr, store.file.c_str()), before,
                "section removal");
    }
    return 0;
}
