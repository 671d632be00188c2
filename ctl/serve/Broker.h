#pragma once

#include <QString>

#include <optional>

namespace velkast::ctl::serve {

// Where the MQTT broker listens: mqtt://HOST[:PORT] (port 1883 unless given) or mqtts://HOST[:PORT]
// (TLS, port 8883 unless given). HOST may be a name, an IPv4 address or an IPv6 address in brackets.
struct Broker {
    QString host;
    int port = 1883;
    bool tls = false;

    // As it is written: mqtt://HOST:PORT or mqtts://HOST:PORT, an IPv6 address in brackets.
    QString url() const;

    bool operator==(const Broker&) const = default;
};

inline const QString defaultBroker = QStringLiteral("mqtt://127.0.0.1:1883");

// Nothing when `url` is not such an address: another scheme, no host, a path, user information or a
// port outside 1 to 65535.
std::optional<Broker> parseBroker(const QString& url);

} // namespace velkast::ctl::serve
