#pragma once

#include "Unusable.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkast::serial {

// Every failure of the serial link, with its port, device, reason and cause apart; the text names
// the port and device before the reason: "COM3 (/dev/ttyUSB0): held by another program".
class PortError : public std::runtime_error {
public:
    // `unusable` as unusable() tells it.
    PortError(int port, std::string device, std::string reason,
              std::optional<Unusable> unusable = std::nullopt)
        : std::runtime_error(text(port, device, reason)), unusable_(unusable), port_(port),
          device_(std::move(device)), reason_(std::move(reason))
    {
    }

    // Why the device cannot be used, for a caller that answers each reason differently; nothing
    // when it could be and failed or refused all the same (line settings, input or output, buffer
    // full, lost).
    std::optional<Unusable> unusable() const noexcept { return unusable_; }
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

    std::optional<Unusable> unusable_;
    int port_;
    std::string device_;
    std::string reason_;
};

} // namespace velkast::serial
