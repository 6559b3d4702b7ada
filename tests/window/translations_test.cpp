// The window in another language: every text it shows goes through Qt's translation,
// German comes out German where the program loads it from (the build tree), English
// needs no file and is kept when it comes first, and the .ts file is complete.

#include "driver/uniaud.h"
#include "profile/panel.h"
#include "tests/support/run_process.h"
#include "tests/window/form_fixture.h"
#include "tests/window/modal_script.h"
#include "window/card_menu.h"
#include "window/panel_widgets.h"
#include "window/profile_commands.h"
#include "window/refusal_texts.h"
#include "window/translations.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tonewell::test {
namespace {

using State = tonewell::driver::ControlDescription::State;
using namespace tonewell::window;

const QStringList kFolders = {TONEWELL_TRANSLATIONS_BUILD_DIR};

// Takes out the translators the window installed, so that the next test is English.
void remove_translations() {
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

// Every text a user meets in the window: its title, the menus, the captions, the
// tooltips, what a screen reader reads, the dialogs' titles.  `where` names each.
std::map<std::string, QString> shown_texts(TForm1& form) {
    std::map<std::string, QString> texts;
    auto add = [&](const QString& where, const QString& text) {
        if (!text.isEmpty())
            texts[where.toStdString()] = text;
    };
    add("window title", form.windowTitle());
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (auto* box = qobject_cast<QGroupBox*>(w))
            add(name + " title", box->title());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(name + " text", button->text());
        if (auto* label = qobject_cast<QLabel*>(w))
            add(name + " text", label->text());
        add(name + " tooltip", w->toolTip());
        add(name + " accessible name", w->accessibleName());
        add(name + " accessible description", w->accessibleDescription());
    }
    for (QMenu* menu : form.findChildren<QMenu*>()) {
        add(menu->objectName() + " title", menu->title());
        emit menu->aboutToShow(); // the Card menu's entries are made as it opens
        for (QAction* a : menu->actions())
            add(menu->objectName() + ": " + a->text(), a->text());
    }
    add("open dialog", form.open_dialog().windowTitle());
    add("save dialog", form.save_dialog().windowTitle());
    return texts;
}

// A translation that marks every text it is asked for.
class Marking final : public QTranslator {
  public:
    QString translate(const char*, const char* source, const char*, int) const override {
        return QStringLiteral("\u00ab") + QString::fromUtf8(source) + QStringLiteral("\u00bb");
    }
    bool isEmpty() const override { return false; }
};

class Translation : public FormTest {
  protected:
    void SetUp() override {} // each test opens the window once its language is set
    void TearDown() override {
        form.reset();
        remove_translations();
    }
};

// Whatever a text is, the window asks for its translation: under a translation that
// marks every text, every text shown is marked.  Only what comes from outside is not:
// a level told in figures, and the names of the cards ALSA has.
TEST_F(Translation, EveryTextTheWindowShowsGoesThroughTranslation) {
    auto* marking = new Marking;
    marking->setParent(QCoreApplication::instance());
    QCoreApplication::installTranslator(marking);
    driver->describe_as(mixer::kBeepVolume, State::Absent); // a tooltip of what it lacks
    ASSERT_NO_FATAL_FAILURE(open_form());
    const QRegularExpression figures("^-?[0-9.]+( dB|%)$");
    std::set<std::string> outside_names = {"PipeWire", "PulseAudio",
                                           form->card_chooser().current().device};
    for (const driver::AlsaCard& card : driver::alsa_cards()) {
        outside_names.insert(card.name);
        outside_names.insert(card.name + " (" + card.id + ")");
        outside_names.insert(card.id);
    }
    int seen = 0;
    for (const auto& [where, text] : shown_texts(*form)) {
        if (figures.match(text).hasMatch())
            continue;
        if (where.starts_with("CardMenu: ") && outside_names.count(text.toStdString()))
            continue; // a card or a sound server by its own name
        ++seen;
        EXPECT_TRUE(text.contains(QChar(0xab))) << where << ": " << text.toStdString();
    }
    EXPECT_GT(seen, 70);
}

// The German translation, from where the program finds it in the build tree.
TEST_F(Translation, GermanMenusCaptionsNamesAndDialogs) {
    ASSERT_EQ(install_translations(kFolders, {"de-DE", "de"}), "de");
    driver->describe_as(mixer::kBeepVolume, State::Absent);
    ASSERT_NO_FATAL_FAILURE(open_form());
    const std::map<std::string, std::string> expected = {
        {"MenuItem1 title", "Datei"},
        {"CardMenu title", "Karte"},
        {"MenuItem5 title", "Hilfe"},
        {"MenuItem1: Profil laden", "Profil laden"},
        {"MenuItem1: Parameter speichern", "Parameter speichern"},
        {"MenuItem1: Beenden", "Beenden"},
        {"FrontGroupBox title", "Vorne"},
        {"HPhoneGroupBox title", "Kopfh."},
        {"RadioButtonMic text", "Mikrofon"},
        {"TrackBar3 accessible name", "Pegel vorne links"},
        {"CheckBoxBal1 accessible name", "Kanalkopplung vorne"},
        {"TrackBar2 accessible name", "Pegel Aufnahme links, keine Line gewählt"},
        {"TrackBar8 tooltip", "Diese Karte hat keinen Regler Piepton"},
        {"open dialog", "Tonewell-Profil öffnen"},
        {"save dialog", "Tonewell-Parameter speichern"},
        {"window title", "Tonewell"},
    };
    const auto texts = shown_texts(*form);
    for (const auto& [where, text] : expected) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(texts.count(where));
        EXPECT_EQ(texts.at(where).toStdString(), text);
    }
    // The shortcuts are the keys they were.
    EXPECT_EQ(form->MenuItem2->shortcut(), QKeySequence(Qt::Key_F3));
    EXPECT_EQ(form->MenuItem7->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));

    // A message box says what failed in German, the path and the reason as given.
    TempDir dir;
    QString said;
    {
        ModalScript script({ModalScript::note_message(&said)});
        EXPECT_FALSE(save_profile(*form, QString::fromStdString(dir.path())));
    }
    EXPECT_EQ(said, "Das Profil konnte nicht unter " + QString::fromStdString(dir.path()) +
                        " gespeichert werden: der Name ist ein Ordner, keine Datei; nichts wurde "
                        "ersetzt.");
    // A folder that is not there: its name as it stands, the error as the C library
    // says it.
    const QString gone = QString::fromStdString(dir.file("gone"));
    {
        ModalScript script({ModalScript::note_message(&said)});
        EXPECT_FALSE(save_profile(*form, gone + "/p.twf"));
    }
    EXPECT_EQ(said, "Das Profil konnte nicht unter " + gone + "/p.twf gespeichert werden: der "
                        "Ordner " + gone + " lässt sich nicht öffnen: " +
                        QString::fromLocal8Bit(std::strerror(ENOENT)) + ".");
}

