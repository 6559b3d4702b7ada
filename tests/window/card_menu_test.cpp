// The "Card" menu through real Qt widgets, offscreen: its entries for what the
// machine has, a choice that moves the panel as a fresh start would, a chosen card
// that is not there, and the card remembered for the next start.  The simulated card
// is reached through its plugin device `tonewell`, and a real PipeWire where one is
// installed.

#include "driver/backend.h"
#include "driver/sim/sim_card.h"
#include "tests/support/alsa_support.h"
#include "tests/support/hung_server.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/run_process.h"
#include "window/card_handoff.h"
#include "window/card_menu.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace tonewell::test {
namespace {

using driver::CardOrigin;
using window::TForm1;

using Journal = std::vector<std::tuple<int, int, int, int>>;

// Every control's state, to compare two panels by.
std::map<std::string, std::string> panel_state(TForm1& form) {
    // Keying by object name makes the comparison independent of the order in which the widgets are
    // found. Widgets that share a name, or have none, overwrite one another, so the last one found
    // stands for them.
    std::map<std::string, std::string> state;
    for (QWidget* w : form.ClientArea->findChildren<QWidget*>()) {
        // isEnabled() is also false when a parent is disabled, so greying a whole group shows in
        // the state of each control in it.
        std::string s = w->isEnabled() ? "enabled" : "disabled";
        if (auto* slider = qobject_cast<QSlider*>(w))
            s += " " + std::to_string(slider->value());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            s += button->isChecked() ? " checked" : " unchecked";
        state[w->objectName().toStdString()] = s;
    }
    return state;
}

// The tooltips of the panel's controls (and of the client area itself) that are not
// `tip`, by name; empty when every one says `tip`.
std::map<std::string, std::string> tooltips_other_than(TForm1& form, const std::string& tip) {
    std::map<std::string, std::string> other;
    if (form.ClientArea->toolTip().toStdString() != tip)
        other["ClientArea"] = form.ClientArea->toolTip().toStdString();
    for (QWidget* w : form.ClientArea->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QSlider*>(w) || qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QGroupBox*>(w);
        if (control && w->toolTip().toStdString() != tip)
            other[w->objectName().toStdString()] = w->toolTip().toStdString();
    }
    return other;
}

class CardMenu : public testing::Test {
  protected:
    // The environment is settled before the backend is made, because
    // make_backend_from_environment() reads it. Variables left by the caller or by an earlier test
    // would otherwise pick another driver or device.
    void SetUp() override {
        ::unsetenv("TONEWELL_DRIVER");
        ::unsetenv("TONEWELL_ALSA_DEVICE");
        std::string error;
        card = alsa_setup_here_with_card(dir, &error);
        ASSERT_TRUE(card) << error;
        ::mkdir(dir.file("run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1); // no sound server here
        previous = driver::install_backend(driver::make_backend_from_environment());
    }
    // The form goes first and takes its poller with it, so that neither outlives the backend it
    // was opened on.
    void TearDown() override {
        form.reset();
        driver::install_backend(std::move(previous));
    }

    // The start's card as the program chooses it (driver::choose_card): a device of -D,
    // or the card the Card menu remembered in its file.
    static void start_by_option(const std::string& device) {
        window::start_on_card(driver::choose_card(device));
    }
    static void start_remembered(const driver::RememberedCard& remembered) {
        std::string error;
        ASSERT_TRUE(
            driver::write_remembered_card(driver::remembered_card_path(), remembered, &error))
            << error;
        const driver::CardChoice choice = driver::choose_card(std::nullopt);
        ASSERT_EQ(choice.origin, CardOrigin::Remembered) << choice.problem;
        window::start_on_card(choice);
    }

    // A failed ASSERT leaves just this helper, not the test. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE, as they do choose() and settle().
    void open_form() {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The menu opened with the mouse, as the user opens it.
    QMenu* open_menu() {
        QMenuBar* bar = form->MainMenu1;
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(form->CardMenu->menuAction()).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->CardMenu->isVisible(); }));
        return form->CardMenu;
    }
    QAction* entry(const QString& text) {
        for (QAction* a : form->CardMenu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (QAction* a : form->CardMenu->actions())
            out.push_back(a->isSeparator()  ? "-"
                          : !a->isEnabled() ? "(" + a->text().toStdString() + ")"
                          : a->isChecked()  ? "*" + a->text().toStdString()
                                            : a->text().toStdString());
        return out;
    }
    void choose(const QString& text) {
        QMenu* menu = open_menu();
        QAction* a = entry(text);
        ASSERT_TRUE(a) << text.toStdString() << " not in " << testing::PrintToString(texts());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
    }
    // Passes run once the card's values show; later passes move nothing.
    void settle() {
        ASSERT_TRUE(form->poller());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->TrackBar1->value() == 52; }, 10000));
        const int seen = form->poller()->passes_run();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form->poller()->passes_run() >= seen + 3; }, 10000));
    }
    Journal journal() {
        Journal out;
        for (const driver::JournalEntry& e : card->journal())
            out.emplace_back(e.id, e.channel, e.value, e.result);
        return out;
    }
    std::string remembered() { return read_text(dir.file(".config/tonewell/card")); }

    // Members are destroyed in reverse order, so the directory, declared first, is removed last,
    // after the card that was set up in it.
    TempDir dir;
    std::unique_ptr<driver::SimCard> card;
    std::unique_ptr<driver::Backend> previous;
    std::unique_ptr<TForm1> form;
};

