/*
 * Exercises SimCard on real card files in a temporary folder, checking returned codes, stored
 * values, the journal and at times the raw bytes. Values, journal, pending faults and the card
 * count live in the file, so a change made through one handle or process shows in another, and
 * several tests fork to prove it. put() and get() name an element by its numid, from 1, while
 * read(), write() and Batch take its place in elements(), from 0: numid 14 is place 13. Failures
 * come back as negative errno values.
 */
#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_source.h"
#include "tests/support/run_process.h"
#include "tests/support/sim_card_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tonewell::driver {
namespace {

using tonewell::test::read_text;
using tonewell::test::TempDir;

TEST_F(SimCardTest, StartsWithTheInitialValuesAndOneCard) {
    auto card = open_card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->cards(), 1);
    for (const ElementInfo& e : default_card_elements())
        for (int ch = 0; ch < e.channels; ++ch)
            EXPECT_EQ(card->get(e.id, ch), e.initial[ch]) << e.name << " ch " << ch;
    EXPECT_TRUE(card->journal().empty());
    // The mask drops the file type bits of st_mode and leaves the permissions, which must let the
    // owner alone read and write a new card.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Two handles stand on one file, and neither is reopened between a write and the other's read, so
// this fails if a handle keeps values of its own. The last check shows that setting channel 1
// leaves channel 0 at its initial 48.
TEST_F(SimCardTest, WritesAreSeenThroughAnotherOpenOfTheSameFile) {
    auto a = open_card();
    auto b = open_card();
    EXPECT_EQ(a->put(14, 20, 0), 0);
    EXPECT_EQ(b->get(14, 0), 20);
    EXPECT_EQ(b->put(1, 64, 1), 0);
    EXPECT_EQ(a->get(1, 1), 64);
    EXPECT_EQ(a->get(1, 0), 48);
}

// One refused access. The fields run id, channel, value, but put() takes id, value, channel, so
// {1, 0, 65} is the value 65 for channel 0 of element 1.
struct BadAccess {
    int32_t id, channel, value;
};

// A refused put() changes no value but still leaves a journal entry, even for an id no element
// has. That is why the journal must be exactly as long as the case table.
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
        // A value out of range on a channel that exists is refused only when written; reading that
        // channel still works. So get() is expected to fail only where the id is unknown (no
        // element found) or the channel is missing.
        const ElementInfo* e = default_card_element(c.id);
        if (!e || c.channel < 0 || c.channel >= e->channels) {
            EXPECT_EQ(card->get(c.id, c.channel), -EINVAL) << c.id << "/" << c.channel;
        }
    }
    for (const ElementInfo& e : default_card_elements())
        for (int ch = 0; ch < e.channels; ++ch)
            EXPECT_EQ(card->get(e.id, ch), e.initial[ch]) << e.name;
    const auto log = card->journal();
    ASSERT_EQ(log.size(), std::size(cases));
    for (const JournalEntry& j : log)
        EXPECT_EQ(j.result, -EINVAL);
}

// Faults count down one per call and then stop. A failed write is still journaled, with -EIO as
// its result, while reads leave no entry: three puts and three gets make three entries.
TEST_F(SimCardTest, FailingWritesAndReadsRunOutAfterTheirCount) {
    auto card = open_card();
    card->fail_writes(2);
    EXPECT_EQ(card->put(14, 10, 0), -EIO);
    EXPECT_EQ(card->put(14, 11, 0), -EIO);
    EXPECT_EQ(card->get(14, 0), 52) << "a failed write changes nothing";
    EXPECT_EQ(card->put(14, 12, 0), 0);
    card->fail_reads(1);
    EXPECT_EQ(card->get(14, 0), -EIO);
    EXPECT_EQ(card->get(14, 0), 12);

    const auto log = card->journal();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].result, -EIO);
    EXPECT_EQ(log[1].result, -EIO);
    EXPECT_EQ(log[2].result, 0);
    EXPECT_EQ(log[2].value, 12);
}

