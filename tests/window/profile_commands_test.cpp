// "Save parametrs" (F2) and "Load profile" (F3) through the real dialogs: the bytes a
// save writes, the writes a load makes, and what a failing one leaves behind.

#include "tests/support/card_journal.h"
#include "tests/support/run_process.h"
#include "tests/support/x_panel.h"
#include "tests/window/form_fixture.h"
#include "tests/window/modal_script.h"
#include "window/profile_commands.h"
#include "window/thread_update.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>

#include <chrono>
#include <optional>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tonewell::test {
namespace {

using tonewell::window::TForm1;
using tonewell::window::TThreadUpdate;
using Bytes = std::vector<int>;
using Calls = std::vector<std::string>;

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes out;
    for (char c : raw)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::string raw;
    for (int b : bytes)
        raw.push_back(static_cast<char>(b));
    std::ofstream(path, std::ios::binary) << raw;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A profile of line 2 and line in, the Beep left level above the slider's range.
const Bytes kProfile = {'T', 'W', 'F', 27,    // signature
                        40,  44,  1,   0,  0, // Front L, R, L on, R on, lock
                        30,  33,  0,   1,  0, // HPhone
                        20,  9,   1,   0,  0, // Beep
                        50,  1,               // Master
                        25,  26,  1,   1,     // Record line 1
                        5,   6,   0,   2,     // Record line 2
                        1,   1,   1,   1};    // Record lock, Mic Boost, input source, line

class ProfileCommands : public FormTest {
  protected:
    void press(Qt::Key key) {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form->ClientArea, key);
    }
    // F2 with a name typed into the save dialog.
    void save_as(const std::string& name) {
        ModalScript script({ModalScript::enter_file(QString::fromStdString(name))});
        press(Qt::Key_F2);
    }
    void load(const std::string& name) {
        ModalScript script({ModalScript::enter_file(QString::fromStdString(name))});
        press(Qt::Key_F3);
    }
    TempDir dir;
};

// Two window states in which every pair of neighbouring flags differs, and every
// level is its own: a byte taken from the wrong control shows in one of them.
struct SaveCase {
    const char* what;
    std::vector<std::pair<const char*, int>> sliders;
    std::vector<std::pair<const char*, bool>> buttons; // set after the sliders
    std::vector<std::tuple<int, int, int>> card;       // id, channel, value
    Bytes expected;
};

const SaveCase kSaveCases[] = {
    {"line in, line 1",
     {{"TrackBar3", 10},
      {"TrackBar4", 11},
      {"TrackBar5", 20},
      {"TrackBar6", 21},
      {"TrackBar8", 3},
      {"TrackBar9", 12},
      {"TrackBar1", 64},
      {"TrackBar10", 2}},
     {{"CheckBox4", true},
      {"CheckBox3", false},
      {"CheckBoxBal1", true},
      {"CheckBox6", false},
      {"CheckBox5", true},
      {"CheckBoxBal2", true},
      {"CheckBox9", true},
      {"CheckBox8", false},
      {"CheckBoxBal4", false},
      {"CheckBox1", true},
      {"CheckBoxBal3", true},
      {"RadioButtonLineIn", true},
      {"RadioButtonLine1", true}},
     // Levels keep their low 8 bits, switches are on above 0.
     {{8, 0, 31},
      {8, 1, -1},
      {9, 0, 2},
      {9, 1, -5},
      {10, 0, 7},
      {10, 1, 300},
      {11, 0, 0},
      {11, 1, 1}},
     {'T', 'W', 'F', 27, 10, 11,  1, 0, 1, 20, 21, 0, 1, 1, 3, 12, 1,
      0,   0,   64,  1,  31, 255, 1, 0, 7, 44, 0,  1, 1, 2, 1, 0}},
    {"microphone, line 2",
     {{"TrackBar3", 4},
      {"TrackBar4", 5},
      {"TrackBar5", 6},
      {"TrackBar6", 7},
      {"TrackBar8", 8},
      {"TrackBar9", 9},
      {"TrackBar1", 13},
      {"TrackBar10", 1}},
     {{"CheckBox4", false},
      {"CheckBox3", true},
      {"CheckBoxBal1", false},
      {"CheckBox6", true},
      {"CheckBox5", false},
      {"CheckBoxBal2", false},
      {"CheckBox9", false},
      {"CheckBox8", true},
      {"CheckBoxBal4", true},
      {"CheckBox1", false},
      {"CheckBoxBal3", false},
      {"RadioButtonMic", true},
      {"RadioButtonLine2", true}},
     {{8, 0, 14},
      {8, 1, 15},
      {9, 0, 0},
      {9, 1, 1},
      {10, 0, 16},
      {10, 1, 17},
      {11, 0, 1},
      {11, 1, 0}},
     {'T', 'W', 'F', 27, 4,  5,  0, 1, 0,  6,  7, 1, 0, 0, 8, 9, 0,
      1,   1,   13,  0,  14, 15, 0, 1, 16, 17, 1, 0, 0, 1, 0, 1}},
};

