#include "DeviceClaim.h"
#include "DeviceLook.h"
#include "PortScanPlatform.h"

#include <QFileInfo>

namespace velkast::serial::detail {

std::optional<PortLook> lookAtPortDevice(PortLook port, Question question)
{
    // A missing device cannot be opened: asking anyway would cost a lock-file probe (QSerialPort
    // creates, syncs and removes one) for each of the 32 ports at start.
    if (!QFileInfo::exists(port.device))
        return std::nullopt;
    if (question == Question::Exists)
        return port;

    DeviceState state = DeviceState::Missing;
    if (question == Question::WithoutOpening) {
        const DeviceLook seen = lookAtDevice(port.device);
        state = seen.state;
        port.why = seen.why;
    } else {
        // The one check the component's open makes too. The claim is let go at the end of this
        // scope, which drops only its own flock.
        const DeviceClaim claim = claimDevice(port.device);
        state = claim.state();
        port.why = claim.why();
        port.note = claim.note();
    }
    switch (state) {
    case DeviceState::Free:
        break;
    case DeviceState::Held:
        port.state = PortLook::State::Held;
        break;
    case DeviceState::PermissionDenied:
        port.state = PortLook::State::PermissionDenied;
        break;
    case DeviceState::Missing:
        return std::nullopt;
    case DeviceState::Unusable:
        port.state = PortLook::State::Unusable;
        break;
    }
    return port;
}

void explainAvailability(const PortLook& port, QString* whyNot, QString* note)
{
    if (whyNot && (port.state == PortLook::State::Held || port.state == PortLook::State::PermissionDenied))
        *whyNot = port.why;
    if (note)
        *note = port.note;
}

} // namespace velkast::serial::detail
