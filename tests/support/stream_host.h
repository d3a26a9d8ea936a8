// A minimal host for tests: loads the plug-in by name and runs whole streams
// through the exported entry points only, recording what the callback saw.
#ifndef TESSIVAR_TESTS_STREAM_HOST_H
#define TESSIVAR_TESTS_STREAM_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/plugin_library.h"
#include "tessivar/tessivar.h"

namespace tvtest {

using Channels = std::vector<std::vector<float>>;

// The plug-in library beside the test executable (or $TESSIVAR_PLUGIN),
// loaded once per test program. Fails the calling test when it cannot load.
const tvhost::PluginEntries &Plugin();
tvhost::PluginLibrary &PluginLibraryInstance();

// A host-owned StreamBuffer over channel arrays of a given capacity.
class HostBuffer {
public:
    HostBuffer(int32_t channels, uint32_t frames);
    StreamBuffer *Record() { return &record_; }
    float *Channel(int32_t c) { return storage_[static_cast<size_t>(c)].data(); }
    int32_t ChannelCount() const { return static_cast<int32_t>(storage_.size()); }

private:
    Channels storage_;
    std::vector<float *> pointers_;
    StreamBuffer record_{};
};

struct StreamResult {
    Channels output;                 // every frame produced, per channel
    std::vector<uint32_t> asked;     // Frames of each callback call
    std::vector<int32_t> returned;   // result of each ProcessStream call
    int32_t openResult = -1;
};

// Opens a stream at `rate` on `instance`, registers a callback that serves
// `input`, and calls ProcessStream with `request` frames until it returns
// less than asked (or 0). Closes the stream afterwards unless keepOpen.
StreamResult RunStream(EffectInstance *instance, const Channels &input, int32_t rate, uint32_t request,
                       bool keepOpen = false);

// Makes an instance with the defaults and the given pitch.
EffectInstance *NewInstance(int32_t pitch = 100);

// UTF-16 literal helper for tests.
std::basic_string<tessivar_char> T(const char *ascii);

}  // namespace tvtest

#endif
