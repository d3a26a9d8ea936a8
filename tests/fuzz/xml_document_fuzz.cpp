// The host's XML documents on a file of any bytes. A file that does not load
// gets a one-line reason naming it. One that loads has its tree changed (a
// preset read and saved into the element a path names, children removed,
// moved and moved under another parent, an attribute set), is saved, and
// must load again as exactly the tree that was saved.
//
// Input: a flags byte, an element path (a length byte and bytes), then the
// file's bytes.
#include <string>

#include "host/common/xml_document.h"
#include "platform/text.h"
#include "tessivar/tessivar.h"
#include "tessivar/xml.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kTarget = "xml_document";

// An element and everything below it, one line per element, indented by depth.
void Outline(const enXml &element, int depth, std::string &out) {
    out.append(static_cast<size_t>(depth), ' ');
    out += "<" + fuzz::Shown(tv::ToUtf8(element.name));
    for (const XmlAttribute &a : element.attributes)
        out += " " + fuzz::Shown(tv::ToUtf8(a.name)) + "=\"" + fuzz::Shown(tv::ToUtf8(a.value)) + "\"";
    out += ">\n";
    for (const coTree *c = element.firstChild; c; c = c->nextSibling)
        Outline(*static_cast<const enXml *>(c), depth + 1, out);
}

std::string Outline(const enXml &root) {
    std::string out;
    Outline(root, 0, out);
    return out;
}

// The lines where two outlines part.
std::string FirstDifference(const std::string &a, const std::string &b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at == 0 ? 0 : at - 1) + 1;
    const auto lineOf = [&](const std::string &s) {
        const size_t end = s.find('\n', line);
        return line < s.size() ? s.substr(line, end == std::string::npos ? std::string::npos : end - line) : "(end)";
    };
    return "saved " + lineOf(a) + ", loaded " + lineOf(b);
}

void SavePreset(enXml *element) {
    EffectInstance *instance = nullptr;
    FUZZ_CHECK(kTarget, InitializeXml(element, &instance) == 1 && instance, "InitializeXml failed");
    instance->Pitch ^= 1;  // another value, whatever the element held
    FUZZ_CHECK(kTarget, SavePresetXml(element, instance) == 1, "SavePresetXml failed");
    Free(instance);
}

void Change(enXml &root, uint8_t flags) {
    if ((flags & 0x02) && root.firstChild) delete root.firstChild;
    // The first child moved to the end.
    if ((flags & 0x04) && root.firstChild) root.InsertChild(root.firstChild, nullptr);
    // A grandchild moved up, behind its parent.
    if ((flags & 0x08) && root.firstChild && root.firstChild->firstChild)
        root.InsertChild(root.firstChild->firstChild, root.firstChild);
    if (flags & 0x10) root.SetAttribute(TV_TEXT("Changed"), TV_TEXT("<&\"'\t>"));
    if ((flags & 0x20) && root.firstChild) {
        enXml *child = static_cast<enXml *>(root.firstChild);
        root.RemoveChild(child);
        delete child;
        root.AddChild(TV_TEXT("Added"))->AddChild(TV_TEXT("Inner"))->SetAttributeInt(TV_TEXT("Value"), -7);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::UseScratchDataFolders();
    fuzz::Script script(data, size);
    const uint8_t flags = script.Byte();
    const std::string path = script.Counted();
    const std::string input = fuzz::ScratchFolder() + "/in.xml", output = fuzz::ScratchFolder() + "/out.xml";
    fuzz::WriteFile(input, script.Rest());

    tvhost::XmlDocument document;
    std::string error;
    if (!document.Load(input, error)) {
        FUZZ_CHECK(kTarget, !document.Root(), "a document that did not load has elements");
        FUZZ_CHECK(kTarget, error.find(input) != std::string::npos && error.find('\n') == std::string::npos,
                   "the reason a document did not load is not one line naming the file: " + fuzz::Shown(error));
        return 0;
    }
    enXml *root = document.Root();
    FUZZ_CHECK(kTarget, root, "a document that loaded has no document element");

    enXml *element = document.Find(path);
    if (flags & 0x01) {
        enXml *found = element;
        element = document.FindOrAdd(path, error);
        FUZZ_CHECK(kTarget, !found || element == found, "FindOrAdd found another element than Find");
        FUZZ_CHECK(kTarget, element || !error.empty(), "FindOrAdd gave neither an element nor a reason");
    }
    if (element) SavePreset(element);
    Change(*root, flags);

    const std::string saved = Outline(*root);
    FUZZ_CHECK(kTarget, document.Save(output, error), "a loaded document could not be saved: " + fuzz::Shown(error));
    tvhost::XmlDocument again;
    const std::string written = "\nthe file written: " + fuzz::Shown(fuzz::ReadFile(output).substr(0, 400));
    FUZZ_CHECK(kTarget, again.Load(output, error), "a saved document does not load: " + fuzz::Shown(error) + written);
    const std::string loaded = Outline(*again.Root());
    FUZZ_CHECK(kTarget, loaded == saved,
               "the saved document loads as another tree: " + FirstDifference(saved, loaded) + written);
    return 0;
}
