// Where the simulated card lives when nothing names its file (sim_card_path(),
// card_place.cpp): a folder of our own under the runtime folder, else under /tmp.

#include "driver/mapping/element_source.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_source.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

using tonewell::test::TempDir;

// The default place: $XDG_RUNTIME_DIR/tonewell/sim-card, with a folder of our own.
class DefaultPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("TONEWELL_SIM_CARD");
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    TempDir dir;
};

TEST_F(DefaultPathTest, CreatesAPrivateFolderUnderTheRuntimeDir) {
    EXPECT_EQ(sim_card_path(), dir.path() + "/tonewell/sim-card");
    std::string error;
    auto card = SimCard::open(&error);
    ASSERT_TRUE(card) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/tonewell").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DefaultPathTest, RefusesASymlinkedFolder) {
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() + "/tonewell").c_str()), 0);
    std::string error;
    EXPECT_FALSE(SimCard::open(&error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(::access((elsewhere.path() + "/sim-card").c_str(), F_OK) == 0);
}

TEST_F(DefaultPathTest, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string folder = dir.path() + "/tonewell";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(SimCard::open(&error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

// The XDG rules make a relative XDG_RUNTIME_DIR invalid: it is passed over.
TEST_F(DefaultPathTest, ARelativeRuntimeDirIsIgnored) {
    const std::string fallback = "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card";
    for (const char* relative : {"run", "./run", "run/user"}) {
        ::setenv("XDG_RUNTIME_DIR", relative, 1);
        EXPECT_EQ(sim_card_path(), fallback) << relative;
    }
}

// A default folder that is refused is unusable whether or not a card is in it yet:
// no retry mends it, and the reason says how to.
TEST_F(DefaultPathTest, ARefusedFolderIsUnusableWithOrWithoutACard) {
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() + "/tonewell").c_str()), 0);
    for (bool card_there : {false, true}) {
        SCOPED_TRACE(card_there);
        if (card_there) {
            std::string error;
            ASSERT_TRUE(SimCard::open_path(elsewhere.file("sim-card"), &error)) << error;
        }
        std::string error;
        bool lasting = false;
        EXPECT_FALSE(
            SimCard::open(&error, SimCard::Missing::Create, SimCard::Access::ReadWrite, &lasting));
        EXPECT_TRUE(lasting);
        EXPECT_EQ(error, dir.path() +
                             "/tonewell: is a symbolic link; refusing to use it; set "
                             "XDG_RUNTIME_DIR to a folder of your own, or remove this one");
        auto source = make_sim_source();
        EXPECT_EQ(source->state(), SourceState::Unusable);
        EXPECT_EQ(source->problem(), "simulated card: " + error);
    }
}

TEST_F(DefaultPathTest, FallsBackToAFolderPerUserUnderTmp) {
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(sim_card_path(), "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card");
    ::setenv("TONEWELL_SIM_CARD", "/somewhere/card", 1);
    EXPECT_EQ(sim_card_path(), "/somewhere/card");
    ::unsetenv("TONEWELL_SIM_CARD");
}

} // namespace
} // namespace tonewell::driver
