/*
 * Puts the signature into new records and tests for it, looking at no byte after the fourth.
 */
#include "profile/profile.h"

#include <algorithm>

namespace tonewell::profile {

Record blank_record() {
    Record r{};
    std::copy(kSignature.begin(), kSignature.end(), r.begin());
    return r;
}

bool has_signature(const Record& record) {
    return std::equal(kSignature.begin(), kSignature.end(), record.begin());
}

} // namespace tonewell::profile
