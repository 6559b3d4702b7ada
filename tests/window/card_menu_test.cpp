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
#include "window/card_menu.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

namespace tonewell::test {
namespace {

using driver::AlsaCard;
using driver::CardOrigin;
using window::CardEntry;
using window::CardTarget;
using window::TForm1;

TEST(CardEntries, ForTheCardsAndTheDevicesTheConfigurationDefines) {
    const std::vector<AlsaCard> cards = {
        {0, "PCH", "HDA Intel PCH"},
        {1, "Headset", "USB Headset"},
        {2, "Headset_1", "USB Headset"},
        {3, "odd id", "Odd Card"}, // an id ALSA could not take back as hw:ID
    };
    auto defined = [](std::string_view name) { return name == "pipewire" || name == "tonewell"; };
    const std::vector<CardEntry> entries = window::card_entries(cards, defined, false);
    struct Expected {
        std::string text;
        CardTarget target;
        std::string remembered; // the device it is remembered as; empty: not remembered
    };
    const std::vector<Expected> expected = {
        {"HDA Intel PCH", {false, "hw:PCH"}, "hw:PCH"},
        {"USB Headset (Headset)", {false, "hw:Headset"}, "hw:Headset"},
        {"USB Headset (Headset_1)", {false, "hw:Headset_1"}, "hw:Headset_1"},
        {"Odd Card", {false, "hw:3"}, ""},
        {"PipeWire", {false, "pipewire"}, "pipewire"},
        {"Tonewell simulated card", {false, "tonewell"}, "tonewell"},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(entries[i].text, expected[i].text);
        EXPECT_EQ(entries[i].target, expected[i].target);
        EXPECT_EQ(entries[i].remembered.name.empty() ? "" : entries[i].remembered.device(),
                  expected[i].remembered);
    }

    // Which entry is checked, for the device the panel is on.
    struct Current {
        CardTarget target;
        int entry;
    };
    for (const Current& c :
         {Current{{false, "hw:PCH"}, 0}, Current{{false, "hw:0"}, 0}, Current{{false, "hw:2"}, 2},
          Current{{false, "hw:Headset_1"}, 2}, Current{{false, "hw:3"}, 3},
          Current{{false, "pipewire"}, 4}, Current{{false, "tonewell"}, 5},
          Current{{false, "hw:9"}, -1}, Current{{false, "default"}, -1}, Current{{true, ""}, -1}}) {
        SCOPED_TRACE(c.target.device);
        EXPECT_EQ(window::entry_for(entries, c.target), c.entry);
    }

    // Choosing the card the panel is on by another of its names moves nothing.
    EXPECT_EQ(window::entry_for({entries[0]}, {false, "hw:0"}), 0);

    // A panel started on the simulated card's file has its entry, standing for the file.
    const std::vector<CardEntry> on_sim = window::card_entries(
        {}, [](std::string_view) { return false; }, true);
    ASSERT_EQ(on_sim.size(), 1u);
    EXPECT_EQ(on_sim[0].text, "Tonewell simulated card");
    EXPECT_EQ(on_sim[0].target, (CardTarget{true, ""}));
    EXPECT_EQ(on_sim[0].remembered.device(), "tonewell");
    EXPECT_EQ(window::entry_for(on_sim, {true, ""}), 0);
}

// The program's own lines among what stderr got (the offscreen platform adds its own).
std::vector<std::string> tonewell_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tonewell: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

using Journal = std::vector<std::tuple<int, int, int, int>>;

// Every control's state, to compare two panels by.
std::map<std::string, std::string> panel_state(TForm1& form) {
    std::map<std::string, std::string> state;
    for (QWidget* w : form.ClientArea->findChildren<QWidget*>()) {
        std::string s = w->isEnabled() ? "enabled" : "disabled";
        if (auto* slider = qobject_cast<QSlider*>(w))
            s += " " + std::to_string(slider->value());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            s += button->isChecked() ? " checked" : " unchecked";
        state[w->objectName().toStdString()] = s;
    }
    return state;
}

class CardMenu : public testing::Test {
  protected:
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
    void TearDown() override {
        form.reset();
        driver::install_backend(std::move(previous));
    }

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
        ASSERT_TRUE(form->UpdateThread);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->TrackBar1->value() == 52; }, 10000));
        const int seen = form->UpdateThread->passes_run();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form->UpdateThread->passes_run() >= seen + 3; }, 10000));
    }
    Journal journal() {
        Journal out;
        for (const driver::JournalEntry& e : card->journal())
            out.emplace_back(e.id, e.channel, e.value, e.result);
        return out;
    }
    std::string remembered() { return read_text(dir.file(".config/tonewell/card")); }

    TempDir dir;
    std::unique_ptr<driver::SimCard> card;
    std::unique_ptr<driver::Backend> previous;
    std::unique_ptr<TForm1> form;
};

