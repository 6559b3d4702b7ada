/*
 * Words failed reads, saves and control writes as translated sentences. Each of the three refusal
 * functions picks a sentence by the failure's kind and fills it through small helpers for error
 * numbers, kinds of file, parts and controls. The context "Refusals" and the English text together
 * are a translation's key, so a literal changed here loses its translation until the catalogue
 * follows. Nothing is kept between calls. A read or save without a sentence here gets the core's
 * own reason, untranslated.
 */
#include "window/refusal_texts.h"

#include "base/files.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "profile/panel.h"
#include "profile/refusals.h"

#include <QCoreApplication>
#include <QStringList>

#include <string>
#include <vector>

namespace tonewell::window {
namespace {

// The C library's name of an error, in the user's locale.
QString error_name(int32_t error) {
    // Errors are expected negative: -2 is given the library's text, while 0, a positive number or
    // one below -4095 comes out as a bare figure, such as "error 7". A caller that holds a
    // positive number negates it first.
    if (error < 0 && error >= -4095)
        return QString::fromLocal8Bit(base::error_text(error));
    return QCoreApplication::translate("Refusals", "error %1").arg(error);
}

// The parts as a sentence names them (profile::part_name), marked for lupdate; the
// tests hold every part to its German.
[[maybe_unused]] constexpr const char* kPartNames[] = {
    QT_TRANSLATE_NOOP("Refusals", "Front"),         QT_TRANSLATE_NOOP("Refusals", "HPhone"),
    QT_TRANSLATE_NOOP("Refusals", "Beep"),          QT_TRANSLATE_NOOP("Refusals", "Master"),
    QT_TRANSLATE_NOOP("Refusals", "record line 1"), QT_TRANSLATE_NOOP("Refusals", "record line 2"),
    QT_TRANSLATE_NOOP("Refusals", "Mic Boost"),     QT_TRANSLATE_NOOP("Refusals", "Input Source"),
};

QString switch_of(const QString& part) {
    return QCoreApplication::translate("Refusals", "%1 switch").arg(part);
}

// A control as a sentence names it: its part, "... switch" for a switch.
QString control_phrase(int32_t id) {
    for (const profile::PanelControl& c : profile::kPanelControls)
        if (c.id == id)
            return c.role == driver::ControlRole::Switch ? switch_of(part_text(c.part))
                                                         : part_text(c.part);
    // An id the panel's table does not hold still gets a phrase, with its number, so the sentence
    // around it keeps its subject.
    return QCoreApplication::translate("Refusals", "control %1").arg(id);
}

// The controls an error befell, each part once, as the command line names them.
QString parts_phrase(const std::vector<int32_t>& ids) {
    using Which = profile::PartLacking::Which;
    QStringList names;
    // Whole gives the bare name and Level "Front level"; whatever remains is worded as the switch,
    // which a new value of Which would be too.
    for (const profile::PartLacking& p : profile::lacking_parts(ids))
        names << (p.which == Which::Whole   ? part_text(p.part)
                  : p.which == Which::Level ? QCoreApplication::translate("Refusals", "%1 level")
                                                  .arg(part_text(p.part))
                                            : switch_of(part_text(p.part)));
    return names.join(", ");
}

QString kind_text(mode_t mode) {
    switch (base::kind_of_file(mode)) {
    case base::FileKind::Folder:
        return QCoreApplication::translate("Refusals", "a folder");
    case base::FileKind::Fifo:
        return QCoreApplication::translate("Refusals", "a FIFO");
    case base::FileKind::Device:
        return QCoreApplication::translate("Refusals", "a device");
    case base::FileKind::Socket:
        return QCoreApplication::translate("Refusals", "a socket");
    case base::FileKind::Other:
        break;
    }
    return QCoreApplication::translate("Refusals", "something else");
}

} // namespace

QString part_text(profile::Part part) {
    // The std::string gives translate() terminated text, and the temporary lives until the full
    // expression ends. The key is only known at run time, so lupdate learns these names from
    // kPartNames; a name without a translation comes back in English.
    return QCoreApplication::translate("Refusals", std::string(profile::part_name(part)).c_str());
}

QString read_refusal_text(const profile::ReadResult& read) {
    using profile::ReadStatus;
    switch (read.status) {
    case ReadStatus::Ok:
        return {};
    case ReadStatus::CannotOpen:
        // The result holds its error as a positive number and error_name takes a negative one, so
        // an error of 2 goes in as -2.
        return QCoreApplication::translate("Refusals", "cannot open: %1").arg(error_name(-read.error));
    case ReadStatus::ReadError:
        return QCoreApplication::translate("Refusals", "cannot read: %1").arg(error_name(-read.error));
    case ReadStatus::NotRegular:
        // kind_text has no words for a regular file, so this case leaves the switch and ends with
        // the core's reason.
        if (S_ISREG(read.mode))
            break; // a regular file refused for its size, which a profile's read never is
        return QCoreApplication::translate("Refusals", "is %1, not a regular file").arg(kind_text(read.mode));
    case ReadStatus::TooShort:
        return QCoreApplication::translate("Refusals", "too short: %1 of %2 bytes").arg(read.bytes).arg(profile::kProfileSize);
    case ReadStatus::BadSignature:
        return QCoreApplication::translate("Refusals", "not a Tonewell profile (bad signature)");
    }
    return QString::fromStdString(read.reason);
}

QString write_refusal_text(const profile::WriteResult& w) {
    using Why = base::ReplaceResult::Why;
    const QString error = error_name(-w.error);
    const QString place = QString::fromStdString(base::printable(w.place));
    switch (w.why) {
    case Why::None:
        break;
    case Why::CannotWrite:
        return QCoreApplication::translate("Refusals", "cannot write: %1").arg(error);
    case Why::CannotFlush:
        return QCoreApplication::translate("Refusals", "cannot flush to disk: %1").arg(error);
    case Why::CannotOpenFolder:
        // The two-argument arg() puts both texts in at once. Chained calls would search the
        // folder's name again, and a folder called "a%2" would get the error's text inside its
        // name.
        return QCoreApplication::translate("Refusals", "cannot open the folder %1: %2")
            .arg(place, error);
    case Why::CannotWriteToIt:
        return QCoreApplication::translate("Refusals", "cannot write to it: %1").arg(error);
    case Why::NotRegular:
        return QCoreApplication::translate(
            "Refusals", "the name is not a regular file; nothing was replaced");
    case Why::CannotCreateIn:
        return QCoreApplication::translate("Refusals", "cannot create a file in %1: %2")
            .arg(place, error);
    case Why::CannotCreate:
        return QCoreApplication::translate("Refusals", "cannot create a file: %1").arg(error);
    case Why::CannotKeepPermissions:
        return QCoreApplication::translate("Refusals", "cannot keep the file's permissions: %1")
            .arg(error);
    case Why::CannotClose:
        return QCoreApplication::translate("Refusals", "cannot close: %1").arg(error);
    case Why::CannotReplace:
        return QCoreApplication::translate("Refusals", "cannot replace the file: %1").arg(error);
    case Why::CannotCreateLinked:
        return QCoreApplication::translate("Refusals",
                                           "cannot create the file the link points to: %1")
            .arg(error);
    case Why::ForeignLink:
        // The folder is named only when the result carries one; an empty place would leave empty
        // brackets in the sentence.
        return place.isEmpty()
                   ? QCoreApplication::translate("Refusals",
                                                 "refusing to follow a link another user owns "
                                                 "in a shared folder; nothing was written")
                   : QCoreApplication::translate("Refusals",
                                                 "refusing to follow a link another user owns "
                                                 "in a shared folder (%1); nothing was written")
                         .arg(place);
    case Why::CannotFollowLink:
        return QCoreApplication::translate("Refusals", "cannot follow the symbolic link: %1")
            .arg(error);
    case Why::CannotSave:
        return QCoreApplication::translate("Refusals", "cannot save: %1").arg(error);
    case Why::LinkToNonFile:
        return QCoreApplication::translate(
                   "Refusals", "the name is a symbolic link to %1, not to a file; nothing was "
                               "replaced")
            .arg(kind_text(w.mode));
    case Why::NameIsNonFile:
        return QCoreApplication::translate("Refusals",
                                           "the name is %1, not a file; nothing was replaced")
            .arg(kind_text(w.mode));
    case Why::KeptChanging:
        return QCoreApplication::translate("Refusals", "the file kept changing while it was saved");
    }
    // Why::None ends here too: unlike a read that worked, it gets whatever reason the result
    // holds, not a fixed empty string.
    return QString::fromStdString(w.reason);
}

QString write_refusals_text(std::span<const driver::ValueWrite> writes) {
    using Kind = profile::Refusal::Kind;
    QStringList clauses;
    for (const profile::Refusal& r : profile::refusals_of(writes)) {
        switch (r.kind) {
        case Kind::Range: {
            QStringList values;
            for (int32_t v : r.values)
                values << QString::number(v);
            // The upper bound is the driver's own for this control. An id it does not know gives a
            // null spec, and the sentence then shows 0.
            const driver::ControlSpec* spec = driver::find_control(r.id);
            // The first arg() fills %1 and %2 together and the second fills %3, the lowest marker
            // left. Values 70 and 90 against a maximum of 64 read "Master: 70, 90 are outside
            // 0..64".
            clauses << (values.size() == 1 ? QCoreApplication::translate("Refusals", "%1: %2 is outside 0..%3")
                                           : QCoreApplication::translate("Refusals", "%1: %2 are outside 0..%3"))
                           .arg(control_phrase(r.id), values.join(", "))
                           .arg(spec ? spec->max : 0);
            break;
        }
        case Kind::NoInput:
            // Only a lone value 0 is worded as the microphone; every other list of values gets the
            // line input's sentence.
            clauses << (r.values.size() == 1 && r.values[0] == 0
                            ? QCoreApplication::translate("Refusals", "%1: the card has no microphone input")
                            : QCoreApplication::translate("Refusals", "%1: the card has no line input"))
                           .arg(control_phrase(r.id));
            break;
        case Kind::Error: {
            // One error can cover several controls, so this kind reads r.ids where the others read
            // r.id. The result goes in with its sign unchanged, unlike the errors of reads and
            // saves.
            clauses << QCoreApplication::translate("Refusals", "%1: %2")
                           .arg(parts_phrase(r.ids), error_name(r.result));
            break;
        }
        }
    }
    return clauses.join("; ");
}

} // namespace tonewell::window
