#pragma once

// Who looks at the simulated card, seen through inotify on its file: how often it was
// opened and read.  A program waiting for the card looks at it on a rhythm, each look
// a read of the card's counters, or an open of the card where it goes through the ALSA
// plugin, which opens the device anew each time.  A test that must show that the
// waiting program does nothing before the card comes waits for its looks, not for a
// time.
//
// The kernel folds a read into the one before it while the test has not taken that one
// yet, so the reads counted are at most the reads made: waiting for n reads counted
// waits for at least n made.  Opens are not folded (a read or close comes between).

#include "tests/support/x_session.h"

#include <chrono>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace tonewell::test {

class CardWatch {
  public:
    // Watches the card file at `path`, which must be there.
    explicit CardWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_ACCESS | IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~CardWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CardWatch(const CardWatch&) = delete;
    CardWatch& operator=(const CardWatch&) = delete;

    bool ok() const { return fd_ >= 0; }

    // So far, since the watch began.
    int reads() {
        take();
        return reads_;
    }
    int opens() {
        take();
        return opens_;
    }

    bool wait_reads(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return ok() &&
               eventually([&] { return reads() >= n; }, timeout, std::chrono::milliseconds(2));
    }
    bool wait_opens(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return ok() &&
               eventually([&] { return opens() >= n; }, timeout, std::chrono::milliseconds(2));
    }

  private:
    void take() {
        if (fd_ < 0)
            return;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                reads_ += (e->mask & IN_ACCESS) != 0;
                opens_ += (e->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    int fd_;
    int reads_ = 0, opens_ = 0;
};

} // namespace tonewell::test
