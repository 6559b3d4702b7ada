// The simulated card as an ALSA control device, for amixer, alsamixer, QasMixer and
// Tonewell's own ALSA backend:
//
//   ctl_type.tonewell { lib "/path/to/libasound_module_ctl_tonewell.so" }
//   ctl.tonewell { type tonewell }
//
// Every read and write goes to the shared card file, so its faults apply and its
// journal records what ALSA clients write (one entry per channel of the element).
// While the card reports no cards ("tonewell-card cards 0") the device is gone: opens
// fail and calls on an open handle give -ENODEV.
//
// A client that subscribes to events hears of every value another process writes, as
// from a kernel control device: the handle's poll descriptor (card_watch.h) wakes on a
// change of the card file, and read_event gives one SND_CTL_EVENT_MASK_VALUE event for
// each element the journal says was written since (journal_follower.h).
//
// "layout varied" shows the same card shaped the way other cards are, to try a client
// on a card that is not the table: Master 0-87 and Front 0-31 (scaled onto the
// card's own ranges), Beep volume mono, no second capture line, and input items
// "Front Mic" and "Line In".

#include "driver/elements.h"
#include "driver/level_scale.h"
#include "driver/plugin/card_watch.h"
#include "driver/plugin/journal_follower.h"
#include "driver/sim_card.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::driver {
namespace {

// One element as ALSA clients see it, and where its values live on the card.
struct Shown {
    const ElementInfo* card;
    int32_t channels;
    int32_t min;
    int32_t max;
    std::vector<const char*> items; // enumerated only
};

std::vector<Shown> table_layout() {
    std::vector<Shown> out;
    for (const ElementInfo& e : elements()) {
        Shown s{&e, e.channels, e.min, e.max, {}};
        for (const char* const* item = e.items; item && *item; ++item)
            s.items.push_back(*item);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Shown> varied_layout() {
    std::vector<Shown> out;
    for (Shown& s : table_layout()) {
        switch (s.card->id) {
        case 1: // Front
            s.max = 31;
            break;
        case 6: // Beep
            s.channels = 1;
            break;
        case 10: // second capture line
        case 11:
            continue;
        case 13:
            s.items = {"Front Mic", "Line In"};
            break;
        case 14: // Master
            s.max = 87;
            break;
        default:
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// An event as read_event hands it out; the element's id is kept whole because a
// removed element is no longer in the list.
struct Event {
    unsigned int numid;
    std::string name;
    uint32_t index;
    unsigned int mask;
};

struct Plugin {
    snd_ctl_ext_t ext{};
    std::unique_ptr<SimCard> card;
    std::vector<Shown> shown;
    std::unique_ptr<CardWatch> watch;
    JournalFollower journal;
    std::deque<Event> events;
};

Plugin& plugin_of(snd_ctl_ext_t* ext) {
    return *static_cast<Plugin*>(ext->private_data);
}

const Shown* shown_of(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key) {
    const Plugin& p = plugin_of(ext);
    return key < p.shown.size() ? &p.shown[key] : nullptr;
}

LevelRange card_range(const Shown& s) {
    return {s.card->min, s.card->max, 1};
}
LevelRange shown_range(const Shown& s) {
    return {s.min, s.max, 1};
}

bool card_gone(snd_ctl_ext_t* ext) {
    return plugin_of(ext).card->cards() <= 0;
}

// The card channel behind a shown channel, and back; they differ in count only.
int32_t card_channel(const Shown& s, int32_t shown_channel) {
    return std::min(shown_channel, s.card->channels - 1);
}
int32_t shown_channel(const Shown& s, int32_t card_channel) {
    return std::min(card_channel, s.channels - 1);
}

void on_close(snd_ctl_ext_t* ext) {
    delete &plugin_of(ext);
}

int elem_count(snd_ctl_ext_t* ext) {
    return static_cast<int>(plugin_of(ext).shown.size());
}

int elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    const Shown* s = shown_of(ext, offset);
    if (!s)
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, s->card->name);
    snd_ctl_elem_id_set_index(id, s->card->index);
    return 0;
}

snd_ctl_ext_key_t find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    const std::vector<Shown>& shown = plugin_of(ext).shown;
    const unsigned numid = snd_ctl_elem_id_get_numid(id);
    if (numid > 0)
        return numid <= shown.size() ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;
    if (snd_ctl_elem_id_get_interface(id) != SND_CTL_ELEM_IFACE_MIXER)
        return SND_CTL_EXT_KEY_NOT_FOUND;
    const char* name = snd_ctl_elem_id_get_name(id);
    const unsigned index = snd_ctl_elem_id_get_index(id);
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].card->index == index && std::strcmp(shown[i].card->name, name) == 0)
            return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                  unsigned int* count) {
    const Shown* s = shown_of(ext, key);
    if (!s)
        return -EINVAL;
    switch (s->card->kind) {
    case ElementKind::Integer:
        *type = SND_CTL_ELEM_TYPE_INTEGER;
        break;
    case ElementKind::Boolean:
        *type = SND_CTL_ELEM_TYPE_BOOLEAN;
        break;
    case ElementKind::Enumerated:
        *type = SND_CTL_ELEM_TYPE_ENUMERATED;
        break;
    }
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = static_cast<unsigned>(s->channels);
    return 0;
}

int get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                     long* istep) {
    const Shown* s = shown_of(ext, key);
    if (!s)
        return -EINVAL;
    *imin = s->min;
    *imax = s->max;
    *istep = 1;
    return 0;
}

