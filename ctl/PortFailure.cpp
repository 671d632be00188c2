#include "PortFailure.h"

#include "Link.h"
#include "PortError.h"

namespace velkast::ctl {

Failure portFailure(const PortChoice& port, const serial::PortError& error)
{
    // The port as it was given; its device beside it where that says more.
    const QString device = QString::fromStdString(error.device());
    const QString where = device.isEmpty() || device == port.name
                              ? port.name
                              : QStringLiteral("%1 (%2)").arg(port.name, device);
    // A port that could be used and failed all the same is an input or output error.
    return Failure{error.unusable().value_or(Outcome::Io),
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
