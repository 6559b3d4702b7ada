// The floor that `tonewell PROFILE` is measured against: a plain C++ program that
// opens the same profile and ends.

#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::ifstream profile(argv[1], std::ios::binary);
    return profile ? 0 : 1;
}
