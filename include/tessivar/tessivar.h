/*
 * Tessivar: the plug-in's C boundary.
 *
 * A host loads the library (Tessivar.dll on Windows, libtessivar.so on Linux),
 * resolves the functions below by their undecorated names and drives an effect
 * only through them:
 *
 *     Initialize / LoadPreset / InitializeXml / CopySettings   make an instance
 *     SetStreamCallBack                                         register the pull callback
 *     OpenStream, ProcessStream ..., CloseStream                one stream
 *     SavePreset / SavePresetXml                                store the settings
 *     Free                                                      release the instance
 *
 * Threads: the plug-in starts no threads and takes no locks. Calls on one
 * instance must not overlap; different instances share nothing and may be
 * driven from different threads. The pull callback runs synchronously inside
 * ProcessStream, on the calling thread.
 *
 * Record layouts: every record below has a fixed byte layout in the 32-bit
 * Windows build (offsets given per field). In a 64-bit build the pointer
 * fields (and the pointer-sized user value) widen to 8 bytes and the
 * following fields move accordingly; the field order never changes.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef TESSIVAR_TESSIVAR_H
#define TESSIVAR_TESSIVAR_H

#include <stddef.h>
#include <stdint.h>

#include "tessivar/export.h"

#if !defined(_WIN32) && !defined(__cplusplus)
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Host types                                                                */
/* ------------------------------------------------------------------------ */

/* One UTF-16 code unit. File names, section names and registry key paths are
 * zero-terminated arrays of it. */
#if defined(_WIN32)
typedef wchar_t tessivar_char;
#else
typedef char16_t tessivar_char;
#endif

/* A window handle (a Win32 HWND on Windows; no meaning on Linux). */
typedef void *TessivarWindow;

/* A registry root: a Win32 HKEY on Windows, one of the predefined roots below
 * on every target, or 0 for "no registry store". */
typedef void *TessivarRegistryRoot;

#define TESSIVAR_HKEY_CURRENT_USER ((TessivarRegistryRoot)(uintptr_t)0x80000001UL)
#define TESSIVAR_HKEY_LOCAL_MACHINE ((TessivarRegistryRoot)(uintptr_t)0x80000002UL)

/* The XML element class shared with the host (see tessivar/xml.h). C hosts
 * only pass pointers to it. */
#ifdef __cplusplus
class enXml;
#else
typedef struct enXml enXml;
#endif

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* The pitch range, in percent of the input pitch: what the settings window's
 * slider spans and what processing uses. */
#define TESSIVAR_PITCH_MIN 33
#define TESSIVAR_PITCH_MAX 250

/* The four persisted settings, the first 16 bytes of an EffectInstance. */
typedef struct EffectSettings {
    /* offset 0: output pitch in percent of the input pitch. Default 100
     * (audio passes unchanged). The settings window offers
     * TESSIVAR_PITCH_MIN ... TESSIVAR_PITCH_MAX; processing holds other
     * values to the nearer of those bounds. */
    int32_t Pitch;
    /* offset 4: default 400. Stored, copied and persisted; no effect on sound. */
    int32_t Base;
    /* offset 8: default 2. Stored, copied and persisted; no effect on sound. */
    int32_t ExcType;
    /* offset 12: default 20. Stored, copied and persisted; no effect on sound. */
    int32_t ExcLen;
} EffectSettings;

/* Channels and frames a stream's lanes can hold. */
#define TESSIVAR_MAX_CHANNELS 8
#define TESSIVAR_LANE_FRAMES 2048

struct StreamBuffer;

/* The host's pull callback. Called from inside ProcessStream with the
 * instance's CallBackUser value and a buffer whose channel arrays have been
 * cleared to zeros; it writes the next input frames (one float per channel per
 * frame) into the first frames of those arrays and returns how many frames it
 * wrote, at most buffer->Frames. A smaller return marks the end of the input:
 * the callback is not called again until the stream is reopened. It must leave
 * buffer->Frames unchanged. */
