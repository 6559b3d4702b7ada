#include "profile/profile_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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

WriteResult write_profile_file(const std::string& requested, const Record& record) {
    WriteResult result;
    // Saving through a symbolic link updates the file it points to.
    std::string path = requested;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            path = resolved;
    }
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        result.reason = "cannot save: the name is a folder";
        return result;
    }
    const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : new_file_mode();

    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string temp = folder_of(path) + "/." + base + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        result.reason = "cannot create a file in " + folder_of(path) + ": " + errno_text(errno);
        return result;
    }
    auto give_up = [&](const char* what) {
        result.reason = std::string(what) + ": " + errno_text(errno);
        ::unlink(temp.c_str());
        return result;
    };
    if (::fchmod(fd.get(), mode) != 0)
        return give_up("cannot set permissions");
    if (!write_all(fd.get(), record.data(), record.size()))
        return give_up("cannot write");
    if (::fsync(fd.get()) != 0)
        return give_up("cannot flush to disk");
    if (::close(fd.release()) != 0)
        return give_up("cannot close");
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return give_up("cannot replace the file");
    // Make the rename itself durable.
    Fd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    result.ok = true;
    return result;
}

} // namespace tonewell::profile
