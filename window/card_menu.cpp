#include "window/card_menu.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "profile/panel.h"
#include "window/card_handoff.h"
#include "window/unit_mix.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTimer>

#include <cstdlib>
#include <optional>
#include <utility>

namespace tonewell::window {
namespace {

// The card as the environment alone chooses it (driver/card_choice.h); nothing for an
// unknown TONEWELL_DRIVER.
CardTarget environment_target() {
    const std::string backend = driver::backend_name_from_environment();
    if (backend == "sim")
        return {true, {}};
    if (backend != "alsa")
        return {};
    return {false, driver::environment_device()};
}

// A menu text shows '&' as a mnemonic unless doubled.
QString menu_text(QString text) {
    return text.replace('&', "&&");
}
QString menu_text(const std::string& text) {
    return menu_text(QString::fromStdString(base::printable(text)));
}

// Tonewell's own entries in the user's language; cards and sound servers keep their
// names.
QString own_text(const char* text) {
    return QCoreApplication::translate("CardMenu", text);
}
QString entry_name(const CardEntry& entry) {
    if (entry.card_number < 0 && entry.text == kSimText)
        return own_text(kSimText);
    return QString::fromStdString(base::printable(entry.text));
}
QString entry_text(const CardEntry& entry) {
    return menu_text(entry_name(entry));
}

} // namespace

CardChooser::CardChooser(TForm1& form, Lines& lines) : QObject(&form), form_(form), lines_(lines) {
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

    current_ = environment_target();
    std::string what; // the driver's reason names the environment's card
    if (const std::optional<driver::CardChoice> start = take_start_card();
        start && driver::chosen_by_user(*start)) {
        current_ = start->sim ? CardTarget{true, {}} : CardTarget{false, start->device};
        if (start->origin == driver::CardOrigin::Option) {
            chosen_by_ = ChosenBy::Option;
            what = tr("the card of the command line").toStdString();
        } else {
            chosen_by_ = ChosenBy::Remembered;
            what = tr("the card remembered from the Card menu").toStdString();
            remembered_ = start->remembered;
        }
    }
    look_for_card(what);
}

QString CardChooser::card_text() const {
    if (current_.sim)
        return tr("the simulated card");
    return tr("ALSA device '%1'").arg(QString::fromStdString(base::printable(current_.device)));
}

void CardChooser::refresh() {
    entries_ = card_entries(driver::alsa_cards(), driver::alsa_defines_ctl, current_.sim);
    QMenu* menu = form_.CardMenu;
    for (QAction* a : menu->actions()) {
        menu->removeAction(a);
        delete a;
    }
    const int at = entry_for(entries_, current_);
    // A card the list does not show (not there, or a device of no entry): checked, so
    // that the menu says what the panel is on.
    if (at < 0 && (current_.sim || !current_.device.empty())) {
        QAction* a = menu->addAction(current_.sim ? menu_text(own_text(kSimText))
                                                  : menu_text(current_.device));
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
        QAction* a = menu->addAction(entry_text(entry));
        a->setCheckable(true);
        a->setChecked(static_cast<int>(i) == at);
        group_->addAction(a);
        connect(a, &QAction::triggered, this, [this, entry] { choose(entry); });
    }
    if (entries_.empty() && at < 0 && !current_.sim && current_.device.empty())
        menu->addAction(own_text(QT_TRANSLATE_NOOP("CardMenu", "No ALSA card")))->setEnabled(false);
}

void CardChooser::choose(const CardEntry& entry) {
    if (!entry.remembered.name.empty()) {
        const std::string path = driver::remembered_card_path();
        std::string error = "neither XDG_CONFIG_HOME nor HOME is set";
        if (path.empty() || !driver::write_remembered_card(path, entry.remembered, &error))
            lines_.say("cannot remember the card: " + error);
    }
    // The card the panel is on, by whichever name: nothing to move.
    if (entry.target == current_ || entry_for({entry}, current_) == 0)
        return;
    move_to(entry.target, "'" + entry_name(entry).toStdString() + "'");
}

void CardChooser::move_to(const CardTarget& target, const std::string& what) {
    chosen_by_ = ChosenBy::Menu;
    remembered_.reset();
    form_.leave_card();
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
    const driver::DriverStatus status = driver::driver_status();
    if (status.state == driver::DriverState::Ready)
        return true;
    // The driver's line about the device is folded into the panel's, which says it all;
    // one that can never be mended by waiting (an unknown TONEWELL_DRIVER, a refused card
    // file) is the driver's own line.  Its lines about the settings stand as they are.
    const std::vector<driver::DriverMessage> messages = driver::take_driver_messages();
    const bool lasting = status.state == driver::DriverState::Unusable;
    for (const driver::DriverMessage& m : messages)
        if (lasting || m.about != driver::DriverMessage::About::Device)
            lines_.say(m.text);
    if (!lasting)
        lines_.say(missing_line(what, status.reason));
    waiting_ = true;
    form_.ClientArea->setEnabled(false);
    form_.show_no_card(current_.sim || !current_.device.empty() ? card_text() : QString());
    look_again_->start();
    return false;
}

// "WHAT is not there (REASON); the panel waits for it", or "REASON; the panel waits for
// it" for the environment's card, then how to go on: for the remembered card, how to
// choose another or forget it; for a card that is not the simulated card, how to open
// that one instead (TONEWELL_DRIVER=sim is heard only without -D or -c).
QString CardChooser::missing_line(const std::string& what, const std::string& reason) const {
    const QString why = QString::fromStdString(base::printable(reason));
    if (remembered_) {
        const QString path =
            QString::fromStdString(base::printable(driver::remembered_card_path()));
        const QString other =
            tr("choose another card in the Card menu, or forget this one by removing %1").arg(path);
        if (const std::string never = driver::never_opens(*remembered_); !never.empty())
            return tr("the card remembered from the Card menu, '%1', can never open (%2); %3")
                .arg(QString::fromStdString(base::printable(remembered_->device())),
                     QString::fromStdString(never), other);
        return tr("%1 is not there (%2); the panel waits for it; %3")
            .arg(QString::fromStdString(what), why, other);
    }
    QString line = what.empty() ? tr("%1; the panel waits for it").arg(why)
                                : tr("%1 is not there (%2); the panel waits for it")
                                      .arg(QString::fromStdString(what), why);
    const bool sim_stands_in = !current_.sim && current_.device != kSimDevice;
    if (sim_stands_in && chosen_by_ == ChosenBy::Environment)
        line += tr("; TONEWELL_DRIVER=sim or the Card menu opens the simulated card");
    else if (sim_stands_in && chosen_by_ == ChosenBy::Option)
        line += tr("; the Card menu opens the simulated card");
    return line;
}

void CardChooser::take_card() {
    look_again_->stop();
    waiting_ = false;
    form_.ClientArea->setEnabled(true);
    reset_controls();
    form_.show_card_answers();
    form_.restart_on_card();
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
