#ifndef TONEWELL_DRIVER_UNIAUD_H
#define TONEWELL_DRIVER_UNIAUD_H

/* The sound-driver interface the whole program talks to: three plain C functions on
 * 32-bit signed integers.  A negative result is a failure (a negative errno).
 * The backend is picked by TONEWELL_DRIVER: "alsa" (default) or "sim". */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t uniaud_get_cards(void);
int32_t uniaud_mixer_get_value(int32_t card, int32_t control_id, int32_t channel);
int32_t uniaud_mixer_put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

// What else the program asks of the driver, for C++ callers: the layers above include
// this header and nothing else of driver/, as a program includes <alsa/asoundlib.h> and
// never libasound's sources.  Plain values only: nothing of libasound's reaches here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tonewell::driver {

// The fixed numbering of the card's mixer controls, the one place it is written.  Every
// layer names controls through these constants (mixer/control_map.h hands them on to
// the layers above); no id is computed.
inline namespace control_ids {

// The card every call addresses.
inline constexpr int32_t kCard = 0;

// Control ids.  12 is never used.
inline constexpr int32_t kFrontVolume = 1;
inline constexpr int32_t kFrontSwitch = 2;
inline constexpr int32_t kHPhoneVolume = 3;
inline constexpr int32_t kHPhoneSwitch = 4;
inline constexpr int32_t kMicBoost = 5;
inline constexpr int32_t kBeepVolume = 6;
inline constexpr int32_t kBeepSwitch = 7;
inline constexpr int32_t kRecord1Volume = 8;
inline constexpr int32_t kRecord1Switch = 9;
inline constexpr int32_t kRecord2Volume = 10;
inline constexpr int32_t kRecord2Switch = 11;
inline constexpr int32_t kInputSource = 13;
inline constexpr int32_t kMasterVolume = 14;
inline constexpr int32_t kMasterSwitch = 15;

// Every control id is below this bound: a table by control id has this many rows.
inline constexpr int32_t kControlIdBound = 16;

// Channel indices.
inline constexpr int32_t kLeft = 0;
inline constexpr int32_t kRight = 1;
inline constexpr int32_t kMono = 0;

} // namespace control_ids

// A card element's dB scale as ALSA's TLV data says it (mapping/db_scale.h reads and
// converts it): a law from raw values to hundredths of a dB over the element's range
// or, for a range scale, over stretches of it.  The law's numbers are ALSA's TLV types.
enum class DbLaw : uint8_t {
    Scale = 1,      // min + step per raw step; the lowest may mute
    Linear = 2,     // linear in amplitude from min to max
    MinMax = 4,     // linear in dB from min to max
    MinMaxMute = 5, // the same, the lowest mutes
};

// One law over raw values raw_min..raw_max.  Levels in centi-dB.
struct DbPart {
    int64_t raw_min = 0; // a range scale's stretch; unused (0) in a scale of one law
    int64_t raw_max = 0;
    DbLaw law = DbLaw::Scale;
    int32_t min = 0;   // the level at the stretch's lowest value
    int32_t max = 0;   // Linear, MinMax, MinMaxMute: the level at its highest
    int32_t step = 0;  // Scale: per raw step, 0..65535
    bool mute = false; // Scale: the lowest value mutes
    bool operator==(const DbPart&) const = default;
};

// No parts: the element has no dB scale.  One part, not ranged: its law covers the
// element's whole range.  Ranged: ALSA's dB range, each part over its own stretch; a
// value in no stretch has no level.
struct DbScale {
    std::vector<DbPart> parts;
    bool ranged = false;
    bool empty() const { return parts.empty(); }
    bool operator==(const DbScale&) const = default;
};

// What get_value and put_value give for a control the card has no element for (and
// put_value for an input source the card cannot choose).  Its own code: no device
// error gives it, since those are negative errnos (-4095 .. -1).
inline constexpr int32_t kAbsent = -65536;

// A line the driver has to say that no result carries, handed out once by
// take_driver_messages(), oldest first: a device that does not open (once an episode,
// libasound's own words about it folded in), an unknown TONEWELL_DRIVER, an overrides
// file that cannot be read and its bad lines.  The driver prints nothing itself;
// whoever has a place to say things (the window, the tool, the command line) prints
// these; the command-line modes fold the Device ones into their one line and print the
// Settings ones before it.  A line comes without a program's name and without its
// newline: whoever prints it puts its own name first ("tonewell: ",
// "tonewell-card: ").
struct DriverMessage {
    enum class About : uint8_t {
        Device,   // a device or driver that cannot be used: what DriverStatus::reason says
        Settings, // the user's settings (the overrides file): nothing a status says
    };
    About about = About::Settings;
    std::string text;
};

