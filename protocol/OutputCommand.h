#pragma once

#include "AnswerBack.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace velkast::protocol {

// The module's word for "send the rest as data": a line that begins with it is a command, or the
// module's echo of one.
inline constexpr std::string_view commandWord = "TXDA";
// Three zero bytes between the tag and the mask.
inline constexpr std::string_view commandFiller = "000000";

namespace detail {
// Joined at compile time so that the tag is written in one place only.
inline constexpr auto commandPrefixChars = [] {
    std::array<char, commandWord.size() + answerBackTag.size() + commandFiller.size()> chars{};
    auto out = chars.begin();
    for (const std::string_view part : {commandWord, answerBackTag, commandFiller})
        out = std::copy(part.begin(), part.end(), out);
    return chars;
}();
} // namespace detail

// The command word, the answer-back tag and the filler: every command begins with it.
inline constexpr std::string_view commandPrefix{detail::commandPrefixChars.data(),
                                                detail::commandPrefixChars.size()};
inline constexpr std::string_view lineEnd = "\r\n";

// The output an OUT button stands for: the last character of its caption as a
// decimal digit; 0 when there is none or it is 0.
int outputFromCaption(std::string_view caption);

// The command text for output n (1 to 8): the prefix and the output's mask
// byte in upper-case hexadecimal. Without the line end.
std::string commandText(int output);

// What goes on the line: the command text and CR LF.
std::string commandLine(std::string_view text);

// What the log shows for a sent command.
std::string echoLine(std::string_view text);

} // namespace velkast::protocol
