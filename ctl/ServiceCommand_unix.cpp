/*
 * Refuses the service command with a usage failure that names the systemd way, whatever the call
 * holds.
 */
#include "Commands.h"

#include "Failure.h"

namespace velkast::ctl {

void manageService(const Call&)
{
    throw Failure{
        Outcome::Usage,
        QStringLiteral("service is Windows' own: here the systemd unit velkast-serve@STATION serves a "
                       "station (systemctl enable --now velkast-serve@STATION)")};
}

} // namespace velkast::ctl
