// The profile reader and the command-line apply on any bytes.  The input is written as
// the profile file; the bytes past the 33rd, which the reader never looks at, say how
// often each of the 25 writes fails or whether the card lacks its control, so one input
// drives both the file and the card.
//
// On every input: the reader's status, record and reason agree with the bytes; the
// apply writes nothing and never asks the card anything when the file is unusable,
// else makes the 25 writes in the restore order, each retried the way put_with_retry
// does, but none to a control the card lacks; its exit status and its one line say what
// happened (with the controls whose writes failed, and why), a lacking control counting as
// no failure; it prints nothing itself.

#include "driver/backend.h"
#include "profile/apply.h"
#include "profile/panel.h"
#include "profile/profile_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace tonewell;

[[noreturn]] void broken(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "profile_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            broken("check failed: " #cond __VA_OPT__(, ) __VA_ARGS__);                             \
    } while (0)

struct Step {
    int32_t id, channel;
    std::size_t byte;
    bool flag;
};

// The restore order, written out again here so that the apply is checked against it.
constexpr std::array<Step, 25> kOrder = {{
    {1, 0, 4, false},   {1, 1, 5, false},  {2, 0, 6, true},    {2, 1, 7, true},
    {3, 0, 9, false},   {3, 1, 10, false}, {4, 0, 11, true},   {4, 1, 12, true},
    {6, 0, 14, false},  {6, 1, 15, false}, {7, 0, 16, true},   {7, 1, 17, true},
    {14, 0, 19, false}, {15, 0, 20, true}, {8, 0, 21, false},  {8, 1, 22, false},
    {9, 0, 23, true},   {9, 1, 24, true},  {10, 0, 25, false}, {10, 1, 26, false},
    {11, 0, 27, true},  {11, 1, 28, true}, {5, 0, 30, false},  {5, 1, 30, false},
    {13, 0, 31, true},
}};

// A fail count that stands for a control the card lacks: the card describes the whole
// control (both its channels) as absent, and an attempt would give kAbsent.
constexpr int kLacking = 6;

// Failed attempts per input, so that the 2 ms retry pauses stay few.
constexpr int kFailBudget = 5;

struct Attempt {
    int32_t card, id, channel, value;
};

// Each element's writes fail the number of times the input gave, then succeed; a control
// the input made lacking is described so.  Asked anything else, it counts the question.
class CountedFailuresCard final : public driver::Backend {
  public:
    int32_t get_cards() override {
        ++questions;
        return 1;
    }
    int32_t get_value(int32_t, int32_t, int32_t) override {
        ++questions;
        return 0;
    }
    int32_t put_value(int32_t card, int32_t id, int32_t value, int32_t channel) override {
        attempts.push_back({card, id, channel, value});
        int& left = failures[{id, channel}];
        if (left == kLacking)
            return driver::kAbsent;
        if (left > 0) {
            --left;
            return -EIO;
        }
        return 0;
    }
    driver::ControlDescription describe(int32_t id) override {
        driver::ControlDescription d;
        for (const auto& [at, left] : failures)
            if (at.first == id && left == kLacking)
                d.state = driver::ControlDescription::State::Absent;
        return d;
    }
    std::map<std::pair<int32_t, int32_t>, int> failures;
    std::vector<Attempt> attempts;
    int questions = 0;
};

struct Folder {
    std::string path;
    Folder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tonewell-fuzz.XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            broken("cannot make a folder", std::strerror(errno));
        path = tmpl;
    }
    ~Folder() {
        for (const char* name : {"/p.twf", "/fifo", "/missing"})
            ::unlink((path + name).c_str());
        ::rmdir((path + "/folder").c_str());
        ::rmdir(path.c_str());
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void write_file(const std::string& path, const uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        broken("cannot write the profile", std::strerror(errno));
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            broken("cannot write the profile", std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

struct Applied {
    int status = -1;
    std::string line;
    std::string err; // what it printed: nothing
    CountedFailuresCard* card = nullptr;
    std::unique_ptr<driver::Backend> owner;
};

// The apply against a fresh card of the input's failures, with what it says on stderr
// captured.  Only the stdio stream is swapped, so sanitizer reports still reach the
// real stderr.
Applied run_apply(const std::string& path, const std::array<int, 25>& fails) {
    Applied a;
    auto card = std::make_unique<CountedFailuresCard>();
    for (std::size_t k = 0; k < kOrder.size(); ++k)
        card->failures[{kOrder[k].id, kOrder[k].channel}] = fails[k];
    a.card = card.get();
    auto previous = driver::install_backend(std::move(card));
    char* text = nullptr;
    std::size_t length = 0;
    FILE* capture = ::open_memstream(&text, &length);
    if (!capture)
        broken("open_memstream");
    FILE* real = stderr;
    stderr = capture;
    const profile::ApplyOutcome outcome = profile::apply_profile_from_file(path);
    a.status = outcome.status;
    a.line = outcome.line;
    stderr = real;
    std::fclose(capture);
    a.err.assign(text, length);
    std::free(text);
    a.owner = driver::install_backend(std::move(previous));
    return a;
}

void check_unusable(const std::string& path, const Applied& a, const std::string& reason) {
    CHECK(a.status == profile::kApplyUnusable, std::to_string(a.status));
    CHECK(a.card->attempts.empty(), "an unusable profile was written");
    CHECK(a.card->questions == 0, "the card was asked");
    CHECK(a.line == path + ": " + reason, a.line);
    CHECK(a.err.empty(), a.err);
}

// Missing files, folders, FIFOs and devices are refused without being read.
void check_special_files() {
    const std::string dir = folder().path;
    ::mkdir((dir + "/folder").c_str(), 0700);
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    for (const std::string& path :
         {dir + "/missing", dir + "/folder", dir + "/fifo", std::string("/dev/null")}) {
        const profile::ReadResult r = profile::read_profile_file(path);
        CHECK(r.status != profile::ReadStatus::Ok, path);
        check_unusable(path, run_apply(path, {}), r.reason);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool once = (check_special_files(), true);
    (void)once;
    const std::string path = folder().path + "/p.twf";
    write_file(path, data, size);

    // The reader.
    const profile::ReadResult r = profile::read_profile_file(path);
    CHECK(r.reason.find('\n') == std::string::npos, r.reason);
    const bool signed_ = size >= 4 && std::memcmp(data, "TWF\x1b", 4) == 0;
    if (size >= 4 && !signed_) {
        CHECK(r.status == profile::ReadStatus::BadSignature);
    } else if (size < profile::kProfileSize) {
        CHECK(r.status == profile::ReadStatus::TooShort);
    } else {
        CHECK(r.status == profile::ReadStatus::Ok, r.reason);
        CHECK(r.reason.empty());
        CHECK(std::memcmp(r.record.data(), data, profile::kProfileSize) == 0);
    }
    if (r.status != profile::ReadStatus::Ok)
        CHECK(!r.reason.empty());

    // The failures the card will give, from the bytes past the record.
    std::array<int, 25> fails{};
    int budget = kFailBudget;
    for (std::size_t k = 0; k < kOrder.size(); ++k) {
        const std::size_t at = profile::kProfileSize + k;
        if (at < size && budget >= 4 && data[at] % 7 == kLacking) {
            fails[k] = kLacking;
            budget -= 4;
        } else if (at < size) {
            fails[k] = std::min<int>(data[at] % 6, budget);
            budget -= std::min(fails[k], 4);
        }
    }

    // The apply.
    const Applied a = run_apply(path, fails);
    if (r.status != profile::ReadStatus::Ok) {
        check_unusable(path, a, r.reason);
        return 0;
    }
    CHECK(a.card->questions == 0, "the apply asked the card");
    std::vector<Attempt> expected;
    int failed = 0;
    std::vector<int32_t> failing; // the controls of the failed writes
    std::vector<int32_t> lacking; // in write order
    auto lacks = [&](int32_t id) {
        for (std::size_t k = 0; k < kOrder.size(); ++k)
            if (kOrder[k].id == id && fails[k] == kLacking)
                return true;
        return false;
    };
    for (std::size_t k = 0; k < kOrder.size(); ++k) {
        const Step& s = kOrder[k];
        if (lacks(s.id)) {
            if (std::find(lacking.begin(), lacking.end(), s.id) == lacking.end())
                lacking.push_back(s.id);
            continue; // not written at all
        }
        const uint8_t byte = data[s.byte];
        const int32_t value = s.flag ? (byte != 0 ? 1 : 0) : byte;
        const int tries = fails[k] >= 4 ? 4 : fails[k] + 1;
        for (int t = 0; t < tries; ++t)
            expected.push_back({0, s.id, s.channel, value});
        failed += fails[k] >= 4;
        if (fails[k] >= 4)
            failing.push_back(s.id);
    }
    CHECK(a.card->attempts.size() == expected.size(), std::to_string(a.card->attempts.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Attempt& got = a.card->attempts[i];
        const Attempt& want = expected[i];
        CHECK(got.card == want.card && got.id == want.id && got.channel == want.channel &&
                  got.value == want.value,
              "attempt " + std::to_string(i));
    }
    std::string said;
    // The card fails with EIO only: the line names the controls it befell.
    if (failed > 0)
        said = std::to_string(failed) + " of 25 writes failed (" + profile::lacking_text(failing) +
               ": Input/output error)";
    if (!lacking.empty())
        said += (failed > 0 ? "; " : "applied; ") + std::string("the card has no ") +
                profile::lacking_text(lacking);
    CHECK(a.status == (failed == 0 ? profile::kApplyOk : profile::kApplyWritesFailed),
          std::to_string(a.status));
    CHECK(a.line == (said.empty() ? "" : path + ": " + said), a.line);
    CHECK(a.err.empty(), a.err);
    return 0;
}