// A profile the window cannot use, or whose writes fail, is said in German whole: the
// reason in the program's own words too, where it was English beside the German
// ("... konnte nicht geladen werden: too short: 0 of 33 bytes"); an error the C library
// names stays as it names it in this locale.
TEST_F(Translation, AProfilesRefusalsAreSaidInGerman) {
    ASSERT_EQ(install_translations(kFolders, {"de"}), "de");
    ASSERT_NO_FATAL_FAILURE(open_form());
    TempDir dir;
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    std::string profile = "TWF\x1b";
    profile.append(29, '\0');
    std::string wrong = profile;
    wrong[1] = 'X';
    ::mkdir(dir.file("folder").c_str(), 0700);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const QString no_file = QString::fromLocal8Bit(std::strerror(ENOENT));
    const std::pair<std::string, QString> cases[] = {
        {put("empty.twf", ""), "zu kurz: 0 von 33 Bytes"},
        {put("short.twf", profile.substr(0, 20)), "zu kurz: 20 von 33 Bytes"},
        {put("wrong.twf", wrong), "kein Tonewell-Profil (falsche Signatur)"},
        {dir.file("folder"), "ist ein Ordner, keine gewöhnliche Datei"},
        {dir.file("fifo"), "ist eine FIFO, keine gewöhnliche Datei"},
        {dir.file("missing.twf"), "lässt sich nicht öffnen: " + no_file},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        QString said;
        {
            ModalScript script({ModalScript::note_message(&said)});
            EXPECT_FALSE(load_profile(*form, QString::fromStdString(path)));
        }
        EXPECT_EQ(said, "Das Profil " + QString::fromStdString(path) +
                            " konnte nicht geladen werden: " + reason + ".");
    }
    EXPECT_TRUE(driver->puts().empty());

    // Writes that fail: the parts they befell in German, the error as the C library says it.
    driver->fail_writes(-1);
    QString said;
    {
        ModalScript script({ModalScript::note_message(&said)});
        EXPECT_FALSE(load_profile(*form, QString::fromStdString(put("p.twf", profile))));
    }
    driver->fail_writes(0);
    EXPECT_EQ(said, "Das Profil " + QString::fromStdString(dir.file("p.twf")) +
                        " wurde geladen, aber 25 von 25 Schreibvorgängen sind fehlgeschlagen "
                        "(Vorne, Kopfhörer, Piepton, Master, Aufnahme-Line 1, Aufnahme-Line 2, "
                        "Mikrofon-Boost, Eingangsquelle: " +
                        QString::fromLocal8Bit(std::strerror(EIO)) + ").");
    for (const profile::Part part :
         {profile::Part::Front, profile::Part::HPhone, profile::Part::Beep, profile::Part::Master,
          profile::Part::Record1, profile::Part::Record2, profile::Part::MicBoost,
          profile::Part::InputSource})
        if (part != profile::Part::Master) {
            EXPECT_NE(part_text(part).toStdString(), profile::part_name(part));
        }
}

