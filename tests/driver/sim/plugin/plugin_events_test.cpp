// Change events of the simulated card's ALSA plugin.  Through the real libasound in
// this process: which events a subscribed handle gets, and that its descriptor wakes
// for them and only for them.  Then amixer and alsamixer, each in a terminal, hearing
// of a change tonewell-card makes; both block in poll() without a timeout, so what they
// show came from an event.

#include "driver/sim/sim_card.h"
#include "tests/driver/sim/plugin/plugin_support.h"
#include "tests/support/plugin_fixtures.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tonewell::test {
namespace {

using driver::SimCard;
using std::chrono::milliseconds;

// An event compared as a whole, so a wrong name, index or mask fails a test as surely as a wrong
// numid. The name is a std::string because the event it comes from lives only as long as the
// reading function's stack frame.
struct Heard {
    unsigned numid;
    std::string name;
    unsigned index;
    unsigned mask;
    bool operator==(const Heard& o) const {
        return std::tie(numid, name, index, mask) == std::tie(o.numid, o.name, o.index, o.mask);
    }
};

// Lets gtest print a readable event when two lists differ.
std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << h.numid << " '" << h.name << "' " << h.index << " mask " << h.mask;
}

// Masks are compared for equality, so an event that carried any further bit beside the value bit
// would fail.
constexpr unsigned kValue = SND_CTL_EVENT_MASK_VALUE;

// Holds one handle, subscribed before the test body runs, so whatever the body changes on the card
// is news to it.
class PluginEvents : public AlsaOnPlugin {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the wrapper ends this
        // one too, before a handle is opened on a setup that failed.
        ASSERT_NO_FATAL_FAILURE(AlsaOnPlugin::SetUp());
        // Nonblocking, because read_all() reads until nothing is left: on a blocking handle its
        // last read would wait for an event that never comes.
        ASSERT_EQ(snd_ctl_open(&ctl, "tonewell", SND_CTL_NONBLOCK), 0);
        ASSERT_EQ(snd_ctl_subscribe_events(ctl, 1), 0);
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp failed, so the handle may never have been opened.
        if (ctl)
            snd_ctl_close(ctl);
    }

    // Whether the handle's descriptors say an event is there, waiting up to `wait`.
    static bool ready(snd_ctl_t* handle, milliseconds wait) {
        std::vector<pollfd> fds(static_cast<std::size_t>(snd_ctl_poll_descriptors_count(handle)));
        const int n = snd_ctl_poll_descriptors(handle, fds.data(), fds.size());
        // A timeout and a failed poll both count as not ready. A wait of 0 only asks about this
        // moment.
        if (n <= 0 ||
            ::poll(fds.data(), static_cast<nfds_t>(n), static_cast<int>(wait.count())) <= 0)
            return false;
        unsigned short revents = 0;
        // The raw poll results belong to whatever descriptor the plugin handed out, so the handle
        // itself must translate them into what they mean for a client.
        snd_ctl_poll_descriptors_revents(handle, fds.data(), static_cast<unsigned>(n), &revents);
        // Only POLLIN counts as an event; a handle that reports nothing but an error is not ready
        // here.
        return revents & POLLIN;
    }
    bool ready(milliseconds wait = milliseconds(2000)) { return ready(ctl, wait); }

    // One event, or nullopt when none is waiting.
    static std::optional<Heard> read_one(snd_ctl_t* handle) {
        snd_ctl_event_t* ev = nullptr;
        snd_ctl_event_alloca(&ev);
        // The read gives 1 for an event. Nothing waiting and a read error both end up as nullopt,
        // so callers can't tell them apart.
        if (snd_ctl_read(handle, ev) != 1)
            return std::nullopt;
        EXPECT_EQ(snd_ctl_event_get_type(ev), SND_CTL_EVENT_ELEM);
        EXPECT_EQ(snd_ctl_event_elem_get_interface(ev), SND_CTL_ELEM_IFACE_MIXER);
        return Heard{snd_ctl_event_elem_get_numid(ev), snd_ctl_event_elem_get_name(ev),
                     snd_ctl_event_elem_get_index(ev), snd_ctl_event_elem_get_mask(ev)};
    }
    // Every event waiting, in order.
    static std::vector<Heard> read_all(snd_ctl_t* handle) {
        std::vector<Heard> out;
        while (auto h = read_one(handle))
            out.push_back(*h);
        return out;
    }
    std::vector<Heard> read_all() { return read_all(ctl); }
    std::vector<unsigned> numids_heard() {
        std::vector<unsigned> out;
        for (const Heard& h : read_all())
            out.push_back(h.numid);
        return out;
    }

    snd_ctl_t* ctl = nullptr;
};

