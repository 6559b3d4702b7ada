#pragma once

// A second user on the machine for a test where two users' files meet: made with
// useradd when the test runs as root, removed with userdel at the end.  Where that
// cannot be done (not root, no useradd) available() is false and why() says so, for
// GTEST_SKIP.

#include "tests/support/run_process.h"

#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace tonewell::test {

class SecondUser {
  public:
    SecondUser() {
        if (::geteuid() != 0) {
            why_ = "needs root to add a second user";
            return;
        }
        const char* useradd = "/usr/sbin/useradd";
        if (::access(useradd, X_OK) != 0) {
            why_ = "useradd not found (package passwd)";
            return;
        }
        name_ = "tonewell-t" + std::to_string(::getpid());
        // useradd locks /etc/passwd; tests running at once may meet there.
        for (int attempt = 0; attempt < 20 && !made_; ++attempt) {
            const ProcessResult r = run_process({useradd, "--no-create-home", "--user-group",
                                                 "--shell", "/usr/sbin/nologin", name_});
            made_ = r.status == 0;
            if (!made_) {
                why_ = "useradd failed: " + r.err;
                ::usleep(100000);
            }
        }
        if (!made_)
            return;
        const passwd* pw = ::getpwnam(name_.c_str());
        if (!pw) {
            why_ = "useradd made no user";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        why_.clear();
    }
    ~SecondUser() {
        if (!made_)
            return;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (run_process({"/usr/sbin/userdel", name_}).status == 0)
                break;
            ::usleep(100000);
        }
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool available() const { return made_ && why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    std::string name_;
    std::string why_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace tonewell::test
