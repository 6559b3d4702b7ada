// The cost of one refresh pass on the simulated card: its 14 reads and setting the
// window's controls, in this process on an offscreen window, passes driven by hand.
// Two cases: nothing moved (the poller's usual pass), and every refreshed level moved
// since the last pass (each slider's handler then writes its value back).
//
// usage: tonewell-bench-pass [--passes N]

#include "bench/bench_support.h"
#include "driver/sim_card.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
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
        tonewell::window::refresh_from_mixer(form);

        std::vector<double> steady, moved;
        int flip = 0;
        for (int p = 0; p < passes; ++p) {
            steady.push_back(us_of([&] { tonewell::window::refresh_from_mixer(form); }));
            flip ^= 1;
            for (const Level& l : kLevels)
                card->put(l.id, flip ? l.max / 4 : l.max / 2, l.channel);
            const uint64_t before = card->journal().back().seq;
            moved.push_back(us_of([&] { tonewell::window::refresh_from_mixer(form); }));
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
    }
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "tonewell-bench-pass: could not remove %s\n", dir.c_str());
    return status;
}
