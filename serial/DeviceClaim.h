#pragma once

#include "Unusable.h"

#include <QString>

#include <optional>

namespace velkast::serial {

// What looking at a device found and, when it is free, this program's hold on it.
//
// Linux serial programs agree on three signs that a device is in use, and honour none of them
// unless they ask: a lock file naming a live process (QSerialPort, minicom), an flock on the device
// (picocom) and the terminal's exclusive mode, which root passes unless it asks. The availability
// check and the open both come here, so they never disagree. On Windows the system itself refuses
// a second opener: a claim there is always free, holds nothing and names the device as given.
class DeviceClaim {
public:
    DeviceClaim() = default;
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;
    DeviceClaim(DeviceClaim&& other) noexcept;
    DeviceClaim& operator=(DeviceClaim&& other) noexcept;
    ~DeviceClaim();

    // Why the device cannot be used; nothing when it is free, and flocked by this claim until it is
    // released.
    std::optional<Unusable> unusable() const { return unusable_; }
    bool isFree() const { return !unusable_; }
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

    std::optional<Unusable> unusable_ = Unusable::NoDevice;
    QString canonicalPath_;
    QString why_;
    QString note_;
    int fd_ = -1; // open only while free, holding the flock
    bool ownsExclusiveMode_ = false;
};

// Looks at the device before doing anything that could change another program's hold on it, first
// without opening it (lookAtDevice). Only then is it opened, without becoming its controlling
// terminal or waiting for a carrier, for its exclusive mode (left set by a program that no longer
// has it open, the mode holds nothing) and its flock. A held device is closed again at once, which
// drops no mode or lock of another program's.
DeviceClaim claimDevice(const QString& device);

} // namespace velkast::serial
