// A card's elements through libasound's control interface: a hardware card (hw:0), or
// a sound server's control device (pipewire, pulse), or any other ALSA control device.
//
// Every libasound call runs on the worker of a DeadlineCall (deadline_call.h); the
// caller waits at most 300 ms, for a batch too.  A sound server's plugin waits on its
// server without a timeout, so a stopped server would otherwise hang the window for good
// (docs/sound-servers.md).  A call that does not return in time counts as the device
// gone: its worker and handle are abandoned, and a fresh worker opens a fresh handle on
// the usual rhythm.  The workers stuck in a device are counted for the device, not for
// the source (stuck_count_for): a source given up while its calls hang (the panel moved
// to another card) leaves them counted, and a new source on the same device opens
// nothing while two still hang there; each ends, with its handle and the plugin's
// sockets and threads, as soon as its call returns or the server dies.
//
// Who owns what.  The source belongs to its caller (the mapping, under its mutex): its
// phase, times, error and element list are touched only by the thread holding that
// mutex (the poller when it starts a pass's reads, the window's thread when it takes
// them or writes, a command line's only thread).  The worker owns
// the Handle, the open snd_ctl_t with the ids, kinds and ranges of the listed elements:
// no other thread touches it, and it is closed on the worker.  A job owns what it
// captures: positions and values go in by value (a single call) or in a shared batch
// (read_batch, run_batch), and come back through the call's values or that batch, which
// the caller reads only once the job said it ran to its end.  Reads started ahead
// (start_read_batch) are such a batch kept in `ahead_` until they are taken; the worker
// tells the waiting thread they are in by the `ready` call given with them, after
// their result is published, so the taking finds them done.  A batch whose caller gave
// up on it (the deadline passed) makes no further device call.  libasound's own messages
// are caught on the worker, into the open job's own list of lines; the caller folds the
// first into problem() (a sound server's plugin says there why it cannot connect).
//
// The open lists the elements with their kinds, ranges and dB scales (each integer
// element's TLV data, read in the same job), so a level is told in dB as the card
// tells it; a server's elements have no scale, and are told in percent.
//
// Elements are addressed by interface, name and index, never by numid: the servers'
// plugins number their elements by list position but answer numids by fixed slots, and
// ignore the index (so a name the list has at several indices is kept only at its first
// when the device answers an index it does not list).
//
// The device's phase (Phase, below) and the moves between them:
// - Closed: not open, to be opened at once: before the first open, and after the list
//   changed or a settling reopen closed it.
// - Open: open; its list is looked at again every 500 ms, by the job of the next call
//   (no job of its own), and a list that changed (a server's default sink or source came
//   or went) is opened anew at the call after: a new generation.
// - Settling: open again after an outage; the pulse plugin keeps the sink and source
//   that were the defaults when it opened, and a server that has just come back sets
//   its defaults a moment later, so the device is opened anew 0.5, 1.5 and 3.5 s after
//   it came back, and is Open after the last of these.
// - Gone: it went away while open (ENODEV and the like, and EIO or EPIPE, which is how
//   the servers' plugins say their server died); the next call opens it again at once.
// - OpenFailed: an open failed; it is tried again 100 ms later at the earliest.
// - Hung: a call did not return in time (or too many still hang in it, this source's or
//   an earlier one's on the same device); tried again 100 ms later at the earliest.
// An open from Gone, OpenFailed or Hung ends an outage: the device is then Settling.
// problem() says why the device is not open.  libasound never prints: what it says
// during an open is caught, and the first of it folded into problem(); what it says at
// any other time is dropped.

