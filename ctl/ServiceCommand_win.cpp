/*
 * Installs, removes, starts and stops the stations' Windows services through the service manager.
 * An install takes a path of its own; the other actions run for one station, or for each service
 * with the common prefix in turn. Starting and stopping poll the service until it leaves its
 * pending state, since the system's calls return before that. Errors are thrown as a Failure, so
 * the first one ends the command and leaves the services after it untouched.
 */
#include "Commands.h"

#include "Failure.h"
#include "Report.h"
#include "ServiceCommandLine.h"
#include "ServiceDataFolder.h"
#include "ServiceNames.h"
#include "Topics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <vector>

namespace velkast::ctl {

namespace {

using namespace std::chrono_literals;

// unique_ptr calls this for a handle that is not null only, so a failed open closes nothing.
struct ServiceHandleClose {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleClose>;

// The service manager's error as velkast-ctl's failure: what was being done, and the system's words.
[[noreturn]] void failWith(const QString& doing, DWORD error)
{
    // The outcome tells the causes apart: missing rights, a service that is not installed (a start
    // before any install, say), and Io for the rest.
    Outcome reason = Outcome::Io;
    QString hint;
    if (error == ERROR_ACCESS_DENIED) {
        reason = Outcome::Permission;
        hint = QStringLiteral(" (this needs an administrator's rights: run it from an elevated prompt)");
    } else if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        reason = Outcome::NoDevice;
    }
    throw Failure{reason, QStringLiteral("%1: %2%3").arg(doing, qt_error_string(int(error)).trimmed(), hint)};
}

// The result is a temporary at most calls: its c_str() holds until the end of the full expression,
// so it may be passed to a system call but not kept.
std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

ServiceHandle openManager(DWORD access)
{
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
    if (!manager)
        failWith(QStringLiteral("the service manager"), GetLastError());
    return manager;
}

// `access` names the rights the handle carries; a later call that needs another right fails with
// access denied, even for an administrator.
ServiceHandle openService(SC_HANDLE manager, const QString& name, DWORD access)
{
    ServiceHandle service(OpenServiceW(manager, wide(name).c_str(), access));
    if (!service)
        failWith(QStringLiteral("the service %1").arg(name), GetLastError());
    return service;
}

SERVICE_STATUS_PROCESS statusOf(SC_HANDLE service, const QString& name)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed))
        failWith(QStringLiteral("the state of %1").arg(name), GetLastError());
    return status;
}

// The state once `pending` is over, or after `limit`.
SERVICE_STATUS_PROCESS awaitSettled(SC_HANDLE service, const QString& name, DWORD pending,
                                    std::chrono::milliseconds limit)
{
    // Polled every 200 ms against a clock that changes of the system time do not move. Running out
    // of time is no error here: the last state is returned, still `pending`, and the caller has to
    // look at it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    SERVICE_STATUS_PROCESS status = statusOf(service, name);
    while (status.dwCurrentState == pending && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(200);
        status = statusOf(service, name);
    }
    return status;
}

// "exit code 0", or the code serve's exit status became.
QString exitCodeOf(const SERVICE_STATUS_PROCESS& status)
{
    // A service that ends with a code of its own sets the general code to this marker and puts its
    // own code in the second field.
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        return QStringLiteral("exit status %1").arg(status.dwServiceSpecificExitCode);
    return QStringLiteral("exit code %1").arg(status.dwWin32ExitCode);
}

// The file's access rights become exactly those of `sddl`'s DACL, inheriting none.
void restrictAccess(const QString& path, const QString& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        failWith(QStringLiteral("the access rights %1").arg(sddl), GetLastError());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The function takes a pointer to writable text, hence a string of its own and not a
    // temporary's c_str().
    std::wstring file = wide(QDir::toNativeSeparators(path));
    // The protected flag is what cuts off the folder's inherited rights; without it they would be
    // added to the list. The error is the return value, not GetLastError.
    const DWORD error = SetNamedSecurityInfoW(file.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, dacl, nullptr);
    // Freed only now, since `dacl` points into the descriptor.
    LocalFree(descriptor);
    if (error != ERROR_SUCCESS)
        failWith(QStringLiteral("the access rights of %1").arg(path), error);
}

