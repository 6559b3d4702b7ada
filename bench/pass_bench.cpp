// The cost of one refresh pass on the simulated card: its reads (one batch) and setting
// the window's controls, in this process on an offscreen window, passes driven by hand
// the way the poller drives them.
// Two cases: nothing moved (the poller's usual pass), and every refreshed level moved
// since the last pass (each slider's handler then writes its value back).
// Beside them, alternating, the floors for a pass: 14 plain pread() calls of value slots
// in the live block of the same card file, one for each read of a pass, and one pread()
// of the block from its start to the last of those slots, which is all the reading a
// pass has to do.
//
// usage: tonewell-bench-pass [--passes N]

#include "bench/bench_support.h"
#include "driver/sim/sim_card.h"
#include "window/refresh_pass.h"
#include "window/unit_mix.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tonewell::bench::median;

using Clock = std::chrono::steady_clock;

double us_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The levels a pass refreshes, with their tops.
struct Level {
    int32_t id, channel, max;
};
constexpr Level kLevels[] = {{14, 0, 64}, {1, 0, 64}, {1, 1, 64}, {3, 0, 64},
                             {3, 1, 64},  {6, 0, 12}, {6, 1, 12}};

// The 14 reads of a pass, as numid and channel, in its order.
constexpr int32_t kPassReads[14][2] = {{14, 0}, {15, 0}, {2, 0}, {2, 1}, {4, 0}, {4, 1}, {1, 0},
                                       {1, 1},  {3, 0},  {3, 1}, {6, 0}, {6, 1}, {7, 0}, {7, 1}};

// Where the card file keeps the offset of its live block, which starts with 32 bytes of
// counters; the value slots follow, 8 bytes a channel, element after element.
constexpr off_t kLiveAtOffset = 48;
constexpr off_t kCountersSize = 32;

// The file offsets of the slots a pass reads, or empty when the file is not a card.
std::vector<off_t> pass_slots(int fd, const tonewell::driver::SimCard& card) {
    char magic[8];
    uint64_t live_at = 0;
    if (::pread(fd, magic, sizeof magic, 0) != sizeof magic ||
        std::memcmp(magic, "TWLSIM03", 8) != 0 ||
        ::pread(fd, &live_at, sizeof live_at, kLiveAtOffset) != sizeof live_at)
        return {};
    std::vector<off_t> first_slot;
    off_t slot = 0;
    for (const auto& e : card.elements()) {
        first_slot.push_back(slot);
        slot += e.channels;
    }
    std::vector<off_t> at;
    for (const auto& [numid, channel] : kPassReads) {
        if (numid < 1 || static_cast<std::size_t>(numid) > first_slot.size())
            return {};
        at.push_back(static_cast<off_t>(live_at) + kCountersSize +
                     (first_slot[static_cast<std::size_t>(numid - 1)] + channel) * 8);
    }
    return at;
}

} // namespace

int main(int argc, char** argv) {
    int passes = 2000;
    if (argc == 3 && std::strcmp(argv[1], "--passes") == 0)
        passes = std::max(1, std::atoi(argv[2]));

    char folder[] = "/tmp/tonewell-bench-pass.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("tonewell-bench-pass: mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const std::string card_path = dir + "/card";
    ::setenv("TONEWELL_DRIVER", "sim", 1);
    ::setenv("TONEWELL_SIM_CARD", card_path.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    int status = 0;
    {
        std::string error;
        auto card = tonewell::driver::SimCard::open_path(card_path, &error);
        if (!card) {
            std::fprintf(stderr, "tonewell-bench-pass: %s\n", error.c_str());
            return 1;
        }
        // Two cards: the window starts no poller, the passes here are the only ones.
        card->set_cards(2);
        QApplication app(argc, argv);
        tonewell::window::TForm1 form;
        form.show();
        QApplication::processEvents();
        // Passes as the poller runs them, with what one pass leaves for the next.
        tonewell::window::PassMemory memory;
        auto pass = [&] { tonewell::window::refresh_from_mixer(form, memory); };
        pass();

        const int fd = ::open(card_path.c_str(), O_RDONLY | O_CLOEXEC);
        const std::vector<off_t> slot_at = fd >= 0 ? pass_slots(fd, *card) : std::vector<off_t>{};
        if (slot_at.size() != std::size(kPassReads)) {
            std::fprintf(stderr, "tonewell-bench-pass: %s does not hold the default card\n",
                         card_path.c_str());
            status = 1;
            passes = 0;
        }
        uint64_t sink = 0;
        auto fourteen_preads = [&] {
            for (const off_t at : slot_at) {
                uint64_t slot = 0;
                if (::pread(fd, &slot, sizeof slot, at) == sizeof slot)
                    sink += slot;
            }
        };

        // The block from its counters to the last slot a pass reads, in one read.
        off_t block_at = 0;
        std::size_t block_size = 0;
        if (uint64_t live_at = 0; !slot_at.empty() && ::pread(fd, &live_at, sizeof live_at,
                                                              kLiveAtOffset) == sizeof live_at) {
            block_at = static_cast<off_t>(live_at);
            const off_t last = *std::max_element(slot_at.begin(), slot_at.end()) + 8;
            block_size = static_cast<std::size_t>(last - block_at);
        }
        std::vector<char> block(block_size);
        auto one_pread = [&] {
            if (::pread(fd, block.data(), block.size(), block_at) ==
                static_cast<ssize_t>(block.size()))
                sink += static_cast<unsigned char>(block.back());
        };

        std::vector<double> steady, moved, preads, block_reads;
        int flip = 0;
        for (int p = 0; p < passes; ++p) {
            steady.push_back(us_of(pass));
            preads.push_back(us_of(fourteen_preads));
            block_reads.push_back(us_of(one_pread));
            flip ^= 1;
            for (const Level& l : kLevels)
                card->put(l.id, flip ? l.max / 4 : l.max / 2, l.channel);
            const uint64_t before = card->journal().back().seq;
            moved.push_back(us_of(pass));
            if (card->journal().back().seq - before != std::size(kLevels)) {
                std::fprintf(stderr, "tonewell-bench-pass: a moved pass did not write back "
                                     "every level\n");
                status = 1;
                break;
            }
        }
        std::printf("refresh pass on the simulated card, %d passes each, in process:\n", passes);
        std::printf("  nothing moved           %8.2f us per pass\n", median(steady));
        std::printf("  7 levels moved          %8.2f us per pass (with their 7 write-backs)\n",
                    median(moved));
        std::printf("  14 plain preads         %8.2f us (8-byte value slots of the same file)\n",
                    median(preads));
        std::printf("  one pread of the block  %8.2f us (counters to the last slot a pass reads)\n",
                    median(block_reads));
        std::printf("  nothing moved / preads  %8.2fx (median)\n",
                    median(steady) / std::max(median(preads), 1e-9));
        if (sink == 0)
            std::fprintf(stderr, "tonewell-bench-pass: the preads read nothing\n");
        if (fd >= 0)
            ::close(fd);
    }
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "tonewell-bench-pass: could not remove %s\n", dir.c_str());
    return status;
}
