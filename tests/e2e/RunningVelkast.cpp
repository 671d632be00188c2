/*
 * Runs a private copy of the program out of a temporary folder and drives it through xdotool, so
 * that input takes the way through the X server. The constructor copies the executable, writes the
 * settings, starts the process and looks up the window's id and its place on the screen; clicks
 * and pixel reads then add fixed offsets to that place. Results come back from outside, as grabbed
 * pixels, as log text from the clipboard or as the settings file's bytes. Closing and signalling
 * only send a request, so callers wait for the exit before they look at the exit code or the file.
 */
#include "RunningVelkast.h"

#include "EventLoop.h"
#include "OrdinaryUser.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace velkast::test {

namespace {

// Centres of the controls in the window, from the form's layout.
QPoint buttonCentre(const QString& caption)
{
    // Pixels from the window's top left corner. OUT1 to OUT8 stand in two rows of four, 81 apart
    // across and 56 down; a change of the form's layout must be followed here.
    static const QMap<QString, QPoint> centres{
        {"OPEN", {226, 20}},  {"CLOSE", {307, 20}}, {"OUT1", {54, 75}},  {"OUT2", {135, 75}},
        {"OUT3", {216, 75}},  {"OUT4", {297, 75}},  {"OUT5", {54, 131}}, {"OUT6", {135, 131}},
        {"OUT7", {216, 131}}, {"OUT8", {297, 131}}};
    // QMap::value would give (0, 0) for an unknown caption, and the click would land in the
    // window's corner without a word.
    if (!centres.contains(caption))
        throw std::invalid_argument("no button " + caption.toStdString());
    return centres.value(caption);
}

QPoint indicatorCentre(int n)
{
    // Takes n from 1 to 8, four to a row: n = 6 gives column 1, so x = 57 + 80 = 137, and y = 107
    // for the second row.
    const int column = (n - 1) % 4;
    return {57 + 80 * column, n <= 4 ? 51 : 107};
}

const QPoint logCentre{176, 216};

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create the atom if the name is new, so XCB_ATOM_NONE comes back only
    // when the request itself fails.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    // The reply is allocated by xcb and belongs to the caller; free takes a null one too.
    free(reply);
    return result;
}

} // namespace

QString xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // Also false when xdotool could not be started, so a machine without it ends in the same
    // exception.
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        throw std::runtime_error("xdotool did not answer: " + arguments.join(' ').toStdString());
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

RunningVelkast::RunningVelkast(const QByteArray& settings) : RunningVelkast(Setup{settings, false, {}})
{
}

RunningVelkast::RunningVelkast(const Setup& setup)
{
    const QString program = folder_.filePath(QStringLiteral("Velkast"));
    if (!QFile::copy(QStringLiteral(VELKAST_EXECUTABLE), program))
        throw std::runtime_error("cannot copy the program");
    // An empty byte array still makes an empty file; only a missing value leaves the file out. The
    // QFile closes at the end of this block, so its bytes are written before the program starts.
    if (setup.settings) {
        QFile file(settingsPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(*setup.settings) != setup.settings->size())
            throw std::runtime_error("cannot write the settings file");
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QString command = program;
    QStringList arguments;
    if (setup.asOrdinaryUser) {
        // The program's folder is ours and only readable for nobody; nobody gets a home and a
        // runtime folder of its own, which Qt and fontconfig want. The X server takes local clients
        // of any user.
        const auto nobody = [](const QString& path) {
            return ::chown(QFile::encodeName(path).constData(), nobodyId, nobodyId) == 0;
        };
        // A temporary folder is made with mode 0700. These bits come to 0755, so that nobody can
        // enter it and start the program but cannot create files there.
        if (!QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther) ||
            !nobody(home_.path()))
            throw std::runtime_error("cannot prepare the folders for nobody");
        environment = ordinaryUserFiles_.environment(environment);
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
        // setpriv executes the program in its own place, so processId() is the program's own and
        // serves for the window search and for signals.
        command = QStringLiteral("setpriv");
        arguments = OrdinaryUserFiles::setprivArguments(program);
    }
    // Runs after the settings file is written and the folder's mode is set, so the owners and
    // modes it chooses are the ones the program meets.
    if (setup.prepare)
        setup.prepare(folder_.path());
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(command, arguments);
    if (!process_.waitForStarted())
        throw std::runtime_error("Velkast did not start");

    // --sync waits until the window is mapped; bounded by xdotool's own time-out above. --all: both
    // the process and the name, or another Velkast's window would match too.
    window_ = xdotool({"search", "--sync", "--all", "--onlyvisible", "--pid",
                       QString::number(process_.processId()), "--name", "^Velkast$"})
                  .section('\n', 0, 0);
    const QStringList geometry = xdotool({"getwindowgeometry", "--shell", window_}).split('\n');
    // One NAME=value to a line: "X=400" gives 400 once two characters are cut. The position is
    // read only here, so a window moved by other means than moveAside() would be missed by clicks
    // and grabs.
    for (const QString& line : geometry) {
        if (line.startsWith("X="))
            origin_.setX(line.mid(2).toInt());
        else if (line.startsWith("Y="))
            origin_.setY(line.mid(2).toInt());
    }
}