// Each write goes through the card object and not through either handle, and both handles must
// then hear exactly one event for it.
TEST_F(PluginEvents, WriteByAnotherWriterIsHeardAsItsElement) {
    struct Case {
        int32_t id, channel, value;
        Heard heard;
    };
    // The 1 in an event is the element's index, not the channel written: numid 11 is written on
    // channel 0 and still heard with index 1, while numid 1 is written on channel 1 and heard with
    // index 0. No event tells the channel.
    const Case cases[] = {
        {14, 0, 30, {14, "Master Playback Volume", 0, kValue}},
        {10, 1, 3, {10, "Capture Volume", 1, kValue}},
        {11, 0, 1, {11, "Capture Switch", 1, kValue}},
        {13, 0, 1, {13, "Input Source", 0, kValue}},
        {1, 1, 0, {1, "Front Playback Volume", 0, kValue}},
    };
    snd_ctl_t* second = nullptr;
    ASSERT_EQ(snd_ctl_open(&second, "tonewell", SND_CTL_NONBLOCK), 0);
    ASSERT_EQ(snd_ctl_subscribe_events(second, 1), 0);
    EXPECT_FALSE(ready(milliseconds(0))) << "ready before anything changed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard.name);
        ASSERT_EQ(card->put(c.id, c.value, c.channel), 0);
        ASSERT_TRUE(ready());
        EXPECT_EQ(read_all(), std::vector<Heard>{c.heard});
        // A descriptor that stayed ready after its last event would make a client's poll loop
        // spin.
        EXPECT_FALSE(ready(milliseconds(0))) << "still ready with nothing to read";
        // The first handle has read its event by now, so this also shows that one client's reading
        // takes nothing from another.
        ASSERT_TRUE(ready(second, milliseconds(2000)));
        EXPECT_EQ(read_all(second), std::vector<Heard>{c.heard}) << "the second client";
    }
    snd_ctl_close(second);
}

// A reader of one event per wake-up, as alsactl monitor is, gets them all.
TEST_F(PluginEvents, StaysReadyUntilEveryEventIsRead) {
    ASSERT_EQ(card->put(1, 10, 0), 0);
    ASSERT_EQ(card->put(1, 11, 1), 0); // the same element: one event
    ASSERT_EQ(card->put(15, 0, 0), 0);
    ASSERT_EQ(card->put(8, 9, 1), 0);
    std::vector<unsigned> heard;
    // Only the first event gets time to arrive. All four writes are done before the loop, so once
    // one event has been read the rest must be ready with no wait.
    while (ready(milliseconds(heard.empty() ? 2000 : 0)))
        if (auto h = read_one(ctl))
            heard.push_back(h->numid);
    // The order is that of the first change to each element, not of the numids: 15 was written
    // before 8.
    EXPECT_EQ(heard, (std::vector<unsigned>{1, 15, 8}));
}

// Only value changes make events.  The plugin finds them without reading the card, so
// a pending read fault is still there for the client's own read.
TEST_F(PluginEvents, SettingsAndRefusedWritesMakeNoEventAndLeaveFaultsAlone) {
    card->fail_reads(1);
    card->fail_writes(1);
    card->set_cards(1);
    // This write uses up the one write fault set above, so the next one is refused for its value
    // alone: 65 is just past Master's highest, 64.
    EXPECT_EQ(card->put(14, 10, 0), -EIO);
    EXPECT_EQ(card->put(14, 65, 0), -EINVAL);
    // A wake-up is tolerated here as long as no event comes with it; what must not happen is an
    // event for a write that changed nothing.
    if (ready(milliseconds(200))) {
        EXPECT_EQ(read_all(), std::vector<Heard>{});
    }

    snd_ctl_elem_value_t* v = nullptr;
    snd_ctl_elem_value_alloca(&v);
    snd_ctl_elem_value_set_numid(v, 14);
    // The one read fault set at the start must still be unspent, so the first read gets it and the
    // second succeeds.
    EXPECT_EQ(snd_ctl_elem_read(ctl, v), -EIO) << "the event check took the read fault";
    EXPECT_EQ(snd_ctl_elem_read(ctl, v), 0);
}

