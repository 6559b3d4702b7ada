// The live simulated card: values, faults and the journal in the card's shared file
// (card_layout.h has its bytes, card_place.h where it may live and who may open it).
//
// Every change is made under an exclusive flock() on the file, so a value change and
// its journal entry land together and the journal's order is the order in which values
// changed.  flock is released by the kernel when a process dies, so a crash never
// leaves the card locked.  The file is read and written with pread/pwrite, not mapped:
// a file cut short by another program then gives short reads, which the card reports as
// a device gone, where a mapping would kill every user with SIGBUS.
//
// A read takes no lock: one pread of the counters and the slots up to the element's last
// (a batch of elements reads up to the last of theirs, in one pread).  A slot holds
// the 32-bit value and its complement, written together by one pwrite of an aligned
// 8-byte word by the single writer that holds the lock.  The kernel moves such a word
// between the page cache and our buffer as one word, so a read sees it before or after
// a write; should it ever copy in two halves, or byte by byte in address order, a read
// racing a write gets halves of different writes, whose complements do not match.  Such
// a read is tried again a few times and then made under a shared lock, which no writer
// holds at the same time.  So a value is never torn, whatever its width or sign.

#include "driver/sim/sim_card.h"

#include "base/standard_fds.h"
#include "base/text.h"
#include "driver/mapping/default_card.h"
#include "driver/sim/card_layout.h"
#include "driver/sim/card_place.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {

using base::printable;
using namespace sim_file;

namespace {

// Tries of an unlocked read before it takes the shared lock.
constexpr int kUnlockedTries = 4;

constexpr int32_t clamp32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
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
    std::vector<char> fixed;                // the file's bytes before the live block, at open
    mutable std::atomic<bool> lost{false}; // whole() found the file no longer this card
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

    // Whether the file is still, whole, the card this object opened: its size, and its
    // header and element table (everything before the live block, which a card never
    // rewrites) byte for byte as they were at the open.  A file cut short, or the same
    // file overwritten with another card (`cp other-card "$TONEWELL_SIM_CARD"` keeps the
    // inode), is not; the card is then lost for good, as a card removed is, and nothing
    // is written into the file again: a write past the end of a file cut short would
    // grow it back, and one at this card's offsets would land inside another card.  Made
    // under the lock before every write, and by still_at_path().
    bool whole() const {
        if (lost.load(std::memory_order_relaxed))
            return false;
        struct stat st {};
        bool same = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == header.size;
        char chunk[4096];
        for (std::size_t at = 0; same && at < fixed.size(); at += sizeof chunk) {
            const std::size_t n = std::min(sizeof chunk, fixed.size() - at);
            same = read_exact(fd, chunk, n, at) && std::memcmp(chunk, fixed.data() + at, n) == 0;
        }
        if (!same)
            lost.store(true, std::memory_order_relaxed);
        return same;
    }

    template <class T> bool read(uint64_t offset, T& out) const {
        return read_exact(fd, &out, sizeof out, offset);
    }
    template <class T> bool write(uint64_t offset, const T& value) const {
        return ::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(sizeof value);
    }