TEST_F(CardMenu, ChoosingACardMovesThePanelAsAFreshStartOnItWould) {
    // hw:0 is not here: the design's start, no poller, nothing greyed.
    ASSERT_NO_FATAL_FAILURE(open_form());
    EXPECT_FALSE(form->UpdateThread);
    EXPECT_TRUE(form->ClientArea->isEnabled());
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

    // The user has been at it: a line chosen, a lock, levels, the input source.
    form->RadioButtonLine2->click();
    form->RadioButtonLineIn->click();
    form->CheckBoxBal1->click();
    form->CheckBox7->click();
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
    window::start_on_card(CardOrigin::Remembered, "tonewell");
    ASSERT_NO_FATAL_FAILURE(open_form());
    EXPECT_EQ(
        tonewell_lines(testing::internal::GetCapturedStderr()),
        std::vector<std::string>{"tonewell: the card remembered from the Card menu is not "
                                 "there (ALSA device 'tonewell': no such device (tonewell: the "
                                 "simulated card reports no card (tonewell-card cards 1 "
                                 "brings it back))); the panel "
                                 "waits for it"});
    EXPECT_FALSE(form->ClientArea->isEnabled());
    EXPECT_TRUE(form->MainMenu1->isEnabled());
    EXPECT_TRUE(form->card_chooser->waiting());
    EXPECT_FALSE(form->UpdateThread);
    open_menu();
    EXPECT_TRUE(entry("Tonewell simulated card")->isChecked()) << testing::PrintToString(texts());
    QTest::keyClick(form->CardMenu, Qt::Key_Escape);

    // A few rounds of looking: nothing is written meanwhile.
    auto* looks_again = form->card_chooser->findChild<QTimer*>();
    ASSERT_NE(looks_again, nullptr);
    int looks = 0;
    QObject counting; // ends the count with this scope
    QObject::connect(looks_again, &QTimer::timeout, &counting, [&looks] { ++looks; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return looks >= 3; }, 60000)) << looks << " looks";
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(form->ClientArea->isEnabled());

    ASSERT_EQ(card->set_cards(1), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->ClientArea->isEnabled(); }, 10000));
    EXPECT_FALSE(form->card_chooser->waiting());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(form->TrackBar3->value(), 48);
}

TEST_F(CardMenu, AChosenDeviceThatDoesNotAnswerWaitsAndAnotherChoiceEndsTheWait) {
    if (!driver::alsa_defines_ctl("pulse"))
        GTEST_SKIP() << "no ctl.pulse in the ALSA configuration (libasound2-plugins)";
    ASSERT_NO_FATAL_FAILURE(open_form());
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(choose("PulseAudio"));
    const std::vector<std::string> said = tonewell_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind("tonewell: 'PulseAudio' is not there (ALSA device 'pulse': ", 0), 0u)
        << said[0];
    EXPECT_FALSE(form->ClientArea->isEnabled());
    EXPECT_EQ(remembered().find("device = pulse\n") != std::string::npos, true);

    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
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
            EXPECT_TRUE(form->card_chooser->waiting());
            ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
            EXPECT_TRUE(form->ClientArea->isEnabled());
        }
    };
    ASSERT_NO_FATAL_FAILURE(round_trips(2));
    const ProcessCounts with_two = ProcessCounts::now();
    ASSERT_NO_FATAL_FAILURE(round_trips(8));
    ProcessCounts now;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (now = ProcessCounts::now()).within(with_two); }, 20000))
        << "after 8 round trips more: " << now.text() << "; after 2: " << with_two.text();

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
    window::start_on_card(CardOrigin::Option, "tonewell");
    ASSERT_NO_FATAL_FAILURE(open_form());
    ASSERT_NO_FATAL_FAILURE(settle());
    open_menu();
    EXPECT_TRUE(entry("Tonewell simulated card")->isChecked()) << testing::PrintToString(texts());
    QTest::keyClick(form->CardMenu, Qt::Key_Escape);
    EXPECT_EQ(remembered(), "") << "an option is not remembered";

    // The same card again: remembered now, and the panel stays as it is.
    form->CheckBoxBal1->click();
    const window::TThreadUpdate* poller = form->UpdateThread.get();
    ASSERT_NO_FATAL_FAILURE(choose("Tonewell simulated card"));
    EXPECT_EQ(form->UpdateThread.get(), poller);
    EXPECT_TRUE(form->CheckBoxBal1->isChecked());
    EXPECT_NE(remembered().find("device = tonewell\n"), std::string::npos);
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
        form.card_chooser->refresh();
        QAction* pipewire = nullptr;
        for (QAction* a : form.CardMenu->actions())
            if (a->text() == "PipeWire")
                pipewire = a;
        ASSERT_TRUE(pipewire);
        pipewire->trigger();
        ASSERT_TRUE(form.UpdateThread) << "the server's device is one card";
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

} // namespace
} // namespace tonewell::test