TEST_F(CardMenu, ChoosingACardMovesThePanelAsAFreshStartOnItWould) {
    // hw:0 is not here: no poller, and the panel greyed, waiting for it, says so once
    // with the way to the simulated card.
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(open_form());
    EXPECT_EQ(tonewell_lines(testing::internal::GetCapturedStderr()),
              std::vector<std::string>{
                  "tonewell: ALSA device 'hw:0': no such device (Cannot get card index for 0); "
                  "the panel waits for it; TONEWELL_DRIVER=sim or the Card menu opens the "
                  "simulated card"});
    EXPECT_FALSE(form->poller());
    EXPECT_FALSE(form->ClientArea->isEnabled());
    EXPECT_TRUE(form->card_chooser().waiting());
    open_menu();
    std::vector<std::string> expected = {"(hw:0)", "-"};
    if (driver::alsa_defines_ctl("pipewire"))
        expected.push_back("PipeWire");
    if (driver::alsa_defines_ctl("pulse"))
        expected.push_back("PulseAudio");
    expected.push_back("Tonewell simulated card");
    EXPECT_EQ(texts(), expected);
    EXPECT_TRUE(form->CardMenu->actions().front()->isChecked()) << "the card the panel is on";
    QTest::keyClick(form->CardMenu, Qt::Key_Escape);

    // The panel has been set: a line chosen, a lock, levels, the input source (greyed, it
    // takes no clicks).
    form->RadioButtonLine2->setChecked(true);
    form->RadioButtonLineIn->setChecked(true);
    form->CheckBoxBal1->setChecked(true);
    form->CheckBox7->setChecked(true);
    form->TrackBar2->setValue(20);
    form->TrackBar10->setValue(2);
    form->TrackBar3->setValue(10);
    ASSERT_EQ(card->clear_journal(), 0);

    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::map<std::string, std::string> moved = panel_state(*form);
    const Journal moved_writes = journal();
    EXPECT_EQ(remembered(),
              "# The card the Tonewell panel opens, as last chosen in its Card menu.\n"
              "device = tonewell\n");
    open_menu();
    EXPECT_EQ(entry("Tonewell simulated card")->isChecked(), true)
        << testing::PrintToString(texts());
    QTest::keyClick(form->CardMenu, Qt::Key_Escape);

    // A fresh start on the card: the same controls, the same writes.
    form.reset();
    ASSERT_EQ(card->clear_journal(), 0);
    ::setenv("TONEWELL_ALSA_DEVICE", "tonewell", 1);
    driver::install_backend(driver::make_backend_from_environment());
    ASSERT_NO_FATAL_FAILURE(open_form());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(panel_state(*form), moved);
    EXPECT_EQ(journal(), moved_writes);
    EXPECT_FALSE(moved_writes.empty()) << "the first pass writes back what it moved";
    EXPECT_FALSE(form->CheckBoxBal1->isChecked());
    EXPECT_FALSE(form->RadioButtonLine1->isChecked() || form->RadioButtonLine2->isChecked());
    EXPECT_TRUE(form->RadioButtonMic->isChecked());
}