TEST_F(ProfileCommands, SaveWritesTheWindowAndBothRecordLinesOfTheCard) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.what);
        open_form();
        for (const auto& [name, value] : c.sliders)
            form->findChild<QSlider*>(name)->setValue(value);
        for (const auto& [name, on] : c.buttons)
            form->findChild<QAbstractButton*>(name)->setChecked(on);
        for (const auto& [id, channel, value] : c.card)
            driver->set_value(id, channel, value);
        driver->clear_calls();

        const std::string name = dir.file(std::to_string(&c - kSaveCases));
        save_as(name);
        ASSERT_EQ(c.expected.size(), 33u);
        EXPECT_EQ(read_bytes(name + ".twf"), c.expected);
        Calls reads;
        for (const auto& [id, channel, value] : c.card)
            reads.push_back("get " + std::to_string(id) + " " + std::to_string(channel) + " -> " +
                            std::to_string(value));
        EXPECT_EQ(driver->calls(), reads) << "the save reads both record lines, writes nothing";
    }
}

// A fresh window has no record line chosen; it saves as line 1, with the microphone.
TEST_F(ProfileCommands, SaveOfAFreshWindowIsAllZeroAfterTheSignature) {
    save_as(dir.file("fresh.twf"));
    Bytes expected(33, 0);
    expected[0] = 'T', expected[1] = 'W', expected[2] = 'F', expected[3] = 27;
    EXPECT_EQ(read_bytes(dir.file("fresh.twf")), expected);
}

TEST_F(ProfileCommands, DialogsAddTwfToABareNameAndRememberTheLastOne) {
    save_as(dir.file("bare"));
    save_as(dir.file("kept.prf"));
    EXPECT_TRUE(exists(dir.file("bare.twf")));
    EXPECT_TRUE(exists(dir.file("kept.prf")));
    EXPECT_FALSE(exists(dir.file("kept.prf.twf")));

    // Cancelled, the dialog showed the last name and wrote nothing.
    form->TrackBar1->setValue(9);
    QString shown;
    {
        ModalScript script({ModalScript::note_name_and_cancel(&shown)});
        press(Qt::Key_F2);
    }
    EXPECT_EQ(shown, "kept.prf");
    EXPECT_EQ(read_bytes(dir.file("kept.prf"))[19], 0);

    write_bytes(dir.file("other.twf"), kProfile);
    load(dir.file("other"));
    EXPECT_EQ(form->TrackBar1->value(), 50);
    {
        ModalScript script({ModalScript::note_name_and_cancel(&shown)});
        press(Qt::Key_F3);
    }
    EXPECT_EQ(shown, "other.twf");
}

struct Slider {
    const char* name;
    int value;
};
struct Button {
    const char* name;
    bool checked;
};

// A profile, the writes its load makes onto a window at its initial state, and the
// window after.  Neighbouring flags differ and the two radio bytes differ, so a byte
// read for its neighbour shows.
struct LoadCase {
    const char* what;
    Bytes profile;
    Calls writes;
    std::vector<Slider> sliders;
    std::vector<Button> buttons;
};

// Both playback parts alike in the two cases: Front, HPhone, Beep (20 above the slider's
// 12), Master.
const Bytes kPlayback = {'T', 'W', 'F', 27, 40, 44, 1, 0, 1,  30, 33,
                         0,   1,   0,   20, 9,  1,  0, 1, 50, 1};
