// The TLV reader and the dB module on any words, as a device's element gives them.
// The first 8 bytes are the element's range (two 32-bit numbers, lowest first), the
// rest the words snd_ctl_elem_tlv_read gives.  On every input the words give a scale
// that is one an element may have, or none; and the scale's levels, over the range and
// over the widest one a device could give, are what db_checks.h asks of any scale.

#include "driver/mapping/db_scale.h"
#include "tests/fuzz/db_checks.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace tonewell::driver;
    if (size < 8)
        return 0;
    int32_t range[2];
    std::memcpy(range, data, sizeof range);
    const int64_t min = range[0];
    const int64_t max = range[1];
    std::vector<uint32_t> words((size - 8) / sizeof(uint32_t));
    if (!words.empty())
        std::memcpy(words.data(), data + 8, words.size() * sizeof(uint32_t));

    const DbScale scale = db_scale_from_tlv(words);
    if (scale.empty())
        return 0;
    if (!db_scale_problem(scale).empty())
        tonewell::fuzz::db_broken("a scale read that no element may have", db_scale_problem(scale));
    const int64_t span = max - min;
    std::vector<int64_t> raws = {min, min + 1, min + span / 2, max - 1, max, 0, -1, 1};
    for (const DbPart& p : scale.parts)
        for (const int64_t at : {p.raw_min, p.raw_min + 1, p.raw_max - 1, p.raw_max})
            raws.push_back(at);
    tonewell::fuzz::check_db_scale(scale, min, max, raws);

    constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    tonewell::fuzz::check_db_scale(scale, kLeast, kMost,
                                   {kLeast, kLeast + 1, -1, 0, 1, kMost - 1, kMost});
    return 0;
}
