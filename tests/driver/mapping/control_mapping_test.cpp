// Tonewell's controls on cards of other shapes, over an in-memory card: which element
// a control finds, and what its reads and writes do to the element's raw values.

#include "driver/mapping/mapped_backend.h"
#include "driver/mapping/name_search.h"
#include "driver/mapping/values.h"
#include "driver/mapping/default_card.h"
#include "driver/uniaud.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace tonewell::test {
namespace {

using driver::ControlDescription;
using driver::DriverState;
using driver::Element;
using driver::ElementKind;
using driver::kAbsent;
using driver::SourceState;

using namespace driver::control_ids;

// Drives the mapped backend over a fake card and compares both what the caller gets back and which
// raw values reached the card. Row builders describe elements, Mapping::open loads them into a
// shared Card and puts a new backend over a FakeSource, and the tests then call get, put, describe
// or the batch functions. Test and source hold the same Card, so a test can change values, inject
// errors or count reads behind the backend's back. Loading rows raises the generation, which makes
// the backend look its elements up anew. The write log and the read count survive a reload, so
// tests that open more than once clear them or take differences.
struct Row {
    Element element;
    std::vector<int64_t> values;
};

// Builds a level element. The channel count comes from the number of values, so {5} makes a mono
// element and {5, 5} a stereo one. The values are not checked against min and max, which lets a
// test start from a raw value above the range.
Row integer(std::string name, std::vector<int64_t> values, int64_t min, int64_t max,
            uint32_t index = 0) {
    Element e;
    e.name = std::move(name);
    e.index = index;
    // Has to come before the values are moved into the Row below; afterwards the size would no
    // longer be the channel count.
    e.channels = static_cast<int32_t>(values.size());
    e.min = min;
    e.max = max;
    return {e, std::move(values)};
}

// A switch is an integer element of range 0 to 1 with its kind changed, so the range check in
// FakeSource::write covers it too.
Row boolean(std::string name, std::vector<int64_t> values, uint32_t index = 0) {
    Row r = integer(std::move(name), std::move(values), 0, 1, index);
    r.element.kind = ElementKind::Boolean;
    return r;
}

// The raw value is an item's position, so the range runs from 0 to one less than the number of
// items: five items give 0 to 4.
Row enumerated(std::string name, std::vector<std::string> items, std::vector<int64_t> values) {
    // The item count is read here, before the list is moved into the element two lines down.
    Row r = integer(std::move(name), std::move(values), 0, static_cast<int64_t>(items.size()) - 1);
    r.element.kind = ElementKind::Enumerated;
    r.element.items = std::move(items);
    return r;
}

// One entry of the card's log: the full set of raw values handed to the element, not just the
// changed ones, and a mask of the channels the write means to set. Bit 0 is channel 0, so 0b10
// stands for the right channel of a pair.
struct Write {
    std::string name;
    std::vector<int64_t> values;
    uint64_t changed;
    // Lets a test compare a single entry, or the whole log as a vector, in one expectation.
    bool operator==(const Write&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print entries when an expectation fails.
// The mask comes out in decimal, so 0b11 is shown as 3.
std::ostream& operator<<(std::ostream& os, const Write& w) {
    os << w.name << " {";
    for (int64_t v : w.values)
        os << ' ' << v;
    return os << " } changed " << w.changed;
}

// The card behind the fake source; the test keeps it while the backend owns the source.
struct Card {
    std::vector<Element> elements;
    // Runs parallel to elements: values[i] holds the raw channels of elements[i]. set() fills both
    // together, and tests index it directly to change a level without raising the generation.
    std::vector<std::vector<int64_t>> values;
    // Raised by set() and by nothing else here, so a hand-made change to values looks to the
    // backend like the same card with other levels.
    uint64_t generation = 1;
    int open_error = 0;
    SourceState state = SourceState::Open;
    // How many of the coming reads fail with -EIO; each failing read takes one off.
    int fail_reads = 0;
    // Zero switches this off. A value of 8 lets eight reads through and closes the source as the
    // eighth ends.
    int gone_after_reads = 0; // the source closes after this many more reads
    int32_t cards = 1;
    // Counts element reads, failed ones included, so tests can tell whether the backend asked the
    // card or answered from what it already had.
    int reads = 0;
    // Refused writes are logged as well, which is how a test tells a refusal by the card from one
    // made before the card was reached.
    std::vector<Write> writes;

    // Swaps in a whole new element list. A backend already open over this card sees the new
    // generation and maps again; the error settings, the read count and the write log stay as they
    // were.
    void set(std::vector<Row> rows) {
        elements.clear();
        values.clear();
        for (Row& r : rows) {
            // Numbers the elements from 1 in list order, over whatever numid the row brought
            // along. The size is taken before the push, so the first element gets 1.
            r.element.numid = static_cast<uint32_t>(elements.size() + 1);
            elements.push_back(r.element);
            values.push_back(r.values);
        }
        // Without this step a backend that has already mapped the old list would have no sign that
        // the elements changed.
        ++generation;
    }
    // Finds an element's current raw values by name and index. An unknown name gives an empty
    // vector, so a comparison with expected values fails instead of reading out of range. The
    // reference points into the card and is not to be kept across a set().
    const std::vector<int64_t>& of(std::string_view name, uint32_t index = 0) const {
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].name == name && elements[i].index == index)
                return values[i];
        static const std::vector<int64_t> kNone;
        return kNone;
    }
};

// The element source the backend owns. It keeps no state of its own: whatever a test changes in
// the Card shows at the backend's next call, as when a device is unplugged or comes back.
class FakeSource final : public driver::ElementSource {
  public:
    explicit FakeSource(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    int ensure_open() override { return card_->open_error; }
    SourceState state() const override { return card_->state; }
    std::string problem() const override {
        return card_->state == SourceState::Open ? "" : "fake card: not there";
    }
    uint64_t generation() const override { return card_->generation; }
    // Empty while not open, as the real sources have it.
    const std::vector<Element>& elements() const override {
        static const std::vector<Element> kNone;
        return card_->state == SourceState::Open ? card_->elements : kNone;
    }
    // Counts the read first, then applies the two fault settings. The settings are independent:
    // the read that makes the source close still delivers its values unless fail_reads is set as
    // well.
    int read(std::size_t at, std::span<int64_t> values) override {
        ++card_->reads;
        // The decrement runs only while the counter is above zero, so the source closes once, on
        // the step from 1 to 0, and not again on later reads.
        if (card_->gone_after_reads > 0 && --card_->gone_after_reads == 0) {
            card_->state = SourceState::NotReady; // went away just after this read
            card_->open_error = -ENODEV;
        }
        if (card_->fail_reads > 0) {
            --card_->fail_reads;
            return -EIO;
        }
        // Copies as many values as the element has channels, so the caller's span must be at least
        // that long.
        std::copy(card_->values[at].begin(), card_->values[at].end(), values.begin());
        return 0;
    }
    // Stands in for the card's own range check. One value outside min to max refuses the whole
    // write with -EINVAL and leaves the stored values untouched.
    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        const Element& e = card_->elements[at];
        // Logged before the check, so that an attempt the card refuses can still be seen.
        card_->writes.push_back({e.name, {values.begin(), values.end()}, changed});
        for (int64_t v : values)
            if (v < e.min || v > e.max)
                return -EINVAL;
        // Stores the complete set and pays no heed to the mask. A write that carried a wrong value
        // for a channel it did not mean to change would therefore show up in the card's values.
        card_->values[at].assign(values.begin(), values.end());
        return 0;
    }
    int32_t cards() override { return card_->cards; }

