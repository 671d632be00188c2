#pragma once

// velkast-ctl's exit statuses and the reason words of its failures: standard C++ only.

#include "ModbusRequest.h"
#include "Outcome.h"

#include <array>
#include <string_view>

namespace velkast::ctl {

// The exit statuses (BSD sysexits), so that scripts and schedulers can tell the cases apart.
enum ExitStatus : int {
    exitOk = 0,
    exitUsage = 64,       // a mistake in the arguments
    exitDataError = 65,   // an answer-back that cannot be decoded for the output asked
    exitUnavailable = 69, // no such port, or no device behind it
    exitIoError = 74,     // the device was lost, or a read or write failed
    exitTempFail = 75,    // held, refused, no answer, the state unknown, interrupted, or busy
    exitProtocol = 76,    // `set` did not reach the wanted state in two presses
    exitNoPermission = 77,
};

// Why a call failed: one of the outcomes (protocol/Outcome.h), all but Waiting and Confirmed.
using protocol::Outcome;

// The one place where an outcome becomes what velkast-ctl says of it: its reason word for scripts
// (several outcomes share an exit status) and, in `modbus`, the exception that answers a Modbus write
// which failed so (serve's Modbus face).
// The unit's own verdict is 0x0B (the gateway's target did not answer as asked) or 0x04 (the module
// refused: the unit did nothing); a full queue is 0x06 (busy: try again); a port that is not open is
// 0x0A (no path to the unit).
struct FailureKind {
    Outcome outcome;
    std::string_view word;
    ExitStatus status;
    serve::modbus::Exception modbus;
};

using Mx = serve::modbus::Exception;

inline constexpr std::array<FailureKind, 15> failureKinds{{
    {Outcome::Held, "held", exitTempFail, Mx::GatewayPathUnavailable},
    {Outcome::NoAnswerBack, "no_answer_back", exitTempFail, Mx::GatewayTargetFailedToRespond},
    {Outcome::StateUnknown, "state_unknown", exitTempFail, Mx::GatewayTargetFailedToRespond},
    {Outcome::Refused, "refused", exitTempFail, Mx::ServerDeviceFailure},
    {Outcome::Undecodable, "undecodable", exitDataError, Mx::GatewayTargetFailedToRespond},
    {Outcome::NotReached, "not_reached", exitProtocol, Mx::GatewayTargetFailedToRespond},
    {Outcome::NoDevice, "no_device", exitUnavailable, Mx::GatewayPathUnavailable},
    {Outcome::NotASerialPort, "not_a_serial_port", exitUnavailable, Mx::GatewayPathUnavailable},
    {Outcome::Permission, "permission", exitNoPermission, Mx::GatewayPathUnavailable},
    {Outcome::Io, "io", exitIoError, Mx::GatewayPathUnavailable},
    {Outcome::Usage, "usage", exitUsage, Mx::IllegalDataValue},
    {Outcome::Interrupted, "interrupted", exitTempFail, Mx::GatewayTargetFailedToRespond},
    {Outcome::Busy, "busy", exitTempFail, Mx::ServerDeviceBusy},
    {Outcome::Listen, "listen", exitUnavailable, Mx::GatewayPathUnavailable},
    {Outcome::Superseded, "superseded", exitTempFail, Mx::GatewayTargetFailedToRespond},
}};

// How many rows `outcome` has.
constexpr int rowsOf(Outcome outcome)
{
    int rows = 0;
    for (const FailureKind& kind : failureKinds)
        rows += kind.outcome == outcome ? 1 : 0;
    return rows;
}

static_assert(
    [] {
        for (auto n = int(Outcome::Waiting); n <= int(Outcome::Superseded); ++n) {
            if (rowsOf(Outcome(n)) != (n > int(Outcome::Confirmed) ? 1 : 0))
                return false;
        }
        return true;
    }(),
    "every outcome after Confirmed is a failure with one row in failureKinds, and no other has one");

// A failure's row.
constexpr const FailureKind& failureKind(Outcome outcome)
{
    for (const FailureKind& kind : failureKinds) {
        if (kind.outcome == outcome)
            return kind;
    }
    // A wait left Waiting was stopped (Confirmed, no failure, is never asked).
    return failureKind(Outcome::Interrupted);
}

// What each status means, for --help.
struct ExitStatusMeaning {
    ExitStatus status;
    std::string_view meaning;
};

inline constexpr std::array<ExitStatusMeaning, 8> exitStatusMeanings{{
    {exitOk, "every output confirmed in the wanted state (monitor: stopped)"},
    {exitUsage, "a mistake in the arguments"},
    {exitDataError, "an answer-back for the output cannot be decoded"},
    {exitUnavailable, "no such port, no device behind it, or the device is no serial port; (serve) the "
                      "Modbus face cannot listen on its address"},
    {exitIoError, "the device was lost, or an input/output error"},
    {exitTempFail,
     "the port is held by another program (a Velkast window included); the radio module "
     "refused the command (NG); no answer at all after the retries; the state is unknown: "
     "the module took the command and no answer-back followed within the time-out; a "
     "signal ended the wait; or (serve) too many commands were waiting to take one more, or a newer ON or "
     "OFF for the output came before this one ran"},
    {exitProtocol, "set did not reach the wanted state in two presses"},
    {exitNoPermission, "permission denied (the remedy is on stderr)"},
}};

} // namespace velkast::ctl
