// Tonewell's ALSA backend (the mapping over the ALSA element source) against the
// simulated card's plugin, through the real libasound in this process.  What the card holds is
// checked on the card itself and, where the ALSA side matters (scaled ranges, item names), through
// a plain libasound handle of the test's own.

#include "driver/alsa/alsa_card_events.h"
#include "driver/alsa/alsa_source.h"
#include "driver/backend.h"
#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_card_events.h"
#include "driver/uniaud.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/raw_ctl.h"
#include "tests/support/x_session.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tonewell::test {
namespace {

using driver::Backend;

class AlsaBackend : public AlsaOnPlugin {
  protected:
    void TearDown() override {
        backend.reset();
        ::unsetenv("TONEWELL_ALSA_DEVICE");
    }
    // The card made from a listing of tests/data/cards/, as tonewell-card reset --from
    // makes it.
    void reset_from(const std::string& listing) {
        const driver::CardListing parsed =
            driver::parse_card_listing(read_text(card_listing_path(listing)));
        ASSERT_TRUE(parsed.ok()) << listing << ":" << parsed.error_line << ": " << parsed.error;
        std::string error;
        ASSERT_TRUE(card->reset_to(parsed.rows, &error)) << error;
    }
    Backend& open(const char* device) {
        ::setenv("TONEWELL_ALSA_DEVICE", device, 1);
        backend = driver::make_alsa_backend();
        return *backend;
    }
    int32_t get(int32_t id, int32_t ch) { return backend->get_value(0, id, ch); }
    int32_t put(int32_t id, int32_t value, int32_t ch) {
        return backend->put_value(0, id, value, ch);
    }

