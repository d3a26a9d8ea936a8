#include "host/common/xml_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/posix/replace_file.h"
#include "platform/posix/store_file.h"
#include "platform/text.h"

namespace tvhost {

namespace {

// Deeper documents are refused: destroying an element tree recurses once
// per level.
constexpr int kMaxDepth = 1000;

// Whitespace kept, CR LF kept as read, every node kind kept, so a document
// saved unchanged is the text it was read from, give or take the quoting
// and escaping of attribute values.
constexpr unsigned kParseFlags = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

struct TooDeep {};
// A name or value that does not convert: the document is refused rather
// than written back with a different text in its place.
struct NotUtf8 {
    std::ptrdiff_t offset;  // where in the parsed text, -1 when unknown
};
struct NoUtf8Form {
    std::string element;
};

tv::tstring Utf16Of(const char *text, const pugi::xml_node &node) {
    tv::tstring converted;
    if (!tv::FromUtf8(text, converted)) throw NotUtf8{node.offset_debug()};
    return converted;
}

std::string Utf8Of(const tv::tstring &text, const enXml &element) {
    std::string converted;
    if (!tv::ToUtf8(text, converted)) throw NoUtf8Form{tv::ToUtf8(element.name)};
    return converted;
}

std::string Reason(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool IsBlank(const char *text) {
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    return true;
}

bool IsWhitespaceText(const pugi::xml_node &n) { return n && n.type() == pugi::node_pcdata && IsBlank(n.value()); }

pugi::xml_node FirstElement(const pugi::xml_node &parent) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element) return n;
    return {};
}

pugi::xml_node PreviousElement(const pugi::xml_node &node) {
    for (pugi::xml_node n = node.previous_sibling(); n; n = n.previous_sibling())
        if (n.type() == pugi::node_element) return n;
    return {};
}

class StringWriter : public pugi::xml_writer {
public:
    void write(const void *data, size_t size) override { text.append(static_cast<const char *>(data), size); }
    std::string text;
};

bool ReadFile(const std::string &path, std::string &data, int &error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = errno;
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    const bool ok = !std::ferror(f);
    error = errno;
    std::fclose(f);
    return ok;
}

bool HasByteOrderMark(const std::string &data) {
    static const char *const kMarks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    for (const char *m : kMarks)
        if (data.compare(0, std::strlen(m), m) == 0) return true;
    return false;
}

// The encoding pugixml reads a file in that starts with `declaration` and
// has no byte-order mark.
pugi::xml_encoding DeclaredEncoding(const pugi::xml_node &declaration) {
    StringWriter text;
    declaration.print(text, "", pugi::format_raw);
    text.text += "<a/>";
    pugi::xml_document probe;
    return probe.load_buffer(text.text.data(), text.text.size(), pugi::parse_declaration).encoding;
}

// Whether `text` is written in `encoding` without loss: ISO-8859-1 holds
// only the first 256 characters, and no text can hold a zero character.
bool Representable(const tv::tstring &text, pugi::xml_encoding encoding) {
    for (const tv::tchar c : text)
        if (c == 0 || (encoding == pugi::encoding_latin1 && static_cast<unsigned>(c) > 0xFF)) return false;
    return true;
}

// Whether pugixml reads `name` back as this name: its name characters are
// ASCII letters, digits, '_', ':', '.' and '-' (the first not a digit, '.' or
// '-') and every character beyond ASCII.
bool IsName(const tv::tstring &name, pugi::xml_encoding encoding) {
    if (name.empty() || !Representable(name, encoding)) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned c = static_cast<unsigned>(name[i]);
        const bool start = c >= 0x80 || c == '_' || c == ':' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!start && (i == 0 || !(c == '-' || c == '.' || (c >= '0' && c <= '9')))) return false;
    }
    return true;
}

