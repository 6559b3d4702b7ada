/*
 * Passes status and message requests to the current backend; the two direct calls turn exceptions
 * into plain values, since reaching the backend may first have to build it.
 */
#include "driver/status.h"

#include "base/text.h"
#include "driver/backend.h"

namespace tonewell::driver {

DriverStatus driver_status() {
    try {
        return current_backend().status();
    } catch (...) {
        // A build that threw installed nothing, so a later call tries again.
        return {DriverState::NotReady, "out of memory"};
    }
}

std::vector<DriverMessage> take_driver_messages() {
    try {
        return current_backend().take_messages();
    } catch (...) {
        return {};
    }
}

std::vector<std::string> take_driver_messages(DriverMessage::About about) {
    std::vector<std::string> texts;
    for (const DriverMessage& m : take_driver_messages())
        if (m.about == about)
            texts.push_back(base::printable(m.text));
    return texts;
}

} // namespace tonewell::driver
