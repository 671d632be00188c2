#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace velkast::serial {

// Every failure of the serial link, with its cause, port, device and reason apart; the text names
// the port and device before the reason: "COM3 (/dev/ttyUSB0): held by another program".
class PortError : public std::runtime_error {
public:
    // What went wrong, for a caller that answers each case differently.
    enum class Cause {
        Other,            // the device failed or refused (line settings, I/O, buffer full, lost)
        NoDevice,         // no device for the port, or it does not exist
        NotASerialPort,   // it exists but serves as no serial port (not a terminal, no hardware)
        Held,             // another program holds it
        PermissionDenied, // this user may not open it
    };

    PortError(Cause cause, int port, std::string device, std::string reason)
        : std::runtime_error(text(port, device, reason)), cause_(cause), port_(port),
          device_(std::move(device)), reason_(std::move(reason))
    {
    }

    Cause cause() const noexcept { return cause_; }
    // The COM number.
    int port() const noexcept { return port_; }
    // The device behind the port; empty when none was opened or found for it.
    const std::string& device() const noexcept { return device_; }
    // The reason alone, without the port and device: "held by another program (process 812, picocom)".
    const std::string& reason() const noexcept { return reason_; }

private:
    static std::string text(int port, const std::string& device, const std::string& reason)
    {
        std::string named = "COM" + std::to_string(port);
        if (!device.empty())
            named += " (" + device + ")";
        return named + ": " + reason;
    }

    Cause cause_;
    int port_;
    std::string device_;
    std::string reason_;
};

} // namespace velkast::serial
