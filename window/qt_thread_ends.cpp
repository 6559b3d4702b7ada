#include "window/qt_thread_ends.h"

#include "base/files.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace tonewell::window {
namespace {

// The names Qt gives those threads, as the kernel keeps them (15 characters at most).
constexpr const char* kQtThreadNames[] = {"Thread (pooled)", "QFileInfoGather"};

// Whether one of those threads is still in the process; a thread that ends while it is
// looked at counts as ended.
bool qt_thread_left() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool left = false;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string comm = std::string("/proc/self/task/") + task->d_name + "/comm";
        const base::Fd fd(::open(comm.c_str(), O_RDONLY | O_CLOEXEC));
        char name[32] = {};
        const ssize_t got = fd.get() < 0 ? -1 : ::read(fd.get(), name, sizeof name - 1);
        if (got <= 0)
            continue;
        name[std::strcspn(name, "\n")] = '\0';
        for (const char* qt : kQtThreadNames)
            left = left || std::strcmp(name, qt) == 0;
    }
    ::closedir(tasks);
    return left;
}

} // namespace

bool wait_for_qt_threads_to_end(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (qt_thread_left()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tonewell::window
