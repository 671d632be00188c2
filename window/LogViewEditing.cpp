// What a person does with the log: the caret and the selection by keyboard and mouse, the clipboard,
// the context menu and typing.
#include "LogView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

namespace {

bool isWordCharacter(QChar character)
{
    return character.isLetterOrNumber() || character == QLatin1Char('_');
}

// Pasted text ends its lines in any of the usual ways; the log's lines are separated by LF.
QString withLineFeeds(QString text)
{
    // The pairs go first: replacing CR alone first would turn each CR LF into two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// Every move of the caret or the selection that leaves the text alone comes through here. It
// neither scrolls to the caret nor offers the selection to the clipboard; callers that want either
// do it afterwards.
void LogView::setSelection(LogPosition anchor, LogPosition caret)
{
    anchor_ = lines_.clamp(anchor);
    caret_ = lines_.clamp(caret);
    // Forgets the x that vertical moves keep; keyPressEvent puts it back after such a move.
    caretX_ = -1;
    showCaret(true);
    redrawAll();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent selected(this, 0, 0);
        QAccessible::updateAccessibility(&selected);
    }
}

void LogView::selectAll()
{
    setSelection(lines_.start(), lines_.end());
    offerSelection();
}

void LogView::copy() const
{
    // Without a selection the clipboard keeps what it has.
    if (anchor_ != caret_)
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::cut()
{
    // Copying comes first, since the deletion collapses the selection.
    copy();
    deleteSelection();
}

void LogView::paste()
{
    insertText(withLineFeeds(QGuiApplication::clipboard()->text()));
}

void LogView::deleteSelection()
{
    if (anchor_ == caret_)
        return;
    // The start is taken before the removal, while both ends still describe the old text; it is
    // where the caret belongs afterwards.
    const LogPosition from = std::min(anchor_, caret_);
    lines_.remove(anchor_, caret_);
    anchor_ = caret_ = lines_.clamp(from);
    edited();
}

void LogView::insertText(const QString& typed)
{
    // The selection is removed here and not by deleteSelection, so that replacing text runs
    // edited, and emits textChanged, once and not twice.
    if (anchor_ != caret_) {
        const LogPosition from = std::min(anchor_, caret_);
        lines_.remove(anchor_, caret_);
        caret_ = from;
    }
    caret_ = lines_.insert(caret_, typed);
    anchor_ = caret_;
    edited();
}

// Typing may change any line, and which lines later ones are: every layout is made again.
void LogView::edited()
{
    anchor_ = lines_.clamp(anchor_);
    caret_ = lines_.clamp(caret_);
    caretX_ = -1;
    forgetLayouts();
    // A removal may leave fewer rows than the view was scrolled past, so the top row is brought
    // back into range before the caret is made visible. The signal comes last, when caret and view
    // agree with the text.
    topRow_ = std::clamp(topRow_, lines_.firstRow(), bottomTop());
    showRange();
    ensureCaretVisible();
    showCaret(true);
    redrawAll();
    emit textChanged();
}

QMenu* LogView::createStandardContextMenu()
{
    // The entries are enabled for the selection and the clipboard as they are now; a menu is meant
    // to be made afresh for each showing.
    auto* menu = new QMenu(this);
    const bool selected = anchor_ != caret_;
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto what) {
        QAction* action = menu->addAction(text, this, what);
        action->setShortcut(key);
        action->setEnabled(enabled);
        action->setObjectName(text);
    };
    add(tr("Cu&t"), QKeySequence::Cut, selected, [this] { cut(); });
    add(tr("&Copy"), QKeySequence::Copy, selected, [this] { copy(); });
    add(tr("&Paste"), QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { paste(); });
    add(tr("Delete"), QKeySequence::Delete, selected, [this] { deleteSelection(); });
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, lines_.start() != lines_.end(), [this] { selectAll(); });
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    // popup returns at once, so the menu has to delete itself on closing; otherwise each one would
    // stay a child of the log.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

LogPosition LogView::byRows(qint64 rows) const
{
    // Rows are counted through the whole log: if the caret's line starts at row 40 and the caret
    // is in its second row, one row up is 40 + 1 - 1 = 40, the first row of the same line. endRow
    // is one past the last row.
    const qint64 row = std::clamp(lines_.firstRowOf(caret_.line) + rowOf(caret_) + rows, lines_.firstRow(),
                                  lines_.endRow() - 1);
    const qreal x = caretX_ >= 0 ? caretX_ : xOf(caret_);
    return positionAt(QPoint(int(x), yOf(row)));
}

// Works out where a key would take the caret without moving it, so Backspace and Delete can use it
// to find the character to remove.
LogPosition LogView::moved(int key, bool byWord) const
{
    const QString& text = lines_.text(caret_.line);
    LogPosition to = caret_;
    switch (key) {
    case Qt::Key_Left:
        // The largest column is clamped to the length of the line before, which gives its end.
        if (to.column == 0)
            return lines_.clamp({to.line - 1, std::numeric_limits<qsizetype>::max()});
        --to.column;
        // Stops where a word begins: in "ab cd" from column 5 it passes 4 and stops at 3, then
        // goes on to 0.
        while (byWord && to.column > 0 &&
               !(isWordCharacter(text[to.column]) && !isWordCharacter(text[to.column - 1])))
            --to.column;
        return to;
    case Qt::Key_Right:
        if (to.column == text.size())
            return to.line == lines_.lastLine() ? to : LogPosition{to.line + 1, 0};
        ++to.column;
        // The same stop, going right: in "ab cd" from column 0 it reaches 3, then the end of the
        // line at 5.
        while (byWord && to.column < text.size() &&
               !(isWordCharacter(text[to.column]) && !isWordCharacter(text[to.column - 1])))
            ++to.column;
        return to;
    case Qt::Key_Up:
        return byRows(-1);
    case Qt::Key_Down:
        return byRows(1);
    case Qt::Key_PageUp:
        return byRows(-visibleRows());
    case Qt::Key_PageDown:
        return byRows(visibleRows());
    case Qt::Key_Home: {
        if (byWord)
            return lines_.start();
        return {to.line, lines_.rowStart(to.line, rowOf(to))};
    }
    case Qt::Key_End: {
        if (byWord)
            return lines_.end();
        // If the next row starts at column 81, End goes to 80; column 81 would already put the
        // caret on the next row.
        const int row = rowOf(to);
        // The end of a wrapped row is before the space it broke at.
        return {to.line,
                row + 1 < lines_.rowsOf(to.line) ? lines_.rowStart(to.line, row + 1) - 1 : text.size()};
    }
    default:
        return to;
    }
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy ||
        (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event->key() == Qt::Key_Backspace) {
        // With no selection, the character before the caret is selected and then deleted. At
        // column 0 that is the line end, so the two lines join.
        if (anchor_ == caret_)
            anchor_ = moved(Qt::Key_Left, false);
        deleteSelection();
    } else if (event->key() == Qt::Key_Delete && !(event->modifiers() & Qt::ShiftModifier)) {
        // At the end of the log moved returns the caret itself, so nothing is selected and nothing
        // deleted.
        if (anchor_ == caret_)
            anchor_ = moved(Qt::Key_Right, false);
        deleteSelection();
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertText(QStringLiteral("\n"));
    } else if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Up ||
               event->key() == Qt::Key_Down || event->key() == Qt::Key_PageUp ||
               event->key() == Qt::Key_PageDown || event->key() == Qt::Key_Home ||
               event->key() == Qt::Key_End) {
        const bool vertical = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                              event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
        // The first vertical move notes the caret's x and the following ones reuse it, so passing
        // through a short line does not lose the column. It must be set before moved, which reads
        // it.
        if (vertical && caretX_ < 0)
            caretX_ = xOf(caret_);
        const qreal keptX = vertical ? caretX_ : -1;
        const LogPosition to = moved(event->key(), event->modifiers() & Qt::ControlModifier);
        setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : to, to);
        // setSelection has just cleared it.
        caretX_ = keptX;
        ensureCaretVisible();
        if (event->modifiers() & Qt::ShiftModifier)
            offerSelection();
    } else if (!event->text().isEmpty() && event->text().front().isPrint() &&
               !(event->modifiers() & Qt::ControlModifier)) {
        insertText(event->text());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text enters the log; text still being composed does not.
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return caretRect();
    case Qt::ImSurroundingText:
        return lines_.text(caret_.line);
    case Qt::ImCursorPosition:
        return int(caret_.column);
    case Qt::ImAnchorPosition:
        // The surrounding text is the caret's line alone, so an anchor in another line has no
        // column in it and is reported at the caret.
        return anchor_.line == caret_.line ? int(anchor_.column) : int(caret_.column);
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    const LogPosition at = positionAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        selecting_ = true;
        setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        // Collapses the selection first, so the text goes in at the pointer and replaces nothing.
        setSelection(at, at);
        insertText(withLineFeeds(QGuiApplication::clipboard()->text(QClipboard::Selection)));
    }
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    // Only a drag that began with a left press in the log selects.
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging above or below the view scrolls it a row each move.
    const QPoint at = event->position().toPoint();
    if (at.y() < 0)
        scrollTo(topRow_ - 1);
    else if (at.y() > viewport()->height())
        scrollTo(topRow_ + 1);
    // The position is looked up after the scrolling, so it belongs to the rows now in view.
    setSelection(anchor_, positionAt(at));
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        // Offered once at the end of the drag, not at each move.
        offerSelection();
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const LogPosition at = positionAt(event->position().toPoint());
    const QString& text = lines_.text(at.line);
    qsizetype from = at.column, to = at.column;
    // In "COMPORT OPEN OK" a double click at column 10 selects 8 to 12, "OPEN". Between two
    // characters that belong to no word the selection is empty.
    while (from > 0 && isWordCharacter(text[from - 1]))
        --from;
    while (to < text.size() && isWordCharacter(text[to]))
        ++to;
    setSelection({at.line, from}, {at.line, to});
    // The second press of a double click does not set selecting_, so the release will not offer
    // the selection.
    offerSelection();
}

void LogView::offerSelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // An empty selection leaves the earlier offer in place.
    if (clipboard->supportsSelection() && anchor_ != caret_)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    showCaret(true);
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // showCaret does nothing without the focus, so the blinking is stopped and the caret hidden
    // here.
    caretBlink_.stop();
    caretShown_ = false;
    redraw(caretRect());
}

// The caret blinks while the log has the focus, and shows at once where it went.
void LogView::showCaret(bool shown)
{
    if (!hasFocus())
        return;
    redraw(caretRect().adjusted(-1, 0, 1, 0));
    caretShown_ = shown;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Starting the timer again at each move gives the caret a full half period in view: 500 ms for
    // a flash time of 1000. A flash time of 0 or less starts no blinking.
    if (flash > 0)
        caretBlink_.start(flash / 2, this);
    redraw(caretRect().adjusted(-1, 0, 1, 0));
}

void LogView::blinkCaret()
{
    caretShown_ = !caretShown_;
    // Redraws just the caret's strip, one pixel wider on each side, and not the text around it.
    redraw(caretRect().adjusted(-1, 0, 1, 0));
}
