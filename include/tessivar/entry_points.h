/*
 * Tessivar: the plug-in library's exported C entry points, each named once.
 *
 * TESSIVAR_ENTRY_POINTS(X) calls X(name, type, required) for every entry
 * point, in the order of the library's export table: `type` is its
 * function-pointer type (tessivar.h), `required` is 1 for those every host
 * resolves and 0 for those a host may go without (the preset savers and the
 * settings window). The Windows module definition and the Linux version
 * script are made from this list by the build; hosts that resolve the entry
 * points by name (host/common/plugin_library) take their table from it; and
 * the plug-in checks at compile time that every declaration in tessivar.h
 * has the type listed here.
 */
#ifndef TESSIVAR_ENTRY_POINTS_H
#define TESSIVAR_ENTRY_POINTS_H

#include "tessivar/tessivar.h"

#define TESSIVAR_ENTRY_POINTS(X)                                \
    X(Initialize, TessivarInitializeFn, 1)                      \
    X(LoadPreset, TessivarInitializeFn, 1)                      \
    X(InitializeXml, TessivarInitializeXmlFn, 1)                \
    X(CopySettings, TessivarCopySettingsFn, 1)                  \
    X(Free, TessivarFreeFn, 1)                                  \
    X(PlugInInfo, TessivarPlugInInfoFn, 1)                      \
    X(SetStreamCallBack, TessivarSetStreamCallBackFn, 1)        \
    X(OpenStream, TessivarOpenStreamFn, 1)                      \
    X(ProcessStream, TessivarProcessStreamFn, 1)                \
    X(CloseStream, TessivarCloseStreamFn, 1)                    \
    X(SavePreset, TessivarSavePresetFn, 0)                      \
    X(SavePresetXml, TessivarSavePresetXmlFn, 0)                \
    X(CreateSettingsWindow, TessivarCreateSettingsWindowFn, 0)

#endif /* TESSIVAR_ENTRY_POINTS_H */