// When the journal no longer tells what changed, every element may have.
TEST_F(PluginEvents, ResetOrOverrunJournalReportsEveryElement) {
    struct Case {
        const char* what;
        void (*change)(SimCard&);
    };
    const Case cases[] = {
        {"reset", [](SimCard& c) { c.reset(); }},
        {"more writes than the journal holds",
         [](SimCard& c) {
             // The values run from 0 to 64 and start over, so each is in Master's range and no
             // write is refused. Ten more than the journal's capacity push out entries the handle
             // has not read yet.
             for (int i = 0; i < driver::kJournalCapacity + 10; ++i)
                 c.put(14, i % 65, 0);
         }},
    };
    std::vector<unsigned> every;
    for (unsigned numid = 1; numid <= 15; ++numid)
        every.push_back(numid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One ordinary event first shows that the handle is up to date and names single elements.
        // In the second case it also shows that it does so again after a reset.
        ASSERT_EQ(card->put(3, 7, 0), 0);
        ASSERT_TRUE(ready());
        ASSERT_EQ(numids_heard(), std::vector<unsigned>{3});
        c.change(*card);
        ASSERT_TRUE(ready());
        // The overrun wrote to numid 14 alone, yet all fifteen are reported, since the lost
        // entries could have named others.
        EXPECT_EQ(numids_heard(), every);
    }
}

TEST_F(PluginEvents, UnsubscribedHandleHearsNothing) {
    ASSERT_EQ(snd_ctl_subscribe_events(ctl, 0), 0);
    ASSERT_EQ(card->put(14, 20, 0), 0);
    EXPECT_FALSE(ready(milliseconds(200)));
    EXPECT_EQ(read_all(), std::vector<Heard>{});

    // Subscribed again: what changed meanwhile is not news, what changes next is.
    ASSERT_EQ(snd_ctl_subscribe_events(ctl, 1), 0);
    EXPECT_FALSE(ready(milliseconds(0)));
    // Another element than the one written while unsubscribed, so a late event for 14 could not
    // pass for this one.
    ASSERT_EQ(card->put(15, 0, 0), 0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(numids_heard(), std::vector<unsigned>{15});
}

// amixer and alsamixer, each in a terminal, and tonewell-card set from outside.
class PluginClients : public ::testing::Test {
  protected:
    // A missing plugin path fails the test, while a missing tool only skips it. A skip in SetUp
    // also keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        if (tmux_path().empty())
            GTEST_SKIP() << "tmux not found at configure time; install tmux";
        // The clients are not built with the sanitizer, so its runtime has to be preloaded before
        // they can load a sanitized plugin.
        if (!sanitize_mode().empty() && sanitizer_preload().empty())
            GTEST_SKIP() << "sanitized plugin, but no runtime to preload into the clients";
        write_file(dir.file(".asoundrc"), asoundrc_text());
        // Gives the clients a known level to start from; the alsamixer tests wait for it as 81%.
        ASSERT_EQ(set(14, 0, 52).status, 0);
    }
    ProcessResult set(int id, int channel, int value) {
        ProcessOptions o = alsa_options(dir);
        o.env["TONEWELL_DRIVER"] = "sim";
        return run_process({bin_path("tonewell-card"), "set", std::to_string(id),
                            std::to_string(channel), std::to_string(value)},
                           o);
    }
    // From tonewell-card's start until `shows` accepts the client's screen.
    std::optional<milliseconds> time_to_show(const TerminalProgram& client, int id, int value,
                                             const std::function<bool(const std::string&)>& shows) {
        // The clock starts before the tool does, so the time includes starting its process. It
        // means something only if the screen does not already satisfy `shows`.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(set(id, 0, value).status, 0);
        if (!client.wait_for(shows, milliseconds(5000)))
            return std::nullopt;
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }

    TempDir dir;
};

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST_F(PluginClients, AmixerEventsHearsTonewellCardSet) {
    if (amixer_path().empty())
        GTEST_SKIP() << "amixer not found at configure time; install alsa-utils";
    TerminalProgram amixer(dir, with_alsa_setup(dir, {amixer_path(), "-D", "tonewell", "events"}));
    ASSERT_TRUE(amixer.started());
    // A change made before amixer has subscribed would never be heard, so the write waits for this
    // line.
    ASSERT_TRUE(amixer.wait_for([](const std::string& s) { return contains(s, "Ready to listen"); },
                                milliseconds(5000)))
        << amixer.screen();

    const std::string master = "event value: numid=14,iface=MIXER,name='Master Playback Volume'";
    const auto took =
        time_to_show(amixer, 14, 30, [&](const std::string& s) { return contains(s, master); });
    const std::string screen = amixer.screen();
    ASSERT_TRUE(took) << screen;
    std::printf("amixer events heard tonewell-card set after %lld ms\n",
                static_cast<long long>(took->count()));
    RecordProperty("latency_ms", static_cast<int>(took->count()));
    // The comma keeps numid=14, which is on the screen, from matching numid=1.
    EXPECT_FALSE(contains(screen, "event value: numid=1,")) << "an element that did not change";
}

