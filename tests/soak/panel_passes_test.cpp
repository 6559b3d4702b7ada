// PanelPasses counts a running panel's passes from outside, through /proc.  Here this
// process is the panel: a thread named as the poller sleeps to a grid of deadlines
// 120 ms apart, as the poller does through ALSA, and starts a thread that keeps its
// name and never wakes (a worker or a library's thread before it names itself), while
// another thread opens and closes descriptors all the time, as a panel does while its
// sound server goes and comes back.

#include "tests/support/panel_passes.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

class LikeAPanel : public testing::Test {
  protected:
    void SetUp() override {
        poller_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "TThreadUpdate");
            std::thread started([this] { sleep_to_the_end(); });
            auto next = std::chrono::steady_clock::now();
            while (!ending_.load()) {
                next += 120ms;
                std::this_thread::sleep_until(next);
            }
            started.join();
        });
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            ending_.store(true);
        }
        end_.notify_all();
        if (churn_.joinable())
            churn_.join();
        poller_.join();
    }

    // Descriptors opened and closed all the time, from now on.
    void churn_descriptors() {
        churn_ = std::thread([this] {
            std::array<int, 64> fds{};
            fds.fill(-1);
            while (!ending_.load()) {
                for (int& fd : fds) {
                    if (fd >= 0)
                        ::close(fd);
                    fd = ::eventfd(0, EFD_CLOEXEC);
                }
            }
            for (const int fd : fds)
                if (fd >= 0)
                    ::close(fd);
        });
    }

    void sleep_to_the_end() {
        std::unique_lock lock(mutex_);
        end_.wait(lock, [this] { return ending_.load(); });
    }

    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::condition_variable end_;
    std::thread poller_, churn_;
};

TEST_F(LikeAPanel, CountsThePollersDeadlinesPastAThreadOfItsName) {
    const PanelPasses passes(::getpid());
    EXPECT_TRUE(passes.wait_requested(10))
        << "the deadlines were counted on another thread than the poller's\n"
        << passes.threads();
}

TEST_F(LikeAPanel, CountsThePollersDeadlinesWhileDescriptorsComeAndGo) {
    churn_descriptors();
    const PanelPasses passes(::getpid());
    bool came = false;
    EXPECT_NO_THROW(came = passes.wait_requested(10)) << "a descriptor gone under the look";
    EXPECT_TRUE(came) << passes.threads();
}

} // namespace
} // namespace tonewell::test
