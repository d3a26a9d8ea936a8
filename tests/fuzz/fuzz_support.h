// What the fuzz targets share: reading a test case's bytes as a script,
// a scratch folder for the file-based stores, and failing loudly.
//
// Every target defines LLVMFuzzerTestOneInput. Under libFuzzer (clang, the
// linux-fuzz preset) libFuzzer calls it; in the other builds replay_main.cpp
// calls it on the starting corpus and on every recorded regression case.
#ifndef TESSIVAR_TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESSIVAR_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Takes values from the front of a test case. Past the end every read gives
// zeros, so any input is a complete script.
class Script {
public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    bool Done() const { return at_ >= size_; }
    // A length byte, then that many bytes (fewer at the end of the input).
    std::string Counted();
    // Everything not yet read.
    std::string Rest();

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A private folder for this process in $TMPDIR (else in memory, /dev/shm,
// where there is one: the stores flush every file they write), made on first
// use and removed with everything in it at exit.
const std::string &ScratchFolder();

// Points the plug-in's data folders (made at its first entry point) into
// the scratch folder.
void UseScratchDataFolders();

void WriteFile(const std::string &path, const std::string &bytes);
// Empty for a missing file.
std::string ReadFile(const std::string &path);

// Bytes as readable text for failure messages (escapes for the others).
std::string Shown(const std::string &bytes);

// Whether `out` is what a pass-through gives back for the input sample
// `in`: the sample itself, 0 for one that is not a finite number, and 0 or
// itself for a subnormal one (the engine may flush those).
bool PassedThrough(float in, float out);

// Reports a broken expectation and aborts, so that libFuzzer keeps the input
// and the replay names the case.
[[noreturn]] void Fail(const char *target, const std::string &what);

}  // namespace fuzz

#define FUZZ_CHECK(target, condition, what)          \
    do {                                             \
        if (!(condition)) ::fuzz::Fail(target, what); \
    } while (0)

#endif
