// Presets kept in a host's XML element, through InitializeXml and
// SavePresetXml.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "tessivar/tessivar.h"
#include "tessivar/xml.h"
#include "tests/support/stream_host.h"

using tvtest::T;

namespace {

// Brace lists such as {150, -1, 0, 2147483647} fill these by position, so the order must stay
// pitch, base, excType, excLen. Analysis is left out and has its own helpers in the last test.
struct Settings {
    int32_t pitch, base, excType, excLen;
};

// EXPECT_EQ does not stop the test, so a missing instance is handled here: the result is then all
// zeros, which differs from every set of values the tests expect.
Settings Load(const enXml *element) {
    EffectInstance *instance = nullptr;
    EXPECT_EQ(InitializeXml(element, &instance), 1);
    if (!instance) return {};
    Settings s{instance->Pitch, instance->Base, instance->ExcType, instance->ExcLen};
    Free(instance);
    return s;
}

// Starts from a fresh default instance and writes the fields directly, so values such as -1 reach
// SavePresetXml unchanged by this helper. Analysis keeps its default.
int32_t Save(enXml *element, Settings s) {
    EffectInstance *instance = nullptr;
    EXPECT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1);
    instance->Pitch = s.pitch;
    instance->Base = s.base;
    instance->ExcType = s.excType;
    instance->ExcLen = s.excLen;
    const int32_t result = SavePresetXml(element, instance);
    EXPECT_EQ(instance->Pitch, s.pitch) << "saving changes nothing in the instance";
    Free(instance);
    return result;
}

// Narrows character by character, which is exact only for ASCII; the texts in these tests stay
// within that.
std::string Ascii(const std::basic_string<tessivar_char> &t) { return std::string(t.begin(), t.end()); }

// "name(attr=value,...)" for each child, in order.
std::string Describe(const enXml &element) {
    std::string out;
    for (const coTree *c = element.firstChild; c; c = c->nextSibling) {
        // The sibling links are coTree pointers; the downcast holds because every child in these
        // trees is an enXml.
        const enXml &child = *static_cast<const enXml *>(c);
        if (!out.empty()) out += ' ';
        out += Ascii(child.name) + "(";
        for (size_t i = 0; i < child.attributes.size(); ++i)
            out += (i ? "," : "") + Ascii(child.attributes[i].name) + "=" + Ascii(child.attributes[i].value);
        out += ")";
    }
    return out;
}

void Check(const Settings &got, const Settings &want, const char *what) {
    EXPECT_EQ(got.pitch, want.pitch) << what;
    EXPECT_EQ(got.base, want.base) << what;
    EXPECT_EQ(got.excType, want.excType) << what;
    EXPECT_EQ(got.excLen, want.excLen) << what;
}

const Settings kDefaults{100, 400, 2, 20};

}  // namespace

TEST(XmlPreset, EmptyElementLoadsDefaultsAndSavingAppendsFourChildren) {
    Check(Load(nullptr), kDefaults, "no element");
    enXml preset;
    // A child that is no setting: loading must pass over it, and saving must keep it, in its
    // place, ahead of the appended ones.
    preset.AddChild(T("Comment").c_str())->SetAttribute(T("Text").c_str(), T("mine"));
    Check(Load(&preset), kDefaults, "element without the values");
    EXPECT_EQ(Save(&preset, kDefaults), 1);
    EXPECT_EQ(Describe(preset),
              "Comment(Text=mine) Pitch(Value=100) Base(Value=400) ExcType(Value=2) ExcLen(Value=20)");
    // The same element again, now with four value children: a second set appended instead of
    // updated would show up in Describe.
    EXPECT_EQ(Save(&preset, {150, -1, 0, 2147483647}), 1);
    EXPECT_EQ(Describe(preset),
              "Comment(Text=mine) Pitch(Value=150) Base(Value=-1) ExcType(Value=0) ExcLen(Value=2147483647)")
        << "saving again only replaces the texts";
    Check(Load(&preset), {150, -1, 0, 2147483647}, "round trip");
}

TEST(XmlPreset, ExistingValueElementsAreReadAndUpdatedInPlace) {
    enXml preset;
    enXml *pitch = preset.AddChild(T("pitch").c_str());
    pitch->SetAttribute(T("Note").c_str(), T("n"));
    pitch->SetAttribute(T("VALUE").c_str(), T("150"));
    // A duplicate by name. Loading takes the first match, 150, and saving updates only that one,
    // so 77 survives both.
    enXml *second = preset.AddChild(T("Pitch").c_str());
    second->SetAttribute(T("Value").c_str(), T("77"));
    enXml *base = preset.AddChild(T("Base").c_str());
    base->SetAttribute(T("Other").c_str(), T("o"));  // no Value: the default stands
    // A text without digits reads as 0, not as the default 2; only a missing Value or a missing
    // child gives the default.
    preset.AddChild(T("ExcType").c_str())->SetAttribute(T("Value").c_str(), T("none"));
    Check(Load(&preset), {150, 400, 0, 20}, "lower-case child, capital attribute, first of two, no digits");

    // Existing spellings and unrelated attributes stay, Base gains the Value it lacked, and
    // ExcLen, which had no child, is appended.
    EXPECT_EQ(Save(&preset, {90, 401, 3, 21}), 1);
    EXPECT_EQ(Describe(preset),
              "pitch(Note=n,VALUE=90) Pitch(Value=77) Base(Other=o,Value=401) ExcType(Value=3) ExcLen(Value=21)");
}

