// Runs a fuzz target over files, as libFuzzer would on each one, for the
// builds without libFuzzer: every file named, and every file in the folders
// named (in name order). Silent when every case passes; a case that fails
// is named before the program dies.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The case being run, for the last words of a failing run.
char gCurrent[4096];

void NameCurrentCase() {
    const char head[] = "fuzz replay: failed on ";
    if (::write(2, head, sizeof head - 1) < 0 || ::write(2, gCurrent, std::strlen(gCurrent)) < 0 ||
        ::write(2, "\n", 1) < 0) {
        // Nothing more can be said.
    }
}

void OnFatalSignal(int signal) {
    NameCurrentCase();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool Collect(const std::filesystem::path &path, std::vector<std::filesystem::path> &files) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::vector<std::filesystem::path> inside;
        for (const auto &entry : std::filesystem::directory_iterator(path, error))
            if (entry.is_regular_file()) inside.push_back(entry.path());
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
        return !error;
    }
    if (std::filesystem::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
        if (!Collect(argv[i], files)) return 2;
    if (files.empty()) {
        std::fprintf(stderr, "fuzz replay: no cases to run\n");
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(NameCurrentCase);
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(s, OnFatalSignal);

    for (const auto &file : files) {
        std::snprintf(gCurrent, sizeof gCurrent, "%s", file.c_str());
        const std::string bytes = fuzz::ReadFile(file.string());
        // A copy of exactly the case's size, so that reading past it is caught.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    return 0;
}
