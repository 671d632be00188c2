#include "PortFailure.h"

#include "Link.h"
#include "PortError.h"

#include <optional>

namespace velkast::ctl {

namespace {

// The one place where why a port cannot be used becomes velkast-ctl's reason, and so its exit status;
// a port that could be used and failed all the same is an input or output error.
FailureReason reasonFor(std::optional<serial::Unusable> unusable)
{
    if (!unusable)
        return FailureReason::Io;
    switch (*unusable) {
    case serial::Unusable::NoDevice:
        return FailureReason::NoDevice;
    case serial::Unusable::Held:
        return FailureReason::Held;
    case serial::Unusable::PermissionDenied:
        return FailureReason::Permission;
    case serial::Unusable::NotASerialPort:
        return FailureReason::NotASerialPort;
    }
    return FailureReason::Io;
}

} // namespace

Failure portFailure(const PortChoice& port, const serial::PortError& error)
{
    // The port as it was given; its device beside it where that says more.
    const QString device = QString::fromStdString(error.device());
    const QString where = device.isEmpty() || device == port.name
                              ? port.name
                              : QStringLiteral("%1 (%2)").arg(port.name, device);
    return Failure{reasonFor(error.unusable()),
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
