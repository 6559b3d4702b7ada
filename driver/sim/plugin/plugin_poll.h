#pragma once

// The plugin's poll descriptor.  It reads as ready when the simulated card's file may
// have changed, or while events taken from the card wait to be read.  Both sit behind
// one descriptor (an epoll set holding an inotify and an eventfd), so a client polls
// one fd whatever it waits for, and a client that reads one event per wake-up, as a
// kernel control device allows, is woken again while more are waiting.
//
// The same descriptor tells a client that the device went away the way a kernel
// device unplugged does, by polling POLLERR: its number then stands for the write end
// of a pipe without a reader, until the epoll set is put back under it.  Clients that
// look at poll's own revents (alsamixer) then close the device.  One descriptor, not
// two, because libasound's hctl reads a revents per descriptor where the plugin API
// gives one.
//
// The file is watched by inode (writes, a changed link count) and by name in its
// folder, since a card removed or replaced under an open handle leaves the inode
// behind.  It is watched while a client listens for events, and once a handle has
// lived a while (watch()) whether one listens or not: the handle's own reads then look at
// the watch (look()) to know that the card file is the one they read and nothing changed
// its counters, instead of a stat and a read of them each time.  Not from the open: the
// kernel takes a grace period of some 20 ms to close an inotify descriptor that ever
// watched a file, which a command that opens the device, writes and ends would wait for.
// A watch made tells only what happens from then on: the handle believes it from the
// look after the one that made it (alsa_ctl_plugin.cpp).  The folder is watched for its
// own going as well (moved away, removed, a new one made at its name) and for its files'
// modes (a card the user may not read cannot be watched itself until a chmod).  A folder
// that went takes both watches with it; whatever stands at the path afterwards is in
// another folder, so another card (Seen::away), and the watches are made anew by name at
// the handle's next call, a following handle's too, which no other call would wake.  Without
// inotify (the user's instances used up) nothing is watched and the handle looks at the
// card file at each call; a following handle's descriptor then wakes every 200 ms for a
// look.  A watch belongs to one control handle and is used from the thread that calls
// into that handle.

#include <memory>
#include <string>

namespace tonewell::driver {

class PluginPoll {
  public:
    // nullptr with *error a negative errno when the kernel gives no descriptors (other
    // than inotify's, which the watch does without).
    static std::unique_ptr<PluginPoll> create(const std::string& path, int* error);
    ~PluginPoll();
    PluginPoll(const PluginPoll&) = delete;
    PluginPoll& operator=(const PluginPoll&) = delete;

    int fd() const { return shown_; }

    // Starts watching the file and its folder; watching() says whether that worked:
    // without (no inotify, no folder, a file the user may not read), look() knows
    // nothing.
    void watch();
    bool watching() const { return file_watch_ >= 0 && folder_watch_ >= 0; }
    // Whether it tells what happens through fd() (follow(true)).
    bool following() const { return following_; }
    // Following with inotify but without a watch (the folder went and none is there yet,
    // or it went again): nothing would wake the descriptor.
    bool deaf() const { return following_ && inotify_ >= 0 && !watching(); }

    // Starts or stops telling what happened through fd() and take(); 0 or a negative
    // errno.
    int follow(bool on);

    struct Seen {
        bool written = false; // its contents changed
        bool moved = false;   // removed, renamed, replaced or linked: look at the path again
        bool away = false;    // the folder itself moved away or was removed
        Seen& operator|=(const Seen& o) {
            written = written || o.written;
            moved = moved || o.moved;
            away = away || o.away;
            return *this;
        }
        bool any() const { return written || moved; }
    };
    // What happened since the last take(), while following; clears the descriptor's
    // readiness for it.
    Seen take();
    // What happened since the last look(), for the handle's own calls.
    Seen look();

    // Keeps the descriptor ready while events wait to be read.
    void set_waiting(bool waiting);
    // fd() polls POLLERR while set.
    void set_gone(bool gone);

  private:
    PluginPoll() = default;
    void watch_file();
    // Reads what inotify has into both accounts below.
    void drain();

    std::string path_;
    std::string name_; // the file's name in its folder
    int epoll_ = -1;
    int inotify_ = -1;
    int ticks_ = -1;   // timerfd, only without inotify: a following handle's looks
    int waiting_ = -1; // eventfd: events wait to be read
    int heard_ = -1;   // eventfd: changes drained for take() that it has not taken yet
    int shown_ = -1;   // the epoll set's second number, or the gone pipe's end
    bool gone_ = false;
    int file_watch_ = -1;
    int folder_watch_ = -1;
    bool waiting_set_ = false;
    bool following_ = false;
    bool heard_set_ = false;
    Seen for_take_;
    Seen for_look_;
};

} // namespace tonewell::driver
