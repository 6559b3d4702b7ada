// The simulated card's shared file.
//
// The file is a fixed-size record mapped MAP_SHARED by every process that uses the
// card.  Element values and the fault counters are 32-bit fields read and written with
// atomic operations, so a reader never sees a torn value.  Every write attempt takes
// an exclusive flock() on the file for the value change and its journal entry
// together, so the journal's order is the order in which values changed; flock is
// released by the kernel when a process dies, so a crash never leaves the card locked.
//
// The file is made whole in a temporary file and then linked into place, so two
// processes that create it at once both end up with the same, fully initialised card.
// A file of the wrong size or magic is refused, never reset: it may be someone's data.

#include "driver/sim_card.h"

#include "driver/elements.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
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

struct CardFile {
    char magic[8];
    uint32_t size;
    uint32_t reserved;
    int32_t values[kElementCount][2];
    int32_t cards;
    int32_t fail_writes;
    int32_t fail_reads;
    int32_t reserved2;
    uint64_t next_seq;
    JournalSlot journal[kJournalCapacity];
};

template <class T> T load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <class T> void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Takes one from a fault counter if it is above zero.
bool take_one(int32_t& counter) {
    std::atomic_ref<int32_t> ref(counter);
    int32_t n = ref.load(std::memory_order_relaxed);
    while (n > 0)
        if (ref.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel))
            return true;
    return false;
}

void set_initial(CardFile& f) {
    for (const ElementInfo& e : elements())
        for (int ch = 0; ch < 2; ++ch)
            store(f.values[e.id - 1][ch], ch < e.channels ? e.initial[ch] : 0);
    store(f.cards, 1);
    store(f.fail_writes, 0);
    store(f.fail_reads, 0);
}

void clear_journal_of(CardFile& f) {
    for (JournalSlot& s : f.journal)
        store(s.seq, uint64_t{0});
    store(f.next_seq, uint64_t{1});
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
    CardFile* file = nullptr;
    mutable std::mutex mutex;

    ~Impl() {
        if (file)
            ::munmap(file, sizeof(CardFile));
        if (fd >= 0)
            ::close(fd);
    }
};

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
    void* map = ::mmap(nullptr, sizeof(CardFile), PROT_READ | PROT_WRITE, MAP_SHARED, impl->fd, 0);
    if (map == MAP_FAILED) {
        *error = path + ": cannot map: " + err(errno);
        return nullptr;
    }
    impl->file = static_cast<CardFile*>(map);
    if (std::memcmp(impl->file->magic, kMagic, sizeof kMagic) != 0 ||
        impl->file->size != sizeof(CardFile)) {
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
    CardFile& f = *impl_->file;
    if (take_one(f.fail_reads))
        return -EIO;
    if (!valid(control_id, channel))
        return -EINVAL;
    return load(f.values[control_id - 1][channel]);
}

int32_t SimCard::put(int32_t control_id, int32_t value, int32_t channel) {
    CardFile& f = *impl_->file;
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    int32_t result = 0;
    if (take_one(f.fail_writes)) {
        result = -EIO;
    } else if (!valid(control_id, channel)) {
        result = -EINVAL;
    } else {
        const ElementInfo& e = *find_element(control_id);
        if (value < e.min || value > e.max)
            result = -EINVAL;
        else
            store(f.values[control_id - 1][channel], value);
    }
    const uint64_t seq = load(f.next_seq);
    JournalSlot& slot = f.journal[seq % kJournalCapacity];
    store(slot.seq, uint64_t{0});
    slot.id = control_id;
    slot.channel = channel;
    slot.value = value;
    slot.result = result;
    store(slot.seq, seq);
    store(f.next_seq, seq + 1);
    return result;
}

int32_t SimCard::cards() const {
    return load(impl_->file->cards);
}
void SimCard::set_cards(int32_t count) {
    store(impl_->file->cards, count);
}
void SimCard::fail_writes(int32_t count) {
    store(impl_->file->fail_writes, count);
}
void SimCard::fail_reads(int32_t count) {
    store(impl_->file->fail_reads, count);
}

void SimCard::reset() {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    set_initial(*impl_->file);
    clear_journal_of(*impl_->file);
}

void SimCard::clear_journal() {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_EX);
    clear_journal_of(*impl_->file);
}

std::vector<JournalEntry> SimCard::journal() const {
    FileLock lock(impl_->mutex, impl_->fd, LOCK_SH);
    const CardFile& f = *impl_->file;
    const uint64_t next = f.next_seq;
    const uint64_t first = next > kJournalCapacity ? next - kJournalCapacity : 1;
    std::vector<JournalEntry> out;
    out.reserve(static_cast<std::size_t>(next - first));
    for (uint64_t seq = first; seq < next; ++seq) {
        const JournalSlot& s = f.journal[seq % kJournalCapacity];
        if (s.seq == seq)
            out.push_back({seq, s.id, s.channel, s.value, s.result});
    }
    return out;
}

} // namespace tonewell::driver
