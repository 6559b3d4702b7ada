/*
 * Pins the arithmetic that carries a level from a slider's range to a card element's range and
 * back, and the rules that pick card channels and input items. Two tables fix exact results for
 * each direction; a sweep over many pairs of ranges then chains the conversions and checks that
 * order is kept, ends meet ends and a written-back value settles. The last tests cover channel
 * spans and the search for Mic and Line among item names.
 */
#include "driver/mapping/level_scale.h"
#include "driver/mapping/mapped_backend.h"
#include "driver/mapping/name_search.h"
#include "driver/mapping/values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonewell::driver {
namespace {

// Levels ---------------------------------------------------------------------------

struct Point {
    LevelRange window;
    LevelRange card;
    // A slider value in the first table and a card value in the second, so window and card keep
    // their places in both.
    int64_t from;
    int64_t to;
};

// A half rounds up: 32 of 64 on 0..87 is 43.5 and gives 44. Rounding counts in the card's steps,
// so 33 of 64 on 0..96 by 3 is 16.5 of 32 steps, becomes 17 and lands on 51. A slider value out of
// range is held at the nearer end.
TEST(LevelScale, SliderToCardRoundsToNearest) {
    const Point cases[] = {
        {{0, 64}, {0, 87}, 0, 0},    {{0, 64}, {0, 87}, 1, 1},      {{0, 64}, {0, 87}, 32, 44},
        {{0, 64}, {0, 87}, 63, 86},  {{0, 64}, {0, 87}, 64, 87},    {{0, 64}, {0, 31}, 64, 31},
        {{0, 64}, {0, 31}, 33, 16},  {{0, 64}, {0, 31}, 1, 0},      {{0, 64}, {0, 31}, 2, 1},
        {{0, 12}, {0, 100}, 1, 8},   {{0, 31}, {-46, 0}, 0, -46},   {{0, 31}, {-46, 0}, 15, -24},
        {{0, 31}, {-46, 0}, 31, 0},  {{0, 2}, {0, 3}, 1, 2},        {{0, 2}, {0, 1}, 1, 1},
        {{0, 64}, {0, 96, 3}, 1, 3}, {{0, 64}, {0, 96, 3}, 33, 51}, {{0, 64}, {0, 97, 3}, 64, 96},
        {{0, 64}, {5, 5}, 40, 5},    {{0, 64}, {0, 87}, 70, 87},    {{0, 64}, {0, 87}, -3, 0},
    };
    for (const Point& p : cases)
        EXPECT_EQ(to_card_level(p.from, p.window, p.card), p.to)
            << p.from << " on " << p.card.min << ".." << p.card.max << " step " << p.card.step;
}

// A card value need not lie on a step: 50 on 0..96 by 3 reads as 33. The top step of 0..97 by 3 is
// 96, so 97 would come to 65 and is held at 64.
TEST(LevelScale, CardToSliderRoundsToNearestAndStaysInRange) {
    const Point cases[] = {
        {{0, 64}, {0, 87}, 44, 32},    {{0, 64}, {0, 87}, 43, 32},    {{0, 64}, {0, 87}, 1, 1},
        {{0, 64}, {0, 87}, 87, 64},    {{0, 64}, {0, 31}, 16, 33},    {{0, 64}, {0, 31}, 1, 2},
        {{0, 64}, {0, 31}, 31, 64},    {{0, 12}, {0, 100}, 4, 0},     {{0, 12}, {0, 100}, 5, 1},
        {{0, 31}, {-46, 0}, -24, 15},  {{0, 2}, {0, 3}, 1, 1},        {{0, 2}, {0, 3}, 2, 1},
        {{0, 64}, {0, 96, 3}, 51, 34}, {{0, 64}, {0, 96, 3}, 50, 33}, {{0, 64}, {5, 5}, 5, 0},
        {{0, 64}, {0, 87}, 200, 64},   {{0, 64}, {0, 87}, -9, 0},     {{0, 64}, {0, 97, 3}, 97, 64},
    };
    for (const Point& p : cases)
        EXPECT_EQ(to_window_level(p.from, p.window, p.card), p.to)
            << p.from << " on " << p.card.min << ".." << p.card.max << " step " << p.card.step;
}

// Card values worth reading back: every step of a small range, a spread of a large one.
std::vector<int64_t> card_values(LevelRange card) {
    std::vector<int64_t> out;
    if ((card.max - card.min) / card.step <= 5000) {
        for (int64_t c = card.min; c <= card.max; c += card.step)
            out.push_back(c);
        return out;
    }
    // The last division and multiplication bring the offset down to a whole step from card.min.
    // The stride drops its remainder, so the spread can end below the top: 0..65536 moves by 16
    // and stops at 64000. The caller checks the top on its own.
    for (int64_t i = 0; i <= 4000; ++i)
        out.push_back(card.min + (card.max - card.min) / 4000 * i / card.step * card.step);
    return out;
}

// What the mapping preserves, over slider and card ranges of every kind.
TEST(LevelScale, PropertiesOverManyRanges) {
    const LevelRange windows[] = {{0, 1}, {0, 2}, {0, 12}, {0, 31}, {0, 64}};
    const LevelRange cards[] = {
        {0, 1},     {0, 2},          {0, 3},
        {0, 12},    {0, 31},         {0, 63},
        {0, 64},    {0, 65},         {0, 87},
        {0, 100},   {0, 127},        {0, 255},
        {-46, 0},   {-6400, 0},      {10, 74},
        {0, 96, 3}, {0, 97, 3},      {-10239, 0, 25},
        {0, 65536}, {0, 2147483647}, {-2147483648LL, 2147483647},
    };
    for (const LevelRange& w : windows) {
        for (const LevelRange& c : cards) {
            SCOPED_TRACE("window 0.." + std::to_string(w.max) + ", card " + std::to_string(c.min) +
                         ".." + std::to_string(c.max) + " step " + std::to_string(c.step));
            const int64_t top = c.min + (c.max - c.min) / c.step * c.step;
            EXPECT_EQ(to_card_level(w.min, w, c), c.min);
            EXPECT_EQ(to_card_level(w.max, w, c), top);
            EXPECT_EQ(to_window_level(c.min, w, c), w.min);
            EXPECT_EQ(to_window_level(top, w, c), w.max);

            // With at least as many card steps as slider steps, each slider value has a card value
            // to itself and must come back unchanged. On a coarser card some share one: 34 of 64
            // on 0..31 gives 16, which reads as 33, so only the card value has to hold.
            const bool finer = (c.max - c.min) / c.step >= w.max - w.min;
            int64_t last_card = c.min;
            for (int64_t v = w.min; v <= w.max; ++v) {
                const int64_t card = to_card_level(v, w, c);
                EXPECT_GE(card, last_card) << "order lost at " << v;
                EXPECT_EQ((card - c.min) % c.step, 0) << "off the card's steps at " << v;
                last_card = card;
                const int64_t back = to_window_level(card, w, c);
                if (finer)
                    EXPECT_EQ(back, v) << "round trip of " << v;
                else
                    EXPECT_EQ(to_card_level(back, w, c), card) << "write-back of " << v;
            }
            // Whatever the card holds, one write-back of what is read settles.
            int64_t last_window = w.min;
            for (int64_t card : card_values(c)) {
                const int64_t shown = to_window_level(card, w, c);
                ASSERT_GE(shown, w.min);
                ASSERT_LE(shown, w.max);
                EXPECT_GE(shown, last_window) << "order lost at card " << card;
                last_window = shown;
                // The card value may move once, but the slider must not: on 0..87 a 43 reads as
                // 32, is written as 44 and reads as 32 again.
                const int64_t written = to_card_level(shown, w, c);
                EXPECT_EQ(to_window_level(written, w, c), shown) << "card " << card;
            }
        }
    }
}

// Channels and input items -----------------------------------------------------------

TEST(CardMapping, WindowChannelsOnCardChannels) {
    struct Case {
        int32_t channel, window_channels, card_channels, first, last;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 0}, // mono on mono
        {0, 1, 2, 0, 1}, // mono on stereo: every channel
        {0, 1, 4, 0, 3}, {0, 2, 2, 0, 0},
        {1, 2, 2, 1, 1}, {1, 2, 1, 0, 0}, // right on a mono element: its only channel
        {1, 2, 4, 1, 1},
    };
    for (const Case& c : cases) {
        const ChannelSpan s = card_channels(c.channel, c.window_channels, c.card_channels);
        EXPECT_EQ(s.first, c.first)
            << c.channel << "/" << c.window_channels << " on " << c.card_channels;
        EXPECT_EQ(s.last, c.last) << c.channel << "/" << c.window_channels << " on "
                                  << c.card_channels;
    }
}

TEST(CardMapping, InputSourceItemsByName) {
    struct Case {
        std::vector<std::string> items;
        int32_t mic, line;
        std::vector<int32_t> reads; // the value each item reads as
    };
    const Case cases[] = {
        {{"Mic", "Line"}, 0, 1, {0, 1}},
        {{"Front Mic", "Line In"}, 0, 1, {0, 1}},
        {{"CD", "Line", "Mic", "Line 2"}, 2, 1, {0, 1, 0, 0}},
        {{"Line", "Rear Mic", "Mic"}, 1, 0, {1, 0, 0}},
        {{"CD", "Aux"}, -1, -1, {0, 0}},
        {{}, -1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.empty() ? std::string("no items") : c.items.front());
        // The first fitting item wins, even over a later exact name: Rear Mic at 1 is taken before
        // Mic at 2.
        EXPECT_EQ(source_item(0, c.items), c.mic);
        EXPECT_EQ(source_item(1, c.items), c.line);
        EXPECT_EQ(source_item(2, c.items), -1);
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(source_value(static_cast<int32_t>(i), c.items), c.reads[i]) << i;
    }
}

} // namespace
} // namespace tonewell::driver
