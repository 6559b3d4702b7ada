// The window's lines: text from outside with its control characters escaped, the
// window's own as it is, the driver's messages a line each, and on stderr each after the
// program's name.

#include "tests/window/form_fixture.h"
#include "window/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonewell::test {
namespace {

TEST(Lines, OutsideTextIsEscapedOwnTextIsNotAndMessagesAreALineEach) {
    HeardLines lines;
    lines.say(std::string_view("card \x1b[2J\nname"));
    lines.say(QString::fromUtf8("Karte\t\xe2\x80\x9ePCH\xe2\x80\x9c antwortet nicht"));
    lines.say(std::vector<driver::DriverMessage>{
        {driver::DriverMessage::About::Device, "first"},
        {driver::DriverMessage::About::Settings, "second\tone"}});
    EXPECT_EQ(lines.heard,
              (std::vector<std::string>{"card \\x1b[2J\\x0aname",
                                        "Karte\t\xe2\x80\x9ePCH\xe2\x80\x9c antwortet nicht",
                                        "first", "second\\x09one"}));
}

TEST(Lines, OnStderrEachFollowsTheProgramsName) {
    testing::internal::CaptureStderr();
    window::stderr_lines().say(std::string_view("one"));
    window::stderr_lines().say(QString("two"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tonewell: one\ntonewell: two\n");
}

} // namespace
} // namespace tonewell::test
