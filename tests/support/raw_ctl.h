/*
 * Opens one ALSA control handle and runs each query, write and event wait through it. Calls by
 * element name go through heap-allocated ids that each method frees; calls by numid use stack
 * ones. Both forms hand back ALSA's own return codes from a write, while lookups that fail come
 * back as an empty vector, "?", 0, -1 or nullopt. The caller checks open_error() first, since the
 * other methods pass the handle on untested, and subscribes through ctl() before expecting events.
 */
#pragma once

// A plain libasound client of a control device, as any other program on the machine
// would be: by element name as amixer's cset and cget, or by numid, with the device's
// events.  For the tests that look at a card from the ALSA side.

#include "driver/mapping/element_source.h"

#include <alsa/asoundlib.h>

#include <cstdint>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace tonewell::test {

class RawCtl {
  public:
    // Does not throw: a failed open is kept as ALSA's negative error code. The nonblocking default
    // matters to numids_heard(), which ends when no event is left; in blocking mode it would hang
    // there.
    explicit RawCtl(const std::string& device = "tonewell", int mode = SND_CTL_NONBLOCK) {
        open_error_ = snd_ctl_open(&ctl_, device.c_str(), mode);
    }
    ~RawCtl() {
        if (ctl_)
            snd_ctl_close(ctl_);
    }
    // The object owns the handle, so a copy would close it a second time.
    RawCtl(const RawCtl&) = delete;
    RawCtl& operator=(const RawCtl&) = delete;

    int open_error() const { return open_error_; }
    snd_ctl_t* ctl() { return ctl_; }

    // By name.  A read gives every channel, or nothing when it fails.
    std::vector<long> read(const char* name, unsigned index = 0) {
        std::vector<long> out;
        snd_ctl_elem_value_t* v = named_value(name, index);
        // The value container does not tell how many channels are valid, so the count comes from a
        // separate info query; if that fails the result is empty too.
        if (snd_ctl_elem_read(ctl_, v) == 0)
            for (unsigned ch = 0; ch < channels(name, index); ++ch)
                out.push_back(snd_ctl_elem_value_get_integer(v, ch));
        snd_ctl_elem_value_free(v);
        return out;
    }
    // Give a value for every channel, because the element is written whole. The result is negative
    // on error, 0 or positive on success, so test for < 0.
    int write(const char* name, unsigned index, const std::vector<long>& values) {
        snd_ctl_elem_value_t* v = named_value(name, index);
        for (unsigned ch = 0; ch < values.size(); ++ch)
            snd_ctl_elem_value_set_integer(v, ch, values[ch]);
        const int err = snd_ctl_elem_write(ctl_, v);
        snd_ctl_elem_value_free(v);
        return err;
    }
    // The name of the item an enumerated element has chosen; "?" when it cannot say.
    std::string item_name(const char* name) {
        snd_ctl_elem_value_t* v = named_value(name, 0);
        std::string out = "?";
        if (snd_ctl_elem_read(ctl_, v) == 0) {
            snd_ctl_elem_info_t* info = named_info(name, 0);
            // An info query describes one item at a time, so the item is selected first: a read
            // value of 2 asks for the name of item 2.
            snd_ctl_elem_info_set_item(info, snd_ctl_elem_value_get_enumerated(v, 0));
            if (snd_ctl_elem_info(ctl_, info) == 0)
                out = snd_ctl_elem_info_get_item_name(info);
            // The name points into info, so it has to be copied into out before this.
            snd_ctl_elem_info_free(info);
        }
        snd_ctl_elem_value_free(v);
        return out;
    }
    unsigned channels(const char* name, unsigned index) {
        snd_ctl_elem_info_t* info = named_info(name, index);
        const unsigned n =
            snd_ctl_elem_info(ctl_, info) == 0 ? snd_ctl_elem_info_get_count(info) : 0;
        snd_ctl_elem_info_free(info);
        return n;
    }