TEST_F(CardMenu, ARememberedCardThatIsNotThereGreysThePanelUntilItComes) {
    ASSERT_EQ(card->set_cards(0), 0); // the plugin's device is gone
    ASSERT_EQ(card->clear_journal(), 0);
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(start_remembered({driver::RememberedCard::Kind::Device, "tonewell"}));
    ASSERT_NO_FATAL_FAILURE(open_form());
    EXPECT_EQ(
        tonewell_lines(testing::internal::GetCapturedStderr()),
        std::vector<std::string>{"tonewell: the card remembered from the Card menu is not "
                                 "there (ALSA device 'tonewell': no such device (tonewell: the "
                                 "simulated card reports no card (tonewell-card cards 1 "
                                 "brings it back))); the panel "
                                 "waits for it; choose another card in the Card menu, or forget "
                                 "this one by removing " +
                                 dir.file(".config/tonewell/card")});
    EXPECT_FALSE(form->ClientArea->isEnabled());
    EXPECT_TRUE(form->MainMenu1->isEnabled());
    EXPECT_TRUE(form->card_chooser().waiting());
    EXPECT_FALSE(form->poller());
    open_menu();
    EXPECT_TRUE(entry("Tonewell simulated card")->isChecked()) << testing::PrintToString(texts());
    QTest::keyClick(form->CardMenu, Qt::Key_Escape);

    // A few rounds of looking: nothing is written meanwhile.
    auto* looks_again = form->card_chooser().findChild<QTimer*>();
    ASSERT_NE(looks_again, nullptr);
    int looks = 0;
    QObject counting; // ends the count with this scope
    QObject::connect(looks_again, &QTimer::timeout, &counting, [&looks] { ++looks; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return looks >= 3; }, 60000)) << looks << " looks";
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(form->ClientArea->isEnabled());

    ASSERT_EQ(card->set_cards(1), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->ClientArea->isEnabled(); }, 10000));
    EXPECT_FALSE(form->card_chooser().waiting());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(form->TrackBar3->value(), 48);
}

TEST_F(CardMenu, AChosenDeviceThatDoesNotAnswerWaitsAndAnotherChoiceEndsTheWait) {
    if (!driver::alsa_defines_ctl("pulse"))
        GTEST_SKIP() << "no ctl.pulse in the ALSA configuration (libasound2-plugins)";
    ASSERT_NO_FATAL_FAILURE(open_form());
    // Capturing starts after the form has opened, so a message from its start on the missing hw:0
    // would not count towards the single line expected.
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(choose("PulseAudio"));
    const std::vector<std::string> said = tonewell_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    // The text is compared up to the colon; the reason that follows is left open.
    EXPECT_EQ(said[0].rfind("tonewell: 'PulseAudio' is not there (ALSA device 'pulse': ", 0), 0u)
        << said[0];
    EXPECT_FALSE(form->ClientArea->isEnabled());
    // The choice is stored even though the device did not answer, so it is not lost for the next
    // start.
    EXPECT_EQ(remembered().find("device = pulse\n") != std::string::npos, true);

    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
    // Checked without a wait: a choice that succeeds enables the panel by itself, unlike a missing
    // card's return, which is polled for.
    EXPECT_TRUE(form->ClientArea->isEnabled());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_NE(remembered().find("device = tonewell\n"), std::string::npos);
}

