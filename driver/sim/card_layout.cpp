/*
 * Checks the rows of a simulated card, lays them out as one block of bytes, writes the block to a
 * file and reads its element table back. The block runs in a fixed order: header, descriptors,
 * item names, dB laws, live counters with a 64-bit word for each channel, journal. card_bytes()
 * and read_element_table() both work out these offsets, so a change of layout has to be made in
 * the two together. A new card is written in full under a temporary name and then put at its path
 * in one step, by rename or link.
 */
#include "driver/sim/card_layout.h"

#include "base/files.h"
#include "base/standard_fds.h"
#include "base/text.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {

using base::error_text;
using base::fits32;
using base::folder_of;
using base::printable;

// Returns the first problem found, or an empty text for a row that card_bytes() can store.
std::string card_row_problem(const CardRow& row) {
    const Element& e = row.element;
    if (e.name.empty())
        return "no name";
    if (e.name.size() > kMaxNameLength)
        return "name longer than " + std::to_string(kMaxNameLength) + " bytes";
    // Names are read back as C strings, so one holding a NUL would come back shorter than it was.
    if (e.name.find('\0') != std::string::npos)
        return "name holds a NUL byte";
    if (e.channels < 1 || e.channels > kMaxChannels)
        return "channels not 1 to " + std::to_string(kMaxChannels);
    if (row.values.size() != static_cast<std::size_t>(e.channels))
        return "values do not match its channels";
    if (!fits32(e.min) || !fits32(e.max) || !fits32(e.step) || e.step < 0)
        return "range does not fit 32 bits";
    if (e.min > e.max)
        return "minimum above maximum";
    // The values need to fit 32 bits, as they are cast to that before encoding; they are not
    // compared with min and max.
    for (int64_t v : row.values)
        if (!fits32(v))
            return "a value does not fit 32 bits";
    if (!e.db.empty() && e.kind != ElementKind::Integer)
        return "a dB scale on an element that is not an integer";
    if (std::string why = db_scale_problem(e.db); !why.empty())
        return why;
    switch (e.kind) {
    case ElementKind::Integer:
        if (!e.items.empty())
            return "items on an integer element";
        break;
    case ElementKind::Boolean:
        if (e.min != 0 || e.max != 1 || !e.items.empty())
            return "a switch's range is not 0 to 1";
        break;
    case ElementKind::Enumerated:
        // Three items ask for the range 0 to 2. The size is made signed before 1 is taken off.
        if (e.items.empty() || e.min != 0 || e.max != static_cast<int64_t>(e.items.size()) - 1)
            return "range does not match its items";
        for (const std::string& item : e.items)
            if (item.size() > kMaxItemLength || item.find('\0') != std::string::npos)
                return "item name longer than " + std::to_string(kMaxItemLength) + " bytes";
        break;
    default:
        return "unknown kind";
    }
    return {};
}

namespace sim_file {

bool read_exact(int fd, void* out, std::size_t size, uint64_t offset) {
    // pread leaves the file's position alone. A short read counts as failure, and for a table
    // without entries 0 bytes match a size of 0.
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// An empty result means failure, with the reason in *error, which must not be null. A card without
// rows still has its header, so it is not mistaken for one.
std::vector<char> card_bytes(std::span<const CardRow> rows, std::string* error) {
    if (rows.size() > kMaxElements) {
        *error = "more than " + std::to_string(kMaxElements) + " elements";
        return {};
    }
    std::size_t items = 0, slots = 0, laws = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::string why = card_row_problem(rows[i]); !why.empty()) {
            *error = "element " + std::to_string(i + 1) + " '" + printable(rows[i].element.name) +
                     "': " + why;
            return {};
        }
        items += rows[i].element.items.size();
        slots += static_cast<std::size_t>(rows[i].element.channels);
        laws += rows[i].element.db.parts.size();
    }
    if (items > kMaxItems || slots > kMaxValueSlots) {
        *error = "more items or channels than a card holds";
        return {};
    }
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.elements = static_cast<uint32_t>(rows.size());
    h.items = static_cast<uint32_t>(items);
    h.slots = static_cast<uint32_t>(slots);
    h.db_laws = static_cast<uint32_t>(laws);
    h.descriptors_at = sizeof(Header);
    // Each part starts where the one before ends: with 2 elements the items begin 2 descriptors
    // after the header.
    h.items_at = h.descriptors_at + rows.size() * sizeof(Descriptor);
    const uint64_t laws_at = h.items_at + items * sizeof(ItemName);
    h.live_at = laws_at + laws * sizeof(DbLawRecord);
    h.journal_at = h.live_at + sizeof(Counters) + slots * sizeof(uint64_t);
    h.size = h.journal_at + kJournalCapacity * sizeof(JournalSlot);

