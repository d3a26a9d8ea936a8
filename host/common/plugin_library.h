// Loads the plug-in library at run time and resolves its entry points by
// their undecorated names, as the host application does.
#ifndef TESSIVAR_HOST_PLUGIN_LIBRARY_H
#define TESSIVAR_HOST_PLUGIN_LIBRARY_H

#include <string>

#include "tessivar/entry_points.h"

namespace tvhost {

// Every entry point of the library (tessivar/entry_points.h), null until
// resolved.
struct PluginEntries {
#define TVHOST_ENTRY(name, type, required) type name = nullptr;
    TESSIVAR_ENTRY_POINTS(TVHOST_ENTRY)
#undef TVHOST_ENTRY
};

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads the library at path (UTF-8) and resolves the entry points. Those
    // the list marks required must be there; the others (the preset savers
    // and the settings window) are null when absent. On failure returns
    // false with a one-line reason in `error`.
    bool Open(const std::string &path, std::string &error);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    const PluginEntries &Entries() const { return entries_; }
    const std::string &Path() const { return path_; }
    // Address of any exported symbol, or null.
    void *Symbol(const char *name) const;

    // The library's file name on this platform, e.g. "libtessivar.so".
    static const char *DefaultFileName();
    // The folder of the running executable, with a trailing separator.
    static std::string ExecutableFolder();
    // Where a host program finds the library it was built with: beside the
    // program (a build tree, or a copy of both), else where an installation
    // puts it, relative to the program's folder (TESSIVAR_PLUGIN_DIR_FROM_BINDIR,
    // e.g. ../lib/x86_64-linux-gnu/tessivar), so an installed prefix works
    // wherever it was moved.
    static std::string DefaultPath();

private:
    void *handle_ = nullptr;
    std::string path_;
    PluginEntries entries_;
};

}  // namespace tvhost

#endif
