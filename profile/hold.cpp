#include "profile/hold.h"

#include "driver/uniaud.h"
#include "mixer/put_with_retry.h"
#include "profile/panel.h"

#include <algorithm>
#include <array>
#include <thread>

namespace tonewell::profile {
namespace {

// One row held: the value the apply wrote, and what the card reads as after the apply's
// writes (on a mono element, the pair's last).
struct Held {
    const PanelControl* control;
    int32_t value;
    int32_t reads_as = 0;
    bool away = false;
};

std::string times_text(int n) {
    return n == 1 ? "once" : n == 2 ? "twice" : std::to_string(n) + " times";
}

} // namespace

HoldResult hold_profile(const Record& record, std::span<const std::size_t> rows,
                        std::chrono::milliseconds duration, std::chrono::milliseconds rhythm) {
    using Clock = std::chrono::steady_clock;
    HoldResult result;
    std::vector<Held> held;
    std::vector<driver::ValueRead> reads;
    for (const std::size_t row : rows) {
        if (row >= kPanelWrites)
            continue;
        const PanelControl& c = kPanelControls[row];
        held.push_back({&c, profile_value(c, record)});
        reads.push_back({c.id, c.channel});
    }
    if (held.empty() || duration.count() <= 0)
        return result;

    // A control's place in result.kept, by control id; -1 while it was never found away.
    std::array<int, driver::kControlIdBound> kept_at;
    kept_at.fill(-1);
    auto kept = [&](int32_t id) -> KeptControl& {
        int& at = kept_at[static_cast<std::size_t>(id)];
        if (at < 0) {
            at = static_cast<int>(result.kept.size());
            result.kept.push_back({id});
        }
        return result.kept[static_cast<std::size_t>(at)];
    };
    auto let_go = [&](int32_t id) {
        const int at = kept_at[static_cast<std::size_t>(id)];
        return at >= 0 && result.kept[static_cast<std::size_t>(at)].let_go;
    };

    bool described = false;
    uint64_t shape = 0;
    // One round: every held row read in one batch, then what was found away written back
    // in one batch, each control counted once however many of its channels moved.
    auto round = [&] {
        bool any = false;
        {
            driver::ReadBatch batch(reads);
            const driver::BatchStatus& status = batch.status();
            if (status.driver.state != driver::DriverState::Ready)
                return; // no card to look at now; it may come back
            // What a value reads as depends on the card's elements: asked again whenever
            // the card may have changed (a device opened anew).
            if (!described || status.controls_mark == 0 || status.controls_mark != shape) {
                std::vector<driver::ValueWrite> writes;
                std::vector<driver::ControlDescription> descriptions;
                for (const Held& h : held) {
                    writes.push_back({h.control->id, h.control->channel, h.value});
                    descriptions.push_back(driver::describe_control(h.control->id));
                }
                const std::vector<int32_t> after =
                    driver::values_after_writes(writes, descriptions);
                for (std::size_t i = 0; i < held.size(); ++i)
                    held[i].reads_as = after[i];
                described = true;
                shape = status.controls_mark;
            }
            for (std::size_t i = 0; i < held.size(); ++i) {
                Held& h = held[i];
                h.away = false;
                if (let_go(h.control->id))
                    continue;
                const int32_t now = batch.answer(i).value;
                h.away = now >= 0 && now != h.reads_as; // a failed read tells nothing
                any = any || h.away;
            }
        }
        if (!any)
            return;
        std::vector<driver::ValueWrite> writes;
        std::array<bool, driver::kControlIdBound> counted{};
        for (const Held& h : held) {
            if (!h.away)
                continue;
            const int32_t id = h.control->id;
            KeptControl& k = kept(id);
            if (!counted[static_cast<std::size_t>(id)]) {
                counted[static_cast<std::size_t>(id)] = true;
                if (k.written_back < kMostWriteBacks)
                    ++k.written_back;
                else
                    k.let_go = true;
            }
            if (!k.let_go)
                writes.push_back({id, h.control->channel, h.value});
        }
        if (!writes.empty())
            mixer::put_with_retry(writes);
    };

    const auto end = Clock::now() + duration;
    auto next = Clock::now();
    for (;;) {
        // On the rhythm, not a rhythm after each round: a slow round is not added.
        next = std::max(next + rhythm, Clock::now());
        const auto at = std::min(next, end);
        std::this_thread::sleep_until(at);
        round();
        if (at >= end)
            break;
    }
    // In the order of the writes, whichever was found away first.
    auto first_row = [](int32_t id) {
        return std::find_if(kPanelControls.begin(), kPanelControls.end(),
                            [id](const PanelControl& c) { return c.id == id; }) -
               kPanelControls.begin();
    };
    std::sort(result.kept.begin(), result.kept.end(),
              [&](const KeptControl& a, const KeptControl& b) {
                  return first_row(a.id) < first_row(b.id);
              });
    return result;
}

std::string hold_text(const HoldResult& result, HoldSaid said) {
    std::string text;
    for (const KeptControl& k : result.kept) {
        if (said == HoldSaid::LetGo && !k.let_go)
            continue;
        if (!text.empty())
            text += "; ";
        const std::string name = control_phrase(k.id);
        if (k.let_go)
            text += "let " + name + " go: changed by another program more than " +
                    std::to_string(kMostWriteBacks) + " times";
        else
            text += "kept " + name + ": changed by another program " + times_text(k.written_back);
    }
    return text;
}

} // namespace tonewell::profile
