/*
 * Tessivar: linkage and calling-convention macros shared by every public header.
 *
 * TESSIVAR_CALL   the calling convention of every exported function: __cdecl on
 *                 32-bit Windows (arguments right to left, the caller pops them),
 *                 the platform's C convention elsewhere.
 * TESSIVAR_API    marks a declaration exported by the plug-in library while it is
 *                 being built (TESSIVAR_BUILDING_LIBRARY defined) and imported by
 *                 everyone else.
 */
#ifndef TESSIVAR_EXPORT_H
#define TESSIVAR_EXPORT_H

#if defined(_WIN32)
#  define TESSIVAR_CALL __cdecl
#  if defined(TESSIVAR_BUILDING_LIBRARY)
#    define TESSIVAR_API __declspec(dllexport)
#  elif defined(TESSIVAR_STATIC)
#    define TESSIVAR_API
#  else
#    define TESSIVAR_API __declspec(dllimport)
#  endif
#else
#  define TESSIVAR_CALL
#  if defined(TESSIVAR_BUILDING_LIBRARY) || defined(TESSIVAR_STATIC)
#    define TESSIVAR_API __attribute__((visibility("default")))
#  else
#    define TESSIVAR_API
#  endif
#endif

#endif /* TESSIVAR_EXPORT_H */
