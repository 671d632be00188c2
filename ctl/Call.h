#pragma once

#include "Outputs.h"
#include "ServeSettings.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace velkast::ctl {

enum class Command { Ports, Press, Set, Monitor, Serve, Service };

// What `service` does with a station's service (Windows).
enum class ServiceAction { Install, Remove, Start, Stop };

// The command as it is typed.
QString commandName(Command command);

// The arguments of a call, checked before the port is touched.
struct Call {
    Command command = Command::Ports;
    std::vector<int> outputs;        // press
    std::vector<WantedState> wanted; // set
    std::optional<QString> port;     // --port
    std::chrono::milliseconds timeout{2000};
    int retries = 1;
    bool json = false;
    bool quiet = false;
    bool probe = false;                                   // ports: open each free device
    serve::ServeArguments serve;                          // serve: as given on the command line
    bool discovery = true;                                // serve: Home Assistant's discovery
    ServiceAction serviceAction = ServiceAction::Install; // service
    bool allStations = false;                             // service remove|start|stop --all

    bool operator==(const Call&) const = default;
};

// --help: the text to print.
struct HelpAsked {
    QString text;
};

// --version.
struct VersionAsked {};

// A mistake in the arguments, in one line.
struct UsageFault {
    QString message;
};

using ParsedCall = std::variant<Call, HelpAsked, VersionAsked, UsageFault>;

// `arguments` as the program got them, its own name first.
// Returns: the Call, HelpAsked or VersionAsked; UsageFault for a mistake in the arguments (no or an
//   unknown command, an option the parser refuses or that goes with another command, a value out of
//   range, a password on the command line), found before the port is touched.
ParsedCall parseCall(const QStringList& arguments);

} // namespace velkast::ctl
