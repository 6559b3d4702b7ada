// The simulated card's shared file.
//
// The file is a fixed-size record that every process using the card reads and writes
// in place with pread/pwrite.  Every change is made under an exclusive flock() on the
// file, so a value change and its journal entry land together and the journal's order
// is the order in which values changed; the journal is read under a shared one, and an
// element's value with a single unlocked read (see get).  flock is released by the
// kernel when a process dies, so a crash never leaves the card locked.  The file is
// not mapped: a file cut short by another program then gives short reads, which the
// card reports as a device gone, where a mapping would kill every user with SIGBUS.
//
// The file is made whole in a temporary file and then linked into place, so two
// processes that create it at once both end up with the same, fully initialised card.
// A file of the wrong size or magic is refused, never reset: it may be someone's data.

#include "driver/sim_card.h"

#include "driver/elements.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

constexpr char kMagic[8] = {'T', 'W', 'L', 'S', 'I', 'M', '0', '1'};

struct JournalSlot {
    uint64_t seq; // 0: empty
    int32_t id;
    int32_t channel;
    int32_t value;
    int32_t result;
};

struct Counters {
    int32_t cards;
    int32_t fail_writes;
    int32_t fail_reads;
    int32_t reserved;
    uint64_t next_seq;
};

struct CardFile {
    char magic[8];
    uint32_t size;
    uint32_t reserved;
    int32_t values[kElementCount][2];
    Counters counters;
    JournalSlot journal[kJournalCapacity];
};

void set_initial(CardFile& f) {
    for (const ElementInfo& e : elements())
        for (int ch = 0; ch < 2; ++ch)
            f.values[e.id - 1][ch] = ch < e.channels ? e.initial[ch] : 0;
    f.counters.cards = 1;
    f.counters.fail_writes = 0;
    f.counters.fail_reads = 0;
}

void clear_journal_of(CardFile& f) {
    for (JournalSlot& slot : f.journal)
        slot = JournalSlot{};
    f.counters.next_seq = 1;
}

bool valid(int32_t id, int32_t channel) {
    const ElementInfo* e = find_element(id);
    return e && channel >= 0 && channel < e->channels;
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

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes a fresh card next to the target and links it into place; losing the race to
// another process is fine.
bool create_card_file(const std::string& path, std::string* error) {
    std::string temp = path + ".new.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot create: " + err(errno);
        return false;
    }
    CardFile fresh{};
    std::memcpy(fresh.magic, kMagic, sizeof kMagic);
    fresh.size = sizeof(CardFile);
    set_initial(fresh);
    clear_journal_of(fresh);
    const char* p = reinterpret_cast<const char*>(&fresh);
    std::size_t left = sizeof fresh;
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
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (!linked) {
        *error = path + ": cannot create: " + err(link_errno);
        return false;
    }
    return true;
}

} // namespace

struct SimCard::Impl {
    std::string path;
    int fd = -1;
    mutable std::mutex mutex;

    ~Impl() {
        if (fd >= 0)
            ::close(fd);
    }

    // A change is made only to a whole card: a write past the end of a file cut short
    // would grow it back into something that is not a card.
    bool intact() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(CardFile));
    }

    // One field of the file; false when the file no longer holds it.
    template <class T> bool read(std::size_t offset, T& out) const {
        return ::pread(fd, &out, sizeof out, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(sizeof out);
    }
    template <class T> bool write(std::size_t offset, const T& value) const {
        return ::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(sizeof value);
    }
};

namespace {

constexpr std::size_t kCountersAt = offsetof(CardFile, counters);

// The values and the counters, which follow each other in the file.
struct Live {
    int32_t values[kElementCount][2];
    Counters counters;
};
static_assert(offsetof(CardFile, counters) - offsetof(CardFile, values) ==
              offsetof(Live, counters));

constexpr std::size_t value_at(int32_t id, int32_t channel) {
    return offsetof(CardFile, values) +
           (static_cast<std::size_t>(id - 1) * 2 + static_cast<std::size_t>(channel)) *
               sizeof(int32_t);
}

constexpr std::size_t slot_at(uint64_t seq) {
    return offsetof(CardFile, journal) + (seq % kJournalCapacity) * sizeof(JournalSlot);
}

// The card's file cut short under us: the card is gone.
constexpr int32_t kGone = -ENODEV;

} // namespace

std::string sim_card_path() {
    if (const char* p = std::getenv("TONEWELL_SIM_CARD"); p && *p)
        return p;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/tonewell/sim-card";
    return "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card";
}

std::unique_ptr<SimCard> SimCard::open(std::string* error) {
    const bool explicit_path =
        std::getenv("TONEWELL_SIM_CARD") && *std::getenv("TONEWELL_SIM_CARD");
    const std::string path = sim_card_path();
    // The default folders are ours to make; a folder named by the user must exist.
    if (!prepare_folder(folder_of(path), !explicit_path, error))
        return nullptr;
    return open_path(path, error);
}

