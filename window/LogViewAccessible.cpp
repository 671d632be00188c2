/*
 * Presents the log to assistive tools through Qt's text interface, where a place is one running
 * number, while the log itself works in lines and columns. offsetOf and positionOf convert between
 * the two, and the caret, selection and text range methods go through them. Nothing is cached: the
 * lines, the anchor and the caret are read from the view at each call, and changes go back through
 * its setSelection. The log has at most one selection, so an index other than 0 is ignored.
 */
#include "LogViewAccessible.h"

#include "LogView.h"

#include <algorithm>
#include <climits>

LogViewAccessible::LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText)
{
}

QAccessibleInterface* LogViewAccessible::create(const QString& className, QObject* object)
{
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

LogView* LogViewAccessible::view() const
{
    return static_cast<LogView*>(widget());
}

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is a second base class, so the pointer has to be converted before it
    // becomes a void*; the caller would otherwise use the wrong base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString LogViewAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return view()->toPlainText();
    return QAccessibleWidget::text(kind);
}

QAccessible::State LogViewAccessible::state() const
{
    QAccessible::State shown = QAccessibleWidget::state();
    shown.editable = true;
    shown.multiLine = true;
    shown.selectableText = true;
    return shown;
}

int LogViewAccessible::offsetOf(LogPosition position) const
{
    // With the lines "ab" and "cde", column 2 of the second line is 2 + 1 + 2 = 5. The walk starts
    // at the oldest line, so its cost grows with the lines before the position.
    const LogLines& lines = view()->lines();
    qsizetype offset = 0;
    for (qint64 line = lines.firstLine(); line < position.line; ++line)
        offset += lines.text(line).size() + 1;
    return int(std::min<qsizetype>(offset + position.column, INT_MAX));
}

LogPosition LogViewAccessible::positionOf(int offset) const
{
    const LogLines& lines = view()->lines();
    // With "ab" and "cde", offset 2 is the end of the first line and 3 the start of the second. A
    // negative offset counts as 0; one beyond the text reaches the last line and is clamped there.
    qsizetype left = std::max(0, offset);
    for (qint64 line = lines.firstLine(); line < lines.lastLine(); ++line) {
        if (left <= lines.text(line).size())
            return {line, left};
        left -= lines.text(line).size() + 1;
    }
    return lines.clamp({lines.lastLine(), left});
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = offsetOf(std::min(view()->anchor(), view()->caret()));
    *endOffset = offsetOf(std::max(view()->anchor(), view()->caret()));
}

int LogViewAccessible::selectionCount() const
{
    return view()->anchor() == view()->caret() ? 0 : 1;
}

void LogViewAccessible::addSelection(int startOffset, int endOffset)
{
    // With a single selection to hold, adding one replaces it.
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->setSelection(view()->caret(), view()->caret());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(positionOf(startOffset), positionOf(endOffset));
}

int LogViewAccessible::cursorPosition() const
{
    return offsetOf(view()->caret());
}

void LogViewAccessible::setCursorPosition(int position)
{
    view()->setSelection(positionOf(position), positionOf(position));
}

QString LogViewAccessible::text(int startOffset, int endOffset) const
{
    return view()->lines().text(positionOf(startOffset), positionOf(endOffset));
}

int LogViewAccessible::characterCount() const
{
    return int(std::min<qsizetype>(view()->lines().characterCount() - 1, INT_MAX));
}

QRect LogViewAccessible::characterRect(int) const
{
    return {};
}

int LogViewAccessible::offsetAtPoint(const QPoint&) const
{
    return -1;
}

void LogViewAccessible::scrollToSubstring(int, int)
{
}

QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}