  private:
    std::shared_ptr<Card> card_;
};

class Mapping : public ::testing::Test {
  protected:
    // Gives the test a new backend with nothing remembered from an earlier one, over the same Card
    // object. Error settings made before the call stay in force, so a test can open onto a card
    // that is missing.
    void open(std::vector<Row> rows, std::string overrides = "") {
        card->set(std::move(rows));
        std::string path;
        if (!overrides.empty()) {
            path = dir.file("controls");
            // The stream is a temporary that closes at the end of this statement, so the text is
            // on disk before the backend is made. A second call in the same test replaces the
            // file.
            std::ofstream(path) << overrides;
        }
        backend = driver::make_mapped_backend(std::make_unique<FakeSource>(card), path);
    }
    int32_t get(int32_t id, int32_t ch = 0) { return backend->get_value(0, id, ch); }
    // Takes the value before the channel, and addresses card 0. The channel defaults to 0, the one
    // channel a mono control has.
    int32_t put(int32_t id, int32_t value, int32_t ch = 0) {
        return backend->put_value(0, id, value, ch);
    }
    // Turns a description into a short text to compare: the element's name, with ",1" and so on
    // added only when its index is not 0. "none" means the card lacks it, while "unknown" means
    // the backend could not tell, as with no card open.
    std::string element_of(int32_t id) {
        const ControlDescription d = backend->describe(id);
        if (d.state != ControlDescription::State::Present)
            return d.state == ControlDescription::State::Absent ? "none" : "unknown";
        return d.element + (d.index ? "," + std::to_string(d.index) : "");
    }

