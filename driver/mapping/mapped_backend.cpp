#include "driver/mapping/control_mapping.h"
#include "driver/mapping/write_plan.h"

#include "base/files.h"
#include "base/text.h"
#include "driver/mapping/level_scale.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tonewell::driver {

using base::printable;
namespace {

// Every mapping built gets a shape of its own (BatchStatus::shape), whichever backend
// built it.
std::atomic<uint64_t> g_shapes{0};

class MappedBackend final : public Backend {
  public:
    MappedBackend(std::unique_ptr<ElementSource> source, std::string overrides_path)
        : source_(std::move(source)), overrides_path_(std::move(overrides_path)),
          shape_(++g_shapes) {}

    int32_t get_cards() override {
        std::lock_guard lock(mutex_);
        return source_->cards();
    }

    DriverStatus status() override {
        std::lock_guard lock(mutex_);
        open();
        return status_now();
    }

    std::vector<DriverMessage> take_messages() override {
        std::lock_guard lock(mutex_);
        return std::move(messages_);
    }

    std::unique_ptr<CardEvents> watch() override {
        std::lock_guard lock(mutex_);
        return source_->watch();
    }

    ControlDescription describe(int32_t control_id) override {
        std::lock_guard lock(mutex_);
        ControlDescription d;
        if (!find_control(control_id) || open() < 0 || source_->state() != SourceState::Open)
            return d;
        refresh();
        const auto at = mapping_[static_cast<std::size_t>(control_id)];
        if (!at) {
            d.state = ControlDescription::State::Absent;
            return d;
        }
        const Element& e = source_->elements()[*at];
        d.state = ControlDescription::State::Present;
        d.element = e.name;
        d.numid = e.numid;
        d.index = e.index;
        d.min = e.min;
        d.max = e.max;
        d.step = e.step;
        d.channels = e.channels;
        d.db = e.db;
        return d;
    }

    int32_t get_value(int32_t card, int32_t control_id, int32_t channel) override {
        return read_value(card, control_id, channel).value;
    }

    // Every error a read gives is a failure but the card's lacking the control.
    ReadAnswer read_value(int32_t card, int32_t control_id, int32_t channel) override {
        std::lock_guard lock(mutex_);
        const auto failure = [](int err) { return ReadAnswer{err, err != kAbsent}; };
        if (const Held* h = held(card, control_id, channel)) {
            if (h->result < 0)
                return failure(h->result);
            return {read_as(*find_control(control_id), source_->elements()[h->at], control_id,
                            channel, std::span(held_values_).subspan(h->first, h->channels))};
        }
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return failure(err);
        std::array<int64_t, kMaxChannels> raw{};
        const auto values = std::span(raw).first(static_cast<std::size_t>(t.element->channels));
        if (const int err = source_->read(t.at, values); err < 0)
            return failure(err);
        remember(control_id, values);
        return {read_as(*t.spec, *t.element, control_id, channel, values)};
    }

    int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) override {
        std::lock_guard lock(mutex_);
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return err;
        auto plan = std::make_shared<WritePlan>();
        Step& s = plan->steps.emplace_back();
        if (const int err = prepare(t, control_id, value, channel, s); err < 0)
            return err;
        if (const Held* h = held(card, control_id, channel); h && h->result == 0) {
            s.have_now = true;
            std::copy_n(held_values_.begin() + static_cast<std::ptrdiff_t>(h->first), h->channels,
                        s.now.begin());
        }
        if (const int err = run(plan); err < 0)
            return err;
        finish(s);
        return s.result;
    }

    BatchStatus begin_reads(std::span<const ValueRead> reads) override {
        std::lock_guard lock(mutex_);
        holding_ = false;
        if (open() == 0) {
            refresh();
            held_of_.fill(-1);
            held_.clear();
            element_reads_.clear();
            std::size_t total = 0;
            for (const ValueRead& r : reads) {
                const auto id = static_cast<std::size_t>(r.control_id);
                if (!find_control(r.control_id) || held_of_[id] >= 0 || !mapping_[id])
                    continue;
                const Element& e = source_->elements()[*mapping_[id]];
                held_of_[id] = static_cast<int8_t>(held_.size());
                held_.push_back({*mapping_[id], total, static_cast<std::size_t>(e.channels), 0});
                total += static_cast<std::size_t>(e.channels);
            }
            held_values_.resize(total);
            for (const Held& h : held_)
                element_reads_.push_back(
                    {h.at, std::span(held_values_).subspan(h.first, h.channels), 0});
            source_->read_batch(element_reads_);
            for (std::size_t i = 0; i < held_.size(); ++i)
                held_[i].result = element_reads_[i].result;
            for (std::size_t id = 0; id < held_of_.size(); ++id)
                if (const int8_t i = held_of_[id];
                    i >= 0 && held_[static_cast<std::size_t>(i)].result == 0) {
                    const Held& h = held_[static_cast<std::size_t>(i)];
                    remember(static_cast<int32_t>(id),
                             std::span(held_values_).subspan(h.first, h.channels));
                }
            holding_ = true;
        }
        return {status_now(), shape_};
    }

