// The three functions on a real card through libasound's control interface.
//
// Each control id stands for the element of the same name and index as in the
// simulated card's table, looked up by name on the card at hand (numids differ from
// card to card) and cached for as long as the handle stays open.  Levels are scaled
// between the window's range and the element's own; see level_scale.h.
//
// The handle is opened on first use and kept.  When the device goes away it is closed
// and calls fail at once; a new open is tried at most every 100 ms, so a poller that
// keeps calling neither spins on open() nor floods stderr: a device that cannot be
// opened is reported in one line, and again only after it had opened in between.

#include "driver/backend.h"
#include "driver/card_mapping.h"
#include "driver/elements.h"
#include "driver/level_scale.h"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonewell::driver {
namespace {

using Clock = std::chrono::steady_clock;
// Counted from the start of an open attempt or from the closing of the handle: after an attempt at
// 0 ms, a call at 40 ms gets the stored error and a call at 100 ms tries again.
constexpr auto kReopenInterval = std::chrono::milliseconds(100);

// libasound's own messages, let through only while an open that we report is tried.
std::atomic<bool> g_alsa_messages{false};

// Installed for the whole process, not for one handle. It may run on a thread that does not hold
// mutex_ (count_cards uses libasound without it), hence the atomic flag.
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

// Errors that make the handle useless, so that only a new open can help. Any other error, such as
// -EPERM for one element, leaves the handle and the cached elements in place.
bool device_gone(int err) {
    return err == -ENODEV || err == -ENXIO || err == -EBADFD || err == -ESHUTDOWN;
}

// libasound allocates these opaque types itself, so they go back through its own free functions,
// not through delete.
struct IdDeleter {
    void operator()(snd_ctl_elem_id_t* id) const { snd_ctl_elem_id_free(id); }
};
struct ValueDeleter {
    void operator()(snd_ctl_elem_value_t* v) const { snd_ctl_elem_value_free(v); }
};
struct InfoDeleter {
    void operator()(snd_ctl_elem_info_t* i) const { snd_ctl_elem_info_free(i); }
};

// What one control id found on the open card.
struct CardElement {
    // Unknown means not asked yet, or asked with an error that settled nothing. Absent is a
    // settled answer: the card is not asked again until the handle is closed.
    enum class State { Unknown, Absent, Present };
    State state = State::Unknown;
    std::unique_ptr<snd_ctl_elem_id_t, IdDeleter> id;
    snd_ctl_elem_type_t type = SND_CTL_ELEM_TYPE_NONE;
    int32_t count = 0;
    LevelRange range;
    std::vector<std::string> items; // enumerated only
};

// A get or put checks its arguments, then lookup opens the device and describes the element where
// that is still to be done, and read or write_channels moves the values through the one buffer in
// value_.
class AlsaBackend final : public Backend {
  public:
    AlsaBackend() {
        const char* dev = std::getenv("TONEWELL_ALSA_DEVICE");
        // A variable that is set but empty counts as not given.
        named_ = dev && *dev;
        device_ = named_ ? dev : "hw:0";
        snd_lib_error_set_handler(alsa_messages);
        snd_ctl_elem_value_t* v = nullptr;
        // A failed allocation leaves value_ null; ensure_open turns that into -ENOMEM, so code
        // past it can use the buffer unchecked.
        if (snd_ctl_elem_value_malloc(&v) == 0)
            value_.reset(v);
    }
    ~AlsaBackend() override {
        // The handle is closed while the quiet handler is still in place; nullptr then gives
        // libasound its default handler back.
        close_handle(0);
        snd_lib_error_set_handler(nullptr);
    }
    AlsaBackend(const AlsaBackend&) = delete;
    AlsaBackend& operator=(const AlsaBackend&) = delete;

