#include "base/replace_file.h"

#include "base/files.h"
#include "base/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tonewell::base {
namespace {

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using Why = ReplaceResult::Why;

ReplaceResult refused(Why why, int error = 0, std::string place = {}, mode_t mode = 0) {
    ReplaceResult r;
    r.why = why;
    r.error = error;
    r.place = std::move(place);
    r.mode = mode;
    r.reason = replace_reason(r);
    return r;
}

// Ten bytes whatever the file's name, so that it fits wherever that name fits.  The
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

// The bytes written over the file open at `fd`, from its first byte, and the file cut
// to its length: the bytes are overwritten before anything is cut, so the old file is
// never empty on the way, and on a full disk the write needs no new room where the old
// file held as many bytes already.
ReplaceResult write_in_place(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return refused(Why::CannotWrite, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return refused(Why::CannotWrite, errno);
    if (::fsync(fd) != 0)
        return refused(Why::CannotFlush, errno);
    ReplaceResult result;
    result.ok = true;
    return result;
}

// The file at `path` (a regular file when `existing`, else nothing yet) replaced
// whole or not at all: a temporary file beside it, every write checked, flushed,
// renamed over.  A new file gets 0666 less the umask from the kernel, as any open
// would; a replaced one keeps its mode.
//
// Where the rename would change what the file is, the bytes are written into the file
// itself instead, as careful editors do: when the file has other names (hard links,
// which would keep the old bytes), when a new file would have another owner or group
// (another user's group-writable file would become the saver's), and when the
// folder takes no new file though the file itself may be written.
ReplaceResult replace_whole(const std::string& path, bool existing,
                            std::span<const uint8_t> bytes) {
    const std::string folder = folder_of(path);
    const std::string name = name_of(path);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return refused(Why::CannotOpenFolder, errno, folder);

    struct stat old {};
    Fd probe(-1);
    if (existing) {
        // What a plain open for writing would refuse is refused: the kernel decides, so
        // read-only files, read-only file systems, ACLs and root's rights all count as
        // they would there.  The descriptor writes only when the file is kept in place.
        probe.reset(::openat(dir.get(), name.c_str(),
                             O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (probe.get() < 0)
            return refused(Why::CannotWriteToIt, errno);
        if (::fstat(probe.get(), &old) != 0 || !S_ISREG(old.st_mode))
            return refused(Why::NotRegular);
        if (old.st_nlink > 1)
            return write_in_place(probe.get(), bytes);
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
    if (fd.get() < 0) {
        if (existing && (errno == EACCES || errno == EPERM))
            return write_in_place(probe.get(), bytes);
        return refused(Why::CannotCreateIn, errno, folder);
    }
    ReplaceResult result;
    auto give_up = [&](Why why) {
        const int error = errno;
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return refused(why, error);
    };
    if (existing) {
        struct stat made {};
        if (::fstat(fd.get(), &made) != 0)
            return give_up(Why::CannotCreate);
        if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            return write_in_place(probe.get(), bytes);
        }
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            return give_up(Why::CannotKeepPermissions);
    }
    if (!write_all(fd.get(), bytes.data(), bytes.size()))
        return give_up(Why::CannotWrite);
    if (::fsync(fd.get()) != 0)
        return give_up(Why::CannotFlush);
    if (::close(fd.release()) != 0)
        return give_up(Why::CannotClose);
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
        return give_up(Why::CannotReplace);
    // Make the rename itself durable.
    ::fsync(dir.get());
    result.ok = true;
    return result;
}

// Where a name leads once its symbolic links are followed, as the kernel follows them
// with fs.protected_symlinks set, whatever the setting is here: a link in a sticky
// folder that everyone may write (/tmp) is followed only when it belongs to the user
// or to the folder's owner.  Any other user can plant a link there, and following it
// would write wherever that user chose, with the saver's rights.
struct Resolved {
    std::string path;    // no symbolic link in it, when ok
    bool exists = false; // st is the file's, when it exists
    struct stat st {};
    int links = 0;            // links followed on the way
    std::string refused_link; // a link that may not be followed, else empty
    int error = 0;            // errno of a look that failed, else 0
};

Resolved resolve(const std::string& path) {
    Resolved r;
    std::vector<std::string> pending; // components still to walk, the next one last
    auto push = [&](std::string_view text) {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at)
                parts.emplace_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    std::string done = path.starts_with('/') ? "" : ".";
    push(path);
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        const std::string next = done + "/" + part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            r.error = errno;
            if (r.error == ENOENT && pending.empty()) {
                r.error = 0;
                r.path = next;
            }
            return r;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            if (pending.empty()) {
                r.path = done;
                r.exists = true;
                r.st = st;
            }
            continue;
        }
        struct stat in {};
        if (::stat(done.empty() ? "/" : done.c_str(), &in) != 0) {
            r.error = errno;
            return r;
        }
        const bool shared = (in.st_mode & S_ISVTX) && (in.st_mode & S_IWOTH);
        if (shared && st.st_uid != ::geteuid() && st.st_uid != in.st_uid) {
            r.refused_link = next;
            return r;
        }
        if (++r.links > 40) {
            r.error = ELOOP;
            return r;
        }
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) +
                                 1);
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            r.error = n < 0 ? errno : ENAMETOOLONG;
            return r;
        }
        const std::string_view to(target.data(), static_cast<std::size_t>(n));
        if (to.starts_with('/'))
            done.clear();
        push(to);
    }
    if (r.path.empty()) { // the path named a folder ("/", ".")
        r.path = done.empty() ? "/" : done;
        r.exists = ::stat(r.path.c_str(), &r.st) == 0;
    }
    return r;
}

