// The small helpers every layer shares: the edges where the copies they replace had
// drifted apart.

#include "base/files.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tonewell::test {
namespace {

using base::fits32;
using base::folder_of;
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

} // namespace
} // namespace tonewell::test
