// Tonewell against what a user would pick instead, side by side in one run.  Every
// comparison alternates the two commands and gives medians and their ratio; the table
// goes to stdout (Markdown), progress to stderr.  Everything runs in a folder of its
// own, on a simulated card of its own and private X servers, all removed at the end.
//
// usage: tonewell-bench [--quick] [--bin DIR] [--listing FILE]
//                       [--only cli,alsa,servers,pass,start,idle,latency,period,keep,tray]
// The listing (an `amixer contents` of a large card, by default the largest one the tests
// hold) is the card of a second window start.

#include "bench/tonewell_bench.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace tonewell::bench;

// Empty items are dropped, so "cli,,pass" gives two names. Blanks are not trimmed, and names are
// not checked against the known benches.
std::set<std::string> split(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.insert(item);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    s.bin = executable_folder();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            s.cli_rounds = 60;
            s.start_rounds = 3;
            s.managed_rounds = 4;
            s.idle_seconds = 5;
            s.changes = 10;
            s.alsa_runs = 10;
            s.passes = 200;
            s.periods = 10;
            s.server_runs = 10;
            s.server_idle = 5;
        } else if (a == "--bin" && i + 1 < argc) {
            s.bin = argv[++i];
        } else if (a == "--listing" && i + 1 < argc) {
            s.listing = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            s.only = split(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tonewell-bench [--quick] [--bin DIR] [--listing FILE] "
                                 "[--only cli,alsa,servers,pass,start,idle,latency,period,keep,tray]\n");
            return 2;
        }
    }
    World w;
    if (!w.make(s.bin)) {
        say("tonewell-bench: cannot make a work folder\n");
        return 1;
    }
    const bool window = exists(s.bin + "/../lib/tonewell/tonewell-window.so");
    const bool qasmixer = exists("/usr/bin/qasmixer");
    if (s.wanted("cli"))
        bench_cli(s, w);
    if (s.wanted("alsa"))
        bench_alsa(s, w);
    if (s.wanted("servers"))
        bench_servers(s, w);
    if (s.wanted("pass"))
        bench_pass(s, w);
    if (!window)
        say("no window module: window figures skipped\n");
    if (!qasmixer)
        say("no /usr/bin/qasmixer (apt-get install qasmixer): QasMixer comparisons skipped\n");
    if (window && s.wanted("start")) {
        bench_start(s, w, qasmixer);
        bench_start_managed(s, w);
    }
    if (window && qasmixer && s.wanted("idle"))
        bench_idle(s, w);
    if (window && s.wanted("latency"))
        bench_latency(s, w);
    if (window && s.wanted("period"))
        bench_period(s, w);
    if (s.wanted("keep"))
        bench_keep(s, w, window);
    if (window && s.wanted("tray"))
        bench_tray(s, w);

    std::printf("| measure | Tonewell | against | ratio | target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : g_rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.tonewell.c_str(),
                    r.peer.c_str(), r.ratio.c_str(), r.target.c_str(), r.met.c_str());
    return g_rows.empty() ? 1 : 0;
}