    // Without a named device this counts the machine's cards and needs neither the handle nor the
    // lock. A named device counts as one card when it opens and answers, otherwise as none; errors
    // are not passed on.
    int32_t get_cards() override {
        if (!named_)
            return count_cards();
        std::lock_guard lock(mutex_);
        if (ensure_open() < 0)
            return 0;
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        // A kept handle says nothing about whether its device is still there, so the card is asked
        // each time.
        if (const int err = snd_ctl_card_info(handle_, info); err < 0) {
            if (device_gone(err))
                close_handle(err);
            return 0;
        }
        return 1;
    }

    // Goes by the open alone: a handle already held gives the default status without a query to
    // the card. Within the reopen interval the stored error is reported.
    DriverStatus status() override {
        std::lock_guard lock(mutex_);
        if (const int err = ensure_open(); err < 0)
            return {DriverState::NotReady, "ALSA device '" + device_ + "': " + snd_strerror(err)};
        return {};
    }

    int32_t get_value(int32_t card, int32_t control_id, int32_t channel) override {
        const ElementInfo* want = checked(card, control_id, channel);
        if (!want)
            return -EINVAL;
        std::lock_guard lock(mutex_);
        CardElement* el = nullptr;
        if (const int err = lookup(*want, el); err < 0)
            return err;
        if (!el)
            return 0; // the card lacks it
        if (const int err = read(*el); err < 0)
            return err;
        // One window channel can stand for a span of card channels; a read takes the first of
        // them, while put_value writes the whole span.
        const int32_t ch = card_channels(channel, want->channels, el->count).first;
        if (el->type == SND_CTL_ELEM_TYPE_ENUMERATED)
            return source_value(
                static_cast<int32_t>(snd_ctl_elem_value_get_enumerated(value_.get(), ch)),
                el->items);
        const long raw = el->type == SND_CTL_ELEM_TYPE_BOOLEAN
                             ? snd_ctl_elem_value_get_boolean(value_.get(), ch)
                             : snd_ctl_elem_value_get_integer(value_.get(), ch);
        return static_cast<int32_t>(to_window_level(raw, window_range(*want), el->range));
    }

    int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) override {
        const ElementInfo* want = checked(card, control_id, channel);
        // Bad arguments are refused before the lock and lookup, so they never cause an open.
        if (!want || value < want->min || value > want->max)
            return -EINVAL;
        std::lock_guard lock(mutex_);
        CardElement* el = nullptr;
        if (const int err = lookup(*want, el); err < 0)
            return err;
        // A missing element reads as 0 but cannot be written: dropping the value silently would
        // look like success.
        if (!el)
            return -ENOENT;
        const ChannelSpan span = card_channels(channel, want->channels, el->count);
        if (el->type == SND_CTL_ELEM_TYPE_ENUMERATED) {
            // The value is translated to the card's own item number through the item names; a
            // source the card does not offer gives a negative item and nothing is written.
            const int32_t item = source_item(value, el->items);
            if (item < 0)
                return -ENOENT;
            return write_channels(*el, span, item);
        }
        return write_channels(*el, span, to_card_level(value, window_range(*want), el->range));
    }

  private:
    // Only card 0 is served. With e->channels of 2, channels 0 and 1 pass, while -1 and 2 give
    // nullptr, which callers turn into -EINVAL.
    static const ElementInfo* checked(int32_t card, int32_t control_id, int32_t channel) {
        const ElementInfo* e = find_element(control_id);
        if (card != 0 || !e || channel < 0 || channel >= e->channels)
            return nullptr;
        return e;
    }

    static LevelRange window_range(const ElementInfo& e) { return {e.min, e.max, 1}; }

    static int32_t count_cards() {
        int32_t count = 0;
        for (int card = -1; snd_card_next(&card) == 0 && card >= 0;)
            ++count;
        return count;
    }

