#pragma once

// velkast-ctl's exit statuses and the reason words of its failures: standard C++ only.

#include "ModbusRequest.h"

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

// Why a call failed, as one word for scripts: several reasons share an exit status.
enum class FailureReason {
    Held,           // another program holds the port
    NoAnswerBack,   // neither the module nor the unit answered any command
    StateUnknown,   // the module took the command and no answer-back followed in time
    Refused,        // the module refused the command ("NG")
    Undecodable,    // an answer-back came that names no output
    NotReached,     // `set` did not reach the wanted state
    NoDevice,       // no such port, or no device behind it
    NotASerialPort, // the device is no serial port
    Permission,     // this user may not open the device
    Io,             // the device was lost, or a read or write failed
    Usage,          // a mistake in the arguments
    Interrupted,    // a signal ended the call while it waited
    Busy,           // serve: its queue of commands was full, so this one was never run
    Listen,         // serve: the Modbus face cannot listen on the address it was given
    Superseded,     // serve: a newer ON or OFF for the output came while this one waited: never run
};

// `modbus`: the exception that answers a Modbus write which failed for the reason (serve's Modbus face).
// The unit's own verdict is 0x0B (the gateway's target did not answer as asked) or 0x04 (the module
// refused: the unit did nothing); a full queue is 0x06 (busy: try again); a port that is not open is
// 0x0A (no path to the unit).
struct FailureKind {
    FailureReason reason;
    std::string_view word;
    ExitStatus status;
    serve::modbus::Exception modbus;
};

using Mx = serve::modbus::Exception;

inline constexpr std::array<FailureKind, 15> failureKinds{{
    {FailureReason::Held, "held", exitTempFail, Mx::GatewayPathUnavailable},
    {FailureReason::NoAnswerBack, "no_answer_back", exitTempFail, Mx::GatewayTargetFailedToRespond},
    {FailureReason::StateUnknown, "state_unknown", exitTempFail, Mx::GatewayTargetFailedToRespond},
    {FailureReason::Refused, "refused", exitTempFail, Mx::ServerDeviceFailure},
    {FailureReason::Undecodable, "undecodable", exitDataError, Mx::GatewayTargetFailedToRespond},
    {FailureReason::NotReached, "not_reached", exitProtocol, Mx::GatewayTargetFailedToRespond},
    {FailureReason::NoDevice, "no_device", exitUnavailable, Mx::GatewayPathUnavailable},
    {FailureReason::NotASerialPort, "not_a_serial_port", exitUnavailable, Mx::GatewayPathUnavailable},
    {FailureReason::Permission, "permission", exitNoPermission, Mx::GatewayPathUnavailable},
    {FailureReason::Io, "io", exitIoError, Mx::GatewayPathUnavailable},
    {FailureReason::Usage, "usage", exitUsage, Mx::IllegalDataValue},
    {FailureReason::Interrupted, "interrupted", exitTempFail, Mx::GatewayTargetFailedToRespond},
    {FailureReason::Busy, "busy", exitTempFail, Mx::ServerDeviceBusy},
    {FailureReason::Listen, "listen", exitUnavailable, Mx::GatewayPathUnavailable},
    {FailureReason::Superseded, "superseded", exitTempFail, Mx::GatewayTargetFailedToRespond},
}};

constexpr const FailureKind& failureKind(FailureReason reason)
{
    for (const FailureKind& kind : failureKinds) {
        if (kind.reason == reason)
            return kind;
    }
    return failureKinds.back();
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
