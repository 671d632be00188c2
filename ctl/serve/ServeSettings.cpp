/*
 * Turns the texts from the command line and the settings file into checked settings for serve.
 * argumentsFromSection() gives the file's values the same shape as the command line's, merged()
 * lays one over the other, and resolveSettings() checks the result and fills in the defaults. Up
 * to that last step the values stay optional texts, so that "not given" can be told from a given
 * value. The first mistake found ends the check with a one-line SettingsFault.
 */
#include "ServeSettings.h"

#include "Topics.h"

#include <QDir>
#include <QFile>

#include <iterator>
#include <utility>

namespace velkast::ctl::serve {

namespace {

// A key that is there but empty counts as not given, just like a missing one, so the default
// applies instead of a fault.
std::optional<QString> given(const QString& value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// filePath() leaves an absolute name as it is. The empty value is caught first, since joining it
// would name the folder itself.
std::optional<QString> fileIn(const QString& folder, const QString& value)
{
    if (value.isEmpty())
        return std::nullopt;
    return QDir(folder).filePath(value);
}

// One topic level or several, to put the station's topics under: no wildcard, no empty level, and
// not the broker's own $ topics.
bool isTopicRoot(const QString& root)
{
    if (root.isEmpty() || root.startsWith(u'$') || root.contains(u'+') || root.contains(u'#') ||
        root.contains(QChar(0)))
        return false;
    // split() keeps empty parts, so "/a", "a/" and "a//b" are all refused here.
    return !root.split(u'/').contains(QString());
}

// An empty file is no fault: it gives an empty password, which still counts as given and so still
// needs a user name.
std::variant<QByteArray, SettingsFault> readPassword(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SettingsFault{QStringLiteral("cannot read the password file %1: %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString())};
    // The first line; a line end (LF or CR LF) is not part of it.
    QByteArray line = file.readLine(4096);
    // LF has to go before CR, as CR is last only once LF is gone: "pw\r\n" becomes "pw\r", then
    // "pw". Spaces stay, as part of the password.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

ServeArguments argumentsFromSection(const std::array<QString, mqttKeys.size()>& values, const QString& folder,
                                    const std::array<QString, modbusKeys.size()>& modbusValues)
{
    // Filled by position: the indexes follow mqttKeys and modbusKeys, and the places follow
    // ServeArguments' members. All are optional texts, so the compiler would not notice two that
    // were swapped; a new key has to be added in step in all of them.
    return ServeArguments{given(values[0]),          given(values[1]),          given(values[2]),
                          fileIn(folder, values[3]), fileIn(folder, values[4]), given(values[5]),
                          given(values[6]),          given(values[7]),          given(modbusValues[0]),
                          given(modbusValues[1]),    given(modbusValues[2])};
}

// Each value is chosen on its own, so a broker from the command line can go with a user name from
// the section. What counts is whether a value was given, not what it says: an empty one on the
// command line still wins, and so does the "false" of --no-mqtt over Enabled.
ServeArguments merged(const ServeArguments& commandLine, const ServeArguments& section)
{
    const auto either = [](const std::optional<QString>& first, const std::optional<QString>& second) {
        return first ? first : second;
    };
    return ServeArguments{either(commandLine.broker, section.broker),
                          either(commandLine.station, section.station),
                          either(commandLine.username, section.username),
                          either(commandLine.passwordFile, section.passwordFile),
                          either(commandLine.caFile, section.caFile),
                          either(commandLine.baseTopic, section.baseTopic),
                          either(commandLine.discoveryPrefix, section.discoveryPrefix),
                          either(commandLine.mqttEnabled, section.mqttEnabled),
                          either(commandLine.modbusListen, section.modbusListen),
                          either(commandLine.modbusAllow, section.modbusAllow),
                          either(commandLine.modbusUnit, section.modbusUnit)};
}

QString ModbusSettings::address() const
{
    // A colon in the host can only mean IPv6, which needs the brackets: "::1" with port 502 gives
    // "[::1]:502", a form parseModbusListen() reads back.
    return (host.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}

std::optional<ModbusSettings> parseModbusListen(const QString& text)
{
    ModbusSettings settings;
    QString portText = text;
    if (text.startsWith(u'[')) {
        // In "[::1]:1502" the "]:" is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6. Below 2 means that "]:" is missing (-1) or that the brackets are empty (1).
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 2)
            return std::nullopt;
        settings.host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        settings.host = text.left(colon);
        portText = text.mid(colon + 1);
        // An IPv6 address goes in brackets, so that its last group is never taken for the port.
        if (settings.host.isEmpty() || settings.host.contains(u':'))
            return std::nullopt;
    }
    // Catches hosts that are plainly malformed, such as one with a path or a stray bracket;
    // whether the host exists is not looked at.
    for (const QChar c : settings.host) {
        if (c.isSpace() || c == u'/' || c == u'[' || c == u']')
            return std::nullopt;
    }
    bool isNumber = false;
    const uint port = portText.toUInt(&isNumber);
    // toUInt() accepts a leading plus, so that is refused separately. The range is checked while
    // the number is still wide: 65536 cast to quint16 would become 0.
    if (!isNumber || port < 1 || port > 65535 || portText.startsWith(u'+'))
        return std::nullopt;
    settings.port = quint16(port);
    return settings;
}

namespace {

std::optional<bool> truth(const QString& text)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on") ||
        word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off") ||
        word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Three results: a fault, an empty optional for Modbus not asked for, or the settings to listen
// with.
std::variant<std::optional<ModbusSettings>, SettingsFault> resolveModbus(const ServeArguments& arguments)
{
    if (!arguments.modbusListen) {
        // An allow list or unit without an address to listen on is a fault, so that it is not
        // silently ignored.
        if (arguments.modbusAllow || arguments.modbusUnit)
            return SettingsFault{
                QStringLiteral("--modbus-allow and --modbus-unit go with --modbus [HOST:]PORT")};
        return std::nullopt;
    }
    std::optional<ModbusSettings> modbus = parseModbusListen(*arguments.modbusListen);
    if (!modbus)
        return SettingsFault{QStringLiteral("--modbus takes [HOST:]PORT, PORT from 1 to 65535 (an IPv6 "
                                            "HOST in brackets): %1")
                                 .arg(*arguments.modbusListen)};
    if (arguments.modbusAllow) {
        const auto networks = modbus::parseClientNetworks(arguments.modbusAllow->toStdString());
        if (!networks)
            return SettingsFault{QStringLiteral("--modbus-allow takes addresses or networks (ADDRESS/BITS), "
                                                "separated by commas: %1")
                                     .arg(*arguments.modbusAllow)};
        modbus->allow = *networks;
    }
    if (arguments.modbusUnit) {
        bool isNumber = false;
        const uint unit = arguments.modbusUnit->toUInt(&isNumber);
        // Checked before the cast, which would turn 256 into unit 0. A negative number already
        // fails in toUInt().
        if (!isNumber || unit > 255)
            return SettingsFault{
                QStringLiteral("--modbus-unit takes a unit id from 0 to 255: %1").arg(*arguments.modbusUnit)};
        modbus->unit = quint8(unit);
    }
    return modbus;
}

} // namespace

std::variant<ServeSettings, SettingsFault> resolveSettings(const ServeArguments& arguments,
                                                           const std::optional<QByteArray>& passwordVariable)
{
    ServeSettings settings;
    if (arguments.mqttEnabled) {
        const std::optional<bool> enabled = truth(*arguments.mqttEnabled);
        if (!enabled)
            return SettingsFault{QStringLiteral("Enabled in [%1] takes true or false: %2")
                                     .arg(QLatin1String(mqttSection.data(), qsizetype(mqttSection.size())),
                                          *arguments.mqttEnabled)};
        settings.mqtt = *enabled;
    }
    auto modbus = resolveModbus(arguments);
    if (auto* fault = std::get_if<SettingsFault>(&modbus))
        return *fault;
    settings.modbus = std::get<std::optional<ModbusSettings>>(std::move(modbus));
    // Modbus is resolved before this, because MQTT may be switched off only when Modbus is there
    // to serve.
    if (!settings.mqtt && !settings.modbus)
        return SettingsFault{
            QStringLiteral("serve: --no-mqtt leaves nothing to serve without --modbus [HOST:]PORT")};
    if (!settings.mqtt) {
        // Without a broker the station's name is only what the Modbus device identification says.
        if (arguments.station && !isStationId(*arguments.station))
            return SettingsFault{QStringLiteral("--station takes 1 to 64 letters, digits, _ or -: %1")
                                     .arg(*arguments.station)};
        // Returns before the broker, topics, password and CA file are looked at: with MQTT off, a
        // mistake in those is no fault, and the station's name may be left empty.
        settings.station = arguments.station.value_or(QString());
        return settings;
    }
    const QString brokerUrl = arguments.broker.value_or(defaultBroker);
    const std::optional<Broker> broker = parseBroker(brokerUrl);
    if (!broker)
        return SettingsFault{
            QStringLiteral("--broker takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]: %1").arg(brokerUrl)};
    settings.broker = *broker;

    if (!arguments.station)
        return SettingsFault{QStringLiteral("serve: name the station with --station ID (or Station in [%1])")
                                 .arg(QLatin1String(mqttSection.data(), qsizetype(mqttSection.size())))};
    if (!isStationId(*arguments.station))
        return SettingsFault{
            QStringLiteral("--station takes 1 to 64 letters, digits, _ or -: %1").arg(*arguments.station)};
    settings.station = *arguments.station;

    // Each a root of topics: the base of the station's own, and Home Assistant's discovery prefix.
    const std::pair<const std::optional<QString>&, QString&> roots[] = {
        {arguments.baseTopic, settings.baseTopic}, {arguments.discoveryPrefix, settings.discoveryPrefix}};
    const char* const options[] = {"--base-topic", "--discovery-prefix"};
    for (std::size_t i = 0; i < std::size(roots); ++i) {
        // The pairs hold references, so assigning to root writes straight into settings; a root
        // that was not given keeps its default. The options array runs in the same order, to name
        // the right option in the fault.
        const auto& [given, root] = roots[i];
        if (!given)
            continue;
        if (!isTopicRoot(*given))
            return SettingsFault{QStringLiteral("%1 takes topic levels without +, # or an empty level: %2")
                                     .arg(QLatin1String(options[i]), *given)};
        root = *given;
    }

    settings.username = arguments.username;
    // The file wins over the environment's variable. If it cannot be read that is a fault, with no
    // falling back to the variable.
    if (arguments.passwordFile) {
        auto password = readPassword(*arguments.passwordFile);
        if (auto* fault = std::get_if<SettingsFault>(&password))
            return *fault;
        settings.password = std::get<QByteArray>(std::move(password));
    } else if (passwordVariable) {
        settings.password = *passwordVariable;
    }
    // Asks whether a password was given, not whether it is empty, so a variable that is set
    // without a user name is refused too. A user name without a password is accepted.
    if (settings.password && !settings.username)
        return SettingsFault{QStringLiteral("a password goes with a user name: give --username")};

    if (arguments.caFile) {
        if (!settings.broker.tls)
            return SettingsFault{QStringLiteral("a CA file goes with a TLS broker: mqtts://%1:%2")
                                     .arg(settings.broker.host)
                                     .arg(settings.broker.port)};
        // Only the file's presence is checked here, not that it holds certificates.
        if (!QFile::exists(*arguments.caFile))
            return SettingsFault{
                QStringLiteral("no such CA file: %1").arg(QDir::toNativeSeparators(*arguments.caFile))};
        settings.caFile = arguments.caFile;
    }
    return settings;
}

} // namespace velkast::ctl::serve
