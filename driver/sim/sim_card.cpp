// The simulated card's shared file.
//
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
// that have the old one open, a card that went away (still_at_path).
//
// Every change is made under an exclusive flock() on the file, so a value change and
// its journal entry land together and the journal's order is the order in which values
// changed.  flock is released by the kernel when a process dies, so a crash never
// leaves the card locked.  The file is read and written with pread/pwrite, not mapped:
// a file cut short by another program then gives short reads, which the card reports as
// a device gone, where a mapping would kill every user with SIGBUS.
//
// A read takes no lock: one pread of the counters and the element's slots.  A slot holds
// the 32-bit value and its complement, written together by one pwrite of an aligned
// 8-byte word by the single writer that holds the lock.  The kernel moves such a word
// between the page cache and our buffer as one word, so a read sees it before or after
// a write; should it ever copy in two halves, or byte by byte in address order, a read
// racing a write gets halves of different writes, whose complements do not match.  Such
// a read is tried again a few times and then made under a shared lock, which no writer
// holds at the same time.  So a value is never torn, whatever its width or sign.
//
// A file of the wrong size or magic is refused, never reset: it may be someone's data.
// So is a card of another version (TWLSIM02 had no dB laws): the program that made it
// may still have it open, and it lives in the runtime folder, so removing it (or a new
// login) starts a new card.

#include "driver/sim/sim_card.h"

#include "base/files.h"
#include "base/text.h"
#include "driver/mapping/default_card.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {

