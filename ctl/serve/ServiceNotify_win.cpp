#include "ServiceNotify.h"

#include "ExitStatus.h"
#include "Report.h"
#include "ServiceDataFolder.h"
#include "ServiceLog.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velkast::ctl::serve {

namespace {

// What a stop is told to take at most: the write on its way, and the broker's 2 s to take "offline".
constexpr DWORD stopWaitHint = 10'000;
// What a start is told to take at most: the port's open and the broker's or the listener's answer.
constexpr DWORD startWaitHint = 30'000;

// The one service of this process, shared with the threads the service manager calls it on.
struct Connection {
    enum class Stage { Asking, Console, Service, Ended };

    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Asking;
    std::wstring name;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
};

Connection& connection()
{
    static Connection shared;
    return shared;
}

// With the connection's mutex held.
void report(Connection& c, DWORD state, DWORD waitHint = 0, DWORD exitCode = NO_ERROR, DWORD specific = 0)
{
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    c.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    c.status.dwCurrentState = state;
    c.status.dwControlsAccepted =
        state == SERVICE_START_PENDING || state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    c.status.dwWin32ExitCode = exitCode;
    c.status.dwServiceSpecificExitCode = specific;
    c.status.dwCheckPoint = pending ? c.status.dwCheckPoint + 1 : 0;
    c.status.dwWaitHint = waitHint;
    SetServiceStatus(c.handle, &c.status);
}

// On the service manager's thread: the stop goes to the event loop, where serve ends as on SIGTERM.
DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    Connection& c = connection();
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN: {
        const std::lock_guard lock(c.mutex);
        if (c.stage != Connection::Stage::Service || c.status.dwCurrentState == SERVICE_STOP_PENDING)
            return NO_ERROR;
        report(c, SERVICE_STOP_PENDING, stopWaitHint);
        StopSignals::request();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// On a thread the dispatcher starts: registers, says the service is starting and waits for its end.
void WINAPI serviceMain(DWORD argc, LPWSTR* argv)
{
    Connection& c = connection();
    std::unique_lock lock(c.mutex);
    c.name = argc > 0 && argv[0] ? argv[0] : L"";
    c.handle = RegisterServiceCtrlHandlerExW(c.name.c_str(), onControl, nullptr);
    if (!c.handle) {
        c.stage = Connection::Stage::Console;
        c.changed.notify_all();
        return;
    }
    report(c, SERVICE_START_PENDING, startWaitHint);
    c.stage = Connection::Stage::Service;
    c.changed.notify_all();
    c.changed.wait(lock, [&c] { return c.stage == Connection::Stage::Ended; });
}

// Returns once the service has ended, or at once where no service manager started the program (then
// it fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
void dispatch()
{
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L""), serviceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table))
        return;
    Connection& c = connection();
    const std::lock_guard lock(c.mutex);
    c.stage = Connection::Stage::Console;
    c.changed.notify_all();
}

// A service has no stderr: printError's lines and Qt's messages go to its log.
void sendNotesToLog(const QString& serviceName)
{
    // A service that `service install` did not make may have to make the folder.
    QDir().mkpath(serviceDataFolder());
    static std::shared_ptr<ServiceLog> log;
    log = std::make_shared<ServiceLog>(serviceLogPath(serviceName));
    divertErrors([](const QString& line) { log->write(line); });
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        log->write(QStringLiteral("velkast-ctl: ") + message);
    });
}

// 64 (the arguments) and 77 (credentials, TLS or the device's rights) need a person: starting again
// changes nothing.
bool needsPerson(int status)
{
    return status == exitUsage || status == exitNoPermission;
}

} // namespace

struct ServiceNotify::Private {
    std::thread dispatcher;
};

ServiceNotify::ServiceNotify() : d_(std::make_unique<Private>())
{
    Connection& c = connection();
    d_->dispatcher = std::thread(dispatch);
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&c] { return c.stage != Connection::Stage::Asking; });
    if (c.stage == Connection::Stage::Console) {
        lock.unlock();
        d_->dispatcher.join();
        return;
    }
    const QString name = QString::fromStdWString(c.name);
    lock.unlock();
    sendNotesToLog(name);
    printError(QStringLiteral("serve %1 started as the service %2")
                   .arg(QCoreApplication::applicationVersion(), name));
}

ServiceNotify::~ServiceNotify()
{
    if (d_->dispatcher.joinable())
        d_->dispatcher.join();
}

void ServiceNotify::ready()
{
    Connection& c = connection();
    const std::lock_guard lock(c.mutex);
    if (c.stage == Connection::Stage::Service && c.status.dwCurrentState == SERVICE_START_PENDING)
        report(c, SERVICE_RUNNING);
}

void ServiceNotify::stopping()
{
    Connection& c = connection();
    const std::lock_guard lock(c.mutex);
    if (c.stage == Connection::Stage::Service && c.status.dwCurrentState != SERVICE_STOP_PENDING)
        report(c, SERVICE_STOP_PENDING, stopWaitHint);
}

void ServiceNotify::ended(int status)
{
    Connection& c = connection();
    std::unique_lock lock(c.mutex);
    if (c.stage != Connection::Stage::Service)
        return;
    if (status != exitOk && !needsPerson(status)) {
        // A failure that a new start may mend (the device not there yet, the address taken) ends the
        // process as a crash does, without the stopped report: that is what the recovery settings
        // start again, as systemd's Restart=on-failure does. The port is closed already.
        lock.unlock();
        printError(QStringLiteral("serve ends with status %1, to be started again by the service's recovery")
                       .arg(status));
        TerminateProcess(GetCurrentProcess(), UINT(status));
    }
    printError(QStringLiteral("serve ended with status %1").arg(status));
    report(c, SERVICE_STOPPED, 0, status == exitOk ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR, DWORD(status));
    c.stage = Connection::Stage::Ended;
    c.changed.notify_all();
}

} // namespace velkast::ctl::serve
