// The plugin on a simulated card of any shape, through the real libasound in this
// process: what a client sees of the elements, that reads and writes reach the card in
// its own units with its faults, and what a handle does when the card file under it is
// replaced or removed, and that a removed card stays gone until it is made again.

#include "driver/mapping/db_scale.h"
#include "driver/sim/sim_card.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/raw_ctl.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonewell::test {
namespace {

using driver::CardRow;
using driver::Element;
using driver::ElementKind;
using driver::SimCard;

// The channel count comes from the number of values, so {65536, 0} makes a stereo element. The dB
// scale keeps its default; odd_card_in_db() adds scales afterwards.
CardRow row(const char* name, uint32_t index, ElementKind kind, int64_t min, int64_t max,
            int64_t step, std::vector<int64_t> values, std::vector<std::string> items = {}) {
    Element e;
    e.name = name;
    e.index = index;
    e.kind = kind;
    e.channels = static_cast<int32_t>(values.size());
    e.min = min;
    e.max = max;
    e.step = step;
    e.items = std::move(items);
    return {std::move(e), std::move(values)};
}

// Shapes the default card has none of: negative and wide ranges, a step, many
// channels, a name at several indexes, items of odd names.
std::vector<CardRow> odd_card() {
    using K = ElementKind;
    std::vector<int64_t> wide(64);
    for (std::size_t ch = 0; ch < wide.size(); ++ch)
        wide[ch] = static_cast<int64_t>(ch) * 1000 - 20000;
    // The order is part of the tests: the element at position n gets numid n + 1. A client reaches
    // the 64-channel volume as numid 6, while SimCard's own calls take position 5.
    return {
        row("PCM Playback Volume", 0, K::Integer, -10239, 400, 1, {-2000}),
        row("PCM Playback Volume", 1, K::Integer, 0, 65536, 0, {65536, 0}),
        row("Speaker Playback Switch", 0, K::Boolean, 0, 1, 0, {1}),
        row("Surround Playback Volume", 0, K::Integer, 0, 255, 5, {0, 5, 10, 250, 255, 100, 7, 8}),
        row("Capture Source", 0, K::Enumerated, 0, 2, 0, {2, 0},
            {"Mic", "Line In", "Stereo Mix (What U Hear)"}),
        row("Wide Capture Volume", 3, K::Integer, -32768, 32767, 1, wide),
    };
}

// The step means something for integers only.
bool same_shape(const Element& a, const Element& b) {
    // Current values and the dB scale are not compared here, so a caller that cares about them has
    // to check them itself.
    return a.name == b.name && a.index == b.index && a.kind == b.kind && a.channels == b.channels &&
           a.min == b.min && a.max == b.max &&
           (a.kind != ElementKind::Integer || a.step == b.step) && a.items == b.items;
}

std::string describe(const CardRow& r) {
    std::string s = "'" + r.element.name + "' " + std::to_string(r.element.index) + " kind " +
                    std::to_string(static_cast<int>(r.element.kind)) + " " +
                    std::to_string(r.element.min) + ".." + std::to_string(r.element.max) +
                    " step " + std::to_string(r.element.step) + " items";
    for (const auto& item : r.element.items)
        s += " '" + item + "'";
    s += " values";
    for (const int64_t v : r.values)
        s += " " + std::to_string(v);
    return s;
}

class PluginCard : public AlsaOnPlugin {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AlsaOnPlugin::SetUp());
        std::string error;
        ASSERT_TRUE(card->reset_to(odd_card(), &error)) << error;
    }
};

TEST_F(PluginCard, ClientSeesEveryElementAsTheCardHasIt) {
    RawCtl client;
    ASSERT_EQ(client.open_error(), 0);
    const std::vector<CardRow> want = odd_card();
    ASSERT_EQ(client.count(), static_cast<int>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        // ALSA numids count from 1, in the order of the card's rows.
        const auto got = client.row_of(static_cast<unsigned>(i + 1));
        ASSERT_TRUE(got) << "numid " << i + 1;
        EXPECT_TRUE(same_shape(got->element, want[i].element) && got->values == want[i].values)
            << "numid " << i + 1 << "\n  shows " << describe(*got) << "\n   card "
            << describe(want[i]);
    }
    // One past the last numid, 7 here, has to give nothing rather than a repeated or empty
    // element.
    EXPECT_FALSE(client.row_of(static_cast<unsigned>(want.size() + 1)));
}

