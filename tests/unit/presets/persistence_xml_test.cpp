// LoadParameters and SaveParameters: the type string, every keyword and the
// XML element store.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "presets/persistence.h"
#include "tessivar/xml.h"

using tv::LssBlock;
using tv::tchar;
using tv::tstring;

namespace {

tstring T(const std::string &ascii) { return tstring(ascii.begin(), ascii.end()); }
std::string Ascii(const tstring &t) { return std::string(t.begin(), t.end()); }

std::string ValueOf(const enXml &e, const char *key) {
    const enXml *c = e.FindChild(T(key).c_str());
    if (!c) return "<no element>";
    const XmlAttribute *a = c->FindAttribute(T("Value").c_str());
    return a ? Ascii(a->value) : "<no Value>";
}

void SetValue(enXml &e, const std::string &key, const std::string &value) {
    enXml *c = e.FindChild(T(key).c_str());
    if (!c) c = e.AddChild(T(key).c_str());
    c->SetAttribute(T("Value").c_str(), T(value));
}

// A key table that owns its names; exactly as many entries as given, so an
// extra token would read past it (AddressSanitizer reports that).
struct Keys {
    explicit Keys(std::vector<std::string> names) {
        for (const std::string &n : names) texts.push_back(T(n));
        for (const tstring &t : texts) table.push_back(t.c_str());
    }
    const tchar *const *data() const { return table.data(); }
    std::vector<tstring> texts;
    std::vector<const tchar *> table;
};

}  // namespace

TEST(PersistenceXml, EmptyTokensAndTrailingBlanks) {
    struct Case {
        const char *types;
        std::array<int32_t, 3> expected;  // a, b, c after loading 1, 2, 3 over 0, 0, 0
    } cases[] = {
        {"INT INT INT", {1, 2, 3}},
        {"INT  INT", {1, 0, 3}},   // the empty middle token uses up b
        {"INT INT ", {1, 2, 0}},   // a trailing blank adds no token
        {" INT INT", {0, 2, 3}},   // a leading blank is an empty first token
        {"INT X INT", {1, 0, 3}},  // no keyword: uses up its key and address
        {"", {0, 0, 0}},
        {" ", {0, 0, 0}},
    };
    enXml element;
    SetValue(element, "a", "1");
    SetValue(element, "b", "2");
    SetValue(element, "c", "3");
    for (const Case &c : cases) {
        // Only as many keys and addresses as the type string has tokens.
        size_t tokens = 0;
        {
            std::string s = c.types;
            size_t p = 0;
            while (p < s.size()) {
                ++tokens;
                size_t b = s.find(' ', p);
                if (b == std::string::npos) break;
                p = b + 1;
            }
        }
        const std::vector<std::string> all = {"a", "b", "c"};
        Keys keys(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(tokens)));
        std::array<int32_t, 3> v{0, 0, 0};
        tv::LoadParameters(nullptr, nullptr, nullptr, &element, keys.data(), T(c.types).c_str(), &v[0], &v[1],
                           &v[2]);
        EXPECT_EQ(v, c.expected) << "'" << c.types << "'";
    }
}

TEST(PersistenceXml, KeywordsIgnoreLetterCase) {
    enXml element;
    Keys keys({"i", "u", "d", "f", "g", "s"});
    int32_t i = -3, u = 7, d = 9;
    float f = 0.1f;
    double g = 3.14159265;
    tstring s = T("text");
    EXPECT_EQ(tv::SaveParameters(nullptr, nullptr, nullptr, &element, keys.data(),
                                 T("int UInt dWORD Float dOuBlE string").c_str(), &i, &u, &d, &f, &g, &s),
              1);
    const std::array<std::pair<const char *, const char *>, 6> texts = {
        {{"i", "-3"}, {"u", "7"}, {"d", "9"}, {"f", "0.1"}, {"g", "3.14159"}, {"s", "text"}}};
    for (const auto &[key, text] : texts) EXPECT_EQ(ValueOf(element, key), text) << key;

    int32_t i2 = 0, u2 = 0, d2 = 0;
    float f2 = 0;
    double g2 = 0;
    tstring s2;
    tv::LoadParameters(nullptr, nullptr, nullptr, &element, keys.data(), T("INT uint DWord FLOAT double String").c_str(),
                       &i2, &u2, &d2, &f2, &g2, &s2);
    EXPECT_EQ(i2, -3);
    EXPECT_EQ(u2, 7);
    EXPECT_EQ(d2, 9);
    EXPECT_EQ(f2, 0.1f);
    EXPECT_EQ(g2, 3.14159) << "six significant digits";
    EXPECT_EQ(s2, T("text"));
}

