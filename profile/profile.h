#pragma once

// The profile record: exactly 33 one-byte fields, no length, no checksum, no version.
//
//   0-3   "TWF" 0x1B signature           19    Master level
//   4-8   Front  L, R, L on, R on, lock  20    Master on
//   9-13  HPhone L, R, L on, R on, lock  21-24 Record line 1 L, R, L on, R on
//   14-18 Beep   L, R, L on, R on, lock  25-28 Record line 2 L, R, L on, R on
//                                        29    Record lock
//   30    Mic Boost level                31    input source (0 mic, 1 line)
//   32    record line shown (0 line 1, 1 line 2)
//
// Levels are stored as their low 8 bits; flags as 1/0 and read as on when non-zero.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tonewell::profile {

inline constexpr std::size_t kProfileSize = 33;
using Record = std::array<uint8_t, kProfileSize>;

inline constexpr std::array<uint8_t, 4> kSignature = {'T', 'W', 'F', 0x1B};

// Byte offsets.
enum Offset : std::size_t {
    kFrontLeft = 4,
    kFrontRight = 5,
    kFrontLeftOn = 6,
    kFrontRightOn = 7,
    kFrontLock = 8,
    kHPhoneLeft = 9,
    kHPhoneRight = 10,
    kHPhoneLeftOn = 11,
    kHPhoneRightOn = 12,
    kHPhoneLock = 13,
    kBeepLeft = 14,
    kBeepRight = 15,
    kBeepLeftOn = 16,
    kBeepRightOn = 17,
    kBeepLock = 18,
    kMasterLevel = 19,
    kMasterOn = 20,
    kRecord1Left = 21,
    kRecord1Right = 22,
    kRecord1LeftOn = 23,
    kRecord1RightOn = 24,
    kRecord2Left = 25,
    kRecord2Right = 26,
    kRecord2LeftOn = 27,
    kRecord2RightOn = 28,
    kRecordLock = 29,
    kMicBoostLevel = 30,
    kInputSourceByte = 31,
    kRecordLineByte = 32,
};

// A record with the signature and every other byte 0.
Record blank_record();

bool has_signature(const Record& record);

constexpr bool flag_on(uint8_t byte) {
    return byte != 0;
}
constexpr uint8_t flag_byte(bool on) {
    return on ? 1 : 0;
}
constexpr uint8_t level_byte(int32_t level) {
    return static_cast<uint8_t>(level & 0xFF);
}
// A switch value read from the driver, as a flag byte.
constexpr uint8_t switch_byte(int32_t driver_value) {
    return driver_value > 0 ? 1 : 0;
}

} // namespace tonewell::profile
