// tonewell-bench's refresh pass, from its own benchmark (tonewell-bench-pass): the
// window's pass offscreen against plain reads of the card file.

#include "bench/tonewell_bench.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonewell::bench {

// Runs the separate benchmark through figures_of and picks its printed lines apart by label. Each
// row depends only on its own labels, so a label that is not found drops that row and leaves the
// others.
void bench_pass(const Settings& s, const World& w) {
    const std::optional<std::string> figures = figures_of(
        w, "pass", "tonewell-bench-pass", {"--passes", std::to_string(s.passes)}, 600s, "pass");
    if (!figures)
        return;
    const std::string& text = *figures;
    double steady = 0, moved = 0, preads = 0;
    // find_number reads on from the end of the label, so the 14 in the label is not taken for the
    // time.
    if (find_number(text, "nothing moved", "us", &steady) &&
        find_number(text, "14 plain preads", "us", &preads)) {
        const double ratio = steady / preads;
        g_rows.push_back({"one refresh pass on the simulated card (window offscreen, in process), "
                          "against 14 plain `pread` calls on the same card file",
                          fmt("%.2f us", steady), fmt("14 `pread` of value slots %.2f us", preads),
                          fmt("%.2fx", ratio), "<= 1.0x", yes_no(ratio <= 1.0)});
    }
    // Looked up again so that this row stands even when the plain-preads line is absent.
    if (double block = 0; find_number(text, "nothing moved", "us", &steady) &&
                          find_number(text, "one pread of the block", "us", &block))
        g_rows.push_back({"the same pass against one `pread` of the card file's live block, "
                          "from its counters to the last slot the pass reads",
                          fmt("%.2f us", steady), fmt("one `pread` %.2f us", block),
                          fmt("%.2fx", steady / block), "(figure)", "-"});
    // A period of 120 ms is 120000 us, so the share in percent is us * 100 / 120000, or us / 1200:
    // a pass of 6 us is 0.005 %.
    if (find_number(text, "nothing moved", "us", &steady) &&
        find_number(text, "7 levels moved", "us", &moved))
        g_rows.push_back(
            {"one refresh pass on the simulated card: 14 reads, nothing moved / "
             "7 sliders moved and written back",
             fmt("%.1f us / %.1f us", steady, moved), "-",
             fmt("%.4f%% / %.4f%% of a 120 ms period", steady / 1200.0, moved / 1200.0), "(figure)",
             "-"});
}

} // namespace tonewell::bench
