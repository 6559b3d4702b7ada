#pragma once

// The events waiting on a non-blocking inotify descriptor, each handed to `seen` in the
// order the kernel queued them, until none is left.  Every watcher of a card's file, its
// folder or /dev/snd reads its events so.

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace tonewell::base {

template <class Seen> void drain_inotify(int fd, Seen&& seen) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            seen(*ev);
        }
    }
}

} // namespace tonewell::base
