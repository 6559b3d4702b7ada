#pragma once

// A simulated card's file as another program leaves it: the bytes of a card of any rows,
// and a file overwritten in place, as `cp other-card "$TONEWELL_SIM_CARD"` does (the same
// inode opened with O_TRUNC and written), under the programs that have the card open.

#include "driver/sim/card_layout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tonewell::test {

inline std::string card_file_bytes(std::vector<driver::CardRow> rows) {
    std::string error;
    const std::vector<char> bytes = driver::sim_file::card_bytes(rows, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return {bytes.begin(), bytes.end()};
}

inline void copy_in_place(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace tonewell::test