std::unique_ptr<SimCard> SimCard::open_path(const std::string& path, std::string* error) {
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
        if (errno != ENOENT || attempt > 0) {
            *error = path + ": " + err(errno);
            return nullptr;
        }
        if (!create_card_file(path, error))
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
    if (st.st_size != static_cast<off_t>(sizeof(CardFile))) {
        *error = path + ": not a simulated card (wrong size " + std::to_string(st.st_size) +
                 "); remove it to start a new card";
        return nullptr;
    }
    char magic[sizeof kMagic];
    uint32_t size = 0;
    if (!impl->read(offsetof(CardFile, magic), magic) ||
        !impl->read(offsetof(CardFile, size), size) ||
        std::memcmp(magic, kMagic, sizeof kMagic) != 0 || size != sizeof(CardFile)) {
        *error = path + ": not a simulated card (bad magic); remove it to start a new card";
        return nullptr;
    }
    return std::unique_ptr<SimCard>(new SimCard(std::move(impl)));
}

SimCard::SimCard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimCard::~SimCard() = default;

const std::string& SimCard::path() const {
    return impl_->path;
}

int32_t SimCard::get(int32_t control_id, int32_t channel) {
    // The poller's path: one unlocked read of the values and counters together.  Every
    // value lies within 0 to 64, so a write landing at the same time changes a single
    // byte of it and cannot tear it.  Only a pending read fault takes the lock.
    Live live{};
    if (!impl_->read(offsetof(CardFile, values), live))
        return kGone;
    if (live.counters.fail_reads > 0) {
        FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
        Counters c{};
        if (!impl_->read(kCountersAt, c))
            return kGone;
        if (c.fail_reads > 0) {
            --c.fail_reads;
            return impl_->write(kCountersAt, c) ? -EIO : kGone;
        }
    }
    if (!valid(control_id, channel))
        return -EINVAL;
    return live.values[control_id - 1][channel];
}

int32_t SimCard::put(int32_t control_id, int32_t value, int32_t channel) {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    Counters c{};
    if (!impl_->intact() || !impl_->read(kCountersAt, c))
        return kGone;
    int32_t result = 0;
    if (c.fail_writes > 0) {
        --c.fail_writes;
        result = -EIO;
    } else if (!valid(control_id, channel)) {
        result = -EINVAL;
    } else {
        const ElementInfo& e = *find_element(control_id);
        if (value < e.min || value > e.max)
            result = -EINVAL;
        else if (!impl_->write(value_at(control_id, channel), value))
            return kGone;
    }
    const uint64_t seq = c.next_seq;
    const JournalSlot slot{seq, control_id, channel, value, result};
    ++c.next_seq;
    if (!impl_->write(slot_at(seq), slot) || !impl_->write(kCountersAt, c))
        return kGone;
    return result;
}

int32_t SimCard::cards() const {
    Counters c{};
    return impl_->read(kCountersAt, c) ? c.cards : 0;
}

void SimCard::set_cards(int32_t count) {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    if (impl_->intact())
        impl_->write(kCountersAt + offsetof(Counters, cards), count);
}

void SimCard::fail_writes(int32_t count) {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    if (impl_->intact())
        impl_->write(kCountersAt + offsetof(Counters, fail_writes), count);
}

void SimCard::fail_reads(int32_t count) {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    if (impl_->intact())
        impl_->write(kCountersAt + offsetof(Counters, fail_reads), count);
}

void SimCard::reset() {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    if (!impl_->intact())
        return;
    CardFile fresh{};
    set_initial(fresh);
    clear_journal_of(fresh);
    impl_->write(offsetof(CardFile, values), fresh.values);
    impl_->write(kCountersAt, fresh.counters);
    impl_->write(offsetof(CardFile, journal), fresh.journal);
}

void SimCard::clear_journal() {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    Counters c{};
    if (!impl_->intact() || !impl_->read(kCountersAt, c))
        return;
    CardFile fresh{};
    clear_journal_of(fresh);
    c.next_seq = fresh.counters.next_seq;
    impl_->write(offsetof(CardFile, journal), fresh.journal);
    impl_->write(kCountersAt, c);
}

std::vector<JournalEntry> SimCard::journal() const {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_SH);
    Counters c{};
    auto slots = std::make_unique<JournalSlot[]>(kJournalCapacity);
    std::vector<JournalEntry> out;
    if (!impl_->read(kCountersAt, c) ||
        ::pread(impl_->fd, slots.get(), sizeof(JournalSlot) * kJournalCapacity,
                static_cast<off_t>(offsetof(CardFile, journal))) !=
            static_cast<ssize_t>(sizeof(JournalSlot) * kJournalCapacity))
        return out;
    const uint64_t next = c.next_seq;
    const uint64_t first = next > kJournalCapacity ? next - kJournalCapacity : 1;
    for (uint64_t seq = first; seq < next; ++seq) {
        const JournalSlot& slot = slots[seq % kJournalCapacity];
        if (slot.seq == seq)
            out.push_back({seq, slot.id, slot.channel, slot.value, slot.result});
    }
    return out;
}

} // namespace tonewell::driver