// Whether calls can reach a card now.  Ready: the last open worked.  NotReady: no card
// now, retrying may help (exit 2 of an apply).  Unusable: retrying cannot help, e.g. an
// unknown TONEWELL_DRIVER or a refused simulated-card file (exit 1, nothing written).
enum class DriverState { Ready, NotReady, Unusable };
struct DriverStatus {
    DriverState state = DriverState::Ready;
    std::string reason; // a few words, e.g. "ALSA device 'hw:0': no such device"; empty when Ready
};

// What a control id stands for on the card at hand.
struct ControlDescription {
    enum class State { Unknown, Absent, Present };
    State state = State::Unknown; // Unknown: no card open to look on
    std::string element;          // the element's name when Present
    uint32_t numid = 0;
    uint32_t index = 0;
    int64_t min = 0; // the element's own range
    int64_t max = 0;
    int64_t step = 1;
    int32_t channels = 0;
    DbScale db; // the element's dB scale; empty when the card tells none (level_text.h)
};

// One read of a batch: a control's channel.
struct ValueRead {
    int32_t control_id = 0;
    int32_t channel = 0;
    bool operator==(const ValueRead&) const = default;
};

// One write of a batch, and how it went: result is the last attempt's answer (0, or
// negative as put_value's), attempts how many were made; a control the card lacks is not
// tried at all (attempts 0, result kAbsent).
struct ValueWrite {
    int32_t control_id = 0;
    int32_t channel = 0;
    int32_t value = 0;
    int32_t result = 0;
    int attempts = 0;
};

// How a batch tries its writes: a write that fails is tried again after `pause`, up to
// `attempts` times in all, with a pause after the last failed one too.
struct WriteRetry {
    int attempts = 1;
    std::chrono::milliseconds pause{0};

    // The one loop of every retried write: `attempt` called until it gives 0 or more, at
    // most `attempts` times in all, pausing after every failed call; `made` counts them.
    template <typename Attempt> int32_t run(Attempt&& attempt, int& made) const {
        int32_t result;
        do {
            result = attempt();
            ++made;
            if (result < 0)
                std::this_thread::sleep_for(pause);
        } while (result < 0 && made < attempts);
        return result;
    }
};

// What a batch says besides its values.
struct BatchStatus {
    DriverStatus driver; // the status after the batch
    // Changes whenever the controls the card has may have changed (a card opened anew,
    // another backend); 0 when the backend cannot tell, so that a caller that wants to
    // know asks describe_control() every time.
    uint64_t shape = 0;
};

// What a control stands for on the window's side.
enum class ControlRole : uint8_t { Level, Switch, Selector };
struct ControlSpec {
    int32_t id;
    std::string_view key; // its name in the overrides file and in `tonewell-card map`
    ControlRole role;
    int32_t channels; // the window's: 1 or 2
    int32_t max;      // the window's range is 0..max
};

// The control map: Tonewell's controls, the one place each is described, in the order
// they are looked up on a card (mapping/name_search.cpp finds each there, Master first).
// The panel's table (profile/panel.h) and the default card's rows are checked against it.
inline constexpr ControlSpec kControlMap[] = {
    {kMasterVolume, "master", ControlRole::Level, 1, 64},
    {kMasterSwitch, "master-switch", ControlRole::Switch, 1, 1},
    {kFrontVolume, "front", ControlRole::Level, 2, 64},
    {kFrontSwitch, "front-switch", ControlRole::Switch, 2, 1},
    {kHPhoneVolume, "hphone", ControlRole::Level, 2, 64},
    {kHPhoneSwitch, "hphone-switch", ControlRole::Switch, 2, 1},
    {kBeepVolume, "beep", ControlRole::Level, 2, 12},
    {kBeepSwitch, "beep-switch", ControlRole::Switch, 2, 1},
    {kRecord1Volume, "record1", ControlRole::Level, 2, 31},
    {kRecord1Switch, "record1-switch", ControlRole::Switch, 2, 1},
    {kRecord2Volume, "record2", ControlRole::Level, 2, 31},
    {kRecord2Switch, "record2-switch", ControlRole::Switch, 2, 1},
    {kMicBoost, "mic-boost", ControlRole::Level, 2, 2},
    {kInputSource, "input-source", ControlRole::Selector, 1, 1},
};

