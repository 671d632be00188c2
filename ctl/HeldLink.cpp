/*
 * Builds the port choice, the Link and the stop handler in dependency order before opening.
 */
#include "HeldLink.h"

#include "PortFailure.h"

namespace velkast::ctl {

HeldLink::HeldLink(const Call& call)
    : port(choosePort(call.port)), link(port.devices, call.timeout), stopSignals([this] { link.stop(); })
{
    openPort(link, port);
}

} // namespace velkast::ctl
