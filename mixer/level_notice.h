#pragma once

// The on-screen level: after Tonewell itself moved Master (a key binding's `tonewell
// --master`, the tray's wheel or middle click), a notification through the desktop's
// notification server (org.freedesktop.Notifications on the session bus) says where
// Master is now.  Changes made by other programs show nothing: only who made the write
// calls show_level().
//
// The notification replaces the one before it instead of stacking: it carries the id of
// the last one this user's Tonewell showed as its replaces_id (kept in
// $XDG_RUNTIME_DIR/tonewell/notification, where the next start finds it; a bad file is
// ignored), and the servers' own tags for the same (x-canonical-private-synchronous,
// x-dunst-stack-tag, both the program's id).  It is transient, of low urgency, expires
// after about 1.5 s, and its `value` hint is the level's share of the slider's range in
// percent, which servers draw as a bar.
//
// The write always comes first; the notification after it is bounded: the bus and the
// server have kAnswerMs between them to take and answer it, then it is let go.  No
// session bus, no server, a server that does not answer: nothing is shown and nothing
// is said.  No Qt here: the command line uses it as the window does.

#include "driver/uniaud.h"
#include "mixer/master_step.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tonewell::mixer {

// How long the bus and the server get for one notification, all told.
inline constexpr int kAnswerMs = 400;

// The theme's icon for Master as it stands, as the tray shows it: audio-volume-muted
// (not read, switched off or at 0), -low (below a third of the range), -medium (below
// two thirds), -high.
const char* master_icon_name(const std::optional<MasterState>& master);

// Master's level as a share of the window's range, in percent 0..100 rounded as the
// panel's texts round it (45 of 64 is 70).
int32_t master_percent(int32_t level);

// What the notification says.
struct LevelNotice {
    std::string summary; // "Master"
    std::string body;    // the level as the panel tells it ("70%, -12.0 dB"), or "muted"
    std::string icon;    // master_icon_name()
    int32_t value = 0;   // master_percent(); 0 when muted
};
// `d` describes Master (driver::describe_control).
LevelNotice level_notice(const MasterState& master, const driver::ControlDescription& d);

// Where the last notification's id is kept; empty without an absolute $XDG_RUNTIME_DIR.
std::string notice_id_path();

// Shows `notice` and keeps its id; waits at most kAnswerMs.  Says nothing, whatever
// happens.
void show_notice(const LevelNotice& notice);

// Master's level as it now stands shown on screen (level_notice of Master's
// description, then show_notice).
void show_level(const MasterState& master);

// The same for a program that goes on after its write (the tray): the notifications
// are shown on a thread of the notifier's own, so that a server that does not answer
// never holds the caller; one waiting at a time, the newest (a notice posted while one
// is still being shown replaces the one waiting).  Who owns what: post() is the
// caller's, any thread; the bus and everything of a notification are the notifier's
// thread's; the waiting notice is under the mutex.  The destructor waits for the
// notification being shown (kAnswerMs at most) and drops the one waiting.
class LevelNotifier {
  public:
    LevelNotifier();
    ~LevelNotifier();
    LevelNotifier(const LevelNotifier&) = delete;
    LevelNotifier& operator=(const LevelNotifier&) = delete;

    // Master as a write of the caller's left it; `d` describes Master.
    void post(const MasterState& master, const driver::ControlDescription& d);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<LevelNotice> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace tonewell::mixer
