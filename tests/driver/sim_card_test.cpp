/*
 * Tests a simulated sound card whose state lives in a file, so several handles or processes that
 * open the same path work on one card. One fixture opens cards by explicit path in a fresh
 * temporary folder and covers values, refusals, injected faults, the journal, reset and the files
 * that open must refuse. A second fixture drives the environment variables that pick the default
 * path. Calls report failure as a negative errno, while a failed open gives null and a message
 * that the tests search for a telling phrase.
 */
#include "driver/elements.h"
#include "driver/sim_card.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

using tonewell::test::TempDir;

class SimCardTest : public ::testing::Test {
  protected:
    // EXPECT is used because gtest's fatal ASSERT macros work only in functions returning void. A
    // failed open is therefore recorded, but the caller still gets a null pointer.
    std::unique_ptr<SimCard> open_card() {
        std::string error;
        auto card = SimCard::open_path(path, &error);
        EXPECT_TRUE(card) << error;
        return card;
    }
    // Opens p expecting a failure and hands back the message, so a caller can check why the open
    // was refused and not just that it was.
    std::string refusal(const std::string& p) {
        std::string error;
        EXPECT_FALSE(SimCard::open_path(p, &error));
        return error;
    }
    TempDir dir;
    // Members are initialised in declaration order, so dir must stay above path, whose initialiser
    // calls it.
    std::string path = dir.file("card");
};

TEST_F(SimCardTest, StartsWithTheInitialValuesAndOneCard) {
    auto card = open_card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->cards(), 1);
    for (const ElementInfo& e : elements())
        for (int ch = 0; ch < e.channels; ++ch)
            EXPECT_EQ(card->get(e.id, ch), e.initial[ch]) << e.name << " ch " << ch;
    EXPECT_TRUE(card->journal().empty());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SimCardTest, WritesAreSeenThroughAnotherOpenOfTheSameFile) {
    auto a = open_card();
    auto b = open_card();
    // put takes id, value, channel, while get takes id, channel. Swapped arguments would still
    // compile, as they are plain integers.
    EXPECT_EQ(a->put(14, 20, 0), 0);
    EXPECT_EQ(b->get(14, 0), 20);
    EXPECT_EQ(b->put(1, 64, 1), 0);
    EXPECT_EQ(a->get(1, 1), 64);
    // The write to channel 1 must leave channel 0 at its initial 48.
    EXPECT_EQ(a->get(1, 0), 48);
}

// The order here is id, channel, value, which differs from the argument order of put.
struct BadAccess {
    int32_t id, channel, value;
};

TEST_F(SimCardTest, BadIdsChannelsAndValuesAreRefusedAndChangeNothing) {
    auto card = open_card();
    const BadAccess cases[] = {
        {0, 0, 1},  {16, 0, 1}, {-1, 0, 1},                          // unknown ids
        {14, 1, 1}, {15, 1, 1}, {13, 1, 0},  {1, 2, 1},  {1, -1, 1}, // missing channels
        {1, 0, 65}, {1, 0, -1}, {6, 0, 13},  {8, 1, 32}, {5, 0, 3},  // out of range
        {2, 0, 2},  {13, 0, 2}, {15, 0, -1},
    };
    for (const BadAccess& c : cases) {
        EXPECT_EQ(card->put(c.id, c.value, c.channel), -EINVAL) << c.id << "/" << c.channel;
        const ElementInfo* e = find_element(c.id);
        // Only a bad id or channel makes the read fail too. {14, 1, 1} names a second channel that
        // element 14 lacks, so get is refused; {1, 0, 65} has a bad value only, so get is not
        // checked here.
        if (!e || c.channel < 0 || c.channel >= e->channels) {
            EXPECT_EQ(card->get(c.id, c.channel), -EINVAL) << c.id << "/" << c.channel;
        }
    }
    for (const ElementInfo& e : elements())
        for (int ch = 0; ch < e.channels; ++ch)
            EXPECT_EQ(card->get(e.id, ch), e.initial[ch]) << e.name;
    const auto log = card->journal();
    // Refused writes are journalled as well, one entry for each of the 16 cases.
    ASSERT_EQ(log.size(), std::size(cases));
    for (const JournalEntry& j : log)
        EXPECT_EQ(j.result, -EINVAL);
}

