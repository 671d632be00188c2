/*
 * Turns words of the command line into output numbers, wanted states and COM numbers, with an
 * empty optional for a word that does not fit. parseWantedState leaves the part before the equals
 * sign to parseOutput, so both accept the same outputs.
 */
#include "Outputs.h"

#include "AnswerBack.h"
#include "PortRange.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velkast::ctl {

namespace {

// Only `text` is folded, so `lowerCase` must already be in lower case. The sizes are compared
// first to keep std::equal within both views, and the cast is there because std::tolower is
// undefined for negative char values.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    return text.size() == lowerCase.size() &&
           std::equal(text.begin(), text.end(), lowerCase.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace

std::optional<int> parseOutput(std::string_view word)
{
    // The size test comes first, so word[0] is not read from an empty word. Comparing one
    // character with '0' + outputCount works only while outputCount is at most 9.
    if (word.size() != 1 || word[0] < '1' || word[0] > '0' + protocol::outputCount)
        return std::nullopt;
    return word[0] - '0';
}

std::optional<WantedState> parseWantedState(std::string_view word)
{
    const auto equals = word.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> output = parseOutput(word.substr(0, equals));
    if (!output)
        return std::nullopt;
    // "3=ON" gives output 3 and true. "3=" leaves an empty state and "3=on=off" leaves "on=off",
    // and neither matches below.
    const std::string_view state = word.substr(equals + 1);
    if (equalsIgnoringCase(state, "on"))
        return WantedState{*output, true};
    if (equalsIgnoringCase(state, "off"))
        return WantedState{*output, false};
    return std::nullopt;
}

std::optional<int> parseComName(std::string_view word)
{
    if (word.size() < 4 || word.size() > 5 || !equalsIgnoringCase(word.substr(0, 3), "com"))
        return std::nullopt;
    const std::string_view digits = word.substr(3);
    // With one or two characters, all of them digits, std::stoi below can neither throw nor
    // overflow. "com12" gives 12, while "com07" stops here at its leading zero.
    if (digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int number = std::stoi(std::string{digits});
    return number >= serial::firstComNumber && number <= serial::lastComNumber ? std::optional<int>(number)
                                                                               : std::nullopt;
}

} // namespace velkast::ctl
