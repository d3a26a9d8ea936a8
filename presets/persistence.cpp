/*
 * Moves a varying set of caller variables to or from an XML element, the registry or a profile
 * file. Describe turns the type string, key table and variable addresses into a VariableList, and
 * the store is then picked from the arguments, in that order of precedence. XML is handled here by
 * LoadElement and SaveElement, while the other two stores are handed the same list. Loading
 * reports nothing; saving returns 1 or 0.
 */
#include "presets/persistence.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "presets/parameter_list.h"
#include "presets/xml_presets.h"

namespace tv {

namespace presets {

// The key "Wave" gives SIZE_LSS_Wave here and DATA_LSS_Wave below. A null key is replaced first,
// because a string must not be built from a null pointer.
tstring LssSizeKey(const tchar *key) { return TV_TEXT("SIZE_LSS_") + tstring(key ? key : TV_TEXT("")); }
tstring LssDataKey(const tchar *key) { return TV_TEXT("DATA_LSS_") + tstring(key ? key : TV_TEXT("")); }

void NewBlock(LssBlock &block, int32_t count) {
    if (count < 0) count = 0;
    // The trailing parentheses zero the bytes, and nothrow turns a failed allocation into a null
    // pointer, which sets the count to 0 below. A count of 0 normally still gives a non-null
    // pointer.
    block.bytes = new (std::nothrow) unsigned char[static_cast<std::size_t>(count)]();
    block.byteCount = block.bytes ? count : 0;
}

int32_t SavedCount(const LssBlock &block) { return block.bytes && block.byteCount > 0 ? block.byteCount : 0; }

}  // namespace presets

namespace {

using presets::Kind;
using presets::Variable;
using presets::VariableList;

// The working copy of the type string and the token buffer: 1023
// characters and a terminator each. Longer type strings are cut.
constexpr std::size_t kTypeBuffer = 1024;

Kind KindOf(const tchar *token) {
    static const struct {
        const tchar *text;
        Kind kind;
    } kKeywords[] = {
        {TV_TEXT("INT"), Kind::Int},       {TV_TEXT("UINT"), Kind::Int},         {TV_TEXT("DWORD"), Kind::Int},
        {TV_TEXT("FLOAT"), Kind::Float},   {TV_TEXT("DOUBLE"), Kind::Double},    {TV_TEXT("STRING"), Kind::String},
        {TV_TEXT("LSS"), Kind::Lss},
    };
    // UINT and DWORD map to Int as well, so their variables are accessed through an int32_t
    // pointer.
    for (const auto &k : kKeywords)
        if (CompareNoCase(token, k.text) == 0) return k.kind;
    return Kind::None;
}

// Splits the type string at single blanks, pairing token i with key i and
// the next variable address. The caller's string is copied, never written.
VariableList Describe(const tchar *const *keyTable, const tchar *typeString, va_list args) {
    VariableList variables;
    if (!typeString) return variables;
    tchar work[kTypeBuffer];
    std::size_t length = 0;
    while (length + 1 < kTypeBuffer && typeString[length]) {
        work[length] = typeString[length];
        ++length;
    }
    work[length] = 0;

    for (std::size_t i = 0, p = 0; work[p] != 0; ++i) {
        std::size_t blank = p;
        while (work[blank] && work[blank] != ' ') ++blank;
        // This has to be noted before the terminator overwrites the blank. For "INT FLOAT" the
        // first blank is at 3, the token copy takes 4 characters with the terminator, and the next
        // token starts at 4.
        const bool more = work[blank] == ' ';
        work[blank] = 0;
        tchar token[kTypeBuffer];
        std::memcpy(token, work + p, (blank - p + 1) * sizeof(tchar));

        // The key table carries no length, so it must hold an entry for each token, unknown ones
        // included.
        Variable v{KindOf(token), keyTable[i], nullptr};
        switch (v.kind) {
        case Kind::Int: v.address = va_arg(args, int32_t *); break;
        case Kind::Float: v.address = va_arg(args, float *); break;
        case Kind::Double: v.address = va_arg(args, double *); break;
        case Kind::String: v.address = va_arg(args, tstring *); break;
        case Kind::Lss: v.address = va_arg(args, LssBlock *); break;
        // An unknown or empty token, such as the one between two adjacent blanks, still uses up an
        // argument, so the tokens after it keep their own variables.
        case Kind::None: (void)va_arg(args, void *); break;
        }
        variables.push_back(v);
        // Without this stop, p would move past the terminator of the last token into characters
        // that were never set.
        if (!more) break;
        p = blank + 1;
    }
    return variables;
}

void LoadElement(const enXml &element, const VariableList &variables) {
    for (const Variable &v : variables) {
        switch (v.kind) {
        case Kind::Int: ReadValueInt(element, v.key, *static_cast<int32_t *>(v.address)); break;
        case Kind::Float: ReadValueFloat(element, v.key, *static_cast<float *>(v.address)); break;
        case Kind::Double: ReadValueDouble(element, v.key, *static_cast<double *>(v.address)); break;
        case Kind::String: ReadValueString(element, v.key, *static_cast<tstring *>(v.address)); break;
        case Kind::Lss: {
            LssBlock &block = *static_cast<LssBlock *>(v.address);
            int32_t count = 0;
            if (ReadValueInt(element, presets::LssSizeKey(v.key).c_str(), count)) {
                presets::NewBlock(block, count);
                // Passing block.byteCount instead of count asks for 0 bytes when the allocation
                // failed.
                ReadValueBytes(element, presets::LssDataKey(v.key).c_str(), block.bytes, block.byteCount);
            } else {
                block.byteCount = 0;
                block.bytes = nullptr;
            }
            break;
        }
        case Kind::None: break;
        }
    }
}

void SaveElement(enXml &element, const VariableList &variables) {
    for (const Variable &v : variables) {
        switch (v.kind) {
        case Kind::Int: WriteValueInt(element, v.key, *static_cast<int32_t *>(v.address)); break;
        case Kind::Float: WriteValueFloat(element, v.key, *static_cast<float *>(v.address)); break;
        case Kind::Double: WriteValueDouble(element, v.key, *static_cast<double *>(v.address)); break;
        case Kind::String: WriteValueString(element, v.key, *static_cast<tstring *>(v.address)); break;
        case Kind::Lss: {
            const LssBlock &block = *static_cast<LssBlock *>(v.address);
            const int32_t count = presets::SavedCount(block);
            // The size is written even when it is 0, since LoadElement answers a missing size key
            // with a null block.
            WriteValueInt(element, presets::LssSizeKey(v.key).c_str(), count);
            WriteValueBytes(element, presets::LssDataKey(v.key).c_str(), block.bytes, count);
            break;
        }
        case Kind::None: break;
        }
    }
}

}  // namespace

void LoadParameters(const tchar *fileName, const tchar *section, TessivarRegistryRoot registryRoot,
                    const enXml *element, const tchar *const *keyTable, const tchar *typeString, ...) {
    va_list args;
    // Each variable argument must be a pointer of the type its token names, for example int32_t *
    // for "INT"; the compiler cannot check this.
    va_start(args, typeString);
    const VariableList variables = Describe(keyTable, typeString, args);
    va_end(args);
    // With neither an element nor a registry root, both fileName and section are needed; otherwise
    // the variables stay as they were.
    if (element)
        LoadElement(*element, variables);
    else if (registryRoot)
        presets::LoadRegistry(registryRoot, section, variables);
    else if (fileName && section)
        presets::LoadProfile(fileName, section, variables);
}

int32_t SaveParameters(const tchar *fileName, const tchar *section, TessivarRegistryRoot registryRoot,
                       enXml *element, const tchar *const *keyTable, const tchar *typeString, ...) {
    va_list args;
    va_start(args, typeString);
    const VariableList variables = Describe(keyTable, typeString, args);
    va_end(args);
    if (element) {
        SaveElement(*element, variables);
        return 1;
    }
    if (registryRoot) return presets::SaveRegistry(registryRoot, section, variables) ? 1 : 0;
    // A profile entry needs a section: without one the profile functions
    // would list or delete sections instead.
    if (fileName) return section && presets::SaveProfile(fileName, section, variables) ? 1 : 0;
    // No store was named, so nothing is written and the call counts as a success.
    return 1;
}

}  // namespace tv
