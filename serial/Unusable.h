#pragma once

#include "Outcome.h"

namespace velkast::serial {

// Why a port's device cannot be used: one reason, whether looking at the device, claiming it or
// the port component's open found it, and the same that velkast-ctl ends with. One of the outcomes:
// NoDevice, Held, Permission or NotASerialPort. Plain C++, as the port error that carries it.
using Unusable = protocol::Outcome;

} // namespace velkast::serial
