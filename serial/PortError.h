#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace velkast::serial {

// Every failure of the serial link: the text names the port and the reason.
class PortError : public std::runtime_error {
public:
    // What kept an open from succeeding, for a caller that answers each case differently.
    enum class Cause {
        Other,            // the device failed or refused (line settings, I/O, buffer full)
        NoDevice,         // no device for the port, or it does not exist
        NotASerialPort,   // it exists but serves as no serial port (not a terminal, no hardware)
        Held,             // another program holds it
        PermissionDenied, // this user may not open it
    };

    explicit PortError(const std::string& what, Cause cause = Cause::Other, std::string reason = {})
        : std::runtime_error(what), cause_(cause), reason_(std::move(reason))
    {
    }

    Cause cause() const noexcept { return cause_; }
    // The reason alone, without the port and device: "held by another program (process 812, picocom)".
    const std::string& reason() const noexcept { return reason_; }

private:
    Cause cause_;
    std::string reason_;
};

} // namespace velkast::serial