// The first name or value of the tree that would not be read back as it
// stands once written in `encoding`, described; empty when there is none.
std::string Unwritable(const enXml &element, pugi::xml_encoding encoding) {
    const auto quoted = [](const tv::tstring &text) { return "'" + tv::ToUtf8(text) + "'"; };
    if (!IsName(element.name, encoding)) return "the element name " + quoted(element.name) + " cannot be written";
    for (const XmlAttribute &a : element.attributes) {
        if (!IsName(a.name, encoding)) return "the attribute name " + quoted(a.name) + " cannot be written";
        // Values may hold any character but zero: what an 8-bit encoding
        // lacks is written as a character reference.
        if (!Representable(a.value, pugi::encoding_utf8))
            return "the value of " + quoted(a.name) + " in <" + tv::ToUtf8(element.name) + "> cannot be written";
    }
    for (const coTree *c = element.firstChild; c; c = c->nextSibling) {
        const std::string bad = Unwritable(*static_cast<const enXml *>(c), encoding);
        if (!bad.empty()) return bad;
    }
    return "";
}

// `utf8` (pugixml's output, valid UTF-8) in ISO-8859-1, with every character
// beyond it as a numeric character reference. A Latin-1 file's references
// (and the values a host sets) can name any character, and pugixml would
// write those it cannot encode as '?'. Only text and attribute values can
// hold them: names are checked before, and comments, sections and
// instructions come from the file's own bytes. References are what the XML
// grammar gives for exactly this.
std::string ToLatin1(const std::string &utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += static_cast<size_t>(length);
        if (c <= 0xFF)
            out += static_cast<char>(c);
        else
            out += "&#" + std::to_string(c) + ";";
    }
    return out;
}

// The ASCII characters of a text in any of the encodings pugixml reads,
// others and the byte-order mark dropped: enough to see its line breaks.
std::string AsciiView(const std::string &data, pugi::xml_encoding encoding) {
    size_t step = 1, lead = 0;
    switch (encoding) {
    case pugi::encoding_utf16_le: step = 2; break;
    case pugi::encoding_utf16_be: step = 2; lead = 1; break;
    case pugi::encoding_utf32_le: step = 4; break;
    case pugi::encoding_utf32_be: step = 4; lead = 3; break;
    default: break;
    }
    std::string view;
    for (size_t i = lead; i < data.size(); i += step) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        bool ascii = c < 0x80;
        for (size_t k = 0; k < step && ascii; ++k)
            if (i - lead + k != i && data[i - lead + k] != 0) ascii = false;
        if (ascii && c) view.push_back(static_cast<char>(c));
    }
    return view;
}

