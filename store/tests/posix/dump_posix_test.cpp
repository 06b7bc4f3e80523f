// dump_posix_test.cpp -- what a dump does to the file it rewrites on POSIX:
// its name, owner, group, rights and links stay what they were, whether the
// dump replaces it or writes it in place.  Built only for POSIX targets.
//
// The cases of another writer (a folder closed to it, a shared sticky
// folder) run the dump in a child process that has taken another user's
// identity, which needs root; without root they are skipped and say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "fixture.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kWriter = 65534;  // the user a child process becomes
constexpr uid_t kOther = 65533;   // a user neither root nor the writer

struct DumpPosixTest : FolderTest {
    void SetUp() override {
        FolderTest::SetUp();
        ::chmod(dir.c_str(), 0755);  // the other user of the tests below must reach it
    }
    struct stat Stat(const std::string &name) const {
        struct stat st {};
        EXPECT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
        return st;
    }
};

// Dumps `text` to `file` in a child process running as kWriter; the code
// the child's store recorded (or 1 when the child did not end normally).
int32_t DumpAsWriter(const std::string &file, const char *text) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kWriter) != 0 || ::setuid(kWriter) != 0)
            ::_exit(99);
        Jext s{};
        JextInit(&s, 0);
        setJex(&s, text);
        JexDump(&s, file.c_str());
        const int32_t code = getRtCode(&s);
        JextTeardown(&s);
        ::_exit(code == 0 ? 0 : (code == -500 ? 5 : 9));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    switch (WEXITSTATUS(status)) {
        case 0: return 0;
        case 5: return -500;
        default: return 1;
    }
}

// Names of 231 to 255 bytes used to fail: the new file beside them took the
// name and a suffix, past what the system allows.
TEST_F(DumpPosixTest, ALongFileNameIsDumpedAndReplaced) {
    for (std::size_t length : {231u, 240u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        for (bool existing : {false, true}) {
            if (existing) Write(name, "\nold~1");
            setJex(&s, existing ? "\nnew~2" : "\nfirst~1");
            JexDump(&s, Path(name).c_str());
            EXPECT_EQ(getRtCode(&s), 0);
            EXPECT_EQ(Read(name), existing ? "\nnew~2" : "\nfirst~1");
            EXPECT_EQ(Entries(dir), std::set<std::string>{name});
        }
        fs::remove(dir / name);
    }
    // One byte past the limit is refused, with the system's reason.
    JexDump(&s, Path(std::string(256, 'n')).c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(jex::platform::LastFileError(), ENAMETOOLONG);
    EXPECT_TRUE(Entries(dir).empty());
}

// A dangling link used to be replaced by a regular file of its own name;
// now the dump creates the file the link names.
TEST_F(DumpPosixTest, ADanglingLinkGetsTheFileItNames) {
    fs::create_symlink("target.jex", dir / "link.jex");
    setJex(&s, "\nk~v");
    JexDump(&s, Path("link.jex").c_str());
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.jex"));
    EXPECT_EQ(Read("target.jex"), "\nk~v");
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"link.jex", "target.jex"}));
}

// As root, a file of another user used to end up owned by root, which its
// owner could then no longer read.  The new file takes owner, group and
// rights, set-id bits included.
TEST_F(DumpPosixTest, RootKeepsTheOwnerGroupAndRightsOfAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    struct Row {
        uid_t owner;
        gid_t group;
        mode_t mode;
    } rows[] = {{kOther, kOther, 0600}, {kWriter, 0, 0640}, {kOther, kWriter, 02750}};
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.owner << ":" << row.group << " " << std::oct << row.mode);
        Write("f.jex", "\nold~1");
        ASSERT_EQ(::chown(Path("f.jex").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod(Path("f.jex").c_str(), row.mode), 0);
        setJex(&s, "\nnew~2");
        JexDump(&s, Path("f.jex").c_str());
        EXPECT_EQ(getRtCode(&s), 0);
        EXPECT_EQ(Read("f.jex"), "\nnew~2");
        const struct stat st = Stat("f.jex");
        EXPECT_EQ(st.st_uid, row.owner);
        EXPECT_EQ(st.st_gid, row.group);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(Entries(dir), std::set<std::string>{"f.jex"});
    }
}

