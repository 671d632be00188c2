/*
 * Shows the rows of lines_ from topRow_ down. A change first updates the lines, then topRow_ and
 * the scroll bar, and last the screen: showNew() compares topRow_ with shownTop_, scrolls the
 * pixels by the difference and updates the strip from unshown_ on, while redrawAll() updates the
 * whole viewport. paintEvent() draws from glyphs kept per row; QTextLayout serves the caret,
 * clicks and selections, and wraps lines too wide for one row. Rows carry the running numbers of
 * LogLines, whereas the scroll bar counts from 0 at the oldest row held.
 */
#include "LogView.h"

#include "LogScrollBar.h"
#include "LogViewAccessible.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Wraps as a text box does, at a word's end where there is one.
QTextOption wrapOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

} // namespace

// lines_ is built before glyphs_, but its constructor only stores the wrap function and does not
// call it.
LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent), lines_([this](const QString& text) { return wrap(text); })
{
    static const bool readable = [] {
        QAccessible::installFactory(&LogViewAccessible::create);
        return true;
    }();
    (void)readable;
    setVerticalScrollBar(new LogScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Comes after the scroll bar is set, because showRange() casts the bar to LogScrollBar.
    takeFont();
}

// Defined here, where QTextLayout is a complete type, as deleting it through its unique_ptr
// requires.
LogView::~LogView() = default;

// The log's text is Latin, for which shaping adds nothing but kerning: both are left out, so that a
// line's glyphs are its characters' own, one after the other.
void LogView::takeFont()
{
    QFont shown = font();
    if (shown.styleStrategy() != QFont::PreferNoShaping || shown.kerning()) {
        shown.setStyleStrategy(QFont::PreferNoShaping);
        shown.setKerning(false);
        setFont(shown); // comes back here through the font's change
        return;
    }
    glyphs_ = std::make_unique<LogGlyphs>(shown);
    rowHeight_ = glyphs_->rowHeight();
    wrapWidth_ = std::max(1, viewport()->width() - 2 * margin);
    forgetLayouts();
    // Calls wrap() for the lines held, so the new glyphs and width must be in place by now.
    lines_.setWrap([this](const QString& text) { return wrap(text); });
    showRange();
    redrawAll();
}

// Most lines fit on one row, which adding up their characters' advances shows without laying them out.
std::vector<qsizetype> LogView::wrap(const QString& text) const
{
    if (const auto width = glyphs_ ? glyphs_->width(text) : std::nullopt; width && *width <= wrapWidth_)
        return {};
    std::vector<qsizetype> breaks;
    QTextLayout layout(text, font());
    layout.setTextOption(wrapOption());
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(wrapWidth_);
        // The first row starts at 0 and is left out, as LogLines expects.
        if (row.textStart() > 0)
            breaks.push_back(row.textStart());
    }
    layout.endLayout();
    return breaks;
}

const QTextLayout& LogView::layoutOf(qint64 line) const
{
    // Only the line number is compared, not the text: whoever changes the text of a line must call
    // forgetLayouts(). Lines appended after others get new numbers and need no such call.
    if (!layout_ || layoutLine_ != line) {
        layout_ = std::make_unique<QTextLayout>(lines_.text(line), font());
        // The same option and width as in wrap(), since callers pick a row here by the numbers
        // that lines_ gives.
        layout_->setTextOption(wrapOption());
        layout_->beginLayout();
        for (QTextLine row = layout_->createLine(); row.isValid(); row = layout_->createLine())
            row.setLineWidth(wrapWidth_);
        layout_->endLayout();
        layoutLine_ = line;
    }
    return *layout_;
}

const LogGlyphs::Row& LogView::rowGlyphs(qint64 line, int row)
{
    // Adds an empty entry only where the row has none yet, so its glyphs are made once until the
    // entry is erased.
    const auto [found, added] = rows_.try_emplace({line, row});
    if (added) {
        const qsizetype from = lines_.rowStart(line, row);
        const qsizetype to =
            row + 1 < lines_.rowsOf(line) ? lines_.rowStart(line, row + 1) : lines_.text(line).size();
        found->second = glyphs_->row(lines_.text(line).mid(from, to - from));
    }
    return found->second;
}

void LogView::forgetLayouts()
{
    layout_.reset();
    layoutLine_ = -1;
    rows_.clear();
}

int LogView::visibleRows() const
{
    // Counts whole rows below the top margin: a height of 410 with rows of 16 gives 406 / 16 = 25,
    // and the part of a row left at the bottom is not counted.
    return std::max(1, (viewport()->height() - margin) / rowHeight_);
}

qint64 LogView::bottomTop() const
{
    // With rows 100 to 299 held and 25 visible, this is 275. A log that fits the view whole gives
    // its first row, so such a view counts as following.
    return std::max(lines_.firstRow(), lines_.endRow() - visibleRows());
}

bool LogView::isFollowing() const
{
    return topRow_ >= bottomTop();
}

