// Another program changing the card at about 1 kHz: random elements, random values
// inside their ranges, for a given time.  Prints how many writes it made; fails when
// the card refused one.
//
// usage: soak_writer CARD SECONDS [SEED]

#include "driver/mapping/default_card.h"
#include "driver/sim/sim_card.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (argc < 3) {
        std::fprintf(stderr, "usage: soak_writer CARD SECONDS [SEED]\n");
        return 2;
    }
    std::string error;
    auto card = tonewell::driver::SimCard::open_path(argv[1], &error);
    if (!card) {
        std::fprintf(stderr, "soak_writer: %s\n", error.c_str());
        return 1;
    }
    std::vector<tonewell::driver::ElementInfo> elements;
    for (const auto& e : tonewell::driver::default_card_elements())
        if (e.id != 12) // no window control stands for it
            elements.push_back(e);
    std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u);
    const auto end = steady_clock::now() + seconds(std::atoi(argv[2]));
    long writes = 0, refused = 0;
    while (steady_clock::now() < end) {
        const auto& e = elements[rng() % elements.size()];
        const int32_t channel = static_cast<int32_t>(rng() % static_cast<unsigned>(e.channels));
        const int32_t value =
            e.min + static_cast<int32_t>(rng() % static_cast<unsigned>(e.max - e.min + 1));
        if (card->put(e.id, value, channel) != 0)
            ++refused;
        ++writes;
        std::this_thread::sleep_for(microseconds(1000));
    }
    std::printf("%ld writes, %ld refused\n", writes, refused);
    return refused == 0 ? 0 : 1;
}