// SYSTEM and Administrators in full, and the service's own account with `rights`.
QString serviceOnly(const QString& sid, const char* rights)
{
    // D:P is a protected list, each A entry allows, FA is full access, SY is SYSTEM and BA the
    // Administrators. With FR the last entry lets the service's account read and do nothing else.
    return QStringLiteral("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;%1;;;%2)").arg(QLatin1String(rights), sid);
}

// `info` must point to the structure that belongs to `level`: the compiler cannot check the pair.
void configure(SC_HANDLE service, const QString& name, DWORD level, void* info)
{
    if (!ChangeServiceConfig2W(service, level, info))
        failWith(QStringLiteral("the settings of %1").arg(name), GetLastError());
}

// Restarted 5 s after a crash, twice, then after 30 s, the count starting again after a day: as the
// systemd unit does. A stop the service reports (0, or a status that needs a person) is left alone.
// A service manager that keeps no such settings (wine's) is said so, and the service is installed
// without them.
void setRecovery(SC_HANDLE service, const QString& name)
{
    // Delays are in milliseconds, the reset period below in seconds. The last action repeats:
    // crashes one to four within the period wait 5, 5, 30 and 30 s.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = DWORD(std::size(actions));
    failure.lpsaActions = actions;
    SERVICE_FAILURE_ACTIONS_FLAG onlyCrashes{FALSE};
    // The second call is made only if the first succeeds, so the error read next belongs to the
    // one that failed.
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
        !ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onlyCrashes)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_LEVEL)
            failWith(QStringLiteral("the recovery of %1").arg(name), error);
        printError(
            QStringLiteral("this service manager keeps no recovery settings (%1): %2 is not started again "
                           "after a crash")
                .arg(qt_error_string(int(error)).trimmed(), name));
    }
}