    // By numid.  The number of elements, -1 when the list fails.
    int count() {
        snd_ctl_elem_list_t* list = nullptr;
        // No room for ids is reserved in the list, so the query yields just the total, which
        // get_count returns.
        snd_ctl_elem_list_alloca(&list);
        return snd_ctl_elem_list(ctl_, list) < 0
                   ? -1
                   : static_cast<int>(snd_ctl_elem_list_get_count(list));
    }
    // The element as a client sees it, in the form of a row.
    std::optional<driver::CardRow> row_of(unsigned numid) {
        using driver::ElementKind;
        snd_ctl_elem_info_t* info = nullptr;
        snd_ctl_elem_info_alloca(&info);
        // A nonzero numid is enough to find the element; the query then fills in its name and
        // index.
        snd_ctl_elem_info_set_numid(info, numid);
        if (snd_ctl_elem_info(ctl_, info) < 0)
            return std::nullopt;
        driver::CardRow r;
        driver::Element& e = r.element;
        e.name = snd_ctl_elem_info_get_name(info);
        e.index = snd_ctl_elem_info_get_index(info);
        e.channels = static_cast<int32_t>(snd_ctl_elem_info_get_count(info));
        switch (snd_ctl_elem_info_get_type(info)) {
        case SND_CTL_ELEM_TYPE_INTEGER:
            e.kind = ElementKind::Integer;
            e.min = snd_ctl_elem_info_get_min(info);
            e.max = snd_ctl_elem_info_get_max(info);
            e.step = snd_ctl_elem_info_get_step(info);
            break;
        case SND_CTL_ELEM_TYPE_BOOLEAN:
            e.kind = ElementKind::Boolean;
            // ALSA reports a range for integer elements only, so the upper bound is set by hand.
            e.max = 1;
            break;
        case SND_CTL_ELEM_TYPE_ENUMERATED:
            e.kind = ElementKind::Enumerated;
            // Values are item indexes from 0, so four items give a max of 3.
            e.max = snd_ctl_elem_info_get_items(info) - 1;
            for (unsigned item = 0; item < snd_ctl_elem_info_get_items(info); ++item) {
                snd_ctl_elem_info_set_item(info, item);
                if (snd_ctl_elem_info(ctl_, info) < 0)
                    return std::nullopt;
                e.items.push_back(snd_ctl_elem_info_get_item_name(info));
            }
            break;
        // Other types, such as bytes or 64-bit integers, have no row form here.
        default:
            return std::nullopt;
        }
        snd_ctl_elem_value_t* v = nullptr;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_numid(v, numid);
        // An element that can be described but not read gives no row either.
        if (snd_ctl_elem_read(ctl_, v) < 0)
            return std::nullopt;
        // Enumerated values sit in a different array of the value union from integers; booleans
        // share the integer one.
        for (int32_t ch = 0; ch < e.channels; ++ch)
            r.values.push_back(e.kind == ElementKind::Enumerated
                                   ? snd_ctl_elem_value_get_enumerated(v, ch)
                                   : snd_ctl_elem_value_get_integer(v, ch));
        return r;
    }
    int read(unsigned numid, std::vector<long>* out = nullptr) {
        snd_ctl_elem_value_t* v = nullptr;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_numid(v, numid);
        const int r = snd_ctl_elem_read(ctl_, v);
        // The caller sizes out beforehand: a vector of two receives channels 0 and 1, an empty one
        // nothing. On failure it keeps its old contents.
        if (out && r >= 0)
            for (std::size_t ch = 0; ch < out->size(); ++ch)
                (*out)[ch] = snd_ctl_elem_value_get_integer(v, static_cast<unsigned>(ch));
        return r;
    }
    // Writes an integer, boolean or enumerated element whole.
    int write(unsigned numid, const std::vector<int64_t>& values, bool enumerated = false) {
        snd_ctl_elem_value_t* v = nullptr;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_numid(v, numid);
        for (std::size_t ch = 0; ch < values.size(); ++ch) {
            // The flag must match the element's real type, as the two setters fill different
            // arrays.
            if (enumerated)
                snd_ctl_elem_value_set_enumerated(v, static_cast<unsigned>(ch),
                                                  static_cast<unsigned>(values[ch]));
            else
                snd_ctl_elem_value_set_integer(v, static_cast<unsigned>(ch),
                                               static_cast<long>(values[ch]));
        }
        return snd_ctl_elem_write(ctl_, v);
    }

    // Events.  What poll itself says, as alsamixer takes it, without the handle's revents.
    short polled(int wait_ms) {
        pollfd fd{};
        // A timeout, a poll error and a handle without exactly one descriptor all give 0.
        if (snd_ctl_poll_descriptors(ctl_, &fd, 1) != 1 || ::poll(&fd, 1, wait_ms) != 1)
            return 0;
        return fd.revents;
    }
    // What poll and the handle's revents say within `wait`: POLLIN, POLLERR or 0.
    unsigned short woken(int wait_ms) {
        pollfd fd{};
        if (snd_ctl_poll_descriptors(ctl_, &fd, 1) != 1 || ::poll(&fd, 1, wait_ms) != 1)
            return 0;
        unsigned short revents = 0;
        // A control plugin may translate what its descriptor reports, so the handle has the last
        // word on what the wakeup means.
        snd_ctl_poll_descriptors_revents(ctl_, &fd, 1, &revents);
        return revents;
    }
    std::vector<unsigned> numids_heard() {
        std::vector<unsigned> out;
        snd_ctl_event_t* ev = nullptr;
        snd_ctl_event_alloca(&ev);
        // Drains the queue in order of arrival, keeping repeats; 1 means an event was read,
        // anything else ends the loop.
        while (snd_ctl_read(ctl_, ev) == 1)
            out.push_back(snd_ctl_event_elem_get_numid(ev));
        return out;
    }

  private:
    // The caller frees the result. It is on the heap because alloca memory would be gone on
    // return. With numid left at 0, the lookup goes by interface, name and index.
    snd_ctl_elem_value_t* named_value(const char* name, unsigned index) {
        snd_ctl_elem_value_t* v = nullptr;
        snd_ctl_elem_value_malloc(&v);
        snd_ctl_elem_value_set_interface(v, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(v, name);
        snd_ctl_elem_value_set_index(v, index);
        return v;
    }
    snd_ctl_elem_info_t* named_info(const char* name, unsigned index) {
        snd_ctl_elem_info_t* info = nullptr;
        snd_ctl_elem_info_malloc(&info);
        snd_ctl_elem_info_set_interface(info, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_info_set_name(info, name);
        snd_ctl_elem_info_set_index(info, index);
        return info;
    }

    snd_ctl_t* ctl_ = nullptr;
    int open_error_ = 0;
};

} // namespace tonewell::test
