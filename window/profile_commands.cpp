#include "window/profile_commands.h"

#include "driver/uniaud.h"
#include "mixer/control_map.h"
#include "mixer/put_with_retry.h"
#include "profile/profile_file.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>

namespace tonewell::window {
namespace {

// Guards a file dialog's completer list while the dialog is down and its name field has
// no completer: a list shown late (for a folder read after the dialog closed) is hidden
// at once, and no input reaches the completer, which would hand it to the field it no
// longer has.  Installed after the completer's own filter, so it runs first.
class DetachedListGuard final : public QObject {
  public:
    explicit DetachedListGuard(QCompleter* completer) : QObject(completer), completer_(completer) {
        completer->popup()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (completer_->widget())
            return false;
        switch (event->type()) {
        case QEvent::Show:
            completer_->popup()->hide();
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return true;
        default:
            return false;
        }
    }

  private:
    QCompleter* completer_;
};

using namespace tonewell::mixer;
using namespace tonewell::profile;

void put(int32_t id, int32_t value, int32_t channel) {
    put_with_retry(kCard, id, value, channel);
}
int32_t get(int32_t id, int32_t channel) {
    return uniaud_mixer_get_value(kCard, id, channel);
}

uint8_t checked(const QAbstractButton* button) {
    return flag_byte(button->isChecked());
}
uint8_t position(const QSlider* slider) {
    return level_byte(slider->value());
}
int32_t flag(uint8_t byte) {
    return flag_on(byte) ? 1 : 0;
}

// A path too wide for a message box loses its middle, so that both the folder it starts
// with and the file's own name show; the whole path is then in the box's details.
constexpr int kWidestPathChars = 64;

void tell(TForm1& form, const QString& before, const QString& path, const QString& after) {
    QMessageBox box(QMessageBox::Warning, "Tonewell", QString(), QMessageBox::Ok, &form);
    const QFontMetrics metrics(box.font());
    const QString shown =
        metrics.elidedText(path, Qt::ElideMiddle, metrics.averageCharWidth() * kWidestPathChars);
    box.setTextFormat(Qt::PlainText); // a path is never markup
    box.setText(before + shown + after);
    if (shown != path)
        box.setDetailedText(path);
    box.exec();
}

} // namespace

Record build_profile(TForm1& f) {
    Record r = blank_record();
    r[kFrontLeft] = position(f.TrackBar3);
    r[kFrontRight] = position(f.TrackBar4);
    r[kFrontLeftOn] = checked(f.CheckBox4);
    r[kFrontRightOn] = checked(f.CheckBox3);
    r[kFrontLock] = checked(f.CheckBoxBal1);
    r[kHPhoneLeft] = position(f.TrackBar5);
    r[kHPhoneRight] = position(f.TrackBar6);
    r[kHPhoneLeftOn] = checked(f.CheckBox6);
    r[kHPhoneRightOn] = checked(f.CheckBox5);
    r[kHPhoneLock] = checked(f.CheckBoxBal2);
    r[kBeepLeft] = position(f.TrackBar8);
    r[kBeepRight] = position(f.TrackBar9);
    r[kBeepLeftOn] = checked(f.CheckBox9);
    r[kBeepRightOn] = checked(f.CheckBox8);
    r[kBeepLock] = checked(f.CheckBoxBal4);
    r[kMasterLevel] = position(f.TrackBar1);
    r[kMasterOn] = checked(f.CheckBox1);
    // Both record lines come from the card, whichever one the window shows.
    r[kRecord1Left] = level_byte(get(kRecord1Volume, kLeft));
    r[kRecord1Right] = level_byte(get(kRecord1Volume, kRight));
    r[kRecord1LeftOn] = switch_byte(get(kRecord1Switch, kLeft));
    r[kRecord1RightOn] = switch_byte(get(kRecord1Switch, kRight));
    r[kRecord2Left] = level_byte(get(kRecord2Volume, kLeft));
    r[kRecord2Right] = level_byte(get(kRecord2Volume, kRight));
    r[kRecord2LeftOn] = switch_byte(get(kRecord2Switch, kLeft));
    r[kRecord2RightOn] = switch_byte(get(kRecord2Switch, kRight));
    r[kRecordLock] = checked(f.CheckBoxBal3);
    r[kMicBoostLevel] = position(f.TrackBar10);
    r[kInputSourceByte] = f.RadioButtonLineIn->isChecked() ? 1 : 0;
    r[kRecordLineByte] = f.RadioButtonLine2->isChecked() ? 1 : 0;
    return r;
}

// The card and the window end with exactly the profile's levels.  The locks are let go
// while the sliders are set, so that no level is mirrored onto its partner, and take
// the profile's state at the end: a pair saved apart under its lock stays apart until
// one of its sliders moves.  Setting a slider runs its handler before the explicit
// write that follows, so the card ends at the profile's byte even where the slider's
// range is shorter.  Buttons set here run nothing, so the input source is written
// here, and the "Record" controls are set to the chosen line as the profile holds it.
void restore_profile(TForm1& f, const Record& r) {
    QCheckBox* const locks[] = {f.CheckBoxBal1, f.CheckBoxBal2, f.CheckBoxBal4, f.CheckBoxBal3};
    for (QCheckBox* lock : locks)
        lock->setChecked(false);

    f.TrackBar3->setValue(r[kFrontLeft]);
    put(kFrontVolume, f.TrackBar3->value(), kLeft);
    f.TrackBar4->setValue(r[kFrontRight]);
    put(kFrontVolume, f.TrackBar4->value(), kRight);
    f.CheckBox4->setChecked(flag_on(r[kFrontLeftOn]));
    put(kFrontSwitch, checked(f.CheckBox4), kLeft);
    f.CheckBox3->setChecked(flag_on(r[kFrontRightOn]));
    put(kFrontSwitch, checked(f.CheckBox3), kRight);

    f.TrackBar5->setValue(r[kHPhoneLeft]);
    put(kHPhoneVolume, f.TrackBar5->value(), kLeft);
    f.TrackBar6->setValue(r[kHPhoneRight]);
    put(kHPhoneVolume, f.TrackBar6->value(), kRight);
    f.CheckBox6->setChecked(flag_on(r[kHPhoneLeftOn]));
    put(kHPhoneSwitch, checked(f.CheckBox6), kLeft);
    f.CheckBox5->setChecked(flag_on(r[kHPhoneRightOn]));
    put(kHPhoneSwitch, checked(f.CheckBox5), kRight);

    f.TrackBar8->setValue(r[kBeepLeft]);
    put(kBeepVolume, r[kBeepLeft], kLeft);
    f.TrackBar9->setValue(r[kBeepRight]);
    put(kBeepVolume, r[kBeepRight], kRight);
    f.CheckBox9->setChecked(flag_on(r[kBeepLeftOn]));
    put(kBeepSwitch, checked(f.CheckBox9), kLeft);
    f.CheckBox8->setChecked(flag_on(r[kBeepRightOn]));
    put(kBeepSwitch, checked(f.CheckBox8), kRight);

    f.TrackBar1->setValue(r[kMasterLevel]);
    put(kMasterVolume, r[kMasterLevel], kMono);
    f.CheckBox1->setChecked(flag_on(r[kMasterOn]));
    put(kMasterSwitch, flag(r[kMasterOn]), kMono);

    // The line is chosen before its sliders move, so that their handlers write to it.
    const bool line2 = flag_on(r[kRecordLineByte]);
    (line2 ? f.RadioButtonLine2 : f.RadioButtonLine1)->setChecked(true);
    f.TrackBar2->setValue(r[line2 ? kRecord2Left : kRecord1Left]);
    f.TrackBar7->setValue(r[line2 ? kRecord2Right : kRecord1Right]);
    f.CheckBox7->setChecked(flag_on(r[line2 ? kRecord2LeftOn : kRecord1LeftOn]));
    f.CheckBox2->setChecked(flag_on(r[line2 ? kRecord2RightOn : kRecord1RightOn]));
    put(kRecord1Volume, r[kRecord1Left], kLeft);
    put(kRecord1Volume, r[kRecord1Right], kRight);
    put(kRecord1Switch, flag(r[kRecord1LeftOn]), kLeft);
    put(kRecord1Switch, flag(r[kRecord1RightOn]), kRight);
    put(kRecord2Volume, r[kRecord2Left], kLeft);
    put(kRecord2Volume, r[kRecord2Right], kRight);
    put(kRecord2Switch, flag(r[kRecord2LeftOn]), kLeft);
    put(kRecord2Switch, flag(r[kRecord2RightOn]), kRight);

    f.TrackBar10->setValue(r[kMicBoostLevel]);
    put(kMicBoost, r[kMicBoostLevel], kLeft);
    put(kMicBoost, r[kMicBoostLevel], kRight);

    const bool line_in = flag_on(r[kInputSourceByte]);
    (line_in ? f.RadioButtonLineIn : f.RadioButtonMic)->setChecked(true);
    put(kInputSource, line_in ? kSourceLine : kSourceMic, kMono);

    f.CheckBoxBal1->setChecked(flag_on(r[kFrontLock]));
    f.CheckBoxBal2->setChecked(flag_on(r[kHPhoneLock]));
    f.CheckBoxBal4->setChecked(flag_on(r[kBeepLock]));
    f.CheckBoxBal3->setChecked(flag_on(r[kRecordLock]));
}

bool save_profile(TForm1& form, const QString& path) {
    const WriteResult written =
        write_profile_file(QFile::encodeName(path).toStdString(), build_profile(form));
    if (!written.ok)
        tell(form, "Could not save the profile to ", path,
             ": " + QString::fromStdString(written.reason) + ".");
    return written.ok;
}

bool load_profile(TForm1& form, const QString& path) {
    TThreadUpdate* poller = form.UpdateThread.get();
    if (poller)
        poller->pause();
    const ReadResult read = read_profile_file(QFile::encodeName(path).toStdString());
    const bool ok = read.status == ReadStatus::Ok;
    if (ok)
        restore_profile(form, read.record);
    else
        tell(form, "Could not load the profile ", path,
             ": " + QString::fromStdString(read.reason) + ".");
    if (poller)
        poller->resume();
    return ok;
}

// The dialog starts at the name it gave last time and keeps it when cancelled.
QString TForm1::ask_for_file(QFileDialog& dialog, QString& remembered) {
    // The name field completes only while the dialog is up: its list, shown late for a
    // folder read after the dialog closed, would sit over the window holding the keyboard.
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    auto* completer = dialog.findChild<QCompleter*>();
    if (field && completer)
        field->setCompleter(completer);
    dialog.selectFile(remembered);
    const int answer = dialog.exec();
    if (field && completer) {
        completer->popup()->hide();
        field->setCompleter(nullptr);
        if (!completer->property("tonewell-guarded").toBool()) {
            new DetachedListGuard(completer);
            completer->setProperty("tonewell-guarded", true);
        }
    }
    if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    remembered = dialog.selectedFiles().constFirst();
    return remembered;
}

// Load profile.  A cancelled dialog ends the command.
void TForm1::MenuItem2OnClick(QObject*) {
    const QString path = ask_for_file(open_dialog(), open_name_);
    if (!path.isEmpty())
        load_profile(*this, path);
}

// Save parametrs.
void TForm1::MenuItem3OnClick(QObject*) {
    const QString path = ask_for_file(save_dialog(), save_name_);
    if (!path.isEmpty())
        save_profile(*this, path);
}

} // namespace tonewell::window