// A batch's reads and writes under one hold of the lock give what the same calls give
// one by one, faults and refusals included, and leave the same values and journal; a
// batch that journals more than the journal holds keeps its last 256 entries.
TEST_F(SimCardTest, ABatchIsTheSameCallsOneByOne) {
    struct Call {
        bool write;
        std::size_t at;
        int64_t left, right;
    };
    const Call calls[] = {{true, 0, 10, 20}, {false, 0, 0, 0}, {true, 0, 70, 20}, // out of range
                          {true, 5, 3, 4},   {false, 5, 0, 0}, {true, 13, 40, 0},
                          {false, 13, 0, 0}, {true, 99, 1, 1}, {false, 2, 0, 0}};
    // Plays the same calls on a card, one by one or through a batch, and returns each result as
    // text. Reads add the first value they got, so a difference in the value shows as well as one
    // in the code. The faults are set before the batch takes the lock.
    const auto run = [&](SimCard& card, bool batched) {
        card.fail_writes(1);
        card.fail_reads(1);
        std::vector<std::string> said;
        std::optional<SimCard::Batch> batch;
        if (batched)
            batch.emplace(card);
        for (const Call& c : calls) {
            // The buffer is filled afresh for each call, so what an earlier read stored cannot
            // leak into the text of a later call that fails.
            int64_t v[kMaxChannels] = {c.left, c.right};
            const uint64_t both = 0b11;
            const int r = !c.write ? (batch ? batch->read(c.at, v) : card.read(c.at, v))
                          : batch  ? batch->write(c.at, std::span<const int64_t>(v, 2), both)
                                   : card.write(c.at, std::span<const int64_t>(v, 2), both);
            said.push_back(std::to_string(r) + (c.write ? "" : " " + std::to_string(v[0])));
        }
        return said;
    };
    // The two runs need a card file each: on a shared one the second would start from the values
    // and journal the first left behind.
    std::string error;
    auto one_by_one = SimCard::open_path(dir.file("one"), &error);
    ASSERT_TRUE(one_by_one) << error;
    auto batched = open_card();
    const std::vector<std::string> expected = run(*one_by_one, false);
    EXPECT_EQ(run(*batched, true), expected);
    EXPECT_EQ(expected.front(), std::to_string(-EIO)) << "the write fault taken first";
    const auto entries = [](SimCard& card) {
        std::vector<std::string> out;
        for (const JournalEntry& e : card.journal())
            out.push_back(std::to_string(e.id) + " " + std::to_string(e.channel) + " " +
                          std::to_string(e.value) + " " + std::to_string(e.result));
        return out;
    };
    EXPECT_EQ(entries(*batched), entries(*one_by_one));
    // Channel 1 is asked for on one-channel elements too; there both cards must give the same
    // refusal.
    for (int32_t numid = 1; numid <= 15; ++numid)
        for (int32_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ(batched->get(numid, ch), one_by_one->get(numid, ch)) << numid << " " << ch;

    {
        // The batch lives in its own block so that its hold of the lock ends before journal() is
        // called.
        SimCard::Batch batch(*batched);
        // Each write sets two channels and so makes two entries, 300 in all. The last 256 come
        // from 128 writes, i = 22 to 149, so the oldest kept value is 22 and the newest is 150 %
        // 65 = 20.
        for (int64_t i = 0; i < 150; ++i) {
            const int64_t v[2] = {i % 65, (i + 1) % 65};
            ASSERT_EQ(batch.write(0, v, 0b11), 0);
        }
    }
    const std::vector<JournalEntry> log = batched->journal();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kJournalCapacity));
    EXPECT_EQ(log.back().value, 150 % 65);
    EXPECT_EQ(log.front().value, (149 - 127) % 65) << "the oldest of the last 256";
    for (std::size_t i = 1; i < log.size(); ++i)
        ASSERT_EQ(log[i].seq, log[i - 1].seq + 1);
}

// Entries are numbered from 1, so 300 attempts leave numbers 45 to 300 once the first 44 are
// dropped. Entry seq came from loop step seq - 1, which gives back the value and channel it must
// hold: entry 45 has value 44 on channel 0.
TEST_F(SimCardTest, JournalKeepsTheLast256AttemptsInOrder) {
    auto card = open_card();
    for (int i = 0; i < 300; ++i)
        card->put(1, i % 65, i % 2);
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 256u);
    EXPECT_EQ(log.front().seq, 45u);
    EXPECT_EQ(log.back().seq, 300u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const int n = static_cast<int>(log[i].seq) - 1;
        EXPECT_EQ(log[i].value, n % 65);
        EXPECT_EQ(log[i].channel, n % 2);
    }
    // Clearing also starts the numbering again: the next attempt is number 1, not 301.
    card->clear_journal();
    EXPECT_TRUE(card->journal().empty());
    card->put(1, 3, 0);
    ASSERT_EQ(card->journal().size(), 1u);
    EXPECT_EQ(card->journal()[0].seq, 1u);
}

