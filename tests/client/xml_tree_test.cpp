// The XML tree classes through the library's exports, as a host uses them.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tessivar/xml.h"
#include "tests/support/stream_host.h"

using tvtest::T;
using Text = std::basic_string<tessivar_char>;

namespace {

// Names of the children in list order, after checking every link of the
// list: ends, parents, and that lastChild is where the walk ends.
std::string ChildNames(const coTree &node) {
    // Walks forward from firstChild and remembers the last node seen, so a stale lastChild, a
    // wrong parent or a half-empty pair of ends fails here in whichever test calls it.
    std::string names;
    const coTree *last = nullptr;
    for (const coTree *c = node.firstChild; c; c = c->nextSibling) {
        EXPECT_EQ(c->parent, &node) << "child's parent";
        const Text &name = static_cast<const enXml *>(c)->name;
        if (!names.empty()) names += ',';
        for (tessivar_char ch : name) names += static_cast<char>(ch);
        last = c;
    }
    EXPECT_EQ(node.lastChild, last) << "lastChild must be the end of the walk";
    EXPECT_EQ(node.firstChild == nullptr, node.lastChild == nullptr) << "both ends null or both set";
    return names;
}

// The caller owns the new element until InsertChild hands it to a tree, whose destruction then
// frees it.
enXml *Named(const char *name) {
    enXml *e = new enXml;
    e->name = T(name);
    return e;
}

}  // namespace

TEST(XmlTree, LayoutOfTheNode) {
    enXml e;
    // Offsets are taken from the coTree part of the object, the type through which the links are
    // reached.
    const char *base = reinterpret_cast<const char *>(static_cast<coTree *>(&e));
    // The first link sits one pointer in, behind the pointer to the virtual table. With 8-byte
    // pointers the links are at 8, 16, 24 and 32, coTree takes 40 bytes, and attributes starts at
    // 40. Adding, removing or reordering a member changes the layout that hosts share with the
    // library.
    const std::ptrdiff_t p = sizeof(void *);
    EXPECT_EQ(reinterpret_cast<const char *>(&e.firstChild) - base, p);
    EXPECT_EQ(reinterpret_cast<const char *>(&e.nextSibling) - base, 2 * p);
    EXPECT_EQ(reinterpret_cast<const char *>(&e.parent) - base, 3 * p);
    EXPECT_EQ(reinterpret_cast<const char *>(&e.lastChild) - base, 4 * p);
    EXPECT_EQ(sizeof(coTree), 5 * sizeof(void *));
    EXPECT_EQ(reinterpret_cast<const char *>(&e.attributes) - base, static_cast<std::ptrdiff_t>(sizeof(coTree)));
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_TRUE(e.name.empty());
    EXPECT_TRUE(e.attributes.empty());
    EXPECT_EQ(e.firstChild, nullptr);
    EXPECT_EQ(e.parent, nullptr);
}

TEST(XmlTree, FindChildIgnoresCaseAndTakesTheFirst) {
    enXml root;
    enXml *first = root.AddChild(T("Pitch").c_str());
    enXml *second = root.AddChild(T("PITCH").c_str());
    root.AddChild(T("Base").c_str());
    EXPECT_EQ(root.FindChild(T("pitch").c_str()), first);
    EXPECT_EQ(root.FindChild(T("PiTcH").c_str()), first);
    // An exact match in case gives no advantage: the earlier Pitch still wins over the later
    // PITCH.
    EXPECT_NE(root.FindChild(T("PITCH").c_str()), second);
    // The whole name must match; a leading part of one is not enough.
    EXPECT_EQ(root.FindChild(T("Pitc").c_str()), nullptr);
    EXPECT_EQ(root.FindChild(T("").c_str()), nullptr);
    EXPECT_EQ(root.FindChild(nullptr), nullptr);
    // The const reference selects the const form of FindChild, which must find the same node.
    const enXml &constRoot = root;
    EXPECT_EQ(constRoot.FindChild(T("BASE").c_str()), root.lastChild);
}

TEST(XmlTree, AddChildKeepsCallOrder) {
    enXml root;
    for (const char *n : {"a", "b", "c"}) root.AddChild(T(n).c_str());
    EXPECT_EQ(ChildNames(root), "a,b,c");
}