    TempDir dir;
    // Shared with the FakeSource. Members are destroyed in reverse order, so the backend and its
    // source go before this handle and the temporary folder.
    std::shared_ptr<Card> card = std::make_shared<Card>();
    std::unique_ptr<driver::Backend> backend;
};

// A pulse-like Master: stereo, 0 to 65536.
Row pulse_master(int64_t left, int64_t right) {
    return integer("Master Playback Volume", {left, right}, 0, 65536);
}

// What one write does to the element's raw values, and the channels it says it sets.
TEST_F(Mapping, WritesChangeOnlyWhatTheyMean) {
    struct Case {
        const char* what;
        Row row;
        int32_t id, channel, value;
        // The element's full raw values once the call is done, so channels that should have been
        // left alone are checked too.
        std::vector<int64_t> after;
        uint64_t changed; // 0: nothing written
    };
    // A level is scaled to the raw range and rounded to the nearest step: 32 of 64 on -10239 to
    // 400 is 5319.5 steps up, taken as 5320, so -4919. A mono control then shifts the other
    // channels by the change in channel 0: 45875 to 40960 is -4915, which takes 19661 to 14746.
    // Shifted channels are clamped: 70 to 16 would take 30 to -24, and it becomes 0.
    const Case cases[] = {
        // 33% reads as 21 of 64; writing that back must not round it to 21504.
        {"write-back keeps a level between the window's steps",
         pulse_master(21627, 21627),
         kMasterVolume,
         0,
         21,
         {21627, 21627},
         0b11},
        {"a mono control moves every channel by the same amount",
         pulse_master(45875, 19661),
         kMasterVolume,
         0,
         40,
         {40960, 14746},
         0b11},
        {"the balance is kept within the range",
         integer("Master Playback Volume", {70, 30}, 0, 100),
         kMasterVolume,
         0,
         64,
         {100, 60},
         0b11},
        {"and at its bottom",
         integer("Master Playback Volume", {70, 30}, 0, 100),
         kMasterVolume,
         0,
         10,
         {16, 0},
         0b11},
        {"150% reads as the top and stays",
         pulse_master(98304, 98304),
         kMasterVolume,
         0,
         64,
         {98304, 98304},
         0},
        {"until the control moves",
         pulse_master(98304, 98304),
         kMasterVolume,
         0,
         32,
         {32768, 32768},
         0b11},
        {"a negative bottom",
         integer("PCM Playback Volume", {-1000}, -10239, 400),
         kMasterVolume,
         0,
         0,
         {-10239},
         0b1},
        {"a negative range's middle",
         integer("PCM Playback Volume", {-1000}, -10239, 400),
         kMasterVolume,
         0,
         32,
         {-4919},
         0b1},
        {"a negative range's write-back",
         integer("PCM Playback Volume", {-1000}, -10239, 400),
         kMasterVolume,
         0,
         56,
         {-1000},
         0b1},
        {"a stereo control sets its own channel",
         integer("Front Playback Volume", {10, 20}, 0, 31),
         kFrontVolume,
         1,
         64,
         {10, 31},
         0b10},
        {"a stereo control over a mono element uses channel 0",
         integer("Beep Playback Volume", {3}, 0, 7),
         kBeepVolume,
         1,
         12,
         {7},
         0b1},
        {"a channel beyond the element's is its last",
         integer("Capture Volume", {5}, 0, 31),
         kRecord1Volume,
         1,
         30,
         {30},
         0b1},
        {"a mono switch sets every channel",
         boolean("Master Playback Switch", {1, 0}),
         kMasterSwitch,
         0,
         0,
         {0, 0},
         0b11},
        {"unless it is the write-back",
         boolean("Master Playback Switch", {1, 0}),
         kMasterSwitch,
         0,
         1,
         {1, 0},
         0b11},
        {"a per-channel source sets every channel",
         enumerated("Capture Source", {"Mic", "CD", "Video", "Aux", "Line"}, {0, 0}),
         kInputSource,
         0,
         1,
         {4, 4},
         0b11},
        {"a level over a boost switch",
         boolean("Mic Boost (+20dB)", {0}),
         kMicBoost,
         0,
         2,
         {1},
         0b1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        // Opening the next case does not empty the log, so entries of the case before would spoil
        // the count below.
        card->writes.clear();
        ASSERT_EQ(put(c.id, c.value, c.channel), 0);
        // A changed mask of 0 means the call must succeed without touching the card. In the 150%
        // case a write would carry 98304, which is above the maximum and would be refused.
        ASSERT_EQ(card->writes.size(), c.changed ? 1u : 0u);
        if (c.changed) {
            // Compares the name as well, so a value that landed on the wrong element is caught.
            EXPECT_EQ(card->writes[0], (Write{c.row.element.name, c.after, c.changed}));
        }
        EXPECT_EQ(card->values[0], c.after);
    }
}

TEST_F(Mapping, ReadsGiveTheWindowsUnits) {
    struct Case {
        const char* what;
        Row row;
        int32_t id, channel, expect;
    };
    // Reading scales the other way and rounds to nearest: -1000 is 9239 steps above -10239 in a
    // span of 10639, or 55.6 of 64, which reads as 56. The source is not a raw item number: it
    // reads 1 on the line and 0 on "Front Mic", although that is item 1.
    const Case cases[] = {
        {"33%", pulse_master(21627, 0), kMasterVolume, 0, 21},
        {"a mono control reads channel 0", pulse_master(0, 65536), kMasterVolume, 0, 0},
        {"150%", pulse_master(98304, 98304), kMasterVolume, 0, 64},
        {"a negative range", integer("PCM Playback Volume", {-1000}, -10239, 400), kMasterVolume, 0,
         56},
        {"a negative range's bottom", integer("PCM Playback Volume", {-10239}, -10239, 400),
         kMasterVolume, 0, 0},
        {"channel 1 over a mono element", integer("Beep Playback Volume", {7}, 0, 7), kBeepVolume,
         1, 12},
        {"a switch", boolean("Capture Switch", {0, 1}), kRecord1Switch, 1, 1},
        {"the source on line", enumerated("Input Source", {"Mic", "Front Mic", "Line"}, {2}),
         kInputSource, 0, 1},
        {"the source on another item",
         enumerated("Input Source", {"Mic", "Front Mic", "Line"}, {1}), kInputSource, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        EXPECT_EQ(get(c.id, c.channel), c.expect);
        // A read must leave the card alone, whatever it finds there.
        EXPECT_TRUE(card->writes.empty());
    }
}

// The default simulated card: every range is the window's, so values cross unscaled and
// the card itself refuses what lies outside; elsewhere the mapping refuses it.
TEST_F(Mapping, ValuesOutsideTheWindowsRange) {
    // Front has the window's own range of 0 to 64, while Capture's 0 to 62 is twice the window's 0
    // to 31. That gives one element whose values pass through unchanged and one that must be
    // scaled.
    open({integer("Front Playback Volume", {48, 48}, 0, 64),
          integer("Capture Volume", {20, 20}, 0, 62)});
    card->writes.clear();
    EXPECT_EQ(put(kFrontVolume, 65, 0), -EINVAL);
    ASSERT_EQ(card->writes.size(), 1u) << "the card judges it";
    EXPECT_EQ(card->writes[0].changed, 0b01u);
    EXPECT_EQ(card->of("Front Playback Volume"), (std::vector<int64_t>{48, 48}));
    // One step beyond each end of 0 to 31. Here the range check has to come before the scaling,
    // since the card's log is expected not to grow.
    EXPECT_EQ(put(kRecord1Volume, 32, 1), -EINVAL);
    EXPECT_EQ(put(kRecord1Volume, -1, 1), -EINVAL);
    EXPECT_EQ(card->writes.size(), 1u) << "a scaled element never sees it";
    // Channels are numbered 0 and 1 for a stereo control and 0 alone for a mono one; the calls
    // here and on the next line each use one too many.
    EXPECT_EQ(put(kFrontVolume, 0, 2), -EINVAL);
    EXPECT_EQ(put(kMasterVolume + 1, 0, 1), -EINVAL);
    EXPECT_EQ(put(12, 0, 0), -EINVAL);
    EXPECT_EQ(backend->put_value(1, kFrontVolume, 0, 0), -EINVAL);
    EXPECT_EQ(get(kFrontVolume, 2), -EINVAL);
    // The refusals since the first one, by value, channel, id or card number, left no trace on the
    // card.
    EXPECT_EQ(card->writes.size(), 1u);
}

// What a control reads as after a write, told without asking the card: for every value
// of the window's range on elements of many ranges, exactly what a write and a read
// give.  Fewer steps than the window's land on the card's step.
TEST_F(Mapping, WhatAWriteReadsAsIsToldBeforehand) {
    struct Case {
        const char* what;
        Row row;
        int32_t id;
    };
    // Steps of 4 from -30 do not land on 30, so this row also covers a range whose top is not on a
    // step.
    Row stepped = integer("Master Playback Volume", {0, 0}, -30, 30);
    stepped.element.step = 4;
    const Case cases[] = {
        {"the window's own range", integer("Master Playback Volume", {5}, 0, 64), kMasterVolume},
        {"fewer steps (AC'97)", integer("Master Playback Volume", {5, 5}, 0, 31), kMasterVolume},
        {"very few steps", integer("Front Playback Volume", {1, 1}, 0, 3), kFrontVolume},
        {"more steps (a server)", pulse_master(100, 100), kMasterVolume},
        {"a negative range", integer("PCM Playback Volume", {0}, -10239, 400), kMasterVolume},
        {"steps of 4", stepped, kMasterVolume},
        {"a level over a switch", boolean("Mic Boost (+20dB)", {0}), kMicBoost},
        {"Beep over 0..7", integer("Beep Playback Volume", {7, 7}, 0, 7), kBeepVolume},
        {"a switch", boolean("Master Playback Switch", {1}), kMasterSwitch},
        {"the source", enumerated("Input Source", {"Mic", "CD", "Line"}, {1}), kInputSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        // Taken once, before the writes. The prediction gets nothing but the id, the value and
        // this description, so it cannot lean on the level the card holds at the moment.
        const ControlDescription d = backend->describe(c.id);
        ASSERT_EQ(d.state, ControlDescription::State::Present);
        // The top in the window's units, not the element's raw maximum: 12 for the beep level,
        // even on an element of 0 to 7.
        const int32_t top = driver::find_control(c.id)->max;
        // Goes upward without reopening, so each write starts from the level the one before it
        // left. With the beep over 0 to 7, writing 1 is 0.58 of a raw step, which becomes raw 1
        // and reads as 2 of 12.
        for (int32_t v = 0; v <= top; ++v) {
            ASSERT_EQ(put(c.id, v), 0) << v;
            ASSERT_EQ(get(c.id), driver::value_after_write(c.id, v, d)) << v;
        }
        // What the control refuses reads as itself, and so does a control not there.
        EXPECT_EQ(driver::value_after_write(c.id, top + 1, d), top + 1);
        EXPECT_EQ(driver::value_after_write(c.id, -1, d), -1);
        // A default description does not say the control is present, so there is no range to scale
        // by and the value comes back as given.
        EXPECT_EQ(driver::value_after_write(c.id, 1, ControlDescription{}), 1);
    }
    open({integer("Master Playback Volume", {5, 5}, 0, 31)});
    EXPECT_EQ(driver::value_after_write(kMasterVolume, 3, backend->describe(kMasterVolume)), 2)
        << "3 of 64 is 1 of 31, which reads as 2";
}

// The same for writes in a row: each channel reads as the last write that landed on it.
// On a mono element the two channels of a pair are one value.
TEST_F(Mapping, WhatWritesInARowReadAsIsToldBeforehand) {
    using W = driver::ValueWrite;
    struct Case {
        const char* what;
        Row row;
        std::vector<W> writes;
        // One entry for each write, in the same order. It tells what that write's channel reads as
        // after the whole row, not right after the write itself.
        std::vector<int32_t> reads_as;
    };
    // Scaling and sharing work together: on a mono element of 0 to 31, a left 10 becomes raw 5,
    // then a right 3 becomes raw 1, so both channels read as 2. A refused write replaces nothing,
    // so the left value stands, while the refused entry is told as the value asked for.
    const Case cases[] = {
        {"a stereo pair saved apart",
         integer("Front Playback Volume", {0, 0}, 0, 64),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 50}},
         {10, 50}},
        {"a mono element: the right one, written last",
         integer("Front Playback Volume", {0}, 0, 64),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 50}},
         {50, 50}},
        {"a mono element that scales",
         integer("Mic Capture Volume", {0}, 0, 128),
         {{kRecord1Volume, 0, 10}, {kRecord1Volume, 1, 30}},
         {30, 30}},
        {"a mono element with fewer steps",
         integer("Front Playback Volume", {0}, 0, 31),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 3}},
         {2, 2}},
        {"a mono switch",
         boolean("Front Playback Switch", {0}),
         {{kFrontSwitch, 0, 1}, {kFrontSwitch, 1, 0}},
         {0, 0}},
        {"a mono element refuses the right one",
         integer("Mic Capture Volume", {0}, 0, 128),
         {{kRecord1Volume, 0, 10}, {kRecord1Volume, 1, 50}},
         {10, 50}},
        {"the same mono element of the window's range refuses it too",
         integer("Front Playback Volume", {0}, 0, 64),
         {{kFrontVolume, 0, 10}, {kFrontVolume, 1, 65}},
         {10, 65}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({c.row});
        std::vector<ControlDescription> described;
        for (const W& w : c.writes) {
            // One description for each write, at the same place in the list, as
            // values_after_writes expects them beside each other.
            described.push_back(backend->describe(w.control_id));
            // The result is left unchecked because two of the cases include a write that is meant
            // to be refused.
            put(w.control_id, w.value, w.channel);
        }
        const std::vector<int32_t> told = driver::values_after_writes(c.writes, described);
        EXPECT_EQ(told, c.reads_as);
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            // A refused value is told as itself, but the card still holds the earlier level, so
            // the two cannot agree. In the case of 10 and then 50 the mono element still holds the
            // 10.
            if (c.writes[i].value <= driver::find_control(c.writes[i].control_id)->max) {
                EXPECT_EQ(get(c.writes[i].control_id, c.writes[i].channel), told[i]) << i;
            }
        }
    }
}

