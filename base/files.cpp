/*
 * Moves bytes through raw descriptors and works out two folders, one from the environment and one
 * from /proc. read_small_file() takes a name through stat, open, fstat and a bounded read loop,
 * and the first step that fails ends it with a status in the returned SmallFile.
 * small_file_problem() turns that result into words and needs the same `most` the read was given.
 */
#include "base/files.h"

#include "base/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

namespace tonewell::base {

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // After a short write the rest goes out in the next round: 4 of 10 bytes taken leaves 6,
        // starting at the fifth.
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

SmallFile read_small_file(const std::string& path, std::size_t most, Longer longer, Pipes pipes) {
    SmallFile f;
    // Drops whatever was read so far, so a failed result never carries half a file. `mode` and
    // `size` stay, since the message for NotRegular or TooLarge is built from them.
    const auto fail = [&f](SmallFile::Status status, int error = 0) {
        f.status = status;
        f.error = error;
        f.text.clear();
        return std::move(f);
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? SmallFile::Status::Missing
                                                        : SmallFile::Status::CannotLook,
                    errno);
    const auto taken = [pipes](mode_t mode) {
        return S_ISREG(mode) || (pipes == Pipes::Read && S_ISFIFO(mode));
    };
    f.mode = st.st_mode;
    if (!taken(st.st_mode))
        return fail(SmallFile::Status::NotRegular);
    f.size = static_cast<long long>(st.st_size);
    if (longer == Longer::Refused && st.st_size > static_cast<off_t>(most))
        return fail(SmallFile::Status::TooLarge);
    // A pipe is waited for: its writer comes, writes and closes.
    const int nonblock = S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK;
    // O_NOCTTY keeps a terminal swapped in at the name from becoming the controlling one. From
    // here on each return closes the descriptor through Fd.
    Fd fd(::open(path.c_str(), O_RDONLY | nonblock | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(SmallFile::Status::CannotOpen, errno);
    // stat looked at the name, this looks at what was really opened, and only the latter is read.
    if (::fstat(fd.get(), &st) != 0)
        return fail(SmallFile::Status::CannotLook, errno);
    f.mode = st.st_mode;
    if (!taken(st.st_mode))
        return fail(SmallFile::Status::NotRegular);
    // One byte more than may be there: a file that grew since the look is refused too.
    f.text.resize(longer == Longer::Refused ? most + 1 : most);
    std::size_t got = 0;
    while (got < f.text.size()) {
        const ssize_t n = ::read(fd.get(), f.text.data() + got, f.text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(SmallFile::Status::CannotRead, errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // With `most` 100 the buffer holds 101 bytes: a file of 100 passes, and one more byte lands
    // here. Under FirstBytes the buffer is just `most` long, so this cannot happen.
    if (got > most)
        return fail(SmallFile::Status::Grew);
    // Cuts off the zero bytes the buffer was filled with beyond what was read.
    f.text.resize(got);
    f.status = SmallFile::Status::Ok;
    return f;
}

std::string small_file_problem(const SmallFile& file, std::size_t most, std::string_view what) {
    using Status = SmallFile::Status;
    const std::string most_text = std::to_string(most);
    switch (file.status) {
    case Status::Ok:
        return {};
    case Status::Missing:
    case Status::CannotLook:
    case Status::CannotOpen:
        return "cannot open: " + error_text(file.error);
    case Status::CannotRead:
        return "cannot read: " + error_text(file.error);
    case Status::NotRegular:
        return std::string("is ") + file_kind(file.mode) + ", not a regular file";
    case Status::TooLarge:
        return "is " + std::to_string(file.size) + " bytes, more than the " + most_text + " " +
               std::string(what) + " may have";
    case Status::Grew:
        return "grew past the " + most_text + " bytes " + std::string(what) + " may have";
    }
    return {};
}

std::string config_home() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config";
    return {};
}

std::string executable_folder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminating zero, so the length has to come from `n`.
    return folder_of(std::string(buf, static_cast<std::size_t>(n)));
}

} // namespace tonewell::base
