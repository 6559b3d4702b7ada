#include "window/card_menu.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QActionGroup>
#include <QSignalBlocker>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace tonewell::window {
namespace {

using driver::RememberedCard;

// The devices other than cards, by the names users know them by.
struct NamedDevice {
    std::string_view device;
    const char* text;
};
constexpr NamedDevice kDevices[] = {
    {"pipewire", "PipeWire"},
    {"pulse", "PulseAudio"},
    {"tonewell", "Tonewell simulated card"},
};

// The start's card, for the first window made after it.
struct StartCard {
    driver::CardOrigin origin = driver::CardOrigin::Default;
    std::string device;
};
std::optional<StartCard>& start_card() {
    static std::optional<StartCard> start;
    return start;
}

void say(const std::string& line) {
    std::fprintf(stderr, "tonewell: %s\n", base::printable(line).c_str());
}

// The card as the environment alone chooses it (driver/card_choice.h); nothing for an
// unknown TONEWELL_DRIVER.
CardTarget environment_target() {
    const std::string backend = driver::backend_name_from_environment();
    if (backend == "sim")
        return {true, {}};
    if (backend != "alsa")
        return {};
    const char* device = std::getenv("TONEWELL_ALSA_DEVICE");
    return {false, device && *device ? device : "hw:0"};
}

// A menu text shows '&' as a mnemonic unless doubled.
QString menu_text(const std::string& text) {
    return QString::fromStdString(base::printable(text)).replace('&', "&&");
}

} // namespace

std::vector<CardEntry> card_entries(const std::vector<driver::AlsaCard>& cards,
                                    const std::function<bool(std::string_view)>& defined,
                                    bool started_on_sim) {
    std::vector<CardEntry> entries;
    for (const driver::AlsaCard& card : cards) {
        // Two cards of one name (two like headsets) are told apart by their ids.
        int same_name = 0;
        for (const driver::AlsaCard& other : cards)
            same_name += other.name == card.name;
        CardEntry e;
        e.text = card.name.empty() ? card.id : card.name;
        if (same_name > 1 || card.name.empty())
            e.text += " (" + card.id + ")";
        if (driver::valid_card_id(card.id)) {
            e.target = {false, "hw:" + card.id};
            e.remembered = {RememberedCard::Kind::Card, card.id};
        } else {
            // An id ALSA could not take back in hw:ID: the card is opened by its number
            // for now, and cannot be remembered.
            e.target = {false, "hw:" + std::to_string(card.number)};
        }
        e.card_number = card.number;
        entries.push_back(std::move(e));
    }
    for (const NamedDevice& d : kDevices) {
        const bool sim_file = d.device == "tonewell" && started_on_sim;
        if (!sim_file && !defined(d.device))
            continue;
        CardEntry e;
        e.text = d.text;
        e.target = sim_file ? CardTarget{true, {}} : CardTarget{false, std::string(d.device)};
        e.remembered = {RememberedCard::Kind::Device, std::string(d.device)};
        entries.push_back(std::move(e));
    }
    return entries;
}

int entry_for(const std::vector<CardEntry>& entries, const CardTarget& target) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CardEntry& e = entries[i];
        if (e.target == target || (!target.sim && e.card_number >= 0 &&
                                   target.device == "hw:" + std::to_string(e.card_number)))
            return static_cast<int>(i);
    }
    return -1;
}

void start_on_card(driver::CardOrigin origin, const std::string& device) {
    start_card() = StartCard{origin, device};
    if (origin == driver::CardOrigin::Option || origin == driver::CardOrigin::Remembered)
        driver::use_alsa_device(device);
}

CardChooser::CardChooser(TForm1& form) : QObject(&form), form_(form) {
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    look_again_ = new QTimer(this);
    look_again_->setInterval(profile::kPanelRhythm);
    connect(look_again_, &QTimer::timeout, this, [this] {
        if (driver::driver_status().state == driver::DriverState::Ready)
            take_card();
    });
    QFont font = form_.CardMenu->font();
    font.setStyleHint(QFont::SansSerif);
    form_.CardMenu->setFont(font);
    connect(form_.CardMenu, &QMenu::aboutToShow, this, &CardChooser::refresh);

    started_on_sim_ = driver::backend_name_from_environment() == "sim";
    current_ = environment_target();
    const std::optional<StartCard> start = std::exchange(start_card(), std::nullopt);
    if (!start)
        return;
    using driver::CardOrigin;
    if (start->origin != CardOrigin::Option && start->origin != CardOrigin::Remembered)
        return;
    started_on_sim_ = false;
    current_ = {false, start->device};
    look_for_card(start->origin == CardOrigin::Remembered ? "the card remembered from the Card menu"
                                                          : "the card of the command line");
}