// A sound server that takes connections and never answers, chosen again and again
// from the menu with the simulated card between: the calls left hanging in it stay two,
// and so do their threads and descriptors, until the server dies.
TEST_F(CardMenu, AHungServerChosenAgainAndAgainCostsNoMoreThanTwoStuckCalls) {
    if (!driver::alsa_defines_ctl("pipewire"))
        GTEST_SKIP() << "no ctl.pipewire in the ALSA configuration (pipewire-alsa)";
    HungServer server(dir.file("run"));
    ASSERT_TRUE(server.error().empty()) << server.error();
    server.use_here();
    ASSERT_NO_FATAL_FAILURE(open_form());
    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
    ASSERT_NO_FATAL_FAILURE(settle());
    testing::internal::CaptureStderr(); // a line each time the panel waits
    const ProcessCounts at_start = ProcessCounts::now();
    const std::string at_start_listing = ProcessCounts::listing();
    const auto round_trips = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_NO_FATAL_FAILURE(choose("PipeWire"));
            EXPECT_TRUE(form->card_chooser().waiting());
            ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
            EXPECT_TRUE(form->ClientArea->isEnabled());
        }
    };
    ASSERT_NO_FATAL_FAILURE(round_trips(2));
    // Counted once both hung opens reached the server: one given up at its deadline goes
    // on setting up its threads and socket in the plugin until it connects.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections() >= 2; }, 20000))
        << "the server took " << server.connections() << " connections";
    const ProcessCounts with_two = ProcessCounts::now();
    ASSERT_NO_FATAL_FAILURE(round_trips(8));
    ProcessCounts now;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (now = ProcessCounts::now()).within(with_two); }, 20000))
        << "after 8 round trips more: " << now.text() << "; after 2: " << with_two.text()
        << "\nnow: " << ProcessCounts::listing();
    EXPECT_EQ(server.connections(), 2) << "no open but the two stuck ones reached the server";

    server.die();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (now = ProcessCounts::now()).within(at_start); }, 20000))
        << "after the server died: " << now.text() << "; at the start: " << at_start.text()
        << "\nat the start: " << at_start_listing << "\nnow: " << ProcessCounts::listing();
    const std::vector<std::string> said = tonewell_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(said.size(), 10u) << testing::PrintToString(said);
    ASSERT_NO_FATAL_FAILURE(settle());
}

TEST_F(CardMenu, TheCommandLinesCardIsCheckedAndChoosingItAgainKeepsThePanel) {
    start_by_option("tonewell");
    ASSERT_NO_FATAL_FAILURE(open_form());
    ASSERT_NO_FATAL_FAILURE(settle());
    open_menu();
    EXPECT_TRUE(entry("Tonewell simulated card")->isChecked()) << testing::PrintToString(texts());
    QTest::keyClick(form->CardMenu, Qt::Key_Escape);
    EXPECT_EQ(remembered(), "") << "an option is not remembered";

    // The same card again: remembered now, and the panel stays as it is.
    form->CheckBoxBal1->click();
    const window::TThreadUpdate* poller = form->poller();
    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
    EXPECT_EQ(form->poller(), poller);
    EXPECT_TRUE(form->CheckBoxBal1->isChecked());
    EXPECT_NE(remembered().find("device = tonewell\n"), std::string::npos);
}

