#pragma once

// A driver for tests above it (the window, the apply, the panel's table): every read and
// write is recorded in order as a line of text ("get 14 0 -> 52", "put 1 0 20"), so a
// test states the exact sequence an action must cause, and every write also as its id,
// channel and value.  Reads give scripted values; a successful write stores its value,
// so that a later read sees it as on a card.  Writes and reads can be made to fail, the
// card count and the status are chosen, and controls can be described as absent.  Safe
// to call from several threads.

#include "driver/backend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tonewell::test {

using RecordedWrite = std::tuple<int32_t, int32_t, int32_t>; // id, channel, value

class RecordingBackend final : public tonewell::driver::Backend {
  public:
    int32_t get_cards() override;
    int32_t get_value(int32_t card, int32_t control_id, int32_t channel) override;
    tonewell::driver::ReadAnswer read_value(int32_t card, int32_t control_id,
                                            int32_t channel) override;
    int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) override;
    tonewell::driver::DriverStatus status() override;
    tonewell::driver::ControlDescription describe(int32_t control_id) override;
    bool reads_ahead() const override;
    bool start_reads(std::span<const tonewell::driver::ValueRead> reads,
                     std::function<void()> ready, const void* ticket) override;
    tonewell::driver::BatchStatus take_reads(std::span<const tonewell::driver::ValueRead> reads,
                                             std::span<tonewell::driver::ReadAnswer> answers,
                                             bool& answered, const void* ticket) override;

    // Script
    // Reads started ahead as a device's worker makes them: start_reads reads the batch at
    // once (recording its lines then) and says they are in; take_reads answers them as
    // read unless a write came in between, and then each read is asked when wanted.
    void read_ahead(bool on);
    int starts() const; // reads started so far
    void set_cards(int32_t count);
    void set_value(int32_t control_id, int32_t channel, int32_t value); // not recorded
    // What status() says: Ready unless set.
    void set_status(tonewell::driver::DriverStatus status);
    int32_t value(int32_t control_id, int32_t channel) const;
    // The next `count` write attempts fail with -EIO and store nothing; -1 for all.
    void fail_writes(int count);
    // Every write to one control gives `result` (a negative errno, or kAbsent as from an
    // input the card cannot choose) until cleared with 0.
    void fail_writes_to(int32_t control_id, int32_t result);
    // Reads of one element fail with `result` (a negative errno) until cleared with 0;
    // kAbsent reads as a control the card lacks.  A negative value the card holds is
    // set_value's.
    void fail_reads(int32_t control_id, int32_t channel, int32_t result);
    // What describe says of a control (Unknown unless set).  An Absent control's reads
    // and writes give kAbsent, as on a card without its element.
    void describe_as(int32_t control_id, tonewell::driver::ControlDescription::State state);
    // The same with the element's range and dB scale, as a card describes it.
    void describe_as(int32_t control_id, const tonewell::driver::ControlDescription& d);
    int describe_queries() const;

    // Record
    std::vector<std::string> calls() const;
    std::vector<std::string> puts() const; // the writes only
    // Every write tried, a failed one too, in order.
    std::vector<RecordedWrite> writes() const;
    int reads() const;
    int card_queries() const;
    // Reads and writes of a card other than card 0, however many were cleared.
    int other_card_calls() const;
    // Forgets the lines, the writes and the reads.
    void clear_calls();

  private:
    bool absent(int32_t control_id) const; // mutex held
    mutable std::mutex mutex_;
    int32_t cards_ = 0;
    tonewell::driver::DriverStatus status_;
    int card_queries_ = 0;
    int other_card_calls_ = 0;
    int failing_writes_ = 0;
    std::map<std::pair<int32_t, int32_t>, int32_t> values_;
    std::map<std::pair<int32_t, int32_t>, int32_t> failing_reads_;
    std::map<int32_t, int32_t> failing_controls_;
    std::vector<std::string> calls_;
    std::vector<RecordedWrite> writes_;
    std::map<int32_t, tonewell::driver::ControlDescription> described_;
    int describe_queries_ = 0;
    bool read_ahead_ = false;
    int starts_ = 0;
    struct Started {
        const void* ticket = nullptr;
        std::size_t writes = 0; // writes_.size() when they were read
        std::vector<tonewell::driver::ReadAnswer> answers;
    } started_;
};

// Puts a fresh RecordingBackend behind the C functions for one test and gives back the
// one it replaced at the end.
class ScopedRecordingBackend {
  public:
    ScopedRecordingBackend();
    ~ScopedRecordingBackend();
    ScopedRecordingBackend(const ScopedRecordingBackend&) = delete;
    ScopedRecordingBackend& operator=(const ScopedRecordingBackend&) = delete;

    RecordingBackend* operator->() const { return backend_; }
    RecordingBackend& operator*() const { return *backend_; }

  private:
    RecordingBackend* backend_;
    std::unique_ptr<tonewell::driver::Backend> previous_;
};

} // namespace tonewell::test
