// Saving and loading the plug-in's four settings through the Linux profile
// and registry stores, as the preset entry points do: four profile writes
// (each a locked read-modify-write with a flushed, atomic replace) or one key
// with four values; loading is four lookups. The yardsticks are the floor of
// such work: four flushed write-and-renames of the same bytes, and four reads
// of the whole file. Files live in a scratch folder under $TMPDIR (or /tmp),
// so the figures depend on that file system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/registry.h"
#include "tessivar/tessivar.h"

namespace {

namespace fs = std::filesystem;
namespace pf = tv::platform;

const char *const kKeys[] = {"Pitch", "Base", "ExcType", "ExcLen"};
const int kValues[] = {150, 400, 2, 20};

struct Scratch {
    fs::path folder;
    Scratch() {
        folder = fs::temp_directory_path() / ("tessivar-bench-stores-" + std::to_string(getpid()));
        fs::create_directories(folder);
        setenv("TESSIVAR_REGISTRY_DIR", folder.c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    tv::tstring File(const char *name) const { return (folder / name).u16string(); }
};

Scratch &Folder() {
    static Scratch scratch;
    return scratch;
}

// Values that change from round to round, so that every write really
// replaces the file (an unchanged value leaves the file alone).
void SavePresetToProfile(const tv::tstring &file, int round) {
    for (int i = 0; i < 4; ++i)
        pf::WritePrivateProfileString(u"Preset", tv::FromUtf8(kKeys[i]).c_str(),
                                      tv::FromUtf8(std::to_string(kValues[i] + round)).c_str(), file.c_str());
}

void BM_ProfileSavePreset(benchmark::State &state) {
    const tv::tstring file = Folder().File("save.ini");
    int round = 0;
    for (auto _ : state) SavePresetToProfile(file, round++);
}
BENCHMARK(BM_ProfileSavePreset)->Unit(benchmark::kMicrosecond);

void BM_YardstickFlushedReplace(benchmark::State &state) {
    const std::string path = (Folder().folder / "yardstick.ini").string();
    const std::string bytes = "[Preset]\r\nPitch=150\r\nBase=400\r\nExcType=2\r\nExcLen=20\r\n";
    for (auto _ : state) {
        // Four replaces, as many as the saves make.
        for (int i = 0; i < 4; ++i) {
            const std::string temp = path + ".tmp";
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
            ::fsync(fd);
            ::close(fd);
            ::rename(temp.c_str(), path.c_str());
            const int dir = ::open(Folder().folder.c_str(), O_RDONLY | O_DIRECTORY);
            ::fsync(dir);
            ::close(dir);
        }
    }
}
BENCHMARK(BM_YardstickFlushedReplace)->Unit(benchmark::kMicrosecond);

void BM_ProfileLoadPreset(benchmark::State &state) {
    const tv::tstring file = Folder().File("load.ini");
    SavePresetToProfile(file, 0);
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i)
            benchmark::DoNotOptimize(
                pf::GetPrivateProfileInt(u"Preset", tv::FromUtf8(kKeys[i]).c_str(), 0, file.c_str()));
    }
}
BENCHMARK(BM_ProfileLoadPreset)->Unit(benchmark::kMicrosecond);

void BM_YardstickReadFile(benchmark::State &state) {
    const tv::tstring file = Folder().File("load.ini");
    SavePresetToProfile(file, 0);
    const fs::path path(file);
    for (auto _ : state) {
        // Four reads, as many as the profile load above makes.
        for (int i = 0; i < 4; ++i) {
            std::ifstream in(path, std::ios::binary);
            std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            benchmark::DoNotOptimize(s.data());
        }
    }
}
BENCHMARK(BM_YardstickReadFile)->Unit(benchmark::kMicrosecond);

void SavePresetToRegistry(int round) {
    pf::RegistryKey key = nullptr;
    pf::RegCreateKeyEx(TESSIVAR_HKEY_CURRENT_USER, u"Software\\Tessivar\\Bench", 0, pf::kKeyWrite, &key);
    for (int i = 0; i < 4; ++i) {
        const int value = kValues[i] + round;
        pf::RegSetValueEx(key, tv::FromUtf8(kKeys[i]).c_str(), pf::kRegNone, &value, 4);
    }
    pf::RegCloseKey(key);
}

void BM_RegistrySavePreset(benchmark::State &state) {
    int round = 0;
    for (auto _ : state) SavePresetToRegistry(round++);
}
BENCHMARK(BM_RegistrySavePreset)->Unit(benchmark::kMicrosecond);

void BM_RegistryLoadPreset(benchmark::State &state) {
    SavePresetToRegistry(0);
    for (auto _ : state) {
        pf::RegistryKey key = nullptr;
        if (pf::RegOpenKeyEx(TESSIVAR_HKEY_CURRENT_USER, u"Software\\Tessivar\\Bench", 0, pf::kKeyRead, &key))
            continue;
        for (int i = 0; i < 4; ++i) {
            int value = 0;
            uint32_t size = 4;
            pf::RegQueryValueEx(key, tv::FromUtf8(kKeys[i]).c_str(), nullptr, &value, &size);
            benchmark::DoNotOptimize(value);
        }
        pf::RegCloseKey(key);
    }
}
BENCHMARK(BM_RegistryLoadPreset)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
