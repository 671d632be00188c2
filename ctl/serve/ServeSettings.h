#pragma once

#include "Broker.h"
#include "ClientNetworks.h"
#include "Topics.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace velkast::ctl::serve {

// What serve is told: each on the command line, or else in the [Mqtt] and [Modbus] sections of the
// settings file beside the program, which it only reads.
struct ServeArguments {
    std::optional<QString> broker;
    std::optional<QString> station;
    std::optional<QString> username;
    std::optional<QString> passwordFile;
    std::optional<QString> caFile;
    std::optional<QString> baseTopic;
    std::optional<QString> discoveryPrefix;
    std::optional<QString> mqttEnabled = {}; // --no-mqtt: "false"
    std::optional<QString> modbusListen = {};
    std::optional<QString> modbusAllow = {};
    std::optional<QString> modbusUnit = {};

    bool operator==(const ServeArguments&) const = default;
};

inline constexpr std::string_view mqttSection = "Mqtt";
inline constexpr std::string_view modbusSection = "Modbus";

// The keys of the [Mqtt] section, in the order of ServeArguments' members.
inline constexpr std::array<std::string_view, 8> mqttKeys{
    "Broker", "Station", "Username", "PasswordFile", "CaFile", "BaseTopic", "DiscoveryPrefix", "Enabled"};
// The keys of the [Modbus] section, in the order of ServeArguments' members.
inline constexpr std::array<std::string_view, 3> modbusKeys{"Listen", "Allow", "Unit"};

// The sections' values, as the settings file gives them (null: no such key), in the keys' order. A
// relative file name in them is taken from `folder`, the settings file's own.
ServeArguments argumentsFromSection(const std::array<QString, mqttKeys.size()>& values, const QString& folder,
                                    const std::array<QString, modbusKeys.size()>& modbusValues = {});

// The command line wins; the section fills what it leaves out.
ServeArguments merged(const ServeArguments& commandLine, const ServeArguments& section);

// Where serve listens for Modbus TCP clients, and which it answers.
struct ModbusSettings {
    static constexpr quint16 defaultPort = 502;
    QString host = QStringLiteral("127.0.0.1"); // only this machine, unless another is asked for
    quint16 port = defaultPort;
    std::vector<modbus::ClientNetwork> allow; // none: every client that reaches the address
    std::optional<quint8> unit;               // none: every unit id is answered

    QString address() const; // HOST:PORT, [HOST]:PORT for IPv6
};

// Where and who serve is on the broker, and on Modbus.
struct ServeSettings {
    bool mqtt = true;
    std::optional<ModbusSettings> modbus;
    Broker broker;
    QString station;
    std::optional<QString> username;
    std::optional<QByteArray> password; // never printed
    std::optional<QString> caFile;
    QString baseTopic = defaultBaseTopic;
    QString discoveryPrefix = QStringLiteral("homeassistant");
};

// A mistake in the arguments, in one line.
struct SettingsFault {
    QString message;
};

// [HOST:]PORT, [IPV6]:PORT; nothing when it is neither.
std::optional<ModbusSettings> parseModbusListen(const QString& text);

// The settings the arguments ask for, checked. The password is the first line of the password file, or
// else `passwordVariable` (the environment's VELKAST_MQTT_PASSWORD), if set.
// Returns: the settings; a SettingsFault for a value serve cannot take (the broker, the station, the
//   Modbus address, allow list or unit, a topic, Enabled), one that goes only with another (a password
//   without a user name, a CA file without TLS), no station, or a password or CA file that cannot be
//   read or is not there.
std::variant<ServeSettings, SettingsFault> resolveSettings(const ServeArguments& arguments,
                                                           const std::optional<QByteArray>& passwordVariable);

} // namespace velkast::ctl::serve
