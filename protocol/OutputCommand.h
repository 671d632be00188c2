#pragma once

#include <string>
#include <string_view>

namespace velkast::protocol {

// "TXDA" (send the rest as data), the answer-back tag and three zero bytes.
inline constexpr std::string_view commandPrefix = "TXDA54454C564F5251000000";
// The module's word for "send the rest as data": a line that begins with it is a command, or the
// module's echo of one.
inline constexpr std::string_view commandWord = commandPrefix.substr(0, 4);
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
