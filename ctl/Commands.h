#pragma once

#include "Call.h"

// velkast-ctl's commands. Each prints its report and throws Failure when it fails.

namespace velkast::ctl {

// Every port whose device exists, and whether it is free.
void listPorts(const Call& call);

// press and set: each output's command, confirmed by its answer-back.
void pressOrSet(const Call& call);

// Every received line until a stop signal or the device goes away.
void monitor(const Call& call);

// Holds the port and puts the outputs on an MQTT broker until a stop signal.
void serveOutputs(const Call& call);

} // namespace velkast::ctl
