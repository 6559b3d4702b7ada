// The simulated card as an ALSA control device, for amixer, alsamixer, QasMixer and
// Tonewell's own ALSA backend:
//
//   ctl_type.tonewell { lib "/path/to/libasound_module_ctl_tonewell.so" }
//   ctl.tonewell { type tonewell }
//
// The device shows whatever elements the card has, in the card's order (numid = list
// position + 1), with their kinds, ranges, items and dB scales (a TLV read gives an
// element's scale as a kernel driver gives it, so amixer and alsamixer show its levels in
// dB as on the card the listing came from).  Every read and write goes to the
// shared card file in the card's own units, so its faults apply and its journal records
// what ALSA clients write (one entry per channel of the element).  While the card
// reports no cards ("tonewell-card cards 0") the device is gone: opens fail and calls on
// an open handle give -ENODEV.
//
// A handle reads and writes an element with one read or write of the card file: once it
// has lived a second, the card file's watch tells it that the card is the same and its
// counters as they were, where a short-lived one looks at the path and the counters.  A
// watch tells only what happened since it was made, so the call that makes it (the
// first after a quiet second) looks in full all the same, and the watch is believed
// from the next call on; so is one made when a client subscribes.  Without a watch (no
// inotify left to the user) every call looks.
//
// A client that subscribes to events hears of every value another process writes, as
// from a kernel control device: the handle's poll descriptor (plugin_poll.h) wakes on a
// change of the card file, and read_event gives one SND_CTL_EVENT_MASK_VALUE event for
// each element the journal says was written since (journal_follower.h).
//
// A card file removed or replaced under an open handle: when the path holds a card of
// the same elements again (a reset of the default card), the handle follows it and
// reports every element's value as changed.  Any other card, or none, or any card in a
// folder made anew where the card's folder was moved away or removed, is a device that
// went away, as an unplugged card whose successor has other controls: calls give
// -ENODEV, the poll descriptor reports POLLERR once, and a client opens the device
// again to see the new card.  Following a card of another shape in place would leave
// clients that do not listen for events using numids that now mean other elements.
//
// Only a program's first open of the device makes a card file that is not there (the
// simulated card's first use, or a fresh start after the file was removed).  Every
// later open in the same process finds a removed card gone, as its handles do, until
// `tonewell-card reset` or a program starting afresh makes one: a client that opens the
// device again whenever it finds it gone (Tonewell's own ALSA backend does, every
// 100 ms) would otherwise bring a removed card back at once, and the card could never
// be unplugged while any program used it.  The module is linked to stay loaded for
// the process's life, so that "first" means the process's first, however often
// libasound opens and closes the device.

#include "driver/sim/plugin/journal_follower.h"
#include "driver/sim/plugin/plugin_poll.h"
#include "driver/sim/sim_card.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tonewell::driver {
namespace {

using Clock = std::chrono::steady_clock;
// How often a handle whose card went away looks at the path again.
constexpr auto kLookAgain = std::chrono::milliseconds(100);
// A handle that lives this long (a panel's, not a command's) watches its card file.
constexpr auto kWatchAfter = std::chrono::seconds(1);

// Set by this process's first open that found a card (or made one); from then on a
// missing card file is not made again here.  Any thread may open the device.
std::atomic<bool> g_card_seen{false};

// How often a handle of this process found the card at a path gone (its count at 0,
// removed, replaced by another).  A handle that did not look meanwhile finds the card
// gone once at its next call, however soon the card came back: as every handle of an
// unplugged kernel card, so that a program that heard the card go on one handle (a
// listener, as Tonewell's own backend keeps beside the one it reads and writes through)
// does not find it there on the other, unchanged.  Any thread may call; never freed, as
// the module is never unloaded.
std::mutex g_goings_mutex;
std::map<std::string, uint64_t>& goings_at() {
    static auto* goings = new std::map<std::string, uint64_t>;
    return *goings;
}
// The count for the path, one more first when `went`.
uint64_t goings(const std::string& path, bool went = false) {
    std::lock_guard<std::mutex> lock(g_goings_mutex);
    uint64_t& n = goings_at()[path];
    if (went)
        ++n;
    return n;
}

// An event as read_event hands it out.
struct Event {
    unsigned int numid;
    unsigned int mask;
};

struct Plugin {
    snd_ctl_ext_t ext{};
    std::string path;
    std::unique_ptr<SimCard> card;
    std::vector<Element> shown; // as at open; a card followed has the same
    std::unique_ptr<PluginPoll> watch;
    JournalFollower journal;
    std::deque<Event> events;
    bool there = true;            // the card was there at the last look (card_there)
    bool watched = false;         // the watch was there at the last look: believed now
    uint64_t goings = 0;          // goings(path) as this handle knows it
    Clock::time_point watch_from; // the handle's reads look at the card's watch from then
    bool gone = false;            // the path holds no card of these elements
    bool told_gone = false;       // POLLERR given for it
    Clock::time_point look_again{};
};

// libasound is C: a callback that allocates gives an error code in place of an exception.
template <class F> int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

Plugin& plugin_of(snd_ctl_ext_t* ext) {
    return *static_cast<Plugin*>(ext->private_data);
}

const Element* shown_of(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key) {
    const Plugin& p = plugin_of(ext);
    return key < p.shown.size() ? &p.shown[key] : nullptr;
}

bool same_element(const Element& a, const Element& b) {
    return a.numid == b.numid && a.name == b.name && a.index == b.index && a.kind == b.kind &&
           a.channels == b.channels && a.min == b.min && a.max == b.max && a.step == b.step &&
           a.items == b.items && a.db == b.db;
}

bool same_elements(const std::vector<Element>& a, const std::vector<Element>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_element(a[i], b[i]))
            return false;
    return true;
}

