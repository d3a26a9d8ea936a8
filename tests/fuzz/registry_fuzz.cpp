// The registry store on a root file of any bytes: a key opened and a value
// queried with buffers too small, exact and absent, then a key created and a
// value set, checked by reading back. A call that fails leaves the file as
// it was; a value set changes that value and no other.
//
// Input: a key path, a value name, another value name and the value's data
// (each a length byte and bytes; the names UTF-8), a flags byte, a type
// byte, then the root file's bytes.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "tessivar/tessivar.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using tv::tchar;
using tv::tstring;
namespace reg = tv::platform;

constexpr const char *kTarget = "registry";
constexpr long kMoreData = 234;

struct Read {
    long status = 0;
    uint32_t type = 0;
    std::vector<unsigned char> data;
    bool operator==(const Read &o) const { return status == o.status && type == o.type && data == o.data; }
};

std::string Describe(const Read &r) {
    if (r.status != reg::kRegSuccess) return "error " + std::to_string(r.status);
    return "type " + std::to_string(r.type) + ", " + std::to_string(r.data.size()) + " bytes \"" +
           fuzz::Shown(std::string(r.data.begin(), r.data.end())) + "\"";
}

// Queries a value three ways: its length alone, into a buffer one byte too
// small (which must be left as it was), and into an exact buffer.
Read Query(reg::RegistryKey key, const tstring &name) {
    Read r;
    uint32_t length = 0;
    r.status = reg::RegQueryValueEx(key, name.c_str(), &r.type, nullptr, &length);
    if (r.status != reg::kRegSuccess) return r;
    if (length > 0) {
        // Never null, even when empty: a null buffer asks for the length.
        std::unique_ptr<unsigned char[]> small(new unsigned char[length - 1]);
        std::memset(small.get(), 0xA5, length - 1);
        uint32_t size = length - 1;
        const long s = reg::RegQueryValueEx(key, name.c_str(), nullptr, small.get(), &size);
        FUZZ_CHECK(kTarget, s == kMoreData && size == length,
                   "a query into " + std::to_string(length - 1) + " bytes of a value of " + std::to_string(length) +
                   " gave error " + std::to_string(s) + " and length " + std::to_string(size));
        for (uint32_t i = 0; i + 1 < length; ++i)
            FUZZ_CHECK(kTarget, small[i] == 0xA5, "a query into too small a buffer wrote into it");
    }
    std::unique_ptr<unsigned char[]> exact(new unsigned char[length]);
    uint32_t size = length;
    uint32_t type = 0;
    const long s = reg::RegQueryValueEx(key, name.c_str(), &type, exact.get(), &size);
    FUZZ_CHECK(kTarget, s == reg::kRegSuccess && size == length && type == r.type,
               "a query into the " + std::to_string(length) + " bytes it asked for gave error " + std::to_string(s) +
               ", length " + std::to_string(size));
    r.data.assign(exact.get(), exact.get() + length);
    return r;
}

const std::string &RegistryFolder() {
    static const std::string folder = [] {
        const std::string f = fuzz::ScratchFolder() + "/registry";
        std::filesystem::create_directory(f);
        ::setenv("TESSIVAR_REGISTRY_DIR", f.c_str(), 1);
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    fuzz::Script script(input, size);
    const tstring path = tv::FromUtf8(script.Counted()).c_str();
    const tstring name = tv::FromUtf8(script.Counted()).c_str();
    const tstring other = tv::FromUtf8(script.Counted()).c_str();
    const std::string data = script.Counted();
    const uint8_t flags = script.Byte();
    const uint8_t typeByte = script.Byte();
    const uint32_t type = typeByte == 0xFF ? script.U32() : typeByte;
    const std::string original = script.Rest();

    const bool machine = flags & 1;
    const TessivarRegistryRoot root = machine ? TESSIVAR_HKEY_LOCAL_MACHINE : TESSIVAR_HKEY_CURRENT_USER;
    const std::string file = RegistryFolder() + (machine ? "/HKEY_LOCAL_MACHINE.reg" : "/HKEY_CURRENT_USER.reg");
    fuzz::WriteFile(file, original);

    reg::RegistryKey key = nullptr;
    if (reg::RegOpenKeyEx(root, path.c_str(), 0, reg::kKeyRead, &key) == reg::kRegSuccess) {
        Query(key, name);
        Query(key, other);
        reg::RegCloseKey(key);
    }

    const std::string before = fuzz::ReadFile(file);
    key = nullptr;
    if (reg::RegCreateKeyEx(root, path.c_str(), 0, reg::kKeyRead | reg::kKeyWrite, &key) != reg::kRegSuccess) {
        FUZZ_CHECK(kTarget, fuzz::ReadFile(file) == before, "a key that could not be created changed the file");
        return 0;
    }
    const Read otherBefore = Query(key, other);
    const std::string created = fuzz::ReadFile(file);
    const long set = reg::RegSetValueEx(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
    if (set != reg::kRegSuccess) {
        FUZZ_CHECK(kTarget, fuzz::ReadFile(file) == created, "a value that could not be set changed the file");
    } else {
        Read expected;
        expected.type = type;
        expected.data.assign(data.begin(), data.end());
        const Read got = Query(key, name);
        FUZZ_CHECK(kTarget, got == expected, "a value set as " + Describe(expected) + " reads " + Describe(got));
        const Read otherNow = Query(key, other);
        FUZZ_CHECK(kTarget, tv::CompareNoCase(name.c_str(), other.c_str()) == 0 || otherNow == otherBefore,
                   "setting a value changed another from " + Describe(otherBefore) + " to " + Describe(otherNow));
    }
    reg::RegCloseKey(key);
    return 0;
}
