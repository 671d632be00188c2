// Start-up and memory once shown: the real Velkast against the bare window, on a private X server,
// runs alternating. Start-up is from the spawn to the X server mapping the process's window; the
// window is created after the port scan, so the scan is inside.
#include "Figure.h"
#include "PseudoTerminal.h"
#include "Resident.h"
#include "XServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

using namespace velkast;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// One run's result: the time from just before the spawn to the window's map event, and the memory
// read half a second after that.
struct Sample {
    double startMs;
    double residentMB;
};

// A connection to the X server that watches for windows being mapped and tells by their
// _NET_WM_PID property which process they belong to. One connection serves all runs, so runOnce
// empties its event queue before each start.
class Display {
public:
    explicit Display(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr))
    {
        // xcb_connect gives a connection object even when it fails, so the error has to be asked
        // for here.
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + name);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Map notifications of every top-level window.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // The server handles a connection's requests in order, so the atom's reply awaited below
        // also means that this mask is in force before any program starts.
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name_[] = "_NET_WM_PID";
        // The 0 has the atom created if no client has used the name yet; the length leaves out the
        // terminating null.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name_ - 1, name_), nullptr);
        if (!reply)
            throw std::runtime_error("no _NET_WM_PID atom");
        pidAtom_ = reply->atom;
        free(reply);
        xcb_flush(connection_);
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Waits until a window of the process is mapped; the time it was seen, or nothing on time-out.
    bool waitForMap(pid_t pid, Clock::time_point& mappedAt)
    {
        const Clock::time_point deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            // Empties the queue before sleeping in poll: events that xcb has already read, for
            // instance while pidOf waited for its reply, no longer make the socket readable.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // Taken before pidOf, whose round trip to the server would otherwise count as
                // start-up time.
                const Clock::time_point seen = Clock::now();
                // The top bit only marks events sent by another client, so it is masked off before
                // comparing.
                const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                free(event);
                // A window without the property gives -1 and one of another process gives its pid;
                // both are passed over and the wait goes on.
                if (mapped && pidOf(window) == pid) {
                    mappedAt = seen;
                    return true;
                }
            }
            // Wakes as soon as the server sends something, and otherwise after 100 ms so that the
            // deadline is looked at again.
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&readable, 1, 100);
        }
        return false;
    }

    // Drops what earlier runs left in the queue, so that the next waitForMap does not spend
    // measured time on old windows.
    void discardEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            free(event);
    }

private:
    // Asks for a single 32-bit item and waits for the reply. A window already gone gives no reply,
    // and a missing property or one of another type gives an empty value; either way the result is
    // -1, which matches no child.
    pid_t pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0;
};