typedef uint32_t(TESSIVAR_CALL *StreamCallBack)(uintptr_t user, struct StreamBuffer *buffer);

/* Values of EffectInstance.Analysis. DESIGN: the plug-in's own period
 * detector and pitch marks. ROBUST: a YIN period tracker with a voicing
 * decision and continuity across blocks, and period lengths that average the
 * exact ratio; for low voices, telephone-band speech and noisy recordings. */
#define TESSIVAR_ANALYSIS_DESIGN 0
#define TESSIVAR_ANALYSIS_ROBUST 1

/* The host-held per-instance record: 131112 bytes in the 32-bit build.
 * Allocated by the creating entry points with malloc, released by Free. The
 * host relies on its size and on the offsets of the settings; everything from
 * BlockPosition on belongs to the stream driver. */
typedef struct EffectInstance {
    /* offset 0, 16 bytes: the settings. */
    int32_t Pitch;
    int32_t Base;
    int32_t ExcType;
    int32_t ExcLen;
    /* offset 16: eight lanes of 2048 floats, lane c for channel c: the frames
     * of the block being collected. */
    float InputLanes[TESSIVAR_MAX_CHANNELS][TESSIVAR_LANE_FRAMES];
    /* offset 65552: eight lanes of 2048 floats: the processed previous block
     * being handed out. */
    float OutputLanes[TESSIVAR_MAX_CHANNELS][TESSIVAR_LANE_FRAMES];
    /* offset 131088: frames of the current block already collected, 0 ... N. */
    int32_t BlockPosition;
    /* offset 131092: nonzero once the open stream has primed its pipeline. */
    uint8_t Primed;
    /* offset 131093: nonzero once the callback delivered fewer frames than asked. */
    uint8_t InputEnded;
    /* offset 131094: the channel count of the open stream once primed, 0
     * before; zero after creation. */
    uint8_t StreamChannels;
    /* offset 131095: how the engine measures the voice's periods, read when
     * a stream opens: TESSIVAR_ANALYSIS_DESIGN (0, zero after creation, the
     * default) or TESSIVAR_ANALYSIS_ROBUST (1); other values count as 0.
     * Loaded, saved and copied with the settings (key "Analysis"); a store
     * without the key leaves it as it is. */
    uint8_t Analysis;
    /* offset 131096: frames of flush output still owed after the input ended. */
    uint32_t TailFrames;
    /* offset 131100: the open stream's engine, owned by the instance; null
     * when no stream is open. Opaque to the host. */
    void *Engine;
    /* offset 131104: the host's pull callback (SetStreamCallBack). */
    StreamCallBack CallBack;
    /* offset 131108: value handed back to the callback as its first argument
     * (32 bits in the 32-bit build, pointer-sized elsewhere, so a host may pass
     * a pointer). */
    uintptr_t CallBackUser;
} EffectInstance;

/* The information record, filled by PlugInInfo: 24 bytes in the 32-bit build. */
typedef struct PlugInInfoRecord {
    /* offset 0: set by the host before the call; must be sizeof(PlugInInfoRecord)
     * (24 in the 32-bit build). */
    uint32_t Size;
    /* offset 4: written as 0. */
    uint32_t Reserved0;
    /* offset 8: zero-terminated UTF-16 display name, "Tessivar". Owned by the
     * library, valid while it is loaded. */
    const tessivar_char *Name;
    /* offset 12: zero-terminated UTF-16 vendor, "Sorvane". Owned by the library. */
    const tessivar_char *Vendor;
    /* offset 16: 0x00050000: major version 5 in the high 16 bits, 0 in the low. */
    uint32_t Version;
    /* offset 20: written as 1. */
    uint32_t Reserved1;
} PlugInInfoRecord;

/* The growable array of channel pointers inside a StreamBuffer, in the
 * 24-byte layout of the host's run-time library (32-bit build). The channel
 * count is Last - First. */
