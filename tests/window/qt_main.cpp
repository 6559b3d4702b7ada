// The window tests need one QApplication for the whole run.  It is made in the
// environment's SetUp so that listing the tests (gtest_discover_tests) starts no Qt.

#include "window/qt_thread_ends.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// The offscreen platform cannot pass a fixed size on to a window system and says so
// for every window; nothing else is hidden.
QtMessageHandler g_default_handler = nullptr;

void quiet_size_hints(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!message.contains("does not support propagateSizeHints"))
        g_default_handler(type, context, message);
}

class QtEnvironment : public testing::Environment {
  public:
    QtEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        g_default_handler = qInstallMessageHandler(quiet_size_hints);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // The threads Qt stops with the application end before the process exits
    // (window/qt_thread_ends.h).
    void TearDown() override {
        app_.reset();
        EXPECT_TRUE(tonewell::window::wait_for_qt_threads_to_end())
            << "Qt's threads still running 5 s after the application's end";
    }

  private:
    int argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
