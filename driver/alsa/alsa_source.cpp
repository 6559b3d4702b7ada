// A card's elements through libasound's control interface: a hardware card (hw:0), or
// a sound server's control device (pipewire, pulse), or any other ALSA control device.
//
// Every libasound call runs on the worker of a DeadlineCall (deadline_call.h), which
// owns the handle and the element ids; the caller waits at most 300 ms.  A sound
// server's plugin waits on its server without a timeout, so a stopped server would
// otherwise hang the window for good (docs/sound-servers.md).  A call that does not
// return in time counts as the device gone: its worker and handle are abandoned, and a
// fresh worker opens a fresh handle on the usual rhythm.
//
// Elements are addressed by interface, name and index, never by numid: the servers'
// plugins number their elements by list position but answer numids by fixed slots, and
// ignore the index (so a name the list has at several indices is kept only at its first
// when the device answers an index it does not list).
//
// When the device goes away (ENODEV and the like, and EIO or EPIPE, which is how the
// servers' plugins say their server died) the handle is closed; the next call may open
// it again at once, and an open that fails is tried again at most every 100 ms.
// A server's device lists other elements as its default sink and source come and go, so
// an open device's list is looked at again every 500 ms, and a changed one is opened
// anew (a new generation); after an outage it is also opened anew a few times while
// the server settles (see kSettle).
// libasound's own messages reach stderr only for the first failed open of an episode,
// and only with driver messages on; problem() says why the device is not open.

#include "driver/alsa/deadline_call.h"
#include "driver/backend.h"
#include "driver/mapping/element_source.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReopenInterval = std::chrono::milliseconds(100);
// Well inside the 2 s in which a restarted server's values should show.
constexpr auto kListCheckInterval = std::chrono::milliseconds(500);
// The pulse plugin keeps the sink and source that were the defaults when it opened, and
// a server that has just come back sets its defaults a moment later: after an outage
// the device is opened again 0.5, 1.5 and 3.5 s after it came back.
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr int kSettleReopens = 3;

// libasound's own messages, let through only during the first failed open of an episode.
std::atomic<bool> g_alsa_messages{false};

void alsa_messages(const char* file, int line, const char* function, int err, const char* fmt,
                   ...) {
    if (!g_alsa_messages.load(std::memory_order_relaxed))
        return;
    std::va_list args;
    va_start(args, fmt);
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
    std::vfprintf(stderr, fmt, args);
    if (err)
        std::fprintf(stderr, ": %s", snd_strerror(err));
    std::fputc('\n', stderr);
    va_end(args);
}

// Set once and never taken back: an abandoned worker may still be inside libasound.
void install_message_handler() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(alsa_messages); });
}