// Nothing is drawn for a window that nobody sees; it is drawn whole when it shows again.
bool LogView::onScreen() const
{
    const QWindow* shownIn = window()->windowHandle();
    return isVisible() && shownIn && shownIn->isExposed() && !window()->isMinimized();
}

void LogView::showRange()
{
    // The bar's signals are blocked in show(), so scrollContentsBy() is not called back; the
    // caller has set topRow_ and draws the change itself.
    static_cast<LogScrollBar*>(verticalScrollBar())
        ->show(int(bottomTop() - lines_.firstRow()), visibleRows(), int(topRow_ - lines_.firstRow()));
}

void LogView::appendLines(const QString& lines)
{
    // Asked before the lines are added, because they move the bottom away from the top row shown.
    const bool following = isFollowing();
    const bool wasEmpty = lines_.isEmpty();
    if (wasEmpty)
        forgetLayouts(); // its one empty line gets the text
    const qint64 firstNew = wasEmpty ? lines_.firstRow() : lines_.endRow();
    const qsizetype offset = QAccessible::isActive() ? lines_.characterCount() : 0;
    lines_.append(lines);
    // The oldest lines may have gone, and the ends of the selection with them.
    anchor_ = lines_.clamp(anchor_);
    caret_ = lines_.clamp(caret_);
    topRow_ = following ? bottomTop() : std::max(topRow_, lines_.firstRow());
    showRange();
    // Earlier rows may still wait to be drawn, so the lower number is kept.
    unshown_ = unshown_ < 0 ? firstNew : std::min(unshown_, firstNew);
    if (onScreen())
        showNew();
    else
        redrawAll();
    emit textChanged();
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent inserted(this, int(std::min<qsizetype>(offset, INT_MAX)), lines);
        QAccessible::updateAccessibility(&inserted);
    }
}

void LogView::showNew()
{
    const qint64 moved = topRow_ - shownTop_;
    const int width = viewport()->width();
    // Nothing is worth scrolling after a move of a whole view or more. At the first row held, a
    // scroll could leave the foot of a dropped row in the top margin.
    if (moved != 0 && (std::abs(moved) >= visibleRows() || topRow_ <= lines_.firstRow())) {
        redrawAll();
        return;
    }
    // Going from top row 10 to 13 with rows of 16 moves the pixels up by 48; Qt itself updates the
    // strip this uncovers.
    if (moved != 0)
        viewport()->scroll(0, -int(moved) * rowHeight_);
    // One row more than the visible ones, for the row cut off at the bottom. New rows further down
    // need no drawing, as they show only after a scroll.
    if (unshown_ >= 0 && unshown_ < topRow_ + visibleRows() + 1) {
        const int from = std::max(0, yOf(std::max(unshown_, topRow_ - 1)));
        viewport()->update(0, from, width, viewport()->height() - from);
    }
    shownTop_ = topRow_;
    unshown_ = -1;
}

void LogView::redrawAll()
{
    viewport()->update();
    shownTop_ = topRow_;
    unshown_ = -1;
}

void LogView::redraw(const QRect& area)
{
    // The area is given for the current top row, so pixels that still stand for an older one are
    // moved first.
    if (shownTop_ != topRow_ || unshown_ >= 0)
        showNew();
    viewport()->update(area);
}

void LogView::clear()
{
    lines_.clear();
    // After the lines are cleared, since the numbering has gone on and the old places mean nothing
    // now.
    anchor_ = caret_ = lines_.start();
    topRow_ = lines_.firstRow();
    forgetLayouts();
    showRange();
    redrawAll();
    emit textChanged();
}

void LogView::scrollTo(qint64 top)
{
    // Only the bar is set here: when its value changes, scrollContentsBy() takes over topRow_ and
    // draws. The bar's range must therefore be up to date already.
    verticalScrollBar()->setValue(int(std::clamp(top, lines_.firstRow(), bottomTop()) - lines_.firstRow()));
}

void LogView::scrollContentsBy(int, int)
{
    // The bar's value says where the view is, so the distances passed in are not needed.
    topRow_ = lines_.firstRow() + verticalScrollBar()->value();
    showNew();
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool following = isFollowing();
    // Wrapping depends on the width alone; a new height leaves the rows as they are.
    if (std::max(1, viewport()->width() - 2 * margin) != int(wrapWidth_))
        takeFont();
    if (following)
        topRow_ = bottomTop();
    // Wrapping anew may have left fewer rows than the old top row's number.
    topRow_ = std::clamp(topRow_, lines_.firstRow(), bottomTop());
    showRange();
    redrawAll();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        takeFont();
}

void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == caretBlink_.timerId())
        blinkCaret();
    else
        QAbstractScrollArea::timerEvent(event);
}

int LogView::rowOf(LogPosition position) const
{
    int row = 0;
    // A column at which the line wraps belongs to the row it starts: with a break at 10, column 9
    // is on row 0 and column 10 on row 1.
    while (row + 1 < lines_.rowsOf(position.line) &&
           lines_.rowStart(position.line, row + 1) <= position.column)
        ++row;
    return row;
}

qreal LogView::xOf(LogPosition position) const
{
    return xAt(position.line, rowOf(position), position.column);
}