TEST(XmlTree, InsertChild) {
    struct Case {
        const char *what;
        // Says which node goes into the after argument; indices 0 to 2 pick a, b or c.
        int after;  // index into the existing children, -1 null, -2 a stranger
        const char *expected;
    } cases[] = {
        {"null after appends", -1, "a,b,c,n"},
        {"after the first", 0, "a,n,b,c"},
        {"after the middle", 1, "a,b,n,c"},
        {"after the last becomes last", 2, "a,b,c,n"},
        {"after a node of another list appends", -2, "a,b,c,n"},
    };
    for (const Case &c : cases) {
        enXml root, other;
        std::vector<enXml *> kids;
        for (const char *n : {"a", "b", "c"}) kids.push_back(root.AddChild(T(n).c_str()));
        enXml *stranger = other.AddChild(T("s").c_str());
        // The stranger is a valid node but belongs to other. InsertChild has to notice that and
        // append to root instead of linking into the wrong list.
        coTree *after = c.after >= 0 ? kids[static_cast<size_t>(c.after)] : c.after == -2 ? stranger : nullptr;
        root.InsertChild(Named("n"), after);
        EXPECT_EQ(ChildNames(root), c.expected) << c.what;
        // Checked in every case, as a wrong link through the stranger would show up in its own
        // list.
        EXPECT_EQ(ChildNames(other), "s") << c.what;
    }
}

TEST(XmlTree, InsertChildIntoAnEmptyNodeAndNull) {
    enXml root;
    // A null child is ignored and the node stays empty.
    root.InsertChild(nullptr, nullptr);
    EXPECT_EQ(root.firstChild, nullptr);
    enXml *n = Named("n");
    root.InsertChild(n, nullptr);
    EXPECT_EQ(root.firstChild, n);
    // The first child of an empty node has to become both ends of the list.
    EXPECT_EQ(root.lastChild, n);
    EXPECT_EQ(n->parent, &root);
    EXPECT_EQ(n->nextSibling, nullptr);
}

TEST(XmlTree, InsertChildRefusesToMakeACycle) {
    enXml root;
    enXml *child = root.AddChild(T("c").c_str());
    enXml *grandchild = child->AddChild(T("g").c_str());
    // A node may not go under itself or under one of its descendants: the tree would become a
    // loop, and walking or destroying it would never end. The three calls try the grandparent, the
    // parent and the node itself.
    grandchild->InsertChild(&root, nullptr);
    grandchild->InsertChild(child, nullptr);
    child->InsertChild(child, nullptr);
    EXPECT_EQ(ChildNames(root), "c");
    EXPECT_EQ(ChildNames(*child), "g");
    EXPECT_EQ(ChildNames(*grandchild), "");
    // A refused call must leave the node it was given unchanged too, including its parent link.
    EXPECT_EQ(root.parent, nullptr);
}

TEST(XmlTree, InsertChildMovesANodeFromItsOldParent) {
    enXml from, to;
    from.AddChild(T("x").c_str());
    enXml *moving = from.AddChild(T("m").c_str());
    from.AddChild(T("y").c_str());
    to.AddChild(T("t").c_str());
    // A node has one parent and one nextSibling, so it must leave its old list before joining the
    // new one. Taking it from the middle also checks that x is joined to y.
    to.InsertChild(moving, nullptr);
    EXPECT_EQ(ChildNames(from), "x,y");
    EXPECT_EQ(ChildNames(to), "t,m");
    EXPECT_EQ(moving->nextSibling, nullptr);

    // Within one list: moving a node behind another re-links it once.
    enXml *t = static_cast<enXml *>(to.firstChild);
    // Starting from t,m, the node t is taken out and put back behind m. Linking it without the
    // removal would leave it in the list twice.
    to.InsertChild(t, moving);
    EXPECT_EQ(ChildNames(to), "m,t");
}

TEST(XmlTree, RemoveChild) {
    struct Case {
        const char *what;
        int remove;  // index, -1 a node of another list
        const char *expected;
    } cases[] = {
        {"first", 0, "b,c"}, {"middle", 1, "a,c"}, {"last: the one before becomes last", 2, "a,b"},
        {"not in the list: nothing", -1, "a,b,c"},
    };
    for (const Case &c : cases) {
        enXml root, other;
        std::vector<enXml *> kids;
        for (const char *n : {"a", "b", "c"}) kids.push_back(root.AddChild(T(n).c_str()));
        enXml *stranger = other.AddChild(T("s").c_str());
        enXml *node = c.remove >= 0 ? kids[static_cast<size_t>(c.remove)] : stranger;
        root.RemoveChild(node);
        // When c is removed, b has to become lastChild; ChildNames checks that end along with the
        // names.
        EXPECT_EQ(ChildNames(root), c.expected) << c.what;
        if (c.remove >= 0) {
            // Removal hands the node back to the caller, with parent and nextSibling cleared. It
            // no longer belongs to the tree, so the test deletes it itself.
            EXPECT_EQ(node->parent, nullptr) << c.what;
            EXPECT_EQ(node->nextSibling, nullptr) << c.what;
            delete node;  // free now: destroying it touches no list
            EXPECT_EQ(ChildNames(root), c.expected) << c.what;
        } else {
            EXPECT_EQ(ChildNames(other), "s") << c.what;
            // Removing a node through the wrong parent must not detach it from its real one.
            EXPECT_EQ(stranger->parent, &other) << c.what;
        }
    }
    // Removing the only child must clear both ends, or lastChild would point at a node that has
    // left.
    enXml root;
    enXml *only = root.AddChild(T("o").c_str());
    root.RemoveChild(only);
    EXPECT_EQ(root.firstChild, nullptr);
    EXPECT_EQ(root.lastChild, nullptr);
    root.RemoveChild(nullptr);
    delete only;
}

