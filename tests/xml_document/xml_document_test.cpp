// The host's XML documents: a preset saved into a document changes only the
// preset element's value elements; everything else is written as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/xml_document.h"
#include "tessivar/tessivar.h"
#include "tests/support/stream_host.h"

using tvhost::XmlDocument;
using tvtest::T;

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tessivar-xml-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Path(const char *name) const { return dir_ + "/" + name; }

    // Binary, so that CRLF and single bytes reach the disk unchanged; the temporary stream closes
    // at the end of the statement, which leaves the file complete for the next reader.
    static void Write(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so a caller that must tell a missing
    // file from an empty one has to ask stat.
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

// Stores `pitch` into `element` by way of an effect instance made with null settings. The other
// three values are whatever such an instance starts with, which the tests expect as Base 400,
// ExcType 2 and ExcLen 20. Returns the result of SavePresetXml, 1 for success.
int32_t SavePreset(enXml *element, int32_t pitch) {
    EffectInstance *instance = nullptr;
    EXPECT_EQ(Initialize(nullptr, nullptr, nullptr, &instance), 1);
    instance->Pitch = pitch;
    const int32_t result = SavePresetXml(element, instance);
    Free(instance);
    return result;
}

// Reads the pitch back through InitializeXml instead of looking at the attribute, so a test also
// shows that the saved element is one the engine accepts.
int32_t LoadPitch(const enXml *element) {
    EffectInstance *instance = nullptr;
    EXPECT_EQ(InitializeXml(element, &instance), 1);
    const int32_t pitch = instance->Pitch;
    Free(instance);
    return pitch;
}

// Holds what a careless rewrite would change: CRLF line ends, comments around and inside the
// elements, an entity in an attribute, mixed text, CDATA, a processing instruction, no line end
// after the last tag, and a preset whose `pitch` is in lower case with an attribute of its own
// while the other values are missing.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!-- presets -->\r\n"
    "<Presets version=\"2\">\r\n"
    "  <Voice name=\"A &amp; B\">\r\n"
    "    <pitch Value=\"120\" note=\"x\"/>\r\n"
    "    <!-- keep -->\r\n"
    "    <Note>text <b>bold</b> &lt;tail&gt;</Note>\r\n"
    "  </Voice>\r\n"
    "  <Other><![CDATA[raw <x>]]></Other>\r\n"
    "  <?app data?>\r\n"
    "</Presets>";

}  // namespace

TEST_F(XmlDocumentTest, UnchangedDocumentIsWrittenAsRead) {
    Write(Path("a.xml"), kDocument);
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    ASSERT_TRUE(doc.Save(Path("b.xml"), error)) << error;
    EXPECT_EQ(Read(Path("b.xml")), kDocument);
}

TEST_F(XmlDocumentTest, SavingAPresetChangesOnlyItsValueElements) {
    Write(Path("a.xml"), kDocument);
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    enXml *voice = doc.Find("presets/VOICE");
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(LoadPitch(voice), 120);
    ASSERT_EQ(SavePreset(voice, 150), 1);
    ASSERT_TRUE(doc.Save(Path("a.xml"), error)) << error;
    // The existing `pitch` element gets the new value and keeps its spelling, place and `note`;
    // the three values that had no element are added after the last child, with the indentation of
    // their siblings and CRLF.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!-- presets -->\r\n"
        "<Presets version=\"2\">\r\n"
        "  <Voice name=\"A &amp; B\">\r\n"
        "    <pitch Value=\"150\" note=\"x\"/>\r\n"
        "    <!-- keep -->\r\n"
        "    <Note>text <b>bold</b> &lt;tail&gt;</Note>\r\n"
        "    <Base Value=\"400\"/>\r\n"
        "    <ExcType Value=\"2\"/>\r\n"
        "    <ExcLen Value=\"20\"/>\r\n"
        "  </Voice>\r\n"
        "  <Other><![CDATA[raw <x>]]></Other>\r\n"
        "  <?app data?>\r\n"
        "</Presets>";
    EXPECT_EQ(Read(Path("a.xml")), expected);

    // Again, through a fresh load: nothing is added the second time.
    XmlDocument again;
    ASSERT_TRUE(again.Load(Path("a.xml"), error)) << error;
    EXPECT_EQ(LoadPitch(again.Find("Presets/Voice")), 150);
    // The four elements exist by now, so the save must find and overwrite them; a second set of
    // Base, ExcType and ExcLen would make the file differ from `expected`.
    ASSERT_EQ(SavePreset(again.Find("Presets/Voice"), 150), 1);
    ASSERT_TRUE(again.Save(Path("a.xml"), error)) << error;
    EXPECT_EQ(Read(Path("a.xml")), expected);
}

