// Faults under a running window, and under the command-line apply: writes failing 1 to
// 5 times, reads failing, the card count changing, the card file removed, replaced or
// cut short.  Each has one clear behaviour, and none may crash or hang the program.

#include "driver/sim/card_layout.h"
#include "tests/support/card_file.h"
#include "tests/support/panel_world.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tonewell::test {
namespace {

constexpr int kEIO = -5;

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.id << "," << e.channel << "," << e.value << "," << e.result << "}";
}

std::string dump(const std::vector<Entry>& entries) {
    std::ostringstream os;
    for (const Entry& e : entries)
        os << e << " ";
    return os.str();
}

class WindowFault : public ::testing::Test {
  protected:
    // The panel open on a card whose Master is at `master`, its poller running.
    void open_at(int master = 20) {
        ASSERT_TRUE(w.card) << w.card_error;
        ASSERT_TRUE(w.x && w.x->ok()) << "Xvfb did not start";
        ASSERT_TRUE(w.open()) << "no window; stderr: " << w.panel_err();
        ASSERT_TRUE(w.follows(14, 0, master))
            << "the poller does not run; journal: " << dump(w.since(0))
            << "\nstderr: " << w.panel_err();
        ASSERT_TRUE(w.quiet());
    }
    // The window ends only when asked, cleanly, and without a sanitizer report.
    void expect_clean_end() {
        EXPECT_TRUE(w.panel.running())
            << "the window died, status " << w.panel.status() << "; stderr:\n"
            << w.panel_err();
        EXPECT_EQ(w.close(), 0);
        EXPECT_FALSE(has_sanitizer_report(w.panel_err())) << w.panel_err();
    }
    PanelWorld w;
};

// A user's change to Master meets N failing writes.  Up to 3 are retried away; at 4 the
// write is dropped and the next pass puts the card's value back on the slider (which
// writes it back, meeting the fifth failure if there is one).
class WindowWriteFailures : public WindowFault, public ::testing::WithParamInterface<int> {};

TEST_P(WindowWriteFailures, RetriedOrDroppedAndTheNextPassShowsTheCard) {
    const int n = GetParam();
    open_at(20);
    w.card->fail_writes(n);
    const uint64_t mark = w.last_seq();
    ASSERT_EQ(w.wheel("TrackBar1", 4), 0);
    const std::size_t want = n < 4 ? n + 1 : n == 4 ? 5 : 6;
    ASSERT_TRUE(PanelWorld::eventually([&] { return w.since(mark).size() >= want; }))
        << dump(w.since(mark));
    ASSERT_TRUE(w.quiet());

    const std::vector<Entry> got = w.since(mark);
    ASSERT_EQ(got.size(), want) << dump(got);
    const int moved = got[0].value;
    ASSERT_NE(moved, 20) << "the wheel did not move the slider";
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i].id == 14 && got[i].channel == 0) << dump(got);
    for (int i = 0; i < std::min(n, 4); ++i)
        EXPECT_TRUE(got[i].value == moved && got[i].result == kEIO) << dump(got);
    if (n < 4) {
        EXPECT_TRUE(got[n].value == moved && got[n].result == 0) << dump(got);
        EXPECT_EQ(w.card->get(14, 0), moved);
    } else {
        for (std::size_t i = 4; i < got.size(); ++i)
            EXPECT_EQ(got[i].value, 20) << "the pass after a dropped write: " << dump(got);
        EXPECT_EQ(got.back().result, 0);
        if (n == 5) {
            EXPECT_EQ(got[4].result, kEIO);
        }
        EXPECT_EQ(w.card->get(14, 0), 20);
    }
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Window, WindowWriteFailures, ::testing::Values(1, 2, 3, 4, 5));

// Failing reads move nothing and write nothing; once they pass, the window catches up.
TEST_F(WindowFault, FailingReadsWriteNothingAndThenTheWindowCatchesUp) {
    open_at(20);
    const uint64_t mark = w.last_seq();
    w.card->fail_reads(14 * 5); // five passes' worth
    ASSERT_TRUE(w.follows(14, 0, 45));
    ASSERT_TRUE(w.quiet());
    const std::vector<Entry> got = w.since(mark);
    ASSERT_EQ(got.size(), 2u) << "only the outside change and its write-back: " << dump(got);
    EXPECT_TRUE(got[1].id == 14 && got[1].value == 45 && got[1].result == 0) << dump(got);
    expect_clean_end();
}

// The poller starts only when the card says exactly one card at the window's start;
// later changes of the count change nothing.  The handlers write either way.
struct CardCount {
    int at_start;
    int later; // -1: unchanged
    bool follows;
};

std::ostream& operator<<(std::ostream& os, const CardCount& c) {
    os << c.at_start << "_cards";
    if (c.later >= 0)
        os << "_then_" << c.later;
    return os;
}

class WindowCardCount : public WindowFault, public ::testing::WithParamInterface<CardCount> {};