enum class Through { Done, Again };

// A symbolic link whose target does not exist: the target is made, as a plain open
// for writing would make it, and the link stays.  Made with O_EXCL at the place the
// links led to, so a file or link that appears there meanwhile is not followed; the
// caller then looks again (Again).
Through create_through_link(const std::string& target, std::span<const uint8_t> bytes,
                            ReplaceResult& result) {
    Fd fd(::open(target.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            return Through::Again;
        result = refused(Why::CannotCreateLinked, errno);
        return Through::Done;
    }
    if (!write_all(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        result = refused(Why::CannotWrite, errno);
        // An empty or partial file is not what was asked for: take back what was made.
        ::unlink(target.c_str());
        return Through::Done;
    }
    result.ok = true;
    return Through::Done;
}

} // namespace

std::string replace_reason(const ReplaceResult& r) {
    const std::string error = error_text(r.error);
    switch (r.why) {
    case Why::None:
        return {};
    case Why::CannotWrite:
        return "cannot write: " + error;
    case Why::CannotFlush:
        return "cannot flush to disk: " + error;
    case Why::CannotOpenFolder:
        return "cannot open the folder " + printable(r.place) + ": " + error;
    case Why::CannotWriteToIt:
        return "cannot write to it: " + error;
    case Why::NotRegular:
        return "the name is not a regular file; nothing was replaced";
    case Why::CannotCreateIn:
        return "cannot create a file in " + printable(r.place) + ": " + error;
    case Why::CannotCreate:
        return "cannot create a file: " + error;
    case Why::CannotKeepPermissions:
        return "cannot keep the file's permissions: " + error;
    case Why::CannotClose:
        return "cannot close: " + error;
    case Why::CannotReplace:
        return "cannot replace the file: " + error;
    case Why::CannotCreateLinked:
        return "cannot create the file the link points to: " + error;
    case Why::ForeignLink:
        return "refusing to follow a link another user owns in a shared folder" +
               (r.place.empty() ? std::string() : " (" + printable(r.place) + ")") +
               "; nothing was written";
    case Why::CannotFollowLink:
        return "cannot follow the symbolic link: " + error;
    case Why::CannotSave:
        return "cannot save: " + error;
    case Why::LinkToNonFile:
        return std::string("the name is a symbolic link to ") + file_kind(r.mode) +
               ", not to a file; nothing was replaced";
    case Why::NameIsNonFile:
        return std::string("the name is ") + file_kind(r.mode) +
               ", not a file; nothing was replaced";
    case Why::KeptChanging:
        return "the file kept changing while it was saved";
    }
    return {};
}

// Only a regular file, or a symbolic link to one, is replaced; a link is never replaced
// itself.
ReplaceResult replace_file(const std::string& path, std::span<const uint8_t> bytes) {
    for (int round = 0; round < 2; ++round) {
        const Resolved r = resolve(path);
        if (!r.refused_link.empty()) {
            return refused(Why::ForeignLink, 0,
                           r.links > 0 || r.refused_link != path ? r.refused_link : "");
        }
        if (r.error == ENOENT && r.links == 0) // a folder on the way is missing
            return replace_whole(path, false, bytes);
        if (r.error == ENOENT)
            return refused(Why::CannotCreateLinked, ENOENT);
        if (r.error != 0)
            return refused(r.links > 0 ? Why::CannotFollowLink : Why::CannotSave, r.error);
        if (!r.exists) {
            if (r.links == 0)
                return replace_whole(r.path, false, bytes);
            ReplaceResult result;
            if (create_through_link(r.path, bytes, result) == Through::Done)
                return result;
            continue;
        }
        if (S_ISREG(r.st.st_mode))
            return replace_whole(r.path, true, bytes);
        if (r.links > 0)
            return refused(Why::LinkToNonFile, 0, {}, r.st.st_mode);
        return refused(Why::NameIsNonFile, 0, {}, r.st.st_mode);
    }
    return refused(Why::KeptChanging);
}

} // namespace tonewell::base
