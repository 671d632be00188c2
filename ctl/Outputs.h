#pragma once

// The words of velkast-ctl's commands that name outputs, ports and states: standard C++ only.

#include <array>
#include <optional>
#include <string_view>

namespace velkast::ctl {

// The exit statuses (BSD sysexits), so that scripts and schedulers can tell the cases apart.
enum ExitStatus : int {
    exitOk = 0,
    exitUsage = 64,       // a mistake in the words
    exitDataError = 65,   // an answer-back that cannot be decoded for the output asked
    exitUnavailable = 69, // no such port, or no device behind it
    exitIoError = 74,     // the device was lost, or a read or write failed
    exitTempFail = 75,    // held, refused, no answer, or the state unknown: see FailureReason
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
    Usage,          // a mistake in the words
    Interrupted,    // a signal ended the call while it waited
};

struct FailureKind {
    FailureReason reason;
    std::string_view word;
    ExitStatus status;
};

inline constexpr std::array<FailureKind, 12> failureKinds{{
    {FailureReason::Held, "held", exitTempFail},
    {FailureReason::NoAnswerBack, "no_answer_back", exitTempFail},
    {FailureReason::StateUnknown, "state_unknown", exitTempFail},
    {FailureReason::Refused, "refused", exitTempFail},
    {FailureReason::Undecodable, "undecodable", exitDataError},
    {FailureReason::NotReached, "not_reached", exitProtocol},
    {FailureReason::NoDevice, "no_device", exitUnavailable},
    {FailureReason::NotASerialPort, "not_a_serial_port", exitUnavailable},
    {FailureReason::Permission, "permission", exitNoPermission},
    {FailureReason::Io, "io", exitIoError},
    {FailureReason::Usage, "usage", exitUsage},
    {FailureReason::Interrupted, "interrupted", exitTempFail},
}};

constexpr const FailureKind& failureKind(FailureReason reason)
{
    for (const FailureKind& kind : failureKinds) {
        if (kind.reason == reason)
            return kind;
    }
    return failureKinds.back();
}

// An output number: exactly one digit from 1 to 8.
std::optional<int> parseOutput(std::string_view word);

struct WantedState {
    int output = 0;
    bool on = false;

    bool operator==(const WantedState&) const = default;
};

// "N=on" or "N=off" (the state in any case), N as for parseOutput.
std::optional<WantedState> parseWantedState(std::string_view word);

// "COMn" with n from 1 to 32 (the letters in any case, no leading zero): n; nothing otherwise.
std::optional<int> parseComName(std::string_view word);

} // namespace velkast::ctl