namespace {
int g_destroyed = 0;
// Overrides the virtual destructor, so the count rises however the element is destroyed, including
// through a pointer to a base class.
struct Counted : enXml {
    ~Counted() override { ++g_destroyed; }
};
}  // namespace

TEST(XmlTree, DestructionUnlinksAndDestroysTheSubtree) {
    // The counter is shared by the whole program, so it starts from zero here and does not depend
    // on earlier runs of this test.
    g_destroyed = 0;
    enXml root;
    root.AddChild(T("a").c_str());
    Counted *middle = new Counted;
    middle->name = T("m");
    root.InsertChild(middle, nullptr);
    root.AddChild(T("z").c_str());
    Counted *grandchild = new Counted;
    middle->InsertChild(grandchild, nullptr);
    Counted *great = new Counted;
    grandchild->InsertChild(great, nullptr);
    middle->AddChild(T("plain").c_str());  // made by the library, freed through its vtable

    // Deletes through the base type, as the tree itself has to do. The virtual destructor must
    // take middle out of root's list, joining a to z, and then destroy everything beneath it.
    delete static_cast<coTree *>(middle);
    // middle, grandchild and great are counted. The child named plain is an ordinary enXml and
    // does not add to the number.
    EXPECT_EQ(g_destroyed, 3) << "the element and its two counted descendants";
    EXPECT_EQ(ChildNames(root), "a,z");

    // Destroying the last child leaves the one before it last.
    delete root.lastChild;
    EXPECT_EQ(ChildNames(root), "a");
    delete root.lastChild;
    EXPECT_EQ(ChildNames(root), "");
}

TEST(XmlTree, SetAttributeKeepsTheFirstNameAndTakesTheLastValue) {
    enXml e;
    e.SetAttribute(T("Value").c_str(), T("1"));
    e.SetAttribute(T("Other").c_str(), T("x"));
    // The name matches without regard to case, so this replaces the text in the existing entry and
    // returns a pointer to that entry. The stored spelling stays Value.
    XmlAttribute *a = e.SetAttribute(T("VALUE").c_str(), T("2"));
    ASSERT_EQ(e.attributes.size(), 2u);
    EXPECT_EQ(a, &e.attributes[0]);
    EXPECT_EQ(e.attributes[0].name, T("Value"));
    EXPECT_EQ(e.attributes[0].value, T("2"));
    EXPECT_EQ(e.attributes[1].name, T("Other"));
    EXPECT_EQ(e.FindAttribute(T("other").c_str()), &e.attributes[1]);
    EXPECT_EQ(e.FindAttribute(T("none").c_str()), nullptr);
}

TEST(XmlTree, GetOperationsOnAMissingAttributeChangeNothing) {
    enXml e;
    e.SetAttribute(T("Value").c_str(), T("12"));
    // Each output starts with a recognisable value, so a getter that clears or overwrites it on
    // failure is caught.
    Text text = T("keep");
    int32_t i = 7;
    float f = 1.5f;
    double d = 2.5;
    unsigned char bytes[2] = {9, 9};
    EXPECT_FALSE(e.GetAttribute(T("Missing").c_str(), text));
    EXPECT_FALSE(e.GetAttributeInt(T("Missing").c_str(), i));
    EXPECT_FALSE(e.GetAttributeFloat(T("Missing").c_str(), f));
    EXPECT_FALSE(e.GetAttributeDouble(T("Missing").c_str(), d));
    // This getter returns the number of bytes written, so a missing attribute gives 0 instead of
    // false.
    EXPECT_EQ(e.GetAttributeBytes(T("Missing").c_str(), bytes, 2), 0);
    EXPECT_EQ(text, T("keep"));
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_TRUE(e.GetAttribute(T("value").c_str(), text));
    EXPECT_EQ(text, T("12"));
}