// "line L, column C" of a byte offset, for texts in 8-bit encodings.
std::string Position(const std::string &data, std::ptrdiff_t offset) {
    long line = 1, column = 1;
    for (std::ptrdiff_t i = 0; i < offset && i < static_cast<std::ptrdiff_t>(data.size()); ++i) {
        if (data[static_cast<size_t>(i)] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

struct XmlDocument::Impl {
    pugi::xml_document document;
    std::unique_ptr<enXml> root;
    // Element i of the parsed document; an enXml made from it carries i + 1
    // in its `reserved` word, elements added since carry 0.
    std::vector<pugi::xml_node> nodes;
    std::unordered_map<pugi::xml_node_struct *, size_t> indexOf;
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    bool byteOrderMark = false;
    bool fromFile = false;
    // The file's line break ("" for a file on one line).
    std::string newline;

    void Clear() {
        root.reset();
        nodes.clear();
        indexOf.clear();
        document.reset();
        encoding = pugi::encoding_utf8;
        byteOrderMark = false;
        fromFile = false;
        newline.clear();
    }

    // The parser keeps no text between the nodes at the top of a document
    // (declaration, comments, the document element); put the file's line
    // breaks back there so that it is written as it was laid out.
    void RestoreTopLevelBreaks(const std::string &data) {
        const std::string view = AsciiView(data, encoding);
        newline = view.find("\r\n") != std::string::npos ? "\r\n" : view.find('\n') != std::string::npos ? "\n" : "";
        if (newline.empty()) return;
        for (pugi::xml_node n = document.first_child(); n && n.next_sibling();) {
            pugi::xml_node gap = document.insert_child_after(pugi::node_pcdata, n);
            gap.set_value(newline.c_str());
            n = gap.next_sibling();
        }
        if (!view.empty() && view.back() == '\n') document.append_child(pugi::node_pcdata).set_value(newline.c_str());
    }

    std::unique_ptr<enXml> Mirror(const pugi::xml_node &node, int depth) {
        if (depth > kMaxDepth) throw TooDeep{};
        auto element = std::make_unique<enXml>();
        element->name = Utf16Of(node.name(), node);
        for (const pugi::xml_attribute &a : node.attributes())
            element->attributes.emplace_back(Utf16Of(a.name(), node), Utf16Of(a.value(), node));
        element->reserved = static_cast<uint32_t>(nodes.size() + 1);
        indexOf[node.internal_object()] = nodes.size();
        nodes.push_back(node);
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) element->InsertChild(Mirror(child, depth + 1).release(), nullptr);
        return element;
    }

    // The parsed node an element was made from, when it still stands under
    // `parent` and no other element has claimed it.
    pugi::xml_node Original(const enXml &element, const pugi::xml_node &parent,
                            std::unordered_set<pugi::xml_node_struct *> &claimed) const {
        const size_t index = element.reserved;
        if (index == 0 || index > nodes.size()) return {};
        const pugi::xml_node node = nodes[index - 1];
        if (node.parent() != parent || !claimed.insert(node.internal_object()).second) return {};
        return node;
    }

    // The line break and indentation in front of an element, or "" when the
    // document puts none there.
    std::string IndentOf(const pugi::xml_node &node) {
        if (node.parent().type() == pugi::node_document) return newline;
        const pugi::xml_node before = node.previous_sibling();
        if (!IsWhitespaceText(before)) return "";
        const std::string text = before.value();
        const size_t lineBreak = text.rfind('\n');
        return lineBreak == std::string::npos ? "" : text.substr(lineBreak);
    }

    // Brings `node` in line with `element`: name, attributes in order, and
    // element children in order, added, moved or removed as the tree has
    // them. Nothing else under `node` is touched.
    void Sync(const enXml &element, pugi::xml_node node) {
        const std::string elementName = Utf8Of(element.name, element);
        if (elementName != node.name()) node.set_name(elementName.c_str());

        pugi::xml_attribute parsed = node.first_attribute();
        for (const XmlAttribute &attribute : element.attributes) {
            const std::string name = Utf8Of(attribute.name, element), value = Utf8Of(attribute.value, element);
            if (!parsed) {
                node.append_attribute(name.c_str()).set_value(value.c_str());
                continue;
            }
            if (name != parsed.name()) parsed.set_name(name.c_str());
            if (value != parsed.value()) parsed.set_value(value.c_str());
            parsed = parsed.next_attribute();
        }
        while (parsed) {
            const pugi::xml_attribute next = parsed.next_attribute();
            node.remove_attribute(parsed);
            parsed = next;
        }

        // Which parsed children the tree still holds; the others go, with
        // the indentation in front of them.
        std::unordered_set<pugi::xml_node_struct *> claimed;
        std::vector<std::pair<const enXml *, pugi::xml_node>> children;
        for (const coTree *c = element.firstChild; c; c = c->nextSibling) {
            const enXml *child = static_cast<const enXml *>(c);
            children.emplace_back(child, Original(*child, node, claimed));
        }
        for (pugi::xml_node n = node.first_child(); n;) {
            const pugi::xml_node next = n.next_sibling();
            if (n.type() == pugi::node_element && !claimed.count(n.internal_object())) {
                const pugi::xml_node before = n.previous_sibling();
                if (fromFile && IsWhitespaceText(before)) node.remove_child(before);
                node.remove_child(n);
            }
            n = next;
        }

        const bool wasEmpty = !node.first_child();
        const std::string outer = fromFile && wasEmpty ? IndentOf(node) : "";
        pugi::xml_node cursor;
        for (auto &[child, n] : children) {
            if (!n) {
                if (cursor) {
                    n = node.insert_child_after(pugi::node_element, cursor);
                    const pugi::xml_node gap = cursor.previous_sibling();
                    if (fromFile && outer.empty() && IsWhitespaceText(gap))
                        node.insert_child_after(pugi::node_pcdata, cursor).set_value(gap.value());
                } else if (const pugi::xml_node first = FirstElement(node)) {
                    n = node.insert_child_before(pugi::node_element, first);
                } else {
                    n = node.append_child(pugi::node_element);
                }
                if (!outer.empty()) {
                    const std::string unit = outer.find('\t') != std::string::npos ? "\t" : "  ";
                    node.insert_child_before(pugi::node_pcdata, n).set_value((outer + unit).c_str());
                }
            } else if (PreviousElement(n) != cursor) {
                n = cursor ? node.insert_move_after(n, cursor) : node.insert_move_before(n, FirstElement(node));
            }
            Sync(*child, n);
            cursor = n;
        }
        if (!outer.empty() && cursor) node.append_child(pugi::node_pcdata).set_value(outer.c_str());
    }

    // Parses `data`, the text of the file `path` (named in messages).
    bool Parse(const std::string &data, const std::string &path, std::string &error) {
        Clear();
        pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), kParseFlags);
        // Without a byte-order mark the declaration that a save writes first
        // decides how the saved file is read, so it decides here too. It
        // may differ from what pugixml took from the file: a declared
        // encoding counts only at the very start of a file, and what stands
        // before it (a blank line, say) is not kept; pugixml looks for the
        // encoding in the raw text, a malformed declaration's as well.
        const bool bytes = result.encoding == pugi::encoding_utf8 || result.encoding == pugi::encoding_latin1;
        if (result && bytes && !HasByteOrderMark(data)) {
            const pugi::xml_node first = document.first_child();
            const pugi::xml_encoding declared =
                first.type() == pugi::node_declaration ? DeclaredEncoding(first) : pugi::encoding_utf8;
            if (declared != result.encoding)
                result = document.load_buffer(data.data(), data.size(), kParseFlags, declared);
        }
        if (!result) {
            const bool eightBit = result.encoding == pugi::encoding_utf8 || result.encoding == pugi::encoding_latin1;
            error = path + ": cannot be parsed: " +
                    (eightBit ? Position(data, result.offset) : "at character " + std::to_string(result.offset)) +
                    ": " + result.description();
            Clear();
            return false;
        }
        try {
            root = Mirror(document.document_element(), 1);
        } catch (const TooDeep &) {
            error = path + ": elements nested deeper than " + std::to_string(kMaxDepth) + " levels";
            Clear();
            return false;
        } catch (const NotUtf8 &bad) {
            const bool eightBit = result.encoding == pugi::encoding_utf8 || result.encoding == pugi::encoding_latin1;
            error = path + ": cannot be parsed: " +
                    (eightBit && bad.offset >= 0 ? Position(data, bad.offset) + ": " : std::string()) +
                    "a name or value that is not valid UTF-8 (and the file declares no other encoding)";
            Clear();
            return false;
        }
        encoding = result.encoding;
        byteOrderMark = HasByteOrderMark(data);
        fromFile = true;
        RestoreTopLevelBreaks(data);
        return true;
    }

    // The document's text as Save writes it; false for an empty document.
    bool Serialise(const std::string &path, std::string &text, std::string &error) {
        if (!root) {
            error = "nothing to write to " + path + ": the document has no element";
            return false;
        }
        const std::string unwritable = Unwritable(*root, encoding);
        if (!unwritable.empty()) {
            error = "cannot write " + path + ": " + unwritable;
            return false;
        }
        pugi::xml_node top = document.document_element();
        if (!top) {
            pugi::xml_node declaration = document.append_child(pugi::node_declaration);
            declaration.append_attribute("version").set_value("1.0");
            declaration.append_attribute("encoding").set_value("UTF-8");
            top = document.append_child(pugi::node_element);
        }
        try {
            Sync(*root, top);
        } catch (const NoUtf8Form &bad) {
            error = "cannot write " + path + ": the element <" + bad.element +
                    "> holds text that has no UTF-8 form (a lone UTF-16 surrogate)";
            return false;
        }
        // A parsed document is written as it stands; a new one is laid out.
        unsigned flags = fromFile ? pugi::format_raw | pugi::format_no_declaration : pugi::format_default;
        if (byteOrderMark) flags |= pugi::format_write_bom;
        StringWriter writer;
        if (encoding == pugi::encoding_latin1) {
            document.save(writer, "  ", flags, pugi::encoding_utf8);
            text = ToLatin1(writer.text);
        } else {
            document.save(writer, "  ", flags, encoding);
            text = std::move(writer.text);
        }
        return true;
    }
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;

bool XmlDocument::Load(const std::string &path, std::string &error) {
    impl_->Clear();
    std::string data;
    int readError = 0;
    if (!ReadFile(path, data, readError)) {
        error = "cannot read " + path + ": " + std::strerror(readError);
        return false;
    }
    return impl_->Parse(data, path, error);
}

bool XmlDocument::LoadOrCreate(const std::string &path, std::string &error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        impl_->Clear();
        return true;
    }
    return Load(path, error);
}