TEST_F(SimCardTest, FailingWritesAndReadsRunOutAfterTheirCount) {
    auto card = open_card();
    // The count is used up by attempts: the writes of 10 and 11 fail, and 12 is the first to land.
    card->fail_writes(2);
    EXPECT_EQ(card->put(14, 10, 0), -EIO);
    EXPECT_EQ(card->put(14, 11, 0), -EIO);
    EXPECT_EQ(card->get(14, 0), 52) << "a failed write changes nothing";
    EXPECT_EQ(card->put(14, 12, 0), 0);
    card->fail_reads(1);
    EXPECT_EQ(card->get(14, 0), -EIO);
    EXPECT_EQ(card->get(14, 0), 12);

    const auto log = card->journal();
    // Three entries for three puts: reads, even the failed one, leave no trace in the journal.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].result, -EIO);
    EXPECT_EQ(log[1].result, -EIO);
    EXPECT_EQ(log[2].result, 0);
    EXPECT_EQ(log[2].value, 12);
}

TEST_F(SimCardTest, JournalKeepsTheLast256AttemptsInOrder) {
    auto card = open_card();
    // i % 65 stays within 0 to 64, the range of element 1, and i % 2 alternates its two channels.
    for (int i = 0; i < 300; ++i)
        card->put(1, i % 65, i % 2);
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 256u);
    // 300 attempts less the 256 kept drop numbers 1 to 44, so the oldest left is 45.
    EXPECT_EQ(log.front().seq, 45u);
    EXPECT_EQ(log.back().seq, 300u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Numbering starts at 1, so the entry with seq s came from loop step s - 1. The oldest,
        // seq 45, is step 44: value 44 on channel 0.
        const int n = static_cast<int>(log[i].seq) - 1;
        EXPECT_EQ(log[i].value, n % 65);
        EXPECT_EQ(log[i].channel, n % 2);
    }
    card->clear_journal();
    EXPECT_TRUE(card->journal().empty());
    card->put(1, 3, 0);
    ASSERT_EQ(card->journal().size(), 1u);
    // Clearing also restarts the numbering, rather than going on from 301.
    EXPECT_EQ(card->journal()[0].seq, 1u);
}

TEST_F(SimCardTest, ResetRestoresValuesAndClearsFaultsAndJournal) {
    auto card = open_card();
    card->put(3, 1, 0);
    card->set_cards(2);
    card->fail_writes(5);
    card->fail_reads(5);
    card->reset();
    EXPECT_EQ(card->cards(), 1);
    // This read would give -EIO if reset had left the read faults pending; likewise the put below
    // for write faults.
    EXPECT_EQ(card->get(3, 0), 40);
    EXPECT_EQ(card->put(3, 2, 0), 0);
    // Just the put after the reset is counted; the one before it is gone.
    EXPECT_EQ(card->journal().size(), 1u);
}

// Processes that start at once on a card that does not exist yet all get the same,
// fully initialised card; their writes to their own channels are all kept.
TEST_F(SimCardTest, ProcessesCreatingAndWritingAtOnceShareOneCard) {
    constexpr int kProcesses = 6;
    constexpr int kWrites = 400;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        // The child leaves through _exit, which skips destructors, exit handlers and the flushing
        // of stdio buffers copied from the parent. Code 10 means the open failed, 11 a write.
        if (pid == 0) {
            std::string error;
            auto card = SimCard::open_path(path, &error);
            if (!card)
                ::_exit(10);
            // Stereo elements whose range takes 0 to 12.
            static const int32_t ids[] = {1, 3, 6, 8, 10, 12};
            // The bound is inclusive, so a child makes 401 writes, the last with i = 400.
            for (int i = 0; i <= kWrites; ++i)
                if (card->put(ids[p], i % 13, i % 2) != 0)
                    ::_exit(11);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The raw wait status is printed on failure; on Linux an exit code of 10 shows as 2560.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto card = open_card();
    for (int32_t id : {1, 3, 6, 8, 10, 12}) {
        // Even steps write channel 0 and odd ones channel 1. The last are 400 and 399, which leave
        // 400 % 13 = 10 and 399 % 13 = 9.
        EXPECT_EQ(card->get(id, 0), kWrites % 13) << id;
        EXPECT_EQ(card->get(id, 1), (kWrites - 1) % 13) << id;
    }
    // Untouched elements kept their initial values: nobody reset a card another made.
    EXPECT_EQ(card->get(14, 0), 52);
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 256u);
    // Gapless numbers show that writes racing from six processes neither shared a number nor lost
    // an entry.
    for (std::size_t i = 1; i < log.size(); ++i)
        EXPECT_EQ(log[i].seq, log[i - 1].seq + 1);
}

