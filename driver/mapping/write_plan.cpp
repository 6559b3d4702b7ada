#include "driver/mapping/write_plan.h"

#include <algorithm>
#include <cerrno>

namespace tonewell::driver {
namespace {

bool gone(int err) {
    return err == -ENODEV;
}

// A read a step did not need to make.
constexpr int kUnread = 1;

int64_t level_of(const Step& s, int64_t raw) {
    switch (s.role) {
    case ControlRole::Level:
        return to_window_level(raw, {0, s.window_max, 1}, s.card);
    case ControlRole::Switch:
        return raw > 0 ? 1 : 0;
    case ControlRole::Selector:
        break;
    }
    return raw; // a selector compares items
}

// The element's new values from the ones it holds, in values (read: what the read of
// them gave).  1: write them; 0: write nothing, the write is done; negative: the write
// fails so.
int compose(Step& s, int read, const int64_t* known, std::span<int64_t> values) {
    if (s.as_is) {
        std::fill(values.begin(), values.end(), s.writes[0].value);
        return 1;
    }
    // The write sets whole elements, so it starts from what the card holds now.  When
    // that read fails the write still goes through, from what was known before.
    if (gone(read))
        return read;
    if (read != 0 && known)
        std::copy_n(known, values.size(), values.begin());
    else if (read != 0)
        std::fill(values.begin(), values.end(), s.writes[0].level);
    bool any = false;
    for (std::size_t i = 0; i < s.write_count; ++i) {
        StepWrite& p = s.writes[i];
        // A selector reads 0 for any item but line, so the item itself must match.
        const int64_t now = values[static_cast<std::size_t>(p.span.first)];
        const bool unchanged =
            read == 0 &&
            (s.role == ControlRole::Selector ? now == p.level : level_of(s, now) == p.value);
        // Above the top, as a sound server's 150%: the card would refuse it.
        p.unwritten = unchanged && std::any_of(values.begin(), values.end(), [&](int64_t v) {
                          return v < s.card.min || v > s.card.max;
                      });
        any = any || !p.unwritten;
        if (unchanged)
            continue; // the raw values go back as they are
        if (s.role == ControlRole::Level && s.window_channels == 1 && values.size() > 1) {
            // A mono level over several channels moves them all by as much.
            const int64_t step = std::max<int64_t>(s.card.step, 1);
            const int64_t top = s.card.min + (s.card.max - s.card.min) / step * step;
            const int64_t delta = p.level - values[0];
            for (int64_t& v : values)
                v = std::clamp(v + delta, s.card.min, std::max(top, s.card.min));
            values[0] = p.level;
        } else {
            for (int32_t ch = p.span.first; ch <= p.span.last; ++ch)
                values[static_cast<std::size_t>(ch)] = p.level;
        }
    }
    return any ? 1 : 0;
}

} // namespace

void run_steps(WritePlan& plan, ElementCalls& calls) {
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        Step& s = plan.steps[k];
        const auto values = std::span(s.values).first(s.channels);
        // What this batch last left on the element, when it knows: the card holds that
        // now, so it is not read again.
        const int64_t* left = nullptr;
        for (std::size_t j = k; j-- > 0;)
            if (plan.steps[j].at == s.at && plan.steps[j].fails_with == 0) {
                left = plan.steps[j].holds ? plan.steps[j].values.data() : nullptr;
                break;
            }
        // Known before, for a read that fails: what the batch last wrote there, else what
        // the mapping knew.
        const int64_t* known = s.have_known ? s.known.data() : nullptr;
        for (std::size_t j = k; j-- > 0;)
            if (plan.steps[j].at == s.at && plan.steps[j].holds) {
                known = plan.steps[j].values.data();
                break;
            }
        plan.retry.run(
            [&] {
                int result = s.fails_with;
                if (result == 0) {
                    int read = kUnread;
                    if (s.as_is) {
                        // written as it stands
                    } else if (s.have_now && s.attempts == 0) {
                        std::copy_n(s.now.begin(), s.channels, values.begin());
                        read = 0;
                    } else if (left && s.attempts == 0) {
                        std::copy_n(left, s.channels, values.begin());
                        read = 0;
                    } else if (s.needs_read) {
                        read = calls.read(s.at, values);
                    }
                    result = compose(s, read, known, values);
                    if (result > 0)
                        result = calls.write(s.at, values, s.changed);
                    s.holds = result == 0;
                }
                s.result = result < 0 ? result : 0;
                return s.result;
            },
            s.attempts);
    }
}

} // namespace tonewell::driver