    // Gives 0 with handle_ set, or a negative error. Each use of handle_ comes after this, under
    // mutex_.
    int ensure_open() {
        if (handle_)
            return 0;
        if (!value_)
            return -ENOMEM;
        const Clock::time_point now = Clock::now();
        // tried_ lets the very first call through, when last_try_ holds no real time yet.
        if (tried_ && now - last_try_ < kReopenInterval)
            return open_error_;
        tried_ = true;
        last_try_ = now;
        // libasound's messages are let through for the first failure only, together with our own
        // line below; reported_ keeps later attempts quiet until an open succeeds.
        g_alsa_messages.store(!reported_ && driver_messages(), std::memory_order_relaxed);
        snd_ctl_t* h = nullptr;
        const int err = snd_ctl_open(&h, device_.c_str(), SND_CTL_NONBLOCK);
        g_alsa_messages.store(false, std::memory_order_relaxed);
        if (err < 0) {
            open_error_ = err;
            if (!reported_ && driver_messages())
                std::fprintf(stderr, "tonewell: ALSA device '%s': cannot open: %s%s\n",
                             device_.c_str(), snd_strerror(err),
                             err == -ENOENT ? " (no such control device)" : "");
            reported_ = true;
            return err;
        }
        handle_ = h;
        reported_ = false;
        return 0;
    }

    // After this, calls fail with err until a new open succeeds.
    void close_handle(int err) {
        // Ids and ranges belong to the device that was open; another may answer to the same name
        // next time. This also blanks the entry a caller got from lookup, so after a failed read
        // or write it must return without using el again.
        for (CardElement& el : elements_)
            el = CardElement{};
        if (handle_)
            snd_ctl_close(handle_);
        handle_ = nullptr;
        open_error_ = err;
        last_try_ = Clock::now();
    }

    // Gives the element behind an id, or nullptr when the card has none that fits.
    int lookup(const ElementInfo& want, CardElement*& out) {
        if (const int err = ensure_open(); err < 0)
            return err;
        // Ids start at 1, so id 1 uses entry 0. The caller has already had the id confirmed by
        // find_element.
        CardElement& el = elements_[static_cast<std::size_t>(want.id - 1)];
        if (el.state == CardElement::State::Unknown)
            if (const int err = describe(want, el); err < 0) {
                if (device_gone(err))
                    close_handle(err);
                return err;
            }
        out = el.state == CardElement::State::Present ? &el : nullptr;
        return 0;
    }

