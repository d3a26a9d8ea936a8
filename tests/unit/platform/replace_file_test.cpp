// Replacing whole files: links written through, permissions kept, names
// that fit, and dead writers' leftovers removed while live ones' stay.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/replace_file.h"
#include "tests/unit/store_files.h"

namespace fs = std::filesystem;
namespace files = tv::platform::posix;
using storetest::TempFolder;

namespace {

// Writes files through the replacement object in its required order, Begin, WriteAll, Commit, and
// then looks at both the target and the whole folder. Failures are compared by errno, so a test
// can tell why a replacement was refused. The listing shows what was left behind, hidden names
// included. The naming functions are also called directly, to check the names they produce and to
// plant leftovers for the next replacement to find.
class ReplaceFile : public ::testing::Test {
protected:
    TempFolder folder;
    std::string Path(const std::string &name) const { return (folder.Path() / name).string(); }

    // The order of a directory iterator is not defined, so the names are sorted to let a test
    // compare the folder as a whole.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Replaces `path` with `bytes`; the errno of a failure, 0 on success.
    static int Replace(const std::string &path, const std::string &bytes, bool replaceExisting = true) {
        // The steps stop at the first that fails, and errno is copied into the result before
        // `file` is destroyed, so cleaning up cannot change what is reported.
        files::FileReplacement file;
        if (!file.Begin(path) || !files::WriteAll(file.Descriptor(), bytes) || !file.Commit(replaceExisting))
            return errno;
        return 0;
    }
};

std::string Read(const std::string &path) { return storetest::ReadBytes(fs::path(path).u16string()); }

TEST_F(ReplaceFile, TemporaryNamesFitAndSayWhoMadeThem) {
    // A long host name and a seven-digit process id leave little of the 255 bytes for the target's
    // own name.
    const std::string host(64, 'h');
    // A name of 2-byte characters, so that a cut could fall inside one.
    std::string umlauts;
    while (umlauts.size() < 254) umlauts += "\xC3\xBC";
    // The names have 5, 239, 255 and 254 bytes. All but the first are too long to keep whole next
    // to the 64-byte host name, so they have to be cut.
    for (const std::string &base : {std::string("a.wav"), std::string(239, 'x'), std::string(255, 'y'), umlauts}) {
        SCOPED_TRACE(base.size());
        const std::string name = files::TemporaryName(base, host, 4194304, 12, 255);
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(0, 2), "." + base.substr(0, 1)) << "hidden, and starts with the target's name";
        long pid = 0;
        EXPECT_TRUE(files::IsTemporaryOf(name, host, pid)) << name;
        EXPECT_EQ(pid, 4194304);
        EXPECT_FALSE(files::IsTemporaryOf(name, "other", pid)) << "another machine's";
        if (base == umlauts) {
            // The position of the mark less one for the leading dot is the number of bytes kept.
            // With two bytes to a character it must be even: a mark at 101 means 100 bytes, or 50
            // characters.
            EXPECT_EQ((name.find("~tessivar~") - 1) % 2, 0u) << "cut inside a character";
        }
    }
    long pid = 0;
    // Each name lacks something: the dot and the mark, the mark, all that follows the mark, a
    // process id that is a number, or the leading dot.
    for (const char *other : {"a.wav", ".a.wav", ".a.wav~tessivar~", ".a.wav~tessivar~h~x~1", "a~tessivar~h~1~1"})
        EXPECT_FALSE(files::IsTemporaryOf(other, "h", pid)) << other;
}

TEST_F(ReplaceFile, LinksAreWrittenThroughAndPermissionsKept) {
    storetest::WriteBytes(fs::path(Path("real")).u16string(), "old");
    ASSERT_EQ(::chmod(Path("real").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real", Path("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", Path("dangling").c_str()), 0);
    // This name already fills the 255 bytes, so a temporary name made by adding to it would be too
    // long to create.
    const std::string name255(255, 'n');

    struct Case {
        const char *what;
        std::string written, read;
    } cases[] = {
        {"through a link", Path("link"), Path("real")},
        {"through a link to a file not there yet", Path("dangling"), Path("missing")},
        {"a name of the longest length", Path(name255), Path(name255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The description doubles as the content, so every case writes something different. That
        // is why "real" later reads "through a link".
        EXPECT_EQ(Replace(c.written, c.what), 0);
        EXPECT_EQ(Read(c.read), c.what);
    }
    struct stat st {};
    // lstat looks at the link itself and stat at what it leads to; a replacement that overwrote
    // the link would fail here.
    ASSERT_EQ(::lstat(Path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(Path("real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's permissions";

    EXPECT_EQ(Replace(Path("real"), "new", false), EEXIST) << "no replacing unless asked";
    EXPECT_EQ(Read(Path("real")), "through a link");
    ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
    EXPECT_EQ(Replace(Path("loop"), "x"), ELOOP);
    // What is there but no file stays what it is.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", Path("to-pipe").c_str()), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    EXPECT_EQ(Replace(Path("pipe"), "x"), EINVAL);
    EXPECT_EQ(Replace(Path("to-pipe"), "x"), EINVAL);
    EXPECT_EQ(Replace(Path("folder"), "x"), EISDIR);
    ASSERT_EQ(::stat(Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the named pipe stays one";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"dangling", "folder", "link", "loop", "missing", name255, "pipe",
                                                   "real", "to-pipe"}))
        << "no temporary left behind";
}

TEST_F(ReplaceFile, DeadWritersTemporariesGoLiveOnesStay) {
    // The child leaves with _exit, which skips the exit handlers and buffered output it inherited
    // from the test program. It has to be waited for, since an unreaped child still holds its
    // process id.
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a process id that is gone
    const std::string host = files::HostNameForFiles();
    const std::string dead = files::TemporaryName("out.wav", host, child, 0, 255);
    // The parent process is still running during the test, so its leftover has to count as a live
    // writer's.
    const std::string live = files::TemporaryName("out.wav", host, ::getppid(), 0, 255);
    // Has the same dead process id as the first, so only the host name spares it: a process id
    // says nothing about another machine.
    const std::string elsewhere = files::TemporaryName("out.wav", "another-machine", child, 0, 255);
    for (const std::string &name : {dead, live, elsewhere, std::string("keep.wav")})
        storetest::WriteBytes(fs::path(Path(name)).u16string(), "x");

    // A replacement in the folder sweeps it first.
    EXPECT_EQ(Replace(Path("new.wav"), "y"), 0);
    std::vector<std::string> expected = {elsewhere, live, "keep.wav", "new.wav"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(), expected);
}

}  // namespace
#endif
