// The simulated card's own commands in tonewell-card: its reset, a card from a listing,
// its faults and its journal.  On any other backend they say so and change nothing.

#include "app/tonewell_card.h"
#include "base/files.h"
#include "base/text.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tonewell::card_tool {
namespace {

using namespace tonewell::driver;
using base::error_text;
using base::Longer;
using base::Pipes;
using base::SmallFile;

// What a simulated card's command says on another backend.
int not_on_sim(const Chosen& chosen, std::string_view command) {
    if (chosen.device)
        return fail("'" + std::string(command) +
                    "' works on the simulated card only, not on ALSA device '" + *chosen.device +
                    "' (set TONEWELL_DRIVER=sim, without -D or -c)");
    return fail("'" + std::string(command) +
                "' works on the simulated card only (TONEWELL_DRIVER is '" +
                backend_name_from_environment() + "'; set TONEWELL_DRIVER=sim)");
}

} // namespace

int sim_command(const Chosen& chosen, std::string_view command, int argc, char** argv) {
    if (!chosen.on_sim())
        return not_on_sim(chosen, command);
    int32_t n = 0;
    const bool takes_count =
        command == "cards" || command == "fail-writes" || command == "fail-reads";
    if (takes_count && (argc != 3 || !parse(argv[2], n) || n < 0))
        return usage(command);
    const bool clear = command == "log" && argc == 3 && std::string_view(argv[2]) == "--clear";
    if (!takes_count && argc != 2 && !clear)
        return usage(command);

    const std::string what(command);
    std::string error;
    // A reset where no card is makes one card, the default one, as the open makes it: not
    // one made and at once replaced by another under whoever opened it in between.
    struct stat st {};
    const bool made = command == "reset" && ::lstat(sim_card_path().c_str(), &st) != 0 &&
                      errno == ENOENT;
    auto card = SimCard::open(&error);
    if (!card)
        return fail(what + ": simulated card: " + error);
    const auto changed = [&](int r) {
        return r == 0 ? 0 : fail(what + ": simulated card: " + card->path() + ": " + error_text(r));
    };
    if (command == "reset")
        return made || card->reset(&error) ? 0 : fail("reset: simulated card: " + error);
    if (command == "cards")
        return changed(card->set_cards(n));
    if (command == "fail-writes")
        return changed(card->fail_writes(n));
    if (command == "fail-reads")
        return changed(card->fail_reads(n));
    if (clear)
        return changed(card->clear_journal());
    std::vector<JournalEntry> journal;
    if (const int r = card->read_journal(journal); r < 0)
        return changed(r);
    for (const JournalEntry& j : journal)
        std::printf("%llu %d %d %d %d\n", static_cast<unsigned long long>(j.seq), j.id, j.channel,
                    j.value, j.result);
    return 0;
}

// The card a listing describes, in place of the current one; a listing that cannot be
// read whole, or that leaves out every element, leaves the card as it was.
int reset_from(const Chosen& chosen, const std::string& file) {
    if (!chosen.on_sim())
        return not_on_sim(chosen, "reset");
    // The whole file, or why not.  A pipe will do (amixer's output straight in).
    constexpr std::size_t kMaxListing = 16 << 20;
    const SmallFile read = base::read_small_file(file, kMaxListing, Longer::Refused, Pipes::Read);
    if (read.status != SmallFile::Status::Ok)
        return fail(file + ": " + base::small_file_problem(read, kMaxListing, "a listing"));
    const CardListing listing = parse_card_listing(read.text);
    if (!listing.ok())
        return fail(file + ":" + std::to_string(listing.error_line) + ": " + listing.error);
    if (listing.rows.empty())
        return fail(file + ": the simulated card can hold none of its elements: " +
                    left_out_summary(listing) + "; the card stays as it was");
    std::string error;
    auto card = SimCard::open(&error);
    if (!card || !card->reset_to(listing.rows, &error))
        return fail("reset --from: simulated card: " + error);
    const std::string left_out = left_out_summary(listing);
    std::printf("%zu element%s%s%s\n", listing.rows.size(), listing.rows.size() == 1 ? "" : "s",
                left_out.empty() ? "" : "; ", left_out.c_str());
    return 0;
}

} // namespace tonewell::card_tool
