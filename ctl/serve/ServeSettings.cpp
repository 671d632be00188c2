#include "ServeSettings.h"

#include "Topics.h"

#include <QDir>
#include <QFile>

#include <iterator>
#include <utility>

namespace velkast::ctl::serve {

namespace {

std::optional<QString> given(const QString& value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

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
    return !root.split(u'/').contains(QString());
}

std::variant<QByteArray, SettingsFault> readPassword(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SettingsFault{QStringLiteral("cannot read the password file %1: %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString())};
    // The first line; a line end (LF or CR LF) is not part of it.
    QByteArray line = file.readLine(4096);
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

ServeArguments argumentsFromSection(const std::array<QString, mqttKeys.size()>& values, const QString& folder)
{
    return ServeArguments{given(values[0]),          given(values[1]),          given(values[2]),
                          fileIn(folder, values[3]), fileIn(folder, values[4]), given(values[5]),
                          given(values[6])};
}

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
                          either(commandLine.discoveryPrefix, section.discoveryPrefix)};
}

std::variant<ServeSettings, SettingsFault> resolveSettings(const ServeArguments& arguments,
                                                           const std::optional<QByteArray>& passwordVariable)
{
    ServeSettings settings;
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
        const auto& [given, root] = roots[i];
        if (!given)
            continue;
        if (!isTopicRoot(*given))
            return SettingsFault{QStringLiteral("%1 takes topic levels without +, # or an empty level: %2")
                                     .arg(QLatin1String(options[i]), *given)};
        root = *given;
    }

    settings.username = arguments.username;
    if (arguments.passwordFile) {
        auto password = readPassword(*arguments.passwordFile);
        if (auto* fault = std::get_if<SettingsFault>(&password))
            return *fault;
        settings.password = std::get<QByteArray>(std::move(password));
    } else if (passwordVariable) {
        settings.password = *passwordVariable;
    }
    if (settings.password && !settings.username)
        return SettingsFault{QStringLiteral("a password goes with a user name: give --username")};

    if (arguments.caFile) {
        if (!settings.broker.tls)
            return SettingsFault{QStringLiteral("a CA file goes with a TLS broker: mqtts://%1:%2")
                                     .arg(settings.broker.host)
                                     .arg(settings.broker.port)};
        if (!QFile::exists(*arguments.caFile))
            return SettingsFault{
                QStringLiteral("no such CA file: %1").arg(QDir::toNativeSeparators(*arguments.caFile))};
        settings.caFile = arguments.caFile;
    }
    return settings;
}

} // namespace velkast::ctl::serve
