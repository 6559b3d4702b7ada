// What a plugin handle believes about its card, through the real libasound in this
// process: a handle that was quiet for a second makes its watch at its next call, and
// that call still finds whatever happened to the card before (removed, replaced, its
// count set to 0, another card copied over it); no write into a card that is not there
// answers "ok".  And a handle without inotify (the user's instances used up) works,
// looking at the card file at each call.

#include "driver/mapping/default_card.h"
#include "driver/sim/sim_card.h"
#include "tests/support/card_file.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/raw_ctl.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tonewell::test {
namespace {

using driver::CardRow;
using driver::SimCard;
using namespace std::chrono_literals;

constexpr unsigned kMaster = 14; // on the default card, at 52

// Another shape: the default card with one element less.
std::vector<CardRow> other_rows() {
    std::vector<CardRow> rows = driver::default_card_rows();
    rows.pop_back();
    return rows;
}

std::vector<CardRow> default_rows_with_master(int64_t master) {
    std::vector<CardRow> rows = driver::default_card_rows();
    rows[kMaster - 1].values = {master};
    return rows;
}

// Master as the card at the path holds it now, or -1 when no card of the default shape
// is there.
long master_at(const std::string& path) {
    auto card = SimCard::open_path(path, nullptr, SimCard::Missing::Fail);
    if (!card || card->elements().size() != driver::default_card_rows().size())
        return -1;
    return card->get(kMaster, 0);
}

class PluginWatch : public AlsaOnPlugin {};

TEST_F(PluginWatch, AHandleQuietForASecondFindsWhatHappenedBeforeItsNextCall) {
    const std::string copied = card_file_bytes(other_rows());
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        long then; // what a read gives then: -ENODEV, or the new card's Master
    };
    const Case cases[] = {
        {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, -ENODEV},
        {"replaced by a card of other elements",
         [](const std::string& p) { SimCard::create(p, other_rows(), nullptr); }, -ENODEV},
        {"its count set to 0",
         [](const std::string& p) { SimCard::open_path(p, nullptr)->set_cards(0); }, -ENODEV},
        {"another card copied over it in place",
         [&](const std::string& p) { copy_in_place(p, copied); }, -ENODEV},
        {"replaced by a card of the same elements",
         [](const std::string& p) { SimCard::create(p, default_rows_with_master(30), nullptr); },
         30},
    };
    // One card file and two handles a case, the first to read first, the other to write
    // first; the device follows TONEWELL_SIM_CARD as it is at each open.
    struct Handles {
        std::string path;
        std::unique_ptr<RawCtl> reads, writes;
    };
    std::vector<Handles> handles;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Handles h{dir.file("card-" + std::to_string(i)), nullptr, nullptr};
        ASSERT_TRUE(SimCard::create(h.path, driver::default_card_rows(), nullptr));
        ::setenv("TONEWELL_SIM_CARD", h.path.c_str(), 1);
        h.reads = std::make_unique<RawCtl>();
        h.writes = std::make_unique<RawCtl>();
        ASSERT_EQ(h.reads->open_error(), 0);
        ASSERT_EQ(h.writes->open_error(), 0);
        ASSERT_EQ(h.reads->read(kMaster), 0);
        ASSERT_EQ(h.writes->read(kMaster), 0);
        handles.push_back(std::move(h));
    }
    ::setenv("TONEWELL_SIM_CARD", dir.file("card").c_str(), 1);
    // The state this needs is the handles' age: a second without a call.
    std::this_thread::sleep_for(1100ms);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Handles& h = handles[i];
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.change(h.path));
        const long before = master_at(h.path);
        std::vector<long> master(1);
        const int read = h.reads->read(kMaster, &master);
        if (c.then == -ENODEV) {
            EXPECT_EQ(read, -ENODEV) << "read " << master[0] << " from a card that is not there";
            EXPECT_EQ(h.writes->write(kMaster, {60}), -ENODEV);
            EXPECT_EQ(h.reads->write(kMaster, {61}), -ENODEV);
            EXPECT_EQ(h.writes->read(kMaster), -ENODEV);
            EXPECT_EQ(master_at(h.path), before) << "a write reached the card there now";
        } else {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(master[0], c.then);
            ASSERT_EQ(h.writes->write(kMaster, {60}), 0);
            EXPECT_EQ(master_at(h.path), 60) << "the write went to the card replaced";
        }
        if (std::string(c.what) == "another card copied over it in place") {
            EXPECT_EQ(read_text(h.path), copied) << "the copy was written into";
        }
    }
}