// Every name the window is given from the panel's tables, and every control's name from
// the core, has its German: a name added to the tables without its marker for
// translation (translations.cpp) would stay English.
TEST_F(Translation, EveryNameOfThePanelsTablesHasItsGerman) {
    ASSERT_EQ(install_translations(kFolders, {"de"}), "de");
    std::vector<const char*> names = {panel_widgets::kNoLineChosen};
    for (const PanelWidget& w : kPanelWidgets) {
        names.push_back(w.name);
        if (w.line_in_name)
            names.push_back(w.line_in_name);
    }
    for (const PanelLock& lock : kPanelLocks)
        names.push_back(lock.name);
    for (const PanelLine& line : kPanelLines) {
        names.push_back(line.name);
        names.push_back(line.chosen);
    }
    for (const char* name : names)
        EXPECT_NE(panel_text(name), QString(name)) << name;
    for (int32_t id : profile::kPanelIdList)
        EXPECT_NE(control_label(id), QString::fromStdString(profile::control_name(id))) << id;
    EXPECT_EQ(control_label(-1), "Regler");
    EXPECT_EQ(level_label("mute"), "stumm");
    EXPECT_EQ(level_label("-12.5 dB"), "-12.5 dB");
}

// The user's languages in order: English, the texts' own, wins where it comes first,
// and a language without a translation is passed over.
TEST_F(Translation, TheFirstLanguageThatIsEnglishOrTranslatedIsTaken) {
    struct Case {
        QStringList languages;
        const char* taken;
    };
    for (const Case& c : {Case{{"de-DE", "de"}, "de"}, Case{{"de-Latn-AT"}, "de"},
                          Case{{"fr-FR", "fr", "de"}, "de"}, Case{{"en-US", "en", "de"}, ""},
                          Case{{"fr", "en-GB", "de"}, ""}, Case{{"C"}, ""}, Case{{}, ""}}) {
        SCOPED_TRACE(c.languages.join(",").toStdString());
        EXPECT_EQ(install_translations(kFolders, c.languages), c.taken);
        remove_translations();
    }
    EXPECT_EQ(install_translations({"/nonexistent"}, {"de"}), "");
}

// As gettext does, a "C" or "POSIX" locale for messages keeps English whatever
// LANGUAGE says; the first of LC_ALL, LC_MESSAGES and LANG that is set decides.  (Which
// languages another locale gives is Qt's reading of the environment at the start; the
// program's own start is tried in atspi_window_test.)
TEST_F(Translation, ACLocaleKeepsEnglishWhateverLanguageSays) {
    struct Case {
        std::map<std::string, std::string> env;
        bool english;
    };
    const std::vector<std::string> names = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    std::map<std::string, std::optional<std::string>> outer;
    for (const std::string& n : names)
        outer[n] = std::getenv(n.c_str()) ? std::optional(std::string(std::getenv(n.c_str())))
                                          : std::nullopt;
    for (const Case& c : {Case{{{"LANG", "C"}, {"LANGUAGE", "de"}}, true},
                          Case{{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, true},
                          Case{{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, true},
                          Case{{{"LC_MESSAGES", "C"}, {"LANG", "de_DE.UTF-8"}}, true},
                          Case{{{"LANGUAGE", "de"}}, true}, Case{{{"LANG", "de_DE.UTF-8"}}, false},
                          Case{{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "C"}}, false}}) {
        for (const std::string& n : names)
            ::unsetenv(n.c_str());
        std::string said;
        for (const auto& [k, v] : c.env) {
            ::setenv(k.c_str(), v.c_str(), 1);
            said += k + "=" + v + " ";
        }
        EXPECT_EQ(user_languages().isEmpty(), c.english) << said;
    }
    for (const auto& [n, v] : outer)
        v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
}

// The .ts file: every message translated, none left over from texts gone, and each
// translation keeps its source's placeholders (%1 ...), which the window fills in.
TEST(TranslationFile, EveryMessageIsTranslatedWithItsPlaceholders) {
    QFile file(TONEWELL_SOURCE_DIR "/window/translations/tonewell_de.ts");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    const QRegularExpression placeholder("%[0-9]+");
    auto placeholders = [&](const QString& text) {
        std::multiset<std::string> out;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            out.insert(it.next().captured().toStdString());
        return out;
    };
    int messages = 0;
    QString source;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            SCOPED_TRACE(source.toStdString());
            ++messages;
            EXPECT_TRUE(xml.attributes().value("type").isEmpty())
                << xml.attributes().value("type").toString().toStdString();
            const QString translation = xml.readElementText();
            EXPECT_FALSE(translation.isEmpty());
            EXPECT_EQ(placeholders(translation), placeholders(source));
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, 80);
}

} // namespace
} // namespace tonewell::test