using base::fits32;
using base::folder_of;
using base::printable;
namespace {

constexpr char kMagic[8] = {'T', 'W', 'L', 'S', 'I', 'M', '0', '3'};
constexpr char kOldMagic[7] = {'T', 'W', 'L', 'S', 'I', 'M', '0'};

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
constexpr int32_t kGone = -ENODEV;
// Tries of an unlocked read before it takes the shared lock.
constexpr int kUnlockedTries = 4;

constexpr int32_t clamp32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

std::string err(int e) {
    return std::strerror(e);
}

// flock() excludes other open files of the card, so other processes; the mutex
// excludes other threads that share this one.
class FileLock {
  public:
    FileLock(std::mutex& mutex, int fd, int op) : guard_(mutex), fd_(fd) {
        while (::flock(fd_, op) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    std::lock_guard<std::mutex> guard_;
    int fd_;
};

// Whether an errno is something that may pass: a full disk, a short-lived lack of
// memory or descriptors.  Anything else a retry meets again.
bool passing(int e) {
    return e == ENOSPC || e == EDQUOT || e == EIO || e == ENOMEM || e == EMFILE || e == ENFILE ||
           e == EAGAIN || e == EINTR || e == EBUSY;
}

// The folder must be ours and a real folder.  The default place (`ours`) is made
// 0700 when missing and `create`; a missing one is not there yet, which may pass.  A
// folder named by TONEWELL_SIM_CARD must exist.  A refusal says how to mend it.
bool prepare_folder(const std::string& folder, bool ours, bool create, std::string* error,
                    bool& lasting) {
    lasting = true;
    if (ours && create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        lasting = errno != ENOENT && !passing(errno);
        *error = printable(folder) + ": cannot create folder: " + err(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        const int e = errno;
        lasting = !passing(e) && !(ours && e == ENOENT);
        *error = printable(folder) + ": " + err(e);
        if (!ours && e == ENOENT)
            *error += "; TONEWELL_SIM_CARD names a card in a folder that does not exist";
        return false;
    }
    const char* mend = ours ? "; set XDG_RUNTIME_DIR to a folder of your own, or remove this one"
                            : "; choose another path for TONEWELL_SIM_CARD";
    if (S_ISLNK(st.st_mode)) {
        *error = printable(folder) + ": is a symbolic link; refusing to use it" + mend;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = printable(folder) + ": not a folder" + mend;
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *error = printable(folder) + ": belongs to another user; refusing to use it" + mend;
        return false;
    }
    return true;
}

} // namespace

std::string card_row_problem(const CardRow& row) {
    const Element& e = row.element;
    if (e.name.size() > kMaxNameLength)
        return "name longer than " + std::to_string(kMaxNameLength) + " bytes";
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

namespace {

// The bytes of a fresh card of these rows, or empty and a reason.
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
    h.items_at = h.descriptors_at + rows.size() * sizeof(Descriptor);
    const uint64_t laws_at = h.items_at + items * sizeof(ItemName);
    h.live_at = laws_at + laws * sizeof(DbLawRecord);
    h.journal_at = h.live_at + sizeof(Counters) + slots * sizeof(uint64_t);
    h.size = h.journal_at + kJournalCapacity * sizeof(JournalSlot);

    std::vector<char> bytes(h.size, '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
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

// Writes the card next to the target, then renames it over the target (replace) or
// links it into place, where losing the race to another process is fine.  The
// temporary file's name has a fixed length, so a card may have any name the folder
// takes.  Its room is taken before anything is written, so a full disk fails here
// and not later, when the kernel writes the pages back.  *failed is the errno of a
// failure that is no bad row.
bool write_card_file(const std::string& path, std::span<const CardRow> rows, bool replace,
                     std::string* error, int* failed = nullptr) {
    int scratch = 0;
    if (!failed)
        failed = &scratch;
    *failed = 0;
    const std::vector<char> bytes = card_bytes(rows, error);
    if (bytes.empty()) {
        *error = printable(path) + ": " + *error;
        return false;
    }
    std::string temp = folder_of(path) + "/.tonewell-card.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *failed = errno;
        *error = printable(path) + ": cannot make a new card in its folder: " + err(errno);
        return false;
    }
    int write_errno = 0;
    if (::fchmod(fd, 0600) != 0)
        write_errno = errno;
    if (write_errno == 0)
        write_errno = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    if (write_errno == EOPNOTSUPP || write_errno == EINVAL)
        write_errno = 0; // a file system without it: the writes below still say
    errno = 0;
    if (write_errno == 0 && !base::write_all(fd, bytes.data(), bytes.size()))
        write_errno = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && write_errno == 0)
        write_errno = errno;
    if (write_errno != 0) {
        ::unlink(temp.c_str());
        *failed = write_errno;
        *error = printable(path) + ": cannot write: " + err(write_errno);
        return false;
    }
    if (replace) {
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const int rename_errno = errno;
            ::unlink(temp.c_str());
            *failed = rename_errno;
            *error = printable(path) + ": cannot replace: " + err(rename_errno);
            return false;
        }
        return true;
    }
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (!linked) {
        *failed = link_errno;
        *error = printable(path) + ": cannot create: " + err(link_errno);
        return false;
    }
    return true;
}

bool read_exact(int fd, void* out, std::size_t size, uint64_t offset) {
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

} // namespace

struct SimCard::Impl {
    std::string path;
    int fd = -1;
    bool read_only = false;
    dev_t dev = 0;
    ino_t ino = 0;
    Header header{};
    std::vector<Element> elements;
    std::vector<uint32_t> first_slot;
    mutable std::mutex mutex;

    ~Impl() {
        if (fd >= 0)
            ::close(fd);
    }

    uint64_t counters_at() const { return header.live_at; }
    uint64_t slot_at(std::size_t at, int32_t channel) const {
        return header.live_at + sizeof(Counters) +
               (first_slot[at] + static_cast<uint64_t>(channel)) * sizeof(uint64_t);
    }
    uint64_t journal_at(uint64_t seq) const {
        return header.journal_at + (seq % kJournalCapacity) * sizeof(JournalSlot);
    }

    // A change is made only to a whole card: a write past the end of a file cut short
    // would grow it back into something that is not a card.
    bool intact() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == header.size;
    }

    template <class T> bool read(uint64_t offset, T& out) const {
        return read_exact(fd, &out, sizeof out, offset);
    }
    template <class T> bool write(uint64_t offset, const T& value) const {
        return ::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(sizeof value);
    }

    // The element table, checked: a damaged one must not lead reads astray.
    bool load_elements() {
        const Header& h = header;
        const uint64_t laws_at = h.items_at + uint64_t{h.items} * sizeof(ItemName);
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
            if (d.name[kMaxNameLength] != '\0' || d.kind > 2 || d.channels < 1 ||
                d.channels > kMaxChannels || d.min > d.max || d.first_item != item ||
                d.first_slot != slot || d.items > h.items - item || d.first_db != law ||
                d.db_laws > h.db_laws - law || d.db_ranged > 1)
                return false;
            Element e;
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
            if ((d.db_ranged && d.db_laws == 0) ||
                (d.db_laws > 0 && e.kind != ElementKind::Integer) ||
                !db_scale_problem(e.db).empty())
                return false;
            law += d.db_laws;
            item += d.items;
            slot += static_cast<uint32_t>(d.channels);
            elements.push_back(std::move(e));
            first_slot.push_back(d.first_slot);
        }
        return item == h.items && slot == h.slots && law == h.db_laws;
    }

