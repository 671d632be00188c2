#pragma once

#include "RadioModule.h"
#include "UniqueFd.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velkast::sim {

// The unit's truth for a checker: one event a line, "MICROS EVENT ARGS", MICROS being CLOCK_MONOTONIC
// in microseconds. Each line is written on its own with write(2) as the event happens, so another
// process reading the file is never behind the port.
class History {
public:
    History() = default; // keeps nothing

    // Appends to the file; false, with errno, if it cannot be opened.
    bool open(const std::string& path);

    void start(std::uint8_t outputs);
    // A frame for the unit and what became of it; nothing for any other line.
    void command(const RadioModule::Response& response, std::uint8_t outputsAfter);
    void answerBack(std::string_view line); // with or without its CR LF
    void event(std::string_view name);      // overlong, gone, back

private:
    void write(const std::string& text);

    UniqueFd fd_;
};

} // namespace velkast::sim
