#pragma once

#include "OrdinaryUser.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>

namespace velkast::test {

// Velkast as an operator meets it: a copy of the program in a folder of its
// own, with its settings file beside it, shown on the tests' X server. It is
// driven by real mouse clicks and keys (xdotool) and read off the screen.
class RunningVelkast {
public:
    // What there is beside the program when it starts.
    struct Setup {
        std::optional<QByteArray> settings; // none: no settings file
        bool asOrdinaryUser = false;        // run as nobody (uid and gid 65534) rather than as we are
        std::function<void(const QString& folder)> prepare; // modes and owners, just before the start
    };

    explicit RunningVelkast(const QByteArray& settings);
    explicit RunningVelkast(const Setup& setup);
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

    // Chooses the first port in the selector, with the keyboard in its drop-down list.
    void chooseFirstPort();

    // Moves the window out of the way of a second program's window, which would come up on top of it.
    void moveAside();

    // Closes the window as a window manager's close button does (WM_DELETE_WINDOW).
    void closeWindow();
    void signal(int number);

    // Waits for a message box of the program: a second window with the program's name while the
    // program still runs. Its text cannot be read from outside on X11; the window tests read it in
    // process.
    bool waitForMessageBox(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a message box and answers it with Return; false when none came.
    bool answerMessageBox(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const { return process_.state() == QProcess::Running; }
    int exitCode() const { return process_.exitCode(); }
    bool exitedNormally() const { return process_.exitStatus() == QProcess::NormalExit; }

    // The program's process id, as /proc names it.
    QString pid() const { return QString::number(process_.processId()); }

private:
    QPoint onScreen(QPoint inWindow) const;

    QTemporaryDir folder_;
    QTemporaryDir home_;                  // for a program run as another user
    OrdinaryUserFiles ordinaryUserFiles_; // what that user must read of ours
    QProcess process_;
    QString window_;
    QString messageBox_;
    QPoint origin_;
};

// Runs xdotool with the arguments; its standard output, trimmed.
QString xdotool(const QStringList& arguments);

} // namespace velkast::test
