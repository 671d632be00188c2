#include "LogView.h"

#include "Bounds.h"
#include "LogScrollBar.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using velkast::protocol::maxLogCharacters;
using velkast::protocol::maxLogLines;

namespace {

// The view keeps the line bound itself. That alone does not bound a log of long lines: any line may
// be as long as the line bound.
void keepWithinCharacterBound(QTextDocument& document)
{
    const qsizetype excess = document.characterCount() - qsizetype(maxLogCharacters);
    if (excess <= 0)
        return;
    QTextBlock firstKept = document.firstBlock();
    for (qsizetype dropped = 0; dropped < excess && firstKept != document.lastBlock();
         firstKept = firstKept.next())
        dropped += firstKept.length();
    QTextCursor cursor(&document);
    cursor.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

void setUpLogView(QPlainTextEdit& view)
{
    // Every received line is laid out and drawn as it comes. The log's text is Latin, for which
    // shaping adds nothing but kerning, so it is left out and each line costs less to lay out.
    QFont font = view.font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    view.setFont(font);
    view.setVerticalScrollBar(new LogScrollBar(&view));
    view.setMaximumBlockCount(int(maxLogLines));
    view.document()->setUndoRedoEnabled(false);
}

void appendToLog(QPlainTextEdit& view, const QString& lines)
{
    view.appendPlainText(lines);
    keepWithinCharacterBound(*view.document());
}
