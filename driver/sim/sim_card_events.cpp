#include "driver/sim/sim_card_events.h"

#include "base/files.h"
#include "base/inotify.h"
#include "base/text.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The folder's own going (moved away, removed: a new one may come at its name) and its
// files' modes, since a card the user may not read cannot be watched itself until a
// chmod makes it readable.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

class SimCardEvents final : public CardEvents {
  public:
    SimCardEvents(std::string path, Hear hear)
        : path_(std::move(path)), values_(hear == Hear::Values), folder_(base::folder_of(path_)),
          name_(path_.substr(path_.rfind('/') == std::string::npos ? 0 : path_.rfind('/') + 1)),
          inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watch();
    }

    std::vector<pollfd> poll_fds() const override {
        if (inotify_.get() < 0)
            return {};
        return {{inotify_.get(), POLLIN, 0}};
    }

    CardNews take(std::span<const pollfd> polled) override {
        if (polled.empty() || !(polled[0].revents & POLLIN))
            return {};
        bool changed = false;
        bool written = false;
        bool moved = false;
        base::drain_inotify(inotify_.get(), [&](const inotify_event& ev) {
            if (ev.mask & IN_Q_OVERFLOW) {
                changed = moved = true;
            } else if (ev.wd == folder_watch_) {
                if (ev.len > 0 && name_ == ev.name)
                    changed = moved = true;
                if (ev.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) {
                    // The folder itself went: watched again by name when one is there.
                    if (!(ev.mask & IN_IGNORED))
                        ::inotify_rm_watch(inotify_.get(), folder_watch_);
                    folder_watch_ = -1;
                    changed = moved = true;
                }
            } else if (ev.wd == file_watch_) {
                changed = true;
                written = written || (ev.mask & IN_MODIFY) != 0;
                if (ev.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                    moved = true;
            }
        });
        // The name may now stand for another file, whose writes are the ones to hear of.
        if (moved)
            watch();
        // A write may also be the card written anew in place: it stays news of the card.
        return {changed, values_ && written};
    }

    void seen(bool) override {
        if (folder_watch_ < 0)
            watch();
    }

    std::optional<std::chrono::milliseconds> look_every() const override {
        if (folder_watch_ < 0)
            return kLookAtMost;
        return std::nullopt;
    }

  private:
    void watch() {
        if (inotify_.get() < 0)
            return;
        if (folder_watch_ < 0)
            folder_watch_ =
                ::inotify_add_watch(inotify_.get(), folder_.c_str(), kFolderEvents | IN_ONLYDIR);
        if (file_watch_ >= 0)
            ::inotify_rm_watch(inotify_.get(), file_watch_);
        // A new watch on a file already watched gives the same descriptor back.
        file_watch_ =
            ::inotify_add_watch(inotify_.get(), path_.c_str(), kFileEvents | IN_DONT_FOLLOW);
    }

    std::string path_;
    bool values_;
    std::string folder_;
    std::string name_;
    base::Fd inotify_;
    int folder_watch_ = -1;
    int file_watch_ = -1;
};

} // namespace

std::unique_ptr<CardEvents> make_sim_card_events(std::string path, Hear hear) {
    return std::make_unique<SimCardEvents>(std::move(path), hear);
}

} // namespace tonewell::driver
