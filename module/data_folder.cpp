/*
 * Builds paths inside the product's data folder and resolves names against a module's folder. The
 * common folder comes from the os layer, and the maker's and product's folders are appended and
 * created in turn. When the caller gives no product name, it is read from a profile file that is
 * itself located by the module-relative rule.
 */
#include "module/data_folder.h"

#include "platform/profile.h"

namespace tv {

namespace {
constexpr tchar kSeparator = Separator(kNativePathStyle);

// Reads as much of a profile value as the fixed buffers of the file format
// allow: `size` is what is passed to the reader, `capacity` what it fills.
tstring ReadProfileText(const tchar *section, const tchar *key, const tchar *fallback, const tstring &file,
                        uint32_t capacity, uint32_t size) {
    // With capacity 100 and size 99 the reader stores at most 98 characters and a terminator, so
    // the zero-filled tail stays intact and the resize cuts at the terminator.
    tstring buffer(capacity, tchar(0));
    platform::GetPrivateProfileString(section, key, fallback, &buffer[0], size, file.c_str());
    buffer.resize(TextLength(buffer.c_str()));
    return buffer;
}

void CreateIfMissing(const tstring &folder) {
    if (!FolderExists(folder.c_str())) os::CreateFolder(folder);
}
}  // namespace

tstring DataFolderPath(const tchar *name, const tchar *productName, void *ownerWindow) {
    if (!name) return tstring();
    tstring path;
    if (!os::CommonAppDataFolder(ownerWindow, path)) return tstring();
    path += kSeparator;
    path += TV_TEXT("Kelbrin");
    // CreateFolder makes a single level, so this folder has to exist before the product's folder
    // is created inside it.
    CreateIfMissing(path);
    tstring product;
    if (productName) {
        product = productName;
    } else {
        const tstring defaults = ModuleRelativePath(TV_TEXT("appdatadefault.ini"), nullptr);
        product = ReadProfileText(TV_TEXT("General"), TV_TEXT("Name"), TV_TEXT("Draventa 5.0"), defaults, 100, 99);
    }
    path += kSeparator;
    path += product;
    CreateIfMissing(path);
    path += kSeparator;
    path += name;
    return path;
}

tstring JoinModuleRelative(tstring_view name, tstring_view moduleFileName, PathStyle style) {
    if (style == PathStyle::Windows) {
        // Only the colon is tested, so "C:x" is also returned unchanged.
        if (name.size() > 2 && name[1] == tchar(':')) return tstring(name);
    } else if (!name.empty() && name[0] == tchar('/')) {
        return tstring(name);
    }
    // For "a.ini" and "/opt/app/host" in Posix style, cut is 8 and the result is "/opt/app/a.ini";
    // a module name without a separator leaves the name relative.
    const std::size_t cut = moduleFileName.rfind(Separator(style));
    if (cut == tstring_view::npos) return tstring(name);
    tstring path(moduleFileName.substr(0, cut + 1));
    path += name;
    return path;
}

tstring ModuleRelativePath(const tchar *name, void *module) {
    const tstring_view wanted = name ? tstring_view(name) : tstring_view();
    return JoinModuleRelative(wanted, os::ModuleFileName(module), kNativePathStyle);
}

int FolderExists(const tchar *path) {
    tstring copy = path ? tstring(path) : tstring();
    // FindFirstFile on Windows fails for a path that ends in a backslash.
    if (!copy.empty() && copy.back() == kSeparator) copy.pop_back();
    bool directory = false;
    if (!os::FindPath(copy, directory)) return 0;
    return directory ? 1 : 0;
}

}  // namespace tv