TEST(XmlTree, AttributeBytes) {
    enXml e;
    const unsigned char source[] = {10, 255};
    // Two upper-case digits per byte, high half first: 10 becomes 0A and 255 becomes FF.
    e.SetAttributeBytes(T("B").c_str(), source, 2);
    EXPECT_EQ(e.FindAttribute(T("B").c_str())->value, T("0AFF"));
    e.SetAttributeBytes(T("Empty").c_str(), source, 0);
    EXPECT_EQ(e.FindAttribute(T("Empty").c_str())->value, T(""));
    // A negative count is treated as zero. The attribute is still created, with an empty text.
    e.SetAttributeBytes(T("Negative").c_str(), source, -3);
    EXPECT_EQ(e.FindAttribute(T("Negative").c_str())->value, T(""));

    struct Case {
        const char *text;
        // Limits the bytes written, not the digits read: 0aFf holds two bytes, but with capacity 1
        // only the 10 is stored. Zero and negative capacities store nothing.
        int32_t capacity;
        std::vector<int> expected;  // bytes written
    } cases[] = {
        {"0aFf", 8, {10, 255}},
        {"0aFf", 1, {10}},
        {"ABC", 8, {0xAB}},             // the unpaired digit is ignored
        {"", 8, {}},
        {"0aFf", 0, {}},
        {"0aFf", -1, {}},
        {"zz", 8, {0x33}},              // 'z' - 55 = 67, low four bits 3: nothing is rejected
        {"00112233", 3, {0x00, 0x11, 0x22}},
    };
    for (const Case &c : cases) {
        e.SetAttribute(T("Hex").c_str(), T(c.text));
        unsigned char out[8];
        // No case expects the value 0xEE, so any byte that differs from it past the returned count
        // was written by mistake.
        std::memset(out, 0xEE, sizeof out);
        const int32_t n = e.GetAttributeBytes(T("hex").c_str(), out, c.capacity);
        ASSERT_EQ(n, static_cast<int32_t>(c.expected.size())) << c.text << " capacity " << c.capacity;
        for (size_t j = 0; j < sizeof out; ++j) {
            const int want = j < c.expected.size() ? c.expected[j] : 0xEE;
            EXPECT_EQ(out[j], want) << c.text << " capacity " << c.capacity << " byte " << j;
        }
    }
}