    void end_reads() override {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }

    BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry) override {
        std::lock_guard lock(mutex_);
        retry.attempts = std::max(retry.attempts, 1);
        for (ValueWrite& w : writes) {
            w.result = 0;
            w.attempts = 0;
        }
        std::size_t next = 0;
        while (next < writes.size()) {
            if (const int err = open(); err < 0) {
                // No device: each attempt of this write looks for it again, after a pause.
                ValueWrite& w = writes[next];
                w.result = err;
                ++w.attempts;
                std::this_thread::sleep_for(retry.pause);
                if (w.attempts >= retry.attempts)
                    ++next;
                continue;
            }
            refresh();
            next = write_from(writes, next, retry);
        }
        return {status_now(), shape_};
    }

  private:
    struct Target {
        const ControlSpec* spec = nullptr;
        const Element* element = nullptr;
        std::size_t at = 0;
    };

    // An element a refresh pass read: its values in held_values_ from `first` on.
    struct Held {
        std::size_t at;
        std::size_t first;
        std::size_t channels;
        int result;
    };

    int target(int32_t card, int32_t control_id, int32_t channel, Target& t) {
        const ControlSpec* spec = find_control(control_id);
        if (card != kCard || !spec || channel < 0 || channel >= spec->channels)
            return -EINVAL;
        if (const int err = open(); err < 0)
            return err;
        refresh();
        return locate(card, control_id, channel, t);
    }

    // The same on the mapping as it stands, the device open.
    int locate(int32_t card, int32_t control_id, int32_t channel, Target& t) const {
        t.spec = find_control(control_id);
        if (card != kCard || !t.spec || channel < 0 || channel >= t.spec->channels)
            return -EINVAL;
        const auto at = mapping_[static_cast<std::size_t>(control_id)];
        if (!at)
            return kAbsent;
        t.at = *at;
        t.element = &source_->elements()[*at];
        return 0;
    }

    // What a pass read for this control, while it is held and the device is open on the
    // list the pass read from (a batch or a write may have closed it meanwhile).
    const Held* held(int32_t card, int32_t control_id, int32_t channel) const {
        if (!holding_ || card != kCard || source_->state() != SourceState::Open ||
            source_->generation() != generation_)
            return nullptr;
        const ControlSpec* spec = find_control(control_id);
        if (!spec || channel < 0 || channel >= spec->channels)
            return nullptr;
        const int8_t i = held_of_[static_cast<std::size_t>(control_id)];
        return i < 0 ? nullptr : &held_[static_cast<std::size_t>(i)];
    }

    // Raw values of element e as the window value of one channel.
    int32_t read_as(const ControlSpec& spec, const Element& e, int32_t control_id, int32_t channel,
                    std::span<const int64_t> values) const {
        const auto id = static_cast<std::size_t>(control_id);
        const int32_t ch = card_channels(channel, spec.channels, e.channels).first;
        const int64_t raw = values[static_cast<std::size_t>(ch)];
        if (identity_[id] && spec.role == ControlRole::Level)
            return static_cast<int32_t>(std::clamp<int64_t>(raw, 0, spec.max));
        return static_cast<int32_t>(window_value(spec, e, raw));
    }

    // One write as a step, or as the second part of step s (part 1).  0, or why it cannot
    // be one: kAbsent for an input source item the card lacks, -EINVAL for a value outside
    // the control's range on an element that needs scaling.
    int prepare(const Target& t, int32_t control_id, int32_t value, int32_t channel, Step& s,
                std::size_t part = 0) {
        const ControlSpec& spec = *t.spec;
        const Element& e = *t.element;
        const auto id = static_cast<std::size_t>(control_id);
        Part& p = s.parts[part];
        if (part == 0) {
            s.control_id = control_id;
            s.at = t.at;
            s.channels = static_cast<std::size_t>(e.channels);
            s.role = spec.role;
            s.window_channels = spec.channels;
            s.window_max = spec.max;
            s.card = {e.min, e.max, e.step};
        }
        p.value = value;
        p.span = card_channels(channel, spec.channels, e.channels);
        if (value < 0 || value > spec.max) {
            if (!identity_[id])
                return -EINVAL;
            s.as_is = true; // for the card to refuse
        }
        for (int32_t ch = p.span.first; ch <= p.span.last; ++ch)
            s.changed |= uint64_t{1} << ch;
        if (s.as_is)
            return 0;
        p.level = value;
        if (spec.role == ControlRole::Level)
            p.level = to_card_level(value, {0, spec.max, 1}, s.card);
        else if (spec.role == ControlRole::Selector && (p.level = source_item(value, e.items)) < 0)
            return kAbsent; // no such input on this card
        s.part_count = part + 1;
        const auto& known = known_[id];
        s.have_known = known.size() == s.channels;
        if (s.have_known)
            std::copy(known.begin(), known.end(), s.known.begin());
        // On a card of the window's own ranges every write reads first, as it always has.
        // Elsewhere a switch or a selector that sets every channel depends on nothing the
        // element holds.
        s.needs_read = exact_ || s.role == ControlRole::Level ||
                       std::popcount(s.changed) < static_cast<int>(s.channels);
        return 0;
    }

    // Whether the write may join step s as its second part: the same control on the same
    // element right after it, on a card whose ranges are not the window's.
    bool joins(const Step& s, int32_t control_id, const Target& t) const {
        return !exact_ && s.part_count == 1 && !s.as_is && s.fails_with == 0 &&
               s.control_id == control_id && s.at == t.at;
    }

    // The writes from `from` on, as one piece of work on the source; gives where to go on
    // (writes.size() when all are done).
    std::size_t write_from(std::span<ValueWrite> writes, std::size_t from, WriteRetry retry) {
        auto plan = std::make_shared<WritePlan>();
        plan->retry = retry;
        plan->steps.reserve(writes.size() - from);
        for (std::size_t i = from; i < writes.size(); ++i) {
            ValueWrite& w = writes[i];
            Target t;
            const int err = locate(kCard, w.control_id, w.channel, t);
            if (err == kAbsent) {
                w.result = kAbsent; // the card lacks it: not written
                continue;
            }
            if (err == 0 && !plan->steps.empty() && joins(plan->steps.back(), w.control_id, t)) {
                Step joined = plan->steps.back();
                if (prepare(t, w.control_id, w.value, w.channel, joined, 1) == 0 && !joined.as_is) {
                    joined.parts[1].write = i;
                    plan->steps.back() = joined;
                    continue;
                }
            }
            Step& s = plan->steps.emplace_back();
            s.parts[0].write = i;
            s.control_id = w.control_id;
            s.attempts = w.attempts; // made while the device was not there
            if (err < 0)
                s.fails_with = err;
            else if (const int why = prepare(t, w.control_id, w.value, w.channel, s); why < 0)
                s.fails_with = why;
        }
        const auto pauses = std::chrono::duration_cast<std::chrono::nanoseconds>(
            retry.pause * retry.attempts * static_cast<int>(plan->steps.size()));
        const int err = plan->steps.empty() ? 0 : run(plan, pauses);
        for (const Step& s : plan->steps) {
            // part_count and write are the caller's own: the work never changes them.
            for (std::size_t i = 0; i < s.part_count; ++i) {
                ValueWrite& w = writes[s.parts[i].write];
                if (err < 0) {
                    w.result = err;
                    w.attempts = std::max(w.attempts, 1);
                } else {
                    w.result = s.parts[i].unwritten ? 0 : s.result;
                    w.attempts = s.attempts;
                }
            }
            if (err == 0)
                finish(s);
        }
        return writes.size();
    }

    // The plan's steps on the source in one go.  0 when they ran to their end; else the
    // work may still be running, and only what it never writes may be looked at.
    int run(const std::shared_ptr<WritePlan>& plan, std::chrono::nanoseconds pauses = {}) {
        return source_->run_batch([plan](ElementCalls& calls) { run_steps(*plan, calls); }, pauses);
    }

    // After a step ran: what it wrote is what the card holds now.
    void finish(const Step& s) {
        const auto values = std::span(s.values).first(s.channels);
        if (s.holds)
            remember(s.control_id, values);
        if (!holding_)
            return;
        for (std::size_t id = 0; id < held_of_.size(); ++id) {
            if (held_of_[id] < 0)
                continue;
            Held& h = held_[static_cast<std::size_t>(held_of_[id])];
            if (h.at != s.at)
                continue;
            if (s.holds) {
                std::copy(values.begin(), values.end(),
                          held_values_.begin() + static_cast<std::ptrdiff_t>(h.first));
                h.result = 0;
            } else if (s.result < 0) {
                held_of_[id] = -1; // no longer known: a read asks the card again
            }
        }
    }

    // A device that does not open is said in one line, and again only after it had
    // opened in between.
    int open() {
        const int err = source_->ensure_open();
        if (err == 0) {
            reported_ = false;
        } else if (!reported_) {
            reported_ = true;
            messages_.push_back({DriverMessage::About::Device, source_->problem()});
        }
        return err;
    }

    DriverStatus status_now() {
        DriverStatus d;
        switch (source_->state()) {
        case SourceState::Open:
            break;
        case SourceState::NotReady:
            d = {DriverState::NotReady, source_->problem()};
            break;
        case SourceState::Unusable:
            d = {DriverState::Unusable, source_->problem()};
            break;
        }
        return d;
    }

    // The mapping of the element list the source has now.
    void refresh() {
        if (built_ && generation_ == source_->generation())
            return;
        // The file's bad lines, and those that do not fit this card, by their numbers.
        std::vector<std::string> problems;
        if (!overrides_read_) {
            overrides_read_ = true;
            OverridesFile file = read_overrides(overrides_path_);
            overrides_ = std::move(file.overrides);
            if (!file.unreadable.empty())
                say_setting(std::move(file.unreadable));
            problems = std::move(file.problems);
        }
        const std::vector<Element>& elements = source_->elements();
        mapping_ = map_controls(elements, overrides_, &problems);
        std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) {
            return std::atoi(a.c_str()) < std::atoi(b.c_str());
        });
        for (const std::string& p : problems)
            say_setting(printable(overrides_path_) + ":" + p);
        for (const ControlSpec& spec : mapped_controls()) {
            const auto id = static_cast<std::size_t>(spec.id);
            identity_[id] = mapping_[id] && is_identity(spec, elements[*mapping_[id]]);
            known_[id].clear();
        }
        const std::span<const ControlSpec> specs = mapped_controls();
        exact_ = std::all_of(specs.begin(), specs.end(), [&](const ControlSpec& spec) {
            const auto id = static_cast<std::size_t>(spec.id);
            return !mapping_[id] || identity_[id];
        });
        generation_ = source_->generation();
        built_ = true;
        holding_ = false;
        shape_ = ++g_shapes;
    }

    // An overrides line's problem is said once, however often the card opens anew; a
    // card of another shape may have problems of its own.
    void say_setting(std::string line) {
        if (std::find(said_settings_.begin(), said_settings_.end(), line) != said_settings_.end())
            return;
        said_settings_.push_back(line);
        messages_.push_back({DriverMessage::About::Settings, std::move(line)});
    }

    void remember(int32_t control_id, std::span<const int64_t> values) {
        auto& known = known_[static_cast<std::size_t>(control_id)];
        known.assign(values.begin(), values.end());
    }

    std::mutex mutex_;
    std::unique_ptr<ElementSource> source_;
    std::string overrides_path_;
    bool reported_ = false;
    std::vector<DriverMessage> messages_;
    std::vector<std::string> said_settings_;
    bool overrides_read_ = false;
    Overrides overrides_;
    bool built_ = false;
    uint64_t generation_ = 0;
    uint64_t shape_;
    Mapping mapping_;
    std::array<bool, kControlIdBound> identity_{};
    // Every control the card has has the window's range (the default card): each write
    // of a batch is its own element write, with its own read, as the card's journal
    // always showed them.
    bool exact_ = true;
    std::array<std::vector<int64_t>, kControlIdBound> known_; // the values last read or written
    // A refresh pass's reads, while held (holding_).
    bool holding_ = false;
    std::array<int8_t, kControlIdBound> held_of_{}; // control id -> held_, -1 for none
    std::vector<Held> held_;
    std::vector<int64_t> held_values_;
    std::vector<ElementRead> element_reads_;
};

} // namespace

std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source) {
    return make_mapped_backend(std::move(source), overrides_path());
}

std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source,
                                             std::string overrides_path) {
    return std::make_unique<MappedBackend>(std::move(source), std::move(overrides_path));
}

} // namespace tonewell::driver
