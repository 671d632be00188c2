#pragma once

#include "Call.h"
#include "Link.h"
#include "PortChoice.h"
#include "StopSignals.h"

namespace velkast::ctl {

// The port a call names, open from construction on, with a stop request stopping its Link: press,
// set and monitor hold it so.
// Throws (constructor):
//   Failure  as choosePort and openPort throw them
struct HeldLink {
    explicit HeldLink(const Call& call);

    const PortChoice port;
    Link link;
    // Set before the open, so that an early stop still closes the port cleanly (a command on its way
    // leaves whole first).
    const StopSignals stopSignals;
};

} // namespace velkast::ctl