    // A pending read fault, taken under the lock: -EIO when this read is the one that
    // fails, 0 when another took the last one first.  Opened ReadOnly, the card takes it
    // through a writable open of the same file; when the user may not write the card
    // the read fails all the same and the fault stays for a writer.
    int take_read_fault() {
        int writer = fd;
        if (read_only) {
            writer = base::above_standard_fds(
                ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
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
            if (!whole() || !read(counters_at(), c))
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
        if (!whole() || !read(counters_at(), c))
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
        if (!whole() || !write(counters_at() + field, value))
            return kGone;
        return 0;
    }
};

std::unique_ptr<SimCard> SimCard::open_at(const std::string& path, std::string* error,
                                          Missing missing, Access access, bool* lasting,
                                          bool ours) {
    std::string scratch;
    if (!error)
        error = &scratch;
    bool scratch_lasting = false;
    if (!lasting)
        lasting = &scratch_lasting;
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->read_only = access == Access::ReadOnly;
    OpenedCard opened;
    if (!open_card_file(path, impl->read_only, missing, ours, opened, *error, *lasting))
        return nullptr;
    impl->fd = opened.fd.release();
    impl->dev = opened.dev;
    impl->ino = opened.ino;
    impl->header = opened.header;
    impl->fixed.resize(impl->header.live_at);
    if (!read_element_table(impl->fd, impl->header, impl->elements, impl->first_slot) ||
        !read_exact(impl->fd, impl->fixed.data(), impl->fixed.size(), 0)) {
        *error = printable(path) +
                 ": not a simulated card (damaged element table); remove it to start a new card";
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
           st.st_ino == impl_->ino && impl_->whole();
}

int SimCard::read(std::size_t at, std::span<int64_t> values) {
    ElementRead one{at, values, 0};
    read_batch({&one, 1});
    return one.result;
}

// One read of the live block from its start (the counters) to the last slot any of the
// elements needs.  The buffer covers the default card and most real ones; a longer read
// goes to the heap.  A pending read fault fails the first element still to be read, as
// it would fail the first of the same reads made one by one, and the rest are read again.
void SimCard::read_batch(std::span<ElementRead> reads) {
    Impl& im = *impl_;
    constexpr std::size_t kCounterWords = sizeof(Counters) / sizeof(uint64_t);
    std::size_t words = kCounterWords;
    std::size_t left = 0; // reads still to be made
    for (ElementRead& r : reads) {
        r.result = -EINVAL;
        if (r.at >= im.elements.size() ||
            r.values.size() < static_cast<std::size_t>(im.elements[r.at].channels))
            continue;
        words =
            std::max<std::size_t>(words, kCounterWords + im.first_slot[r.at] +
                                             static_cast<std::size_t>(im.elements[r.at].channels));
        r.result = 1;
        ++left;
    }
    constexpr std::size_t kWords = 256;
    uint64_t small[kWords];
    std::vector<uint64_t> large;
    uint64_t* buffer = small;
    if (words > kWords) {
        large.resize(words);
        buffer = large.data();
    }
    const auto decoded = [&](ElementRead& r) {
        const uint64_t* slots = buffer + kCounterWords + im.first_slot[r.at];
        for (int32_t ch = 0; ch < im.elements[r.at].channels; ++ch)
            if (!decode(slots[ch], r.values[static_cast<std::size_t>(ch)]))
                return false;
        return true;
    };
    const auto fill = [&](int result) {
        for (ElementRead& r : reads)
            if (r.result == 1)
                r.result = result;
    };
    const auto all_decoded = [&] {
        for (ElementRead& r : reads)
            if (r.result == 1 && !decoded(r))
                return false;
        return true;
    };
    if (im.lost.load(std::memory_order_relaxed))
        return fill(kGone);
    for (int attempt = 0; left > 0 && attempt < kUnlockedTries; ++attempt) {
        if (!read_exact(im.fd, buffer, words * sizeof(uint64_t), im.counters_at()))
            return fill(kGone);
        Counters c;
        std::memcpy(&c, buffer, sizeof c);
        if (c.fail_reads > 0) {
            const int r = im.take_read_fault();
            if (r == kGone)
                return fill(kGone);
            if (r != 0) {
                std::find_if(reads.begin(), reads.end(), [](const ElementRead& e) {
                    return e.result == 1;
                })->result = r;
                --left;
                attempt = -1; // the next element's reads start again
            }
            continue;
        }
        if (all_decoded())
            return fill(0);
    }
    if (left == 0)
        return;
    FileLock lock(im.mutex, im.fd, LOCK_SH);
    if (!read_exact(im.fd, buffer, words * sizeof(uint64_t), im.counters_at()))
        return fill(kGone);
    for (ElementRead& r : reads)
        if (r.result == 1)
            r.result = decoded(r) ? 0 : -EIO;
}

// The card as the batch holds it: the lock, and the live block from its counters on.
struct SimCard::Batch::Held {
    Held(Impl& im) : lock(im.mutex, im.fd, LOCK_EX) {}
    FileLock lock;
    bool gone = false;
    Counters counters{};
    std::vector<uint64_t> slots;
    std::size_t first_dirty = SIZE_MAX, end_dirty = 0; // slots written, [first, end)
    std::vector<JournalSlot> journal;                  // entries to write, oldest first
    bool counters_dirty = false;
};

SimCard::Batch::Batch(SimCard& card) : card_(card) {
    Impl& im = *card.impl_;
    if (im.read_only)
        return;
    held_ = std::make_unique<Held>(im);
    Held& h = *held_;
    h.slots.resize(im.header.slots);
    h.gone = !im.whole() || !im.read(im.counters_at(), h.counters) ||
             !read_exact(im.fd, h.slots.data(), h.slots.size() * sizeof(uint64_t),
                         im.counters_at() + sizeof(Counters));
}

SimCard::Batch::~Batch() {
    finish();
}

// What the batch changed, in three writes: the slots from the first changed to the last,
// the journal's new entries (a ring: two writes where it wraps), the counters.  The file
// is looked at again first: another program may have cut it short or copied another
// card over it while the batch ran (the lock binds only the card's own users).
int SimCard::Batch::finish() {
    if (!held_)
        return 0;
    const std::unique_ptr<Held> done = std::move(held_);
    Impl& im = *card_.impl_;
    Held& h = *done;
    const bool dirty = h.first_dirty < h.end_dirty || !h.journal.empty() || h.counters_dirty;
    if (h.gone)
        return kGone;
    if (!dirty)
        return 0;
    if (!im.whole())
        return kGone;
    if (h.first_dirty < h.end_dirty) {
        const std::size_t bytes = (h.end_dirty - h.first_dirty) * sizeof(uint64_t);
        const off_t at = static_cast<off_t>(im.counters_at() + sizeof(Counters) +
                                            h.first_dirty * sizeof(uint64_t));
        if (::pwrite(im.fd, h.slots.data() + h.first_dirty, bytes, at) !=
            static_cast<ssize_t>(bytes))
            return kGone;
    }
    const std::size_t from =
        h.journal.size() > kJournalCapacity ? h.journal.size() - kJournalCapacity : 0;
    for (std::size_t i = from; i < h.journal.size();) {
        // A run of entries that sit one after the other in the ring.
        std::size_t end = i + 1;
        while (end < h.journal.size() && h.journal[end].seq % kJournalCapacity != 0)
            ++end;
        const std::size_t bytes = (end - i) * sizeof(JournalSlot);
        if (::pwrite(im.fd, &h.journal[i], bytes,
                     static_cast<off_t>(im.journal_at(h.journal[i].seq))) !=
            static_cast<ssize_t>(bytes))
            return kGone;
        i = end;
    }
    if (h.counters_dirty && !im.write(im.counters_at(), h.counters))
        return kGone;
    return 0;
}

int SimCard::Batch::read(std::size_t at, std::span<int64_t> values) {
    if (!held_)
        return card_.read(at, values);
    const Impl& im = *card_.impl_;
    Held& h = *held_;
    if (at >= im.elements.size() ||
        values.size() < static_cast<std::size_t>(im.elements[at].channels))
        return -EINVAL;
    if (h.gone)
        return kGone;
    if (h.counters.fail_reads > 0) {
        --h.counters.fail_reads;
        h.counters_dirty = true;
        return -EIO;
    }
    // Under the lock no write is half done: every slot holds a whole value.
    for (int32_t ch = 0; ch < im.elements[at].channels; ++ch)
        if (!decode(h.slots[im.first_slot[at] + static_cast<std::size_t>(ch)],
                    values[static_cast<std::size_t>(ch)]))
            return -EIO;
    return 0;
}

int SimCard::Batch::write(std::size_t at, std::span<const int64_t> values, uint64_t changed) {
    if (!held_)
        return card_.write(at, values, changed);
    const Impl& im = *card_.impl_;
    Held& h = *held_;
    if (at >= im.elements.size() ||
        values.size() < static_cast<std::size_t>(im.elements[at].channels))
        return -EINVAL;
    if (h.gone)
        return kGone;
    const Element& e = im.elements[at];
    const auto channels = static_cast<std::size_t>(e.channels);
    int result = 0;
    if (h.counters.fail_writes > 0) {
        --h.counters.fail_writes;
        result = -EIO;
    } else {
        for (std::size_t ch = 0; ch < channels; ++ch)
            if (values[ch] < e.min || values[ch] > e.max)
                result = -EINVAL;
    }
    if (result == 0) {
        const std::size_t first = im.first_slot[at];
        for (std::size_t ch = 0; ch < channels; ++ch)
            h.slots[first + ch] = encode(clamp32(values[ch]));
        h.first_dirty = std::min(h.first_dirty, first);
        h.end_dirty = std::max(h.end_dirty, first + channels);
    }
    for (std::size_t ch = 0; ch < channels && ch < 64; ++ch)
        if (changed >> ch & 1)
            h.journal.push_back({h.counters.next_seq++, static_cast<int32_t>(at + 1),
                                 static_cast<int32_t>(ch), clamp32(values[ch]), result});
    h.counters_dirty = true;
    return result;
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
    if (impl_->lost.load(std::memory_order_relaxed))
        return 0;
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
    if (!im.whole() || !im.read(im.counters_at(), c))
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
    if (!im.whole() || !im.read(im.counters_at(), c) ||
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
