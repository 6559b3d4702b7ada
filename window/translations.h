#pragma once

// The window's texts in the user's language.  English is the texts' own language and
// needs no file; another comes from tonewell_LANG.qm (the .ts files beside this one),
// and Qt's own dialogs from Qt's qtbase_LANG.qm.  The language is the first of the
// user's languages (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG, as Qt reads them) that
// the window has or that is English; a "C", "C.*" or "POSIX" locale keeps English
// whatever LANGUAGE says, as gettext does.  Only the window speaks it: what goes to
// stderr, and the command-line programs, stay English.
//
// The panel's tables (panel_widgets.h) and the core's names of controls
// (profile::control_name) are English text of their own; they are marked for lupdate
// in the "Panel" context and translated here, at the window's edge.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace tonewell::window {

// The user's languages in order, as Qt names them ("de-DE", "de"); none for "C".
QStringList user_languages();

// Installs the window's translation into `languages`' first language that has one in
// one of `folders` (and Qt's own for it), unless English comes first.  Gives the
// language taken ("de"), or empty for English.
QString install_translations(const QStringList& folders, const QStringList& languages);

// A text of the panel's tables, in the user's language.
QString panel_text(const char* source);
// A control as a tooltip names it (profile::control_name), in the user's language.
QString control_label(int32_t id);
// A level as the card tells it (driver::level_text, percent_text).
QString level_label(const std::string& text);
// "This card has no ...", naming each control.
QString lacks_text(const QStringList& labels);

} // namespace tonewell::window