TEST(PersistenceXml, UnsignedValuesAreWrittenAsSignedDecimal) {
    enXml element;
    Keys keys({"u"});
    uint32_t u = 2147483648u;
    tv::SaveParameters(nullptr, nullptr, nullptr, &element, keys.data(), T("UINT").c_str(), &u);
    EXPECT_EQ(ValueOf(element, "u"), "-2147483648");
    uint32_t back = 0;
    tv::LoadParameters(nullptr, nullptr, nullptr, &element, keys.data(), T("UINT").c_str(), &back);
    EXPECT_EQ(back, 2147483648u);
}

TEST(PersistenceXml, MissingValuesKeepTheirDefaults) {
    enXml element;
    element.AddChild(T("f").c_str());  // no Value
    Keys keys({"i", "f", "g", "s"});
    int32_t i = 5;
    float f = 1.25f;
    double g = 2.5;
    tstring s = T("kept");
    tv::LoadParameters(nullptr, nullptr, nullptr, &element, keys.data(), T("INT FLOAT DOUBLE STRING").c_str(), &i, &f,
                       &g, &s);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(f, 1.25f);
    EXPECT_EQ(g, 2.5);
    EXPECT_EQ(s, T("kept"));
}

TEST(PersistenceXml, LssBlocks) {
    enXml element;
    Keys keys({"Blob"});
    unsigned char bytes[] = {0x0A, 0xFF, 0x10};
    LssBlock block{3, bytes};
    tv::SaveParameters(nullptr, nullptr, nullptr, &element, keys.data(), T("LSS").c_str(), &block);
    EXPECT_EQ(ValueOf(element, "SIZE_LSS_Blob"), "3");
    EXPECT_EQ(ValueOf(element, "DATA_LSS_Blob"), "0AFF10");
    EXPECT_EQ(element.FindChild(T("Blob").c_str()), nullptr) << "nothing under the key itself";

    struct Case {
        const char *size;  // null: no size element
        const char *data;  // null: no data element
        int32_t count;
        bool null;
        std::vector<int> bytes;
    } cases[] = {
        {"3", "0AFF10", 3, false, {0x0A, 0xFF, 0x10}},
        {"5", "0AFF", 5, false, {0x0A, 0xFF, 0, 0, 0}},  // the rest of a new block is zero
        {"1", "0AFF10", 1, false, {0x0A}},
        {"2", nullptr, 2, false, {0, 0}},
        {"-4", "0AFF", 0, false, {}},  // a negative count is an empty block
        {nullptr, "0AFF", 0, true, {}},
    };
    for (const Case &c : cases) {
        enXml e;
        if (c.size) SetValue(e, "SIZE_LSS_Blob", c.size);
        if (c.data) SetValue(e, "DATA_LSS_Blob", c.data);
        unsigned char sentinel = 0x5A;
        LssBlock loaded{99, &sentinel};
        tv::LoadParameters(nullptr, nullptr, nullptr, &e, keys.data(), T("lss").c_str(), &loaded);
        const std::string what = std::string(c.size ? c.size : "-") + "/" + (c.data ? c.data : "-");
        EXPECT_EQ(loaded.byteCount, c.count) << what;
        EXPECT_EQ(loaded.bytes == nullptr, c.null) << what;
        EXPECT_NE(loaded.bytes, &sentinel) << what;
        for (size_t j = 0; j < c.bytes.size() && loaded.bytes; ++j) EXPECT_EQ(loaded.bytes[j], c.bytes[j]) << what;
        delete[] loaded.bytes;
    }

    LssBlock negative{-2, bytes};
    enXml e;
    tv::SaveParameters(nullptr, nullptr, nullptr, &e, keys.data(), T("LSS").c_str(), &negative);
    EXPECT_EQ(ValueOf(e, "SIZE_LSS_Blob"), "0");
    EXPECT_EQ(ValueOf(e, "DATA_LSS_Blob"), "");
}

