#pragma once

// LSAN_OPTIONS for a window started by a test: in a sanitizer build the leaks of the
// desktop libraries Qt loads (lsan.supp beside this file) are theirs, not the panel's.
// What the test's own environment asks of LeakSanitizer comes first.

#include <cstdlib>
#include <string>

namespace tonewell::test {

inline std::string lsan_options() {
    const char* outer = std::getenv("LSAN_OPTIONS");
    const std::string options = outer && *outer ? std::string(outer) + ":" : "";
    return options + "suppressions=" TONEWELL_SOURCE_DIR "/tests/support/lsan.supp";
}

} // namespace tonewell::test
