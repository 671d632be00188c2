#pragma once

#include "Broker.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace velkast::ctl::serve {

// What serve is told: each on the command line, or else in the [Mqtt] section of the settings file
// beside the program, which it only reads.
struct ServeArguments {
    std::optional<QString> broker;
    std::optional<QString> station;
    std::optional<QString> username;
    std::optional<QString> passwordFile;
    std::optional<QString> caFile;
    std::optional<QString> baseTopic;
    std::optional<QString> discoveryPrefix;

    bool operator==(const ServeArguments&) const = default;
};

inline constexpr std::string_view mqttSection = "Mqtt";

// The keys of the [Mqtt] section, in the order of ServeArguments' members.
inline constexpr std::array<std::string_view, 7> mqttKeys{
    "Broker", "Station", "Username", "PasswordFile", "CaFile", "BaseTopic", "DiscoveryPrefix"};

// The section's values, as the settings file gives them (null: no such key), in mqttKeys' order. A
// relative file name in it is taken from `folder`, the settings file's own.
ServeArguments argumentsFromSection(const std::array<QString, mqttKeys.size()>& values,
                                    const QString& folder);

// The command line wins; the section fills what it leaves out.
ServeArguments merged(const ServeArguments& commandLine, const ServeArguments& section);

// Where and who serve is on the broker.
struct ServeSettings {
    Broker broker;
    QString station;
    std::optional<QString> username;
    std::optional<QByteArray> password; // never printed
    std::optional<QString> caFile;
    QString baseTopic = QStringLiteral("velkast");
    QString discoveryPrefix = QStringLiteral("homeassistant");
};

// A mistake in the arguments, in one line.
struct SettingsFault {
    QString message;
};

// The settings the arguments ask for, checked. The password is the first line of the password file, or
// else `passwordVariable` (the environment's VELKAST_MQTT_PASSWORD), if set.
std::variant<ServeSettings, SettingsFault> resolveSettings(const ServeArguments& arguments,
                                                           const std::optional<QByteArray>& passwordVariable);

} // namespace velkast::ctl::serve