#include "base/files.h"
#include "base/text.h"
#include "driver/alsa/alsa_card_events.h"
#include "driver/alsa/alsa_source.h"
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
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tonewell::driver {

using base::printable;
using base::trim;
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReopenInterval = std::chrono::milliseconds(100);
// Well inside the 2 s in which a restarted server's values should show.
constexpr auto kListCheckInterval = std::chrono::milliseconds(500);
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr int kSettleReopens = 3;

// Where libasound's own messages go on this thread: the lines of the open being made.
// Only the worker's open job ever sets it; elsewhere they are dropped.
thread_local std::vector<std::string>* t_alsa_lines = nullptr;

void alsa_messages(const char*, int, const char*, int err, const char* fmt, ...) {
    std::vector<std::string>* lines = t_alsa_lines;
    if (!lines)
        return;
    char text[512];
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    try {
        // Only the text: libasound's file, line and function say nothing to a user, and
        // its lines end in a newline of their own.
        std::string_view said_text = text;
        while (!said_text.empty() && std::isspace(static_cast<unsigned char>(said_text.back())))
            said_text.remove_suffix(1);
        std::string said(trim(said_text));
        if (said.empty())
            return;
        if (err)
            said += std::string(": ") + snd_strerror(err);
        lines->push_back(std::move(said));
    } catch (...) {
        // out of memory: the line is lost, libasound goes on
    }
}

// libasound's configuration files, read here before the source's worker thread exists:
// stdio reads them a character at a time, and with a second thread in the process every
// character takes the stream's lock (a command-line apply spent a millisecond on it).
// The first open then finds them read; what this read has to say is said again by that
// open, should the files be broken.
void read_configuration() {
    static std::once_flag once;
    std::call_once(once, [] { snd_config_update(); });
}

// Set once and never taken back: an abandoned worker may still be inside libasound.  It
// keeps libasound from printing on its own as well.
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

// What a write must stay inside, and how the values are laid out, for one element.
struct Slot {
    ElementKind kind = ElementKind::Integer;
    int64_t min = 0;
    int64_t max = 0;
};

// The worker's: the open handle and how to address each listed element.
struct Handle final : WorkerOwned {
    snd_ctl_t* ctl = nullptr;
    std::vector<IdPtr> ids;  // as elements(), numid cleared
    std::vector<Slot> slots; // as elements()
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
    std::vector<std::string> lines; // what libasound said during the open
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

// On the worker: elements()[at]'s values, channel by channel, into out.
int read_element(Handle& h, std::size_t at, std::span<int64_t> out) {
    if (at >= h.ids.size())
        return -EINVAL;
    snd_ctl_elem_value_t* v = h.value.get();
    snd_ctl_elem_value_clear(v);
    snd_ctl_elem_value_set_id(v, h.ids[at].get());
    if (const int e = snd_ctl_elem_read(h.ctl, v); e < 0)
        return e;
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c] = get_channel(v, h.slots[at].kind, static_cast<unsigned>(c));
    return 0;
}

// On the worker: writes elements()[at] whole; -EINVAL for a value outside its range.
int write_element(Handle& h, std::size_t at, std::span<const int64_t> in) {
    if (at >= h.ids.size())
        return -EINVAL;
    const Slot& slot = h.slots[at];
    for (const int64_t x : in)
        if (x < slot.min || x > slot.max)
            return -EINVAL;
    snd_ctl_elem_value_t* v = h.value.get();
    snd_ctl_elem_value_clear(v);
    snd_ctl_elem_value_set_id(v, h.ids[at].get());
    for (std::size_t c = 0; c < in.size(); ++c)
        set_channel(v, slot.kind, static_cast<unsigned>(c), in[c]);
    const int e = snd_ctl_elem_write(h.ctl, v);
    return e < 0 ? e : 0;
}

// What a batch shares between its caller and its job.
struct BatchState {
    std::atomic<bool> given_up{false}; // the caller stopped waiting: no more device calls
    std::atomic<bool> finished{false}; // the work ran to its end: its answers may be read
    bool look = false;                 // the job looks at the list after the work
    int looked = 0;                    // and how that went (list_changed())
};

// A batch's calls on the worker, straight on the handle.  The first call that finds the
// device gone ends the batch's use of it: every later call gives that error at once, and
// so does every call after the caller gave up.
class HandleCalls final : public ElementCalls {
  public:
    HandleCalls(Handle* handle, const BatchState& state) : handle_(handle), state_(state) {}

    int read(std::size_t at, std::span<int64_t> values) override {
        if (const int stop = stopped(); stop < 0)
            return stop;
        return noted(read_element(*handle_, at, values));
    }
    int write(std::size_t at, std::span<const int64_t> values, uint64_t) override {
        if (const int stop = stopped(); stop < 0)
            return stop;
        return noted(write_element(*handle_, at, values));
    }

    // 0, or the error that ended the batch's use of the device.
    int ended() const { return ended_; }

  private:
    int stopped() {
        if (ended_ == 0 && !handle_)
            ended_ = -EBADFD;
        if (ended_ == 0 && state_.given_up.load(std::memory_order_acquire))
            ended_ = -ETIMEDOUT;
        return ended_;
    }
    int noted(int result) {
        if (device_gone(result))
            ended_ = result;
        return result;
    }

    Handle* handle_;
    const BatchState& state_;
    int ended_ = 0;
};

// One listed element as Tonewell can use it; false for a kind it cannot.
// info holds the element's info already.
bool describe(snd_ctl_t* ctl, const snd_ctl_elem_id_t* id, snd_ctl_elem_info_t* info,
              Element& out) {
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

// TLV data up to this many words is read: a dB range of kMaxDbParts laws is 62 words,
// and libasound's own dB parser refuses more than 256 bytes.
constexpr std::size_t kTlvWords = 256;
static_assert(std::is_same_v<unsigned int, uint32_t>, "TLV words are 32 bits");

// The dB scale in the element's TLV data; none when it tells none, or its read fails:
// an element whose scale cannot be read is told in percent of its range, and still used.
// The id is as listed, numid and all: a plugin answers TLV reads by the listed numid.
DbScale read_db_scale(snd_ctl_t* ctl, const snd_ctl_elem_id_t* id,
                      const snd_ctl_elem_info_t* info) {
    if (!snd_ctl_elem_info_is_tlv_readable(info))
        return {};
    std::array<unsigned int, kTlvWords> tlv{};
    if (snd_ctl_elem_tlv_read(ctl, id, tlv.data(), sizeof tlv) < 0)
        return {};
    return db_scale_from_tlv(tlv);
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

// One listed mixer element as a line of list_shape(); info holds its info.
void add_shape_line(std::string& shape, const snd_ctl_elem_id_t* id,
                    const snd_ctl_elem_info_t* info) {
    shape += snd_ctl_elem_id_get_name(id);
    shape += '\x1f' + std::to_string(snd_ctl_elem_id_get_index(id)) + '\x1f' +
             std::to_string(snd_ctl_elem_info_get_type(info)) + '\x1f' +
             std::to_string(snd_ctl_elem_info_get_count(info)) + '\n';
}

// What the device lists, in one string: a server's device changes its list while open
// (a default sink that comes or goes, one with other channels), a card does not.  An
// open makes the same string from its own listing.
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
        add_shape_line(out, id, raw_info);
    }
    return 0;
}

// Runs on the worker: opens the device and lists its mixer elements.
int open_and_list(std::unique_ptr<WorkerOwned>& owned, const std::string& device, Exchange& ex) {
    struct KeepLines {
        explicit KeepLines(std::vector<std::string>* lines) { t_alsa_lines = lines; }
        ~KeepLines() { t_alsa_lines = nullptr; }
    } keep_lines(&ex.lines);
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
        snd_ctl_elem_info_set_id(raw_info, raw_id);
        if (const int err = snd_ctl_elem_info(h->ctl, raw_info); err < 0)
            return err;
        add_shape_line(h->shape, raw_id, raw_info);
        Element e;
        if (!describe(h->ctl, raw_id, raw_info, e))
            continue;
        if (e.kind == ElementKind::Integer)
            e.db = read_db_scale(h->ctl, raw_id, raw_info);
        snd_ctl_elem_id_set_numid(raw_id, 0);
        h->slots.push_back({e.kind, e.min, e.max});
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
            h->slots.erase(h->slots.begin() + static_cast<std::ptrdiff_t>(i));
        }

    ex.elements = std::move(elements);
    owned = std::move(h);
    return 0;
}