TEST_F(Mapping, ControlsTheCardLacksAreAbsent) {
    open({pulse_master(100, 100), enumerated("Input Source", {"Mic", "CD"}, {1})});
    for (int32_t id : {kFrontVolume, kFrontSwitch, kHPhoneVolume, kRecord2Volume}) {
        EXPECT_EQ(get(id, 0), kAbsent) << id;
        EXPECT_EQ(put(id, 1, 0), kAbsent) << id;
        EXPECT_EQ(backend->describe(id).state, ControlDescription::State::Absent);
    }
    // The control itself exists, but "Mic" and "CD" offer nothing to choose for 1, so this one
    // value is answered as absent while 0 still works.
    EXPECT_EQ(put(kInputSource, 1), kAbsent) << "no line input on this card";
    EXPECT_EQ(put(kInputSource, 0), 0);
    // The source stood on CD, item 1; writing 0 moved it to the microphone, item 0.
    EXPECT_EQ(card->of("Input Source"), (std::vector<int64_t>{0}));
    const ControlDescription m = backend->describe(kMasterVolume);
    EXPECT_EQ(m.state, ControlDescription::State::Present);
    EXPECT_EQ(m.element, "Master Playback Volume");
    EXPECT_EQ(m.numid, 1u);
    // A description gives the element's raw range, not the window's 0 to 64, since callers need it
    // to work out the scaling.
    EXPECT_EQ(m.max, 65536);
    EXPECT_EQ(m.channels, 2);
}

// A control's description carries its element's dB scale, and a level's value reads in
// it ("-63.3 dB"), in percent of the range without one, and not at all for a switch.
TEST_F(Mapping, LevelsReadInTheElementsDbScale) {
    Row master = integer("PCM Playback Volume", {191, 191}, 0, 255);
    // The bounds are in hundredths of a dB, so -12700 is -127.00 dB at raw 0, rising to 0 dB at
    // raw 255.
    master.element.db = {{driver::DbPart{0, 0, driver::DbLaw::MinMax, -12700, 0, 0, false}}};
    Row pi = integer("Headphone Playback Volume", {-1000}, -10239, 400);
    // A scale in steps of 0.01 dB whose lowest value means mute. That is why the range text below
    // starts one step up, at -102.38, and ends 10639 steps above -102.39, at 4.00.
    pi.element.db = {{driver::DbPart{0, 0, driver::DbLaw::Scale, -10239, 0, 1, true}}};
    open({master, boolean("PCM Playback Switch", {1}),
          integer("Beep Playback Volume", {2, 2}, 0, 3), pi});
    const ControlDescription m = backend->describe(kMasterVolume);
    // The scale must arrive complete, because level_text and db_range_text work from the
    // description alone.
    EXPECT_EQ(m.db, master.element.db);
    EXPECT_EQ(m.step, 1);
    EXPECT_EQ(driver::db_range_text(m), "-127.00..0.00 dB");
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 64), "0.0 dB");
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 32), "-63.3 dB") << "raw 128: -63.26 dB";
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 0), "-127.0 dB");
    EXPECT_EQ(driver::level_text(kMasterVolume, m, 65), "") << "outside the window's range";
    const ControlDescription beep = backend->describe(kBeepVolume);
    EXPECT_TRUE(beep.db.empty());
    EXPECT_EQ(driver::db_range_text(beep), "");
    EXPECT_EQ(driver::level_text(kBeepVolume, beep, 8), "67%") << "window 8 of 12 is raw 2 of 3";
    const ControlDescription hphone = backend->describe(kHPhoneVolume);
    EXPECT_EQ(driver::level_text(kHPhoneVolume, hphone, 0), "mute");
    EXPECT_EQ(driver::db_range_text(hphone), "mute, -102.38..4.00 dB");
    EXPECT_EQ(driver::level_text(kMasterSwitch, backend->describe(kMasterSwitch), 1), "")
        << "a switch's mute is its check box's business";
    EXPECT_EQ(driver::level_text(kFrontVolume, backend->describe(kFrontVolume), 10), "")
        << "absent";

    // The value on the card now, through the three functions.
    auto before = driver::install_backend(std::move(backend));
    EXPECT_EQ(driver::current_level_text(kMasterVolume, 0), "-31.9 dB")
        << "raw 191 reads as 48 of 64";
    EXPECT_EQ(driver::current_level_text(kBeepVolume, 1), "67%");
    EXPECT_EQ(driver::current_level_text(kFrontVolume, 0), "");
    card->fail_reads = 1;
    EXPECT_EQ(driver::current_level_text(kMasterVolume, 0), "") << "a read that fails";
    // Puts the former backend back for whatever runs next and returns ownership of this one to the
    // fixture.
    backend = driver::install_backend(std::move(before));
}