    // A pending read fault, taken under the lock: -EIO when this read is the one that
    // fails, 0 when another took the last one first.  Opened ReadOnly, the card takes it
    // through a writable open of the same file; when the user may not write the card
    // the read fails all the same and the fault stays for a writer.
    int take_read_fault() {
        int writer = fd;
        if (read_only) {
            writer = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            if (writer >= 0 &&
                (::fstat(writer, &st) != 0 || st.st_dev != dev || st.st_ino != ino)) {
                ::close(writer);
                writer = -1;
            }
            if (writer < 0)
                return -EIO;
        }
        int result = kGone;
        {
            FileLock lock(mutex, fd, LOCK_EX);
            Counters c{};
            if (!read(counters_at(), c))
                result = kGone;
            else if (c.fail_reads <= 0)
                result = 0;
            else {
                --c.fail_reads;
                result = ::pwrite(writer, &c, sizeof c, static_cast<off_t>(counters_at())) ==
                                 static_cast<ssize_t>(sizeof c)
                             ? -EIO
                             : kGone;
            }
        }
        if (writer != fd)
            ::close(writer);
        return result;
    }

    int append_journal(Counters& c, int32_t numid, int32_t channel, int32_t value, int32_t result) {
        const JournalSlot slot{c.next_seq, numid, channel, value, result};
        if (!write(journal_at(c.next_seq), slot))
            return kGone;
        ++c.next_seq;
        return 0;
    }

    // Under the exclusive lock: the fault, the range, the slots, the journal.  values
    // are channels first .. first + size - 1, and bit i of journaled journals
    // values[i]; a bad target (no element, no such channel) is refused and journaled
    // all the same.
    int change(int32_t numid, int32_t first, std::span<const int64_t> values, uint64_t journaled) {
        if (read_only)
            return -EBADF;
        const std::size_t at = static_cast<std::size_t>(numid) - 1;
        const bool target = numid >= 1 && at < elements.size() && first >= 0 &&
                            first + static_cast<int64_t>(values.size()) <= elements[at].channels;
        FileLock lock(mutex, fd, LOCK_EX);
        Counters c{};
        if (!intact() || !read(counters_at(), c))
            return kGone;
        int result = 0;
        if (c.fail_writes > 0) {
            --c.fail_writes;
            result = -EIO;
        } else if (!target) {
            result = -EINVAL;
        } else {
            const Element& e = elements[at];
            uint64_t slots[kMaxChannels];
            for (std::size_t ch = 0; ch < values.size(); ++ch) {
                if (values[ch] < e.min || values[ch] > e.max)
                    result = -EINVAL;
                slots[ch] = encode(clamp32(values[ch]));
            }
            const std::size_t bytes = values.size() * sizeof(uint64_t);
            if (result == 0 && ::pwrite(fd, slots, bytes, static_cast<off_t>(slot_at(at, first))) !=
                                   static_cast<ssize_t>(bytes))
                return kGone;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i >= 64 || !(journaled >> i & 1))
                continue;
            const int32_t ch = first + static_cast<int32_t>(i);
            if (append_journal(c, numid, ch, clamp32(values[i]), result) != 0)
                return kGone;
        }
        return write(counters_at(), c) ? result : kGone;
    }

    int set_counter(std::size_t field, int32_t value) {
        if (read_only)
            return -EBADF;
        FileLock lock(mutex, fd, LOCK_EX);
        if (!intact() || !write(counters_at() + field, value))
            return kGone;
        return 0;
    }
};

std::string sim_card_path() {
    if (const char* p = std::getenv("TONEWELL_SIM_CARD"); p && *p)
        return p;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        return std::string(run) + "/tonewell/sim-card";
    return "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card";
}

std::unique_ptr<SimCard> SimCard::open(std::string* error, Missing missing, Access access,
                                       bool* lasting) {
    std::string scratch;
    if (!error)
        error = &scratch;
    bool scratch_lasting = false;
    if (!lasting)
        lasting = &scratch_lasting;
    const char* named = std::getenv("TONEWELL_SIM_CARD");
    const bool ours = !(named && *named);
    const std::string path = sim_card_path();
    if (!prepare_folder(folder_of(path), ours, missing == Missing::Create, error, *lasting))
        return nullptr;
    return open_at(path, error, missing, access, lasting, ours);
}

std::unique_ptr<SimCard> SimCard::open_path(const std::string& path, std::string* error,
                                            Missing missing, Access access, bool* lasting) {
    return open_at(path, error, missing, access, lasting, false);
}