int get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    const Shown* s = shown_of(ext, key);
    if (!s || s->items.empty())
        return -EINVAL;
    *items = static_cast<unsigned>(s->items.size());
    return 0;
}

int get_enumerated_name(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item, char* name,
                        size_t name_max_len) {
    const Shown* s = shown_of(ext, key);
    if (!s || item >= s->items.size())
        return -EINVAL;
    std::snprintf(name, name_max_len, "%s", s->items[item]);
    return 0;
}

int read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    const Shown* s = shown_of(ext, key);
    if (!s)
        return -EINVAL;
    if (card_gone(ext))
        return -ENODEV;
    SimCard& card = *plugin_of(ext).card;
    for (int32_t ch = 0; ch < s->channels; ++ch) {
        const int32_t v = card.get(s->card->id, card_channel(*s, ch));
        if (v < 0)
            return v;
        value[ch] = static_cast<long>(to_card_level(v, card_range(*s), shown_range(*s)));
    }
    return 0;
}

int write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    const Shown* s = shown_of(ext, key);
    if (!s)
        return -EINVAL;
    if (card_gone(ext))
        return -ENODEV;
    for (int32_t ch = 0; ch < s->channels; ++ch)
        if (value[ch] < s->min || value[ch] > s->max)
            return -EINVAL;
    SimCard& card = *plugin_of(ext).card;
    for (int32_t ch = 0; ch < s->card->channels; ++ch) {
        const long v = value[shown_channel(*s, ch)];
        const auto stored =
            static_cast<int32_t>(to_window_level(v, card_range(*s), shown_range(*s)));
        if (const int32_t r = card.put(s->card->id, stored, ch); r < 0)
            return r;
    }
    return 0;
}

int read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    const Shown* s = shown_of(ext, key);
    if (!s)
        return -EINVAL;
    if (card_gone(ext))
        return -ENODEV;
    SimCard& card = *plugin_of(ext).card;
    for (int32_t ch = 0; ch < s->channels; ++ch) {
        const int32_t v = card.get(s->card->id, card_channel(*s, ch));
        if (v < 0)
            return v;
        items[ch] = static_cast<unsigned>(v);
    }
    return 0;
}

int write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    const Shown* s = shown_of(ext, key);
    if (!s)
        return -EINVAL;
    if (card_gone(ext))
        return -ENODEV;
    for (int32_t ch = 0; ch < s->channels; ++ch)
        if (items[ch] >= s->items.size())
            return -EINVAL;
    SimCard& card = *plugin_of(ext).card;
    for (int32_t ch = 0; ch < s->card->channels; ++ch)
        if (const int32_t r =
                card.put(s->card->id, static_cast<int32_t>(items[shown_channel(*s, ch)]), ch);
            r < 0)
            return r;
    return 0;
}

Event value_event(const std::vector<Shown>& shown, std::size_t key) {
    return {static_cast<unsigned>(key + 1), shown[key].card->name, shown[key].card->index,
            SND_CTL_EVENT_MASK_VALUE};
}

// The events the card's changes since the last look make.
void take_changes(Plugin& p) {
    if (!p.watch->take().written)
        return;
    const JournalFollower::Changes changes = p.journal.next(p.card->journal());
    if (changes.everything) {
        for (std::size_t key = 0; key < p.shown.size(); ++key)
            p.events.push_back(value_event(p.shown, key));
        return;
    }
    for (const int32_t id : changes.ids)
        for (std::size_t key = 0; key < p.shown.size(); ++key)
            if (p.shown[key].card->id == id)
                p.events.push_back(value_event(p.shown, key));
}

void subscribe_events(snd_ctl_ext_t* ext, int subscribe) {
    Plugin& p = plugin_of(ext);
    p.events.clear();
    p.watch->set_waiting(false);
    if (subscribe && p.watch->follow(true) == 0) {
        p.journal.start(p.card->journal());
        return;
    }
    p.watch->follow(false);
}