// Starts the program, waits for its window, reads its memory, then ends and reaps it, so that no
// two measured programs run at once. Throws if it cannot be started or shows no window within the
// wait.
Sample runOnce(Display& display, const std::string& program, const std::vector<std::string>& environment,
               const char* option = nullptr)
{
    // These pointers lead into the caller's strings, which must stay unchanged until the spawn.
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string path = program;
    std::string argument = option ? option : "";
    // Without an option the second entry is null and ends the list there, so the program gets no
    // argument rather than an empty one.
    char* argv[] = {path.data(), option ? argument.data() : nullptr, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's standard output is dropped so that it cannot mix with the figures; its
    // standard error still shows.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    display.discardEvents();
    pid_t pid = -1;
    // The clock starts after all preparation, so only the spawn and the program's own start-up are
    // inside.
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);

    Clock::time_point mapped;
    const bool shown = display.waitForMap(pid, mapped);
    double resident = -1;
    if (shown) {
        // Let the first paint and whatever follows it settle before reading the memory.
        ::usleep(500000);
        // Has to come before the SIGTERM below, as the numbers in /proc go with the process.
        resident = bench::residentMB(std::to_string(pid));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Checked only after the child has been ended and reaped, so that a program without a window
    // is not left running.
    if (!shown)
        throw std::runtime_error(program + " showed no window");
    return {std::chrono::duration<double, std::milli>(mapped - start).count(), resident};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For an odd count both indexes are the same: 9 values give index 4 twice. For 10 they are 4
    // and 5, and the result is their mean. There must be at least one value.
    return (values[(n - 1) / 2] + values[n / 2]) / 2;
}

void copyExecutable(const QString& from, const QString& to)
{
    // QFile::copy does not overwrite, so an existing target counts as a failure. The permissions
    // carry the right to execute.
    if (!QFile::copy(from, to) || !QFile::setPermissions(to, QFile::permissions(from)))
        throw std::runtime_error("cannot copy " + from.toStdString());
}

} // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    // Diagnosis: "--only-module-port" gives every other port an empty device, so the scan probes one port
    // only.
    const bool onlyModulePort = argc > 2 && std::strcmp(argv[2], "--only-module-port") == 0;
    try {
        // Declared before the display so that it is destroyed after it: the connection closes
        // while the server still runs.
        test::XServer server;
        Display display(server.display().toStdString());

        // Both programs from one folder; Velkast with its settings file beside it, naming the
        // module's port (a pseudo-terminal) and remembering it, as on an operator's machine.
        QTemporaryDir folder;
        // Has to live until the last run, since both settings files name its device.
        test::PseudoTerminal module;
        const QString velkast = folder.filePath(QStringLiteral("Velkast"));
        const QString bare = folder.filePath(QStringLiteral("bare-window"));
        copyExecutable(QStringLiteral(VELKAST_EXECUTABLE), velkast);
        copyExecutable(QStringLiteral(BARE_WINDOW_EXECUTABLE), bare);
        QFile settings(folder.filePath(QStringLiteral("Velkast.ini")));
        QByteArray text = "[Devices]\nCOM3=" + QByteArray::fromStdString(module.devicePath()) + "\n";
        // Adds nothing unless the option was given; then COM1 to COM32 get empty entries, except
        // COM3, which keeps the pseudo-terminal.
        for (int n = 1; onlyModulePort && n <= 32; ++n) {
            if (n != 3)
                text += "COM" + QByteArray::number(n) + "=\n";
        }
        text += "[Comport]\nComName=COM3\n";
        // A short write counts as a failure too, since a cut-off file would change what is
        // measured.
        if (!settings.open(QIODevice::WriteOnly) || settings.write(text) != text.size())
            throw std::runtime_error("cannot write the settings file");
        // Closing writes out what QFile still buffers, before any program reads the file.
        settings.close();

        // A copy whose settings file is 10 MB: ten million blank lines before the same sections.
        QTemporaryDir largeFolder;
        const QString velkastLarge = largeFolder.filePath(QStringLiteral("Velkast"));
        copyExecutable(QStringLiteral(VELKAST_EXECUTABLE), velkastLarge);
        QFile largeSettings(largeFolder.filePath(QStringLiteral("Velkast.ini")));
        const QByteArray largeText = QByteArray(10'000'000, '\n') + text;
        if (!largeSettings.open(QIODevice::WriteOnly) || largeSettings.write(largeText) != largeText.size())
            throw std::runtime_error("cannot write the large settings file");
        largeSettings.close();

        // The caller's environment without its own display and platform settings. They are taken
        // out before the new ones are added because, with a name given twice, it is not certain
        // which one a program would see.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string e = *entry;
            if (e.rfind("DISPLAY=", 0) != 0 && e.rfind("QT_QPA_PLATFORM=", 0) != 0)
                environment.push_back(e);
        }
        environment.push_back("DISPLAY=" + server.display().toStdString());
        environment.push_back("QT_QPA_PLATFORM=xcb");

        // One run each unmeasured, for the page cache; then alternating.
        runOnce(display, velkast.toStdString(), environment);
        runOnce(display, bare.toStdString(), environment);
        runOnce(display, bare.toStdString(), environment, "--note");
        runOnce(display, velkastLarge.toStdString(), environment);
        std::vector<double> velkastMs, bareMs, noteMs, velkastMB, bareMB, noteMB, largeMs, largeMB;
        // Taking the four variants in turn spreads a slow change in the machine's load over all of
        // them instead of putting it on one.
        for (int i = 0; i < runs; ++i) {
            const Sample v = runOnce(display, velkast.toStdString(), environment);
            const Sample b = runOnce(display, bare.toStdString(), environment);
            const Sample n = runOnce(display, bare.toStdString(), environment, "--note");
            velkastMs.push_back(v.startMs);
            velkastMB.push_back(v.residentMB);
            bareMs.push_back(b.startMs);
            bareMB.push_back(b.residentMB);
            noteMs.push_back(n.startMs);
            noteMB.push_back(n.residentMB);
            const Sample l = runOnce(display, velkastLarge.toStdString(), environment);
            largeMs.push_back(l.startMs);
            largeMB.push_back(l.residentMB);
        }

        // A ratio of medians, not a median of ratios: a single slow run barely moves either side.
        const double startRatio = median(velkastMs) / median(bareMs);
        const double memoryRatio = median(velkastMB) / median(bareMB);
        const std::string each = " (median of " + std::to_string(runs) + ")";
        bench::printInfo("start-up: Velkast to window shown (ms)" + each,
                         bench::format("%.1f", median(velkastMs)));
        bench::printInfo("start-up: bare window (ms)" + each, bench::format("%.1f", median(bareMs)));
        bench::printInfo("start-up: Velkast / bare", bench::format("%.2f", startRatio));
        // The floor: the bare window showing the set-up note in the same font, as any window with that
        // text pays for fontconfig and the fonts.
        bench::printInfo("start-up: bare window with the set-up note (ms)" + each,
                         bench::format("%.1f", median(noteMs)));
        // The bound is tested on the unrounded ratio: 1.104 prints as 1.10 and still misses it.
        const double noteRatio = median(velkastMs) / median(noteMs);
        bench::printFigure("start-up: Velkast / bare with the note", bench::format("%.2f", noteRatio),
                           "<= 1.1", noteRatio <= 1.1);
        bench::printInfo("memory once shown: Velkast VmRSS (MB)" + each,
                         bench::format("%.1f", median(velkastMB)));
        bench::printInfo("memory once shown: bare VmRSS (MB)" + each, bench::format("%.1f", median(bareMB)));
        bench::printInfo("memory once shown: Velkast / bare", bench::format("%.2f", memoryRatio));
        bench::printInfo("memory once shown: bare window with the set-up note (MB)" + each,
                         bench::format("%.1f", median(noteMB)));
        const double noteMemoryRatio = median(velkastMB) / median(noteMB);
        bench::printFigure("memory once shown: Velkast / bare with the note",
                           bench::format("%.2f", noteMemoryRatio), "<= 1.1", noteMemoryRatio <= 1.1);
        // A difference, not a ratio, as the bound is on what the large file adds: medians of 340
        // and 215 ms give 125 ms. Noise can make it slightly negative, which is within the bound.
        const double largeExtraMs = median(largeMs) - median(velkastMs);
        const double largeExtraMB = median(largeMB) - median(velkastMB);
        bench::printInfo("start-up with a 10 MB settings file (ms)" + each,
                         bench::format("%.1f", median(largeMs)));
        bench::printFigure("start-up: a 10 MB settings file adds (ms)", bench::format("%.1f", largeExtraMs),
                           "< 1000", largeExtraMs < 1000);
        bench::printFigure("memory once shown: a 10 MB settings file adds (MB)",
                           bench::format("%.1f", largeExtraMB), "< 50", largeExtraMB < 50);
    } catch (const std::exception& error) {
        // The figures are printed only after the last run, so a run that fails leaves none rather
        // than some from fewer runs.
        std::cerr << "startup-bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
