#pragma once

#include "BlockedTerminals.h"

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

namespace velkast::test {

// A pseudo-terminal standing in for the radio module: the program opens the
// device path, the test speaks through the other side.
class PseudoTerminal {
public:
    // Raw passes bytes untouched from the start; SystemDefaults leaves the new terminal's cooked
    // settings, for tests that check what the program itself sets on the line.
    enum class LineSettings { Raw, SystemDefaults };

    explicit PseudoTerminal(LineSettings line = LineSettings::Raw);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& devicePath() const { return devicePath_; }

    // The test's side (non-blocking), for a feeder of its own.
    int controller() const { return controller_; }

    // Sends bytes to the program, waiting whenever the terminal is full.
    void write(std::string_view bytes);

    // Sends what the terminal takes now, without waiting; returns how many bytes that was.
    std::size_t writeSome(std::string_view bytes);

    // Reads what the program sent until `count` bytes came or the time is up; with no time,
    // only what is there already.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2));

    // Whatever the program sent by now, waiting briefly for nothing more.
    std::string drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

    // The device's line settings, as the program left them.
    termios settings() const;

    // Suspends or resumes output on the program's side (tcflow), so what it sends piles up in its
    // output buffer. Done through the device side this terminal kept open from the start, which
    // the program's exclusive mode does not shut out.
    void suspendOutput(bool suspended);

    // Hangs up, as a pulled-out adapter would: the program's side sees the device go away.
    // The device side stays held until destruction, so a new terminal never gets its name meanwhile.
    void hangUp();

private:
    BlockedTerminals blocked_; // names another user's leftover lock files keep from the programs
    int controller_ = -1;
    int keptDevice_ = -1; // keeps the device side alive between the program's opens
    std::string devicePath_;
};

} // namespace velkast::test
