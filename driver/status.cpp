#include "driver/status.h"

#include "driver/backend.h"

namespace tonewell::driver {

DriverStatus driver_status() {
    try {
        return current_backend().status();
    } catch (...) {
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

} // namespace tonewell::driver