// A file at the default place (`ours`) that is no card may be removed: only Tonewell
// puts files there.  One at a path the user named may be anything of theirs.
std::unique_ptr<SimCard> SimCard::open_at(const std::string& path, std::string* error,
                                          Missing missing, Access access, bool* lasting,
                                          bool ours) {
    std::string scratch;
    if (!error)
        error = &scratch;
    bool scratch_lasting = false;
    if (!lasting)
        lasting = &scratch_lasting;
    *lasting = true;
    const std::string where = printable(path);
    const std::string not_a_card =
        ours ? "; remove it to start a new card" : "; choose another path";
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->read_only = access == Access::ReadOnly;
    const int mode = impl->read_only ? O_RDONLY : O_RDWR;
    for (int attempt = 0; impl->fd < 0; ++attempt) {
        impl->fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (impl->fd >= 0)
            break;
        const int e = errno;
        if (e == ELOOP) {
            *error = where + ": is a symbolic link; refusing to use it";
            return nullptr;
        }
        if (e != ENOENT || attempt > 0 || missing == Missing::Fail) {
            *error = where + ": " + err(e);
            *lasting = e != ENOENT && !passing(e);
            return nullptr;
        }
        const auto rows = default_card_rows();
        int failed = 0;
        if (!write_card_file(path, rows, false, error, &failed)) {
            *lasting = !passing(failed);
            return nullptr;
        }
    }
    struct stat st {};
    if (::fstat(impl->fd, &st) != 0) {
        *error = where + ": " + err(errno);
        *lasting = false;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = where + ": not a regular file" + not_a_card;
        return nullptr;
    }
    if (st.st_uid != ::getuid()) {
        *error = where + ": belongs to another user; refusing to use it";
        return nullptr;
    }
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
    Header& h = impl->header;
    const std::string size = "wrong size " + std::to_string(st.st_size) + " bytes";
    if (st.st_size < static_cast<off_t>(sizeof(Header)) || !impl->read(0, h) ||
        (std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
         h.size != static_cast<uint64_t>(st.st_size))) {
        *error = where + ": is not a simulated card (" + size + ")" + not_a_card;
        return nullptr;
    }
    if (std::memcmp(h.magic, kOldMagic, sizeof kOldMagic) == 0 &&
        std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        *error = where + ": a simulated card of another Tonewell version (bad magic); remove it "
                         "to start a new card";
        return nullptr;
    }
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        *error = where + ": is not a simulated card (bad magic)" + not_a_card;
        return nullptr;
    }
    if (!impl->load_elements()) {
        *error = where + ": not a simulated card (damaged element table); remove it to start a "
                         "new card";
        return nullptr;
    }
    return std::unique_ptr<SimCard>(new SimCard(std::move(impl)));
}

bool SimCard::create(const std::string& path, std::span<const CardRow> rows, std::string* error) {
    std::string scratch;
    return write_card_file(path, rows, true, error ? error : &scratch);
}

SimCard::SimCard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimCard::~SimCard() = default;

const std::string& SimCard::path() const {
    return impl_->path;
}

const std::vector<Element>& SimCard::elements() const {
    return impl_->elements;
}

bool SimCard::still_at_path() const {
    struct stat st {};
    return ::lstat(impl_->path.c_str(), &st) == 0 && st.st_dev == impl_->dev &&
           st.st_ino == impl_->ino;
}

int SimCard::read(std::size_t at, std::span<int64_t> values) {
    Impl& im = *impl_;
    if (at >= im.elements.size() ||
        values.size() < static_cast<std::size_t>(im.elements[at].channels))
        return -EINVAL;
    const auto channels = static_cast<std::size_t>(im.elements[at].channels);
    // The counters and every slot up to the element's last, in one read.  The buffer
    // covers the default card and most real ones; a longer read goes to the heap.
    constexpr std::size_t kWords = 256;
    const std::size_t words = sizeof(Counters) / sizeof(uint64_t) + im.first_slot[at] + channels;
    uint64_t small[kWords];
    std::vector<uint64_t> large;
    uint64_t* buffer = small;
    if (words > kWords) {
        large.resize(words);
        buffer = large.data();
    }
    const uint64_t* slots = buffer + sizeof(Counters) / sizeof(uint64_t) + im.first_slot[at];
    const auto decoded = [&] {
        for (std::size_t ch = 0; ch < channels; ++ch)
            if (!decode(slots[ch], values[ch]))
                return false;
        return true;
    };
    for (int attempt = 0; attempt < kUnlockedTries; ++attempt) {
        if (!read_exact(im.fd, buffer, words * sizeof(uint64_t), im.counters_at()))
            return kGone;
        Counters c;
        std::memcpy(&c, buffer, sizeof c);
        if (c.fail_reads > 0) {
            if (const int r = im.take_read_fault(); r != 0)
                return r;
            continue;
        }
        if (decoded())
            return 0;
    }
    FileLock lock(im.mutex, im.fd, LOCK_SH);
    if (!read_exact(im.fd, buffer, words * sizeof(uint64_t), im.counters_at()))
        return kGone;
    return decoded() ? 0 : -EIO;
}

