#pragma once

// Files as every layer handles them: a descriptor that closes itself, what stands at a
// name, a small file read whole without ever blocking or filling memory, and a write
// that goes through whatever the kernel takes at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace tonewell::base {

// A file descriptor closed when it goes.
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

// What stands at a name instead of a regular file: its kind, for a reader that words it
// itself (the window, in the user's language), and in a few words for a message line.
enum class FileKind { Folder, Fifo, Device, Socket, Other };
constexpr FileKind kind_of_file(mode_t mode) {
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}
constexpr const char* file_kind(mode_t mode) {
    switch (kind_of_file(mode)) {
    case FileKind::Folder:
        return "a folder";
    case FileKind::Fifo:
        return "a FIFO";
    case FileKind::Device:
        return "a device";
    case FileKind::Socket:
        return "a socket";
    case FileKind::Other:
        break;
    }
    return "not a regular file";
}

// All of `size` bytes written to `fd`, through short writes and interruptions; false,
// with errno, when a write fails.
bool write_all(int fd, const void* data, std::size_t size);

// A small file read whole, for the settings and profiles every program reads, the
// login's restore included: whatever stands at the name must neither block nor fill
// memory.  The name is looked at before it is opened, so that a FIFO or a device is
// never opened at all; the O_NONBLOCK open and a second look cover a file swapped in
// between.  `problem` says what went wrong in the words every reader's message uses.
struct SmallFile {
    enum class Status {
        Ok,
        Missing,    // no file at the name (ENOENT, ENOTDIR); error says which
        CannotLook, // stat or fstat failed otherwise; error
        NotRegular, // a folder, FIFO, device ...; mode
        TooLarge,   // size says how large, before anything was read
        CannotOpen, // error
        CannotRead, // error
        Grew,       // more than `most` bytes by the time it was read
    };
    Status status = Status::Missing;
    std::string text;
    int error = 0;
    mode_t mode = 0;
    long long size = 0;
};
// What may be longer than `most`: a file refused (TooLarge, Grew), or its first bytes
// read and the rest left.
enum class Longer { Refused, FirstBytes };
// What is read besides a regular file: nothing, or a pipe too, read until its writer
// closes it, for input a user names on a tool's command line (amixer's output straight
// in); a pipe longer than `most` has Grew.
enum class Pipes { Refused, Read };
SmallFile read_small_file(const std::string& path, std::size_t most, Longer longer,
                          Pipes pipes = Pipes::Refused);

// What went wrong with a small file, one text a status, for every reader's line:
//   Missing, CannotLook, CannotOpen  "cannot open: Permission denied"
//   CannotRead                       "cannot read: Input/output error"
//   NotRegular                       "is a FIFO, not a regular file"
//   TooLarge    "is 70000 bytes, more than the 65536 an overrides file may have"
//   Grew        "grew past the 65536 bytes an overrides file may have"
// `most` is what the file was read with and `what` names what it should be ("an
// overrides file"); empty for Ok.  Whether a missing file is worth a word is the
// reader's business.
std::string small_file_problem(const SmallFile& file, std::size_t most, std::string_view what);

// The user's settings folder by XDG's rules: $XDG_CONFIG_HOME when it is absolute (a
// relative one counts as unset), else $HOME/.config; empty without either.
std::string config_home();

// The folder of the running program, where the programs and modules built or installed
// beside it are found; "." when the system does not say.
std::string executable_folder();

} // namespace tonewell::base
