// "Save parametrs" (F2) and "Load profile" (F3) through the real dialogs: the bytes a
// save writes, the writes a load makes, and what a failing one leaves behind.

#include "tests/support/run_process.h"
#include "tests/window/form_fixture.h"
#include "tests/window/modal_script.h"
#include "window/profile_commands.h"
#include "window/thread_update.h"

#include <QFile>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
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

TEST_F(ProfileCommands, SaveWritesTheWindowAndBothRecordLinesOfTheCard) {
    form->TrackBar3->setValue(10);
    form->TrackBar4->setValue(11);
    form->CheckBox4->setChecked(true);
    form->CheckBoxBal1->setChecked(true);
    form->TrackBar5->setValue(20);
    form->TrackBar6->setValue(21);
    form->CheckBox5->setChecked(true);
    form->TrackBar8->setValue(3);
    form->TrackBar9->setValue(12);
    form->CheckBox9->setChecked(true);
    form->CheckBox8->setChecked(true);
    form->TrackBar1->setValue(64);
    form->CheckBox1->setChecked(true);
    form->CheckBoxBal3->setChecked(true);
    form->TrackBar10->setValue(2);
    form->RadioButtonLineIn->setChecked(true);
    form->RadioButtonLine2->setChecked(true);
    // Levels keep their low 8 bits, switches are on above 0.
    const std::pair<std::pair<int, int>, int> card[] = {{{8, 0}, 31}, {{8, 1}, -1}, {{9, 0}, 2},
                                                        {{9, 1}, -5}, {{10, 0}, 7}, {{10, 1}, 300},
                                                        {{11, 0}, 0}, {{11, 1}, 1}};
    for (const auto& [element, value] : card)
        driver->set_value(element.first, element.second, value);
    driver->clear_calls();

    save_as(dir.file("known"));
    EXPECT_EQ(read_bytes(dir.file("known.twf")),
              (Bytes{'T', 'W', 'F', 27, 10, 11,  1, 0, 1, 20, 21, 0, 1, 0, 3, 12, 1,
                     1,   0,   64,  1,  31, 255, 1, 0, 7, 44, 0,  1, 1, 2, 1, 1}));
    EXPECT_EQ(driver->calls(),
              (Calls{"get 8 0 -> 31", "get 8 1 -> -1", "get 9 0 -> 2", "get 9 1 -> -5",
                     "get 10 0 -> 7", "get 10 1 -> 300", "get 11 0 -> 0", "get 11 1 -> 1"}));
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

// The profile above, onto a window at its initial state.
const Calls kLoadWrites = {"put 1 0 40", "put 1 0 40", "put 1 1 44", "put 1 1 44",  "put 2 0 1",
                           "put 2 1 0",  "put 3 0 30", "put 3 0 30", "put 3 1 33",  "put 3 1 33",
                           "put 4 0 0",  "put 4 1 1",  "put 6 0 12", "put 6 0 20",  "put 6 1 9",
                           "put 6 1 9",  "put 7 0 1",  "put 7 1 0",  "put 14 0 50", "put 14 0 50",
                           "put 15 0 1", "put 8 0 25", "put 8 1 26", "put 9 0 1",   "put 9 1 1",
                           "put 10 0 5", "put 10 1 6", "put 11 0 0", "put 11 1 1",  "put 5 0 1",
                           "put 5 1 1",  "put 5 0 1",  "put 5 1 1"};

TEST_F(ProfileCommands, LoadWritesInItsOrderAndSetsTheWindow) {
    write_bytes(dir.file("p.twf"), kProfile);
    load(dir.file("p.twf"));
    EXPECT_EQ(driver->calls(), kLoadWrites);

    struct Slider {
        QSlider* slider;
        int value;
    };
    for (const Slider& s :
         {Slider{form->TrackBar3, 40}, Slider{form->TrackBar4, 44}, Slider{form->TrackBar5, 30},
          Slider{form->TrackBar6, 33}, Slider{form->TrackBar8, 12}, Slider{form->TrackBar9, 9},
          Slider{form->TrackBar1, 50}, Slider{form->TrackBar10, 1}, Slider{form->TrackBar2, 0},
          Slider{form->TrackBar7, 0}})
        EXPECT_EQ(s.slider->value(), s.value) << s.slider->objectName().toStdString();
    const std::vector<std::pair<QAbstractButton*, bool>> buttons = {
        {form->CheckBox4, true},         {form->CheckBox3, false},
        {form->CheckBoxBal1, false},     {form->CheckBox6, false},
        {form->CheckBox5, true},         {form->CheckBoxBal2, false},
        {form->CheckBox9, true},         {form->CheckBox8, false},
        {form->CheckBoxBal4, false},     {form->CheckBox1, true},
        {form->CheckBoxBal3, true},      {form->RadioButtonMic, false},
        {form->RadioButtonLineIn, true}, {form->RadioButtonLine1, false},
        {form->RadioButtonLine2, true},  {form->CheckBox7, false},
        {form->CheckBox2, false}};
    for (const auto& [button, checked] : buttons)
        EXPECT_EQ(button->isChecked(), checked) << button->objectName().toStdString();
}

// Locked before the load, each pair mirrors as it is restored and ends at the right
// channel's level; the locks then take the profile's state.
TEST_F(ProfileCommands, LoadUnderLocksEndsEachPairAtItsRightLevel) {
    for (QCheckBox* lock : {form->CheckBoxBal1, form->CheckBoxBal2, form->CheckBoxBal4})
        input::click(lock);
    Bytes profile = kProfile;
    profile[8] = 1; // Front stays locked
    write_bytes(dir.file("p.twf"), profile);
    driver->clear_calls();
    load(dir.file("p.twf"));

    const Calls calls = driver->calls();
    ASSERT_GE(calls.size(), 24u);
    EXPECT_EQ(
        Calls(calls.begin(), calls.begin() + 24),
        (Calls{"put 1 0 40", "put 1 1 40", "put 1 0 40", "put 1 1 44", "put 1 0 44", "put 1 1 44",
               "put 2 0 1",  "put 2 1 0",  "put 3 0 30", "put 3 1 30", "put 3 0 30", "put 3 1 33",
               "put 3 0 33", "put 3 1 33", "put 4 0 0",  "put 4 1 1",  "put 6 0 12", "put 6 1 12",
               "put 6 0 20", "put 6 1 9",  "put 6 0 9",  "put 6 1 9",  "put 7 0 1",  "put 7 1 0"}));
    EXPECT_EQ(form->TrackBar3->value(), 44);
    EXPECT_EQ(form->TrackBar4->value(), 44);
    EXPECT_EQ(form->TrackBar5->value(), 33);
    EXPECT_EQ(form->TrackBar6->value(), 33);
    EXPECT_EQ(form->TrackBar8->value(), 9);
    EXPECT_EQ(form->TrackBar9->value(), 9);
    EXPECT_TRUE(form->CheckBoxBal1->isChecked());
    EXPECT_FALSE(form->CheckBoxBal2->isChecked());
    EXPECT_FALSE(form->CheckBoxBal4->isChecked());
}

// A profile saved on line 2 checks "Line 2" but the "Record" controls keep what they show.
TEST_F(ProfileCommands, LoadOfLine2LeavesTheRecordControlsAsTheyWere) {
    driver->set_value(8, 0, 7);
    driver->set_value(9, 1, 1);
    input::click(form->RadioButtonLine1);
    write_bytes(dir.file("p.twf"), kProfile);
    load(dir.file("p.twf"));
    EXPECT_TRUE(form->RadioButtonLine2->isChecked());
    EXPECT_EQ(form->TrackBar2->value(), 7);
    EXPECT_EQ(form->TrackBar7->value(), 0);
    EXPECT_FALSE(form->CheckBox7->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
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

// The load pauses the poller for the whole command: a pass asked for during it, even
// from inside its message box's event loop, does not run; after it, passes run again.
TEST_F(ProfileCommands, LoadHoldsThePollerEvenInsideItsMessageBox) {
    form->UpdateThread = std::make_unique<TThreadUpdate>(*form, TThreadUpdate::Start::Manually);
    TThreadUpdate& poller = *form->UpdateThread;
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

} // namespace
} // namespace tonewell::test
