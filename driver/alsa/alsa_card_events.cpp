// The events of an ALSA control device.
//
// A kernel card (hw:N, hw:ID) is watched in /dev/snd alone: its control node is made
// when the card comes (plugged in, its driver loaded) and removed when it goes, and
// inotify tells both.  Any other device (Tonewell's plugin, a sound server's pipewire
// or pulse) is watched through a control handle of its own, subscribed to the device's
// events, for as long as the device is there: the device reports itself gone on it
// (POLLERR, or a read that fails as the servers' plugins fail when their server died)
// and elements added or removed (a server's default sink that changed).  Once gone,
// nothing tells when it comes back, so a look is asked for once a second.  /dev/snd is
// watched for every device: a new card may be what a defined device stands on.  A
// watcher that hears of values (Hear::Values) has the handle on a kernel card too, while
// the card is there, for its SND_CTL_EVENT_MASK_VALUE events; where no handle is open
// while the card is there, it is looked at once a second.
//
// Who owns what.  The object and the inotify descriptor belong to the caller's thread.
// The watching handle belongs to the worker of a DeadlineCall of its own (a server's
// plugin may hang in any call, the open included): it is opened, read and closed there
// only, and a call that hangs abandons it with its worker.  The caller polls copies of
// the handle's descriptor numbers, which it drops before it asks the worker to close the
// handle, or when it abandons the worker; revents go to the worker by value, and what
// the events said comes back as the job's result.

#include "driver/alsa/alsa_card_events.h"

#include "base/files.h"
#include "base/inotify.h"
#include "driver/alsa/deadline_call.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

constexpr const char* kDevSnd = "/dev/snd";
constexpr uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM;
// A handle has one or two descriptors; CallValues carries each as number and events.
constexpr std::size_t kMostFds = 8;
// Events read in one take at most, so that a device that never stops telling cannot
// keep the caller here.
constexpr int kMostEvents = 512;

// What a take found on the handle: nothing, or bits.
constexpr int kNothing = 0;
constexpr int kChanged = 1; // elements added, removed or changed in kind
constexpr int kGone = 2;
constexpr int kValue = 4; // a value changed

struct Watching final : WorkerOwned {
    snd_ctl_t* ctl = nullptr;
    ~Watching() override {
        if (ctl)
            snd_ctl_close(ctl);
    }
};

// hw, hw:0, hw:PCH, hw:CARD=PCH: a kernel card's own control device.
bool kernel_card(std::string_view device) {
    return device == "hw" || device.starts_with("hw:");
}

// On the worker: opens and subscribes the handle; its descriptors into values as
// count, then number and events of each.
int open_watching(std::unique_ptr<WorkerOwned>& owned, const std::string& device,
                  CallValues values) {
    owned.reset();
    auto w = std::make_unique<Watching>();
    if (const int err = snd_ctl_open(&w->ctl, device.c_str(), SND_CTL_NONBLOCK); err < 0) {
        w->ctl = nullptr;
        return err;
    }
    if (const int err = snd_ctl_subscribe_events(w->ctl, 1); err < 0)
        return err;
    const int count = snd_ctl_poll_descriptors_count(w->ctl);
    if (count <= 0 || static_cast<std::size_t>(count) > kMostFds)
        return -EINVAL;
    std::array<pollfd, kMostFds> fds{};
    const int got = snd_ctl_poll_descriptors(w->ctl, fds.data(), static_cast<unsigned>(count));
    if (got <= 0)
        return -EINVAL;
    values[0] = got;
    for (int i = 0; i < got; ++i) {
        values[1 + 2 * static_cast<std::size_t>(i)] = fds[static_cast<std::size_t>(i)].fd;
        values[2 + 2 * static_cast<std::size_t>(i)] = fds[static_cast<std::size_t>(i)].events;
    }
    owned = std::move(w);
    return 0;
}

// On the worker: what the polled descriptors (revents in values, in order) say.
int take_watching(std::unique_ptr<WorkerOwned>& owned, CallValues values) {
    auto* w = static_cast<Watching*>(owned.get());
    if (!w || !w->ctl)
        return kGone;
    std::array<pollfd, kMostFds> fds{};
    const int count = snd_ctl_poll_descriptors(w->ctl, fds.data(), kMostFds);
    if (count <= 0)
        return kGone;
    for (int i = 0; i < count; ++i)
        fds[static_cast<std::size_t>(i)].revents =
            static_cast<short>(values[static_cast<std::size_t>(i)]);
    unsigned short revents = 0;
    if (snd_ctl_poll_descriptors_revents(w->ctl, fds.data(), static_cast<unsigned>(count),
                                         &revents) < 0)
        return kGone;
    if (revents & (POLLERR | POLLHUP | POLLNVAL))
        return kGone;
    if (!(revents & POLLIN))
        return kNothing;
    snd_ctl_event_t* event = nullptr;
    snd_ctl_event_alloca(&event);
    int found = kNothing;
    for (int n = 0; n < kMostEvents; ++n) {
        const int r = snd_ctl_read(w->ctl, event);
        if (r == 0 || r == -EAGAIN)
            break;
        if (r < 0)
            return kGone;
        if (snd_ctl_event_get_type(event) != SND_CTL_EVENT_ELEM)
            continue;
        const unsigned mask = snd_ctl_event_elem_get_mask(event);
        if (mask == SND_CTL_EVENT_MASK_REMOVE ||
            (mask & (SND_CTL_EVENT_MASK_ADD | SND_CTL_EVENT_MASK_INFO)))
            found |= kChanged;
        else if (mask & SND_CTL_EVENT_MASK_VALUE)
            found |= kValue;
    }
    return found;
}

