// An XML file as a host holds it for the plug-in's XML presets: the text is
// parsed with pugixml and mirrored as a tree of the plug-in's enXml
// elements, which InitializeXml reads and SavePresetXml adds to. Saving
// merges the tree's changes back into the parsed document, so everything the
// tree does not hold (text, comments, processing instructions, the
// declaration, the layout) is written as it was read.
//
// The enXml classes are the plug-in library's own code: a program using this
// links the library (libtessivar.so). A host that also loads the plug-in at
// run time by path gets the same library when the paths name one file; with
// two different builds, elements the loaded one adds carry its destructor,
// and the document must be destroyed before that library is unloaded.
//
// The tree's elements may be changed, added, moved and destroyed freely
// with the enXml operations; their `reserved` words belong to this class,
// which ties each element to the text it was read from. An element moved
// under another parent is written anew there, without the text and comments
// it held.
//
// Element paths name elements from the document element down, separated by
// '/', e.g. "Presets/Voice". Names compare as the plug-in compares them:
// without regard to letter case, the first match in document order.
#ifndef TESSIVAR_HOST_XML_DOCUMENT_H
#define TESSIVAR_HOST_XML_DOCUMENT_H

#include <functional>
#include <memory>
#include <string>

#include "tessivar/xml.h"

namespace tvhost {

class XmlDocument {
public:
    // An empty document: no document element.
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument &) = delete;
    XmlDocument &operator=(const XmlDocument &) = delete;

    // Reads and parses the file at path (UTF-8 path; the text in any
    // encoding pugixml detects, with or without a byte-order mark). On
    // failure returns false with a one-line reason naming the file (and
    // the line and column for a parse error), and the document is empty.
    bool Load(const std::string &path, std::string &error);
    // As Load, but a file that does not exist gives an empty document and
    // true (for saving a preset into a new file).
    bool LoadOrCreate(const std::string &path, std::string &error);

    // The document element, or null for an empty document.
    enXml *Root();
    // The element at path, or null when any step of it is missing or the
    // path is malformed (an empty name between two '/', or a name that is
    // not valid UTF-8). "" and "/" name
    // the document element.
    enXml *Find(const std::string &path);
    // As Find, appending each missing element as the last child of the one
    // above it (and the document element to an empty document). Null with
    // a reason, and nothing added, when the path is malformed, names an
    // element that Save could not write (see there), or the document
    // element has another name than the path's first.
    enXml *FindOrAdd(const std::string &path, std::string &error);

    // Writes the document to path in the encoding it was read in (UTF-8
    // for a new document), through a temporary file beside the target that
    // is renamed over it: on any failure the old file stays as it was, and
    // the result is false with a one-line reason. An existing file keeps its
    // permissions; a symbolic link is written through (the file it leads to
    // is replaced). An empty document is not written (false), nor one whose
    // tree would not read back as it stands: an element or attribute name
    // that is no XML name (ASCII letters, digits, '_', ':', '.', '-', not
    // first a digit, '.' or '-', and any character beyond ASCII), or a name
    // or value that holds a zero character or, in an ISO-8859-1 document, a
    // character beyond U+00FF.
    bool Save(const std::string &path, std::string &error);

    // Load, edit and Save as one step under a lock on the file, so that
    // concurrent updaters of one file (threads or processes, through this
    // function) apply their edits one after the other and none is lost. A
    // missing or empty file gives `edit` an empty document. When `edit`
    // returns false (with a reason in its second argument) the file stays
    // as it was. False with a one-line reason on any failure.
    static bool Update(const std::string &path, const std::function<bool(XmlDocument &, std::string &)> &edit,
                       std::string &error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tvhost

#endif
