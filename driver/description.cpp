/*
 * Fetches a control's description from the current backend.
 */
#include "driver/description.h"

#include "driver/backend.h"

namespace tonewell::driver {

ControlDescription describe_control(int32_t control_id) {
    try {
        return current_backend().describe(control_id);
    } catch (...) {
        // The state stays Unknown, as with no card open.
        return {};
    }
}

} // namespace tonewell::driver
