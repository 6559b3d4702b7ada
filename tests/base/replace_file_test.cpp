// A file replaced whole or written in place (base/replace_file), as a profile is saved:
// what stands at the name, links followed or refused, the file's mode, owner, group and
// other names kept, and nothing left behind.

#include "base/replace_file.h"
#include "tests/support/run_process.h"
#include "tests/support/second_user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Every umask() of this program comes through here, so that a test can tell that the
// save never sets it, not even for a moment: other threads would create their files
// with the wrong mode in that moment.
namespace {
std::atomic<int> g_umask_calls{0};
}
extern "C" mode_t umask(mode_t mask) {
    ++g_umask_calls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace tonewell::test {
namespace {

void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class ReplaceFile : public ::testing::Test {
  protected:
    // The new bytes: a profile's 33, as a save writes them.
    static std::string new_bytes() {
        std::string b = "TWF\x1b";
        for (int i = 4; i < 33; ++i)
            b += static_cast<char>(i == 4 ? 42 : i);
        return b;
    }
    base::ReplaceResult save(const std::string& path) {
        const std::string b = new_bytes();
        return base::replace_file(path,
                                  std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    }
    // Files in the folder besides the expected ones: a temporary left behind.
    int entries() {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            (void)e, ++n;
        return n;
    }
    TempDir dir;
};

TEST_F(ReplaceFile, WritesOrReplacesTheWholeFile) {
    const std::string p = dir.file("a.twf");
    ASSERT_TRUE(save(p).ok);
    EXPECT_EQ(read_text(p), new_bytes());
    put_file(p, std::string(500, 'x'));
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(save(p).ok);
    EXPECT_EQ(read_text(p), new_bytes()) << "a longer old file leaves no tail";
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "keeps the old file's permissions";
    EXPECT_EQ(entries(), 1);
}

// The temporary file's name fits wherever the file's own name fits.
TEST_F(ReplaceFile, NamesUpToTheLongestTheFileSystemTakes) {
    for (std::size_t length : {1u, 8u, 248u, 249u, 252u, 255u}) {
        const std::string p = dir.file(std::string(length, 'n'));
        const base::ReplaceResult r = save(p);
        EXPECT_TRUE(r.ok) << length << ": " << r.reason;
        EXPECT_EQ(read_text(p), new_bytes()) << length;
        ::unlink(p.c_str());
    }
    EXPECT_FALSE(save(dir.file(std::string(256, 'n'))).ok);
    EXPECT_EQ(entries(), 0);
}

// A new file gets 0666 less the umask from the kernel, a replaced one keeps its mode;
// the process's umask is never set meanwhile.
TEST_F(ReplaceFile, LeavesTheUmaskAloneAndKeepsAnExistingMode) {
    const mode_t outer = ::umask(027);
    const int calls_before = g_umask_calls;
    ASSERT_TRUE(save(dir.file("new.twf")).ok);
    ASSERT_TRUE(save(dir.file("new.twf")).ok);
    put_file(dir.file("old.twf"), "old");
    ::chmod(dir.file("old.twf").c_str(), 0604);
    ASSERT_TRUE(save(dir.file("old.twf")).ok);
    EXPECT_EQ(g_umask_calls - calls_before, 0) << "the save set the umask";
    EXPECT_EQ(::umask(outer), 027u);
    struct stat st {};
    ::stat(dir.file("new.twf").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ::stat(dir.file("old.twf").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << "wider than the umask, and kept";
}

// Only a regular file, or a link to one, is replaced; anything else is left as it was
// and the reason names what stands there.
TEST_F(ReplaceFile, RefusesToReplaceWhatIsNotARegularFile) {
    struct Case {
        std::string name;
        const char* reason;
    };
    std::vector<Case> cases;
    ::mkdir(dir.file("folder.twf").c_str(), 0700);
    cases.push_back({"folder.twf", "the name is a folder, not a file"});
    ASSERT_EQ(::mkfifo(dir.file("fifo.twf").c_str(), 0600), 0);
    cases.push_back({"fifo.twf", "the name is a FIFO, not a file"});
    // A device of our own: a test that got this wrong must not replace /dev/null.
    if (::mknod(dir.file("null.twf").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({"null.twf", "the name is a device, not a file"});
    ::symlink("fifo.twf", dir.file("to-fifo.twf").c_str());
    cases.push_back({"to-fifo.twf", "the name is a symbolic link to a FIFO, not to a file"});
    ::symlink("folder.twf", dir.file("to-folder.twf").c_str());
    cases.push_back({"to-folder.twf", "the name is a symbolic link to a folder, not to a file"});
    ::symlink("missing/x.twf", dir.file("nowhere.twf").c_str());
    cases.push_back({"nowhere.twf", "cannot create the file the link points to: No such file"});

    const int before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat was {};
        ASSERT_EQ(::lstat(dir.file(c.name).c_str(), &was), 0);
        const base::ReplaceResult r = save(dir.file(c.name));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason.rfind(c.reason, 0), 0u) << r.reason;
        // What the reason says, for the window to word it, says the same.
        EXPECT_NE(r.why, base::ReplaceResult::Why::None);
        EXPECT_EQ(base::replace_reason(r), r.reason);
        struct stat now {};
        ASSERT_EQ(::lstat(dir.file(c.name).c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino) << "replaced";
        EXPECT_EQ(now.st_mode, was.st_mode);
    }
    EXPECT_EQ(entries(), before) << "a temporary file left behind";
}

// A link to nothing: its file is made where it points, as a plain open would make it,
// and the link stays a link.
TEST_F(ReplaceFile, ThroughADanglingLinkMakesItsFile) {
    ::mkdir(dir.file("real").c_str(), 0755);
    ASSERT_EQ(::symlink("real/made.twf", dir.file("link.twf").c_str()), 0);
    const mode_t outer = ::umask(022);
    const base::ReplaceResult r = save(dir.file("link.twf"));
    ::umask(outer);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(read_text(dir.file("real/made.twf")), new_bytes());
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("link.twf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(dir.file("real/made.twf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Saved again, the file is there now and is replaced whole.
    ASSERT_TRUE(save(dir.file("link.twf")).ok);
    ASSERT_EQ(::lstat(dir.file("link.twf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text(dir.file("real/made.twf")), new_bytes());
}

// A file its owner made read-only is refused as a plain open for writing would
// refuse it.  Root may write it (a plain open would let root), so the refusal is tried
// as the file's non-root owner, in a child when the test runs as root.
TEST_F(ReplaceFile, AReadOnlyFileIsRefusedAsPermissionDenied) {
    const std::string sub = dir.file("mine");
    ::mkdir(sub.c_str(), 0755);
    const std::string p = sub + "/ro.twf";
    put_file(p, "read-only old profile");
    ::chmod(p.c_str(), 0444);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(sub.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const base::ReplaceResult r = save(p);
        ::_exit(r.ok ? 1 : (r.reason == "cannot write to it: Permission denied" ? 0 : 2));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_text(p), "read-only old profile");
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(sub))
        (void)e, ++n;
    EXPECT_EQ(n, 1);

    if (root) {
        // As a plain open would for root: replaced, still read-only and still nobody's.
        ASSERT_TRUE(save(p).ok);
        EXPECT_EQ(read_text(p), new_bytes());
        ::stat(p.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(st.st_uid, 65534u);
    }
}

TEST_F(ReplaceFile, ThroughASymlinkUpdatesTheFileItPointsTo) {
    const std::string target = dir.file("real.twf");
    put_file(target, "old");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link.twf").c_str()), 0);
    ASSERT_TRUE(save(dir.file("link.twf")).ok);
    EXPECT_EQ(read_text(target), new_bytes());
    struct stat st {};
    ::lstat(dir.file("link.twf").c_str(), &st);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ReplaceFile, AFolderInTheWayFailsAndIsLeftAlone) {
    ::mkdir(dir.file("x.twf").c_str(), 0700);
    const base::ReplaceResult r = save(dir.file("x.twf"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("folder"), std::string::npos) << r.reason;
    EXPECT_EQ(entries(), 1);
}

// A folder the user may not write: a file the user may write is written in place
// (mode, owner and inode kept), one the user may not write stays byte for byte.  As
// root the permission bits do not stop a write, so the save runs in a child that is
// nobody.
TEST_F(ReplaceFile, AReadOnlyFolderWritesInPlaceOrKeepsTheOldFile) {
    const std::string sub = dir.file("ro");
    ::mkdir(sub.c_str(), 0755);
    const std::string writable = sub + "/writable.twf", locked = sub + "/locked.twf";
    put_file(writable, "old profile, longer than the new one: " + std::string(100, 'x'));
    put_file(locked, "precious old profile");
    ::chmod(writable.c_str(), 0646);
    ::chmod(locked.c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(::stat(writable.c_str(), &before), 0);
    ::chmod(sub.c_str(), 0555);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const base::ReplaceResult in_place = save(writable);
        const base::ReplaceResult refused = save(locked);
        if (!in_place.ok)
            ::_exit(4);
        ::_exit(refused.ok ? 1
                           : (refused.reason == "cannot write to it: Permission denied" ? 0 : 2));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(sub.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_text(writable), new_bytes()) << "no tail of the longer old file";
    struct stat after {};
    ASSERT_EQ(::stat(writable.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(read_text(locked), "precious old profile");
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(sub))
        (void)e, ++n;
    EXPECT_EQ(n, 2);
}

// The file stays what it was where a rename would change it: its other names see the
// new bytes, its owner and group stay another user's.  Elsewhere the rename stays (a
// new inode), and every way keeps the mode.
TEST_F(ReplaceFile, HardLinksOwnerAndGroupAreKeptByWritingInPlace) {
    struct stat st {};
    const std::string a = dir.file("a.twf"), b = dir.file("b.twf");
    put_file(a, std::string(40, 'o'));
    ::chmod(a.c_str(), 0640);
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    const ino_t linked = st.st_ino;
    ASSERT_TRUE(save(a).ok);
    EXPECT_EQ(read_text(b), new_bytes()) << "the other name kept the old bytes";
    ASSERT_EQ(::stat(b.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, linked);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string own = dir.file("own.twf");
    put_file(own, "old");
    ::chmod(own.c_str(), 0604);
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    const ino_t own_before = st.st_ino;
    ASSERT_TRUE(save(own).ok);
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, own_before) << "a file of one name and the saver's own is renamed over";
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(entries(), 3);

    const SecondUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    const Case cases[] = {
        {"another user's file", other.uid(), other.gid(), 0664},
        {"another group's file", ::geteuid(), other.gid(), 0660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = dir.file(std::string(c.what) + ".twf");
        put_file(p, "old bytes of the other user's profile, longer than 33");
        ASSERT_EQ(::chown(p.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
        struct stat was {};
        ASSERT_EQ(::stat(p.c_str(), &was), 0);
        const base::ReplaceResult r = save(p);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(read_text(p), new_bytes());
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, was.st_ino);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode, was.st_mode);
    }
    EXPECT_EQ(entries(), 5) << "a temporary file left behind";
}

// Links another user planted in a shared sticky folder (as /tmp) are not followed,
// dangling or not; the user's own links, links of the folder's owner and links in
// folders that are not shared are followed as before.  The test makes a second user
// to own the planted links; the saver is the test's own user.
TEST_F(ReplaceFile, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    const SecondUser other;
    if (!other.available())
        GTEST_SKIP() << other.why();
    const std::string shared = dir.file("shared"), theirs = dir.file("theirs-shared"),
                      open_folder = dir.file("open"), mine = dir.file("mine"),
                      secret = dir.file("secret");
    for (const auto& [folder, mode] :
         {std::pair{shared, 01777}, std::pair{theirs, 01777}, std::pair{open_folder, 0777},
          std::pair{mine, 0755}, std::pair{secret, 0700}}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    ASSERT_EQ(::chown(theirs.c_str(), other.uid(), other.gid()), 0);
    const std::string victim = secret + "/victim.twf";
    auto plant = [&](const std::string& target, const std::string& link, bool theirs_link) {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
        if (theirs_link) {
            ASSERT_EQ(::lchown(link.c_str(), other.uid(), other.gid()), 0);
        }
    };
    struct Case {
        const char* what;
        std::string link;
        std::string target; // what the link points to
        bool followed;
        std::string reason = {};
        std::string lands = {}; // the file the links lead to, when not target
        const std::string& file() const { return lands.empty() ? target : lands; }
    };
    const std::string refusal = "refusing to follow a link another user owns in a shared folder";
    std::vector<Case> cases = {
        {"their link in a shared folder", shared + "/to-victim.twf", victim, false,
         refusal + "; nothing was written"},
        {"their dangling link in a shared folder", shared + "/to-new.twf", secret + "/new.twf",
         false, refusal + "; nothing was written"},
        {"my link to their link", mine + "/mine-to-theirs.twf", shared + "/to-victim.twf", false,
         refusal + " (" + shared + "/to-victim.twf); nothing was written", victim},
        {"my link in a shared folder", shared + "/mine.twf", victim, true},
        {"their link in their own shared folder", theirs + "/theirs.twf", victim, true},
        {"their link in a folder that is not sticky", open_folder + "/theirs.twf", victim, true},
        {"their link in my folder", mine + "/theirs.twf", victim, true},
        {"their dangling link in my folder", mine + "/theirs-new.twf", secret + "/made.twf", true},
    };
    plant(victim, cases[0].link, true);
    plant(cases[1].target, cases[1].link, true);
    plant(cases[2].target, cases[2].link, false);
    plant(victim, cases[3].link, false);
    plant(victim, cases[4].link, true);
    plant(victim, cases[5].link, true);
    plant(victim, cases[6].link, true);
    plant(cases[7].target, cases[7].link, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = "the user's own file";
        if (c.file() == victim)
            put_file(victim, before);
        const base::ReplaceResult r = save(c.link);
        struct stat st {};
        ASSERT_EQ(::lstat(c.link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
        if (c.followed) {
            EXPECT_TRUE(r.ok) << r.reason;
            EXPECT_EQ(read_text(c.file()), new_bytes());
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
        if (c.file() == victim)
            EXPECT_EQ(read_text(victim), before);
        else
            EXPECT_NE(::access(c.file().c_str(), F_OK), 0) << "made where their link points";
    }
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(secret))
        (void)e, ++n;
    EXPECT_EQ(n, 2) << "the victim and the file made through a link in my folder, no other";
}

} // namespace
} // namespace tonewell::test