typedef struct StreamChannelList {
    /* offset 0: the list's bookkeeping object (one pointer that points back at
     * this list), or null. Not read by the plug-in in buffers it is given. */
    void *Proxy;
    /* offset 4: two empty allocator objects. */
    unsigned char Allocators[8];
    /* offset 12: first channel pointer. Each channel is an array of floats. */
    float **First;
    /* offset 16: one past the last channel pointer. */
    float **Last;
    /* offset 20: one past the reserved storage. */
    float **End;
} StreamChannelList;

/* The audio buffer shared with the host: 40 bytes in the 32-bit build.
 * Samples are 32-bit floats, one array per channel (not interleaved). */
typedef struct StreamBuffer {
    /* offset 0: not interpreted by the plug-in; 0 in the buffers it makes. */
    uint8_t HostFlag;
    uint8_t Padding[3];
    /* offset 4: the channel arrays, in channel order (1 ... 8 channels). */
    StreamChannelList Channels;
    /* offset 28: frames per channel the call concerns: on entry to
     * ProcessStream the number the host asks for; every channel array holds at
     * least this many samples. ProcessStream restores it before returning. */
    uint32_t Frames;
    /* offset 32: set by ProcessStream to the number of frames it produced. */
    int32_t ValidFrames;
    /* offset 36: not interpreted by the plug-in. */
    uint32_t HostWord;
} StreamBuffer;

/* The stream's wave format, laid out as the Windows WAVEFORMATEX structure
 * (18 bytes). OpenStream reads only nSamplesPerSec. */
#pragma pack(push, 1)
typedef struct StreamFormat {
    uint16_t wFormatTag;      /* offset 0 */
    uint16_t nChannels;       /* offset 2 */
    uint32_t nSamplesPerSec;  /* offset 4: sample rate in Hz */
    uint32_t nAvgBytesPerSec; /* offset 8 */
    uint16_t nBlockAlign;     /* offset 12 */
    uint16_t wBitsPerSample;  /* offset 14 */
    uint16_t cbSize;          /* offset 16 */
} StreamFormat;
#pragma pack(pop)

/* Sample rates OpenStream accepts. The block length N = rate * 1024 / 44100
 * must fit the 2048-frame lanes. */
#define TESSIVAR_MIN_RATE 4000
#define TESSIVAR_MAX_RATE 88200

/* ------------------------------------------------------------------------ */
/* Entry points                                                              */
/* ------------------------------------------------------------------------ */

/* Creates an instance with the default settings (Pitch 100, Base 400,
 * ExcType 2, ExcLen 20), loaded over from a preset store when one is named:
 * a registry key (root nonzero, section = key path below it), else a profile
 * file section (fileName non-null). A store that lacks a value keeps the
 * default. Stores the new instance through `out` and returns 1; returns 0 and
 * stores nothing when `out` is null or the record cannot be allocated. */
TESSIVAR_API int32_t TESSIVAR_CALL Initialize(const tessivar_char *fileName, const tessivar_char *section,
                                              TessivarRegistryRoot registryRoot, EffectInstance **out);

/* Initialize under a second name, with the same arguments and result. */
TESSIVAR_API int32_t TESSIVAR_CALL LoadPreset(const tessivar_char *fileName, const tessivar_char *section,
                                              TessivarRegistryRoot registryRoot, EffectInstance **out);

/* As Initialize, loading from the child elements of an XML preset element
 * (null: defaults). The plug-in keeps no reference to the element. A null
 * `out` gives 0. */
TESSIVAR_API int32_t TESSIVAR_CALL InitializeXml(const enXml *element, EffectInstance **out);

/* Makes a new instance with the source's settings, callback registration,
 * Primed, InputEnded and TailFrames, no engine and zero lanes. The source is
 * not changed. Returns 1 (0, storing nothing, when `out` or `source` is null
 * or the record cannot be allocated). */
TESSIVAR_API int32_t TESSIVAR_CALL CopySettings(EffectInstance **out, const EffectInstance *source);

/* Destroys the instance's engine (if a stream is open) and releases the
 * record. The pointer is invalid afterwards. Free(NULL) does nothing. */
TESSIVAR_API void TESSIVAR_CALL Free(EffectInstance *instance);

