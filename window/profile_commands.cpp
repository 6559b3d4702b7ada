#include "window/profile_commands.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "mixer/controls.h"
#include "mixer/put_with_retry.h"
#include "profile/profile_file.h"
#include "profile/refusals.h"
#include "window/refusal_texts.h"
#include "window/lines.h"
#include "window/panel_widgets.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QMessageBox>

#include <algorithm>

namespace tonewell::window {
namespace {

using namespace tonewell::mixer;
using namespace tonewell::profile;

int32_t get(int32_t id, int32_t channel) {
    return uniaud_mixer_get_value(kCard, id, channel);
}

uint8_t checked(const QAbstractButton* button) {
    return flag_byte(button->isChecked());
}
QAbstractButton* line_button(const TForm1& f, Part part) {
    for (const PanelLine& line : kPanelLines)
        if (line.part == part)
            return button_of(f, line.button);
    return nullptr;
}

// A path too wide for a message box loses its middle, so that both the folder it starts
// with and the file's own name show; the whole path is then in the box's details.
constexpr int kWidestPathChars = 64;

// Text from outside as a message box shows it: no control character, one line.
QString printable(const QString& text) {
    return QString::fromStdString(base::printable(text.toStdString()));
}

// `format` names the path as %1 and the reasons, from outside as well, as %2 on.
template <class... Reasons>
void tell(TForm1& form, const QString& format, const QString& raw_path, const Reasons&... reasons) {
    const QString path = printable(raw_path);
    QMessageBox box(QMessageBox::Warning, "Tonewell", QString(), QMessageBox::Ok, &form);
    const QFontMetrics metrics(box.font());
    const QString shown =
        metrics.elidedText(path, Qt::ElideMiddle, metrics.averageCharWidth() * kWidestPathChars);
    box.setTextFormat(Qt::PlainText); // a path is never markup
    box.setText(format.arg(shown, printable(reasons)...));
    if (shown != path)
        box.setDetailedText(path);
    box.exec();
}

} // namespace

// Every row from its widget, but a record line's from the card, since the window shows
// one line of the two; the locks and the record line shown from their buttons.  No
// record line chosen counts as line 1.
Record build_profile(TForm1& f) {
    Record r = blank_record();
    for (std::size_t row = 0; row < kPanelWrites; ++row) {
        const PanelControl& c = kPanelControls[row];
        r[c.byte] = c.restore == Restore::Line ? card_byte(c, get(c.id, c.channel))
                                               : level_byte(shown_value(f, row));
    }
    for (const PanelLock& lock : kPanelLocks)
        r[lock.byte] = checked(button_of(f, lock.lock));
    r[kRecordLineByte] = line_button(f, Part::Record2)->isChecked() ? 1 : 0;
    return r;
}

// The card and the window end with exactly the profile's levels.  The locks are let go
// while the sliders are set, so that no level is mirrored onto its partner, and take
// the profile's state at the end: a pair saved apart under its lock stays apart until
// one of its sliders moves.  Each row then goes back as its rule says, in the order of
// the writes.  Setting a slider runs its handler before the row's own write, so the
// card ends at the profile's byte even where the slider's range is shorter.  Buttons
// set here run nothing, so the input source is written here.  The record line is
// chosen before its sliders move, so that their handlers write to it.
std::vector<driver::ValueWrite> restore_profile(TForm1& f, const Record& r) {
    for (const PanelLock& lock : kPanelLocks)
        button_of(f, lock.lock)->setChecked(false);

    // A row's own write, counted as the command line counts it.
    std::vector<driver::ValueWrite> writes;
    writes.reserve(kPanelWrites);
    const auto write = [&](const PanelControl& c, int32_t value) {
        driver::ValueWrite& w = writes.emplace_back();
        w = {c.id, c.channel, value, driver::kAbsent, 0};
        if (f.card_lacks(c.id))
            return;
        w.result = put_with_retry(kCard, c.id, value, c.channel);
        w.attempts = 1;
        // A control the card lost since the window looked is not a failed write either.
        if (w.result == driver::kAbsent &&
            driver::describe_control(c.id).state == driver::ControlDescription::State::Absent)
            w.attempts = 0;
    };

    const Part line = flag_on(r[kRecordLineByte]) ? Part::Record2 : Part::Record1;
    bool line_shown = false;
    for (std::size_t row = 0; row < kPanelWrites; ++row) {
        const PanelControl& c = kPanelControls[row];
        switch (c.restore) {
        case Restore::Shown:
            show_byte(f, row, r[c.byte]);
            write(c, shown_value(f, row));
            break;
        case Restore::Byte:
            show_byte(f, row, r[c.byte]);
            write(c, profile_value(c, r));
            break;
        case Restore::Line:
            if (!line_shown) {
                line_button(f, line)->setChecked(true);
                for (std::size_t shown = 0; shown < kPanelWrites; ++shown)
                    if (kPanelControls[shown].part == line)
                        show_byte(f, shown, r[kPanelControls[shown].byte]);
                line_shown = true;
            }
            write(c, profile_value(c, r));
            break;
        }
    }

    for (const PanelLock& lock : kPanelLocks)
        button_of(f, lock.lock)->setChecked(flag_on(r[lock.byte]));
    return writes;
}

bool save_profile(TForm1& form, const QString& path) {
    const WriteResult written =
        write_profile_file(QFile::encodeName(path).toStdString(), build_profile(form));
    if (!written.ok)
        tell(
            form,
            QCoreApplication::translate("ProfileCommands", "Could not save the profile to %1: %2."),
            path, write_refusal_text(written));
    return written.ok;
}

bool load_profile(TForm1& form, const QString& path) {
    TThreadUpdate* poller = form.poller();
    if (poller)
        poller->pause();
    const ReadResult read = read_profile_file(QFile::encodeName(path).toStdString());
    bool ok = read.status == ReadStatus::Ok;
    if (ok) {
        // What the card lacks now, so that the restore leaves those controls alone.
        form.follow_card_shape();
        const std::vector<driver::ValueWrite> writes = restore_profile(form, read.record);
        const auto failed = std::count_if(writes.begin(), writes.end(), write_failed);
        if (failed > 0) {
            const driver::DriverStatus status = driver::driver_status();
            stderr_lines().say(driver::take_driver_messages()); // the passes would have said them
            const QString why = status.state == driver::DriverState::Ready
                                    ? write_refusals_text(writes)
                                    : QString::fromStdString(status.reason);
            tell(form,
                 QCoreApplication::translate(
                     "ProfileCommands", "Loaded the profile %1, but %2 of %3 writes failed (%4)."),
                 path, QString::number(failed), QString::number(writes.size()), why);
            ok = false;
        }
    } else {
        tell(form,
             QCoreApplication::translate("ProfileCommands", "Could not load the profile %1: %2."),
             path, read_refusal_text(read));
    }
    if (poller)
        poller->resume();
    return ok;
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