    std::unique_ptr<Backend> backend;
};

struct Element {
    int32_t id;
    int32_t channel;
    int32_t value; // differs from the initial one and from its neighbours
    int32_t other; // written on the card, then read through ALSA
};

// Every id and channel of the panel, id 13 included (12, the card's PCM, is no control
// of the panel's).
const Element kEveryElement[] = {
    {1, 0, 10, 60}, {1, 1, 11, 61}, {2, 0, 0, 1},  {2, 1, 0, 1},   {3, 0, 12, 62},
    {3, 1, 13, 63}, {4, 0, 0, 1},   {4, 1, 0, 1},  {5, 0, 1, 2},   {5, 1, 2, 1},
    {6, 0, 1, 11},  {6, 1, 2, 12},  {7, 0, 1, 0},  {7, 1, 1, 0},   {8, 0, 3, 30},
    {8, 1, 4, 31},  {9, 0, 0, 1},   {9, 1, 0, 1},  {10, 0, 5, 29}, {10, 1, 6, 28},
    {11, 0, 1, 0},  {11, 1, 1, 0},  {13, 0, 1, 0}, {14, 0, 9, 64}, {15, 0, 0, 1},
};

TEST_F(AlsaBackend, EveryIdReadsAndWritesTheCard) {
    open("tonewell");
    EXPECT_EQ(backend->get_cards(), 1);
    for (const Element& e : kEveryElement) {
        SCOPED_TRACE("id " + std::to_string(e.id) + " channel " + std::to_string(e.channel));
        const int32_t partner = e.channel == 0 ? 1 : 0;
        const int32_t partner_before = card->get(e.id, partner);
        ASSERT_EQ(put(e.id, e.value, e.channel), 0);
        EXPECT_EQ(card->get(e.id, e.channel), e.value);
        EXPECT_EQ(card->get(e.id, partner), partner_before) << "the other channel moved";
        EXPECT_EQ(get(e.id, e.channel), e.value);
        ASSERT_EQ(card->put(e.id, e.other, e.channel), 0);
        EXPECT_EQ(get(e.id, e.channel), e.other);
    }
}

TEST_F(AlsaBackend, InputSourceChoosesItemsByName) {
    struct Case {
        const char* listing; // else the default card
        const char* mic;
        const char* line;
    };
    for (const Case& c :
         {Case{nullptr, "Mic", "Line"}, Case{"varied.txt", "Front Mic", "Line In"}}) {
        SCOPED_TRACE(c.listing ? c.listing : "the default card");
        if (c.listing)
            reset_from(c.listing);
        open("tonewell");
        RawCtl raw("tonewell", 0);
        ASSERT_EQ(raw.open_error(), 0);
        ASSERT_EQ(put(13, 1, 0), 0);
        EXPECT_EQ(raw.item_name("Input Source"), c.line);
        EXPECT_EQ(get(13, 0), 1);
        ASSERT_EQ(put(13, 0, 0), 0);
        EXPECT_EQ(raw.item_name("Input Source"), c.mic);
        EXPECT_EQ(get(13, 0), 0);
    }
}

TEST_F(AlsaBackend, RefusesWhatNoWindowControlCanSend) {
    open("tonewell");
    struct Case {
        int32_t card, id, value, channel;
    };
    const Case cases[] = {
        {0, 1, 65, 0}, {0, 1, -1, 1}, {0, 2, 2, 0},   {0, 5, 3, 0},   {0, 6, 13, 1},
        {0, 8, 32, 0}, {0, 13, 2, 0}, {0, 14, 65, 0}, {0, 15, -1, 0}, // out of range
        {0, 0, 0, 0},  {0, 16, 0, 0}, {0, 1, 0, 2},   {0, 14, 0, 1},  // no such control
        {1, 1, 0, 0},                                                 // no such card
    };
    for (const Case& c : cases) {
        EXPECT_LT(backend->put_value(c.card, c.id, c.value, c.channel), 0)
            << c.card << " " << c.id << " " << c.value << " " << c.channel;
    }
    EXPECT_LT(backend->get_value(0, 14, 1), 0);
    EXPECT_LT(backend->get_value(0, 16, 0), 0);
    EXPECT_LT(backend->get_value(1, 14, 0), 0);
    EXPECT_TRUE(card->journal().empty()) << "a refused value reached the card";
}

TEST_F(AlsaBackend, ElementsTheCardLacksAreAbsentAndNeverWritten) {
    reset_from("varied.txt"); // no second capture line
    open("tonewell");
    for (int32_t ch : {0, 1}) {
        EXPECT_EQ(get(10, ch), driver::kAbsent);
        EXPECT_EQ(get(11, ch), driver::kAbsent);
        EXPECT_EQ(put(10, 5, ch), driver::kAbsent);
        EXPECT_EQ(put(11, 1, ch), driver::kAbsent);
    }
    EXPECT_EQ(put(8, 7, 1), 0);
    EXPECT_EQ(get(8, 1), 7);
    const auto journal = card->journal();
    ASSERT_FALSE(journal.empty());
    for (const auto& j : journal)
        EXPECT_EQ(j.id, 8)
            << "a write other than to Capture Volume (numid 8 there) reached the card";
}

TEST_F(AlsaBackend, CardFaultsReachTheCallerAsNegativeResults) {
    open("tonewell");
    ASSERT_EQ(put(14, 33, 0), 0);
    card->fail_reads(1);
    EXPECT_EQ(get(14, 0), -EIO);
    EXPECT_EQ(get(14, 0), 33);
    card->fail_writes(1);
    EXPECT_EQ(put(15, 0, 0), -EIO);
    EXPECT_EQ(card->get(15, 0), 1);
    EXPECT_EQ(put(15, 0, 0), 0);
    EXPECT_EQ(card->get(15, 0), 0);
    const auto journal = card->journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1].result, -EIO);
}

// Master runs 0-87 and Front 0-31 on the varied card.
TEST_F(AlsaBackend, LevelsScaleOntoTheElementsOwnRange) {
    reset_from("varied.txt");
    open("tonewell");
    RawCtl raw("tonewell", 0);
    ASSERT_EQ(raw.open_error(), 0);
    struct Case {
        int32_t id;
        const char* name;
        int32_t window;
        long card;
    };
    const Case ends[] = {
        {14, "Master Playback Volume", 0, 0},   {14, "Master Playback Volume", 1, 1},
        {14, "Master Playback Volume", 32, 44}, {14, "Master Playback Volume", 64, 87},
        {1, "Front Playback Volume", 64, 31},   {1, "Front Playback Volume", 33, 16},
        {1, "Front Playback Volume", 0, 0},
    };
    for (const Case& c : ends) {
        ASSERT_EQ(put(c.id, c.window, 0), 0);
        EXPECT_EQ(raw.read(c.name).at(0), c.card) << c.name << " " << c.window;
    }

    // Finer than the slider: every value comes back as written.
    for (int32_t w = 0; w <= 64; ++w) {
        ASSERT_EQ(put(14, w, 0), 0);
        EXPECT_EQ(get(14, 0), w);
    }
    // Coarser: the value read back, written again, leaves the card where it is.
    ASSERT_EQ(raw.write("Front Playback Volume", 0, {5, 5}), 0);
    for (int32_t w = 0; w <= 64; ++w) {
        ASSERT_EQ(put(1, w, 0), 0);
        const long on_card = raw.read("Front Playback Volume").at(0);
        const int32_t shown = get(1, 0);
        ASSERT_EQ(put(1, shown, 0), 0);
        EXPECT_EQ(raw.read("Front Playback Volume").at(0), on_card) << w;
        EXPECT_EQ(get(1, 0), shown) << w;
        EXPECT_EQ(raw.read("Front Playback Volume").at(1), 5) << "the right channel moved";
    }
    // Anything the card holds shows inside the slider's range and settles.
    for (long c = 0; c <= 87; ++c) {
        ASSERT_EQ(raw.write("Master Playback Volume", 0, {c}), 0);
        const int32_t shown = get(14, 0);
        ASSERT_GE(shown, 0);
        ASSERT_LE(shown, 64);
        ASSERT_EQ(put(14, shown, 0), 0);
        EXPECT_EQ(get(14, 0), shown) << c;
    }
}