void CardChooser::refresh() {
    entries_ = card_entries(driver::alsa_cards(), driver::alsa_defines_ctl, started_on_sim_);
    QMenu* menu = form_.CardMenu;
    for (QAction* a : menu->actions()) {
        menu->removeAction(a);
        delete a;
    }
    const int at = entry_for(entries_, current_);
    // A card the list does not show (not there, or a device of no entry): checked, so
    // that the menu says what the panel is on.
    if (at < 0 && (current_.sim || !current_.device.empty())) {
        QAction* a =
            menu->addAction(menu_text(current_.sim ? "Tonewell simulated card" : current_.device));
        a->setCheckable(true);
        a->setChecked(true);
        a->setEnabled(false);
        menu->addSeparator();
    }
    bool cards_done = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const CardEntry entry = entries_[i];
        if (entry.card_number < 0 && !cards_done) {
            cards_done = true;
            if (i > 0)
                menu->addSeparator();
        }
        QAction* a = menu->addAction(menu_text(entry.text));
        a->setCheckable(true);
        a->setChecked(static_cast<int>(i) == at);
        group_->addAction(a);
        connect(a, &QAction::triggered, this, [this, entry] { choose(entry); });
    }
    if (entries_.empty() && at < 0 && !current_.sim && current_.device.empty())
        menu->addAction("No ALSA card")->setEnabled(false);
}

void CardChooser::choose(const CardEntry& entry) {
    if (!entry.remembered.name.empty()) {
        const std::string path = driver::remembered_card_path();
        std::string error = "neither XDG_CONFIG_HOME nor HOME is set";
        if (path.empty() || !driver::write_remembered_card(path, entry.remembered, &error))
            say("cannot remember the card: " + error);
    }
    // The card the panel is on, by whichever name: nothing to move.
    if (entry.target == current_ || entry_for({entry}, current_) == 0)
        return;
    move_to(entry.target, "'" + entry.text + "'");
}

void CardChooser::move_to(const CardTarget& target, const std::string& what) {
    form_.UpdateThread.reset();
    look_again_->stop();
    waiting_ = false;
    // The old backend closes its device as it goes.
    if (target.sim)
        driver::use_simulated_card();
    else
        driver::use_alsa_device(target.device);
    current_ = target;
    reset_controls();
    if (look_for_card(what))
        take_card();
}

bool CardChooser::look_for_card(const std::string& what) {
    // The driver would say the same in a line of its own; this one says it all.
    const driver::DriverStatus status = driver::driver_status();
    if (status.state == driver::DriverState::Ready)
        return true;
    driver::take_driver_messages();
    say(what + " is not there (" + status.reason + "); the panel waits for it");
    waiting_ = true;
    form_.ClientArea->setEnabled(false);
    look_again_->start();
    return false;
}

void CardChooser::take_card() {
    look_again_->stop();
    waiting_ = false;
    form_.ClientArea->setEnabled(true);
    reset_controls();
    form_.follow_card_shape();
    form_.Form1OnCreate(&form_);
}

// The form's initial state, set without running a handler, so nothing is written.
void CardChooser::reset_controls() {
    for (QSlider* slider : form_.ClientArea->findChildren<QSlider*>()) {
        const QSignalBlocker quiet(slider);
        slider->setValue(0);
    }
    for (QCheckBox* box : form_.ClientArea->findChildren<QCheckBox*>()) {
        const QSignalBlocker quiet(box);
        box->setChecked(false);
    }
    const QSignalBlocker mic(form_.RadioButtonMic), line_in(form_.RadioButtonLineIn);
    form_.RadioButtonMic->setChecked(true);
    form_.RadioButtonLineIn->setChecked(false);
    // Neither record line: a checked radio button unchecks only with its group let go.
    for (QRadioButton* line : {form_.RadioButtonLine1, form_.RadioButtonLine2}) {
        const QSignalBlocker quiet(line);
        line->setAutoExclusive(false);
        line->setChecked(false);
        line->setAutoExclusive(true);
    }
}

} // namespace tonewell::window