void report_every_element(Plugin& p) {
    for (std::size_t key = 0; key < p.shown.size(); ++key)
        p.events.push_back({static_cast<unsigned>(key + 1), SND_CTL_EVENT_MASK_VALUE});
    p.watch->set_waiting(!p.events.empty());
}

// The card at the path replaced the one open.  Followed when it has the same elements;
// `now_anyway` when something new is known to be there, else at most every kLookAgain.
bool follow_replacement(Plugin& p, bool now_anyway) {
    const auto now = Clock::now();
    if (p.gone && !now_anyway && now < p.look_again)
        return false;
    p.look_again = now + kLookAgain;
    std::unique_ptr<SimCard> fresh = SimCard::open_path(p.path, nullptr, SimCard::Missing::Fail);
    if (!fresh || !same_elements(fresh->elements(), p.shown)) {
        p.gone = true;
        p.events.clear();
        p.watch->set_waiting(false);
        return false;
    }
    p.card = std::move(fresh);
    p.gone = false;
    if (p.ext.subscribed) {
        p.journal.start(p.card->journal());
        report_every_element(p);
    }
    return true;
}

// 0 while the card this handle shows is there, else -ENODEV.  A device found gone is
// told to pollers (POLLERR on the watch's second descriptor) until poll_revents has.
// While the card file's watch, there since the last look, says nothing happened to the
// file since, the card is as it was then: no stat of its path and no read of its
// counters, which only a write to the file changes.  Otherwise the full look: the path
// still names the file, which still holds the card whole (nobody copied another card
// over it), and its count is not 0.  A card whose folder went (moved away, removed) is
// gone, whatever stands at the path by now: a card in a folder made anew is another
// card, never one to follow unseen, however soon it came.  A handle that follows (a
// listener) and can no longer watch is gone as well, so that its client opens the device
// anew: nothing would wake it.
int card_there(Plugin& p, bool look_now = false) {
    // A following handle watches from its subscription on; any other after a second.
    const bool may_watch = p.watch->following() || Clock::now() >= p.watch_from;
    if (!p.watch->watching() && may_watch)
        p.watch->watch();
    const PluginPoll::Seen seen = p.watch->look();
    // The folder took the watches with it: made anew now, before the full look below,
    // so that what comes after that look is heard.
    if (!p.watch->watching() && may_watch)
        p.watch->watch();
    bool there = false;
    if (p.watched && p.there && !look_now && !seen.any() && p.watch->watching()) {
        there = true;
    } else if (seen.away) {
        p.gone = true;
        p.look_again = Clock::now() + kLookAgain;
        p.events.clear();
        p.watch->set_waiting(false);
    } else {
        there = (p.card->still_at_path() || follow_replacement(p, look_now || seen.moved)) &&
                p.card->cards() > 0;
    }
    if (there && p.watch->deaf())
        there = false;
    p.watched = p.watch->watching();
    if (const uint64_t now = goings(p.path); now != p.goings) {
        p.goings = now;
        there = false; // gone while this handle did not look
    } else if (p.there && !there) {
        p.goings = goings(p.path, true);
    }
    p.there = there;
    if (there) {
        p.told_gone = false;
        p.watch->set_gone(false);
    } else if (!p.told_gone) {
        p.watch->set_gone(true);
    }
    return there ? 0 : -ENODEV;
}