// Every real card's listing as a simulated card, read through libasound: the open lists
// no element's dB scale, which a command that only writes has no use for; asked for,
// each element comes with the scale the card file holds (its TLV data), or none where
// the listing told none, and the panel's controls are told in the card's own terms: in
// dB where their element has a scale, else in percent.
TEST_F(AlsaBackend, EveryElementBringsTheCardsDbScale) {
    int cards = 0, scales = 0, without = 0, told_in_db = 0, told_in_percent = 0;
    for (const std::string& listing : card_listings()) {
        SCOPED_TRACE(listing);
        const driver::CardListing parsed =
            driver::parse_card_listing(read_text(card_listing_path(listing)));
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        std::string error;
        if (!card->reset_to(parsed.rows, &error))
            continue; // no mixer element at all: nothing to read
        ++cards;
        ::setenv("TONEWELL_ALSA_DEVICE", "tonewell", 1);
        const auto source = driver::make_alsa_source();
        ASSERT_EQ(source->ensure_open(), 0) << source->problem();
        const auto& listed = source->elements();
        const auto& held = card->elements();
        ASSERT_EQ(listed.size(), held.size());
        for (const driver::Element& e : listed)
            EXPECT_TRUE(e.db.empty()) << e.name << ": read by an open no one asked it of";
        source->want_db_scales();
        ASSERT_EQ(listed.size(), held.size());
        for (std::size_t at = 0; at < held.size(); ++at) {
            SCOPED_TRACE(held[at].name);
            EXPECT_EQ(listed[at].name, held[at].name);
            EXPECT_EQ(listed[at].db, held[at].db);
            (held[at].db.empty() ? without : scales) += 1;
        }

        open("tonewell");
        // Each level at its slider's top, which the card's top stands for.
        const std::pair<int32_t, int32_t> tops[] = {{driver::kMasterVolume, 64},
                                                    {driver::kFrontVolume, 64},
                                                    {driver::kRecord1Volume, 31},
                                                    {driver::kMicBoost, 2}};
        for (const auto& [id, window_top] : tops) {
            const driver::ControlDescription d = backend->describe(id);
            if (d.state != driver::ControlDescription::State::Present)
                continue;
            const auto e = std::find_if(held.begin(), held.end(), [&](const driver::Element& x) {
                return x.name == d.element && x.index == d.index;
            });
            ASSERT_NE(e, held.end()) << d.element;
            EXPECT_EQ(d.db, e->db) << d.element;
            const std::string top = driver::level_text(id, d, window_top);
            if (driver::to_centi_db(e->db, e->min, e->max, e->max)) {
                EXPECT_TRUE(top.ends_with(" dB") || top == "mute") << d.element << ": " << top;
                EXPECT_NE(driver::db_range_text(d), "") << d.element;
                ++told_in_db;
            } else {
                EXPECT_TRUE(top.ends_with("%")) << d.element << ": " << top;
                ++told_in_percent;
            }
        }
        backend.reset();
    }
    EXPECT_GE(cards, 14);
    EXPECT_GE(scales, 60);
    EXPECT_GT(without, 0);
    EXPECT_GT(told_in_db, 20);
    EXPECT_GT(told_in_percent, 0);
}

TEST_F(AlsaBackend, ChannelTheElementLacksIsItsLast) {
    reset_from("varied.txt"); // Beep volume is mono there
    open("tonewell");
    RawCtl raw("tonewell", 0);
    ASSERT_EQ(raw.channels("Beep Playback Volume", 0), 1u);
    ASSERT_EQ(put(6, 9, 1), 0);
    EXPECT_EQ(raw.read("Beep Playback Volume"), std::vector<long>{9});
    EXPECT_EQ(get(6, 0), 9);
    EXPECT_EQ(get(6, 1), 9);
}

