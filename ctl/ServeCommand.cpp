#include "Commands.h"

#include "OutputNames.h"

#include "PortChoice.h"
#include "Report.h"
#include "ServeSettings.h"
#include "ServiceNotify.h"
#include "SettingsFile.h"
#include "Station.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <optional>
#include <string_view>
#include <vector>

namespace velkast::ctl {

namespace {

template <std::size_t n>
std::array<QString, n> sectionValues(const settings::SettingsSnapshot& file, std::string_view section,
                                     const std::array<std::string_view, n>& keys)
{
    const std::vector<QString> values =
        file.values(section, std::vector<std::string_view>(keys.begin(), keys.end()));
    std::array<QString, n> out;
    std::copy(values.begin(), values.end(), out.begin());
    return out;
}

// The [Mqtt] and [Modbus] sections of the settings file beside the program; read, never written.
serve::ServeArguments sectionArguments()
{
    const QString path = settingsPath();
    requireReadableSettings(path);
    const settings::SettingsSnapshot file(path);
    return serve::argumentsFromSection(sectionValues(file, serve::mqttSection, serve::mqttKeys),
                                       QFileInfo(path).absolutePath(),
                                       sectionValues(file, serve::modbusSection, serve::modbusKeys));
}

serve::ServeSettings settingsFor(const Call& call)
{
    const QByteArray passwordVariable = qgetenv("VELKAST_MQTT_PASSWORD");
    const auto resolved = serve::resolveSettings(serve::merged(call.serve, sectionArguments()),
                                                 qEnvironmentVariableIsSet("VELKAST_MQTT_PASSWORD")
                                                     ? std::optional<QByteArray>(passwordVariable)
                                                     : std::nullopt);
    if (const auto* fault = std::get_if<serve::SettingsFault>(&resolved))
        throw Failure{Outcome::Usage, fault->message};
    return std::get<serve::ServeSettings>(resolved);
}

// This machine: what goes there never crosses a network.
bool isLoopback(const QString& host)
{
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) ||
           host == QLatin1String("::1");
}

// Until the station ends: its failure thrown, with the cause it came with.
void runStation(const Call& call, serve::ServiceNotify& serviceManager)
{
    serve::Station::Options options;
    options.settings = settingsFor(call);
    options.discovery = call.discovery;
    options.port = choosePort(call.port);
    options.timeout = call.timeout;
    options.retries = call.retries;
    options.softwareVersion = QCoreApplication::applicationVersion();
    options.outputNames = outputNamesFromSettings();
    const serve::Broker broker = options.settings.broker;
    if (options.settings.password && !broker.tls && !isLoopback(broker.host))
        printError(QStringLiteral("the password goes to %1 unencrypted: mqtts:// keeps it from the network")
                       .arg(broker.host));

    serve::Station station(options);
    std::optional<Failure> ended;
    station.onReady = [&serviceManager] { serviceManager.ready(); };
    station.onNote = [](const QString& text) { printError(text); };
    station.onEnd = [&](const std::optional<Failure>& failure) {
        ended = failure;
        serviceManager.stopping();
        QCoreApplication::exit(failure ? failure->status() : exitOk);
    };
    // Set before the open: a stop (a signal, or the service manager's) lets a command on its way
    // leave whole, then ends cleanly.
    const StopSignals stopSignals([&station] { station.stop(); });
    station.open();
    station.start();
    QCoreApplication::exec();
    // Thrown here, out of the event loop.
    if (ended)
        throw *ended;
}

} // namespace

void serveOutputs(const Call& call)
{
    // First of all: a service program must connect to its service manager at once, and every
    // failure after this is its exit code.
    serve::ServiceNotify serviceManager;
    try {
        runStation(call, serviceManager);
    } catch (const Failure& failure) {
        // Said before the end is reported: a service's process may be ended at any time after it.
        printError(failure.message);
        serviceManager.ended(failure.status());
        Failure printed = failure;
        printed.printed = true;
        throw printed;
    }
    serviceManager.ended(exitOk);
}

} // namespace velkast::ctl