    // Zeros throughout, so short names already have their closing NUL and the journal starts out
    // blank.
    std::vector<char> bytes(h.size, '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    // Running places across the card: if the first element has 3 items and 2 channels, the second
    // gets first_item 3 and first_slot 2. They move on in the loops below, so the descriptor must
    // take them before.
    uint32_t item = 0, slot = 0, law = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Element& e = rows[i].element;
        Descriptor d{};
        std::memcpy(d.name, e.name.data(), e.name.size());
        d.index = e.index;
        d.kind = static_cast<uint32_t>(e.kind);
        d.channels = e.channels;
        d.min = static_cast<int32_t>(e.min);
        d.max = static_cast<int32_t>(e.max);
        d.step = static_cast<int32_t>(e.step);
        d.first_item = item;
        d.items = static_cast<uint32_t>(e.items.size());
        d.first_slot = slot;
        d.first_db = law;
        d.db_laws = static_cast<uint16_t>(e.db.parts.size());
        d.db_ranged = e.db.ranged ? 1 : 0;
        std::memcpy(bytes.data() + h.descriptors_at + i * sizeof d, &d, sizeof d);
        for (const DbPart& part : e.db.parts) {
            const DbLawRecord r{static_cast<int32_t>(part.raw_min),
                                static_cast<int32_t>(part.raw_max),
                                static_cast<uint8_t>(part.law),
                                static_cast<uint8_t>(part.mute ? 1 : 0),
                                0,
                                part.min,
                                part.max,
                                part.step};
            std::memcpy(bytes.data() + laws_at + law++ * sizeof r, &r, sizeof r);
        }
        for (const std::string& name : e.items)
            std::memcpy(bytes.data() + h.items_at + item++ * sizeof(ItemName), name.data(),
                        name.size());
        for (int64_t v : rows[i].values) {
            // A slot holds the encoded form of a value, not the bare number, and the slots begin
            // right after the counters.
            const uint64_t encoded = encode(static_cast<int32_t>(v));
            std::memcpy(bytes.data() + h.live_at + sizeof(Counters) + slot++ * sizeof encoded,
                        &encoded, sizeof encoded);
        }
    }
    Counters c{};
    c.cards = 1;
    c.next_seq = 1;
    std::memcpy(bytes.data() + h.live_at, &c, sizeof c);
    return bytes;
}

// error must not be null; failed may be. *failed gets the errno of a system call that failed and
// stays 0 when the rows themselves were at fault.
bool write_card_file(const std::string& path, std::span<const CardRow> rows, bool replace,
                     std::string* error, int* failed) {
    int scratch = 0;
    if (!failed)
        failed = &scratch;
    *failed = 0;
    const std::vector<char> bytes = card_bytes(rows, error);
    if (bytes.empty()) {
        *error = printable(path) + ": " + *error;
        return false;
    }
    // In the same folder as the card, because rename and link do not work across file systems.
    std::string temp = folder_of(path) + "/.tonewell-card.XXXXXX";
    const int made = ::mkostemp(temp.data(), O_CLOEXEC);
    int fd = base::above_standard_fds(made);
    if (fd < 0) {
        *failed = errno;
        // made tells whether the file exists even though no usable descriptor came of it; then it
        // has to be removed.
        if (made >= 0)
            ::unlink(temp.c_str());
        *error = printable(path) + ": cannot make a new card in its folder: " + error_text(*failed);
        return false;
    }
    int write_errno = 0;
    if (::fchmod(fd, 0600) != 0)
        write_errno = errno;
    // posix_fallocate returns its error instead of setting errno. Taking the room first makes a
    // full disk show up before any writing.
    if (write_errno == 0)
        write_errno = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    if (write_errno == EOPNOTSUPP || write_errno == EINVAL)
        write_errno = 0; // a file system without it: the writes below still say
    // Cleared so that a failed write which sets no errno is seen as such, and EIO is reported for
    // it.
    errno = 0;
    if (write_errno == 0 && !base::write_all(fd, bytes.data(), bytes.size()))
        write_errno = errno != 0 ? errno : EIO;
    // Closed after a failed write too, but its error counts just when there was none before.
    if (::close(fd) != 0 && write_errno == 0)
        write_errno = errno;
    if (write_errno != 0) {
        ::unlink(temp.c_str());
        *failed = write_errno;
        *error = printable(path) + ": cannot write: " + error_text(write_errno);
        return false;
    }
    if (replace) {
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            // Saved first, since the unlink may change errno.
            const int rename_errno = errno;
            ::unlink(temp.c_str());
            *failed = rename_errno;
            *error = printable(path) + ": cannot replace: " + error_text(rename_errno);
            return false;
        }
        return true;
    }
    // link does not replace a file. If a card is already at the path, that counts as success and
    // the card there stays as it is.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (!linked) {
        *failed = link_errno;
        *error = printable(path) + ": cannot create: " + error_text(link_errno);
        return false;
    }
    return true;
}

