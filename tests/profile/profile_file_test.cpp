/*
 * Checks that a profile is read only from a regular file that starts with the signature and holds
 * at least 33 bytes, and that saving one replaces the whole file or hands back a reason. The tests
 * build their contents as byte strings, put them on disk in a temporary folder and compare what
 * comes back byte for byte. Each test makes its own folder, so none depends on another having run.
 */
#include "profile/profile_file.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::profile {
namespace {

using tonewell::test::read_text;
using tonewell::test::TempDir;

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller reads them; a file already there is cut to nothing first.
void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Four signature bytes, then 29 that differ from each other: byte 4 is 28 and byte 32 is 224, so a
// shifted or missing byte shows in a comparison.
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
    // "TW" lacks both length and signature and must be reported as too short: the length decides
    // first.
    std::vector<BadFile> cases = {
        {"empty", "", ReadStatus::TooShort, "too short: 0 of 33 bytes"},
        {"signature only", "TWF\x1b", ReadStatus::TooShort, "too short: 4 of 33 bytes"},
        {"one byte short", valid_bytes().substr(0, 32), ReadStatus::TooShort,
         "too short: 32 of 33 bytes"},
        {"short and wrong", "TW", ReadStatus::TooShort, "too short: 2 of 33 bytes"},
    };
    // Flipping one bit keeps the length at 33, so the signature alone is wrong; 'T' becomes 't',
    // which also rules out a match that ignores case.
    for (int i = 0; i < 4; ++i) {
        std::string b = valid_bytes();
        b[i] ^= 0x20;
        cases.push_back({"signature byte", b, ReadStatus::BadSignature,
                         "not a Tonewell profile (bad signature)"});
    }
    // Lengths 5, 14 and 23: the signature is whole but the record is not.
    for (int n = 5; n < 32; n += 9)
        cases.push_back({"short", valid_bytes().substr(0, n), ReadStatus::TooShort, "too short"});

    TempDir dir;
    for (const BadFile& c : cases) {
        put_file(dir.file("p"), c.bytes);
        const ReadResult r = read_profile_file(dir.file("p"));
        EXPECT_EQ(r.status, c.status) << c.what << " (" << c.bytes.size() << " bytes)";
        // rfind from position 0 matches only at the start, so "too short" also accepts a reason
        // that goes on with the byte counts.
        EXPECT_EQ(r.reason.rfind(c.reason, 0), 0u) << c.what << ": " << r.reason;
        if (c.status == ReadStatus::TooShort) {
            EXPECT_EQ(r.bytes, c.bytes.size()) << c.what;
        }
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
    // What the reason says, for the window to word it.
    EXPECT_EQ(read_profile_file(dir.file("missing")).error, ENOENT);
    // Both are NotRegular; the mode is what tells a folder from a pipe.
    EXPECT_TRUE(S_ISDIR(read_profile_file(dir.file("folder")).mode));
    EXPECT_TRUE(S_ISFIFO(read_profile_file(dir.file("fifo")).mode));
}

TEST(ReadProfileFile, TakesTheFirst33BytesOfALongerFile) {
    TempDir dir;
    // The tail is 0xff, a value valid_bytes() never holds, so a byte taken from it would show.
    put_file(dir.file("p"), valid_bytes() + std::string(100000, '\xff'));
    const ReadResult r = read_profile_file(dir.file("p"));
    ASSERT_EQ(r.status, ReadStatus::Ok) << r.reason;
    EXPECT_EQ(std::string(r.record.begin(), r.record.end()), valid_bytes());
}

// The record is saved through base::replace_file (tests/base/replace_file_test.cpp):
// its 33 bytes whole, and the reason handed back when the save is refused.
TEST(WriteProfileFile, WritesTheWholeRecordOrSaysWhyNot) {
    TempDir dir;
    Record record = blank_record();
    record[kMasterLevel] = 42;
    const std::string p = dir.file("a.twf");
    // The old file is longer than the record, so any of its 500 bytes left behind would fail the
    // comparison.
    put_file(p, std::string(500, 'x'));
    ASSERT_TRUE(write_profile_file(p, record).ok);
    EXPECT_EQ(read_text(p), std::string(record.begin(), record.end()));
    ::mkdir(dir.file("folder.twf").c_str(), 0700);
    const WriteResult r = write_profile_file(dir.file("folder.twf"), record);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "the name is a folder, not a file; nothing was replaced");
}

} // namespace
} // namespace tonewell::profile