// A failed read before a write does not stop it: it starts from the values last known,
// else from the new level on every channel.
TEST_F(Mapping, AWriteGoesThroughWhenItsReadFails) {
    open({integer("Front Playback Volume", {10, 20}, 0, 31)});
    // 10 of 31 reads as 20.6, so 21. The call matters for more than its result: it leaves {10, 20}
    // with the backend as the values last known.
    ASSERT_EQ(get(kFrontVolume, 0), 21);
    card->fail_reads = 1;
    ASSERT_EQ(put(kFrontVolume, 64, 1), 0);
    // The left 10 comes from the earlier read, since the read belonging to this write failed.
    EXPECT_EQ(card->of("Front Playback Volume"), (std::vector<int64_t>{10, 31}));
    // A new backend over the same card remembers nothing, so the same write now has no left value
    // to keep and puts 31 on both channels.
    open({integer("Front Playback Volume", {10, 20}, 0, 31)});
    card->fail_reads = 1;
    ASSERT_EQ(put(kFrontVolume, 64, 1), 0);
    EXPECT_EQ(card->of("Front Playback Volume"), (std::vector<int64_t>{31, 31}));
}

TEST_F(Mapping, NoCardMeansNoMappingAndTheSourcesState) {
    // Set before opening, so this backend starts without having seen an element list.
    card->open_error = -ENODEV;
    card->state = SourceState::NotReady;
    card->cards = 0;
    open({pulse_master(1, 1)});
    EXPECT_EQ(get(kMasterVolume), -ENODEV);
    EXPECT_EQ(put(kMasterVolume, 3), -ENODEV);
    // Unknown and not Absent: with no card open there is no list to say that the control is
    // missing.
    EXPECT_EQ(backend->describe(kMasterVolume).state, ControlDescription::State::Unknown);
    EXPECT_EQ(backend->status().state, DriverState::NotReady);
    EXPECT_EQ(backend->status().reason, "fake card: not there");
    EXPECT_EQ(backend->get_cards(), 0);
    card->state = SourceState::Unusable;
    EXPECT_EQ(backend->status().state, DriverState::Unusable);
    // The card comes back under the same backend. The generation has not moved since open(), so
    // the backend must build its first mapping now instead of holding on to the failure.
    card->open_error = 0;
    card->state = SourceState::Open;
    card->cards = 2;
    EXPECT_EQ(backend->status().state, DriverState::Ready);
    EXPECT_EQ(backend->get_cards(), 2);
    // Raw 1 of 65536 is far below half a window step, so it rounds to 0.
    EXPECT_EQ(get(kMasterVolume), 0);
}

// A new element list (the device came back as another card) gives a new mapping.
TEST_F(Mapping, TheMappingFollowsTheSourcesGeneration) {
    open({pulse_master(0, 0)});
    // Makes the backend map the first card, so that the checks after set() prove a change of
    // mapping and not a first lookup.
    ASSERT_EQ(element_of(kFrontVolume), "none");
    // Goes straight to the card instead of through open(), so the same backend has to notice the
    // new list.
    card->set({integer("PCM Playback Volume", {0, 0}, 0, 255),
               integer("Front Playback Volume", {31, 31}, 0, 31)});
    EXPECT_EQ(element_of(kFrontVolume), "Front Playback Volume");
    EXPECT_EQ(element_of(kMasterVolume), "PCM Playback Volume");
    EXPECT_EQ(get(kFrontVolume, 1), 64);
    ASSERT_EQ(put(kMasterVolume, 64), 0);
    EXPECT_EQ(card->of("PCM Playback Volume"), (std::vector<int64_t>{255, 255}));
}

// The default card's rows, as the simulated card has them.
std::vector<Row> default_rows() {
    std::vector<Row> rows;
    for (driver::CardRow& r : driver::default_card_rows())
        rows.push_back({r.element, r.values});
    return rows;
}

// A refresh pass's reads, in its order.
constexpr driver::ValueRead kPassReads[] = {
    {kMasterVolume, kMono}, {kMasterSwitch, kMono},  {kFrontSwitch, kLeft}, {kFrontSwitch, kRight},
    {kHPhoneSwitch, kLeft}, {kHPhoneSwitch, kRight}, {kFrontVolume, kLeft}, {kFrontVolume, kRight},
    {kHPhoneVolume, kLeft}, {kHPhoneVolume, kRight}, {kBeepVolume, kLeft},  {kBeepVolume, kRight},
    {kBeepSwitch, kLeft},   {kBeepSwitch, kRight}};

// A pass's batch, its answers beside it.
struct PassBatch {
    // answers[i] belongs to kPassReads[i]. A write made during the pass is expected to update
    // these in place, so they are the backend's to change until the pass ends.
    std::array<driver::ReadAnswer, std::size(kPassReads)> answers{};
    bool answered = false;
    driver::BatchStatus status;
    // Opens a pass on the backend. The matching end_reads() is left to the test, because the tests
    // look at what happens both before and after it.
    explicit PassBatch(driver::Backend& b) {
        status = b.begin_reads(kPassReads, answers, answered);
    }
    // Looks an answer up by control and channel. A pair that is not in the pass comes back as
    // -EINVAL, so a mistyped id fails the comparison.
    driver::ReadAnswer of(int32_t id, int32_t channel = kMono) const {
        for (std::size_t i = 0; i < std::size(kPassReads); ++i)
            if (kPassReads[i] == driver::ValueRead{id, channel})
                return answers[i];
        return {-EINVAL, true};
    }
};

