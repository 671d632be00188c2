#pragma once

// Unix only: on Windows the system itself refuses a second opener of a serial device.

#include <QString>

namespace velkast::serial {

// What looking at a device found.
enum class DeviceState {
    Free,             // nothing keeps it from this program
    Missing,          // no such device (a dangling link included)
    Held,             // another program holds it by one of the conventions
    PermissionDenied, // this user may not open it for reading and writing
    Unusable,         // exists but cannot serve as a serial port (not a terminal, no hardware)
};

// What can be told of a device without opening it, so without moving a modem line: whether it
// exists, whether it is a terminal at all (sysfs, or a pseudo-terminal's major number), its lock
// files, its flock as /proc/locks shows it, the processes that have it open as far as this user
// may see them in /proc (a serial port that another program has open is held; a pseudo-terminal,
// without modem lines, is not), and whether this user may read and write it. Free here means only
// that none of these keeps it from use: exclusive mode, and a terminal device with no hardware
// behind it, show only when it is opened.
struct DeviceLook {
    DeviceState state = DeviceState::Missing;
    QString canonicalPath; // the device behind every name of it; empty when missing
    QString why;           // for people, when not free
};
DeviceLook lookAtDevice(const QString& device);

// What looking at a device found and, when it is free, this program's hold on it.
//
// Linux serial programs agree on three signs that a device is in use, and honour none of them
// unless they ask: a lock file naming a live process (QSerialPort, minicom), an flock on the device
// (picocom) and the terminal's exclusive mode, which root passes unless it asks. The availability
// check and the open both come here, so they never disagree.
class DeviceClaim {
public:
    // Free: and flocked by this claim until it is released.
    using State = DeviceState;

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
    // What a free device was found with that its user should know: exclusive mode left set by a
    // program that has ended. Empty otherwise.
    const QString& note() const { return note_; }

    // The device's exclusive mode is this program's from now on (it opens the port): release
    // clears it.
    void ownExclusiveMode() { ownsExclusiveMode_ = fd_ >= 0; }

    // Lets go of this claim's flock; nothing that another program set is touched.
    void release();

private:
    friend DeviceClaim claimDevice(const QString& device);

    State state_ = State::Missing;
    QString canonicalPath_;
    QString why_;
    QString note_;
    int fd_ = -1; // open only while Free, holding the flock
    bool ownsExclusiveMode_ = false;
};

// Looks at the device before doing anything that could change another program's hold on it, first
// without opening it (lookAtDevice). Only then is it opened, without becoming its controlling
// terminal or waiting for a carrier, for its exclusive mode (left set by a program that no longer
// has it open, the mode holds nothing) and its flock. A held device is closed again at once, which
// drops no mode or lock of another program's.
DeviceClaim claimDevice(const QString& device);

// Where the lock folder cannot be written, the port component puts its lock file into the next
// folder of its list that it may write (the system's temporary folder), where no program looks for
// it: this program's own lock file for the device is removed from there. The device is still held
// by flock and exclusive mode.
// True when one was removed.
bool removeMisplacedLockFile(const QString& canonicalPath);

} // namespace velkast::serial