// The card's folder moved away and a new one made with a card of the same elements, all
// before any handle looks: the card there is another card, in another folder.  The
// listener finds the device gone, not the new card followed unseen; so does the other
// handle of the process, once; nothing reaches either card.  The listener, kept, follows
// the new card afterwards and hears its changes: its watch went with the old folder and
// is made anew in the new one.
TEST_F(PluginWatch, ACardInAFolderMadeAnewIsAnotherCard) {
    const std::string folder = dir.file("cards");
    const std::string path = folder + "/card";
    const std::string moved = dir.file("old-cards");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(SimCard::create(path, driver::default_card_rows(), nullptr));
    ::setenv("TONEWELL_SIM_CARD", path.c_str(), 1);
    RawCtl listening, plain;
    ASSERT_EQ(listening.open_error(), 0);
    ASSERT_EQ(plain.open_error(), 0);
    ::setenv("TONEWELL_SIM_CARD", dir.file("card").c_str(), 1);
    ASSERT_EQ(snd_ctl_subscribe_events(listening.ctl(), 1), 0);
    ASSERT_EQ(plain.read(kMaster), 0);

    ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(SimCard::create(path, default_rows_with_master(30), nullptr));
    EXPECT_EQ(listening.woken(5000), POLLERR) << "the card in the new folder was followed";
    EXPECT_EQ(plain.write(kMaster, {60}), -ENODEV) << "gone once for every handle";
    EXPECT_EQ(master_at(moved + "/card"), 52) << "a write reached the card moved away";
    EXPECT_EQ(master_at(path), 30) << "a write reached the new card unseen";

    // Kept, the listener finds the new card (a handle that found its card gone looks at
    // the path again every 100 ms) and hears what is written to it.
    std::vector<long> master(1);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (listening.read(kMaster, &master) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(listening.read(kMaster, &master), 0);
    EXPECT_EQ(master[0], 30);
    listening.numids_heard();
    ASSERT_EQ(SimCard::open_path(path, nullptr, SimCard::Missing::Fail)->put(kMaster, 40, 0), 0);
    EXPECT_EQ(listening.woken(5000), POLLIN) << "the listener's watch stayed with the old folder";
    EXPECT_EQ(listening.numids_heard(), std::vector{kMaster});
    EXPECT_EQ(master_at(moved + "/card"), 52);
}

// The system call that makes an inotify instance fails in this process from now on, as
// it does for a user whose instances are used up; false where that cannot be arranged.
bool without_inotify() {
#if defined(__x86_64__)
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init1, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// In a child without inotify: `steps` runs there, each step's failure its own status.
int in_child_without_inotify(const std::function<int()>& steps) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(without_inotify() ? steps() : 99);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PluginWatch, WithoutInotifyAHandleLooksAtTheCardAtEachCall) {
    const std::string path = dir.file("card");
    const int status = in_child_without_inotify([&] {
        RawCtl handle, listening;
        if (handle.open_error() != 0 || listening.open_error() != 0)
            return 1;
        std::vector<long> master(1);
        if (handle.read(kMaster, &master) != 0 || master[0] != 52)
            return 2;
        if (snd_ctl_subscribe_events(listening.ctl(), 1) != 0)
            return 3;
        // Another writer's value is heard, as a change.
        if (card->put(kMaster, 40, 0) != 0)
            return 4;
        if (listening.woken(5000) != POLLIN || listening.numids_heard() != std::vector{kMaster})
            return 5;
        if (handle.read(kMaster, &master) != 0 || master[0] != 40)
            return 6;
        // A second later, the card's count at 0 and back, then a card of other elements.
        std::this_thread::sleep_for(1100ms);
        card->set_cards(0);
        if (handle.write(kMaster, {60}) != -ENODEV)
            return 7;
        card->set_cards(1);
        if (handle.write(kMaster, {60}) != 0 || master_at(path) != 60)
            return 8;
        SimCard::create(path, other_rows(), nullptr);
        if (handle.write(kMaster, {61}) != -ENODEV || handle.read(kMaster) != -ENODEV)
            return 9;
        if (listening.woken(5000) != POLLERR)
            return 10;
        return 0;
    });
    if (status == 99)
        GTEST_SKIP() << "no way here to take inotify away from a process";
    EXPECT_EQ(status, 0) << "the step that failed (see the test)";
}

} // namespace
} // namespace tonewell::test
