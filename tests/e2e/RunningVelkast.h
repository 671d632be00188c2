#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace velkast::test {

// Velkast as an operator meets it: a copy of the program in a folder of its
// own, with its settings file beside it, shown on the tests' X server. It is
// driven by real mouse clicks and keys (xdotool) and read off the screen.
class RunningVelkast {
public:
    explicit RunningVelkast(const QByteArray& settings);
    ~RunningVelkast();
    RunningVelkast(const RunningVelkast&) = delete;
    RunningVelkast& operator=(const RunningVelkast&) = delete;

    QString settingsPath() const;
    QByteArray settingsContent() const;

    // A click on the button with this caption ("OPEN", "CLOSE", "OUT1" to "OUT8").
    void click(const QString& caption);
    // A key pressed and released in the window (an xdotool key name, such as "Return" or "KP_Enter").
    void key(const QString& name);

    // The fill of indicator n as the screen shows it.
    QColor indicator(int n) const;
    // Waits until indicator n shows the colour.
    bool waitForIndicator(int n, const QColor& colour,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The log's text, copied out as an operator would: select all, copy.
    QStringList log();
    // Waits until the log holds the line.
    bool waitForLogLine(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The window's image as the screen shows it.
    QImage screenshot() const;

    // Closes the window as a window manager's close button does (WM_DELETE_WINDOW).
    void closeWindow();
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const { return process_.state() == QProcess::Running; }
    int exitCode() const { return process_.exitCode(); }

    // The program's process id, as /proc names it.
    QString pid() const { return QString::number(process_.processId()); }

private:
    QPoint onScreen(QPoint inWindow) const;

    QTemporaryDir folder_;
    QProcess process_;
    QString window_;
    QPoint origin_;
};

// Runs xdotool with the arguments; its standard output, trimmed.
QString xdotool(const QStringList& arguments);

} // namespace velkast::test
