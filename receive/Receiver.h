#pragma once

// The one receive path every program shares: bytes into lines, lines into the log's text. What a
// line says of the unit is each program's own rule (LineMeaning.h).
//
// Receiver          take: bytes one at a time into lines; clear: drops a partly received line
// logText, appendLogText  a received line's text in the log
// LogBatch          the lines of one notification, joined for a single append

#include "LineAssembler.h"
#include "LogText.h"

#include <QString>

#include <cstddef>

namespace velkast::receive {

// The log's text for one received line: every received line that either program shows becomes text
// here and nowhere else. Each byte is one character, and a line end inside the line shows as its
// symbol, so one received line stays one line of the log.
inline void appendLogText(QString& out, const protocol::Line& line)
{
    out += QStringView(protocol::logText(line.text));
}

inline QString logText(const protocol::Line& line)
{
    QString text;
    appendLogText(text, line);
    return text;
}

// The log text of the lines one notification completes, joined by LF, for a single append: every
// append sets the log's scroll bar, asks for the new rows to be drawn and tells a screen reader, so a
// busy link that delivers many lines at once pays for that once, not once a line. (Each line is
// wrapped into rows once, when it arrives, whatever the append.)
struct LogBatch {
    QString text;
    bool any = false; // an empty line is a line too

    void add(const protocol::Line& line)
    {
        if (any)
            text += QLatin1Char('\n');
        any = true;
        appendLogText(text, line);
    }
};

// Received bytes into lines, cut at the line bound. What a line says of the unit is each program's
// own rule: the window's indicators and velkast-ctl read them differently (see LineMeaning.h).
// Inline: it runs for every received byte, and a byte that ends no line builds nothing.
class Receiver {
public:
    // Drops the partly received line; done before each command, so an answer-back counts only
    // when it started after the command. What still comes of that line is a rest, never whole.
    void clear() noexcept { lines_.clear(); }

    // Takes `count` bytes, one at a time, from nextByte(). For each completed line calls
    // onLine(const protocol::Line&). An exception from nextByte() or onLine() leaves the lines
    // completed before it delivered.
    template <typename NextByte, typename OnLine>
    void take(std::size_t count, NextByte&& nextByte, OnLine&& onLine)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (const auto line = lines_.push(nextByte()))
                onLine(*line);
        }
    }

    std::string_view partial() const noexcept { return lines_.partial(); }

private:
    protocol::LineAssembler lines_;
};

} // namespace velkast::receive