class AlsaCardEvents final : public CardEvents {
  public:
    AlsaCardEvents(std::string device, Hear hear)
        : device_(std::move(device)), kernel_(kernel_card(device_)),
          values_(hear == Hear::Values),
          inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (inotify_.get() >= 0)
            nodes_watch_ = ::inotify_add_watch(inotify_.get(), kDevSnd, kNodeEvents | IN_ONLYDIR);
    }
    // The handle closes on its worker as the worker ends (DeadlineCall's destructor).
    ~AlsaCardEvents() override = default;
    AlsaCardEvents(const AlsaCardEvents&) = delete;
    AlsaCardEvents& operator=(const AlsaCardEvents&) = delete;

    std::vector<pollfd> poll_fds() const override {
        // The inotify descriptor first, then the handle's: sized once, then filled.
        const std::size_t first = nodes_watch_ >= 0 ? 1 : 0;
        std::vector<pollfd> fds(first + handle_fds_.size());
        if (first)
            fds[0] = {inotify_.get(), POLLIN, 0};
        std::copy(handle_fds_.begin(), handle_fds_.end(), fds.begin() + first);
        return fds;
    }

    CardNews take(std::span<const pollfd> polled) override {
        CardNews news;
        std::size_t at = 0;
        if (nodes_watch_ >= 0 && at < polled.size()) {
            if (polled[at].revents & POLLIN)
                news.card = take_nodes();
            ++at;
        }
        const std::span<const pollfd> handle = polled.subspan(std::min(at, polled.size()));
        const bool any = std::any_of(handle.begin(), handle.end(),
                                     [](const pollfd& p) { return p.revents != 0; });
        if (!any || handle_fds_.empty() || handle.size() != handle_fds_.size())
            return news;
        std::array<int64_t, kCallValues> revents{};
        for (std::size_t i = 0; i < handle.size(); ++i)
            revents[i] = handle[i].revents;
        const int found = calls_.call(take_watching, revents);
        if (found >= 0 && !(found & kGone)) {
            news.card = news.card || (found & kChanged) != 0;
            news.values = values_ && (found & kValue) != 0;
            return news;
        }
        // Gone, or not answering: the card is looked at, and the handle let go.
        close_handle(found == -ETIMEDOUT || found == -EBUSY);
        news.card = true;
        return news;
    }

    void seen(bool there) override {
        there_ = there;
        if (kernel_ && !values_)
            return;
        if (there && handle_fds_.empty())
            open_handle();
        else if (!there && !handle_fds_.empty())
            close_handle(false);
    }

    std::optional<std::chrono::milliseconds> look_every() const override {
        // A kernel card's coming and going is told by its node, any other device's
        // going by its handle; its values by the handle, while the card is there.
        const bool card_told = kernel_ ? nodes_watch_ >= 0 : !handle_fds_.empty();
        const bool values_told = !values_ || !there_ || !handle_fds_.empty();
        if (card_told && values_told)
            return std::nullopt;
        return kLookAtMost;
    }

  private:
    // True when a card's control node came or went.
    bool take_nodes() {
        bool changed = false;
        base::drain_inotify(inotify_.get(), [&](const inotify_event& ev) {
            if (ev.mask & IN_Q_OVERFLOW)
                changed = true;
            else if (ev.mask & IN_IGNORED)
                nodes_watch_ = -1, changed = true; // /dev/snd itself went
            else if (ev.len > 0 && std::string_view(ev.name).starts_with("controlC"))
                changed = true;
        });
        return changed;
    }

    void open_handle() {
        std::array<int64_t, kCallValues> got{};
        const std::string device = device_;
        const int err = calls_.call(
            [device](std::unique_ptr<WorkerOwned>& owned, CallValues values) {
                return open_watching(owned, device, values);
            },
            got);
        if (err < 0)
            return; // looked at again once a second, and opened at a look that finds it
        for (int64_t i = 0; i < got[0]; ++i)
            handle_fds_.push_back({static_cast<int>(got[1 + 2 * static_cast<std::size_t>(i)]),
                                   static_cast<short>(got[2 + 2 * static_cast<std::size_t>(i)]),
                                   0});
    }

    // A handle that hangs is left to its worker (abandoned by the call that found it).
    void close_handle(bool hung) {
        handle_fds_.clear();
        if (!hung)
            calls_.call([](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                owned.reset();
                return 0;
            });
    }

    std::string device_;
    bool kernel_;
    bool values_;
    bool there_ = false; // what the caller last saw
    base::Fd inotify_;
    int nodes_watch_ = -1;
    std::vector<pollfd> handle_fds_; // the handle's, while it is open
    DeadlineCall calls_;
};

} // namespace

std::unique_ptr<CardEvents> make_alsa_card_events(std::string device, Hear hear) {
    return std::make_unique<AlsaCardEvents>(std::move(device), hear);
}

} // namespace tonewell::driver