// A pass reads each element once and gets its answers with its batch; a write in
// between starts from them too, and what it wrote is what the pass's answers say (a
// locked pair pulled together reads as pulled).  Reads outside the batch read the card.
TEST_F(Mapping, APassReadsEachElementOnceAndGetsItsAnswersWithItsBatch) {
    open(default_rows());
    const PassBatch first(*backend);
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(first.status.driver.state, DriverState::Ready);
    EXPECT_NE(first.status.controls_mark, 0u);
    // Fourteen control reads need only eight element reads, because the left and right of a pair
    // share one element.
    EXPECT_EQ(card->reads, 8) << "Master, its switch, Front, HPhone, Beep: levels and switches";
    EXPECT_EQ(first.of(kFrontVolume, kLeft), (driver::ReadAnswer{48}));
    EXPECT_EQ(first.of(kMasterVolume), (driver::ReadAnswer{52}));
    EXPECT_EQ(first.of(kMasterSwitch), (driver::ReadAnswer{1}));
    // Changed by hand with no new generation. A write that read the card again would start from
    // {1, 2} and send {1, 30}; starting from the pass's answers it sends {48, 30}.
    card->values[0] = {1, 2}; // Front changes behind the pass
    ASSERT_EQ(put(kFrontVolume, 30, kRight), 0);
    EXPECT_EQ(card->writes.back(), (Write{"Front Playback Volume", {48, 30}, 0b10}))
        << "the write started from the pass's values";
    // The batch was filled before the write, so seeing 30 here shows that the backend updated the
    // answer in place.
    EXPECT_EQ(first.of(kFrontVolume, kRight), (driver::ReadAnswer{30}));
    EXPECT_EQ(first.of(kFrontVolume, kLeft), (driver::ReadAnswer{48}));
    EXPECT_EQ(card->reads, 8) << "no read during the pass";
    EXPECT_EQ(get(kMicBoost, kLeft), 0) << "a control the pass did not read is read";
    EXPECT_EQ(card->reads, 9);
    backend->end_reads();
    // The pass is over, so this read goes to the card again and the count rises to 10.
    EXPECT_EQ(get(kFrontVolume, kRight), 30);
    EXPECT_EQ(card->reads, 10);

    // The shape stays until the card's element list changes.
    EXPECT_EQ(PassBatch(*backend).status.controls_mark, first.status.controls_mark);
    backend->end_reads();
    // The very same rows, but a new generation. The mark has to differ even though nothing in the
    // list does, since it follows the list being replaced and not its contents.
    card->set(default_rows());
    EXPECT_NE(PassBatch(*backend).status.controls_mark, first.status.controls_mark);
    backend->end_reads();
}

// A device that goes away during the pass's batch: what the batch read is not used, and
// every answer says the device is gone.
TEST_F(Mapping, APassWhoseDeviceWentAwayAnswersNothingFromItsBatch) {
    open(default_rows());
    // Must equal the number of element reads in a pass, which the test before this one counts. All
    // eight succeed and the source closes right after, so the backend can notice only by looking
    // at the state once more when the batch is done.
    card->gone_after_reads = 8; // the batch's last read
    const PassBatch pass(*backend);
    EXPECT_EQ(pass.of(kFrontVolume, kLeft), (driver::ReadAnswer{-ENODEV, true}));
    EXPECT_EQ(pass.of(kMasterVolume), (driver::ReadAnswer{-ENODEV, true}));
    // A write inside the pass must not start from the values the batch had already gathered.
    EXPECT_EQ(put(kFrontVolume, 30, kRight), -ENODEV);
    backend->end_reads();
}

// A read that fails in the pass fails each of its controls' answers, and only the pass's.
TEST_F(Mapping, APassReadThatFailsIsThatControlsAnswer) {
    open(default_rows());
    // One failure hits the first element read, which is Master's, because kPassReads begins with
    // it. The switch that follows reads normally.
    card->fail_reads = 1;
    const PassBatch pass(*backend);
    EXPECT_EQ(pass.of(kMasterVolume), (driver::ReadAnswer{-EIO, true}));
    EXPECT_EQ(pass.of(kMasterSwitch), (driver::ReadAnswer{1}));
    backend->end_reads();
    // The failure was not remembered past the pass: the next read asks the card and gets the
    // level.
    EXPECT_EQ(get(kMasterVolume), 52);
}

// A write batch writes what the card has, in order; a control it lacks is not tried at
// all.  A device that does not open says so, with every attempt: no absence.
TEST_F(Mapping, AWriteBatchWritesOnlyWhatTheCardHas) {
    open({pulse_master(0, 0), boolean("Master Playback Switch", {1})});
    // Absent and present controls take turns, so a mix-up between a write's place in the list and
    // its result would show.
    driver::ValueWrite writes[] = {{kFrontVolume, kLeft, 10},
                                   {kMasterVolume, kMono, 32},
                                   {kBeepSwitch, kRight, 1},
                                   {kMasterSwitch, kMono, 0}};
    // Allows four attempts. The zero duration keeps the failing batch further down from slowing
    // the test.
    const driver::BatchStatus batch =
        backend->put_values(writes, {4, std::chrono::milliseconds(0)});
    EXPECT_EQ(batch.driver.state, DriverState::Ready);
    for (int absent : {0, 2}) {
        EXPECT_EQ(writes[absent].result, kAbsent);
        EXPECT_EQ(writes[absent].attempts, 0) << "tried a control the card lacks";
    }
    for (int present : {1, 3}) {
        EXPECT_EQ(writes[present].result, 0);
        EXPECT_EQ(writes[present].attempts, 1);
    }
    EXPECT_EQ(card->of("Master Playback Volume"), (std::vector<int64_t>{32768, 32768}));
    EXPECT_EQ(card->of("Master Playback Switch"), (std::vector<int64_t>{0}));
    // The volume and the switch; nothing was sent for the two controls the card lacks.
    EXPECT_EQ(card->writes.size(), 2u);

    card->open_error = -ENOENT; // as a failing snd_ctl_open gives it
    card->state = SourceState::NotReady;
    // Uses the same array again, so the results and attempt counts of the first batch must be
    // overwritten.
    const driver::BatchStatus gone = backend->put_values(writes, {4, std::chrono::milliseconds(0)});
    EXPECT_EQ(gone.driver.state, DriverState::NotReady);
    EXPECT_EQ(gone.driver.reason, "fake card: not there");
    for (const driver::ValueWrite& w : writes) {
        // This covers the two controls that were absent a moment ago: with no element list at hand
        // they get the open error like the rest, and the attempts are used up.
        EXPECT_EQ(w.result, -ENOENT) << "a device that does not open is no absent control";
        EXPECT_EQ(w.attempts, 4);
    }
}

// On the default card every write of a batch is its own element write, setting its own
// channel, as the card's journal has always shown them.  On a card of other ranges the
// two writes of a stereo pair are one element write, and a switch that sets every
// channel is not read first.
TEST_F(Mapping, AStereoPairIsOneElementWriteOnlyOnOtherCards) {
    open(default_rows());
    driver::ValueWrite pair[] = {{kFrontVolume, kLeft, 10}, {kFrontVolume, kRight, 20}};
    backend->put_values(pair, {});
    // The second write starts from what the first one left, so it carries {10, 20} while its mask
    // names the right channel alone.
    EXPECT_EQ(card->writes, (std::vector<Write>{{"Front Playback Volume", {10, 48}, 0b01},
                                                {"Front Playback Volume", {10, 20}, 0b10}}));

    // Front now runs from 0 to 128, twice the window's range, so 16 and 32 become raw 32 and 64.
    open({pulse_master(0, 0), boolean("Master Playback Switch", {1}),
          integer("Front Playback Volume", {0, 0}, 0, 128)});
    card->writes.clear();
    // The count includes reads made over the card opened before, so only the difference is checked
    // below.
    const int reads = card->reads;
    driver::ValueWrite writes[] = {
        {kFrontVolume, kLeft, 16}, {kFrontVolume, kRight, 32}, {kMasterSwitch, kMono, 0}};
    backend->put_values(writes, {});
    EXPECT_EQ(card->writes, (std::vector<Write>{{"Front Playback Volume", {32, 64}, 0b11},
                                                {"Master Playback Switch", {0}, 0b1}}));
    EXPECT_EQ(card->reads - reads, 1) << "only the level is read first";
    // Both halves of the joined pair report success and one attempt, just as if each had been
    // written by itself.
    for (const driver::ValueWrite& w : writes) {
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.attempts, 1);
    }
}

