#pragma once

#include <QString>

#include <compare>
#include <deque>
#include <functional>
#include <vector>

// A place in the log: a line, numbered from the first line the log ever held (so that a place keeps
// its meaning while the oldest lines go), and a column in it.
struct LogPosition {
    qint64 line = 0;
    qsizetype column = 0;
    auto operator<=>(const LogPosition&) const = default;
};

// The log's text: its lines, oldest first, within both bounds of Bounds.h, each with the rows it
// wraps into on screen, worked out once when the line changes. The log always holds a line, as a
// text box does: when nothing is in it, an empty one that the first appended line takes. An
// appended empty line is a line like any other. Lines arrive at the end and the oldest go; a
// person's typing may change any line.
class LogLines {
public:
    // The columns at which the rows after a line's first start; none for a line of one row.
    using Wrap = std::function<std::vector<qsizetype>(const QString& text)>;

    explicit LogLines(Wrap wrap);

    // Every line wrapped anew, as after a change of font or width.
    void setWrap(Wrap wrap);
    // Lines separated by LF after the last; into an empty log, as its first line.
    void append(const QString& lines);
    void clear();

    qint64 firstLine() const { return first_; } // the oldest line held
    qint64 lastLine() const { return first_ + qint64(lines_.size()) - 1; }
    qsizetype lineCount() const { return qsizetype(lines_.size()); }
    const QString& text(qint64 line) const { return at(line).text; }
    // Each line with its line end, as a text document counts them.
    qsizetype characterCount() const { return characters_; }
    // Nothing is in the log: not yet, or no more since it was cleared or a person's editing left it
    // one empty line. An empty line appended is something.
    bool isEmpty() const { return empty_; }

    // Rows, numbered as lines are: the first row of the oldest line held, and one past the last row.
    qint64 firstRow() const { return lines_.front().firstRow; }
    qint64 endRow() const { return lines_.back().firstRow + rowsOf(lastLine()); }
    qint64 firstRowOf(qint64 line) const { return at(line).firstRow; }
    int rowsOf(qint64 line) const { return int(at(line).breaks.size()) + 1; }
    // The column a row of a line starts at, and the line holding a row.
    qsizetype rowStart(qint64 line, int row) const;
    qint64 lineAtRow(qint64 row) const;

    LogPosition start() const { return {first_, 0}; }
    LogPosition end() const { return {lastLine(), text(lastLine()).size()}; }
    // The nearest place that the log holds.
    LogPosition clamp(LogPosition position) const;
    // The text between two places, lines joined by LF.
    QString text(LogPosition from, LogPosition to) const;
    // Typing: the text (lines separated by LF) put in at a place; returns the place after it.
    LogPosition insert(LogPosition at, const QString& typed);
    void remove(LogPosition from, LogPosition to);

private:
    struct Line {
        QString text;
        std::vector<qsizetype> breaks;
        qint64 firstRow = 0;
    };
    const Line& at(qint64 line) const { return lines_[std::size_t(line - first_)]; }
    Line& at(qint64 line) { return lines_[std::size_t(line - first_)]; }
    void setText(Line& line, QString text);
    void numberRowsFrom(qint64 line);
    void keepWithinBounds();
    void emptyWhenOneEmptyLine();

    Wrap wrap_;
    std::deque<Line> lines_;
    qint64 first_ = 0;
    qsizetype characters_ = 0;
    bool empty_ = true;
};