bool device_gone(int err) {
    switch (-err) {
    case ENODEV:
    case ENXIO:
    case EBADFD:
    case ESHUTDOWN:
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

struct IdFree {
    void operator()(snd_ctl_elem_id_t* id) const { snd_ctl_elem_id_free(id); }
};
struct ValueFree {
    void operator()(snd_ctl_elem_value_t* v) const { snd_ctl_elem_value_free(v); }
};
struct InfoFree {
    void operator()(snd_ctl_elem_info_t* i) const { snd_ctl_elem_info_free(i); }
};
struct ListFree {
    void operator()(snd_ctl_elem_list_t* l) const {
        snd_ctl_elem_list_free_space(l);
        snd_ctl_elem_list_free(l);
    }
};
using IdPtr = std::unique_ptr<snd_ctl_elem_id_t, IdFree>;

// The worker's: the open handle and how to address each listed element.
struct Handle final : WorkerOwned {
    snd_ctl_t* ctl = nullptr;
    std::vector<IdPtr> ids; // as elements(), numid cleared
    std::vector<ElementKind> kinds;
    std::unique_ptr<snd_ctl_elem_value_t, ValueFree> value;
    std::string shape; // list_shape() when opened
    ~Handle() override {
        if (ctl)
            snd_ctl_close(ctl);
    }
};

// What an open hands back.  The job holds it by shared_ptr: an open that outlives its
// caller's wait writes into its own copy, never into the caller's.
struct Exchange {
    std::vector<Element> elements;
};

int64_t get_channel(snd_ctl_elem_value_t* v, ElementKind kind, unsigned ch) {
    switch (kind) {
    case ElementKind::Boolean:
        return snd_ctl_elem_value_get_boolean(v, ch);
    case ElementKind::Enumerated:
        return snd_ctl_elem_value_get_enumerated(v, ch);
    case ElementKind::Integer:
        break;
    }
    return snd_ctl_elem_value_get_integer(v, ch);
}

void set_channel(snd_ctl_elem_value_t* v, ElementKind kind, unsigned ch, int64_t x) {
    switch (kind) {
    case ElementKind::Boolean:
        snd_ctl_elem_value_set_boolean(v, ch, x != 0);
        return;
    case ElementKind::Enumerated:
        snd_ctl_elem_value_set_enumerated(v, ch, static_cast<unsigned>(x));
        return;
    case ElementKind::Integer:
        break;
    }
    snd_ctl_elem_value_set_integer(v, ch, static_cast<long>(x));
}

// One listed element as Tonewell can use it; false for a kind it cannot.
bool describe(snd_ctl_t* ctl, const snd_ctl_elem_id_t* id, snd_ctl_elem_info_t* info,
              Element& out) {
    snd_ctl_elem_info_set_id(info, id);
    if (snd_ctl_elem_info(ctl, info) < 0)
        return false;
    const auto count = static_cast<int32_t>(snd_ctl_elem_info_get_count(info));
    if (count < 1 || count > kMaxChannels)
        return false;
    out.numid = snd_ctl_elem_id_get_numid(id);
    out.name = snd_ctl_elem_id_get_name(id);
    out.index = snd_ctl_elem_id_get_index(id);
    out.channels = count;
    out.step = 1;
    // The range getters assert on a type they do not belong to.
    switch (snd_ctl_elem_info_get_type(info)) {
    case SND_CTL_ELEM_TYPE_INTEGER:
        out.kind = ElementKind::Integer;
        out.min = snd_ctl_elem_info_get_min(info);
        out.max = snd_ctl_elem_info_get_max(info);
        out.step = std::max<long>(snd_ctl_elem_info_get_step(info), 1);
        return out.min <= out.max;
    case SND_CTL_ELEM_TYPE_BOOLEAN:
        out.kind = ElementKind::Boolean;
        out.min = 0;
        out.max = 1;
        return true;
    case SND_CTL_ELEM_TYPE_ENUMERATED: {
        out.kind = ElementKind::Enumerated;
        const unsigned items = snd_ctl_elem_info_get_items(info);
        if (items == 0)
            return false;
        for (unsigned i = 0; i < items; ++i) {
            snd_ctl_elem_info_set_item(info, i);
            if (snd_ctl_elem_info(ctl, info) < 0)
                return false;
            out.items.emplace_back(snd_ctl_elem_info_get_item_name(info));
        }
        out.min = 0;
        out.max = items - 1;
        return true;
    }
    default:
        return false;
    }
}

// True when the device answers a name at an index it does not list, i.e. ignores the
// index (the servers' plugins do).
bool ignores_index(snd_ctl_t* ctl, const snd_ctl_elem_id_t* listed, unsigned unlisted,
                   snd_ctl_elem_info_t* info) {
    snd_ctl_elem_id_t* probe = nullptr;
    snd_ctl_elem_id_alloca(&probe);
    snd_ctl_elem_id_copy(probe, listed);
    snd_ctl_elem_id_set_numid(probe, 0);
    snd_ctl_elem_id_set_index(probe, unlisted);
    snd_ctl_elem_info_set_id(info, probe);
    return snd_ctl_elem_info(ctl, info) == 0;
}

// The device's whole element list, with an info to describe its elements.
int fetch_list(snd_ctl_t* ctl, std::unique_ptr<snd_ctl_elem_list_t, ListFree>& list,
               std::unique_ptr<snd_ctl_elem_info_t, InfoFree>& info) {
    snd_ctl_elem_list_t* raw_list = nullptr;
    snd_ctl_elem_info_t* raw_info = nullptr;
    if (snd_ctl_elem_list_malloc(&raw_list) < 0)
        return -ENOMEM;
    list.reset(raw_list);
    if (snd_ctl_elem_info_malloc(&raw_info) < 0)
        return -ENOMEM;
    info.reset(raw_info);
    if (const int err = snd_ctl_elem_list(ctl, raw_list); err < 0)
        return err;
    const unsigned count = snd_ctl_elem_list_get_count(raw_list);
    if (count > 0) {
        if (snd_ctl_elem_list_alloc_space(raw_list, count) < 0)
            return -ENOMEM;
        if (const int err = snd_ctl_elem_list(ctl, raw_list); err < 0)
            return err;
    }
    return 0;
}

// What the device lists, in one string: a server's device changes its list while open
// (a default sink that comes or goes, one with other channels), a card does not.
int list_shape(snd_ctl_t* ctl, std::string& out) {
    std::unique_ptr<snd_ctl_elem_list_t, ListFree> list;
    std::unique_ptr<snd_ctl_elem_info_t, InfoFree> info;
    if (const int err = fetch_list(ctl, list, info); err < 0)
        return err;
    snd_ctl_elem_list_t* raw_list = list.get();
    snd_ctl_elem_info_t* raw_info = info.get();
    out.clear();
    const unsigned used = snd_ctl_elem_list_get_used(raw_list);
    for (unsigned i = 0; i < used; ++i) {
        if (snd_ctl_elem_list_get_interface(raw_list, i) != SND_CTL_ELEM_IFACE_MIXER)
            continue;
        snd_ctl_elem_id_t* id = nullptr;
        snd_ctl_elem_id_alloca(&id);
        snd_ctl_elem_list_get_id(raw_list, i, id);
        snd_ctl_elem_info_set_id(raw_info, id);
        if (const int err = snd_ctl_elem_info(ctl, raw_info); err < 0)
            return err;
        out += snd_ctl_elem_id_get_name(id);
        out += '\x1f' + std::to_string(snd_ctl_elem_id_get_index(id)) + '\x1f' +
               std::to_string(snd_ctl_elem_info_get_type(raw_info)) + '\x1f' +
               std::to_string(snd_ctl_elem_info_get_count(raw_info)) + '\n';
    }
    return 0;
}

// Runs on the worker: opens the device and lists its mixer elements.
int open_and_list(std::unique_ptr<WorkerOwned>& owned, const std::string& device, Exchange& ex) {
    owned.reset();
    auto h = std::make_unique<Handle>();
    snd_ctl_elem_value_t* v = nullptr;
    if (snd_ctl_elem_value_malloc(&v) < 0)
        return -ENOMEM;
    h->value.reset(v);
    if (const int err = snd_ctl_open(&h->ctl, device.c_str(), SND_CTL_NONBLOCK); err < 0) {
        h->ctl = nullptr;
        return err;
    }
    std::unique_ptr<snd_ctl_elem_list_t, ListFree> list;
    std::unique_ptr<snd_ctl_elem_info_t, InfoFree> info;
    if (const int err = fetch_list(h->ctl, list, info); err < 0)
        return err;
    snd_ctl_elem_list_t* raw_list = list.get();
    snd_ctl_elem_info_t* raw_info = info.get();
    const unsigned used = snd_ctl_elem_list_get_used(raw_list);

    std::vector<Element> elements;
    for (unsigned i = 0; i < used; ++i) {
        snd_ctl_elem_id_t* raw_id = nullptr;
        if (snd_ctl_elem_id_malloc(&raw_id) < 0)
            return -ENOMEM;
        IdPtr id(raw_id);
        snd_ctl_elem_list_get_id(raw_list, i, raw_id);
        if (snd_ctl_elem_id_get_interface(raw_id) != SND_CTL_ELEM_IFACE_MIXER)
            continue;
        Element e;
        if (!describe(h->ctl, raw_id, raw_info, e))
            continue;
        snd_ctl_elem_id_set_numid(raw_id, 0);
        h->kinds.push_back(e.kind);
        h->ids.push_back(std::move(id));
        elements.push_back(std::move(e));
    }

    // A name listed at several indices: make sure the index reaches its own element.
    std::map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < elements.size(); ++i)
        by_name[elements[i].name].push_back(i);
    std::vector<bool> keep(elements.size(), true);
    for (const auto& [name, at] : by_name) {
        if (at.size() < 2)
            continue;
        unsigned unlisted = 0;
        for (std::size_t i : at)
            unlisted = std::max(unlisted, elements[i].index + 1);
        if (!ignores_index(h->ctl, h->ids[at.front()].get(), unlisted, raw_info))
            continue;
        const std::size_t first = *std::min_element(at.begin(), at.end(), [&](auto a, auto b) {
            return elements[a].index < elements[b].index;
        });
        for (std::size_t i : at)
            keep[i] = i == first;
    }
    for (std::size_t i = elements.size(); i-- > 0;)
        if (!keep[i]) {
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
            h->ids.erase(h->ids.begin() + static_cast<std::ptrdiff_t>(i));
            h->kinds.erase(h->kinds.begin() + static_cast<std::ptrdiff_t>(i));
        }

    if (const int err = list_shape(h->ctl, h->shape); err < 0)
        return err;
    ex.elements = std::move(elements);
    owned = std::move(h);
    return 0;
}

// Runs on the worker: 1 when the device lists other elements than when it opened.
int list_changed(std::unique_ptr<WorkerOwned>& owned, CallValues) {
    auto* h = static_cast<Handle*>(owned.get());
    if (!h)
        return -EBADFD;
    std::string now;
    if (const int err = list_shape(h->ctl, now); err < 0)
        return err;
    return now != h->shape ? 1 : 0;
}

// hung: the error is the deadline's, not the device's; opening: an open gave it.
std::string reason_for(int err, bool hung, bool opening) {
    if (hung && err == -EBUSY)
        return "not answering (" + std::to_string(kMaxAbandoned) + " calls still hang in it)";
    if (hung)
        return "not answering (a call took longer than " + std::to_string(kCallDeadline.count()) +
               " ms)";
    if (err == -ENOENT || err == -ENODEV)
        return "no such device";
    std::string s = snd_strerror(err);
    if (!s.empty())
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return opening ? "cannot open: " + s : s;
}

class AlsaSource final : public ElementSource {
  public:
    explicit AlsaSource(std::string device) : device_(std::move(device)) {
        install_message_handler();
    }
    ~AlsaSource() override { close_handle(-ENODEV); }
    AlsaSource(const AlsaSource&) = delete;
    AlsaSource& operator=(const AlsaSource&) = delete;

    int ensure_open() override {
        const Clock::time_point now = Clock::now();
        if (open_ && settle_left_ > 0 && now >= next_settle_) {
            // Soon after an outage: open once more, for the server's new defaults.
            --settle_left_;
            next_settle_ = now + kSettle * (1 << (kSettleReopens - settle_left_));
            close_handle(-ENODEV);
        } else if (open_ && now < next_list_check_) {
            return 0;
        } else if (open_) {
            // Now and then: has the list changed under us?  Then the device opens anew.
            next_list_check_ = now + kListCheckInterval;
            const int changed = calls_.call(list_changed);
            if (changed == 0)
                return 0;
            if (changed < 0) {
                failed(changed);
                if (open_)
                    return 0;
                if (retry_after_ && Clock::now() < *retry_after_)
                    return error_;
            } else {
                close_handle(-ENODEV);
            }
        }
        if (retry_after_ && now < *retry_after_)
            return error_;
        const bool say = !reported_ && driver_messages();
        g_alsa_messages.store(say, std::memory_order_relaxed);
        auto ex = std::make_shared<Exchange>();
        const std::string device = device_;
        const int err = calls_.call([ex, device](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            return open_and_list(owned, device, *ex);
        });
        g_alsa_messages.store(false, std::memory_order_relaxed);
        if (err < 0) {
            error_ = err;
            hung_ = hung(err);
            opening_ = true;
            came_back_ = true;
            retry_after_ = Clock::now() + kReopenInterval;
            reported_ = true;
            return err;
        }
        elements_ = std::move(ex->elements);
        open_ = true;
        error_ = 0;
        hung_ = false;
        next_list_check_ = Clock::now() + kListCheckInterval;
        retry_after_.reset();
        reported_ = false;
        if (came_back_) {
            came_back_ = false;
            settle_left_ = kSettleReopens;
            next_settle_ = Clock::now() + kSettle;
        }
        ++generation_;
        return 0;
    }

    SourceState state() const override { return open_ ? SourceState::Open : SourceState::NotReady; }

    std::string problem() const override {
        if (open_)
            return {};
        return "ALSA device '" + device_ + "': " + reason_for(error_, hung_, opening_);
    }

    uint64_t generation() const override { return generation_; }
    const std::vector<Element>& elements() const override { return open_ ? elements_ : kNone; }

    int read(std::size_t at, std::span<int64_t> values) override {
        if (!open_)
            return error_ < 0 ? error_ : -ENODEV;
        if (at >= elements_.size())
            return -EINVAL;
        const auto channels = static_cast<std::size_t>(elements_[at].channels);
        std::array<int64_t, kMaxChannels> got{};
        const int err = calls_.call(
            [at, channels](std::unique_ptr<WorkerOwned>& owned, CallValues out) {
                auto* h = static_cast<Handle*>(owned.get());
                if (!h)
                    return -EBADFD;
                snd_ctl_elem_value_clear(h->value.get());
                snd_ctl_elem_value_set_id(h->value.get(), h->ids[at].get());
                if (const int e = snd_ctl_elem_read(h->ctl, h->value.get()); e < 0)
                    return e;
                for (std::size_t c = 0; c < channels; ++c)
                    out[c] = get_channel(h->value.get(), h->kinds[at], static_cast<unsigned>(c));
                return 0;
            },
            std::span(got).first(channels));
        if (err < 0)
            return failed(err);
        std::copy_n(got.begin(), std::min(values.size(), channels), values.begin());
        return 0;
    }

    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        (void)changed; // the element is written whole
        if (!open_)
            return error_ < 0 ? error_ : -ENODEV;
        if (at >= elements_.size())
            return -EINVAL;
        const Element& e = elements_[at];
        const auto channels = static_cast<std::size_t>(e.channels);
        if (values.size() < channels)
            return -EINVAL;
        for (std::size_t c = 0; c < channels; ++c)
            if (values[c] < e.min || values[c] > e.max)
                return -EINVAL;
        std::array<int64_t, kMaxChannels> put{};
        std::copy_n(values.begin(), channels, put.begin());
        const int err = calls_.call(
            [at, channels](std::unique_ptr<WorkerOwned>& owned, CallValues in) {
                auto* h = static_cast<Handle*>(owned.get());
                if (!h)
                    return -EBADFD;
                snd_ctl_elem_value_clear(h->value.get());
                snd_ctl_elem_value_set_id(h->value.get(), h->ids[at].get());
                for (std::size_t c = 0; c < channels; ++c)
                    set_channel(h->value.get(), h->kinds[at], static_cast<unsigned>(c), in[c]);
                const int e = snd_ctl_elem_write(h->ctl, h->value.get());
                return e < 0 ? e : 0;
            },
            std::span(put).first(channels));
        if (err < 0)
            return failed(err);
        return 0;
    }

    int32_t cards() override { return ensure_open() == 0 ? 1 : 0; }

  private:
    // A call that hangs, or a plugin whose calls still hang, is a device gone as well.
    bool hung(int err) const {
        return err == -ETIMEDOUT || (err == -EBUSY && calls_.stuck() >= kMaxAbandoned);
    }

    // A device that went away while open may be opened again at once; a hung one only
    // on the rhythm.
    int failed(int err) {
        if (hung(err) || device_gone(err))
            came_back_ = true;
        if (hung(err)) {
            close_handle(err);
            retry_after_ = Clock::now() + kReopenInterval;
        } else if (device_gone(err)) {
            close_handle(err);
        }
        return err;
    }

    // After this, calls fail with err until a new open succeeds.  The handle is closed on
    // its worker; one that hangs is abandoned there.  The element list stays (unlisted)
    // until the next open: a caller may still hold one of its elements.
    void close_handle(int err) {
        if (open_ && !hung(err))
            calls_.call([](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                owned.reset();
                return 0;
            });
        open_ = false;
        error_ = err;
        hung_ = hung(err);
        opening_ = false;
        retry_after_.reset();
    }

    static inline const std::vector<Element> kNone;

    std::string device_;
    DeadlineCall calls_;
    bool open_ = false;
    std::vector<Element> elements_;
    uint64_t generation_ = 0;
    int error_ = -ENODEV;
    bool hung_ = false;
    bool opening_ = false;
    std::optional<Clock::time_point> retry_after_;
    Clock::time_point next_list_check_;
    bool came_back_ = false; // gone since the last open: settle after the next one
    int settle_left_ = 0;
    Clock::time_point next_settle_;
    bool reported_ = false; // an open failed since the last good one: libasound stays quiet
};

} // namespace

std::unique_ptr<ElementSource> make_alsa_source() {
    const char* dev = std::getenv("TONEWELL_ALSA_DEVICE");
    return make_alsa_source(dev && *dev ? dev : "hw:0");
}

std::unique_ptr<ElementSource> make_alsa_source(std::string device) {
    return std::make_unique<AlsaSource>(std::move(device));
}

} // namespace tonewell::driver