TEST_F(SimCardTest, ResetRestoresValuesAndClearsFaultsAndJournal) {
    auto card = open_card();
    card->put(3, 1, 0);
    card->set_cards(2);
    card->fail_writes(5);
    card->fail_reads(5);
    // Everything set above must be gone at once. Were a fault still pending, the get() or put()
    // below would return -EIO; were the journal kept, it would hold more than the one put() made
    // after the reset, which itself adds no entry.
    card->reset();
    EXPECT_EQ(card->cards(), 1);
    EXPECT_EQ(card->get(3, 0), 40);
    EXPECT_EQ(card->put(3, 2, 0), 0);
    EXPECT_EQ(card->journal().size(), 1u);
}

// Processes that start at once on a card that does not exist yet all get the same,
// fully initialised card; their writes to their own channels are all kept.
TEST_F(SimCardTest, ProcessesCreatingAndWritingAtOnceShareOneCard) {
    constexpr int kProcesses = 6;
    constexpr int kWrites = 400;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The children are forked before this process opens the card, so they race to create it.
        // They leave through _exit(), which keeps them from running on into the parent's tests and
        // exit handlers, and report by status: 10 for a failed open, 11 for a failed put.
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string error;
            auto card = SimCard::open_path(path, &error);
            if (!card)
                ::_exit(10);
            // Stereo elements whose range takes 0 to 12.
            static const int32_t ids[] = {1, 3, 6, 8, 10, 12};
            // The loop includes kWrites, so the last even step, 400, leaves 400 % 13 = 10 on
            // channel 0 and the last odd step, 399, leaves 9 on channel 1. The checks below rely
            // on kWrites being even.
            for (int i = 0; i <= kWrites; ++i)
                if (card->put(ids[p], i % 13, i % 2) != 0)
                    ::_exit(11);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Every child is waited for before the values are checked, since a writer still at work could
    // change them.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto card = open_card();
    for (int32_t id : {1, 3, 6, 8, 10, 12}) {
        EXPECT_EQ(card->get(id, 0), kWrites % 13) << id;
        EXPECT_EQ(card->get(id, 1), (kWrites - 1) % 13) << id;
    }
    // Untouched elements kept their initial values: nobody reset a card another made.
    EXPECT_EQ(card->get(14, 0), 52);
    // The six children made 6 * 401 = 2406 attempts between them. Numbers without a gap or repeat
    // in the kept 256 show that no two processes took the same number or lost an entry.
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 256u);
    for (std::size_t i = 1; i < log.size(); ++i)
        EXPECT_EQ(log[i].seq, log[i - 1].seq + 1);
}

TEST_F(SimCardTest, RefusesFilesThatAreNotItsCardAndLeavesThemAlone) {
    const std::string small = dir.file("small");
    std::ofstream(small) << "hello";
    EXPECT_NE(refusal(small).find("wrong size"), std::string::npos);

    auto card = open_card();
    // With a dot this closes the handle; card->reset() would instead restore the card's initial
    // values. The file stays and is the good copy that each damaged one below is made from.
    card.reset();
    const std::string bytes = read_text(path);
    const std::string other = dir.file("other");
    std::string damaged = bytes;
    damaged[0] = 'X';
    std::ofstream(other, std::ios::binary) << damaged;
    EXPECT_NE(refusal(other).find("bad magic"), std::string::npos);
    EXPECT_EQ(read_text(other), damaged) << "never reset";

    EXPECT_NE(refusal(dir.path()).find(dir.path()), std::string::npos) << "a folder";

    const std::string old = dir.file("old");
    for (const char version : {'1', '2'}) {
        // The eighth byte is the format digit. With only that changed the file is known as a card
        // of another version, while a wrong first byte, as above, makes it no card at all.
        std::string old_card = bytes;
        old_card[7] = version; // TWLSIM02: the format before dB scales
        std::ofstream(old, std::ios::binary | std::ios::trunc) << old_card;
        EXPECT_NE(refusal(old).find("another Tonewell version"), std::string::npos);
        EXPECT_EQ(read_text(old), old_card) << "never reset";
    }

    // Element 1 claiming 99 channels: its slots would run into the next element's.
    const std::string damaged_table = dir.file("table");
    // The element table starts after a 64-byte header, and the channel count is at byte 52 of an
    // element's entry, so this hits the first element.
    std::string table = bytes;
    table[64 + 52] = 99;
    std::ofstream(damaged_table, std::ios::binary) << table;
    EXPECT_NE(refusal(damaged_table).find("damaged element table"), std::string::npos);
}

