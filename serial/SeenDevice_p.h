#pragma once

// What the look at a device found that the claim's open uses again (Linux).

#include "DeviceLook_p.h"
#include "ProcFs_p.h"

#include <optional>

#include <sys/stat.h>

namespace velkast::serial::detail {

struct SeenDevice {
    DeviceLook look;
    struct stat node {};
    std::optional<Openers> openers; // when they were asked for
};
// Whether the device is opened after the look (the claim), so that its own flock on it tells what
// the look would otherwise have to find out.
enum class Then { Nothing, Open };
SeenDevice lookWithoutOpening(const QString& device, Then then);

// Why this user may not open the device, with the remedy where joining its group would help.
QString permissionDenied(const QString& canonicalPath);

} // namespace velkast::serial::detail