TEST_P(WindowCardCount, ThePollerRunsOnlyForOneCardAtStart) {
    const CardCount c = GetParam();
    ASSERT_TRUE(w.card) << w.card_error;
    w.card->set_cards(c.at_start);
    ASSERT_TRUE(w.open()) << "no window; stderr: " << w.panel_err();
    // A few passes on the count at start, and a few on the later one; none when the
    // panel has no poller.
    const PanelPasses passes = w.passes();
    ASSERT_TRUE(passes.settle(3)) << w.panel_err();
    if (c.later >= 0)
        w.card->set_cards(c.later);
    ASSERT_TRUE(passes.settle(2)) << w.panel_err();
    // An outside change: written back within a pass by a panel that follows the card,
    // never by one that does not, over ten passes had it a poller.
    const uint64_t before = w.last_seq();
    const auto written_back = [&] {
        int n = 0;
        for (const Entry& e : w.since(before))
            n += e.id == 14 && e.channel == 0 && e.value == 9;
        return n >= 2;
    };
    if (c.follows) {
        EXPECT_TRUE(w.follows(14, 0, 9)) << w.panel_err();
    } else {
        ASSERT_EQ(w.card->put(14, 9, 0), 0);
        ASSERT_TRUE(passes.settle(10)) << w.panel_err();
        EXPECT_FALSE(written_back()) << dump(w.since(before));
    }

    const uint64_t mark = w.last_seq();
    ASSERT_EQ(w.wheel("TrackBar1", 4), 0);
    EXPECT_TRUE(PanelWorld::eventually([&] {
        for (const Entry& e : w.since(mark))
            if (e.id == 14 && e.result == 0)
                return true;
        return false;
    })) << "the slider's handler wrote nothing";
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Window, WindowCardCount,
                         ::testing::Values(CardCount{0, -1, false}, CardCount{2, -1, false},
                                           CardCount{2, 1, false}, CardCount{1, 0, true},
                                           CardCount{1, 2, true}),
                         [](const auto& info) {
                             std::ostringstream os;
                             os << info.param;
                             return os.str();
                         });

// The card file taken away under the window.  Removed, the card is gone: the window
// keeps running and writes reach no file, until a card appears at the path again.
// Replaced by another file, the window follows the new card.  Cut short in place, the
// window must neither crash nor hang.
enum class Swap { Removed, ReplacedByRename, TruncatedInPlace };

std::string swap_text(Swap swap) {
    switch (swap) {
    case Swap::Removed:
        return "Removed";
    case Swap::ReplacedByRename:
        return "ReplacedByRename";
    case Swap::TruncatedInPlace:
        return "TruncatedInPlace";
    }
    return "?";
}

void PrintTo(Swap swap, std::ostream* os) {
    *os << swap_text(swap);
}

std::string swap_name(const ::testing::TestParamInfo<Swap>& info) {
    return swap_text(info.param);
}

class WindowCardFile : public WindowFault, public ::testing::WithParamInterface<Swap> {};

TEST_P(WindowCardFile, FollowsTheFileNeverCrashes) {
    const Swap swap = GetParam();
    open_at(20);
    const std::string path = w.card_path();
    if (swap == Swap::Removed) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    } else if (swap == Swap::ReplacedByRename) {
        std::string error;
        ASSERT_TRUE(driver::SimCard::open_path(path + ".new", &error)) << error;
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    } else {
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    }
    // Five passes on what is at the path now.
    const bool passed = w.passes().wait(5);
    ASSERT_TRUE(w.panel.running())
        << "the window died, status " << w.panel.status() << "; stderr:\n"
        << w.panel_err();
    ASSERT_TRUE(passed) << "no passes; stderr:\n" << w.panel_err();
    if (swap == Swap::TruncatedInPlace) {
        expect_clean_end();
        return;
    }

    if (swap == Swap::Removed) {
        // The deleted file is a card gone: a slider moved writes nothing into it.
        const uint64_t mark = w.last_seq();
        ASSERT_EQ(w.wheel("TrackBar1", 5), 0);
        ASSERT_TRUE(w.passes().wait(5)) << w.panel_err();
        EXPECT_TRUE(w.since(mark).empty()) << "the window wrote into a removed card file";
        std::string error;
        ASSERT_TRUE(driver::SimCard::open_path(path, &error)) << error; // a card again
    }

    // The card now at the path is the one the window follows and writes.
    std::string error;
    w.card = driver::SimCard::open_path(path, &error);
    ASSERT_TRUE(w.card) << error;
    EXPECT_TRUE(w.follows(14, 0, 41));
    const uint64_t mark = w.last_seq();
    ASSERT_EQ(w.wheel("TrackBar1", 5), 0);
    EXPECT_TRUE(PanelWorld::eventually([&] { return !w.since(mark).empty(); }));
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Window, WindowCardFile,
                         ::testing::Values(Swap::Removed, Swap::ReplacedByRename,
                                           Swap::TruncatedInPlace),
                         swap_name);

// --- the command-line apply -----------------------------------------------------------