// Opened for looking only: values and the journal read, every change fails with EBADF
// and changes nothing.  A pending read fault is taken through a writable open where
// the user may write the card, else the read fails and leaves it to a writer.
TEST_F(SimCardTest, AReadOnlyCardReadsAndRefusesEveryChange) {
    auto writer = open_card();
    ASSERT_EQ(writer->put(14, 20, 0), 0);
    std::string error;
    auto card = SimCard::open_path(path, &error, SimCard::Missing::Fail, SimCard::Access::ReadOnly);
    ASSERT_TRUE(card) << error;
    EXPECT_EQ(card->get(14, 0), 20);
    EXPECT_EQ(card->journal().size(), 1u);
    // The whole file is compared, so a refused change may not leave a journal entry or a pending
    // fault behind either.
    const std::string before = read_text(path);
    EXPECT_EQ(card->put(14, 3, 0), -EBADF);
    const int64_t values[2] = {1, 1};
    EXPECT_EQ(card->write(0, values, 3), -EBADF);
    EXPECT_EQ(card->set_cards(2), -EBADF);
    EXPECT_EQ(card->fail_writes(1), -EBADF);
    EXPECT_EQ(card->clear_journal(), -EBADF);
    EXPECT_EQ(read_text(path), before);

    // The fault is stored in the file by the writer and met by the read-only handle. It was set
    // for one read, so the second read succeeding shows that the first used it up.
    ASSERT_EQ(writer->fail_reads(1), 0);
    EXPECT_EQ(card->get(14, 0), -EIO);
    EXPECT_EQ(card->get(14, 0), 20) << "the fault was taken";

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the card to a user who may only read it";
    // The checks from here on need a card that its reader owns but cannot write: a file of another
    // user is refused on opening, so the file is given to the child's user, and mode 0400 then
    // takes write access away.
    const std::string folder = dir.file("theirs"), theirs = folder + "/card";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(SimCard::open_path(theirs, &error)) << error;
    ASSERT_TRUE(SimCard::open_path(theirs, &error)->fail_reads(1) == 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0400), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to be changed first, since after setuid() the process no longer has the
        // right to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        auto looker =
            SimCard::open_path(theirs, nullptr, SimCard::Missing::Fail, SimCard::Access::ReadOnly);
        if (!looker)
            ::_exit(4);
        // One fault is pending, yet both reads must fail: this user cannot write the file, so the
        // count cannot go down.
        const int first = looker->get(14, 0), second = looker->get(14, 0);
        ::_exit(first == -EIO && second == -EIO ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Back to this process's user and to a writable mode, or the open below would be refused as
    // another user's file.
    ASSERT_EQ(::chown(theirs.c_str(), ::getuid(), ::getgid()), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    auto owner = SimCard::open_path(theirs, &error);
    ASSERT_TRUE(owner) << error;
    EXPECT_EQ(owner->get(14, 0), -EIO) << "the fault stayed for a writer";
    EXPECT_EQ(owner->get(14, 0), 52);
}

// Another program cutting the file short must not take its users down with it.
TEST_F(SimCardTest, AFileCutShortUnderAnOpenCardReadsAsADeviceGone) {
    auto card = open_card();
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(card->get(14, 0), -ENODEV);
    EXPECT_EQ(card->put(14, 3, 0), -ENODEV);
    // cards() and journal() have no error code to give, so a card gone looks like no cards and an
    // empty journal. read_journal() is the call that tells this from a journal that is really
    // empty.
    EXPECT_EQ(card->cards(), 0);
    EXPECT_TRUE(card->journal().empty());
    EXPECT_EQ(card->set_cards(1), -ENODEV);
    EXPECT_EQ(card->fail_writes(1), -ENODEV);
    EXPECT_EQ(card->clear_journal(), -ENODEV);
    std::vector<JournalEntry> journal;
    EXPECT_EQ(card->read_journal(journal), -ENODEV);
    EXPECT_NE(refusal(path).find("wrong size"), std::string::npos) << "not grown back";
}

TEST_F(SimCardTest, RefusesASymlinkedCardFile) {
    // The handle is dropped at once but the file stays. The link thus points to a good card, and
    // the refusal can only be about the link.
    open_card();
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_NE(refusal(link).find("symbolic link"), std::string::npos);
}

TEST_F(SimCardTest, RefusesACardFileOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    open_card();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_NE(refusal(path).find("another user"), std::string::npos);
}

TEST_F(SimCardTest, TheDefaultCardIsTheControlTableWithNumidsAsControlIds) {
    auto card = open_card();
    ASSERT_TRUE(card);
    const auto& list = card->elements();
    ASSERT_EQ(list.size(), default_card_elements().size());
    for (const ElementInfo& info : default_card_elements()) {
        // Numids start at 1 and the list at 0, so id 1 is list[0] and the choice between "Mic" and
        // "Line", id 13, is list[12].
        const Element& e = list[static_cast<std::size_t>(info.id - 1)];
        EXPECT_EQ(e.numid, static_cast<uint32_t>(info.id));
        EXPECT_EQ(e.name, info.name);
        EXPECT_EQ(e.index, info.index);
        EXPECT_EQ(e.kind, info.kind);
        EXPECT_EQ(e.channels, info.channels);
        EXPECT_EQ(e.min, info.min);
        EXPECT_EQ(e.max, info.max);
        int64_t values[kMaxChannels] = {};
        ASSERT_EQ(card->read(static_cast<std::size_t>(info.id - 1), values), 0);
        for (int ch = 0; ch < info.channels; ++ch)
            EXPECT_EQ(values[ch], info.initial[ch]) << info.name;
    }
    EXPECT_EQ(list[12].items, (std::vector<std::string>{"Mic", "Line"}));
}

// A whole-element write journals the channels it was meant to set, and a refused one
// changes no channel.
TEST_F(SimCardTest, ElementWritesJournalTheChangedChannelsOnly) {
    auto card = open_card();
    const int64_t both[] = {10, 20};
    // Bit n of the mask stands for channel n. With 0b10 only the 20 is written and journaled; the
    // 10 at the front is not used, and channel 0 reads 10 because that was its value before.
    EXPECT_EQ(card->write(0, both, 0b10), 0);
    EXPECT_EQ(card->get(1, 0), 10);
    EXPECT_EQ(card->get(1, 1), 20);
    const int64_t out_of_range[] = {30, 65};
    EXPECT_EQ(card->write(0, out_of_range, 0b11), -EINVAL);
    card->fail_writes(1);
    const int64_t fine[] = {1, 2};
    EXPECT_EQ(card->write(0, fine, 0b01), -EIO);
    EXPECT_EQ(card->get(1, 0), 10);
    EXPECT_EQ(card->get(1, 1), 20);
    // Neither this call nor the next is journaled, unlike a put() to an unknown id. The four
    // entries are one from the first write, two from the one out of range (30 and 65, the limit
    // being 64) and one from the failed write.
    EXPECT_EQ(card->write(99, fine, 1), -EINVAL);
    EXPECT_EQ(card->write(13, std::span<const int64_t>(), 1), -EINVAL) << "too few values";
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].channel, 1);
    EXPECT_EQ(log[0].value, 20);
    EXPECT_EQ(log[1].value, 30);
    EXPECT_EQ(log[2].value, 65);
    EXPECT_EQ(log[2].result, -EINVAL);
    EXPECT_EQ(log[3].result, -EIO);
}