qreal LogView::xAt(qint64 line, int row, qsizetype column) const
{
    // The column counts from the start of the whole line, not of the row.
    return margin + layoutOf(line).lineAt(row).cursorToX(int(column));
}

QRect LogView::caretRect() const
{
    const qint64 row = lines_.firstRowOf(caret_.line) + rowOf(caret_);
    return QRect(int(xOf(caret_)), yOf(row), 1, rowHeight_);
}

LogPosition LogView::positionAt(QPoint point) const
{
    // Rounds down, so that a point above the text reaches the row above: y = -10 with rows of 16
    // gives -14 / 16, hence -1, where integer division would give 0.
    const qint64 row = std::clamp(topRow_ + qint64(std::floor(qreal(point.y() - margin) / rowHeight_)),
                                  lines_.firstRow(), lines_.endRow() - 1);
    const qint64 line = lines_.lineAtRow(row);
    const int rowInLine = int(row - lines_.firstRowOf(line));
    const QTextLine shown = layoutOf(line).lineAt(rowInLine);
    qsizetype column = shown.xToCursor(point.x() - margin);
    // A click past a wrapped row's end stays on that row.
    if (rowInLine + 1 < lines_.rowsOf(line))
        column = std::min(column, lines_.rowStart(line, rowInLine + 1) - 1);
    return {line, std::max(column, lines_.rowStart(line, rowInLine))};
}

void LogView::ensureCaretVisible()
{
    const qint64 row = lines_.firstRowOf(caret_.line) + rowOf(caret_);
    // Scrolls no further than needed: with 25 rows visible from row 100, a caret on row 130 makes
    // 106 the top row.
    if (row < topRow_)
        scrollTo(row);
    else if (row >= topRow_ + visibleRows())
        scrollTo(row - visibleRows() + 1);
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    // Scrolled, the row above the top one shows its foot in the margin, as the pixels moved there do.
    const qint64 firstRow =
        std::max(lines_.firstRow(), topRow_ + qint64(std::floor(qreal(area.top() - margin) / rowHeight_)));
    // The last row touched is included: a bottom of 403 with rows of 16 gives 399 / 16 = 24, and
    // one more makes it the end.
    const qint64 endRow = std::min(lines_.endRow(), topRow_ + (area.bottom() - margin) / rowHeight_ + 1);
    // The caret may stand before the anchor, so the two are put in order.
    const LogPosition from = std::min(anchor_, caret_);
    const LogPosition to = std::max(anchor_, caret_);
    const QPalette& colours = palette();
    const QColor text = colours.color(QPalette::Text);
    painter.setPen(text);
    for (qint64 row = firstRow; row < endRow; ++row) {
        const qint64 line = lines_.lineAtRow(row);
        const int rowInLine = int(row - lines_.firstRowOf(line));
        const QPoint at(margin, yOf(row));
        glyphs_->draw(painter, at, rowGlyphs(line, rowInLine));
        if (from == to)
            continue;

        // The selected part of the row, drawn again over its highlight.
        const qsizetype rowStart = lines_.rowStart(line, rowInLine);
        const bool lastRow = rowInLine + 1 == lines_.rowsOf(line);
        const qsizetype rowEnd = lastRow ? lines_.text(line).size() : lines_.rowStart(line, rowInLine + 1);
        const LogPosition selectedFrom = std::max(from, LogPosition{line, rowStart});
        const LogPosition selectedTo = std::min(to, LogPosition{line, rowEnd});
        if (selectedTo < selectedFrom || (selectedFrom == selectedTo && to.line <= line))
            continue;
        const qreal left = xAt(line, rowInLine, selectedFrom.column);
        // A selection that goes on past the line's end takes the line end along, a space wide.
        const qreal lineEnd =
            lastRow && to.line > line ? QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')) : 0;
        // Takes the row as given, because rowOf() would put the end column of a wrapped row on the
        // next one.
        const QRectF band(left, at.y(), xAt(line, rowInLine, selectedTo.column) + lineEnd - left, rowHeight_);
        painter.fillRect(band, colours.brush(QPalette::Highlight));
        painter.save();
        // Keeps the second drawing to the selected glyphs; restore() then brings back the clip and
        // the pen for the next row.
        painter.setClipRect(band);
        painter.setPen(colours.color(QPalette::HighlightedText));
        glyphs_->draw(painter, at, rowGlyphs(line, rowInLine));
        painter.restore();
    }
    if (caretShown_ && hasFocus()) {
        const QRect caret = caretRect();
        if (caret.intersects(area))
            painter.fillRect(caret, text);
    }
    // Glyphs are kept for the rows on screen only.
    const qint64 topLine = lines_.lineAtRow(topRow_ - 1);
    const qint64 bottomLine = lines_.lineAtRow(topRow_ + visibleRows());
    // Goes by line, not by row: a wrapped line partly on screen keeps the glyphs made for its
    // other rows.
    std::erase_if(rows_, [&](const auto& entry) {
        return entry.first.first < topLine || entry.first.first > bottomLine;
    });
}
