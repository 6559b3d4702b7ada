/*
 * Plays a one-card driver out of in-memory tables, with one mutex guarding the tables, the script
 * and the record alike. Reads and writes consult the scripted failures before the stored values,
 * and append what they did to the record the tests inspect. A batch started ahead goes through the
 * same read path, is kept with the length of the write list, and is handed over later only if that
 * length still matches. The methods that lock must not be called with the mutex held, as it is not
 * recursive.
 */
#include "tests/support/recording_backend.h"

#include <algorithm>
#include <cerrno>

namespace tonewell::test {

int32_t RecordingBackend::get_cards() {
    std::lock_guard lock(mutex_);
    ++card_queries_;
    return cards_;
}

// Takes no lock itself, since read_value does.
int32_t RecordingBackend::get_value(int32_t card, int32_t id, int32_t channel) {
    return read_value(card, id, channel).value;
}

tonewell::driver::ReadAnswer RecordingBackend::read_value(int32_t card, int32_t id,
                                                          int32_t channel) {
    std::lock_guard lock(mutex_);
    // This answer stands for a card other than 0, whose calls are counted and logged but never
    // reach the tables.
    tonewell::driver::ReadAnswer answer{-EINVAL, true};
    if (card != 0)
        ++other_card_calls_;
    // Absence wins over a scripted failure, and that over the stored value. An element never set
    // reads as 0 and is not added to the table by reading it.
    if (card == 0) {
        auto failing = failing_reads_.find({id, channel});
        if (absent(id))
            answer = {tonewell::driver::kAbsent, false};
        else if (failing != failing_reads_.end())
            answer = {failing->second, failing->second != tonewell::driver::kAbsent};
        else
            answer = {values_.contains({id, channel}) ? values_[{id, channel}] : 0, false};
    }
    calls_.push_back("get " + std::to_string(id) + " " + std::to_string(channel) + " -> " +
                     std::to_string(answer.value));
    return answer;
}

int32_t RecordingBackend::put_value(int32_t card, int32_t id, int32_t value, int32_t channel) {
    std::lock_guard lock(mutex_);
    std::string line =
        "put " + std::to_string(id) + " " + std::to_string(channel) + " " + std::to_string(value);
    int32_t result = 0;
    // Listed before the outcome is known, so failed attempts count too, also for the comparison in
    // take_reads.
    writes_.emplace_back(id, channel, value);
    if (card != 0) {
        ++other_card_calls_;
        result = -EINVAL;
    } else if (absent(id)) {
        result = tonewell::driver::kAbsent;
    } else if (auto failing = failing_controls_.find(id); failing != failing_controls_.end()) {
        result = failing->second;
    } else if (failing_writes_ != 0) {
        // Reached only when no earlier branch refused the write, so those refusals use up none of
        // the count. After fail_writes(2) two writes get -EIO as the count goes 2, 1, 0, and the
        // third is stored; -1 is not decremented and fails until set anew.
        result = -EIO;
        if (failing_writes_ > 0)
            --failing_writes_;
    } else {
        values_[{id, channel}] = value;
    }
    calls_.push_back(result < 0 ? line + " failed" : line);
    return result;
}

void RecordingBackend::read_ahead(bool on) {
    std::lock_guard lock(mutex_);
    read_ahead_ = on;
}

int RecordingBackend::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

bool RecordingBackend::reads_ahead() const {
    std::lock_guard lock(mutex_);
    return read_ahead_;
}

bool RecordingBackend::start_reads(std::span<const tonewell::driver::ValueRead> reads,
                                   std::function<void()> ready, const void* ticket) {
    if (!reads_ahead())
        return false;
    std::vector<tonewell::driver::ReadAnswer> answers;
    // No lock is held here because read_value takes it for each element; the "get" lines are
    // logged now, not when the batch is taken.
    for (const tonewell::driver::ValueRead& r : reads)
        answers.push_back(read_value(0, r.control_id, r.channel));
    {
        std::lock_guard lock(mutex_);
        // Only one batch is kept: a second start replaces the first.
        started_ = {ticket, writes_.size(), std::move(answers)};
        ++starts_;
    }
    // Called with the lock released, so that the callback can call take_reads or any other method
    // on this same thread without deadlock.
    ready();
    return true;
}

tonewell::driver::BatchStatus
RecordingBackend::take_reads(std::span<const tonewell::driver::ValueRead> reads,
                             std::span<tonewell::driver::ReadAnswer> answers, bool& answered,
                             const void* ticket) {
    std::lock_guard lock(mutex_);
    // Emptied whatever the outcome, so a batch can be taken once, and a call with the wrong ticket
    // discards it.
    const Started started = std::exchange(started_, {});
    // With 3 writes listed at the start, one put makes 4, the lengths differ, and answers is left
    // untouched.
    answered = started.ticket == ticket && started.writes == writes_.size() &&
               started.answers.size() == reads.size() && answers.size() == reads.size();
    if (answered)
        std::copy(started.answers.begin(), started.answers.end(), answers.begin());
    return {status_, 0};
}

tonewell::driver::DriverStatus RecordingBackend::status() {
    std::lock_guard lock(mutex_);
    return status_;
}

tonewell::driver::ControlDescription RecordingBackend::describe(int32_t id) {
    std::lock_guard lock(mutex_);
    ++describe_queries_;
    if (auto it = described_.find(id); it != described_.end())
        return it->second;
    return {};
}

void RecordingBackend::describe_as(int32_t id, tonewell::driver::ControlDescription::State state) {
    std::lock_guard lock(mutex_);
    // Drops an earlier description first, so its range or scale does not survive beside the new
    // state.
    described_[id] = {};
    described_[id].state = state;
}

void RecordingBackend::describe_as(int32_t id, const tonewell::driver::ControlDescription& d) {
    std::lock_guard lock(mutex_);
    described_[id] = d;
}

int RecordingBackend::describe_queries() const {
    std::lock_guard lock(mutex_);
    return describe_queries_;
}

bool RecordingBackend::absent(int32_t id) const {
    auto it = described_.find(id);
    return it != described_.end() &&
           it->second.state == tonewell::driver::ControlDescription::State::Absent;
}

void RecordingBackend::set_cards(int32_t count) {
    std::lock_guard lock(mutex_);
    cards_ = count;
}

void RecordingBackend::set_status(tonewell::driver::DriverStatus status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
}

void RecordingBackend::set_value(int32_t id, int32_t channel, int32_t value) {
    std::lock_guard lock(mutex_);
    // Adds nothing to writes_, so a batch already started stays valid with the values it read
    // before.
    values_[{id, channel}] = value;
}

int32_t RecordingBackend::value(int32_t id, int32_t channel) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find({id, channel});
    return it == values_.end() ? 0 : it->second;
}

