#pragma once

#include <cstdint>

namespace velkast::protocol {

// What pressing an output, opening its port, or a call of velkast-ctl's came to: one closed set, from
// the switch exchange up to velkast-ctl's exit, each named once. Each layer gives the ones it can
// tell: the switch exchange an output's latest command (SwitchExchange::verdict), the port component
// why a device cannot be used (serial::PortError::unusable), velkast-ctl and serve the rest.
// ctl/ExitStatus.h's failureKinds gives each failure its reason word (the name below in snake case),
// its exit status and its Modbus exception: every outcome after Confirmed is a failure, up to
// Superseded, the last.
enum class Outcome : std::uint8_t {
    // An output's latest command, as the exchange judges it:
    Waiting,      // nothing yet: a press that stops here was interrupted
    Confirmed,    // an answer-back that can only be the latest command's gives the state
    Refused,      // the module refused the command ("NG"): the unit did not act
    NoAnswerBack, // neither a reply nor an answer-back came: as far as can be told, nothing was sent
    StateUnknown, // the module took the command, and no answer-back that can only be its own came in time
    Undecodable,  // only an answer-back that names no output came in time: the unit did act
    // A press:
    NotReached,  // `set` did not reach the wanted state in two presses
    Interrupted, // a stop ended the wait, or came before the command was sent
    // The port:
    Held,           // another program holds it
    NoDevice,       // no device for the port, or no such device (a dangling link included)
    NotASerialPort, // the device exists but serves as no serial port (not a terminal, no hardware behind it)
    Permission,     // this user may not open it for reading and writing; serve: the broker refused the
                    // connection, or the Modbus address may not be taken
    Io,             // the device was lost, or a read or write failed
    // The call:
    Usage,      // a mistake in the arguments
    Busy,       // serve: its queue of commands was full, so this one was never run
    Listen,     // serve: the Modbus face cannot listen on the address it was given
    Superseded, // serve: a newer ON or OFF for the output came while this one waited: never run
};

} // namespace velkast::protocol