TEST(XmlPreset, ValueOfAThousandDigitsGivesADefinedResult) {
    enXml preset;
    // Far beyond any built-in integer type, so the reader must clamp rather than let its sum
    // overflow; the negative text below does the same at the lower end.
    preset.AddChild(T("Pitch").c_str())->SetAttribute(T("Value").c_str(), T(std::string(1000, '7').c_str()));
    preset.AddChild(T("Base").c_str())->SetAttribute(T("Value").c_str(), T(("-" + std::string(1000, '1')).c_str()));
    Check(Load(&preset), {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 2, 20},
          "out-of-range texts saturate");
}

TEST(XmlPreset, HostCanDestroyElementsThePluginAdded) {
    enXml *root = new enXml;
    enXml *preset = root->AddChild(T("Voice").c_str());
    EXPECT_EQ(Save(preset, kDefaults), 1);
    EXPECT_EQ(Describe(*preset), "Pitch(Value=100) Base(Value=400) ExcType(Value=2) ExcLen(Value=20)");
    // The element must unlink itself from its parent when destroyed, or the next walk and the
    // deletion of root would reach freed memory.
    delete preset->firstChild;  // a host pruning one value element
    EXPECT_EQ(Describe(*preset), "Base(Value=400) ExcType(Value=2) ExcLen(Value=20)");
    delete root;
}

TEST(XmlPreset, AnalysisIsAChildWhenRobustOrAlreadyThere) {
    auto save = [](enXml *element, uint8_t analysis) {
        EffectInstance *instance = nullptr;
        EXPECT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1);
        instance->Analysis = analysis;
        const int32_t result = SavePresetXml(element, instance);
        Free(instance);
        return result;
    };
    // Gives -1 when no instance was made, a value matching neither analysis.
    auto load = [](const enXml *element) {
        EffectInstance *instance = nullptr;
        EXPECT_EQ(InitializeXml(element, &instance), 1);
        const int analysis = instance ? instance->Analysis : -1;
        Free(instance);
        return analysis;
    };
    enXml preset;
    EXPECT_EQ(save(&preset, TESSIVAR_ANALYSIS_DESIGN), 1);
    EXPECT_EQ(Describe(preset), "Pitch(Value=100) Base(Value=400) ExcType(Value=2) ExcLen(Value=20)");
    EXPECT_EQ(save(&preset, TESSIVAR_ANALYSIS_ROBUST), 1);
    EXPECT_EQ(Describe(preset), "Pitch(Value=100) Base(Value=400) ExcType(Value=2) ExcLen(Value=20) Analysis(Value=1)");
    EXPECT_EQ(load(&preset), TESSIVAR_ANALYSIS_ROBUST);
    // The child now exists and holds 1, so the design's value has to be written too; skipping it
    // as in the first save would leave the preset loading as robust.
    EXPECT_EQ(save(&preset, TESSIVAR_ANALYSIS_DESIGN), 1);
    EXPECT_EQ(Describe(preset), "Pitch(Value=100) Base(Value=400) ExcType(Value=2) ExcLen(Value=20) Analysis(Value=0)");
    EXPECT_EQ(load(&preset), TESSIVAR_ANALYSIS_DESIGN);

    // Unknown values load as the design's, also those an integer reader
    // would take as 1.
    for (const char *value : {"3", "4294967297", "1;c", "1.0", ""}) {
        // A new element for each text. 4294967297 is 2^32 + 1, which cut to 32 bits is 1, and
        // "1;c" and "1.0" give 1 to a reader that stops at the first non-digit.
        enXml odd;
        odd.AddChild(T("Analysis").c_str())->SetAttribute(T("Value").c_str(), T(value));
        EXPECT_EQ(load(&odd), TESSIVAR_ANALYSIS_DESIGN) << "Value=\"" << value << "\"";
    }
    // The counterpart to the loop: a child built the same way with exactly "1" does select robust,
    // so the results above come from the texts.
    enXml robust;
    robust.AddChild(T("Analysis").c_str())->SetAttribute(T("Value").c_str(), T("1"));
    EXPECT_EQ(load(&robust), TESSIVAR_ANALYSIS_ROBUST);
}
