#include "app/keep_mode.h"

#include "app/resume_watch.h"
#include "base/files.h"
#include "profile/keep.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/signalfd.h>

namespace tonewell::app {

int run_keep(const std::string& profile, const profile::ApplySettings& settings) {
    // Taken through a descriptor the keeper polls: the signals end it between two things
    // it does, never in the middle of a write.  Blocked before any thread exists, so
    // that no thread takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP); // a terminal closed, or a session's end: a stop as any other
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const base::Fd signals(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.get() < 0) {
        std::perror("tonewell: signalfd");
        return profile::kApplyUnusable;
    }
    auto say = [](const std::string& line) {
        std::fprintf(stderr, "tonewell: %s\n", line.c_str());
    };
    std::string why;
    const std::unique_ptr<profile::ResumeEvents> resume = listen_for_resume(why);
    if (!why.empty())
        say(why);
    profile::Keeper keeper(profile, settings, signals.get(), resume.get(), say);
    const profile::KeepEnd end = keeper.run();
    if (end.applier_left) {
        // Its writes are shut out; the hold it may still be in is not waited for.
        std::fflush(nullptr);
        std::_Exit(end.status);
    }
    return end.status;
}

} // namespace tonewell::app
