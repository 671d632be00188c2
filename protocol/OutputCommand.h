#pragma once

#include <string>
#include <string_view>

namespace velkast::protocol {

// "TXDA" (send the rest as data), the answer-back tag and three zero bytes.
inline constexpr std::string_view commandPrefix = "TXDA54454C564F5251000000";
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