// A control's row of the map, -1 for an id it does not have.  (An index, not a pointer:
// GCC does not compare pointers in a constant expression under sanitizers.)
constexpr int control_row(int32_t control_id) {
    for (std::size_t i = 0; i < std::size(kControlMap); ++i)
        if (kControlMap[i].id == control_id)
            return static_cast<int>(i);
    return -1;
}

// Tonewell's controls in the order they are looked up on a card (kControlMap).
std::span<const ControlSpec> mapped_controls();
const ControlSpec* find_control(int32_t control_id);
const ControlSpec* find_control(std::string_view key);

// The current backend's status and control descriptions (see Backend).
DriverStatus driver_status();
ControlDescription describe_control(int32_t control_id);

// What a control reads as once `value` went to it, on the element `d` describes: `value`
// itself, except a level on an element with fewer steps than the window's range, which
// reads as the card's step it landed on (mapping/level_scale.h).  A value outside the
// control's range, which the card refuses, and a control `d` does not describe as
// present, read as `value`.  Pure: asks the card nothing.
int32_t value_after_write(int32_t control_id, int32_t value, const ControlDescription& d);
// What each of `writes` reads as once all of them went to the card in their order, on
// the elements `described` tells (described[i] the control of writes[i]): as
// value_after_write says of the last of them that lands where it reads.  On a mono
// element both channels of a pair are one value, so a pair saved apart reads as the
// right one, the last written; a write the card refuses leaves what was there.  Pure.
std::vector<int32_t> values_after_writes(std::span<const ValueWrite> writes,
                                         std::span<const ControlDescription> described);
// The current backend's messages not handed out yet (DriverMessage): the one call that
// hands them out.
std::vector<DriverMessage> take_driver_messages();

class Backend;      // what stands behind these calls, the driver's own
struct ReadySignal; // how started reads say they are in

// A read's answer: the value, or, when `failed`, none: the card did not answer (it is
// not open, the read failed), and `value` is the error (a negative errno).  A value is
// whatever the card holds; a control the card lacks reads as kAbsent, which is no
// failure.
struct ReadAnswer {
    int32_t value = 0;
    bool failed = false;
    bool operator==(const ReadAnswer&) const = default;
};

class ReadAhead;

// A batch of reads on the current backend, handed back with its answers: one a read, in
// the batch's order, each as the card holds it.  The card's elements are read once each,
// in one go.  While the batch lives, a write that its own thread makes through the
// driver to an element it read changes that read's answer as it changes the card (a
// slider's handler writing back, a locked partner pulled along), so the answers stay
// what the card holds; a write from another thread does not.
class ReadBatch {
  public:
    explicit ReadBatch(std::span<const ValueRead> reads);
    // The reads `ahead` started, taken on this thread: as they were read then, unless a
    // write through the driver came in between or the card opened anew (they are then
    // read now, as they are when none were started).
    explicit ReadBatch(ReadAhead& ahead);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;
    const BatchStatus& status() const { return status_; }
    std::size_t size() const { return reads_.size(); }

    // The answer of the batch's read number i.
    ReadAnswer answer(std::size_t i) const;
    // The answer of the batch's first read of that control's channel; one it does not
    // hold is read now.
    ReadAnswer read(int32_t control_id, int32_t channel) const;

  private:
    Backend* backend_;
    BatchStatus status_;
    std::span<const ValueRead> reads_;
    std::vector<ReadAnswer> answers_;
    bool answered_ = false; // false: each read is asked of the backend when wanted
};

// A batch of reads started on one thread and taken on another: the poller starts a
// refresh pass's reads, the window's thread takes them (ReadBatch(ahead)) once fd() says
// they are in.  Through ALSA they go to the device's worker at once and the taking finds
// them done; a backend that reads at once starts nothing (start() says so), and the
// reads are made when taken.  A start and a taking come one after the other, never at
// the same time; reads started and never taken are dropped by the next start.
class ReadAhead {
  public:
    explicit ReadAhead(std::span<const ValueRead> reads);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // An eventfd that polls readable once started reads are in, or after tell(); -1 when
    // the system gave none (reads are then never started).
    int fd() const;
    // Whether the current backend reads ahead at all (through ALSA), rather than at once
    // when the reads are taken (the simulated card).
    bool reads_ahead() const;
    // true when the reads are on their way and fd() will say when they are in; false
    // when nothing was started.
    bool start();
    // Makes fd() readable; clear() takes that back.
    void tell();
    void clear();

  private:
    friend class ReadBatch;
    std::vector<ValueRead> reads_;
    std::shared_ptr<ReadySignal> ready_;
    std::mutex mutex_;
    Backend* started_on_ = nullptr; // under mutex_
};

