// tonewell-bench's sound servers, from the driver's own benchmark: a restore on
// `pipewire` and `pulse` against a C program, amixer and an open and close.

#include "bench/tonewell_bench.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonewell::bench {

void bench_servers(const Settings& s, const World& w) {
    const std::optional<std::string> figures =
        figures_of(w, "servers", "tonewell-bench-alsa",
                   {"--servers", "--runs", std::to_string(s.server_runs), "--idle",
                    std::to_string(s.server_idle)},
                   1200s, "sound server");
    if (!figures)
        return;
    const std::string& text = *figures;
    // The limits are factors on the other program's time, not times: 1.05 against a C run of 10 ms
    // lets Tonewell take 10.5 ms.
    struct Target {
        const char* device;
        double ratio;  // against the C program making the same writes
        double amixer; // against amixer; 0: a figure
    };
    // On `pulse` the amixer limit is 0, so that row is written as a figure with no verdict.
    for (const Target& t : {Target{"pipewire", 1.05, 1.0}, Target{"pulse", 1.5, 0}}) {
        // The cut runs from this device's heading to the end of the output and find_number takes
        // the first match in it, so the device's own lines must follow its heading before another
        // device's.
        const std::string part = after(text, std::string("profile restore on `") + t.device + "`");
        double tw = 0, floor = 0, am = 0, by_name = 0;
        // Every row of a device sets something against this time; without it the device is passed
        // over and the loop goes on to the next.
        if (!find_number(part, "tonewell PROFILE", "ms", &tw))
            continue;
        // The verdict multiplies the limit out; the quotient is only printed.
        if (find_number(part, "reads and writes (C)", "ms", &by_name))
            g_rows.push_back({fmt("`tonewell PROFILE` on `%s` (a PipeWire of its own), against a C "
                                  "program making the same writes by name",
                                  t.device),
                              fmt("%.2f ms", tw), fmt("C by name %.2f ms", by_name),
                              fmt("%.2fx", tw / by_name), fmt("<= %.3gx", t.ratio),
                              yes_no(tw <= t.ratio * by_name)});
        if (find_number(part, "amixer -q -s (4 cset)", "ms", &am))
            g_rows.push_back({fmt("the same, against `amixer -q -D %s -s` setting the same (4 "
                                  "`cset` lines)",
                                  t.device),
                              fmt("%.2f ms", tw), fmt("amixer %.2f ms", am), fmt("%.2fx", tw / am),
                              t.amixer > 0 ? fmt("<= %.3gx", t.amixer) : "(figure)",
                              t.amixer > 0 ? yes_no(tw <= t.amixer * am) : "-"});
        // Opening and closing writes nothing, so the difference is what the restore costs beyond
        // reaching the device.
        if (find_number(part, "open and close (C)", "ms", &floor))
            g_rows.push_back(
                {fmt("the same, against a C program that opens `%s` and closes it", t.device),
                 fmt("%.2f ms", tw), fmt("open and close %.2f ms", floor), fmt("%.2fx", tw / floor),
                 "(figure)", "-"});
    }
}

} // namespace tonewell::bench
