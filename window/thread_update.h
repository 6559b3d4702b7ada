#pragma once

// Following the card.  The poller thread only keeps the rhythm: every 120 ms it asks
// the window's thread for one refresh pass, and asks again only once that pass is done,
// so requests never pile up behind a busy window.  The pass itself runs on the window's
// thread, between events, so it never overlaps a handler.  A pause is looked at when a
// pass would start, also inside a nested event loop such as a modal dialog.
//
// The request is one write to an eventfd that the window's event loop watches: the
// poller thread calls nothing of Qt's and hands no object across.

#include "driver/uniaud.h"
#include "profile/panel.h"

#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::window {

class TForm1;

// Whether the card answers the passes' reads, as the passes have said it.
enum class Answering : uint8_t {
    Yes,    // the last pass's reads worked
    Unsaid, // they failed while the device was closing: the driver may say why next
    Said,   // they fail, and that was said (by the pass, or the driver's own line)
};

// What one refresh pass leaves for the next: the card's shape it last looked at, and
// whether its reads work.
struct PassMemory {
    uint64_t shape = 0;
    Answering answering = Answering::Yes;
};

// One refresh pass: the card's playback levels and switches into the window, in the
// fixed order.  A slider that moves runs its handler, which writes the value back and
// pulls a locked partner along.  A read that fails changes nothing on the screen, a
// slider's or a switch's (a switch the card holds at 0 or below shows off), and a
// control the card lacks is neither read nor touched.  That the card does not answer is
// said once, in a line, unless the driver says why itself; the passes follow again once
// reads work.  The reads are one batch (driver::ReadBatch); which controls the card has
// is looked at when the card's shape differs from the one in memory, or always, with no
// memory.
void refresh_from_mixer(TForm1& form);
void refresh_from_mixer(TForm1& form, PassMemory& memory);

// The driver's messages, a line each on stderr after the program's name.
void print_driver_messages(const std::vector<driver::DriverMessage>& messages);

// A thread whose body is Execute.  The subclass's destructor must call stop().
class TThread {
  public:
    TThread() = default;
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void start();
    // Asks Execute to end, wakes it from its sleep and waits for it.
    void stop();

  protected:
    virtual void Execute() = 0;
    // Sleeps `period` unless asked to end first; false once asked to end.
    bool sleep_unless_stopped(std::chrono::milliseconds period);

  private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

class TThreadUpdate final : public TThread {
  public:
    enum class Start { Now, Manually };
    // Manually: no thread; request_pass is then called by hand (tests drive passes so).
    explicit TThreadUpdate(TForm1& form, Start start = Start::Now);
    ~TThreadUpdate() override;

    // Window's thread only.
    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    bool paused() const { return paused_; }

    // Any thread: asks the window's thread for a pass unless one is still pending.
    void request_pass();

    // Passes run and passes skipped for a pause, so far.
    int passes_run() const { return passes_run_.load(); }
    int passes_skipped() const { return passes_skipped_.load(); }

  protected:
    void Execute() override;

  private:
    void run_pass(); // on the window's thread

    TForm1& form_;
    int request_fd_ = -1;
    std::unique_ptr<QSocketNotifier> requests_;
    std::atomic<bool> pending_{false};
    PassMemory memory_;
    bool paused_ = false;
    std::atomic<int> passes_run_{0};
    std::atomic<int> passes_skipped_{0};
};

} // namespace tonewell::window
