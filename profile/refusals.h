#pragma once

// Why writes of a profile failed, said the same by the command-line apply and the
// window's load: which controls refused their values, and why.

#include "driver/uniaud.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonewell::profile {

// A write the card lacks the control of: never tried, and no failed write.
constexpr bool not_written(const driver::ValueWrite& w) {
    return w.attempts == 0 && w.result == driver::kAbsent;
}
// A write whose last attempt still failed.
constexpr bool write_failed(const driver::ValueWrite& w) {
    return w.result < 0 && !not_written(w);
}

// Why writes failed, one refusal a reason, in the order of the writes: a value outside
// its control's range that the card refused (EINVAL), an input the card's source lacks,
// any other failure by its error and the controls it befell.
struct Refusal {
    enum class Kind { Range, NoInput, Error } kind;
    int32_t id = 0;              // Range, NoInput: the control
    int32_t result = 0;          // Error: the error
    std::vector<int32_t> ids;    // Error: the controls, once each
    std::vector<int32_t> values; // Range, NoInput: the values refused, once each
};
std::vector<Refusal> refusals_of(std::span<const driver::ValueWrite> writes);

// The failed writes' controls and reasons, in the order of the writes, "; " between
// them: a value outside its control's range that the card refused (EINVAL) by its value
// ("Master: 200 is outside 0..64"), an input the card's source lacks ("Input Source: the card has
// no line input"), any other failure by the controls it befell and the error ("Front, HPhone:
// Input/output error").  Empty when no write failed.
std::string refusals_text(std::span<const driver::ValueWrite> writes);

} // namespace tonewell::profile
