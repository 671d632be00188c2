/*
 * Widens each byte to one UTF-16 unit, so the text keeps the line's length.
 */
#include "LogText.h"

namespace velkast::protocol {

std::u16string logText(std::string_view line)
{
    std::u16string text(line.size(), u'\0');
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, byte E9 would otherwise widen to U+FFE9.
        const auto byte = static_cast<unsigned char>(line[i]);
        text[i] = byte == '\n' || byte == '\r' ? char16_t(0x2400 + byte) : char16_t(byte);
    }
    return text;
}

} // namespace velkast::protocol