// No card, whatever chose it: the same greyed panel, waiting, with no poller, one line
// naming the device and how to go on, and a Card menu that leads to the simulated card.
TEST_F(CardMenu, NoCardGreysThePanelWhateverChoseIt) {
    const std::string file = dir.file(".config/tonewell/card");
    const std::string forget =
        "; choose another card in the Card menu, or forget this one by removing " + file;
    const std::string sim_or_menu =
        "; the panel waits for it; TONEWELL_DRIVER=sim or the Card menu opens the simulated card";
    const bool pipewire_defined = driver::alsa_defines_ctl("pipewire");
    struct Row {
        const char* what;
        CardOrigin origin;
        std::string device;       // of the start; for the environment, TONEWELL_ALSA_DEVICE
        std::string starts, ends; // the one line
        driver::RememberedCard remembered = {}; // the Card menu's file, for a remembered card
    };
    const auto tip = [](const std::string& device) {
        return "ALSA device '" + device + "' does not answer; the Card menu chooses another card";
    };
    const Row rows[] = {
        {"card 0", CardOrigin::Default, "", "tonewell: ALSA device 'hw:0': no such device",
         sim_or_menu},
        {"the environment's device", CardOrigin::Environment, "hw:7",
         "tonewell: ALSA device 'hw:7': no such device", sim_or_menu},
        {"-c 5", CardOrigin::Option, "hw:5",
         "tonewell: the card of the command line is not there (ALSA device 'hw:5': no such device",
         "; the panel waits for it; the Card menu opens the simulated card"},
        {"-D tonewell, the simulated card reporting no card", CardOrigin::Option, "tonewell",
         "tonewell: the card of the command line is not there (ALSA device 'tonewell': no such "
         "device",
         "brings it back))); the panel waits for it"},
        {"a remembered card",
         CardOrigin::Remembered,
         "hw:USB",
         "tonewell: the card remembered from the Card menu is not there (ALSA device 'hw:USB': no "
         "such device",
         "; the panel waits for it" + forget,
         {driver::RememberedCard::Kind::Card, "USB"}},
        {"a remembered PipeWire not running",
         CardOrigin::Remembered,
         "pipewire",
         pipewire_defined ? "tonewell: the card remembered from the Card menu is not there (ALSA "
                            "device 'pipewire': "
                          : "tonewell: the card remembered from the Card menu, 'pipewire', can "
                            "never open (the ALSA configuration defines no ctl.pipewire)",
         pipewire_defined ? "; the panel waits for it" + forget : forget,
         {driver::RememberedCard::Kind::Device, "pipewire"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        form.reset();
        ::unlink(file.c_str());
        ASSERT_EQ(card->set_cards(r.device == "tonewell" ? 0 : 1), 0);
        if (r.origin == CardOrigin::Environment)
            ::setenv("TONEWELL_ALSA_DEVICE", r.device.c_str(), 1);
        driver::install_backend(driver::make_backend_from_environment());
        if (r.origin == CardOrigin::Option)
            start_by_option(r.device);
        if (r.origin == CardOrigin::Remembered) {
            ASSERT_EQ(r.remembered.device(), r.device);
            ASSERT_NO_FATAL_FAILURE(start_remembered(r.remembered));
        }
        testing::internal::CaptureStderr();
        ASSERT_NO_FATAL_FAILURE(open_form());
        ::unsetenv("TONEWELL_ALSA_DEVICE");
        EXPECT_FALSE(form->ClientArea->isEnabled());
        EXPECT_TRUE(form->MainMenu1->isEnabled());
        EXPECT_TRUE(form->card_chooser().waiting());
        EXPECT_FALSE(form->poller());
        // Every greyed control says why in its tooltip, and a slider's description too.
        const std::string why = tip(r.device.empty() ? "hw:0" : r.device);
        EXPECT_EQ(tooltips_other_than(*form, why), (std::map<std::string, std::string>{}));
        EXPECT_EQ(form->TrackBar1->accessibleDescription().toStdString(), why);

        // The menu leads to the simulated card, and choosing it is remembered; the card
        // of the command line comes back by itself.  All the while the line stays one.
        ASSERT_EQ(card->set_cards(1), 0);
        if (r.device == "tonewell") {
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->ClientArea->isEnabled(); }, 10000));
        } else {
            ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
            EXPECT_TRUE(form->ClientArea->isEnabled());
            EXPECT_NE(remembered().find("\ndevice = tonewell\n"), std::string::npos)
                << remembered();
        }
        ASSERT_NO_FATAL_FAILURE(settle());
        const std::vector<std::string> said =
            tonewell_lines(testing::internal::GetCapturedStderr());
        ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
        EXPECT_TRUE(said[0].starts_with(r.starts)) << said[0];
        EXPECT_TRUE(said[0].ends_with(r.ends)) << said[0];
        // The card answers: the tooltips are the card's again.
        EXPECT_EQ(form->ClientArea->toolTip(), "");
        EXPECT_EQ(form->CheckBox1->toolTip(), "");
        EXPECT_EQ(form->TrackBar1->toolTip().toStdString(),
                  driver::current_level_text(driver::kMasterVolume, 0));
    }
}

