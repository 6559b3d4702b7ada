#include "driver/mapping/mapped_backend.h"

#include "base/files.h"
#include "base/text.h"
#include "driver/mapping/level_scale.h"
#include "driver/mapping/name_search.h"
#include "driver/mapping/values.h"
#include "driver/mapping/write_plan.h"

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

// Every mapping built gets a mark of its own (BatchStatus::controls_mark), whichever backend
// built it.
std::atomic<uint64_t> g_marks{0};

class MappedBackend final : public Backend {
  public:
    MappedBackend(std::unique_ptr<ElementSource> source, std::string overrides_path)
        : source_(std::move(source)), overrides_path_(std::move(overrides_path)),
          controls_mark_(++g_marks) {}

    int32_t get_cards() override {
        std::lock_guard lock(mutex_);
        return source_->cards();
    }

    DriverStatus status() override {
        std::lock_guard lock(mutex_);
        source_->look_now();
        open();
        return status_now();
    }

    std::vector<DriverMessage> take_messages() override {
        std::lock_guard lock(mutex_);
        return std::move(messages_);
    }

    std::unique_ptr<CardEvents> watch(Hear hear) override {
        std::lock_guard lock(mutex_);
        return source_->watch(hear);
    }

    ControlDescription describe(int32_t control_id) override {
        std::lock_guard lock(mutex_);
        ControlDescription d;
        if (!find_control(control_id) || open() < 0 || source_->state() != SourceState::Open)
            return d;
        source_->want_db_scales();
        if (source_->state() != SourceState::Open)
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
        ++writes_;
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return err;
        auto plan = std::make_shared<WritePlan>();
        Step& s = plan->steps.emplace_back();
        if (const int err = prepare(t, control_id, value, channel, s); err < 0)
            return err;
        if (const BatchElement* h = held_element(card, control_id, channel); h && h->result == 0) {
            s.have_now = true;
            std::copy_n(held_->values.begin() + static_cast<std::ptrdiff_t>(h->first), h->channels,
                        s.now.begin());
        }
        if (const int err = run(plan); err < 0)
            return err;
        finish(s);
        return s.result;
    }

    BatchStatus begin_reads(std::span<const ValueRead> reads, std::span<ReadAnswer> answers,
                            bool& answered) override {
        std::lock_guard lock(mutex_);
        collect_started();
        read_now(batch_, reads, answers);
        answered = true;
        return {status_now(), controls_mark_};
    }

    void end_reads() override {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }

    bool reads_ahead() const override { return source_->reads_ahead(); }

    bool start_reads(std::span<const ValueRead> reads, std::function<void()> ready,
                     const void* ticket) override {
        std::lock_guard lock(mutex_);
        collect_started();
        // The reads taken last are still held: their layout is not to be read into.
        if (holding_ && held_ == &ahead_)
            return false;
        if (open() != 0)
            return false;
        refresh();
        lay_out(ahead_, reads);
        if (!source_->start_read_batch(ahead_.element_reads, std::move(ready)))
            return false;
        started_ = {ticket, source_->generation(), writes_};
        return true;
    }

    BatchStatus take_reads(std::span<const ValueRead> reads, std::span<ReadAnswer> answers,
                           bool& answered, const void* ticket) override {
        std::lock_guard lock(mutex_);
        answered = true;
        if (started_.ticket && started_.ticket == ticket) {
            const Started s = started_;
            collect_started();
            // Still what the card holds: no write came in between, and neither the card
            // nor its mapping is another since.
            if (s.writes == writes_ && source_->state() == SourceState::Open &&
                source_->generation() == s.generation && built_ && generation_ == s.generation &&
                ahead_.fits(reads, controls_mark_)) {
                held_ = &ahead_;
                hold(reads, answers, 0);
                return {status_now(), controls_mark_};
            }
        }
        collect_started();
        read_now(ahead_, reads, answers);
        return {status_now(), controls_mark_};
    }

    void drop_reads(const void* ticket) override {
        std::lock_guard lock(mutex_);
        if (started_.ticket == ticket)
            collect_started();
    }

    BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry) override {
        std::lock_guard lock(mutex_);
        ++writes_;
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
        return {status_now(), controls_mark_};
    }

  private:
    struct Target {
        const ControlSpec* spec = nullptr;
        const Element* element = nullptr;
        std::size_t at = 0;
    };

    // An element a batch reads: its values in the layout's `values` from `first` on.
    struct BatchElement {
        std::size_t at;
        std::size_t first;
        std::size_t channels;
        int result;
    };

    // What a batch of reads reads on the mapping of one mark: each element once, and
    // which of them answers each read.  Laid out again only for other reads or another
    // mapping.
    struct ReadLayout {
        std::vector<ValueRead> reads;
        uint64_t mark = 0;
        std::array<int8_t, kControlIdBound> element_of{}; // control id -> its element, -1 for none
        std::vector<BatchElement> elements;
        std::vector<int8_t> answered_by; // a read's element, -1: none on the card
        std::vector<int64_t> values;
        std::vector<ElementRead> element_reads;

        bool fits(std::span<const ValueRead> r, uint64_t m) const {
            return mark == m && std::ranges::equal(reads, r);
        }
    };

    // Reads started and not yet taken: for whom, on which open of the card, after how
    // many writes.
    struct Started {
        const void* ticket = nullptr;
        uint64_t generation = 0;
        uint64_t writes = 0;
    };

    static ReadAnswer failure(int err) { return {err, err != kAbsent}; }

    // The layout of `reads` on the mapping as it stands.
    void lay_out(ReadLayout& p, std::span<const ValueRead> reads) {
        if (p.fits(reads, controls_mark_))
            return;
        p.reads.assign(reads.begin(), reads.end());
        p.mark = controls_mark_;
        p.element_of.fill(-1);
        p.elements.clear();
        p.answered_by.clear();
        std::size_t total = 0;
        for (const ValueRead& r : reads) {
            const ControlSpec* spec = find_control(r.control_id);
            const auto id = static_cast<std::size_t>(r.control_id);
            if (!spec || r.channel < 0 || r.channel >= spec->channels || !mapping_[id]) {
                p.answered_by.push_back(-1);
                continue;
            }
            if (p.element_of[id] < 0) {
                const Element& e = source_->elements()[*mapping_[id]];
                p.element_of[id] = static_cast<int8_t>(p.elements.size());
                p.elements.push_back(
                    {*mapping_[id], total, static_cast<std::size_t>(e.channels), 0});
                total += static_cast<std::size_t>(e.channels);
            }
            p.answered_by.push_back(p.element_of[id]);
        }
        p.values.assign(total, 0);
        p.element_reads.clear();
        for (const BatchElement& h : p.elements)
            p.element_reads.push_back({h.at, std::span(p.values).subspan(h.first, h.channels), 0});
    }

    // Reads the batch now, laid out in `layout`, and holds it.
    void read_now(ReadLayout& layout, std::span<const ValueRead> reads,
                  std::span<ReadAnswer> answers) {
        holding_ = false;
        int err = open();
        for (int tries = 0; err == 0; ++tries) {
            refresh();
            lay_out(layout, reads);
            source_->read_batch(layout.element_reads);
            if (tries > 0 ||
                (source_->state() == SourceState::Open && source_->generation() == generation_))
                break;
            // Gone during the batch: what it read is not used; a device there again at
            // once is read again, and what that gives is the answer.
            err = open();
        }
        held_ = &layout;
        hold(reads, answers, err);
    }

    // The answers of held_'s reads (err: of a device not open), and held_ held for the
    // writes that follow.
    void hold(std::span<const ValueRead> reads, std::span<ReadAnswer> answers, int err) {
        for (std::size_t i = 0; i < held_->elements.size() && err == 0; ++i) {
            BatchElement& h = held_->elements[i];
            h.result = held_->element_reads[i].result;
        }
        held_reads_ = reads;
        held_answers_ = answers;
        holder_ = std::this_thread::get_id();
        holding_ = err == 0;
        for (std::size_t id = 0; id < held_->element_of.size() && holding_; ++id)
            if (const int8_t i = held_->element_of[id]; i >= 0 && held_->elements[i].result == 0) {
                const BatchElement& h = held_->elements[static_cast<std::size_t>(i)];
                remember(static_cast<int32_t>(id),
                         std::span(held_->values).subspan(h.first, h.channels));
            }
        for (std::size_t i = 0; i < reads.size() && i < answers.size(); ++i)
            answers[i] = answer_of(reads[i], i, err);
    }

    ReadAnswer answer_of(const ValueRead& r, std::size_t i, int err) const {
        const ControlSpec* spec = find_control(r.control_id);
        if (!spec || r.channel < 0 || r.channel >= spec->channels)
            return failure(-EINVAL);
        if (err < 0)
            return failure(err);
        const int8_t by = held_->answered_by[i];
        if (by < 0)
            return failure(kAbsent);
        const BatchElement& h = held_->elements[static_cast<std::size_t>(by)];
        if (h.result < 0)
            return failure(h.result);
        return {read_as(*spec, source_->elements()[h.at], r.control_id, r.channel,
                        std::span(held_->values).subspan(h.first, h.channels))};
    }

    // Reads started and not taken are collected from the source and thrown away.
    void collect_started() {
        if (!started_.ticket)
            return;
        started_ = {};
        source_->finish_read_batch(ahead_.element_reads);
    }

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

    // What the held batch read for this control, while it is held and the device is open
    // on the list it read from (a batch or a write may have closed it meanwhile).
    const BatchElement* held_element(int32_t card, int32_t control_id, int32_t channel) const {
        if (!holding_ || card != kCard || source_->state() != SourceState::Open ||
            source_->generation() != generation_)
            return nullptr;
        const ControlSpec* spec = find_control(control_id);
        if (!spec || channel < 0 || channel >= spec->channels)
            return nullptr;
        const int8_t i = held_->element_of[static_cast<std::size_t>(control_id)];
        return i < 0 ? nullptr : &held_->elements[static_cast<std::size_t>(i)];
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

    // One write as a step, or as the second write of step s (nth 1).  0, or why it cannot
    // be one: kAbsent for an input source item the card lacks, -EINVAL for a value outside
    // the control's range on an element that needs scaling.
    int prepare(const Target& t, int32_t control_id, int32_t value, int32_t channel, Step& s,
                std::size_t nth = 0) {
        const ControlSpec& spec = *t.spec;
        const Element& e = *t.element;
        const auto id = static_cast<std::size_t>(control_id);
        StepWrite& p = s.writes[nth];
        if (nth == 0) {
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
        s.write_count = nth + 1;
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

    // Whether the write may join step s as its second write: the same control on the same
    // element right after it, on a card whose ranges are not the window's.
    bool joins(const Step& s, int32_t control_id, const Target& t) const {
        return !exact_ && s.write_count == 1 && !s.as_is && s.fails_with == 0 &&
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
                    joined.writes[1].index = i;
                    plan->steps.back() = joined;
                    continue;
                }
            }
            Step& s = plan->steps.emplace_back();
            s.writes[0].index = i;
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
            // write_count and index are the caller's own: the work never changes them.
            for (std::size_t i = 0; i < s.write_count; ++i) {
                ValueWrite& w = writes[s.writes[i].index];
                if (err < 0) {
                    w.result = err;
                    w.attempts = std::max(w.attempts, 1);
                } else {
                    w.result = s.writes[i].unwritten ? 0 : s.result;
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
        for (std::size_t k = 0; k < held_->elements.size(); ++k) {
            BatchElement& h = held_->elements[k];
            if (h.at != s.at)
                continue;
            const auto held_values = std::span(held_->values).subspan(h.first, h.channels);
            if (s.holds) {
                std::copy(values.begin(), values.end(), held_values.begin());
                h.result = 0;
            } else if (s.result < 0) {
                // No longer known: what the card holds now.
                h.result = source_->read(h.at, held_values);
            }
            // The writer's own batch answers as the card holds it now.
            if (std::this_thread::get_id() != holder_)
                continue;
            for (std::size_t i = 0; i < held_reads_.size() && i < held_answers_.size(); ++i)
                if (held_->answered_by[i] == static_cast<int8_t>(k))
                    held_answers_[i] = answer_of(held_reads_[i], i, 0);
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
        controls_mark_ = ++g_marks;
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
    uint64_t controls_mark_;
    Mapping mapping_;
    std::array<bool, kControlIdBound> identity_{};
    // Every control the card has has the window's range (the default card): each write
    // of a batch is its own element write, with its own read, as the card's journal
    // always showed them.
    bool exact_ = true;
    std::array<std::vector<int64_t>, kControlIdBound> known_; // the values last read or written
    // Writes made through this backend, so far: reads started before a write are read
    // again.
    uint64_t writes_ = 0;
    // The layouts: one for the reads started ahead (a refresh pass's), laid out at their
    // first start and again only for other reads or other controls, which also holds
    // them once taken (or read at the taking); one for every other batch.  The batch of
    // reads held (holding_) is on held_, with its reads and its thread's answers; the
    // reads started and not yet taken.
    ReadLayout batch_;
    ReadLayout ahead_;
    ReadLayout* held_ = &batch_;
    bool holding_ = false;
    std::span<const ValueRead> held_reads_;
    std::span<ReadAnswer> held_answers_;
    std::thread::id holder_;
    Started started_;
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