// Uses EXPECT because ASSERT macros can only stand in functions returning void. A listing that
// does not parse fails the test but still returns the rows read.
std::vector<CardRow> listing_rows(const std::string& file) {
    const CardListing l = parse_card_listing(read_text(file));
    EXPECT_TRUE(l.ok()) << file << ":" << l.error_line << ": " << l.error;
    return l.rows;
}

const std::string kCards = TONEWELL_SOURCE_DIR "/tests/data/cards/";

// Every listing's card holds its elements as the listing has them, numbered from 1,
// and takes every value its ranges allow at both ends.
TEST_F(SimCardTest, ACardFromEachListingHoldsItsElementsAndValues) {
    int listings = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCards)) {
        if (entry.path().extension() != ".txt")
            continue;
        ++listings;
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<CardRow> rows = listing_rows(entry.path());
        std::string error;
        // The same path is used for each listing, so create() also has to replace the card of the
        // round before.
        ASSERT_TRUE(SimCard::create(path, rows, &error)) << error;
        auto card = open_card();
        ASSERT_TRUE(card);
        ASSERT_EQ(card->elements().size(), rows.size());
        for (std::size_t at = 0; at < rows.size(); ++at) {
            const Element& want = rows[at].element;
            const Element& got = card->elements()[at];
            // Numids follow the order of the rows, whatever numbering a listing's elements carry.
            EXPECT_EQ(got.numid, at + 1);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.index, want.index);
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.channels, want.channels);
            EXPECT_EQ(got.min, want.min);
            EXPECT_EQ(got.max, want.max);
            EXPECT_EQ(got.step, want.step);
            EXPECT_EQ(got.items, want.items);
            std::vector<int64_t> values(static_cast<std::size_t>(got.channels));
            ASSERT_EQ(card->read(at, values), 0);
            EXPECT_EQ(values, rows[at].values) << got.name;
            // Writes the lowest value to all channels, then the highest. The mask has all 64 bits
            // set, more than the element has channels, and the write must still succeed.
            for (int64_t end : {got.min, got.max}) {
                std::vector<int64_t> ends(values.size(), end);
                ASSERT_EQ(card->write(at, ends, ~uint64_t{0}), 0) << got.name;
                ASSERT_EQ(card->read(at, values), 0);
                EXPECT_EQ(values, ends) << got.name;
            }
        }
        EXPECT_EQ(card->cards(), 1);
    }
    // Without a lower bound the test would pass having checked nothing if the folder held no
    // listings.
    EXPECT_GE(listings, 14);
}

