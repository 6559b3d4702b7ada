// A card file that another program overwrote in place (`cp other-card "$TONEWELL_SIM_CARD"`
// keeps the inode) or cut short, under a reader that opened the card before: whatever
// the reader does then, nothing reaches the file, byte for byte, and the reader finds
// its card gone, as a removed card is.

#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/sim/card_layout.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_source.h"
#include "tests/support/card_file.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tonewell::driver {
namespace {

using tonewell::test::card_file_bytes;
using tonewell::test::copy_in_place;
using tonewell::test::read_text;
using tonewell::test::TempDir;

// Where the file's bytes differ from `want`, or empty when they do not: a card's file is
// too long to print whole.
std::string changed_from(const std::string& path, const std::string& want) {
    const std::string now = read_text(path);
    if (now == want)
        return {};
    std::size_t at = 0;
    while (at < now.size() && at < want.size() && now[at] == want[at])
        ++at;
    return "written: " + std::to_string(now.size()) + " bytes where " +
           std::to_string(want.size()) + " were, the first change at byte " + std::to_string(at);
}

// Another card of the default card's size, counts and offsets, so that only its element
// table tells it from the default card: one name changed, and a read fault pending in
// its counters, where the default card keeps its own.
std::string same_size_card() {
    std::vector<CardRow> rows = default_card_rows();
    for (CardRow& r : rows)
        if (r.element.name == "Mic Boost Volume")
            r.element.name = "Mic Boost Volumf";
    std::string bytes = card_file_bytes(rows);
    sim_file::Header h{};
    std::memcpy(&h, bytes.data(), sizeof h);
    const int32_t faults = 3;
    std::memcpy(bytes.data() + h.live_at + offsetof(sim_file::Counters, fail_reads), &faults,
                sizeof faults);
    return bytes;
}

// A card of other elements, of another size.
std::string other_shape_card() {
    std::vector<CardRow> rows;
    for (int i = 0; i < 40; ++i) {
        Element e;
        e.name = "Line " + std::to_string(i) + " Playback Volume";
        e.kind = ElementKind::Integer;
        e.channels = 2;
        e.max = 0x7f7f7f7f; // its values, read at the default card's offsets, are faults
        rows.push_back({e, {0x01010101, 0x7f7f7f7f}});
    }
    return card_file_bytes(rows);
}

struct Fate {
    const char* what;
    std::string bytes; // what the file holds afterwards
    bool reads_fail;   // a read at the card's offsets meets a fault or the file's end
};

std::vector<Fate> fates() {
    return {
        {"a card of the same size copied over it", same_size_card(), true},
        {"a card of another shape copied over it", other_shape_card(), false},
        {"cut short to 100 bytes", std::string(100, 'x'), true},
        {"emptied", "", true},
    };
}

struct Call {
    const char* what;
    std::function<int(SimCard&)> call;
};

int64_t values[kMaxChannels];

// Every call that may write into the card's file, each as a caller makes it.
std::vector<Call> calls() {
    return {
        {"a read", [](SimCard& c) { return c.read(0, values); }},
        {"a write", [](SimCard& c) { return c.write(0, std::vector<int64_t>{1, 2}, 3); }},
        {"a put", [](SimCard& c) { return c.put(14, 30, 0); }},
        {"cards", [](SimCard& c) { return c.set_cards(0); }},
        {"fail-writes", [](SimCard& c) { return c.fail_writes(2); }},
        {"fail-reads", [](SimCard& c) { return c.fail_reads(2); }},
        {"a cleared journal", [](SimCard& c) { return c.clear_journal(); }},
        {"a batch",
         [](SimCard& c) {
             SimCard::Batch batch(c);
             const int read = batch.read(13, values);
             const int written = batch.write(13, std::vector<int64_t>{10}, 1);
             return std::min({read, written, batch.finish()});
         }},
    };
}

class StaleCard : public ::testing::Test {
  protected:
    std::unique_ptr<SimCard> open_card(SimCard::Access access = SimCard::Access::ReadWrite) {
        std::string error;
        auto card = SimCard::open_path(path, &error, SimCard::Missing::Create, access);
        EXPECT_TRUE(card) << error;
        return card;
    }
    off_t size_of() {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }
    TempDir dir;
    std::string path = dir.file("card");
};

TEST_F(StaleCard, NothingReachesAFileThatNoLongerHoldsTheCardOpened) {
    for (const Fate& fate : fates()) {
        for (const SimCard::Access access : {SimCard::Access::ReadWrite, SimCard::Access::ReadOnly}) {
            for (const Call& call : calls()) {
                SCOPED_TRACE(std::string(fate.what) + ", " + call.what +
                             (access == SimCard::Access::ReadOnly ? ", opened to read" : ""));
                ::unlink(path.c_str());
                auto card = open_card(access);
                ASSERT_TRUE(card);
                ASSERT_EQ(card->read(0, values), 0);
                ASSERT_NO_FATAL_FAILURE(copy_in_place(path, fate.bytes));
                const int result = call.call(*card);
                if (std::string(call.what) != "a read" || fate.reads_fail) {
                    EXPECT_LT(result, 0);
                }
                EXPECT_EQ(changed_from(path, fate.bytes), "");
                EXPECT_EQ(size_of(), static_cast<off_t>(fate.bytes.size()));
                EXPECT_FALSE(card->still_at_path());
                // Gone for good, as a removed card: every later call fails.
                EXPECT_EQ(card->read(0, values), -ENODEV);
                EXPECT_EQ(card->put(14, 30, 0), access == SimCard::Access::ReadOnly ? -EBADF
                                                                                   : -ENODEV);
                EXPECT_EQ(card->cards(), 0);
                EXPECT_EQ(changed_from(path, fate.bytes), "");
            }
        }
    }
}

// A batch holds the card's lock, which binds only the card's own users: a file cut short
// or overwritten while it runs gets nothing from its end, and its writes fail.
TEST_F(StaleCard, ABatchWritesNothingIntoAFileChangedWhileItRan) {
    for (const Fate& fate : fates()) {
        SCOPED_TRACE(fate.what);
        ::unlink(path.c_str());
        auto card = open_card();
        ASSERT_TRUE(card);
        SimCard::Batch batch(*card);
        ASSERT_EQ(batch.read(13, values), 0);
        ASSERT_EQ(batch.write(13, std::vector<int64_t>{10}, 1), 0);
        ASSERT_NO_FATAL_FAILURE(copy_in_place(path, fate.bytes));
        EXPECT_EQ(batch.write(0, std::vector<int64_t>{5, 6}, 3), 0);
        EXPECT_EQ(batch.finish(), -ENODEV);
        EXPECT_EQ(changed_from(path, fate.bytes), "") << "by the batch's end";
        EXPECT_EQ(size_of(), static_cast<off_t>(fate.bytes.size()));
    }
}

// The card copied back in place, as it was at the open, is the same card: still used.
TEST_F(StaleCard, TheSameCardCopiedOverItselfIsStillTheCard) {
    auto card = open_card();
    ASSERT_TRUE(card);
    ASSERT_EQ(card->put(14, 33, 0), 0);
    const std::string bytes = read_text(path);
    ASSERT_NO_FATAL_FAILURE(copy_in_place(path, bytes));
    EXPECT_TRUE(card->still_at_path());
    EXPECT_EQ(card->put(14, 34, 0), 0);
    EXPECT_EQ(card->get(14, 0), 34);
}

// The simulated-card driver in this process, as a window or --keep uses it: a card
// overwritten in place under it is a card that went away, a batch of writes into it
// fails, and the card now at the path is opened as a new one.
TEST_F(StaleCard, TheDriverFindsItsCardGoneAndOpensTheNewOne) {
    ::setenv("TONEWELL_SIM_CARD", path.c_str(), 1);
    const std::string other = same_size_card();
    struct Use {
        const char* what;
        std::function<int(ElementSource&)> use;
    };
    const Use uses[] = {
        {"a read", [](ElementSource& s) { return s.read(0, values); }},
        {"a write", [](ElementSource& s) { return s.write(13, std::vector<int64_t>{9}, 1); }},
        {"a batch of writes",
         [](ElementSource& s) {
             return s.run_batch(
                 [](ElementCalls& calls) { calls.write(13, std::vector<int64_t>{9}, 1); }, {});
         }},
    };
    for (const Use& u : uses) {
        SCOPED_TRACE(u.what);
        ::unlink(path.c_str());
        auto source = make_sim_source();
        ASSERT_EQ(source->ensure_open(), 0) << source->problem();
        const uint64_t generation = source->generation();
        ASSERT_EQ(source->read(0, values), 0);
        ASSERT_NO_FATAL_FAILURE(copy_in_place(path, other));
        EXPECT_EQ(u.use(*source), -ENODEV);
        EXPECT_EQ(changed_from(path, other), "");
        EXPECT_NE(source->state(), SourceState::Open);
        ASSERT_EQ(source->ensure_open(), 0) << source->problem();
        EXPECT_GT(source->generation(), generation);
        EXPECT_EQ(source->elements()[4].name, "Mic Boost Volumf");
    }
    ::unsetenv("TONEWELL_SIM_CARD");
}

} // namespace
} // namespace tonewell::driver
