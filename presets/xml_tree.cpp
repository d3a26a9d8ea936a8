// The XML tree shared with the host: child lists, attributes and their text
// conversions.
#include "tessivar/xml.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "platform/text.h"
#include "presets/number_text.h"

namespace {

using tv::tchar;
using tv::tstring;

const tchar kEmpty[] = {0};

const tchar *OrEmpty(const tchar *text) { return text ? text : kEmpty; }

bool SameName(const tstring &a, const tchar *b) { return tv::CompareNoCase(a.c_str(), OrEmpty(b)) == 0; }

bool IsSpace(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

// What _wtoi reads: white space, a sign, digits; saturated at the 32-bit ends
// as the run-time library's wcstol-based reader does.
int32_t ReadInt(const tchar *text) {
    const tchar *p = OrEmpty(text);
    while (IsSpace(static_cast<unsigned>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t magnitude = 0;
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    for (; IsDigit(static_cast<unsigned>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) magnitude = limit;  // keep reading, stay saturated
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

unsigned HexDigit(tchar c) {
    const unsigned u = static_cast<unsigned>(c);
    if (IsDigit(u)) return u - '0';
    return (u - 55) & 0x0F;
}

}  // namespace

// ---------------------------------------------------------------------------
// coTree

coTree::coTree() : firstChild(nullptr), nextSibling(nullptr), parent(nullptr), lastChild(nullptr) {}

coTree::~coTree() {
    if (parent) parent->RemoveChild(this);
    coTree *child = firstChild;
    while (child) {
        coTree *next = child->nextSibling;
        delete child;  // unlinks itself from this list first
        child = next;
    }
}

void coTree::InsertChild(coTree *node, coTree *after) {
    if (!node) return;
    // A node linked below itself would make a cycle that no walk or
    // destruction ever leaves.
    for (const coTree *n = this; n; n = n->parent)
        if (n == node) return;
    if (node->parent) node->parent->RemoveChild(node);
    node->parent = this;
    node->nextSibling = nullptr;
    if (!firstChild) {
        firstChild = lastChild = node;
        return;
    }
    if (after) {
        for (coTree *c = firstChild; c; c = c->nextSibling) {
            if (c != after) continue;
            node->nextSibling = after->nextSibling;
            after->nextSibling = node;
            if (lastChild == after) lastChild = node;
            return;
        }
    }
    lastChild->nextSibling = node;
    lastChild = node;
}

void coTree::RemoveChild(coTree *node) {
    if (!node) return;
    coTree *previous = nullptr;
    for (coTree *c = firstChild; c; previous = c, c = c->nextSibling) {
        if (c != node) continue;
        if (previous)
            previous->nextSibling = node->nextSibling;
        else
            firstChild = node->nextSibling;
        if (lastChild == node) lastChild = previous;
        node->nextSibling = nullptr;
        node->parent = nullptr;
        return;
    }
}

// ---------------------------------------------------------------------------
// XmlAttribute

XmlAttribute::XmlAttribute() = default;
XmlAttribute::XmlAttribute(const tstring &n, const tstring &v) : name(n), value(v) {}
XmlAttribute::XmlAttribute(const XmlAttribute &other) = default;
XmlAttribute &XmlAttribute::operator=(const XmlAttribute &other) = default;
XmlAttribute::~XmlAttribute() = default;

// ---------------------------------------------------------------------------
// enXml

enXml::enXml() : reserved(0) {}

// Members go in reverse order of declaration: the name, then the attributes,
// then the coTree part, which unlinks this element and destroys its subtree.
enXml::~enXml() = default;

enXml *enXml::FindChild(const tchar *key) {
    return const_cast<enXml *>(static_cast<const enXml *>(this)->FindChild(key));
}

const enXml *enXml::FindChild(const tchar *key) const {
    for (const coTree *c = firstChild; c; c = c->nextSibling) {
        const enXml *element = static_cast<const enXml *>(c);
        if (SameName(element->name, key)) return element;
    }
    return nullptr;
}

enXml *enXml::AddChild(const tchar *key) {
    enXml *child = new enXml;
    child->name = OrEmpty(key);
    InsertChild(child, nullptr);
    return child;
}

XmlAttribute *enXml::FindAttribute(const tchar *key) {
    return const_cast<XmlAttribute *>(static_cast<const enXml *>(this)->FindAttribute(key));
}

const XmlAttribute *enXml::FindAttribute(const tchar *key) const {
    for (const XmlAttribute &a : attributes)
        if (SameName(a.name, key)) return &a;
    return nullptr;
}

bool enXml::GetAttribute(const tchar *key, tstring &text) const {
    const XmlAttribute *a = FindAttribute(key);
    if (!a) return false;
    text = a->value;
    return true;
}

bool enXml::GetAttributeInt(const tchar *key, int32_t &value) const {
    const XmlAttribute *a = FindAttribute(key);
    if (!a) return false;
    value = ReadInt(a->value.c_str());
    return true;
}

bool enXml::GetAttributeFloat(const tchar *key, float &value) const {
    const XmlAttribute *a = FindAttribute(key);
    if (!a) return false;
    value = static_cast<float>(TextToDouble(a->value.c_str()));
    return true;
}

bool enXml::GetAttributeDouble(const tchar *key, double &value) const {
    const XmlAttribute *a = FindAttribute(key);
    if (!a) return false;
    value = TextToDouble(a->value.c_str());
    return true;
}

int32_t enXml::GetAttributeBytes(const tchar *key, unsigned char *out, int32_t capacity) const {
    const XmlAttribute *a = FindAttribute(key);
    if (!a || capacity <= 0 || !out) return 0;
    const std::size_t pairs = a->value.size() / 2;
    const int32_t n = pairs < static_cast<std::size_t>(capacity) ? static_cast<int32_t>(pairs) : capacity;
    const tchar *text = a->value.c_str();
    for (int32_t j = 0; j < n; ++j)
        out[j] = static_cast<unsigned char>(16 * HexDigit(text[2 * j]) + HexDigit(text[2 * j + 1]));
    return n;
}

XmlAttribute *enXml::SetAttribute(const tchar *key, const tstring &text) {
    if (XmlAttribute *a = FindAttribute(key)) {
        a->value = text;
        return a;
    }
    attributes.emplace_back(OrEmpty(key), text);
    return &attributes.back();
}

void enXml::SetAttributeInt(const tchar *key, int32_t value) { SetAttribute(key, tv::IntText(value)); }

void enXml::SetAttributeFloat(const tchar *key, float value) { SetAttribute(key, tv::DoubleText(static_cast<double>(value))); }

void enXml::SetAttributeDouble(const tchar *key, double value) { SetAttribute(key, tv::DoubleText(value)); }

void enXml::SetAttributeBytes(const tchar *key, const unsigned char *bytes, int32_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    tstring text;
    if (bytes && count > 0) {
        text.reserve(2 * static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            text.push_back(static_cast<tchar>(kDigits[bytes[i] >> 4]));
            text.push_back(static_cast<tchar>(kDigits[bytes[i] & 0x0F]));
        }
    }
    SetAttribute(key, text);
}

// ---------------------------------------------------------------------------
// TextToDouble

namespace {

// Order of magnitude of the decimal number in [first, last) (digits, an
// optional point, an optional exponent): > 0 when it is at least 1. Decides
// between overflow and underflow when the value is out of range.
bool AtLeastOne(const char *first, const char *last) {
    const char *p = first;
    long position = 0;  // power of ten of the first significant digit, + 1
    bool seenSignificant = false, afterPoint = false;
    for (; p != last; ++p) {
        if (*p == '.') { afterPoint = true; continue; }
        if (!IsDigit(static_cast<unsigned char>(*p))) break;
        if (!seenSignificant) {
            if (*p != '0') seenSignificant = true;
            else if (afterPoint) --position;
            if (!seenSignificant) continue;
        }
        if (!afterPoint) ++position;
    }
    long exponent = 0;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != last && IsDigit(static_cast<unsigned char>(*p)); ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

}  // namespace

double TextToDouble(const tchar *text) {
    // The text as the ANSI code page would hold it, in a zero-filled buffer
    // of 100 bytes: only the first 99 characters count. Every character that
    // can be part of a number is ASCII; anything else becomes '?', which ends
    // the number just as its ANSI form would.
    char buffer[100] = {};
    const tchar *source = OrEmpty(text);
    for (std::size_t i = 0; i + 1 < sizeof buffer && source[i]; ++i) {
        const unsigned c = static_cast<unsigned>(source[i]) & 0xFFFF;
        buffer[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    const char *p = buffer;
    while (IsSpace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // from_chars would also take "inf" and "nan"; atof of the run-time
    // library the host shares reads neither, so a number must start with a
    // digit or a point followed by one.
    const bool number = IsDigit(static_cast<unsigned char>(p[0])) ||
                        (p[0] == '.' && IsDigit(static_cast<unsigned char>(p[1])));
    if (!number) return 0.0;
    const char *end = p + std::strlen(p);
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        value = AtLeastOne(p, end) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}