TEST(XmlTree, IntegerTexts) {
    enXml e;
    e.SetAttributeInt(T("I").c_str(), -5);
    EXPECT_EQ(e.FindAttribute(T("I").c_str())->value, T("-5"));
    // The lowest value has no positive counterpart in 32 bits, so writing it by negating first
    // would overflow.
    e.SetAttributeInt(T("I").c_str(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(e.FindAttribute(T("I").c_str())->value, T("-2147483648"));

    const std::string thousand(1000, '9');
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit. In "- 3" the blank after the sign already ends the number, so the result is 0.
    // Values beyond 32 bits stop at the nearest limit.
    struct Case {
        std::string text;
        int32_t expected;
    } cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  \t-42", -42},
        {"+17", 17},
        {"- 3", 0},
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {thousand, std::numeric_limits<int32_t>::max()},
        {"-" + thousand, std::numeric_limits<int32_t>::min()},
    };
    for (const Case &c : cases) {
        e.SetAttribute(T("I").c_str(), T(c.text.c_str()));
        // Differs from every expected result, so the getter must really store a number. Even an
        // empty text counts as present: it returns true and stores 0.
        int32_t value = 12345;
        // Shortens the message, as two of the texts hold a thousand digits.
        EXPECT_TRUE(e.GetAttributeInt(T("i").c_str(), value)) << c.text.substr(0, 20);
        EXPECT_EQ(value, c.expected) << c.text.substr(0, 20);
    }
}

TEST(XmlTree, FloatAndDoubleTexts) {
    // Texts have at most six significant digits without trailing zeros, as with printf's %g:
    // 123456789 becomes 1.23457e+08. The exponent form starts at a million and below 0.0001, so
    // 0.0001 is written plainly but 0.00001 as 1e-05.
    struct Case {
        double value;
        bool asFloat;
        const char *expected;
    } cases[] = {
        {0.1, true, "0.1"},          {3.14159265, false, "3.14159"}, {100, false, "100"},
        {-2.5, true, "-2.5"},        {1e7, false, "1e+07"},          {0.0001, false, "0.0001"},
        {1e-5, false, "1e-05"},      {123456789, true, "1.23457e+08"}, {0, false, "0"},
    };
    for (const Case &c : cases) {
        enXml e;
        if (c.asFloat)
            e.SetAttributeFloat(T("V").c_str(), static_cast<float>(c.value));
        else
            e.SetAttributeDouble(T("V").c_str(), c.value);
        EXPECT_EQ(e.FindAttribute(T("V").c_str())->value, T(c.expected)) << c.value;
    }
    enXml e;
    e.SetAttribute(T("V").c_str(), T("0.1"));
    float f = 0;
    double d = 0;
    ASSERT_TRUE(e.GetAttributeFloat(T("V").c_str(), f));
    ASSERT_TRUE(e.GetAttributeDouble(T("V").c_str(), d));
    // Exact comparison is intended: reading the text must give the same float as the literal,
    // without an error in the last bit.
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(d, 0.1);
}

TEST(TextToDouble, ReadsTheNumberATextStartsWith) {
    const double inf = std::numeric_limits<double>::infinity();
    // 99 characters count: the digits from the hundredth on are cut off.
    const std::string longNumber = "1" + std::string(150, '0');
    // An exponent without digits is dropped, so 1e+ reads as 1. Words such as inf and hexadecimal
    // prefixes are not understood: 0x10 stops after its 0. Leading blanks count towards the 99
    // characters, so the 5 behind 120 of them is never reached.
    struct Case {
        std::string text;
        double expected;
    } cases[] = {
        {"3.5", 3.5},         {"  \t-2e3x", -2000},  {"abc", 0},        {"", 0},
        {".5", 0.5},          {"-.25", -0.25},       {"+7", 7},         {"5.", 5},
        {"1e", 1},            {"1e+", 1},            {"2E2", 200},      {"1,5", 1},
        {"inf", 0},           {"nan", 0},            {"0x10", 0},       {".", 0},
        {"1e999", inf},       {"-1e999", -inf},      {"1e-999", 0},     {"0.000e999", 0},
        {longNumber, 1e98},   {std::string(120, ' ') + "5", 0},
    };
    for (const Case &c : cases) {
        const double got = TextToDouble(T(c.text.c_str()).c_str());
        // Exact equality also holds for the two infinities, while a NaN result would fail every
        // case.
        EXPECT_EQ(got, c.expected) << "'" << c.text.substr(0, 30) << "' gave " << got;
    }
    EXPECT_EQ(TextToDouble(nullptr), 0.0);
    // A full-width five is a digit in Unicode but not to this reader, so no number is found.
    const tessivar_char fullWidthFive[] = {0xFF15, 0};
    EXPECT_EQ(TextToDouble(fullWidthFive), 0.0);
    // The accented e must end the number and not be taken for an exponent mark.
    const tessivar_char twoThenE9[] = {'2', 0x00E9, 0};
    EXPECT_EQ(TextToDouble(twoThenE9), 2.0);
}

// A host may run with a locale whose decimal point is a comma; the texts of
// presets must not change with it. The test run names one it provides in
// TESSIVAR_TEST_LOCALE (built with the tests on Linux), which must then work.
TEST(TextToDouble, IgnoresTheHostsLocale) {
    // Passing null only asks for the current setting.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Keeps its own copy of the name, because later setlocale calls may overwrite the returned
    // string. The destructor puts the locale back on every way out, including a failed ASSERT and
    // the skip, so later tests are unaffected.
    struct Restore {
        std::string saved;
        ~Restore() { std::setlocale(LC_NUMERIC, saved.c_str()); }
    } restore{previous ? previous : "C"};
    const char *provided = std::getenv("TESSIVAR_TEST_LOCALE");
    const char *chosen = nullptr;
    if (provided && *provided) {
        ASSERT_NE(std::setlocale(LC_NUMERIC, provided), nullptr) << "the locale " << provided << " cannot be set";
        chosen = provided;
    }
    // Once a name is accepted, chosen stops any further setlocale call, so that locale stays in
    // force. A locale given through the environment variable skips the whole search.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German"})
        if (!chosen && std::setlocale(LC_NUMERIC, name)) chosen = name;
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Confirms that the locale really uses a comma; with a point the checks below would prove
    // nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "under " << chosen;
    enXml e;
    // Code that followed the locale would write 0,5 here, and would stop at the point in 2.5 and
    // read 2.
    e.SetAttributeFloat(T("V").c_str(), 0.5f);
    const Text written = e.FindAttribute(T("V").c_str())->value;
    const double read = TextToDouble(T("2.5").c_str());
    EXPECT_EQ(written, T("0.5")) << "under " << chosen;
    EXPECT_EQ(read, 2.5) << "under " << chosen;
}