enXml *XmlDocument::Root() { return impl_->root.get(); }

namespace {

// The names of a path; false for an empty name between two '/', or a name
// that is not valid UTF-8.
bool SplitPath(const std::string &path, std::vector<tv::tstring> &names) {
    size_t p = path.size() > 0 && path[0] == '/' ? 1 : 0;
    if (p == path.size()) return true;
    for (;;) {
        const size_t slash = path.find('/', p);
        const std::string name = path.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
        if (name.empty()) return false;
        tv::tstring converted;
        if (!tv::FromUtf8(name, converted)) return false;
        names.push_back(converted);
        if (slash == std::string::npos) return true;
        p = slash + 1;
        if (p == path.size()) return true;  // a trailing '/'
    }
}

}  // namespace

enXml *XmlDocument::Find(const std::string &path) {
    std::vector<tv::tstring> names;
    enXml *element = impl_->root.get();
    if (!element || !SplitPath(path, names)) return nullptr;
    if (names.empty()) return element;
    if (tv::CompareNoCase(element->name.c_str(), names[0].c_str()) != 0) return nullptr;
    for (size_t i = 1; element && i < names.size(); ++i) element = element->FindChild(names[i].c_str());
    return element;
}

enXml *XmlDocument::FindOrAdd(const std::string &path, std::string &error) {
    std::vector<tv::tstring> names;
    if (!SplitPath(path, names)) {
        error = "element path '" + path + "' has an empty name or one that is not valid UTF-8";
        return nullptr;
    }
    // Names are looked up and added as zero-terminated texts.
    for (const tv::tstring &name : names)
        if (!IsName(name.c_str(), impl_->encoding)) {
            error = "element path '" + path + "': '" + tv::ToUtf8(name) + "' cannot be written as an element name";
            return nullptr;
        }
    if (!impl_->root) {
        if (names.empty()) {
            error = "an empty document needs the name of its document element";
            return nullptr;
        }
        impl_->root = std::make_unique<enXml>();
        impl_->root->name = names[0];
    }
    enXml *element = impl_->root.get();
    if (names.empty()) return element;
    if (tv::CompareNoCase(element->name.c_str(), names[0].c_str()) != 0) {
        error = "the document element is <" + tv::ToUtf8(element->name) + ">, not <" + tv::ToUtf8(names[0]) + ">";
        return nullptr;
    }
    for (size_t i = 1; i < names.size(); ++i) {
        enXml *child = element->FindChild(names[i].c_str());
        element = child ? child : element->AddChild(names[i].c_str());
    }
    return element;
}