/* Fills `info` when info->Size is sizeof(PlugInInfoRecord) and returns 1;
 * otherwise (also for a null `info`) returns 0 and writes nothing. Needs no
 * instance. */
TESSIVAR_API int32_t TESSIVAR_CALL PlugInInfo(PlugInInfoRecord *info);

/* Registers the pull callback and its user value. Returns 1; 0 for a null
 * instance. A null callback is stored too: ProcessStream then produces
 * nothing. */
TESSIVAR_API int32_t TESSIVAR_CALL SetStreamCallBack(StreamCallBack callback, uintptr_t user,
                                                     EffectInstance *instance);

/* Saves the four settings to the store named as for Initialize: a registry
 * key gets four 4-byte values "Pitch", "Base", "ExcType", "ExcLen" (type
 * REG_NONE), a profile section four keys with signed decimal texts. Returns
 * 1; 0 when the store could not take them: the registry key cannot be opened
 * or created (nothing is written), a value or key could not be written, a
 * registry root or a file name comes without a section (nothing is written),
 * or the instance is null. Naming no store saves nothing and returns 1. */
TESSIVAR_API int32_t TESSIVAR_CALL SavePreset(const tessivar_char *fileName, const tessivar_char *section,
                                              TessivarRegistryRoot registryRoot, EffectInstance *instance);

/* Saves the four settings as child elements "Pitch", "Base", "ExcType",
 * "ExcLen" of `element`, each with an attribute "Value". Returns 1. The added
 * elements belong to the host's tree. A null element names no store: nothing
 * is saved and the result is 1; a null instance gives 0. */
TESSIVAR_API int32_t TESSIVAR_CALL SavePresetXml(enXml *element, EffectInstance *instance);

/* Creates the settings window as a modeless child of `parent`, editing the
 * integer at `value` (an instance's Pitch; the instance pointer itself
 * serves). Returns the window, or 0 when none can be made: a null parent or
 * value, or always on Linux. */
TESSIVAR_API TessivarWindow TESSIVAR_CALL CreateSettingsWindow(TessivarWindow parent, int32_t *value);

/* Opens a stream at the format's sample rate, replacing a stream still open.
 * Returns 0 once the stream is open; a non-zero result means the rate is not
 * supported (see TESSIVAR_MIN_RATE, TESSIVAR_MAX_RATE): no stream is open and
 * ProcessStream produces nothing. A null instance or format gives 1 and
 * changes nothing. Pitch is read here and only here. */
TESSIVAR_API int32_t TESSIVAR_CALL OpenStream(EffectInstance *instance, const StreamFormat *format);

/* Fills `buffer` with the next buffer->Frames processed frames, pulling input
 * through the callback. Returns the number of frames produced (also stored in
 * ValidFrames); a result smaller than asked means the stream is complete and
 * every later call returns 0. Over a stream the output has exactly as many
 * frames as the input, aligned with it. Buffers with 0 or more than 8
 * channels (or a null channel array), or with another channel count than the
 * stream started with, produce 0 frames, as do a null buffer or instance and
 * a stream without a callback.
 * Whatever the callback does to the buffer records it is handed (their
 * channel lists, list entries or Frames), they are put back before the
 * plug-in reads them again, and it reads and writes only the channel arrays
 * it handed over. One array may serve several channels: every channel's
 * input is read before output is written over it. Input samples that are
 * not finite numbers count as 0; the output is always finite. */
TESSIVAR_API int32_t TESSIVAR_CALL ProcessStream(StreamBuffer *buffer, EffectInstance *instance);

/* Destroys the stream's engine, if any. Returns 1; 0 for a null instance. */
TESSIVAR_API int32_t TESSIVAR_CALL CloseStream(EffectInstance *instance);

/* Function-pointer types for hosts that resolve the entry points by name. */
typedef int32_t(TESSIVAR_CALL *TessivarInitializeFn)(const tessivar_char *, const tessivar_char *,
                                                     TessivarRegistryRoot, EffectInstance **);
