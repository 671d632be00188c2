#pragma once

#include "Bounds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkast::protocol {

// Received text is kept byte for byte: each byte is one character of the
// single-byte (Latin-1) code page, so byte b stands for U+00b.

// Removes every leading and trailing character whose code is 0x20 or less.
std::string_view trimControls(std::string_view text);

// What completed a line: only a line ended by LF is one the peer sent whole; a line
// cut at maxLineLength is logged but is no answer-back.
enum class LineEnd : std::uint8_t { Lf, Bound };

struct Line {
    std::string text; // trimmed
    LineEnd end;
    // The rest of a longer line: what followed a cut at the bound, or a line whose beginning was
    // dropped by clear(). The peer did not send it as a line of its own.
    bool rest = false;

    bool operator==(const Line&) const = default;
};

// Turns received bytes into lines: LF ends a line, the line is trimmed, empty
// lines are lines; a line may arrive over any number of calls. A line end (LF or
// CR LF) right after a line cut at the bound belongs to that line and adds none.
class LineAssembler {
public:
    // Takes one byte; returns the completed line when this byte ends one.
    // Inline: it runs for every received byte.
    std::optional<Line> push(char byte)
    {
        if (byte != '\n' && partial_.size() + 1 < maxLineLength) {
            partial_.push_back(byte);
            return std::nullopt;
        }
        return complete(byte);
    }

    // Drops the partly received line; what follows of it, up to its line end, is a rest.
    void clear() noexcept
    {
        restPending_ = restPending_ || cutAtBound_ || !partial_.empty();
        partial_.clear();
        cutAtBound_ = false;
    }

    std::string_view partial() const noexcept { return partial_; }

private:
    std::optional<Line> complete(char byte);

    std::string partial_;
    bool cutAtBound_ = false;  // the last line was cut at the bound and no LF has come since
    bool restPending_ = false; // a line's beginning was dropped and its LF has not come yet
};

} // namespace velkast::protocol
