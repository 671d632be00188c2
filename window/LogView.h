#pragma once

#include <QString>

class QPlainTextEdit;

// The log (Memo1): every received line goes there as it comes, so its view is set up to take many
// lines cheaply, and it keeps only the newest lines within both of its bounds (see Bounds.h).

// Sets up the view: its font, its scroll bar, its line bound, no undo.
void setUpLogView(QPlainTextEdit& view);

// Appends one or more lines (separated by LF) and drops the oldest beyond the log's bounds.
void appendToLog(QPlainTextEdit& view, const QString& lines);
