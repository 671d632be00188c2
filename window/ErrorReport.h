#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The general error report: a message box with the error's text. The program
// goes on afterwards.
void showErrorReport(QWidget* parent, const QString& text);

// Runs a handler so that no exception leaves it: whatever escapes is shown by
// the general error report. Every handler of the window runs under this guard.
// A template, not a std::function: the receive handler runs for every byte that
// arrives, and a captured function would cost an allocation each time.
template <typename Handler> void runGuarded(QWidget* parent, Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        showErrorReport(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorReport(parent, QStringLiteral("Unknown error"));
    }
}
