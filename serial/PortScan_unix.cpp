#include "DeviceClaim.h"
#include "DeviceLook_p.h"
#include "PortScanPlatform_p.h"
#include "ProcFs_p.h"

#include <QFileInfo>

namespace velkast::serial::detail {

struct ScanScope::Shared {
    ProcSnapshot proc;
};

ScanScope::ScanScope() : shared_(std::make_unique<Shared>())
{
}

ScanScope::~ScanScope() = default;

} // namespace velkast::serial::detail

namespace velkast::serial {

struct LookAhead::Shared {
    ProcSnapshot proc{ProcSnapshot::Walking::AtOnce};
};

LookAhead::LookAhead() : shared_(std::make_unique<Shared>())
{
}

LookAhead::~LookAhead() = default;

} // namespace velkast::serial

namespace velkast::serial::detail {

bool portDeviceExists(const QString& device)
{
    return QFileInfo::exists(device);
}

std::optional<PortLook> lookAtPortDevice(PortLook port, Looking how)
{
    // A missing device cannot be opened: asking anyway would cost a lock-file probe (QSerialPort
    // creates, syncs and removes one) for each of the 32 ports at start.
    if (!portDeviceExists(port.device))
        return std::nullopt;
    if (how == Looking::WithoutOpening) {
        const DeviceLook seen = lookAtDevice(port.device);
        port.unusable = seen.unusable;
        port.why = seen.why;
    } else {
        // The one check the component's open makes too. The claim is let go at the end of this
        // scope, which drops only its own flock.
        const DeviceClaim claim = claimDevice(port.device);
        port.unusable = claim.unusable();
        port.why = claim.why();
        port.note = claim.note();
    }
    if (port.unusable == Unusable::NoDevice)
        return std::nullopt;
    return port;
}

void explainAvailability(const PortLook& port, QString* whyNot, QString* note)
{
    if (whyNot && (port.unusable == Unusable::Held || port.unusable == Unusable::Permission))
        *whyNot = port.why;
    if (note)
        *note = port.note;
}

} // namespace velkast::serial::detail