// The number under Master, alsamixer's first playback control: its level in percent.
std::optional<int> master_percent(const std::string& screen) {
    std::istringstream in(screen);
    std::string line, above;
    while (std::getline(in, line)) {
        // The "Item:" line names Master too when that control is selected, but has no level above
        // it.
        if (contains(line, "Master") && !contains(line, "Item:")) {
            int percent = 0;
            // Master is the first control, so the first number on the line above is its own.
            // Scanning stops at the first character that is no digit, so a line starting with
            // 81<>81 gives 81.
            const auto digit = above.find_first_of("0123456789");
            if (digit == std::string::npos ||
                std::sscanf(above.c_str() + digit, "%d", &percent) != 1)
                return std::nullopt;
            return percent;
        }
        above = line;
    }
    // No Master on the screen yet. An empty optional equals no number, so a wait that compares the
    // result simply goes on.
    return std::nullopt;
}

TEST_F(PluginClients, AlsamixerShowsTonewellCardSet) {
    if (alsamixer_path().empty())
        GTEST_SKIP() << "alsamixer not found at configure time; install alsa-utils";
    TerminalProgram alsamixer(dir, with_alsa_setup(dir, {alsamixer_path(), "-D", "tonewell"}));
    ASSERT_TRUE(alsamixer.started());
    ASSERT_TRUE(alsamixer.wait_for([](const std::string& s) { return master_percent(s) == 81; },
                                   milliseconds(5000)))
        << "52 of 64 is 81%:\n"
        << alsamixer.screen();

    // Percents are rounded to the nearest: 10 of 64 is 15.6, shown as 16. Each step differs from
    // the one before, starting at 81, so an old screen can't pass for a new one.
    for (const auto& [value, percent] : {std::pair{0, 0}, std::pair{64, 100}, std::pair{10, 16}}) {
        const auto took = time_to_show(alsamixer, 14, value, [&](const std::string& s) {
            return master_percent(s) == percent;
        });
        ASSERT_TRUE(took) << "Master " << value << " should show as " << percent << "%:\n"
                          << alsamixer.screen();
        std::printf("alsamixer showed Master %d after %lld ms\n", value,
                    static_cast<long long>(took->count()));
    }
}

// A card of other elements under a running alsamixer is a card unplugged: it closes
// the device (its "Card: -"), and does not go on showing the old controls.
TEST_F(PluginClients, AlsamixerLetsGoOfACardReplacedByAnother) {
    if (alsamixer_path().empty())
        GTEST_SKIP() << "alsamixer not found at configure time; install alsa-utils";
    TerminalProgram alsamixer(dir, with_alsa_setup(dir, {alsamixer_path(), "-D", "tonewell"}));
    ASSERT_TRUE(alsamixer.started());
    // The old controls must be on the screen first, or their absence at the end would prove
    // nothing.
    ASSERT_TRUE(alsamixer.wait_for([](const std::string& s) { return master_percent(s) == 81; },
                                   milliseconds(5000)))
        << alsamixer.screen();
    ProcessOptions o = alsa_options(dir);
    o.env["TONEWELL_DRIVER"] = "sim";
    const auto reset = run_process({bin_path("tonewell-card"), "reset", "--from",
                                    card_listing_path("10-usb-headset-pcm-capture-source.txt")},
                                   o);
    ASSERT_EQ(reset.status, 0) << reset.err;
    // Both signs are needed: the dash says that the device was closed, the missing Master that its
    // controls are no longer drawn.
    EXPECT_TRUE(alsamixer.wait_for(
        [](const std::string& s) { return contains(s, "Card: -") && !contains(s, "Master"); },
        milliseconds(5000)))
        << alsamixer.screen();
}

} // namespace
} // namespace tonewell::test
