/*
 * Keeps descriptors 0 to 2 occupied, and moves a descriptor that landed among them to a higher
 * number.
 */
#include "base/standard_fds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tonewell::base {

bool open_closed_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null < 0)
            return false;
        if (null != fd) {
            ::close(null);
            return false;
        }
    }
    return true;
}

int above_standard_fds(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close may overwrite errno, so the value fcntl left is kept and put back for a caller that
    // gets -1.
    const int e = errno;
    ::close(fd);
    errno = e;
    return moved;
}

} // namespace tonewell::base