RunningVelkast::~RunningVelkast()
{
    // Ended as a session end would, so that it closes its port and removes its lock file: a lock
    // left by a killed run of the superuser's would hold that pseudo-terminal's name against an
    // ordinary user's later run. A second signal closes an error report that holds up the exit.
    for (int attempt = 0; attempt < 2 && process_.state() != QProcess::NotRunning; ++attempt) {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(5000);
    }
    if (process_.state() != QProcess::NotRunning) {
        // SIGKILL cannot be held up by a message box. The wait after it lets QProcess collect the
        // child before it is destroyed.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString RunningVelkast::settingsPath() const
{
    return folder_.filePath(QStringLiteral("Velkast.ini"));
}

QByteArray RunningVelkast::settingsContent() const
{
    QFile file(settingsPath());
    // A missing file, or a folder in its place, reads as empty bytes just as an empty file does.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QPoint RunningVelkast::onScreen(QPoint inWindow) const
{
    return origin_ + inWindow;
}

void RunningVelkast::click(const QString& caption)
{
    const QPoint at = onScreen(buttonCentre(caption));
    // Returns once xdotool has sent the click, not once the program has handled it; a test waits
    // for a log line or an indicator to see the effect.
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void RunningVelkast::key(const QString& name)
{
    // The key must not go out before the window has the focus, which --sync waits for.
    xdotool({"windowfocus", "--sync", window_});
    xdotool({"key", "--clearmodifiers", "--window", window_, name});
}

QImage RunningVelkast::screenshot() const
{
    // Taken from the screen and not from the window, so another window lying on top would be in
    // the picture.
    return QGuiApplication::primaryScreen()->grabWindow(0, origin_.x(), origin_.y(), 350, 295).toImage();
}

QColor RunningVelkast::indicator(int n) const
{
    const QPoint at = onScreen(indicatorCentre(n));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool RunningVelkast::waitForIndicator(int n, const QColor& colour, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return indicator(n) == colour; }, timeout);
}

QStringList RunningVelkast::log()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without this the wait below would be satisfied at once by the text of an earlier call.
    clipboard->clear();
    // The click puts the focus into the log, where select all and copy must go, and leaves it
    // there for the keys a test sends next.
    const QPoint at = onScreen(logCentre);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    xdotool({"windowfocus", "--sync", window_});
    xdotool({"key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
    QString text;
    waitUntil([&] {
        text = clipboard->text();
        return !text.isEmpty();
    });
    // If no text came before the time-out, the list holds one empty string rather than nothing.
    return text.split('\n');
}

bool RunningVelkast::waitForLogLine(const QString& line, std::chrono::milliseconds timeout)
{
    // Compares whole lines: "OK" is not found in "COMPORT OPEN OK". Each check reads the log anew
    // and so moves the pointer and the focus.
    return waitUntil([&] { return log().contains(line); }, timeout);
}

void RunningVelkast::chooseFirstPort()
{
    const QPoint at = onScreen({95, 22});
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    // Meant for a selector with nothing chosen yet, where Down goes to the first entry.
    xdotool({"key", "--clearmodifiers", "Down", "Return"});
}

void RunningVelkast::moveAside()
{
    // The window is 350 wide, so 400 to the right clears its old place by 50. origin_ moves along,
    // or later clicks would go to where the window was.
    origin_ += QPoint(400, 0);
    xdotool({"windowmove", "--sync", window_, QString::number(origin_.x()), QString::number(origin_.y())});
}

void RunningVelkast::signal(int number)
{
    ::kill(static_cast<pid_t>(process_.processId()), number);
}

bool RunningVelkast::waitForMessageBox(std::chrono::milliseconds timeout)
{
    // The box has the program's name for its title, as the window has; it is the other window.
    QString box;
    const QString pid = QString::number(process_.processId());
    waitUntil(
        [&] {
            QProcess search;
            // Without --sync a search that finds nothing ends at once, so the check can be
            // repeated and can notice the program's end.
            search.start(QStringLiteral("xdotool"),
                         {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Velkast$"});
            search.waitForFinished(10000);
            for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split('\n')) {
                if (!id.trimmed().isEmpty() && id.trimmed() != window_)
                    box = id.trimmed();
            }
            // An ended program stops the wait early; the result is then false, even if a box had
            // been seen before.
            return !box.isEmpty() || process_.state() == QProcess::NotRunning;
        },
        timeout);
    // It holds the program until answered.
    messageBox_ = process_.state() == QProcess::Running ? box : QString();
    return !messageBox_.isEmpty();
}

bool RunningVelkast::answerMessageBox(std::chrono::milliseconds timeout)
{
    if (!waitForMessageBox(timeout))
        return false;
    xdotool({"windowfocus", "--sync", messageBox_});
    xdotool({"key", "--clearmodifiers", "Return"});
    return true;
}

void RunningVelkast::closeWindow()
{
    // The test process's own connection to the X server; it exists only while the tests themselves
    // run on Qt's xcb platform.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_.toUInt();
    message.type = atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is the program.
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    // xcb buffers requests, so without the flush the message might not leave this process.
    xcb_flush(connection);
}

bool RunningVelkast::waitForExit(std::chrono::milliseconds timeout)
{
    return process_.waitForFinished(static_cast<int>(timeout.count()));
}

} // namespace velkast::test
