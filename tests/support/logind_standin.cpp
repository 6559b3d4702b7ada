// A stand-in for logind on a test's own bus (DBUS_SYSTEM_BUS_ADDRESS names it): owns
// org.freedesktop.login1, prints "ready" once it does, and at each SIGUSR1 emits
// PrepareForSleep(true) then PrepareForSleep(false) on /org/freedesktop/login1, as a
// suspend and the resume after it.  At each SIGUSR2 it emits PrepareForSleep in shapes
// logind never sends (two booleans, none, an integer, a string), each of them false-like,
// and prints "odd" once they are out.  SIGTERM ends it.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <systemd/sd-bus.h>

namespace {

int emit(sd_bus* bus, int start) {
    return sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "PrepareForSleep", "b", start);
}

// PrepareForSleep with a body other than one boolean.
int emit_odd(sd_bus* bus) {
    const char* path = "/org/freedesktop/login1";
    const char* interface = "org.freedesktop.login1.Manager";
    const char* member = "PrepareForSleep";
    int r = sd_bus_emit_signal(bus, path, interface, member, "bb", 0, 0);
    if (r >= 0)
        r = sd_bus_emit_signal(bus, path, interface, member, nullptr);
    if (r >= 0)
        r = sd_bus_emit_signal(bus, path, interface, member, "i", 0);
    if (r >= 0)
        r = sd_bus_emit_signal(bus, path, interface, member, "s", "false");
    return r;
}

} // namespace

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        std::fprintf(stderr, "logind stand-in: no bus: %s\n", std::strerror(-r));
        return 1;
    }
    if (const int r = sd_bus_request_name(bus, "org.freedesktop.login1", 0); r < 0) {
        std::fprintf(stderr, "logind stand-in: name refused: %s\n", std::strerror(-r));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0 || sig == SIGTERM)
            break;
        if (sig == SIGUSR2) {
            if (emit_odd(bus) < 0 || sd_bus_flush(bus) < 0)
                std::fprintf(stderr, "logind stand-in: the odd signals were not sent\n");
            std::printf("odd\n");
            std::fflush(stdout);
            continue;
        }
        if (emit(bus, 1) < 0 || emit(bus, 0) < 0 || sd_bus_flush(bus) < 0)
            std::fprintf(stderr, "logind stand-in: the signals were not sent\n");
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
