/*
 * Turns a PortError into the Failure that velkast-ctl reports. openPort passes an error from the
 * open through portFailure, which takes the reason from the error's cause and builds the message
 * from the port's name, its device and the error's own text.
 */
#include "PortFailure.h"

#include "Link.h"
#include "PortError.h"

namespace velkast::ctl {

namespace {

FailureReason reasonFor(serial::PortError::Cause cause)
{
    switch (cause) {
    case serial::PortError::Cause::NoDevice:
        return FailureReason::NoDevice;
    case serial::PortError::Cause::NotASerialPort:
        return FailureReason::NotASerialPort;
    case serial::PortError::Cause::Held:
        return FailureReason::Held;
    case serial::PortError::Cause::PermissionDenied:
        return FailureReason::Permission;
    case serial::PortError::Cause::Other:
        break;
    }
    // Outside the switch, so that Other and any value without a case both end as a plain I/O
    // failure.
    return FailureReason::Io;
}

} // namespace

Failure portFailure(const PortChoice& port, const serial::PortError& error)
{
    // The port as it was given; its device beside it where that says more.
    const QString device = QString::fromStdString(error.device());
    // For a port given as a device path, the name already is the device, and it is not repeated in
    // brackets.
    const QString where = device.isEmpty() || device == port.name
                              ? port.name
                              : QStringLiteral("%1 (%2)").arg(port.name, device);
    return Failure{reasonFor(error.cause()),
                   where + QStringLiteral(": ") + QString::fromStdString(error.reason())};
}

void openPort(Link& link, const PortChoice& port)
{
    try {
        link.open(port.comNumber);
    } catch (const serial::PortError& error) {
        throw portFailure(port, error);
    }
}

} // namespace velkast::ctl