// Moved from a card to one that is not there, the panel's tooltips say so where they
// told the old card's levels; back on a card, they tell its levels again.
TEST_F(CardMenu, AMoveToACardThatIsNotThereSaysSoInEveryTooltip) {
    start_by_option("tonewell");
    ASSERT_NO_FATAL_FAILURE(open_form());
    ASSERT_NO_FATAL_FAILURE(settle());
    const QString level = form->TrackBar1->toolTip();
    ASSERT_EQ(level.toStdString(), driver::current_level_text(driver::kMasterVolume, 0));
    ASSERT_NE(level, "0%");

    testing::internal::CaptureStderr();
    form->card_chooser().choose({"hw:9", {false, "hw:9"}, {}, -1});
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(form->ClientArea->isEnabled());
    const std::string why = "ALSA device 'hw:9' does not answer; the Card menu chooses another card";
    EXPECT_EQ(tooltips_other_than(*form, why), (std::map<std::string, std::string>{}));
    EXPECT_EQ(form->TrackBar1->value(), 0);

    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(form->TrackBar1->toolTip(), level);
    EXPECT_EQ(form->TrackBar2->toolTip().toStdString(), "choose a line under Record Mixer first");
}

// Reads that fail change nothing on the screen, on the card's file and through the
// plugin: the switches stay ticked, the panel says once that the card does not answer,
// and follows the card again once reads work.
TEST_F(CardMenu, ReadsThatFailKeepTheSwitchesAndThePanelFollowsOnceTheyWork) {
    struct Row {
        const char* what;
        bool through_plugin;
        std::string line;
    };
    const Row rows[] = {
        {"the card's file", false,
         "tonewell: the simulated card does not answer (reads fail: Input/output error); the "
         "panel keeps what it shows until it does"},
        {"the plugin", true,
         "tonewell: ALSA device 'tonewell' does not answer (reads fail: Input/output error); the "
         "panel keeps what it shows until it does"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        form.reset();
        ASSERT_TRUE(card->reset());
        if (r.through_plugin) {
            start_by_option("tonewell");
        } else {
            ::setenv("TONEWELL_DRIVER", "sim", 1);
            driver::install_backend(driver::make_backend_from_environment());
        }
        ASSERT_NO_FATAL_FAILURE(open_form());
        ::unsetenv("TONEWELL_DRIVER");
        ASSERT_NO_FATAL_FAILURE(settle());
        const std::vector<QCheckBox*> boxes = {form->CheckBox1, form->CheckBox4, form->CheckBox3,
                                               form->CheckBox6, form->CheckBox5};
        for (QCheckBox* box : boxes)
            ASSERT_TRUE(box->isChecked()) << box->objectName().toStdString();

        testing::internal::CaptureStderr();
        ASSERT_EQ(card->fail_reads(1 << 30), 0);
        const int failing_from = form->poller()->passes_run();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form->poller()->passes_run() >= failing_from + 10; }, 20000));
        for (QCheckBox* box : boxes)
            EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
        EXPECT_TRUE(form->ClientArea->isEnabled());

        // The card's Front left switch goes off meanwhile; once reads work the panel shows it.
        ASSERT_EQ(card->fail_reads(0), 0);
        ASSERT_EQ(card->put(2, 0, 0), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->CheckBox4->isChecked(); }, 10000));
        EXPECT_TRUE(form->CheckBox3->isChecked());
        EXPECT_EQ(tonewell_lines(testing::internal::GetCapturedStderr()),
                  std::vector<std::string>{r.line});
    }
}

