/*
 * Chooses one language for the window, installs its translation file and Qt's, and then serves the
 * panel's texts through Qt's translator lookup. user_languages gives the candidates,
 * install_translations takes the first that is English or has a file, and the text functions look
 * up whatever is installed when they are called. Texts fetched before the installation therefore
 * stay English until they are fetched again. With nothing installed every lookup gives back its
 * English source.
 */
#include "window/translations.h"

#include "profile/panel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>

namespace tonewell::window {
namespace {

constexpr const char* kPanel = "Panel";

// The English names the window is given, for lupdate: what a screen reader calls each
// widget of the panel's tables (panel_widgets.h), and what profile::control_name calls
// each control.  The tests hold every name of the tables and every control to a
// translation, so a name added there and not here is found.
[[maybe_unused]] constexpr const char* kPanelNames[] = {
    QT_TRANSLATE_NOOP("Panel", "Front left level"),
    QT_TRANSLATE_NOOP("Panel", "Front right level"),
    QT_TRANSLATE_NOOP("Panel", "Front left on"),
    QT_TRANSLATE_NOOP("Panel", "Front right on"),
    QT_TRANSLATE_NOOP("Panel", "HPhone left level"),
    QT_TRANSLATE_NOOP("Panel", "HPhone right level"),
    QT_TRANSLATE_NOOP("Panel", "HPhone left on"),
    QT_TRANSLATE_NOOP("Panel", "HPhone right on"),
    QT_TRANSLATE_NOOP("Panel", "Beep left level"),
    QT_TRANSLATE_NOOP("Panel", "Beep right level"),
    QT_TRANSLATE_NOOP("Panel", "Beep left on"),
    QT_TRANSLATE_NOOP("Panel", "Beep right on"),
    QT_TRANSLATE_NOOP("Panel", "Master level"),
    QT_TRANSLATE_NOOP("Panel", "Master on"),
    QT_TRANSLATE_NOOP("Panel", "Record left level"),
    QT_TRANSLATE_NOOP("Panel", "Record right level"),
    QT_TRANSLATE_NOOP("Panel", "Record left on"),
    QT_TRANSLATE_NOOP("Panel", "Record right on"),
    QT_TRANSLATE_NOOP("Panel", "Mic Boost level"),
    QT_TRANSLATE_NOOP("Panel", "Input source: microphone"),
    QT_TRANSLATE_NOOP("Panel", "Input source: line in"),
    QT_TRANSLATE_NOOP("Panel", "Front balance lock"),
    QT_TRANSLATE_NOOP("Panel", "HPhone balance lock"),
    QT_TRANSLATE_NOOP("Panel", "Beep balance lock"),
    QT_TRANSLATE_NOOP("Panel", "Record balance lock"),
    QT_TRANSLATE_NOOP("Panel", "Record mixer: line 1"),
    QT_TRANSLATE_NOOP("Panel", "Record mixer: line 2"),
    QT_TRANSLATE_NOOP("Panel", "line 1"),
    QT_TRANSLATE_NOOP("Panel", "line 2"),
    QT_TRANSLATE_NOOP("Panel", "no line chosen"),

    QT_TRANSLATE_NOOP("Panel", "Front control"),
    QT_TRANSLATE_NOOP("Panel", "Front switch"),
    QT_TRANSLATE_NOOP("Panel", "HPhone control"),
    QT_TRANSLATE_NOOP("Panel", "HPhone switch"),
    QT_TRANSLATE_NOOP("Panel", "Beep control"),
    QT_TRANSLATE_NOOP("Panel", "Beep switch"),
    QT_TRANSLATE_NOOP("Panel", "Master control"),
    QT_TRANSLATE_NOOP("Panel", "Master switch"),
    QT_TRANSLATE_NOOP("Panel", "Record line 1 control"),
    QT_TRANSLATE_NOOP("Panel", "Record line 1 switch"),
    QT_TRANSLATE_NOOP("Panel", "Record line 2 control"),
    QT_TRANSLATE_NOOP("Panel", "Record line 2 switch"),
    QT_TRANSLATE_NOOP("Panel", "Mic Boost control"),
    QT_TRANSLATE_NOOP("Panel", "Input Source control"),
    QT_TRANSLATE_NOOP("Panel", "control"),
    // The one word of a level's text (driver/level_text.h).
    QT_TRANSLATE_NOOP("Panel", "mute"),
};

// The locale messages are shown in, as gettext picks it.
bool messages_in_c_locale() {
    // The first variable that is set and not empty decides alone. With LC_ALL empty, LC_MESSAGES
    // "C.UTF-8" and LANG "de_DE.UTF-8" the answer is yes, and LANG is not looked at.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        const std::string locale = value;
        return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
    }
    // With none of the three set, the locale is "C".
    return true;
}

// Expects names with hyphens, as uiLanguages gives them: "en-GB" matches, "en_GB" would not.
bool english(const QString& language) {
    return language == "C" || language == "en" || language.startsWith("en-");
}

// "de-Latn-DE" as the files are named, then shorter: "de_Latn_DE", "de_Latn", "de".
QStringList file_keys(QString language) {
    language.replace('-', '_');
    QStringList keys;
    for (;;) {
        keys << language;
        const qsizetype cut = language.lastIndexOf('_');
        // No underscore gives -1; one at the very start gives 0, where cutting would leave an
        // empty key.
        if (cut <= 0)
            return keys;
        language.truncate(cut);
    }
}

// The application is the translator's parent and keeps it for the rest of the run; one that does
// not load or install is deleted here, so that failed tries do not pile up.
bool install(const QString& path) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(path) && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

} // namespace