TEST_F(XmlDocumentTest, ElementsAddedToAnEmptyElementAreIndentedLikeTheDocument) {
    // The self-closed Voice has to be opened to take its children, which sit one tab deeper than
    // it does; its end tag returns to the indentation of its start tag.
    Write(Path("a.xml"), "<Presets>\n\t<Voice/>\n</Presets>\n");
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    ASSERT_EQ(SavePreset(doc.Find("Presets/Voice"), 90), 1);
    ASSERT_TRUE(doc.Save(Path("a.xml"), error)) << error;
    EXPECT_EQ(Read(Path("a.xml")),
              "<Presets>\n\t<Voice>\n\t\t<Pitch Value=\"90\"/>\n\t\t<Base Value=\"400\"/>\n"
              "\t\t<ExcType Value=\"2\"/>\n\t\t<ExcLen Value=\"20\"/>\n\t</Voice>\n</Presets>\n");
}

TEST_F(XmlDocumentTest, ElementsRemovedFromTheTreeLeaveTheFile) {
    Write(Path("a.xml"), "<P>\n  <A/>\n  <B/>\n  <C/>\n</P>");
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    // Deleting the node takes it out of its parent's children as well; the line break and
    // indentation in front of it go too, so no blank line stays behind.
    delete doc.Find("P/B");
    ASSERT_TRUE(doc.Save(Path("a.xml"), error)) << error;
    EXPECT_EQ(Read(Path("a.xml")), "<P>\n  <A/>\n  <C/>\n</P>");
}

TEST_F(XmlDocumentTest, NewFile) {
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.LoadOrCreate(Path("new.xml"), error)) << error;
    // Success with no root is how a missing file shows itself: Find gives null, and the first
    // FindOrAdd makes the document element.
    EXPECT_EQ(doc.Root(), nullptr);
    EXPECT_EQ(doc.Find("Presets/Voice"), nullptr);
    enXml *voice = doc.FindOrAdd("Presets/Voice", error);
    ASSERT_NE(voice, nullptr) << error;
    EXPECT_EQ(doc.FindOrAdd("presets/voice", error), voice) << "found, not added twice";
    ASSERT_EQ(SavePreset(voice, 75), 1);
    ASSERT_TRUE(doc.Save(Path("new.xml"), error)) << error;
    const std::string text = Read(Path("new.xml"));
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;

    XmlDocument back;
    ASSERT_TRUE(back.Load(Path("new.xml"), error)) << error;
    EXPECT_EQ(LoadPitch(back.Find("Presets/Voice")), 75);
}

