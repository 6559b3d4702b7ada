// Which card a start opens, and the remembered card's file: its text, where it lives,
// files that are not one, and the order in which the command line, the environment
// and the file are heard.

#include "driver/uniaud.h"
#include "tests/support/alsa_support.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::test {
namespace {

using driver::CardOrigin;
using driver::RememberedCard;
using Kind = RememberedCard::Kind;

// This process's environment as one case wants it; what was there is back at the end.
class Environment {
  public:
    // Values are copied before clear() runs, because unsetenv may leave the pointers from getenv
    // dangling. A name that is unset gets no entry, which is different from a name set to an empty
    // string.
    Environment() {
        for (const char* name : kNames)
            if (const char* v = std::getenv(name))
                saved_.emplace_back(name, v);
        clear();
    }
    // Clearing comes first so that a variable the case set, but which was unset before the test,
    // ends up unset again; restoring the saved pairs alone would leave it behind.
    ~Environment() {
        clear();
        for (const auto& [k, v] : saved_)
            ::setenv(k.c_str(), v.c_str(), 1);
    }
    void clear() {
        for (const char* name : kNames)
            ::unsetenv(name);
    }
    // Only names in kNames are undone at the end, so a case that sets another name here would leak
    // it into later tests of the same process.
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "TONEWELL_DRIVER",
                                             "TONEWELL_ALSA_DEVICE"};
    // Name and value of each variable that was set at construction, owned as strings.
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Each text goes through the parser and both results are compared: the card, and the reason when
// there is none. Accepted texts are written back and read again at the end.
TEST(RememberedCard, TheFilesTextNamesOneCardOrNone) {
    struct Case {
        std::string text;
        std::optional<RememberedCard> card;
        std::string why;
    };
    // The text with a NUL byte passes its length, 11, since a std::string built from the bare
    // literal would stop at the NUL. The byte-order mark is a literal of its own because the
    // escape \xbf would otherwise swallow the hex digits 'c' and 'a' of "card".
    const Case cases[] = {
        {"card = PCH\n", RememberedCard{Kind::Card, "PCH"}, ""},
        {"# chosen in the menu\n\n  card=USB_Audio-2  # the DAC\r\n",
         RememberedCard{Kind::Card, "USB_Audio-2"}, ""},
        {"device = pipewire", RememberedCard{Kind::Device, "pipewire"}, ""},
        {"device = pulse\n", RememberedCard{Kind::Device, "pulse"}, ""},
        {"\tdevice\t=\ttonewell\n", RememberedCard{Kind::Device, "tonewell"}, ""},
        {"", std::nullopt, "names no card"},
        {"# nothing\n\n", std::nullopt, "names no card"},
        {"PCH\n", std::nullopt, "line 1: not 'card = ID' or 'device = NAME'"},
        {"card = a,b\n", std::nullopt, "line 1: 'a,b' is not a card id"},
        {"card = 1\n", std::nullopt, "line 1: '1' is not a card id"}, // a number changes
        {"card = \n", std::nullopt, "line 1: '' is not a card id"},
        {"card = PCH x\n", std::nullopt, "line 1: 'PCH x' is not a card id"},
        {"\n\ndevice = hw:1\n", std::nullopt,
         "line 3: 'hw:1' is none of pipewire, pulse, tonewell"},
        {"device = default\n", std::nullopt,
         "line 1: 'default' is none of pipewire, pulse, tonewell"},
        {"card = PCH\ncard = USB\n", std::nullopt, "line 2: a second card; the file names one"},
        {"colour = blue\n", std::nullopt, "line 1: 'colour' is not 'card', 'device' or 'driver'"},
        {"driver = sim\n", RememberedCard{Kind::Sim, "sim"}, ""},
        {"driver = alsa\n", std::nullopt, "line 1: 'alsa' is not sim"},
        {"driver = sim\ncard = PCH\n", std::nullopt, "line 2: a second card; the file names one"},
        {std::string("card = P\0CH\n", 11), std::nullopt, "line 1: 'P\\x00CH' is not a card id"},
        {"\xef\xbb\xbf"
         "card = PCH\n",
         std::nullopt,
         "line 1: '\\ufeffcard' is not 'card', 'device' or 'driver'"}, // a byte-order mark, shown
        {"card = ABCDEFGHIJKLMNOP\n", std::nullopt, "line 1: 'ABCDEFGHIJKLMNOP' is not a card id"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes control bytes, so a failing case with tabs, line ends or a NUL can
        // still be told apart in the output.
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Fresh for each case: an accepted text has to leave it empty, and a reason from the case
        // before must not show here.
        std::string why;
        EXPECT_EQ(driver::parse_remembered_card(c.text, &why), c.card);
        EXPECT_EQ(why, c.why);
    }
    // What is written reads back as what was remembered.
    for (const RememberedCard& card :
         {RememberedCard{Kind::Card, "Headset"}, RememberedCard{Kind::Device, "pulse"},
          RememberedCard{Kind::Sim, "sim"}}) {
        // The null second argument is part of what is checked: a caller who does not want the
        // reason may leave it out.
        EXPECT_EQ(driver::parse_remembered_card(driver::remembered_card_text(card), nullptr), card);
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((RememberedCard{Kind::Card, "PCH"}.device()), "hw:PCH");
    EXPECT_EQ((RememberedCard{Kind::Device, "pipewire"}.device()), "pipewire");
    EXPECT_EQ((RememberedCard{Kind::Sim, "sim"}.device()), "") << "no ALSA device";
}

TEST(RememberedCard, LivesInTheUsersConfigFolderByTheXdgRules) {
    // Starts with both variables unset, whatever the tester's own session has, so the first
    // expectation sees neither.
    Environment env;
    EXPECT_EQ(driver::remembered_card_path(), "") << "neither HOME nor XDG_CONFIG_HOME";
    env.set("HOME", "/home/me");
    EXPECT_EQ(driver::remembered_card_path(), "/home/me/.config/tonewell/card");
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(driver::remembered_card_path(), "/cfg/tonewell/card");
    env.set("XDG_CONFIG_HOME", "cfg"); // relative: ignored
    EXPECT_EQ(driver::remembered_card_path(), "/home/me/.config/tonewell/card");
    // Set but empty counts as unset: the path falls back to HOME and does not become
    // "/tonewell/card".
    env.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(driver::remembered_card_path(), "/home/me/.config/tonewell/card");
}

TEST(RememberedCard, AFileThatIsNoneIsRefusedWithoutBlocking) {
    TempDir dir;
    EXPECT_EQ(driver::read_remembered_card(dir.file("none")).problem, "") << "no file, no problem";
    EXPECT_FALSE(driver::read_remembered_card(dir.file("none")).card);
    // Here the folder is missing too, not just the file; that is equally an ordinary start with
    // nothing remembered.
    EXPECT_EQ(driver::read_remembered_card(dir.file("none/card")).problem, "");

    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0); // no writer: a read would block
    // The first line alone would be a good card, so only the size can refuse this file: 11 bytes
    // for the line and its newline plus 5000 make the 5011 in the message.
    write_file(dir.file("long"), "card = PCH\n" + std::string(5000, '#'));
    write_file(dir.file("good"), "card = PCH\n");
    struct Case {
        std::string name, problem;
    };
    for (const Case& c : {Case{"folder", "is a folder, not a regular file"},
                          Case{"fifo", "is a FIFO, not a regular file"},
                          Case{"long", "is 5011 bytes, more than the 4096 a remembered-card "
                                       "file may have"},
                          Case{"good", ""}}) {
        SCOPED_TRACE(c.name);
        const driver::RememberedRead r = driver::read_remembered_card(dir.file(c.name));
        EXPECT_EQ(r.problem, c.problem);
        // A card and a problem exclude each other here: the good file gives a card and no problem,
        // the other three a problem and no card.
        EXPECT_EQ(r.card.has_value(), c.problem.empty());
    }
}

TEST(RememberedCard, IsWrittenWholeWithTheFoldersItNeeds) {
    TempDir dir;
    // Only "home" is made beforehand, so the write has to create both .config and tonewell.
    const std::string path = dir.file("home/.config/tonewell/card");
    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(driver::write_remembered_card(path, {Kind::Card, "PCH"}, &error)) << error;
    EXPECT_EQ(driver::read_remembered_card(path).card, (RememberedCard{Kind::Card, "PCH"}));
    for (const char* folder : {"home/.config", "home/.config/tonewell"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(folder).c_str(), &st), 0);
        // The mask drops the file type bits that stat puts in the same field. 0700 gives the user
        // alone access to the folders.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // The second write meets an existing file and has to replace its text completely.
    ASSERT_TRUE(driver::write_remembered_card(path, {Kind::Device, "pipewire"}, &error)) << error;
    EXPECT_EQ(read_text(path), driver::remembered_card_text({Kind::Device, "pipewire"}));
    // Nothing is left beside it.
    const ProcessResult ls = run_process({"/bin/ls", "-A", dir.file("home/.config/tonewell")});
    // -A lists dot files as well, so a leftover temporary file would show even under a hidden
    // name.
    EXPECT_EQ(ls.out, "card\n");

    // A file where the folder should be: the path and the reason, and nothing written.
    write_file(dir.file("blocked"), "");
    // "blocked" is a regular file, so no folder can be made beneath it and the system's answer is
    // "Not a directory".
    EXPECT_FALSE(driver::write_remembered_card(dir.file("blocked/tonewell/card"),
                                               {Kind::Card, "PCH"}, &error));
    EXPECT_EQ(error, dir.file("blocked/tonewell/card") + ": cannot write: Not a directory");
}

// The card is written as a profile is saved: a link to the file (dotfiles kept in a
// folder of their own) stays a link and its file gets the card, with its mode kept.
TEST(RememberedCard, IsWrittenThroughALinkAsAProfileIsSaved) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("dotfiles").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("tonewell").c_str(), 0700), 0);
    write_file(dir.file("dotfiles/card"), "card = PCH\n");
    // An unusual mode, set by chmod so that the umask has no part in it; a file created anew with
    // a common default such as 0600 or 0644 would be noticed below.
    ASSERT_EQ(::chmod(dir.file("dotfiles/card").c_str(), 0640), 0);
    const std::string path = dir.file("tonewell/card");
    // A relative target is resolved from the link's own folder, tonewell, and so leads to
    // dotfiles/card beside it.
    ASSERT_EQ(::symlink("../dotfiles/card", path.c_str()), 0);
    std::string error;
    ASSERT_TRUE(driver::write_remembered_card(path, {Kind::Card, "USB"}, &error)) << error;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell a link from a file
    // put in its place.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(read_text(dir.file("dotfiles/card")),
              driver::remembered_card_text({Kind::Card, "USB"}));
    ASSERT_EQ(::stat(dir.file("dotfiles/card").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The order: the command line, then the environment, then the remembered card, then
// hw:0; a remembered file that cannot be used is said and passed over.
TEST(CardChoice, TheCommandLineThenTheEnvironmentThenTheRememberedCard) {
    TempDir dir;
    const std::string file = dir.file(".config/tonewell/card");
    // Both folders are made here because write_file only opens the file and creates no folder.
    ASSERT_EQ(::mkdir(dir.file(".config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file(".config/tonewell").c_str(), 0700), 0);
    // An empty text in `remembered` does not mean an empty file: the loop makes a folder at the
    // file's path for it.
    struct Case {
        const char* what;
        std::optional<std::string> option;
        const char* driver;                    // TONEWELL_DRIVER, nullptr: unset
        const char* alsa_device;               // TONEWELL_ALSA_DEVICE
        std::optional<std::string> remembered; // the file's text; nullopt: no file
        CardOrigin origin;
        std::string device;
        std::string problem;
        bool sim = false;
    };
    const std::string ignored = file + ": line 1: 'a b' is not a card id; ignored, opening hw:0";
    const Case cases[] = {
        {"nothing", std::nullopt, nullptr, nullptr, std::nullopt, CardOrigin::Default, "hw:0", ""},
        {"remembered", std::nullopt, nullptr, nullptr, "card = USB\n", CardOrigin::Remembered,
         "hw:USB", ""},
        {"remembered server", std::nullopt, "alsa", nullptr, "device = pipewire\n",
         CardOrigin::Remembered, "pipewire", ""},
        {"the simulated card remembered", std::nullopt, nullptr, nullptr, "driver = sim\n",
         CardOrigin::Remembered, "", "", true},
        {"the simulated card remembered, the environment's device wins", std::nullopt, nullptr,
         "hw:2", "driver = sim\n", CardOrigin::Environment, "hw:2", ""},
        {"environment wins", std::nullopt, nullptr, "hw:2", "card = USB\n", CardOrigin::Environment,
         "hw:2", ""},
        {"the simulated card wins", std::nullopt, "sim", nullptr, "card = USB\n",
         CardOrigin::Environment, "", ""},
        {"an unknown driver keeps its say", std::nullopt, "oss", nullptr, "card = USB\n",
         CardOrigin::Environment, "", ""},
        {"the option wins", "hw:3", "sim", "hw:2", "card = USB\n", CardOrigin::Option, "hw:3", ""},
        {"a bad file", std::nullopt, nullptr, nullptr, "card = a b\n", CardOrigin::Default, "hw:0",
         ignored},
        {"a bad file not read when not needed", std::nullopt, nullptr, "hw:2", "card = a b\n",
         CardOrigin::Environment, "hw:2", ""},
        {"a folder", std::nullopt, nullptr, nullptr, "", CardOrigin::Default, "hw:0",
         file + ": is a folder, not a regular file; ignored, opening hw:0"},
    };
    // Cases share one path, so each first removes what the last one left: unlink takes away a
    // file, rmdir a folder, and the call that does not fit fails harmlessly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so no variable from the case before, nor from the tester's
        // session, has a say.
        Environment env;
        // With XDG_CONFIG_HOME unset, this makes the remembered card's path equal to `file`.
        env.set("HOME", dir.path());
        if (c.driver)
            env.set("TONEWELL_DRIVER", c.driver);
        if (c.alsa_device)
            env.set("TONEWELL_ALSA_DEVICE", c.alsa_device);
        ::unlink(file.c_str());
        ::rmdir(file.c_str());
        if (c.remembered && c.remembered->empty())
            ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
        else if (c.remembered)
            write_file(file, *c.remembered);
        const driver::CardChoice choice = driver::choose_card(c.option);
        EXPECT_EQ(choice.origin, c.origin);
        EXPECT_EQ(choice.device, c.device);
        // Empty also where a bad file exists but the environment has already decided: with hw:2
        // set, "card = a b" is not reported.
        EXPECT_EQ(choice.problem, c.problem);
        // True only when the simulated card comes from the remembered file. With
        // TONEWELL_DRIVER=sim the choice carries the origin Environment, an empty device and false
        // here.
        EXPECT_EQ(choice.sim, c.sim);
        // The option and the remembered card count as the user's choice; the environment and the
        // default hw:0 do not.
        EXPECT_EQ(driver::chosen_by_user(choice),
                  c.origin == CardOrigin::Option || c.origin == CardOrigin::Remembered);
    }
    ::rmdir(file.c_str());
}

} // namespace
} // namespace tonewell::test