// Which element each control takes on shapes the listings of real cards show.
TEST_F(Mapping, TheNameTableOnCardShapes) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        // Control ids with the text element_of should give, where "none" means the card has
        // nothing that fits. Only the controls that matter to a case are listed.
        std::vector<std::pair<int32_t, std::string>> expect;
    };
    // The Master rules build on each other: a Master element comes first, otherwise the one output
    // left once inputs' monitors, the beep and the like are set aside, and none if more than one
    // remains. In the Synth case the capture of the same name rules Synth out, which leaves PCM.
    const Case cases[] = {
        {"a headset's only output is its Master, its inputs' monitors are not",
         {integer("Line Playback Volume", {0, 0}, 0, 255), boolean("Line Capture Switch", {1}),
          integer("Mic Playback Volume", {0}, 0, 255), integer("Mic Capture Volume", {0}, 0, 128),
          boolean("Speaker Playback Switch", {1}),
          integer("Speaker Playback Volume", {0, 0}, 0, 255)},
         {{kMasterVolume, "Speaker Playback Volume"},
          {kMasterSwitch, "Speaker Playback Switch"},
          {kFrontVolume, "none"},
          {kFrontSwitch, "none"},
          {kRecord1Volume, "Mic Capture Volume"}}},
        {"no Master volume: PCM beside CD and the beep; the Master switch stays",
         {boolean("Master Playback Switch", {1}), integer("PCM Playback Volume", {0, 0}, 0, 255),
          integer("CD Playback Volume", {5, 5}, 0, 23),
          integer("Beep Playback Volume", {0, 0}, 0, 15), boolean("Front Playback Switch", {1, 1})},
         {{kMasterVolume, "PCM Playback Volume"},
          {kMasterSwitch, "Master Playback Switch"},
          {kFrontVolume, "none"},
          {kFrontSwitch, "Front Playback Switch"},
          {kBeepVolume, "Beep Playback Volume"}}},
        {"a USB hi-fi's one playback volume is its Master, though a capture shares its name",
         {boolean("PCM Capture Switch", {1}), integer("PCM Capture Volume", {58, 58}, 0, 78),
          boolean("PCM Playback Switch", {1}), integer("PCM Playback Volume", {0, 0}, 0, 255)},
         {{kMasterVolume, "PCM Playback Volume"},
          {kMasterSwitch, "PCM Playback Switch"},
          {kRecord1Volume, "none"}}},
        {"among two playback names, the one with a capture of its name is an input's monitor",
         {integer("Synth Playback Volume", {0, 0}, 0, 31),
          integer("Synth Capture Volume", {0, 0}, 0, 31),
          integer("PCM Playback Volume", {0, 0}, 0, 255)},
         {{kMasterVolume, "PCM Playback Volume"}}},
        {"two outputs and no Master: none is the Master",
         {integer("PCM Playback Volume", {0}, 0, 87),
          integer("Surround Playback Volume", {0}, 0, 87),
          integer("Speaker Playback Volume", {0, 0}, 0, 87)},
         {{kMasterVolume, "none"}, {kFrontVolume, "Speaker Playback Volume"}}},
        {"an output at two indexes: the lower",
         {integer("DAC Playback Volume", {0}, 0, 127, 1),
          integer("DAC Playback Volume", {0, 0}, 0, 127), boolean("DAC Playback Switch", {1}, 1),
          boolean("DAC Playback Switch", {1, 1})},
         {{kMasterVolume, "DAC Playback Volume"}, {kMasterSwitch, "DAC Playback Switch"}}},
        {"a headphone at index 1 only, a second capture only at index 1",
         {integer("Headphone Playback Volume", {0, 0}, 0, 100, 1),
          boolean("Headphone Playback Switch", {1, 1}, 1),
          integer("Capture Volume", {0, 0}, 0, 15, 1)},
         {{kHPhoneVolume, "Headphone Playback Volume,1"},
          {kHPhoneVolume + 1, "Headphone Playback Switch,1"},
          {kRecord1Volume, "none"},
          {kRecord2Volume, "Capture Volume,1"}}},
        {"the boosts: Mic Boost first, then any '... Mic Boost'",
         {integer("Front Mic Boost Volume", {0, 0}, 0, 3),
          integer("Mic Boost Volume", {0, 0}, 0, 3)},
         {{kMicBoost, "Mic Boost Volume"}}},
        {"",
         {integer("Internal Mic Boost Volume", {0, 0}, 0, 3), boolean("Mic Boost (+20dB)", {0})},
         {{kMicBoost, "Internal Mic Boost Volume"}}},
        {"a name of the wrong kind does not count",
         {integer("Front Playback Switch", {0}, 0, 3), integer("Input Source", {0}, 0, 3),
          enumerated("Capture Source", {"Mic", "Line"}, {0})},
         {{kFrontSwitch, "none"}, {kInputSource, "Capture Source"}}},
        {"a level is an integer: a boolean of a level's name does not count, but for Mic Boost",
         {boolean("Beep Playback Volume", {0}), boolean("Mic Boost (+20dB)", {0})},
         {{kBeepVolume, "none"}, {kMicBoost, "Mic Boost (+20dB)"}}},
        {"an input source with neither a microphone nor a line is none; the next name counts",
         {enumerated("Input Source", {"Internal", "Dock"}, {0}),
          enumerated("Capture Source", {"Front Mic", "Rear"}, {0})},
         {{kInputSource, "Capture Source"}}},
        {"", {enumerated("Input Source", {"Internal", "Dock"}, {0})}, {{kInputSource, "none"}}},
        {"", {enumerated("Input Source", {"Line", "CD"}, {0})}, {{kInputSource, "Input Source"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds a new backend for each case, so no mapping is carried over from the shape before.
        open(c.rows);
        for (const auto& [id, element] : c.expect)
            EXPECT_EQ(element_of(id), element) << "control " << id;
    }
}

// The file's bad lines come back as messages, one each, with their numbers.
TEST_F(Mapping, OverridesNameAnElementOrNone) {
    open({integer("Master Playback Volume", {10}, 0, 31),
          integer("Speaker Playback Volume", {0, 0}, 0, 74),
          boolean("Speaker Playback Switch", {1, 1}), integer("Capture Volume", {0, 0}, 0, 80, 2),
          integer("Headphone Playback Volume", {0, 0}, 0, 74)},
         "# mine\n"
         "master = Speaker Playback Volume\n"
         "front = 'Master Playback Volume'   # the old one\n"
         "record2 = Capture Volume, index 2\n"
         "hphone = none\n"
         "frnt = Speaker Playback Volume\n"
         "beep\n"
         "record1 = Capture Volume, index x\n"
         "mic-boost =\n");
    EXPECT_EQ(element_of(kMasterVolume), "Speaker Playback Volume");
    // The file does not mention master-switch; it follows the volume that the override chose.
    EXPECT_EQ(element_of(kMasterSwitch), "Speaker Playback Switch") << "the switch beside it";
    // The quotes and the trailing comment are not part of the name.
    EXPECT_EQ(element_of(kFrontVolume), "Master Playback Volume");
    EXPECT_EQ(element_of(kRecord2Volume), "Capture Volume,2");
    // "none" wins although the card does have a headphone volume that the usual lookup would take.
    EXPECT_EQ(element_of(kHPhoneVolume), "none");
    // The bad line is dropped, so the usual lookup applies, and it finds no capture at index 0:
    // the card's one Capture Volume sits at index 2.
    EXPECT_EQ(element_of(kRecord1Volume), "none");
    std::string err;
    for (const driver::DriverMessage& m : backend->take_messages()) {
        EXPECT_EQ(m.about, driver::DriverMessage::About::Settings) << m.text;
        err += m.text + "\n";
    }
    const std::string path = dir.file("controls");
    // The messages must come in the order of the lines, since they are joined into one text here.
    EXPECT_EQ(err, path +
                       ":6: unknown control 'frnt' (known: master, master-switch, front, "
                       "front-switch, hphone, hphone-switch, beep, beep-switch, record1, "
                       "record1-switch, record2, record2-switch, mic-boost, input-source); line "
                       "ignored\n" +
                       path +
                       ":7: no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = "
                       "none); line ignored\n" +
                       path + ":8: bad index 'x'; line ignored\n" + path +
                       ":9: no element name for 'mic-boost'; line ignored\n");
}

// An override the card cannot serve leaves its control without an element, whatever the
// usual lookup would find, and says why with the line's number, once however often the
// card opens anew.
TEST_F(Mapping, OverridesTheCardCannotServeSayWhy) {
    // Kept in a variable so that the same list can be loaded again at the end. The card has proper
    // Beep and Front volumes, which shows that a failed override does not fall back to them.
    const std::vector<Row> rows = {integer("Beep Playback Volume", {0, 0}, 0, 15),
                                   boolean("Mic Capture Switch", {1}),
                                   enumerated("Input Source", {"Internal", "Dock"}, {0}),
                                   integer("Front Playback Volume", {0, 0}, 0, 31)};
    open(rows, "beep = Mic Capture Switch\n"
               "front = Speakr Playback Volume\n"
               "input-source = Input Source\n"
               "record1-switch = Front Playback Volume\n");
    for (int32_t id : {kBeepVolume, kFrontVolume, kInputSource, kRecord1Switch})
        EXPECT_EQ(element_of(id), "none") << "control " << id;
    EXPECT_EQ(put(kBeepVolume, 5, 0), driver::kAbsent);
    // The override named a switch; had it been accepted, a beep level of 5 would have been written
    // to the microphone's capture switch.
    EXPECT_TRUE(card->writes.empty()) << "the Beep level became a switch's";
    const std::string path = dir.file("controls");
    std::string err;
    for (const driver::DriverMessage& m : backend->take_messages())
        err += m.text + "\n";
    EXPECT_EQ(err, path + ":1: 'Mic Capture Switch' is a switch, not a level; beep uses none\n" +
                       path +
                       ":2: the card has no element 'Speakr Playback Volume' (tonewell-card list "
                       "shows the card's elements); front uses none\n" +
                       path +
                       ":3: 'Input Source' has neither a microphone nor a line among its items; "
                       "input-source uses none\n" +
                       path +
                       ":4: 'Front Playback Volume' is a level, not a switch; record1-switch uses "
                       "none\n");
    card->set(rows); // opened anew: the same card, nothing new to say
    // This lookup is what makes the backend map the card again. Without it the check for messages
    // below would pass with nothing having happened.
    EXPECT_EQ(element_of(kBeepVolume), "none");
    EXPECT_TRUE(backend->take_messages().empty());
}

// The driver prints nothing itself, and hands out each message once.
TEST_F(Mapping, MessagesAreHandedOutOnceAndNeverPrinted) {
    // Starts before the backend is made, so anything printed while the file is read is caught as
    // well.
    testing::internal::CaptureStderr();
    open({pulse_master(0, 0)}, "nonsense\n");
    // The bad line does not keep the mapping from being built.
    EXPECT_EQ(element_of(kMasterVolume), "Master Playback Volume");
    // Asking for the status must not use the messages up; they still have to be there for
    // take_messages afterwards.
    backend->status(); // the status carries none
    backend->status();
    const std::vector<driver::DriverMessage> first{backend->take_messages()};
    const std::vector<driver::DriverMessage> second{backend->take_messages()};
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].text.find(":1: no '='"), std::string::npos) << first[0].text;
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(backend->take_messages().empty());
}