// Appends to both vectors as it goes, so after false they may hold the first part of a table and
// should be thrown away.
bool read_element_table(int fd, const Header& h, std::vector<Element>& elements,
                        std::vector<uint32_t>& first_slot) {
    const uint64_t laws_at = h.items_at + uint64_t{h.items} * sizeof(ItemName);
    // The counts come from the file and are bounded first, which keeps the tables below small. The
    // offsets must then be the very ones card_bytes() would work out for these counts.
    if (h.elements > kMaxElements || h.items > kMaxItems || h.slots > kMaxValueSlots ||
        h.db_laws > kMaxElements * kMaxDbParts || h.descriptors_at != sizeof(Header) ||
        h.items_at != h.descriptors_at + uint64_t{h.elements} * sizeof(Descriptor) ||
        h.live_at != laws_at + uint64_t{h.db_laws} * sizeof(DbLawRecord) ||
        h.journal_at != h.live_at + sizeof(Counters) + uint64_t{h.slots} * sizeof(uint64_t) ||
        h.size != h.journal_at + kJournalCapacity * sizeof(JournalSlot))
        return false;
    std::vector<Descriptor> table(h.elements);
    std::vector<ItemName> names(h.items);
    std::vector<DbLawRecord> laws(h.db_laws);
    if (!read_exact(fd, table.data(), table.size() * sizeof(Descriptor), h.descriptors_at) ||
        !read_exact(fd, names.data(), names.size() * sizeof(ItemName), h.items_at) ||
        !read_exact(fd, laws.data(), laws.size() * sizeof(DbLawRecord), laws_at))
        return false;
    uint32_t item = 0, slot = 0, law = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Descriptor& d = table[i];
        // A zero in the last byte of the name lets it be read as a C string. The first_ places
        // must carry on from the element before, so no two elements share items, slots or laws;
        // the subtractions cannot wrap, as item and law do not pass their totals.
        if (d.name[kMaxNameLength] != '\0' || d.kind > 2 || d.channels < 1 ||
            d.channels > kMaxChannels || d.min > d.max || d.first_item != item ||
            d.first_slot != slot || d.items > h.items - item || d.first_db != law ||
            d.db_laws > h.db_laws - law || d.db_ranged > 1)
            return false;
        Element e;
        // The file keeps no numid: elements are numbered from 1 by their place in the table.
        e.numid = static_cast<uint32_t>(i + 1);
        e.name = d.name;
        e.index = d.index;
        e.kind = static_cast<ElementKind>(d.kind);
        e.channels = d.channels;
        e.min = d.min;
        e.max = d.max;
        e.step = d.step;
        for (uint32_t n = 0; n < d.items; ++n) {
            if (names[item + n][kMaxItemLength] != '\0')
                return false;
            e.items.emplace_back(names[item + n]);
        }
        // Items and the enumerated kind go together: either one without the other is refused.
        if ((e.kind == ElementKind::Enumerated) != (d.items > 0))
            return false;
        e.db.ranged = d.db_ranged != 0;
        for (uint32_t n = 0; n < d.db_laws; ++n) {
            const DbLawRecord& r = laws[law + n];
            if (r.mute > 1 || r.reserved != 0)
                return false;
            e.db.parts.push_back({r.raw_min, r.raw_max, static_cast<DbLaw>(r.law), r.min, r.max,
                                  r.step, r.mute != 0});
        }
        if ((d.db_ranged && d.db_laws == 0) || (d.db_laws > 0 && e.kind != ElementKind::Integer) ||
            !db_scale_problem(e.db).empty())
            return false;
        law += d.db_laws;
        item += d.items;
        slot += static_cast<uint32_t>(d.channels);
        elements.push_back(std::move(e));
        first_slot.push_back(d.first_slot);
    }
    // Items, slots or laws that belong to no element make the table wrong. The slots are checked
    // against their total here alone.
    return item == h.items && slot == h.slots && law == h.db_laws;
}

} // namespace sim_file
} // namespace tonewell::driver