// On the worker: 1 when the device lists other elements than when it opened, else 0 or
// a negative errno.
int list_changed(Handle* h) {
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

// Where the device stands; see the top of this file.
enum class Phase : uint8_t { Closed, Open, Settling, Gone, OpenFailed, Hung };

class AlsaSource final : public ElementSource {
  public:
    explicit AlsaSource(std::string device)
        : device_(std::move(device)),
          calls_(kCallDeadline, kMaxAbandoned, stuck_count_for(device_)) {
        install_message_handler();
        read_configuration();
    }
    // The handle closes on its worker as the worker ends (see DeadlineCall's destructor).
    ~AlsaSource() override = default;
    AlsaSource(const AlsaSource&) = delete;
    AlsaSource& operator=(const AlsaSource&) = delete;

    int ensure_open() override {
        const Clock::time_point now = Clock::now();
        switch (phase_) {
        case Phase::Open:
        case Phase::Settling:
            if (phase_ == Phase::Settling && now >= next_settle_)
                return reopen_to_settle(now);
            if (now >= next_list_check_) {
                // The look rides along with the next call's job (see look_too()).
                next_list_check_ = now + kListCheckInterval;
                list_look_due_ = true;
            }
            return 0;
        case Phase::Closed:
        case Phase::Gone:
        case Phase::OpenFailed:
        case Phase::Hung:
            break;
        }
        return may_open(now) ? open_now() : error_;
    }

    SourceState state() const override {
        return is_open() ? SourceState::Open : SourceState::NotReady;
    }

    std::string problem() const override {
        if (is_open())
            return {};
        std::string why = "ALSA device '" + printable(device_) + "': " +
                          reason_for(error_, phase_ == Phase::Hung, phase_ == Phase::OpenFailed);
        if (phase_ == Phase::OpenFailed && !alsa_said_.empty())
            why += " (" + printable(alsa_said_) + ")";
        return why;
    }

    uint64_t generation() const override { return generation_; }
    const std::vector<Element>& elements() const override { return is_open() ? elements_ : kNone; }

    int read(std::size_t at, std::span<int64_t> values) override {
        if (!is_open())
            return not_open_error();
        if (at >= elements_.size())
            return -EINVAL;
        const auto channels = static_cast<std::size_t>(elements_[at].channels);
        std::array<int64_t, kMaxChannels> got{};
        const auto look = look_too() ? std::make_shared<int>(0) : nullptr;
        const int err = calls_.call(
            [at, channels, look](std::unique_ptr<WorkerOwned>& owned, CallValues out) {
                auto* h = static_cast<Handle*>(owned.get());
                const int r = h ? read_element(*h, at, out.first(channels)) : -EBADFD;
                if (look && r == 0)
                    *look = list_changed(h);
                return r;
            },
            std::span(got).first(channels));
        if (err < 0)
            return failed(err);
        std::copy_n(got.begin(), std::min(values.size(), channels), values.begin());
        if (look)
            looked(*look);
        return 0;
    }

    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        (void)changed; // the element is written whole
        if (!is_open())
            return not_open_error();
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
        const auto look = look_too() ? std::make_shared<int>(0) : nullptr;
        const int err = calls_.call(
            [at, channels, look](std::unique_ptr<WorkerOwned>& owned, CallValues in) {
                auto* h = static_cast<Handle*>(owned.get());
                const int r = h ? write_element(*h, at, in.first(channels)) : -EBADFD;
                if (look && r == 0)
                    *look = list_changed(h);
                return r;
            },
            std::span(put).first(channels));
        if (err < 0)
            return failed(err);
        if (look)
            looked(*look);
        return 0;
    }

    int32_t cards() override { return ensure_open() == 0 ? 1 : 0; }

    // One job for the whole list.
    void read_batch(std::span<ElementRead> reads) override {
        const auto plan = read_plan(reads);
        const int err = run_batch(plan_reads(plan), {});
        take_reads(*plan, reads, err);
    }

    // The same job, handed to the worker at once; the worker calls `ready` when it is
    // done, and finish_read_batch() finds it so.
    bool start_read_batch(std::span<const ElementRead> reads,
                          std::function<void()> ready) override {
        if (!is_open())
            return false;
        auto plan = read_plan(reads);
        auto state = std::make_shared<BatchState>();
        state->look = look_too();
        const int err = calls_.start(batch_job(state, plan_reads(plan)), std::move(ready));
        if (err < 0) {
            failed(err);
            return false;
        }
        ahead_ = {std::move(plan), std::move(state), generation_};
        return true;
    }

    bool reads_ahead() const override { return true; }

    void finish_read_batch(std::span<ElementRead> reads) override {
        if (!ahead_.plan) {
            read_batch(reads);
            return;
        }
        const Ahead ahead = std::move(ahead_);
        ahead_ = {};
        const int err = calls_.finish();
        // What the job found says nothing of a device opened anew since it started.
        int ended = 0;
        if (ahead.generation == generation_ && is_open()) {
            ended = batch_ended(*ahead.state, err);
        } else if (!ahead.state->finished.load(std::memory_order_acquire)) {
            ahead.state->given_up.store(true, std::memory_order_release);
            ended = err < 0 ? err : -ETIMEDOUT;
        }
        take_reads(*ahead.plan, reads, ended);
    }

    int run_batch(BatchWork work, std::chrono::nanoseconds extra) override {
        if (!is_open())
            return not_open_error();
        auto state = std::make_shared<BatchState>();
        state->look = look_too();
        const int err =
            calls_.call(batch_job(state, std::move(work)), {}, calls_.deadline() + extra);
        return batch_ended(*state, err);
    }

    std::unique_ptr<CardEvents> watch() override { return make_alsa_card_events(device_); }

  private:
    // A batch of reads as its job holds them: positions in, values and results out.
    struct ReadPlan {
        std::vector<std::size_t> at;
        std::vector<std::size_t> first; // of each read's values in `values`
        std::vector<int64_t> values;
        std::vector<int> result;
    };

    // Reads started and not yet taken, and the open they started on.
    struct Ahead {
        std::shared_ptr<ReadPlan> plan;
        std::shared_ptr<BatchState> state;
        uint64_t generation = 0;
    };

    std::shared_ptr<ReadPlan> read_plan(std::span<const ElementRead> reads) const {
        auto plan = std::make_shared<ReadPlan>();
        plan->at.reserve(reads.size());
        plan->first.reserve(reads.size() + 1);
        for (const ElementRead& r : reads) {
            plan->at.push_back(r.at);
            plan->first.push_back(plan->values.size());
            const std::size_t channels =
                r.at < elements_.size() ? static_cast<std::size_t>(elements_[r.at].channels) : 0;
            plan->values.resize(plan->values.size() + std::min(channels, r.values.size()));
        }
        plan->first.push_back(plan->values.size());
        plan->result.assign(reads.size(), -EINVAL);
        return plan;
    }

    static BatchWork plan_reads(std::shared_ptr<ReadPlan> plan) {
        return [plan = std::move(plan)](ElementCalls& calls) {
            for (std::size_t i = 0; i < plan->at.size(); ++i)
                plan->result[i] = calls.read(
                    plan->at[i], std::span(plan->values)
                                     .subspan(plan->first[i], plan->first[i + 1] - plan->first[i]));
        };
    }

    // The plan's results into the caller's reads; err: the batch as a whole failed.
    static void take_reads(const ReadPlan& plan, std::span<ElementRead> reads, int err) {
        for (std::size_t i = 0; i < reads.size() && i < plan.at.size(); ++i) {
            ElementRead& r = reads[i];
            r.result = err < 0 ? err : plan.result[i];
            if (r.result == 0)
                std::copy(plan.values.begin() + static_cast<std::ptrdiff_t>(plan.first[i]),
                          plan.values.begin() + static_cast<std::ptrdiff_t>(plan.first[i + 1]),
                          r.values.begin());
        }
    }

    // A batch's work as the worker's job: straight on the handle, the list looked at
    // after it when due.
    static DeadlineJob batch_job(std::shared_ptr<BatchState> state, BatchWork work) {
        return [state = std::move(state),
                work = std::move(work)](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            auto* h = static_cast<Handle*>(owned.get());
            HandleCalls calls(h, *state);
            work(calls);
            if (state->look && calls.ended() == 0)
                state->looked = list_changed(h);
            state->finished.store(true, std::memory_order_release);
            return calls.ended();
        };
    }

    // After a batch's job gave err: 0 when the work ran to its end (its calls' results
    // say how they went), else why it did not.
    int batch_ended(BatchState& state, int err) {
        if (!state.finished.load(std::memory_order_acquire)) {
            state.given_up.store(true, std::memory_order_release);
            const int why = err < 0 ? err : -ETIMEDOUT;
            failed(why);
            return why;
        }
        if (err < 0)
            failed(err); // it went away, or hung, during the work
        else if (state.look)
            looked(state.looked);
        return 0;
    }

    bool is_open() const { return phase_ == Phase::Open || phase_ == Phase::Settling; }
    bool in_outage() const {
        return phase_ == Phase::Gone || phase_ == Phase::OpenFailed || phase_ == Phase::Hung;
    }
    int not_open_error() const { return error_ < 0 ? error_ : -ENODEV; }

    // The one retry check: after a failed open or a hang, not before the rhythm allows.
    bool may_open(Clock::time_point now) const {
        return (phase_ != Phase::OpenFailed && phase_ != Phase::Hung) || now >= retry_at_;
    }

    // A call that hangs, or a plugin whose calls still hang, is a device gone as well.
    bool hung(int err) const {
        return err == -ETIMEDOUT || (err == -EBUSY && calls_.stuck() >= kMaxAbandoned);
    }

    // Move: from any phase but Open and Settling, into one of them (an outage ends in
    // Settling), or into OpenFailed or Hung.
    int open_now() {
        const bool after_outage = in_outage();
        auto ex = std::make_shared<Exchange>();
        const std::string device = device_;
        const int err = calls_.call([ex, device](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            return open_and_list(owned, device, *ex);
        });
        const Clock::time_point now = Clock::now();
        alsa_said_.clear();
        if (err < 0) {
            if (!hung(err) && !ex->lines.empty()) // else the job may still be adding to them
                alsa_said_ = std::move(ex->lines.front());
            phase_ = hung(err) ? Phase::Hung : Phase::OpenFailed;
            error_ = err;
            retry_at_ = now + kReopenInterval;
            return err;
        }
        elements_ = std::move(ex->elements);
        error_ = 0;
        next_list_check_ = now + kListCheckInterval;
        list_look_due_ = false;
        if (after_outage) {
            settle_left_ = kSettleReopens;
            next_settle_ = now + kSettle;
        }
        phase_ = settle_left_ > 0 ? Phase::Settling : Phase::Open;
        ++generation_;
        return 0;
    }

    // Move: Settling, when a settle time came, to Closed and at once open again.
    int reopen_to_settle(Clock::time_point now) {
        --settle_left_;
        next_settle_ = now + kSettle * (1 << (kSettleReopens - settle_left_));
        close(Phase::Closed, -ENODEV);
        return open_now();
    }

    // Whether this call's job also looks at the device's list, which is due now and then.
    bool look_too() { return std::exchange(list_look_due_, false); }

    // Move: after a job looked at the list (changed: 1 changed, 0 not, negative failed),
    // Open or Settling to Closed when it changed, so the next ensure_open() opens the
    // device anew (a new generation); a failed look counts as a failed call.
    void looked(int changed) {
        if (changed > 0)
            close(Phase::Closed, -ENODEV);
        else if (changed < 0)
            failed(changed);
    }

    // Move: Open or Settling, on a call that failed, to Gone (the device went away; it
    // may be opened again at once) or Hung (only on the rhythm).  Other errors leave it.
    int failed(int err) {
        if (hung(err))
            close(Phase::Hung, err);
        else if (device_gone(err))
            close(Phase::Gone, err);
        return err;
    }

    // Into a phase that is not open; calls then fail with err until a new open succeeds.
    // The handle is closed on its worker; one that hangs is abandoned there.  The element
    // list stays (unlisted) until the next open: a caller may still hold one of its
    // elements.
    void close(Phase to, int err) {
        if (is_open() && to != Phase::Hung)
            calls_.call([](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                owned.reset();
                return 0;
            });
        phase_ = to;
        error_ = err;
        list_look_due_ = false;
        if (to == Phase::Hung)
            retry_at_ = Clock::now() + kReopenInterval;
    }

    static inline const std::vector<Element> kNone;

    std::string device_;
    DeadlineCall calls_;
    Phase phase_ = Phase::Closed;
    int error_ = -ENODEV;
    std::vector<Element> elements_;
    uint64_t generation_ = 0;
    Clock::time_point retry_at_{};        // OpenFailed, Hung: the next open not before
    Clock::time_point next_list_check_{}; // Open, Settling
    bool list_look_due_ = false;          // the next call's job looks at the list
    Clock::time_point next_settle_{};     // Settling: the next reopen
    int settle_left_ = 0;                 // Settling: reopens to come
    std::string alsa_said_; // OpenFailed: the first thing libasound said during that open
    Ahead ahead_;           // reads started and not yet taken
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