class ApplyFault : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(w.card) << w.card_error;
        profile = w.dir.file("p.twf");
        std::string b = "TWF\x1b";
        b.append(29, '\0');
        b[4] = 30; // Front left, the first write
        b[5] = 31;
        std::ofstream(profile, std::ios::binary) << b;
    }
    int apply(std::map<std::string, std::string> env = {}) {
        ChildOptions o;
        o.env = w.env();
        for (const auto& [k, v] : env)
            o.env[k] = v;
        o.stderr_path = w.dir.file("apply.err");
        ::unlink(o.stderr_path.c_str());
        return run_to_end({bin_path("tonewell"), profile}, o);
    }
    std::string err() { return read_text(w.dir.file("apply.err")); }
    PanelWorld w{false};
    std::string profile;
};

// N failing writes: the first write takes them (the fifth falls on the second write);
// up to 3 are retried away, 4 drop the write and the status says so.
class ApplyWriteFailures : public ApplyFault, public ::testing::WithParamInterface<int> {};

TEST_P(ApplyWriteFailures, RetriedOrCountedAndTheRestAlwaysWritten) {
    const int n = GetParam();
    w.card->fail_writes(n);
    const uint64_t mark = w.last_seq();
    const int status = apply();
    const std::vector<Entry> got = w.since(mark);
    const int front_attempts = std::min(n + 1, 4);
    const int second_attempts = n == 5 ? 2 : 1;
    ASSERT_EQ(got.size(), static_cast<std::size_t>(front_attempts + second_attempts + 23))
        << dump(got);
    for (int i = 0; i < front_attempts; ++i)
        EXPECT_TRUE(got[i].id == 1 && got[i].channel == 0 && got[i].value == 30 &&
                    got[i].result == (i < n ? kEIO : 0))
            << dump(got);
    EXPECT_EQ(got[front_attempts].id, 1);
    EXPECT_EQ(got[front_attempts].channel, 1);
    EXPECT_EQ(got.back().result, 0);
    if (n < 4) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err(), "");
        EXPECT_EQ(w.card->get(1, 0), 30);
    } else {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err(), "tonewell: " + profile +
                             ": 1 of 25 writes failed (Front level: Input/output error)\n");
        EXPECT_EQ(w.card->get(1, 0), 48) << "the dropped write changed the card";
    }
    EXPECT_EQ(w.card->get(1, 1), 31);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ApplyWriteFailures, ::testing::Values(1, 2, 3, 4, 5));

TEST_F(ApplyFault, FailingReadsAndAnyCardCountDoNotMatter) {
    w.card->fail_reads(1000);
    w.card->set_cards(0);
    EXPECT_EQ(apply(), 0) << err();
    w.card->fail_reads(0);
    EXPECT_EQ(w.card->get(1, 0), 30);
}

// A card file that is not a card is refused, never reset, and nothing is written (a
// retry cannot mend it); nor can a retry mend a card named in a folder that is not
// there: it is not made, and nothing is written either.
TEST_F(ApplyFault, ACardFileThatIsNoCardIsLeftAloneAndEveryWriteCounted) {
    const std::string other = w.dir.file("not-a-card");
    const std::string data(5000, 'x');
    std::ofstream(other, std::ios::binary) << data;
    EXPECT_EQ(apply({{"TONEWELL_SIM_CARD", other}}), 1);
    EXPECT_NE(err().find("not applied: simulated card: "), std::string::npos) << err();
    EXPECT_EQ(read_text(other), data);

    const std::string gone = w.dir.file("gone/card");
    EXPECT_EQ(apply({{"TONEWELL_SIM_CARD", gone}}), 1);
    EXPECT_NE(err().find("not applied: simulated card: " + w.dir.file("gone") +
                         ": No such file or directory"),
              std::string::npos)
        << err();
    EXPECT_NE(::access(w.dir.file("gone").c_str(), F_OK), 0);
}


// Another card's file copied over the card in place under the window (`cp` keeps the
// inode), one whose bytes at the old card's counters read as read faults: the window
// takes none of them, writes nothing into the new card, and goes on, on the card that
// is there now.
TEST_F(WindowFault, AnotherCardCopiedOverTheFileInPlaceIsNeverWrittenInto) {
    open_at(20);
    driver::Element odd;
    odd.name = "Odd Items";
    odd.kind = driver::ElementKind::Enumerated;
    odd.channels = 1;
    odd.max = 99;
    odd.items.assign(100, std::string(63, 'x'));
    const std::string other = card_file_bytes({{odd, {0}}});
    // The window's card's fault counter, where it reads it, in the copy.
    driver::sim_file::Header h{};
    const std::string mine = read_text(w.card_path());
    std::memcpy(&h, mine.data(), sizeof h);
    int32_t faults = 0;
    const std::size_t at = h.live_at + offsetof(driver::sim_file::Counters, fail_reads);
    ASSERT_LT(at + sizeof faults, other.size());
    std::memcpy(&faults, other.data() + at, sizeof faults);
    ASSERT_GT(faults, 0) << "the copy does not read as faults where the window looks";

    const PanelPasses passes = w.passes();
    ASSERT_NO_FATAL_FAILURE(copy_in_place(w.card_path(), other));
    ASSERT_TRUE(passes.settle(10)) << w.panel_err();
    EXPECT_TRUE(read_text(w.card_path()) == other) << "the window wrote into the copy";
    expect_clean_end();
}

} // namespace
} // namespace tonewell::test
