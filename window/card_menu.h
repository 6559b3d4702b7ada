#pragma once

// The "Card" menu, between "File" and "Help": every ALSA card by its name as alsamixer
// shows it, then the control devices of the sound servers that the ALSA configuration
// defines ("PipeWire", "PulseAudio"), and always "Tonewell simulated card", with the
// card the panel is on checked.  The list is read anew each time the menu opens, so a
// card plugged in meanwhile is there; whatever the panel is on, the menu leads back to
// the simulated card and to the machine's cards.
//
// Choosing an entry moves the panel onto that card the way a fresh start on it would
// open: the poller stops, the driver opens the new device, every control goes back to
// the form's initial state without a write, the greying follows the new card, and a
// poller starts when it is the one card, whose first pass brings the playback controls
// to the card's values.  The choice is remembered for the next start, by card id
// (driver/card_choice.h).
//
// A card that is not there, whichever chose it (the menu, -D or -c, the remembered
// choice, the environment, or none: hw:0), greys the whole panel, says so in every
// control's tooltip, and in one line on stderr, with the way to the simulated card
// where that can stand in, and for a remembered card how to choose another or forget
// it; it is looked for again on the poller's rhythm and, once there, taken as above.
// The menus stay usable meanwhile.

#include "driver/uniaud.h"
#include "window/card_entries.h"
#include "window/lines.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QActionGroup;
class QTimer;

namespace tonewell::window {

class TForm1;

class CardChooser final : public QObject {
    Q_OBJECT // for tr(): its lines are translated in its own context

        public :
        // Fills form.CardMenu when it opens.  Made before the form's first look at the card,
        // on the card the start chose (card_handoff.h).  Its lines go to `lines`.
        explicit CardChooser(TForm1& form, Lines& lines = stderr_lines());

    // The entries as the machine has them now, into the menu.
    void refresh();
    // What choosing `entry` in the menu does.
    void choose(const CardEntry& entry);

    const CardTarget& current() const { return current_; }
    bool waiting() const { return waiting_; }
    const std::vector<CardEntry>& entries() const { return entries_; }
    // The card the panel is on, as a line names it ("ALSA device 'hw:0'").
    QString card_text() const;

  private:
    // Who chose the card the panel is on, for what the line of a missing card says.
    enum class ChosenBy { Environment, Option, Remembered, Menu };

    void move_to(const CardTarget& target, const std::string& what);
    // Whether the card is there now; when not, greys the panel, says so and looks again
    // on the poller's rhythm.  `what` names the card in that line; empty, the driver's
    // reason names it.
    bool look_for_card(const std::string& what);
    QString missing_line(const std::string& what, const std::string& reason) const;
    void take_card();
    void reset_controls();

    TForm1& form_;
    Lines& lines_;
    QActionGroup* group_ = nullptr;
    QTimer* look_again_ = nullptr;
    std::vector<CardEntry> entries_;
    CardTarget current_;
    ChosenBy chosen_by_ = ChosenBy::Environment;
    std::optional<driver::RememberedCard> remembered_; // while on the remembered card
    bool waiting_ = false;
};

} // namespace tonewell::window