// The events the card's changes since the last look make; card_there's result.
int take_changes(Plugin& p) {
    const PluginPoll::Seen seen = p.watch->take();
    if (const int r = card_there(p, seen.moved); r < 0 || !seen.written)
        return r;
    const JournalFollower::Changes changes = p.journal.next(p.card->journal());
    if (changes.everything) {
        report_every_element(p);
        return 0;
    }
    for (const int32_t numid : changes.ids)
        if (numid >= 1 && static_cast<std::size_t>(numid) <= p.shown.size())
            p.events.push_back({static_cast<unsigned>(numid), SND_CTL_EVENT_MASK_VALUE});
    return 0;
}

void on_close(snd_ctl_ext_t* ext) {
    delete &plugin_of(ext);
}

int elem_count(snd_ctl_ext_t* ext) {
    return static_cast<int>(plugin_of(ext).shown.size());
}

int elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    const Element* e = shown_of(ext, offset);
    if (!e)
        return -EINVAL;
    snd_ctl_elem_id_set_numid(id, offset + 1);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, e->name.c_str());
    snd_ctl_elem_id_set_index(id, e->index);
    return 0;
}

snd_ctl_ext_key_t find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    const std::vector<Element>& shown = plugin_of(ext).shown;
    const unsigned numid = snd_ctl_elem_id_get_numid(id);
    if (numid > 0)
        return numid <= shown.size() ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;
    if (snd_ctl_elem_id_get_interface(id) != SND_CTL_ELEM_IFACE_MIXER)
        return SND_CTL_EXT_KEY_NOT_FOUND;
    const char* name = snd_ctl_elem_id_get_name(id);
    const unsigned index = snd_ctl_elem_id_get_index(id);
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].index == index && shown[i].name == name)
            return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                  unsigned int* count) {
    const Element* e = shown_of(ext, key);
    if (!e)
        return -EINVAL;
    switch (e->kind) {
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
    if (!e->db.empty())
        *acc |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
    *count = static_cast<unsigned>(e->channels);
    return 0;
}

// A TLV read: the element's dB scale.  Only reads: the scale is the card's.
int read_tlv(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int op_flag, unsigned int numid,
             unsigned int* tlv, unsigned int tlv_size) {
    (void)numid;
    return guarded([&] {
        const Element* e = shown_of(ext, key);
        if (!e || e->db.empty() || op_flag != 0)
            return -ENXIO;
        if (const int r = card_there(plugin_of(ext)); r < 0)
            return r;
        const std::vector<uint32_t> words = db_scale_to_tlv(e->db);
        const std::size_t bytes = words.size() * sizeof(uint32_t);
        if (tlv_size < bytes)
            return -ENOMEM;
        std::memcpy(tlv, words.data(), bytes);
        return 0;
    });
}

int get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                     long* istep) {
    const Element* e = shown_of(ext, key);
    if (!e)
        return -EINVAL;
    *imin = static_cast<long>(e->min);
    *imax = static_cast<long>(e->max);
    *istep = static_cast<long>(e->step); // 0, as many cards give, is shown as such
    return 0;
}

int get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    const Element* e = shown_of(ext, key);
    if (!e || e->items.empty())
        return -EINVAL;
    *items = static_cast<unsigned>(e->items.size());
    return 0;
}

int get_enumerated_name(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item, char* name,
                        size_t name_max_len) {
    const Element* e = shown_of(ext, key);
    if (!e || item >= e->items.size())
        return -EINVAL;
    std::snprintf(name, name_max_len, "%s", e->items[item].c_str());
    return 0;
}

// The element's values from the card, channel by channel, into out.
template <class T> int read_values(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, T* out) {
    Plugin& p = plugin_of(ext);
    const Element* e = shown_of(ext, key);
    if (!e)
        return -EINVAL;
    if (const int r = card_there(p); r < 0)
        return r;
    int64_t values[kMaxChannels];
    if (const int r = p.card->read(key, values); r < 0)
        return r;
    for (int32_t ch = 0; ch < e->channels; ++ch)
        out[ch] = static_cast<T>(values[ch]);
    return 0;
}

// Writes the element whole, every channel journaled; the card refuses what is out of
// its range.
template <class T> int write_values(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, const T* in) {
    Plugin& p = plugin_of(ext);
    const Element* e = shown_of(ext, key);
    if (!e)
        return -EINVAL;
    if (const int r = card_there(p); r < 0)
        return r;
    int64_t values[kMaxChannels];
    for (int32_t ch = 0; ch < e->channels; ++ch)
        values[ch] = static_cast<int64_t>(in[ch]);
    const uint64_t every_channel =
        e->channels >= 64 ? ~uint64_t{0} : (uint64_t{1} << e->channels) - 1;
    const int r = p.card->write(key, std::span<const int64_t>(values, e->channels), every_channel);
    return r < 0 ? r : 0;
}

