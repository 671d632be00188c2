#include "Commands.h"

#include "PortChoice.h"
#include "PortScan.h"
#include "Report.h"

#include <QJsonArray>

#include <optional>
#include <vector>

namespace velkast::ctl {

namespace {

// The one place where why a port cannot be used becomes its state's word.
QString stateName(std::optional<serial::Unusable> unusable)
{
    if (!unusable)
        return QStringLiteral("free");
    if (*unusable == Outcome::Held)
        return QStringLiteral("held");
    if (*unusable == Outcome::Permission)
        return QStringLiteral("denied");
    // Not a serial port (no device is not listed: only a port whose device exists is).
    return QStringLiteral("unusable");
}

} // namespace

void listPorts(const Call& call)
{
    const std::vector<serial::PortLook> ports = serial::lookAtPorts(
        settingsResolver(), call.probe ? serial::Looking::ByOpening : serial::Looking::WithoutOpening);
    // How the states were told, for a person: on stderr, so the listing's lines keep their shape.
    if (!call.json && !call.quiet)
        printError(call.probe
                       ? QStringLiteral("listed by opening each free device")
                       : QStringLiteral("listed without opening the devices (--probe opens each free one)"));
    QJsonArray list;
    for (const serial::PortLook& port : ports) {
        const QString state = stateName(port.unusable);
        const QString name = QStringLiteral("COM%1").arg(port.comNumber);
        if (call.json) {
            QJsonObject entry{{QStringLiteral("port"), name},
                              {QStringLiteral("device"), port.device},
                              {QStringLiteral("state"), state}};
            if (!port.why.isEmpty())
                entry.insert(QStringLiteral("why"), port.why);
            list.append(entry);
        } else if (!call.quiet) {
            printOut(
                QStringLiteral("%1\t%2\t%3").arg(name, port.device, port.why.isEmpty() ? state : port.why));
        }
    }
    if (call.json && !call.quiet)
        printJson(QJsonObject{{QStringLiteral("probed"), call.probe}, {QStringLiteral("ports"), list}});
}

} // namespace velkast::ctl
