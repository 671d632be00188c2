/*
 * Holds the log in a deque of lines and keeps two things current beside the text: the character
 * count and the row at which a line starts. A new text goes in through setText(), which wraps it
 * and corrects the count; after a change in the middle, numberRowsFrom() counts the rows below
 * anew. Dropping the oldest lines or clearing leaves the numbering running on, so a place kept by
 * a caller either still means the same or lies before the first line, where clamp() moves it to
 * the start.
 */
#include "LogLines.h"

#include "Bounds.h"

#include <QStringList>

#include <algorithm>
#include <utility>

using velkast::protocol::maxLogCharacters;
using velkast::protocol::maxLogLines;

LogLines::LogLines(Wrap wrap) : wrap_(std::move(wrap))
{
    lines_.emplace_back();
    characters_ = 1;
}

void LogLines::setWrap(Wrap wrap)
{
    wrap_ = std::move(wrap);
    for (Line& line : lines_)
        line.breaks = wrap_(line.text);
    // The first line keeps its row number, and the others are counted on from it.
    numberRowsFrom(first_);
}

void LogLines::append(const QString& lines)
{
    const auto add = [this](QString text) {
        if (empty_) {
            setText(lines_.front(), std::move(text));
            empty_ = false;
            return;
        }
        // Read before the new line is added, since endRow() looks at the last line.
        const qint64 row = endRow();
        lines_.emplace_back();
        characters_ += 1;
        setText(lines_.back(), std::move(text));
        lines_.back().firstRow = row;
    };
    if (!lines.contains(QLatin1Char('\n'))) {
        add(lines); // shares the text, without a copy
    } else {
        // Empty parts count too: "a" followed by one LF appends two lines, the second one empty.
        for (const QStringView line : QStringView(lines).tokenize(QLatin1Char('\n')))
            add(line.toString());
    }
    keepWithinBounds();
}

void LogLines::clear()
{
    const qint64 row = endRow();
    first_ = lastLine() + 1;
    lines_.clear();
    lines_.emplace_back();
    lines_.back().firstRow = row;
    characters_ = 1;
    empty_ = true;
}

qsizetype LogLines::rowStart(qint64 line, int row) const
{
    // The first row has no entry: with breaks {10, 20}, row 1 starts at 10 and row 2 at 20.
    return row <= 0 ? 0 : at(line).breaks[std::size_t(row - 1)];
}

qint64 LogLines::lineAtRow(qint64 row) const
{
    // Finds the first line that starts after the row; the one before it holds the row. With lines
    // starting at rows 0, 1 and 4, row 3 is in the second. A row before the first gives the first
    // line.
    const auto after =
        std::upper_bound(lines_.begin(), lines_.end(), row,
                         [](qint64 wanted, const Line& line) { return wanted < line.firstRow; });
    return first_ + std::max<qint64>(0, qint64(after - lines_.begin()) - 1);
}

LogPosition LogLines::clamp(LogPosition position) const
{
    if (position.line < first_)
        return start();
    if (position.line > lastLine())
        return end();
    return {position.line, std::clamp<qsizetype>(position.column, 0, text(position.line).size())};
}

QString LogLines::text(LogPosition from, LogPosition to) const
{
    from = clamp(from);
    to = clamp(to);
    if (to < from)
        std::swap(from, to);
    if (from.line == to.line)
        return text(from.line).mid(from.column, to.column - from.column);
    QString joined = text(from.line).mid(from.column);
    for (qint64 line = from.line + 1; line < to.line; ++line)
        joined += QLatin1Char('\n') + text(line);
    return joined + QLatin1Char('\n') + text(to.line).left(to.column);
}

LogPosition LogLines::insert(LogPosition place, const QString& typed)
{
    place = clamp(place);
    if (typed.isEmpty())
        return place;
    const QStringList parts = typed.split(QLatin1Char('\n'));
    Line& line = at(place.line);
    const QString tail = line.text.mid(place.column);
    const QString head = line.text.left(place.column);
    LogPosition after{place.line + qint64(parts.size()) - 1, parts.back().size()};
    if (parts.size() == 1) {
        setText(line, head + parts.front() + tail);
        after.column += place.column;
    } else {
        setText(line, head + parts.front());
        auto next = lines_.begin() + std::ptrdiff_t(place.line - first_ + 1);
        for (qsizetype i = 1; i < parts.size(); ++i) {
            // Inserting into a deque invalidates its iterators and references: next is taken anew
            // from emplace(), and line must not be used from here on.
            next = lines_.emplace(next) + 1;
            characters_ += 1;
            setText(*(next - 1), i + 1 == parts.size() ? parts[i] + tail : parts[i]);
        }
    }
    numberRowsFrom(place.line);
    keepWithinBounds();
    emptyWhenOneEmptyLine();
    // The bounds may have dropped the very line that was typed in.
    return clamp(after);
}

void LogLines::remove(LogPosition from, LogPosition to)
{
    from = clamp(from);
    to = clamp(to);
    if (to < from)
        std::swap(from, to);
    if (from == to)
        return;
    const QString joined = text(from.line).left(from.column) + text(to.line).mid(to.column);
    const auto first = lines_.begin() + std::ptrdiff_t(from.line - first_ + 1);
    const auto last = lines_.begin() + std::ptrdiff_t(to.line - first_ + 1);
    for (auto gone = first; gone != last; ++gone)
        characters_ -= gone->text.size() + 1;
    lines_.erase(first, last);
    setText(at(from.line), joined);
    numberRowsFrom(from.line);
    emptyWhenOneEmptyLine();
}

void LogLines::setText(Line& line, QString text)
{
    // Needs the old text, so it comes before the move.
    characters_ += text.size() - line.text.size();
    line.breaks = wrap_(text);
    line.text = std::move(text);
}

void LogLines::numberRowsFrom(qint64 line)
{
    // Relies on the given line's own first row being right.
    for (qint64 next = std::max(line, first_) + 1; next <= lastLine(); ++next)
        at(next).firstRow = at(next - 1).firstRow + rowsOf(next - 1);
}

// What a person's editing leaves shows as a text box shows it: one empty line is nothing.
void LogLines::emptyWhenOneEmptyLine()
{
    empty_ = lines_.size() == 1 && lines_.front().text.isEmpty();
}

// The line bound alone does not bound a log of long lines: any line may be as long as the line bound.
void LogLines::keepWithinBounds()
{
    // The last line stays even when it alone exceeds the character bound, since the log must hold
    // a line. Only the front goes, so no row needs a new number.
    while (lines_.size() > maxLogLines || (characters_ > qsizetype(maxLogCharacters) && lines_.size() > 1)) {
        characters_ -= lines_.front().text.size() + 1;
        lines_.pop_front();
        ++first_;
    }
}