// Each write is checked from three sides: what the card holds, what its journal recorded and what
// the same client reads back.
TEST_F(PluginCard, WritesReachTheCardWholeInItsUnitsAndAreJournaledPerChannel) {
    RawCtl client;
    ASSERT_EQ(client.open_error(), 0);
    struct Case {
        unsigned numid;
        std::vector<int64_t> values;
        bool enumerated = false;
    };
    std::vector<int64_t> wide(64);
    // Falls from 32767 to -31682 over the 64 channels. Every value differs and stays inside
    // -32768..32767, so a swapped, dropped or clipped channel would show.
    for (std::size_t ch = 0; ch < wide.size(); ++ch)
        wide[ch] = 32767 - static_cast<int64_t>(ch) * 1023;
    // These take both ends of the negative range, a value too big for 16 bits (65536) and, for
    // numid 4, values such as 1, 2 and 3 that are off its step of 5. The step is not enforced, so
    // they have to arrive unrounded.
    const Case cases[] = {
        {1, {-10239}},
        {1, {400}},
        {2, {12345, 65536}},
        {3, {0}},
        {4, {255, 250, 10, 5, 0, 1, 2, 3}},
        {5, {1, 2}, true},
        {6, wide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("numid " + std::to_string(c.numid));
        // Without this the entries of earlier cases would still be counted, and the size check
        // below would fail from the second case on.
        card->clear_journal();
        ASSERT_EQ(client.write(c.numid, c.values, c.enumerated), 0);
        std::vector<int64_t> on_card(c.values.size());
        // The card counts elements from 0, the client from 1.
        ASSERT_EQ(card->read(c.numid - 1, on_card), 0);
        EXPECT_EQ(on_card, c.values);
        const auto journal = card->journal();
        ASSERT_EQ(journal.size(), c.values.size());
        // One client write of n channels gives n entries in channel order. An entry's id is the
        // numid, not the position that SimCard::read takes.
        for (std::size_t ch = 0; ch < journal.size(); ++ch) {
            EXPECT_EQ(journal[ch].id, static_cast<int32_t>(c.numid));
            EXPECT_EQ(journal[ch].channel, static_cast<int32_t>(ch));
            EXPECT_EQ(journal[ch].value, c.values[ch]);
            EXPECT_EQ(journal[ch].result, 0);
        }
        EXPECT_EQ(client.row_of(c.numid)->values, c.values);
    }
}

TEST_F(PluginCard, CardRefusalsAndFaultsReachTheClient) {
    RawCtl client;
    ASSERT_EQ(client.open_error(), 0);
    // The card's own value, taken before any refusal. It is compared again after all the failed
    // writes, so one that returned an error but still stored its value would be caught.
    std::vector<int64_t> before(1);
    ASSERT_EQ(card->read(0, before), 0);
    // One below the minimum of -10239, then one above the maximum of 400. The third asks for item
    // 3 of a list whose last item is 2; its second channel is valid, but the write is refused.
    EXPECT_EQ(client.write(1, {-10240}), -EINVAL);
    EXPECT_EQ(client.write(1, {401}), -EINVAL);
    EXPECT_EQ(client.write(5, {3, 0}, true), -EINVAL);
    // The argument is how many writes fail. The one fault is used up by the next line, which is
    // why the same write succeeds further down.
    card->fail_writes(1);
    EXPECT_EQ(client.write(1, {0}), -EIO);
    // The client's read takes this fault, so the card's own read below works again.
    card->fail_reads(1);
    EXPECT_EQ(client.read(1), -EIO);
    std::vector<int64_t> after(1);
    ASSERT_EQ(card->read(0, after), 0);
    EXPECT_EQ(after, before) << "a refused write changed the card";
    EXPECT_EQ(client.write(1, {0}), 0);

    // With no card present the open handle fails but is not lost: once the card is back, the same
    // `client` reads again without reopening. A new open in between fails.
    card->set_cards(0);
    EXPECT_EQ(client.read(1), -ENODEV);
    EXPECT_EQ(client.write(1, {5}), -ENODEV);
    RawCtl while_gone;
    EXPECT_LT(while_gone.open_error(), 0);
    card->set_cards(1);
    EXPECT_EQ(client.read(1), 0);
}

// A plain reset keeps the card's shape, so an open handle follows it; a card of other
// elements, or none, is a device that went away until the client opens it again.
TEST_F(PluginCard, ReplacedCardIsFollowedOnlyWhenItHasTheSameElements) {
    const std::vector<CardRow> odd = odd_card();
    std::vector<CardRow> moved = odd;
    // Differs from the 2000 below zero that odd_card() starts with, so a handle still reading the
    // old card cannot pass by chance.
    moved[0].values = {100};
    std::vector<CardRow> other = odd;
    other[3].element.max = 254;
    // The old values include 255, which no longer fits once the maximum is 254, so all eight
    // channels get 1.
    other[3].values.assign(8, 1);
    const std::string path = dir.file("card");
    struct Case {
        const char* what;
        std::function<void()> change;
        bool followed;
    };
    // The lambdas capture by reference and look up `card` when called, so each one changes the
    // card that the loop below has just opened.
    const Case cases[] = {
        {"the same elements, other values", [&] { card->reset_to(moved, nullptr); }, true},
        {"one range differs", [&] { card->reset_to(other, nullptr); }, false},
        {"the default card", [&] { card->reset(); }, false},
        {"removed", [&] { ::unlink(path.c_str()); }, false},
        {"removed, then the same elements again",
         [&] {
             ::unlink(path.c_str());
             SimCard::create(path, moved, nullptr);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The round before may have left another card or no file at all, so each starts by putting
        // the odd card back and opening it anew.
        ASSERT_TRUE(SimCard::create(path, odd, &error)) << error;
        card = SimCard::open_path(path, &error);
        ASSERT_TRUE(card) << error;
        // Three clients meet the same change: `subscribed` waits for events through woken(), `raw`
        // through polled(), and `plain` never subscribes, so its reads and writes must notice the
        // new card by themselves.
        RawCtl subscribed, plain, raw;
        ASSERT_EQ(subscribed.open_error(), 0);
        ASSERT_EQ(plain.open_error(), 0);
        ASSERT_EQ(raw.open_error(), 0);
        ASSERT_EQ(snd_ctl_subscribe_events(subscribed.ctl(), 1), 0);
        ASSERT_EQ(snd_ctl_subscribe_events(raw.ctl(), 1), 0);

        c.change();
        std::vector<long> master(1);
        if (c.followed) {
            EXPECT_EQ(subscribed.woken(2000), POLLIN);
            std::vector<unsigned> every;
            // Only numid 1 changed its value, but all six are expected: after a replacement a
            // client is told to read every element again.
            for (unsigned numid = 1; numid <= odd.size(); ++numid)
                every.push_back(numid);
            EXPECT_EQ(subscribed.numids_heard(), every);
            EXPECT_EQ(plain.read(1, &master), 0);
            EXPECT_EQ(master[0], 100);
            ASSERT_EQ(plain.write(1, {-5}), 0);
            // `card` was opened before the change and may still be on the removed file, so the
            // check opens whatever is at the path now.
            auto now = SimCard::open_path(path, &error, SimCard::Missing::Fail);
            ASSERT_TRUE(now) << error;
            std::vector<int64_t> on_card(1);
            EXPECT_EQ(now->read(0, on_card), 0);
            EXPECT_EQ(on_card[0], -5) << "the write went to the card that was replaced";
        } else {
            EXPECT_EQ(subscribed.woken(2000), POLLERR);
            // The error is reported once. If it stayed ready, a client that waits in a loop would
            // spin.
            EXPECT_EQ(subscribed.woken(100), 0) << "ready again with nothing new";
            EXPECT_EQ(plain.read(1, &master), -ENODEV);
            EXPECT_EQ(plain.write(1, {0}), -ENODEV);
            EXPECT_EQ(subscribed.read(1), -ENODEV);
            // Woken by the change, the reader learns the device is gone, and poll
            // itself says so next.
            EXPECT_EQ(raw.polled(2000), POLLIN);
            // Reading the events takes the wakeup away and yields no element; the zero timeout
            // below then shows that POLLERR is already there without waiting.
            EXPECT_TRUE(raw.numids_heard().empty());
            EXPECT_TRUE(raw.polled(0) & POLLERR);
        }
    }
}

// A handle that watches its card file (one that listens for events, or has lived a
// second) reads without looking at the path or the counters, and its very next read
// still finds the card replaced, its count set to 0 and back, or the file removed.
TEST_F(PluginCard, AWatchingHandleFindsTheCardChangedAtItsNextRead) {
    std::vector<CardRow> moved = odd_card();
    moved[0].values = {100};
    RawCtl watching;
    ASSERT_EQ(watching.open_error(), 0);
    ASSERT_EQ(snd_ctl_subscribe_events(watching.ctl(), 1), 0);
    std::vector<long> master(1);
    ASSERT_EQ(watching.read(1, &master), 0);
    std::string error;
    ASSERT_TRUE(card->reset_to(moved, &error)) << error;
    EXPECT_EQ(watching.read(1, &master), 0);
    EXPECT_EQ(master[0], 100) << "the card that replaced it, followed";
    ASSERT_EQ(card->set_cards(0), 0);
    EXPECT_EQ(watching.read(1, &master), -ENODEV);
    ASSERT_EQ(card->set_cards(1), 0);
    EXPECT_EQ(watching.read(1, &master), 0);
    ASSERT_EQ(::unlink(dir.file("card").c_str()), 0);
    EXPECT_EQ(watching.read(1, &master), -ENODEV);
}

// A removed card file is a card unplugged: the device stays gone for the program that
// uses it, however often it opens the device again, until `tonewell-card reset` or a
// program starting afresh on the device makes a card; the program's handle then
// follows the card back.
TEST_F(PluginCard, ARemovedCardStaysGoneUntilAResetOrAFreshStartMakesIt) {
    const std::string path = dir.file("card");
    const auto there = [&] {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    };
    struct Way {
        const char* what;
        std::vector<std::string> argv;
    };
    std::vector<Way> ways = {{"tonewell-card reset", {bin_path("tonewell-card"), "reset"}}};
    if (!amixer_path().empty() && (sanitize_mode().empty() || !sanitizer_preload().empty()))
        ways.push_back(
            {"amixer started afresh", {amixer_path(), "-D", "tonewell", "cget", "numid=14"}});
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_TRUE(card->reset());
        RawCtl program;
        ASSERT_EQ(program.open_error(), 0);
        std::vector<long> master(1);
        ASSERT_EQ(program.read(14, &master), 0);

        ASSERT_EQ(::unlink(path.c_str()), 0);
        EXPECT_EQ(program.read(14), -ENODEV);
        for (int i = 0; i < 3; ++i) {
            RawCtl again;
            EXPECT_EQ(again.open_error(), -ENODEV) << "open " << i + 1;
            EXPECT_FALSE(there()) << "open " << i + 1 << " made the card again";
        }
        EXPECT_EQ(program.read(14), -ENODEV);

        ProcessOptions o = alsa_options(dir);
        o.env["TONEWELL_DRIVER"] = "sim";
        if (const std::string preload = sanitizer_preload(); !preload.empty()) {
            o.env["LD_PRELOAD"] = preload;
            o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        }
        const ProcessResult made = run_process(way.argv, o);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(there());
        // A handle whose card went away looks at the path again every 100 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (program.read(14, &master) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(program.read(14, &master), 0) << "the handle follows the card back";
        EXPECT_EQ(master, std::vector<long>({52}));
        RawCtl fresh;
        EXPECT_EQ(fresh.open_error(), 0);
    }
}

// The odd card with dB scales: the Raspberry Pi's on its PCM, a range on the second PCM,
// a min-max on its surround.
std::vector<CardRow> odd_card_in_db() {
    using driver::DbLaw;
    using driver::DbPart;
    std::vector<CardRow> rows = odd_card();
    // From -102.39 dB in steps of 0.01 dB, so a raw value equals its level in hundredths of a dB:
    // -1000 gives -10.00 dB. The last field mutes the lowest value.
    rows[0].element.db = {{DbPart{0, 0, DbLaw::Scale, -10239, 0, 1, true}}};
    // Two parts that cover 0..65536 with no gap and meet at -30.00 dB, at raw 100 and 101. Raw 0
    // mutes through the first part.
    rows[1].element.db = {{DbPart{0, 100, DbLaw::MinMaxMute, -9000, -3000, 0, false},
                           DbPart{101, 65536, DbLaw::Linear, -3000, 0, 0, false}},
                          true};
    rows[3].element.db = {{DbPart{0, 0, DbLaw::MinMax, -6525, 0, 0, false}}};
    return rows;
}

// A TLV read gives an element's dB scale as a kernel driver's would, so libasound's own
// dB functions work on the simulated card; an element without one has no TLV.
TEST_F(PluginCard, TlvReadsGiveEachElementsDbScale) {
    const std::vector<CardRow> rows = odd_card_in_db();
    std::string error;
    ASSERT_TRUE(card->reset_to(rows, &error)) << error;
    RawCtl client;
    ASSERT_EQ(client.open_error(), 0);
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca(&info);
    unsigned int tlv[64] = {};
    for (unsigned numid = 1; numid <= rows.size(); ++numid) {
        SCOPED_TRACE(numid);
        const driver::DbScale& want = rows[numid - 1].element.db;
        snd_ctl_elem_id_set_numid(id, numid);
        snd_ctl_elem_info_set_id(info, id);
        ASSERT_EQ(snd_ctl_elem_info(client.ctl(), info), 0);
        // The access flag has to agree with what a read does, since a client may look at the flag
        // first. Numids 3, 5 and 6 have no scale.
        EXPECT_EQ(snd_ctl_elem_info_is_tlv_readable(info) != 0, !want.empty());
        EXPECT_FALSE(snd_ctl_elem_info_is_tlv_writable(info));
        const int read = snd_ctl_elem_tlv_read(client.ctl(), id, tlv, sizeof tlv);
        if (want.empty()) {
            EXPECT_EQ(read, -ENXIO);
            continue;
        }
        ASSERT_EQ(read, 0);
        // The buffer is not cleared between elements, so words of numid 2's longer scale may still
        // follow numid 4's. Decoding has to stop at the length the TLV states.
        EXPECT_EQ(driver::db_scale_from_tlv(std::span(tlv)), want);
    }
    // libasound's conversions on what the plugin gave.
    snd_ctl_elem_id_set_numid(id, 1);
    long low = 0, high = 0, level = 0;
    ASSERT_EQ(snd_ctl_get_dB_range(client.ctl(), id, &low, &high), 0);
    EXPECT_EQ(low, driver::kMuteCentiDb) << "its lowest value mutes";
    EXPECT_EQ(high, 400);
    // -10239 plus 9239 steps of 0.01 dB is -10.00 dB.
    ASSERT_EQ(snd_ctl_convert_to_dB(client.ctl(), id, -1000, &level), 0);
    EXPECT_EQ(level, -1000);
    snd_ctl_elem_id_set_numid(id, 2);
    ASSERT_EQ(snd_ctl_convert_to_dB(client.ctl(), id, 0, &level), 0);
    EXPECT_EQ(level, driver::kMuteCentiDb);
    // 30000 lies in the linear part, where the level is a logarithm, so libasound's result is held
    // against Tonewell's own conversion instead of a literal.
    ASSERT_EQ(snd_ctl_convert_to_dB(client.ctl(), id, 30000, &level), 0);
    EXPECT_EQ(level, driver::to_centi_db(rows[1].element.db, 0, 65536, 30000));

    // Two words hold just the type and length of a TLV, with no room for its data.
    unsigned int small[2] = {};
    EXPECT_EQ(snd_ctl_elem_tlv_read(client.ctl(), id, small, sizeof small), -ENOMEM)
        << "a range does not fit 8 bytes";
    unsigned int scale[4] = {1, 8, 0, 0};
    EXPECT_LT(snd_ctl_elem_tlv_write(client.ctl(), id, scale), 0) << "the scale is the card's";
    card->set_cards(0);
    EXPECT_EQ(snd_ctl_elem_tlv_read(client.ctl(), id, tlv, sizeof tlv), -ENODEV);
    card->set_cards(1);

    // A card of the same elements but another scale is another card.
    std::vector<CardRow> rescaled = rows;
    // Names, ranges and values stay as they were; only the surround's lowest level moves from
    // -65.25 to -60.00 dB, and that alone ends the open handle.
    rescaled[3].element.db.parts[0].min = -6000;
    ASSERT_TRUE(card->reset_to(rescaled, &error)) << error;
    EXPECT_EQ(client.read(1), -ENODEV);
}

// The new card, whatever it is, is what a client that opens the device again sees.
TEST_F(PluginCard, ClientOpeningAgainSeesTheNewCard) {
    RawCtl before;
    ASSERT_EQ(before.count(), static_cast<int>(odd_card().size()));
    // The default card has other elements, so `before` is not carried over to it; `after` takes
    // the shape it finds when it opens.
    card->reset();
    EXPECT_EQ(before.read(1), -ENODEV);
    RawCtl after;
    ASSERT_EQ(after.open_error(), 0);
    EXPECT_EQ(after.count(), 15);
    const auto master = after.row_of(14);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->element.name, "Master Playback Volume");
}

} // namespace
} // namespace tonewell::test
