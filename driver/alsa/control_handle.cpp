/*
 * Moves one element's values between int64_t channels and the open handle, by the element's kind.
 * Reads and writes share the handle's one value buffer, so they must not overlap, and each clears
 * and readdresses it first. Failures come back as negative error codes.
 */
#include "driver/alsa/control_handle.h"

#include "driver/alsa/call_watchdog.h"

#include <cerrno>

namespace tonewell::driver::alsa {
namespace {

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

} // namespace

int read_element(Handle& h, std::size_t at, std::span<int64_t> out) {
    if (at >= h.ids.size())
        return -EINVAL;
    snd_ctl_elem_value_t* v = h.value.get();
    snd_ctl_elem_value_clear(v);
    snd_ctl_elem_value_set_id(v, h.ids[at].get());
    if (const int e = snd_ctl_elem_read(h.ctl, v); e < 0)
        return e;
    // The span's length sets how many channels are copied; after a failed read it is left
    // untouched.
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c] = get_channel(v, h.slots[at].kind, static_cast<unsigned>(c));
    return 0;
}

int write_element(Handle& h, std::size_t at, std::span<const int64_t> in) {
    if (at >= h.ids.size())
        return -EINVAL;
    const Slot& slot = h.slots[at];
    // All values are checked before any is sent: with a range of 0 to 87, {40, 90} writes neither
    // channel.
    for (const int64_t x : in)
        if (x < slot.min || x > slot.max)
            return -EINVAL;
    snd_ctl_elem_value_t* v = h.value.get();
    snd_ctl_elem_value_clear(v);
    snd_ctl_elem_value_set_id(v, h.ids[at].get());
    // Channels past the end of `in` go out as the zeros the clear left.
    for (std::size_t c = 0; c < in.size(); ++c)
        set_channel(v, slot.kind, static_cast<unsigned>(c), in[c]);
    // Noted before the write, so that if it hangs the watchdog's line already counts it.
    note_device_write();
    const int e = snd_ctl_elem_write(h.ctl, v);
    // ALSA returns 1 when the write changed the value; callers see 0 for that too.
    return e < 0 ? e : 0;
}

} // namespace tonewell::driver::alsa
