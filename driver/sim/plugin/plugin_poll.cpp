#include "driver/sim/plugin/plugin_poll.h"

#include "base/inotify.h"
#include "base/standard_fds.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace tonewell::driver {
namespace {

constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The folder's own going (moved away, removed) and its files' names, and their modes:
// a file the user may not read cannot be watched itself, so a chmod that makes a card
// of it is heard from the folder.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// Without inotify (the user's instances used up) a following handle looks this often.
constexpr long kLookEveryMs = 200;

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int add_to(int epoll, int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : -errno;
}

} // namespace

std::unique_ptr<PluginPoll> PluginPoll::create(const std::string& path, int* error) {
    std::unique_ptr<PluginPoll> w(new PluginPoll);
    w->path_ = path;
    const auto slash = path.rfind('/');
    w->name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    // Every descriptor above 2: the plugin lives in other programs, and one that started
    // with stdout or stderr closed must never print into the card's events.
    w->epoll_ = base::above_standard_fds(::epoll_create1(EPOLL_CLOEXEC));
    w->inotify_ = base::above_standard_fds(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (w->inotify_ < 0)
        w->ticks_ =
            base::above_standard_fds(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    w->waiting_ = base::above_standard_fds(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    w->heard_ = base::above_standard_fds(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (w->epoll_ >= 0)
        w->shown_ = ::fcntl(w->epoll_, F_DUPFD_CLOEXEC, 3);
    int err = w->epoll_ < 0 || (w->inotify_ < 0 && w->ticks_ < 0) || w->waiting_ < 0 ||
                      w->heard_ < 0 || w->shown_ < 0
                  ? -errno
                  : 0;
    if (err == 0)
        err = add_to(w->epoll_, w->waiting_);
    if (err == 0)
        err = add_to(w->epoll_, w->heard_);
    if (err < 0) {
        *error = err;
        return nullptr;
    }
    return w;
}

// A system out of watches leaves the handle stat-ing instead.
void PluginPoll::watch() {
    if (watching() || inotify_ < 0)
        return;
    if (folder_watch_ < 0) {
        const auto slash = path_.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
        folder_watch_ = ::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents | IN_ONLYDIR);
    }
    watch_file();
}

PluginPoll::~PluginPoll() {
    close_fd(epoll_);
    close_fd(inotify_);
    close_fd(ticks_);
    close_fd(waiting_);
    close_fd(heard_);
    close_fd(shown_);
}

void PluginPoll::watch_file() {
    // A new watch on a file already watched gives the same descriptor back.
    file_watch_ = ::inotify_add_watch(inotify_, path_.c_str(), kFileEvents | IN_DONT_FOLLOW);
}

// The inotify descriptor (or, without one, the timer) is in the epoll set only while
// following: a handle that does not listen for events never polls ready for a write to
// the card.
int PluginPoll::follow(bool on) {
    drain();
    take();
    if (on == following_)
        return 0;
    const int source = inotify_ >= 0 ? inotify_ : ticks_;
    if (on && inotify_ >= 0) {
        watch();
        if (!watching())
            return folder_watch_ < 0 ? -ENOSPC : -ENOENT;
    }
    if (on && inotify_ < 0) {
        const itimerspec every{{0, kLookEveryMs * 1000000}, {0, kLookEveryMs * 1000000}};
        if (::timerfd_settime(ticks_, 0, &every, nullptr) != 0)
            return -errno;
    }
    if (on) {
        if (const int err = add_to(epoll_, source); err < 0)
            return err;
    } else {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, source, nullptr);
        if (inotify_ < 0) {
            const itimerspec never{};
            ::timerfd_settime(ticks_, 0, &never, nullptr);
        }
    }
    following_ = on;
    return 0;
}

void PluginPoll::drain() {
    Seen seen;
    if (inotify_ < 0) {
        // Each tick is a look at everything.
        uint64_t ticks = 0;
        if (::read(ticks_, &ticks, sizeof ticks) == sizeof ticks && ticks > 0)
            seen.written = seen.moved = true;
    }
    bool folder_went = false;
    base::drain_inotify(inotify_, [&](const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            seen.written = seen.moved = true;
        } else if (ev.wd == folder_watch_ && folder_watch_ >= 0) {
            if (ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))
                folder_went = seen.moved = seen.away = true; // a new folder may come at its name
            else if (ev.len > 0 && name_ == ev.name)
                seen.moved = true;
        } else if (ev.wd == file_watch_ && file_watch_ >= 0) {
            if (ev.mask & IN_MODIFY)
                seen.written = true;
            if (ev.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                seen.moved = true;
        }
    });
    if (folder_went) {
        // Watched by name again at the next watch(), once a folder is there.
        ::inotify_rm_watch(inotify_, folder_watch_);
        folder_watch_ = -1;
        if (file_watch_ >= 0)
            ::inotify_rm_watch(inotify_, file_watch_);
        file_watch_ = -1;
    }
    if (!seen.any())
        return;
    // The name may now stand for another file; its writes are the ones to hear of.
    if (seen.moved && folder_watch_ >= 0) {
        if (file_watch_ >= 0)
            ::inotify_rm_watch(inotify_, file_watch_);
        watch_file();
    }
    for_look_ |= seen;
    if (!following_)
        return;
    for_take_ |= seen;
    // Drained here, the inotify descriptor no longer polls ready: this one does instead.
    if (!heard_set_) {
        const uint64_t one = 1;
        heard_set_ = ::write(heard_, &one, sizeof one) == sizeof one;
    }
}

PluginPoll::Seen PluginPoll::take() {
    drain();
    const Seen seen = std::exchange(for_take_, {});
    if (heard_set_) {
        uint64_t count = 0;
        ssize_t done = ::read(heard_, &count, sizeof count);
        (void)done;
        heard_set_ = false;
    }
    return seen;
}

PluginPoll::Seen PluginPoll::look() {
    drain();
    return std::exchange(for_look_, {});
}

void PluginPoll::set_waiting(bool waiting) {
    if (waiting == waiting_set_)
        return;
    uint64_t count = 1;
    ssize_t done =
        waiting ? ::write(waiting_, &count, sizeof count) : ::read(waiting_, &count, sizeof count);
    (void)done;
    waiting_set_ = waiting;
}

void PluginPoll::set_gone(bool gone) {
    if (gone == gone_)
        return;
    if (!gone) {
        if (::dup3(epoll_, shown_, O_CLOEXEC) >= 0)
            gone_ = false;
        return;
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    ::close(ends[0]);
    if (::dup3(ends[1], shown_, O_CLOEXEC) >= 0)
        gone_ = true;
    ::close(ends[1]);
}

} // namespace tonewell::driver
