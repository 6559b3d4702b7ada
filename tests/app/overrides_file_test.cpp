// Whatever stands at the overrides file's name, every program that reads it goes on:
// the restore, tonewell-card and the window neither block on a FIFO nor fill memory from
// a device or a huge file.  What cannot be read is one line, under the program's own
// name, and no overrides; the card's journal and the files are the witnesses.

#include "tests/support/card_journal.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::test {
namespace {

// Far above what any of the programs holds, far below a whole /dev/zero or a file of
// 239 MB read whole.
constexpr long kMemoryBoundKb = 256 * 1024;

std::string profile() {
    std::string b = "TWF\x1b";
    b.append(29, '\x01');
    return b;
}

// What stands at a path, for before and after.
std::string what_stands(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "nothing";
    std::string kind = S_ISLNK(st.st_mode)    ? "link"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISDIR(st.st_mode)  ? "folder"
                                              : "file";
    return kind + " " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size);
}

class OverridesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir(dir.file("config").c_str(), 0700);
        ::mkdir(dir.file("config/tonewell").c_str(), 0700);
        std::ofstream(dir.file("p.twf"), std::ios::binary) << profile();
        ASSERT_EQ(run("tonewell-card", {"reset"}).status, 0);
    }
    ProcessResult run(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), bin_path(program));
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", "sim"},
                 {"TONEWELL_SIM_CARD", dir.file("card")},
                 {"XDG_CONFIG_HOME", dir.file("config")}};
        o.timeout_ms = 20000; // a program that blocks is killed, and fails below
        return run_process(args, o);
    }
    std::vector<JournalWrite> journal() {
        return parse_card_log(run("tonewell-card", {"log"}).out);
    }

    TempDir dir;
    const std::string file = dir.file("config/tonewell/controls");
};

struct Unreadable {
    const char* what;
    void (*make)(const std::string& path);
    const char* why; // after "PATH: "
};

const Unreadable kUnreadable[] = {
    {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "is a FIFO, not a regular file"},
    {"a link to /dev/zero",
     [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
     "is a device, not a regular file"},
    {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
     "is a folder, not a regular file"},
    {"one byte too many",
     [](const std::string& p) {
         std::ofstream(p) << std::string(64 * 1024 - 13, '#') << "\nfront = none\n";
     },
     "is 65537 bytes, more than the 65536 an overrides file may have"},
    {"239 MB, sparse",
     [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, 239'000'000), 0);
         ::close(fd);
     },
     "is 239000000 bytes, more than the 65536 an overrides file may have"},
};

TEST_F(OverridesFile, WhatCannotBeReadIsOneLineAndNoOverrides) {
    for (const Unreadable& c : kUnreadable) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("rm -rf '" + file + "'").c_str()), 0);
        c.make(file);
        const std::string before = what_stands(file);
        ASSERT_EQ(run("tonewell-card", {"log", "--clear"}).status, 0);
        const std::string line = file + ": " + c.why + "; overrides ignored\n";

        const ProcessResult apply = run("tonewell", {dir.file("p.twf")});
        EXPECT_EQ(apply.status, 0) << apply.err;
        EXPECT_EQ(apply.err, "tonewell: " + line);
        EXPECT_LT(apply.max_rss_kb, kMemoryBoundKb);
        const std::vector<JournalWrite> writes = journal();
        EXPECT_EQ(writes.size(), 25u) << "every control as without overrides";
        for (const JournalWrite& w : writes)
            EXPECT_EQ(w.result, 0) << w;

        const ProcessResult map = run("tonewell-card", {"map"});
        EXPECT_EQ(map.status, 0) << map.err;
        EXPECT_EQ(map.err, "tonewell-card: " + line);
        EXPECT_LT(map.max_rss_kb, kMemoryBoundKb);
        EXPECT_NE(map.out.find("front            1  numid=1 'Front Playback Volume'"),
                  std::string::npos)
            << map.out;

        EXPECT_EQ(what_stands(file), before);
    }
}

// A file of exactly the most an overrides file may have is read whole, to its last line.
TEST_F(OverridesFile, AFileOfTheMostItMayHaveIsRead) {
    const std::string last = "\nfront = none\n";
    std::ofstream(file) << std::string(64 * 1024 - last.size(), '#') << last;
    ASSERT_EQ(what_stands(file), "file 65536");
    const ProcessResult apply = run("tonewell", {dir.file("p.twf")});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.err,
              "tonewell: " + dir.file("p.twf") + ": applied; the card has no Front level\n");
    for (const JournalWrite& w : journal())
        EXPECT_NE(w.id, 1) << "Front was written";
}

// Two lines naming one element: the second is refused with its number, so that no
// write lands on the element another control uses.
TEST_F(OverridesFile, ASecondLineNamingAnElementIsRefused) {
    std::ofstream(file)
        << "master = Front Playback Volume\n# then\nfront = Front Playback Volume\n";
    std::string bytes = profile();
    bytes[4] = 40, bytes[5] = 44, bytes[19] = 10; // Front 40, 44; Master 10
    std::ofstream(dir.file("p.twf"), std::ios::binary) << bytes;
    const ProcessResult apply = run("tonewell", {dir.file("p.twf")});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.err, "tonewell: " + file +
                             ":3: 'Front Playback Volume' is master's already (line 1); line "
                             "ignored\n"
                             "tonewell: " +
                             dir.file("p.twf") + ": applied; the card has no Front\n");
    // Front, left to the usual lookup, finds its element taken (and its switch, Master's
    // now) and has none: element 1 takes Master's level alone.
    int on_front_element = 0;
    for (const JournalWrite& w : journal())
        if (w.id == 1) {
            ++on_front_element;
            EXPECT_EQ(w.value, 10) << w;
        }
    EXPECT_GT(on_front_element, 0);
    EXPECT_EQ(run("tonewell-card", {"get", "14", "0"}).out, "10\n");
}

// Every mode of the command line says the file's bad lines, each once and before its own
// line: the apply, the apply that waits for the card, the check and the hold.
TEST_F(OverridesFile, EveryModeSaysEachBadLineOnce) {
    std::ofstream(file) << "nonsense\nvolume = Master Playback Volume\n";
    const std::string said = "tonewell: " + file +
                             ":1: no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL "
                             "= none); line ignored\n"
                             "tonewell: " +
                             file +
                             ":2: unknown control 'volume' (known: master, master-switch, "
                             "front, front-switch, hphone, hphone-switch, beep, beep-switch, "
                             "record1, record1-switch, record2, record2-switch, mic-boost, "
                             "input-source); line ignored\n";
    const struct {
        const char* mode;
        std::vector<std::string> args;
    } modes[] = {
        {"plain", {dir.file("p.twf")}},
        {"--wait", {"--wait", "1", dir.file("p.twf")}},
        {"--check", {"--check", dir.file("p.twf")}},
        {"--hold", {"--hold", "0.2", dir.file("p.twf")}},
        {"--master", {"--master", "up"}},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        const ProcessResult r = run("tonewell", m.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, said);
    }
}

} // namespace
} // namespace tonewell::test
