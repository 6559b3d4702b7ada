// The simulated card's shared file.
//
//   header       magic "TWLSIM02", the file's size, counts and the offsets below
//   descriptors  one an element: name (44 bytes, as ALSA's), index, kind, channels,
//                range, its items and value slots
//   items        the enumerated items' names, 64 bytes each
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

#include "driver/sim/sim_card.h"

#include "driver/mapping/default_card.h"
#include "driver/util.h"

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
namespace {

constexpr char kMagic[8] = {'T', 'W', 'L', 'S', 'I', 'M', '0', '2'};
constexpr char kOldMagic[7] = {'T', 'W', 'L', 'S', 'I', 'M', '0'};

struct Header {
    char magic[8];
    uint64_t size;
    uint32_t elements;
    uint32_t items;
    uint32_t slots;
    uint32_t reserved;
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
};
static_assert(sizeof(Descriptor) == 80);

using ItemName = char[kMaxItemLength + 1];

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

// The folder must be ours and a real folder; created 0700 when missing.
bool prepare_folder(const std::string& folder, bool create, std::string* error) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = folder + ": cannot create folder: " + err(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        *error = folder + ": " + err(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *error = folder + ": is a symbolic link; refusing to use it";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = folder + ": not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *error = folder + ": belongs to another user; refusing to use it";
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
    std::size_t items = 0, slots = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::string why = card_row_problem(rows[i]); !why.empty()) {
            *error = "element " + std::to_string(i + 1) + " '" + rows[i].element.name + "': " + why;
            return {};
        }
        items += rows[i].element.items.size();
        slots += static_cast<std::size_t>(rows[i].element.channels);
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
    h.descriptors_at = sizeof(Header);
    h.items_at = h.descriptors_at + rows.size() * sizeof(Descriptor);
    h.live_at = h.items_at + items * sizeof(ItemName);
    h.journal_at = h.live_at + sizeof(Counters) + slots * sizeof(uint64_t);
    h.size = h.journal_at + kJournalCapacity * sizeof(JournalSlot);

    std::vector<char> bytes(h.size, '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    uint32_t item = 0, slot = 0;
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
        std::memcpy(bytes.data() + h.descriptors_at + i * sizeof d, &d, sizeof d);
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
// links it into place, where losing the race to another process is fine.
bool write_card_file(const std::string& path, std::span<const CardRow> rows, bool replace,
                     std::string* error) {
    const std::vector<char> bytes = card_bytes(rows, error);
    if (bytes.empty()) {
        *error = path + ": " + *error;
        return false;
    }
    std::string temp = path + ".new.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot create: " + err(errno);
        return false;
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    const int write_errno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        *error = path + ": cannot write: " + err(write_errno);
        return false;
    }
    if (replace) {
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const int rename_errno = errno;
            ::unlink(temp.c_str());
            *error = path + ": cannot replace: " + err(rename_errno);
            return false;
        }
        return true;
    }
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (!linked) {
        *error = path + ": cannot create: " + err(link_errno);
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
        if (h.elements > kMaxElements || h.items > kMaxItems || h.slots > kMaxValueSlots ||
            h.descriptors_at != sizeof(Header) ||
            h.items_at != h.descriptors_at + uint64_t{h.elements} * sizeof(Descriptor) ||
            h.live_at != h.items_at + uint64_t{h.items} * sizeof(ItemName) ||
            h.journal_at != h.live_at + sizeof(Counters) + uint64_t{h.slots} * sizeof(uint64_t) ||
            h.size != h.journal_at + kJournalCapacity * sizeof(JournalSlot))
            return false;
        std::vector<Descriptor> table(h.elements);
        std::vector<ItemName> names(h.items);
        if (!read_exact(fd, table.data(), table.size() * sizeof(Descriptor), h.descriptors_at) ||
            !read_exact(fd, names.data(), names.size() * sizeof(ItemName), h.items_at))
            return false;
        uint32_t item = 0, slot = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Descriptor& d = table[i];
            if (d.name[kMaxNameLength] != '\0' || d.kind > 2 || d.channels < 1 ||
                d.channels > kMaxChannels || d.min > d.max || d.first_item != item ||
                d.first_slot != slot || d.items > h.items - item)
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
            item += d.items;
            slot += static_cast<uint32_t>(d.channels);
            elements.push_back(std::move(e));
            first_slot.push_back(d.first_slot);
        }
        return item == h.items && slot == h.slots;
    }