void install(const Call& call)
{
    // A missing station becomes an empty name and goes through the same check. The check comes
    // first because the name ends up in the service's name, its account and its log's path.
    const QString station = call.serve.station.value_or(QString());
    if (!serve::isStationId(station))
        throw Failure{
            Outcome::Usage,
            QStringLiteral("service install: %1 is not a station's name (1 to 64 letters, digits, _ or -)")
                .arg(station)};
    const QStringList arguments = serveArguments(call);
    // The service's command line is checked as serve will read it.
    const ParsedCall checked = parseCall(QStringList{QStringLiteral("velkast-ctl")} + arguments);
    // A bad option is reported here, before anything is registered, and not by a service that
    // fails at its first start.
    if (const auto* fault = std::get_if<UsageFault>(&checked))
        throw Failure{Outcome::Usage, fault->message};
    const QString name = serviceName(station);
    const QString account = virtualAccount(name);
    // The program's path is quoted with the rest: left bare, a folder name with a space would
    // split it.
    const QString commandLine = windowsCommandLine(
        QStringList{QDir::toNativeSeparators(QCoreApplication::applicationFilePath())} + arguments);

    const ServiceHandle manager = openManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    // Full access, because the same handle sets the description, recovery and shutdown wait below.
    // The last argument, the password, is null, as a virtual account has none.
    ServiceHandle service(CreateServiceW(
        manager.get(), wide(name).c_str(), wide(serviceDisplayName(station)).c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, wide(commandLine).c_str(),
        nullptr, nullptr, nullptr, wide(account).c_str(), nullptr));
    bool changed = false;
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        // Installed again: the same service with this command line.
        service = openService(manager.get(), name, SERVICE_ALL_ACCESS);
        // SERVICE_NO_CHANGE keeps the start type and error control, so a service that was set to
        // manual start stays so. A running service goes on with its old command line until it is
        // started again.
        if (!ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE,
                                  SERVICE_NO_CHANGE, wide(commandLine).c_str(), nullptr, nullptr, nullptr,
                                  wide(account).c_str(), nullptr, wide(serviceDisplayName(station)).c_str()))
            failWith(QStringLiteral("the service %1").arg(name), GetLastError());
        changed = true;
    } else if (!service) {
        failWith(QStringLiteral("the service %1").arg(name), GetLastError());
    }
    std::wstring description =
        wide(QStringLiteral("Velkast station %1: the outputs of its remote unit on MQTT and Modbus TCP")
                 .arg(station));
    // The structure only points to the text, so `description` has to live until the call below is
    // done.
    SERVICE_DESCRIPTIONW describing{description.data()};
    configure(service.get(), name, SERVICE_CONFIG_DESCRIPTION, &describing);
    setRecovery(service.get(), name);
    // Windows' own shutdown waits this long for the stop.
    SERVICE_PRESHUTDOWN_INFO preshutdown{15000};
    configure(service.get(), name, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);

    // The log's two files, made here with the rights to write them, since the service's account may
    // make nothing in the folder.
    const QString sid = virtualAccountSid(name);
    const QString folder = serviceDataFolder();
    // From here on a failure leaves the service registered; a new install then goes through the
    // branch for an existing one.
    if (folder.isEmpty())
        throw Failure{Outcome::Io, QStringLiteral("Windows names no ProgramData folder")};
    QDir().mkpath(folder);
    const QString log = serviceLogPath(name);
    for (const QString& file : {log, log + QStringLiteral(".1")}) {
        QFile made(file);
        // Append makes a missing file and keeps the lines of an existing one, so installing again
        // loses no log.
        if (!made.open(QIODevice::Append))
            throw Failure{Outcome::Io, QStringLiteral("%1: %2").arg(file, made.errorString())};
        made.close();
        // Read, write and delete (SD). Renaming a file takes the right to delete it.
        restrictAccess(file, serviceOnly(sid, "FRFWSD"));
    }
    // The broker's password: the service's account reads it, nobody else but the administrators.
    if (call.serve.passwordFile)
        restrictAccess(QFileInfo(*call.serve.passwordFile).absoluteFilePath(), serviceOnly(sid, "FR"));

    if (!call.quiet) {
        printOut(QStringLiteral("%1 the service %2 (%3), as %4, starting with Windows:")
                     .arg(changed ? QStringLiteral("changed") : QStringLiteral("installed"), name,
                          serviceDisplayName(station), account));
        printOut(QStringLiteral("  ") + commandLine);
        printOut(QStringLiteral("its notes go to %1; start it with: sc start %2").arg(log, name));
    }
}

// Every station's service.
std::vector<QString> stationServices(SC_HANDLE manager)
{
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    std::vector<QString> names;
    std::vector<BYTE> buffer;
    // The first round has an empty buffer and only learns the size needed. `resume` carries the
    // place in the list from round to round, so each round adds new entries to `names`.
    for (;;) {
        const BOOL done =
            EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                  buffer.data(), DWORD(buffer.size()), &needed, &count, &resume, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA)
            failWith(QStringLiteral("the list of services"), GetLastError());
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            // Copied at once: the entry's name lies in the buffer, which the resize below may
            // move.
            const QString name = QString::fromWCharArray(entries[i].lpServiceName);
            if (name.startsWith(QLatin1String(servicePrefix)))
                names.push_back(name);
        }
        if (done)
            return names;
        // `needed` is the size of what is still to come. The extra 4096 bytes make sure the buffer
        // grows each round.
        buffer.resize(std::max<std::size_t>(needed, buffer.size() + 4096));
        count = 0;
    }
}

