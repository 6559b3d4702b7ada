/*
 * Pins down printable() in two ways: a table of exact input and output pairs, then a sweep over
 * all 256 byte values that checks only the kind of byte that comes out.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tonewell::base {
namespace {

struct Case {
    const char* what;
    // A std::string because the NUL case needs its explicit length of 4; a bare literal would end
    // at the zero byte.
    std::string text;
    std::string shown;
};

TEST(Printable, ControlBytesAndBrokenUtf8AreEscapedTheRestKept) {
    // Literals are split where a hex digit follows a hex escape: joined, \x9b and 31mb would read
    // as one escape, \x9b31.
    const Case cases[] = {
        {"plain", "Front Playback Volume", "Front Playback Volume"},
        {"empty", "", ""},
        {"escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
        {"line ends and tab", "one\ntwo\r\tthree", "one\\x0atwo\\x0d\\x09three"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"other scripts", "Lautst\xc3\xa4rke \xe9\x9f\xb3\xe9\x87\x8f \xf0\x9f\x8e\xb5",
         "Lautst\xc3\xa4rke \xe9\x9f\xb3\xe9\x87\x8f \xf0\x9f\x8e\xb5"},
        {"C1 control (CSI)",
         "a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb"},
        {"no-break space is text", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
        {"Latin-1, not UTF-8", "caf\xe9", "caf\\xe9"},
        {"cut short at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"right-to-left override", "abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},
        {"line separator", "a\xe2\x80\xa8z", "a\\u2028z"},
        {"byte-order mark",
         "\xef\xbb\xbf"
         "card",
         "\\ufeffcard"},
        {"a backslash stays", "C:\\x1b", "C:\\x1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable(c.text), c.shown);
        // Holds only because a backslash is not itself escaped, so escaped text cannot be told
        // from the same characters typed in.
        EXPECT_EQ(printable(c.shown), c.shown) << "escaping twice changes nothing";
    }
}

// Whatever the bytes, what comes out is printable ASCII or well-formed UTF-8 text.
TEST(Printable, EveryByteComesOutPrintable) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Ascending order, and ff before 00 at the seam, puts no lead byte before a continuation it
    // needs, so plain ASCII is expected throughout.
    const std::string shown = printable(all + all);
    for (char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 && u < 0x7f) << static_cast<int>(u);
    }
}

} // namespace
} // namespace tonewell::base
