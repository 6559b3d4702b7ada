#pragma once

// The simulated card: one file that every process reads and writes in place, so a
// window, a command-line apply, tonewell-card and the ALSA plugin all see one card.
// The file holds the card's element list (any card's: the default one or one read from
// a listing) with the elements' dB scales, the values, the fault settings (failing writes and
// reads, the card count) and a journal of the last 256 write attempts.  An element's numid on this
// card is its position in the list + 1; on the default card that is Tonewell's control id.

#include "driver/mapping/element_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

struct JournalEntry {
    uint64_t seq;
    int32_t id; // the element's numid
    int32_t channel;
    int32_t value; // in the card's own units
    int32_t result;
};

inline constexpr int32_t kJournalCapacity = 256;

// What a card file can hold.  Names and item names as long as ALSA allows (its
// 44- and 64-byte fields hold a terminating NUL); values are 32-bit.
inline constexpr std::size_t kMaxNameLength = 43;
inline constexpr std::size_t kMaxItemLength = 63;
inline constexpr std::size_t kMaxElements = 1024;
inline constexpr std::size_t kMaxItems = 8192;       // over all elements
inline constexpr std::size_t kMaxValueSlots = 16384; // channels over all elements

// Why a row cannot go into a card (a name too long, a range beyond 32 bits ...), or
// empty when it can.
std::string card_row_problem(const CardRow& row);

// TONEWELL_SIM_CARD, else $XDG_RUNTIME_DIR/tonewell/sim-card, else
// /tmp/tonewell-<uid>/sim-card.  A relative XDG_RUNTIME_DIR is no runtime folder (the
// XDG rules make it invalid) and is passed over.
std::string sim_card_path();

class SimCard {
  public:
    enum class Missing { Create, Fail };
    // ReadOnly: for looking only (a card the user may not write can still be read);
    // every change then fails with -EBADF.
    enum class Access { ReadWrite, ReadOnly };

    // Opens the card file, creating it with the default card on first use (and its
    // folder, 0700, when it is the default place).  On failure gives nullptr and a
    // one-line reason naming the path, and sets *lasting to whether trying again cannot
    // help: true for a refused folder or file (a link, another user's, not a card, a
    // folder named by TONEWELL_SIM_CARD that is not there, a name too long), false for
    // a card that is not there (yet) with Missing::Fail or a disk that is full.
    // Missing::Fail gives ENOENT's reason instead of creating a card.
    static std::unique_ptr<SimCard> open(std::string* error, Missing missing = Missing::Create,
                                         Access access = Access::ReadWrite,
                                         bool* lasting = nullptr);
    static std::unique_ptr<SimCard> open_path(const std::string& path, std::string* error,
                                              Missing missing = Missing::Create,
                                              Access access = Access::ReadWrite,
                                              bool* lasting = nullptr);

    // Writes a complete card of these rows (numids become positions + 1), one card
    // counted, no faults, an empty journal, and renames it over path.  Users of the
    // card it replaces see a card that went away.  false and a reason when a row does
    // not fit (see the limits above) or the file cannot be written (a full disk, a
    // folder the user may not write): the card at path is then left as it was.
    static bool create(const std::string& path, std::span<const CardRow> rows, std::string* error);

    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    // The card's elements, as read at open.
    const std::vector<Element>& elements() const;

    // Channels 0 .. channels-1 of elements()[at] into values (which holds at least
    // that many).  0, -EINVAL (unknown element, values too short), -EIO (a failing
    // read) or -ENODEV (the file no longer holds a card).  A card opened ReadOnly
    // takes a pending read fault through a second, writable open when the user may
    // write the card; when not, the read fails and leaves the fault to a writer.
    int read(std::size_t at, std::span<int64_t> values);
    // Several elements at once, each result as read() gives it, in one read of the file.
    void read_batch(std::span<ElementRead> reads);
    // Writes elements()[at] whole and journals one entry per channel whose bit is set
    // in changed.  0, -EINVAL (a value out of range), -EIO (a failing write), -ENODEV,
    // -EBADF (opened ReadOnly); a failure changes nothing.
    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed);

    // Reads and writes under one hold of the card's lock, for a batch of work (a profile
    // apply's writes, a handler's write with the read it starts from): the live block is
    // read once when the batch starts, reads are answered from it, and the writes' values,
    // journal entries and counters reach the file when it ends, a few writes in all.
    // Each call gives what read() and write() would give; no other writer changes the
    // card meanwhile, so the batch is as the same calls made one by one with nothing
    // between them.  A card opened ReadOnly makes its calls one by one.
    class Batch {
      public:
        explicit Batch(SimCard& card);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        int read(std::size_t at, std::span<int64_t> values);
        int write(std::size_t at, std::span<const int64_t> values, uint64_t changed);
        // Ends the batch now (the destructor does otherwise): 0 when what it changed
        // reached the card, or -ENODEV when the file no longer holds the card (cut short,
        // removed, another card copied over it), and then nothing was written.  Later
        // calls are made one by one.
        int finish();

      private:
        struct Held;
        SimCard& card_;
        std::unique_ptr<Held> held_; // null: one by one
    };

    // By numid, one channel: the value, or -EINVAL, -EIO, -ENODEV as above (so only for
    // cards whose values are not negative, such as the default one).
    int32_t get(int32_t numid, int32_t channel);
    // Writes one channel and journals it, also when refused.
    int32_t put(int32_t numid, int32_t value, int32_t channel);

    int32_t cards() const;
    // These change the card's settings: 0, -ENODEV when the file no longer holds a
    // card, -EBADF when it was opened ReadOnly.
    int set_cards(int32_t count);
    int fail_writes(int32_t count);
    int fail_reads(int32_t count);
    // The default card again (create() over this card's path), and this object opens
    // it; other users see the card replaced.  false and a reason when the new card
    // cannot be written, and the card is then left as it was.
    bool reset(std::string* error = nullptr);
    // The same with these rows; false and a reason when they do not make a card, which
    // is then left as it was.
    bool reset_to(std::span<const CardRow> rows, std::string* error);
    // Oldest first, at most kJournalCapacity entries; empty when the file no longer
    // holds a card.
    std::vector<JournalEntry> journal() const;
    // The same, with the failure: 0 or -ENODEV.
    int read_journal(std::vector<JournalEntry>& out) const;
    // 0, -ENODEV or -EBADF as for the settings.
    int clear_journal();

    // Whether the path still names the file this card opened (not removed, not
    // replaced) and the file still holds that card whole (not cut short, no other card
    // copied over it in place).  A stat, an fstat and a read of the card's element table.
    // A card found otherwise, here or by any call, is gone for good: every later call
    // gives -ENODEV and nothing is written into the file again.
    bool still_at_path() const;
    const std::string& path() const;

  private:
    struct Impl;
    explicit SimCard(std::unique_ptr<Impl> impl);
    static std::unique_ptr<SimCard> open_at(const std::string& path, std::string* error,
                                            Missing missing, Access access, bool* lasting,
                                            bool ours);
    std::unique_ptr<Impl> impl_;
};

} // namespace tonewell::driver
