// placeholder, replaced by the shared-file card
#include "driver/sim_card.h"
#include <cerrno>
namespace tonewell::driver {
struct SimCard::Impl { std::string path; };
std::string sim_card_path() { return {}; }
std::unique_ptr<SimCard> SimCard::open(std::string* error) { return open_path(sim_card_path(), error); }
std::unique_ptr<SimCard> SimCard::open_path(const std::string&, std::string* error) { *error = "not built yet"; return nullptr; }
SimCard::SimCard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimCard::~SimCard() = default;
int32_t SimCard::get(int32_t, int32_t) { return -ENODEV; }
int32_t SimCard::put(int32_t, int32_t, int32_t) { return -ENODEV; }
int32_t SimCard::cards() const { return 0; }
void SimCard::set_cards(int32_t) {}
void SimCard::fail_writes(int32_t) {}
void SimCard::fail_reads(int32_t) {}
void SimCard::reset() {}
std::vector<JournalEntry> SimCard::journal() const { return {}; }
void SimCard::clear_journal() {}
const std::string& SimCard::path() const { return impl_->path; }
}
