#pragma once

#include "LogGlyphs.h"
#include "LogLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include <map>
#include <memory>
#include <utility>

class QMenu;
class QTextLayout;

// The log (Memo1): each command sent, each status line and each received line, one line each, within
// both bounds of Bounds.h; a person may select, copy and type in it as in a text box.
//
// Written for a log's job rather than on a text document: lines only arrive at the bottom, a line is
// wrapped once when it comes, and new lines scroll the pixels already on screen and draw only their
// own strip, in the one paint that Qt makes of every change before it gets to paint. A text document
// laid out and drew its neighbours again for each line. The view follows the newest line while it
// shows the bottom, and stays put while the reader has scrolled up.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // One or more lines (separated by LF) at the end; the oldest go beyond the log's bounds.
    void appendLines(const QString& lines);
    void clear();
    const LogLines& lines() const { return lines_; }
    QString toPlainText() const { return lines_.text(lines_.start(), lines_.end()); }

    // The selection runs from its anchor to the caret; it is empty when the two are at one place.
    LogPosition caret() const { return caret_; }
    LogPosition anchor() const { return anchor_; }
    void setSelection(LogPosition anchor, LogPosition caret);
    QString selectedText() const { return lines_.text(anchor_, caret_); }
    void selectAll();
    void copy() const;
    void cut();
    void paste();
    void deleteSelection();
    // Cut, Copy, Paste, Delete and Select All, as a text box's context menu has them.
    QMenu* createStandardContextMenu();

    // The view shows the log's newest line and goes on showing it as lines come.
    bool isFollowing() const;

signals:
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Where text goes on the viewport.
    static constexpr int margin = 4;
    std::vector<qsizetype> wrap(const QString& text) const;
    void takeFont();
    int visibleRows() const;
    qint64 bottomTop() const; // the top row that shows the last row at the bottom
    int yOf(qint64 row) const { return margin + int(row - topRow_) * rowHeight_; }
    bool onScreen() const;
    void showRange();
    void scrollTo(qint64 top);
    // What the screen does not show yet: the view scrolled to its top row, the new rows drawn.
    void showNew();
    void redrawAll();
    void redraw(const QRect& area);

    // One line laid out (for the caret, a selection, a click), kept for the next question about it.
    const QTextLayout& layoutOf(qint64 line) const;
    const LogGlyphs::Row& rowGlyphs(qint64 line, int row);
    void forgetLayouts();
    int rowOf(LogPosition position) const; // the row of its line that shows a place
    qreal xOf(LogPosition position) const;
    qreal xAt(qint64 line, int row, qsizetype column) const; // on that row of the line
    LogPosition positionAt(QPoint point) const;
    QRect caretRect() const;
    void ensureCaretVisible();

    // What a person does.
    LogPosition moved(int key, bool byWord) const;
    LogPosition byRows(qint64 rows) const;
    void insertText(const QString& typed);
    void edited();
    void showCaret(bool shown);
    void blinkCaret();
    void offerSelection() const; // to the X11 primary selection

    LogLines lines_;
    LogPosition anchor_, caret_;
    qreal caretX_ = -1;      // the x kept while the caret goes up and down; -1: the caret's own
    qint64 topRow_ = 0;      // the row at the top of the viewport
    qint64 shownTop_ = 0;    // the top row of the pixels on screen
    qint64 unshown_ = -1;    // the first row not drawn yet; -1: none
    bool selecting_ = false; // the left mouse button is held from a click in the view
    bool caretShown_ = false;
    QBasicTimer caretBlink_;
    int rowHeight_ = 1;
    qreal wrapWidth_ = 1;
    std::unique_ptr<LogGlyphs> glyphs_;
    mutable std::unique_ptr<QTextLayout> layout_;
    mutable qint64 layoutLine_ = -1;
    std::map<std::pair<qint64, int>, LogGlyphs::Row> rows_; // the glyphs of the rows on screen
};
