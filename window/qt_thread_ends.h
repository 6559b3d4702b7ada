#pragma once

// Qt's own threads, waited for to their very end once the application is gone.
//
// Qt starts its threads detached.  Two kinds end with the window: the global pool's
// ("Thread (pooled)", which the raster paint engine fills large areas with) when the
// QApplication goes, and a file dialog's file-info gatherer when the dialog goes.  Qt
// waits for each to finish its work and deletes it, but the thread is then still on its
// way out: it drops its last reference to Qt's data of the thread in its thread-exit
// destructor, after that wait.  A process that exits first loses that data: exit()
// deletes Qt's thread key before LeakSanitizer looks, so the destructor of a thread that
// ends after that never runs, and its 152 bytes (allocated under QThread's constructor)
// are reported as leaked.  A loaded machine leaves a thread that late once in many runs.
//
// The window's thread calls wait_for_qt_threads_to_end once the QApplication is gone:
// it looks at the process's threads by name (/proc/self/task) until none of those is
// left, at most `bound`, and says whether none is.  No other thread of Qt's ends before
// exit (the X connection's reader and the D-Bus thread end in exit itself).

#include <chrono>

namespace tonewell::window {

bool wait_for_qt_threads_to_end(std::chrono::milliseconds bound = std::chrono::seconds(5));

} // namespace tonewell::window