    // A pending read fault, taken under the lock: -EIO when this read is the one that
    // fails, 0 when another took the last one first.
    int take_read_fault() {
        FileLock lock(mutex, fd, LOCK_EX);
        Counters c{};
        if (!read(counters_at(), c))
            return kGone;
        if (c.fail_reads <= 0)
            return 0;
        --c.fail_reads;
        return write(counters_at(), c) ? -EIO : kGone;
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

    void set_counter(std::size_t field, int32_t value) {
        FileLock lock(mutex, fd, LOCK_EX);
        if (intact())
            write(counters_at() + field, value);
    }
};

std::string sim_card_path() {
    if (const char* p = std::getenv("TONEWELL_SIM_CARD"); p && *p)
        return p;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/tonewell/sim-card";
    return "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card";
}

std::unique_ptr<SimCard> SimCard::open(std::string* error, Missing missing) {
    std::string scratch;
    if (!error)
        error = &scratch;
    const bool explicit_path =
        std::getenv("TONEWELL_SIM_CARD") && *std::getenv("TONEWELL_SIM_CARD");
    const std::string path = sim_card_path();
    // The default folders are ours to make; a folder named by the user must exist.
    if (!prepare_folder(folder_of(path), !explicit_path && missing == Missing::Create, error))
        return nullptr;
    return open_path(path, error, missing);
}

std::unique_ptr<SimCard> SimCard::open_path(const std::string& path, std::string* error,
                                            Missing missing) {
    std::string scratch;
    if (!error)
        error = &scratch;
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    for (int attempt = 0; impl->fd < 0; ++attempt) {
        impl->fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (impl->fd >= 0)
            break;
        if (errno == ELOOP) {
            *error = path + ": is a symbolic link; refusing to use it";
            return nullptr;
        }
        if (errno != ENOENT || attempt > 0 || missing == Missing::Fail) {
            *error = path + ": " + err(errno);
            return nullptr;
        }
        const auto rows = default_card_rows();
        if (!write_card_file(path, rows, false, error))
            return nullptr;
    }
    struct stat st {};
    if (::fstat(impl->fd, &st) != 0) {
        *error = path + ": " + err(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return nullptr;
    }
    if (st.st_uid != ::getuid()) {
        *error = path + ": belongs to another user; refusing to use it";
        return nullptr;
    }
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
    Header& h = impl->header;
    if (st.st_size < static_cast<off_t>(sizeof(Header)) || !impl->read(0, h)) {
        *error = path + ": not a simulated card (wrong size " + std::to_string(st.st_size) +
                 "); remove it to start a new card";
        return nullptr;
    }
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        *error = path +
                 (std::memcmp(h.magic, kOldMagic, sizeof kOldMagic) == 0
                      ? ": a simulated card of another Tonewell version (bad magic); "
                      : ": not a simulated card (bad magic); ") +
                 "remove it to start a new card";
        return nullptr;
    }
    if (h.size != static_cast<uint64_t>(st.st_size)) {
        *error = path + ": not a simulated card (wrong size " + std::to_string(st.st_size) +
                 "); remove it to start a new card";
        return nullptr;
    }
    if (!impl->load_elements()) {
        *error = path + ": not a simulated card (damaged element table); remove it to start a "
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

void SimCard::set_cards(int32_t count) {
    impl_->set_counter(offsetof(Counters, cards), count);
}

void SimCard::fail_writes(int32_t count) {
    impl_->set_counter(offsetof(Counters, fail_writes), count);
}

void SimCard::fail_reads(int32_t count) {
    impl_->set_counter(offsetof(Counters, fail_reads), count);
}

void SimCard::reset() {
    const auto rows = default_card_rows();
    reset_to(rows, nullptr);
}

bool SimCard::reset_to(std::span<const CardRow> rows, std::string* error) {
    std::string scratch;
    if (!error)
        error = &scratch;
    if (!create(impl_->path, rows, error))
        return false;
    if (auto fresh = open_path(impl_->path, error, Missing::Fail))
        impl_ = std::move(fresh->impl_);
    return true;
}

void SimCard::clear_journal() {
    Impl& im = *impl_;
    FileLock lock(im.mutex, im.fd, LOCK_EX);
    Counters c{};
    if (!im.intact() || !im.read(im.counters_at(), c))
        return;
    const std::vector<JournalSlot> empty(kJournalCapacity);
    if (::pwrite(im.fd, empty.data(), empty.size() * sizeof(JournalSlot),
                 static_cast<off_t>(im.header.journal_at)) < 0)
        return;
    c.next_seq = 1;
    im.write(im.counters_at(), c);
}

std::vector<JournalEntry> SimCard::journal() const {
    const Impl& im = *impl_;
    FileLock lock(im.mutex, im.fd, LOCK_SH);
    Counters c{};
    std::vector<JournalSlot> slots(kJournalCapacity);
    std::vector<JournalEntry> out;
    if (!im.read(im.counters_at(), c) ||
        !read_exact(im.fd, slots.data(), slots.size() * sizeof(JournalSlot), im.header.journal_at))
        return out;
    const uint64_t next = c.next_seq;
    const uint64_t first = next > kJournalCapacity ? next - kJournalCapacity : 1;
    for (uint64_t seq = first; seq < next; ++seq) {
        const JournalSlot& slot = slots[seq % kJournalCapacity];
        if (slot.seq == seq)
            out.push_back({seq, slot.numid, slot.channel, slot.value, slot.result});
    }
    return out;
}

} // namespace tonewell::driver
