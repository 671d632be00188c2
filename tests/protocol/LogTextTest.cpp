#include "LogText.h"

#include <gtest/gtest.h>

#include <string>

using velkast::protocol::logText;

namespace {

// Every byte value on its own: LF and CR show as their pictures, every other byte is the character
// of its code.
TEST(LogText, OnlyLfAndCrBecomePicturesEveryOtherByteStays)
{
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t expected = byte == 0x0A ? u'\u240A' : byte == 0x0D ? u'\u240D' : char16_t(byte);
        EXPECT_EQ(logText(std::string(1, char(byte))), std::u16string(1, expected)) << "byte " << byte;
    }
}

TEST(LogText, KeepsTheLineAroundTheMappedBytes)
{
    EXPECT_EQ(logText("left\rright"), u"left\u240Dright");
    EXPECT_EQ(logText(std::string("\r\r\0\x85\n\xFF", 6)),
              std::u16string(u"\u240D\u240D\0\u0085\u240A\u00FF", 6));
    EXPECT_EQ(logText(""), u"");
}

} // namespace