int SimCard::write(std::size_t at, std::span<const int64_t> values, uint64_t changed) {
    Impl& im = *impl_;
    if (at >= im.elements.size() ||
        values.size() < static_cast<std::size_t>(im.elements[at].channels))
        return -EINVAL;
    return im.change(static_cast<int32_t>(at + 1), 0, values.first(im.elements[at].channels),
                     changed);
}

int32_t SimCard::get(int32_t numid, int32_t channel) {
    const auto at = static_cast<std::size_t>(numid) - 1;
    if (numid < 1 || at >= impl_->elements.size() || channel < 0 ||
        channel >= impl_->elements[at].channels)
        return -EINVAL;
    int64_t values[kMaxChannels];
    if (const int r = read(at, values); r < 0)
        return r;
    return static_cast<int32_t>(values[channel]);
}

int32_t SimCard::put(int32_t numid, int32_t value, int32_t channel) {
    const int64_t v = value;
    return impl_->change(numid, channel, std::span<const int64_t>(&v, 1), 1);
}

int32_t SimCard::cards() const {
    Counters c{};
    return impl_->read(impl_->counters_at(), c) ? c.cards : 0;
}

int SimCard::set_cards(int32_t count) {
    return impl_->set_counter(offsetof(Counters, cards), count);
}

int SimCard::fail_writes(int32_t count) {
    return impl_->set_counter(offsetof(Counters, fail_writes), count);
}

int SimCard::fail_reads(int32_t count) {
    return impl_->set_counter(offsetof(Counters, fail_reads), count);
}

bool SimCard::reset(std::string* error) {
    const auto rows = default_card_rows();
    return reset_to(rows, error);
}

bool SimCard::reset_to(std::span<const CardRow> rows, std::string* error) {
    std::string scratch;
    if (!error)
        error = &scratch;
    if (!create(impl_->path, rows, error))
        return false;
    const Access access = impl_->read_only ? Access::ReadOnly : Access::ReadWrite;
    if (auto fresh = open_path(impl_->path, error, Missing::Fail, access))
        impl_ = std::move(fresh->impl_);
    return true;
}

int SimCard::clear_journal() {
    Impl& im = *impl_;
    if (im.read_only)
        return -EBADF;
    FileLock lock(im.mutex, im.fd, LOCK_EX);
    Counters c{};
    if (!im.intact() || !im.read(im.counters_at(), c))
        return kGone;
    const std::vector<JournalSlot> empty(kJournalCapacity);
    const auto bytes = static_cast<ssize_t>(empty.size() * sizeof(JournalSlot));
    if (::pwrite(im.fd, empty.data(), static_cast<std::size_t>(bytes),
                 static_cast<off_t>(im.header.journal_at)) != bytes)
        return kGone;
    c.next_seq = 1;
    return im.write(im.counters_at(), c) ? 0 : kGone;
}

std::vector<JournalEntry> SimCard::journal() const {
    std::vector<JournalEntry> out;
    read_journal(out);
    return out;
}

int SimCard::read_journal(std::vector<JournalEntry>& out) const {
    const Impl& im = *impl_;
    out.clear();
    FileLock lock(im.mutex, im.fd, LOCK_SH);
    Counters c{};
    std::vector<JournalSlot> slots(kJournalCapacity);
    if (!im.intact() || !im.read(im.counters_at(), c) ||
        !read_exact(im.fd, slots.data(), slots.size() * sizeof(JournalSlot), im.header.journal_at))
        return kGone;
    const uint64_t next = c.next_seq;
    const uint64_t first = next > kJournalCapacity ? next - kJournalCapacity : 1;
    for (uint64_t seq = first; seq < next; ++seq) {
        const JournalSlot& slot = slots[seq % kJournalCapacity];
        if (slot.seq == seq)
            out.push_back({seq, slot.numid, slot.channel, slot.value, slot.result});
    }
    return 0;
}

} // namespace tonewell::driver