int read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    return guarded([&] { return read_values(ext, key, value); });
}
int write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    return guarded([&] { return write_values(ext, key, value); });
}
int read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    return guarded([&] { return read_values(ext, key, items); });
}
int write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    return guarded([&] { return write_values(ext, key, items); });
}

void subscribe_events(snd_ctl_ext_t* ext, int subscribe) {
    Plugin& p = plugin_of(ext);
    p.events.clear();
    p.watch->set_waiting(false);
    const int started = guarded([&] {
        if (!subscribe)
            return -EINVAL;
        const int r = p.watch->follow(true);
        if (r == 0)
            p.journal.start(p.card->journal());
        return r;
    });
    if (started != 0)
        p.watch->follow(false);
}

int next_event(Plugin& p, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    const int there = p.events.empty() ? take_changes(p) : 0;
    if (p.events.empty()) {
        p.watch->set_waiting(false);
        return there < 0 ? there : -EAGAIN;
    }
    const Event e = p.events.front();
    p.events.pop_front();
    p.watch->set_waiting(!p.events.empty());
    const Element& shown = p.shown[e.numid - 1];
    snd_ctl_elem_id_set_numid(id, e.numid);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, shown.name.c_str());
    snd_ctl_elem_id_set_index(id, shown.index);
    *event_mask = e.mask;
    return 1;
}

int read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    if (!ext->subscribed)
        return -EAGAIN;
    return guarded([&] { return next_event(plugin_of(ext), id, event_mask); });
}

// A device that went away is reported once as POLLERR, as a kernel device unplugged
// does; then the descriptor is the epoll set again and the notifications that woke the
// client are taken, so that a client which goes on polling does not spin.
int poll_revents(snd_ctl_ext_t* ext, struct pollfd* pfds, unsigned int nfds,
                 unsigned short* revents) {
    if (nfds != 1)
        return -EINVAL;
    Plugin& p = plugin_of(ext);
    const unsigned short r = pfds[0].revents;
    *revents = r & static_cast<unsigned short>(~POLLERR);
    if (!(r & (POLLIN | POLLERR)) || !p.events.empty())
        return 0;
    if (guarded([&] { return card_there(p, true); }) == 0)
        return 0;
    p.watch->take();
    p.events.clear();
    p.watch->set_waiting(false);
    p.watch->set_gone(false);
    *revents = p.told_gone ? 0 : POLLERR;
    p.told_gone = true;
    return 0;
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
    .poll_revents = poll_revents,
};

void copy_text(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

// The device takes no settings; a failure has been reported through SNDERR.
int check_settings(snd_config_t* conf) {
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
        SNDERR("tonewell: unknown setting '%s' (the device takes none; a card of another "
               "shape is made with tonewell-card reset --from)",
               key);
        return -EINVAL;
    }
    return 0;
}

int open_plugin(snd_ctl_t** handlep, const char* name, snd_config_t* conf, int mode) {
    if (const int err = check_settings(conf); err < 0)
        return err;
    auto plugin = std::make_unique<Plugin>();
    std::string error;
    const bool seen = g_card_seen.load();
    plugin->card = SimCard::open(&error, seen ? SimCard::Missing::Fail : SimCard::Missing::Create);
    if (!plugin->card) {
        struct stat st {};
        if (seen && ::lstat(sim_card_path().c_str(), &st) != 0 && errno == ENOENT)
            SNDERR("tonewell: the simulated card was removed (tonewell-card reset makes a new "
                   "one)");
        else
            SNDERR("tonewell: simulated card: %s", error.c_str());
        return -ENODEV;
    }
    g_card_seen.store(true);
    if (plugin->card->cards() <= 0) {
        SNDERR("tonewell: the simulated card reports no card (tonewell-card cards 1 brings it "
               "back)");
        return -ENODEV;
    }
    plugin->path = plugin->card->path();
    plugin->watch_from = Clock::now() + kWatchAfter;
    plugin->goings = goings(plugin->path);
    plugin->shown = plugin->card->elements();
    int watch_error = 0;
    plugin->watch = PluginPoll::create(plugin->path, &watch_error);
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
    ext.tlv.c = read_tlv;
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