bool XmlDocument::Save(const std::string &path, std::string &error) {
    std::string text;
    if (!impl_->Serialise(path, text, error)) return false;
    namespace files = tv::platform::posix;
    files::FileReplacement replacement;
    if (!replacement.Begin(path)) {
        error = Reason("cannot create a file beside", path);
        return false;
    }
    if (!files::WriteAll(replacement.Descriptor(), text) || !replacement.Commit(true)) {
        error = Reason("cannot write", path);
        return false;
    }
    return true;
}

bool XmlDocument::Update(const std::string &path, const std::function<bool(XmlDocument &, std::string &)> &edit,
                         std::string &error) {
    namespace files = tv::platform::posix;
    XmlDocument document;
    bool refused = false;
    const files::UpdateStatus status = files::UpdateFile(path, [&](const std::string &current, std::string &next) {
        // An empty file holds nothing to keep: it becomes a new document.
        const bool parsed = current.empty() ? (document.impl_->Clear(), true)
                                            : document.impl_->Parse(current, path, error);
        if (!parsed || !edit(document, error) || !document.impl_->Serialise(path, next, error)) {
            refused = true;
            return files::Edit::Refuse;
        }
        return files::Edit::Write;
    });
    switch (status) {
    case files::UpdateStatus::Written:
    case files::UpdateStatus::Unchanged: return true;
    case files::UpdateStatus::Refused:
        if (!refused) error = path + ": too large for a settings file";
        return false;
    case files::UpdateStatus::Failed: break;
    }
    error = Reason("cannot write", path);
    return false;
}

}  // namespace tvhost