int read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    Plugin& p = plugin_of(ext);
    if (!ext->subscribed)
        return -EAGAIN;
    if (p.events.empty())
        take_changes(p);
    if (p.events.empty()) {
        p.watch->set_waiting(false);
        return -EAGAIN;
    }
    const Event& e = p.events.front();
    snd_ctl_elem_id_set_numid(id, e.numid);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, e.name.c_str());
    snd_ctl_elem_id_set_index(id, e.index);
    *event_mask = e.mask;
    p.events.pop_front();
    p.watch->set_waiting(!p.events.empty());
    return 1;
}

const snd_ctl_ext_callback_t kCallbacks = {
    .close = on_close,
    .elem_count = elem_count,
    .elem_list = elem_list,
    .find_elem = find_elem,
    .free_key = nullptr,
    .get_attribute = get_attribute,
    .get_integer_info = get_integer_info,
    .get_integer64_info = nullptr,
    .get_enumerated_info = get_enumerated_info,
    .get_enumerated_name = get_enumerated_name,
    .read_integer = read_integer,
    .read_integer64 = nullptr,
    .read_enumerated = read_enumerated,
    .read_bytes = nullptr,
    .read_iec958 = nullptr,
    .write_integer = write_integer,
    .write_integer64 = nullptr,
    .write_enumerated = write_enumerated,
    .write_bytes = nullptr,
    .write_iec958 = nullptr,
    .subscribe_events = subscribe_events,
    .read_event = read_event,
    .poll_descriptors_count = nullptr,
    .poll_descriptors = nullptr,
    .poll_revents = nullptr,
};

void copy_text(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

// Reads the device's settings; a failure has been reported through SNDERR.
int parse_settings(snd_config_t* conf, bool& varied) {
    snd_config_iterator_t i = nullptr;
    snd_config_iterator_t next = nullptr;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* key = nullptr;
        if (snd_config_get_id(node, &key) < 0)
            continue;
        const std::string_view k = key;
        if (k == "comment" || k == "type" || k == "hint")
            continue;
        if (k == "layout") {
            const char* layout = nullptr;
            if (snd_config_get_string(node, &layout) < 0 ||
                (std::strcmp(layout, "table") != 0 && std::strcmp(layout, "varied") != 0)) {
                SNDERR("tonewell: layout must be \"table\" or \"varied\"");
                return -EINVAL;
            }
            varied = std::strcmp(layout, "varied") == 0;
            continue;
        }
        SNDERR("tonewell: unknown setting '%s' (known: layout)", key);
        return -EINVAL;
    }
    return 0;
}

int open_plugin(snd_ctl_t** handlep, const char* name, snd_config_t* conf, int mode) {
    bool varied = false;
    if (const int err = parse_settings(conf, varied); err < 0)
        return err;
    auto plugin = std::make_unique<Plugin>();
    std::string error;
    plugin->card = SimCard::open(&error);
    if (!plugin->card) {
        SNDERR("tonewell: simulated card: %s", error.c_str());
        return -ENODEV;
    }
    if (plugin->card->cards() <= 0) {
        SNDERR("tonewell: the simulated card reports no card (tonewell-card cards 1 brings it "
               "back)");
        return -ENODEV;
    }
    plugin->shown = varied ? varied_layout() : table_layout();
    int watch_error = 0;
    plugin->watch = CardWatch::create(plugin->card->path(), &watch_error);
    if (!plugin->watch) {
        SNDERR("tonewell: cannot watch the simulated card: %s", std::strerror(-watch_error));
        return watch_error;
    }

    snd_ctl_ext_t& ext = plugin->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    copy_text(ext.id, sizeof ext.id, "Tonewell");
    copy_text(ext.driver, sizeof ext.driver, "tonewell");
    copy_text(ext.name, sizeof ext.name, "Tonewell simulated card");
    copy_text(ext.longname, sizeof ext.longname, "Tonewell simulated card");
    copy_text(ext.mixername, sizeof ext.mixername, "Tonewell simulated mixer");
    ext.poll_fd = plugin->watch->fd();
    ext.callback = &kCallbacks;
    ext.private_data = plugin.get();
    if (const int err = snd_ctl_ext_create(&ext, name, mode); err < 0)
        return err;
    *handlep = ext.handle;
    plugin.release(); // on_close frees it
    return 0;
}

} // namespace
} // namespace tonewell::driver

// No exception leaves the plugin: libasound is C.
extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(tonewell) {
    (void)root;
    try {
        return tonewell::driver::open_plugin(handlep, name, conf, mode);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return -EINVAL;
    }
}

extern "C" {
SND_CTL_PLUGIN_SYMBOL(tonewell)
}
