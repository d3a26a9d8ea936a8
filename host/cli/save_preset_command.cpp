// tessivar save-preset: the settings given, on top of what the store holds,
// written through the plug-in and read back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/interrupt.h"
#include "tessivar/tessivar.h"

namespace tvcli {

namespace {

const char kUsage[] =
    "Usage: tessivar save-preset STORE [--pitch PCT | --semitones S] [--base N]\n"
    "                            [--exc-type N] [--exc-len N] [--analysis NAME]\n"
    "                            [--formant PCT]\n"
    "Write the plug-in's settings to a preset store, through the plug-in. The\n"
    "settings the store already holds are kept unless given here (a new store\n"
    "starts from the defaults: pitch 100, base 400, exc-type 2, exc-len 20);\n"
    "the store is read back to check that it holds them. STORE is --preset-ini\n"
    "with --section, --preset-reg, or --preset-xml (with --element).\n"
    "\n"
    "Options:\n";

const char kNotes[] =
    "\n"
    "Exit status: 0 saved, 1 the store cannot be written (the reason is named),\n"
    "2 usage error, 3 plug-in not loaded.\n";

// The three stored settings that do not change the sound.
struct StoredSetting {
    Option option;
    int32_t EffectInstance::*field;
};
// Each row pairs an option with the EffectInstance member it sets, so one loop offers the options
// and another parses them and records where each value goes. A further row would gain both by
// itself, but not a place in the usage text above or in the summary line.
const StoredSetting kStoredSettings[] = {
    {{"base", 0, "N", "the stored Base setting (no effect on sound)"}, &EffectInstance::Base},
    {{"exc-type", 0, "N", "the stored ExcType setting (no effect on sound)"}, &EffectInstance::ExcType},
    {{"exc-len", 0, "N", "the stored ExcLen setting (no effect on sound)"}, &EffectInstance::ExcLen},
};

// Listed in the order of this command's help, store options first. The three stored settings come
// from the table, so the names offered here are the ones RunSavePreset looks up.
std::vector<Option> SavePresetOptions() {
    std::vector<Option> options = StoreOptionsForWriting();
    options.push_back(kPitchOption);
    options.push_back(kSemitonesOption);
    for (const StoredSetting &setting : kStoredSettings) options.push_back(setting.option);
    options.push_back(kAnalysisOption);
    options.push_back({"formant", 0, "PCT",
                       "the formants' place, a whole percent from 50 to 200\n"
                       "(key \"Formant\", which the plug-in itself does not read;\n"
                       "written only where it is not 100 or already stored)"});
    options.push_back(kPluginOption);
    options.push_back(kHelpOption);
    return options;
}

}  // namespace

// Everything that can be wrong with the command line is thrown as UsageError before the plug-in is
// loaded and before the store is touched. After that, failures are exit codes: kExitPlugin when
// loading fails, kExitFailed when the update does.
int RunSavePreset(const Arguments &args) {
    if (!args.Operands().empty()) throw UsageError{"save-preset takes no operands, got '" + args.Operands()[0] + "'"};
    const PresetStore store = StoreFromArguments(args);
    if (store.kind == PresetStore::Kind::None)
        throw UsageError{"save-preset needs --preset-ini, --preset-reg or --preset-xml"};
    const int pitch = PitchFromArguments(args, false);
    const int analysis = AnalysisFromArguments(args);
    // -1 stands for "not given" and cannot be mistaken for a real value, since those are held to
    // 50 to 200 below.
    int32_t formant = -1;
    if (args.Has("formant")) {
        const long value = ParseInteger(args.Value("formant"), "formant");
        if (value < 50 || value > 200)
            throw UsageError{"--formant " + args.Value("formant") + " is outside 50 to 200 (a whole percent)"};
        formant = static_cast<int32_t>(value);
    }
    // Only options present on the command line enter this list, so a setting given as 0 is still
    // written, while one left out keeps its stored value.
    std::vector<std::pair<int32_t EffectInstance::*, int32_t>> given;
    for (const StoredSetting &setting : kStoredSettings) {
        const char *name = setting.option.longName;
        if (!args.Has(name)) continue;
        const long value = ParseInteger(args.Value(name), name);
        // The check is made on the long, before the cast narrows it: where long has 64 bits,
        // 3000000000 is refused here instead of wrapping to a negative setting.
        if (value < INT32_MIN || value > INT32_MAX) throw UsageError{std::string("--") + name + " is out of range"};
        given.emplace_back(setting.field, static_cast<int32_t>(value));
    }

    tvhost::PluginLibrary library;
    if (!LoadPlugin(args, library)) return kExitPlugin;
    // What the store holds stays, but for the settings given.
    const SettingsChange change = [&](EffectInstance &instance) {
        // A pitch of 0 means there is nothing to set, so the stored pitch stays.
        if (pitch) instance.Pitch = pitch;
        for (const auto &[field, value] : given) instance.*field = value;
        // A negative analysis likewise leaves the stored choice alone.
        if (analysis >= 0) instance.Analysis = static_cast<uint8_t>(analysis);
    };
    std::string error;
    EffectInstance saved{};
    // Starts at 100, the unmoved place, so the summary names no formant unless UpdateStore puts
    // another value here.
    int32_t savedFormant = 100;
    bool ok = false;
    {
        // The block bounds the deferral: it ends as soon as UpdateStore returns, before the result
        // is reported.
        DeferInterruption whole;  // the store is rewritten completely or not at all
        ok = UpdateStore(library.Entries(), store, change, saved, error, formant, &savedFormant);
    }
    if (!ok) {
        Error(error);
        return kExitFailed;
    }
    const std::string formantText = savedFormant != 100 ? ", formant " + std::to_string(savedFormant) + " %" : "";
    // The figures come from what UpdateStore put in saved, not from the arguments, so settings
    // that were kept show up beside those just given.
    std::printf("saved to %s: pitch %d, base %d, exc-type %d, exc-len %d, analysis %s%s\n", store.Describe().c_str(),
                saved.Pitch, saved.Base, saved.ExcType, saved.ExcLen,
                saved.Analysis == TESSIVAR_ANALYSIS_ROBUST ? "robust" : "design", formantText.c_str());
    return kExitOk;
}

const CommandParts kSavePresetCommand = {kUsage, kNotes, SavePresetOptions, RunSavePreset};

}  // namespace tvcli