// Writers that may write the file but not replace it used to fail: the new
// file could not be made (a folder closed to the writer) or not renamed
// over a file of another owner (a shared sticky folder).  Both are now
// written in place, and the file keeps its owner.
TEST_F(DumpPosixTest, AWriterWhoMayNotReplaceTheFileWritesItInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a dump as another user";
    struct Row {
        const char *name;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
    } rows[] = {
        {"the writer's own file in a folder it may not write", 0755, kWriter, 0644},
        {"another user's writable file in a shared sticky folder", 01777, kOther, 0666},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = dir / "shared";
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), row.folderMode), 0);
        const std::string file = (folder / "f.jex").string();
        { std::ofstream(file, std::ios::binary) << "\nold~1"; }
        ASSERT_EQ(::chown(file.c_str(), row.fileOwner, row.fileOwner), 0);
        ASSERT_EQ(::chmod(file.c_str(), row.fileMode), 0);

        EXPECT_EQ(DumpAsWriter(file, "\nnew~2"), 0);

        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  "\nnew~2");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.fileOwner);
        EXPECT_EQ(st.st_mode & 07777, row.fileMode);
        EXPECT_EQ(Entries(folder), std::set<std::string>{"f.jex"});
        fs::remove_all(folder);
    }
}

// A dump or load that fails leaves the system's reason for the caller.
TEST_F(DumpPosixTest, AFailedFileCallKeepsTheSystemsReason) {
    setJex(&s, "\nk~v");
    JexDump(&s, Path("missing/f.jex").c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(jex::platform::LastFileError(), ENOENT);
    char text[128];
    jex::platform::FileErrorText(ENOENT, text, sizeof text);
    EXPECT_EQ(std::string(text), std::strerror(ENOENT));

    JexLoad(&s, dir.c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(jex::platform::LastFileError(), EISDIR);

    jex::platform::FailFileAt(1, false);
    JexLoad(&s, Path("any").c_str());
    jex::platform::FailFileAt(0, false);
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(jex::platform::LastFileError(), EIO);
}

}  // namespace

// A replace gave its new file the owner and rights of whatever the name
// named when it looked again (stat of the name, which follows a link): a
// writer of the folder who swapped the name for a link to a set-uid file
// between the plan and that look got a set-uid file (root's, when root
// dumped) with the dumped text under the name.  A child process (the
// folder's owner, another user when the tests run as root) swaps the name
// between a plain file and a link to such a file and watches what the name
// holds; the dumps run for a bounded time.
TEST_F(DumpPosixTest, AReplaceNeverTakesItsRightsFromAFileALinkSwappedInNames) {
    const bool root = ::geteuid() == 0;
    const std::string shared = Path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // The file a swapped-in link names: set-uid, root's when root runs.
    Write("setuid", "\nmodel~1");
    ASSERT_EQ(::chmod(Path("setuid").c_str(), 04755), 0);
    if (root) ASSERT_EQ(::chown(shared.c_str(), kWriter, kWriter), 0);
    const std::string name = shared + "/s.jex";
    const std::string seen = Path("seen");
    const std::string stop = Path("stop");

    const pid_t swapper = ::fork();
    if (swapper == 0) {
        ::alarm(30);  // never outlives the test by much
        if (root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kWriter) != 0 || ::setuid(kWriter) != 0))
            ::_exit(99);
        const std::string plain = shared + "/plain", link = shared + "/link";
        // What a dump left under the name, looked at before each swap.
        auto watch = [&] {
            struct stat st {};
            if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
                ::close(::open(seen.c_str(), O_WRONLY | O_CREAT, 0666));
                ::_exit(0);
            }
        };
        while (::access(stop.c_str(), F_OK) != 0) {
            const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0 && ::write(fd, "\nk~v", 4) == 4) {
                watch();
                ::rename(plain.c_str(), name.c_str());
            }
            if (fd >= 0) ::close(fd);
            ::unlink(link.c_str());
            if (::symlink(Path("setuid").c_str(), link.c_str()) == 0) {
                watch();
                ::rename(link.c_str(), name.c_str());
            }
        }
        ::_exit(0);
    }
    ASSERT_GT(swapper, 0);
    setJex(&s, "\nnew~2");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int dumps = 0;
    bool setId = false;
    for (; dumps < 20000 && !setId && std::chrono::steady_clock::now() < until && !fs::exists(seen);
         ++dumps) {
        JexDump(&s, name.c_str());
        getRtCode(&s);
        struct stat st {};
        setId = ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & (S_ISUID | S_ISGID)) != 0;
    }
    Write("stop", "");
    int status = 0;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(WIFEXITED(status)) << "the swapper ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the swapper could not become another user";
    EXPECT_FALSE(setId || fs::exists(seen))
        << "a set-uid file was left under the name after " << dumps << " dumps";
    const struct stat model = Stat("setuid");
    EXPECT_EQ(model.st_mode & 07777, 04755u);
}
