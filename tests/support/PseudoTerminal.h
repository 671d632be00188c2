#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velkast::test {

// A pseudo-terminal standing in for the radio module: the program opens the
// device path, the test speaks through the other side.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& devicePath() const { return devicePath_; }

    // Sends bytes to the program.
    void write(std::string_view bytes);

    // Reads what the program sent until `count` bytes came or the time is up.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2));

    // Whatever the program sent by now, waiting briefly for nothing more.
    std::string drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));

    // Hangs up: the program's side sees the device go away.
    void hangUp();

private:
    int controller_ = -1;
    int keptDevice_ = -1; // keeps the device side alive between the program's opens
    std::string devicePath_;
};

} // namespace velkast::test