TEST(PersistenceXml, NumberTextsOfAThousandDigits) {
    enXml element;
    const std::string digits(1000, '7');
    for (const char *k : {"i", "f", "g"}) SetValue(element, k, digits);
    Keys keys({"i", "f", "g"});
    int32_t i = 0;
    float f = 0;
    double g = 0;
    tv::LoadParameters(nullptr, nullptr, nullptr, &element, keys.data(), T("INT FLOAT DOUBLE").c_str(), &i, &f, &g);
    EXPECT_EQ(i, std::numeric_limits<int32_t>::max());
    EXPECT_TRUE(std::isinf(f)) << f;
    // Only 99 digits count.
    EXPECT_NEAR(g / 7.777777777777777e98, 1.0, 1e-12) << g;
}

TEST(PersistenceXml, ElementIsChosenBeforeRegistryAndFile) {
    enXml element;
    SetValue(element, "k", "42");
    Keys keys({"k"});
    const tstring file = T("tessivar-never-created.ini");
    int32_t v = 0;
    tv::LoadParameters(file.c_str(), T("S").c_str(), TESSIVAR_HKEY_CURRENT_USER, &element, keys.data(),
                       T("INT").c_str(), &v);
    EXPECT_EQ(v, 42);
    v = 43;
    EXPECT_EQ(tv::SaveParameters(file.c_str(), T("S").c_str(), TESSIVAR_HKEY_CURRENT_USER, &element, keys.data(),
                                 T("INT").c_str(), &v),
              1);
    EXPECT_EQ(ValueOf(element, "k"), "43");
    std::FILE *f = std::fopen("tessivar-never-created.ini", "r");
    EXPECT_EQ(f, nullptr) << "the file store was not used";
    if (f) std::fclose(f);
}

TEST(PersistenceXml, NoStoreReadsAndWritesNothing) {
    Keys keys({"k"});
    int32_t v = 7;
    tv::LoadParameters(nullptr, nullptr, nullptr, nullptr, keys.data(), T("INT").c_str(), &v);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(tv::SaveParameters(nullptr, nullptr, nullptr, nullptr, keys.data(), T("INT").c_str(), &v), 1);
}

namespace {

constexpr size_t kMany = 300;

template <size_t... I>
void LoadMany(const enXml &e, const Keys &keys, const tstring &types, std::array<int32_t, kMany> &v,
              std::index_sequence<I...>) {
    tv::LoadParameters(nullptr, nullptr, nullptr, &e, keys.data(), types.c_str(), &v[I]...);
}

}  // namespace

// Only the first 1023 characters of a type string count; the rest is cut
// off, even inside a keyword, which is then no keyword.
TEST(PersistenceXml, TypeStringOver1023CharactersIsCut) {
    std::vector<std::string> names;
    enXml element;
    for (size_t i = 0; i < kMany; ++i) {
        names.push_back("k" + std::to_string(i));
        SetValue(element, names.back(), std::to_string(i + 1));
    }
    Keys keys(names);
    struct Case {
        const char *first;
        size_t loaded;  // tokens within the first 1023 characters that are keywords
    } cases[] = {
        {"INT", 256},   // 255 x "INT " + "INT" = 1023
        {"UINT", 255},  // "UINT " + 254 x "INT " = 1021, then "IN"
    };
    for (const Case &c : cases) {
        std::string types = c.first;
        for (size_t i = 1; i < kMany; ++i) types += " INT";
        ASSERT_GT(types.size(), 1023u);
        std::array<int32_t, kMany> v{};
        LoadMany(element, keys, T(types), v, std::make_index_sequence<kMany>());
        for (size_t i = 0; i < kMany; ++i) {
            const int32_t want = i < c.loaded ? static_cast<int32_t>(i + 1) : 0;
            ASSERT_EQ(v[i], want) << c.first << ": variable " << i;
        }
    }
}