// A batch of writes on the current backend (Backend::put_values).
BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry);

// Waits for a write under way (a batch, or one put_value) to end, and from then on
// fails every write (-ESHUTDOWN) without reaching the card: for a program that ends
// while another of its threads may still be writing.  For good.
void shut_writes();

// What tells a program that the card it uses may have come, gone or been replaced,
// without asking the card on a timer.  Each kind of device tells it its own way:
// - a kernel card (hw:N): its control node appears in and vanishes from /dev/snd;
// - the simulated card: its file is written, removed or replaced in its folder;
// - any other ALSA control device (Tonewell's plugin, a sound server's): the control
//   events of a handle of its own, which report the device gone (the plugin's card
//   away, a server that died) and elements added or removed; while it is not there
//   nothing can tell when it comes back, so it is looked at once a second.
// Events only say "look": whether the card is there, and whether it is the same one,
// is for the caller to ask the driver.  A change of a value is no such event: what a
// user sets is theirs.

// The longest a caller waits without an event before it looks at a device that cannot
// tell it anything.
inline constexpr std::chrono::milliseconds kLookAtMost{1000};

class CardEvents {
  public:
    virtual ~CardEvents() = default;

    // The descriptors to poll, with the events to poll them for; empty when none.
    // Asked again before every poll: they change as the card comes and goes.
    virtual std::vector<pollfd> poll_fds() const = 0;
    // After a poll: what it gave for poll_fds() (same order).  Takes what is waiting;
    // true when the card may have come, gone or been replaced.
    virtual bool take(std::span<const pollfd> polled) = 0;
    // What the caller found when it looked (the card there or not), so that the events
    // follow the card: a device's own handle is opened while it is there.
    virtual void seen(bool there) = 0;
    // How long the caller may wait for an event before it looks anyway: nothing while
    // the events tell all, else at most kLookAtMost.
    virtual std::optional<std::chrono::milliseconds> look_every() const = 0;
};

// Events that tell nothing: a look every kLookAtMost.  For a backend that has none.
std::unique_ptr<CardEvents> make_look_only_events();

// The events of the card the three functions reach now (the backend installed, else
// the one the environment picks); nullptr only when out of memory.
std::unique_ptr<CardEvents> watch_card();

// Where calls go from now on: the ALSA control device `device` ("hw:1", "pipewire"),
// whatever the environment says, or the simulated card.
void use_alsa_device(std::string device);
void use_simulated_card();

// Name of the backend the environment selects, "alsa" or "sim" (or the unknown name).
std::string backend_name_from_environment();

// Level texts, for a slider's tooltip and its accessible description: "-12.0 dB" where
// the element has a dB scale, else "45%" of the element's range, "mute" at a value the
// scale mutes.  The switch beside a level says nothing here: its mute is the check
// box's business.
// The text of window value `window_value` of level control `control_id` (Master,
// Front, HPhone, Beep, a record line, Mic Boost) on the element d describes
// (describe_control(control_id)): the card value a write of it sets, as a user reads
// it.  No driver call, so a tooltip can follow a slider while it moves.  Empty for a
// control that is not a level, not present, or a value outside the window's range.
std::string level_text(int32_t control_id, const ControlDescription& d, int32_t window_value);

// The same for the control's value on the card now, one channel (a description and a
// read); empty where level_text is, or when the read fails.
std::string current_level_text(int32_t control_id, int32_t channel);

// The element's dB range, "-65.25..0.00 dB" or "mute, -102.38..4.00 dB"; empty for a
// control not present or without a dB scale.
std::string db_range_text(const ControlDescription& d);

// "45%": raw's place in min..max, rounded to the nearest percent (halves to even);
// "0%" for an element of one value.
std::string percent_text(int64_t raw, int64_t min, int64_t max);
// The machine's ALSA cards and the control devices its ALSA configuration defines, for
// a menu to choose from.  Neither call waits on a sound server: a card is asked through
// its own control device (hw:N), and a defined device is only looked up in the
// configuration, never opened.
struct AlsaCard {
    int number = 0;   // hw:N; changes when cards come and go in another order
    std::string id;   // hw:ID, the card's own name for itself ("PCH", "Headset")
    std::string name; // as alsamixer shows it ("HDA Intel PCH")
};

// Every card libasound finds, by number.  A card whose control device does not open (one
// going away, one the user may not open) is left out, as alsamixer leaves it out.
std::vector<AlsaCard> alsa_cards();