const Calls kPlaybackWrites = {
    "put 1 0 40",  "put 1 0 40",  "put 1 1 44", "put 1 1 44", "put 2 0 1", "put 2 1 0",
    "put 3 0 30",  "put 3 0 30",  "put 3 1 33", "put 3 1 33", "put 4 0 0", "put 4 1 1",
    "put 6 0 12",  "put 6 0 20",  "put 6 1 9",  "put 6 1 9",  "put 7 0 1", "put 7 1 0",
    "put 14 0 50", "put 14 0 50", "put 15 0 1"};
const std::vector<Slider> kPlaybackSliders = {
    {"TrackBar3", 40}, {"TrackBar4", 44}, {"TrackBar5", 30}, {"TrackBar6", 33},
    {"TrackBar8", 12}, {"TrackBar9", 9},  {"TrackBar1", 50}};
const std::vector<Button> kPlaybackButtons = {
    {"CheckBox4", true},    {"CheckBox3", false},    {"CheckBoxBal1", true}, {"CheckBox6", false},
    {"CheckBox5", true},    {"CheckBoxBal2", false}, {"CheckBox9", true},    {"CheckBox8", false},
    {"CheckBoxBal4", true}, {"CheckBox1", true}};

template <class T> std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const LoadCase kLoadCases[] = {
    {"line 2, microphone",
     joined(kPlayback, {25, 26, 1, 0, // record line 1
                        5, 6, 0, 2,   // record line 2
                        1, 1, 0, 1}), // record lock, mic boost, microphone, line 2
     joined(kPlaybackWrites, {"put 10 0 5", "put 10 1 6", // the "Record" sliders, now line 2's
                              "put 8 0 25", "put 8 1 26", "put 9 0 1", "put 9 1 0", "put 10 0 5",
                              "put 10 1 6", "put 11 0 0", "put 11 1 1", "put 5 0 1", "put 5 1 1",
                              "put 5 0 1", "put 5 1 1", "put 13 0 0"}),
     joined(kPlaybackSliders, {{"TrackBar2", 5}, {"TrackBar7", 6}, {"TrackBar10", 1}}),
     joined(kPlaybackButtons, {{"CheckBoxBal3", true},
                               {"RadioButtonMic", true},
                               {"RadioButtonLineIn", false},
                               {"RadioButtonLine1", false},
                               {"RadioButtonLine2", true},
                               {"CheckBox7", false},
                               {"CheckBox2", true}})},
    {"line 1, line in",
     joined(kPlayback, {25, 26, 0, 1, // record line 1
                        5, 6, 1, 0,   // record line 2
                        0, 2, 1, 0}), // no record lock, mic boost, line in, line 1
     joined(kPlaybackWrites, {"put 8 0 25", "put 8 1 26", // the "Record" sliders, line 1's
                              "put 8 0 25", "put 8 1 26", "put 9 0 0", "put 9 1 1", "put 10 0 5",
                              "put 10 1 6", "put 11 0 1", "put 11 1 0", "put 5 0 2", "put 5 1 2",
                              "put 5 0 2", "put 5 1 2", "put 13 0 1"}),
     joined(kPlaybackSliders, {{"TrackBar2", 25}, {"TrackBar7", 26}, {"TrackBar10", 2}}),
     joined(kPlaybackButtons, {{"CheckBoxBal3", false},
                               {"RadioButtonMic", false},
                               {"RadioButtonLineIn", true},
                               {"RadioButtonLine1", true},
                               {"RadioButtonLine2", false},
                               {"CheckBox7", false},
                               {"CheckBox2", true}})},
};