TEST_F(SimCardTest, RefusesFilesThatAreNotItsCardAndLeavesThemAlone) {
    const std::string small = dir.file("small");
    std::ofstream(small) << "hello";
    EXPECT_NE(refusal(small).find("wrong size"), std::string::npos);

    auto card = open_card();
    // This empties the unique_ptr and so closes the card; card->reset() would instead restore its
    // values.
    card.reset();
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string other = dir.file("other");
    std::string damaged = bytes;
    // Changing one byte keeps the length right, so the refusal has to come from the magic and not
    // from the size check.
    damaged[0] = 'X';
    std::ofstream(other, std::ios::binary) << damaged;
    EXPECT_NE(refusal(other).find("bad magic"), std::string::npos);
    std::ifstream in(other, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged) << "never reset";

    EXPECT_NE(refusal(dir.path()).find(dir.path()), std::string::npos) << "a folder";
}

// Another program cutting the file short must not take its users down with it.
TEST_F(SimCardTest, AFileCutShortUnderAnOpenCardReadsAsADeviceGone) {
    auto card = open_card();
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(card->get(14, 0), -ENODEV);
    EXPECT_EQ(card->put(14, 3, 0), -ENODEV);
    EXPECT_EQ(card->cards(), 0);
    EXPECT_TRUE(card->journal().empty());
    // Neither call returns anything to check here; the refusal below shows that they did not
    // restore the file's size.
    card->reset();
    card->set_cards(1);
    EXPECT_NE(refusal(path).find("wrong size"), std::string::npos) << "not grown back";
}

TEST_F(SimCardTest, RefusesASymlinkedCardFile) {
    // The returned card is dropped at once; the call is made for the file it creates.
    open_card();
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_NE(refusal(link).find("symbolic link"), std::string::npos);
}

TEST_F(SimCardTest, RefusesACardFileOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    open_card();
    // The test runs as root here, so any id but 0 makes the file someone else's.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_NE(refusal(path).find("another user"), std::string::npos);
}

// The default place: $XDG_RUNTIME_DIR/tonewell/sim-card, with a folder of our own.
class DefaultPathTest : public ::testing::Test {
  protected:
    // TONEWELL_SIM_CARD takes precedence over the runtime folder, so a value inherited from the
    // caller's environment would bypass the path under test.
    void SetUp() override {
        ::unsetenv("TONEWELL_SIM_CARD");
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    TempDir dir;
};

TEST_F(DefaultPathTest, CreatesAPrivateFolderUnderTheRuntimeDir) {
    EXPECT_EQ(sim_card_path(), dir.path() + "/tonewell/sim-card");
    std::string error;
    auto card = SimCard::open(&error);
    ASSERT_TRUE(card) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/tonewell").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DefaultPathTest, RefusesASymlinkedFolder) {
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() + "/tonewell").c_str()), 0);
    std::string error;
    EXPECT_FALSE(SimCard::open(&error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // The refusal must come before anything is created through the link.
    EXPECT_FALSE(::access((elsewhere.path() + "/sim-card").c_str(), F_OK) == 0);
}

TEST_F(DefaultPathTest, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string folder = dir.path() + "/tonewell";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(SimCard::open(&error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST_F(DefaultPathTest, FallsBackToAFolderPerUserUnderTmp) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // Only the path is computed; no card is opened, so the test leaves nothing in the real /tmp.
    EXPECT_EQ(sim_card_path(), "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card");
    ::setenv("TONEWELL_SIM_CARD", "/somewhere/card", 1);
    // The variable names the card file itself, with no folder or file name added.
    EXPECT_EQ(sim_card_path(), "/somewhere/card");
    ::unsetenv("TONEWELL_SIM_CARD");
}

} // namespace
} // namespace tonewell::driver