// A real PipeWire of the test's own: the panel moves onto its default sink.
TEST(CardMenuServer, MovesOntoARealPipeWire) {
    if (const std::string why = PipewireSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    if (!driver::alsa_defines_ctl("pipewire"))
        GTEST_SKIP() << "no ctl.pipewire in the ALSA configuration (pipewire-alsa)";
    PipewireSession pw;
    ASSERT_TRUE(pw.start()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "40000"}).status, 0);
    pw.use_here();
    ::unsetenv("TONEWELL_DRIVER");
    ::unsetenv("TONEWELL_ALSA_DEVICE");
    auto previous = driver::install_backend(driver::make_backend_from_environment());
    {
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.card_chooser().refresh();
        QAction* pipewire = nullptr;
        for (QAction* a : form.CardMenu->actions())
            if (a->text() == "PipeWire")
                pipewire = a;
        ASSERT_TRUE(pipewire);
        pipewire->trigger();
        ASSERT_TRUE(form.poller()) << "the server's device is one card";
        // 40000 of 65536: 39 of the window's 64.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.TrackBar1->value() == 39; }, 10000))
            << form.TrackBar1->value();
        EXPECT_FALSE(form.TrackBar3->isEnabled()) << "the server has no Front";
        ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "20000"}).status, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.TrackBar1->value() == 20; }, 10000))
            << form.TrackBar1->value();
        EXPECT_NE(read_text(pw.dir().file("home/.config/tonewell/card")).find("device = pipewire"),
                  std::string::npos);
    }
    driver::install_backend(std::move(previous));
}

// A PipeWire that stops answering: a move of Master then hangs, and the reads after it
// fail, but the Master box keeps showing the sink as on (as the server has it); the
// panel says it once, and follows the server again once it answers.
TEST(CardMenuServer, AStoppedPipeWireLeavesTheSwitchesAsTheyWere) {
    if (const std::string why = PipewireSession::missing(); !why.empty())
        GTEST_SKIP() << why;
    if (!driver::alsa_defines_ctl("pipewire"))
        GTEST_SKIP() << "no ctl.pipewire in the ALSA configuration (pipewire-alsa)";
    PipewireSession pw;
    ASSERT_TRUE(pw.start()) << pw.error();
    ASSERT_EQ(pw.pactl({"set-sink-mute", "nullsink", "0"}).status, 0);
    ASSERT_EQ(pw.pactl({"set-sink-volume", "nullsink", "40000"}).status, 0); // room for an Up
    pw.use_here();
    ::unsetenv("TONEWELL_DRIVER");
    ::unsetenv("TONEWELL_ALSA_DEVICE");
    auto previous = driver::install_backend(driver::make_backend_from_environment());
    {
        window::start_on_card(driver::choose_card("pipewire"));
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(form.poller());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form.CheckBox1->isChecked() && form.TrackBar1->value() == 39; }, 10000));

        // stderr into a file of the test's, read while the panel runs.
        const std::string said_path = pw.dir().file("stderr");
        const int saved = ::dup(2);
        const int file = ::open(said_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, 2);
        ::close(file);
        const auto said = [&] { return tonewell_lines(read_text(said_path)); };

        pw.signal_servers(SIGSTOP);
        QTest::keyClick(form.TrackBar1, Qt::Key_Up);
        const bool hung = QTest::qWaitFor([&] { return !said().empty(); }, 30000);
        const int from = form.poller()->passes_run();
        const bool passed =
            QTest::qWaitFor([&] { return form.poller()->passes_run() >= from + 5; }, 30000);
        const bool kept = form.CheckBox1->isChecked();
        pw.signal_servers(SIGCONT);
        const std::string mute = pw.pactl({"get-sink-mute", "nullsink"}).out;
        ASSERT_EQ(pw.pactl({"set-sink-mute", "nullsink", "1"}).status, 0);
        const bool followed = QTest::qWaitFor([&] { return !form.CheckBox1->isChecked(); }, 20000);
        const std::vector<std::string> lines = said();
        ::dup2(saved, 2);
        ::close(saved);

        EXPECT_TRUE(hung) << "the stopped server was never seen";
        EXPECT_TRUE(passed) << "the poller stopped while the server hung";
        EXPECT_TRUE(kept) << "the sink is not muted";
        EXPECT_NE(mute.find("no"), std::string::npos) << mute;
        EXPECT_TRUE(followed) << "the panel follows the server again";
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with("tonewell: ALSA device 'pipewire': not answering") ||
                    lines[0].starts_with("tonewell: ALSA device 'pipewire' does not answer"))
            << lines[0];
    }
    driver::install_backend(std::move(previous));
}

} // namespace
} // namespace tonewell::test
