#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkast::protocol {

// Received text is kept byte for byte: each byte is one character of the
// single-byte (Latin-1) code page, so byte b stands for U+00b.

// A partial line is completed as a line of its own once it reaches this many
// characters, so a peer that never sends LF cannot grow it without end.
inline constexpr std::size_t maxLineLength = 4096;

// Removes every leading and trailing character whose code is 0x20 or less.
std::string_view trimControls(std::string_view text);

// Turns received bytes into lines: LF ends a line, the line is trimmed, empty
// lines are lines; a line may arrive over any number of calls.
class LineAssembler {
public:
    // Takes one byte; returns the completed, trimmed line when this byte ends one.
    // Inline: it runs for every received byte.
    std::optional<std::string> push(char byte)
    {
        if (byte != '\n' && partial_.size() + 1 < maxLineLength) {
            partial_.push_back(byte);
            return std::nullopt;
        }
        return complete(byte);
    }

    // Drops the partly received line.
    void clear() noexcept { partial_.clear(); }

    std::string_view partial() const noexcept { return partial_; }

private:
    std::string complete(char byte);

    std::string partial_;
};

} // namespace velkast::protocol