TEST(OverridesPath, FollowsXdgConfigHome) {
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv may invalidate the text getenv points to. After this the old
    // pointer only tells whether the variable was set.
    const std::string saved = old_config ? old_config : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere", 1);
    EXPECT_EQ(driver::overrides_path(), "/somewhere/tonewell/controls");
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not a base folder by XDG's rules
    ::setenv("HOME", "/home/x", 1);
    // A relative path is passed over and the default under HOME is used, the same answer as with
    // the variable unset.
    EXPECT_EQ(driver::overrides_path(), "/home/x/.config/tonewell/controls");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(driver::overrides_path(), "/home/x/.config/tonewell/controls");
    if (old_home)
        ::setenv("HOME", saved_home.c_str(), 1);
    // A variable that was not set before is removed again rather than left behind with a value.
    if (old_config)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// The window's thread and the poller call at once; the mutex keeps the card whole.
TEST_F(Mapping, TwoThreadsAtOnce) {
    open({integer("Master Playback Volume", {0, 0}, 0, 100),
          integer("Front Playback Volume", {0, 0}, 0, 64)});
    // Odd rounds write Master and even ones write Front, with its channel changing from one even
    // round to the next. The values i % 65 stay within 0 to 64, so none is refused for its range.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            if (i % 2)
                put(kMasterVolume, i % 65, 0);
            else
                put(kFrontVolume, i % 65, (i / 2) % 2);
    });
    for (int i = 0; i < 2000; ++i) {
        // Errors are negative, so this fails if a read runs into a half-finished change made by
        // the other thread.
        EXPECT_GE(get(kMasterVolume), 0);
        EXPECT_GE(backend->describe(kFrontVolume).channels, 2);
    }
    // Has to come before the log is looked at: the Card has no lock of its own, and the backend's
    // mutex does not cover a direct look at card->writes.
    writer.join();
    // One log entry for each put, with none lost, even though rounds such as i = 0 write a level
    // the card already has.
    EXPECT_EQ(card->writes.size(), 2000u);
}

} // namespace
} // namespace tonewell::test