void RecordingBackend::fail_writes(int count) {
    std::lock_guard lock(mutex_);
    failing_writes_ = count;
}

void RecordingBackend::fail_writes_to(int32_t id, int32_t result) {
    std::lock_guard lock(mutex_);
    // Erased rather than stored as 0, since an entry of 0 would make put_value report success
    // without storing the value.
    if (result == 0)
        failing_controls_.erase(id);
    else
        failing_controls_[id] = result;
}

void RecordingBackend::fail_reads(int32_t id, int32_t channel, int32_t result) {
    std::lock_guard lock(mutex_);
    // An entry of 0 would hide the stored value behind a read of 0.
    if (result == 0)
        failing_reads_.erase({id, channel});
    else
        failing_reads_[{id, channel}] = result;
}

std::vector<std::string> RecordingBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingBackend::puts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& call : calls_)
        if (call.starts_with("put "))
            out.push_back(call);
    return out;
}

std::vector<RecordedWrite> RecordingBackend::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int RecordingBackend::reads() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::string& call : calls_)
        n += call.starts_with("get ");
    return n;
}

int RecordingBackend::card_queries() const {
    std::lock_guard lock(mutex_);
    return card_queries_;
}

int RecordingBackend::other_card_calls() const {
    std::lock_guard lock(mutex_);
    return other_card_calls_;
}

// The values, the scripted failures and the other counters stay. Emptying the write list also
// changes the length take_reads compares: a batch started after 3 writes no longer matches at 0.
void RecordingBackend::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    writes_.clear();
}

ScopedRecordingBackend::ScopedRecordingBackend() {
    auto backend = std::make_unique<RecordingBackend>();
    // Kept as a plain pointer before ownership moves to the driver, so it is valid only while that
    // backend stays installed.
    backend_ = backend.get();
    previous_ = tonewell::driver::install_backend(std::move(backend));
}

ScopedRecordingBackend::~ScopedRecordingBackend() {
    // Scopes that nest must end in reverse order, or an older backend is put back over one still
    // in use.
    tonewell::driver::install_backend(std::move(previous_));
}

} // namespace tonewell::test
