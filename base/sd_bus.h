#pragma once

// sd-bus (libsystemd), loaded the first time someone needs a bus: linked into the
// program, libsystemd and the seven libraries it brings would be mapped by every start,
// and a command-line apply would spend a third of its time on them.  One loader for the
// whole program: the keeper's resume watch and the on-screen level both use it.

#include <string>
#include <systemd/sd-bus.h>

namespace tonewell::base {

struct SdBus {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_open_user) open_user = nullptr;
    decltype(&sd_bus_set_method_call_timeout) set_method_call_timeout = nullptr;
    decltype(&sd_bus_match_signal_async) match_signal_async = nullptr;
    decltype(&sd_bus_call_method_async) call_method_async = nullptr;
    decltype(&sd_bus_message_new_method_call) message_new_method_call = nullptr;
    decltype(&sd_bus_message_append) message_append = nullptr;
    decltype(&sd_bus_call_async) call_async = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    decltype(&sd_bus_message_read) message_read = nullptr;
    decltype(&sd_bus_message_has_signature) message_has_signature = nullptr;
    decltype(&sd_bus_message_is_method_error) message_is_method_error = nullptr;
    decltype(&sd_bus_message_get_errno) message_get_errno = nullptr;
    decltype(&sd_bus_get_fd) get_fd = nullptr;
    decltype(&sd_bus_get_events) get_events = nullptr;
    decltype(&sd_bus_get_timeout) get_timeout = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_slot_unref) slot_unref = nullptr;
    decltype(&sd_bus_close_unref) close_unref = nullptr;
};

// Loaded once and kept for the process's life; nullptr and why (a few words: the
// loader's error) when it cannot be.
const SdBus* load_sd_bus(std::string& why);

} // namespace tonewell::base
