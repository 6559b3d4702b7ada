/*
 * Default batch handling for a source that answers at once: batched reads become single read()
 * calls in list order, and batch work runs on the caller's thread through an adapter that forwards
 * to the source.
 */
#include "driver/mapping/element_source.h"

namespace tonewell::driver {
namespace {

// A source's own read() and write(), for a source with no batches of its own.
class OwnCalls final : public ElementCalls {
  public:
    explicit OwnCalls(ElementSource& source) : source_(source) {}
    int read(std::size_t at, std::span<int64_t> values) override {
        return source_.read(at, values);
    }
    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        return source_.write(at, values, changed);
    }

  private:
    ElementSource& source_;
};

} // namespace

void ElementSource::read_batch(std::span<ElementRead> reads) {
    for (ElementRead& r : reads)
        r.result = read(r.at, r.values);
}

bool ElementSource::start_read_batch(std::span<const ElementRead>, std::function<void()>) {
    return false;
}

void ElementSource::finish_read_batch(std::span<ElementRead> reads) {
    read_batch(reads);
}

int ElementSource::run_batch(BatchWork work, std::chrono::nanoseconds) {
    // Lives only for this call, so work must not keep the reference; no deadline applies here, the
    // caller waits until work returns.
    OwnCalls calls(*this);
    work(calls);
    return 0;
}

} // namespace tonewell::driver