TEST_F(SimCardTest, TheJournalIsInTheCardsOwnUnits) {
    const std::vector<CardRow> rows = listing_rows(kCards + "17-bcm2835-rpi-2012.txt");
    std::string error;
    ASSERT_TRUE(SimCard::create(path, rows, &error)) << error;
    auto card = open_card();
    ASSERT_EQ(card->elements()[0].name, "PCM Playback Volume");
    const int64_t low[] = {-10239};
    EXPECT_EQ(card->write(0, low, 1), 0);
    // One below the lowest value. The journal must show -10240 as it was asked for, not pulled up
    // to the limit, while the element stays at -10239.
    const int64_t below[] = {-10240};
    EXPECT_EQ(card->write(0, below, 1), -EINVAL);
    int64_t now[1];
    ASSERT_EQ(card->read(0, now), 0);
    EXPECT_EQ(now[0], -10239);
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, 1);
    EXPECT_EQ(log[0].value, -10239);
    EXPECT_EQ(log[0].result, 0);
    EXPECT_EQ(log[1].value, -10240);
    EXPECT_EQ(log[1].result, -EINVAL);
}

TEST_F(SimCardTest, RowsACardCannotHoldAreRefusedAndTheCardStays) {
    auto card = open_card();
    std::vector<CardRow> rows = default_card_rows();
    // A name of 44 characters is too long for a card. The message counts elements from 1, so
    // rows[3] is "element 4".
    rows[3].element.name = std::string(44, 'x');
    std::string error;
    EXPECT_FALSE(card->reset_to(rows, &error));
    EXPECT_NE(error.find("element 4"), std::string::npos) << error;
    rows = default_card_rows();
    // 2 to the power of 32 is beyond what 32 bits hold. create() must refuse it before touching
    // the file at path, which the checks on the open card confirm: its file is still in place and
    // its value still 48.
    rows[0].element.max = int64_t{1} << 32;
    EXPECT_FALSE(SimCard::create(path, rows, &error));
    EXPECT_NE(error.find("32 bits"), std::string::npos) << error;
    EXPECT_TRUE(card->still_at_path());
    EXPECT_EQ(card->get(1, 0), 48);
}

