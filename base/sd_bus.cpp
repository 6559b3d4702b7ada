/*
 * Loads libsystemd at run time and fills one table of function pointers, which callers share
 * through a const pointer. The first call does the work in the initializer of a static; later
 * calls, from whatever thread, reuse its outcome, so a failed load is not tried again.
 */
#include "base/sd_bus.h"

#include <dlfcn.h>

namespace tonewell::base {
namespace {

// F is deduced from the table's field, whose type comes from the library header, so the cast gives
// the right signature as long as name and field belong together.
template <class F> bool bind(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

} // namespace

const SdBus* load_sd_bus(std::string& why) {
    static SdBus sd;
    static std::string problem;
    static const bool loaded = [] {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* e = ::dlerror();
            problem = e ? e : "libsystemd.so.0 not found";
            return false;
        }
        // The chain stops at the first missing symbol and leaves the later fields null, so the
        // table is handed out only when every lookup succeeded.
        const bool all =
            bind(library, "sd_bus_open_system", sd.open_system) &&
            bind(library, "sd_bus_open_user", sd.open_user) &&
            bind(library, "sd_bus_set_method_call_timeout", sd.set_method_call_timeout) &&
            bind(library, "sd_bus_match_signal_async", sd.match_signal_async) &&
            bind(library, "sd_bus_call_method_async", sd.call_method_async) &&
            bind(library, "sd_bus_message_new_method_call", sd.message_new_method_call) &&
            bind(library, "sd_bus_message_append", sd.message_append) &&
            bind(library, "sd_bus_call_async", sd.call_async) &&
            bind(library, "sd_bus_message_unref", sd.message_unref) &&
            bind(library, "sd_bus_message_read", sd.message_read) &&
            bind(library, "sd_bus_message_has_signature", sd.message_has_signature) &&
            bind(library, "sd_bus_message_is_method_error", sd.message_is_method_error) &&
            bind(library, "sd_bus_message_get_errno", sd.message_get_errno) &&
            bind(library, "sd_bus_get_fd", sd.get_fd) &&
            bind(library, "sd_bus_get_events", sd.get_events) &&
            bind(library, "sd_bus_get_timeout", sd.get_timeout) &&
            bind(library, "sd_bus_process", sd.process) &&
            bind(library, "sd_bus_slot_unref", sd.slot_unref) &&
            bind(library, "sd_bus_close_unref", sd.close_unref);
        if (!all)
            problem = "libsystemd.so.0 lacks sd-bus's calls";
        return all;
    }();
    if (!loaded)
        why = problem;
    return loaded ? &sd : nullptr;
}

} // namespace tonewell::base
