/*
 * Keeps each preset value as text in an attribute of a child element found by key. Reads look up
 * the child and leave the conversion to enXml's typed getters; writes go through one helper that
 * finds or appends the child, so saving twice replaces the value and adds no second element. No
 * state is held between calls.
 */
#include "presets/xml_presets.h"

namespace tv {

namespace {

const tchar kValue[] = TV_TEXT("Value");

enXml &ValueElement(enXml &element, const tchar *key) {
    enXml *child = element.FindChild(key);
    // AddChild links the new element into the tree, which deletes it later, so the reference needs
    // no owner here.
    return child ? *child : *element.AddChild(key);
}

}  // namespace

bool ReadValueInt(const enXml &element, const tchar *key, int32_t &value) {
    const enXml *child = element.FindChild(key);
    // A missing child stops the test before the getter runs, leaving value untouched.
    return child && child->GetAttributeInt(kValue, value);
}

bool ReadValueFloat(const enXml &element, const tchar *key, float &value) {
    const enXml *child = element.FindChild(key);
    return child && child->GetAttributeFloat(kValue, value);
}

bool ReadValueDouble(const enXml &element, const tchar *key, double &value) {
    const enXml *child = element.FindChild(key);
    return child && child->GetAttributeDouble(kValue, value);
}

bool ReadValueString(const enXml &element, const tchar *key, tstring &value) {
    const enXml *child = element.FindChild(key);
    return child && child->GetAttribute(kValue, value);
}

int32_t ReadValueBytes(const enXml &element, const tchar *key, unsigned char *out, int32_t capacity) {
    const enXml *child = element.FindChild(key);
    // Two characters make one byte, and an odd last one is ignored: "0A1" yields a single byte,
    // 10.
    return child ? child->GetAttributeBytes(kValue, out, capacity) : 0;
}

void WriteValueInt(enXml &element, const tchar *key, int32_t value) {
    ValueElement(element, key).SetAttributeInt(kValue, value);
}

void WriteValueFloat(enXml &element, const tchar *key, float value) {
    ValueElement(element, key).SetAttributeFloat(kValue, value);
}

void WriteValueDouble(enXml &element, const tchar *key, double value) {
    ValueElement(element, key).SetAttributeDouble(kValue, value);
}

void WriteValueString(enXml &element, const tchar *key, const tstring &value) {
    ValueElement(element, key).SetAttribute(kValue, value);
}

void WriteValueBytes(enXml &element, const tchar *key, const unsigned char *bytes, int32_t count) {
    // Null bytes or a count of 0 store an empty text; the attribute is not removed.
    ValueElement(element, key).SetAttributeBytes(kValue, bytes, count);
}

}  // namespace tv
