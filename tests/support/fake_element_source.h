/*
 * Holds a card as plain vectors that a test fills, breaks and inspects while a mapped backend
 * works on them through the ElementSource interface. Rows made by the builders go through
 * Mapping::open() into Card::set(), and the backend made next gets a FakeSource sharing that same
 * Card. Reads copy from the Card and writes are logged and then stored there, so a test can change
 * its fields between calls and look at the results directly. The backend exists only after open(),
 * so get(), put() and element_of() need that call first.
 */
#pragma once

// Tonewell's controls on cards of other shapes, over an in-memory card (Card, behind a
// FakeSource): the Mapping fixture makes the mapped backend over it, and each test
// looks at what a control finds and what its reads and writes do to the element's raw
// values.

#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/mapping/mapped_backend.h"
#include "driver/uniaud.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::test {

using driver::ControlDescription;
using driver::DriverState;
using driver::Element;
using driver::ElementKind;
using driver::kAbsent;
using driver::SourceState;

using namespace driver::control_ids;

// One element and its raw values, one for each channel.
struct Row {
    Element element;
    std::vector<int64_t> values;
};

// The channel count is taken from the number of values, so {10, 20} makes a stereo element.
inline Row integer(std::string name, std::vector<int64_t> values, int64_t min, int64_t max,
                   uint32_t index = 0) {
    Element e;
    e.name = std::move(name);
    e.index = index;
    e.channels = static_cast<int32_t>(values.size());
    e.min = min;
    e.max = max;
    return {e, std::move(values)};
}

inline Row boolean(std::string name, std::vector<int64_t> values, uint32_t index = 0) {
    Row r = integer(std::move(name), std::move(values), 0, 1, index);
    r.element.kind = ElementKind::Boolean;
    return r;
}

// Raw values are item indexes from 0, so three items give the range 0 to 2. The size is taken
// before items is moved into the element.
inline Row enumerated(std::string name, std::vector<std::string> items,
                      std::vector<int64_t> values) {
    Row r = integer(std::move(name), std::move(values), 0, static_cast<int64_t>(items.size()) - 1);
    r.element.kind = ElementKind::Enumerated;
    r.element.items = std::move(items);
    return r;
}

// One write as the source received it, kept whether it was accepted or refused.
struct Write {
    std::string name;
    std::vector<int64_t> values;
    uint64_t changed;
    bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Write& w) {
    os << w.name << " {";
    for (int64_t v : w.values)
        os << ' ' << v;
    return os << " } changed " << w.changed;
}

// The card behind the fake source; the test keeps it while the backend owns the source.
struct Card {
    std::vector<Element> elements;
    std::vector<std::vector<int64_t>> values;
    uint64_t generation = 1;
    // What ensure_open() returns: 0, or a negative errno.
    int open_error = 0;
    SourceState state = SourceState::Open;
    // This many of the next reads fail with -EIO.
    int fail_reads = 0;
    int gone_after_reads = 0; // the source closes after this many more reads
    int32_t cards = 1;
    int reads = 0;
    std::vector<Write> writes;

    // Replaces the elements but leaves the error settings, counters and write log as they are.
    void set(std::vector<Row> rows) {
        elements.clear();
        values.clear();
        for (Row& r : rows) {
            // Taken before the push, so numids run 1, 2, 3 in row order.
            r.element.numid = static_cast<uint32_t>(elements.size() + 1);
            elements.push_back(r.element);
            values.push_back(r.values);
        }
        // Tells a user of the source that the element positions it holds may be out of date.
        ++generation;
    }
    // The current raw values, or an empty vector when no element matches. The reference lasts
    // until the next set().
    const std::vector<int64_t>& of(std::string_view name, uint32_t index = 0) const {
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].name == name && elements[i].index == index)
                return values[i];
        static const std::vector<int64_t> kNone;
        return kNone;
    }
};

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
    int read(std::size_t at, std::span<int64_t> values) override {
        ++card_->reads;
        // With 2 here, the first read counts down to 1 and the second to 0: that second read can
        // still deliver its values, but the state afterwards is NotReady and opening gives
        // -ENODEV.
        if (card_->gone_after_reads > 0 && --card_->gone_after_reads == 0) {
            card_->state = SourceState::NotReady; // went away just after this read
            card_->open_error = -ENODEV;
        }
        if (card_->fail_reads > 0) {
            --card_->fail_reads;
            return -EIO;
        }
        std::copy(card_->values[at].begin(), card_->values[at].end(), values.begin());
        return 0;
    }
    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        const Element& e = card_->elements[at];
        // Logged before the range check, so a test also sees the writes that are refused.
        card_->writes.push_back({e.name, {values.begin(), values.end()}, changed});
        for (int64_t v : values)
            if (v < e.min || v > e.max)
                return -EINVAL;
        // Reached only when every value is in range; a refused write changes none of them.
        card_->values[at].assign(values.begin(), values.end());
        return 0;
    }
    int32_t cards() override { return card_->cards; }

  private:
    std::shared_ptr<Card> card_;
};

class Mapping : public ::testing::Test {
  protected:
    void open(std::vector<Row> rows, std::string overrides = "") {
        card->set(std::move(rows));
        std::string path;
        if (!overrides.empty()) {
            path = dir.file("controls");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the backend gets its path.
            std::ofstream(path) << overrides;
        }
        backend = driver::make_mapped_backend(std::make_unique<FakeSource>(card), path);
    }
    int32_t get(int32_t id, int32_t ch = 0) { return backend->get_value(0, id, ch); }
    int32_t put(int32_t id, int32_t value, int32_t ch = 0) {
        return backend->put_value(0, id, value, ch);
    }
    // Gives "none" for an absent control, "unknown" for any other state that is not present, and
    // otherwise the element's name, with its index only when not 0, as in "Master,1".
    std::string element_of(int32_t id) {
        const ControlDescription d = backend->describe(id);
        if (d.state != ControlDescription::State::Present)
            return d.state == ControlDescription::State::Absent ? "none" : "unknown";
        return d.element + (d.index ? "," + std::to_string(d.index) : "");
    }

    TempDir dir;
    std::shared_ptr<Card> card = std::make_shared<Card>();
    std::unique_ptr<driver::Backend> backend;
};

// A pulse-like Master: stereo, 0 to 65536.
inline Row pulse_master(int64_t left, int64_t right) {
    return integer("Master Playback Volume", {left, right}, 0, 65536);
}

// The default card's rows, as the simulated card has them.
inline std::vector<Row> default_rows() {
    std::vector<Row> rows;
    for (driver::CardRow& r : driver::default_card_rows())
        rows.push_back({r.element, r.values});
    return rows;
}

} // namespace tonewell::test
