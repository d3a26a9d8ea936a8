/*
 * Cuts strings out of a test case, keeps one scratch folder per process and ends the run on a
 * broken expectation. The folder's path lives in gScratch, empty until ScratchFolder first makes
 * it; RemoveScratch deletes the folder both at normal exit and from Fail.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace fuzz {

std::string Script::Counted() {
    const size_t n = Byte();
    // at_ never passes size_, so the subtraction cannot wrap. A length byte of 200 with 5 bytes
    // left takes 5.
    const size_t take = n < size_ - at_ ? n : size_ - at_;
    std::string s(reinterpret_cast<const char *>(data_ + at_), take);
    at_ += take;
    return s;
}

std::string Script::Rest() {
    std::string s(reinterpret_cast<const char *>(data_ + at_), size_ - at_);
    at_ = size_;
    return s;
}

namespace {

std::string gScratch;

void RemoveScratch() {
    std::error_code ignored;
    if (!gScratch.empty()) std::filesystem::remove_all(gScratch, ignored);
}

}  // namespace

const std::string &ScratchFolder() {
    if (!gScratch.empty()) return gScratch;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0) base = "/tmp";
    std::string pattern = base + "/tessivar-fuzz.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::perror("fuzz: cannot make a scratch folder");
        std::abort();
    }
    gScratch = pattern;
    std::atexit(RemoveScratch);
    return gScratch;
}

void UseScratchDataFolders() {
    static const bool done = [] {
        const std::string folder = ScratchFolder() + "/appdata";
        return ::setenv("TESSIVAR_COMMON_APPDATA", folder.c_str(), 1) == 0;
    }();
    (void)done;
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out errors the buffer would hide; a failed open ends up here too.
    if (!out.flush()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Shown(const std::string &bytes) {
    std::string out;
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The backslash is escaped as well, as \x5C, so an escape cannot be mistaken for literal
        // text.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

bool PassedThrough(float in, float out) {
    // The comparison ignores the sign of zero, so -0.0 passes for a NaN or infinite input.
    if (!std::isfinite(in)) return out == 0.0f;
    if (in != 0.0f && std::fabs(in) < FLT_MIN) return out == in || out == 0.0f;
    return out == in;
}

void Fail(const char *target, const std::string &what) {
    std::fprintf(stderr, "fuzz %s: %s\n", target, what.c_str());
    std::fflush(stderr);
    // abort does not run atexit handlers, so the folder has to be removed first.
    RemoveScratch();
    std::abort();
}

}  // namespace fuzz
