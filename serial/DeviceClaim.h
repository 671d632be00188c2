#pragma once

// Unix only: on Windows the system itself refuses a second opener of a serial device.

#include <QString>

namespace velkast::serial {

// What looking at a device found and, when it is free, this program's hold on it.
//
// Linux serial programs agree on three signs that a device is in use, and honour none of them
// unless they ask: a lock file naming a live process (QSerialPort, minicom), an flock on the device
// (picocom) and the terminal's exclusive mode, which root passes unless it asks. The availability
// check and the open both come here, so they never disagree.
class DeviceClaim {
public:
    enum class State {
        Free,             // and flocked by this claim until it is released
        Missing,          // no such device (a dangling link included)
        Held,             // another program holds it by one of the conventions
        PermissionDenied, // this user may not open it for reading and writing
        Unusable,         // exists but cannot serve as a serial port (not a terminal, no hardware)
    };

    DeviceClaim() = default;
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;
    DeviceClaim(DeviceClaim&& other) noexcept;
    DeviceClaim& operator=(DeviceClaim&& other) noexcept;
    ~DeviceClaim();

    State state() const { return state_; }
    bool isFree() const { return state_ == State::Free; }
    // The device behind every name of it, so all of its names share one lock; empty when missing.
    const QString& canonicalPath() const { return canonicalPath_; }
    // Why the device cannot be used, for people: "held by another program (process 812, picocom)".
    const QString& why() const { return why_; }

    // Lets go of this claim's flock; nothing that another program set is touched.
    void release();

private:
    friend DeviceClaim claimDevice(const QString& device);

    State state_ = State::Missing;
    QString canonicalPath_;
    QString why_;
    int fd_ = -1; // open only while Free, holding the flock
};

// Looks at the device before doing anything that could change another program's hold on it: its
// lock files first, then, opened without becoming its controlling terminal or waiting for a
// carrier, its exclusive mode, and last its flock. A held device is closed again at once, which
// drops no mode or lock of another program's.
DeviceClaim claimDevice(const QString& device);

} // namespace velkast::serial