TEST_F(XmlDocumentTest, Paths) {
    // Two children whose names differ in case alone: the first in document order wins, so
    // `/PRESETS/voice` gives id 1 although the second has the exact spelling.
    Write(Path("a.xml"), "<Presets><Voice id='1'/><voice id='2'/><Group><Voice id='3'/></Group></Presets>");
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    struct Case {
        const char *path;
        const char *id;  // null: not found
    } cases[] = {
        {"Presets/Voice", "1"}, {"/PRESETS/voice", "1"}, {"Presets/Group/Voice", "3"}, {"Presets/Voice/", "1"},
        {"Presets/Missing", nullptr}, {"Other/Voice", nullptr}, {"Presets//Voice", nullptr},
    };
    // One slash in front or behind is ignored, whereas an empty name between two slashes matches
    // nothing.
    for (const Case &c : cases) {
        enXml *e = doc.Find(c.path);
        if (!c.id) {
            EXPECT_EQ(e, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.path;
        std::basic_string<tessivar_char> id;
        EXPECT_TRUE(e->GetAttribute(T("id").c_str(), id));
        EXPECT_EQ(id, T(c.id)) << c.path;
    }
    EXPECT_EQ(doc.Find(""), doc.Root());
    EXPECT_EQ(doc.FindOrAdd("Other/Voice", error), nullptr);
    EXPECT_EQ(error, "the document element is <Presets>, not <Other>");
    EXPECT_EQ(doc.FindOrAdd("Presets//Voice", error), nullptr);
    EXPECT_NE(error.find("empty name"), std::string::npos) << error;
}

TEST_F(XmlDocumentTest, BadFilesAreRefusedWithAReasonAndLeftAlone) {
    const std::string broken = "<Presets>\n  <Voice>\n  </Voic>\n</Presets>\n";
    std::string deep;
    for (int i = 0; i < 1500; ++i) deep += "<a>";
    for (int i = 0; i < 1500; ++i) deep += "</a>";
    struct Case {
        const char *name;
        std::string text;
        const char *reason;
    } cases[] = {
        {"broken.xml", broken, "line 3"},
        {"empty.xml", "", "No document element"},
        {"deep.xml", deep, "deeper than 1000"},
        // Read as UTF-8 (nothing declares Latin-1), so é is no character:
        // replacing it would write another name back.
        {"latin1.xml", "<Presets>\n  <Voice name=\"caf\xE9\"/>\n</Presets>\n",
         "line 2, column 4: a name or value that is not valid UTF-8"},
    };
    for (const Case &c : cases) {
        Write(Path(c.name), c.text);
        XmlDocument doc;
        std::string error;
        EXPECT_FALSE(doc.Load(Path(c.name), error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << "names the file: " << error;
        EXPECT_EQ(doc.Root(), nullptr) << c.name;
        // A document left empty by a failed load has nothing to write, and Save must refuse before
        // it touches the path, or the user's damaged file would be replaced by an empty one.
        EXPECT_FALSE(doc.Save(Path(c.name), error)) << c.name << ": an empty document writes nothing";
        EXPECT_EQ(Read(Path(c.name)), c.text) << c.name;
    }
    XmlDocument doc;
    std::string error;
    EXPECT_FALSE(doc.Load(Path("missing.xml"), error));
    EXPECT_NE(error.find("missing.xml"), std::string::npos) << error;
}

TEST_F(XmlDocumentTest, Utf16WithByteOrderMarkStaysUtf16) {
    const std::string ascii = "<P><V Value=\"1\"/></P>";
    std::string utf16 = "\xFF\xFE";
    for (char c : ascii) utf16 += std::string{c, '\0'};
    Write(Path("u.xml"), utf16);
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("u.xml"), error)) << error;
    ASSERT_EQ(SavePreset(doc.Find("P"), 42), 1);
    ASSERT_TRUE(doc.Save(Path("u.xml"), error)) << error;
    const std::string written = Read(Path("u.xml"));
    ASSERT_GE(written.size(), 4u);
    // The length is given because the text ends in a zero byte; without it the string would stop
    // at three bytes, the mark and the bracket's low byte.
    EXPECT_EQ(written.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    XmlDocument back;
    ASSERT_TRUE(back.Load(Path("u.xml"), error)) << error;
    EXPECT_EQ(LoadPitch(back.Find("P")), 42);
}

TEST_F(XmlDocumentTest, SavingKeepsPermissionsAndFollowsLinks) {
    Write(Path("a.xml"), "<P/>");
    // 0640 differs from the 0644 a new file gets under the common umask of 022, so a mode that was
    // not carried over would show.
    ASSERT_EQ(::chmod(Path("a.xml").c_str(), 0640), 0);
    ASSERT_EQ(::symlink(Path("a.xml").c_str(), Path("link.xml").c_str()), 0);
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("link.xml"), error)) << error;
    ASSERT_EQ(SavePreset(doc.Root(), 99), 1);
    ASSERT_TRUE(doc.Save(Path("link.xml"), error)) << error;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report the regular file.
    ASSERT_EQ(::lstat(Path("link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(Path("a.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    XmlDocument back;
    ASSERT_TRUE(back.Load(Path("a.xml"), error)) << error;
    EXPECT_EQ(LoadPitch(back.Root()), 99);
}

TEST_F(XmlDocumentTest, FailedSaveKeepsTheOldFile) {
    Write(Path("a.xml"), "<P/>");
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    ASSERT_EQ(SavePreset(doc.Root(), 99), 1);
    EXPECT_FALSE(doc.Save(Path("no-such-folder/a.xml"), error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
    if (::geteuid() != 0) {  // root writes into read-only folders
        // Takes away the right to create files in the folder while a.xml itself stays writable, so
        // the save must fail without having truncated the old file.
        ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
        EXPECT_FALSE(doc.Save(Path("a.xml"), error));
        // TearDown could not delete the folder's content otherwise; the check before is an EXPECT
        // so that a failure there still reaches this line.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        EXPECT_EQ(Read(Path("a.xml")), "<P/>");
    }
}

TEST_F(XmlDocumentTest, UpdatesFromManyProcessesAtOnceLoseNothing) {
    constexpr int kWriters = 10;
    const std::string path = Path("shared.xml");
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Separate processes do not share an ordinary mutex, so a lock inside the program could
        // not keep these writers apart.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            writers.push_back(pid);
            continue;
        }
        std::string error;
        // Load, edit and save have to count as one step: if two writers read the same state, the
        // one that saves last would drop the other's element. The first to arrive finds no file
        // and starts from an empty document.
        const bool ok = XmlDocument::Update(
            path,
            [w](XmlDocument &doc, std::string &reason) {
                enXml *element = doc.FindOrAdd("Presets/Voice" + std::to_string(w), reason);
                return element && SavePreset(element, 100 + w) == 1;
            },
            error);
        // Leaves without the destructors and exit handlers of the test program; a child that
        // returned from here would run TearDown and delete the folder under the others.
        _exit(ok ? 0 : 1);
    }
    for (pid_t pid : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(path, error)) << error;
    for (int w = 0; w < kWriters; ++w) {
        const enXml *element = doc.Find("Presets/Voice" + std::to_string(w));
        ASSERT_NE(element, nullptr) << "Voice" << w << " was lost";
        EXPECT_EQ(LoadPitch(element), 100 + w);
    }
}

TEST_F(XmlDocumentTest, AnUpdateThatFailsChangesNothing) {
    Write(Path("bad.xml"), "<Presets><Voice");
    Write(Path("good.xml"), "<Presets/>");
    // Stands for an edit that gives up: false tells Update not to save, and `reason` comes out in
    // Update's `error`.
    const auto refuse = [](XmlDocument &, std::string &reason) {
        reason = "refused by the edit";
        return false;
    };
    const auto add = [](XmlDocument &doc, std::string &reason) { return doc.FindOrAdd("Presets/A", reason) != nullptr; };
    struct Case {
        const char *file;
        std::function<bool(XmlDocument &, std::string &)> edit;
        const char *reason;
    } cases[] = {
        {"bad.xml", add, "line 1"},
        {"good.xml", refuse, "refused by the edit"},
        {"new.xml", refuse, "refused by the edit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // For new.xml both reads give an empty string, whether or not the file exists; the stat
        // after the loop settles that.
        const std::string before = Read(Path(c.file));
        std::string error;
        EXPECT_FALSE(XmlDocument::Update(Path(c.file), c.edit, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(Read(Path(c.file)), before);
    }
    struct stat st {};
    EXPECT_NE(::stat(Path("new.xml").c_str(), &st), 0) << "a file that was not there is not left behind";
    std::string error;
    // A named pipe, whose open for reading would wait for a writer.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(XmlDocument::Update(Path("pipe"), add, error));
    EXPECT_NE(error.find("Invalid argument"), std::string::npos) << error;
    ASSERT_EQ(::stat(Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the named pipe stays one";
    // new.xml takes a normal update afterwards, so the refused one has left nothing in the way.
    EXPECT_TRUE(XmlDocument::Update(Path("new.xml"), add, error)) << error;
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(Path("new.xml"), error)) << error;
    EXPECT_NE(doc.Find("Presets/A"), nullptr);
}

TEST_F(XmlDocumentTest, Latin1DeclarationAfterABlankLineIsHonoured) {
    // The declaration is written first when the file is saved, and then
    // decides how the file is read: it must decide at loading too.
    Write(Path("a.xml"), "\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<P n=\"caf\xE9\"/>\n");
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    std::basic_string<tessivar_char> n;
    EXPECT_TRUE(doc.Root()->GetAttribute(T("n").c_str(), n));
    EXPECT_EQ(n, u"caf\u00E9");
}

TEST_F(XmlDocumentTest, CharactersBeyondLatin1KeepTheirReferences) {
    // A Latin-1 file's references may name any character; saving must not
    // turn them into '?'.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P n=\"&#8364; caf\xE9\"><t>&#x1F3B5;&#300;</t></P>";
    Write(Path("a.xml"), text);
    XmlDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
    ASSERT_EQ(SavePreset(doc.Root(), 150), 1);
    ASSERT_TRUE(doc.Save(Path("a.xml"), error)) << error;
    const std::string saved = Read(Path("a.xml"));
    // The euro sign, 8364, is outside Latin-1 and has to stay a reference, while E9 is inside it
    // and stays a single byte.
    EXPECT_NE(saved.find("n=\"&#8364; caf\xE9\""), std::string::npos) << saved;
    // References come out in decimal whatever the input used: 1F3B5 hex is 127925. That character
    // takes two 16-bit units in UTF-16, which have to be joined into one reference.
    EXPECT_NE(saved.find("<t>&#127925;&#300;</t>"), std::string::npos) << saved;
    XmlDocument back;
    ASSERT_TRUE(back.Load(Path("a.xml"), error)) << error;
    std::basic_string<tessivar_char> n;
    EXPECT_TRUE(back.Root()->GetAttribute(T("n").c_str(), n));
    EXPECT_EQ(n, u"\u20AC caf\u00E9");
    EXPECT_EQ(LoadPitch(back.Root()), 150);
}

TEST_F(XmlDocumentTest, NamesAndTextsTheFileCannotHoldAreRefused) {
    const std::string utf8 = "<P/>", latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P/>";
    // A character the encoding lacks can be written as a reference in a value but not in a name,
    // so the euro sign is refused in a Latin-1 element name and accepted in an attribute. `text`
    // refers to the two strings above, which must outlive the table.
    struct Case {
        const std::string &text;
        const char *path;           // UTF-8, given to FindOrAdd; null: the child is added to the tree directly
        const char16_t *child;      // the child of <P> the path or the tree adds
        const char16_t *attribute;  // set on the child, when not null
        const char16_t *value;
        const char *reason;  // null: written and read back
    } cases[] = {
        {utf8, "P/a<b", u"a<b", nullptr, nullptr, "'a<b'"},
        {utf8, "P/1st", u"1st", nullptr, nullptr, "'1st'"},
        {latin1, "P/S\u20AC", u"S\u20AC", nullptr, nullptr, "'S\u20AC'"},
        {latin1, "P/Stimm\u00E9", u"Stimm\u00E9", nullptr, nullptr, nullptr},
        {utf8, "P/Stimme\u20AC", u"Stimme\u20AC", nullptr, nullptr, nullptr},
        {utf8, nullptr, u"x y", nullptr, nullptr, "'x y'"},
        {utf8, nullptr, u"V", u"a=b", u"1", "'a=b'"},
        {latin1, nullptr, u"V", u"a", u"5 \u20AC", nullptr},  // as a character reference
        {latin1, nullptr, u"V", u"a", u"5 \u00E9", nullptr},
    };
    for (const Case &c : cases) {
        const std::u16string child = c.child;
        SCOPED_TRACE(c.path ? c.path : "added to the tree");
        Write(Path("a.xml"), c.text);
        XmlDocument doc;
        std::string error;
        ASSERT_TRUE(doc.Load(Path("a.xml"), error)) << error;
        if (c.path) {
            enXml *added = doc.FindOrAdd(c.path, error);
            // FindOrAdd has to refuse a bad name before it changes the tree, so the bad path cases
            // end here and the good ones go on to the save.
            EXPECT_EQ(added == nullptr, c.reason != nullptr);
            if (c.reason) {
                EXPECT_NE(error.find(c.reason), std::string::npos) << error;
                EXPECT_EQ(doc.Root()->firstChild, nullptr) << "nothing is added";
                continue;
            }
        } else {
            // AddChild and SetAttribute are given the names directly, so for these cases Save is
            // what has to refuse, and it must leave the file as it was.
            enXml *added = doc.Root()->AddChild(child.c_str());
            if (c.attribute) added->SetAttribute(c.attribute, c.value);
        }
        const bool saved = doc.Save(Path("a.xml"), error);
        EXPECT_EQ(saved, c.reason == nullptr) << error;
        if (c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_EQ(Read(Path("a.xml")), c.text) << "the file is kept";
            continue;
        }
        XmlDocument back;
        ASSERT_TRUE(back.Load(Path("a.xml"), error)) << error;
        const enXml *read = static_cast<const enXml *>(back.Root()->firstChild);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->name, child);
        if (c.attribute) {
            std::basic_string<tessivar_char> value;
            EXPECT_TRUE(read->GetAttribute(c.attribute, value));
            EXPECT_EQ(value, c.value);
        }
    }
}
