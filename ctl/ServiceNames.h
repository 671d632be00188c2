#pragma once

#include <QString>

namespace velkast::ctl {

// What a station's Windows service is called, and the account it runs as: the facts that installing
// it and running it share.

// Every station's service name begins with this.
inline constexpr char servicePrefix[] = "velkast-serve-";

// velkast-serve-STATION.
QString serviceName(const QString& station);
// What the list of services shows: "Velkast station STATION".
QString serviceDisplayName(const QString& station);
// The service's virtual account, NT SERVICE\NAME: an account of its own, with no password, that
// Windows makes for the service.
QString virtualAccount(const QString& serviceName);
// That account's security identifier, as Windows derives it from the service's name (S-1-5-80-, then
// the SHA-1 of the name in capitals, UTF-16LE, as five 32-bit numbers), so that access rights can name
// the account before Windows has been asked for it.
QString virtualAccountSid(const QString& serviceName);

} // namespace velkast::ctl