class ProfileLoad : public ProfileCommands {
  protected:
    void expect_window(const LoadCase& c) {
        for (const Slider& s : c.sliders)
            EXPECT_EQ(form->findChild<QSlider*>(s.name)->value(), s.value) << s.name;
        for (const Button& b : c.buttons)
            EXPECT_EQ(form->findChild<QAbstractButton*>(b.name)->isChecked(), b.checked) << b.name;
    }
    // Every element the profile holds, on the card as the profile has it.
    void expect_card(const Bytes& p) {
        const std::tuple<int, int, int> held[] = {
            {1, 0, p[4]},        {1, 1, p[5]},        {2, 0, p[6] != 0},  {2, 1, p[7] != 0},
            {3, 0, p[9]},        {3, 1, p[10]},       {4, 0, p[11] != 0}, {4, 1, p[12] != 0},
            {6, 0, p[14]},       {6, 1, p[15]},       {7, 0, p[16] != 0}, {7, 1, p[17] != 0},
            {14, 0, p[19]},      {15, 0, p[20] != 0}, {8, 0, p[21]},      {8, 1, p[22]},
            {9, 0, p[23] != 0},  {9, 1, p[24] != 0},  {10, 0, p[25]},     {10, 1, p[26]},
            {11, 0, p[27] != 0}, {11, 1, p[28] != 0}, {5, 0, p[30]},      {5, 1, p[30]},
            {13, 0, p[31] != 0}};
        for (const auto& [id, channel, value] : held)
            EXPECT_EQ(driver->value(id, channel), value) << "id " << id << " channel " << channel;
    }
};

TEST_F(ProfileLoad, WritesInItsOrderAndSetsTheWindow) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.what);
        open_form();
        ASSERT_EQ(c.profile.size(), 33u);
        write_bytes(dir.file("p.twf"), c.profile);
        load(dir.file("p.twf"));
        EXPECT_EQ(driver->calls(), c.writes);
        expect_window(c);
        expect_card(c.profile);
    }
}

// Whatever the locks were, no level is mirrored onto its partner during the load, and a
// pair saved apart under its lock stays apart until one of its sliders moves.
TEST_F(ProfileLoad, LocksTakeTheProfilesStateWithoutMovingASlider) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.what);
        open_form();
        input::click(form->RadioButtonLine1);
        for (QCheckBox* lock :
             {form->CheckBoxBal1, form->CheckBoxBal2, form->CheckBoxBal3, form->CheckBoxBal4})
            input::click(lock);
        for (QSlider* s : {form->TrackBar3, form->TrackBar5, form->TrackBar8, form->TrackBar2})
            s->setValue(3); // and its partner with it
        write_bytes(dir.file("p.twf"), c.profile);
        driver->clear_calls();
        load(dir.file("p.twf"));

        expect_window(c);
        expect_card(c.profile);
        // Each channel is written only with its own level.
        for (const std::string& put : driver->puts()) {
            int id = 0, channel = 0, value = 0;
            std::sscanf(put.c_str(), "put %d %d %d", &id, &channel, &value);
            const std::map<std::pair<int, int>, std::set<int>> own = {
                {{1, 0}, {40}}, {{1, 1}, {44}}, {{3, 0}, {30}}, {{3, 1}, {33}}, {{6, 0}, {12, 20}},
                {{6, 1}, {9}},  {{8, 0}, {25}}, {{8, 1}, {26}}, {{10, 0}, {5}}, {{10, 1}, {6}}};
            if (auto it = own.find({id, channel}); it != own.end()) {
                EXPECT_TRUE(it->second.count(value)) << put;
            }
        }
    }
    // The Front pair, locked and apart: one slider moved brings the other along.
    ASSERT_TRUE(form->CheckBoxBal1->isChecked());
    driver->clear_calls();
    input::groove_up(form->TrackBar3);
    EXPECT_EQ(form->TrackBar3->value(), 45);
    EXPECT_EQ(form->TrackBar4->value(), 45);
    EXPECT_EQ(driver->value(1, 1), 45);
}

// The "Record" controls stand for the chosen line as the profile holds it: a groove
// click after the load moves that line from the profile's level, never the other line.
TEST_F(ProfileLoad, RecordControlsShowTheChosenLine) {
    driver->set_value(8, 0, 7); // line 1 on the card, unlike the profile
    driver->set_value(9, 1, 1);
    input::click(form->RadioButtonLine1);
    write_bytes(dir.file("p.twf"), kLoadCases[0].profile); // line 2: 5, 6, off, on
    load(dir.file("p.twf"));
    EXPECT_EQ(form->TrackBar2->value(), 5);
    EXPECT_EQ(form->TrackBar7->value(), 6);
    EXPECT_FALSE(form->CheckBox7->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());

    driver->clear_calls();
    input::groove_up(form->TrackBar2);
    // The record lock is on in this profile: the right channel follows.
    EXPECT_EQ(driver->puts(), (Calls{"put 10 0 10", "put 10 1 10"}));
    EXPECT_EQ(driver->value(8, 0), 25);
}

