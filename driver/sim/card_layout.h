#pragma once

// The simulated card's shared file, byte by byte:
//   header       magic "TWLSIM03", the file's size, counts and the offsets below
//   descriptors  one an element: name (44 bytes, as ALSA's), index, kind, channels,
//                range, its items, value slots and dB laws
//   items        the enumerated items' names, 64 bytes each
//   dB laws      the elements' dB scales, a law (with its stretch, in a range scale) each
//   live block   counters (card count, pending faults, next journal number), then one
//                8-byte slot per channel of every element, element after element
//   journal      the last 256 write attempts, a ring indexed by sequence number
//
// Everything before the live block is written once, when the card is made.  A card is
// made whole in a temporary file and then linked (first use) or renamed (reset) into
// place, so nobody ever sees half a card; a card that is replaced is, to the processes
// that have the old one open, a card that went away (SimCard::still_at_path).
//
// A slot holds the 32-bit value and its complement, so that a read can tell a torn
// word from a value (sim_card.cpp says how reads use it).

#include "driver/sim/sim_card.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver::sim_file {

inline constexpr char kMagic[8] = {'T', 'W', 'L', 'S', 'I', 'M', '0', '3'};
inline constexpr char kOldMagic[7] = {'T', 'W', 'L', 'S', 'I', 'M', '0'};

struct Header {
    char magic[8];
    uint64_t size;
    uint32_t elements;
    uint32_t items;
    uint32_t slots;
    uint32_t db_laws;
    uint64_t descriptors_at;
    uint64_t items_at;
    uint64_t live_at;
    uint64_t journal_at;
};
static_assert(sizeof(Header) == 64);

struct Descriptor {
    char name[kMaxNameLength + 1];
    uint32_t index;
    uint32_t kind;
    int32_t channels;
    int32_t min;
    int32_t max;
    int32_t step;
    uint32_t first_item;
    uint32_t items;
    uint32_t first_slot;
    uint32_t first_db;
    uint16_t db_laws;
    uint16_t db_ranged; // 0 or 1
};
static_assert(sizeof(Descriptor) == 88);

using ItemName = char[kMaxItemLength + 1];

// One law of an element's dB scale (db_scale.h), in centi-dB.
struct DbLawRecord {
    int32_t raw_min; // its stretch in a range scale, else 0
    int32_t raw_max;
    uint8_t law; // the TLV type
    uint8_t mute;
    uint16_t reserved;
    int32_t min;
    int32_t max;
    int32_t step;
};
static_assert(sizeof(DbLawRecord) == 24);

struct Counters {
    int32_t cards;
    int32_t fail_writes;
    int32_t fail_reads;
    int32_t reserved;
    uint64_t next_seq;
    uint64_t reserved2;
};
static_assert(sizeof(Counters) == 32);

struct JournalSlot {
    uint64_t seq; // 0: empty
    int32_t numid;
    int32_t channel;
    int32_t value;
    int32_t result;
};
static_assert(sizeof(JournalSlot) == 24);

constexpr uint64_t encode(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return static_cast<uint64_t>(v) | static_cast<uint64_t>(~v) << 32;
}

constexpr bool decode(uint64_t slot, int64_t& out) {
    const auto v = static_cast<uint32_t>(slot);
    if (static_cast<uint32_t>(slot >> 32) != static_cast<uint32_t>(~v))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The card's file cut short under us: the card is gone.
inline constexpr int32_t kGone = -ENODEV;

bool read_exact(int fd, void* out, std::size_t size, uint64_t offset);

// The bytes of a fresh card of these rows, or empty and a reason.
std::vector<char> card_bytes(std::span<const CardRow> rows, std::string* error);

// Writes the card next to the target, then renames it over the target (replace) or
// links it into place, where losing the race to another process is fine.  The
// temporary file's name has a fixed length, so a card may have any name the folder
// takes.  Its room is taken before anything is written, so a full disk fails here
// and not later, when the kernel writes the pages back.  *failed is the errno of a
// failure that is no bad row.
bool write_card_file(const std::string& path, std::span<const CardRow> rows, bool replace,
                     std::string* error, int* failed = nullptr);

// The element table of a card whose header is `h`, checked: a damaged one must not lead
// reads astray.  false for a damaged table.
bool read_element_table(int fd, const Header& h, std::vector<Element>& elements,
                        std::vector<uint32_t>& first_slot);

} // namespace tonewell::driver::sim_file
