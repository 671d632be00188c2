#pragma once

// The arguments of velkast-ctl's commands that name outputs, ports and states: standard C++ only.

#include <optional>
#include <string_view>

namespace velkast::ctl {

// An output number: exactly one digit from 1 to 8; nothing otherwise.
std::optional<int> parseOutput(std::string_view word);

struct WantedState {
    int output = 0;
    bool on = false;

    bool operator==(const WantedState&) const = default;
};

// "N=on" or "N=off" (the state in any case), N as for parseOutput; nothing otherwise.
std::optional<WantedState> parseWantedState(std::string_view word);

// "COMn" with n from 1 to 32 (the letters in any case, no leading zero): n; nothing otherwise.
std::optional<int> parseComName(std::string_view word);

} // namespace velkast::ctl