// The card records from the source the window shows.
TEST_F(ProfileLoad, WritesTheInputSourceTheWindowShows) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.what);
        open_form();
        driver->set_value(13, 0, c.profile[31] ? 0 : 1);
        write_bytes(dir.file("p.twf"), c.profile);
        load(dir.file("p.twf"));
        EXPECT_EQ(driver->value(13, 0), c.profile[31] ? 1 : 0);
        EXPECT_EQ(form->RadioButtonLineIn->isChecked(), c.profile[31] != 0);
        EXPECT_EQ(driver->puts().back(), "put 13 0 " + std::to_string(c.profile[31] ? 1 : 0));
    }
}

TEST_F(ProfileCommands, LoadThatFailsSaysWhyAndChangesNothing) {
    Bytes wrong = kProfile;
    wrong[3] = 0x1C;
    write_bytes(dir.file("wrong.twf"), wrong);
    write_bytes(dir.file("short.twf"), Bytes(kProfile.begin(), kProfile.begin() + 20));
    struct Case {
        std::string path;
        const char* reason;
    };
    for (const Case& c :
         {Case{dir.file("wrong.twf"), "bad signature"}, Case{dir.file("short.twf"), "too short"}}) {
        SCOPED_TRACE(c.path);
        QString message;
        {
            ModalScript script({ModalScript::enter_file(QString::fromStdString(c.path)),
                                ModalScript::note_message(&message)});
            press(Qt::Key_F3);
        }
        EXPECT_TRUE(message.contains(QString::fromStdString(c.path))) << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        EXPECT_TRUE(driver->calls().empty());
        EXPECT_EQ(form->TrackBar1->value(), 0);
    }
    // A file gone between the dialog and the read.
    QString message;
    {
        ModalScript script({ModalScript::note_message(&message)});
        tonewell::window::load_profile(*form, QString::fromStdString(dir.file("gone.twf")));
    }
    EXPECT_TRUE(message.contains("gone.twf")) << message.toStdString();
}

