// The overrides file: the element a control takes instead of the name search's, the
// lines it cannot use said once each, and where the file is.

#include "driver/mapping/overrides.h"
#include "tests/support/fake_element_source.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tonewell::test {
namespace {

// The file's bad lines come back as messages, one each, with their numbers.
TEST_F(Mapping, OverridesNameAnElementOrNone) {
    open({integer("Master Playback Volume", {10}, 0, 31),
          integer("Speaker Playback Volume", {0, 0}, 0, 74),
          boolean("Speaker Playback Switch", {1, 1}), integer("Capture Volume", {0, 0}, 0, 80, 2),
          integer("Headphone Playback Volume", {0, 0}, 0, 74)},
         "# mine\n"
         "master = Speaker Playback Volume\n"
         "front = 'Master Playback Volume'   # the old one\n"
         "record2 = Capture Volume, index 2\n"
         "hphone = none\n"
         "frnt = Speaker Playback Volume\n"
         "beep\n"
         "record1 = Capture Volume, index x\n"
         "mic-boost =\n");
    EXPECT_EQ(element_of(kMasterVolume), "Speaker Playback Volume");
    // No line names master-switch: the switch follows the element that the override gave to the
    // level.
    EXPECT_EQ(element_of(kMasterSwitch), "Speaker Playback Switch") << "the switch beside it";
    EXPECT_EQ(element_of(kFrontVolume), "Master Playback Volume");
    EXPECT_EQ(element_of(kRecord2Volume), "Capture Volume,2");
    // The card does have a Headphone Playback Volume, so this "none" can only come from the
    // override.
    EXPECT_EQ(element_of(kHPhoneVolume), "none");
    // The line with the bad index is dropped, which leaves record1 to the usual search. The only
    // Capture Volume is at index 2, and record1 does not take that one.
    EXPECT_EQ(element_of(kRecord1Volume), "none");
    std::string err;
    // The texts are joined and compared as a whole below, so an extra message, a missing one or a
    // changed order fails as well as a wrong wording.
    for (const driver::DriverMessage& m : backend->take_messages()) {
        EXPECT_EQ(m.about, driver::DriverMessage::About::Settings) << m.text;
        err += m.text + "\n";
    }
    const std::string path = dir.file("controls");
    EXPECT_EQ(err, path +
                       ":6: unknown control 'frnt' (known: master, master-switch, front, "
                       "front-switch, hphone, hphone-switch, beep, beep-switch, record1, "
                       "record1-switch, record2, record2-switch, mic-boost, input-source); line "
                       "ignored\n" +
                       path +
                       ":7: no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = "
                       "none); line ignored\n" +
                       path + ":8: bad index 'x'; line ignored\n" + path +
                       ":9: no element name for 'mic-boost'; line ignored\n");
}

// An override the card cannot serve leaves its control without an element, whatever the
// usual lookup would find, and says why with the line's number, once however often the
// card opens anew.
TEST_F(Mapping, OverridesTheCardCannotServeSayWhy) {
    // Beep and Front have their usual elements here, so falling back to the name search after a
    // bad override would show up as a name instead of "none". The rows are kept in a variable
    // because the same card is opened again at the end.
    const std::vector<Row> rows = {integer("Beep Playback Volume", {0, 0}, 0, 15),
                                   boolean("Mic Capture Switch", {1}),
                                   enumerated("Input Source", {"Internal", "Dock"}, {0}),
                                   integer("Front Playback Volume", {0, 0}, 0, 31)};
    // One reason for refusal per line: a switch given for a level, a name not on the card, a
    // source without usable items, and a level given for a switch.
    open(rows, "beep = Mic Capture Switch\n"
               "front = Speakr Playback Volume\n"
               "input-source = Input Source\n"
               "record1-switch = Front Playback Volume\n");
    for (int32_t id : {kBeepVolume, kFrontVolume, kInputSource, kRecord1Switch})
        EXPECT_EQ(element_of(id), "none") << "control " << id;
    EXPECT_EQ(put(kBeepVolume, 5, 0), driver::kAbsent);
    EXPECT_TRUE(card->writes.empty()) << "the Beep level became a switch's";
    const std::string path = dir.file("controls");
    std::string err;
    for (const driver::DriverMessage& m : backend->take_messages())
        err += m.text + "\n";
    EXPECT_EQ(err, path + ":1: 'Mic Capture Switch' is a switch, not a level; beep uses none\n" +
                       path +
                       ":2: the card has no element 'Speakr Playback Volume' (tonewell-card list "
                       "shows the card's elements); front uses none\n" +
                       path +
                       ":3: 'Input Source' has neither a microphone nor a line among its items; "
                       "input-source uses none\n" +
                       path +
                       ":4: 'Front Playback Volume' is a level, not a switch; record1-switch uses "
                       "none\n");
    // Setting the rows again makes a new element list, and with it a new mapping that meets the
    // same four bad lines. The messages were already taken above, so any found now would be
    // repeats. Asking for an element first makes sure the new mapping exists before the messages
    // are checked.
    card->set(rows); // opened anew: the same card, nothing new to say
    EXPECT_EQ(element_of(kBeepVolume), "none");
    EXPECT_TRUE(backend->take_messages().empty());
}

TEST(OverridesPath, FollowsXdgConfigHome) {
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because a later setenv may change or free what getenv's pointer refers
    // to. After this the pointer serves only to tell whether the variable was set; a null one must
    // not reach std::string.
    const std::string saved = old_config ? old_config : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere", 1);
    EXPECT_EQ(driver::overrides_path(), "/somewhere/tonewell/controls");
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not a base folder by XDG's rules
    ::setenv("HOME", "/home/x", 1);
    // A relative XDG_CONFIG_HOME is passed over, not joined to anything, and the path falls back
    // to .config under HOME, just as it does when the variable is unset.
    EXPECT_EQ(driver::overrides_path(), "/home/x/.config/tonewell/controls");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(driver::overrides_path(), "/home/x/.config/tonewell/controls");
    if (old_home)
        ::setenv("HOME", saved_home.c_str(), 1);
    // An unset variable and an empty one both leave an empty saved string, so the pointer decides
    // between setting it back and removing it. Other tests in the same process see this
    // environment.
    if (old_config)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace tonewell::test
