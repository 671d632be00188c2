#pragma once

#include <QString>

#include <exception>
#include <functional>

class QWidget;

// The general error report: a message box with the error's text. The program
// goes on afterwards.
void showErrorReport(QWidget* parent, const QString& text);

// Runs a handler so that no exception leaves it: whatever escapes is shown by
// the general error report. Every handler of the window runs under this guard.
void runGuarded(QWidget* parent, const std::function<void()>& handler);