    // Fills el as Present or Absent and gives 0, or gives an error and leaves el Unknown, so that
    // the next call asks again.
    int describe(const ElementInfo& want, CardElement& el) {
        snd_ctl_elem_info_t* raw_info = nullptr;
        if (snd_ctl_elem_info_malloc(&raw_info) < 0)
            return -ENOMEM;
        std::unique_ptr<snd_ctl_elem_info_t, InfoDeleter> info(raw_info);
        // No numid is set, so the card finds the element by interface, name and index.
        snd_ctl_elem_info_set_interface(raw_info, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_info_set_name(raw_info, want.name);
        snd_ctl_elem_info_set_index(raw_info, want.index);
        // These two errors are taken as the card not having the element. Others may pass, so they
        // must not be cached as Absent.
        if (const int err = snd_ctl_elem_info(handle_, raw_info); err < 0) {
            if (err != -ENOENT && err != -EINVAL)
                return err;
            el.state = CardElement::State::Absent;
            return 0;
        }
        const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(raw_info);
        // Integer and boolean elements serve either kind of control, as they can be scaled. An
        // enumerated one fits only an enumerated control; other types, such as bytes or 64-bit
        // integers, count as absent.
        const bool level = type == SND_CTL_ELEM_TYPE_INTEGER || type == SND_CTL_ELEM_TYPE_BOOLEAN;
        const bool selector =
            type == SND_CTL_ELEM_TYPE_ENUMERATED && want.kind == ElementKind::Enumerated;
        const int32_t count = static_cast<int32_t>(snd_ctl_elem_info_get_count(raw_info));
        if ((!level && !selector) || count < 1) {
            el.state = CardElement::State::Absent;
            return 0;
        }
        // Filled whole before it replaces the unknown entry.
        CardElement found;
        snd_ctl_elem_id_t* id = nullptr;
        if (snd_ctl_elem_id_malloc(&id) < 0)
            return -ENOMEM;
        // Owned from here on, so the error returns below free it.
        found.id.reset(id);
        snd_ctl_elem_info_get_id(raw_info, id);
        found.type = type;
        found.count = count;
        // A boolean is scaled as a level from 0 to 1 in steps of 1. Enumerated elements get that
        // range too, but are translated through items instead.
        if (type == SND_CTL_ELEM_TYPE_INTEGER)
            found.range = {snd_ctl_elem_info_get_min(raw_info), snd_ctl_elem_info_get_max(raw_info),
                           snd_ctl_elem_info_get_step(raw_info)};
        else
            found.range = {0, 1, 1};
        if (selector) {
            const unsigned n = snd_ctl_elem_info_get_items(raw_info);
            // Each query returns the name of one item, chosen by set_item beforehand. Names are
            // kept in card order, so the position in items is the card's item number.
            for (unsigned i = 0; i < n; ++i) {
                snd_ctl_elem_info_set_item(raw_info, i);
                if (const int err = snd_ctl_elem_info(handle_, raw_info); err < 0)
                    return err;
                found.items.emplace_back(snd_ctl_elem_info_get_item_name(raw_info));
            }
        }
        found.state = CardElement::State::Present;
        el = std::move(found);
        return 0;
    }

    // Leaves all channels of the element in value_, where the caller picks them out before the
    // lock is released. Clearing also wipes the id, so it is set again each time.
    int read(const CardElement& el) {
        snd_ctl_elem_value_clear(value_.get());
        snd_ctl_elem_value_set_id(value_.get(), el.id.get());
        const int err = snd_ctl_elem_read(handle_, value_.get());
        if (device_gone(err))
            close_handle(err);
        return err < 0 ? err : 0;
    }

    // Sets channels first..last to v, keeping the others as the card has them.
    int write_channels(const CardElement& el, ChannelSpan span, int64_t v) {
        // A write carries every channel of the element. With a count of 2, span 0..1 replaces both
        // and needs no read; span 0..0 reads first, so that channel 1 goes back with the value it
        // had.
        const bool whole = span.first == 0 && span.last == el.count - 1;
        if (whole) {
            snd_ctl_elem_value_clear(value_.get());
            snd_ctl_elem_value_set_id(value_.get(), el.id.get());
        } else if (const int err = read(el); err < 0) {
            return err;
        }
        for (int32_t ch = span.first; ch <= span.last; ++ch) {
            const auto c = static_cast<unsigned>(ch);
            if (el.type == SND_CTL_ELEM_TYPE_ENUMERATED)
                snd_ctl_elem_value_set_enumerated(value_.get(), c, static_cast<unsigned>(v));
            else if (el.type == SND_CTL_ELEM_TYPE_BOOLEAN)
                snd_ctl_elem_value_set_boolean(value_.get(), c, v != 0);
            else
                snd_ctl_elem_value_set_integer(value_.get(), c, static_cast<long>(v));
        }
        // libasound gives a positive result when the value changed; callers get 0 for any success.
        const int err = snd_ctl_elem_write(handle_, value_.get());
        if (device_gone(err))
            close_handle(err);
        return err < 0 ? err : 0;
    }

    // Guards the handle, the value buffer, the element cache and the reopen state. device_ and
    // named_ are set in the constructor and not changed after, so get_cards may test named_
    // without it.
    std::mutex mutex_;
    std::string device_;
    bool named_ = false; // TONEWELL_ALSA_DEVICE given
    snd_ctl_t* handle_ = nullptr;
    std::unique_ptr<snd_ctl_elem_value_t, ValueDeleter> value_;
    std::array<CardElement, kElementCount> elements_;
    bool tried_ = false;
    bool reported_ = false; // said on stderr since the last good open
    Clock::time_point last_try_;
    int open_error_ = -ENODEV;
};

} // namespace

// Opens no device: a missing card shows up in status() and in the calls, not here.
std::unique_ptr<Backend> make_alsa_backend() {
    return std::make_unique<AlsaBackend>();
}

} // namespace tonewell::driver