// The poller's thread and the window's may both call; the backend serialises them.
TEST_F(AlsaBackend, CallsFromTwoThreadsDoNotInterfere) {
    open("tonewell");
    std::atomic<int> failures{0};
    auto writer = [&](int32_t id, int32_t channel) {
        for (int i = 0; i < 500; ++i) {
            if (put(id, i % 65, channel) < 0 || get(id, channel) < 0)
                ++failures;
        }
    };
    std::thread left(writer, 1, 0);
    std::thread right(writer, 1, 1);
    std::thread master(writer, 14, 0);
    left.join();
    right.join();
    master.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(card->get(1, 0), 499 % 65);
    EXPECT_EQ(card->get(1, 1), 499 % 65) << "one channel's write undid the other's";
    EXPECT_EQ(card->get(14, 0), 499 % 65);
}

// The 25 writes of a profile apply, in its order, as one batch through ALSA: each lands
// on the card as one element write, in that order (the plugin journals every channel of
// an element it writes).
TEST_F(AlsaBackend, AWriteBatchReachesTheCardInItsOrder) {
    open("tonewell");
    std::vector<driver::ValueWrite> writes;
    for (const Element& e : kEveryElement)
        writes.push_back({e.id, e.channel, e.value});
    card->clear_journal();
    const driver::BatchStatus batch =
        backend->put_values(writes, {4, std::chrono::milliseconds(2)});
    EXPECT_EQ(batch.driver.state, driver::DriverState::Ready);
    // The element of each journal entry, a run of them for each element write.
    std::vector<int32_t> order, want;
    for (const auto& j : card->journal())
        order.push_back(j.id);
    for (const driver::ValueWrite& w : writes) {
        EXPECT_EQ(w.result, 0) << w.control_id;
        EXPECT_EQ(w.attempts, 1) << w.control_id;
        for (int32_t ch = 0; ch < driver::default_card_element(w.control_id)->channels; ++ch)
            want.push_back(w.control_id);
    }
    EXPECT_EQ(order, want);
    for (const Element& e : kEveryElement)
        EXPECT_EQ(card->get(e.id, e.channel), e.value) << e.id << " " << e.channel;
}

// Under TSan (label tsan): refresh passes, write batches and single writes from several
// threads at once, each a job of its own on the one worker.
TEST_F(AlsaBackend, BatchesFromSeveralThreadsEachGetTheirOwnAnswers) {
    open("tonewell");
    const driver::ValueRead reads[] = {{14, 0}, {15, 0}, {1, 0}, {1, 1}, {6, 0}, {6, 1}};
    std::atomic<int> failures{0};
    std::thread pass([&] {
        std::array<driver::ReadAnswer, std::size(reads)> answers{};
        bool answered = false;
        for (int i = 0; i < 300; ++i) {
            const driver::BatchStatus b = backend->begin_reads(reads, answers, answered);
            if (b.driver.state != driver::DriverState::Ready || !answered)
                ++failures;
            for (const driver::ReadAnswer& a : answers)
                if (a.failed || a.value < 0 || a.value > 64)
                    ++failures;
            backend->end_reads();
        }
    });
    // Reads started on one thread and taken on another, as the poller and the window's
    // thread make them.
    std::thread ahead([&] {
        struct Told {
            std::mutex m;
            std::condition_variable cv;
            int count = 0;
        };
        auto told = std::make_shared<Told>();
        const int ticket = 0;
        for (int i = 0; i < 200; ++i) {
            int seen = 0;
            std::thread starter([&] {
                std::lock_guard lock(told->m);
                seen = told->count;
                if (!backend->start_reads(
                        reads,
                        [told] {
                            std::lock_guard lock(told->m);
                            ++told->count;
                            told->cv.notify_all();
                        },
                        &ticket))
                    ++told->count; // nothing started: taken at once
            });
            starter.join();
            {
                std::unique_lock lock(told->m);
                told->cv.wait(lock, [&] { return told->count > seen; });
            }
            std::array<driver::ReadAnswer, std::size(reads)> answers{};
            bool answered = false;
            backend->take_reads(reads, answers, answered, &ticket);
            for (const driver::ReadAnswer& a : answers)
                if (a.failed || a.value < 0 || a.value > 64)
                    ++failures;
            backend->end_reads();
        }
    });
    std::thread apply([&] {
        for (int i = 0; i < 100; ++i) {
            driver::ValueWrite writes[] = {{1, 0, i % 65}, {1, 1, (i + 1) % 65}, {6, 0, i % 13}};
            backend->put_values(writes, {4, std::chrono::milliseconds(0)});
            for (const driver::ValueWrite& w : writes)
                if (w.result != 0)
                    ++failures;
        }
    });
    std::thread single([&] {
        for (int i = 0; i < 300; ++i)
            if (put(14, i % 65, 0) != 0)
                ++failures;
    });
    pass.join();
    ahead.join();
    apply.join();
    single.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(card->get(1, 0), 99 % 65);
    EXPECT_EQ(card->get(1, 1), 100 % 65);
    EXPECT_EQ(card->get(6, 0), 99 % 13);
    EXPECT_EQ(card->get(14, 0), 299 % 65);
}