// Whether libasound's configuration (its own files, the system's and ~/.asoundrc)
// defines the control device `name`, i.e. has a `ctl.NAME` entry.
bool alsa_defines_ctl(std::string_view name);

// Which card a start of Tonewell opens, and the card its "Card" menu remembers.
//
// In order, the first that says something wins:
//   1. -D NAME or -c CARD on the command line (always an ALSA control device);
//   2. the environment: TONEWELL_DRIVER set to anything but alsa keeps the backend it
//      names (the simulated card, or none), TONEWELL_ALSA_DEVICE names a device;
//   3. the card last chosen in the window's "Card" menu;
//   4. hw:0.
// The menu remembers a card by its id (hw:PCH), never by its number: numbers follow the
// order in which cards appeared, so a USB card plugged in at boot can take another's.
//
// The remembered card is one line in $XDG_CONFIG_HOME/tonewell/card (default
// ~/.config/tonewell/card; a relative XDG_CONFIG_HOME counts as unset, as the XDG
// rules say), among blank lines and #-comments:
//     card = PCH          a card by its id: the device hw:PCH
//     device = pipewire   the sound servers' and the simulated card's devices:
//                         pipewire, pulse or tonewell
//     driver = sim        the simulated card's file itself, as TONEWELL_DRIVER=sim
//                         opens it: what the menu remembers of the simulated card
//                         where the ALSA configuration has no ctl.tonewell
// A file that cannot be read, or says anything else, is ignored: the choice is then
// hw:0, and `problem` says why in a few words for a message line.

struct RememberedCard {
    enum class Kind { Card, Device, Sim };
    Kind kind = Kind::Card;
    std::string name; // a card's id ("PCH"), one of kNamedDevices, or "sim"

    // The ALSA control device it stands for: "hw:PCH", "pipewire"; empty for Sim.
    std::string device() const;
    bool operator==(const RememberedCard&) const = default;
};

// The control devices other than cards that a choice may name, as the ALSA
// configuration defines them: the sound servers' and the simulated card's.
inline constexpr std::string_view kNamedDevices[] = {"pipewire", "pulse", "tonewell"};

// What ALSA takes as a card's id in hw:ID: at most 15 letters, digits, '_' and '-', not
// starting with '-'; all digits is a number instead.  Other characters (',', '=', quotes, spaces)
// would be read by libasound as more of the device's arguments.
bool valid_card_id(std::string_view id);

// The device of `-c CARD`: hw:N for a number 0 to 31 (ALSA's), hw:ID for an id;
// nothing, and why (showing no more than the start of a long CARD), for anything else.
std::optional<std::string> card_device(std::string_view card, std::string* why);

// $XDG_CONFIG_HOME/tonewell/card, else ~/.config/tonewell/card; empty without either.
std::string remembered_card_path();

// The card a remembered-card file's text names; nothing, and why, when it names none
// or says anything else.
std::optional<RememberedCard> parse_remembered_card(std::string_view text, std::string* why);
std::string remembered_card_text(const RememberedCard& card);

struct RememberedRead {
    std::optional<RememberedCard> card;
    std::string problem; // why a file that is there was ignored; empty when none is there
};
// Never blocks: a FIFO or a device in its place is refused without being read.
RememberedRead read_remembered_card(const std::string& path);

// Why a remembered card can never open, in a few words, or empty when it may: a named
// device that the ALSA configuration does not define ("the ALSA configuration defines
// no ctl.tonewell").  A card by its id may always come (a USB card plugged in).
std::string never_opens(const RememberedCard& card);

// Replaces the file whole or not at all, making its folders (0700) when they are not
// there.  false, and why with the path, when it cannot.
bool write_remembered_card(const std::string& path, const RememberedCard& card, std::string* error);

enum class CardOrigin { Option, Environment, Remembered, Default };

struct CardChoice {
    CardOrigin origin = CardOrigin::Default;
    // The ALSA control device; empty when TONEWELL_DRIVER keeps a backend of its own,
    // or with sim.
    std::string device;
    bool sim = false; // the simulated card's file, remembered so (driver = sim)
    std::optional<RememberedCard> remembered; // when origin is Remembered
    std::string problem;                      // a remembered-card file that was ignored, and why
};

// The choice of a start: see the top of this file.
CardChoice choose_card(const std::optional<std::string>& option_device);

// Whether the choice is one the environment alone would not make, so that the program
// must open its card itself (use_chosen_card).
bool chosen_by_user(const CardChoice& choice);
// Where calls go from now on for such a choice: the simulated card, or its ALSA device.
void use_chosen_card(const CardChoice& choice);

} // namespace tonewell::driver

#endif

#endif
