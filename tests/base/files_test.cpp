// The small helpers every layer shares: the edges where the copies they replace had
// drifted apart.

#include "base/files.h"
#include "base/text.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tonewell::test {
namespace {

using base::fits32;
using base::folder_of;
using base::Longer;
using base::Pipes;
using base::SmallFile;
using base::trim;

TEST(Util, TrimTakesBlanksTabsAndCarriageReturnsOffBothEnds) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r ", ""},
        {"numid=3", "numid=3"},
        {"  ; type=INTEGER\r", "; type=INTEGER"},
        {"\r\tfront = none \t", "front = none"},
        {"a b", "a b"},
        {"\n", "\n"}, // a line's own end is its reader's business
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.text), c.trimmed) << "'" << c.text << "'";
}

TEST(Util, Fits32AtTheEdges) {
    EXPECT_TRUE(fits32(INT32_MIN));
    EXPECT_TRUE(fits32(INT32_MAX));
    EXPECT_FALSE(fits32(int64_t{INT32_MIN} - 1));
    EXPECT_FALSE(fits32(int64_t{INT32_MAX} + 1));
}

TEST(Util, FolderOfABareNameARootFileAndADeepOne) {
    EXPECT_EQ(folder_of("card"), ".");
    EXPECT_EQ(folder_of("/card"), "/");
    EXPECT_EQ(folder_of("/run/user/1000/tonewell/card"), "/run/user/1000/tonewell");
    EXPECT_EQ(folder_of("./p.twf"), ".");
    EXPECT_EQ(folder_of("dir/"), "dir");
}

TEST(Util, TheTestsOwnFolderHoldsTheTest) {
    const std::string here = base::executable_folder();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.front(), '/');
    EXPECT_NE(here.back(), '/');
}

TEST(Util, AnErrorIsTheSystemsWordsWhicheverWayRoundItComes) {
    EXPECT_EQ(base::error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(base::error_text(-ENOENT), "No such file or directory");
    EXPECT_EQ(base::error_text(-EACCES), base::error_text(EACCES));
}

// The words every reader of a small file says its status in, over real files: one
// text a status, whoever reads (the profile, the overrides, the remembered card, the
// simulated card's listing).
TEST(SmallFile, EachStatusHasOneTextForEveryReader) {
    TempDir dir;
    std::ofstream(dir.file("small")) << "front = none\n";
    std::ofstream(dir.file("large")) << std::string(20, '#');
    ::mkdir(dir.file("folder").c_str(), 0700);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        SmallFile::Status status;
        std::string problem;
    };
    const Case cases[] = {
        {dir.file("small"), SmallFile::Status::Ok, ""},
        {dir.file("missing"), SmallFile::Status::Missing, "cannot open: No such file or directory"},
        {dir.file("small/under"), SmallFile::Status::Missing, "cannot open: Not a directory"},
        {dir.file("folder"), SmallFile::Status::NotRegular, "is a folder, not a regular file"},
        {dir.file("fifo"), SmallFile::Status::NotRegular, "is a FIFO, not a regular file"},
        {"/dev/zero", SmallFile::Status::NotRegular, "is a device, not a regular file"},
        {dir.file("large"), SmallFile::Status::TooLarge,
         "is 20 bytes, more than the 16 an overrides file may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SmallFile f = base::read_small_file(c.path, 16, Longer::Refused);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(base::small_file_problem(f, 16, "an overrides file"), c.problem);
    }
    SmallFile f;
    f.status = SmallFile::Status::CannotOpen;
    f.error = EACCES;
    EXPECT_EQ(base::small_file_problem(f, 16, "a profile"), "cannot open: Permission denied");
    f.status = SmallFile::Status::CannotRead;
    f.error = EIO;
    EXPECT_EQ(base::small_file_problem(f, 16, "a profile"), "cannot read: Input/output error");
    f.status = SmallFile::Status::Grew;
    EXPECT_EQ(base::small_file_problem(f, 16, "a listing"),
              "grew past the 16 bytes a listing may have");
}

// A tool may take a pipe (amixer's output straight in): read until its writer closes
// it, across its writes, and bounded like a file.
TEST(SmallFile, APipeIsReadToItsEndWhereTheReaderTakesOne) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& text : {std::string("numid=1\n"), std::string(100, '#')}) {
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            // The short text a byte a write, the reader reading on to the end; the long
            // one whole, so that it is in the pipe before the reader stops.
            if (text.size() > 64)
                (void)!::write(fd, text.data(), text.size());
            else
                for (char c : text)
                    if (::write(fd, &c, 1) != 1)
                        break;
            ::close(fd);
        });
        const SmallFile f = base::read_small_file(fifo, 64, Longer::Refused, Pipes::Read);
        writer.join();
        if (text.size() <= 64) {
            EXPECT_EQ(f.status, SmallFile::Status::Ok);
            EXPECT_EQ(f.text, text);
        } else {
            EXPECT_EQ(f.status, SmallFile::Status::Grew);
            EXPECT_EQ(f.text, "");
        }
    }
}

TEST(Util, TheConfigHomeIsAnAbsoluteXdgConfigHomeElseHomesConfig) {
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::optional<std::string> config = saved("XDG_CONFIG_HOME"), home = saved("HOME");
    struct Case {
        const char *config, *home; // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg"},
        {"cfg", "/home/u", "/home/u/.config"}, // relative: not a base folder by XDG's rules
        {"", "/home/u", "/home/u/.config"},
        {nullptr, "/home/u", "/home/u/.config"},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
        {"/cfg", nullptr, "/cfg"},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] :
             {std::pair{"XDG_CONFIG_HOME", c.config}, std::pair{"HOME", c.home}})
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        EXPECT_EQ(base::config_home(), c.expected)
            << (c.config ? c.config : "(unset)") << ", " << (c.home ? c.home : "(unset)");
    }
    for (const auto& [name, value] :
         {std::pair{"XDG_CONFIG_HOME", config}, std::pair{"HOME", home}})
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

} // namespace
} // namespace tonewell::test
