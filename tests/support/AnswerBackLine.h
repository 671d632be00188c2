#pragma once

// The remote unit's answer-back as the radio module delivers it, for the tests that send one or
// expect one. Plain C++ with no other dependency, so every test target can use it.

#include <string>
#include <string_view>

namespace velkast::test {

// What comes before the status: the module's header for received data, then the unit's tag and two
// zero bytes, each byte as two hexadecimal digits and a comma between bytes.
inline constexpr std::string_view answerBackHead = "00,0001,C8:54,45,4C,56,4F,52,51,00,00";

// The answer-back line without its line end, as the log shows it: the status ("00": the named outputs
// are on, "04": off) and the mask (two hexadecimal digits, bit n-1 naming output n) follow the head.
// Both are taken as given, so a test may send a malformed one.
inline std::string answerBackText(std::string_view status, std::string_view mask)
{
    std::string text(answerBackHead);
    text += ',';
    text += status;
    text += ',';
    text += mask;
    return text;
}

// The same line with its CR LF, as it arrives on the port.
inline std::string answerBackLine(std::string_view status, std::string_view mask)
{
    return answerBackText(status, mask) + "\r\n";
}

} // namespace velkast::test
