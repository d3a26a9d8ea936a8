/*
 * Loads the plug-in once and drives whole streams through its exported functions. RunStream
 * registers Serve with a Source on its own stack, opens the stream and pulls blocks through one
 * HostBuffer. Serve meanwhile hands out the input in order and logs the size of each request in
 * the result.
 */
#include "tests/support/stream_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tvtest {

tvhost::PluginLibrary &PluginLibraryInstance() {
    static tvhost::PluginLibrary library;
    static bool tried = false;
    static std::string error;
    if (!tried) {
        // Set before the attempt, so a failed load is not repeated; later calls fail their own
        // test with the saved error.
        tried = true;
        const char *env = std::getenv("TESSIVAR_PLUGIN");
        std::string path = env && *env ? std::string(env)
                                        : tvhost::PluginLibrary::ExecutableFolder() +
                                              tvhost::PluginLibrary::DefaultFileName();
        library.Open(path, error);
    }
    if (!library.IsOpen()) ADD_FAILURE() << error;
    return library;
}

const tvhost::PluginEntries &Plugin() { return PluginLibraryInstance().Entries(); }

// Each channel gets at least one float, so its pointer is usable even for 0 frames, while the
// record keeps the requested count. The record points into this object's vectors, so a copied
// HostBuffer would still refer to the original's arrays.
HostBuffer::HostBuffer(int32_t channels, uint32_t frames)
    : storage_(static_cast<size_t>(channels), std::vector<float>(std::max<uint32_t>(frames, 1), 0.0f)) {
    for (auto &c : storage_) pointers_.push_back(c.data());
    record_.Channels.First = pointers_.data();
    record_.Channels.Last = pointers_.data() + pointers_.size();
    record_.Channels.End = record_.Channels.Last;
    record_.Frames = frames;
}

namespace {
struct Source {
    const Channels *input;
    size_t position = 0;
    std::vector<uint32_t> *asked;
};

// With 1000 input frames and requests of 400 it returns 400, 400, 200 and then 0. Channels beyond
// the input's are left as they were.
uint32_t TESSIVAR_CALL Serve(uintptr_t user, StreamBuffer *buffer) {
    Source *s = reinterpret_cast<Source *>(user);
    s->asked->push_back(buffer->Frames);
    const size_t total = s->input->empty() ? 0 : (*s->input)[0].size();
    // position grows by n alone and so cannot pass total, which keeps the unsigned subtraction
    // from wrapping.
    const size_t n = std::min<size_t>(buffer->Frames, total - s->position);
    const int32_t channels = static_cast<int32_t>(buffer->Channels.Last - buffer->Channels.First);
    for (int32_t c = 0; c < channels && c < static_cast<int32_t>(s->input->size()); ++c)
        std::copy_n((*s->input)[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(s->position), n,
                    buffer->Channels.First[c]);
    s->position += n;
    return static_cast<uint32_t>(n);
}
}  // namespace

StreamResult RunStream(EffectInstance *instance, const Channels &input, int32_t rate, uint32_t request,
                       bool keepOpen) {
    const auto &p = Plugin();
    StreamResult result;
    result.output.resize(input.size());
    // The source dies with this call. After keepOpen the caller must register another callback
    // before processing that instance further.
    Source source{&input, 0, &result.asked};
    p.SetStreamCallBack(&Serve, reinterpret_cast<uintptr_t>(&source), instance);
    StreamFormat format{};
    format.wFormatTag = 3;
    format.nChannels = static_cast<uint16_t>(input.size());
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    result.openResult = p.OpenStream(instance, &format);
    HostBuffer buffer(static_cast<int32_t>(input.size()), request);
    // Enough calls for any input plus the flush; a driver that never ends fails here.
    const size_t limit = (input.empty() ? 0 : input[0].size()) / std::max<uint32_t>(request, 1) + 20000;
    for (size_t call = 0; call < limit; ++call) {
        const int32_t got = p.ProcessStream(buffer.Record(), instance);
        result.returned.push_back(got);
        EXPECT_EQ(buffer.Record()->Frames, request) << "ProcessStream must restore Frames";
        EXPECT_EQ(buffer.Record()->ValidFrames, got);
        for (size_t c = 0; c < input.size(); ++c)
            result.output[c].insert(result.output[c].end(), buffer.Channel(static_cast<int32_t>(c)),
                                    buffer.Channel(static_cast<int32_t>(c)) + std::max(got, 0));
        // A negative result also ends the loop, having added no frames above. The test for 0
        // matters when request itself is 0, where got < request would not hold.
        if (got < static_cast<int32_t>(request) || got == 0) break;
    }
    if (!keepOpen) p.CloseStream(instance);
    return result;
}

// A failed Initialize is recorded without stopping the test, so callers can receive null. The
// instance is the caller's to free.
EffectInstance *NewInstance(int32_t pitch) {
    EffectInstance *instance = nullptr;
    EXPECT_EQ(Plugin().Initialize(nullptr, nullptr, nullptr, &instance), 1);
    if (instance) instance->Pitch = pitch;
    return instance;
}

std::basic_string<tessivar_char> T(const char *ascii) {
    std::basic_string<tessivar_char> s;
    for (; *ascii; ++ascii) s.push_back(static_cast<tessivar_char>(*ascii));
    return s;
}

}  // namespace tvtest