// Reads started ahead go to the worker at once and say when they are in; taken, they
// answer as they were read then, however the card changed since, unless a write through
// the backend came in between: then they are read again, and answer what the card holds.
TEST_F(AlsaBackend, ReadsStartedAheadAnswerAsReadUnlessAWriteCameBetween) {
    open("tonewell");
    const driver::ValueRead reads[] = {{14, 0}, {1, 0}, {1, 1}};
    std::array<driver::ReadAnswer, std::size(reads)> answers{};
    bool answered = false;
    ASSERT_EQ(card->put(14, 20, 0), 0);
    auto told = std::make_shared<std::atomic<int>>(0);
    const auto tell = [told] { ++*told; };
    const int ticket = 0;
    auto started_and_in = [&] {
        const int before = told->load();
        return backend->start_reads(reads, tell, &ticket) &&
               eventually([&] { return told->load() > before; });
    };

    ASSERT_TRUE(started_and_in());
    ASSERT_EQ(card->put(14, 21, 0), 0); // another program, after the reads
    backend->take_reads(reads, answers, answered, &ticket);
    backend->end_reads();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answers[0], (driver::ReadAnswer{20})) << "as read when started";

    ASSERT_TRUE(started_and_in());
    ASSERT_EQ(card->put(14, 22, 0), 0);
    ASSERT_EQ(put(1, 30, 0), 0); // a handler's write, between the start and the take
    backend->take_reads(reads, answers, answered, &ticket);
    backend->end_reads();
    EXPECT_EQ(answers[0], (driver::ReadAnswer{22})) << "read again after the write";
    EXPECT_EQ(answers[1], (driver::ReadAnswer{30}));

    // Taken with another ticket, or never started: read now.
    ASSERT_TRUE(started_and_in());
    ASSERT_EQ(card->put(14, 23, 0), 0);
    const int other = 0;
    backend->take_reads(reads, answers, answered, &other);
    backend->end_reads();
    EXPECT_EQ(answers[0], (driver::ReadAnswer{23}));
    backend->drop_reads(&ticket);
}

