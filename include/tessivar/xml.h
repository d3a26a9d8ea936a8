/*
 * Tessivar: the XML tree classes that host and plug-in share in memory.
 *
 * The host keeps its document as a tree of enXml elements and hands one
 * element (the preset element) to InitializeXml or SavePresetXml. The plug-in
 * reads that element's children and attributes and may add children and
 * attributes; what it adds belongs to the host's tree from then on. Parsing
 * XML text into a tree and writing a tree back as text are the host's work.
 *
 * Every member function is defined in, and exported by, the plug-in library,
 * so host and plug-in run the same code on the same layout. Nodes are
 * allocated with operator new and released through their virtual destructor;
 * an element the plug-in created carries the plug-in's destructor, so a tree
 * holding such elements must be destroyed while the library is loaded.
 *
 * Names and texts are zero-terminated UTF-16. Lookups compare names without
 * regard to letter case (A-Z, Latin-1 and basic Cyrillic capitals fold to
 * lower case) and take the first match in list order; names need not be
 * unique. A null name or text is taken as the empty text.
 *
 * Not thread-safe: a tree is used by one thread at a time.
 */
#ifndef TESSIVAR_XML_H
#define TESSIVAR_XML_H

#ifndef __cplusplus
#error "tessivar/xml.h is a C++ header"
#endif

#include <stdint.h>

#include <string>
#include <vector>

#include "tessivar/export.h"
#include "tessivar/tessivar.h"

/* A node that owns an ordered list of child nodes. 20 bytes in the 32-bit
 * build: virtual-table pointer (one slot, the destructor), then the four
 * links below, in this order. */
class TESSIVAR_API coTree {
public:
    /* All four links null. */
    coTree();
    /* Unlinks this node from its parent's list, then destroys every child
     * (through its virtual destructor, which also frees it). */
    virtual ~coTree();
    coTree(const coTree &) = delete;
    coTree &operator=(const coTree &) = delete;

    /* Links `node` into this node's list behind `after`, or at the end when
     * `after` is null or not a child of this node. A node linked elsewhere is
     * first removed from its old parent's list. Null `node`, or `node` being
     * this node or one above it: nothing. */
    void InsertChild(coTree *node, coTree *after);
    /* Unlinks `node` from this node's list without destroying it; its
     * `nextSibling` and `parent` become null. A node that is not a child of
     * this node (or null): nothing. */
    void RemoveChild(coTree *node);

    /* First node of the child list, or null. */
    coTree *firstChild;
    /* Next node in the parent's child list, or null. */
    coTree *nextSibling;
    /* The node in whose list this node is linked, or null. */
    coTree *parent;
    /* Last node of the child list, or null (null exactly when firstChild is). */
    coTree *lastChild;
};

/* One attribute of an element. */
struct TESSIVAR_API XmlAttribute {
    XmlAttribute();
    XmlAttribute(const std::basic_string<tessivar_char> &name, const std::basic_string<tessivar_char> &value);
    XmlAttribute(const XmlAttribute &other);
    XmlAttribute &operator=(const XmlAttribute &other);
    ~XmlAttribute();

    std::basic_string<tessivar_char> name;
    std::basic_string<tessivar_char> value;
};

/* An element: a node with a name and a list of attributes. Every child of an
 * element is itself an element. */
class TESSIVAR_API enXml : public coTree {
public:
    /* No links, no attributes, empty name, `reserved` 0. */
    enXml();
    /* Destroys the name, the attributes and the subtree; unlinks from the
     * parent. */
    ~enXml() override;

    /* The first child whose name equals `name`, or null. */
    enXml *FindChild(const tessivar_char *name);
    const enXml *FindChild(const tessivar_char *name) const;
    /* A new element named `name`, appended as the last child. */
    enXml *AddChild(const tessivar_char *name);

    /* The first attribute whose name equals `name`, or null. */
    XmlAttribute *FindAttribute(const tessivar_char *name);
    const XmlAttribute *FindAttribute(const tessivar_char *name) const;

    /* The Get operations leave their output untouched and return false (0
     * bytes) when there is no attribute of that name. */

    /* Copies the attribute's value text. */
    bool GetAttribute(const tessivar_char *name, std::basic_string<tessivar_char> &text) const;
    /* The value read as a decimal integer: leading white space, an optional
     * sign, digits up to the first other character; no digits give 0 (still
     * true); values beyond 32 bits give INT32_MAX or INT32_MIN. */
    bool GetAttributeInt(const tessivar_char *name, int32_t &value) const;
    /* The value read by TextToDouble, rounded to float. */
    bool GetAttributeFloat(const tessivar_char *name, float &value) const;
    /* The value read by TextToDouble. */
    bool GetAttributeDouble(const tessivar_char *name, double &value) const;
    /* Decodes the value's hexadecimal pairs into out[0 ...]: at most
     * `capacity` bytes, and a last unpaired digit is ignored. No character is
     * rejected: a non-digit counts as the low four bits of (code - 55), which
     * makes A-F and a-f 10-15. Returns the bytes written; bytes of `out`
     * beyond them are not touched. A capacity of 0 or below writes nothing. */
    int32_t GetAttributeBytes(const tessivar_char *name, unsigned char *out, int32_t capacity) const;

    /* Sets the value text of the first attribute whose name equals `name`
     * (its name stays as first given), or appends a new attribute. Returns
     * the attribute; the pointer is valid until attributes are next added. */
    XmlAttribute *SetAttribute(const tessivar_char *name, const std::basic_string<tessivar_char> &text);
    /* Value text = the integer in decimal, a minus sign for negative values. */
    void SetAttributeInt(const tessivar_char *name, int32_t value);
    /* Value text = the float widened to double, six significant digits, in
     * the manner of "%g" with "." as decimal point whatever the locale. */
    void SetAttributeFloat(const tessivar_char *name, float value);
    /* Value text = the double, six significant digits as for the float. */
    void SetAttributeDouble(const tessivar_char *name, double value);
    /* Value text = 2 x count upper-case hexadecimal digits, high four bits of
     * each byte first, no separators. A count of 0 or below (or null bytes)
     * gives the empty text. */
    void SetAttributeBytes(const tessivar_char *name, const unsigned char *bytes, int32_t count);

    /* In insertion order. */
    std::vector<XmlAttribute> attributes;
    /* The element's name. */
    std::basic_string<tessivar_char> name;
    /* 0 after construction; the plug-in neither reads nor changes it, so a
     * host may keep its own mark here. */
    uint32_t reserved;
};

/* The number that a text starts with, as the C library's atof reads it in the
 * default "C" locale (whatever locale the host has set): leading white space,
 * an optional sign, decimal digits with an optional "." and an optional
 * exponent; reading stops at the first character that does not fit. Only the
 * first 99 characters count. A text without a number (or null) gives 0; a
 * number beyond the range of double gives plus or minus infinity, one below
 * it 0. Characters outside ASCII end the number. */
TESSIVAR_API double TextToDouble(const tessivar_char *text);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(coTree) == 20, "coTree is 20 bytes in the 32-bit build");
#endif

#endif /* TESSIVAR_XML_H */
