#include "profile/profile_file.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>

namespace tonewell::profile {
namespace {

using tonewell::test::TempDir;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string valid_bytes() {
    std::string b = "TWF\x1b";
    for (int i = 4; i < 33; ++i)
        b += static_cast<char>(i * 7);
    return b;
}

struct BadFile {
    const char* what;
    std::string bytes;
    ReadStatus status;
    const char* reason;
};

TEST(ReadProfileFile, RefusesFilesThatAreNotWholeProfiles) {
    std::vector<BadFile> cases = {
        {"empty", "", ReadStatus::TooShort, "too short: 0 of 33 bytes"},
        {"signature only", "TWF\x1b", ReadStatus::TooShort, "too short: 4 of 33 bytes"},
        {"one byte short", valid_bytes().substr(0, 32), ReadStatus::TooShort,
         "too short: 32 of 33 bytes"},
        {"short and wrong", "TW", ReadStatus::TooShort, "too short: 2 of 33 bytes"},
    };
    for (int i = 0; i < 4; ++i) {
        std::string b = valid_bytes();
        b[i] ^= 0x20;
        cases.push_back({"signature byte", b, ReadStatus::BadSignature,
                         "not a Tonewell profile (bad signature)"});
    }
    for (int n = 5; n < 32; n += 9)
        cases.push_back({"short", valid_bytes().substr(0, n), ReadStatus::TooShort, "too short"});

    TempDir dir;
    for (const BadFile& c : cases) {
        put_file(dir.file("p"), c.bytes);
        const ReadResult r = read_profile_file(dir.file("p"));
        EXPECT_EQ(r.status, c.status) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(r.reason.rfind(c.reason, 0), 0u) << c.what << ": " << r.reason;
    }
}

TEST(ReadProfileFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ::mkdir(dir.file("folder").c_str(), 0700);
    const std::pair<std::string, ReadStatus> cases[] = {
        {dir.file("missing"), ReadStatus::CannotOpen},
        {dir.file("folder"), ReadStatus::NotRegular},
        {dir.file("fifo"), ReadStatus::NotRegular}, // a read here would wait for a writer
        {"/dev/zero", ReadStatus::NotRegular},
    };
    for (const auto& [path, status] : cases) {
        const ReadResult r = read_profile_file(path);
        EXPECT_EQ(r.status, status) << path;
        EXPECT_FALSE(r.reason.empty());
    }
    EXPECT_EQ(read_profile_file(dir.file("missing")).reason,
              "cannot open: No such file or directory");
}

TEST(ReadProfileFile, TakesTheFirst33BytesOfALongerFile) {
    TempDir dir;
    put_file(dir.file("p"), valid_bytes() + std::string(100000, '\xff'));
    const ReadResult r = read_profile_file(dir.file("p"));
    ASSERT_EQ(r.status, ReadStatus::Ok) << r.reason;
    EXPECT_EQ(std::string(r.record.begin(), r.record.end()), valid_bytes());
}

class WriteProfileFile : public ::testing::Test {
  protected:
    Record record() {
        Record r = blank_record();
        r[kMasterLevel] = 42;
        return r;
    }
    std::string record_bytes() {
        Record r = record();
        return {r.begin(), r.end()};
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

TEST_F(WriteProfileFile, WritesOrReplacesTheWhole33Bytes) {
    const std::string p = dir.file("a.twf");
    ASSERT_TRUE(write_profile_file(p, record()).ok);
    EXPECT_EQ(bytes_of(p), record_bytes());
    put_file(p, std::string(500, 'x'));
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(write_profile_file(p, record()).ok);
    EXPECT_EQ(bytes_of(p), record_bytes()) << "a longer old file leaves no tail";
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "keeps the old file's permissions";
    EXPECT_EQ(entries(), 1);
}

TEST_F(WriteProfileFile, ThroughASymlinkUpdatesTheFileItPointsTo) {
    const std::string target = dir.file("real.twf");
    put_file(target, "old");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link.twf").c_str()), 0);
    ASSERT_TRUE(write_profile_file(dir.file("link.twf"), record()).ok);
    EXPECT_EQ(bytes_of(target), record_bytes());
    struct stat st {};
    ::lstat(dir.file("link.twf").c_str(), &st);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(WriteProfileFile, AFolderInTheWayFailsAndIsLeftAlone) {
    ::mkdir(dir.file("x.twf").c_str(), 0700);
    const WriteResult r = write_profile_file(dir.file("x.twf"), record());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("folder"), std::string::npos) << r.reason;
    EXPECT_EQ(entries(), 1);
}

// A folder the user may not write: the old profile stays byte for byte.  As root the
// permission bits do not stop a write, so the save runs in a child that is nobody.
TEST_F(WriteProfileFile, AReadOnlyFolderFailsAndKeepsTheOldFile) {
    const std::string sub = dir.file("ro");
    ::mkdir(sub.c_str(), 0755);
    const std::string p = sub + "/keep.twf";
    put_file(p, "precious old profile");
    ::chmod(p.c_str(), 0666);
    ::chmod(sub.c_str(), 0555);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const WriteResult r = write_profile_file(p, record());
        ::_exit(r.ok ? 1 : (r.reason.find("Permission denied") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(sub.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(bytes_of(p), "precious old profile");
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(sub))
        (void)e, ++n;
    EXPECT_EQ(n, 1);
}

} // namespace
} // namespace tonewell::profile