typedef int32_t(TESSIVAR_CALL *TessivarInitializeXmlFn)(const enXml *, EffectInstance **);
typedef int32_t(TESSIVAR_CALL *TessivarCopySettingsFn)(EffectInstance **, const EffectInstance *);
typedef void(TESSIVAR_CALL *TessivarFreeFn)(EffectInstance *);
typedef int32_t(TESSIVAR_CALL *TessivarPlugInInfoFn)(PlugInInfoRecord *);
typedef int32_t(TESSIVAR_CALL *TessivarSetStreamCallBackFn)(StreamCallBack, uintptr_t, EffectInstance *);
typedef int32_t(TESSIVAR_CALL *TessivarSavePresetFn)(const tessivar_char *, const tessivar_char *,
                                                     TessivarRegistryRoot, EffectInstance *);
typedef int32_t(TESSIVAR_CALL *TessivarSavePresetXmlFn)(enXml *, EffectInstance *);
typedef TessivarWindow(TESSIVAR_CALL *TessivarCreateSettingsWindowFn)(TessivarWindow, int32_t *);
typedef int32_t(TESSIVAR_CALL *TessivarOpenStreamFn)(EffectInstance *, const StreamFormat *);
typedef int32_t(TESSIVAR_CALL *TessivarProcessStreamFn)(StreamBuffer *, EffectInstance *);
typedef int32_t(TESSIVAR_CALL *TessivarCloseStreamFn)(EffectInstance *);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks for the 32-bit build, where the host depends on them. */
#if (defined(__cplusplus) && __cplusplus >= 201103L) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define TESSIVAR_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TESSIVAR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
TESSIVAR_STATIC_ASSERT(sizeof(EffectInstance) == 131112, "EffectInstance is 131112 bytes");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, InputLanes) == 16, "InputLanes at 16");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, OutputLanes) == 65552, "OutputLanes at 65552");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, BlockPosition) == 131088, "BlockPosition at 131088");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, Primed) == 131092, "Primed at 131092");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, InputEnded) == 131093, "InputEnded at 131093");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, TailFrames) == 131096, "TailFrames at 131096");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, Engine) == 131100, "Engine at 131100");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, CallBack) == 131104, "CallBack at 131104");
TESSIVAR_STATIC_ASSERT(offsetof(EffectInstance, CallBackUser) == 131108, "CallBackUser at 131108");
TESSIVAR_STATIC_ASSERT(sizeof(PlugInInfoRecord) == 24, "PlugInInfoRecord is 24 bytes");
TESSIVAR_STATIC_ASSERT(offsetof(PlugInInfoRecord, Name) == 8, "Name at 8");
TESSIVAR_STATIC_ASSERT(offsetof(PlugInInfoRecord, Version) == 16, "Version at 16");
TESSIVAR_STATIC_ASSERT(sizeof(StreamChannelList) == 24, "channel list is 24 bytes");
TESSIVAR_STATIC_ASSERT(sizeof(StreamBuffer) == 40, "StreamBuffer is 40 bytes");
TESSIVAR_STATIC_ASSERT(offsetof(StreamBuffer, Channels) == 4, "Channels at 4");
TESSIVAR_STATIC_ASSERT(offsetof(StreamBuffer, Channels.First) == 16, "first channel pointer at 16");
TESSIVAR_STATIC_ASSERT(offsetof(StreamBuffer, Frames) == 28, "Frames at 28");
TESSIVAR_STATIC_ASSERT(offsetof(StreamBuffer, ValidFrames) == 32, "ValidFrames at 32");
TESSIVAR_STATIC_ASSERT(offsetof(StreamBuffer, HostWord) == 36, "HostWord at 36");
#endif
TESSIVAR_STATIC_ASSERT(sizeof(StreamFormat) == 18, "StreamFormat is laid out as WAVEFORMATEX");
TESSIVAR_STATIC_ASSERT(offsetof(StreamFormat, nSamplesPerSec) == 4, "sample rate at 4");
#endif

#endif /* TESSIVAR_TESSIVAR_H */
