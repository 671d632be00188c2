/*
 * Turns a button caption into an output number and that number into command text, which
 * commandLine ends for sending and echoLine marks for the log.
 */
#include "OutputCommand.h"

#include "AnswerBack.h"
#include "IntegerPower.h"

#include <stdexcept>
#include <string>

namespace velkast::protocol {

int outputFromCaption(std::string_view caption)
{
    if (caption.empty())
        return 0;
    const char last = caption.back();
    // A caption ending in 9 gives 9, which commandText rejects by throwing, as it does 0.
    return last >= '0' && last <= '9' ? last - '0' : 0;
}

std::string commandText(int output)
{
    if (output < 1 || output > outputCount)
        throw std::out_of_range("no output " + std::to_string(output));
    // The mask is one byte, so exactly two upper-case hexadecimal digits.
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    // One bit per output: output 6 gives 32, hexadecimal 20, so '2' and then '0' are appended.
    const int mask = integerPower(2, output - 1);
    std::string text{commandPrefix};
    text += hexDigits[static_cast<std::size_t>(mask >> 4)];
    text += hexDigits[static_cast<std::size_t>(mask & 0xF)];
    return text;
}

std::string commandLine(std::string_view text)
{
    std::string line{text};
    line += lineEnd;
    return line;
}

std::string echoLine(std::string_view text)
{
    std::string line{">"};
    line += text;
    return line;
}

} // namespace velkast::protocol