// A load whose writes fail says so as the command line does: how many of the 25 writes
// failed and why, with the path.  Writes retried away, and controls the card lacks, are
// no failed writes, and then nothing is said.
TEST_F(ProfileCommands, LoadWhoseWritesFailSaysHowManyAndWhy) {
    write_bytes(dir.file("p.twf"), kProfile);
    struct Case {
        const char* what;
        int failing_writes;      // -1: every one
        std::vector<int> absent; // control ids the card lacks
        std::string said;        // empty: no message box
    };
    const Case cases[] = {
        {"every write fails",
         -1,
         {},
         "Loaded the profile " + dir.file("p.twf") +
             ", but 25 of 25 writes failed (Front, HPhone, Beep, Master, record line 1, record "
             "line 2, Mic Boost, Input Source: Input/output error)."},
        {"three failures are retried away", 3, {}, ""},
        {"a card without Beep and Mic Boost", 0, {5, 6, 7}, ""},
        {"the rest fails on a card without Beep",
         -1,
         {6, 7},
         "Loaded the profile " + dir.file("p.twf") +
             ", but 21 of 25 writes failed (Front, HPhone, Master, record line 1, record line 2, "
             "Mic Boost, Input Source: Input/output error)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.reset();
        for (int id : {5, 6, 7})
            driver->describe_as(id, tonewell::driver::ControlDescription::State::Unknown);
        for (int id : c.absent)
            driver->describe_as(id, tonewell::driver::ControlDescription::State::Absent);
        open_form();
        driver->fail_writes(c.failing_writes);
        QString message;
        {
            std::vector<ModalScript::Step> steps = {
                ModalScript::enter_file(QString::fromStdString(dir.file("p.twf")))};
            if (!c.said.empty())
                steps.push_back(ModalScript::note_message(&message));
            ModalScript script(std::move(steps));
            press(Qt::Key_F3);
        }
        driver->fail_writes(0);
        EXPECT_EQ(message.toStdString(), c.said);
        // The window takes the profile however the card answered.
        EXPECT_EQ(form->TrackBar1->value(), 50);
        EXPECT_TRUE(form->RadioButtonLineIn->isChecked());
        // A switch the card lacks is not written at all: only the load writes switches.
        const bool lacks_beep = std::find(c.absent.begin(), c.absent.end(), 7) != c.absent.end();
        for (const std::string& put : driver->puts())
            EXPECT_TRUE(!lacks_beep || put.rfind("put 7 ", 0) != 0) << put;
    }
}

// The same on the simulated card, through the real mapping: levels above their
// controls' ranges go to the card as they stand, are refused there four times each, and
// the message names them and their ranges.
TEST_F(ProfileCommands, LoadOfLevelsAboveTheirRangesNamesThem) {
    const std::string card = dir.file("card");
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", card}};
    ASSERT_EQ(run_process({bin_path("tonewell-card"), "reset"}, o).status, 0);
    Bytes profile = kProfile; // Beep left 20, above its 0..12
    profile[19] = 200;        // Master
    write_bytes(dir.file("high.twf"), profile);
    const char* outer = std::getenv("TONEWELL_SIM_CARD");
    const std::string previous = outer ? outer : "";
    ::setenv("TONEWELL_SIM_CARD", card.c_str(), 1);
    auto replaced = tonewell::driver::install_backend(tonewell::driver::make_sim_backend());
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QString message;
    {
        ModalScript script({ModalScript::enter_file(QString::fromStdString(dir.file("high.twf"))),
                            ModalScript::note_message(&message)});
        press(Qt::Key_F3);
    }
    form.reset();
    tonewell::driver::install_backend(std::move(replaced));
    if (outer)
        ::setenv("TONEWELL_SIM_CARD", previous.c_str(), 1);
    else
        ::unsetenv("TONEWELL_SIM_CARD");

    EXPECT_EQ(message.toStdString(), "Loaded the profile " + dir.file("high.twf") +
                                         ", but 2 of 25 writes failed (Beep: 20 is outside 0..12; "
                                         "Master: 200 is outside 0..64).");
    const std::vector<JournalWrite> log =
        parse_card_log(run_process({bin_path("tonewell-card"), "log"}, o).out);
    EXPECT_EQ(std::count(log.begin(), log.end(), JournalWrite{6, 0, 20, -22}), 4);
    EXPECT_EQ(std::count(log.begin(), log.end(), JournalWrite{14, 0, 200, -22}), 4);
    EXPECT_EQ(run_process({bin_path("tonewell-card"), "get", "1", "1"}, o).out, "44\n")
        << "the rest was written";
}

TEST_F(ProfileCommands, CancelledOpenDialogEndsTheLoad) {
    write_bytes(dir.file("p.twf"), kProfile);
    load(dir.file("p.twf"));
    driver->clear_calls();
    {
        ModalScript script({ModalScript::cancel()});
        press(Qt::Key_F3);
    }
    EXPECT_TRUE(driver->calls().empty());
}

// Root may write anywhere, so the folder is made unwritable for the test's effective
// user only.
class AsNobody {
  public:
    AsNobody() : was_(::geteuid()) {
        if (was_ == 0 && ::seteuid(65534) != 0)
            ADD_FAILURE() << "cannot act as nobody";
    }
    ~AsNobody() {
        if (was_ == 0 && ::seteuid(0) != 0)
            ADD_FAILURE() << "cannot be root again";
    }

  private:
    uid_t was_;
};

TEST_F(ProfileCommands, SaveThatFailsLeavesTheOldProfileAndSaysWhy) {
    const std::string folder = dir.file("locked");
    ::mkdir(folder.c_str(), 0755);
    const std::string target = folder + "/old.twf";
    write_bytes(target, kProfile);
    ::chmod(folder.c_str(), 0555);
    form->TrackBar1->setValue(3);

    QString message;
    {
        AsNobody nobody;
        ModalScript script({ModalScript::enter_file(QString::fromStdString(target)),
                            ModalScript::press(QMessageBox::Yes), // replace it? yes
                            ModalScript::note_message(&message)});
        press(Qt::Key_F2);
    }
    EXPECT_EQ(read_bytes(target), kProfile);
    EXPECT_TRUE(message.contains(QString::fromStdString(target))) << message.toStdString();
    EXPECT_TRUE(message.contains("Permission denied")) << message.toStdString();

    // A folder where the profile should be: no dialog offers it, but it can appear
    // between the dialog and the write.
    const std::string folder_target = dir.file("folder.twf");
    ::mkdir(folder_target.c_str(), 0755);
    {
        ModalScript script({ModalScript::note_message(&message)});
        EXPECT_FALSE(tonewell::window::save_profile(*form, QString::fromStdString(folder_target)));
    }
    EXPECT_TRUE(message.contains(QString::fromStdString(folder_target))) << message.toStdString();
    EXPECT_TRUE(message.contains("folder")) << message.toStdString();
    struct stat st {};
    EXPECT_EQ(::stat(folder_target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// What stands in the profile's place and is no file is refused and left as it was; a
// long path loses its middle in the message, never its ends, and is whole in the
// details.
TEST_F(ProfileCommands, SaveRefusalsNameWhatStandsThereAndTheWholePath) {
    std::string folder = dir.path();
    for (char part : {'a', 'b', 'c', 'd'}) {
        folder += "/" + std::string(60, part);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    const std::string fifo = folder + "/the-fifo.twf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    QString text, details;
    {
        ModalScript script({[&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            details = box->detailedText();
            box->accept();
        }});
        EXPECT_FALSE(tonewell::window::save_profile(*form, QString::fromStdString(fifo)));
    }
    EXPECT_TRUE(text.startsWith(
        QString::fromStdString("Could not save the profile to " + dir.path().substr(0, 10))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_TRUE(text.endsWith("/the-fifo.twf: the name is a FIFO, not a file; nothing was "
                              "replaced."))
        << text.toStdString();
    EXPECT_EQ(details.toStdString(), fifo);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A short path is shown whole, with nothing hidden in details.
    const std::string near = dir.file("near.twf");
    ::mkfifo(near.c_str(), 0600);
    {
        ModalScript script({[&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            details = box->detailedText();
            box->accept();
        }});
        tonewell::window::save_profile(*form, QString::fromStdString(near));
    }
    EXPECT_TRUE(text.contains(QString::fromStdString(near))) << text.toStdString();
    EXPECT_TRUE(details.isEmpty());
}

// A name with control characters is shown escaped in the message, never raw, in the
// save's and in the load's.
TEST_F(ProfileCommands, MessagesShowOutsideTextEscaped) {
    const std::string fifo = dir.file("odd\x1b[2J\nname.twf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string shown = dir.file("odd\\x1b[2J\\x0aname.twf");
    QString text;
    {
        ModalScript script({ModalScript::note_message(&text)});
        EXPECT_FALSE(tonewell::window::save_profile(*form, QString::fromStdString(fifo)));
    }
    EXPECT_TRUE(text.contains(QString::fromStdString(shown))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x1b))) << text.toStdString();
    {
        ModalScript script({ModalScript::note_message(&text)});
        EXPECT_FALSE(tonewell::window::load_profile(*form, QString::fromStdString(fifo)));
    }
    EXPECT_EQ(text.toStdString(),
              "Could not load the profile " + shown + ": is a FIFO, not a regular file.");
}

// The load pauses the poller for the whole command: a pass asked for during it, even
// from inside its message box's event loop, does not run; after it, passes run again.
TEST_F(ProfileCommands, LoadHoldsThePollerEvenInsideItsMessageBox) {
    TThreadUpdate& poller = form->start_poller(TThreadUpdate::Start::Manually);
    write_bytes(dir.file("bad.twf"), Bytes(33, 0));

    bool paused_inside = false;
    QString message;
    {
        ModalScript script({ModalScript::enter_file(QString::fromStdString(dir.file("bad.twf"))),
                            ModalScript::then(
                                [&](QWidget*) {
                                    paused_inside = poller.paused();
                                    poller.request_pass();
                                    QCoreApplication::processEvents();
                                },
                                ModalScript::note_message(&message))});
        press(Qt::Key_F3);
    }
    EXPECT_TRUE(paused_inside);
    EXPECT_EQ(poller.passes_skipped(), 1);
    EXPECT_EQ(poller.passes_run(), 0);
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_FALSE(poller.paused());

    poller.request_pass();
    QCoreApplication::processEvents();
    EXPECT_EQ(poller.passes_run(), 1);
    EXPECT_EQ(driver->calls().size(), 14u);
}

// The program itself on a private X server with the simulated card: a profile saved
// with a pair apart, line 2 shown and line in chosen, loaded after the card and the
// window moved away from it.  The card's journal is the witness.
using XProfileLoad = XPanelTest;

TEST_F(XProfileLoad, RestoresCardAndWindowExactly) {
    ASSERT_EQ(card({"reset"}).status, 0);
    for (const auto& [id, channel, value] : std::vector<std::tuple<int, int, int>>{
             {1, 0, 53}, {1, 1, 48}, {8, 0, 3}, {8, 1, 4}, {10, 0, 20}, {10, 1, 9}, {13, 0, 0}})
        ASSERT_EQ(card({"set", std::to_string(id), std::to_string(channel), std::to_string(value)})
                      .status,
                  0);
    ASSERT_NO_FATAL_FAILURE(open_panel());
    // The first pass shows Front 53/48 and writes it back.
    ASSERT_TRUE(passes().wait_requested(2)) << "no first pass; stderr: " << panel->err();
    ASSERT_FALSE(writes_of(1).empty()) << panel->err();
    click(352 + 8, 177 + 10); // RadioButtonLine2: the "Record" sliders show line 2
    click(352 + 8, 105 + 10); // RadioButtonLineIn
    ASSERT_TRUE(eventually([&] { return card_is(13, 0, 1); })) << "line in not chosen";

    const std::string saved = dir.file("p");
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog("F2", "Save Tonewell Parametrs", saved));
    const std::vector<int> bytes = saved_profile(saved + ".twf");
    ASSERT_EQ(bytes.size(), 33u) << "no profile saved";
    EXPECT_EQ(bytes[4], 53);
    EXPECT_EQ(bytes[5], 48);
    EXPECT_EQ(bytes[8], 0);   // Front unlocked
    EXPECT_EQ(bytes[25], 20); // line 2 left, from the card
    EXPECT_EQ(bytes[31], 1);  // line in
    EXPECT_EQ(bytes[32], 1);  // line 2

    // Front locked (its click sends the master switch) and moved to 58/58 from outside;
    // the microphone and line 1 chosen.
    const std::size_t switches = writes_of(15).size();
    click(8 + 8, 243 + 9); // CheckBoxBal1
    ASSERT_TRUE(eventually([&] { return writes_of(15).size() > switches; }))
        << "the lock box was not hit";
    ASSERT_EQ(card({"set", "1", "0", "58"}).status, 0);
    ASSERT_TRUE(eventually([&] { return card_is(1, 1, 58); })) << "the lock did not pull";
    click(352 + 8, 85 + 10);  // RadioButtonMic
    click(352 + 8, 157 + 10); // RadioButtonLine1
    ASSERT_TRUE(eventually([&] { return card_is(13, 0, 0); })) << "microphone not chosen";

    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(answer_file_dialog("F3", "Open Tonewell Profile", saved + ".twf"));
    ASSERT_TRUE(eventually([&] { return card_is(13, 0, 1); })) << "input source not restored";
    EXPECT_TRUE(card_is(1, 0, 53));
    EXPECT_TRUE(card_is(1, 1, 48));
    for (const JournalWrite& e : writes_of(1))
        EXPECT_EQ(e.value, e.channel == 0 ? 53 : 48) << "a level mirrored onto its partner";

    // The window agrees: a page up on the Front right slider (TrackBar4) goes from 48,
    // alone, and one on the Record left slider (TrackBar2) moves line 2 from 20.
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    click(28 + 6, 11 + 20); // the groove is at the slider's left, its ticks to the right
    ASSERT_TRUE(eventually([&] { return card_is(1, 1, 53); })) << panel->err();
    click(288 + 6, 12 + 20);
    ASSERT_TRUE(eventually([&] { return card_is(10, 0, 25); })) << panel->err();
    ASSERT_TRUE(passes().wait(3)) << panel->err(); // a few passes
    EXPECT_TRUE(card_is(1, 0, 53)) << "the unlocked partner moved";
    EXPECT_TRUE(card_is(8, 0, 3)) << "line 1 was written";
    EXPECT_TRUE(card_is(10, 1, 9)) << "the unlocked record partner moved";

    EXPECT_EQ(quit_with_alt_x(), std::optional<int>(0)) << panel->err();
}

} // namespace
} // namespace tonewell::test