// A law with its stretch left at 0 to 0, for a scale that has just one. Scales made of several
// laws give each its stretch of values, as "Master Playback Volume" does with 0 to 1 and 2 to 63.
DbPart db_law(DbLaw law, int32_t min, int32_t max, int32_t step = 0, bool mute = false) {
    return {0, 0, law, min, max, step, mute};
}

// The dB laws of a card of every kind: a card's file holds them, and a file whose laws
// are damaged is refused.
TEST_F(SimCardTest, ElementsKeepTheirDbScalesInTheCardsFile) {
    const auto integer = [](const char* name, int64_t min, int64_t max, DbScale db) {
        CardRow row;
        row.element.name = name;
        row.element.channels = 2;
        row.element.min = min;
        row.element.max = max;
        row.element.db = std::move(db);
        row.values = {min, max};
        return row;
    };
    CardRow sw;
    sw.element.name = "Master Playback Switch";
    sw.element.kind = ElementKind::Boolean;
    sw.element.max = 1;
    sw.values = {1};
    std::vector<CardRow> rows = {
        integer("PCM Playback Volume", -10239, 400, {{db_law(DbLaw::Scale, -10239, 0, 1, true)}}),
        sw,
        integer("Front Playback Volume", 0, 255, {{db_law(DbLaw::MinMax, -5850, 1950)}}),
        integer("Line Playback Volume", 0, 31, {}),
        integer("Speaker Playback Volume", 0, 100, {{db_law(DbLaw::MinMaxMute, -4000, 600)}}),
        integer("Headphone Playback Volume", 0, 100, {{db_law(DbLaw::Linear, -9999999, 0)}}),
        integer("Master Playback Volume", 0, 63,
                {{DbPart{0, 1, DbLaw::Scale, -6000, 0, 1000, true},
                  DbPart{2, 63, DbLaw::MinMax, -5000, 0, 0, false}},
                 true}),
    };
    std::string error;
    ASSERT_TRUE(SimCard::create(path, rows, &error)) << error;
    auto card = open_card();
    ASSERT_TRUE(card);
    ASSERT_EQ(card->elements().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(card->elements()[i].db, rows[i].element.db) << rows[i].element.name;
    // The element values are stored behind the laws, so a wrong count of laws would misplace them.
    // The last element is written as it has two laws.
    const int64_t both[] = {0, 63};
    EXPECT_EQ(card->write(6, both, 0b11), 0) << "values after the laws";
    card.reset();

    const std::string bytes = read_text(path);
    // After the header and the seven 88-byte descriptors (no items), the laws, 24 bytes
    // each: stretch, law, mute, a reserved pair, min, max, step.
    const std::size_t laws_at = 64 + rows.size() * 88;
    // Each case changes one byte of a good file. Six laws are stored: one each for PCM, Front,
    // Speaker and Headphone, then two for Master, so laws_at + 5 * 24 is Master's second and its
    // stretch becomes 2 to 0. The switch has none, so the third element's first law is number 1,
    // not 5.
    const struct {
        const char* what;
        std::size_t at;
        char byte;
    } damages[] = {
        {"an unknown law", laws_at + 8, 9},
        {"a mute flag of 2", laws_at + 9, 2},
        {"the reserved bytes", laws_at + 10, 1},
        {"a step beyond 16 bits", laws_at + 22, 1},
        {"a law of the stretch upside down", laws_at + 5 * 24 + 4, 0},
        {"a switch's law count", 64 + 88 + 84, 1},
        {"the first law of the third element", 64 + 2 * 88 + 80, 5},
        {"an element not ranged", 64 + 6 * 88 + 86, 0},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        std::string damaged = bytes;
        damaged[d.at] = d.byte;
        const std::string other = dir.file("damaged");
        std::ofstream(other, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_NE(refusal(other).find("damaged element table"), std::string::npos);
    }

    CardRow on_switch = sw;
    on_switch.element.db = {{db_law(DbLaw::Scale, -600, 0, 300)}};
    EXPECT_NE(card_row_problem(on_switch).find("not an integer"), std::string::npos);
    CardRow steep = rows[0];
    // One more than 16 bits can hold, so the row is refused before a file is made, just as the
    // damaged step byte is refused on opening.
    steep.element.db.parts[0].step = 65536;
    EXPECT_NE(card_row_problem(steep), "");
    EXPECT_FALSE(SimCard::create(path, std::span(&steep, 1), &error));
}

// Writers in other processes move a wide, signed element through values whose bytes
// all differ while this process reads it: every read is one of the written values.
TEST_F(SimCardTest, ReadsNeverSeeATornValueWhileOtherProcessesWrite) {
    CardRow row;
    row.element = {0, "Level", 0, ElementKind::Integer, 2, -65536, 65536, 1, {}, {}};
    row.values = {0, 0};
    std::string error;
    ASSERT_TRUE(SimCard::create(path, std::span(&row, 1), &error)) << error;
    // Mixing the bytes of two of these values mostly gives a number not in the list: 256 with the
    // low byte of 255 is 511. The list includes the initial 0, so a read before the first write is
    // not counted as torn.
    static const int64_t kWritten[] = {0, 65536, -65536, -1, 255, 256, 65535, -256, 21845, -21846};
    const std::set<int64_t> written(std::begin(kWritten), std::end(kWritten));
    constexpr int kWriters = 3;
    constexpr int kWrites = 20000;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto card = SimCard::open_path(path, nullptr);
            if (!card)
                ::_exit(10);
            // Odd steps write both channels in one call, even steps put one channel: channel 1
            // when i divides by 4, else channel 0. The factor 7 makes the two channels step
            // through the list differently.
            for (int i = 0; i < kWrites; ++i) {
                const int64_t a = kWritten[(i + w) % std::size(kWritten)];
                const int64_t b = kWritten[(i * 7 + w) % std::size(kWritten)];
                const int64_t both[] = {a, b};
                const int r = i % 2 ? card->write(0, both, 0b11)
                                    : card->put(1, static_cast<int32_t>(a), i % 4 == 0);
                if (r != 0)
                    ::_exit(11);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    auto card = open_card();
    ASSERT_TRUE(card);
    int reads = 0, torn = 0, failed = 0;
    std::size_t running = writers.size();
    while (running > 0) {
        for (int i = 0; i < 200; ++i) {
            int64_t values[2];
            if (card->read(0, values) != 0) {
                ++failed;
                continue;
            }
            ++reads;
            // Each channel is judged alone: one that is not a written value counts as torn, but a
            // pair from two different writes does not.
            torn += !written.count(values[0]) + !written.count(values[1]);
        }
        // With WNOHANG, waitpid() returns 0 only while the child still runs; it gives the pid once
        // it has ended and -1 after that. The sum is therefore the number of writers left, and
        // reading goes on until it is 0.
        running = 0;
        for (pid_t pid : writers)
            running += ::waitpid(pid, nullptr, WNOHANG) == 0;
    }
    for (pid_t pid : writers)
        ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(failed, 0);
    EXPECT_GT(reads, 1000);
    const auto log = card->journal();
    ASSERT_EQ(log.size(), 256u);
    for (const JournalEntry& j : log)
        EXPECT_TRUE(written.count(j.value)) << j.value;
}

// A slot whose two halves disagree is what a torn read looks like: never taken for a
// value, also not after the retries.
TEST_F(SimCardTest, ASlotWhoseHalvesDisagreeIsNeverReadAsAValue) {
    auto card = open_card();
    uint64_t live_at = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The header holds, at byte 48, the file position of the block the values are read from. The
    // slot is changed through the file itself, behind the open card, which must notice it at its
    // next read.
    ASSERT_EQ(::pread(fd, &live_at, sizeof live_at, 48), 8);
    const uint64_t torn = 40; // the value 40, complement 0
    ASSERT_EQ(::pwrite(fd, &torn, sizeof torn, static_cast<off_t>(live_at + 32 + 8)), 8);
    ::close(fd);
    int64_t values[2];
    EXPECT_EQ(card->read(0, values), -EIO);
    EXPECT_EQ(card->get(1, 0), -EIO);
    EXPECT_EQ(card->get(2, 0), 1) << "other elements read as before";
    // Writing both channels afresh makes the element readable again, so one bad slot does not
    // spoil the card for good.
    const int64_t fresh[] = {7, 8};
    EXPECT_EQ(card->write(0, fresh, 0b11), 0);
    EXPECT_EQ(card->get(1, 1), 8);
}

} // namespace
} // namespace tonewell::driver
