// What the engine's shared library (libtessivar-engine) exports: the classes
// and functions of this public face, and nothing of the rooms behind it,
// which are compiled with hidden visibility. The static rooms carry the same
// marks; the plug-in library and the LV2 and LADSPA modules that link them
// export only what their version scripts name.
#ifndef TESSIVAR_ENGINE_EXPORT_H
#define TESSIVAR_ENGINE_EXPORT_H

#if defined(_WIN32)
#define TESSIVAR_ENGINE_API
#else
#define TESSIVAR_ENGINE_API __attribute__((visibility("default")))
#endif

#endif
