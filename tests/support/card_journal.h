#pragma once

// The simulated card's journal as `tonewell-card log` prints it, one write attempt a
// line: "SEQ ID CHANNEL VALUE RESULT".  The witness of what a program wrote, for the
// tests that run the programs themselves.

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {

struct JournalWrite {
    int id, channel, value, result;
    bool operator==(const JournalWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const JournalWrite& w) {
    return os << "{" << w.id << "," << w.channel << "," << w.value << "," << w.result << "}";
}

// The writes of a log, oldest first; a line of another form is left out.
inline std::vector<JournalWrite> parse_card_log(const std::string& log) {
    std::vector<JournalWrite> writes;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long seq = 0;
        JournalWrite w{};
        if (std::sscanf(line.c_str(), "%llu %d %d %d %d", &seq, &w.id, &w.channel, &w.value,
                        &w.result) == 5)
            writes.push_back(w);
    }
    return writes;
}

} // namespace tonewell::test