int count_lines_with(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The messages the backend has for its caller, a line each.
std::string messages(Backend& b) {
    std::string text;
    for (const driver::DriverMessage& m : b.take_messages())
        text += m.text + "\n";
    return text;
}

// Calls made for a while, long enough for several reopen attempts.
void keep_calling(Backend& b, int32_t& last_get, int32_t& last_put) {
    for (int i = 0; i < 40; ++i) {
        last_get = b.get_value(0, 14, 0);
        last_put = b.put_value(0, 14, 3, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(AlsaBackend, DeviceThatGoesAwayFailsAtOnceAndComesBack) {
    open("tonewell");
    ASSERT_EQ(put(14, 20, 0), 0);
    const std::string said = "ALSA device 'tonewell'";

    testing::internal::CaptureStderr();
    card->set_cards(0);
    int32_t got = 0, put_result = 0;
    keep_calling(*backend, got, put_result);
    EXPECT_LT(got, 0);
    EXPECT_LT(put_result, 0);
    EXPECT_EQ(backend->get_cards(), 0);
    EXPECT_EQ(card->get(14, 0), 20) << "a write went through while the card was gone";

    card->set_cards(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (get(14, 0) != 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(get(14, 0), 20);
    EXPECT_EQ(put(14, 21, 0), 0);
    EXPECT_EQ(backend->get_cards(), 1);

    card->set_cards(0);
    keep_calling(*backend, got, put_result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the driver prints nothing itself";
    const std::string err = messages(*backend);
    EXPECT_EQ(count_lines_with(err, said), 2) << "said once per time the device went away:\n"
                                              << err;
}

// The card file removed under a program on the device (a panel, a hold): its driver
// opens the device again and again, which must not make the card again; the card stays
// gone until `tonewell-card reset`, and the driver then finds it back.
TEST_F(AlsaBackend, ARemovedCardStaysGoneForTheDriverUntilAResetMakesIt) {
    open("tonewell");
    ASSERT_EQ(put(14, 20, 0), 0);
    const std::string path = dir.file("card");
    const auto there = [&] {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    };
    card.reset();
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // Gone at the next read, as a poller finds it, and an open of the device tried
    // since, which found no card.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    driver::DriverStatus status;
    const auto poll_once = [&] {
        get(14, 0);
        status = backend->status();
    };
    for (poll_once(); status.reason.find("the simulated card was removed") == std::string::npos &&
                      std::chrono::steady_clock::now() < until;
         poll_once())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(status.state, driver::DriverState::NotReady);
    EXPECT_EQ(status.reason, "ALSA device 'tonewell': no such device (tonewell: the simulated "
                             "card was removed (tonewell-card reset makes a new one))");
    EXPECT_FALSE(there()) << "the driver's open made the card again";
    EXPECT_LT(get(14, 0), 0);

    ProcessOptions o = alsa_options(dir);
    o.env["TONEWELL_DRIVER"] = "sim";
    const ProcessResult reset = run_process({bin_path("tonewell-card"), "reset"}, o);
    ASSERT_EQ(reset.status, 0) << reset.err;
    for (poll_once();
         status.state != driver::DriverState::Ready && std::chrono::steady_clock::now() < until;
         poll_once())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(status.state, driver::DriverState::Ready) << status.reason;
    EXPECT_EQ(get(14, 0), 52) << "the new card's Master";
}

// What the card's events tell of a value another program writes: nothing to a watcher of
// the card alone (--keep's), that a value changed to one that hears values (the tray's),
// through the plugin's device (its value events) and on the simulated card (its file's
// writes, which may also be the card written anew in place: news of the card too).
TEST_F(AlsaBackend, TheCardsEventsTellAValueWrittenOnlyToAWatcherOfValues) {
    using driver::Hear;
    struct Case {
        const char* what;
        bool alsa;
        Hear hear;
        bool card, values; // what the take says
    };
    const Case cases[] = {
        {"the plugin's device, the card alone", true, Hear::Card, false, false},
        {"the plugin's device, values", true, Hear::Values, false, true},
        {"the simulated card, the card alone", false, Hear::Card, true, false},
        {"the simulated card, values", false, Hear::Values, true, true},
    };
    ProcessOptions o = alsa_options(dir);
    o.env["TONEWELL_DRIVER"] = "sim";
    int level = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<driver::CardEvents> events =
            c.alsa ? driver::make_alsa_card_events("tonewell", c.hear)
                   : driver::make_sim_card_events(card->path(), c.hear);
        events->seen(true);
        EXPECT_FALSE(events->look_every().has_value()) << "the events do not tell all";
        std::vector<pollfd> fds = events->poll_fds();
        ASSERT_FALSE(fds.empty());
        const ProcessResult set =
            run_process({bin_path("tonewell-card"), "set", "14", "0", std::to_string(++level)}, o);
        ASSERT_EQ(set.status, 0) << set.err;
        // The write is told as soon as the descriptors say something is waiting.
        ASSERT_GT(::poll(fds.data(), fds.size(), 30000), 0) << "the write told nothing";
        const driver::CardNews news = events->take(fds);
        EXPECT_EQ(news.card, c.card);
        EXPECT_EQ(news.values, c.values);
    }
}

TEST_F(AlsaBackend, UnknownDeviceIsSaidOnceAndEveryCallFails) {
    testing::internal::CaptureStderr();
    open("tonewell_nonexistent");
    EXPECT_EQ(backend->get_cards(), 0);
    int32_t got = 0, put_result = 0;
    keep_calling(*backend, got, put_result);
    EXPECT_LT(got, 0);
    EXPECT_LT(put_result, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the driver prints nothing itself";
    const std::string err = messages(*backend);
    EXPECT_EQ(count_lines_with(err, "ALSA device 'tonewell_nonexistent': no such device"), 1)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "libasound's words folded in:\n"
                                                           << err;
}

} // namespace
} // namespace tonewell::test
