#include "profile/profile_file.h"

#include "driver/util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tonewell::profile {
namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

ReadResult fail(ReadStatus status, std::string reason) {
    ReadResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

bool write_all(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What stands at a name that a profile may not replace, in a few words.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

WriteResult refused(std::string reason) {
    WriteResult r;
    r.reason = std::move(reason);
    return r;
}

// Ten bytes whatever the profile's name, so that it fits wherever that name fits.  The
// leading dot keeps it out of the file dialogs while it exists.
std::string temporary_name() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                       static_cast<uint64_t>(::getpid());
        for (unsigned char& c : random) {
            c = static_cast<unsigned char>(mix);
            mix >>= 8;
        }
    }
    std::string name = ".twf";
    for (unsigned char c : random)
        name += kLetters[c % (sizeof kLetters - 1)];
    return name;
}

// The profile at `path` (a regular file when `existing`, else nothing yet) replaced
// whole or not at all: a temporary file beside it, every write checked, flushed,
// renamed over.  A new file gets 0666 less the umask from the kernel, as any open
// would; a replaced one keeps its mode, and its owner when the user may give it.
WriteResult replace_whole(const std::string& path, bool existing, const Record& record) {
    const std::string folder = driver::folder_of(path);
    const std::string name = name_of(path);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return refused("cannot open the folder " + folder + ": " + errno_text(errno));

    struct stat old {};
    if (existing) {
        // What a plain open for writing would refuse is refused: the kernel decides, so
        // read-only files, read-only file systems, ACLs and root's rights all count as
        // they would there.  Nothing is written through this descriptor.
        Fd probe(::openat(dir.get(), name.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (probe.get() < 0)
            return refused("cannot write to it: " + errno_text(errno));
        if (::fstat(probe.get(), &old) != 0 || !S_ISREG(old.st_mode))
            return refused("the name is not a regular file; nothing was replaced");
    }

    std::string temp;
    Fd fd(-1);
    for (int tries = 0; tries < 100 && fd.get() < 0; ++tries) {
        temp = temporary_name();
        fd.reset(::openat(dir.get(), temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          existing ? (old.st_mode & 0666) : 0666));
        if (fd.get() < 0 && errno != EEXIST)
            break;
    }
    if (fd.get() < 0)
        return refused("cannot create a file in " + folder + ": " + errno_text(errno));
    WriteResult result;
    auto give_up = [&](const char* what) {
        result.reason = std::string(what) + ": " + errno_text(errno);
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return result;
    };
    if (existing) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd.get(), old.st_uid, old.st_gid);
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            return give_up("cannot keep the file's permissions");
    }
    if (!write_all(fd.get(), record.data(), record.size()))
        return give_up("cannot write");
    if (::fsync(fd.get()) != 0)
        return give_up("cannot flush to disk");
    if (::close(fd.release()) != 0)
        return give_up("cannot close");
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
        return give_up("cannot replace the file");
    // Make the rename itself durable.
    ::fsync(dir.get());
    result.ok = true;
    return result;
}

enum class Through { Done, Again };

// A symbolic link whose target does not exist: the target is made, as a plain open
// for writing would make it, and the link stays.  Gives Again when a file appeared at
// the target meanwhile, which the caller then replaces whole.
Through create_through_link(const std::string& link, const Record& record, WriteResult& result) {
    Fd fd(::open(link.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        result = refused("cannot create the file the link points to: " + errno_text(errno));
        return Through::Done;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result = refused("the link points to something that is not a regular file");
        return Through::Done;
    }
    if (st.st_size != 0)
        return Through::Again;
    if (!write_all(fd.get(), record.data(), record.size()) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        result = refused("cannot write: " + errno_text(errno));
        // An empty or partial file is no profile: take back what was made.
        char made[PATH_MAX];
        if (::realpath(link.c_str(), made))
            ::unlink(made);
        return Through::Done;
    }
    result.ok = true;
    return Through::Done;
}

} // namespace

ReadResult read_profile_file(const std::string& path) {
    struct stat st {};
    // Look before opening, so that a device is never opened at all; the O_NONBLOCK and
    // the second look cover a file swapped in between.
    if (::stat(path.c_str(), &st) != 0)
        return fail(ReadStatus::CannotOpen, "cannot open: " + errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return fail(ReadStatus::NotRegular, "not a regular file");
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(ReadStatus::CannotOpen, "cannot open: " + errno_text(errno));
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(ReadStatus::NotRegular, "not a regular file");

    ReadResult r;
    std::size_t got = 0;
    while (got < kProfileSize) {
        ssize_t n = ::read(fd.get(), r.record.data() + got, kProfileSize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ReadStatus::ReadError, "cannot read: " + errno_text(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got >= kSignature.size() && !has_signature(r.record))
        return fail(ReadStatus::BadSignature, "not a Tonewell profile (bad signature)");
    if (got < kProfileSize)
        return fail(ReadStatus::TooShort, "too short: " + std::to_string(got) + " of " +
                                              std::to_string(kProfileSize) + " bytes");
    r.status = ReadStatus::Ok;
    return r;
}

// Only a regular file, or a symbolic link to one, is replaced; a link is never replaced
// itself.
WriteResult write_profile_file(const std::string& path, const Record& record) {
    for (int round = 0; round < 2; ++round) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return refused("cannot save: " + errno_text(errno));
            return replace_whole(path, false, record);
        }
        if (S_ISREG(st.st_mode))
            return replace_whole(path, true, record);
        if (!S_ISLNK(st.st_mode))
            return refused(std::string("the name is ") + kind_of(st.st_mode) +
                           ", not a file; nothing was replaced");
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                return refused(std::string("the name is a symbolic link to ") +
                               kind_of(st.st_mode) + ", not to a file; nothing was replaced");
            char target[PATH_MAX];
            if (!::realpath(path.c_str(), target))
                return refused("cannot follow the symbolic link: " + errno_text(errno));
            return replace_whole(target, true, record);
        }
        if (errno != ENOENT)
            return refused("cannot follow the symbolic link: " + errno_text(errno));
        WriteResult result;
        if (create_through_link(path, record, result) == Through::Done)
            return result;
    }
    return refused("the file kept changing while it was saved");
}

} // namespace tonewell::profile