QStringList user_languages() {
    // An empty list makes install_translations find nothing, which leaves English.
    if (messages_in_c_locale())
        return {};
    return QLocale::system().uiLanguages();
}

QString install_translations(const QStringList& folders, const QStringList& languages) {
    // A language without a file yields to the next, but English ends the search. With only
    // tonewell_de.qm there, "fr-FR", "de-DE" gives "de", while "fr-FR", "en", "de-DE" gives
    // English.
    for (const QString& language : languages) {
        if (english(language))
            return {};
        // Keys go before folders, so a closer match in a later folder wins over a shorter one in
        // an earlier folder.
        for (const QString& key : file_keys(language))
            for (const QString& folder : folders) {
                const QString path = folder + "/tonewell_" + key + ".qm";
                if (!QFileInfo::exists(path) || !install(path))
                    continue;
                // Qt's own texts follow only once the window has its translation, so dialogs do
                // not speak a language the window lacks. A missing Qt file is no failure: the key
                // is returned all the same.
                const QString qt = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
                for (const QString& qt_key : file_keys(language))
                    if (install(qt + "/qtbase_" + qt_key + ".qm"))
                        break;
                return key;
            }
    }
    return {};
}

// The context must be the one the texts are marked with, or the lookup misses and the English
// source comes back.
QString panel_text(const char* source) {
    return QCoreApplication::translate("Panel", source);
}

QString control_label(int32_t id) {
    return panel_text(profile::control_name(id).c_str());
}

// Only the exact word "mute" is translated; any other level text passes through as it is.
QString level_label(const std::string& text) {
    return text == "mute" ? panel_text("mute") : QString::fromStdString(text);
}

// Builds the list from the left: labels A, B and C give "A", then "A, B", then "A, B or C". Both
// places are filled by a single arg call, so a percent sign within a label is not taken for a
// place to fill. An empty list leaves the sentence without a name, so callers need at least one
// label.
QString lacks_text(const QStringList& labels) {
    QString list;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (i == 0)
            list = labels[i];
        else if (i + 1 == labels.size())
            list = QCoreApplication::translate("Panel", "%1 or %2").arg(list, labels[i]);
        else
            list = QCoreApplication::translate("Panel", "%1, %2").arg(list, labels[i]);
    }
    return QCoreApplication::translate("Panel", "This card has no %1").arg(list);
}

} // namespace tonewell::window
