#pragma once

// The words of velkast-ctl's commands that name outputs, ports and states: standard C++ only.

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
    exitTempFail = 75,    // the port is held by another program, or no answer-back came in time
    exitProtocol = 76,    // `set` did not reach the wanted state in two presses
    exitNoPermission = 77,
};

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
