#include "AnswerBack.h"

#include "IntegerPower.h"

#include <optional>
#include <string>

namespace velkast::protocol {

std::optional<int> hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return std::nullopt;
}

namespace {

std::string withoutCommas(std::string_view line)
{
    std::string result;
    result.reserve(line.size());
    for (char c : line) {
        if (c != ',')
            result.push_back(c);
    }
    return result;
}

} // namespace

// Layout, counted from the end of the comma-free line: two status characters,
// then the mask byte as two hexadecimal digits (high digit: outputs 5 to 8,
// low digit: outputs 1 to 4). Status "04" means the named outputs are off.
OutputStates decodeAnswerBack(std::string_view line)
{
    OutputStates states{};
    const std::string text = withoutCommas(line);
    const auto tagAt = text.rfind(answerBackTag);
    if (tagAt == std::string::npos)
        return states;
    // Status and mask must follow the tag, not overlap it.
    if (text.size() - (tagAt + answerBackTag.size()) < 4)
        return states;

    const std::string_view tail = std::string_view{text}.substr(text.size() - 4);
    const auto high = hexDigitValue(tail[2]);
    const auto low = hexDigitValue(tail[3]);
    if (!high || !low || (*high == 0 && *low == 0))
        return states;

    const bool on = tail.substr(0, 2) != "04";
    for (int n = 1; n <= outputCount; ++n) {
        const int digit = n <= 4 ? *low : *high;
        const int k = n <= 4 ? n : n - 4;
        if ((digit & integerPower(2, k - 1)) != 0)
            states[static_cast<std::size_t>(n - 1)] = on;
    }
    return states;
}

bool hasAnswerBackTag(std::string_view line)
{
    return withoutCommas(line).find(answerBackTag) != std::string::npos;
}

} // namespace velkast::protocol
