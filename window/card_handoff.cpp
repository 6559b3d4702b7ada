/*
 * Passes the choice through one static slot, where a second start_on_card before the take replaces
 * the first.
 */
#include "window/card_handoff.h"

#include <utility>

namespace tonewell::window {
namespace {

std::optional<driver::CardChoice>& start_card() {
    static std::optional<driver::CardChoice> start;
    return start;
}

} // namespace

void start_on_card(const driver::CardChoice& choice) {
    start_card() = choice;
    // A choice the user did not make is still stored for the taker.
    if (driver::chosen_by_user(choice))
        driver::use_chosen_card(choice);
}

std::optional<driver::CardChoice> take_start_card() {
    // A plain move would leave the optional engaged, so a second take would return a choice again.
    return std::exchange(start_card(), std::nullopt);
}

} // namespace tonewell::window