bool startsWithWindows(SC_HANDLE service, const QString& name)
{
    DWORD needed = 0;
    // Called for the size alone and expected to fail. The structure's strings follow it in the
    // same buffer, so its own size would not be enough.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed))
        failWith(QStringLiteral("the settings of %1").arg(name), GetLastError());
    return config->dwStartType == SERVICE_AUTO_START;
}

void stopService(SC_HANDLE manager, const QString& name, bool quiet)
{
    const ServiceHandle service = openService(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // A service that is not running counts as stopped: the state read below is then
    // SERVICE_STOPPED at once.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        failWith(QStringLiteral("stopping %1").arg(name), GetLastError());
    const SERVICE_STATUS_PROCESS settled = awaitSettled(service.get(), name, SERVICE_STOP_PENDING, 30s);
    if (settled.dwCurrentState != SERVICE_STOPPED)
        throw Failure{Outcome::Io, QStringLiteral("%1 did not stop within 30 s").arg(name)};
    if (!quiet)
        printOut(QStringLiteral("%1 stopped (%2)").arg(name, exitCodeOf(settled)));
}

void startService(SC_HANDLE manager, const QString& name, bool quiet)
{
    const ServiceHandle service = openService(manager, name, SERVICE_START | SERVICE_QUERY_STATUS);
    // A service already running, or still on its way up, is no error: the wait below covers both.
    if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        failWith(QStringLiteral("starting %1").arg(name), GetLastError());
    const SERVICE_STATUS_PROCESS settled = awaitSettled(service.get(), name, SERVICE_START_PENDING, 60s);
    // Checked first, to tell a service that is slow from one that has ended: only the latter has
    // an exit code to show.
    if (settled.dwCurrentState == SERVICE_START_PENDING)
        throw Failure{Outcome::Io, QStringLiteral("%1 is still starting after 60 s").arg(name)};
    if (settled.dwCurrentState != SERVICE_RUNNING)
        throw Failure{Outcome::Io, QStringLiteral("%1 stopped as it started (%2): its log %3 says why")
                                       .arg(name, exitCodeOf(settled), serviceLogPath(name))};
    if (!quiet)
        printOut(QStringLiteral("%1 running").arg(name));
}

void removeService(SC_HANDLE manager, const QString& name, bool quiet)
{
    // Windows only marks a service for deletion while it runs or a handle to it is open. So it is
    // stopped first, quietly, and stopService has closed its handle by the time it returns.
    stopService(manager, name, true);
    const ServiceHandle service = openService(manager, name, DELETE);
    if (!DeleteService(service.get()))
        failWith(QStringLiteral("removing %1").arg(name), GetLastError());
    if (!quiet)
        printOut(QStringLiteral("%1 removed; its log and password file stay").arg(name));
}

} // namespace

void manageService(const Call& call)
{
    if (call.serviceAction == ServiceAction::Install)
        return install(call);
    // The right to list services is asked for here, the right to create them only in install,
    // which opens its own handle.
    const ServiceHandle manager = openManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    std::vector<QString> names;
    // With no station installed the list is empty, and the command ends without an error or a
    // word.
    if (call.allStations)
        names = stationServices(manager.get());
    else
        names.push_back(serviceName(call.serve.station.value_or(QString())));
    for (const QString& name : names) {
        switch (call.serviceAction) {
        case ServiceAction::Install:
            break;
        case ServiceAction::Remove:
            removeService(manager.get(), name, call.quiet);
            break;
        case ServiceAction::Start:
            // With all stations, one that is not set to start with Windows is passed over; named
            // by itself it is started. The temporary handle lives until the condition has been
            // worked out.
            if (!call.allStations ||
                startsWithWindows(openService(manager.get(), name, SERVICE_QUERY_CONFIG).get(), name))
                startService(manager.get(), name, call.quiet);
            break;
        case ServiceAction::Stop:
            stopService(manager.get(), name, call.quiet);
            break;
        }
    }
}

} // namespace velkast::ctl
